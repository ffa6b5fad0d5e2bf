#ifndef CORE_MODULE_MESSAGE_C2C_MESSAGE_SYNCHRONIZER_H_
#define CORE_MODULE_MESSAGE_C2C_MESSAGE_SYNCHRONIZER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_delegate.h"
#include "core/include/module_def.h"
#include "core/module/message/c2c_cloud_message.h"
#include "core/module/message/codec/c2c_message_synchronize_codec.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/names_wait.h"

namespace im {
namespace message {

// Brings the one-to-one messages and unread states that arrived while the
// user was offline or disconnected. A run pages through the service's
// offline store ("im_open_msg.msg_sync") from the cookie kept in the user's
// configuration under "synchronize_c2c_cookie", until a reply says nothing
// further is stored and the one more request that follows is answered. It
// gathers per peer the read timestamp, the unread count, the messages of
// every page and the recent messages the service only announced, which it
// fetches from the cloud (C2CCloudMessage); then it resolves the peers'
// user ids, reports the unread states of all peers to the observer, and
// hands each peer's messages, in time order and with the user ids of their
// heads filled in, to the observer (the message center, which dispatches
// them, and names the users of the notices it takes). Delivered system notices
// are then removed from the service's store ("im_open_msg.msg_remove").
//
// Nothing is skipped for good: the new cookie is stored only once every
// message of the run has been dealt with (stored, or refused for good).
// A run that cannot deliver everything (a request or reply that fails, a
// peer or message whose ids cannot be resolved, an announced fetch that
// fails, a message whose storing failed) leaves the old cookie, so that the
// service delivers the same messages again; it is retried after a delay
// that grows with the time spent failing, not with the number of runs: half
// the time since the first failed run, at least kFirstRetryDelaySeconds and
// at most kMaxRetryDelaySeconds, so that after an outage a run follows
// within about half the outage. A retry that waits because users could not
// be named (the id service could not be asked) runs at once when the id
// service answers again (OnIDServiceAnswersAgain), or as soon as the run
// ends when it answered while the run went on: once in a wait (NamesWait),
// after which the wait goes on to its end.
// Ids that never convert (an account deleted, say) would hold the cookie for
// ever: a peer, or a message, whose user ids the id service answered it
// does not know in kMaxUnresolvedRuns runs, the first of them at least
// kMinUnresolvedSeconds before, is given up (each message logged with its
// key at error level) and no longer holds the cookie. An id the service
// could not be asked about (its request failed or timed out, the network
// was down) counts for nothing: an outage of the id service only delays
// what it keeps back. Result 20005 is
// retried at once, at most kMaxBusyRetries times in a row. A run that
// reaches kMaxPagesPerRun pages stops there, stores the cookie of what it
// delivered and is followed by another.
//
// A synchronisation asked for while one runs is remembered and runs once
// after it (incremental only when every request was); after a failed run,
// only one the engine asked for (a login or reconnect) runs at once, and
// those that pushes asked for wait for the retry. A push's request made
// while a retry waits joins it (RequestSynchronization): it adds no run and
// no failure. Uninit drops the run under way and anything waiting. Logic
// thread only.
class C2CMessageSynchronizer {
 public:
  // 0 when every message was dealt with, else the code of a failure a
  // later delivery may mend.
  using DeliveredCallback = imbase::OnceCallback<void(int code)>;

  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnSynchronizeC2CUnreadInfo(
        bool incremental,
        const std::vector<C2CUnreadInfo>& infos) = 0;
    // The messages of one peer in time order. |delivered| must run exactly
    // once.
    virtual void OnSynchronizeC2CMessage(const MessageList& messages,
                                         DeliveredCallback delivered) = 0;
  };

  static constexpr char kCommand[] = "im_open_msg.msg_sync";
  static constexpr char kRemoveCommand[] = "im_open_msg.msg_remove";
  static constexpr char kCookieKey[] = "synchronize_c2c_cookie";
  static constexpr int kBusyCode = 20005;
  static constexpr uint32_t kMaxBusyRetries = 3;
  static constexpr size_t kMaxPagesPerRun = 100;
  // The most announced messages of one page fetched for one peer.
  static constexpr uint32_t kMaxAnnouncedPerPage = 10000;
  static constexpr int64_t kFirstRetryDelaySeconds = 1;
  static constexpr int64_t kMaxRetryDelaySeconds = 64;
  // Runs in which a peer or message could not be named before it is given
  // up, and the least time since the first of them: runs asked for during
  // a run follow it at once.
  static constexpr uint32_t kMaxUnresolvedRuns = 8;
  static constexpr int64_t kMinUnresolvedSeconds = 10 * 60;
  // The most peers and messages whose failed runs are counted at once.
  static constexpr size_t kMaxUnresolvedTracked = 10000;

