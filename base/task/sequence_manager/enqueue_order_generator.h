#ifndef BASE_TASK_SEQUENCE_MANAGER_ENQUEUE_ORDER_GENERATOR_H_
#define BASE_TASK_SEQUENCE_MANAGER_ENQUEUE_ORDER_GENERATOR_H_

#include <stdint.h>

#include <atomic>

#include "base/task/sequence_manager/enqueue_order.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// The one counter of a sequence manager: hands out enqueue orders and
// sequence numbers alike, starting at 2. Thread-safe; uniqueness and
// increasing order are all it promises, so relaxed ordering is enough.
class EnqueueOrderGenerator {
 public:
  EnqueueOrderGenerator() = default;
  EnqueueOrderGenerator(const EnqueueOrderGenerator&) = delete;
  EnqueueOrderGenerator& operator=(const EnqueueOrderGenerator&) = delete;

  EnqueueOrder GenerateNext() {
    return EnqueueOrder(counter_.fetch_add(1, std::memory_order_relaxed));
  }

 private:
  static constexpr uint64_t kFirst = 2;
  std::atomic<uint64_t> counter_{kFirst};
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_ENQUEUE_ORDER_GENERATOR_H_
