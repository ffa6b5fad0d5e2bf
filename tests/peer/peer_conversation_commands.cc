// The peer's conversation commands: the list, single conversations, pins,
// deletes, drafts and the unread total.
//
//   conversation-list <order key> <count>
//       {"conversations":[...],"next":...,"finished":...}
//   conversation <c2c|group> <id>      {"found":...,"conversation":{...}}
//   conversation-pin <c2c|group> <id> <1|0>
//   conversation-delete <c2c|group> <id> [clear]
//   conversation-draft <c2c|group> <id> [text]   without text: clears it
//   conversation-unread-total           {"total":...}

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/include/im_engine.h"
#include "tests/peer/peer_commands.h"
#include "tests/peer/peer_values.h"

namespace jov_peer {
namespace {

// Builds the engine's key from the first two arguments; a type word other than c2c or group gives
// nothing, which the calling commands turn into a usage reply. The commands call this before their
// Between check, so Args has to tolerate the reads of args[0] and args[1] when fewer arguments
// were typed.
std::optional<im::ConversationKey> KeyArgs(const Args& args) {
  im::ConversationKey key;
  if (args[0] == "c2c")
    key.conversation_type = im::ConversationType::kC2C;
  else if (args[0] == "group")
    key.conversation_type = im::ConversationType::kGroup;
  else
    return std::nullopt;
  // An empty id is passed on: the engine answers it.
  key.conversation_id = args[1];
  return key;
}

JOV_PEER_COMMAND("conversation-list", "<order key> <count>") {
  const std::optional<uint64_t> order_key = args.Uint(0);
  const std::optional<uint64_t> count = args.Uint(1);
  // The count is parsed as 64 bits and bounded here because the engine call narrows it to 32.
  // Without the bound, 4294967296 would be cast to 0 and ask for a different page size than the
  // one typed.
  if (!args.Between(2, 2) || !order_key || !count || *count > UINT32_MAX)
    return reply.Usage();
  peer.engine()->GetConversationList(
      *order_key, static_cast<uint32_t>(*count),
      AnswerWith<std::vector<std::unique_ptr<im::Conversation>>,
                 const uint64_t&, const bool&>(
          reply, [](const std::vector<std::unique_ptr<im::Conversation>>& list,
                    const uint64_t& next, const bool& finished) {
            // The items are finished JSON texts, which is why the array goes in with Raw; String
            // would quote it as one text.
            std::vector<std::string> items;
            for (const auto& conversation : list)
              items.push_back(ConversationJson(*conversation));
            return jov_test::JsonObject()
                .Raw("conversations", jov_test::JsonArray(items))
                .Uint("next", next)
                .Bool("finished", finished)
                .Text();
          }));
}

JOV_PEER_COMMAND("conversation", "<c2c|group> <id>") {
  const std::optional<im::ConversationKey> key = KeyArgs(args);
  if (!args.Between(2, 2) || !key)
    return reply.Usage();
  // The engine answers a flag and a record separately. The record is tested on its own before it
  // is dereferenced, so a null one prints as null whatever the flag says.
  peer.engine()->GetConversationInfo(
      *key, AnswerWith<bool, std::unique_ptr<im::Conversation>>(
                reply, [](bool found,
                          const std::unique_ptr<im::Conversation>& record) {
                  return jov_test::JsonObject()
                      .Bool("found", found)
                      .Raw("conversation",
                           record ? ConversationJson(*record) : "null")
                      .Text();
                }));
}

JOV_PEER_COMMAND("conversation-pin", "<c2c|group> <id> <1|0>") {
  const std::optional<im::ConversationKey> key = KeyArgs(args);
  const std::optional<uint64_t> pin = args.Uint(2);
  // Anything above 1 is refused rather than read as true, so *pin == 1 below covers both remaining
  // values.
  if (!args.Between(3, 3) || !key || !pin || *pin > 1)
    return reply.Usage();
  peer.engine()->PinConversation(*key, *pin == 1, Answer(reply));
}

JOV_PEER_COMMAND("conversation-delete", "<c2c|group> <id> [clear]") {
  const std::optional<im::ConversationKey> key = KeyArgs(args);
  // A third argument must be the word clear. With that settled, the argument count alone serves as
  // the flag in the engine call: two arguments pass false, three pass true.
  if (!args.Between(2, 3) || !key || (args.size() == 3 && args[2] != "clear"))
    return reply.Usage();
  peer.engine()->DeleteConversation(*key, args.size() == 3, Answer(reply));
}

JOV_PEER_COMMAND("conversation-draft", "<c2c|group> <id> [text]") {
  const std::optional<im::ConversationKey> key = KeyArgs(args);
  if (!args.Between(2, 3) || !key)
    return reply.Usage();
  // The pointer stays null when no text was typed, and that null is what clears the draft. An
  // empty third argument still counts, so it sets a draft whose custom_info is empty.
  std::unique_ptr<im::DraftMessage> draft;
  if (args.size() == 3) {
    draft = std::make_unique<im::DraftMessage>();
    draft->custom_info = args[2];
  }
  // The draft is handed over to the engine, so it must not be touched after this call.
  peer.engine()->SetDraftMessage(*key, std::move(draft), Answer(reply));
}

JOV_PEER_COMMAND("conversation-unread-total", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  peer.engine()->GetTotalUnreadMessageCount(
      AnswerWith<const uint64_t&>(reply, [](const uint64_t& total) {
        return jov_test::JsonObject().Uint("total", total).Text();
      }));
}

}  // namespace
}  // namespace jov_peer
