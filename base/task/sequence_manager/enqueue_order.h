#ifndef BASE_TASK_SEQUENCE_MANAGER_ENQUEUE_ORDER_H_
#define BASE_TASK_SEQUENCE_MANAGER_ENQUEUE_ORDER_H_

#include <stdint.h>

namespace imbase {
namespace sequence_manager {

namespace internal {
class EnqueueOrderGenerator;
}

// The order in which ready tasks run; orders compare as plain unsigned
// numbers. 0 means "not set" and 1 is reserved, so a task's order is at
// least 2.
class EnqueueOrder {
 public:
  EnqueueOrder() = default;

  static EnqueueOrder none() { return EnqueueOrder(); }
  static EnqueueOrder blocking_fence() { return EnqueueOrder(1); }

  // Used to make an order from the sequence manager's counter, and by tests.
  static EnqueueOrder FromIntForTesting(uint64_t value) {
    return EnqueueOrder(value);
  }

  operator uint64_t() const { return value_; }

 private:
  friend class internal::EnqueueOrderGenerator;

  explicit EnqueueOrder(uint64_t value) : value_(value) {}

  uint64_t value_ = 0;
};

}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_ENQUEUE_ORDER_H_
