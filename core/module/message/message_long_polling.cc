/*
 * Keeps a chain of requests running for each group started here, one task per group in tasks_. A
 * reply supplies the key, sequence and interval for the next request, which the task's timer
 * sends. Its messages meanwhile go to have their users named and then to the observer. Requests,
 * replies and naming results carry the group id and a generation instead of a task pointer, and
 * look the task up again on return. Removing a task from the map is therefore enough to end its
 * chain.
 */
#include "core/module/message/message_long_polling.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/message_long_polling_codec.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/service_codes.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

}  // namespace

// State of one group's chain. Destroying it destroys the timer too, which cancels a request that
// was waiting to be sent.
struct MessageLongPolling::LongPollingTask {
  LongPollingTask(const imbase::TickClock* clock) : timer(clock) {}

  std::string group_id;
  std::string key;
  // Position sent with the next request. It starts at 0, also after a restart, and is replaced by
  // each reply that carries code 0.
  uint32_t sequence = 0;
  // Serves twice: it is encoded into the request, and it is the wait before a retry after a
  // failure.
  uint32_t time_interval = kDefaultTimeIntervalMs;
  uint64_t generation = 0;
  imbase::OneShotTimer timer;
};

MessageLongPolling::MessageLongPolling(MessageServices* services,
                                       const imbase::TickClock* clock)
    : services_(services), clock_(clock) {
  // The constructor may run on another sequence; the checker binds to the one that makes the first
  // checked call.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageLongPolling::~MessageLongPolling() = default;

void MessageLongPolling::SetObserver(Observer* observer) {
  // Kept as a plain pointer, so the observer must stay alive until another one or null is set.
  // While it is null, received messages are dropped.
  observer_ = observer;
}

void MessageLongPolling::Init() {}

void MessageLongPolling::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Clearing the map stops the waiting timers. Invalidating the weak pointers then cuts off
  // replies and naming results still under way, and pointers made afterwards work again for a new
  // start.
  tasks_.clear();
  weak_factory_.InvalidateWeakPtrs();
}

void MessageLongPolling::StartLongPollingTask(const std::string& group_id,
                                              const std::string& key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty() || key.empty()) {
    JOV_LOG(kError, FormatString(
                        "invalid param, group id:%s|long polling key length:%zu",
                        group_id.c_str(), key.size()));
    return;
  }
  // The old task goes first, with its timer, key and sequence. A reply to its last request may
  // still come, and the generation tells it apart: if the old task had 5 and the new one has 6, a
  // reply bound with 5 finds no task.
  if (tasks_.erase(group_id) != 0) {
    JOV_LOG(kWarn, FormatString(
                       "long polling task of group_id:%s is already running, "
                       "restart now",
                       group_id.c_str()));
  }
  auto task = std::make_unique<LongPollingTask>(clock_);
  task->group_id = group_id;
  task->key = key;
  task->generation = next_generation_++;
  // Copied out because the task is moved into the map on the next line. It has to be in the map
  // before the request is sent, as SendLongPollingRequest finds it there.
  const uint64_t generation = task->generation;
  tasks_[group_id] = std::move(task);
  SendLongPollingRequest(group_id, generation);
  JOV_LOG(kInfo, FormatString("group id:%s", group_id.c_str()));
}

void MessageLongPolling::StopLongPollingTask(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    JOV_LOG(kError, FormatString("invalid param, group id:%s",
                                 group_id.c_str()));
    return;
  }
  // A request already sent is not cancelled; its reply is dropped when FindTask no longer finds
  // the task.
  if (tasks_.erase(group_id) == 0) {
    JOV_LOG(kInfo, FormatString("long polling task is not exist, group_id:%s",
                                group_id.c_str()));
    return;
  }
  JOV_LOG(kWarn, FormatString("group id:%s", group_id.c_str()));
}

// Null means that the group was stopped or restarted since the caller's request was made. The
// pointer is good only until the task is erased from tasks_, so it must not be kept across an
// asynchronous step.
MessageLongPolling::LongPollingTask* MessageLongPolling::FindTask(
    const std::string& group_id,
    uint64_t generation) {
  auto it = tasks_.find(group_id);
  if (it == tasks_.end() || it->second->generation != generation) {
    JOV_LOG(kInfo, FormatString("long polling task has quit|group id:%s",
                                group_id.c_str()));
    return nullptr;
  }
  return it->second.get();
}

void MessageLongPolling::SendLongPollingRequest(const std::string& group_id,
                                                uint64_t generation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LongPollingTask* task = FindTask(group_id, generation);
  if (!task)
    return;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageLongPollingCodec().Encode(task->key, task->sequence,
                                       task->time_interval);
  // The chain goes on even when nothing could be sent: the same key and sequence are tried again
  // after the interval.
  if (!body) {
    JOV_LOG(kError, "encode request data failed");
    DelayToSendNextRequest(task, task->time_interval);
    return;
  }
  services_->Send(
      kCommand, std::move(*body),
      imbase::BindOnce(&MessageLongPolling::HandleLongPollingResponse,
                       weak_factory_.GetWeakPtr(), group_id, generation));
}

