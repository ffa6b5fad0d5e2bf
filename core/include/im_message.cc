/*
 * Gives messages their identity, their deep copy and their log texts. Ordering and equality of
 * keys go through one shared tuple of fields, while the unique id is built separately from the
 * sender, client time and random number. Cloning assigns the plain fields one by one and
 * re-creates the elements through a switch on their type, so a new field or element class has to
 * be added there by hand. The full text is formatted in one call from pieces prepared first; the
 * brief text is appended to a single buffer. Both rely on the log_text converters and on the
 * elements' own ToString.
 */
#include "core/include/im_message.h"

#include <charconv>
#include <tuple>

#include "base/logging.h"
#include "core/include/im_log_text.h"

namespace im {

using log_text::FormatString;

namespace {

// The fields that name a message, in the order keys are compared. The sender
// flag orders false (received) before true (sent).
auto OrderFields(const MessageKey& key) {
  // The tuple holds references, so it must not outlive the key. Comparison stops at the first
  // field that differs: sequence 5 with random 9 orders before sequence 6 with random 1. Changing
  // one of these fields while the key sits in a set or map would break the container's order.
  return std::tie(key.sequence, key.random, key.sender_user_id,
                  key.receiver_user_id, key.group_id, key.message_type,
                  key.client_time, key.server_time, key.is_message_sender);
}

// Downcasts to the concrete class and runs its copy constructor, since copying through the base
// reference would keep only the base part. The element must really be a T.
template <typename T>
std::unique_ptr<MessageBaseElement> CopyAs(const MessageBaseElement& element) {
  // The static_cast below does no check of its own, so element_type and the real class have to
  // agree; dynamic_cast yields null when they do not. A class derived from T would pass, but only
  // its T part would be copied.
  DCHECK(dynamic_cast<const T*>(&element) != nullptr)
      << "element_type " << static_cast<int32_t>(element.element_type)
      << " does not match the element's class";
  return std::make_unique<T>(static_cast<const T&>(element));
}

// A copy of the element made by the copy constructor of the class its type
// names; none for a type that names no element class.
std::unique_ptr<MessageBaseElement> CopyElement(
    const MessageBaseElement& element) {
  // There is no default label, so compilers that warn about unhandled enumerators can point here
  // when an element type is added without a case.
  switch (element.element_type) {
    case ElementType::kText:
      return CopyAs<TextElement>(element);
    case ElementType::kCustom:
      return CopyAs<CustomElement>(element);
    case ElementType::kImage:
      return CopyAs<ImageElement>(element);
    case ElementType::kSound:
      return CopyAs<SoundElement>(element);
    case ElementType::kVideo:
      return CopyAs<VideoElement>(element);
    case ElementType::kFile:
      return CopyAs<FileElement>(element);
    case ElementType::kLocation:
      return CopyAs<LocationElement>(element);
    case ElementType::kFace:
      return CopyAs<FaceElement>(element);
    case ElementType::kGroupTips:
      return CopyAs<GroupTipsElement>(element);
    case ElementType::kRelay:
      return CopyAs<RelayElement>(element);
    case ElementType::kGroupSystem:
      return CopyAs<GroupSystemElement>(element);
    case ElementType::kFriendshipChange:
      return CopyAs<FriendshipChangeElement>(element);
    case ElementType::kFriendInfoChange:
      return CopyAs<FriendInfoChangeElement>(element);
    case ElementType::kConversationSystem:
      return CopyAs<ConversationSystemElement>(element);
    case ElementType::kGroupAt:
      return CopyAs<GroupAtElement>(element);
    case ElementType::kUserReceiveMessageOption:
      return CopyAs<UserReceiveMessageOptionElement>(element);
  }
  // Reached when no case matches the type; Clone then leaves the element out.
  return nullptr;
}

}  // namespace

// MessageKey -----------------------------------------------------------------

MessageKey::MessageKey() = default;
// Declaring the copy operations and the destructor suppresses the implicit move operations, so
// even std::move on a key copies its strings. The push and at-mention records below behave the
// same way.
MessageKey::MessageKey(const MessageKey& other) = default;
MessageKey& MessageKey::operator=(const MessageKey& other) = default;
MessageKey::~MessageKey() = default;

// With tiny id 144, client time 1600000000 and random 7 the id is "144-1600000000-7"; with tiny id
// 0 and user id "bob" it is "bob-1600000000-7". The id therefore changes once the tiny id is
// filled in, but not when the sequence or server time is. Equality ignores tiny ids, so two equal
// keys can have different ids.
std::string MessageKey::GetMessageUniqueID() const {
  const std::string sender =
      sender_tiny_id != 0 ? std::to_string(sender_tiny_id) : sender_user_id;
  return sender + "-" + std::to_string(client_time) + "-" +
         std::to_string(random);
}

bool MessageKey::operator<(const MessageKey& other) const {
  return OrderFields(*this) < OrderFields(other);
}

// Uses the same fields as the order, which keeps lookups in ordered containers consistent with
// direct comparison. A field added to OrderFields affects both.
bool MessageKey::operator==(const MessageKey& other) const {
  return OrderFields(*this) == OrderFields(other);
}

bool MessageKey::operator!=(const MessageKey& other) const {
  return !(*this == other);
}

std::string MessageKey::ToString() const {
  // The casts make the 64-bit fields match %llu on platforms where uint64_t is unsigned long. The
  // converters return temporary strings whose c_str() pointers stay valid until this full
  // expression ends, which is after FormatString has returned its own string.
  return FormatString(
      "message_type:%s|is_message_sender:%s|sender_user_id:%s|"
      "sender_tiny_id:%llu|receiver_user_id:%s|receiver_tiny_id:%llu|"
      "group_id:%s|client_time:%llu|server_time:%llu|sequence:%llu|"
      "random:%llu",
      log_text::ConvertMessageType(message_type).c_str(),
      log_text::ConvertBool(is_message_sender).c_str(), sender_user_id.c_str(),
      static_cast<unsigned long long>(sender_tiny_id), receiver_user_id.c_str(),
      static_cast<unsigned long long>(receiver_tiny_id), group_id.c_str(),
      static_cast<unsigned long long>(client_time),
      static_cast<unsigned long long>(server_time),
      static_cast<unsigned long long>(sequence),
      static_cast<unsigned long long>(random));
}

// Offline push records -------------------------------------------------------

APNSOfflinePushInfo::APNSOfflinePushInfo() = default;
APNSOfflinePushInfo::APNSOfflinePushInfo(const APNSOfflinePushInfo& other) =
    default;
APNSOfflinePushInfo& APNSOfflinePushInfo::operator=(
    const APNSOfflinePushInfo& other) = default;
APNSOfflinePushInfo::~APNSOfflinePushInfo() = default;

std::string APNSOfflinePushInfo::ToString() const {
  return FormatString(
      "title:%s|description:%s|sound_file_path:%s|badge_mode:%s", title.c_str(),
      description.c_str(), sound_file_path.c_str(),
      log_text::ConvertBadgeMode(badge_mode).c_str());
}

AndroidOfflinePushInfo::AndroidOfflinePushInfo() = default;
AndroidOfflinePushInfo::AndroidOfflinePushInfo(
    const AndroidOfflinePushInfo& other) = default;
AndroidOfflinePushInfo& AndroidOfflinePushInfo::operator=(
    const AndroidOfflinePushInfo& other) = default;
AndroidOfflinePushInfo::~AndroidOfflinePushInfo() = default;

std::string AndroidOfflinePushInfo::ToString() const {
  return FormatString(
      "title:%s|description:%s|sound_file_path:%s|notify_mode:%u|"
      "oppo_channel_id:%s",
      title.c_str(), description.c_str(), sound_file_path.c_str(), notify_mode,
      oppo_channel_id.c_str());
}

MessageOfflinePushInfo::MessageOfflinePushInfo() = default;
MessageOfflinePushInfo::MessageOfflinePushInfo(
    const MessageOfflinePushInfo& other) = default;
MessageOfflinePushInfo& MessageOfflinePushInfo::operator=(
    const MessageOfflinePushInfo& other) = default;
MessageOfflinePushInfo::~MessageOfflinePushInfo() = default;

// The nested texts are wrapped in angle brackets because both repeat the title, description and
// sound_file_path labels of the outer record.
std::string MessageOfflinePushInfo::ToString() const {
  return FormatString(
      "title:%s|description:%s|extension:%s|sound_file_path:%s|push_flag:%s|"
      "apns_config:<%s>|android_config:<%s>",
      title.c_str(), description.c_str(), extension.c_str(),
      sound_file_path.c_str(),
      log_text::ConvertOfflinePushFlag(push_flag).c_str(),
      apns_config.ToString().c_str(), android_config.ToString().c_str());
}

MessageGroupAtInfo::MessageGroupAtInfo() = default;
MessageGroupAtInfo::MessageGroupAtInfo(const MessageGroupAtInfo& other) =
    default;
MessageGroupAtInfo& MessageGroupAtInfo::operator=(
    const MessageGroupAtInfo& other) = default;
MessageGroupAtInfo::~MessageGroupAtInfo() = default;

// Message --------------------------------------------------------------------

Message::Message() = default;
Message::~Message() = default;

// Message cannot be copied as a whole, so each member is assigned by name. A member added to the
// class but not here would keep its default value in the clone without any compile error.
std::unique_ptr<Message> Message::Clone() const {
  auto clone = std::make_unique<Message>();
  clone->message_type = message_type;
  clone->message_sub_type = message_sub_type;
  clone->sender_tiny_id = sender_tiny_id;
  clone->receiver_tiny_id = receiver_tiny_id;
  clone->client_time = client_time;
  clone->server_time = server_time;
  clone->sequence = sequence;
  clone->random = random;
  clone->online_flag = online_flag;
  clone->message_status = message_status;
  clone->message_priority = message_priority;
  clone->sender_user_id = sender_user_id;
  clone->receiver_user_id = receiver_user_id;
  clone->group_id = group_id;
  clone->sender_user_info = sender_user_info;
  clone->sender_group_member_info = sender_group_member_info;
  clone->is_forward = is_forward;
  clone->is_message_sender = is_message_sender;
  clone->is_self_read = is_self_read;
  clone->is_peer_read = is_peer_read;
  clone->has_offline_push_info = has_offline_push_info;
  clone->offline_push_info = offline_push_info;
  clone->message_content = message_content;
  clone->local_custom_number = local_custom_number;
  clone->local_custom_string = local_custom_string;
  clone->cloud_custom_string = cloud_custom_string;
  clone->extra_string_list = extra_string_list;
  clone->platform = platform;
  clone->group_at_info_list = group_at_info_list;
  clone->excluded_from_unread_count = excluded_from_unread_count;
  // This is an upper bound, as some elements may be skipped below.
  clone->elements.reserve(elements.size());
  for (const std::unique_ptr<MessageBaseElement>& element : elements) {
    // Null entries and elements CopyElement cannot copy are dropped, so the clone may be shorter
    // than the source and an index into one list need not match the other.
    if (!element)
      continue;
    if (std::unique_ptr<MessageBaseElement> copy = CopyElement(*element))
      clone->elements.push_back(std::move(copy));
  }
  return clone;
}

// The key is a snapshot: later changes to the message do not reach it. The tiny ids are copied
// although the order ignores them, because the unique id and the log text use them.
MessageKey Message::GetMessageKey() const {
  MessageKey key;
  key.message_type = message_type;
  key.is_message_sender = is_message_sender;
  key.sender_user_id = sender_user_id;
  key.sender_tiny_id = sender_tiny_id;
  key.receiver_user_id = receiver_user_id;
  key.receiver_tiny_id = receiver_tiny_id;
  key.group_id = group_id;
  key.client_time = client_time;
  key.server_time = server_time;
  key.sequence = sequence;
  key.random = random;
  return key;
}

std::string Message::GetMessageUniqueID() const {
  MessageKey key = GetMessageKey();
  // Clearing the tiny id in the local key makes the id fall back to the user id; the message
  // itself is untouched. A locally imported message from "bob" thus keeps a "bob-..." id even when
  // its tiny id is known.
  if (message_status == MessageStatus::kLocalImported)
    key.sender_tiny_id = 0;
  return key.GetMessageUniqueID();
}

bool Message::IsOnlineOnly() const {
  // Only 0 means online only; any other flag value counts as a normal message.
  return online_flag == 0;
}

void Message::SetOnlineOnly(bool online_only) {
  online_flag = online_only ? 0 : 1;
}

// Repeated types set the same bit again, so elements of types 1, 3 and 3 give binary 101, which is
// 5. Types outside 1 to 7 leave no trace in the result.
uint32_t Message::GetElementTypes() const {
  uint32_t types = 0;
  for (const std::unique_ptr<MessageBaseElement>& element : elements) {
    if (!element)
      continue;
    const int32_t type = static_cast<int32_t>(element->element_type);
    // The range is checked before the shift, since a negative shift count or one of 32 and more
    // would be undefined. The bits used are 0 to 6.
    if (type >= 1 && type <= 7)
      types |= 1u << (type - 1);
  }
  return types;
}

std::string Message::GetElementDescriptions() const {
  std::string descriptions;
  for (const std::unique_ptr<MessageBaseElement>& element : elements) {
    if (!element)
      continue;
    const std::string description = element->GetDescription();
    // Elements without a description add no blank either. The result starts with a blank when not
    // empty: "a" and "b" give " a b".
    if (!description.empty())
      descriptions += " " + description;
  }
  return descriptions;
}

namespace {

// Any type other than kC2C is shown with its group id, including a type that was never set.
std::string PeerText(const Message& message) {
  if (message.message_type == MessageType::kC2C)
    return "receiver_user_id:" + message.receiver_user_id;
  return "group_id:" + message.group_id;
}

std::string ElementsText(const Message& message) {
  std::string text;
  for (const std::unique_ptr<MessageBaseElement>& element : message.elements) {
    // The line break comes before each element, so an empty list adds nothing after the
    // "message_elements:" label.
    if (element)
      text += "\n" + element->ToString();
  }
  return text;
}

}  // namespace

std::string Message::ToString() const {
  // Prepared ahead of the format call because its length varies: the push details follow only when
  // the flag is set, otherwise just the flag is shown.
  std::string push_text =
      "has_offline_push_info:" + log_text::ConvertBool(has_offline_push_info);
  if (has_offline_push_info)
    push_text += "|" + offline_push_info.ToString();
  // The arguments must stay in the order of the placeholders. The compile-time format check
  // catches a wrong type, but not two swapped %s texts. Each %s stops at the first NUL, so a local
  // custom string holding raw bytes may appear shortened.
  return FormatString(
      "message_type:%s|message_sub_type:0x%x\n"
      "sender_user_info|sender_user_id:%s|nick_name:%s|face_url:%s\n"
      "sender_group_member_info|user_id:%s|nick_name:%s|name_card:%s\n"
      "%s\n"
      "client_time:%llu\n"
      "server_time:%llu\n"
      "sequence:%llu\n"
      "random:%llu\n"
      "message_status:%s\n"
      "message_priority:%s\n"
      "IsOnlineOnly:%s\n"
      "%s\n"
      "is_message_sender:%s|is_peer_read:%s|is_self_read:%s\n"
      "local_custom_number:%d|local_custom_string:%s\n"
      "platform:%s\n"
      "message_elements:%s\n",
      log_text::ConvertMessageType(message_type).c_str(), message_sub_type,
      sender_user_id.c_str(), sender_user_info.nick_name.c_str(),
      sender_user_info.face_url.c_str(),
      sender_group_member_info.user_id.c_str(),
      sender_group_member_info.nick_name.c_str(),
      sender_group_member_info.name_card.c_str(), PeerText(*this).c_str(),
      static_cast<unsigned long long>(client_time),
      static_cast<unsigned long long>(server_time),
      static_cast<unsigned long long>(sequence),
      static_cast<unsigned long long>(random),
      log_text::ConvertMessageStatus(message_status).c_str(),
      log_text::ConvertMessagePriority(message_priority).c_str(),
      log_text::ConvertBool(IsOnlineOnly()).c_str(), push_text.c_str(),
      log_text::ConvertBool(is_message_sender).c_str(),
      log_text::ConvertBool(is_peer_read).c_str(),
      log_text::ConvertBool(is_self_read).c_str(), local_custom_number,
      local_custom_string.c_str(), log_text::ConvertPlatform(platform).c_str(),
      ElementsText(*this).c_str());
}

std::string Message::ToBriefString() const {
  // Built by appending, in one buffer: this text goes into the log line of
  // every message sent and received.
  std::string brief;
  std::string* const out = &brief;
  // 24 characters are enough for the bases used here: the largest 64-bit value has 20 decimal or
  // 16 hexadecimal digits. Base 2 would not fit. to_chars writes no terminating NUL, so the end
  // pointer sets the length to append.
  auto number = [out](unsigned long long value, int base) {
    char digits[24];
    const std::to_chars_result end =
        std::to_chars(digits, digits + sizeof(digits), value, base);
    out->append(digits, end.ptr);
  };
  // Texts go in up to their first NUL, as "%s" would take them.
  auto text = [out](const std::string& value) { out->append(value.c_str()); };
  // A starting capacity that saves regrowth for short messages; longer texts still grow the buffer
  // as needed.
  out->reserve(256);
  out->append("message_type:");
  text(log_text::ConvertMessageType(message_type));
  out->append("|message_sub_type:0x");
  // Base 16 gives lower-case digits without leading zeros, matching the %x in ToString: 26 becomes
  // "1a" after the "0x" prefix.
  number(message_sub_type, 16);
  out->append("\nsender_user_id:");
  text(sender_user_id);
  out->append("|");
  // Makes the same choice as PeerText, but appends directly and so avoids building a temporary
  // string. A change to the rule has to be made in both places.
  if (message_type == MessageType::kC2C) {
    out->append("receiver_user_id:");
    text(receiver_user_id);
  } else {
    out->append("group_id:");
    text(group_id);
  }
  out->append("\nclient_time:");
  number(client_time, 10);
  out->append("|server_time:");
  number(server_time, 10);
  out->append("|sequence:");
  number(sequence, 10);
  out->append("|random:");
  number(random, 10);
  out->append("\nmessage_status:");
  text(log_text::ConvertMessageStatus(message_status));
  out->append("|IsOnlineOnly:");
  text(log_text::ConvertBool(IsOnlineOnly()));
  out->append("|platform:");
  text(log_text::ConvertPlatform(platform));
  out->append("\nmessage_elements:");
  // Writes the same layout as ElementsText, a line break before each element that is not null,
  // followed by one closing line break even when there are no elements.
  for (const std::unique_ptr<MessageBaseElement>& element : elements) {
    if (!element)
      continue;
    out->append("\n");
    text(element->ToString());
  }
  out->append("\n");
  return brief;
}

}  // namespace im
