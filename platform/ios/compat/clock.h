#ifndef PLATFORM_IOS_COMPAT_CLOCK_H_
#define PLATFORM_IOS_COMPAT_CLOCK_H_

#include <stdint.h>

#include <atomic>

#include "base/time/time.h"

// The clocks of the Objective-C layer: the monotonic clock behind main-queue
// delays, tickCount() and the usage samplers' cache, and the wall clock.
// Tests install a FakeClock, which moves only when told.

namespace jov {
namespace compat {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual imbase::TimeTicks NowTicks() const = 0;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual double NowWallSeconds() const = 0;
};

// The installed clock's readings; the system's clocks when none is.
imbase::TimeTicks NowTicks();
double NowWallSeconds();

// Installs |clock| (not owned) for the whole process; nullptr restores the
// system's clocks.
void SetClockForTesting(const Clock* clock);

// A clock that starts at a fixed point and moves by Advance only. Safe to
// read from any thread.
class FakeClock : public Clock {
 public:
  FakeClock();

  imbase::TimeTicks NowTicks() const override;
  double NowWallSeconds() const override;

  // Moves both readings forward by |delta|.
  void Advance(imbase::TimeDelta delta);
  void SetWallSeconds(double seconds);

 private:
  std::atomic<int64_t> ticks_us_;
  std::atomic<double> wall_seconds_;
};

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_CLOCK_H_
