/*
 * Fills in what HistoryMessage leaves open for groups: where stored messages come from, how two
 * messages compare, when one is read, and who is told of a cloud page. Reading and ordering both
 * rest on the group sequence.
 */
#include "core/module/message/group_history_message.h"

#include <tuple>
#include <utility>

#include "core/module/utility/module_util.h"
#include "core/module/utility/service_codes.h"

namespace im {
namespace message {

GroupHistoryMessage::GroupHistoryMessage(
    MessageServices* services,
    std::unique_ptr<CloudMessageFetcher> fetcher)
    : HistoryMessage(services,
                     std::move(fetcher),
                     ConversationType::kGroup,
                     Texts{"empty groupID", "groupID empty"}) {}

GroupHistoryMessage::~GroupHistoryMessage() = default;

void GroupHistoryMessage::SetObserver(Observer* observer) {
  observer_ = observer;
}

void GroupHistoryMessage::GetLocalMessageList(
    MessageStorage* storage,
    const std::string& id,
    const MessageListGetOption& option,
    MessageStorage::MessageListCallback callback) {
  storage->GetGroupHistoryMessageList(id, option, std::move(callback));
}

void GroupHistoryMessage::SetReadFlags(const Conversation& conversation,
                                       Message* message) const {
  message->is_self_read = message->is_message_sender ||
                          message->sequence <= conversation.group_read_sequence;
}

// Only this code turns a failed cloud fetch into an answer without messages; other codes remain
// failures.
bool GroupHistoryMessage::IsEmptyCloudAnswer(int code) const {
  return code == kServerNotGroupMember;
}

bool GroupHistoryMessage::HasObserver() const {
  return observer_ != nullptr;
}

// |observer_| is used without a check, so HasObserver must have returned true before this is
// called.
void GroupHistoryMessage::NotifyCloudPage(MessageList messages,
                                          DispatchedCallback dispatched) {
  observer_->OnGetGroupCloudHistoryMessage(std::move(messages),
                                           std::move(dispatched));
}

// Tuples compare from the left: sequence 8 is newer than 7 whatever their times, and time and
// random decide only between equal sequences. Two messages equal in all three are not newer either
// way, which keeps this a strict order fit for sorting.
bool GroupHistoryMessage::IsNewer(const Message& a, const Message& b) const {
  return std::make_tuple(a.sequence, GetMessageTime(&a), a.random) >
         std::make_tuple(b.sequence, GetMessageTime(&b), b.random);
}

}  // namespace message
}  // namespace im
