/*
 * Reads the friend list page by page. The object carries two values from a decoded reply into the
 * next request, while the caller carries the start index and watches the complete flag. One
 * listing should therefore stay on one object, alternating encode and decode, with a reset before
 * a new listing starts.
 */
#include "core/module/relationship/codec/friend_list_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/module/relationship/codec/relationship_codec_util.h"

namespace im {
namespace relationship {

namespace {

constexpr uint32_t kOwnTinyIDField = 1;
constexpr uint32_t kStartIndexField = 2;
// The two echo values are at 3 and 4 in the request but at 2 and 3 in the reply.
constexpr uint32_t kFirstEchoField = 3;
constexpr uint32_t kSecondEchoField = 4;

constexpr uint32_t kFriendField = 1;
constexpr uint32_t kReplyFirstEchoField = 2;
constexpr uint32_t kReplySecondEchoField = 3;
constexpr uint32_t kCompleteField = 5;
constexpr uint32_t kNextStartIndexField = 6;
constexpr uint32_t kFriendTinyIDField = 1;
constexpr uint32_t kFriendItemField = 2;

}  // namespace

FriendListCodec::FriendListCodec() = default;
FriendListCodec::~FriendListCodec() = default;

// Without this call, the first request of a new listing would send the values left from the
// previous one.
void FriendListCodec::Reset() {
  first_echo_ = 0;
  second_echo_ = 0;
}

std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendListCodec::EncodeGetFriendListRequest(uint64_t own_tiny_id,
                                            uint64_t start_index) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  encoder.AddUInt64(kStartIndexField, start_index);
  // Encoding does not change these values, so encoding twice without a decode in between sends the
  // same pair.
  encoder.AddUInt64(kFirstEchoField, first_echo_);
  encoder.AddUInt64(kSecondEchoField, second_echo_);
  return basic::CreateBufferFromEncoder(&encoder);
}

imbase::Value FriendListCodec::DecodeGetFriendListResponse(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t* next_start_index,
    bool* complete,
    std::vector<FriendInfo>* friends) {
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      OpenSnsReply(body, &reply);
  // Leaves before the echo values are stored, so after a failed reply the same page can be
  // requested again with the same values.
  if (!decoder)
    return reply;
  const uint32_t count = decoder->GetRepeatSubMessageCount(kFriendField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder->GetRepeatSubMessage(kFriendField, i);
    if (!entry)
      continue;
    FriendInfo info;
    info.tiny_id = entry->GetUInt64(kFriendTinyIDField);
    // No relation is read from the entry; presence in this list is taken to mean a friend on both
    // sides.
    info.relation_type = RelationType::kBothFriend;
    const uint32_t items = entry->GetRepeatSubMessageCount(kFriendItemField);
    for (uint32_t j = 0; j < items; ++j) {
      if (std::shared_ptr<basic::CPBMessageDecoder> item =
              entry->GetRepeatSubMessage(kFriendItemField, j)) {
        info.SetUserInfoItem(DecodeProfileItem(*item));
      }
    }
    friends->push_back(std::move(info));
  }
  // Kept for the next request: a reply with 7 in field 2 and 9 in field 3 makes it send 7 in field
  // 3 and 9 in field 4.
  first_echo_ = decoder->GetUInt64(kReplyFirstEchoField);
  second_echo_ = decoder->GetUInt64(kReplySecondEchoField);
  *complete = decoder->GetUInt64(kCompleteField) != 0;
  *next_start_index = decoder->GetUInt64(kNextStartIndexField);
  return reply;
}

}  // namespace relationship
}  // namespace im
