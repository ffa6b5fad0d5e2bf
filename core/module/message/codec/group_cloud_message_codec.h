#ifndef CORE_MODULE_MESSAGE_CODEC_GROUP_CLOUD_MESSAGE_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_GROUP_CLOUD_MESSAGE_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// Keys of the dictionary the group fetch's reply decodes to.
namespace group_fetch_key {
inline constexpr char kCode[] = "uint32_code";
inline constexpr char kErrorMessage[] = "bytes_err_msg";
}  // namespace group_fetch_key

// The bodies of "group_open_svc.group_msg_get", the group cloud fetch.
//
// The request: 1 group id, 2 end sequence (uint64: the highest sequence
// the page may hold; left out when 0, which means the newest message),
// 3 count (uint64), 6 the constant 4, 7 the constant 1.
// The reply: 1 {1: result code, 2: text}, 2 one message record per
// message, newest first, 3 complete (non-zero: nothing further).
//
// Stateless.
class GroupCloudMessageCodec {
 public:
  GroupCloudMessageCodec();
  virtual ~GroupCloudMessageCodec();

  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(
      const std::string& group_id,
      uint64_t end_sequence,
      uint64_t count);

  // A dictionary with "uint32_code" and "bytes_err_msg": the reply's
  // result, or 6001 "decode pb failed" for a body that is empty or does
  // not parse. Only a reply without a failure fills |messages| (in reply
  // order) and |complete|. Messages count as the user's own when sent by
  // |self_tiny_id|.
  std::unique_ptr<imbase::Value> Decode(const basic::YRCopyOnWriteBuffer& body,
                                        uint64_t self_tiny_id,
                                        MessageList* messages,
                                        bool* complete);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_GROUP_CLOUD_MESSAGE_CODEC_H_
