/*
 * Hands out one instant, either given at construction or read from a clock by the first Now() and
 * then kept.
 */
#include "base/task/sequence_manager/lazy_now.h"

#include "base/logging.h"
#include "base/time/tick_clock.h"

namespace imbase {
namespace sequence_manager {

LazyNow::LazyNow(TimeTicks now) : tick_clock_(nullptr), now_(now) {}

LazyNow::LazyNow(const TickClock* tick_clock) : tick_clock_(tick_clock) {
  CHECK(tick_clock);
}

LazyNow::LazyNow(LazyNow&& move_from) noexcept
    : tick_clock_(move_from.tick_clock_), now_(move_from.now_) {
  // Leaves the source with neither clock nor instant, so calling Now() on it fails its check.
  move_from.tick_clock_ = nullptr;
  move_from.now_ = std::nullopt;
}

TimeTicks LazyNow::Now() {
  if (!now_) {
    CHECK(tick_clock_);
    now_ = tick_clock_->NowTicks();
  }
  return *now_;
}

}  // namespace sequence_manager
}  // namespace imbase
