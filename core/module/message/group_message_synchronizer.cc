/*
 * Fetches group messages the client has missed, in two ways. SynchronizeGroupMessage asks once for
 * the newest messages of a gap and passes them to the observer. CatchUpMessage fetches one message
 * by its sequence and keeps an entry in |caught_up_| until it arrives with its users named, is
 * refused, or runs out of attempts. Between fetches the entry's timer waits for a growing delay,
 * which OnIDServiceAnswersAgain can cut short. Calls and answers share |caught_up_| without a lock
 * and so must run on one sequence.
 */
#include "core/module/message/group_message_synchronizer.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/service_codes.h"

namespace im {
namespace message {

GroupMessageSynchronizer::GroupMessageSynchronizer(
    MessageServices* services,
    const imbase::TickClock* clock)
    : services_(services),
      clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      cloud_message_(services) {
  // The object may be built on another sequence than the one it works on; the first checked call
  // binds it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupMessageSynchronizer::~GroupMessageSynchronizer() = default;

void GroupMessageSynchronizer::SetObserver(Observer* observer) {
  observer_ = observer;
}

void GroupMessageSynchronizer::SetConversationDelegate(
    IConversationDelegate* delegate) {
  cloud_message_.SetConversationDelegate(delegate);
}

void GroupMessageSynchronizer::Init() {}

void GroupMessageSynchronizer::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The weak pointers go first, so that an answer or timer still pending finds no object and
  // cannot touch the entries cleared below.
  weak_factory_.InvalidateWeakPtrs();
  cloud_message_.Uninit();
  caught_up_.clear();
}

void GroupMessageSynchronizer::SynchronizeGroupMessage(
    const std::string& group_id,
    uint64_t gap) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  MessageListGetOption option;
  option.to_older_message = true;
  // The full 64-bit gap is compared before it is narrowed, so the cast below sees only values up
  // to the limit and loses nothing.
  if (gap > kMaxCatchUpMessages) {
    JOV_LOG(kInfo,
            common::util::FormatString(
                "group_id:%s|%llu messages behind, newest %u fetched, the "
                "rest left to history",
                group_id.c_str(), static_cast<unsigned long long>(gap),
                kMaxCatchUpMessages));
    option.count = kMaxCatchUpMessages;
  } else {
    option.count = static_cast<uint32_t>(gap);
  }
  // No position is set, so the newest messages are fetched: a gap of 3 brings the last 3 of the
  // group.
  cloud_message_.GetCloudMessage(
      group_id, option,
      imbase::BindOnce(&GroupMessageSynchronizer::OnSynchronizeGroupMessage,
                       weak_factory_.GetWeakPtr(), group_id));
}

void GroupMessageSynchronizer::OnSynchronizeGroupMessage(
    const std::string& group_id,
    int code,
    const std::string& message,
    MessageList messages) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A failure ends here with a log line; unlike a single message being caught up, a gap is not
  // fetched again.
  if (code != 0) {
    LogFailureLine(code, message,
                   common::util::FormatString("error code:%d|error message:%s",
                                              code, message.c_str()));
    return;
  }
  if (observer_)
    observer_->OnSynchronizeGroupMessage(group_id, messages);
}

void GroupMessageSynchronizer::CatchUpMessage(const std::string& group_id,
                                              uint64_t sequence) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Sequence 0 must be kept out because the fetch starts from the sequence before it, and 0 - 1
  // would wrap to the largest number.
  if (group_id.empty() || sequence == 0)
    return;
  MessageID id(group_id, sequence);
  // An entry means a fetch or a wait is already under way, so a repeated request adds nothing and
  // leaves the back-off as it is.
  if (caught_up_.count(id) != 0)
    return;
  // Entries leave the map when their message is done, so a message turned away here can be
  // accepted by a later call.
  if (caught_up_.size() >= kMaxMessagesCaughtUp) {
    JOV_LOG(kError,
            common::util::FormatString(
                "too many messages to catch up, not caught up|"
                "group_id:%s|sequence:%llu",
                group_id.c_str(), static_cast<unsigned long long>(sequence)));
    return;
  }
  CatchUp& catch_up = caught_up_[id];
  // The timer has to exist before the fetch, since the answer starts it without a check.
  catch_up.timer = std::make_unique<imbase::OneShotTimer>(clock_);
  FetchCaughtUpMessage(id);
}

void GroupMessageSynchronizer::OnIDServiceAnswersAgain() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (caught_up_.empty())
    return;
  // Ids are collected first and fetched after the loop: an answer that came during the call would
  // erase its entry and upset the iteration.
  std::vector<MessageID> now;
  for (auto& [id, catch_up] : caught_up_) {
    // A running timer means the entry is waiting; one whose fetch is still out is passed over, and
    // its BringForward is not called.
    if (catch_up.timer->IsRunning() && catch_up.names_wait.BringForward()) {
      catch_up.timer->Stop();
      now.push_back(id);
    }
  }
  for (const MessageID& id : now)
    FetchCaughtUpMessage(id);
}

