/*
 * Turns friendship operations into protobuf request bodies and turns the replies into a status
 * dictionary plus result records. Requests to add or answer carry one nested user message, while
 * delete and check share EncodeTinyIDs, which lists bare ids. On the way back, replies pass
 * through OpenSnsReply first, so results are read only once the request-wide error is known to be
 * zero. Add and answer then take a single result through DecodeFirstResult, and delete and check
 * hand their item layout to the shared per-item loop. Nothing is kept between calls, so encoding
 * and decoding need no particular order.
 */
#include "core/module/relationship/codec/friend_ship_codec.h"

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
constexpr uint32_t kUserField = 2;
constexpr uint32_t kTypeField = 3;
// Numbers inside the nested user message, a separate numbering from the outer body: 1 is the own
// tiny id outside and the other user's tiny id in here.
constexpr uint32_t kUserTinyIDField = 1;
constexpr uint32_t kUserRemarkField = 2;
constexpr uint32_t kUserGroupField = 3;
constexpr uint32_t kUserSourceField = 4;
constexpr uint32_t kUserWordingField = 5;
// Also inside the nested user message, where an answer puts its action under the number that an
// add request uses for the source.
constexpr uint32_t kResponseActionField = 4;

constexpr uint32_t kResultField = 1;
constexpr uint32_t kResultTinyIDField = 1;
constexpr uint32_t kResultCodeField = 2;
constexpr uint32_t kResultInfoField = 3;
// A check item carries the relation word in field 2, so its code and info sit one number higher
// than in the other results.
constexpr uint32_t kCheckRelationField = 2;
constexpr uint32_t kCheckCodeField = 3;
constexpr uint32_t kCheckInfoField = 4;

constexpr char kAddSourcePrefix[] = "AddSource_Type_";

// Picks one of the caller's two words and returns that same pointer, so the words must outlive its
// use; the callers here pass literals. A value that is neither enumerator, such as one cast from
// another integer, gets past the switch to null, which callers take as "leave the type field out".
const char* TypeWord(FriendType type,
                     const char* single_word,
                     const char* both_word) {
  switch (type) {
    case FriendType::kSingle:
      return single_word;
    case FriendType::kBoth:
      return both_word;
  }
  return nullptr;
}

// Writes ids one field at a time in the given order, duplicates included: 7, 9, 7 gives three
// fields numbered 2. An empty list still yields a body with the own tiny id and, if there is one,
// the type word.
std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeTinyIDs(
    uint64_t own_tiny_id,
    const char* type_word,
    const std::vector<uint64_t>& tiny_ids) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  for (uint64_t tiny_id : tiny_ids)
    encoder.AddUInt64(kUserField, tiny_id);
  if (type_word)
    encoder.AddStr(kTypeField, type_word);
  return basic::CreateBufferFromEncoder(&encoder);
}

// The first result of an add or answer reply, into |result|.
imbase::Value DecodeFirstResult(const basic::YRCopyOnWriteBuffer& body,
                                FriendOperationResult* result) {
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      OpenSnsReply(body, &reply);
  if (!decoder)
    return reply;
  // A reply can pass the request-wide check and still hold no item. Without one there is no
  // outcome to report, so the OK status is replaced by an error and the result stays as the caller
  // passed it.
  if (decoder->GetRepeatSubMessageCount(kResultField) == 0)
    return MakeReply(common::ERR_INTERNAL_ERROR, kUnknownServerErrorMessage);
  std::shared_ptr<basic::CPBMessageDecoder> item =
      decoder->GetRepeatSubMessage(kResultField, 0);
  // This code belongs to the one user and is separate from the returned dictionary: the dictionary
  // can say 0 "OK" while result_code is non-zero, so callers have to look at both.
  result->tiny_id = item->GetUInt64(kResultTinyIDField);
  result->result_code = item->GetUInt64(kResultCodeField);
  result->result_info = item->GetStr(kResultInfoField);
  return reply;
}

}  // namespace

