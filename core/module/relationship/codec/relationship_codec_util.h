#ifndef CORE_MODULE_RELATIONSHIP_CODEC_RELATIONSHIP_CODEC_UTIL_H_
#define CORE_MODULE_RELATIONSHIP_CODEC_RELATIONSHIP_CODEC_UTIL_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"

// What the bodies of the friendship commands ("Sns.*") share: the reply
// dictionary, the request-wide server error and the profile item.

namespace im {
namespace relationship {

// Keys of the dictionary every reply decodes to.
inline constexpr char kReplyErrorCode[] = "error_code";
inline constexpr char kReplyErrorMessage[] = "error_message";

inline constexpr char kOKMessage[] = "OK";
inline constexpr char kDecodeResponseFailedMessage[] = "decode response failed";
inline constexpr char kUnknownServerErrorMessage[] = "unknown server error";

// Reply fields of the request-wide server error.
inline constexpr uint32_t kServerErrorCodeField = 1001;
inline constexpr uint32_t kServerErrorMessageField = 1002;

// {"error_code": code (unsigned 32-bit), "error_message": message}.
imbase::Value MakeReply(uint32_t code, const std::string& message);
// The code of a reply dictionary as the callers pass it on; 0 without one.
int ReplyCode(const imbase::Value& reply);
std::string ReplyMessage(const imbase::Value& reply);

// Opens a reply body of a "Sns." command. Returns its decoder with |reply|
// set to 0 "OK"; or null with |reply| set to 6001 "decode response failed"
// for a body that is empty or does not parse, or to the server's error
// (the low 32 bits of field 1001 and the text of field 1002) when field 1001
// is not 0. Both failures are logged.
std::unique_ptr<basic::CPBMessageDecoder> OpenSnsReply(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* reply);

// The profile item {1: tag, 2: number, 3: text, 4: repeated text}. An item
// of value type 1, 2 or 3 writes field 2, 3 or 4 with the tag; an item of
// any other value type only the tag.
void EncodeProfileItem(basic::CPBMessageEncoder* encoder,
                       const UserInfoItem& item);
// Reads every field present; the value type is set by the last of fields
// 2, 3 and 4 present, 0 when none is.
UserInfoItem DecodeProfileItem(const basic::CPBMessageDecoder& decoder);

// The dictionary of a reply that holds nothing but the server error (see
// OpenSnsReply).
imbase::Value DecodeSnsReply(const basic::YRCopyOnWriteBuffer& body);

// A reply of a "Sns." command (see OpenSnsReply) whose field 1 holds one
// result item per user: each item that parses, in reply order, becomes a
// Result with its tiny id (item field 1) and what |read| takes of the item,
// appended to |results| without a user id. A failed reply appends nothing.
template <typename Result, typename Read>
imbase::Value DecodeEveryResult(const basic::YRCopyOnWriteBuffer& body,
                                std::vector<Result>* results,
                                Read read) {
  constexpr uint32_t kResultField = 1;
  constexpr uint32_t kResultTinyIDField = 1;
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      OpenSnsReply(body, &reply);
  if (!decoder)
    return reply;
  const uint32_t count = decoder->GetRepeatSubMessageCount(kResultField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> item =
        decoder->GetRepeatSubMessage(kResultField, i);
    if (!item)
      continue;
    Result result;
    result.tiny_id = item->GetUInt64(kResultTinyIDField);
    read(*item, &result);
    results->push_back(std::move(result));
  }
  return reply;
}

// The same for items {1: tiny id, |code_field|: result code, |info_field|:
// result info}.
imbase::Value DecodeOperationResults(
    const basic::YRCopyOnWriteBuffer& body,
    uint32_t code_field,
    uint32_t info_field,
    std::vector<FriendOperationResult>* results);

// A body holding field 1 with |own_tiny_id| and one field |field| per tiny
// id, in the order given.
std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeTinyIDList(
    uint64_t own_tiny_id,
    uint32_t field,
    const std::vector<uint64_t>& tiny_ids);

// "CheckResult_Type_AWithB" 1, "CheckResult_Type_BWithA" 2,
// "CheckResult_Type_BothWay" 3, anything else 0.
RelationType DecodeRelationWord(const std::string& word);

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_CODEC_RELATIONSHIP_CODEC_UTIL_H_
