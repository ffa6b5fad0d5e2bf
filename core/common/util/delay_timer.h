#ifndef CORE_COMMON_UTIL_DELAY_TIMER_H_
#define CORE_COMMON_UTIL_DELAY_TIMER_H_

#include <memory>

#include "base/callback.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"

namespace im {
namespace common {

// A restartable one-shot delay: Start replaces any pending task, Stop drops
// it. The services that coalesce work (the logger's upload, the settings
// file's save) hold one, so that tests can drive them with a fake clock.
// Used on one sequence; the task runs on the sequence that called Start.
class DelayTimer {
 public:
  virtual ~DelayTimer() = default;

  // False, dropping |task|, when the calling thread runs no tasks.
  virtual bool Start(imbase::TimeDelta delay, imbase::OnceClosure task) = 0;
  virtual void Stop() = 0;
  virtual bool IsRunning() const = 0;
};

// The default timer: the runtime's one-shot timer on the calling sequence.
// |clock| (not owned; null for the real clock) is what it reads for due times.
std::unique_ptr<DelayTimer> CreateDelayTimer(
    const imbase::TickClock* clock = nullptr);

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_UTIL_DELAY_TIMER_H_
