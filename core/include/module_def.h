#ifndef CORE_INCLUDE_MODULE_DEF_H_
#define CORE_INCLUDE_MODULE_DEF_H_

#include <stdint.h>

#include <string>

#include "core/include/im_relationship.h"

// Small records the engine and the modules pass between them: brief user and
// group descriptions (through the delegates) and the unread state of
// conversations (through the unread notifications).

namespace im {

// A short description of a user.
class BriefUserInfo {
 public:
  BriefUserInfo();
  BriefUserInfo(const BriefUserInfo& other);
  BriefUserInfo& operator=(const BriefUserInfo& other);
  // Takes the ids, nickname, face and update time; keeps the remark.
  BriefUserInfo& operator=(const UserInfo& user_info);
  // Takes the same five fields and the friend's remark (even an empty one).
  BriefUserInfo& operator=(const FriendInfo& friend_info);
  virtual ~BriefUserInfo();

  std::string user_id;
  uint64_t tiny_id = 0;
  std::string nick_name;
  std::string face_url;
  std::string friend_remark;  // Empty unless the user is a friend.
  uint64_t last_update_time = 0;
};

// A short description of a group.
class BriefGroupInfo {
 public:
  BriefGroupInfo();
  BriefGroupInfo(const BriefGroupInfo& other);
  BriefGroupInfo& operator=(const BriefGroupInfo& other);
  virtual ~BriefGroupInfo();

  std::string group_id;
  std::string group_name;
  std::string group_type;  // For example "AVChatRoom".
  std::string face_url;
  uint64_t next_message_sequence = 0;  // The latest message has this - 1.
  uint64_t read_sequence = 0;
  // Messages not counted as unread; the group module fills 0.
  uint32_t excluded_unread_count = 0;
  uint64_t message_revoke_timestamp = 0;
  uint32_t message_receive_option = 0;
};

// The unread state of a one-to-one conversation.
class C2CUnreadInfo {
 public:
  C2CUnreadInfo();
  C2CUnreadInfo(const C2CUnreadInfo& other);
  C2CUnreadInfo& operator=(const C2CUnreadInfo& other);
  virtual ~C2CUnreadInfo();

  std::string ToString() const;

  std::string user_id;  // The peer.
  uint64_t tiny_id = 0;
  uint64_t message_read_timestamp = 0;
  uint64_t unread_message_count = 0;
};

// The unread state of a group.
class GroupUnreadInfo {
 public:
  GroupUnreadInfo();
  GroupUnreadInfo(const GroupUnreadInfo& other);
  GroupUnreadInfo& operator=(const GroupUnreadInfo& other);
  virtual ~GroupUnreadInfo();

  std::string ToString() const;

  std::string group_id;
  uint64_t group_latest_sequence = 0;  // Next message sequence - 1.
  uint64_t group_read_sequence = 0;
  // Sequences not counted as unread (the size of the own member record's
  // set of ignored sequences).
  uint64_t excluded_unread_count = 0;
};

}  // namespace im

#endif  // CORE_INCLUDE_MODULE_DEF_H_
