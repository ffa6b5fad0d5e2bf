/*
 * Builds and reads the bodies for creating, destroying, joining and leaving a group and for
 * inviting and removing its members. Each request is put together in a local encoder whose nested
 * messages are filled before FinishBody serializes the whole. Each response passes through
 * OpenGroupReply, directly or by way of DecodeResultOnly, and its data is looked at only once a
 * decoder came back. The returned dictionary tells success from failure, but out arguments may
 * keep the caller's values even on success, when the reply holds no data message.
 */
#include "core/module/group/codec/group_common_codec.h"

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_util.h"

namespace im {
namespace group {

namespace {

using basic::CPBMessageDecoder;
using basic::CPBMessageEncoder;
using basic::YRCopyOnWriteBuffer;

// Leaves the field out altogether for an empty text. The create request uses this for its optional
// texts; the join, invite and removal requests write theirs even when empty.
void AddIfNotEmpty(CPBMessageEncoder* encoder,
                   uint32_t field,
                   const std::string& text) {
  if (!text.empty())
    encoder->AddStr(field, text);
}

// A body of one text field.
std::unique_ptr<YRCopyOnWriteBuffer> GroupIdBody(const std::string& group_id) {
  CPBMessageEncoder encoder;
  encoder.AddStr(1, group_id);
  return FinishBody(encoder);
}

// The member result of the service's value of one invited user.
int32_t InviteResultFromWire(uint32_t value) {
  // The shift by one keeps 0 free for unknown values. Testing the range before the cast means a
  // large value such as 4294967295 gives 0 and never reaches the signed conversion.
  return value <= 3 ? static_cast<int32_t>(value) + 1 : 0;
}

}  // namespace

GroupCommonCodec::GroupCommonCodec() = default;

GroupCommonCodec::~GroupCommonCodec() = default;

std::unique_ptr<YRCopyOnWriteBuffer> GroupCommonCodec::EncodeCreateGroupRequest(
    const GroupInfo& info,
    const std::vector<GroupMemberInfo>& members) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> group = encoder.AddSubMessage(2);
  AddIfNotEmpty(group.get(), 1, info.group_type);
  AddIfNotEmpty(group.get(), 2, info.group_name);
  for (const GroupMemberInfo& member : members) {
    std::shared_ptr<CPBMessageEncoder> entry = group->AddSubMessage(3);
    entry->AddUInt64(1, member.tiny_id);
    // Any other role is left out, so such a member goes out with the tiny id alone.
    if (member.role == GroupMemberRole::kAdministrator)
      entry->AddUInt32(2, static_cast<uint32_t>(member.role));
  }
  AddIfNotEmpty(group.get(), 4, info.notification);
  AddIfNotEmpty(group.get(), 5, info.introduction);
  AddIfNotEmpty(group.get(), 6, info.face_url);
  AddIfNotEmpty(group.get(), 7, info.group_id);
  // Both tests must hold: a private group drops an option the caller did set, and the
  // value-initialized option is dropped for every group type.
  if (info.group_type != kGroupTypePrivate &&
      info.add_option != GroupAddOption{}) {
    group->AddUInt32(8, GroupAddOptionToWire(info.add_option));
  }
  if (info.member_max_count != 0)
    group->AddUInt32(9, info.member_max_count);
  AddKeyValues(group.get(), 40, info.custom_info);
  return FinishBody(encoder);
}

imbase::Value GroupCommonCodec::DecodeCreateGroupResponse(
    const YRCopyOnWriteBuffer& body,
    std::string* group_id,
    std::string* long_polling_key,
    std::string* recent_member_key) const {
  imbase::Value result;
  // The accepted code yields a decoder too, so the data below is read just as for a result of 0.
  std::unique_ptr<CPBMessageDecoder> reply =
      OpenGroupReply(body, &result, kServerCreateGroupAccepted);
  if (!reply)
    return result;
  // Success without this message leaves the three strings as the caller passed them.
  if (std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(3)) {
    *group_id = data->GetStr(1);
    *long_polling_key = data->GetStr(2);
    *recent_member_key = data->GetStr(3);
  }
  return result;
}

std::unique_ptr<YRCopyOnWriteBuffer> GroupCommonCodec::EncodeDeleteGroupRequest(
    const std::string& group_id) const {
  return GroupIdBody(group_id);
}

imbase::Value GroupCommonCodec::DecodeDeleteGroupResponse(
    const YRCopyOnWriteBuffer& body) const {
  return DecodeResultOnly(body);
}

std::unique_ptr<YRCopyOnWriteBuffer> GroupCommonCodec::EncodeJoinGroupRequest(
    const std::string& group_id,
    const std::string& message) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> join = encoder.AddSubMessage(2);
  join->AddStr(1, group_id);
  join->AddStr(2, message);
  return FinishBody(encoder);
}

