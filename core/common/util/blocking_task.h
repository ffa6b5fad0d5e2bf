#ifndef CORE_COMMON_UTIL_BLOCKING_TASK_H_
#define CORE_COMMON_UTIL_BLOCKING_TASK_H_

#include <stddef.h>

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/callback.h"
#include "base/location.h"

namespace im {
namespace common {
namespace util {

// Work that may block for long (a system name lookup, packing an archive, a
// file written and synced) runs here on a thread of its own, which ends when
// the work is done and which nobody joins, so the sequence that asked for it
// never waits. The reply is posted to that sequence; should the sequence be
// gone by then, the reply is destroyed unrun on the worker thread (bind it
// to a weak pointer, or to state that any thread may drop).
//
// When the calling thread has no sequence to answer on, or no thread can be
// made, the task and then the reply run at once on the calling thread, and
// the answer is false.
bool PostBlockingTaskAndReply(const imbase::Location& from_here,
                              imbase::OnceClosure task,
                              imbase::OnceClosure reply);

// The same with the task's result handed to the reply.
template <typename Result>
bool PostBlockingTaskAndReplyWithResult(
    const imbase::Location& from_here,
    imbase::OnceCallback<Result()> task,
    imbase::OnceCallback<void(Result)> reply) {
  auto result = std::make_unique<Result>();
  Result* slot = result.get();
  return PostBlockingTaskAndReply(
      from_here,
      imbase::BindOnce(
          [](imbase::OnceCallback<Result()> task, Result* slot) {
            *slot = std::move(task).Run();
          },
          std::move(task), imbase::Unretained(slot)),
      imbase::BindOnce(
          [](imbase::OnceCallback<void(Result)> reply,
             std::unique_ptr<Result> result) {
            std::move(reply).Run(std::move(*result));
          },
          std::move(reply), std::move(result)));
}

// Blocking tasks whose reply has not been posted yet.
size_t GetBlockingTasksInFlightForTesting();

// Called on each worker thread before its task runs (a test may hold the
// work there); null removes it.
using BlockingTaskHook = void (*)();
void SetBlockingTaskHookForTesting(BlockingTaskHook hook);

}  // namespace util
}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_UTIL_BLOCKING_TASK_H_
