/*
 * Translates group profiles, the user's own member record and profile changes between the group
 * structures and their wire fields. Both profile queries decode through DecodeEntries, which
 * checks the reply, makes a map entry for each new group id and hands it to the reader that knows
 * that reply's numbering. A query's filter and its reader name the same fields by number and have
 * to change together. Overall success says nothing about a single group, whose own result code
 * sits in its map entry.
 */
#include "core/module/group/codec/group_info_codec.h"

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

using Flag = GroupInfoModifyParam::ModifyFlag;

// Serves two purposes: with an empty value inside a filter it asks for |key|, with a real value
// inside the changes it sets it.
void AddAppDefined(CPBMessageEncoder* encoder,
                   const char* key,
                   const std::string& value) {
  std::shared_ptr<CPBMessageEncoder> entry = encoder->AddSubMessage(50);
  entry->AddStr(1, key);
  entry->AddStr(2, value);
}

// A new result for |group_id| unless |results| holds one; null then.
GroupInfoGetResult* NewResult(
    std::map<std::string, GroupInfoGetResult>* results,
    const std::string& group_id) {
  // The callers treat null as "skip this entry", which covers both an empty id and a repeated one.
  if (group_id.empty())
    return nullptr;
  // Entries that were in |results| before the call count as well: they are kept as they are, not
  // refreshed from the reply.
  auto [it, inserted] = results->try_emplace(group_id);
  if (!inserted)
    return nullptr;
  // The id is stored at both levels here because the readers do not set it. The returned pointer
  // belongs to |results| and stays valid while further groups are inserted, as std::map does not
  // move its elements.
  it->second.group_id = group_id;
  it->second.group_info.group_id = group_id;
  return &it->second;
}

// The fields are copied whatever the entry's result code is, so check result_code before relying
// on the profile.
void ReadBaseEntry(const CPBMessageDecoder& entry, GroupInfoGetResult* result) {
  result->result_code = static_cast<int32_t>(entry.GetUInt32(2));
  result->result_info = entry.GetStr(18);
  GroupInfo& info = result->group_info;
  info.group_name = entry.GetStr(3);
  info.group_type = entry.GetStr(17);
  info.face_url = entry.GetStr(15);
  info.notification = entry.GetStr(13);
  info.introduction = entry.GetStr(14);
  info.create_time = entry.GetUInt32(4);
  info.owner_tiny_id = entry.GetUInt64(5);
  info.member_count = entry.GetUInt32(11);
  info.member_max_count = entry.GetUInt32(12);
  info.member_online_count = entry.GetUInt32(20);
  info.add_option = GroupAddOptionFromWire(entry.GetUInt32(16));
  info.is_all_shutup = entry.GetUInt32(21) != 0;
  info.group_info_sequence = entry.GetUInt32(6);
  info.group_info_timestamp = entry.GetUInt32(7);
  info.last_message_timestamp = entry.GetUInt32(9);
  info.next_message_sequence = entry.GetUInt32(8);
  // Collected in a local map first, because these two values become booleans and must not show up
  // among the custom information.
  std::map<std::string, std::string> app_defined;
  ReadKeyValues(entry, 50, &app_defined);
  // The wire value is the opposite of the member: "1" makes the group not searchable, any other
  // text makes it searchable. When the key is missing the member keeps its initial value.
  if (auto it = app_defined.find(kGroupUnSearchable); it != app_defined.end())
    info.is_group_searchable = it->second != "1";
  // Not inverted, unlike the value above: "1" gives true, and "0" or an empty text gives false.
  if (auto it = app_defined.find(kGroupMemberVisibility);
      it != app_defined.end()) {
    info.is_group_member_visiable = it->second == "1";
  }
  ReadKeyValues(entry, 40, &info.custom_info);
}

