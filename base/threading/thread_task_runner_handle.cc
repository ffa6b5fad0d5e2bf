#include "base/threading/thread_task_runner_handle.h"

#include <utility>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_checker.h"
#include "base/threading/thread_local.h"

namespace imbase {

namespace {

ThreadLocalPointer<ThreadTaskRunnerHandle>* GetTlsHandle() {
  static NoDestructor<ThreadLocalPointer<ThreadTaskRunnerHandle>> handle;
  return handle.get();
}

// Lets the thread checkers ask whether the calling thread has a handle.
bool InstallHasHandleHook() {
  internal::SetHasThreadTaskRunnerHandleFunction(
      &ThreadTaskRunnerHandle::IsSet);
  return true;
}

[[maybe_unused]] const bool g_has_handle_hook_installed =
    InstallHasHandleHook();

}  // namespace

// static
const scoped_refptr<SingleThreadTaskRunner>& ThreadTaskRunnerHandle::Get() {
  const ThreadTaskRunnerHandle* current = GetTlsHandle()->Get();
  CHECK(current)
      << "Error: This caller requires a single-threaded context (i.e. the "
         "current task needs to run from a SingleThreadTaskRunner). If you're "
         "in a test refer to //docs/threading_and_tasks_testing.md.";
  return current->task_runner_;
}

// static
bool ThreadTaskRunnerHandle::IsSet() {
  return !!GetTlsHandle()->Get();
}

ThreadTaskRunnerHandle::ThreadTaskRunnerHandle(
    scoped_refptr<SingleThreadTaskRunner> task_runner)
    : task_runner_(std::move(task_runner)),
      sequenced_task_runner_handle_(task_runner_) {
  // The hook is also installed here, in case this unit's static
  // initialisers ran after a checker was first used.
  static const bool installed [[maybe_unused]] = InstallHasHandleHook();
  CHECK(task_runner_->BelongsToCurrentThread());
  CHECK(!GetTlsHandle()->Get());
  GetTlsHandle()->Set(this);
}

ThreadTaskRunnerHandle::~ThreadTaskRunnerHandle() {
  CHECK(task_runner_->BelongsToCurrentThread());
  CHECK_EQ(GetTlsHandle()->Get(), this);
  GetTlsHandle()->Set(nullptr);
  // |sequenced_task_runner_handle_| and then |task_runner_| are destroyed
  // after this, in that order.
}

}  // namespace imbase
