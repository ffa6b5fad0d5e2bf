/*
 * Runs a closure on a thread made for it and posts a second closure back to the calling sequence.
 * The caller owns the job until the thread exists; from then on ThreadMain owns it and ends by
 * deleting it. Two atomics are shared between threads: a count of unfinished jobs and a test hook.
 */
#include "core/common/util/blocking_task.h"

#include <atomic>

#include "base/memory/scoped_refptr.h"
#include "base/sequenced_task_runner.h"
#include "base/threading/platform_thread.h"
#include "base/threading/sequenced_task_runner_handle.h"

namespace im {
namespace common {
namespace util {

namespace {

std::atomic<size_t> g_in_flight{0};
std::atomic<BlockingTaskHook> g_hook{nullptr};

// One task on a non-joinable thread; the thread deletes it when done.
class BlockingTask : public imbase::PlatformThread::Delegate {
 public:
  BlockingTask(const imbase::Location& from_here,
               imbase::OnceClosure task,
               imbase::OnceClosure reply,
               scoped_refptr<imbase::SequencedTaskRunner> reply_runner)
      : from_here_(from_here),
        task_(std::move(task)),
        reply_(std::move(reply)),
        reply_runner_(std::move(reply_runner)) {}

  // For a task whose thread could not be made.
  void RunHere() {
    std::move(task_).Run();
    std::move(reply_).Run();
  }

  void ThreadMain() override {
    imbase::PlatformThread::SetName("blocking_task");
    if (BlockingTaskHook hook = g_hook.load())
      hook();
    std::move(task_).Run();
    // The task has finished here, so the reply may use what it produced. The count drops only
    // after the post, so once it reads 0 no reply is still waiting to be posted.
    reply_runner_->PostTask(from_here_, std::move(reply_));
    g_in_flight.fetch_sub(1);
    delete this;
  }

 private:
  const imbase::Location from_here_;
  imbase::OnceClosure task_;
  imbase::OnceClosure reply_;
  const scoped_refptr<imbase::SequencedTaskRunner> reply_runner_;
};

}  // namespace

bool PostBlockingTaskAndReply(const imbase::Location& from_here,
                              imbase::OnceClosure task,
                              imbase::OnceClosure reply) {
  if (!imbase::SequencedTaskRunnerHandle::IsSet()) {
    std::move(task).Run();
    std::move(reply).Run();
    return false;
  }
  auto job = std::make_unique<BlockingTask>(
      from_here, std::move(task), std::move(reply),
      imbase::SequencedTaskRunnerHandle::Get());
  // Counted before the thread starts, since the thread may finish and subtract before
  // CreateNonJoinable returns; adding afterwards could let the unsigned count wrap below 0.
  g_in_flight.fetch_add(1);
  if (!imbase::PlatformThread::CreateNonJoinable(0, job.get())) {
    g_in_flight.fetch_sub(1);
    // Without a thread the job still belongs to this function, which runs both closures and then
    // frees it.
    job->RunHere();
    return false;
  }
  // The thread owns the job now.
  job.release();
  return true;
}

size_t GetBlockingTasksInFlightForTesting() {
  return g_in_flight.load();
}

void SetBlockingTaskHookForTesting(BlockingTaskHook hook) {
  g_hook.store(hook);
}

}  // namespace util
}  // namespace common
}  // namespace im
