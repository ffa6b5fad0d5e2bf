#ifndef CORE_MODULE_GROUP_CODEC_GROUP_LIST_CODEC_H_
#define CORE_MODULE_GROUP_CODEC_GROUP_LIST_CODEC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"

namespace im {
namespace group {

// The body of "group_open_tcp_svc.get_group_list", one page of the groups
// the user has joined.
//
// Request: 1: 1, 2: {3: the cursor's low 32 bits, 2: 100 (page size), 9: 1,
// 10: the cursor (int64), 1: the list filter {1: "", 21: 0, 20: the
// own-member filter {7: "", 2, 3, 4, 5, 8: 0}}}.
// Reply: 3: {1: one entry per group {1: group id, 21: message revoke
// timestamp, 20: the user's own member record {7: name card, 2: join time,
// 4: read sequence, 5: role, 3: receive option, 8: ignored unread
// sequences}}, 3: complete flag (not 0 on the last page), 4: the cursor of
// the next page}.
//
// Stateless.
class GroupListCodec {
 public:
  static constexpr uint32_t kPageSize = 100;

  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeGetJoinedGroupListRequest(uint64_t cursor);

  // Adds the page's groups to |groups| under their ids (an id already there
  // keeps its entry; entries without an id are skipped). An own member
  // record takes the group id and the given ids of the logged-in user.
  // |cursor| takes the next page's cursor and |complete| the flag, on
  // success only.
  static imbase::Value DecodeGetJoinedGroupListResponse(
      const basic::YRCopyOnWriteBuffer& body,
      const std::string& self_user_id,
      uint64_t self_tiny_id,
      bool* complete,
      uint64_t* cursor,
      std::map<std::string, GroupInfo>* groups);
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_CODEC_GROUP_LIST_CODEC_H_
