#ifndef CORE_MODULE_GROUP_CODEC_GROUP_INFO_CODEC_H_
#define CORE_MODULE_GROUP_CODEC_GROUP_INFO_CODEC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"

namespace im {
namespace group {

// The bodies of the group profile commands.
//
// "group_open_svc.get_group_info", base form: 1: 1, 2: {1: the group ids,
//   2: the profile filter naming every field the reply carries}. Reply:
//   3: {1: one entry per group {1: group id, 2: its result code, 18: its
//   result info, 3: name, 17: type, 15: face URL, 13: notification,
//   14: introduction, 4: creation time, 5: owner's tiny id, 11: member
//   count, 12: maximum member count, 20: online member count, 16: add
//   option, 21: all muted, 6: profile sequence, 7: profile timestamp,
//   9: last message timestamp, 8: next message sequence, 50: the
//   "Visibility" and "UnSearchability" values, 40: custom information}}.
// "group_open_svc.get_group_info", own-member form: 1: 8, 5: {1: group id,
//   2: the member filter}. Reply: 6: {1: group id, 2: {8: name card,
//   2: join time, 4: read sequence, 6: muted until, 5: role, 3: receive
//   option, 40: custom information, 11: ignored unread sequences}}.
// "group_open_svc.get_group_public_info": 1: 1, 2: {1: the group ids,
//   2: the public filter}. Reply: 3: {1: one entry per group {1: group id,
//   127: {1: code, 2: info}, 2: name, 3: type, 11: face URL,
//   10: introduction, 4: creation time, 5: owner's tiny id, 6: member
//   count, 7: maximum member count, 14: online member count, 12: add
//   option, 99: custom information}}.
// "group_open_svc.modify_group_base_info": 1: group id, 2: the changes the
//   flag word names. Reply: 2: group id.
// "group_open_svc.change_group_owner": 1: group id, 2: the new owner's tiny
//   id. Reply: 2: group id.
//
// Entries without a group id are skipped; a group id met twice keeps its
// first entry. Decodes answer "error_code" and "error_message" (see
// group_codec_util.h). Stateless.
class GroupInfoCodec {
 public:
  GroupInfoCodec();
  ~GroupInfoCodec();

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetGroupBaseInfoRequest(
      const std::vector<std::string>& group_ids,
      const std::vector<std::string>& custom_keys) const;
  imbase::Value DecodeGetGroupBaseInfoResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::map<std::string, GroupInfoGetResult>* results) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetGroupSelfInfoRequest(
      const std::string& group_id,
      const std::vector<std::string>& custom_keys) const;
  // The member record also takes the returned group id and the given ids
  // of the logged-in user.
  imbase::Value DecodeGetGroupSelfInfoResponse(
      const basic::YRCopyOnWriteBuffer& body,
      const std::string& self_user_id,
      uint64_t self_tiny_id,
      std::string* group_id,
      GroupMemberInfo* member) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetGroupPublicInfoRequest(
      const std::vector<std::string>& group_ids,
      const std::vector<std::string>& custom_keys) const;
  imbase::Value DecodeGetGroupPublicInfoResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::map<std::string, GroupInfoGetResult>* results) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeSetGroupInfoRequest(
      const GroupInfoModifyParam& param) const;
  imbase::Value DecodeSetGroupInfoResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::string* group_id) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeSetGroupOwnerRequest(
      const std::string& group_id,
      uint64_t new_owner_tiny_id) const;
  imbase::Value DecodeSetGroupOwnerResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::string* group_id) const;
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_CODEC_GROUP_INFO_CODEC_H_
