#ifndef CORE_MODULE_MESSAGE_GROUP_MESSAGE_SYNCHRONIZER_H_
#define CORE_MODULE_MESSAGE_GROUP_MESSAGE_SYNCHRONIZER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "core/include/im_delegate.h"
#include "core/module/message/group_cloud_message.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/names_wait.h"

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
// synchronisation.
//
// A pushed message whose users could not be named, and whose push was
// acknowledged without it, is caught up on its own (CatchUpMessage): the
// service does not push it again. It is fetched from the cloud and handed
// to the observer once its users are named; while the fetch fails or they
// still cannot be named, it is fetched again after a delay that doubles
// from kFirstRetryDelaySeconds up to kMaxRetryDelaySeconds, and given up
// when the last of kMaxCatchUpAttempts fetches so timed fails: a message
// given up has been fetched over the whole back-off, whatever else happens
// meanwhile. A wait that follows users the id service could not be asked
// about (it was down for a while) is cut short once, when the service
// answers again (OnIDServiceAnswersAgain), or at once when it answered while the
// fetch went on; the fetch so brought forward is none of the attempts, and
// when it fails the wait goes on to its end. Users the service answered it
// does not know bring nothing forward: asking again at once changes
// nothing. A refusal that no later fetch changes (the user is no member of
// the group, the group is gone) ends its catch-up at once. Each message given up is logged once, with
// its group, sequence, fetches and last failure; the retries are not.
// Logic thread only; Uninit drops what is under way.
class GroupMessageSynchronizer {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // The messages of |group_id|, newest first.
    virtual void OnSynchronizeGroupMessage(const std::string& group_id,
                                           const MessageList& messages) = 0;
  };

  // |services| (not owned) must outlive the synchroniser; |clock| (not
  // owned; null: the system's) times the fetches caught up again.
  explicit GroupMessageSynchronizer(MessageServices* services,
                                    const imbase::TickClock* clock = nullptr);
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
  // The fetches of a message caught up on its own, the delays between them,
  // and the most such messages waiting at once (one more is refused).
  static constexpr uint32_t kMaxCatchUpAttempts = 16;
  static constexpr int64_t kFirstRetryDelaySeconds = 1;
  static constexpr int64_t kMaxRetryDelaySeconds = 64;
  static constexpr size_t kMaxMessagesCaughtUp = 1000;

  // |gap|: how many messages the conversation is behind the group.
  void SynchronizeGroupMessage(const std::string& group_id, uint64_t gap);
  // Catches up the message of |group_id| with |sequence| (above 0), whose
  // push was acknowledged without it; nothing when it is being caught up
  // already.
  void CatchUpMessage(const std::string& group_id, uint64_t sequence);
  // The id service answers again (kNotifyIDServiceAnswersAgain): the
  // catch-ups whose wait follows users it could not be asked about fetch
  // now; once in each wait.
  void OnIDServiceAnswersAgain();

  size_t MessagesCaughtUpForTesting() const { return caught_up_.size(); }

 private:
  // A message caught up on its own, by group id and sequence.
  using MessageID = std::pair<std::string, uint64_t>;
  struct CatchUp {
    // The fetches the back-off timed, and all of them.
    uint32_t attempts = 0;
    uint32_t fetches = 0;
    int64_t delay_seconds = kFirstRetryDelaySeconds;
    std::unique_ptr<imbase::OneShotTimer> timer;
    // Whether the id service answering again brings the wait forward, and
    // whether the fetch under way cut it short.
    NamesWait names_wait;
  };

  void FetchCaughtUpMessage(const MessageID& id);
  void OnCaughtUpMessage(const MessageID& id,
                         int code,
                         const std::string& message,
                         MessageList messages,
                         std::set<uint64_t> unknown);
  void OnSynchronizeGroupMessage(const std::string& group_id,
                                 int code,
                                 const std::string& message,
                                 MessageList messages);

  MessageServices* const services_;
  const imbase::TickClock* const clock_;
  Observer* observer_ = nullptr;
  GroupCloudMessage cloud_message_;
  std::map<MessageID, CatchUp> caught_up_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated by Uninit.
  imbase::WeakPtrFactory<GroupMessageSynchronizer> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_GROUP_MESSAGE_SYNCHRONIZER_H_
