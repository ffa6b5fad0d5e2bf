#ifndef CORE_MODULE_MESSAGE_MESSAGE_LONG_POLLING_H_
#define CORE_MODULE_MESSAGE_MESSAGE_LONG_POLLING_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/message/message_services.h"

namespace im {
namespace message {

// Fetches the messages of live-broadcast groups while the user is inside
// them: one polling task per group sends "group_open_long_polling_svc.
// get_msg" with the group's key, sequence and time interval, and asks again
// at once after every successful reply (taking the reply's key, sequence
// and interval; an empty key keeps the last one, an interval of 0 means
// the default 5000 ms), and after the interval after a failure (never
// sooner than kMinRetryDelayMs). A reply saying the group is gone (10010)
// ends the task. The messages of each reply, with the user ids of their
// heads filled in (the dispatcher names the users of a notice it takes), go
// to the observer (the message center, which hands them on without storing
// them); a message whose sender cannot be named is dropped.
//
// A group has one chain of requests at a time: a task has either one
// request in flight or a pending timer. Starting a group that is polled
// already starts it afresh; the reply to the earlier task's request, and
// any reply or conversion that comes back after its task was stopped, is
// dropped. Uninit stops every task. Logic thread only.
class MessageLongPolling {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnReceiveLongPollingMessage(const MessageList& messages) = 0;
  };

  static constexpr char kCommand[] = "group_open_long_polling_svc.get_msg";
  static constexpr uint32_t kDefaultTimeIntervalMs = 5000;
  static constexpr uint32_t kMinRetryDelayMs = 1000;

  // |services| (not owned) must outlive the component; |clock| (not owned;
  // null: the system's) times the retries.
  explicit MessageLongPolling(MessageServices* services,
                              const imbase::TickClock* clock = nullptr);
  MessageLongPolling(const MessageLongPolling&) = delete;
  MessageLongPolling& operator=(const MessageLongPolling&) = delete;
  virtual ~MessageLongPolling();

  // Not owned; null detaches it.
  void SetObserver(Observer* observer);
  void Init();
  void Uninit();

  void StartLongPollingTask(const std::string& group_id,
                            const std::string& key);
  void StopLongPollingTask(const std::string& group_id);

  bool IsPollingForTesting(const std::string& group_id) const {
    return tasks_.count(group_id) != 0;
  }

 private:
  struct LongPollingTask;

  // The task of |group_id| when it is the one |generation| names.
  LongPollingTask* FindTask(const std::string& group_id, uint64_t generation);
  void SendLongPollingRequest(const std::string& group_id,
                              uint64_t generation);
  void HandleLongPollingResponse(const std::string& group_id,
                                 uint64_t generation,
                                 int code,
                                 const std::string& message,
                                 const basic::YRCopyOnWriteBuffer& body);
  void DelayToSendNextRequest(LongPollingTask* task, uint32_t delay_ms);
  void ConvertMessageTinyID(const std::string& group_id,
                            uint64_t generation,
                            MessageList messages);
  void HandleConvertMessageTinyIDResponse(const std::string& group_id,
                                          uint64_t generation,
                                          MessageList messages,
                                          std::set<uint64_t> unknown);

  MessageServices* const services_;
  const imbase::TickClock* const clock_;
  Observer* observer_ = nullptr;
  std::map<std::string, std::unique_ptr<LongPollingTask>> tasks_;
  // Names each task made, so that the answers of an earlier task of the
  // same group are told apart.
  uint64_t next_generation_ = 1;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<MessageLongPolling> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_LONG_POLLING_H_
