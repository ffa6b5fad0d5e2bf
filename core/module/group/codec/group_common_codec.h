#ifndef CORE_MODULE_GROUP_CODEC_GROUP_COMMON_CODEC_H_
#define CORE_MODULE_GROUP_CODEC_GROUP_COMMON_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"

namespace im {
namespace group {

// The bodies of the six commands that change who belongs to a group.
//
// "group_open_svc.create_group": 1: 1, 2: the group {1: type, 2: name,
//   3: one {1: tiny id, 2: role (administrators only)} per member,
//   4: notification, 5: introduction, 6: face URL, 7: the group id the
//   caller chose, 8: add option as the service's value (not for "Private"
//   groups nor an unset option), 9: maximum member count, 40: one {1: key,
//   2: value} per custom entry}; texts and the count only when not empty or
//   0. Reply: 3: {1: group id, 2: long-polling key, 3: recent-member key};
//   a result of 10025 (creation accepted) counts as success.
// "group_open_svc.destroy_group" and "group_open_svc.quit_group": 1: group
//   id. Replies: the result only.
// "group_open_svc.apply_join_group": 1: 1, 2: {1: group id, 2: message}.
//   Reply: 3: {1: flag (0 or absent: true), 2: long-polling key,
//   4: recent-member key}.
// "group_open_svc.invite_join_group_member": 1: 1, 2: {1: group id, 2: one
//   {1: tiny id} per user, 4: extra text}. Reply: 3: {1: group id, 2: one
//   {1: tiny id, 2: the service's result} per user}.
// "group_open_svc.delete_group_member": 1: 1, 2: {1: group id, 2: the tiny
//   ids as plain values, 3: reason}. Reply: 3: {1: group id}.
//
// Decodes answer "error_code" and "error_message" (see group_codec_util.h);
// the reply's data is written to the out arguments only on success.
// Stateless.
class GroupCommonCodec {
 public:
  // One user of an invitation reply: the tiny id and the member result the
  // service's value maps to (0, 1, 2, 3 to 1, 2, 3, 4; others to 0).
  using InviteResult = GroupMemberOperationResult;

  GroupCommonCodec();
  ~GroupCommonCodec();

  // |info| carries the type as sent; members with their tiny ids.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeCreateGroupRequest(
      const GroupInfo& info,
      const std::vector<GroupMemberInfo>& members) const;
  imbase::Value DecodeCreateGroupResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::string* group_id,
      std::string* long_polling_key,
      std::string* recent_member_key) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeDeleteGroupRequest(
      const std::string& group_id) const;
  imbase::Value DecodeDeleteGroupResponse(
      const basic::YRCopyOnWriteBuffer& body) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeJoinGroupRequest(
      const std::string& group_id,
      const std::string& message) const;
  imbase::Value DecodeJoinGroupResponse(const basic::YRCopyOnWriteBuffer& body,
                                        std::string* long_polling_key,
                                        std::string* recent_member_key,
                                        bool* flag) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeQuitGroupRequest(
      const std::string& group_id) const;
  imbase::Value DecodeQuitGroupResponse(
      const basic::YRCopyOnWriteBuffer& body) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeInviteGroupMemberRequest(
      const std::string& group_id,
      const std::vector<uint64_t>& tiny_ids,
      const std::string& extra) const;
  imbase::Value DecodeInviteGroupMemberResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::string* group_id,
      std::vector<InviteResult>* results) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeDeleteGroupMemberRequest(
      const std::string& group_id,
      const std::vector<uint64_t>& tiny_ids,
      const std::string& reason) const;
  imbase::Value DecodeDeleteGroupMemberResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::string* group_id) const;
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_CODEC_GROUP_COMMON_CODEC_H_
