/*
 * Carries a one-to-one synchronisation from page to page. SetEncodeParams loads the starting
 * state, Encode writes it into a request, and Decode reads the reply and takes over its cookie and
 * sync flag for the next Encode. Each reply therefore has to be decoded before the next request is
 * encoded, and one codec object serves one synchronisation at a time. Every peer entry is read
 * into a C2CMessageInfo, and several entries of one peer in a reply are merged into one.
 */
#include "core/module/message/codec/c2c_message_synchronize_codec.h"

#include <utility>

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

// The key of the oldest of |messages| (not empty, in the service's order):
// the first of those with the earliest message time. Within one second the
// service's order is the only one there is: the sequences of a one-to-one
// conversation come from its two senders and do not order its messages.
MessageKey GetOldestMessageKey(const MessageList& messages) {
  const Message* oldest = messages.front().get();
  for (const std::shared_ptr<Message>& message : messages) {
    // The strict comparison keeps the first of equal times: for 12, 10, 10 the second message is
    // chosen, where <= would choose the third.
    if (GetMessageTime(message.get()) < GetMessageTime(oldest))
      oldest = message.get();
  }
  return oldest->GetMessageKey();
}

// The newest position and the messages are read before the announcement, because its starting key
// is derived from one or the other.
C2CMessageInfo DecodePeer(const basic::CPBMessageDecoder& entry,
                          uint64_t self_tiny_id) {
  C2CMessageInfo info;
  info.tiny_id = entry.GetUInt64(2);
  info.message_read_timestamp = entry.GetUInt32(1);
  info.unread_message_count = entry.GetUInt32(7);
  if (std::shared_ptr<basic::CPBMessageDecoder> newest =
          entry.GetSubMessage(5)) {
    info.newest_position.server_time = newest->GetUInt32(1);
    info.newest_position.sequence = newest->GetUInt32(2);
    info.newest_position.random = newest->GetUInt32(3);
  }
  const uint32_t count = entry.GetRepeatSubMessageCount(3);
  info.messages.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> record =
        entry.GetRepeatSubMessage(3, i);
    // A record that gives no message is skipped. When none gives one, the announcement below
    // starts from the newest position, as if nothing had been delivered.
    if (std::shared_ptr<Message> message =
            MessageDecoder::Decode(record.get(), self_tiny_id)) {
      info.messages.push_back(std::move(message));
    }
  }
  C2CMessageInfo::Announced announced;
  announced.count = entry.GetUInt32(6);
  // A count of 0 adds no entry. With no delivered message and a newest time of 1000, the start is
  // 1001, so that the newest message itself still counts as older than it.
  if (announced.count != 0) {
    if (info.messages.empty())
      announced.from.server_time = info.newest_position.server_time + 1;
    else
      announced.from = GetOldestMessageKey(info.messages);
    info.announced.push_back(std::move(announced));
  }
  return info;
}

}  // namespace

// ---- C2CMessageInfo ----

C2CMessageInfo::C2CMessageInfo() = default;
// The list holds shared pointers, so a copy refers to the same Message objects as its source.
C2CMessageInfo::C2CMessageInfo(const C2CMessageInfo& other) = default;
C2CMessageInfo& C2CMessageInfo::operator=(const C2CMessageInfo& other) =
    default;
C2CMessageInfo::~C2CMessageInfo() = default;

// Entries must be merged in reply order, since the later read time and unread count overwrite the
// earlier ones. Messages are appended without a check for duplicates.
void C2CMessageInfo::Merge(const C2CMessageInfo& later) {
  message_read_timestamp = later.message_read_timestamp;
  unread_message_count = later.unread_message_count;
  // An entry without a newest position has zeros here and must not wipe out the one already known.
  if (later.newest_position.server_time != 0 ||
      later.newest_position.sequence != 0) {
    newest_position = later.newest_position;
  }
  // Announcements stay separate and are not summed, because each count belongs to its own starting
  // key.
  announced.insert(announced.end(), later.announced.begin(),
                   later.announced.end());
  messages.insert(messages.end(), later.messages.begin(),
                  later.messages.end());
}

