#ifndef CORE_MODULE_MESSAGE_CODEC_CLOUD_MESSAGE_DELETE_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_CLOUD_MESSAGE_DELETE_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message.h"

namespace im {
namespace message {

// Keys of the dictionary both delete replies decode to.
namespace delete_key {
inline constexpr char kCode[] = "error_code";
inline constexpr char kErrorMessage[] = "error_message";
}  // namespace delete_key

// The bodies of the cloud delete of one-to-one messages
// ("im_open_msg.delete_c2c_ramble") and of group messages
// ("group_open_svc.delete_group_ramble_msg").
//
// One-to-one request: 1 repeated, one per message in key order {1 uint64
// sender tiny id, 2 uint64 receiver tiny id, 3 uint32 sequence, 4 uint64
// random, 5 uint32 server time}.
// Group request: 1 uint32 always 2, 3 {1 group id, 2 repeated uint32 one
// sequence per message in key order, 3 uint64 the user's own tiny id}.
// Both replies: 1 {1 uint32 result, 2 error message}.
//
// Stateless.
class CloudMessageDeleteCodec {
 public:
  CloudMessageDeleteCodec();
  ~CloudMessageDeleteCodec();

  // Null for no key.
  std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeDeleteC2CCloudMessageRequest(const std::vector<MessageKey>& keys);
  std::unique_ptr<basic::YRCopyOnWriteBuffer>
  EncodeDeleteGroupCloudMessageRequest(const std::string& group_id,
                                       uint64_t tiny_id,
                                       const std::vector<MessageKey>& keys);

  // "error_code" and "error_message": the reply's result and its text when
  // the result is not 0; 0 "OK" when it is, or when the reply carries none;
  // 6001 "decode response failed" for a body that is empty or does not
  // parse.
  imbase::Value DecodeDeleteC2CCloudMessageResponse(
      const basic::YRCopyOnWriteBuffer& body);
  imbase::Value DecodeDeleteGroupCloudMessageResponse(
      const basic::YRCopyOnWriteBuffer& body);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_CLOUD_MESSAGE_DELETE_CODEC_H_
