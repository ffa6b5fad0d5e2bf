#ifndef CORE_MODULE_RELATIONSHIP_CODEC_USER_INFO_BLOB_CODEC_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_USER_INFO_BLOB_CODEC_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// The two blobs of table `userinfo`, in protobuf wire form.
//
// Custom information (`custom_user_info`, `custom_friend_info`): field 1
// repeated {1: key, 2: uint64 value}, one per number field, and field 2
// repeated {1: key, 2: text value}, one per text field, each in key order.
// Friend groups (`friend_groups`): field 1 repeated, one group name per
// entry in name order.
//
// Both encode to an empty blob when there is nothing to hold, without a
// word. A blob of more than kMaxBlobSize bytes is logged "invalid
// byte_size:%u" and returned whole all the same. Decoding adds to the given containers: nothing for an
// empty blob; nothing, logged "decode buffer failed", for one that does not
// parse; the first value of a key that occurs twice stays; empty group
// names are skipped.

namespace im {
namespace relationship {

inline constexpr size_t kMaxBlobSize = 10240;

std::vector<uint8_t> EncodeCustomInfo(
    const std::map<std::string, uint64_t>& numbers,
    const std::map<std::string, std::string>& texts);
void DecodeCustomInfo(const uint8_t* data,
                      size_t size,
                      std::map<std::string, uint64_t>* numbers,
                      std::map<std::string, std::string>* texts);

std::vector<uint8_t> EncodeFriendGroups(const std::set<std::string>& groups);
void DecodeFriendGroups(const uint8_t* data,
                        size_t size,
                        std::set<std::string>* groups);

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_USER_INFO_BLOB_CODEC_H_
