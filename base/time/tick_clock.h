#ifndef BASE_TIME_TICK_CLOCK_H_
#define BASE_TIME_TICK_CLOCK_H_

#include <stdint.h>

#include "base/time/time.h"

namespace imbase {

// The injectable source of TimeTicks.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual TimeTicks NowTicks() const = 0;
  virtual int64_t NowMs() const = 0;
};

// The real monotonic clock; one instance, never destroyed.
class DefaultTickClock : public TickClock {
 public:
  ~DefaultTickClock() override;
  static const DefaultTickClock* GetInstance();

  TimeTicks NowTicks() const override;
  int64_t NowMs() const override;
};

}  // namespace imbase

#endif  // BASE_TIME_TICK_CLOCK_H_
