/*
 * Answers the layer's time through one process-wide atomic pointer: the installed clock when there
 * is one, else the system. The pointer owns nothing, so a clock must outlive its installation and
 * any reading still under way. FakeClock keeps its two readings in separate atomics, so another
 * thread may see one moved before the other.
 */
#include "platform/ios/compat/clock.h"

#include <atomic>

namespace jov {
namespace compat {

namespace {

std::atomic<const Clock*> g_clock{nullptr};

// Far from zero, so code that treats 0 as "never" sees a real instant.
constexpr int64_t kFakeTicksStartUs = INT64_C(1000000000);
constexpr double kFakeWallStartSeconds = 1600000000.0;

}  // namespace

imbase::TimeTicks NowTicks() {
  const Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? clock->NowTicks() : imbase::TimeTicks::Now();
}

double NowWallSeconds() {
  const Clock* clock = g_clock.load(std::memory_order_acquire);
  if (clock)
    return clock->NowWallSeconds();
  const imbase::Time now = imbase::Time::Now();
  // The offset is subtracted while both are whole microseconds, before the division:
  // 1600000000500000 past 1970 gives 1600000000.5.
  return static_cast<double>(now.ToInternalValue() -
                             imbase::Time::kTimeTToMicrosecondsOffset) /
         imbase::Time::kMicrosecondsPerSecond;
}

void SetClockForTesting(const Clock* clock) {
  g_clock.store(clock, std::memory_order_release);
}

FakeClock::FakeClock()
    : ticks_us_(kFakeTicksStartUs), wall_seconds_(kFakeWallStartSeconds) {}

imbase::TimeTicks FakeClock::NowTicks() const {
  return imbase::TimeTicks::FromInternalValue(
      ticks_us_.load(std::memory_order_acquire));
}

double FakeClock::NowWallSeconds() const {
  return wall_seconds_.load(std::memory_order_acquire);
}

void FakeClock::Advance(imbase::TimeDelta delta) {
  ticks_us_.fetch_add(delta.InMicroseconds(), std::memory_order_acq_rel);
  double wall = wall_seconds_.load(std::memory_order_acquire);
  // A failed exchange reloads |wall|, so a SetWallSeconds landing in between is kept and |delta|
  // is added to it.
  while (!wall_seconds_.compare_exchange_weak(wall, wall + delta.InSecondsF(),
                                              std::memory_order_acq_rel)) {
  }
}

void FakeClock::SetWallSeconds(double seconds) {
  wall_seconds_.store(seconds, std::memory_order_release);
}

}  // namespace compat
}  // namespace jov
