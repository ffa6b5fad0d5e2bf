#ifndef PLATFORM_IOS_COMPAT_BACKGROUND_QUEUE_H_
#define PLATFORM_IOS_COMPAT_BACKGROUND_QUEUE_H_

#include <stddef.h>

#include <deque>
#include <memory>

#include "base/callback.h"
#include "base/no_destructor.h"
#include "base/synchronization/lock.h"

namespace imbase {
class Thread;
}

// In place of libdispatch's global queue: work that may block (reading the
// Wi-Fi name) runs on a worker thread of its own, "jov_background", in
// posting order, each task inside a ScopedObjCCall. Tests hold the tasks
// back and run them when they choose.

namespace jov {
namespace compat {

class BackgroundQueue {
 public:
  // The process's queue; never destroyed.
  static BackgroundQueue* GetInstance();

  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;

  void Post(imbase::OnceClosure task);

  // While on, posted tasks wait until RunPendingForTesting runs them on the
  // calling thread.
  void SetManualForTesting(bool manual);
  // Runs the held tasks (tasks they post included) and returns how many ran.
  size_t RunPendingForTesting();

 private:
  friend class imbase::NoDestructor<BackgroundQueue>;
  BackgroundQueue();
  ~BackgroundQueue();

  imbase::Lock lock_;
  bool manual_ = false;
  std::deque<imbase::OnceClosure> held_;
  std::unique_ptr<imbase::Thread> thread_;  // Started on the first post.
};

// dispatch_async(dispatch_get_global_queue(...), block); the block is copied.
void DispatchBackground(void (^block)(void));

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_BACKGROUND_QUEUE_H_
