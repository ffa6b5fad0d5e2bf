#ifndef CORE_MODULE_MESSAGE_MESSAGE_REVOKE_H_
#define CORE_MODULE_MESSAGE_MESSAGE_REVOKE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "core/include/im_def.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/names_wait.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace message {

class MessageStorage;
class RecentGroupMessages;

// Withdraws messages. A revoked message stays stored, with status 6.
//
// Revoking: the user revokes a message of a one-to-one conversation (its
// sender and receiver named to the service by tiny id) or of a group (by
// group id and sequence). The service decides whether it may: a group
// message too old is refused with 10031 "Time limit exceed, 2 minutes as
// default", a reply naming only other messages is 8002 "not this message".
// Once the service has revoked it, the stored copy is marked revoked; a
// one-to-one revoke also posts the new status (event 10005) with the key as
// sent at once. A failed revoke changes nothing.
//
// Revoke notices (sub type 95, event 10003) name the messages somebody
// revoked, the user's own other devices included. A notice from the service
// or an administrator is obeyed for every message it names: each named
// message's stored copy is marked revoked; then, group by group, the
// group's keys go to the conversation module (10013: no longer an
// at-mention) and the group's sequences to the group module (10016: no
// longer unread), and every key to the observer. A notice from anyone else
// revokes only messages whose sender is the notice's sender as the service
// stamped it (never the sender its content names), or, in a group, whose
// revoker is the group's owner or an administrator by the member roles the
// group module stored (IGroupDelegate); once every named message is
// judged, only those revoked are told as above. A message's sender is its
// stored row's; a live-broadcast room's messages are never stored, and
// their senders are those the dispatcher remembered (RecentGroupMessages).
// A group message that is neither stored nor remembered may not have come
// yet: its revoke waits for it and, once it is handed on and judged, is
// applied and told on its own. At most kMaxWaitingPerNotice messages of
// one notice wait, and RecentGroupMessages bounds what waits in one
// revoker's name; the others, and a one-to-one message not stored, are
// passed over. A plain user's notice is logged in a fixed number of lines
// whatever the number of messages it names.
// A one-to-one message is found, judged and told by the users it is
// between: while its sender or receiver cannot be named, its revoke is held
// (the rest of the notice goes on), and nothing is read or marked under an
// empty user id. Held revokes are asked about again after a wait that grows
// with the time the oldest has been held (half of it, from
// kFirstHeldRetrySeconds to kMaxHeldRetrySeconds), or at once when the id
// service answers again after it could not be asked about them
// (OnIDServiceAnswersAgain, or when they are held after it answered), once
// in a wait (NamesWait): when that ask leaves some unnamed, the wait goes
// on to its end. One named is then applied and told as its notice would
// have been, once.
// At most kMaxHeldRevokes are held: beyond, the oldest of the revoker who
// holds the most is dropped, so that nobody pushes out the revokes of
// somebody who holds fewer. One still not named kMaxHeldSeconds after it
// was first held is given up (logged with its key at error level).
// Missed group revokes of a time span are fetched on request and applied as
// the service's. A notice is read for at most kMaxNoticeKeys messages.
//
// Marking a stored copy revoked reads it first: a message not stored, or
// deleted, is left as it is; one that changes posts 10005 with its stored
// key once the row is written, and a received one-to-one message also
// leaves the conversation's unread count (10019).
//
// A revoke answers its completion exactly once, on the logic thread: 0 "OK"
// on success, once the stored copy has been marked (its row committed) or
// found not to need it. Uninit answers the revokes under way with 6222 and
// drops every step still to come, the held revokes included. Logic thread only.
class MessageRevoke {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnReceiveMessageRevoked(const std::vector<MessageKey>& keys) = 0;
  };

  // The most revoke notices one fetch of missed revokes asks for.
  static constexpr uint32_t kMaxFetchedNotices = 1000;
  // The most entries of one revoke notice that are read; the rest are left
  // out unread.
  static constexpr size_t kMaxNoticeKeys = 1000;
  // The most messages of one notice from a plain user that may wait for
  // their message to come.
  static constexpr size_t kMaxWaitingPerNotice = 10;
  // The most revokes held until their users can be named, and how long and
  // how often they are asked about.
  static constexpr size_t kMaxHeldRevokes = 100;
  static constexpr int64_t kMaxHeldSeconds = 10 * 60;
  static constexpr int64_t kFirstHeldRetrySeconds = 1;
  static constexpr int64_t kMaxHeldRetrySeconds = 64;

  // |services| (not owned) must outlive the component; |clock| (not owned;
  // null: the system's) times the held revokes.
  explicit MessageRevoke(MessageServices* services,
                         const imbase::TickClock* clock = nullptr);
  MessageRevoke(const MessageRevoke&) = delete;
  MessageRevoke& operator=(const MessageRevoke&) = delete;
  virtual ~MessageRevoke();

  // Not owned; null detaches it.
  void SetObserver(Observer* observer);
  void SetMessageStorage(std::weak_ptr<MessageStorage> storage);
  // Not owned; null detaches them.
  void SetGroupDelegate(IGroupDelegate* delegate);
  void SetRecentGroupMessages(RecentGroupMessages* recent);

  void Init();
  void Uninit();

  // A null completion is refused (logged).
  void RevokeMessage(const MessageKey& key, ModuleCompletion<> completion);
  // Fetches the group's revokes between the two times (seconds, |start|
  // before |end|) and applies them.
  void SynchronizeGroupRevokeMessage(const std::string& group_id,
                                     uint64_t start_time,
                                     uint64_t end_time);
  // The id service answers again (kNotifyIDServiceAnswersAgain): held
  // revokes waiting because it could not be asked are asked about now, once
  // in a wait.
  void OnIDServiceAnswersAgain();

  size_t HeldRevokesForTesting() const { return held_.size(); }
  bool IsHeldRetryPendingForTesting() const { return retry_timer_.IsRunning(); }

 private:
  // The step that takes a revoke's reply.
  using ReplyHandler =
      void (MessageRevoke::*)(MessageKey key,
                              CompletionId<> id,
                              int code,
                              const std::string& message,
                              const basic::YRCopyOnWriteBuffer& body);

  // Sends a revoke's request (answering 6002 when it could not be made).
  void SendRevoke(const char* command,
                  std::unique_ptr<basic::YRCopyOnWriteBuffer> body,
                  const MessageKey& key,
                  CompletionId<> id,
                  ReplyHandler handler);
  void SendC2CRevokeRequest(const MessageKey& key, CompletionId<> id);
  void OnGetTinyIDByUserID(MessageKey key,
                           CompletionId<> id,
                           const std::map<std::string, uint64_t>& tiny_ids);
  void InternalSendC2CRevokeRequest(const MessageKey& key, CompletionId<> id);
  void HandleC2CRevokeResponse(MessageKey key,
                               CompletionId<> id,
                               int code,
                               const std::string& message,
                               const basic::YRCopyOnWriteBuffer& body);
  void SendGroupRevokeRequest(const MessageKey& key, CompletionId<> id);
  void HandleGroupRevokeResponse(MessageKey key,
                                 CompletionId<> id,
                                 int code,
                                 const std::string& message,
                                 const basic::YRCopyOnWriteBuffer& body);

  // The service revoked the message |key| names: marks the stored copy
  // revoked, then answers the revoke under |id|.
  void MarkRevokedThenAnswer(const MessageKey& key, CompletionId<> id);

  // What marking one stored message revoked came to.
  enum class MarkResult {
    kRevoked,         // the row is now revoked
    kAlreadyRevoked,  // the row was revoked before
    kUnchanged,       // not stored, deleted, or a failure
    kRefused,         // stored, but the revoker did not send it
    kWaiting,         // not known yet: judged once it is handed on
    kNotStored,       // not known, and not waited for
  };
  using MarkDone = imbase::OnceCallback<void(MarkResult)>;
  // A revoke of a message that waits for another revoke of it to end.
  struct WaitingMark {
    std::optional<std::string> required_sender;
    bool may_wait = false;
    MarkDone done;
  };

  // A revoke of a one-to-one message held until its users can be named.
  struct HeldRevoke {
    MessageKey key;
    // The revoker, as for the notice it came in.
    std::optional<std::string> required_sender;
    // When it was first held.
    imbase::TimeTicks since;
    // Whether, at the last ask, a user of it could not be asked about
    // (rather than the id service answering it does not know them).
    bool names_unavailable = false;
  };

  // The messages a notice from a plain user names, while each is judged.
  struct SenderRevoke {
    std::vector<MessageKey> keys;
    std::vector<MarkResult> results;
    size_t waiting = 0;
    std::string sender;
  };

  void OnOwnRevokeMarked(CompletionId<> id, MarkResult result);
  void SetLocalMessageStatusToRevoked(const MessageKey& key);
  // With |required_sender|, the row is changed only when its stored sender
  // is that user, and a group message not known yet waits for its message
  // when |may_wait|. |done| (may be null) hears the result, unless the
  // component goes first.
  void SetLocalMessageStatusToRevoked(
      const MessageKey& key,
      std::optional<std::string> required_sender,
      bool may_wait,
      MarkDone done);
  void OnGetLocalMessage(MessageKey key,
                         std::optional<std::string> required_sender,
                         MarkDone done,
                         uint64_t wait_serial,
                         const int& code,
                         const std::string& message,
                         std::shared_ptr<Message> stored);
  // The stored row may be changed: marks it revoked unless it is deleted
  // or revoked already.
  void MarkStoredMessage(MessageKey key,
                         std::shared_ptr<Message> stored,
                         MarkDone done);
  void OnStoredRevokerJudged(MessageKey key,
                             std::shared_ptr<Message> stored,
                             MarkDone done,
                             bool may);
  // A revoke of a message of a live-broadcast room, judged on the sender
  // remembered.
  void JudgeLiveRevoke(const MessageKey& key,
                       std::optional<std::string> required_sender,
                       bool may_wait,
                       MarkDone done);
  // Whether |revoker| may revoke the message |key| names, which
  // |message_sender| sent: its sender may, and in a group its owner and
  // administrators.
  void JudgeRevoker(const MessageKey& key,
                    const std::string& message_sender,
                    const std::string& revoker,
                    imbase::OnceCallback<void(bool)> judged);
  // A revoke by |revoker| that waited for its message: the message came.
  void OnWaitedMessageArrived(MessageKey key,
                              std::string revoker,
                              const std::string& message_sender,
                              bool live);
  void OnWaitedRevokeJudged(MessageKey key, bool live, bool may);
  void OnWaitedMessageMarked(MessageKey key, MarkResult result);
  void OnLocalMessageRevoked(MessageKey key,
                             std::shared_ptr<Message> stored,
                             MarkDone done,
                             const int& code,
                             const std::string& message);
  // Ends the revoke of |key| under way with |result|, then starts the
  // revokes of it that waited.
  void EndMarking(const MessageKey& key, MarkDone done, MarkResult result);
  static void RunMarkDone(MarkDone done, MarkResult result);

  void OnReceiveNotice(MessageSource source, std::shared_ptr<Message> message);
  // |required_sender| is empty for a notice that may revoke any message.
  void OnGetUserIDByTinyID(std::vector<MessageKey> keys,
                           std::optional<std::string> required_sender,
                           const std::map<uint64_t, std::string>& user_ids,
                           const std::set<uint64_t>& unknown);
  // Applies the revokes of |keys|, whose users are named, as a notice of
  // |required_sender| (empty: one that may revoke any message).
  void ApplyNamedRevokes(std::vector<MessageKey> keys,
                         std::optional<std::string> required_sender);
  // Holds |held|; true when another held revoke was dropped to make room.
  bool Hold(HeldRevoke held);
  // Asks about the users of the held revokes, when they wait for a retry.
  void AskHeldUsers();
  void OnHeldUsersNamed(const std::map<uint64_t, std::string>& user_ids,
                        const std::set<uint64_t>& unknown);
  // Schedules the next ask about the held revokes, if any.
  void ScheduleHeldRetry();
  void OnSenderRevokeMarked(std::shared_ptr<SenderRevoke> batch,
                            size_t index,
                            MarkResult result);
  void HandleGroupRevokeMessageResponse(std::string group_id,
                                        int code,
                                        const std::string& message,
                                        const basic::YRCopyOnWriteBuffer& body);
  // Marks every key's message revoked, then tells the conversation and
  // group modules group by group and the observer.
  void HandleRevokedMessage(const std::vector<MessageKey>& keys);
  // Tells the conversation and group modules and the observer of |keys|.
  void AnnounceRevokedMessage(const std::vector<MessageKey>& keys);

  MessageServices* const services_;
  const imbase::TickClock* const clock_;
  Observer* observer_ = nullptr;
  std::weak_ptr<MessageStorage> storage_;
  IGroupDelegate* group_delegate_ = nullptr;
  RecentGroupMessages* recent_ = nullptr;
  PendingCompletions completions_;
  // The messages being marked revoked, each with the revokes of it that
  // wait their turn; a second revoke thus reads what the first wrote.
  std::map<MessageKey, std::vector<WaitingMark>> marking_;
  // Revokes held until their users can be named, oldest first.
  std::vector<HeldRevoke> held_;
  // Whether an ask about the held revokes' users is under way.
  bool asking_ = false;
  imbase::OneShotTimer retry_timer_;
  // Whether the id service answering again brings the retry forward.
  NamesWait names_wait_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated by Uninit.
  imbase::WeakPtrFactory<MessageRevoke> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_REVOKE_H_