void ReadPublicEntry(const CPBMessageDecoder& entry,
                     GroupInfoGetResult* result) {
  // The result is nested here instead of lying flat in the entry. When it is absent, code and info
  // keep their initial values.
  if (std::shared_ptr<CPBMessageDecoder> code = entry.GetSubMessage(127)) {
    result->result_code = static_cast<int32_t>(code->GetUInt32(1));
    result->result_info = code->GetStr(2);
  }
  // The numbering is not that of ReadBaseEntry: field 3 is the type here and the name there, field
  // 6 the member count here and the profile sequence there. What this reply lacks, such as the
  // notification, keeps its initial value.
  GroupInfo& info = result->group_info;
  info.group_name = entry.GetStr(2);
  info.group_type = entry.GetStr(3);
  info.face_url = entry.GetStr(11);
  info.introduction = entry.GetStr(10);
  info.create_time = entry.GetUInt32(4);
  info.owner_tiny_id = entry.GetUInt64(5);
  info.member_count = entry.GetUInt32(6);
  info.member_max_count = entry.GetUInt32(7);
  info.member_online_count = entry.GetUInt32(14);
  info.add_option = GroupAddOptionFromWire(entry.GetUInt32(12));
  ReadKeyValues(entry, 99, &info.custom_info);
}

// Reads the entries of field 1 of the reply's field 3.
imbase::Value DecodeEntries(const YRCopyOnWriteBuffer& body,
                            std::map<std::string, GroupInfoGetResult>* results,
                            void (*read)(const CPBMessageDecoder&,
                                         GroupInfoGetResult*)) {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(body, &result);
  if (!reply)
    return result;
  // A reply without data is a success that adds nothing to |results|.
  std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(3);
  if (!data)
    return result;
  const uint32_t count = data->GetRepeatSubMessageCount(1);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<CPBMessageDecoder> entry = data->GetRepeatSubMessage(1, i);
    if (!entry)
      continue;
    // |read| runs only on a fresh result, so a second entry for the same group cannot overwrite
    // the first.
    if (GroupInfoGetResult* target = NewResult(results, entry->GetStr(1)))
      read(*entry, target);
  }
  return result;
}

// A reply whose field 2 is the group id.
imbase::Value DecodeGroupIdReply(const YRCopyOnWriteBuffer& body,
                                 std::string* group_id) {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(body, &result);
  // The group id lies directly in the reply, not inside a data message. On failure |group_id| is
  // left alone.
  if (reply)
    *group_id = reply->GetStr(2);
  return result;
}

}  // namespace

GroupInfoCodec::GroupInfoCodec() = default;

GroupInfoCodec::~GroupInfoCodec() = default;

std::unique_ptr<YRCopyOnWriteBuffer>
GroupInfoCodec::EncodeGetGroupBaseInfoRequest(
    const std::vector<std::string>& group_ids,
    const std::vector<std::string>& custom_keys) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> query = encoder.AddSubMessage(2);
  for (const std::string& group_id : group_ids)
    query->AddStr(1, group_id);
  std::shared_ptr<CPBMessageEncoder> filter = query->AddSubMessage(2);
  // The values are placeholders that name a wanted field: an empty text for strings, 1 for
  // numbers. A field newly read in ReadBaseEntry needs its mark here too; the result code and
  // info, fields 2 and 18, are read without one.
  filter->AddStr(3, std::string());
  filter->AddUInt32(4, 1);
  filter->AddUInt64(5, 1);
  for (uint32_t field = 6; field <= 12; ++field)
    filter->AddUInt32(field, 1);
  filter->AddStr(13, std::string());
  filter->AddStr(14, std::string());
  filter->AddStr(15, std::string());
  filter->AddUInt32(16, 1);
  filter->AddStr(17, std::string());
  filter->AddUInt32(20, 1);
  filter->AddUInt32(21, 1);
  AddCustomKeys(filter.get(), 40, custom_keys);
  // The same two keys ReadBaseEntry looks up in field 50.
  AddAppDefined(filter.get(), kGroupMemberVisibility, std::string());
  AddAppDefined(filter.get(), kGroupUnSearchable, std::string());
  return FinishBody(encoder);
}

