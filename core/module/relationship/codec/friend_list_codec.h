#ifndef CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_LIST_CODEC_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_LIST_CODEC_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

// The bodies of "Sns.FriendGet_PB", one page of the friend list.
//
// Request: 1: own tiny id, 2: start index, 3 and 4: the two echo values.
// Reply: 1001/1002: server error, 1: repeated friend {1: tiny id, 2:
// repeated profile item}, 2 and 3: the echo values for the next request,
// 5: non-zero when the list is complete, 6: start index of the next page.
//
// The codec keeps the echo values of one paging run: 0 after Reset, then
// those of the last reply that decoded. Each friend of a reply becomes a
// record with its tiny id, relation 3 (both) and its items applied, without
// a user id. Replies decode to the dictionary of relationship_codec_util.h.
class FriendListCodec {
 public:
  FriendListCodec();
  FriendListCodec(const FriendListCodec&) = delete;
  FriendListCodec& operator=(const FriendListCodec&) = delete;
  ~FriendListCodec();

  void Reset();
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetFriendListRequest(
      uint64_t own_tiny_id,
      uint64_t start_index);
  // Appends the page's friends to |friends|.
  imbase::Value DecodeGetFriendListResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t* next_start_index,
      bool* complete,
      std::vector<FriendInfo>* friends);

 private:
  uint64_t first_echo_ = 0;
  uint64_t second_echo_ = 0;
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_LIST_CODEC_H_
