/*
 * Ties the wake-ups of a time domain to the sequence manager's tick clock. Registration has to
 * come first, because it supplies the clock that CreateLazyNow() and Now() use.
 */
#include "base/task/sequence_manager/real_time_domain.h"

#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/time/tick_clock.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

RealTimeDomain::RealTimeDomain() = default;

RealTimeDomain::~RealTimeDomain() = default;

void RealTimeDomain::OnRegisterWithSequenceManager(
    SequenceManagerImpl* sequence_manager) {
  TimeDomain::OnRegisterWithSequenceManager(sequence_manager);
  tick_clock_ = sequence_manager->GetTickClock();
}

LazyNow RealTimeDomain::CreateLazyNow() const {
  return LazyNow(tick_clock_);
}

TimeTicks RealTimeDomain::Now() const {
  return tick_clock_->NowTicks();
}

// Gives no value when nothing is scheduled, zero when the earliest wake-up is due, and otherwise
// the gap: a wake-up at 120 ms seen at 100 ms gives 20 ms.
std::optional<TimeDelta> RealTimeDomain::DelayTillNextTask(LazyNow* lazy_now) {
  std::optional<TimeTicks> next_run_time = NextScheduledRunTime();
  if (!next_run_time)
    return std::nullopt;

  TimeTicks now = lazy_now->Now();
  if (now >= next_run_time)
    return TimeDelta();  // Makes DoWork post an immediate continuation.

  return *next_run_time - now;
}

// Real time cannot be moved forward by the program, so idling never yields work here.
bool RealTimeDomain::MaybeFastForwardToNextTask(bool quit_when_idle_requested) {
  return false;
}

const char* RealTimeDomain::GetName() const {
  return "RealTimeDomain";
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
