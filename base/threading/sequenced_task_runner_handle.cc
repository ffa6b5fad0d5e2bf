/*
 * Keeps a thread-local pointer to the live handle, which the constructor sets and the destructor
 * clears, so code running on that thread can reach the runner without being passed it.
 */
#include "base/threading/sequenced_task_runner_handle.h"

#include <utility>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local.h"

namespace imbase {

namespace {

ThreadLocalPointer<SequencedTaskRunnerHandle>* GetTlsHandle() {
  static NoDestructor<ThreadLocalPointer<SequencedTaskRunnerHandle>> handle;
  return handle.get();
}

}  // namespace

// static
const scoped_refptr<SequencedTaskRunner>& SequencedTaskRunnerHandle::Get() {
  const SequencedTaskRunnerHandle* current = GetTlsHandle()->Get();
  CHECK(current)
      << "Error: This caller requires a sequenced context (i.e. the current "
         "task needs to run from a SequencedTaskRunner). If you're in a test "
         "refer to //docs/threading_and_tasks_testing.md.";
  // This refers to the handle's own member: copy it to keep the runner beyond the handle's life.
  return current->task_runner_;
}

// static
bool SequencedTaskRunnerHandle::IsSet() {
  return !!GetTlsHandle()->Get();
}

SequencedTaskRunnerHandle::SequencedTaskRunnerHandle(
    scoped_refptr<SequencedTaskRunner> task_runner)
    : task_runner_(std::move(task_runner)) {
  // Reads the member, because the parameter has already been moved from.
  CHECK(task_runner_->RunsTasksInCurrentSequence());
  CHECK(!SequencedTaskRunnerHandle::IsSet());
  GetTlsHandle()->Set(this);
}

SequencedTaskRunnerHandle::~SequencedTaskRunnerHandle() {
  CHECK(task_runner_->RunsTasksInCurrentSequence());
  CHECK_EQ(GetTlsHandle()->Get(), this);
  // Without this, Get() would follow a dangling pointer and no later handle could be made on this
  // thread.
  GetTlsHandle()->Set(nullptr);
}

}  // namespace imbase
