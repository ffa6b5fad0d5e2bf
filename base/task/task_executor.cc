/*
 * Keeps one executor pointer per thread in a thread-local slot, which the setter writes and the
 * getter reads.
 */
#include "base/task/task_executor.h"

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local.h"

namespace imbase {

namespace {

ThreadLocalPointer<TaskExecutor>* GetTLSForCurrentTaskExecutor() {
  static NoDestructor<ThreadLocalPointer<TaskExecutor>> instance;
  return instance.get();
}

}  // namespace

void SetTaskExecutorForCurrentThread(TaskExecutor* task_executor) {
  // Replacing executor A directly with B fails here; the slot must first be set to null.
  CHECK(!task_executor || !GetTLSForCurrentTaskExecutor()->Get() ||
        GetTLSForCurrentTaskExecutor()->Get() == task_executor);
  GetTLSForCurrentTaskExecutor()->Set(task_executor);
}

TaskExecutor* GetTaskExecutorForCurrentThread() {
  return GetTLSForCurrentTaskExecutor()->Get();
}

}  // namespace imbase
