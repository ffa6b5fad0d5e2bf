#ifndef CORE_MODULE_MESSAGE_GROUP_HISTORY_MESSAGE_H_
#define CORE_MODULE_MESSAGE_GROUP_HISTORY_MESSAGE_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "core/include/im_conversation.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/module/message/cloud_message_fetcher.h"
#include "core/module/message/group_cloud_message.h"
#include "core/module/message/history_message.h"
#include "core/module/message/message_services.h"
#include "core/module/message/message_storage.h"

namespace im {
namespace message {

// Pages of a group's history (HistoryMessage), by group id. A group's
// messages are numbered by the service, so they are read, and a page is
// ordered, by sequence, then time, then random: the page the caller gets
// runs in the order the next page continues from. Received messages are
// read by the user up to the conversation record's read sequence, the
// user's own always; the peer-read flag is not touched.
//
// A service that answers that the user is no member of the group
// (kServerNotGroupMember) has no messages for the user: the page is the
// stored one, answered (0, "OK").
class GroupHistoryMessage : public HistoryMessage {
 public:
  // The message center, told of every cloud page.
  class Observer {
   public:
    virtual ~Observer() = default;
    // Dispatches |messages| (source 8); |dispatched| must run exactly once.
    virtual void OnGetGroupCloudHistoryMessage(
        MessageList messages,
        DispatchedCallback dispatched) = 0;
  };

  // |services| (not owned) must outlive the component; |fetcher| brings the
  // service's pages.
  GroupHistoryMessage(MessageServices* services,
                      std::unique_ptr<CloudMessageFetcher> fetcher);
  ~GroupHistoryMessage() override;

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
  bool IsEmptyCloudAnswer(int code) const override;
  bool HasObserver() const override;
  void NotifyCloudPage(MessageList messages,
                       DispatchedCallback dispatched) override;
  bool IsNewer(const Message& a, const Message& b) const override;

  Observer* observer_ = nullptr;
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_GROUP_HISTORY_MESSAGE_H_
