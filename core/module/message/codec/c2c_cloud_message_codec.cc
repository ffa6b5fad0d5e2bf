/*
 * Builds the request body of a one-to-one cloud fetch and turns its reply into a message list.
 * Encode serialises two protobuf records, joins them behind two big-endian lengths and stores the
 * result as one bytes field of an outer protobuf. Decode goes the opposite way: outer record,
 * frame lengths, head, page, then the items, and a failed check of a layer ends in a logged false.
 * The outputs are written only after the last check.
 */
#include "core/module/message/codec/c2c_cloud_message_codec.h"

#include <utility>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/message_decoder.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr uint32_t kDeletedFlag = 4;
constexpr uint32_t kRevokedFlag = 8;

// Shifts of 24, 16, 8 and 0 put the most significant byte first whatever the host's byte order:
// 300 is appended as 00 00 01 2C.
void AppendBigEndian32(uint32_t value, std::string* out) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Reads exactly four bytes, so the caller checks the length first. Each byte is widened to
// unsigned 32 bits before its shift, because a promoted int could not hold 0x80 shifted by 24.
uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// The encoding of |encoder|; empty when it holds nothing or fails.
std::string EncodeToString(const basic::CPBMessageEncoder& encoder) {
  std::string out(encoder.BytesSize(), '\0');
  // Nothing to encode and a failed encode both give an empty string. Encode treats either as an
  // error, which keeps both lengths of the frame above 0.
  if (out.empty() || !encoder.Encode(out.data(), out.size()))
    return std::string();
  return out;
}

}  // namespace

C2CCloudMessageCodec::C2CCloudMessageCodec() = default;
C2CCloudMessageCodec::~C2CCloudMessageCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> C2CCloudMessageCodec::Encode(
    const Identity& identity,
    const MessageListGetOption& option) {
  uint32_t time = static_cast<uint32_t>(identity.now);
  uint32_t sequence = 0;
  uint32_t random = 0;
  if (option.from_position) {
    // A wider value keeps its low 32 bits: 0x100000005 goes out as 5.
    time = static_cast<uint32_t>(GetMessageTime(*option.from_position));
    sequence = static_cast<uint32_t>(option.from_position->sequence);
    random = static_cast<uint32_t>(option.from_position->random);
  }

  basic::CPBMessageEncoder head;
  {
    // The sub-encoders are filled after they are attached to their parent, so |head| may be
    // serialised only once this block is done. The same holds for |body| below.
    std::shared_ptr<basic::CPBMessageEncoder> user = head.AddSubMessage(1);
    user->AddUInt64(1, identity.self_tiny_id);
    user->AddUInt32(2, 1);
    std::shared_ptr<basic::CPBMessageEncoder> route = head.AddSubMessage(2);
    route->AddUInt64(1, identity.self_tiny_id);
    route->AddUInt64(2, identity.peer_tiny_id);
    route->AddUInt32(3, identity.sdk_app_id);
  }
  basic::CPBMessageEncoder body;
  {
    body.AddUInt64(1, identity.self_tiny_id);
    std::shared_ptr<basic::CPBMessageEncoder> range = body.AddSubMessage(2);
    range->AddUInt32(2, option.count);
    range->AddUInt32(4, 6);
    std::shared_ptr<basic::CPBMessageEncoder> position =
        range->AddSubMessage(3);
    position->AddUInt32(1, time);
    position->AddUInt32(2, sequence);
    position->AddUInt32(3, random);
    std::shared_ptr<basic::CPBMessageEncoder> direction =
        body.AddSubMessage(3)->AddSubMessage(1);
    // The start time goes out twice, in the position and beside the direction. Both come from the
    // one local and so cannot differ.
    direction->AddUInt32(2, time);
    direction->AddInt32(1, option.to_older_message ? kOlderDirection
                                                   : kNewerDirection);
  }

  // Both records are serialised before the frame is begun, because their sizes stand in front of
  // them.
  const std::string head_bytes = EncodeToString(head);
  if (head_bytes.empty()) {
    JOV_LOG(kError, "encode header failed");
    return nullptr;
  }
  const std::string body_bytes = EncodeToString(body);
  if (body_bytes.empty()) {
    JOV_LOG(kError, "encode request failed");
    return nullptr;
  }
  std::string frame;
  frame.reserve(kFrameHeadSize + head_bytes.size() + body_bytes.size());
  // The two lengths stand together, ahead of both records. A head of 20 bytes and a body of 30
  // give 00 00 00 14, 00 00 00 1E, the head and the body, 58 bytes in all.
  AppendBigEndian32(static_cast<uint32_t>(head_bytes.size()), &frame);
  AppendBigEndian32(static_cast<uint32_t>(body_bytes.size()), &frame);
  frame += head_bytes;
  frame += body_bytes;

  basic::CPBMessageEncoder wrapper;
  // The frame holds zero bytes, at least in its lengths, so it is passed with its size and not as
  // a C string.
  wrapper.AddSubMessage(1)->AddSubMessage(2)->AddBuf(2, frame.data(),
                                                     frame.size());
  return basic::CreateBufferFromEncoder(&wrapper);
}

