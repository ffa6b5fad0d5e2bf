/*
 * Fills in what HistoryMessage leaves open for one-to-one conversations: the source of local
 * pages, the read flags, the order of messages and the receiver of cloud pages. The only state
 * added here is the observer pointer, which decides whether cloud pages can be handed on.
 */
#include "core/module/message/c2c_history_message.h"

#include <tuple>
#include <utility>

#include "core/module/utility/module_util.h"

namespace im {
namespace message {

C2CHistoryMessage::C2CHistoryMessage(
    MessageServices* services,
    std::unique_ptr<CloudMessageFetcher> fetcher)
    : HistoryMessage(services,
                     std::move(fetcher),
                     ConversationType::kC2C,
                     Texts{"empty userID", "userID empty"}) {}

C2CHistoryMessage::~C2CHistoryMessage() = default;

void C2CHistoryMessage::SetObserver(Observer* observer) {
  observer_ = observer;
}

void C2CHistoryMessage::GetLocalMessageList(
    MessageStorage* storage,
    const std::string& id,
    const MessageListGetOption& option,
    MessageStorage::MessageListCallback callback) {
  storage->GetC2CHistoryMessageList(id, option, std::move(callback));
}

void C2CHistoryMessage::SetReadFlags(const Conversation& conversation,
                                     Message* message) const {
  const uint64_t time = GetMessageTime(message);
  if (message->is_message_sender) {
    message->is_self_read = true;
    // The limit itself counts as read: a receipt time of 50 covers a message at 50, not one at 51.
    message->is_peer_read = time <= conversation.c2c_receipt_timestamp;
  } else {
    message->is_self_read = time <= conversation.c2c_read_timestamp;
    message->is_peer_read = true;
  }
}

bool C2CHistoryMessage::HasObserver() const {
  return observer_ != nullptr;
}

void C2CHistoryMessage::NotifyCloudPage(MessageList messages,
                                        DispatchedCallback dispatched) {
  // Uses the observer unchecked, so HasObserver must have returned true before this is called.
  observer_->OnGetC2CCloudHistoryMessage(std::move(messages),
                                         std::move(dispatched));
}

bool C2CHistoryMessage::IsNewer(const Message& a, const Message& b) const {
  // Compares as a tuple, so sequence matters only at equal times and random only at equal
  // sequences: (5, 2, 1) is newer than (5, 1, 9). Equal keys give false both ways, which keeps the
  // order strict.
  return std::make_tuple(GetMessageTime(&a), a.sequence, a.random) >
         std::make_tuple(GetMessageTime(&b), b.sequence, b.random);
}

}  // namespace message
}  // namespace im
