// Bytes the conversation module reads from outside: the list page of
// "Recentcontact.PageGet_PB", the replies of the pin and delete commands,
// and the content blob of a stored conversation. The first input byte picks
// the reader; the rest is the body. Checked: an empty body of a reply
// answers 6001; every listed conversation has type 1 or 2, and one without
// a last message is pinned; a blob's at-mentions and draft survive being
// written again and read back.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/jov_error_code.h"
#include "core/module/conversation/codec/conversation_operator_codec.h"
#include "core/module/conversation/codec/conversation_reply.h"
#include "core/module/conversation/codec/get_conversation_list_codec.h"
#include "core/module/conversation/conversation_content_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::Conversation;
using im::ConversationGroupAtInfo;
using im::ConversationType;
using im::DraftMessage;
using im::basic::YRCopyOnWriteBuffer;
using namespace im::conversation;

constexpr uint64_t kSelfTinyID = 20001;

void CheckEmptyBody(const YRCopyOnWriteBuffer& body, int code) {
  if (body.empty() && code != im::common::ERR_DECODE_RESPONSE_FAILED)
    __builtin_trap();
}

void FeedPage(const YRCopyOnWriteBuffer& body) {
  im::ConversationList conversations;
  uint64_t next = 0;
  bool finished = false;
  const imbase::Value result = GetConversationListCodec().Decode(
      body, kSelfTinyID, &conversations, &next, &finished);
  CheckEmptyBody(body, ReplyCode(result));
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    if (conversation->conversation_type != ConversationType::kC2C &&
        conversation->conversation_type != ConversationType::kGroup) {
      __builtin_trap();
    }
    if (!conversation->last_message && !conversation->IsPlaceHead())
      __builtin_trap();
    (void)conversation->ToBriefString();
  }
}

void FeedContent(const YRCopyOnWriteBuffer& body) {
  ConversationContentCodec codec;
  const std::vector<uint8_t> blob(body.cdata(), body.cdata() + body.size());
  std::unique_ptr<DraftMessage> draft = codec.DecodeDraft(blob);
  std::vector<ConversationGroupAtInfo> at_list = codec.DecodeAtInfo(blob);
  std::vector<uint8_t> again;
  if (!codec.Encode(draft.get(), at_list, &again))
    return;
  std::unique_ptr<DraftMessage> draft_again = codec.DecodeDraft(again);
  std::vector<ConversationGroupAtInfo> at_again = codec.DecodeAtInfo(again);
  if ((draft != nullptr) != (draft_again != nullptr) ||
      at_again.size() != at_list.size()) {
    __builtin_trap();
  }
  if (draft && (draft->custom_info != draft_again->custom_info ||
                draft->edit_time != draft_again->edit_time)) {
    __builtin_trap();
  }
  for (size_t i = 0; i < at_list.size(); ++i) {
    if (at_list[i].group_id != at_again[i].group_id ||
        at_list[i].at_types != at_again[i].at_types ||
        at_list[i].random != at_again[i].random) {
      __builtin_trap();
    }
  }
}

void Feed(uint8_t form, const YRCopyOnWriteBuffer& body) {
  switch (form % 4) {
    case 0:
      FeedPage(body);
      break;
    case 1:
      CheckEmptyBody(
          body,
          ReplyCode(
              ConversationOperatorCodec::DecodePlaceHeadConversationResponse(
                  body)));
      break;
    case 2:
      CheckEmptyBody(
          body,
          ReplyCode(ConversationOperatorCodec::DecodeDeleteConversationResponse(
              body)));
      break;
    default:
      FeedContent(body);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
