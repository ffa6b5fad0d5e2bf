#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_DEDUPLICATOR_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_DEDUPLICATOR_H_

#include <atomic>

#include "base/memory/scoped_refptr.h"
#include "base/task/sequence_manager/associated_thread_id.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// Decides, with one atomic word, whether a request for work must reach the
// message pump. At most one do-work request is outstanding between two
// do-work steps: a post from another thread while the thread is already
// woken, or inside a do-work step, costs no pump call, because the step's
// final check sees the request and continues by itself.
//
// OnWorkRequested() may be called from any thread; everything else runs on
// the associated thread.
class WorkDeduplicator {
 public:
  enum ScheduleDecision {
    kScheduleNow = 0,  // the caller must ask the pump for work
    kNotNeeded = 1,
  };

  enum NextTask {
    kImmediate = 0,
    kDelayed = 1,
  };

  explicit WorkDeduplicator(
      scoped_refptr<AssociatedThreadId> associated_thread);
  WorkDeduplicator(const WorkDeduplicator&) = delete;
  WorkDeduplicator& operator=(const WorkDeduplicator&) = delete;
  ~WorkDeduplicator();

  // Binds to the associated thread. kScheduleNow when work was requested
  // before binding.
  ScheduleDecision BindToCurrentThread();

  // Any thread. kScheduleNow only when the thread is bound and idle.
  ScheduleDecision OnWorkRequested();

  // kScheduleNow only when the thread is bound and idle.
  ScheduleDecision OnDelayedWorkRequested() const;

  // A do-work step begins; a pending request is consumed.
  void OnWorkStarted();

  // The step has run its tasks and is about to look for more; a request made
  // from here on is seen by DidCheckForMoreWork().
  void WillCheckForMoreWork();

  // The step ends. kScheduleNow when the pump must come back at once: the
  // next task is immediate, or someone posted during the check.
  ScheduleDecision DidCheckForMoreWork(NextTask next_task);

  void OnDelayedWorkStarted();

  // As DidCheckForMoreWork(), but kNotNeeded when the do-work step earlier
  // in the same pass has already asked the pump to come back.
  ScheduleDecision OnDelayedWorkEnded(NextTask next_task);

 private:
  enum Flags {
    kInWorkFlag = 1 << 0,
    kWorkPendingFlag = 1 << 1,
    kBoundFlag = 1 << 2,
  };

  enum State {
    kUnbound = 0,
    kIdle = kBoundFlag,
    kInWork = kBoundFlag | kInWorkFlag,
    kWorkPending = kBoundFlag | kWorkPendingFlag,
  };

  std::atomic<int> state_{kUnbound};

  const scoped_refptr<AssociatedThreadId> associated_thread_;

  ScheduleDecision last_check_result_ = kNotNeeded;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_DEDUPLICATOR_H_