bool C2CCloudMessageCodec::Decode(const basic::YRCopyOnWriteBuffer& body,
                                  uint64_t self_tiny_id,
                                  bool* complete,
                                  MessageList* messages) {
  std::unique_ptr<basic::CPBMessageDecoder> reply =
      basic::CreateDecoderFromBuffer(body);
  if (!reply) {
    JOV_LOG(kError, "prase response failed");
    return false;
  }
  // A reply without this record counts as a success and decoding goes on.
  if (std::shared_ptr<basic::CPBMessageDecoder> result =
          reply->GetSubMessage(1)) {
    if (const uint32_t code = result->GetUInt32(1)) {
      JOV_LOG(kError, FormatString("error_code:%u|error_message:%s", code,
                                   result->GetStr(2).c_str()));
      return false;
    }
  }

  const std::string& frame = reply->GetStr(2);
  // Has to come before the two lengths are read, since they take up the first 8 bytes.
  if (frame.size() < kFrameHeadSize) {
    JOV_LOG(kError,
            FormatString("invalid response data length:%zu|mininum length:%zu",
                         frame.size(), kFrameHeadSize));
    return false;
  }
  // |bytes| points into |frame|, which must stay alive and unchanged until the page below is
  // decoded.
  const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data());
  const uint32_t head_size = ReadBigEndian32(bytes);
  const uint32_t body_size = ReadBigEndian32(bytes + 4);
  if (head_size == 0) {
    JOV_LOG(kError, FormatString("invalid header_size:%u", head_size));
    return false;
  }
  if (body_size == 0) {
    JOV_LOG(kError, FormatString("invalid get_response_size:%u", body_size));
    return false;
  }
  // In 64 bits, so that no pair of declared lengths can wrap around.
  const uint64_t declared =
      uint64_t{kFrameHeadSize} + uint64_t{head_size} + uint64_t{body_size};
  // The size must match exactly: lengths of 20 and 30 need a frame of 58 bytes, and 57 or 59 is
  // refused. This is what keeps both decodes below inside the frame. Lengths of 0xFFFFFFFF and 1
  // declare 4294967304 bytes, where a 32-bit sum would give 8.
  if (declared != frame.size()) {
    JOV_LOG(kError, FormatString("invalid response data length:%zu|mininum "
                                 "length:%llu",
                                 frame.size(),
                                 static_cast<unsigned long long>(declared)));
    return false;
  }

  basic::CPBMessageDecoder head;
  if (!head.Decode(bytes + kFrameHeadSize, head_size)) {
    JOV_LOG(kError, "decode header failed");
    return false;
  }
  // The head carries a result of its own, in fields 7 and 8 instead of 1 and 2. It is checked even
  // though the outer result reported no failure.
  if (std::shared_ptr<basic::CPBMessageDecoder> result = head.GetSubMessage(1)) {
    if (const uint32_t code = result->GetUInt32(7)) {
      JOV_LOG(kError, FormatString("vemt error, error_code:%u|error_message:%s",
                                   code, result->GetStr(8).c_str()));
      return false;
    }
  }
  basic::CPBMessageDecoder page;
  if (!page.Decode(bytes + kFrameHeadSize + head_size, body_size)) {
    JOV_LOG(kError, "decode response failed");
    return false;
  }

  // Stays false when the page has no state record, so such a page is not reported as the last one.
  bool is_complete = false;
  if (std::shared_ptr<basic::CPBMessageDecoder> state = page.GetSubMessage(1))
    is_complete = state->GetBool(1);
  // Collected apart from |messages|, whose former content is replaced at the end. A page without a
  // list is still a success and leaves |messages| empty.
  MessageList decoded;
  if (std::shared_ptr<basic::CPBMessageDecoder> list = page.GetSubMessage(2)) {
    const uint32_t count = list->GetRepeatSubMessageCount(1);
    decoded.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      std::shared_ptr<basic::CPBMessageDecoder> item =
          list->GetRepeatSubMessage(1, i);
      std::shared_ptr<basic::CPBMessageDecoder> record =
          item->GetSubMessage(3);
      // An item without a record, or whose record gives no message, is left out without failing
      // the page, so the result can be shorter than |count|.
      if (!record)
        continue;
      std::shared_ptr<Message> message =
          MessageDecoder::Decode(record.get(), self_tiny_id);
      if (!message)
        continue;
      if (std::shared_ptr<basic::CPBMessageDecoder> info =
              item->GetSubMessage(1)) {
        // The flag is compared as a whole and not bit by bit: 4 marks the message deleted and 8
        // revoked, while 12 matches neither and leaves the status from MessageDecoder.
        const uint32_t flag = info->GetUInt32(8);
        if (flag == kDeletedFlag)
          message->message_status = MessageStatus::kDeleted;
        else if (flag == kRevokedFlag)
          message->message_status = MessageStatus::kRevoked;
      }
      decoded.push_back(std::move(message));
    }
  }
  // The reply runs oldest first; the answer newest first.
  messages->assign(decoded.rbegin(), decoded.rend());
  *complete = is_complete;
  return true;
}

}  // namespace message
}  // namespace im
