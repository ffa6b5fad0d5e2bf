#ifndef CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_APPLICATION_CODEC_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_APPLICATION_CODEC_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_def.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

// The bodies of the friend application commands.
//
// "Sns.PendencyGet_PB", one page: 1: own tiny id, 2: "Pendency_Type_Both",
//   3: start index, 4: page size (kPageSize), 5: sequence. Reply:
//   1001/1002: server error, 1: repeated application {1: the other user's
//   tiny id, 2: add time, 3: add source, 4: add wording, 5: nick name,
//   6: "Pendency_Type_ComeIn" (type 1) or "Pendency_Type_SendOut" (2), any
//   other word type 0}, 2: start index of the next page (0 after the last),
//   3: unread count, 4: sequence for the next request.
// "Sns.PendencyReport_PB" (list read): 1: own tiny id, 2: read time in
//   seconds. Reply: 1001/1002 only.
// "Sns.PendencyDelete_PB": 1: own tiny id, 2: "Pendency_Type_ComeIn",
//   "Pendency_Type_SendOut" or "Pendency_Type_Both" for types 1, 2, 3 (absent
//   for any other), 3: the other user's tiny id. Reply: 1001/1002 only.
//
// Replies decode to the dictionary of relationship_codec_util.h. Stateless.
class FriendApplicationCodec {
 public:
  static constexpr uint64_t kPageSize = 100;

  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeGetApplicationListRequest(uint64_t own_tiny_id,
                                  uint64_t start_index,
                                  uint64_t sequence);
  // Appends the page's applications (items that do not parse are skipped)
  // without user id and face URL; the three outputs are written only on
  // success.
  static imbase::Value DecodeGetApplicationListResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t* next_start_index,
      uint64_t* sequence,
      uint64_t* unread_count,
      std::vector<FriendApplication>* applications);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeSetApplicationListReadRequest(uint64_t own_tiny_id, uint64_t read_time);
  // Also the reply of the delete.
  static imbase::Value DecodeSetApplicationListReadResponse(
      const basic::YRCopyOnWriteBuffer& body);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeDeleteApplicationRequest(uint64_t own_tiny_id,
                                 uint64_t tiny_id,
                                 FriendApplicationType type);
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_APPLICATION_CODEC_H_
