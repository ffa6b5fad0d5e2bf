#ifndef CORE_MODULE_MESSAGE_CODEC_MESSAGE_READ_REPORT_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_MESSAGE_READ_REPORT_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/codec/codec_interface.h"
#include "core/module/message/codec/reply_result.h"

namespace im {
namespace message {

// The bodies of the read reports: "im_open_msg.msg_report" (one-to-one)
// and "group_open_svc.group_msg_report" (group).
//
// One-to-one request: 2 the read position {1 uint64 the peer's tiny id,
// 2 uint32 read time in seconds, 3 uint32 1 when the peer is to get a
// receipt, else 0}.
// Group request: 1 string group id, 2 uint64 read sequence.
// Both replies: 1 result {1 uint32 code, 2 error message}.
//
// Stateless.
class MessageReadReportCodec : public basic::ICodec {
 public:
  MessageReadReportCodec();
  ~MessageReadReportCodec() override;

  using basic::ICodec::Decode;
  using basic::ICodec::Encode;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeSetC2CReadRequest(
      uint64_t peer_tiny_id,
      uint32_t read_time,
      bool receipt);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeSetGroupReadRequest(
      const std::string& group_id,
      uint64_t read_sequence);

  // The reply as a dictionary holding its result (reply_key), 0 and empty
  // when the result is absent. An empty one-to-one reply is a
  // success; an empty group reply, and any reply that does not parse, is
  // 6001 "decode pb failed".
  std::unique_ptr<imbase::Value> DecodeSetC2CReadResponse(
      const basic::YRCopyOnWriteBuffer& body);
  std::unique_ptr<imbase::Value> DecodeSetGroupReadResponse(
      const basic::YRCopyOnWriteBuffer& body);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_MESSAGE_READ_REPORT_CODEC_H_
