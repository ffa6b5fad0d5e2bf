// The peer's relationship commands: friends, friendship operations and user
// profiles.
//
//   friend-list                               the friends, FriendJson each
//   friends-info <user>...                    [{"user_id","relation_type",
//                                             "result_code","result_info",
//                                             "friend":FriendJson}]
//   set-friend-info <user> <items>            a friend's own fields
//   search-friends <fields> <keyword>...      <fields>: JSON array of numbers
//   users-info <user>...                      UserJson each
//   set-self-info <items>                     the own profile
//   add-friend <user> <type> [<remark> [<wording> [<source> [<group>]]]]
//                                             {"user_id","tiny_id",
//                                             "result_code","result_info"}
//   respond-friend <user> <type> [<remark>]   the same
//   delete-friends <type> <user>...           an array of the same
//   check-friends <type> <user>...            the same with "relation_type"
//   friend-groups [<name>...]                 [{"group_name","user_count",
//                                             "user_ids":[...]}]
//   create-friend-group <name> [<user>...]    operation results
//   delete-friend-groups <name>...
//   rename-friend-group <old> <new>
//   add-to-friend-group <name> <user>...      operation results
//   remove-from-friend-group <name> <user>... operation results
//   black-list                                the blocked users, FriendJson
//                                             each
//   block <user>...                           operation results
//   unblock <user>...                         operation results
//   friend-applications                       {"unread_count","applications":
//                                             [FriendApplicationJson...]}
//   read-friend-applications
//   delete-friend-application <user> <type>   type 1 in, 2 out, 3 both
//   set-receive-option <option> <user>...     option 1 receive, 2 not, 3
//                                             without push
//   receive-options <user>...                 {"<user>":option,...}
//
// <items> is a JSON array of profile items: {"key":...,"text":...},
// {"key":...,"number":...} or {"key":...,"texts":[...]}. Types are the
// engine's numbers (FriendType 1 single, 2 both; answers 1 agree, 2 agree
// and add, 3 reject).

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/include/im_engine.h"
#include "tests/peer/peer_commands.h"
#include "tests/peer/peer_values.h"

