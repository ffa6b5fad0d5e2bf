#ifndef CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_BLACKLIST_CODEC_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_BLACKLIST_CODEC_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

// The bodies of the black list commands.
//
// "Sns.BlackListGet_PB", one page: 1: own tiny id, 2: start index, 3: page
//   size (kPageSize), 4: sequence. Reply: 1001/1002: server error,
//   1: repeated blocked user {1: tiny id}, 2: start index of the next page
//   (0 after the last), 3: sequence for the next request.
// "Sns.BlackListAdd_PB" and "Sns.BlackListDelete_PB": 1: own tiny id,
//   2: one entry per tiny id. Reply: 1: repeated result {1: tiny id,
//   2: code, 3: info}.
//
// Replies decode to the dictionary of relationship_codec_util.h. Stateless.
class FriendBlackListCodec {
 public:
  static constexpr uint64_t kPageSize = 1000;

  static std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetBlackListRequest(
      uint64_t own_tiny_id,
      uint64_t start_index,
      uint64_t sequence);
  // Appends the page's tiny ids (items that do not parse are skipped); the
  // two outputs are written only on success.
  static imbase::Value DecodeGetBlackListResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t* next_start_index,
      uint64_t* sequence,
      std::vector<uint64_t>* tiny_ids);

  // The add and the delete request.
  static std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeAddBlackListRequest(
      uint64_t own_tiny_id,
      const std::vector<uint64_t>& tiny_ids);
  // The add and the delete reply.
  static imbase::Value DecodeAddBlackListResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::vector<FriendOperationResult>* results);
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_BLACKLIST_CODEC_H_
