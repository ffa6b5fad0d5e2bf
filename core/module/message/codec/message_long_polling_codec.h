#ifndef CORE_MODULE_MESSAGE_CODEC_MESSAGE_LONG_POLLING_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_MESSAGE_LONG_POLLING_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// Keys of the dictionary a long-polling reply decodes to.
namespace long_polling_key {
inline constexpr char kCode[] = "uint32_code";
inline constexpr char kErrorMessage[] = "bytes_err_msg";
}  // namespace long_polling_key

// The bodies of "group_open_long_polling_svc.get_msg", the long polling of
// a live-broadcast group.
//
// The request: 1 long-polling key, 2 sequence (uint32), 3 time interval in
// milliseconds (uint32).
// The reply: 1 {1: result code, 2: text} (absent: success), 2 one message
// record per message, in order, 3 next key, 4 next time interval in
// milliseconds, 5 next sequence.
//
// Stateless.
class MessageLongPollingCodec {
 public:
  // What a successful reply carries besides its messages.
  struct Next {
    std::string key;
    uint32_t sequence = 0;
    uint32_t time_interval = 0;
  };

  MessageLongPollingCodec();
  virtual ~MessageLongPollingCodec();

  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(const std::string& key,
                                                     uint32_t sequence,
                                                     uint32_t time_interval);

  // A dictionary with "uint32_code" and "bytes_err_msg": the reply's
  // result, or 6001 "decode pb failed" for a body that is empty or does not
  // parse. Only a reply without a failure fills |messages| (in reply order)
  // and |next|. Messages count as the user's own when sent by
  // |self_tiny_id|.
  std::unique_ptr<imbase::Value> Decode(const basic::YRCopyOnWriteBuffer& body,
                                        uint64_t self_tiny_id,
                                        MessageList* messages,
                                        Next* next);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_MESSAGE_LONG_POLLING_CODEC_H_