// static
std::string FriendshipCodec::AddSourceWord(const std::string& add_source) {
  if (add_source.empty())
    return "AddSource_Type_Unknow";
  // The prefix counts wherever it occurs, not just at the start, which keeps a source that is
  // already a wire word from being prefixed twice. "Web" becomes "AddSource_Type_Web", and passing
  // that in again returns it unchanged.
  if (add_source.find(kAddSourcePrefix) != std::string::npos)
    return add_source;
  return kAddSourcePrefix + add_source;
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendshipCodec::EncodeAddFriendRequest(uint64_t own_tiny_id,
                                        const AddFriendParam& param) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  std::shared_ptr<basic::CPBMessageEncoder> user =
      encoder.AddSubMessage(kUserField);
  user->AddUInt64(kUserTinyIDField, param.tiny_id);
  user->AddStr(kUserRemarkField, param.remark);
  user->AddStr(kUserGroupField, param.group_name);
  user->AddStr(kUserSourceField, AddSourceWord(param.add_source));
  user->AddStr(kUserWordingField, param.add_wording);
  // The type goes into the outer message, beside the user message and not inside it.
  if (const char* word =
          TypeWord(param.add_type, "Add_Type_Single", "Add_Type_Both")) {
    encoder.AddStr(kTypeField, word);
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendshipCodec::DecodeAddFriendResponse(
    const basic::YRCopyOnWriteBuffer& body,
    FriendOperationResult* result) {
  return DecodeFirstResult(body, result);
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendshipCodec::EncodeRespondFriendApplicationRequest(
    uint64_t own_tiny_id,
    const FriendResponse& response) {
  // An unlisted response type keeps this empty word, which is still passed to the encoder below,
  // unlike the type word of an add request, which is skipped.
  const char* action = "";
  switch (response.response_type) {
    case 1:
      action = "Response_Action_Agree";
      break;
    case 2:
      action = "Response_Action_AgreeAndAdd";
      break;
    case 3:
      action = "Response_Action_Reject";
      break;
    default:
      break;
  }
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  std::shared_ptr<basic::CPBMessageEncoder> answer =
      encoder.AddSubMessage(kUserField);
  answer->AddUInt64(kUserTinyIDField, response.tiny_id);
  answer->AddStr(kUserRemarkField, response.remark);
  answer->AddStr(kResponseActionField, action);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendshipCodec::DecodeRespondFriendApplicationResponse(
    const basic::YRCopyOnWriteBuffer& body,
    FriendOperationResult* result) {
  return DecodeFirstResult(body, result);
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendshipCodec::EncodeDeleteFriendsRequest(
    uint64_t own_tiny_id,
    FriendType type,
    const std::vector<uint64_t>& tiny_ids) {
  return EncodeTinyIDs(own_tiny_id,
                       TypeWord(type, "Delete_Type_Single", "Delete_Type_Both"),
                       tiny_ids);
}

// static
imbase::Value FriendshipCodec::DecodeDeleteFriendsResponse(
    const basic::YRCopyOnWriteBuffer& body,
    std::vector<FriendOperationResult>* results) {
  // Delete items use the same code and info numbers as the add reply, but here the whole list is
  // read and appended to what the results already hold.
  return DecodeOperationResults(body, kResultCodeField, kResultInfoField,
                                results);
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendshipCodec::EncodeCheckFriendsRequest(
    uint64_t own_tiny_id,
    FriendType type,
    const std::vector<uint64_t>& tiny_ids) {
  return EncodeTinyIDs(
      own_tiny_id,
      TypeWord(type, "CheckResult_Type_Singal", "CheckResult_Type_Both"),
      tiny_ids);
}

// static
imbase::Value FriendshipCodec::DecodeCheckFriendsResponse(
    const basic::YRCopyOnWriteBuffer& body,
    std::vector<FriendCheckResult>* results) {
  return DecodeEveryResult(
      body, results,
      [](const basic::CPBMessageDecoder& item, FriendCheckResult* result) {
        // The shared loop has already set the tiny id from item field 1, so this callback reads
        // just the three fields particular to a check. An unknown relation word becomes kNone, not
        // an error.
        result->relation_type =
            DecodeRelationWord(item.GetStr(kCheckRelationField));
        result->result_code = item.GetUInt64(kCheckCodeField);
        result->result_info = item.GetStr(kCheckInfoField);
      });
}

}  // namespace relationship
}  // namespace im
