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
//   group-members <group> [<filter> [<next>]]
//                                   {"next":...,"members":[member...]};
//                                   <filter> 1 all (the default), 2 owner,
//                                   3 administrators, 4 ordinary members
//   group-members-info <group> <users>
//                                   [member...]
//   group-set-member <group> <user> <changes>
//                                   <changes> a JSON object with any of
//                                   "role", "shutup_time", "name_card",
//                                   "receive_option" and "custom_info" (an
//                                   object of texts); only those are changed
//   group-online-count <group>      {"count":...}
//   group-applications              {"first":...,"unread":...,
//                                   "applications":[application...]}
//   group-applications-read
//   group-application-respond <application> <agree|refuse> [<reason>]
//                                   <application> as group-applications
//                                   lists it
//   group-attributes-init <group> <attributes>
//   group-attributes-update <group> <attributes>
//                                   <attributes> a JSON object of texts
//   group-attributes-delete <group> <keys>
//   group-attributes-get <group> <keys>
//                                   {key: value...}; <keys> a JSON array of
//                                   texts, [] for all

#include <map>
#include <optional>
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
  // Missing or unparsable JSON and JSON of another kind end the same way, so callers need a single
  // test for their usage reply.
  if (!json || json->kind() != JsonValue::Kind::kArray)
    return std::nullopt;
  // An empty array gives an empty list, not nothing. Callers pass that on to the engine, and
  // group-attributes-get depends on the difference, as [] there asks for all keys.
  std::vector<std::string> texts;
  for (const JsonValue& item : json->items()) {
    // One item that is not a string rejects the whole list: ["a",1] gives nothing rather than just
    // "a", so a command never runs on part of what was typed.
    if (item.kind() != JsonValue::Kind::kString)
      return std::nullopt;
    texts.push_back(item.text());
  }
  return texts;
}

// Members of a creation: user ids, or objects with a user id and a role.
std::optional<std::vector<im::GroupMemberInfo>> MemberList(
    const std::optional<JsonValue>& json) {
  // Follows the same rule as StringList: nothing for bad input, an empty list for an empty array.
  if (!json || json->kind() != JsonValue::Kind::kArray)
    return std::nullopt;
  std::vector<im::GroupMemberInfo> members;
  for (const JsonValue& item : json->items()) {
    // A fresh record for each item, so a role given for one member cannot carry over to the next.
    im::GroupMemberInfo member;
    // Both forms may be mixed in one array. In ["u1",{"user_id":"u2","role":300}] the first member
    // keeps the default role of GroupMemberInfo and the second gets the enum value 300.
    if (item.kind() == JsonValue::Kind::kString) {
      member.user_id = item.text();
    } else if (item.kind() == JsonValue::Kind::kObject) {
      member.user_id = item["user_id"].text();
      // An object whose role is missing or not an integer gets 0, unlike a plain id, which leaves
      // the field at its default. The number is cast as it is, with no check that the enum has
      // such a value.
      member.role =
          static_cast<im::GroupMemberRole>(item["role"].Int().value_or(0));
    } else {
      return std::nullopt;
    }
    members.push_back(member);
  }
  return members;
}

// Prints the outcome for one member. An invitation or removal can end differently for each user,
// so the answer is a list of these.
std::string MemberResultJson(const im::GroupMemberOperationResult& result) {
  return JsonObject()
      .String("user_id", result.user_id)
      .Uint("tiny_id", result.tiny_id)
      .Int("result", result.result)
      .Text();
}

