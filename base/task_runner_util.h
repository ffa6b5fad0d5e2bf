#ifndef BASE_TASK_RUNNER_UTIL_H_
#define BASE_TASK_RUNNER_UTIL_H_

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/task_runner.h"

namespace imbase {

namespace internal {

// Runs |func| and keeps a copy of its result in |result|, which the reply
// owns.
template <typename ReturnType>
void ReturnAsParamAdapter(OnceCallback<ReturnType()> func,
                          std::unique_ptr<ReturnType>* result) {
  result->reset(new ReturnType(std::move(func).Run()));
}

// Hands the stored result to |callback|.
template <typename TaskReturnType, typename ReplyArgType>
void ReplyAdapter(OnceCallback<void(ReplyArgType)> callback,
                  std::unique_ptr<TaskReturnType>* result) {
  std::move(callback).Run(std::move(**result));
}

}  // namespace internal

// Runs |task| on |task_runner| and then |reply| with the task's result on the
// calling sequence (which must have a SequencedTaskRunnerHandle). When the
// task never runs, neither does the reply; the reply is destroyed on the
// calling sequence either way. Returns whether |task| was accepted.
//
//   PostTaskAndReplyWithResult(
//       worker.get(), FROM_HERE, BindOnce(&ComputeDigest, path),
//       BindOnce(&Uploader::OnDigest, weak_factory_.GetWeakPtr()));
template <typename TaskReturnType, typename ReplyArgType>
bool PostTaskAndReplyWithResult(TaskRunner* task_runner,
                                const Location& from_here,
                                OnceCallback<TaskReturnType()> task,
                                OnceCallback<void(ReplyArgType)> reply) {
  CHECK(task);
  CHECK(reply);
  // The task side refers to the holder; the reply side owns it, so the
  // result lives as long as the reply callback.
  auto* result = new std::unique_ptr<TaskReturnType>();
  return task_runner->PostTaskAndReply(
      from_here,
      BindOnce(&internal::ReturnAsParamAdapter<TaskReturnType>, std::move(task),
               Unretained(result)),
      BindOnce(&internal::ReplyAdapter<TaskReturnType, ReplyArgType>,
               std::move(reply), Owned(result)));
}

}  // namespace imbase

#endif  // BASE_TASK_RUNNER_UTIL_H_
