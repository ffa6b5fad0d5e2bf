#ifndef BASE_TASK_COMMON_OPERATIONS_CONTROLLER_H_
#define BASE_TASK_COMMON_OPERATIONS_CONTROLLER_H_

#include <stdint.h>

#include <atomic>

#include "base/synchronization/waitable_event.h"

namespace imbase {
namespace internal {

// Lets many threads begin and end short operations without a lock, while the
// owner switches acceptance on once and later shuts down, waiting until every
// operation in progress has ended.
//
//   OperationsController controller;
//   controller.StartAcceptingOperations();
//   // On any thread:
//   if (auto token = controller.TryBeginOperation()) { ...work... }
//   // On the owner, once:
//   controller.ShutdownAndWaitForZeroOperations();
class OperationsController {
 public:
  // Ends its operation when destroyed; converts to false when the operation
  // was refused.
  class OperationToken {
   public:
    ~OperationToken() {
      if (outer_)
        outer_->DecrementBy(1);
    }
    OperationToken(const OperationToken&) = delete;
    OperationToken& operator=(const OperationToken&) = delete;
    OperationToken(OperationToken&& other) : outer_(other.outer_) {
      other.outer_ = nullptr;
    }
    OperationToken& operator=(OperationToken&&) = delete;

    explicit operator bool() const { return !!outer_; }

   private:
    friend class OperationsController;
    explicit OperationToken(OperationsController* outer) : outer_(outer) {}
    OperationsController* outer_;
  };

  OperationsController();
  ~OperationsController();
  OperationsController(const OperationsController&) = delete;
  OperationsController& operator=(const OperationsController&) = delete;

  // Starts accepting operations; may be called once. Returns true when some
  // attempt was refused before acceptance began.
  bool StartAcceptingOperations();

  // A token for a new operation, or a null token when operations are not
  // accepted (not yet, or no longer).
  OperationToken TryBeginOperation();

  // Refuses every later operation and waits until those in progress have
  // ended. May be called once.
  void ShutdownAndWaitForZeroOperations();

  // Whether operations are accepted, read without ordering. Only meaningful
  // to a caller that knows no shutdown can start meanwhile (it runs on the
  // thread that alone shuts down); a stale "not accepting" only sends it to
  // TryBeginOperation().
  bool IsAcceptingOperations() const {
    return ExtractState(state_and_count.load(std::memory_order_relaxed)) ==
           State::kAccepting;
  }

 private:
  enum class State {
    kRejectingOperations = 0,
    kAccepting = 1,
    kShuttingDown = 2,
  };
  static constexpr uint32_t kShuttingDownBitMask = uint32_t{1} << 31;
  static constexpr uint32_t kAcceptingOperationsBitMask = uint32_t{1} << 30;
  static constexpr uint32_t kFlagsBitMask =
      kShuttingDownBitMask | kAcceptingOperationsBitMask;
  static constexpr uint32_t kCountBitMask = ~kFlagsBitMask;

  static State ExtractState(uint32_t value);
  static uint32_t ExtractCount(uint32_t value) { return value & kCountBitMask; }

  void DecrementBy(uint32_t n);

  std::atomic<uint32_t> state_and_count{0};
  WaitableEvent shutdown_complete;
};

}  // namespace internal
}  // namespace imbase

#endif  // BASE_TASK_COMMON_OPERATIONS_CONTROLLER_H_
