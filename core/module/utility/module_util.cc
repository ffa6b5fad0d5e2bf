#include "core/module/utility/module_util.h"

#include "base/memory/scoped_refptr.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"

namespace im {

namespace {

constexpr uint64_t kMaxReservedTinyID = 9999;

scoped_refptr<common::Ticket> LoginTicket() {
  scoped_refptr<common::Ticket> ticket =
      common::SystemConfig::GetInstance()->GetLoginUserTicket();
  if (!ticket)
    JOV_LOG(kError, "get login ticket failed");
  return ticket;
}

template <typename Record>
std::string ConversationIDOf(const Record& record) {
  switch (record.message_type) {
    case MessageType::kC2C:
      return record.is_message_sender ? record.receiver_user_id
                                      : record.sender_user_id;
    case MessageType::kGroup:
      return record.group_id;
    default:
      return std::string();
  }
}

template <typename Record>
ConversationKey ConversationKeyOf(const Record& record) {
  return ConversationKey(record.message_type == MessageType::kC2C
                             ? ConversationType::kC2C
                             : ConversationType::kGroup,
                         ConversationIDOf(record));
}

template <typename Record>
uint64_t MessageTimeOf(const Record& record) {
  return record.server_time != 0 ? record.server_time : record.client_time;
}

}  // namespace

LoginStatus GetLoginStatus() {
  return static_cast<LoginStatus>(
      common::StatusCenter::GetInstance()->GetIntValue(
          common::kStatusLoginStatus));
}

uint64_t GetSelfTinyID() {
  scoped_refptr<common::Ticket> ticket = LoginTicket();
  return ticket ? ticket->tiny_id : 0;
}

std::string GetSelfUserID() {
  scoped_refptr<common::Ticket> ticket = LoginTicket();
  return ticket ? ticket->user_id : std::string();
}

UserInfo GetSelfUserInfo() {
  return common::SystemConfig::GetInstance()->GetLoginUserInfo();
}

bool IsLongConnectionAvailable() {
  return common::LongConnection::GetInstance()->IsAvailable();
}

bool IsValidUserID(const std::string& user_id) {
  return !user_id.empty();
}

bool IsValidTinyID(uint64_t tiny_id) {
  return tiny_id > kMaxReservedTinyID;
}

std::string GetConversationID(const Message* message) {
  return message ? ConversationIDOf(*message) : std::string();
}

std::string GetConversationID(const MessageKey& key) {
  return ConversationIDOf(key);
}

ConversationKey GetConversationKey(const Message* message) {
  return message ? ConversationKeyOf(*message) : ConversationKey();
}

ConversationKey GetConversationKey(const MessageKey& key) {
  return ConversationKeyOf(key);
}

ConversationKey GetConversationKey(const Conversation* conversation) {
  if (!conversation)
    return ConversationKey();
  return ConversationKey(
      conversation->conversation_type,
      conversation->conversation_type == ConversationType::kC2C
          ? conversation->c2c_user_id
          : conversation->group_id);
}

BusinessID GetBusinessID(MessageType type) {
  return type == MessageType::kGroup ? BusinessID::kGroup : BusinessID::kC2C;
}

uint64_t GetMessageTime(const Message* message) {
  return message ? MessageTimeOf(*message) : 0;
}

uint64_t GetMessageTime(const MessageKey* key) {
  return key ? MessageTimeOf(*key) : 0;
}

uint64_t GetMessageTime(const MessageKey& key) {
  return MessageTimeOf(key);
}

bool IsSameMessage(const Message* a, const Message* b) {
  if (!a || !b)
    return !a && !b;
  return a->sender_user_id == b->sender_user_id &&
         a->receiver_user_id == b->receiver_user_id &&
         a->group_id == b->group_id && a->sequence == b->sequence &&
         a->random == b->random;
}

bool IsMessageGreater(const Message* a, const Message* b) {
  if (!a)
    return false;
  if (!b)
    return true;
  const uint64_t time_a = GetMessageTime(a);
  const uint64_t time_b = GetMessageTime(b);
  if (a->message_type == MessageType::kGroup &&
      b->message_type == MessageType::kGroup) {
    if (a->sequence != b->sequence)
      return a->sequence > b->sequence;
    return time_a > time_b;
  }
  if (time_a != time_b)
    return time_a > time_b;
  if (a->sequence == b->sequence || a->sender_user_id != b->sender_user_id)
    return false;
  return a->sequence > b->sequence;
}

bool IsSameDraftMessage(const DraftMessage* a, const DraftMessage* b) {
  if (!a || !b)
    return !a && !b;
  return IsSameMessage(a->message.get(), b->message.get()) &&
         a->custom_info == b->custom_info && a->edit_time == b->edit_time;
}

std::string GetUserIDByTinyID(const std::map<uint64_t, std::string>& ids,
                              uint64_t tiny_id) {
  auto it = ids.find(tiny_id);
  return it == ids.end() ? std::string() : it->second;
}

uint64_t GetTinyIDByUserID(const std::map<std::string, uint64_t>& ids,
                           const std::string& user_id) {
  auto it = ids.find(user_id);
  return it == ids.end() ? 0 : it->second;
}

}  // namespace im
