#import "platform/ios/compat/background_queue.h"

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/threading/thread.h"
#include "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/objc_call_scope.h"

namespace jov {
namespace compat {

namespace {

void RunInObjCScope(imbase::OnceClosure task) {
  ScopedObjCCall scope;
  std::move(task).Run();
}

}  // namespace

BackgroundQueue* BackgroundQueue::GetInstance() {
  static imbase::NoDestructor<BackgroundQueue> instance;
  return instance.get();
}

BackgroundQueue::BackgroundQueue() = default;
BackgroundQueue::~BackgroundQueue() = default;

void BackgroundQueue::Post(imbase::OnceClosure task) {
  CHECK(task);
  imbase::AutoLock hold(lock_);
  if (manual_) {
    held_.push_back(std::move(task));
    return;
  }
  if (!thread_) {
    thread_ = std::make_unique<imbase::Thread>("jov_background");
    CHECK(thread_->Start());
  }
  thread_->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(&RunInObjCScope, std::move(task)));
}

void BackgroundQueue::SetManualForTesting(bool manual) {
  imbase::AutoLock hold(lock_);
  manual_ = manual;
}

size_t BackgroundQueue::RunPendingForTesting() {
  size_t ran = 0;
  while (true) {
    imbase::OnceClosure task;
    {
      imbase::AutoLock hold(lock_);
      if (held_.empty())
        break;
      task = std::move(held_.front());
      held_.pop_front();
    }
    RunInObjCScope(std::move(task));
    ++ran;
  }
  return ran;
}

void DispatchBackground(void (^block)(void)) {
  BackgroundQueue::GetInstance()->Post(ClosureFromBlock(block));
}

}  // namespace compat
}  // namespace jov
