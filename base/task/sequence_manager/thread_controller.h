#ifndef BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_H_
#define BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_H_

#include <memory>

#include "base/memory/scoped_refptr.h"
#include "base/message_loop/timer_slack.h"
#include "base/single_thread_task_runner.h"
#include "base/task/run_loop_nesting_observer.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/lazy_now.h"
#include "base/time/time.h"

namespace imbase {

class MessagePump;
class TickClock;
struct PendingTask;

namespace sequence_manager {
namespace internal {

class SequencedTaskSource;

// What a sequence manager asks of the thread that runs it: wake up for work
// now or at a time, hold the pump and the clock, and publish the thread's
// default runner. The controller calls back into the manager through
// SequencedTaskSource.
class ThreadController {
 public:
  virtual ~ThreadController() = default;

  virtual void SetWorkBatchSize(int work_batch_size) = 0;

  // Sees every task a queue accepts; any thread.
  virtual void WillQueueTask(PendingTask* pending_task,
                             const char* task_queue_name) = 0;

  // Asks for a do-work step as soon as possible; any thread. Must be called
  // with no checked lock held.
  virtual void ScheduleWork() = 0;

  // Asks for a wake-up at |run_time|, which must be later than the lazy now;
  // TimeTicks::Max() means never. Owning thread only.
  virtual void SetNextDelayedDoWork(LazyNow* lazy_now, TimeTicks run_time) = 0;

  // Set once, by the sequence manager.
  virtual void SetSequencedTaskSource(SequencedTaskSource* task_source) = 0;

  virtual void SetTimerSlack(TimerSlack timer_slack) = 0;

  // Binds to the calling thread and takes the pump.
  virtual void BindToCurrentThread(
      std::unique_ptr<MessagePump> message_pump) = 0;

  virtual void SetTaskExecutionAllowed(bool allowed) = 0;
  virtual bool IsTaskExecutionAllowed() const = 0;

  // Null before binding.
  virtual MessagePump* GetBoundMessagePump() const = 0;

  virtual bool ShouldQuitRunLoopWhenIdle() = 0;

  virtual void AttachToMessagePump() = 0;

  virtual bool RunsTasksInCurrentSequence() = 0;

  virtual const TickClock* GetClock() = 0;

  virtual void SetDefaultTaskRunner(
      scoped_refptr<SingleThreadTaskRunner> task_runner) = 0;
  virtual scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() = 0;
  virtual void RestoreDefaultTaskRunner() = 0;

  virtual void AddNestingObserver(RunLoopNestingObserver* observer) = 0;
  virtual void RemoveNestingObserver(RunLoopNestingObserver* observer) = 0;

  virtual const scoped_refptr<AssociatedThreadId>& GetAssociatedThread()
      const = 0;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_H_
