#ifndef BASE_TASK_COMMON_SCOPED_DEFER_TASK_POSTING_H_
#define BASE_TASK_COMMON_SCOPED_DEFER_TASK_POSTING_H_

#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/sequenced_task_runner.h"

namespace imbase {

// A per-thread scope that the queue runner opens around every post. The
// outermost scope of a thread keeps a list of deferred posts and sends them,
// in order, when it ends; a nested scope must end with an empty list.
class ScopedDeferTaskPosting {
 public:
  ScopedDeferTaskPosting();
  ScopedDeferTaskPosting(const ScopedDeferTaskPosting&) = delete;
  ScopedDeferTaskPosting& operator=(const ScopedDeferTaskPosting&) = delete;
  ~ScopedDeferTaskPosting();

  // The thread's outermost scope, or null.
  static ScopedDeferTaskPosting* Get();

  // Stores |scope|, which may be null. A second non-null scope is refused:
  // false is returned and the first stays stored.
  static bool Set(ScopedDeferTaskPosting* scope);

 private:
  struct DeferredTask {
    DeferredTask(scoped_refptr<SequencedTaskRunner> task_runner,
                 Location from_here,
                 OnceClosure task);
    DeferredTask(DeferredTask&& task);
    ~DeferredTask();

    scoped_refptr<SequencedTaskRunner> task_runner;
    Location from_here;
    OnceClosure task;
  };

  std::vector<DeferredTask> deferred_tasks_;
  bool is_outermost;
};

}  // namespace imbase

#endif  // BASE_TASK_COMMON_SCOPED_DEFER_TASK_POSTING_H_
