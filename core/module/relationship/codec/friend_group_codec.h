#ifndef CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_GROUP_CODEC_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_GROUP_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

// The bodies of the friend group commands.
//
// "Sns.GroupGet_PB": 1: own tiny id, 2: 0, 3: "Need_Friend_Type_Yes",
//   4: one entry per group name asked for. Reply: 1001/1002: server error,
//   1: repeated group {1: name, 3: repeated member tiny id}.
// "Sns.GroupAdd_PB" (create): 1: own tiny id, 2: name, 3: one entry per
//   member tiny id. Reply: 1: repeated result {1: tiny id, 2: code,
//   3: info}.
// "Sns.GroupDelete_PB": 1: own tiny id, 2: one entry per name. Reply:
//   1001/1002 only.
// "Sns.GroupUpdate_PB" (rename, members in or out): 1: own tiny id,
//   2: current name, 3: new name (only when not empty), 4: repeated member
//   {1: tiny id, 2: "Update_Type_Add" or "Update_Type_Delete"}. Reply:
//   1: repeated result {1: tiny id, 3: code, 4: info}.
//
// Replies decode to the dictionary of relationship_codec_util.h; a group
// or result item that does not parse is skipped, and results carry no user
// id. Stateless.
class FriendGroupCodec {
 public:
  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeGetFriendGroupRequest(uint64_t own_tiny_id,
                              const std::vector<std::string>& group_names);
  // Appends one group per item, with its name and member tiny ids.
  static imbase::Value DecodeGetFriendGroupResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::vector<FriendGroup>* groups);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeCreateFriendGroupRequest(uint64_t own_tiny_id,
                                 const std::string& group_name,
                                 const std::vector<uint64_t>& tiny_ids);
  static imbase::Value DecodeCreateFriendGroupResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::vector<FriendOperationResult>* results);

  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeDeleteFriendGroupRequest(uint64_t own_tiny_id,
                                 const std::vector<std::string>& group_names);
  static imbase::Value DecodeDeleteFriendGroupResponse(
      const basic::YRCopyOnWriteBuffer& body);

  // |add| picks the update word of every member.
  static std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeModifyFriendGroupRequest(uint64_t own_tiny_id,
                                 const std::string& group_name,
                                 const std::string& new_name,
                                 bool add,
                                 const std::vector<uint64_t>& tiny_ids);
  static imbase::Value DecodeModifyFriendGroupResponse(
      const basic::YRCopyOnWriteBuffer& body,
      std::vector<FriendOperationResult>* results);
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_FRIEND_GROUP_CODEC_H_
