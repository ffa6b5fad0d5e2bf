// The notice contents carried in message records. The first input byte
// picks the reader (group tips, group system notice, at-mention, friendship
// change, friend profile change, conversation notice, receive-option change,
// read notice, receipt notice, revoke notice); the rest is the content.
// Checked: the readers of the read, receipt and revoke notices fail exactly
// on content that does not parse, with 6001 and nothing appended, bounded or
// not; bounded, they append no more than the bound; an element reader
// answers an element of its own type or nothing.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/utility/message_decoder.h"
#include "core/module/utility/notice_content_decoder.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::MessageDecoder;
using im::basic::CPBMessageDecoder;
using im::basic::YRCopyOnWriteBuffer;

constexpr uint64_t kSelf = 10009;
// A bound small enough for short inputs to pass it.
constexpr size_t kBound = 3;

template <typename Element>
void CheckElement(const std::unique_ptr<Element>& element,
                  im::ElementType type) {
  if (!element)
    return;
  if (element->element_type != type)
    __builtin_trap();
  (void)element->ToString();
}

void DecodeElement(uint8_t which, const CPBMessageDecoder* content) {
  switch (which) {
    case 0:
      CheckElement(MessageDecoder::DecodeGroupTipsMessage(
                       content, "g", "n", im::Platform::kIOS),
                   im::ElementType::kGroupTips);
      break;
    case 1:
      CheckElement(MessageDecoder::DecodeGroupSystemMessage(
                       content, "g", "n", im::Platform::kRestAPI),
                   im::ElementType::kGroupSystem);
      break;
    case 2:
      CheckElement(MessageDecoder::DecodeGroupAtSystemMessage(
                       content, "g", "n", im::Platform::kIOS),
                   im::ElementType::kGroupAt);
      break;
    case 3:
      CheckElement(MessageDecoder::DecodeFriendshipChangeMessage(content, kSelf),
                   im::ElementType::kFriendshipChange);
      break;
    case 4:
      CheckElement(MessageDecoder::DecodeFriendInfoChangeMessage(content),
                   im::ElementType::kFriendInfoChange);
      break;
    case 5:
      CheckElement(MessageDecoder::DecodeConversationSystemMessage(content),
                   im::ElementType::kConversationSystem);
      break;
    default:
      CheckElement(
          MessageDecoder::DecodeUserReceiveMessageOptionNotifyMessage(content),
          im::ElementType::kUserReceiveMessageOption);
      break;
  }
}

// Fails exactly when |content| does not parse, appending nothing then.
void CheckContentResult(const im::NoticeContentResult& result,
                        bool parses,
                        size_t appended) {
  if (parses != (result.code == 0))
    __builtin_trap();
  if (!parses && (result.code != 6001 || result.message != "decode pb failed" ||
                  appended != 0)) {
    __builtin_trap();
  }
}

void Feed(uint8_t form, const YRCopyOnWriteBuffer& body) {
  const std::string content =
      body.empty() ? std::string()
                   : std::string(body.cdata<char>(), body.size());
  CPBMessageDecoder decoder;
  const bool parses =
      !content.empty() && decoder.Decode(content.data(), content.size());
  const uint8_t which = form % 10;
  if (which < 7) {
    if (parses)
      DecodeElement(which, &decoder);
    return;
  }
  if (which == 7) {
    std::vector<im::C2CUnreadInfo> c2c;
    std::vector<im::GroupUnreadInfo> groups;
    CheckContentResult(im::DecodeReadNoticeContent(content, &c2c, &groups),
                       parses, c2c.size() + groups.size());
  } else if (which == 8) {
    std::vector<im::ReceiptInfo> receipts;
    CheckContentResult(im::DecodeReceiptNoticeContent(content, &receipts),
                       parses, receipts.size());
    // Bounded, the same verdict, a prefix of the entries.
    std::vector<im::ReceiptInfo> bounded;
    const im::NoticeContentResult result =
        im::DecodeReceiptNoticeContent(content, &bounded, kBound);
    CheckContentResult(result, parses, bounded.size());
    if (bounded.size() > kBound || bounded.size() > receipts.size())
      __builtin_trap();
    for (size_t i = 0; i < bounded.size(); ++i) {
      if (bounded[i].tiny_id != receipts[i].tiny_id ||
          bounded[i].receipt_timestamp != receipts[i].receipt_timestamp) {
        __builtin_trap();
      }
    }
  } else {
    std::vector<im::MessageKey> keys;
    CheckContentResult(im::DecodeRevokeNoticeContent(kSelf, content, &keys),
                       parses, keys.size());
    for (const im::MessageKey& key : keys) {
      if (key.is_message_sender != (key.sender_tiny_id == kSelf))
        __builtin_trap();
    }
    std::vector<im::MessageKey> bounded;
    const im::NoticeContentResult result =
        im::DecodeRevokeNoticeContent(kSelf, content, &bounded, kBound);
    CheckContentResult(result, parses, bounded.size());
    if (bounded.size() > kBound ||
        bounded.size() + result.unreadable + result.left_out <
            keys.size()) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
