/*
 * Translates between GroupApplication values and the protobuf bodies for listing, marking as read
 * and answering applications to join a group. A list reply passes through OpenGroupReply, then
 * ReadApplication maps each readable entry, with small helpers turning wire numbers into enums. An
 * application read this way can have its response type and message set and go back through
 * EncodeHandleApplicationRequest, which reuses its ids and authentication. Paging is driven by the
 * caller, who passes next_start as the following request's start.
 */
#include "core/module/group/codec/group_application_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/module/group/codec/group_codec_util.h"

namespace im {
namespace group {

namespace {

using basic::CPBMessageDecoder;
using basic::CPBMessageEncoder;
using basic::YRCopyOnWriteBuffer;

// Numbers outside the switch fall through to a value-initialised enum, whose underlying value is
// zero: a wire value of 7 gives GroupApplicationType{}, with no error reported. The two helpers
// below treat unknown numbers the same way.
GroupApplicationType ApplicationTypeFromWire(uint32_t value) {
  switch (value) {
    case 0:
      return GroupApplicationType::kJoin;
    case 1:
      return GroupApplicationType::kInvite;
  }
  return GroupApplicationType{};
}

GroupResponseStatus ResponseStatusFromWire(uint32_t value) {
  switch (value) {
    case 0:
      return GroupResponseStatus::kUnhandled;
    case 1:
      return GroupResponseStatus::kHandledByOther;
    case 2:
      return GroupResponseStatus::kHandledBySelf;
  }
  return GroupResponseStatus{};
}

// The status plays no part in this mapping: an entry with status 0 and answer 0 comes out as
// kUnhandled together with kRefuse. Check response_status before acting on the answer.
GroupResponseType ResponseTypeFromWire(uint32_t value) {
  switch (value) {
    case 0:
      return GroupResponseType::kRefuse;
    case 1:
      return GroupResponseType::kAgree;
  }
  return GroupResponseType{};
}

GroupApplication ReadApplication(const CPBMessageDecoder& entry) {
  GroupApplication application;
  application.group_id = entry.GetStr(1);
  application.from_user_tiny_id = entry.GetUInt64(2);
  application.to_user_tiny_id = entry.GetUInt64(3);
  application.request_time = entry.GetUInt64(4);
  application.application_type = ApplicationTypeFromWire(entry.GetUInt32(5));
  application.response_status = ResponseStatusFromWire(entry.GetUInt32(6));
  application.response_type = ResponseTypeFromWire(entry.GetUInt32(7));
  application.request_message = entry.GetStr(8);
  application.from_user_data = entry.GetStr(9);
  application.response_message = entry.GetStr(10);
  application.to_user_data = entry.GetStr(11);
  // Field 12 is not read. The authentication must be kept with the application, because the answer
  // sends it back in field 4.
  application.authentication = entry.GetStr(13);
  return application;
}

}  // namespace

// Declaring the copy operations in the header suppresses the implicit moves, so assigning a Page
// from std::move copies its applications.
GroupApplicationCodec::Page::Page() = default;
GroupApplicationCodec::Page::Page(const Page& other) = default;
GroupApplicationCodec::Page& GroupApplicationCodec::Page::operator=(
    const Page& other) = default;
GroupApplicationCodec::Page::~Page() = default;

GroupApplicationCodec::GroupApplicationCodec() = default;

GroupApplicationCodec::~GroupApplicationCodec() = default;

std::unique_ptr<YRCopyOnWriteBuffer>
GroupApplicationCodec::EncodeGetApplicationListRequest(uint64_t self_tiny_id,
                                                       uint64_t start) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt64(1, self_tiny_id);
  encoder.AddUInt64(3, start);
  encoder.AddUInt32(4, kPageSize);
  return FinishBody(encoder);
}

imbase::Value GroupApplicationCodec::DecodeGetApplicationListResponse(
    const YRCopyOnWriteBuffer& body,
    Page* page) const {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply = OpenGroupReply(body, &result);
  if (!reply)
    return result;
  // Filled locally and assigned at the end, so the caller's earlier page is replaced as a whole,
  // never appended to.
  Page decoded;
  const uint32_t count = reply->GetRepeatSubMessageCount(2);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::shared_ptr<CPBMessageDecoder> entry =
            reply->GetRepeatSubMessage(2, i)) {
      decoded.applications.push_back(ReadApplication(*entry));
    }
  }
  decoded.next_start = reply->GetUInt64(3);
  decoded.first_number = reply->GetUInt64(4);
  // Read as 32 bits and widened into the 64-bit member.
  decoded.unread_count = reply->GetUInt32(5);
  *page = std::move(decoded);
  return result;
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupApplicationCodec::EncodeSetApplicationListReadRequest(
    uint64_t self_tiny_id,
    uint64_t read_time) const {
  CPBMessageEncoder encoder;
  encoder.AddUInt64(1, self_tiny_id);
  encoder.AddUInt64(2, read_time);
  return FinishBody(encoder);
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupApplicationCodec::EncodeHandleApplicationRequest(
    const GroupApplication& application) const {
  // Neither application_type nor to_user_tiny_id goes into the body, so the caller has to choose
  // the join or the invitation command by the type.
  CPBMessageEncoder encoder;
  encoder.AddUInt32(1, 1);
  std::shared_ptr<CPBMessageEncoder> answer = encoder.AddSubMessage(2);
  answer->AddStr(1, application.group_id);
  answer->AddUInt64(2, application.from_user_tiny_id);
  // Everything except kAgree is sent as 0, so an application whose response type was never set to
  // kAgree goes out as a refusal. The numbers match those ResponseTypeFromWire reads.
  answer->AddUInt32(
      3, application.response_type == GroupResponseType::kAgree ? 1 : 0);
  answer->AddStr(4, application.authentication);
  answer->AddUInt64(5, 0);
  answer->AddStr(6, application.response_message);
  answer->AddStr(7, std::string());
  return FinishBody(encoder);
}

imbase::Value GroupApplicationCodec::DecodeResultResponse(
    const YRCopyOnWriteBuffer& body) const {
  return DecodeResultOnly(body);
}

}  // namespace group
}  // namespace im
