/*
 * Holds the pieces that the friendship codecs share: building and reading the status dictionary,
 * opening a reply, and converting profile items, id lists and relation words. A reply body goes
 * through OpenSnsReply, which settles the status and gives back a decoder only on success.
 * DecodeSnsReply stops at that status, while DecodeOperationResults goes on to read the items
 * through DecodeEveryResult. ReplyCode and ReplyMessage later take the status apart for callers.
 * The functions keep no state of their own.
 */
#include "core/module/relationship/codec/relationship_codec_util.h"

#include <utility>

#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace relationship {

namespace {

constexpr uint32_t kItemTagField = 1;
constexpr uint32_t kItemNumberField = 2;
constexpr uint32_t kItemTextField = 3;
constexpr uint32_t kItemTextListField = 4;

}  // namespace

imbase::Value MakeReply(uint32_t code, const std::string& message) {
  imbase::Value reply(imbase::Value::Type::kDict);
  reply.SetUint32Key(kReplyErrorCode, code);
  reply.SetStringKey(kReplyErrorMessage, message);
  return reply;
}

// Returns 0 both for a stored code of 0 and for a value without a code, so 0 alone doesn't prove
// that a reply was decoded. The unsigned code is narrowed to int: a stored 4294967295 comes back
// as -1.
int ReplyCode(const imbase::Value& reply) {
  if (!reply.is_dict())
    return 0;
  const imbase::Value* code = reply.FindKey(kReplyErrorCode);
  return code ? static_cast<int>(code->GetUint64()) : 0;
}

std::string ReplyMessage(const imbase::Value& reply) {
  if (!reply.is_dict())
    return std::string();
  const std::string* message = reply.FindStringKey(kReplyErrorMessage);
  return message ? *message : std::string();
}

std::unique_ptr<basic::CPBMessageDecoder> OpenSnsReply(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* reply) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  // No decoder means that no server status could be read, so a local error code stands in for it.
  if (!decoder) {
    JOV_LOG(kError, kDecodeResponseFailedMessage);
    *reply = MakeReply(common::ERR_DECODE_RESPONSE_FAILED,
                       kDecodeResponseFailedMessage);
    return nullptr;
  }
  // The status has to be looked at before any other field, since callers treat a non-null decoder
  // as permission to read results. The dictionary keeps the low 32 bits of the code: 4294967301 is
  // reported as 5.
  const uint64_t code = decoder->GetUInt64(kServerErrorCodeField);
  if (code != 0) {
    const std::string& message = decoder->GetStr(kServerErrorMessageField);
    JOV_LOG(kError, common::util::FormatString(
                        "error_code:%d|error_message:%s",
                        static_cast<int>(static_cast<uint32_t>(code)),
                        message.c_str()));
    *reply = MakeReply(static_cast<uint32_t>(code), message);
    return nullptr;
  }
  *reply = MakeReply(0, kOKMessage);
  return decoder;
}

// The value type alone decides which field is written, so a number left over in a text item is not
// sent.
void EncodeProfileItem(basic::CPBMessageEncoder* encoder,
                       const UserInfoItem& item) {
  encoder->AddStr(kItemTagField, item.key);
  switch (item.value_type) {
    case UserInfoItem::kValueTypeNumber:
      encoder->AddUInt64(kItemNumberField, item.value_number);
      break;
    case UserInfoItem::kValueTypeString:
      encoder->AddStr(kItemTextField, item.value_string);
      break;
    // An empty list writes just the tag, and DecodeProfileItem then finds no list field and leaves
    // the value type unset.
    case UserInfoItem::kValueTypeStringList:
      for (const std::string& text : item.value_string_list)
        encoder->AddStr(kItemTextListField, text);
      break;
    default:
      break;
  }
}

// The order of the three checks matters, because each one found overrides the value type set
// before it. An item with fields 2 and 4 keeps its number in value_number but ends up as a string
// list.
UserInfoItem DecodeProfileItem(const basic::CPBMessageDecoder& decoder) {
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
  if (decoder.Has(kItemTextListField)) {
    const uint32_t count = decoder.GetRepeatStrCount(kItemTextListField);
    for (uint32_t i = 0; i < count; ++i)
      item.value_string_list.push_back(
          decoder.GetRepeatStr(kItemTextListField, i));
    item.value_type = UserInfoItem::kValueTypeStringList;
  }
  return item;
}

// The returned decoder is dropped on purpose: OpenSnsReply fills the dictionary on success and on
// failure, and that is the whole answer here.
imbase::Value DecodeSnsReply(const basic::YRCopyOnWriteBuffer& body) {
  imbase::Value reply;
  OpenSnsReply(body, &reply);
  return reply;
}

imbase::Value DecodeOperationResults(
    const basic::YRCopyOnWriteBuffer& body,
    uint32_t code_field,
    uint32_t info_field,
    std::vector<FriendOperationResult>* results) {
  // The field numbers are captured by value because commands place code and info differently; the
  // delete reply, for example, passes 2 and 3. The tiny id is already set when the callback runs.
  return DecodeEveryResult(
      body, results,
      [code_field, info_field](const basic::CPBMessageDecoder& item,
                               FriendOperationResult* result) {
        result->result_code = item.GetUInt64(code_field);
        result->result_info = item.GetStr(info_field);
      });
}

std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeTinyIDList(
    uint64_t own_tiny_id,
    uint32_t field,
    const std::vector<uint64_t>& tiny_ids) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(1, own_tiny_id);
  for (uint64_t tiny_id : tiny_ids)
    encoder.AddUInt64(field, tiny_id);
  return basic::CreateBufferFromEncoder(&encoder);
}

// Matching is exact and case-sensitive, so an empty or unfamiliar word counts as no relation.
RelationType DecodeRelationWord(const std::string& word) {
  if (word == "CheckResult_Type_AWithB")
    return RelationType::kInMyFriendList;
  if (word == "CheckResult_Type_BWithA")
    return RelationType::kInOtherFriendList;
  if (word == "CheckResult_Type_BothWay")
    return RelationType::kBothFriend;
  return RelationType::kNone;
}

}  // namespace relationship
}  // namespace im
