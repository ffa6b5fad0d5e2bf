#ifndef CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_INFO_CODEC_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_INFO_CODEC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

// The bodies of "Sns.FriendGetSpecified_PB" (friend information of given
// users) and "Sns.FriendUpdate_PB" (a change of a friend's own fields).
//
// Get request: 1: own tiny id, 2: repeated tiny ids, in seed order.
// Get reply: 1001/1002: server error, 1: repeated entry {1: tiny id, 2:
// result code, 3: result info, 4: relation word, 7: repeated profile item}.
// Each entry for a tiny id of the last request becomes a result for that
// seed's user: relation from the word, result code and info, and the record
// (the seed's ids, the relation, the items applied, last update time the
// given time); entries for other tiny ids are skipped.
// Update request: 1: own tiny id, 2: {1: friend's tiny id, 2: repeated
// profile item}. Update reply: 1001/1002: server error, 1: repeated
// {1: tiny id, 2: result code, 3: result info}, only the first read: its
// code and info are the reply's; a reply without one is 7012 "unknown
// server error".
//
// Replies decode to the dictionary of relationship_codec_util.h.
class FriendInfoCodec {
 public:
  FriendInfoCodec();
  FriendInfoCodec(const FriendInfoCodec&) = delete;
  FriendInfoCodec& operator=(const FriendInfoCodec&) = delete;
  ~FriendInfoCodec();

  // |seeds| hold a user id and a tiny id each.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetFriendsInfoRequest(
      uint64_t own_tiny_id,
      const std::vector<FriendInfo>& seeds);
  // Appends to |results|.
  imbase::Value DecodeGetFriendsInfoResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t now_ms,
      std::vector<FriendInfoGetResult>* results);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeSetFriendInfoRequest(
      uint64_t own_tiny_id,
      uint64_t friend_tiny_id,
      const std::vector<UserInfoItem>& items);
  // |tiny_id| gets the tiny id of the first result, 0 without one.
  static imbase::Value DecodeSetFriendInfoResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t* tiny_id);

 private:
  std::map<uint64_t, FriendInfo> seeds_;
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_INFO_CODEC_H_
