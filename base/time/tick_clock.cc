/*
 * Forwards the clock interface to TimeTicks, so a replaced ticks function also shows through the
 * shared instance, which is built on first use.
 */
#include "base/time/tick_clock.h"

#include "base/no_destructor.h"

namespace imbase {

DefaultTickClock::~DefaultTickClock() = default;

const DefaultTickClock* DefaultTickClock::GetInstance() {
  static const NoDestructor<DefaultTickClock> default_tick_clock;
  return default_tick_clock.get();
}

TimeTicks DefaultTickClock::NowTicks() const {
  return TimeTicks::Now();
}

int64_t DefaultTickClock::NowMs() const {
  return TimeTicks::NowMs();
}

}  // namespace imbase
