/*
 * Checks the saturating arithmetic of the 64-bit microsecond counts behind TimeDelta, TimeTicks
 * and Time, and the clocks that fill them. The tables build a delta or an instant and read its raw
 * count back, so a wrap or an off-by-one shows up as a wrong integer. Readings of a running clock
 * can't be compared exactly, so those tests bracket them between two direct clock_gettime calls.
 * FakeClockTest instead swaps the process-wide function behind TimeTicks::Now, which has to be put
 * back before another test reads the real clock.
 */
#include "base/time/time.h"

#include <limits.h>
#include <stdint.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/tick_clock.h"

namespace imbase {
namespace {

// The two limits double as the infinities: TimeDelta::Max() and TimeTicks::Max() hold kMax and
// TimeDelta::Min() holds kMin, so a count clamped to a limit can't be told from an infinite one.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Microseconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochOffset = INT64_C(11644473600000000);

TimeDelta Us(int64_t us) {
  return TimeDelta::FromMicroseconds(us);
}
// Counts from the null instant, whose value is 0, so the internal value of the result equals us.
TimeTicks TicksAt(int64_t us) {
  return TimeTicks() + Us(us);
}

// A product that leaves the 64-bit range clamps to the nearer limit. For milliseconds the last
// exact input is 9223372036854775: times 1000 it ends in 775000, below the limit's 775807, while
// one more would end in 776000. Negative inputs mirror this, and 106751991 is the last whole
// number of days that fits.
TEST(TimeDeltaTest, ConstructionSaturatesAtTheLimits) {
  struct Case {
    const char* what;
    TimeDelta delta;
    int64_t expected_us;
  } cases[] = {
      {"ms largest exact",
       TimeDelta::FromMilliseconds(INT64_C(9223372036854775)),
       INT64_C(9223372036854775000)},
      {"ms one more", TimeDelta::FromMilliseconds(INT64_C(9223372036854776)),
       kMax},
      {"ms most negative exact",
       TimeDelta::FromMilliseconds(INT64_C(-9223372036854775)),
       INT64_C(-9223372036854775000)},
      {"ms one less", TimeDelta::FromMilliseconds(INT64_C(-9223372036854776)),
       kMin},
      {"ms int64 max", TimeDelta::FromMilliseconds(kMax), kMax},
      {"ms int64 min", TimeDelta::FromMilliseconds(kMin), kMin},
      {"s largest exact", TimeDelta::FromSeconds(INT64_C(9223372036854)),
       INT64_C(9223372036854000000)},
      {"s one more", TimeDelta::FromSeconds(INT64_C(9223372036855)), kMax},
      {"s most negative exact", TimeDelta::FromSeconds(INT64_C(-9223372036854)),
       INT64_C(-9223372036854000000)},
      {"s one less", TimeDelta::FromSeconds(INT64_C(-9223372036855)), kMin},
      {"s -1", TimeDelta::FromSeconds(-1), -1000000},
      {"ms 0", TimeDelta::FromMilliseconds(0), 0},
      {"us as is", TimeDelta::FromMicroseconds(kMin + 1), kMin + 1},
      {"days 1", TimeDelta::FromDays(1), INT64_C(86400000000)},
      {"days -1", TimeDelta::FromDays(-1), INT64_C(-86400000000)},
      {"days INT_MAX", TimeDelta::FromDays(INT_MAX), kMax},
      {"days largest exact", TimeDelta::FromDays(106751991),
       INT64_C(106751991) * INT64_C(86400000000)},
      // Beyond the 64-bit range the count saturates instead of wrapping.
      {"days one more", TimeDelta::FromDays(106751992), kMax},
      {"days one less", TimeDelta::FromDays(-106751992), kMin},
      {"days INT_MIN", TimeDelta::FromDays(INT_MIN), kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected_us, c.delta.InMicroseconds());
  }
  // A clamped result also counts as infinite, so adding it to an instant later gives an infinite
  // instant and not merely a distant one.
  EXPECT_TRUE(TimeDelta::FromMilliseconds(INT64_C(9223372036854776)).is_max());
  EXPECT_TRUE(TimeDelta::FromSeconds(INT64_C(-9223372036855)).is_min());
  EXPECT_TRUE(TimeDelta().is_zero());
  EXPECT_FALSE(Us(1).is_zero());
}

// Max() passes through every integer unit unchanged, while Min() is divided like an ordinary
// number. Division truncates toward zero: -1999 us is -1 ms and 0 s, where rounding down would
// give -2 and -1.
TEST(TimeDeltaTest, Conversions) {
  struct Case {
    int64_t us;
    int64_t ms;
    int64_t s;
  } cases[] = {
      {kMax, kMax, kMax},
      {kMin, INT64_C(-9223372036854775), INT64_C(-9223372036854)},
      {kMax - 1, INT64_C(9223372036854775), INT64_C(9223372036854)},
      {-1999, -1, 0},
      {1999, 1, 0},
      {-1999999, -1999, -1},
      {2500000, 2500, 2},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.us);
    EXPECT_EQ(c.ms, Us(c.us).InMilliseconds());
    EXPECT_EQ(c.s, Us(c.us).InSeconds());
  }
  EXPECT_EQ(std::numeric_limits<double>::infinity(),
            TimeDelta::Max().InSecondsF());
  // Only Max() stands for infinity in InSecondsF; Min() is a plain number.
  EXPECT_TRUE(std::isfinite(TimeDelta::Min().InSecondsF()));
  EXPECT_DOUBLE_EQ(-9223372036854.775808, TimeDelta::Min().InSecondsF());
  EXPECT_DOUBLE_EQ(0.0015, Us(1500).InSecondsF());
  EXPECT_DOUBLE_EQ(-2.5, Us(-2500000).InSecondsF());
}

// The stream keeps its default of six significant digits, which is why 1234.567 s prints as
// 1234.57. Changing the precision of the stream would change these strings.
TEST(TimeDeltaTest, StreamOutput) {
  struct Case {
    TimeDelta delta;
    const char* expected;
  } cases[] = {
      {Us(1500), "0.0015 s"},
      {TimeDelta(), "0 s"},
      {TimeDelta::FromSeconds(-3), "-3 s"},
      {TimeDelta::FromMilliseconds(1234567), "1234.57 s"},
      {TimeDelta::Max(), "inf s"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    os << c.delta;
    EXPECT_EQ(c.expected, os.str());
  }
  std::ostringstream ticks;
  ticks << TicksAt(5);
  EXPECT_EQ("5 bogo-microseconds", ticks.str());
}

// An infinite delta wins over any finite value, so 5 minus Max() is kMin. Finite operands clamp
// only once the exact result leaves the range: -2 - (kMax - 1) lands on kMin exactly, while 1 -
// (kMin + 1) would be kMax + 1 and is held at kMax. Each row runs both the sum and the difference,
// so a value at a limit can't be paired with an infinite delta here: one of the two operations
// would be fatal.
TEST(TimeArithmeticTest, SaturatedAddAndSub) {
  struct Case {
    int64_t value;
    TimeDelta delta;
    int64_t sum;
    int64_t difference;
  } cases[] = {
      {5, TimeDelta::Max(), kMax, kMin},
      {5, TimeDelta::Min(), kMin, kMax},
      {-5, TimeDelta::Max(), kMax, kMin},
      {0, Us(7), 7, -7},
      {-10, Us(3), -7, -13},
      // Ordinary counts clamp at the extremes instead of wrapping.
      {kMax, Us(1), kMax, kMax - 1},
      {kMax - 1, Us(5), kMax, kMax - 6},
      {kMin, Us(-1), kMin, kMin + 1},
      {kMin + 1, Us(5), kMin + 6, kMin},
      {kMin + 1, Us(-5), kMin, kMin + 6},
      {-2, Us(kMax - 1), kMax - 3, kMin},
      {1, Us(kMin + 1), kMin + 2, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " and " << c.delta);
    EXPECT_EQ(c.sum, time_internal::SaturatedAdd(c.value, c.delta));
    EXPECT_EQ(c.difference, time_internal::SaturatedSub(c.value, c.delta));

    // The value types use the same arithmetic.
    EXPECT_EQ(c.sum, (Us(c.value) + c.delta).InMicroseconds());
    EXPECT_EQ(c.difference, (Us(c.value) - c.delta).InMicroseconds());
    TimeDelta accumulated = Us(c.value);
    accumulated += c.delta;
    EXPECT_EQ(c.sum, accumulated.InMicroseconds());
    // The addition above changed the accumulator, so it is reset before the subtraction is tried.
    accumulated = Us(c.value);
    accumulated -= c.delta;
    EXPECT_EQ(c.difference, accumulated.InMicroseconds());
    EXPECT_EQ(c.sum, (TicksAt(0) + Us(c.value) + c.delta).ToInternalValue());
    // Sets the count directly, so only the subtraction under test does arithmetic.
    TimeTicks ticks = TimeTicks::FromInternalValue(c.value);
    ticks -= c.delta;
    EXPECT_EQ(c.difference, ticks.ToInternalValue());
  }
}

TEST(TimeArithmeticTest, InstantsAtTheLimits) {
  EXPECT_EQ(kMax, (TicksAt(5) + TimeDelta::Max()).ToInternalValue());
  EXPECT_EQ(kMin, (TicksAt(5) + TimeDelta::Min()).ToInternalValue());
  EXPECT_EQ(kMax, (TimeTicks::Max() + Us(1)).ToInternalValue());
  EXPECT_TRUE((TimeTicks::Max() + Us(1)).is_max());
  EXPECT_TRUE(Time::Max().is_max());
  EXPECT_TRUE(TimeTicks().is_null());
  EXPECT_FALSE(TicksAt(1).is_null());

  // The difference of two instants is plain.
  EXPECT_EQ(Us(7), TicksAt(10) - TicksAt(3));
  EXPECT_EQ(Us(-7), TicksAt(3) - TicksAt(10));
  // The largest instant minus the null instant keeps the full count and so equals the infinite
  // delta.
  EXPECT_EQ(Us(kMax), TimeTicks::Max() - TimeTicks());

  EXPECT_LT(TicksAt(1), TicksAt(2));
  EXPECT_LE(TicksAt(2), TicksAt(2));
  EXPECT_GT(TicksAt(3), TicksAt(2));
  EXPECT_GE(TicksAt(3), TicksAt(3));
  EXPECT_NE(TicksAt(3), TicksAt(4));
  EXPECT_LT(Us(-1), TimeDelta());
  EXPECT_GT(TimeDelta::Max(), Us(kMax - 1));
  EXPECT_LT(TimeDelta::Min(), Us(kMin + 1));
}

// Infinity combined with the opposite infinity has no meaningful result, so it ends the process
// instead of picking a limit. The patterns are regular expressions, hence the escaped parentheses
// and dots.
TEST(TimeArithmeticDeathTest, InfiniteDeltaOnTheOppositeExtreme) {
  EXPECT_DEATH(time_internal::SaturatedAdd(kMin, TimeDelta::Max()),
               "Check failed: value > std::numeric_limits<int64_t>::min\\(\\) "
               "\\(-9223372036854775808 vs\\. -9223372036854775808\\)");
  EXPECT_DEATH(time_internal::SaturatedAdd(kMax, TimeDelta::Min()),
               "Check failed: value < std::numeric_limits<int64_t>::max\\(\\) "
               "\\(9223372036854775807 vs\\. 9223372036854775807\\)");
  // Subtracting Max() acts like adding the opposite infinity, so the check that fires is the one
  // that wants the value below the upper limit.
  EXPECT_DEATH(TimeDelta::Max() - TimeDelta::Max(),
               "Check failed: value < std::numeric_limits<int64_t>::max\\(\\)");
  EXPECT_DEATH(TimeDelta::Min() - TimeDelta::Min(),
               "Check failed: value > std::numeric_limits<int64_t>::min\\(\\)");
}

// Zero and kMax are special: they map to the null and the infinite instant, so 0 does not give
// kEpochOffset. Other inputs are scaled and shifted, 1 becoming 11644473601000000. For
// 9223372036854 the scaled count still fits and only adding the offset passes the limit; for
// 9223372036855 the scaling alone already does.
TEST(TimeTest, FromTimeT) {
  struct Case {
    int64_t seconds;
    int64_t expected_us;
  } cases[] = {
      {0, 0},
      {1, kEpochOffset + 1000000},
      {-1, kEpochOffset - 1000000},
      {1700000000, kEpochOffset + INT64_C(1700000000000000)},
      {kMax, kMax},
      // Past the range of the count the instant saturates.
      {INT64_C(9223372036854), kMax},
      {INT64_C(9223372036855), kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(c.expected_us, Time::FromTimeT(c.seconds).ToInternalValue());
  }
  EXPECT_TRUE(Time::FromTimeT(0).is_null());
  EXPECT_TRUE(Time::FromTimeT(kMax).is_max());
  EXPECT_EQ(1700000000, Time::FromTimeT(1700000000).ToTimeT());
  EXPECT_EQ(-1, Time::FromTimeT(-1).ToTimeT());
}

TEST(TimeTest, FromCFAbsoluteTime) {
  struct Case {
    double seconds;
    int64_t expected_us;
  } cases[] = {
      {0.0, 0},
      {std::numeric_limits<double>::infinity(), kMax},
      // 2001-01-01 plus one second.
      {1.0, kEpochOffset + INT64_C(978307201000000)},
      {0.5, kEpochOffset + INT64_C(978307200500000)},
      // The Unix epoch.
      {-978307200.0, kEpochOffset},
      // Truncation toward zero of the microseconds.
      {-978307200.0000015, kEpochOffset - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(c.expected_us,
              Time::FromCFAbsoluteTime(c.seconds).ToInternalValue());
  }
}

// Nanoseconds are cut to whole microseconds, the resolution of the counts compared with it. The
// cast comes before the multiplication so that the product is computed in 64 bits.
int64_t ClockUs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t MonotonicUs() {
  return ClockUs(CLOCK_MONOTONIC);
}

// The bounds hold as long as nobody sets the wall clock back between the three readings.
TEST(TimeTest, NowIsTheRealTimeClockFrom1601) {
  const int64_t before = ClockUs(CLOCK_REALTIME);
  const Time now = Time::Now();
  const int64_t after = ClockUs(CLOCK_REALTIME);
  EXPECT_LE(kEpochOffset + before, now.ToInternalValue());
  EXPECT_GE(kEpochOffset + after, now.ToInternalValue());
  EXPECT_LE(before / 1000000, now.ToTimeT());
  EXPECT_GE(after / 1000000, now.ToTimeT());
}

// Both bounds are divided by 1000 for the millisecond reading, so they are truncated the same way
// and stay valid bounds.
TEST(TimeTicksTest, NowIsTheMonotonicClock) {
  const int64_t before = MonotonicUs();
  const TimeTicks now = TimeTicks::Now();
  const int64_t now_ms = TimeTicks::NowMs();
  const int64_t after = MonotonicUs();
  EXPECT_LE(before, now.ToInternalValue());
  EXPECT_GE(after, now.ToInternalValue());
  EXPECT_LE(before / 1000, now_ms);
  EXPECT_GE(after / 1000, now_ms);

  TimeTicks previous = TimeTicks::Now();
  for (int i = 0; i < 1000; ++i) {
    TimeTicks next = TimeTicks::Now();
    // Equal neighbours are fine, since two readings can fall within one microsecond. The fatal
    // form stops at the first step backwards instead of reporting up to a thousand.
    ASSERT_LE(previous, next);
    previous = next;
  }
}

TEST(TimeTicksTest, DefaultTickClockIsOneInstanceOnTheRealClock) {
  constexpr int kThreads = 8;
  // Sized up front, and each thread writes only its own element, so no lock is needed.
  std::vector<const DefaultTickClock*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(
        [&seen, i] { seen[i] = DefaultTickClock::GetInstance(); });
  // Joining makes the writes of the threads visible to the reads below.
  for (std::thread& thread : threads)
    thread.join();
  for (const DefaultTickClock* clock : seen)
    EXPECT_EQ(DefaultTickClock::GetInstance(), clock);

  const TickClock* clock = DefaultTickClock::GetInstance();
  const int64_t before = MonotonicUs();
  const TimeTicks now = clock->NowTicks();
  const int64_t after = MonotonicUs();
  EXPECT_LE(before, now.ToInternalValue());
  EXPECT_GE(after, now.ToInternalValue());
  EXPECT_LE(before / 1000, clock->NowMs());
}

// Replaces the process clock for the length of a test and puts the real one
// back afterwards, also when the test fails.
class FakeClockTest : public testing::Test {
 protected:
  // The current function is saved before it is replaced; the other order would save the fake and
  // leave it installed for later tests.
  void SetUp() override {
    saved_ = internal::g_time_ticks_now_function;
    internal::g_time_ticks_now_function = &FakeNow;
  }
  void TearDown() override { internal::g_time_ticks_now_function = saved_; }

  // Static, because the seam stores a plain function address and passes no fixture to it.
  static TimeTicks FakeNow() { return TicksAt(fake_now_us_); }

  // Static for the sake of FakeNow, so the value carries over from one test to the next and each
  // test sets it before reading the clock.
  static int64_t fake_now_us_;

 private:
  internal::TimeTicksNowFunction saved_ = nullptr;
};

int64_t FakeClockTest::fake_now_us_ = 0;

// Milliseconds truncate toward zero, so -1999 us reads as -1. The largest instant is divided like
// any other, unlike TimeDelta::Max(), whose InMilliseconds stays kMax.
TEST_F(FakeClockTest, EveryReaderGoesThroughTheSeam) {
  struct Case {
    int64_t now_us;
    int64_t now_ms;
  } cases[] = {
      {123456789, 123456}, {999, 0}, {-1999, -1}, {0, 0}, {kMax, kMax / 1000},
  };
  const TickClock* clock = DefaultTickClock::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now_us);
    fake_now_us_ = c.now_us;
    EXPECT_EQ(c.now_us, TimeTicks::Now().ToInternalValue());
    EXPECT_EQ(c.now_ms, TimeTicks::NowMs());
    EXPECT_EQ(c.now_us, clock->NowTicks().ToInternalValue());
    EXPECT_EQ(c.now_ms, clock->NowMs());
  }

  // Elapsed time measured across a jump of the fake clock.
  fake_now_us_ = 1000;
  const TimeTicks start = TimeTicks::Now();
  // The clock goes from 1000 to 251000 us, a difference of 250 ms.
  fake_now_us_ += TimeDelta::FromMilliseconds(250).InMicroseconds();
  EXPECT_EQ(250, (TimeTicks::Now() - start).InMilliseconds());

  // The wall clock has no such seam.
  EXPECT_GT(Time::Now().ToTimeT(), 1000000000);
}

TEST_F(FakeClockTest, RestoringTheSeamBringsBackTheRealClock) {
  fake_now_us_ = 42;
  EXPECT_EQ(42, TimeTicks::Now().ToInternalValue());
  // The framework calls TearDown once more after the body. That does no harm, since saved_ is kept
  // and the same pointer is stored again.
  TearDown();
  const int64_t before = MonotonicUs();
  EXPECT_LE(before, TimeTicks::Now().ToInternalValue());
  EXPECT_EQ(&subtle::TimeTicksNowIgnoringOverride,
            internal::g_time_ticks_now_function);
}

// Callers have to ask IsSupported first, because Now is fatal where it answers false.
TEST(ThreadTicksDeathTest, NotSupported) {
  EXPECT_FALSE(ThreadTicks::IsSupported());
  EXPECT_DEATH(ThreadTicks::Now(), "Check failed: false\\. ");
}

}  // namespace
}  // namespace imbase
