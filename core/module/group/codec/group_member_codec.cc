/*
 * Turns group member queries and changes into request bodies, and their replies into
 * GroupMemberInfo records. The two queries share AddMemberFilter for the fields they ask for and
 * ReadMembers for the records they get back, so a new member field has to be added to both
 * helpers. Each query decode first opens the reply and stops with that result if there is no
 * decoder. The change request is built from a flag word, and its reply is reduced to a result. The
 * class holds no state, so paging is up to the caller, who feeds the decoded cursor into the next
 * request.
 */
#include "core/module/group/codec/group_member_codec.h"

#include <utility>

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
using Flag = GroupMemberInfoModifyParam::ModifyFlag;

// The member filter's fields, into |filter|.
void AddMemberFilter(CPBMessageEncoder* filter,
                     const std::vector<std::string>& custom_keys) {
  filter->AddUInt32(2, 1);
  filter->AddUInt32(5, 1);
  filter->AddUInt32(6, 1);
  filter->AddStr(8, std::string());
  AddCustomKeys(filter, 40, custom_keys);
}

// The member records of |field| of |data|, appended.
void ReadMembers(const CPBMessageDecoder& data,
                 uint32_t field,
                 const std::string& group_id,
                 uint64_t now_ms,
                 std::vector<GroupMemberInfo>* members) {
  // Records are appended in wire order without a check for repeats, so decoding several pages into
  // one vector joins them.
  const uint32_t count = data.GetRepeatSubMessageCount(field);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<CPBMessageDecoder> record =
        data.GetRepeatSubMessage(field, i);
    if (!record)
      continue;
    // The record identifies the member by tiny id only. No user id is set here, so a caller that
    // needs one has to resolve it from tiny_id.
    GroupMemberInfo member;
    member.group_id = group_id;
    member.tiny_id = record->GetUInt64(1);
    member.join_time = record->GetUInt32(2);
    member.role = static_cast<GroupMemberRole>(record->GetUInt32(5));
    member.shutup_time = record->GetUInt32(6);
    member.name_card = record->GetStr(8);
    ReadKeyValues(*record, 40, &member.custom_info);
    // All records of one reply get the same time, the one the caller passed in.
    member.last_update_time = now_ms;
    members->push_back(std::move(member));
  }
}

}  // namespace

GroupMemberCodec::GroupMemberCodec() = default;

GroupMemberCodec::~GroupMemberCodec() = default;

std::unique_ptr<YRCopyOnWriteBuffer>
GroupMemberCodec::EncodeGetGroupMembersRequest(
    const std::string& group_id,
    uint64_t next_sequence,
    GroupMemberFilterFlag filter,
    const std::vector<std::string>& custom_keys) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 2);
  std::shared_ptr<CPBMessageEncoder> query = encoder.AddSubMessage(3);
  query->AddStr(1, group_id);
  std::shared_ptr<CPBMessageEncoder> page = query->AddSubMessage(2);
  page->AddUInt64(1, next_sequence);
  // The filter fields go straight into the page message, next to the cursor in field 1, so the
  // filter must not use field 1 itself.
  AddMemberFilter(page.get(), custom_keys);
  // Field 1 selects owners, 2 administrators, 3 ordinary members.
  std::vector<uint32_t> roles;
  // A filter value outside these four cases leaves the vector empty.
  switch (filter) {
    case GroupMemberFilterFlag::kAll:
      roles = {1, 2, 3};
      break;
    case GroupMemberFilterFlag::kOwner:
      roles = {1};
      break;
    case GroupMemberFilterFlag::kAdministrator:
      roles = {2};
      break;
    case GroupMemberFilterFlag::kCommon:
      roles = {3};
      break;
  }
  // An empty role message is not sent; the field is left out altogether. For kAll the message
  // holds fields 1, 2 and 3, each set to 1; for kAdministrator it holds only field 2.
  if (!roles.empty()) {
    std::shared_ptr<CPBMessageEncoder> role_filter = query->AddSubMessage(3);
    for (uint32_t field : roles)
      role_filter->AddUInt32(field, 1);
  }
  return FinishBody(encoder);
}

