/*
 * Asks the server for profiles that are newer than the local copies and merges the answer into
 * those copies; it also encodes changes to the own profile. EncodeGetUsersInfoRequest remembers
 * the profiles it sends in sent_, and DecodeGetUsersInfoResponse starts from them, so the request
 * must be encoded first and its reply decoded before the same codec encodes another fetch. The set
 * request and its reply are static and don't touch sent_. Replies to both commands pass through
 * OpenReply, which settles the status before any profile is read.
 */
#include "core/module/relationship/codec/user_info_codec.h"

#include <string>
#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/relationship/codec/relationship_codec_util.h"

namespace im {
namespace relationship {

namespace {

constexpr uint32_t kOwnTinyIDField = 1;
constexpr uint32_t kEntryField = 2;
constexpr uint32_t kEntryTinyIDField = 1;
constexpr uint32_t kEntryStandardSequenceField = 2;
constexpr uint32_t kEntryCustomSequenceField = 3;

// Error fields of these replies; the message can arrive under either of two numbers.
constexpr uint32_t kCodeField = 1001;
constexpr uint32_t kMessageField = 1002;
constexpr uint32_t kOtherMessageField = 1003;
// Top-level lists of the fetch reply: 1 holds changed profiles as nested messages, while 2 and 3
// hold bare tiny ids.
constexpr uint32_t kProfileField = 1;
constexpr uint32_t kAgainField = 2;
constexpr uint32_t kOtherField = 3;
constexpr uint32_t kProfileTinyIDField = 1;
constexpr uint32_t kProfileItemField = 2;
constexpr uint32_t kProfileStandardSequenceField = 5;
constexpr uint32_t kProfileCustomSequenceField = 6;

// Numbers inside an item message, used for the items of a fetched profile and for those of a set
// request.
constexpr uint32_t kItemTagField = 1;
constexpr uint32_t kItemNumberField = 2;
constexpr uint32_t kItemTextField = 3;

constexpr char kSuccessMessage[] = "SUCC";
constexpr char kDecodeFailedMessage[] = "decode response data failed";

// Stores the code as 64 bits, whereas MakeReply takes 32, so a large server code reaches the
// dictionary whole. ReplyCode still narrows it to int when reading it.
imbase::Value MakeProfileReply(uint64_t code, const std::string& message) {
  imbase::Value reply(imbase::Value::Type::kDict);
  reply.SetUint64Key(kReplyErrorCode, code);
  reply.SetStringKey(kReplyErrorMessage, message);
  return reply;
}

// Opens a reply; null with |reply| set to the failure (logged).
std::unique_ptr<basic::CPBMessageDecoder> OpenReply(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* reply) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder) {
    // The log line and the dictionary use different texts: "decode response failed" is logged, and
    // "decode response data failed" is what the caller receives.
    JOV_LOG(kError, kDecodeResponseFailedMessage);
    *reply = MakeProfileReply(common::ERR_DECODE_RESPONSE_FAILED,
                              kDecodeFailedMessage);
    return nullptr;
  }
  const uint64_t code = decoder->GetUInt64(kCodeField);
  if (code != 0) {
    std::string message = decoder->GetStr(kMessageField);
    // Field 1003 is consulted only when 1002 gives no text, so the message in 1002 wins if both
    // are filled.
    if (message.empty())
      message = decoder->GetStr(kOtherMessageField);
    JOV_LOG(kError, common::util::FormatString("error_code:%d|error_message:%s",
                                               static_cast<int>(code),
                                               message.c_str()));
    *reply = MakeProfileReply(code, message);
    return nullptr;
  }
  *reply = MakeProfileReply(0, kSuccessMessage);
  return decoder;
}

// Reads number and text but no text list, unlike DecodeProfileItem. With both present both values
// are stored, and the later check makes the item a string.
UserInfoItem DecodeItem(const basic::CPBMessageDecoder& decoder) {
  UserInfoItem item;
  item.key = decoder.GetStr(kItemTagField);
  if (decoder.Has(kItemNumberField)) {
    item.value_number = decoder.GetUInt64(kItemNumberField);
    item.value_type = UserInfoItem::kValueTypeNumber;
  }
  if (decoder.Has(kItemTextField)) {
    item.value_string = decoder.GetStr(kItemTextField);
    item.value_type = UserInfoItem::kValueTypeString;
  }
  return item;
}

}  // namespace

