/*
 * Turns the engine's observer calls into named events with JSON details. A handler converts its
 * arguments to text with the helpers below and the converters of peer_values.h, then passes the
 * text to the peer before it returns, so no engine object is kept past the call. Connection
 * handlers go through Connection, which records the link state first. Log lines take their own
 * route to stderr, and from warning level up they are printed as events too. An event's name is a
 * topic prefix plus the handler's name, so whoever reads the output depends on those strings.
 */
#include "tests/peer/peer_events.h"

#include <stdio.h>

#include <utility>

#include "tests/peer/peer_runtime.h"
#include "tests/peer/peer_values.h"

namespace jov_peer {

using jov_test::JsonArrayOf;
using jov_test::JsonObject;
using jov_test::JsonStringArray;

namespace {

// Shared by the group events that carry several members, so that they all print a member in the
// same form.
std::string MembersJson(const std::vector<im::GroupMemberInfo>& members) {
  return JsonArrayOf(members, GroupMemberJson);
}

// The details of a group's event start with the group, and the member who
// acted when there is one.
JsonObject InGroup(const std::string& group_id) {
  // Returned by value so that a handler can go on chaining its own fields and finish with Text().
  // For group g1 the object starts as {"group_id":"g1"}.
  JsonObject object;
  object.String("group_id", group_id);
  return object;
}

// Adds the acting member after the group id. The handlers that use it put the affected members or
// the reason behind these two fields.
JsonObject ByOperator(const std::string& group_id,
                      const im::GroupMemberInfo& op_user) {
  return InGroup(group_id).Raw("op_user", GroupMemberJson(op_user));
}

// The counterpart of JsonArrayOf for lists of smart pointers, whose elements must be dereferenced
// before a converter can take them.
template <typename Pointers, typename ToJson>
std::string PointeesJson(const Pointers& pointers, ToJson to_json) {
  // A null element becomes null instead of being skipped, so positions and length match the
  // engine's list: a record, a null and a record print as three items. Capturing by reference is
  // enough because the array is built before this function returns.
  return JsonArrayOf(pointers, [&](const auto& pointer) {
    return pointer ? to_json(*pointer) : std::string("null");
  });
}

}  // namespace

EventPrinter::EventPrinter(Peer* peer, std::function<void(bool)> set_connected)
    : peer_(peer), set_connected_(std::move(set_connected)) {}

// Runs for log lines of every level. The stderr copy is written first and without condition; the
// event depends on the level.
void EventPrinter::OnLogCallback(const int& level, const std::string& text) {
  // Cuts trailing newlines, since the format below adds its own. For "ready\n\n" the last other
  // character is at 4, so 5 characters are kept. For an empty or all-newline text the search gives
  // npos, and npos + 1 wraps to 0, which yields an empty line. Newlines inside the text stay.
  const std::string line = text.substr(0, text.find_last_not_of('\n') + 1);
  fprintf(stderr, "%d %s\n", level, line.c_str());
  // The level arrives as a plain int, so the enum is cast for the comparison. The test relies on
  // larger numbers being more severe.
  if (level >= static_cast<int>(im::LogLevel::kWarn)) {
    // Log events use PrintEvent directly, unlike the other handlers, which go through
    // peer_->Event.
    PrintEvent("log.OnLogCallback",
               JsonObject().Int("level", level).String("text", line).Text());
  }
}

// ---- Connection ----

void EventPrinter::Connection(const char* method,
                              bool up,
                              const std::string& details) {
  // The state is set before the event goes out, so that whoever reacts to the event line already
  // finds the new state. Swapping the two lines would open a gap in which the event says one thing
  // and the recorded state another.
  set_connected_(up);
  // The std::string is needed for the concatenation, as two character pointers cannot be added.
  // OnConnected becomes connection.OnConnected.
  peer_->Event(std::string("connection.") + method, details);
}

// An attempt under way counts as not connected; the state turns true in OnConnected and nowhere
// else.
void EventPrinter::OnConnecting() {
  Connection("OnConnecting", false, "{}");
}

void EventPrinter::OnConnected() {
  Connection("OnConnected", true, "{}");
}

void EventPrinter::OnConnectFailed(unsigned int code,
                                   const std::string& message) {
  // A failed attempt sets the state to false again, even though OnConnecting may already have done
  // so. The engine's code and message are passed on unchanged.
  Connection("OnConnectFailed", false,
             JsonObject().Uint("code", code).String("message", message).Text());
}

void EventPrinter::OnDisconnected() {
  Connection("OnDisconnected", false, "{}");
}

// ---- User status ----

void EventPrinter::OnForceOffline() {
  // Being forced offline leaves the recorded connection state alone. That state follows the
  // connection callbacks, not the login.
  peer_->Event("user.OnForceOffline", "{}");
}

void EventPrinter::OnUserSigExpired() {
  peer_->Event("user.OnUserSigExpired", "{}");
}

// ---- Relationships ----

void EventPrinter::OnSelfInfoUpdated(const im::UserInfo& info) {
  // UserJson returns a finished object, so it is nested with Raw under info.
  peer_->Event("relationship.OnSelfInfoUpdated",
               JsonObject().Raw("info", UserJson(info)).Text());
}

void EventPrinter::OnFriendInfoChanged(
    const std::vector<im::FriendInfo>& infos) {
  peer_->Event(
      "relationship.OnFriendInfoChanged",
      JsonObject().Raw("infos", JsonArrayOf(infos, FriendJson)).Text());
}

void EventPrinter::OnFriendListAdded(const std::vector<im::FriendInfo>& infos) {
  peer_->Event(
      "relationship.OnFriendListAdded",
      JsonObject().Raw("infos", JsonArrayOf(infos, FriendJson)).Text());
}

void EventPrinter::OnFriendListDeleted(
    const std::vector<std::string>& user_ids) {
  // Deletions arrive as bare user ids, so the details hold user_ids here, where the matching added
  // event has full records under infos.
  peer_->Event("relationship.OnFriendListDeleted",
               JsonObject().Raw("user_ids", JsonStringArray(user_ids)).Text());
}

void EventPrinter::OnBlackListAdded(const std::vector<im::FriendInfo>& infos) {
  peer_->Event(
      "relationship.OnBlackListAdded",
      JsonObject().Raw("infos", JsonArrayOf(infos, FriendJson)).Text());
}

void EventPrinter::OnBlackListDeleted(
    const std::vector<std::string>& user_ids) {
  peer_->Event("relationship.OnBlackListDeleted",
               JsonObject().Raw("user_ids", JsonStringArray(user_ids)).Text());
}

void EventPrinter::OnFriendApplicationListAdded(
    const std::vector<im::FriendApplication>& applications) {
  // The applications are printed whole, while the deletion event below has nothing but the user
  // ids to report.
  peer_->Event(
      "relationship.OnFriendApplicationListAdded",
      JsonObject()
          .Raw("applications", JsonArrayOf(applications, FriendApplicationJson))
          .Text());
}

void EventPrinter::OnFriendApplicationListDeleted(
    const std::vector<std::string>& user_ids) {
  peer_->Event("relationship.OnFriendApplicationListDeleted",
               JsonObject().Raw("user_ids", JsonStringArray(user_ids)).Text());
}

void EventPrinter::OnFriendApplicationListRead() {
  peer_->Event("relationship.OnFriendApplicationListRead", "{}");
}

// ---- Groups ----

void EventPrinter::OnMemberEnter(
    const std::string& group_id,
    const std::vector<im::GroupMemberInfo>& members) {
  // An entry has no acting member in its arguments, so the details start from InGroup and carry no
  // op_user field. Leaving, below, has the same shape.
  peer_->Event("group.OnMemberEnter",
               InGroup(group_id).Raw("members", MembersJson(members)).Text());
}

void EventPrinter::OnMemberLeave(
    const std::string& group_id,
    const std::vector<im::GroupMemberInfo>& members) {
  peer_->Event("group.OnMemberLeave",
               InGroup(group_id).Raw("members", MembersJson(members)).Text());
}

void EventPrinter::OnMemberInvited(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  // op_user is the one who invited and members are those invited; they are kept in separate fields
  // so that a reader can tell the two roles apart.
  peer_->Event("group.OnMemberInvited",
               ByOperator(group_id, op_user)
                   .Raw("members", MembersJson(members))
                   .Text());
}

void EventPrinter::OnMemberKicked(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  peer_->Event("group.OnMemberKicked", ByOperator(group_id, op_user)
                                           .Raw("members", MembersJson(members))
                                           .Text());
}

void EventPrinter::OnGroupInfoChanged(
    const std::string& group_id,
    const std::vector<im::GroupInfoChangeItem>& items) {
  // The changed items are listed, not the whole profile, so a reader has to apply them to what it
  // already knows of the group.
  peer_->Event("group.OnGroupInfoChanged",
               InGroup(group_id)
                   .Raw("items", JsonArrayOf(items, GroupInfoChangeJson))
                   .Text());
}

void EventPrinter::OnGroupAttributeChanged(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes) {
  // The attributes print in the same form as the answer of group-attributes-get, since both use
  // StringMapJson.
  peer_->Event(
      "group.OnGroupAttributeChanged",
      InGroup(group_id).Raw("attributes", StringMapJson(attributes)).Text());
}

void EventPrinter::OnGroupMemberInfoChanged(
    const std::string& group_id,
    const std::vector<im::GroupMemberInfoChangeItem>& items) {
  peer_->Event("group.OnGroupMemberInfoChanged",
               InGroup(group_id)
                   .Raw("items", JsonArrayOf(items, GroupMemberChangeJson))
                   .Text());
}

void EventPrinter::OnReceiveGroupJoinRequest(const std::string& group_id,
                                             const im::GroupMemberInfo& member,
                                             const std::string& reason) {
  // The person asking is printed as member, not op_user, because nobody has acted on the request
  // yet. That is why this starts from InGroup rather than ByOperator.
  peer_->Event("group.OnReceiveGroupJoinRequest",
               InGroup(group_id)
                   .Raw("member", GroupMemberJson(member))
                   .String("reason", reason)
                   .Text());
}

void EventPrinter::OnReceiveGroupJoinResponse(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const im::GroupResponseType& type,
    const std::string& reason) {
  // The response type is printed as the enum's number, not as a word, so the output depends on the
  // numeric values of GroupResponseType.
  peer_->Event("group.OnReceiveGroupJoinResponse",
               ByOperator(group_id, op_user)
                   .Int("type", static_cast<int64_t>(type))
                   .String("reason", reason)
                   .Text());
}

void EventPrinter::OnReceiveGroupInviteRequest(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::string& reason) {
  peer_->Event("group.OnReceiveGroupInviteRequest",
               ByOperator(group_id, op_user).String("reason", reason).Text());
}

void EventPrinter::OnReceiveGroupInviteResponse(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const im::GroupResponseType& type,
    const std::string& reason) {
  // Same fields as the join response above; the event name is what tells the two apart.
  peer_->Event("group.OnReceiveGroupInviteResponse",
               ByOperator(group_id, op_user)
                   .Int("type", static_cast<int64_t>(type))
                   .String("reason", reason)
                   .Text());
}

void EventPrinter::OnGrantGroupAdministrator(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  peer_->Event("group.OnGrantGroupAdministrator",
               ByOperator(group_id, op_user)
                   .Raw("members", MembersJson(members))
                   .Text());
}

void EventPrinter::OnRevokeGroupAdministrator(
    const std::string& group_id,
    const im::GroupMemberInfo& op_user,
    const std::vector<im::GroupMemberInfo>& members) {
  peer_->Event("group.OnRevokeGroupAdministrator",
               ByOperator(group_id, op_user)
                   .Raw("members", MembersJson(members))
                   .Text());
}

void EventPrinter::OnNewGroupCreated(const std::string& group_id) {
  peer_->Event("group.OnNewGroupCreated", InGroup(group_id).Text());
}

void EventPrinter::OnQuitFromGroup(const std::string& group_id) {
  peer_->Event("group.OnQuitFromGroup", InGroup(group_id).Text());
}

void EventPrinter::OnGroupDismissed(const std::string& group_id,
                                    const im::GroupMemberInfo& op_user) {
  peer_->Event("group.OnGroupDismissed", ByOperator(group_id, op_user).Text());
}

void EventPrinter::OnGroupRecycled(const std::string& group_id,
                                   const im::GroupMemberInfo& op_user) {
  peer_->Event("group.OnGroupRecycled", ByOperator(group_id, op_user).Text());
}

void EventPrinter::OnReceiveCustomData(const std::string& group_id,
                                       const std::string& data) {
  peer_->Event("group.OnReceiveCustomData",
               InGroup(group_id).String("data", data).Text());
}

void EventPrinter::OnReceiveGroupTipsNotify(
    std::unique_ptr<im::Message> message) {
  // The message is owned by this call and freed when it returns, so its text is made here. A null
  // message is printed as null and the event still goes out.
  peer_->Event("group.OnReceiveGroupTipsNotify",
               JsonObject()
                   .Raw("message", message ? MessageJson(*message) : "null")
                   .Text());
}

// ---- Conversations ----

void EventPrinter::OnSyncConversationListStart() {
  peer_->Event("conversation.OnSyncConversationListStart", "{}");
}

void EventPrinter::OnSyncConversationListFinished(const int& code,
                                                  const std::string& message) {
  // Sent for whatever code the engine reports, so the end of a sync says nothing about success by
  // itself; the reader has to look at code.
  peer_->Event(
      "conversation.OnSyncConversationListFinished",
      JsonObject().Int("code", code).String("message", message).Text());
}

void EventPrinter::OnNewConversation(
    const std::vector<std::unique_ptr<im::Conversation>>& conversations) {
  // The conversations come as pointers, hence PointeesJson. A null entry stays in the array as
  // null.
  peer_->Event(
      "conversation.OnNewConversation",
      JsonObject()
          .Raw("conversations", PointeesJson(conversations, ConversationJson))
          .Text());
}

void EventPrinter::OnConversationChanged(
    const std::vector<std::unique_ptr<im::Conversation>>& conversations) {
  peer_->Event(
      "conversation.OnConversationChanged",
      JsonObject()
          .Raw("conversations", PointeesJson(conversations, ConversationJson))
          .Text());
}

void EventPrinter::OnDeleteConversation(const im::ConversationKey& key) {
  // The key's own JSON object serves as the details, with no field around it, unlike the other
  // conversation events.
  peer_->Event("conversation.OnDeleteConversation", ConversationKeyJson(key));
}

void EventPrinter::OnTotalUnreadMessageCountChanged(
    const unsigned long long& count) {
  peer_->Event("conversation.OnTotalUnreadMessageCountChanged",
               JsonObject().Uint("count", count).Text());
}

// ---- Messages ----

void EventPrinter::OnReceiveNewMessage(
    std::vector<std::unique_ptr<im::Message>> messages) {
  // One callback gives one event, however many messages it brings. The list was passed by value,
  // so the messages are freed when the handler returns.
  peer_->Event(
      "message.OnReceiveNewMessage",
      JsonObject().Raw("messages", PointeesJson(messages, MessageJson)).Text());
}

void EventPrinter::OnReceiveMessageReceipt(
    const std::vector<im::ReceiptInfo>& receipts) {
  peer_->Event(
      "message.OnReceiveMessageReceipt",
      JsonObject().Raw("receipts", JsonArrayOf(receipts, ReceiptJson)).Text());
}

void EventPrinter::OnReceiveMessageRevoked(
    const std::vector<im::MessageKey>& keys) {
  // A revocation identifies its messages by key and carries no content, so a reader must match the
  // keys with messages it saw before.
  peer_->Event(
      "message.OnReceiveMessageRevoked",
      JsonObject().Raw("keys", JsonArrayOf(keys, MessageKeyJson)).Text());
}

void EventPrinter::OnReceiveMessageModified(
    std::vector<std::unique_ptr<im::Message>> messages) {
  peer_->Event(
      "message.OnReceiveMessageModified",
      JsonObject().Raw("messages", PointeesJson(messages, MessageJson)).Text());
}

}  // namespace jov_peer
