#ifndef CORE_MODULE_MESSAGE_C2C_HISTORY_MESSAGE_H_
#define CORE_MODULE_MESSAGE_C2C_HISTORY_MESSAGE_H_

#include <memory>
#include <string>

#include "core/include/im_conversation.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/module/message/cloud_message_fetcher.h"
#include "core/module/message/history_message.h"
#include "core/module/message/message_services.h"
#include "core/module/message/message_storage.h"

namespace im {
namespace message {

// Pages of a one-to-one conversation's history (HistoryMessage), by the
// peer's user id. Messages are read and ordered by their time (the server
// time, or the client time while the service has given none), then
// sequence, then random. Read flags come from the conversation record: the
// user's own messages are read by the user and read by the peer up to the
// record's receipt time; received ones are read by the user up to the
// record's read time, and by the peer.
class C2CHistoryMessage : public HistoryMessage {
 public:
  // The message center, told of every cloud page.
  class Observer {
   public:
    virtual ~Observer() = default;
    // Dispatches |messages| (source 7); |dispatched| must run exactly once.
    virtual void OnGetC2CCloudHistoryMessage(MessageList messages,
                                             DispatchedCallback dispatched) = 0;
  };

  // |services| (not owned) must outlive the component; |fetcher| brings the
  // service's pages.
  C2CHistoryMessage(MessageServices* services,
                    std::unique_ptr<CloudMessageFetcher> fetcher);
  ~C2CHistoryMessage() override;

  // Not owned; null: cloud pages are not stored.
  void SetObserver(Observer* observer);

 private:
  // HistoryMessage:
  void GetLocalMessageList(
      MessageStorage* storage,
      const std::string& id,
      const MessageListGetOption& option,
      MessageStorage::MessageListCallback callback) override;
  void SetReadFlags(const Conversation& conversation,
                    Message* message) const override;
  bool HasObserver() const override;
  void NotifyCloudPage(MessageList messages,
                       DispatchedCallback dispatched) override;
  bool IsNewer(const Message& a, const Message& b) const override;

  Observer* observer_ = nullptr;
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_C2C_HISTORY_MESSAGE_H_