// Prints the outcome for one requested group. The profile is printed whatever the result code is,
// so a reader should look at result_code before using group_info.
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
  // Without a third argument the list stays empty and the group is created with no further members
  // named. A list that was typed but cannot be read ends in a usage reply, not in a group without
  // members.
  if (args.size() >= 3) {
    std::optional<std::vector<im::GroupMemberInfo>> listed =
        MemberList(args.Json(2));
    if (!listed)
      return reply.Usage();
    members = *listed;
  }
  // The type and name are passed on as typed; group_type is a text, so no mapping to an enum
  // happens here.
  im::GroupInfo info;
  info.group_type = args[0];
  info.group_name = args[1];
  // The add option is set only when it was typed; otherwise GroupInfo's own default goes to the
  // engine. To give an option, the members must be given too, with [] for none.
  if (args.size() == 4) {
    std::optional<uint64_t> option = args.Uint(3);
    if (!option)
      return reply.Usage();
    // What is checked above is that the text is a number, not that it names an option; the cast
    // passes any number on.
    info.add_option = static_cast<im::GroupAddOption>(*option);
  }
  // The answer comes later through the callback, and the id in it is the one to use in the
  // commands that follow.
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
  // args[1] is read even when just the group was typed, so this relies on Args giving a usable
  // text for a missing argument.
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
  // The list is parsed before the count is checked, and both failures share one usage reply. The
  // order does no harm because nothing reaches the engine before that test.
  std::optional<std::vector<std::string>> users = StringList(args.Json(1));
  if (!args.Between(2, 2) || !users)
    return reply.Usage();
  peer.engine()->InviteGroupMembers(
      args[0], *users, std::string(),
      AnswerWith<MemberResults>(reply, [](MemberResults results) {
        // The reply is one entry per result the engine returns, so a command that succeeds as a
        // whole can still contain members whose own result is a failure.
        return JsonArrayOf(results, MemberResultJson);
      }));
}

JOV_PEER_COMMAND("group-remove", "<group> <users>") {
  // The users must be a JSON array even for one person: ["u1"] is accepted, a bare u1 is not.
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
  // GroupInfoJson is also used for group_info in the answer of group-info, so a group looks the
  // same in both.
  peer.engine()->GetJoinedGroupList(
      AnswerWith<const std::vector<im::GroupInfo>&>(
          reply, [](const std::vector<im::GroupInfo>& groups) {
            return JsonArrayOf(groups, GroupInfoJson);
          }));
}

JOV_PEER_COMMAND("group-info", "<groups>") {
  // The ids are the sole argument, hence index 0 here where the member commands read index 1.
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

// The texts of a JSON object of texts; nothing when |json| is not one.
std::optional<std::map<std::string, std::string>> StringMap(
    const std::optional<JsonValue>& json) {
  // Like StringList, gives nothing for bad input and an empty map for {}, so the caller can tell
  // the two apart.
  if (!json || json->kind() != JsonValue::Kind::kObject)
    return std::nullopt;
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : json->members()) {
    // Numbers, booleans and nested values are refused rather than turned into text: {"level":3}
    // gives nothing, {"level":"3"} is accepted.
    if (value.kind() != JsonValue::Kind::kString)
      return std::nullopt;
    // Assignment means that if a key came up twice, the later value would replace the earlier one.
    map[key] = value.text();
  }
  return map;
}

using Members = const std::vector<im::GroupMemberInfo>&;
using Attributes = const std::map<std::string, std::string>&;

// Written as a named function so that group-members-info can pass it directly as its converter,
// while group-members nests its result in a larger object.
std::string MembersJson(Members members) {
  return JsonArrayOf(members, GroupMemberJson);
}

JOV_PEER_COMMAND("group-members", "<group> [<filter> [<next>]]") {
  if (!args.Between(1, 3))
    return reply.Usage();
  // The default of 1 applies only when the argument is absent. A filter that was typed but is not
  // a number leaves this empty and leads to the usage reply below, instead of silently listing all
  // members.
  const std::optional<uint64_t> filter =
      args.size() >= 2 ? args.Uint(1) : std::optional<uint64_t>(1);
  // Starts at 0 when not given, with the same distinction between absent and unreadable. Giving it
  // requires giving the filter as well.
  const std::optional<uint64_t> next =
      args.size() == 3 ? args.Uint(2) : std::optional<uint64_t>(0);
  if (!filter || !next)
    return reply.Usage();
  // One call fetches one page. The next value in the answer is meant to be typed as the <next>
  // argument of the following call, along with the same filter.
  peer.engine()->GetGroupMemberList(
      args[0], static_cast<im::GroupMemberFilterFlag>(*filter), *next,
      AnswerWith<const uint64_t&, Members>(
          reply, [](const uint64_t& next_sequence, Members members) {
            return JsonObject()
                .Uint("next", next_sequence)
                .Raw("members", MembersJson(members))
                .Text();
          }));
}

JOV_PEER_COMMAND("group-members-info", "<group> <users>") {
  std::optional<std::vector<std::string>> users = StringList(args.Json(1));
  if (!args.Between(2, 2) || !users)
    return reply.Usage();
  peer.engine()->GetGroupMembersInfo(args[0], *users,
                                     AnswerWith<Members>(reply, MembersJson));
}

