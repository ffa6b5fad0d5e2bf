#ifndef CORE_MODULE_RELATIONSHIP_CODEC_USER_INFO_CODEC_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_USER_INFO_CODEC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

// The bodies of "Profile.PortraitGetAll_PB" (profiles of users) and
// "Profile.PortraitSet_PB" (the user's own profile).
//
// Get request: 1: own tiny id, 2: repeated {1: tiny id, 2: standard
// sequence, 3: custom sequence} of the profiles held, in list order.
// Get reply: 1001: code, 1002: message (1003 when 1002 is empty), 1:
// repeated {1: tiny id, 2: repeated item {1: tag, 2: number, 3: text},
// 5: standard sequence, 6: custom sequence}, 2: repeated tiny ids to ask
// again, 3: repeated tiny ids.
// Set request: 1: own tiny id, 2: repeated item {1: tag, 2: number (value
// type 1), 3: text (value type 2)}, in list order; other items carry their
// tag alone. Set reply: fields 1001 to 1003.
//
// Replies decode to a dictionary with "error_code" (unsigned 64-bit) and
// "error_message": 0 "SUCC"; the server's non-zero code and message
// (logged); 6001 "decode response data failed" for a body that is empty or
// does not parse (logged "decode response failed").
//
// The codec remembers the profiles of its last get request by tiny id; the
// reply is applied to those: the items of an entry, its sequences and the
// given time as last update time. Entries for tiny ids that were not asked
// for are logged and skipped.
class UserInfoCodec {
 public:
  UserInfoCodec();
  UserInfoCodec(const UserInfoCodec&) = delete;
  UserInfoCodec& operator=(const UserInfoCodec&) = delete;
  ~UserInfoCodec();

  // Null when there is nothing to encode.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetUsersInfoRequest(
      uint64_t own_tiny_id,
      const std::vector<UserInfo>& profiles);
  // On success |updated| gets the profiles of field 1 (stamped with
  // |now_ms|), |again| those of field 2, |other| the tiny ids of field 3.
  imbase::Value DecodeGetUsersInfoResponse(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t now_ms,
      std::vector<UserInfo>* updated,
      std::vector<UserInfo>* again,
      std::set<uint64_t>* other);
  // A copy of the profile sent under |tiny_id| in the last get request.
  bool GetLocalUserInfo(uint64_t tiny_id, UserInfo* info) const;

  static std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeSetUserInfoRequest(
      uint64_t own_tiny_id,
      const std::vector<UserInfoItem>& items);
  static imbase::Value DecodeSetUserInfoResponse(
      const basic::YRCopyOnWriteBuffer& body);

 private:
  std::map<uint64_t, UserInfo> sent_;
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_USER_INFO_CODEC_H_
