/*
 * Builds the protobuf bodies for paging through a live room's recent members and for asking its
 * online count, and turns the replies into plain values. Encoders fill a CPBMessageEncoder by
 * field number and hand it to FinishBody. Decoders start with OpenGroupReply; a null reader from
 * it ends the decode at once with the result it was given to fill. No state is kept between calls,
 * so the caller carries next_sequence from one page into the next request.
 */
#include "core/module/group/codec/av_chat_room_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/jov_error_code.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_util.h"

namespace im {
namespace group {

namespace {

using basic::CPBMessageDecoder;
using basic::CPBMessageEncoder;
using basic::YRCopyOnWriteBuffer;

constexpr char kParseFailed[] = "parse response failed";

}  // namespace

AVChatRoomCodec::AVChatRoomCodec() = default;

AVChatRoomCodec::~AVChatRoomCodec() = default;

std::unique_ptr<YRCopyOnWriteBuffer>
AVChatRoomCodec::EncodeGetRecentMemberRequest(
    uint32_t sdk_app_id,
    const std::string& group_id,
    const std::string& recent_member_key,
    uint32_t sequence) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> query = encoder.AddSubMessage(2);
  query->AddUInt32(1, sdk_app_id);
  // Written ahead of fields 2 and 3: protobuf readers go by field number, so the order of these
  // calls does not change the meaning.
  query->AddUInt32(4, sequence);
  query->AddStr(2, group_id);
  query->AddStr(3, recent_member_key);
  return FinishBody(encoder);
}

imbase::Value AVChatRoomCodec::DecodeGetRecentMemberResponse(
    const YRCopyOnWriteBuffer& body,
    RecentMemberPage* page) const {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply =
      OpenGroupReply(body, &result, 0, kParseFailed);
  if (!reply)
    return result;
  std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(3);
  // A page without its payload is an error here, unlike the online count below, which treats the
  // same gap as zero.
  if (!data) {
    LogGroupError(common::ERR_DECODE_RESPONSE_FAILED, "invalid response");
    return MakeCodecResult(common::ERR_DECODE_RESPONSE_FAILED,
                           "invalid response");
  }
  RecentMemberPage decoded;
  // Exactly 1 ends the paging; a 0 or a 2 leaves complete false.
  decoded.complete = data->GetUInt32(2) == 1;
  decoded.next_sequence = data->GetUInt32(3);
  decoded.interval = data->GetUInt32(4);
  const uint32_t count = data->GetRepeatSubMessageCount(5);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<CPBMessageDecoder> record = data->GetRepeatSubMessage(5, i);
    // Skipped records make members shorter than count: with three records and an unreadable second
    // one, the page holds the first and third.
    if (!record)
      continue;
    GroupMemberInfo member;
    member.tiny_id = record->GetUInt64(1);
    member.face_url = record->GetStr(2);
    member.join_time = record->GetUInt32(3);
    member.nick_name = record->GetStr(4);
    decoded.members.push_back(std::move(member));
  }
  *page = std::move(decoded);
  return result;
}

std::unique_ptr<YRCopyOnWriteBuffer>
AVChatRoomCodec::EncodeGetOnlineMemberCountRequest(
    const std::string& group_id) const {
  CPBMessageEncoder encoder;
  encoder.AddStr(1, group_id);
  return FinishBody(encoder);
}

imbase::Value AVChatRoomCodec::DecodeGetOnlineMemberCountResponse(
    const YRCopyOnWriteBuffer& body,
    uint32_t* count,
    uint32_t* second_value) const {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply =
      OpenGroupReply(body, &result, 0, kParseFailed);
  if (!reply)
    return result;
  // Both out values are written even when the payload is absent, as 0 and 0 with the result
  // unchanged, so both pointers must be valid.
  std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(2);
  *count = data ? data->GetUInt32(1) : 0;
  *second_value = data ? data->GetUInt32(2) : 0;
  return result;
}

}  // namespace group
}  // namespace im
