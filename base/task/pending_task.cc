#include "base/task/pending_task.h"

namespace imbase {

PendingTask::PendingTask() : nestable(Nestable::kNestable) {}

PendingTask::PendingTask(const Location& posted_from,
                         OnceClosure task,
                         TimeTicks delayed_run_time,
                         Nestable nestable)
    : callback(std::move(task)),
      location(posted_from),
      delayed_run_time(delayed_run_time),
      nestable(nestable) {}

PendingTask::PendingTask(PendingTask&& other) = default;

PendingTask::~PendingTask() = default;

PendingTask& PendingTask::operator=(PendingTask&& other) = default;

bool PendingTask::operator<(const PendingTask& other) const {
  if (delayed_run_time < other.delayed_run_time)
    return false;

  if (delayed_run_time > other.delayed_run_time)
    return true;

  // Equal due times: the later-posted task is "less". The difference is
  // taken with wrap-around so that the order survives the counter wrapping.
  return static_cast<int32_t>(static_cast<uint32_t>(sequence_num) -
                              static_cast<uint32_t>(other.sequence_num)) > 0;
}

}  // namespace imbase