void MessageLongPolling::HandleLongPollingResponse(
    const std::string& group_id,
    uint64_t generation,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LongPollingTask* task = FindTask(group_id, generation);
  if (!task)
    return;
  // Two codes are judged in turn: this one says whether the exchange itself worked, the one in the
  // decoded reply what the service answered. A failure here leaves key and sequence alone, so the
  // retry asks for the same position.
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    DelayToSendNextRequest(task, task->time_interval);
    return;
  }
  MessageList messages;
  MessageLongPollingCodec::Next next;
  std::unique_ptr<imbase::Value> reply = MessageLongPollingCodec().Decode(
      body, services_->GetSelfTinyID(), &messages, &next);
  // A reply without a code field counts as success.
  const uint32_t reply_code =
      reply->FindUint32Key(long_polling_key::kCode).value_or(0);
  if (reply_code == 0) {
    if (!messages.empty()) {
      JOV_LOG(kInfo,
              FormatString("group_id:%s|current_sequence:%u|next_sequence:%u|"
                           "message_count:%zu",
                           group_id.c_str(), task->sequence, next.sequence,
                           messages.size()));
    }
    // An empty key means the current one stays in use. The sequence has no such exception and is
    // taken as it comes.
    if (!next.key.empty())
      task->key = next.key;
    task->sequence = next.sequence;
    task->time_interval =
        next.time_interval != 0 ? next.time_interval : kDefaultTimeIntervalMs;
    // The next request is scheduled before the messages are named, so a slow lookup does not hold
    // up the chain. Going through the timer with 0 also lets this handler return first, instead of
    // sending from within it.
    DelayToSendNextRequest(task, 0);
    ConvertMessageTinyID(group_id, generation, std::move(messages));
    return;
  }
  const std::string* text =
      reply->FindStringKey(long_polling_key::kErrorMessage);
  const std::string reason = text ? *text : std::string();
  if (reply_code == kServerGroupNotFound) {
    JOV_LOG(kError, FormatString("group id %s not found|error code:%u|error "
                                 "message:%s",
                                 group_id.c_str(), reply_code, reason.c_str()));
    // Ends the chain with no retry. The task is destroyed here, so its pointer must not be used
    // after this line.
    tasks_.erase(group_id);
    return;
  }
  const std::string line = FormatString("error code:%u|error message:%s",
                                        reply_code, reason.c_str());
  JOV_LOG(kError, line);
  // Other codes are reported and retried with unchanged key and sequence.
  services_->ReportOnlineLog(line);
  DelayToSendNextRequest(task, task->time_interval);
}

void MessageLongPolling::DelayToSendNextRequest(LongPollingTask* task,
                                                uint32_t delay_ms) {
  // A failure is retried no sooner than the floor, whatever interval the
  // service named, so that a failing service is not asked in a tight loop.
  if (delay_ms != 0)
    delay_ms = std::max(delay_ms, kMinRetryDelayMs);
  // Starting a timer that is already running replaces its pending shot, so a task has at most one
  // request waiting. The group id and generation are copied into the callback, and the lookup is
  // made afresh when it fires.
  task->timer.Start(
      FROM_HERE, imbase::TimeDelta::FromMilliseconds(delay_ms),
      imbase::BindOnce(&MessageLongPolling::SendLongPollingRequest,
                       weak_factory_.GetWeakPtr(), task->group_id,
                       task->generation));
}

void MessageLongPolling::ConvertMessageTinyID(const std::string& group_id,
                                              uint64_t generation,
                                              MessageList messages) {
  // Replies without messages end here; their only effect was to move the chain on.
  if (messages.empty())
    return;
  // The users the notices name are named once the dispatcher has taken
  // them: a notice it refuses costs no lookup of them.
  services_->ConvertMessageHeadTinyIDToUserID(
      std::move(messages),
      imbase::BindOnce(&MessageLongPolling::HandleConvertMessageTinyIDResponse,
                       weak_factory_.GetWeakPtr(), group_id, generation));
}

void MessageLongPolling::HandleConvertMessageTinyIDResponse(
    const std::string& group_id,
    uint64_t generation,
    MessageList messages,
    std::set<uint64_t> unknown) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The messages of a group the user has left are not delivered.
  if (!FindTask(group_id, generation))
    return;
  // A message whose sender cannot be named is not shown: it would come from
  // nobody. The chain has moved past it already and a live room's messages
  // are kept nowhere, so it is dropped.
  LeaveOutUnnamedMessages(&messages, "long polling messages",
                          "group_id:" + group_id);
  // Tested again because leaving out unnamed messages can empty a list that arrived with some.
  if (observer_ && !messages.empty())
    observer_->OnReceiveLongPollingMessage(messages);
}

}  // namespace message
}  // namespace im
