/*
 * Packs two state bits and a 30-bit operation count into one atomic word, so a single atomic step
 * both counts an attempt and tells it which state it met. An attempt adds one first and is judged
 * by the old value; tokens, startup and shutdown take counts off through DecrementBy(). Shutdown
 * sets its bit and, if operations were running, sleeps on the event until the last one leaves.
 */
#include "base/task/common/operations_controller.h"

#include "base/logging.h"

namespace imbase {
namespace internal {

OperationsController::OperationsController() = default;

OperationsController::~OperationsController() {
  const uint32_t value = state_and_count.load(std::memory_order_seq_cst);
  CHECK(
      ExtractState(value) == State::kRejectingOperations ||
      (ExtractState(value) == State::kShuttingDown && ExtractCount(value) == 0))
      << value;
}

bool OperationsController::StartAcceptingOperations() {
  // Attempts refused before this point added to the count; take them off.
  const uint32_t prev_value = state_and_count.fetch_or(
      kAcceptingOperationsBitMask, std::memory_order_release);
  CHECK_EQ(ExtractState(prev_value), State::kRejectingOperations);
  const uint32_t prev_count = ExtractCount(prev_value);
  // Subtracting the old count, instead of storing zero, keeps operations that began since the flag
  // was set: with 3 refused attempts and 1 new token, the count goes from 4 to 1.
  DecrementBy(prev_count);
  return prev_count != 0;
}

OperationsController::OperationToken OperationsController::TryBeginOperation() {
  const uint32_t prev_value =
      state_and_count.fetch_add(1, std::memory_order_acquire);
  switch (ExtractState(prev_value)) {
    case State::kRejectingOperations:
      // The added one stays until acceptance starts or shutdown removes it.
      return OperationToken(nullptr);
    case State::kAccepting:
      return OperationToken(this);
    case State::kShuttingDown:
      DecrementBy(1);
      return OperationToken(nullptr);
  }
  NOTREACHED();
  return OperationToken(nullptr);
}

void OperationsController::ShutdownAndWaitForZeroOperations() {
  const uint32_t prev_value =
      state_and_count.fetch_or(kShuttingDownBitMask, std::memory_order_acquire);
  switch (ExtractState(prev_value)) {
    case State::kRejectingOperations:
      // Only refused attempts were counted.
      DecrementBy(ExtractCount(prev_value));
      break;
    case State::kAccepting:
      if (ExtractCount(prev_value) != 0)
        shutdown_complete.Wait();
      break;
    case State::kShuttingDown:
      CHECK(false) << "Multiple calls to ShutdownAndWaitForZeroOperations()";
      break;
  }
}

// static
OperationsController::State OperationsController::ExtractState(uint32_t value) {
  // Tested first because shutdown leaves the accepting bit set; both bits together mean shutting
  // down.
  if (value & kShuttingDownBitMask)
    return State::kShuttingDown;
  if (value & kAcceptingOperationsBitMask)
    return State::kAccepting;
  return State::kRejectingOperations;
}

void OperationsController::DecrementBy(uint32_t n) {
  const uint32_t prev_value =
      state_and_count.fetch_sub(n, std::memory_order_release);
  CHECK_LE(n, ExtractCount(prev_value)) << "Decrement underflow";
  // Reaching zero wakes the waiter: 2 less 1 stays silent, 1 less 1 signals.
  if (ExtractState(prev_value) == State::kShuttingDown &&
      ExtractCount(prev_value) == n) {
    shutdown_complete.Signal();
  }
}

}  // namespace internal
}  // namespace imbase
