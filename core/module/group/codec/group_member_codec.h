#ifndef CORE_MODULE_GROUP_CODEC_GROUP_MEMBER_CODEC_H_
#define CORE_MODULE_GROUP_CODEC_GROUP_MEMBER_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"

namespace im {
namespace group {

// The bodies of the member commands.
//
// The member filter names the member fields a reply carries: {2: 1 join
// time, 5: 1 role, 6: 1 muted until, 8: "" name card, 40: one {1: key,
// 2: ""} per custom key the host asked for, in its order}.
//
// "group_open_svc.get_group_info", member-list form: 1: 2, 3: {1: group id,
//   2: the page {1: the cursor (0 for the first page), then the member
//   filter's fields}, 3: the role filter {1: owners, 2: administrators,
//   3: ordinary members, each 1}, absent for a filter of 0}. Reply: 4:
//   {1: group id, 2: next cursor, 3: one member record per member}.
// "group_open_svc.get_group_info", member-information form: 1: 16, 6:
//   {1: group id, 2: the tiny ids, 3: the member filter}. Reply: 7:
//   {1: group id, 2: one member record per member}.
// A member record: {1: tiny id, 2: join time, 5: role, 6: muted until,
//   8: name card, 40: one {1: key, 2: value} per custom entry (a key met
//   twice keeps its first value)}. Every decoded member takes the reply's
//   group id and the given time as `last_update_time`; a record that does
//   not parse is skipped.
// "group_open_svc.modify_group_member_info": 1: 1, 2: {1: group id, 2: the
//   change {1: tiny id, then what the flag word names: 5: name card,
//   4: muted until, 3: role, 2: receive option as the service's value,
//   40: the custom entries}}. Reply: the result only.
//
// Decodes answer "error_code" and "error_message" (see group_codec_util.h);
// the reply's data is written to the out arguments only on success.
// Stateless.
class GroupMemberCodec {
 public:
  GroupMemberCodec();
  ~GroupMemberCodec();

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetGroupMembersRequest(
      const std::string& group_id,
      uint64_t next_sequence,
      GroupMemberFilterFlag filter,
      const std::vector<std::string>& custom_keys) const;
  // A reply without its data succeeds with no member and cursor 0.
  imbase::Value DecodeGetGroupMembersResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t now_ms,
      std::string* group_id,
      uint64_t* next_sequence,
      std::vector<GroupMemberInfo>* members) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetMemberInfoRequest(
      const std::string& group_id,
      const std::vector<uint64_t>& tiny_ids,
      const std::vector<std::string>& custom_keys) const;
  // Appends the members to |members|.
  imbase::Value DecodeGetMemberInfoResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t now_ms,
      std::vector<GroupMemberInfo>* members) const;

  // The member's tiny id must be set.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeSetMemberInfoRequest(
      const std::string& group_id,
      const GroupMemberInfoModifyParam& param) const;
  imbase::Value DecodeSetMemberInfoResponse(
      const basic::YRCopyOnWriteBuffer& body) const;
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_CODEC_GROUP_MEMBER_CODEC_H_