namespace jov_peer {
namespace {

using jov_test::JsonArrayOf;
using jov_test::JsonObject;
using jov_test::JsonValue;

// The items of a JSON array; nothing when it is not one of items.
std::optional<std::vector<im::UserInfoItem>> ReadItems(
    const std::optional<JsonValue>& json) {
  // ReadItems takes the optional straight from args.Json, so an argument that gave no JSON and one
  // that is not an array end the same way: no list, and the caller answers with its usage. An
  // empty array is different: it gives a list with no items, which passes the callers' check and
  // reaches the engine.
  if (!json || json->kind() != JsonValue::Kind::kArray)
    return std::nullopt;
  std::vector<im::UserInfoItem> items;
  // One bad entry refuses the whole array, so the engine never gets only some of the items a test
  // wrote.
  for (const JsonValue& entry : json->items()) {
    const JsonValue* key = entry.Find("key");
    // The key must be a JSON string: {"key":5,"text":"x"} is refused here rather than turned into
    // a key.
    if (!key || key->kind() != JsonValue::Kind::kString)
      return std::nullopt;
    im::UserInfoItem item;
    item.key = key->text();
    // The first of text, number and texts that is present decides the value type and the others
    // are ignored: {"key":"k","text":"a","number":3} becomes a string item holding "a". An entry
    // with none of them is still added, with the value type a new UserInfoItem starts with.
    if (const JsonValue* text = entry.Find("text")) {
      item.value_type = im::UserInfoItem::kValueTypeString;
      item.value_string = text->text();
    } else if (const JsonValue* number = entry.Find("number")) {
      // Checked before the dereference below; a number that Uint cannot give refuses the whole
      // array.
      if (!number->Uint())
        return std::nullopt;
      item.value_type = im::UserInfoItem::kValueTypeNumber;
      item.value_number = *number->Uint();
    } else if (const JsonValue* texts = entry.Find("texts")) {
      item.value_type = im::UserInfoItem::kValueTypeStringList;
      for (const JsonValue& text : texts->items())
        item.value_string_list.push_back(text.text());
    }
    items.push_back(item);
  }
  return items;
}

// The shape of one operation's outcome. AddFriend and RespondFriendAppliction answer a single one,
// the calls on several users an array of them through JsonArrayOf.
std::string OperationJson(const im::FriendOperationResult& result) {
  return JsonObject()
      .String("user_id", result.user_id)
      .Uint("tiny_id", result.tiny_id)
      .Uint("result_code", result.result_code)
      .String("result_info", result.result_info)
      .Text();
}

// OperationJson's fields plus relation_type, which is written as the enum's number.
std::string CheckJson(const im::FriendCheckResult& result) {
  return JsonObject()
      .String("user_id", result.user_id)
      .Uint("tiny_id", result.tiny_id)
      .Uint("result_code", result.result_code)
      .String("result_info", result.result_info)
      .Int("relation_type", static_cast<int64_t>(result.relation_type))
      .Text();
}

// The friend object is written whatever result_code says, so a test should look at the code before
// it relies on those fields. FriendJson's answer is JSON already and goes in with Raw; String
// would make a quoted string of it.
std::string FriendResultJson(const im::FriendInfoGetResult& result) {
  return JsonObject()
      .String("user_id", result.user_id)
      .Int("relation_type", static_cast<int64_t>(result.relation_type))
      .Int("result_code", result.result_code)
      .String("result_info", result.result_info)
      .Raw("friend", FriendJson(result.friend_info))
      .Text();
}

// AnswerWith wants one function for the whole value while FriendJson formats one friend; this
// joins the two for friend-list, search-friends and black-list.
std::string FriendsJson(const std::vector<im::FriendInfo>& friends) {
  return JsonArrayOf(friends, FriendJson);
}

std::string OperationsJson(
    const std::vector<im::FriendOperationResult>& results) {
  return JsonArrayOf(results, OperationJson);
}

// user_count is the engine's own number, not the length of user_ids, so a test can compare the
// two.
std::string FriendGroupJson(const im::FriendGroup& group) {
  return JsonObject()
      .String("group_name", group.group_name)
      .Uint("user_count", group.user_count)
      .Raw("user_ids", jov_test::JsonStringArray(group.user_id_list))
      .Text();
}

// The receive option calls take a set, so a user named twice is sent once and the order typed is
// lost: "bob alice bob" becomes alice, bob.
std::set<std::string> UserSet(const std::vector<std::string>& user_ids) {
  return std::set<std::string>(user_ids.begin(), user_ids.end());
}

JOV_PEER_COMMAND("friend-list", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  // The template argument is the type in which the engine's callback hands over the value, here a
  // const reference; the formatter has to accept that same type.
  peer.engine()->GetFriendList(
      AnswerWith<const std::vector<im::FriendInfo>&>(reply, FriendsJson));
}

JOV_PEER_COMMAND("friends-info", "<user>...") {
  if (args.size() == 0)
    return reply.Usage();
  peer.engine()->GetFriendsInfo(
      args.From(0),
      AnswerWith<const std::vector<im::FriendInfoGetResult>&>(
          reply, [](const std::vector<im::FriendInfoGetResult>& results) {
            return JsonArrayOf(results, FriendResultJson);
          }));
}

JOV_PEER_COMMAND("set-friend-info", "<user> <items>") {
  // Parsed before the argument count is checked, so this relies on args.Json giving nothing for a
  // missing argument. Items with a blank inside must be typed as one JSON string literal: a bare
  // [{"key":"k","text":"x y"}] is split at the blank, which makes three arguments with the user,
  // and the count check refuses it.
  const std::optional<std::vector<im::UserInfoItem>> items =
      ReadItems(args.Json(1));
  if (!args.Between(2, 2) || !items)
    return reply.Usage();
  peer.engine()->SetFriendInfo(args[0], *items, Answer(reply));
}

JOV_PEER_COMMAND("search-friends", "<fields> <keyword>...") {
  const std::optional<JsonValue> fields = args.Json(0);
  if (args.size() < 1 || !fields || fields->kind() != JsonValue::Kind::kArray) {
    return reply.Usage();
  }
  im::FriendSearchParam param;
  for (const JsonValue& field : fields->items()) {
    // A field that is not an unsigned number ends the command before SearchFriends is called;
    // param is local, so nothing of the fields read so far remains.
    if (!field.Uint())
      return reply.Usage();
    param.search_field_list.push_back(static_cast<uint32_t>(*field.Uint()));
  }
  param.keyword_list = args.From(1);
  peer.engine()->SearchFriends(
      param,
      AnswerWith<const std::vector<im::FriendInfo>&>(reply, FriendsJson));
}

JOV_PEER_COMMAND("users-info", "<user>...") {
  if (args.size() == 0)
    return reply.Usage();
  // The second argument is passed empty, and the command line has no way to fill it.
  peer.engine()->GetUsersInfo(
      args.From(0), {},
      AnswerWith<const std::vector<im::UserInfo>&>(
          reply, [](const std::vector<im::UserInfo>& users) {
            return JsonArrayOf(users, UserJson);
          }));
}

JOV_PEER_COMMAND("set-self-info", "<items>") {
  // The own profile takes the same item syntax as set-friend-info, with no user before it, so the
  // items are argument 0.
  const std::optional<std::vector<im::UserInfoItem>> items =
      ReadItems(args.Json(0));
  if (!args.Between(1, 1) || !items)
    return reply.Usage();
  peer.engine()->SetSelfInfo(*items, Answer(reply));
}

JOV_PEER_COMMAND("add-friend",
                 "<user> <type> [<remark> [<wording> [<source> [<group>]]]]") {
  // The count is checked first, so Uint(1) is asked only when a second argument exists. The same
  // test makes the dereference below valid.
  if (!args.Between(2, 6) || !args.Uint(1))
    return reply.Usage();
  im::AddFriendParam param;
  param.user_id = args[0];
  // The number is cast without a check against FriendType's values, so a type such as 7 goes to
  // the engine as it is.
  param.add_type = static_cast<im::FriendType>(*args.Uint(1));
  // The optional arguments go by position, and one is skipped by typing an empty literal:
  // add-friend bob 2 "" "" src leaves remark and wording empty and sets the source to src. With
  // only two arguments, indexes 2 to 5 are past the end, so these lines rely on Args allowing
  // that.
  param.remark = args[2];
  param.add_wording = args[3];
  param.add_source = args[4];
  param.group_name = args[5];
  peer.engine()->AddFriend(param, AnswerWith<const im::FriendOperationResult&>(
                                      reply, OperationJson));
}

JOV_PEER_COMMAND("respond-friend", "<user> <type> [<remark>]") {
  if (!args.Between(2, 3) || !args.Int(1))
    return reply.Usage();
  im::FriendResponse response;
  response.user_id = args[0];
  // Read with Int, unlike add-friend's type, because response_type is cast to a signed 32-bit
  // number.
  response.response_type = static_cast<int32_t>(*args.Int(1));
  response.remark = args[2];
  peer.engine()->RespondFriendAppliction(
      response,
      AnswerWith<const im::FriendOperationResult&>(reply, OperationJson));
}

JOV_PEER_COMMAND("delete-friends", "<type> <user>...") {
  // The type comes before the users, the reverse of add-friend, so that From(1) can take the rest
  // of the line as the list. Two arguments are the least: a type and one user.
  if (args.size() < 2 || !args.Uint(0))
    return reply.Usage();
  peer.engine()->DeleteFriends(
      args.From(1), static_cast<im::FriendType>(*args.Uint(0)),
      AnswerWith<const std::vector<im::FriendOperationResult>&>(
          reply, [](const std::vector<im::FriendOperationResult>& results) {
            return JsonArrayOf(results, OperationJson);
          }));
}

JOV_PEER_COMMAND("check-friends", "<type> <user>...") {
  if (args.size() < 2 || !args.Uint(0))
    return reply.Usage();
  peer.engine()->CheckFriends(
      args.From(1), static_cast<im::FriendType>(*args.Uint(0)),
      AnswerWith<const std::vector<im::FriendCheckResult>&>(
          reply, [](const std::vector<im::FriendCheckResult>& results) {
            return JsonArrayOf(results, CheckJson);
          }));
}

}  // namespace
}  // namespace jov_peer