void GroupMessageSynchronizer::FetchCaughtUpMessage(const MessageID& id) {
  auto it = caught_up_.find(id);
  if (it == caught_up_.end())
    return;
  CatchUp& catch_up = it->second;
  // A fetch brought forward is none of the attempts.
  if (!catch_up.names_wait.brought_forward())
    ++catch_up.attempts;
  // Counts fetches brought forward too, so the number logged on giving up can exceed the attempt
  // limit.
  ++catch_up.fetches;
  catch_up.names_wait.OnRetry();
  // The one message after the position just before it.
  MessageListGetOption option;
  option.to_older_message = false;
  option.count = 1;
  option.from_position = std::make_unique<MessageKey>();
  // For sequence 57 the position is 56: GroupCloudMessage asks for one message ending at 56 + 1
  // and drops whatever is not above 56, so only 57 can come back.
  option.from_position->sequence = id.second - 1;
  cloud_message_.GetCloudMessageReportingUnknown(
      id.first, option,
      imbase::BindOnce(&GroupMessageSynchronizer::OnCaughtUpMessage,
                       weak_factory_.GetWeakPtr(), id));
}

void GroupMessageSynchronizer::OnCaughtUpMessage(const MessageID& id,
                                                 int code,
                                                 const std::string& message,
                                                 MessageList messages,
                                                 std::set<uint64_t> unknown) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = caught_up_.find(id);
  if (it == caught_up_.end())
    return;
  bool unresolved = false;
  // Some user could not be named because the id service could not be asked
  // about it, rather than because it answered it does not know the user.
  bool names_unavailable = false;
  // One unresolved user is enough to hold the message back. |names_unavailable| stays true once
  // some message lacks a name for a user outside |unknown|.
  for (const std::shared_ptr<Message>& item : messages) {
    if (item && HasUnresolvedUserID(*item)) {
      unresolved = true;
      names_unavailable =
          names_unavailable || !NamesOnlyUnknownUsers(*item, unknown);
    }
  }
  // Success without messages also ends the entry, with no call to the observer.
  if (code == 0 && !unresolved) {
    // The entry goes before the observer is called, so a new request for the same message made
    // from there starts afresh. |id| is the copy bound into the callback, not the erased key.
    caught_up_.erase(it);
    if (observer_ && !messages.empty())
      observer_->OnSynchronizeGroupMessage(id.first, messages);
    return;
  }
  const std::string reason =
      code != 0 ? common::util::FormatString("error code:%d|error message:%s",
                                             code, message.c_str())
                : std::string("users cannot be named");
  CatchUp& catch_up = it->second;
  if (code == kServerNotGroupMember || code == kServerGroupNotFound) {
    // The user left the group, or it was dismissed, since the push: no
    // fetch brings the message any more, which is no fault.
    JOV_LOG(kInfo, common::util::FormatString(
                       "message not caught up, refused|group_id:%s|"
                       "sequence:%llu|%s",
                       id.first.c_str(),
                       static_cast<unsigned long long>(id.second),
                       reason.c_str()));
    caught_up_.erase(it);
    return;
  }
  const imbase::TimeTicks now = clock_->NowTicks();
  // Tested before the attempt limit: a fetch brought forward was not counted, so its failure
  // neither gives the message up nor doubles the delay.
  if (catch_up.names_wait.brought_forward()) {
    // The wait it cut short goes on to its end, and nothing more cuts it
    // short: however often the id service answers again meanwhile, the
    // fetches the back-off times keep their time.
    catch_up.timer->Start(
        FROM_HERE, catch_up.names_wait.Resume(now),
        imbase::BindOnce(&GroupMessageSynchronizer::FetchCaughtUpMessage,
                         weak_factory_.GetWeakPtr(), id));
    return;
  }
  // The count was raised when the fetch was sent, so with a limit of 3 the third counted fetch
  // still runs and its failure ends the entry.
  if (catch_up.attempts >= kMaxCatchUpAttempts) {
    JOV_LOG(kError,
            common::util::FormatString(
                "message not caught up, given up after %u fetches|"
                "group_id:%s|sequence:%llu|%s",
                catch_up.fetches, id.first.c_str(),
                static_cast<unsigned long long>(id.second), reason.c_str()));
    caught_up_.erase(it);
    return;
  }
  // The id service answered again while the fetch went on: the fetch comes
  // at once, as one brought forward.
  catch_up.timer->Start(
      FROM_HERE,
      catch_up.names_wait.Start(
          now, imbase::TimeDelta::FromSeconds(catch_up.delay_seconds),
          names_unavailable, services_->IsIDServiceUnavailable()),
      imbase::BindOnce(&GroupMessageSynchronizer::FetchCaughtUpMessage,
                       weak_factory_.GetWeakPtr(), id));
  // Doubled only after the wait above was set: a delay of 4 seconds is used now and 8 the next
  // time, up to the maximum.
  catch_up.delay_seconds =
      std::min(catch_up.delay_seconds * 2, kMaxRetryDelaySeconds);
}

}  // namespace message
}  // namespace im
