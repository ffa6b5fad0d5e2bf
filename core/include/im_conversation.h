#ifndef CORE_INCLUDE_IM_CONVERSATION_H_
#define CORE_INCLUDE_IM_CONVERSATION_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/include/im_def.h"
#include "core/include/im_message.h"

// The records of the conversation list.

namespace im {

// Which conversation: the peer's user id for a one-to-one conversation, the
// group id for a group conversation.
class ConversationKey {
 public:
  ConversationKey();
  ConversationKey(ConversationType type, const std::string& id);
  ConversationKey(const ConversationKey& other);
  ConversationKey& operator=(const ConversationKey& other);
  virtual ~ConversationKey();

  // "c2c_<id>", "group_<id>" or "unknown_<id>".
  std::string ToString() const;

  // Compares "<type in decimal>_<id>" bytewise: every one-to-one key sorts
  // before every group key, and within a type the ids sort bytewise.
  bool operator<(const ConversationKey& other) const;

  ConversationType conversation_type = ConversationType{};
  std::string conversation_id;
};

// One group message that mentions the user.
class ConversationGroupAtInfo {
 public:
  ConversationGroupAtInfo();
  ConversationGroupAtInfo(const ConversationGroupAtInfo& other);
  ConversationGroupAtInfo& operator=(const ConversationGroupAtInfo& other);
  virtual ~ConversationGroupAtInfo();

  std::string ToString() const;

  std::vector<GroupAtType> at_types;
  std::string group_id;
  uint64_t at_message_sequence = 0;
  uint64_t at_from_tiny_id = 0;
  // With `group_id`, the parts of the mentioning message's key.
  uint64_t sender_tiny_id = 0;
  uint64_t receiver_tiny_id = 0;
  uint64_t sequence = 0;
  uint64_t random = 0;
};

// The unsent draft of a conversation.
class DraftMessage {
 public:
  DraftMessage();
  DraftMessage(const DraftMessage&) = delete;
  DraftMessage& operator=(const DraftMessage&) = delete;
  virtual ~DraftMessage();

  // The message is not printed.
  std::string ToString() const;
  // A deep copy (the message by `Message::Clone`).
  std::unique_ptr<DraftMessage> Clone() const;

  std::unique_ptr<Message> message;  // May be null.
  std::string custom_info;
  uint64_t edit_time = 0;
};

// A conversation's state. The one-to-one fields are meaningful for type 1,
// the group fields for type 2.
class Conversation {
 public:
  // Bit 62 of `active_time` is the pinned flag, so that in the list ordered
  // by activity a pinned conversation comes ahead of every unpinned one.
  static constexpr uint64_t kPlaceHeadBit = 0x4000000000000000ull;

  Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  virtual ~Conversation();

  // Type 1 gives (1, c2c_user_id); every other type gives (2, group_id).
  ConversationKey GetConversationKey() const;
  // A key of type 1 sets type 1 and the peer; any other key sets type 2 and
  // the group. The other id field is left as it was.
  void SetConversationKey(const ConversationKey& key);

  bool IsPlaceHead() const;
  void SetPlaceHead(bool place_head);

  // A deep copy of every field.
  std::unique_ptr<Conversation> Clone() const;

  std::string ToString() const;
  std::string ToBriefString() const;

  ConversationType conversation_type = ConversationType{};
  std::string c2c_user_id;
  uint64_t c2c_tiny_id = 0;
  std::string c2c_remark;
  std::string c2c_nickname;
  std::string c2c_face_url;
  uint64_t c2c_read_timestamp = 0;     // The user has read up to it.
  uint64_t c2c_receipt_timestamp = 0;  // The peer has read up to it.
  int32_t c2c_receive_message_option = 0;
  std::string group_id;
  std::string group_name;
  std::string group_type;
  std::string group_face_url;
  uint64_t group_latest_sequence = 0;
  uint64_t group_read_sequence = 0;
  // Unread = latest sequence - read sequence - this number.
  uint32_t group_ignored_unread_count = 0;
  uint64_t message_revoke_timestamp = 0;
  int32_t group_message_receive_option = 0;
  uint64_t active_time = 0;  // Bit 62 is the pinned flag.
  uint64_t unread_message_count = 0;
  std::shared_ptr<Message> last_message;
  std::unique_ptr<DraftMessage> draft_message;
  std::vector<ConversationGroupAtInfo> group_at_info_list;
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_CONVERSATION_H_
