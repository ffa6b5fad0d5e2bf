/*
 * Encodes and decodes the paged read of the blocked users and the changes to that list. Paging
 * state lives with the caller, who feeds the start index and sequence from one decoded page into
 * the next request. Changes go through shared helpers that take this command's field numbers as
 * arguments.
 */
#include "core/module/relationship/codec/friend_blacklist_codec.h"

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/module/relationship/codec/relationship_codec_util.h"

namespace im {
namespace relationship {

namespace {

// The numbers differ from those of the application list request, where start index, page size and
// sequence are 3, 4 and 5, so the constants cannot be swapped between the two.
constexpr uint32_t kOwnTinyIDField = 1;
constexpr uint32_t kStartIndexField = 2;
constexpr uint32_t kPageSizeField = 3;
constexpr uint32_t kSequenceField = 4;

// The user and its tiny id are both 1 because they sit at different levels: the first in the
// reply, the second inside the user item.
constexpr uint32_t kUserField = 1;
constexpr uint32_t kUserTinyIDField = 1;
constexpr uint32_t kNextStartIndexField = 2;
constexpr uint32_t kNextSequenceField = 3;

// The first number belongs to the change request, the next two to a result item of its reply.
constexpr uint32_t kTinyIDsField = 2;
constexpr uint32_t kResultCodeField = 2;
constexpr uint32_t kResultInfoField = 3;

}  // namespace

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendBlackListCodec::EncodeGetBlackListRequest(uint64_t own_tiny_id,
                                                uint64_t start_index,
                                                uint64_t sequence) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  encoder.AddUInt64(kStartIndexField, start_index);
  encoder.AddUInt64(kSequenceField, sequence);
  encoder.AddUInt64(kPageSizeField, kPageSize);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendBlackListCodec::DecodeGetBlackListResponse(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t* next_start_index,
    uint64_t* sequence,
    std::vector<uint64_t>* tiny_ids) {
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      OpenSnsReply(body, &reply);
  // On failure the indexes keep their previous values, so the caller must check the reply before
  // using them to go on.
  if (!decoder)
    return reply;
  const uint32_t count = decoder->GetRepeatSubMessageCount(kUserField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> item =
        decoder->GetRepeatSubMessage(kUserField, i);
    // A null item is passed over, so fewer ids than count may be appended.
    if (item)
      tiny_ids->push_back(item->GetUInt64(kUserTinyIDField));
  }
  *next_start_index = decoder->GetUInt64(kNextStartIndexField);
  *sequence = decoder->GetUInt64(kNextSequenceField);
  return reply;
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendBlackListCodec::EncodeAddBlackListRequest(
    uint64_t own_tiny_id,
    const std::vector<uint64_t>& tiny_ids) {
  return EncodeTinyIDList(own_tiny_id, kTinyIDsField, tiny_ids);
}

// static
imbase::Value FriendBlackListCodec::DecodeAddBlackListResponse(
    const basic::YRCopyOnWriteBuffer& body,
    std::vector<FriendOperationResult>* results) {
  // The code and info numbers are passed in because result items differ between commands; the
  // group update reply has them at 3 and 4.
  return DecodeOperationResults(body, kResultCodeField, kResultInfoField,
                                results);
}

}  // namespace relationship
}  // namespace im
