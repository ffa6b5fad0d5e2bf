/*
 * Carries a callback from posting to storage: a PostedTask holds what the runner supplied, and the
 * Task constructor consumes it, adding the due time and ordering numbers that a queue needs.
 */
#include "base/task/sequence_manager/tasks.h"

#include <utility>

namespace imbase {
namespace sequence_manager {

// Moves the callback and runner out of posted_task, which must not be run or queued afterwards.
// The due time comes from desired_run_time; posted_task.delay is not read. A sequence order of
// 2^32 + 5 gives sequence_num 5. If enqueue_order is left at its default, set_enqueue_order must
// supply one before enqueue_order() is called.
Task::Task(internal::PostedTask&& posted_task,
           TimeTicks desired_run_time,
           EnqueueOrder sequence_order,
           EnqueueOrder enqueue_order,
           internal::WakeUpResolution resolution)
    : PendingTask(posted_task.location,
                  std::move(posted_task.callback),
                  desired_run_time,
                  posted_task.nestable),
      task_type(posted_task.task_type),
      task_runner(std::move(posted_task.task_runner)),
      enqueue_order_(enqueue_order) {
  // The low 32 bits, read as signed; orders of equal due times are compared
  // with wrap-around.
  sequence_num = static_cast<int>(
      static_cast<uint32_t>(static_cast<uint64_t>(sequence_order)));
  is_high_res = resolution == internal::WakeUpResolution::kHigh;
  queue_time = posted_task.queue_time;
}

Task::Task(Task&& move_from) = default;

Task::~Task() = default;

Task& Task::operator=(Task&& other) = default;

namespace internal {

PostedTask::PostedTask(scoped_refptr<SequencedTaskRunner> task_runner,
                       OnceClosure callback,
                       Location location,
                       TimeDelta delay,
                       Nestable nestable,
                       TaskType task_type)
    : callback(std::move(callback)),
      location(location),
      delay(delay),
      nestable(nestable),
      task_type(task_type),
      task_runner(std::move(task_runner)) {}

PostedTask::PostedTask(PostedTask&& move_from) noexcept = default;

PostedTask::~PostedTask() = default;

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