imbase::Value GroupCommonCodec::DecodeJoinGroupResponse(
    const YRCopyOnWriteBuffer& body,
    std::string* long_polling_key,
    std::string* recent_member_key,
    bool* flag) const {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(body, &result);
  if (!reply)
    return result;
  // |flag| is written on every success, the keys only when the data message is there. Without data
  // it becomes false; with data, a field 1 of 0 gives true and 1 gives false. A refused reply
  // leaves it untouched.
  std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(3);
  *flag = data && data->GetUInt32(1) == 0;
  if (data) {
    *long_polling_key = data->GetStr(2);
    *recent_member_key = data->GetStr(4);
  }
  return result;
}

std::unique_ptr<YRCopyOnWriteBuffer> GroupCommonCodec::EncodeQuitGroupRequest(
    const std::string& group_id) const {
  return GroupIdBody(group_id);
}

imbase::Value GroupCommonCodec::DecodeQuitGroupResponse(
    const YRCopyOnWriteBuffer& body) const {
  return DecodeResultOnly(body);
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupCommonCodec::EncodeInviteGroupMemberRequest(
    const std::string& group_id,
    const std::vector<uint64_t>& tiny_ids,
    const std::string& extra) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> invite = encoder.AddSubMessage(2);
  invite->AddStr(1, group_id);
  // Each user is a message of its own with the id inside, unlike the removal request, which
  // repeats plain integers under the same field number.
  for (uint64_t tiny_id : tiny_ids)
    invite->AddSubMessage(2)->AddUInt64(1, tiny_id);
  invite->AddStr(4, extra);
  return FinishBody(encoder);
}

imbase::Value GroupCommonCodec::DecodeInviteGroupMemberResponse(
    const YRCopyOnWriteBuffer& body,
    std::string* group_id,
    std::vector<InviteResult>* results) const {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(body, &result);
  if (!reply)
    return result;
  std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(3);
  if (!data)
    return result;
  *group_id = data->GetStr(1);
  const uint32_t count = data->GetRepeatSubMessageCount(2);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries that cannot be read are skipped, so |results| may be shorter than the list of
    // invited users. Match outcomes by tiny id, not by position.
    std::shared_ptr<CPBMessageDecoder> entry = data->GetRepeatSubMessage(2, i);
    if (!entry)
      continue;
    InviteResult member;
    member.tiny_id = entry->GetUInt64(1);
    member.result = InviteResultFromWire(entry->GetUInt32(2));
    // Appends; anything the caller left in the vector stays in front.
    results->push_back(member);
  }
  return result;
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupCommonCodec::EncodeDeleteGroupMemberRequest(
    const std::string& group_id,
    const std::vector<uint64_t>& tiny_ids,
    const std::string& reason) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> removal = encoder.AddSubMessage(2);
  removal->AddStr(1, group_id);
  // Repeated calls with one field number add one value per user; an empty list adds none and the
  // request is still built.
  for (uint64_t tiny_id : tiny_ids)
    removal->AddUInt64(2, tiny_id);
  removal->AddStr(3, reason);
  return FinishBody(encoder);
}

imbase::Value GroupCommonCodec::DecodeDeleteGroupMemberResponse(
    const YRCopyOnWriteBuffer& body,
    std::string* group_id) const {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(body, &result);
  if (!reply)
    return result;
  // Only the group id is decoded. The reply gives the caller no outcome per removed user, unlike
  // an invitation.
  if (std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(3))
    *group_id = data->GetStr(1);
  return result;
}

}  // namespace group
}  // namespace im