JOV_PEER_COMMAND("group-set-member", "<group> <user> <changes>") {
  // The changes must be a JSON object. An empty one is accepted and reaches the engine with no
  // flag added.
  std::optional<JsonValue> changes = args.Json(2);
  if (!args.Between(3, 3) || !changes ||
      changes->kind() != JsonValue::Kind::kObject) {
    return reply.Usage();
  }
  using Flag = im::GroupMemberInfoModifyParam::ModifyFlag;
  // Each field below is written together with its bit in modify_flag. A field without its bit
  // would not be marked as changed, and a bit without its field would send a default value, so a
  // new field needs both.
  im::GroupMemberInfoModifyParam param;
  // A reference into param, not a copy; the assignments below fill in the very record that is
  // sent.
  im::GroupMemberInfo& member = param.member_info;
  member.group_id = args[0];
  member.user_id = args[1];
  // Presence of the key decides, not its value. {"role":0} sets the flag just as {"role":300}
  // does, and a role that is not an integer is sent as 0.
  if (const JsonValue* role = changes->Find("role")) {
    member.role = static_cast<im::GroupMemberRole>(role->Int().value_or(0));
    param.modify_flag |= Flag::kModifyRole;
  }
  // Zero is a real value here and is sent with its flag, so {"shutup_time":0} differs from leaving
  // the key out.
  if (const JsonValue* shutup = changes->Find("shutup_time")) {
    member.shutup_time = static_cast<uint32_t>(shutup->Uint().value_or(0));
    param.modify_flag |= Flag::kModifyShutupTime;
  }
  if (const JsonValue* card = changes->Find("name_card")) {
    member.name_card = card->text();
    param.modify_flag |= Flag::kModifyNameCard;
  }
  // Given as the enum's number and cast without a range check; something other than an integer
  // becomes 0.
  if (const JsonValue* option = changes->Find("receive_option")) {
    member.message_receive_option =
        static_cast<im::GroupMessageReceiveOption>(option->Int().value_or(0));
    param.modify_flag |= Flag::kModifyMessageReceiveOption;
  }
  // The only field that is checked strictly: its values must all be texts.
  if (const JsonValue* custom = changes->Find("custom_info")) {
    std::optional<std::map<std::string, std::string>> map =
        StringMap(*custom);
    // Returning here drops the fields collected so far. Nothing has been sent yet, so a bad
    // custom_info never leaves the member half changed.
    if (!map)
      return reply.Usage();
    // An empty object is still a change: {"custom_info":{}} sends an empty map with the flag set.
    member.custom_info = *map;
    param.modify_flag |= Flag::kModifyCustomInfo;
  }
  peer.engine()->SetGroupMemberInfo(param, Answer(reply));
}

JOV_PEER_COMMAND("group-online-count", "<group>") {
  if (!args.Between(1, 1))
    return reply.Usage();
  peer.engine()->GetGroupOnlineMemberCount(
      args[0], AnswerWith<uint32_t>(reply, [](uint32_t count) {
        return JsonObject().Uint("count", count).Text();
      }));
}

JOV_PEER_COMMAND("group-applications", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  using Applications = const std::vector<im::GroupApplication>&;
  // The callback delivers three values at once, and their order in the template arguments has to
  // match both the engine's callback and the lambda's parameters.
  peer.engine()->GetGroupApplicationList(
      AnswerWith<uint64_t, uint64_t, Applications>(
          reply,
          [](uint64_t first, uint64_t unread, Applications applications) {
            return JsonObject()
                .Uint("first", first)
                .Uint("unread", unread)
                .Raw("applications",
                     JsonArrayOf(applications, GroupApplicationJson))
                .Text();
          }));
}

JOV_PEER_COMMAND("group-applications-read", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  peer.engine()->SetGroupApplicationListRead(Answer(reply));
}

