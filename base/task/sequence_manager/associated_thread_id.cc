/*
 * Binds the object to the calling thread by swapping in its id and checking the old one, then
 * moves both checkers to that thread.
 */
#include "base/task/sequence_manager/associated_thread_id.h"

#include "base/logging.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

AssociatedThreadId::AssociatedThreadId() = default;

AssociatedThreadId::~AssociatedThreadId() = default;

void AssociatedThreadId::BindToCurrentThread() {
  const PlatformThreadId current_thread_id = PlatformThread::CurrentId();
  const PlatformThreadId prev_thread_id =
      thread_id_.exchange(current_thread_id, std::memory_order_release);
  CHECK(prev_thread_id == current_thread_id ||
        prev_thread_id == kInvalidThreadId);

  // Rebind the checkers to the calling thread.
  DETACH_FROM_THREAD(thread_checker);
  // This call does more than test: a detached checker attaches to the thread that asks it.
  CHECK(thread_checker.CalledOnValidThread());
  DETACH_FROM_SEQUENCE(sequence_checker);
  CHECK(sequence_checker.CalledOnValidSequence());
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
