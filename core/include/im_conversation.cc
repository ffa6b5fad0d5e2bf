/*
 * Implements the conversation list's records: their keys, the pinned flag, deep copies and log
 * texts. A conversation keeps its peer id and its group id in separate fields, and
 * conversation_type decides which one forms the key; type 1 selects the peer and everything else
 * is handled as a group, in the key and in the log text alike. The pinned flag shares active_time
 * with the activity time, so code that writes or prints that field deals with both. Cloning goes
 * down through the draft and the messages, so that a clone can be changed without touching its
 * source.
 */
#include "core/include/im_conversation.h"

#include "core/include/im_log_text.h"

namespace im {

using log_text::FormatString;

// ConversationKey ------------------------------------------------------------

ConversationKey::ConversationKey() = default;

ConversationKey::ConversationKey(ConversationType type, const std::string& id)
    : conversation_type(type), conversation_id(id) {}

ConversationKey::ConversationKey(const ConversationKey& other) = default;
ConversationKey& ConversationKey::operator=(const ConversationKey& other) =
    default;
ConversationKey::~ConversationKey() = default;

std::string ConversationKey::ToString() const {
  return log_text::ConvertConversationType(conversation_type) + "_" +
         conversation_id;
}

// Both operands are rendered to new strings on each comparison. The type is written as a number
// because ToString gives every invalid type the same word: types 0 and 3 with id "x" stay distinct
// here as "0_x" and "3_x". The first underscore ends the number, so an id that contains
// underscores cannot make two different keys equal.
bool ConversationKey::operator<(const ConversationKey& other) const {
  auto text = [](const ConversationKey& key) {
    return std::to_string(static_cast<int32_t>(key.conversation_type)) + "_" +
           key.conversation_id;
  };
  // For example "1_zoe" sorts before "2_abc", as the type decides before the id is reached. The
  // order is textual, so a type of 10 would sort before 2.
  return text(*this) < text(other);
}

// ConversationGroupAtInfo ----------------------------------------------------

ConversationGroupAtInfo::ConversationGroupAtInfo() = default;
ConversationGroupAtInfo::ConversationGroupAtInfo(
    const ConversationGroupAtInfo& other) = default;
ConversationGroupAtInfo& ConversationGroupAtInfo::operator=(
    const ConversationGroupAtInfo& other) = default;
ConversationGroupAtInfo::~ConversationGroupAtInfo() = default;

std::string ConversationGroupAtInfo::ToString() const {
  std::string types;
  // Each word is followed by a space, the last one included; an empty list leaves nothing after
  // "at_types:".
  for (GroupAtType type : at_types)
    types += log_text::ConvertGroupAtType(type) + " ";
  // The casts make the arguments match %llu on platforms where uint64_t is unsigned long.
  return FormatString(
      "at_types:%s|at_from_tiny_id:%llu|at_message_sequence:%llu",
      types.c_str(), static_cast<unsigned long long>(at_from_tiny_id),
      static_cast<unsigned long long>(at_message_sequence));
}

// DraftMessage ---------------------------------------------------------------

DraftMessage::DraftMessage() = default;
DraftMessage::~DraftMessage() = default;

std::string DraftMessage::ToString() const {
  return FormatString("edit_time:%llu|custom_info:%s",
                      static_cast<unsigned long long>(edit_time),
                      custom_info.c_str());
}

// The draft owns its message through a unique_ptr, so the copy needs a message of its own; a null
// message stays null in the clone.
std::unique_ptr<DraftMessage> DraftMessage::Clone() const {
  auto clone = std::make_unique<DraftMessage>();
  if (message)
    clone->message = message->Clone();
  clone->custom_info = custom_info;
  clone->edit_time = edit_time;
  return clone;
}

// Conversation ---------------------------------------------------------------

Conversation::Conversation() = default;
Conversation::~Conversation() = default;

// A default conversation, whose type is 0, therefore yields a group key with an empty id.
ConversationKey Conversation::GetConversationKey() const {
  if (conversation_type == ConversationType::kC2C)
    return ConversationKey(ConversationType::kC2C, c2c_user_id);
  return ConversationKey(ConversationType::kGroup, group_id);
}

// The id left behind in the other field does no harm to the key, since GetConversationKey reads
// only the field of the current type. A key of an invalid type does not survive the round trip:
// type 0 set here comes back as type 2.
void Conversation::SetConversationKey(const ConversationKey& key) {
  if (key.conversation_type == ConversationType::kC2C) {
    conversation_type = ConversationType::kC2C;
    c2c_user_id = key.conversation_id;
  } else {
    conversation_type = ConversationType::kGroup;
    group_id = key.conversation_id;
  }
}

bool Conversation::IsPlaceHead() const {
  return (active_time & kPlaceHeadBit) != 0;
}

// Only bit 62 changes, so repeating a call has no further effect and the time in the other bits is
// kept. An active_time of 5 becomes 0x4000000000000005 when pinned and 5 again when unpinned.
// Assigning a plain time to active_time drops the pin, so a caller that does so must set it again.
void Conversation::SetPlaceHead(bool place_head) {
  if (place_head)
    active_time |= kPlaceHeadBit;
  else
    active_time &= ~kPlaceHeadBit;
}

// The copy constructor is deleted and the fields are copied by hand, so a field added to the class
// must be added here too or clones will hold its default value.
std::unique_ptr<Conversation> Conversation::Clone() const {
  auto clone = std::make_unique<Conversation>();
  clone->conversation_type = conversation_type;
  clone->c2c_user_id = c2c_user_id;
  clone->c2c_tiny_id = c2c_tiny_id;
  clone->c2c_remark = c2c_remark;
  clone->c2c_nickname = c2c_nickname;
  clone->c2c_face_url = c2c_face_url;
  clone->c2c_read_timestamp = c2c_read_timestamp;
  clone->c2c_receipt_timestamp = c2c_receipt_timestamp;
  clone->c2c_receive_message_option = c2c_receive_message_option;
  clone->group_id = group_id;
  clone->group_name = group_name;
  clone->group_type = group_type;
  clone->group_face_url = group_face_url;
  clone->group_latest_sequence = group_latest_sequence;
  clone->group_read_sequence = group_read_sequence;
  // Copied too: a clone without it would count ignored messages as unread.
  clone->group_ignored_unread_count = group_ignored_unread_count;
  clone->message_revoke_timestamp = message_revoke_timestamp;
  clone->group_message_receive_option = group_message_receive_option;
  // Carries the pinned flag along with the time.
  clone->active_time = active_time;
  clone->unread_message_count = unread_message_count;
  // Copying the shared_ptr would leave both conversations pointing at one message, and a change
  // made through either would show in both.
  if (last_message)
    clone->last_message = last_message->Clone();
  if (draft_message)
    clone->draft_message = draft_message->Clone();
  clone->group_at_info_list = group_at_info_list;
  return clone;
}

std::string Conversation::ToString() const {
  std::string type_text;
  // The same test as in GetConversationKey, so the details printed always belong to the id in the
  // printed key.
  if (conversation_type == ConversationType::kC2C) {
    type_text = FormatString(
        "c2c remark:%s|nickname:%s|face url:%s|read timestamp:%llu|"
        "receipt timestamp:%llu",
        c2c_remark.c_str(), c2c_nickname.c_str(), c2c_face_url.c_str(),
        static_cast<unsigned long long>(c2c_read_timestamp),
        static_cast<unsigned long long>(c2c_receipt_timestamp));
  } else {
    type_text = FormatString(
        "group name:%s|group type:%s|face url:%s|latest sequence:%llu|"
        "read sequence:%llu|revoke timestamp:%llu|message receive option:%s",
        group_name.c_str(), group_type.c_str(), group_face_url.c_str(),
        static_cast<unsigned long long>(group_latest_sequence),
        static_cast<unsigned long long>(group_read_sequence),
        static_cast<unsigned long long>(message_revoke_timestamp),
        log_text::ConvertGroupMessageReceiveOptionString(
            static_cast<GroupMessageReceiveOption>(
                group_message_receive_option))
            .c_str());
  }
  std::string at_text;
  // Each mention is wrapped in angle brackets because its own text contains "|", which also
  // separates the fields of the whole line.
  for (const ConversationGroupAtInfo& at_info : group_at_info_list)
    at_text += "<" + at_info.ToString() + ">";
  const std::string last_message_id =
      last_message ? last_message->GetMessageUniqueID() : "nullptr";
  const std::string draft_text =
      draft_message ? draft_message->ToString() : "nullptr";
  // The active time is printed raw, pinned bit included: a pinned conversation with time 5 shows
  // 4611686018427387909.
  return FormatString(
      "conversation_key:%s|is_place_head:%s|unread message count:%llu|"
      "active time:%llu|%s|last message(id):%s|draft %s|group at list:%s",
      GetConversationKey().ToString().c_str(),
      log_text::ConvertBool(IsPlaceHead()).c_str(),
      static_cast<unsigned long long>(unread_message_count),
      static_cast<unsigned long long>(active_time), type_text.c_str(),
      last_message_id.c_str(), draft_text.c_str(), at_text.c_str());
}

std::string Conversation::ToBriefString() const {
  std::string last_message_text = "last_message:";
  // The last message may be null, and its fields are read directly here, so the test must come
  // first.
  if (last_message) {
    last_message_text += FormatString(
        "<sender_user_id:%s|client_time:%llu|server_time:%llu|sequence:%llu|"
        "random:%llu|message_status:%s>",
        last_message->sender_user_id.c_str(),
        static_cast<unsigned long long>(last_message->client_time),
        static_cast<unsigned long long>(last_message->server_time),
        static_cast<unsigned long long>(last_message->sequence),
        static_cast<unsigned long long>(last_message->random),
        log_text::ConvertMessageStatus(last_message->message_status).c_str());
  } else {
    last_message_text += "null";
  }
  return FormatString(
      "conversation_key:%s|unread_message_count:%llu|active_time:%llu|"
      "placehead:%d|%s",
      GetConversationKey().ToString().c_str(),
      static_cast<unsigned long long>(unread_message_count),
      static_cast<unsigned long long>(active_time), IsPlaceHead() ? 1 : 0,
      last_message_text.c_str());
}

}  // namespace im
