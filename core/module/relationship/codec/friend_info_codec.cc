/*
 * Reads friend information for given users and sends changes to a friend's fields. The read is
 * stateful: encoding the request stores the seeds by tiny id, and decoding looks up each reply
 * entry among them, so both calls must be made on the same object, encode first. The update pair
 * is static and does not touch the seeds.
 */
#include "core/module/relationship/codec/friend_info_codec.h"

#include <string>
#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/module/relationship/codec/relationship_codec_util.h"

namespace im {
namespace relationship {

namespace {

constexpr uint32_t kOwnTinyIDField = 1;
constexpr uint32_t kTinyIDsField = 2;
// Also number 2, but in the update request, where it is a sub message and not a plain tiny id.
constexpr uint32_t kFriendField = 2;
constexpr uint32_t kFriendTinyIDField = 1;
constexpr uint32_t kFriendItemField = 2;

constexpr uint32_t kEntryField = 1;
constexpr uint32_t kEntryTinyIDField = 1;
constexpr uint32_t kEntryCodeField = 2;
constexpr uint32_t kEntryInfoField = 3;
constexpr uint32_t kEntryRelationField = 4;
// Profile items are at 7 in a read entry but at 2 in the friend entry of an update request.
constexpr uint32_t kEntryItemField = 7;

}  // namespace

FriendInfoCodec::FriendInfoCodec() = default;
FriendInfoCodec::~FriendInfoCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendInfoCodec::EncodeGetFriendsInfoRequest(
    uint64_t own_tiny_id,
    const std::vector<FriendInfo>& seeds) {
  // Drops the seeds of the previous request. Encoding again before the earlier reply is decoded
  // therefore makes that reply match against the new seeds.
  seeds_.clear();
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  for (const FriendInfo& seed : seeds) {
    encoder.AddUInt64(kTinyIDsField, seed.tiny_id);
    // The map keeps one seed per tiny id. Two seeds with the same id put it in the request twice,
    // and the later seed replaces the earlier one.
    seeds_[seed.tiny_id] = seed;
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

imbase::Value FriendInfoCodec::DecodeGetFriendsInfoResponse(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t now_ms,
    std::vector<FriendInfoGetResult>* results) {
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      OpenSnsReply(body, &reply);
  if (!decoder)
    return reply;
  const uint32_t count = decoder->GetRepeatSubMessageCount(kEntryField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder->GetRepeatSubMessage(kEntryField, i);
    if (!entry)
      continue;
    auto seed = seeds_.find(entry->GetUInt64(kEntryTinyIDField));
    // Without a seed there is no user id to report, so the entry is dropped.
    if (seed == seeds_.end())
      continue;
    FriendInfoGetResult result;
    result.user_id = seed->second.user_id;
    result.relation_type =
        DecodeRelationWord(entry->GetStr(kEntryRelationField));
    // Keeps the low 32 bits, so a negative code sent as a 64-bit value survives:
    // 18446744073709551615 becomes -1.
    result.result_code =
        static_cast<int32_t>(entry->GetUInt64(kEntryCodeField));
    result.result_info = entry->GetStr(kEntryInfoField);
    // Starts from a copy of the seed, which supplies the ids; this must come before the relation
    // and the items, or it would overwrite them. The stored seed stays unchanged.
    result.friend_info = seed->second;
    result.friend_info.relation_type = result.relation_type;
    const uint32_t items = entry->GetRepeatSubMessageCount(kEntryItemField);
    for (uint32_t j = 0; j < items; ++j) {
      if (std::shared_ptr<basic::CPBMessageDecoder> item =
              entry->GetRepeatSubMessage(kEntryItemField, j)) {
        result.friend_info.SetUserInfoItem(DecodeProfileItem(*item));
      }
    }
    // The caller supplies the time, so all records of one reply carry the same stamp.
    result.friend_info.last_update_time = now_ms;
    results->push_back(std::move(result));
  }
  return reply;
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendInfoCodec::EncodeSetFriendInfoRequest(
    uint64_t own_tiny_id,
    uint64_t friend_tiny_id,
    const std::vector<UserInfoItem>& items) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  std::shared_ptr<basic::CPBMessageEncoder> friend_entry =
      encoder.AddSubMessage(kFriendField);
  friend_entry->AddUInt64(kFriendTinyIDField, friend_tiny_id);
  // The temporary shared pointer lives until the end of the call, which keeps the raw pointer
  // valid while the item is written. With no items the entry holds just the tiny id.
  for (const UserInfoItem& item : items)
    EncodeProfileItem(friend_entry->AddSubMessage(kFriendItemField).get(),
                      item);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendInfoCodec::DecodeSetFriendInfoResponse(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t* tiny_id) {
  *tiny_id = 0;
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      OpenSnsReply(body, &reply);
  if (!decoder)
    return reply;
  // A reply that opens but has no entry is an error here, whereas the read above accepts it and
  // appends nothing. The tiny id stays 0.
  if (decoder->GetRepeatSubMessageCount(kEntryField) == 0)
    return MakeReply(common::ERR_INTERNAL_ERROR, kUnknownServerErrorMessage);
  std::shared_ptr<basic::CPBMessageDecoder> entry =
      decoder->GetRepeatSubMessage(kEntryField, 0);
  *tiny_id = entry->GetUInt64(kEntryTinyIDField);
  // The entry's own outcome replaces the one from OpenSnsReply, so an entry code of 5 is what the
  // caller sees even though the reply opened.
  return MakeReply(static_cast<uint32_t>(entry->GetUInt64(kEntryCodeField)),
                   entry->GetStr(kEntryInfoField));
}

}  // namespace relationship
}  // namespace im
