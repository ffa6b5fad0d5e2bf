// The peer's group commands: creating, dismissing, joining, leaving,
// inviting and removing, the joined-group list and group profiles.
//
//   group-create <type> <name> [<members> [<add option>]]
//                                   {"group_id":...}; <members> is a JSON
//                                   array of user ids, or of
//                                   {"user_id":...,"role":...} objects;
//                                   <add option> 1 forbid any, 2 need
//                                   authentication, 3 allow any
//   group-dismiss <group>
//   group-join <group> [<message>]  {"flag":...}
//   group-quit <group>
//   group-invite <group> <users>    [{"user_id","tiny_id","result"}...];
//   group-remove <group> <users>    <users> a JSON array of user ids
//   group-joined                    [group...] (peer_values.h)
//   group-info <groups>             [{"group_id","result_code",
//                                   "result_info","group_info"}...];
//                                   <groups> a JSON array of group ids
//   group-set-owner <group> <user>
//   group-set-name <group> <name>

#include <string>
#include <vector>

#include "core/include/im_engine.h"
#include "core/include/im_group.h"
#include "tests/peer/peer_commands.h"
#include "tests/peer/peer_values.h"

namespace jov_peer {
namespace {

using jov_test::JsonArrayOf;
using jov_test::JsonObject;
using jov_test::JsonValue;

// The texts of a JSON array of strings; nothing when |json| is not one.
std::optional<std::vector<std::string>> StringList(
    const std::optional<JsonValue>& json) {
  if (!json || json->kind() != JsonValue::Kind::kArray)
    return std::nullopt;
  std::vector<std::string> texts;
  for (const JsonValue& item : json->items()) {
    if (item.kind() != JsonValue::Kind::kString)
      return std::nullopt;
    texts.push_back(item.text());
  }
  return texts;
}

// Members of a creation: user ids, or objects with a user id and a role.
std::optional<std::vector<im::GroupMemberInfo>> MemberList(
    const std::optional<JsonValue>& json) {
  if (!json || json->kind() != JsonValue::Kind::kArray)
    return std::nullopt;
  std::vector<im::GroupMemberInfo> members;
  for (const JsonValue& item : json->items()) {
    im::GroupMemberInfo member;
    if (item.kind() == JsonValue::Kind::kString) {
      member.user_id = item.text();
    } else if (item.kind() == JsonValue::Kind::kObject) {
      member.user_id = item["user_id"].text();
      member.role =
          static_cast<im::GroupMemberRole>(item["role"].Int().value_or(0));
    } else {
      return std::nullopt;
    }
    members.push_back(member);
  }
  return members;
}

std::string MemberResultJson(const im::GroupMemberOperationResult& result) {
  return JsonObject()
      .String("user_id", result.user_id)
      .Uint("tiny_id", result.tiny_id)
      .Int("result", result.result)
      .Text();
}

std::string GroupResultJson(const im::GroupInfoGetResult& result) {
  return JsonObject()
      .String("group_id", result.group_id)
      .Int("result_code", result.result_code)
      .String("result_info", result.result_info)
      .Raw("group_info", GroupInfoJson(result.group_info))
      .Text();
}

using MemberResults = const std::vector<im::GroupMemberOperationResult>&;

JOV_PEER_COMMAND("group-create", "<type> <name> [<members> [<add option>]]") {
  if (!args.Between(2, 4))
    return reply.Usage();
  std::vector<im::GroupMemberInfo> members;
  if (args.size() >= 3) {
    std::optional<std::vector<im::GroupMemberInfo>> listed =
        MemberList(args.Json(2));
    if (!listed)
      return reply.Usage();
    members = *listed;
  }
  im::GroupInfo info;
  info.group_type = args[0];
  info.group_name = args[1];
  if (args.size() == 4) {
    std::optional<uint64_t> option = args.Uint(3);
    if (!option)
      return reply.Usage();
    info.add_option = static_cast<im::GroupAddOption>(*option);
  }
  peer.engine()->CreateGroup(
      info, members,
      AnswerWith<const std::string&>(reply, [](const std::string& group_id) {
        return JsonObject().String("group_id", group_id).Text();
      }));
}

JOV_PEER_COMMAND("group-dismiss", "<group>") {
  if (!args.Between(1, 1))
    return reply.Usage();
  peer.engine()->DeleteGroup(args[0], Answer(reply));
}

JOV_PEER_COMMAND("group-join", "<group> [<message>]") {
  if (!args.Between(1, 2))
    return reply.Usage();
  peer.engine()->JoinGroup(args[0], args[1],
                           AnswerWith<bool>(reply, [](bool flag) {
                             return JsonObject().Bool("flag", flag).Text();
                           }));
}

JOV_PEER_COMMAND("group-quit", "<group>") {
  if (!args.Between(1, 1))
    return reply.Usage();
  peer.engine()->QuitGroup(args[0], Answer(reply));
}

JOV_PEER_COMMAND("group-invite", "<group> <users>") {
  std::optional<std::vector<std::string>> users = StringList(args.Json(1));
  if (!args.Between(2, 2) || !users)
    return reply.Usage();
  peer.engine()->InviteGroupMembers(
      args[0], *users, std::string(),
      AnswerWith<MemberResults>(reply, [](MemberResults results) {
        return JsonArrayOf(results, MemberResultJson);
      }));
}

JOV_PEER_COMMAND("group-remove", "<group> <users>") {
  std::optional<std::vector<std::string>> users = StringList(args.Json(1));
  if (!args.Between(2, 2) || !users)
    return reply.Usage();
  peer.engine()->DeleteGroupMembers(
      args[0], *users, std::string(),
      AnswerWith<MemberResults>(reply, [](MemberResults results) {
        return JsonArrayOf(results, MemberResultJson);
      }));
}

JOV_PEER_COMMAND("group-joined", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  peer.engine()->GetJoinedGroupList(
      AnswerWith<const std::vector<im::GroupInfo>&>(
          reply, [](const std::vector<im::GroupInfo>& groups) {
            return JsonArrayOf(groups, GroupInfoJson);
          }));
}

JOV_PEER_COMMAND("group-info", "<groups>") {
  std::optional<std::vector<std::string>> groups = StringList(args.Json(0));
  if (!args.Between(1, 1) || !groups)
    return reply.Usage();
  peer.engine()->GetGroupsInfo(
      *groups, AnswerWith<const std::vector<im::GroupInfoGetResult>&>(
                   reply, [](const std::vector<im::GroupInfoGetResult>& all) {
                     return JsonArrayOf(all, GroupResultJson);
                   }));
}

JOV_PEER_COMMAND("group-set-owner", "<group> <user>") {
  if (!args.Between(2, 2))
    return reply.Usage();
  peer.engine()->SetGroupOwner(args[0], args[1], Answer(reply));
}

JOV_PEER_COMMAND("group-set-name", "<group> <name>") {
  if (!args.Between(2, 2))
    return reply.Usage();
  im::GroupInfoModifyParam param;
  param.group_info.group_id = args[0];
  param.group_info.group_name = args[1];
  param.modify_flag = im::GroupInfoModifyParam::kModifyGroupName;
  peer.engine()->SetGroupInfo(param, Answer(reply));
}

}  // namespace
}  // namespace jov_peer
