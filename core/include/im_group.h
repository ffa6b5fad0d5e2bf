#ifndef CORE_INCLUDE_IM_GROUP_H_
#define CORE_INCLUDE_IM_GROUP_H_

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/include/im_def.h"

// The records of the group domain: profiles, members, applications, the
// changes notifications carry, and the parameters and results of the group
// operations.

namespace im {

// Group types as the service names them (compared exactly, case-sensitive).
// "ChatRoom" has no constant of its own.
inline constexpr char kGroupTypePrivate[] = "Private";
inline constexpr char kGroupTypePublic[] = "Public";
inline constexpr char kGroupTypeAVChatRoom[] = "AVChatRoom";
inline constexpr char kGroupTypeBChatRoom[] = "BChatRoom";
// The names the programming interface shows for "Private" and "ChatRoom".
inline constexpr char kGroupTypeWork[] = "Work";
inline constexpr char kGroupTypeMeeting[] = "Meeting";

// Keys of the application-defined profile values that carry whether members
// are visible ("1") and whether the group can not be found by search ("1").
inline constexpr char kGroupMemberVisibility[] = "Visibility";
inline constexpr char kGroupUnSearchable[] = "UnSearchability";

// One member of one group.
class GroupMemberInfo {
 public:
  GroupMemberInfo();
  GroupMemberInfo(const GroupMemberInfo& other);
  GroupMemberInfo& operator=(const GroupMemberInfo& other);
  virtual ~GroupMemberInfo();

  std::string ToString() const;

  std::string group_id;
  std::string user_id;
  uint64_t tiny_id = 0;
  std::string name_card;
  std::string remark;  // The own user's friend remark for this member.
  std::string nick_name;
  std::string face_url;
  uint32_t join_time = 0;
  GroupMemberRole role = GroupMemberRole{};
  uint32_t shutup_time = 0;  // Muted until then.
  // The next three are meaningful in the own user's record.
  GroupMessageReceiveOption message_receive_option =
      GroupMessageReceiveOption{};
  uint32_t message_read_sequence = 0;
  std::map<std::string, std::string> custom_info;
  // Synchronised milliseconds of the last refresh from the service.
  uint64_t last_update_time = 0;
  // Sequences of this group that no longer count as unread.
  std::set<uint64_t> ignored_unread_sequence;
};

// A group's profile with the own user's membership in it.
class GroupInfo {
 public:
  GroupInfo();
  GroupInfo(const GroupInfo& other);
  GroupInfo& operator=(const GroupInfo& other);
  virtual ~GroupInfo();

  // Several lines, ending with a line feed.
  std::string ToString() const;
  std::string ToBriefString() const;

  std::string group_id;
  std::string group_name;
  std::string group_type;
  std::string face_url;
  std::string introduction;
  std::string notification;  // The announcement.
  uint32_t create_time = 0;
  std::string owner_user_id;
  uint64_t owner_tiny_id = 0;
  uint32_t member_count = 0;
  uint32_t member_online_count = 0;
  uint32_t member_max_count = 0;
  GroupAddOption add_option = GroupAddOption{};
  bool is_all_shutup = false;
  bool is_group_searchable = true;
  bool is_group_member_visiable = true;
  uint32_t group_info_sequence = 0;
  uint32_t group_info_timestamp = 0;
  uint32_t last_message_timestamp = 0;
  uint32_t next_message_sequence = 0;
  uint64_t message_revoke_timestamp = 0;
  std::map<std::string, std::string> custom_info;
  GroupMemberInfo group_self_info;
  uint64_t last_update_time = 0;
};

// One change of a group's profile as a notification reports it.
class GroupInfoChangeItem {
 public:
  GroupInfoChangeItem();
  GroupInfoChangeItem(const GroupInfoChangeItem& other);
  GroupInfoChangeItem& operator=(const GroupInfoChangeItem& other);
  virtual ~GroupInfoChangeItem();

  // "none" for a change type outside 1..7.
  std::string ToString() const;

  GroupInfoChangeType change_type = GroupInfoChangeType{};
  std::string value;  // Name, introduction, notification, face or custom.
  std::string key;    // The custom field's key.
  uint64_t owner_tiny_id = 0;
  std::string owner_user_id;
  GroupAttributeChangeType attribute_change_type = GroupAttributeChangeType{};
  uint64_t attribute_number = 0;  // Passed on, never interpreted.
  std::vector<std::string> attribute_keys;
};

// One member's mute change.
class GroupMemberInfoChangeItem {
 public:
  GroupMemberInfoChangeItem();
  GroupMemberInfoChangeItem(const GroupMemberInfoChangeItem& other);
  GroupMemberInfoChangeItem& operator=(const GroupMemberInfoChangeItem& other);
  virtual ~GroupMemberInfoChangeItem();

  std::string ToString() const;

  std::string user_id;
  uint64_t tiny_id = 0;
  uint32_t shutup_time = 0;
};

class GroupOnlineMemberCountInfo {
 public:
  GroupOnlineMemberCountInfo();
  GroupOnlineMemberCountInfo(const GroupOnlineMemberCountInfo& other);
  GroupOnlineMemberCountInfo& operator=(
      const GroupOnlineMemberCountInfo& other);
  virtual ~GroupOnlineMemberCountInfo();

