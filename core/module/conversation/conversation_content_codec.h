#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_CONTENT_CODEC_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_CONTENT_CODEC_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "core/include/im_conversation.h"
#include "core/module/utility/message_element_codec.h"

namespace im {
namespace conversation {

// The `content` blob of a conversation's row in table `session`: its draft
// and its group at-mention records, a protobuf record by field number
// (never sent to the service):
//
//   2 string             the draft's custom text   } only when there is a
//   3 uint64             the draft's edit time (s) } draft
//   4 repeated entries   the elements of the draft's message
//                        (MessageElementCodec, field 4); absent without one
//   11 repeated record   one at-mention each, in list order:
//        1 repeated uint32  the at types (1 at me, 2 at all), in order
//        2 string           group id
//        3 uint64           sequence of the group message that mentions
//        4 uint64           tiny id of the user who mentioned
//        5..8 uint64        sender tiny id, receiver tiny id, sequence and
//                           random of the notice that carried the mention
//
// A conversation without draft and at-mentions has an empty blob. Records
// up to kMaxContentSize bytes are written whole: nothing is ever dropped to
// make a blob fit; a larger one is refused and the caller keeps what was
// stored before.
//
// Reading never fails as a whole: an empty or unreadable blob gives no
// draft and no at-mentions, and an at-mention record that does not parse
// is skipped, as is a draft element that cannot be read. Stateless.
class ConversationContentCodec {
 public:
  // The largest blob, far above any draft a host keeps.
  static constexpr size_t kMaxContentSize = 16 * 1024 * 1024;

  ConversationContentCodec() = default;
  ConversationContentCodec(const ConversationContentCodec&) = delete;
  ConversationContentCodec& operator=(const ConversationContentCodec&) = delete;

  // Writes the blob of |draft| (may be null) and |at_list| into |out|
  // (replacing its bytes). False, logged, when it would be larger than
  // kMaxContentSize or cannot be encoded; |out| is then empty.
  bool Encode(const DraftMessage* draft,
              const std::vector<ConversationGroupAtInfo>& at_list,
              std::vector<uint8_t>* out) const;

  // The draft of a blob: null when there is none (no text, no message and
  // edit time 0).
  std::unique_ptr<DraftMessage> DecodeDraft(
      const std::vector<uint8_t>& content) const;
  std::vector<ConversationGroupAtInfo> DecodeAtInfo(
      const std::vector<uint8_t>& content) const;

 private:
  MessageElementCodec element_codec_;
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_CONTENT_CODEC_H_
