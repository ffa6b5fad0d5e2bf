/*
 * Converts a message to and from the record kept in local storage. Encode builds the whole record
 * in memory, checks its size and only then fills the output; Decode parses the outer record,
 * copies the fields and nested records into the message, and leaves the elements to the element
 * codec in both directions. A nested part that cannot be read is counted rather than treated as
 * failure, and the total is logged once at the end.
 */
#include "core/module/utility/message_storage_codec.h"

#include <memory>
#include <string>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/message_record_reader.h"

namespace im {

namespace {

using basic::CPBMessageDecoder;
using basic::CPBMessageEncoder;

// Shared by Encode and Decode. Records already stored use these numbers, so changing or reusing
// one would make them read wrongly.
enum RecordField : uint32_t {
  kElements = 1,
  kLocalCustomNumber = 2,
  kLocalCustomData = 3,
  kSenderProfile = 4,
  kSenderMember = 5,
  kOfflinePush = 6,
  kGroupAt = 7,
  kCloudCustomData = 8,
  kFlags = 9,
};

// Sign-extends first, the protobuf form of a negative int32: -1 becomes 0xFFFFFFFFFFFFFFFF, not
// 0xFFFFFFFF. Decode reads these fields back with GetInt32.
uint64_t Widen(int32_t value) {
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}

}  // namespace

bool MessageStorageCodec::Encode(const Message* message,
                                 std::vector<uint8_t>& out) const {
  if (!message) {
    JOV_LOG(kError, "message is null");
    return false;
  }
  // Fields are added in ascending order, the order they are written in,
  // so that the encoder has nothing to sort.
  CPBMessageEncoder encoder;
  element_codec_.Encode(encoder, kElements, message);
  encoder.AddInt32(kLocalCustomNumber, message->local_custom_number);
  encoder.AddStr(kLocalCustomData, message->local_custom_string);

  std::shared_ptr<CPBMessageEncoder> profile =
      encoder.AddSubMessage(kSenderProfile);
  const FriendInfo& sender = message->sender_user_info;
  profile->AddStr(1, sender.user_id);
  profile->AddStr(2, sender.nick_name);
  profile->AddStr(3, sender.face_url);
  profile->AddUInt32(5, sender.level);
  profile->AddUInt32(6, sender.role);

  std::shared_ptr<CPBMessageEncoder> member =
      encoder.AddSubMessage(kSenderMember);
  const GroupMemberInfo& member_info = message->sender_group_member_info;
  member->AddStr(1, member_info.user_id);
  member->AddUInt64(
      2, Widen(static_cast<int32_t>(member_info.message_receive_option)));
  member->AddStr(3, member_info.name_card);
  member->AddUInt64(4, Widen(static_cast<int32_t>(member_info.role)));

  // Only the description and extension are stored. The sub-record's presence also carries
  // has_offline_push_info, which Decode sets when it finds one.
  if (message->has_offline_push_info) {
    std::shared_ptr<CPBMessageEncoder> push =
        encoder.AddSubMessage(kOfflinePush);
    push->AddStr(1, message->offline_push_info.description);
    push->AddStr(2, message->offline_push_info.extension);
  }
  for (const MessageGroupAtInfo& at : message->group_at_info_list) {
    std::shared_ptr<CPBMessageEncoder> entry = encoder.AddSubMessage(kGroupAt);
    entry->AddStr(1, at.user_id);
    entry->AddUInt64(2, at.tiny_id);
    entry->AddUInt32(3, at.is_at_all ? 1 : 0);
  }
  encoder.AddStr(kCloudCustomData, message->cloud_custom_string);
  encoder.AddSubMessage(kFlags)->AddUInt32(
      1, message->excluded_from_unread_count ? 1 : 0);

  // Checked before the output is resized, so a record of unfit size leaves the caller's buffer as
  // it was; a failure while writing empties it instead.
  const uint32_t size = encoder.BytesSize();
  if (size == 0 || size > kMaxRecordSize) {
    JOV_LOG(kError, common::util::FormatString("invalid byte_size:%u", size));
    return false;
  }
  out.resize(size);
  if (!encoder.Encode(out.data(), out.size())) {
    JOV_LOG(kError, "encode buffer failed");
    out.clear();
    return false;
  }
  return true;
}

bool MessageStorageCodec::Decode(const std::vector<uint8_t>& in,
                                 Message& message) const {
  return Decode(in.data(), in.size(), message);
}

// False means that there was no data or that the outer record did not parse, and the message is
// then untouched. Mentions and elements are appended and the push flag is only ever set, so pass a
// fresh message to avoid mixing in earlier content.
bool MessageStorageCodec::Decode(const uint8_t* data,
                                 size_t size,
                                 Message& message) const {
  CPBMessageDecoder decoder;
  if (!data || size == 0 || !decoder.Decode(data, size))
    return false;

  uint32_t unreadable = 0;
  message.SetOnlineOnly(false);
  message.local_custom_number = decoder.GetInt32(kLocalCustomNumber);
  message.local_custom_string = decoder.GetStr(kLocalCustomData);
  message.cloud_custom_string = decoder.GetStr(kCloudCustomData);
  if (auto profile =
          record_reader::Parse(decoder, kSenderProfile, unreadable)) {
    FriendInfo& sender = message.sender_user_info;
    sender.user_id = profile->GetStr(1);
    sender.nick_name = profile->GetStr(2);
    sender.face_url = profile->GetStr(3);
    sender.role = profile->GetUInt32(6);
    sender.level = profile->GetUInt32(5);
  }
  if (auto member = record_reader::Parse(decoder, kSenderMember, unreadable)) {
    GroupMemberInfo& info = message.sender_group_member_info;
    info.user_id = member->GetStr(1);
    info.name_card = member->GetStr(3);
    info.message_receive_option =
        static_cast<GroupMessageReceiveOption>(member->GetInt32(2));
    info.role = static_cast<GroupMemberRole>(member->GetInt32(4));
  }
  if (auto push = record_reader::Parse(decoder, kOfflinePush, unreadable)) {
    message.offline_push_info.description = push->GetStr(1);
    message.offline_push_info.extension = push->GetStr(2);
    message.has_offline_push_info = true;
  }
  const uint32_t at_count = decoder.GetRepeatStrCount(kGroupAt);
  // Numbers stored under the mention field are counted apart from records: two records and one
  // number give two passes of the loop and one unreadable part.
  unreadable += decoder.GetRepeatUInt64Count(kGroupAt);
  for (uint32_t i = 0; i < at_count; ++i) {
    std::unique_ptr<CPBMessageDecoder> entry =
        record_reader::Parse(decoder.GetRepeatStr(kGroupAt, i), unreadable);
    if (!entry)
      continue;
    MessageGroupAtInfo at;
    at.user_id = entry->GetStr(1);
    at.tiny_id = entry->GetUInt64(2);
    at.is_at_all = entry->GetUInt32(3) != 0;
    message.group_at_info_list.push_back(std::move(at));
  }
  if (auto flags = record_reader::Parse(decoder, kFlags, unreadable))
    message.excluded_from_unread_count = flags->GetUInt32(1) == 1;
  // Must come before the check below, which reports both the final total and the number of
  // elements in the message.
  unreadable += element_codec_.DecodeElements(decoder, kElements, message);

  if (unreadable > 0) {
    JOV_LOG(kError,
            common::util::FormatString(
                "stored message partly unreadable|parts skipped:%u|elements "
                "read:%zu|message_id:%s",
                unreadable, message.elements.size(),
                message.GetMessageUniqueID().c_str()));
  }
  return true;
}

}  // namespace im
