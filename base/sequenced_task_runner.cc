/*
 * Both helpers end in the subclass's PostNonNestableDelayedTask: a deletion is bound into a
 * closure and posted with zero delay, and the subclass's answer goes back to the caller unchanged.
 */
#include "base/sequenced_task_runner.h"

#include <utility>

#include "base/bind.h"

namespace imbase {

bool SequencedTaskRunner::PostNonNestableTask(const Location& from_here,
                                              OnceClosure task) {
  return PostNonNestableDelayedTask(from_here, std::move(task), TimeDelta());
}

bool SequencedTaskRunner::DeleteOrReleaseSoonInternal(
    const Location& from_here,
    void (*deleter)(const void*),
    const void* object) {
  return PostNonNestableTask(from_here, BindOnce(deleter, object));
}

}  // namespace imbase