JOV_PEER_COMMAND("group-application-respond",
                 "<application> <agree|refuse> [<reason>]") {
  // The application is typed back as JSON in the form group-applications printed it, so the peer
  // keeps no list of its own between the two commands.
  std::optional<JsonValue> listed = args.Json(0);
  if (!args.Between(2, 3) || !listed ||
      listed->kind() != JsonValue::Kind::kObject ||
      (args[1] != "agree" && args[1] != "refuse")) {
    return reply.Usage();
  }
  const JsonValue& json = *listed;
  im::GroupApplication application;
  // Rebuilds the engine's record field by field. These names have to stay in step with
  // GroupApplicationJson, because a renamed field would not be found here and its value would be
  // lost without an error.
  application.group_id = json["group_id"].text();
  application.from_user_id = json["from_user_id"].text();
  // A number that is missing or unreadable becomes 0 rather than a usage reply, in this and the
  // other numeric fields below.
  application.from_user_tiny_id = json["from_user_tiny_id"].Uint().value_or(0);
  application.to_user_id = json["to_user_id"].text();
  application.to_user_tiny_id = json["to_user_tiny_id"].Uint().value_or(0);
  application.request_time = json["request_time"].Uint().value_or(0);
  application.request_message = json["request_message"].text();
  // Type and status travel as the enums' numbers and are cast back without a range check, so a
  // listed application survives the round trip unchanged.
  application.application_type = static_cast<im::GroupApplicationType>(
      json["application_type"].Int().value_or(0));
  application.response_status = static_cast<im::GroupResponseStatus>(
      json["response_status"].Int().value_or(0));
  application.authentication = json["authentication"].text();
  // The test at the top let through just the two words, so whatever is not agree is refuse.
  application.response_type = args[1] == "agree"
                                  ? im::GroupResponseType::kAgree
                                  : im::GroupResponseType::kRefuse;
  // The reason is optional, and this reads args[2] even when two arguments were typed, as
  // group-join does with its message.
  application.response_message = args[2];
  peer.engine()->ResponseGroupApplication(application, Answer(reply));
}

JOV_PEER_COMMAND("group-attributes-init", "<group> <attributes>") {
  // Shares StringMap with custom_info, so attributes must be texts as well; one value of another
  // kind refuses the whole command.
  std::optional<std::map<std::string, std::string>> attributes =
      StringMap(args.Json(1));
  if (!args.Between(2, 2) || !attributes)
    return reply.Usage();
  peer.engine()->InitGroupAttributes(args[0], *attributes, Answer(reply));
}

JOV_PEER_COMMAND("group-attributes-update", "<group> <attributes>") {
  std::optional<std::map<std::string, std::string>> attributes =
      StringMap(args.Json(1));
  if (!args.Between(2, 2) || !attributes)
    return reply.Usage();
  // Takes the same arguments as group-attributes-init and differs just in the engine call, which
  // is what decides how the existing attributes are treated.
  peer.engine()->UpdateGroupAttributes(args[0], *attributes, Answer(reply));
}

JOV_PEER_COMMAND("group-attributes-delete", "<group> <keys>") {
  // An empty array passes the check and goes to the engine as an empty list of keys; it is not
  // given a special meaning here.
  std::optional<std::vector<std::string>> keys = StringList(args.Json(1));
  if (!args.Between(2, 2) || !keys)
    return reply.Usage();
  peer.engine()->DeleteGroupAttributes(args[0], *keys, Answer(reply));
}

JOV_PEER_COMMAND("group-attributes-get", "<group> <keys>") {
  std::optional<std::vector<std::string>> keys = StringList(args.Json(1));
  if (!args.Between(2, 2) || !keys)
    return reply.Usage();
  // StringMapJson matches the callback's one argument, so it is passed as the converter without a
  // lambda around it.
  peer.engine()->GetGroupAttributes(
      args[0], *keys, AnswerWith<Attributes>(reply, StringMapJson));
}

JOV_PEER_COMMAND("group-set-name", "<group> <name>") {
  if (!args.Between(2, 2))
    return reply.Usage();
  // The group id sits in the same record as the new values: it says which group to change, while
  // modify_flag says which fields count.
  im::GroupInfoModifyParam param;
  param.group_info.group_id = args[0];
  param.group_info.group_name = args[1];
  // Just the name is flagged, so the other fields of group_info, left at their defaults, are not
  // marked as changes.
  param.modify_flag = im::GroupInfoModifyParam::kModifyGroupName;
  peer.engine()->SetGroupInfo(param, Answer(reply));
}

}  // namespace
}  // namespace jov_peer
