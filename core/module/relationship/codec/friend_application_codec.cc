/*
 * Builds the request bodies and reads the reply bodies for paging through friend applications,
 * marking them read and deleting them. No state is kept between calls: a page decode hands the
 * next start index and sequence to the caller, who passes them into the next page request. Two
 * helpers translate between the application type and its word on the wire, one for decoded items
 * and one for the delete request. The field numbers are grouped by message, since the same number
 * means different things in different messages.
 */
#include "core/module/relationship/codec/friend_application_codec.h"

#include <string>
#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/module/relationship/codec/relationship_codec_util.h"

namespace im {
namespace relationship {

namespace {

// Shared by the three requests here; in the page reply and in its items, number 1 is something
// else.
constexpr uint32_t kOwnTinyIDField = 1;

// "Sns.PendencyGet_PB".
constexpr uint32_t kListTypeField = 2;
constexpr uint32_t kStartIndexField = 3;
constexpr uint32_t kPageSizeField = 4;
constexpr uint32_t kSequenceField = 5;

// Top level of the page reply, read from the decoder that OpenSnsReply returns.
constexpr uint32_t kApplicationField = 1;
constexpr uint32_t kNextStartIndexField = 2;
constexpr uint32_t kUnreadCountField = 3;
constexpr uint32_t kNextSequenceField = 4;

// Numbers inside one application item, valid on the item's decoder and not on the page's.
constexpr uint32_t kItemTinyIDField = 1;
constexpr uint32_t kItemAddTimeField = 2;
constexpr uint32_t kItemAddSourceField = 3;
constexpr uint32_t kItemAddWordingField = 4;
constexpr uint32_t kItemNickNameField = 5;
constexpr uint32_t kItemTypeField = 6;

// "Sns.PendencyReport_PB".
constexpr uint32_t kReadTimeField = 2;

// "Sns.PendencyDelete_PB".
constexpr uint32_t kDeleteTypeField = 2;
constexpr uint32_t kDeleteTinyIDField = 3;

// These words are sent and compared as they stand, so a change of spelling or case breaks the
// exchange with the server.
constexpr char kComeInWord[] = "Pendency_Type_ComeIn";
constexpr char kSendOutWord[] = "Pendency_Type_SendOut";
constexpr char kBothWord[] = "Pendency_Type_Both";

// Exact, case-sensitive comparison. The word for both directions is not tested, so it ends in the
// zero value like an unknown or empty word.
FriendApplicationType TypeOfWord(const std::string& word) {
  if (word == kComeInWord)
    return FriendApplicationType::kComeIn;
  if (word == kSendOutWord)
    return FriendApplicationType::kSendOut;
  return FriendApplicationType{};
}

// Unlike TypeOfWord this also covers kBoth. The result points to a constant array, so the caller
// must not free it.
const char* WordOfType(FriendApplicationType type) {
  switch (type) {
    case FriendApplicationType::kComeIn:
      return kComeInWord;
    case FriendApplicationType::kSendOut:
      return kSendOutWord;
    case FriendApplicationType::kBoth:
      return kBothWord;
  }
  // Reached by a value outside the three enumerators, such as the 0 that TypeOfWord yields for an
  // unknown word.
  return nullptr;
}

}  // namespace

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendApplicationCodec::EncodeGetApplicationListRequest(uint64_t own_tiny_id,
                                                        uint64_t start_index,
                                                        uint64_t sequence) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  encoder.AddUInt64(kStartIndexField, start_index);
  encoder.AddUInt64(kSequenceField, sequence);
  encoder.AddUInt64(kPageSizeField, kPageSize);
  // The fields are not added in number order; protobuf identifies a field by its number, so the
  // order carries no meaning.
  encoder.AddStr(kListTypeField, kBothWord);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendApplicationCodec::DecodeGetApplicationListResponse(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t* next_start_index,
    uint64_t* sequence,
    uint64_t* unread_count,
    std::vector<FriendApplication>* applications) {
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      OpenSnsReply(body, &reply);
  // A null decoder means there is no page to read; reply already holds the outcome, and the output
  // parameters stay untouched.
  if (!decoder)
    return reply;
  const uint32_t count = decoder->GetRepeatSubMessageCount(kApplicationField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> item =
        decoder->GetRepeatSubMessage(kApplicationField, i);
    // A skipped item leaves no gap: with a count of 3 and a null second item, two applications are
    // appended.
    if (!item)
      continue;
    FriendApplication application;
    application.tiny_id = item->GetUInt64(kItemTinyIDField);
    application.add_time = item->GetUInt64(kItemAddTimeField);
    application.add_source = item->GetStr(kItemAddSourceField);
    application.add_wording = item->GetStr(kItemAddWordingField);
    application.nick_name = item->GetStr(kItemNickNameField);
    application.application_type = TypeOfWord(item->GetStr(kItemTypeField));
    // Earlier elements are kept, so one vector can collect several pages; a caller that reuses it
    // for a new listing must clear it first.
    applications->push_back(std::move(application));
  }
  *next_start_index = decoder->GetUInt64(kNextStartIndexField);
  *sequence = decoder->GetUInt64(kNextSequenceField);
  *unread_count = decoder->GetUInt64(kUnreadCountField);
  return reply;
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendApplicationCodec::EncodeSetApplicationListReadRequest(
    uint64_t own_tiny_id,
    uint64_t read_time) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  encoder.AddUInt64(kReadTimeField, read_time);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value FriendApplicationCodec::DecodeSetApplicationListReadResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  return DecodeSnsReply(body);
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
FriendApplicationCodec::EncodeDeleteApplicationRequest(
    uint64_t own_tiny_id,
    uint64_t tiny_id,
    FriendApplicationType type) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  encoder.AddUInt64(kDeleteTinyIDField, tiny_id);
  // A null word must not reach AddStr, so a type without a word leaves field 2 out of the request.
  if (const char* word = WordOfType(type))
    encoder.AddStr(kDeleteTypeField, word);
  return basic::CreateBufferFromEncoder(&encoder);
}

}  // namespace relationship
}  // namespace im
