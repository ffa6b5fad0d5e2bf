#ifndef BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_
#define BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>

#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump_type.h"
#include "base/message_loop/timer_slack.h"
#include "base/single_thread_task_runner.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/task_time_observer.h"
#include "base/time/tick_clock.h"

namespace imbase {

class MessagePump;
class TaskObserver;

namespace sequence_manager {

class TimeDomain;

// Keeps tasks of a higher priority from running while native work of that
// priority is outstanding; destroying it releases the hold.
class NativeWorkHandle {
 public:
  virtual ~NativeWorkHandle();
  NativeWorkHandle(const NativeWorkHandle&) = delete;
  NativeWorkHandle& operator=(const NativeWorkHandle&) = delete;

 protected:
  NativeWorkHandle() = default;
};

// The task scheduler of one thread: owns the thread's task queues, decides
// which ready task runs next and tells its thread controller how long the
// thread may sleep.
class SequenceManager {
 public:
  // Told when nested run loops begin and end. Nothing in this library sets
  // one.
  class Observer {
   public:
    virtual ~Observer() = default;

    virtual void OnBeginNestedRunLoop() = 0;
    virtual void OnExitNestedRunLoop() = 0;
  };

  struct MetricRecordingSettings {
    // |task_sampling_rate_for_recording_cpu_time| is forced to 0 where thread
    // time cannot be measured.
    explicit MetricRecordingSettings(
        double task_sampling_rate_for_recording_cpu_time);

    bool records_cpu_time_for_some_tasks() const {
      return task_sampling_rate_for_recording_cpu_time > 0.0;
    }

    double task_sampling_rate_for_recording_cpu_time = 0;
  };

  // Every field keeps its default in this library except the pump type.
  struct Settings {
    class Builder;

    Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    Settings(Settings&& move_from) noexcept;
    Settings& operator=(Settings&& move_from) noexcept;
    ~Settings();

    MessagePumpType message_pump_type = MessagePumpType::DEFAULT;
    bool cpu_time_sampling = false;
    // Not owned; must outlive the sequence manager.
    const TickClock* clock = DefaultTickClock::GetInstance();
    bool add_queue_time_to_tasks = false;
    bool strict_priorities = false;
    int task_logging_mode = 0;
    bool log_posted_tasks = false;
    bool log_expired_delays = false;
    bool log_quit_when_idle = false;
    std::array<TimeDelta, TaskQueue::kQueuePriorityCount>
        extra_cross_thread_delay = {};
    std::array<TimeDelta, TaskQueue::kQueuePriorityCount>
        extra_same_thread_delay = {};
    // Non-zero selects a pseudo-random choice among the queues of a
    // priority.
    uint32_t random_selection_seed = 0;
  };

  virtual ~SequenceManager() = default;

  // Binds to the calling thread (without a pump) and completes
  // initialisation.
  virtual void BindToCurrentThread() = 0;

  // The runner of the innermost running task; outside a task, a reference to
  // a null runner reference.
  virtual const scoped_refptr<SequencedTaskRunner>&
  GetTaskRunnerForCurrentTask() = 0;

  // Hands the pump to the thread controller, on the thread that will run
  // tasks, and completes initialisation.
  virtual void BindToMessagePump(std::unique_ptr<MessagePump> message_pump) = 0;

  virtual void SetObserver(Observer* observer) = 0;

  virtual void AddTaskTimeObserver(TaskTimeObserver* task_time_observer) = 0;
  virtual void RemoveTaskTimeObserver(TaskTimeObserver* task_time_observer) = 0;

  virtual void RegisterTimeDomain(TimeDomain* time_domain) = 0;
  virtual void UnregisterTimeDomain(TimeDomain* time_domain) = 0;
  virtual TimeDomain* GetRealTimeDomain() const = 0;

  virtual const TickClock* GetTickClock() const = 0;
  virtual TimeTicks NowTicks() const = 0;

  virtual void SetDefaultTaskRunner(
      scoped_refptr<SingleThreadTaskRunner> task_runner) = 0;

  // Sweeps cancelled delayed tasks and shrinks the queues' storage.
  virtual void ReclaimMemory() = 0;

  // True when no task of a quiescence-monitored queue ran since the last
  // call.
  virtual bool GetAndClearSystemIsQuiescentBit() = 0;

  virtual void SetWorkBatchSize(int work_batch_size) = 0;

  virtual void SetTimerSlack(TimerSlack timer_slack) = 0;

  virtual const MetricRecordingSettings& GetMetricRecordingSettings() const = 0;

  // Makes a queue and its public handle.
  virtual scoped_refptr<TaskQueue> CreateTaskQueue(
      const TaskQueue::Spec& spec) = 0;

  virtual bool IsIdleForTesting() = 0;

  virtual size_t GetPendingTaskCountForTesting() const = 0;

  virtual std::unique_ptr<NativeWorkHandle> OnNativeWorkPending(
      TaskQueue::QueuePriority priority) = 0;

  virtual void AddTaskObserver(TaskObserver* task_observer) = 0;
  virtual void RemoveTaskObserver(TaskObserver* task_observer) = 0;

  virtual std::unique_ptr<internal::TaskQueueImpl> CreateTaskQueueImpl(
      const TaskQueue::Spec& spec) = 0;
};

// Builds settings; this library sets only the pump type.
class SequenceManager::Settings::Builder {
 public:
  Builder();
  ~Builder();

  Builder& SetMessagePumpType(MessagePumpType message_pump_type);

  // For tests: the clock the manager and its controller read.
  Builder& SetTickClock(const TickClock* clock);

  Settings Build();

 private:
  Settings settings_;
};

}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_
