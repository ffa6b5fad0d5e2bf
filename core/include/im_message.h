#ifndef CORE_INCLUDE_IM_MESSAGE_H_
#define CORE_INCLUDE_IM_MESSAGE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/include/im_def.h"
#include "core/include/im_group.h"
#include "core/include/im_message_element.h"
#include "core/include/im_relationship.h"

// The message record, its identity and the records it embeds.

namespace im {

// A message's identity.
//
// Keys are ordered field by field: sequence, random, sender user id,
// receiver user id, group id, message type, client time, server time, then
// the sender flag (received before sent). The tiny ids take no part, and
// equality answers exactly as the order does: two keys are equal when
// neither orders before the other, so sets, maps and comparisons agree.
class MessageKey {
 public:
  MessageKey();
  MessageKey(const MessageKey& other);
  MessageKey& operator=(const MessageKey& other);
  virtual ~MessageKey();

  // "<sender tiny id>-<client time>-<random>", or the sender's user id in
  // place of the tiny id while that is 0.
  std::string GetMessageUniqueID() const;

  bool operator<(const MessageKey& other) const;
  bool operator==(const MessageKey& other) const;
  bool operator!=(const MessageKey& other) const;

  std::string ToString() const;

  MessageType message_type = MessageType{};
  bool is_message_sender = true;
  std::string sender_user_id;
  uint64_t sender_tiny_id = 0;
  std::string receiver_user_id;
  uint64_t receiver_tiny_id = 0;
  std::string group_id;
  uint64_t client_time = 0;
  uint64_t server_time = 0;
  uint64_t sequence = 0;
  uint64_t random = 0;
};

// Offline push settings for iOS devices.
class APNSOfflinePushInfo {
 public:
  APNSOfflinePushInfo();
  APNSOfflinePushInfo(const APNSOfflinePushInfo& other);
  APNSOfflinePushInfo& operator=(const APNSOfflinePushInfo& other);
  virtual ~APNSOfflinePushInfo();

  std::string ToString() const;

  std::string title;
  std::string description;
  std::string sound_file_path;
  BadgeMode badge_mode = BadgeMode::kDefault;
};

// Offline push settings for Android devices.
class AndroidOfflinePushInfo {
 public:
  AndroidOfflinePushInfo();
  AndroidOfflinePushInfo(const AndroidOfflinePushInfo& other);
  AndroidOfflinePushInfo& operator=(const AndroidOfflinePushInfo& other);
  virtual ~AndroidOfflinePushInfo();

  std::string ToString() const;

  std::string title;
  std::string description;
  std::string sound_file_path;
  uint32_t notify_mode = 0;
  std::string oppo_channel_id;  // The notification channel on OPPO devices.
};

// Offline push texts and settings of a message.
class MessageOfflinePushInfo {
 public:
  MessageOfflinePushInfo();
  MessageOfflinePushInfo(const MessageOfflinePushInfo& other);
  MessageOfflinePushInfo& operator=(const MessageOfflinePushInfo& other);
  virtual ~MessageOfflinePushInfo();

  std::string ToString() const;

  std::string title;
  std::string description;
  std::string extension;  // Passed through to the receiving application.
  std::string sound_file_path;
  OfflinePushFlag push_flag = OfflinePushFlag::kDefault;
  APNSOfflinePushInfo apns_config;
  AndroidOfflinePushInfo android_config;
};

// One at-mention target of a group message.
class MessageGroupAtInfo {
 public:
  MessageGroupAtInfo();
  MessageGroupAtInfo(const MessageGroupAtInfo& other);
  MessageGroupAtInfo& operator=(const MessageGroupAtInfo& other);
  virtual ~MessageGroupAtInfo();

  std::string user_id;
  uint64_t tiny_id = 0;    // 0 until converted.
  bool is_at_all = false;  // Mentions every member; the ids are not used.
};

// One chat message. It is not copyable: it travels as an owned pointer
// (moved) or a shared pointer, and is copied only by `Clone`.
class Message {
 public:
  Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  virtual ~Message();

  // A new message equal to this one that shares nothing with it; the
  // elements are re-created by their type (elements of a type no element
  // class has are left out).
  std::unique_ptr<Message> Clone() const;

  MessageKey GetMessageKey() const;
  // The key's id; a locally imported message is always named by its
  // sender's user id.
  std::string GetMessageUniqueID() const;

  bool IsOnlineOnly() const;
  void SetOnlineOnly(bool online_only);

  // Bit (type - 1) for each element of type 1 to 7.
  uint32_t GetElementTypes() const;
  // A blank and the description of each element that has one.
  std::string GetElementDescriptions() const;

  std::string ToString() const;
  std::string ToBriefString() const;

  MessageType message_type = MessageType{};
  uint32_t message_sub_type = 0;  // The service's sub-type.
  std::string sender_user_id;
  uint64_t sender_tiny_id = 0;
  FriendInfo sender_user_info;
  GroupMemberInfo sender_group_member_info;
  std::string receiver_user_id;
  uint64_t receiver_tiny_id = 0;
  std::string group_id;
  uint64_t client_time = 0;  // Server-synchronised seconds.
  uint64_t server_time = 0;
  uint64_t sequence = 0;
  uint64_t random = 0;
  // 1: a normal message; 0: online only (never stored for later delivery).
  uint32_t online_flag = 1;
  MessageStatus message_status = MessageStatus{};
  MessagePriority message_priority = MessagePriority::kNormal;
  bool is_forward = false;
  bool is_message_sender = true;
  bool is_self_read = false;
  bool is_peer_read = false;
  bool has_offline_push_info = false;
  MessageOfflinePushInfo offline_push_info;
  std::vector<std::unique_ptr<MessageBaseElement>> elements;
  std::string message_content;  // Raw content of a notice (bytes).
  int32_t local_custom_number = 0;
  std::string local_custom_string;  // Kept only locally (bytes).
  std::string cloud_custom_string;  // Sent with the message (bytes).
  std::vector<std::string> extra_string_list;
  Platform platform = Platform{};
  std::vector<MessageGroupAtInfo> group_at_info_list;
  bool excluded_from_unread_count = false;
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_MESSAGE_H_
