/*
 * Checks the clock functions with a fake installed and with the system clocks behind them.
 */
#include "platform/ios/compat/clock.h"

#include <time.h>

#include "gtest/gtest.h"

namespace jov {
namespace compat {
namespace {

using imbase::TimeDelta;

TEST(ClockTest, FakeClockMovesOnlyWhenTold) {
  FakeClock clock;
  SetClockForTesting(&clock);
  const imbase::TimeTicks start = NowTicks();
  const double wall = NowWallSeconds();
  EXPECT_EQ(start, NowTicks());
  // One advance moves both clocks: 1500 ms on the ticks and 1.5 s on the wall clock.
  clock.Advance(TimeDelta::FromMilliseconds(1500));
  EXPECT_EQ(start + TimeDelta::FromMilliseconds(1500), NowTicks());
  EXPECT_DOUBLE_EQ(wall + 1.5, NowWallSeconds());
  clock.SetWallSeconds(1234.5);
  EXPECT_DOUBLE_EQ(1234.5, NowWallSeconds());
  // Uninstalled before |clock| goes out of scope, since its address was handed out.
  SetClockForTesting(nullptr);
}

TEST(ClockTest, SystemClocksWithoutAFake) {
  const double expected = static_cast<double>(time(nullptr));
  EXPECT_NEAR(expected, NowWallSeconds(), 5.0);
  const imbase::TimeTicks first = NowTicks();
  EXPECT_LE(first, NowTicks());
}

}  // namespace
}  // namespace compat
}  // namespace jov
