#ifndef CORE_MODULE_GROUP_CODEC_GROUP_APPLICATION_CODEC_H_
#define CORE_MODULE_GROUP_CODEC_GROUP_APPLICATION_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"

namespace im {
namespace group {

// The bodies of the join-application commands.
//
// "group_open_svc.get_pendency": 1: the user's tiny id, 3: the page's start
//   (0, then the previous page's next), 4: 10 applications asked for.
//   Reply: 2: one application each {1: group id, 2: applicant's tiny id,
//   3: target's tiny id, 4: request time, 5: type (0 join, 1 invitation),
//   6: status (0 unhandled, 1 handled by another, 2 handled by the user),
//   7: answer (0 refuse, 1 agree), 8: request message, 9: applicant's data,
//   10: answer message, 11: target's data, 13: authentication}, 3: next
//   start, 4: a number passed on, 5: unread count. An entry that does not
//   parse is skipped; values outside the lists read as 0.
// "group_open_svc.report_pendency": 1: the user's tiny id, 2: read time in
//   seconds. Reply: the result only.
// "group_open_svc.handle_apply_join_group_request" (join applications) and
//   "group_open_svc.handle_invite_join_group_request" (the others): 1: 1,
//   2: {1: group id, 2: applicant's tiny id, 3: 1 to agree else 0,
//   4: authentication, 5: 0, 6: the answer's message, 7: ""}. Reply: the
//   result only.
//
// Decodes answer "error_code" and "error_message" (see group_codec_util.h);
// the reply's data is written to the out arguments only on success.
// Stateless.
class GroupApplicationCodec {
 public:
  // One page of applications.
  struct Page {
    Page();
    Page(const Page& other);
    Page& operator=(const Page& other);
    ~Page();

    std::vector<GroupApplication> applications;
    uint64_t next_start = 0;
    uint64_t first_number = 0;
    uint64_t unread_count = 0;
  };

  // Applications one page asks for.
  static constexpr uint32_t kPageSize = 10;

  GroupApplicationCodec();
  ~GroupApplicationCodec();

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetApplicationListRequest(
      uint64_t self_tiny_id,
      uint64_t start) const;
  imbase::Value DecodeGetApplicationListResponse(
      const basic::YRCopyOnWriteBuffer& body,
      Page* page) const;

  std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeSetApplicationListReadRequest(uint64_t self_tiny_id,
                                      uint64_t read_time) const;
  // The same body for join applications and invitations.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeHandleApplicationRequest(
      const GroupApplication& application) const;
  // The replies of the read report and of an answer: the result only.
  imbase::Value DecodeResultResponse(
      const basic::YRCopyOnWriteBuffer& body) const;
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_CODEC_GROUP_APPLICATION_CODEC_H_
