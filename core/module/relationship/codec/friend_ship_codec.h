#ifndef CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_SHIP_CODEC_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_SHIP_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_def.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

// The bodies of the four friendship commands.
//
// "Sns.FriendAdd_PB": 1: own tiny id, 2: {1: tiny id, 2: remark, 3: friend
// group, 4: add source word, 5: add wording}, 3: "Add_Type_Single" (type 1)
// or "Add_Type_Both" (type 2), absent for any other type.
// "Sns.FriendResponse_PB": 1: own tiny id, 2: {1: tiny id, 2: remark,
// 4: "Response_Action_Agree" (1), "Response_Action_AgreeAndAdd" (2),
// "Response_Action_Reject" (3), empty for any other type}.
// "Sns.FriendDelete_PB" and "Sns.FriendCheck_PB": 1: own tiny id, 2: one
// tiny id per user, in the order given, 3: "Delete_Type_Single" /
// "Delete_Type_Both", or "CheckResult_Type_Singal" / "CheckResult_Type_Both"
// (type 1 / 2), absent for any other type.
// Replies: 1001/1002: server error, 1: repeated result {1: tiny id, 2: code,
// 3: info}; for the check {1: tiny id, 2: relation word, 3: code, 4: info}.
//
// Replies decode to the dictionary of relationship_codec_util.h. The add
// and answer replies fill the given result from their first item and leave
// its user id; a reply without any item is 7012 "unknown server error". The
// delete and check replies append one result per item that parses, in reply
// order, without user ids. Stateless.
class FriendshipCodec {
 public:
  // The add source as it goes on the wire: "AddSource_Type_Unknow" for an
  // empty source, the source itself when it holds "AddSource_Type_", else
  // "AddSource_Type_" followed by it.
  static std::string AddSourceWord(const std::string& add_source);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeAddFriendRequest(
      uint64_t own_tiny_id,
      const AddFriendParam& param);
  static imbase::Value DecodeAddFriendResponse(
      const basic::YRCopyOnWriteBuffer& body,
      FriendOperationResult* result);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeRespondFriendApplicationRequest(uint64_t own_tiny_id,
                                        const FriendResponse& response);
  static imbase::Value DecodeRespondFriendApplicationResponse(
      const basic::YRCopyOnWriteBuffer& body,
      FriendOperationResult* result);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeDeleteFriendsRequest(
      uint64_t own_tiny_id,
      FriendType type,
      const std::vector<uint64_t>& tiny_ids);
  static imbase::Value DecodeDeleteFriendsResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::vector<FriendOperationResult>* results);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeCheckFriendsRequest(
      uint64_t own_tiny_id,
      FriendType type,
      const std::vector<uint64_t>& tiny_ids);
  static imbase::Value DecodeCheckFriendsResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::vector<FriendCheckResult>* results);
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_SHIP_CODEC_H_
