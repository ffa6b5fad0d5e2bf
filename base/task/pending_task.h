#ifndef BASE_TASK_PENDING_TASK_H_
#define BASE_TASK_PENDING_TASK_H_

#include <stdint.h>

#include <array>

#include "base/callback.h"
#include "base/location.h"
#include "base/time/time.h"

namespace imbase {

// Whether a task may run inside a nested run loop.
enum class Nestable : uint8_t {
  kNonNestable = 0,
  kNestable = 1,
};

// A closure with the place that posted it and the instants the scheduler
// orders it by. Move-only.
struct PendingTask {
  PendingTask();
  PendingTask(const Location& posted_from,
              OnceClosure task,
              TimeTicks delayed_run_time = TimeTicks(),
              Nestable nestable = Nestable::kNestable);
  PendingTask(PendingTask&& other);
  ~PendingTask();

  PendingTask& operator=(PendingTask&& other);

  // Orders delayed tasks for a max-heap: a task is "less" than another when
  // it is due later, or, at equal times, when it was posted later. The
  // sequence numbers are compared by their wrapping difference so the order
  // holds across the 32-bit wrap-around.
  bool operator<(const PendingTask& other) const;

  // The closure; null once run or moved out.
  OnceClosure callback;

  Location location;

  // When a delayed task becomes due; null for an immediate task (or its
  // posting time when the queue asks for one).
  TimeTicks delayed_run_time;

  // Posting time, only when the sequence manager asks for queue times.
  TimeTicks queue_time;

  // Never filled in this library.
  std::array<const void*, 4> backtrace = {};
  uint32_t ipc_hash = 0;

  // Low 32 bits of the sequence number taken when the task was posted.
  int sequence_num = 0;

  bool backtrace_overflow = false;

  Nestable nestable;

  // Set for tasks made with high wake-up resolution.
  bool is_high_res = false;
};

}  // namespace imbase

#endif  // BASE_TASK_PENDING_TASK_H_