UserInfoCodec::UserInfoCodec() = default;
UserInfoCodec::~UserInfoCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer>
UserInfoCodec::EncodeGetUsersInfoRequest(
    uint64_t own_tiny_id,
    const std::vector<UserInfo>& profiles) {
  // Dropping the previous request's profiles keeps a reply from being merged into copies that this
  // request didn't send.
  sent_.clear();
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  for (const UserInfo& profile : profiles) {
    std::shared_ptr<basic::CPBMessageEncoder> entry =
        encoder.AddSubMessage(kEntryField);
    entry->AddUInt64(kEntryTinyIDField, profile.tiny_id);
    // The two sequences tell the server which version of the standard and custom fields the caller
    // holds.
    entry->AddUInt64(kEntryStandardSequenceField, profile.standard_sequence);
    entry->AddUInt64(kEntryCustomSequenceField, profile.custom_sequence);
    // Stores the whole profile, not just its sequences, because the reply is applied on top of it.
    // If a tiny id occurs twice, both entries are sent but the later profile is the one
    // remembered.
    sent_[profile.tiny_id] = profile;
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

imbase::Value UserInfoCodec::DecodeGetUsersInfoResponse(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t now_ms,
    std::vector<UserInfo>* updated,
    std::vector<UserInfo>* again,
    std::set<uint64_t>* other) {
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder = OpenReply(body, &reply);
  if (!decoder)
    return reply;
  const uint32_t count = decoder->GetRepeatSubMessageCount(kProfileField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder->GetRepeatSubMessage(kProfileField, i);
    UserInfo profile;
    // An entry is usable only if its user was in the last request, as there is otherwise no local
    // profile to build on. A bad entry is logged and skipped, and the rest of the reply still
    // counts.
    if (!entry ||
        !GetLocalUserInfo(entry->GetUInt64(kProfileTinyIDField), &profile)) {
      JOV_LOG(kError, "unimpossible, may be server error!!!");
      continue;
    }
    const uint32_t items = entry->GetRepeatSubMessageCount(kProfileItemField);
    for (uint32_t j = 0; j < items; ++j) {
      if (std::shared_ptr<basic::CPBMessageDecoder> item =
              entry->GetRepeatSubMessage(kProfileItemField, j)) {
        // Items are laid over the copy that was sent, so the reply needs to carry just the
        // changes. If user 7 was sent with a name and a remark and the reply holds a new name, the
        // remark stays.
        profile.SetUserInfoItem(DecodeItem(*item));
      }
    }
    // The new sequences are stored along with the new items, so that the next request built from
    // this profile reports the version it now holds.
    profile.standard_sequence = entry->GetUInt64(kProfileStandardSequenceField);
    profile.custom_sequence = entry->GetUInt64(kProfileCustomSequenceField);
    profile.last_update_time = now_ms;
    updated->push_back(std::move(profile));
  }
  // Users listed here come back exactly as they were sent, with their old sequences and update
  // time, and therefore can go straight into another request.
  const uint32_t again_count = decoder->GetRepeatUInt64Count(kAgainField);
  for (uint32_t i = 0; i < again_count; ++i) {
    UserInfo profile;
    if (!GetLocalUserInfo(decoder->GetRepeatUInt64(kAgainField, i), &profile)) {
      JOV_LOG(kError, "unimpossible, may be server error!!!");
      continue;
    }
    again->push_back(std::move(profile));
  }
  // These ids are passed on without a lookup in sent_, so one that was never asked for is accepted
  // too. The set merges repeats.
  const uint32_t other_count = decoder->GetRepeatUInt64Count(kOtherField);
  for (uint32_t i = 0; i < other_count; ++i)
    other->insert(decoder->GetRepeatUInt64(kOtherField, i));
  return reply;
}

// Hands out a copy and leaves the remembered profile as it was sent; info is untouched when the
// tiny id is unknown.
bool UserInfoCodec::GetLocalUserInfo(uint64_t tiny_id, UserInfo* info) const {
  auto found = sent_.find(tiny_id);
  if (found == sent_.end())
    return false;
  *info = found->second;
  return true;
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
UserInfoCodec::EncodeSetUserInfoRequest(
    uint64_t own_tiny_id,
    const std::vector<UserInfoItem>& items) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  for (const UserInfoItem& item : items) {
    std::shared_ptr<basic::CPBMessageEncoder> entry =
        encoder.AddSubMessage(kEntryField);
    entry->AddStr(kItemTagField, item.key);
    // An item that is neither number nor string, such as a string list, sends its tag without a
    // value.
    if (item.value_type == UserInfoItem::kValueTypeNumber)
      entry->AddUInt64(kItemNumberField, item.value_number);
    else if (item.value_type == UserInfoItem::kValueTypeString)
      entry->AddStr(kItemTextField, item.value_string);
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value UserInfoCodec::DecodeSetUserInfoResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  imbase::Value reply;
  // OpenReply fills the dictionary whether or not it returns a decoder, and a set reply has
  // nothing further to read.
  OpenReply(body, &reply);
  return reply;
}

}  // namespace relationship
}  // namespace im
