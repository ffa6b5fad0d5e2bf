/*
 * Turns the engine's records into JSON text, one function per record type. Each function fills a
 * JsonObject through chained calls and returns its text; nested maps, arrays and records are
 * rendered to text first and inserted with Raw, which avoids quoting them as strings. Larger
 * records reuse the smaller renderers: a friend starts with the user's members, a group embeds a
 * member object, and a message embeds its elements. The functions keep no state between calls and
 * only read the records passed in.
 */
#include "tests/peer/peer_values.h"

#include <stdint.h>

#include <map>
#include <vector>

#include "core/include/im_message_element.h"

namespace jov_peer {

using jov_test::JsonArrayOf;
using jov_test::JsonObject;
using jov_test::JsonQuote;
using jov_test::JsonStringArray;

namespace {

// Needed because a scoped enumeration does not convert to an integer by itself. The signed 64-bit
// result keeps negative enumerators negative.
template <typename Enum>
int64_t Number(Enum value) {
  return static_cast<int64_t>(value);
}

// Entries are added in the map's key order, so equal maps are rendered from the same sequence of
// calls. An empty map gives an object without members.
std::string NumberMapJson(const std::map<std::string, uint64_t>& map) {
  JsonObject object;
  for (const auto& [key, value] : map)
    object.Uint(key, value);
  return object.Text();
}

// Writes into the caller's object and returns that same object, so UserJson can finish it at once
// and FriendJson can go on adding members. The caller's object must outlive the chain.
JsonObject& AddUser(const im::UserInfo& user, JsonObject& object) {
  return object.String("user_id", user.user_id)
      .Uint("tiny_id", user.tiny_id)
      .String("nick_name", user.nick_name)
      .String("face_url", user.face_url)
      .Int("gender", Number(user.gender))
      .Uint("birthday", user.birthday)
      .Uint("language", user.language)
      .String("location", user.location)
      .String("signature", user.signature)
      .Uint("level", user.level)
      .Uint("role", user.role)
      .Int("allow_type", Number(user.allow_type))
      .Raw("custom_info_number", NumberMapJson(user.custom_info_number))
      .Raw("custom_info_string", StringMapJson(user.custom_info_string));
}

// An element of a type other than text or custom gets just its type and description. The pointer
// is taken by reference because a unique_ptr cannot be copied; ownership stays with the message.
std::string ElementJson(
    const std::unique_ptr<im::MessageBaseElement>& element) {
  JsonObject object;
  // A null element becomes a JSON null instead of being skipped, so the other elements keep their
  // positions: the third stays third in the array.
  if (!element)
    return "null";
  object.Int("type", Number(element->element_type))
      .String("description", element->GetDescription());
  // The concrete class is found by dynamic_cast, not by element_type, so a wrong type number
  // cannot cause a bad downcast. A failed cast gives null and adds nothing.
  if (const auto* text = dynamic_cast<const im::TextElement*>(element.get()))
    object.String("content", text->content);
  if (const auto* custom =
          dynamic_cast<const im::CustomElement*>(element.get())) {
    // The custom element's own description needs a different member name, since "description"
    // already holds the GetDescription() text.
    object.String("data", custom->data)
        .String("custom_description", custom->description)
        .String("extension", custom->extension);
  }
  return object.Text();
}

}  // namespace

// Lies outside the unnamed namespace because the header declares it; that declaration also lets
// AddUser call it further up.
std::string StringMapJson(const std::map<std::string, std::string>& map) {
  JsonObject object;
  for (const auto& [key, value] : map)
    object.String(key, value);
  return object.Text();
}

// AddUser takes a non-const reference, so the object has to be a named local rather than a
// temporary.
std::string UserJson(const im::UserInfo& user) {
  JsonObject object;
  return AddUser(user, object).Text();
}

// The friendship's maps carry the friend_ prefix because AddUser has already used
// custom_info_number and custom_info_string for the profile's maps. Members added to AddUser show
// up here too, so a new name must not clash with those below.
std::string FriendJson(const im::FriendInfo& friend_info) {
  JsonObject object;
  // The friend record binds to AddUser's UserInfo parameter, which covers the profile part. The
  // friend groups are copied through an iterator pair, so the field's container need not be the
  // type JsonStringArray takes.
  AddUser(friend_info, object)
      .String("remark", friend_info.remark)
      .Uint("add_time", friend_info.add_time)
      .String("add_source", friend_info.add_source)
      .String("add_wording", friend_info.add_wording)
      .Int("relation_type", Number(friend_info.relation_type))
      .Raw("friend_groups", JsonStringArray({friend_info.friend_groups.begin(),
                                             friend_info.friend_groups.end()}))
      .Raw("friend_custom_info_number",
           NumberMapJson(friend_info.friend_custom_info_number))
      .Raw("friend_custom_info_string",
           StringMapJson(friend_info.friend_custom_info_string));
  return object.Text();
}

// The temporary JsonObject lives until the end of the return statement, long enough for the chain
// and for Text() to fill the returned string.
std::string FriendApplicationJson(const im::FriendApplication& application) {
  return JsonObject()
      .String("user_id", application.user_id)
      .Uint("tiny_id", application.tiny_id)
      .String("nick_name", application.nick_name)
      .String("face_url", application.face_url)
      .Uint("add_time", application.add_time)
      .String("add_source", application.add_source)
      .String("add_wording", application.add_wording)
      .Int("application_type", Number(application.application_type))
      .Text();
}

// The group_self_info member is a full GroupMemberJson object and is printed even if that record
// was left at its defaults, so its presence alone does not show that it was filled in.
std::string GroupInfoJson(const im::GroupInfo& group) {
  return JsonObject()
      .String("group_id", group.group_id)
      .String("group_name", group.group_name)
      .String("group_type", group.group_type)
      .String("face_url", group.face_url)
      .String("introduction", group.introduction)
      .String("notification", group.notification)
      .Uint("create_time", group.create_time)
      .String("owner_user_id", group.owner_user_id)
      .Uint("member_count", group.member_count)
      .Uint("member_max_count", group.member_max_count)
      .Int("add_option", Number(group.add_option))
      .Bool("is_all_shutup", group.is_all_shutup)
      .Uint("next_message_sequence", group.next_message_sequence)
      .Raw("custom_info", StringMapJson(group.custom_info))
      .Raw("group_self_info", GroupMemberJson(group.group_self_info))
      .Text();
}

// Also used inside GroupInfoJson, so a member added or renamed here changes the group's output as
// well.
std::string GroupMemberJson(const im::GroupMemberInfo& member) {
  return JsonObject()
      .String("group_id", member.group_id)
      .String("user_id", member.user_id)
      .Uint("tiny_id", member.tiny_id)
      .String("name_card", member.name_card)
      .String("remark", member.remark)
      .String("nick_name", member.nick_name)
      .String("face_url", member.face_url)
      .Uint("join_time", member.join_time)
      .Int("role", Number(member.role))
      .Uint("shutup_time", member.shutup_time)
      .Int("message_receive_option", Number(member.message_receive_option))
      .Uint("message_read_sequence", member.message_read_sequence)
      .Raw("custom_info", StringMapJson(member.custom_info))
      .Text();
}

// Sender and receiver are told apart by the from_ and to_ prefixes. The type and both response
// fields are printed as plain numbers, so renumbering one of those enumerations changes the output
// without a compile error here.
std::string GroupApplicationJson(const im::GroupApplication& application) {
  return JsonObject()
      .String("group_id", application.group_id)
      .String("from_user_id", application.from_user_id)
      .Uint("from_user_tiny_id", application.from_user_tiny_id)
      .String("from_user_nick_name", application.from_user_nick_name)
      .String("from_user_face_url", application.from_user_face_url)
      .String("to_user_id", application.to_user_id)
      .Uint("to_user_tiny_id", application.to_user_tiny_id)
      .String("to_user_nick_name", application.to_user_nick_name)
      .Uint("request_time", application.request_time)
      .String("request_message", application.request_message)
      .String("response_message", application.response_message)
      .Int("application_type", Number(application.application_type))
      .Int("response_status", Number(application.response_status))
      .Int("response_type", Number(application.response_type))
      .String("authentication", application.authentication)
      .Text();
}

// The same members are printed whatever change_type says. A reader has to look at change_type
// first and must not take the presence of "key" or "attribute_keys" as a sign of what changed.
std::string GroupInfoChangeJson(const im::GroupInfoChangeItem& item) {
  return JsonObject()
      .Int("change_type", Number(item.change_type))
      .String("value", item.value)
      .String("key", item.key)
      .String("owner_user_id", item.owner_user_id)
      .Int("attribute_change_type", Number(item.attribute_change_type))
      .Raw("attribute_keys", JsonStringArray(item.attribute_keys))
      .Text();
}

// A change item has far fewer members than GroupMemberJson prints, and no group_id, so the event
// around it has to name the group if the reader needs it.
std::string GroupMemberChangeJson(const im::GroupMemberInfoChangeItem& item) {
  return JsonObject()
      .String("user_id", item.user_id)
      .Uint("tiny_id", item.tiny_id)
      .Uint("shutup_time", item.shutup_time)
      .Text();
}

// The "id" comes from GetMessageUniqueID(), the call that also supplies the id in MessageJson and
// in the event of TellAccepted, which gives a reader one value to match lines by.
std::string MessageKeyJson(const im::MessageKey& key) {
  return JsonObject()
      .String("id", key.GetMessageUniqueID())
      .Int("message_type", Number(key.message_type))
      .Bool("is_message_sender", key.is_message_sender)
      .String("sender_user_id", key.sender_user_id)
      .String("receiver_user_id", key.receiver_user_id)
      .String("group_id", key.group_id)
      .Uint("client_time", key.client_time)
      .Uint("server_time", key.server_time)
      .Uint("sequence", key.sequence)
      .Uint("random", key.random)
      .Text();
}

// Most members are copied from fields, but "id" and "online_only" are asked of the message through
// methods. JsonArrayOf renders the elements one by one with ElementJson, so a message without
// elements still has an "elements" member.
std::string MessageJson(const im::Message& message) {
  return JsonObject()
      .String("id", message.GetMessageUniqueID())
      .Int("message_type", Number(message.message_type))
      .String("sender_user_id", message.sender_user_id)
      .String("receiver_user_id", message.receiver_user_id)
      .String("group_id", message.group_id)
      .Uint("client_time", message.client_time)
      .Uint("server_time", message.server_time)
      .Uint("sequence", message.sequence)
      .Uint("random", message.random)
      .Int("message_status", Number(message.message_status))
      .Bool("is_message_sender", message.is_message_sender)
      .Bool("is_self_read", message.is_self_read)
      .Bool("is_peer_read", message.is_peer_read)
      .Bool("online_only", message.IsOnlineOnly())
      .String("cloud_custom_string", message.cloud_custom_string)
      .Raw("elements", JsonArrayOf(message.elements, ElementJson))
      .Text();
}

std::string ReceiptJson(const im::ReceiptInfo& receipt) {
  return JsonObject()
      .String("user_id", receipt.user_id)
      .Uint("receipt_timestamp", receipt.receipt_timestamp)
      .Text();
}

// Prints the joined text of the key next to its two parts, so a reader can compare keys without
// having to split the text at a separator.
std::string ConversationKeyJson(const im::ConversationKey& key) {
  return JsonObject()
      .String("key", key.ToString())
      .Int("conversation_type", Number(key.conversation_type))
      .String("conversation_id", key.conversation_id)
      .Text();
}

// A conversation may have no last message, so the pointer is tested before each use; when it is
// null, both last_message members are still printed, as empty strings. The draft is reduced to a
// boolean: its content does not appear. "key" is built with ToString(), as in ConversationKeyJson,
// so the two can be compared.
std::string ConversationJson(const im::Conversation& conversation) {
  return JsonObject()
      .String("key", conversation.GetConversationKey().ToString())
      .Int("conversation_type", Number(conversation.conversation_type))
      .String("c2c_user_id", conversation.c2c_user_id)
      .String("group_id", conversation.group_id)
      .String("group_name", conversation.group_name)
      .Uint("unread_message_count", conversation.unread_message_count)
      .Bool("is_place_head", conversation.IsPlaceHead())
      .Uint("active_time", conversation.active_time)
      .Uint("c2c_read_timestamp", conversation.c2c_read_timestamp)
      .Uint("group_read_sequence", conversation.group_read_sequence)
      .Uint("group_latest_sequence", conversation.group_latest_sequence)
      .String("last_message_id",
              conversation.last_message
                  ? conversation.last_message->GetMessageUniqueID()
                  : std::string())
      .String("last_message_sender",
              conversation.last_message
                  ? conversation.last_message->sender_user_id
                  : std::string())
      .Bool("has_draft", conversation.draft_message != nullptr)
      .Raw("group_at_infos",
           JsonArrayOf(conversation.group_at_info_list,
                       [](const im::ConversationGroupAtInfo& at) {
                         // The record's plain sequence, random and sender_tiny_id get a notice_
                         // prefix to keep them apart from the at_ members. A record with
                         // at_message_sequence 5 and sequence 9 prints "at_message_sequence" as 5
                         // and "notice_sequence" as 9.
                         return JsonObject()
                             .String("group_id", at.group_id)
                             .Uint("at_message_sequence",
                                   at.at_message_sequence)
                             .Uint("at_from_tiny_id", at.at_from_tiny_id)
                             .Uint("notice_sender_tiny_id", at.sender_tiny_id)
                             .Uint("notice_sequence", at.sequence)
                             .Uint("notice_random", at.random)
                             .Text();
                       }))
      .Text();
}

}  // namespace jov_peer
