/*
 * Gives each thread its own counter through a thread-local slot; the release store in
 * IncrementWorkId() pairs with the acquire load in GetWorkId(), so a reader on another thread that
 * sees a new id also sees what the owner wrote before it.
 */
#include "base/task/sequence_manager/work_id_provider.h"

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local.h"

namespace imbase {
namespace sequence_manager {

namespace {

imbase::internal::CheckedThreadLocalOwnedPointer<WorkIdProvider>&
GetTlsWorkIdProvider() {
  static NoDestructor<
      imbase::internal::CheckedThreadLocalOwnedPointer<WorkIdProvider>>
      tls_work_id_provider;
  return *tls_work_id_provider;
}

}  // namespace

// static
WorkIdProvider* WorkIdProvider::GetForCurrentThread() {
  auto& tls_work_id_provider = GetTlsWorkIdProvider();
  // The slot is null on a thread's first call; the private constructor rules out std::make_unique.
  if (!tls_work_id_provider.Get())
    tls_work_id_provider.Set(
        std::unique_ptr<WorkIdProvider>(new WorkIdProvider));
  return tls_work_id_provider.Get();
}

WorkIdProvider::WorkIdProvider() = default;

WorkIdProvider::~WorkIdProvider() = default;

unsigned int WorkIdProvider::GetWorkId() {
  return work_id_.load(std::memory_order_acquire);
}

void WorkIdProvider::IncrementWorkId() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // A separate load and store suffice because only the owning thread increments. With 32 bits,
  // 4294967295 + 1 wraps to 0 and is stored as 1.
  unsigned int next_work_id = work_id_.load(std::memory_order_relaxed) + 1;
  if (next_work_id == 0)
    next_work_id = 1;
  work_id_.store(next_work_id, std::memory_order_release);
}

void WorkIdProvider::SetCurrentWorkIdForTesting(unsigned int work_id) {
  work_id_.store(work_id, std::memory_order_relaxed);
}

}  // namespace sequence_manager
}  // namespace imbase
