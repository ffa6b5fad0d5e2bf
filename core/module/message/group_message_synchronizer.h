#ifndef CORE_MODULE_MESSAGE_GROUP_MESSAGE_SYNCHRONIZER_H_
#define CORE_MODULE_MESSAGE_GROUP_MESSAGE_SYNCHRONIZER_H_

#include <stdint.h>

#include <string>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_delegate.h"
#include "core/module/message/group_cloud_message.h"
#include "core/module/message/message_services.h"

namespace im {
namespace message {

// Closes the gap between a group and its conversation: after a reconnect
// the engine finds the group's newest sequence ahead of the conversation's
// and asks for the messages of the gap. The newest of them, at most
// kMaxCatchUpMessages (so that a long absence costs a bounded fetch and one
// bounded burst of dispatching), come from the group cloud fetch and go to
// the observer (the message center, which dispatches them); older ones are
// left to history paging, which fetches them from the cloud when asked.
// A failed fetch is only logged; the gap stays until the next
// synchronisation. Logic thread only; Uninit drops what is under way.
class GroupMessageSynchronizer {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // The messages of |group_id|, newest first.
    virtual void OnSynchronizeGroupMessage(const std::string& group_id,
                                           const MessageList& messages) = 0;
  };

  // |services| (not owned) must outlive the synchroniser.
  explicit GroupMessageSynchronizer(MessageServices* services);
  GroupMessageSynchronizer(const GroupMessageSynchronizer&) = delete;
  GroupMessageSynchronizer& operator=(const GroupMessageSynchronizer&) =
      delete;
  virtual ~GroupMessageSynchronizer();

  // Not owned; null detaches it.
  void SetObserver(Observer* observer);
  void SetConversationDelegate(IConversationDelegate* delegate);
  void Init();
  void Uninit();

  // The most messages one catch-up fetches.
  static constexpr uint32_t kMaxCatchUpMessages = 1000;

  // |gap|: how many messages the conversation is behind the group.
  void SynchronizeGroupMessage(const std::string& group_id, uint64_t gap);

 private:
  void OnSynchronizeGroupMessage(const std::string& group_id,
                                 int code,
                                 const std::string& message,
                                 MessageList messages);

  Observer* observer_ = nullptr;
  GroupCloudMessage cloud_message_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated by Uninit.
  imbase::WeakPtrFactory<GroupMessageSynchronizer> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_GROUP_MESSAGE_SYNCHRONIZER_H_
