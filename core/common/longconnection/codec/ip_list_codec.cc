/*
 * Builds the framed request for server addresses and takes the framed answer apart. Both
 * directions rely on the same markers and overhead, so a change to the frame has to be made in
 * both. Decoding checks size, markers and length before it parses the protobuf body, then filters
 * the entries into end points.
 */
#include "core/common/longconnection/codec/ip_list_codec.h"

#include <memory>
#include <string>

#include "base/logging.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/packet.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

constexpr uint8_t kStartMarker = 0x02;
constexpr uint8_t kEndMarker = 0x03;
// Marker 1 + length 4 + two 16-bit fields 4 + one 32-bit field 4 = 13. The end marker makes it the
// 14 of kFrameOverhead, so the two constants change together.
constexpr size_t kBodyOffset = 13;

}  // namespace

IPListCodec::IPListCodec() = default;
IPListCodec::~IPListCodec() = default;

basic::YRCopyOnWriteBuffer IPListCodec::Encode(unsigned sdk_app_id,
                                               uint64_t number,
                                               NetworkType network_type) {
  CHECK(sdk_app_id > 0U);
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 20);
  encoder.AddUInt32(4, static_cast<uint32_t>(network_type));
  encoder.AddUInt32(5, sdk_app_id);
  encoder.AddStr(2, std::to_string(number));
  encoder.AddStr(3, std::string());
  encoder.AddStr(6, std::string());

  // The size is needed before encoding because the total precedes the body: a 20-byte body gives
  // 34.
  const uint32_t body_length = encoder.BytesSize();
  const uint32_t total = body_length + kFrameOverhead;
  basic::YRCopyOnWriteBuffer frame(total);
  uint8_t* p = frame.data();
  size_t offset = 0;
  WriteUInt8(p, offset, kStartMarker);
  WriteUInt32(p, offset, total);
  WriteUInt16(p, offset, 0);
  WriteUInt16(p, offset, 0);
  WriteUInt32(p, offset, 0);
  if (body_length && !encoder.Encode(p + offset, body_length))
    return basic::YRCopyOnWriteBuffer();
  // The write helpers advance |offset| themselves, but Encode() gets a plain pointer, so the body
  // is stepped over by hand.
  offset += body_length;
  WriteUInt8(p, offset, kEndMarker);
  return frame;
}

std::vector<imnet::IPEndPoint> IPListCodec::Decode(
    const basic::YRCopyOnWriteBuffer& buffer,
    unsigned& cache_seconds) {
  std::vector<imnet::IPEndPoint> list;
  const uint8_t* data = buffer.cdata();
  const size_t size = buffer.size();
  // Keeps both marker reads inside the buffer and the later size - kFrameOverhead from wrapping
  // below zero.
  if (size < kFrameOverhead) {
    JOV_LOG(kError, "wrong buffer length");
    return list;
  }
  if (data[0] != kStartMarker || data[size - 1] != kEndMarker) {
    JOV_LOG(kError, "invalid packet");
    return list;
  }
  size_t offset = 1;
  uint32_t length = 0;
  ReadUInt32(data, size, offset, length);
  // The length counts the whole frame, markers included, so a truncated frame or one with trailing
  // bytes is refused.
  if (length != size) {
    JOV_LOG(kError, util::FormatString("invalid length|buffer length:%u|packet "
                                       "length:%u",
                                       static_cast<unsigned>(size), length));
    return list;
  }
  // Offsets 5, 7 and 9 hold fields that are not used.
  basic::CPBMessageDecoder decoder;
  if (!decoder.Decode(data + kBodyOffset, size - kFrameOverhead)) {
    JOV_LOG(kError, "pb decode failed");
    return list;
  }
  const uint32_t count = decoder.GetRepeatSubMessageCount(2);
  uint32_t i = 0;
  size_t invalid = 0;
  // The limit counts kept addresses, so invalid entries don't use it up.
  for (; i < count && list.size() < kMaxAddressCount; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder.GetRepeatSubMessage(2, i);
    const std::string& ip = entry->GetStr(1);
    const uint16_t port = static_cast<uint16_t>(entry->GetUInt32(2));
    imnet::IPEndPoint endpoint = util::MakeEndPoint(ip, port);
    if (endpoint.address().empty()) {
      // The first one is shown; a list of many is only counted.
      if (invalid++ == 0) {
        JOV_LOG(kWarn, util::FormatString("invalid ip:%s|port:%u",
                                          util::EscapeForLog(ip).c_str(),
                                          static_cast<unsigned>(port)));
      }
      continue;
    }
    list.push_back(endpoint);
  }
  if (invalid > 1)
    JOV_LOG(kWarn, util::FormatString("invalid ip|count:%zu", invalid));
  // With 40 entries, two of the first 34 invalid, the loop stops at i = 34: 32 kept, 6 left out.
  if (i < count) {
    JOV_LOG(kWarn, util::FormatString("iplist too long|kept:%zu|left out:%u",
                                      list.size(), count - i));
  }
  // Reached even when no entry was usable, so an empty list can still come with a new cache time.
  cache_seconds = decoder.Has(5) ? decoder.GetUInt32(5) : kDefaultCacheSeconds;
  return list;
}

}  // namespace common
}  // namespace im