namespace jov_peer {
namespace {

// ---- Friend groups ----

JOV_PEER_COMMAND("friend-groups", "[<name>...]") {
  // Any number of arguments is valid, so there is no usage check; without names the engine is
  // given an empty list.
  peer.engine()->GetFriendGroups(
      args.From(0), AnswerWith<const std::vector<im::FriendGroup>&>(
                        reply, [](const std::vector<im::FriendGroup>& groups) {
                          return JsonArrayOf(groups, FriendGroupJson);
                        }));
}

JOV_PEER_COMMAND("create-friend-group", "<name> [<user>...]") {
  // Only the name is required. With no users From(1) is empty, and the group is requested without
  // members.
  if (args.size() < 1)
    return reply.Usage();
  peer.engine()->CreateFriendGroup(
      args[0], args.From(1),
      AnswerWith<const std::vector<im::FriendOperationResult>&>(
          reply, OperationsJson));
}

JOV_PEER_COMMAND("delete-friend-groups", "<name>...") {
  if (args.size() < 1)
    return reply.Usage();
  // Answered with the engine's code and message alone; there are no results for the single groups.
  peer.engine()->DeleteFriendGroup(args.From(0), Answer(reply));
}

JOV_PEER_COMMAND("rename-friend-group", "<old> <new>") {
  if (!args.Between(2, 2))
    return reply.Usage();
  // A name with a blank in it has to be quoted, as in rename-friend-group "old friends" pals;
  // bare, it would count as two arguments and be refused.
  peer.engine()->RenameFriendGroup(args[0], args[1], Answer(reply));
}

JOV_PEER_COMMAND("add-to-friend-group", "<name> <user>...") {
  // Unlike create-friend-group, this needs at least one user after the name.
  if (args.size() < 2)
    return reply.Usage();
  peer.engine()->AddFriendsToFriendGroup(
      args[0], args.From(1),
      AnswerWith<const std::vector<im::FriendOperationResult>&>(
          reply, OperationsJson));
}

JOV_PEER_COMMAND("remove-from-friend-group", "<name> <user>...") {
  if (args.size() < 2)
    return reply.Usage();
  // The same argument order and the same result shape as add-to-friend-group, so a test can undo
  // one with the other by changing only the command's name.
  peer.engine()->DeleteFriendsFromFriendGroup(
      args[0], args.From(1),
      AnswerWith<const std::vector<im::FriendOperationResult>&>(
          reply, OperationsJson));
}

// ---- Black list ----

JOV_PEER_COMMAND("black-list", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  // Blocked users come as FriendInfo too, which is why FriendsJson serves here as well.
  peer.engine()->GetBlackList(
      AnswerWith<const std::vector<im::FriendInfo>&>(reply, FriendsJson));
}

JOV_PEER_COMMAND("block", "<user>...") {
  if (args.size() < 1)
    return reply.Usage();
  // All the users go in one call, so the command has one answer however many it names.
  peer.engine()->AddToBlackList(
      args.From(0), AnswerWith<const std::vector<im::FriendOperationResult>&>(
                        reply, OperationsJson));
}

JOV_PEER_COMMAND("unblock", "<user>...") {
  if (args.size() < 1)
    return reply.Usage();
  peer.engine()->DeleteFromBlackList(
      args.From(0), AnswerWith<const std::vector<im::FriendOperationResult>&>(
                        reply, OperationsJson));
}

// ---- Friend applications ----

JOV_PEER_COMMAND("friend-applications", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  // This callback hands over two values. The template arguments and the lambda's parameters must
  // keep the same order, the count first and then the list.
  peer.engine()->GetFriendApplicationList(
      AnswerWith<uint64_t, const std::vector<im::FriendApplication>&>(
          reply, [](uint64_t unread_count,
                    const std::vector<im::FriendApplication>& applications) {
            // The count is the engine's and is not worked out from the list. The array is JSON
            // text already, hence Raw.
            return JsonObject()
                .Uint("unread_count", unread_count)
                .Raw("applications",
                     JsonArrayOf(applications, FriendApplicationJson))
                .Text();
          }));
}

JOV_PEER_COMMAND("read-friend-applications", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  // Takes no user: the call is on the list of applications, not on a single one.
  peer.engine()->SetFriendApplicationListRead(Answer(reply));
}

JOV_PEER_COMMAND("delete-friend-application", "<user> <type>") {
  if (!args.Between(2, 2) || !args.Int(1))
    return reply.Usage();
  // The type is cast as typed, so the numbers in the list at the top must stay equal to
  // FriendApplicationType's values.
  peer.engine()->DeleteFriendApplication(
      args[0], static_cast<im::FriendApplicationType>(*args.Int(1)),
      Answer(reply));
}

// ---- Receive options ----

JOV_PEER_COMMAND("set-receive-option", "<option> <user>...") {
  // The option comes first so that the users can fill the rest of the line; one option is set for
  // all of them.
  if (args.size() < 2 || !args.Int(0))
    return reply.Usage();
  peer.engine()->SetUserReceiveMessageOption(
      UserSet(args.From(1)),
      static_cast<im::UserMessageReceiveOption>(*args.Int(0)), Answer(reply));
}

JOV_PEER_COMMAND("receive-options", "<user>...") {
  if (args.size() < 1)
    return reply.Usage();
  // The peer's AfterQueuedWork makes this same engine call with an empty set, just to get onto the
  // logic thread; here at least one user is required.
  peer.engine()->GetUserReceiveMessageOption(
      UserSet(args.From(0)),
      AnswerWith<const std::map<std::string, im::UserMessageReceiveOption>&>(
          reply, [](const std::map<std::string, im::UserMessageReceiveOption>&
                        options) {
            JsonObject object;
            // The map is walked in the order of its keys, so the answer is sorted by user id and
            // not by the order typed: receive-options bob alice, with options 2 and 1, gives
            // {"alice":1,"bob":2}.
            for (const auto& [user_id, option] : options)
              object.Int(user_id, static_cast<int64_t>(option));
            return object.Text();
          }));
}

}  // namespace
}  // namespace jov_peer