imbase::Value GroupInfoCodec::DecodeGetGroupBaseInfoResponse(
    const YRCopyOnWriteBuffer& body,
    std::map<std::string, GroupInfoGetResult>* results) const {
  return DecodeEntries(body, results, &ReadBaseEntry);
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupInfoCodec::EncodeGetGroupSelfInfoRequest(
    const std::string& group_id,
    const std::vector<std::string>& custom_keys) const {
  CPBMessageEncoder encoder;
  // This number and the query's field go together: 8 with field 5 here, 1 with field 2 in the base
  // form.
  encoder.AddUInt32(1, 8);
  std::shared_ptr<CPBMessageEncoder> query = encoder.AddSubMessage(5);
  query->AddStr(1, group_id);
  std::shared_ptr<CPBMessageEncoder> filter = query->AddSubMessage(2);
  for (uint32_t field = 2; field <= 7; ++field)
    filter->AddUInt32(field, 1);
  filter->AddStr(8, std::string());
  filter->AddUInt32(9, 1);
  // Marked with 0 where the other numbers take 1. The decode reads this field as a repeated value.
  filter->AddUInt32(11, 0);
  AddCustomKeys(filter.get(), 40, custom_keys);
  return FinishBody(encoder);
}

imbase::Value GroupInfoCodec::DecodeGetGroupSelfInfoResponse(
    const YRCopyOnWriteBuffer& body,
    const std::string& self_user_id,
    uint64_t self_tiny_id,
    std::string* group_id,
    GroupMemberInfo* member) const {
  imbase::Value result;
  // The own record is asked for while a group's profile is fetched: a group
  // dismissed meanwhile is no fault.
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(
      body, &result, 0, kDecodeFailedMessage, kServerGroupNotFound);
  // A group that no longer exists also ends here, with the server's code in |result|; only its log
  // level is lower.
  if (!reply)
    return result;
  // Success without this message leaves |group_id| and |member| untouched, so a result of 0 alone
  // does not prove that they were filled.
  std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(6);
  if (!data)
    return result;
  *group_id = data->GetStr(1);
  // Built aside and moved over the caller's record as a whole, so no old custom entries or ignored
  // sequences survive in |member|.
  GroupMemberInfo record;
  record.group_id = *group_id;
  record.user_id = self_user_id;
  record.tiny_id = self_tiny_id;
  // Without the member fields the record still replaces |member|, holding just the ids and initial
  // values.
  if (std::shared_ptr<CPBMessageDecoder> fields = data->GetSubMessage(2)) {
    record.name_card = fields->GetStr(8);
    record.join_time = fields->GetUInt32(2);
    record.message_read_sequence = fields->GetUInt32(4);
    record.shutup_time = fields->GetUInt32(6);
    // The role is the wire number itself, whereas the receive option goes through a mapping
    // function.
    record.role = static_cast<GroupMemberRole>(fields->GetUInt32(5));
    record.message_receive_option =
        GroupMessageReceiveOptionFromWire(fields->GetUInt32(3));
    ReadKeyValues(*fields, 40, &record.custom_info);
    const uint32_t count = fields->GetRepeatUInt32Count(11);
    for (uint32_t i = 0; i < count; ++i) {
      // Zeros are dropped: 5, 0, 9 inserts 5 and 9.
      if (const uint32_t sequence = fields->GetRepeatUInt32(11, i))
        record.ignored_unread_sequence.insert(sequence);
    }
  }
  *member = std::move(record);
  return result;
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupInfoCodec::EncodeGetGroupPublicInfoRequest(
    const std::vector<std::string>& group_ids,
    const std::vector<std::string>& custom_keys) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> query = encoder.AddSubMessage(2);
  for (const std::string& group_id : group_ids)
    query->AddStr(1, group_id);
  // Marks fields by ReadPublicEntry's numbering, so the lines of the base filter cannot be reused
  // here. Custom keys, for one, go under 99 and not 40.
  std::shared_ptr<CPBMessageEncoder> filter = query->AddSubMessage(2);
  filter->AddStr(2, std::string());
  filter->AddStr(3, std::string());
  filter->AddUInt32(4, 1);
  filter->AddUInt64(5, 1);
  filter->AddUInt32(6, 1);
  filter->AddUInt32(7, 1);
  filter->AddStr(10, std::string());
  filter->AddStr(11, std::string());
  filter->AddUInt32(12, 1);
  filter->AddUInt32(14, 1);
  AddCustomKeys(filter.get(), 99, custom_keys);
  return FinishBody(encoder);
}

imbase::Value GroupInfoCodec::DecodeGetGroupPublicInfoResponse(
    const YRCopyOnWriteBuffer& body,
    std::map<std::string, GroupInfoGetResult>* results) const {
  return DecodeEntries(body, results, &ReadPublicEntry);
}

std::unique_ptr<YRCopyOnWriteBuffer> GroupInfoCodec::EncodeSetGroupInfoRequest(
    const GroupInfoModifyParam& param) const {
  const GroupInfo& info = param.group_info;
  // Each bit is tested on its own and several may be set. A member whose bit is clear is not sent,
  // whatever |info| holds.
  const uint32_t flag = param.modify_flag;
  CPBMessageEncoder encoder;
  encoder.AddStr(1, info.group_id);
  // Added even when no bit is set; the request then carries an empty changes message.
  std::shared_ptr<CPBMessageEncoder> changes = encoder.AddSubMessage(2);
  // With its bit set, a text is written even when empty, unlike in the create request.
  if (flag & Flag::kModifyGroupName)
    changes->AddStr(1, info.group_name);
  if (flag & Flag::kModifyNotification)
    changes->AddStr(2, info.notification);
  if (flag & Flag::kModifyIntroduction)
    changes->AddStr(3, info.introduction);
  if (flag & Flag::kModifyFaceUrl)
    changes->AddStr(4, info.face_url);
  // The bit alone is not enough: an unset option is left out even then.
  if ((flag & Flag::kModifyAddOption) && info.add_option != GroupAddOption{})
    changes->AddUInt32(8, GroupAddOptionToWire(info.add_option));
  // Written even when 0, since the bit and not the value decides.
  if (flag & Flag::kModifyMaxMemberCount)
    changes->AddUInt32(9, info.member_max_count);
  if (flag & Flag::kModifyVisible) {
    AddAppDefined(changes.get(), kGroupMemberVisibility,
                  info.is_group_member_visiable ? "1" : "0");
  }
  // Inverted to match ReadBaseEntry: a searchable group sends "0", one that is not sends "1".
  if (flag & Flag::kModifySearchable) {
    AddAppDefined(changes.get(), kGroupUnSearchable,
                  info.is_group_searchable ? "0" : "1");
  }
  // Turning the mute off has to send an explicit 0; leaving the field out means no change was
  // asked for.
  if (flag & Flag::kModifyAllShutup)
    changes->AddUInt32(11, info.is_all_shutup ? 1 : 0);
  // Sends only the entries in the map. An empty map writes nothing, even with the bit set.
  if (flag & Flag::kModifyCustomInfo)
    AddKeyValues(changes.get(), 40, info.custom_info);
  return FinishBody(encoder);
}

imbase::Value GroupInfoCodec::DecodeSetGroupInfoResponse(
    const YRCopyOnWriteBuffer& body,
    std::string* group_id) const {
  return DecodeGroupIdReply(body, group_id);
}

std::unique_ptr<YRCopyOnWriteBuffer> GroupInfoCodec::EncodeSetGroupOwnerRequest(
    const std::string& group_id,
    uint64_t new_owner_tiny_id) const {
  CPBMessageEncoder encoder;
  encoder.AddStr(1, group_id);
  // Sits beside the group id at the top level; this request has neither the leading number nor the
  // nested message of the queries.
  encoder.AddUInt64(2, new_owner_tiny_id);
  return FinishBody(encoder);
}

imbase::Value GroupInfoCodec::DecodeSetGroupOwnerResponse(
    const YRCopyOnWriteBuffer& body,
    std::string* group_id) const {
  return DecodeGroupIdReply(body, group_id);
}

}  // namespace group
}  // namespace im
