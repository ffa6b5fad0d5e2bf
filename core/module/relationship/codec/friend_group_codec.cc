/*
 * Encodes and decodes the commands that read, create, delete and change friend groups. The
 * functions are static and independent, so no order of calls is needed beyond pairing a reply with
 * the decoder for its command. Group reads are unpacked here into names and member ids, while
 * create and update replies go through a shared result decoder that is told where the code and
 * info fields are. Repeated fields are written by adding the same field number once per element.
 */
#include "core/module/relationship/codec/friend_group_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/module/relationship/codec/relationship_codec_util.h"

namespace im {
namespace relationship {

namespace {

constexpr uint32_t kOwnTinyIDField = 1;

// "Sns.GroupGet_PB".
constexpr uint32_t kGetZeroField = 2;
// Takes a word, not a flag, so it is written with AddStr.
constexpr uint32_t kGetNeedFriendField = 3;
constexpr uint32_t kGetNamesField = 4;
constexpr char kNeedFriendWord[] = "Need_Friend_Type_Yes";
constexpr uint32_t kGroupField = 1;
constexpr uint32_t kGroupNameField = 1;
// Field 2 of a group item is not read, hence the jump from 1 to 3.
constexpr uint32_t kGroupMemberField = 3;

// "Sns.GroupAdd_PB" and "Sns.GroupDelete_PB".
constexpr uint32_t kNameField = 2;
// Used by the create request alone; the delete request has no fields beyond the own id and the
// names.
constexpr uint32_t kCreateMemberField = 3;

// "Sns.GroupUpdate_PB".
constexpr uint32_t kNewNameField = 3;
// The member changes are sub messages, and the two numbers below apply inside one of them.
constexpr uint32_t kMoveField = 4;
constexpr uint32_t kMoveTinyIDField = 1;
constexpr uint32_t kMoveWordField = 2;

// Fields of a result item: the create reply's and the update reply's.
constexpr uint32_t kCreateCodeField = 2;
constexpr uint32_t kCreateInfoField = 3;
// One higher than in the create reply; using the create numbers here would read the wrong fields
// of an update result.
constexpr uint32_t kUpdateCodeField = 3;
constexpr uint32_t kUpdateInfoField = 4;

}  // namespace

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendGroupCodec::EncodeGetFriendGroupRequest(
    uint64_t own_tiny_id,
    const std::vector<std::string>& group_names) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  // The zero is passed explicitly as part of the request layout, not taken from the caller.
  encoder.AddUInt64(kGetZeroField, 0);
  encoder.AddStr(kGetNeedFriendField, kNeedFriendWord);
  // An empty list adds no entry, so the request then carries just the three fixed fields.
  for (const std::string& name : group_names)
    encoder.AddStr(kGetNamesField, name);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendGroupCodec::DecodeGetFriendGroupResponse(
    const basic::YRCopyOnWriteBuffer& body,
    std::vector<FriendGroup>* groups) {
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      OpenSnsReply(body, &reply);
  if (!decoder)
    return reply;
  const uint32_t count = decoder->GetRepeatSubMessageCount(kGroupField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> item =
        decoder->GetRepeatSubMessage(kGroupField, i);
    if (!item)
      continue;
    FriendGroup group;
    group.group_name = item->GetStr(kGroupNameField);
    // Members are plain numbers, not sub messages, so they are read by index without the null
    // check that the group items need.
    const uint32_t members = item->GetRepeatUInt64Count(kGroupMemberField);
    for (uint32_t j = 0; j < members; ++j)
      group.tiny_id_list.push_back(item->GetRepeatUInt64(kGroupMemberField, j));
    // A group without members is still appended, with an empty id list, so the caller can see that
    // it exists.
    groups->push_back(std::move(group));
  }
  return reply;
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendGroupCodec::EncodeCreateFriendGroupRequest(
    uint64_t own_tiny_id,
    const std::string& group_name,
    const std::vector<uint64_t>& tiny_ids) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  encoder.AddStr(kNameField, group_name);
  // Three ids give three entries with number 3; an empty list creates the request with a name and
  // no members.
  for (uint64_t tiny_id : tiny_ids)
    encoder.AddUInt64(kCreateMemberField, tiny_id);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendGroupCodec::DecodeCreateFriendGroupResponse(
    const basic::YRCopyOnWriteBuffer& body,
    std::vector<FriendOperationResult>* results) {
  return DecodeOperationResults(body, kCreateCodeField, kCreateInfoField,
                                results);
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendGroupCodec::EncodeDeleteFriendGroupRequest(
    uint64_t own_tiny_id,
    const std::vector<std::string>& group_names) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  // The same field that holds the single name in a create request is repeated here, once per group
  // to delete.
  for (const std::string& name : group_names)
    encoder.AddStr(kNameField, name);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendGroupCodec::DecodeDeleteFriendGroupResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  return DecodeSnsReply(body);
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendGroupCodec::EncodeModifyFriendGroupRequest(
    uint64_t own_tiny_id,
    const std::string& group_name,
    const std::string& new_name,
    bool add,
    const std::vector<uint64_t>& tiny_ids) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  encoder.AddStr(kNameField, group_name);
  // An empty new name means no rename. The field is left out, so a call that just moves members
  // does not send an empty name.
  if (!new_name.empty())
    encoder.AddStr(kNewNameField, new_name);
  // With no ids the request has no member changes and can serve as a pure rename.
  for (uint64_t tiny_id : tiny_ids) {
    std::shared_ptr<basic::CPBMessageEncoder> move =
        encoder.AddSubMessage(kMoveField);
    move->AddUInt64(kMoveTinyIDField, tiny_id);
    // One flag applies to the whole list, so adding some members and removing others takes two
    // requests.
    move->AddStr(kMoveWordField,
                 add ? "Update_Type_Add" : "Update_Type_Delete");
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendGroupCodec::DecodeModifyFriendGroupResponse(
    const basic::YRCopyOnWriteBuffer& body,
    std::vector<FriendOperationResult>* results) {
  return DecodeOperationResults(body, kUpdateCodeField, kUpdateInfoField,
                                results);
}

}  // namespace relationship
}  // namespace im
