#ifndef CORE_MODULE_GROUP_CODEC_GROUP_BLOB_CODEC_H_
#define CORE_MODULE_GROUP_CODEC_GROUP_BLOB_CODEC_H_

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// The two blob columns of the group tables.
//
// Custom information (`custom_info` of `groupinfo` and `groupmemberinfo`):
// field 1 repeated, one message per entry in ascending key order, {1: key,
// 2: value}. Ignored unread sequences (`ignored_unread_sequence` of
// `groupinfo`): field 1 repeated uint64, one value per sequence in
// ascending order. An empty map or set is an empty blob.

namespace im {
namespace group {

// Blobs of custom information are meant to stay within this size; a larger
// one is logged and stored all the same.
inline constexpr size_t kMaxCustomInfoBlobSize = 10240;

std::vector<uint8_t> EncodeCustomInfoBlob(
    const std::map<std::string, std::string>& custom_info);
// Adds the entries of |blob| to |custom_info| (a key met twice keeps its
// first value). An empty blob adds nothing; a blob that does not parse is
// logged as "decode buffer failed", adds nothing and gives false.
bool DecodeCustomInfoBlob(const std::vector<uint8_t>& blob,
                          std::map<std::string, std::string>* custom_info);

std::vector<uint8_t> EncodeSequenceBlob(const std::set<uint64_t>& sequences);
// As DecodeCustomInfoBlob, for sequences.
bool DecodeSequenceBlob(const std::vector<uint8_t>& blob,
                        std::set<uint64_t>* sequences);

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_CODEC_GROUP_BLOB_CODEC_H_