  // |services| (not owned) must outlive the synchroniser; |clock| (not
  // owned; null: the system's) times the retries and the giving up.
  explicit C2CMessageSynchronizer(MessageServices* services,
                                  const imbase::TickClock* clock = nullptr);
  C2CMessageSynchronizer(const C2CMessageSynchronizer&) = delete;
  C2CMessageSynchronizer& operator=(const C2CMessageSynchronizer&) = delete;
  virtual ~C2CMessageSynchronizer();

  // Not owned; null detaches it.
  void SetObserver(Observer* observer);
  void SetConversationDelegate(IConversationDelegate* delegate);
  void Init();
  void Uninit();

  // Runs now (or once the run under way is over), a retry that waits
  // included: the engine asks after a login or a reconnect. |incremental|:
  // after a reconnect rather than a login.
  void Synchronize(bool incremental);
  // An incremental synchronisation a push asks for: joins a retry that
  // waits, else as Synchronize(true).
  void RequestSynchronization();
  // The id service answers again (kNotifyIDServiceAnswersAgain): a retry
  // that waits because it could not be asked about users runs now, once in
  // its wait.
  void OnIDServiceAnswersAgain();

  bool IsRunningForTesting() const { return run_ != nullptr; }
  bool IsRetryPendingForTesting() const { return retry_timer_.IsRunning(); }
  imbase::TimeDelta RetryDelayForTesting() const {
    return retry_timer_.GetCurrentDelay();
  }

 private:
  struct Run;
  struct Peer;

  bool IsCurrentRun(uint64_t run_id) const;
  // The peer of the run under way; null (logged) when it is not there.
  Peer* FindPeer(uint64_t run_id, uint64_t tiny_id);
  void StartRun(bool incremental);
  void HandleSynchronizeCookieResponse(uint64_t run_id,
                                       const int& code,
                                       const std::string& message,
                                       const std::string& cookie);
  void SendSynchronizeRequest();
  void HandleSynchronizedResponse(uint64_t run_id,
                                  int code,
                                  const std::string& message,
                                  const basic::YRCopyOnWriteBuffer& body);
  void ConvertTinyIDToUserID();
  void HandleConvertTinyIDResponse(uint64_t run_id,
                                   const std::map<uint64_t, std::string>& ids,
                                   const std::set<uint64_t>& unknown);
  void ProcessUnreadMessageInfo();
  void ProcessUnreadMessageList();
  void RequestCloudMessage(Peer* peer);
  void HandleCloudMessageResponse(uint64_t run_id,
                                  uint64_t tiny_id,
                                  int code,
                                  const std::string& message,
                                  MessageList messages);
  void ConvertMessageTinyID(Peer* peer);
  void HandleConvertMessageTinyIDResponse(uint64_t run_id,
                                          uint64_t tiny_id,
                                          MessageList messages,
                                          std::set<uint64_t> unknown);
  void HandleMessageDelivered(uint64_t run_id,
                              uint64_t tiny_id,
                              std::vector<MessageKey> notices,
                              int code);
  void RemoveSystemMessage(const std::vector<MessageKey>& keys);
  void HandleSystemMessageRemoveResponse(int code,
                                         const std::string& message,
                                         const basic::YRCopyOnWriteBuffer& body);
  // Takes the peer out of the run; ends the run after the last.
  void FinishPeer(uint64_t tiny_id);
  // Ends the run: stores the cookie when everything was delivered, then
  // starts what waits, or schedules a retry after a failure.
  void FinishRun();
  // Ends the run after a failure.
  void AbortRun(const std::string& reason);
  // The wait before the retry of a run that failed now.
  imbase::TimeDelta RetryDelay();
  // The retry's timer fired, or the id service answered again while it
  // waited.
  void Retry();
  // Counts one more run in which the id service answered it does not know
  // the users of |id|; true when it is to be given up now (its count then
  // starts over).
  bool GiveUpUnresolved(const std::string& id);

  MessageServices* const services_;
  const imbase::TickClock* const clock_;
  Observer* observer_ = nullptr;
  C2CCloudMessage cloud_message_;
  // The run under way, or null.
  std::unique_ptr<Run> run_;
  uint64_t next_run_id_ = 1;
  // A synchronisation asked for during the run, and its flag; whether the
  // engine asked for it (it then runs even after a failed run).
  bool pending_ = false;
  bool pending_incremental_ = true;
  bool pending_from_engine_ = false;
  imbase::OneShotTimer retry_timer_;
  // When the first of the runs failing since the last that succeeded
  // ended; null while none fails.
  imbase::TimeTicks failing_since_;
  // Whether the id service answering again brings the retry forward.
  NamesWait names_wait_;
  // Runs in which a peer ("peer:<tiny id>") or a message (by its tiny ids,
  // sequence, random and time) could not be named, and when the first of
  // them was; forgotten once named.
  struct Unresolved {
    uint32_t runs = 0;
    imbase::TimeTicks first;
  };
  std::map<std::string, Unresolved> unresolved_runs_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated by Uninit.
  imbase::WeakPtrFactory<C2CMessageSynchronizer> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_C2C_MESSAGE_SYNCHRONIZER_H_