uint32_t C2CMessageInfo::AnnouncedCount() const {
  // Summed in 64 bits and then capped: 4294967295 and 1 give 4294967295, where a 32-bit sum would
  // wrap to 0.
  uint64_t total = 0;
  for (const Announced& entry : announced)
    total += entry.count;
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

std::string C2CMessageInfo::ToString() const {
  return FormatString(
      "user_id:%s|message_read_timestamp:%u|unread_message_count:%u|"
      "abstract_message_count:%u",
      user_id.c_str(), message_read_timestamp, unread_message_count,
      AnnouncedCount());
}

// ---- C2CMessageSynchronizeResult ----

C2CMessageSynchronizeResult::C2CMessageSynchronizeResult() = default;
C2CMessageSynchronizeResult::~C2CMessageSynchronizeResult() = default;

// ---- C2CMessageSynchronizeCodec ----

C2CMessageSynchronizeCodec::C2CMessageSynchronizeCodec() = default;
C2CMessageSynchronizeCodec::~C2CMessageSynchronizeCodec() = default;

// Replaces the whole request state. With a |sync_flag| of 2 the next successful reply would
// already count as the completing one.
void C2CMessageSynchronizeCodec::SetEncodeParams(bool incremental,
                                                 bool read_report_enabled,
                                                 int32_t sync_flag,
                                                 const std::string& cookie) {
  incremental_ = incremental;
  read_report_enabled_ = read_report_enabled;
  sync_flag_ = sync_flag;
  cookie_ = cookie;
}

// Leaves the state alone, so encoding again before a reply is decoded describes the same request.
std::unique_ptr<basic::YRCopyOnWriteBuffer> C2CMessageSynchronizeCodec::Encode()
    const {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt32(4, incremental_ ? 1 : 0);
  encoder.AddUInt32(5, read_report_enabled_ ? 1 : 0);
  encoder.AddInt32(2, sync_flag_);
  encoder.AddBuf(1, cookie_.data(), cookie_.size());
  encoder.AddUInt32(8, 3);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<C2CMessageSynchronizeResult> C2CMessageSynchronizeCodec::Decode(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t self_tiny_id) {
  std::unique_ptr<basic::CPBMessageDecoder> reply =
      basic::CreateDecoderFromBuffer(body);
  if (!reply) {
    JOV_LOG(kError, "prase response failed");
    return nullptr;
  }
  auto result = std::make_unique<C2CMessageSynchronizeResult>();
  if (std::shared_ptr<basic::CPBMessageDecoder> head = reply->GetSubMessage(1)) {
    result->code = head->GetUInt32(1);
    result->error_message = head->GetStr(2);
    // Returns before the state below changes, so the next Encode asks for the same page again.
    // |complete| stays false.
    if (result->code != 0) {
      JOV_LOG(kError, FormatString("error_code:%u|error_message:%s",
                                   result->code,
                                   result->error_message.c_str()));
      return result;
    }
  }
  // The request this answers followed the service's "nothing further".
  result->complete = sync_flag_ == kNothingFurther;
  // |complete| is taken from the flag that was sent, so it must be set before this line replaces
  // it. If 0 was sent and 2 comes back, |nothing_further| is true and |complete| false; the next
  // request sends 2, and its successful reply is complete whatever flag it carries.
  sync_flag_ = reply->GetInt32(3);
  result->nothing_further = sync_flag_ == kNothingFurther;
  // Without a new cookie the previous one stays in use, both in the result and in the next
  // request.
  if (reply->Has(2))
    cookie_ = reply->GetStr(2);
  result->cookie = cookie_;

  const uint32_t count = reply->GetRepeatSubMessageCount(4);
  for (uint32_t i = 0; i < count; ++i) {
    C2CMessageInfo info =
        DecodePeer(*reply->GetRepeatSubMessage(4, i), self_tiny_id);
    // An existing entry is left as it is by try_emplace and then merged. |info| is passed as an
    // lvalue, so it is still intact for that merge.
    auto [it, inserted] = result->peers.try_emplace(info.tiny_id, info);
    if (!inserted)
      it->second.Merge(info);
  }
  return result;
}

}  // namespace message
}  // namespace im
