/*
 * Builds the two read-report requests and turns their replies into result dictionaries. The
 * one-to-one request nests its values in a submessage, while the group request writes them at the
 * top level. Both replies share one layout, so the one-to-one decoder handles only the empty body
 * itself and passes the rest to the group decoder.
 */
#include "core/module/message/codec/message_read_report_codec.h"

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"

namespace im {
namespace message {

namespace {

// Field numbers count per nesting level, so equal values do not clash: 2 is the position in the
// one-to-one request, the read time inside that position, and the read sequence in the group
// request.
constexpr uint32_t kC2CPositionField = 2;
constexpr uint32_t kC2CPeerTinyIDField = 1;
constexpr uint32_t kC2CReadTimeField = 2;
constexpr uint32_t kC2CReceiptField = 3;
constexpr uint32_t kGroupIDField = 1;
constexpr uint32_t kGroupReadSequenceField = 2;
constexpr uint32_t kResultField = 1;

}  // namespace

MessageReadReportCodec::MessageReadReportCodec() = default;
MessageReadReportCodec::~MessageReadReportCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer>
MessageReadReportCodec::EncodeSetC2CReadRequest(uint64_t peer_tiny_id,
                                                uint32_t read_time,
                                                bool receipt) {
  basic::CPBMessageEncoder encoder;
  std::shared_ptr<basic::CPBMessageEncoder> position =
      encoder.AddSubMessage(kC2CPositionField);
  // These go through |position|, not |encoder|: at the top level the read time would take field 2,
  // the number of the position itself.
  position->AddUInt64(kC2CPeerTinyIDField, peer_tiny_id);
  position->AddUInt32(kC2CReadTimeField, read_time);
  position->AddUInt32(kC2CReceiptField, receipt ? 1 : 0);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<basic::YRCopyOnWriteBuffer>
MessageReadReportCodec::EncodeSetGroupReadRequest(const std::string& group_id,
                                                  uint64_t read_sequence) {
  basic::CPBMessageEncoder encoder;
  encoder.AddStr(kGroupIDField, group_id);
  encoder.AddUInt64(kGroupReadSequenceField, read_sequence);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> MessageReadReportCodec::DecodeSetC2CReadResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  // The service may accept a report with nothing to say.
  if (body.empty())
    return MakeResultReply(0, std::string());
  // Only a zero-length body is taken as success above; bytes that do not parse still fail here.
  return DecodeSetGroupReadResponse(body);
}

std::unique_ptr<imbase::Value>
MessageReadReportCodec::DecodeSetGroupReadResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder)
    return MakeUndecodableReply();
  return ReadResultReply(*decoder, kResultField);
}

}  // namespace message
}  // namespace im
