/*
 * Registers the first scope opened on a thread in a thread-local slot and, when that scope is
 * destroyed, posts its deferred tasks to their runners in list order. The constructor remembers
 * whether registration succeeded, and the destructor uses that to choose between posting the list
 * and checking that it is empty.
 */
#include "base/task/common/scoped_defer_task_posting.h"

#include <utility>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local.h"

namespace imbase {

namespace {

// The outermost scope on this thread. A plain thread-local: every post reads
// and writes it.
constinit thread_local ScopedDeferTaskPosting* t_outermost_scope = nullptr;

}  // namespace

// static
ScopedDeferTaskPosting* ScopedDeferTaskPosting::Get() {
  return t_outermost_scope;
}

// static
bool ScopedDeferTaskPosting::Set(ScopedDeferTaskPosting* scope) {
  // Only the outermost scope is stored.
  if (scope && Get())
    return false;
  t_outermost_scope = scope;
  return true;
}

ScopedDeferTaskPosting::ScopedDeferTaskPosting() {
  is_outermost = ScopedDeferTaskPosting::Set(this);
}

ScopedDeferTaskPosting::~ScopedDeferTaskPosting() {
  if (!is_outermost) {
    CHECK(deferred_tasks_.empty());
    return;
  }
  // The slot is cleared before posting, so a scope opened inside PostTask() would register as
  // outermost instead of nesting in the one being destroyed.
  ScopedDeferTaskPosting::Set(nullptr);
  for (DeferredTask& deferred_task : deferred_tasks_) {
    deferred_task.task_runner->PostTask(deferred_task.from_here,
                                        std::move(deferred_task.task));
  }
}

ScopedDeferTaskPosting::DeferredTask::DeferredTask(
    scoped_refptr<SequencedTaskRunner> task_runner,
    Location from_here,
    OnceClosure task)
    : task_runner(std::move(task_runner)),
      from_here(std::move(from_here)),
      task(std::move(task)) {}

ScopedDeferTaskPosting::DeferredTask::DeferredTask(DeferredTask&&) = default;

ScopedDeferTaskPosting::DeferredTask::~DeferredTask() = default;

}  // namespace imbase