  std::string ToString() const;

  uint32_t online_member_count = 0;
  uint32_t expired_time = 60;
};

// One join request or invitation waiting for an answer.
class GroupApplication {
 public:
  GroupApplication();
  GroupApplication(const GroupApplication& other);
  GroupApplication& operator=(const GroupApplication& other);
  virtual ~GroupApplication();

  std::string ToString() const;

  std::string group_id;
  std::string from_user_id;
  uint64_t from_user_tiny_id = 0;
  std::string from_user_nick_name;
  std::string from_user_face_url;
  std::string from_user_data;  // Opaque; kept and copied, never read.
  std::string to_user_id;
  uint64_t to_user_tiny_id = 0;
  std::string to_user_nick_name;
  std::string to_user_face_url;
  std::string to_user_data;  // Opaque; kept and copied, never read.
  uint64_t request_time = 0;
  std::string request_message;
  std::string response_message;
  GroupApplicationType application_type = GroupApplicationType{};
  GroupResponseStatus response_status = GroupResponseStatus{};
  GroupResponseType response_type = GroupResponseType{};
  std::string authentication;  // Sent back with the answer.
};

// A request to change a group's profile; also the payload of the group
// profile change event. Only the fields whose bit is set are meant.
class GroupInfoModifyParam {
 public:
  enum ModifyFlag : uint32_t {
    kModifyGroupName = 0x001,
    kModifyNotification = 0x002,
    kModifyIntroduction = 0x004,
    kModifyFaceUrl = 0x008,
    kModifyAddOption = 0x010,
    kModifyMaxMemberCount = 0x020,
    kModifyVisible = 0x040,
    kModifySearchable = 0x080,
    kModifyAllShutup = 0x100,
    kModifyCustomInfo = 0x200,
    kModifyOwner = 0x400,  // Stored only; never sent in a change request.
  };

  GroupInfoModifyParam();
  GroupInfoModifyParam(const GroupInfoModifyParam& other);
  GroupInfoModifyParam& operator=(const GroupInfoModifyParam& other);
  virtual ~GroupInfoModifyParam();

  GroupInfo group_info;  // Its group id names the group.
  uint32_t modify_flag = 0;
};

// A request to change one member's record in one group.
class GroupMemberInfoModifyParam {
 public:
  enum ModifyFlag : uint32_t {
    kModifyMessageReceiveOption = 0x01,
    kModifyRole = 0x02,
    kModifyShutupTime = 0x04,
    kModifyNameCard = 0x08,
    kModifyCustomInfo = 0x10,
  };

  GroupMemberInfoModifyParam();
  GroupMemberInfoModifyParam(const GroupMemberInfoModifyParam& other);
  GroupMemberInfoModifyParam& operator=(
      const GroupMemberInfoModifyParam& other);
  virtual ~GroupMemberInfoModifyParam();

  GroupMemberInfo member_info;  // Its group id and user id name the member.
  uint32_t modify_flag = 0;
};

// A search of the locally stored groups. Fields: 0x1 group id, 0x2 name.
class GroupSearchParam {
 public:
  GroupSearchParam();
  GroupSearchParam(const GroupSearchParam& other);
  GroupSearchParam& operator=(const GroupSearchParam& other);
  virtual ~GroupSearchParam();

  std::vector<std::string> keyword_list;
  std::vector<uint32_t> search_field_list;
};

// A search of the locally stored members. Fields: 0x1 user id, 0x2 nickname,
// 0x4 remark, 0x8 name card. No group ids searches every stored group.
class GroupMemberSearchParam {
 public:
  GroupMemberSearchParam();
  GroupMemberSearchParam(const GroupMemberSearchParam& other);
  GroupMemberSearchParam& operator=(const GroupMemberSearchParam& other);
  virtual ~GroupMemberSearchParam();

  std::vector<std::string> group_id_list;
  std::vector<std::string> keyword_list;
  std::vector<uint32_t> search_field_list;
};

// The result for one group of a profile query.
class GroupInfoGetResult {
 public:
  GroupInfoGetResult();
  GroupInfoGetResult(const GroupInfoGetResult& other);
  GroupInfoGetResult& operator=(const GroupInfoGetResult& other);
  virtual ~GroupInfoGetResult();

  std::string group_id;
  int32_t result_code = 0;
  std::string result_info;
  GroupInfo group_info;  // Meaningful when `result_code` is 0.
};

// The result for one user of an invitation or a removal: the service's
// per-member code plus one (1 when the service did not answer for the user).
class GroupMemberOperationResult {
 public:
  GroupMemberOperationResult();
  GroupMemberOperationResult(const GroupMemberOperationResult& other);
  GroupMemberOperationResult& operator=(
      const GroupMemberOperationResult& other);
  virtual ~GroupMemberOperationResult();

  std::string user_id;
  uint64_t tiny_id = 0;
  int32_t result = 0;
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_GROUP_H_
