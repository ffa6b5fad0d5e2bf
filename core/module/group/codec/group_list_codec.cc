/*
 * Builds the request for one page of the user's joined groups and merges the reply into the
 * caller's map. A caller walks the list by passing the cursor from one decode into the next encode
 * until the complete flag is set. OpenGroupReply runs first in a decode: without a decoder from
 * it, its result goes back and no out argument is touched. ReadOwnMember fills the membership part
 * of a new group whose entry carries one.
 */
#include "core/module/group/codec/group_list_codec.h"

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_util.h"

namespace im {
namespace group {

namespace {

using basic::CPBMessageDecoder;
using basic::CPBMessageEncoder;

// Copies only what the wire record holds; the caller sets the ids. The role keeps its wire number
// through a plain cast, while the receive option passes through a conversion.
void ReadOwnMember(const CPBMessageDecoder& fields, GroupMemberInfo* member) {
  member->name_card = fields.GetStr(7);
  member->join_time = fields.GetUInt32(2);
  member->message_read_sequence = fields.GetUInt32(4);
  member->role = static_cast<GroupMemberRole>(fields.GetUInt32(5));
  member->message_receive_option =
      GroupMessageReceiveOptionFromWire(fields.GetUInt32(3));
  const uint32_t count = fields.GetRepeatUInt32Count(8);
  for (uint32_t i = 0; i < count; ++i) {
    // Zeros are skipped: 7, 0, 9 on the wire inserts 7 and 9.
    if (const uint32_t sequence = fields.GetRepeatUInt32(8, i))
      member->ignored_unread_sequence.insert(sequence);
  }
}

}  // namespace

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
GroupListCodec::EncodeGetJoinedGroupListRequest(uint64_t cursor) {
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> query = encoder.AddSubMessage(2);
  // The cursor goes out twice, cut to 32 bits here and whole in field 10: 4294967301 becomes 5
  // here.
  query->AddUInt32(3, static_cast<uint32_t>(cursor));
  query->AddUInt32(2, kPageSize);
  query->AddUInt32(9, 1);
  query->AddInt64(10, static_cast<int64_t>(cursor));
  std::shared_ptr<CPBMessageEncoder> filter = query->AddSubMessage(1);
  filter->AddStr(1, std::string());
  filter->AddUInt64(21, 0);
  std::shared_ptr<CPBMessageEncoder> own = filter->AddSubMessage(20);
  own->AddStr(7, std::string());
  for (uint32_t field : {2u, 3u, 4u, 5u, 8u})
    own->AddUInt32(field, 0);
  return FinishBody(encoder);
}

// static
imbase::Value GroupListCodec::DecodeGetJoinedGroupListResponse(
    const basic::YRCopyOnWriteBuffer& body,
    const std::string& self_user_id,
    uint64_t self_tiny_id,
    bool* complete,
    uint64_t* cursor,
    std::map<std::string, GroupInfo>* groups) {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(body, &result);
  if (!reply)
    return result;
  std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(3);
  if (!data) {
    *complete = false;
    return result;
  }
  *complete = data->GetUInt32(3) != 0;
  *cursor = data->GetUInt64(4);
  const uint32_t count = data->GetRepeatSubMessageCount(1);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<CPBMessageDecoder> entry = data->GetRepeatSubMessage(1, i);
    if (!entry)
      continue;
    const std::string& group_id = entry->GetStr(1);
    // This test must come before operator[], which would create the entry. The map may already
    // hold earlier pages, so a group sent again later keeps its first data.
    if (group_id.empty() || groups->count(group_id))
      continue;
    GroupInfo& info = (*groups)[group_id];
    info.group_id = group_id;
    info.message_revoke_timestamp = entry->GetUInt64(21);
    // A group without this record is still listed, with its self info left at the defaults.
    if (std::shared_ptr<CPBMessageDecoder> own = entry->GetSubMessage(20)) {
      info.group_self_info.group_id = group_id;
      info.group_self_info.user_id = self_user_id;
      info.group_self_info.tiny_id = self_tiny_id;
      ReadOwnMember(*own, &info.group_self_info);
    }
  }
  return result;
}

}  // namespace group
}  // namespace im