imbase::Value GroupMemberCodec::DecodeGetGroupMembersResponse(
    const YRCopyOnWriteBuffer& body,
    uint64_t now_ms,
    std::string* group_id,
    uint64_t* next_sequence,
    std::vector<GroupMemberInfo>* members) const {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(body, &result);
  if (!reply)
    return result;
  *next_sequence = 0;
  // The cursor is already 0 at this point, so a reply without data cannot leave the caller with
  // the cursor of an earlier page. The group id and the members stay as they were.
  std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(4);
  if (!data)
    return result;
  *group_id = data->GetStr(1);
  *next_sequence = data->GetUInt64(2);
  // The group id must have been read before this call, because it is copied from the out argument
  // into every member.
  ReadMembers(*data, 3, *group_id, now_ms, members);
  return result;
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupMemberCodec::EncodeGetMemberInfoRequest(
    const std::string& group_id,
    const std::vector<uint64_t>& tiny_ids,
    const std::vector<std::string>& custom_keys) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 16);
  std::shared_ptr<CPBMessageEncoder> query = encoder.AddSubMessage(6);
  query->AddStr(1, group_id);
  // Each id is added under the same field number, which makes it a repeated field. An empty vector
  // gives a request without ids.
  for (uint64_t tiny_id : tiny_ids)
    query->AddUInt64(2, tiny_id);
  std::shared_ptr<CPBMessageEncoder> filter = query->AddSubMessage(3);
  AddMemberFilter(filter.get(), custom_keys);
  return FinishBody(encoder);
}

imbase::Value GroupMemberCodec::DecodeGetMemberInfoResponse(
    const YRCopyOnWriteBuffer& body,
    uint64_t now_ms,
    std::vector<GroupMemberInfo>* members) const {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(body, &result);
  if (!reply)
    return result;
  std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(7);
  // A successful reply without data appends nothing, so success alone does not mean that a
  // requested member was found.
  if (data)
    ReadMembers(*data, 2, data->GetStr(1), now_ms, members);
  return result;
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupMemberCodec::EncodeSetMemberInfoRequest(
    const std::string& group_id,
    const GroupMemberInfoModifyParam& param) const {
  const GroupMemberInfo& member = param.member_info;
  // Each bit decides whether its field is written at all, which lets the body tell an unchanged
  // field from one set to 0 or to an empty string. With the bits for name card and role set, the
  // change holds fields 1, 5 and 3.
  const uint32_t flag = param.modify_flag;
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> query = encoder.AddSubMessage(2);
  query->AddStr(1, group_id);
  std::shared_ptr<CPBMessageEncoder> change = query->AddSubMessage(2);
  // The tiny id is written whatever the flags say, since it tells whose record changes.
  change->AddUInt64(1, member.tiny_id);
  if (flag & Flag::kModifyNameCard)
    change->AddStr(5, member.name_card);
  if (flag & Flag::kModifyShutupTime)
    change->AddUInt32(4, member.shutup_time);
  if (flag & Flag::kModifyRole)
    change->AddUInt32(3, static_cast<uint32_t>(member.role));
  // The option is converted here, the reverse of the mapping used when the option is read from a
  // reply, whereas the role above is sent as its plain enum number.
  if (flag & Flag::kModifyMessageReceiveOption) {
    change->AddUInt32(
        2, GroupMessageReceiveOptionToWire(member.message_receive_option));
  }
  if (flag & Flag::kModifyCustomInfo)
    AddKeyValues(change.get(), 40, member.custom_info);
  return FinishBody(encoder);
}

imbase::Value GroupMemberCodec::DecodeSetMemberInfoResponse(
    const YRCopyOnWriteBuffer& body) const {
  return DecodeResultOnly(body);
}

}  // namespace group
}  // namespace im
