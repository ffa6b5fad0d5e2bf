/*
 * Implements durations and instants as 64-bit microsecond counts. Unit factories and instant
 * arithmetic clamp at the ends of the range instead of wrapping, and conversions map the null and
 * maximum values specially. TimeTicks::Now() and ThreadTicks::Now() go through replaceable
 * function pointers, while Time::Now() reads the system clock directly.
 */
#include "base/time/time.h"

#include <math.h>
#include <time.h>

#include <limits>
#include <ostream>

#include "base/logging.h"

namespace imbase {

namespace internal {
// Initialised with constant addresses, so Now() already works in static initialisers of other
// files.
TimeTicksNowFunction g_time_ticks_now_function =
    &subtle::TimeTicksNowIgnoringOverride;
ThreadTicksNowFunction g_thread_ticks_now_function =
    &subtle::ThreadTicksNowIgnoringOverride;
}  // namespace internal

namespace time_internal {

int64_t SaturatedAdd(int64_t value, TimeDelta delta) {
  if (delta.is_max()) {
    // Adding opposite extremes has no meaningful result, so it is refused.
    CHECK_GT(value, std::numeric_limits<int64_t>::min());
    return std::numeric_limits<int64_t>::max();
  }
  if (delta.is_min()) {
    CHECK_LT(value, std::numeric_limits<int64_t>::max());
    return std::numeric_limits<int64_t>::min();
  }
  int64_t result;
  if (__builtin_add_overflow(value, delta.InMicroseconds(), &result)) {
    // Overflow can only happen in the direction of delta, so its sign picks the end: max - 5 plus
    // 10 gives max.
    return delta.InMicroseconds() > 0 ? std::numeric_limits<int64_t>::max()
                                      : std::numeric_limits<int64_t>::min();
  }
  return result;
}

// Mirrors SaturatedAdd with the ends swapped: subtracting Max() gives the minimum, and Max() minus
// Max() is refused.
int64_t SaturatedSub(int64_t value, TimeDelta delta) {
  if (delta.is_max()) {
    CHECK_LT(value, std::numeric_limits<int64_t>::max());
    return std::numeric_limits<int64_t>::min();
  }
  if (delta.is_min()) {
    CHECK_GT(value, std::numeric_limits<int64_t>::min());
    return std::numeric_limits<int64_t>::max();
  }
  int64_t result;
  if (__builtin_sub_overflow(value, delta.InMicroseconds(), &result)) {
    return delta.InMicroseconds() > 0 ? std::numeric_limits<int64_t>::min()
                                      : std::numeric_limits<int64_t>::max();
  }
  return result;
}

}  // namespace time_internal

// TimeDelta ------------------------------------------------------------------

TimeDelta TimeDelta::FromDays(int days) {
  if (days == std::numeric_limits<int>::max())
    return Max();
  // Saturates like the other units: a plain product of more than about
  // 106 million days would overflow.
  return FromProduct(days, Time::kMicrosecondsPerDay);
}

TimeDelta TimeDelta::FromSeconds(int64_t secs) {
  return FromProduct(secs, Time::kMicrosecondsPerSecond);
}

TimeDelta TimeDelta::FromMilliseconds(int64_t ms) {
  return FromProduct(ms, Time::kMicrosecondsPerMillisecond);
}

TimeDelta TimeDelta::FromProduct(int64_t value, int64_t positive_value) {
  // Zero would divide by zero below, and a negative factor would reverse both comparisons.
  CHECK(positive_value > 0);
  // Dividing the limit keeps the test itself from overflowing. For seconds the bound is
  // 9223372036854, so 9223372036855 becomes Max().
  if (value > std::numeric_limits<int64_t>::max() / positive_value)
    return Max();
  if (value < std::numeric_limits<int64_t>::min() / positive_value)
    return Min();
  return TimeDelta(value * positive_value);
}

double TimeDelta::InSecondsF() const {
  if (is_max())
    return std::numeric_limits<double>::infinity();
  return static_cast<double>(delta_) / Time::kMicrosecondsPerSecond;
}

int64_t TimeDelta::InSeconds() const {
  if (is_max())
    return std::numeric_limits<int64_t>::max();
  // Integer division drops the fraction toward zero: 1999999 gives 1 and -1500000 gives -1.
  return delta_ / Time::kMicrosecondsPerSecond;
}

int64_t TimeDelta::InMilliseconds() const {
  if (is_max())
    return std::numeric_limits<int64_t>::max();
  return delta_ / Time::kMicrosecondsPerMillisecond;
}

std::ostream& operator<<(std::ostream& os, TimeDelta time_delta) {
  return os << time_delta.InSecondsF() << " s";
}

// Time -----------------------------------------------------------------------

Time Time::Now() {
  return subtle::TimeNowIgnoringOverride();
}

Time Time::FromTimeT(int64_t tt) {
  // Zero maps to the null Time, not to the Unix epoch instant; ToTimeT() turns null back into 0.
  // An input of 1 gives 11644473601000000.
  if (tt == 0)
    return Time();
  if (tt == std::numeric_limits<int64_t>::max())
    return Max();
  return Time(kTimeTToMicrosecondsOffset) + TimeDelta::FromSeconds(tt);
}

time_t Time::ToTimeT() const {
  // Without this case a null Time would come out as -11644473600.
  if (is_null())
    return 0;
  if (is_max())
    return std::numeric_limits<time_t>::max();
  return static_cast<time_t>((us_ - kTimeTToMicrosecondsOffset) /
                             kMicrosecondsPerSecond);
}

Time Time::FromCFAbsoluteTime(double t) {
  if (t == 0)
    return Time();
  // Handled before the cast below, since converting an infinite double to an integer is undefined.
  if (t == std::numeric_limits<double>::infinity())
    return Max();
  // For t = 1.5 the sum in microseconds since the Unix epoch is 978307201500000, and the offset
  // makes it 12622780801500000.
  return Time(static_cast<int64_t>((t + kCFAbsoluteTimeIntervalSince1970) *
                                   kMicrosecondsPerSecond) +
              kTimeTToMicrosecondsOffset);
}

// TimeTicks ------------------------------------------------------------------

TimeTicks TimeTicks::Now() {
  return internal::g_time_ticks_now_function();
}

int64_t TimeTicks::NowMs() {
  // Goes through Now(), so it follows a replaced clock too; 1234567 microseconds give 1234.
  return Now().ToInternalValue() / Time::kMicrosecondsPerMillisecond;
}

std::ostream& operator<<(std::ostream& os, TimeTicks time_ticks) {
  const TimeDelta as_time_delta = time_ticks - TimeTicks();
  return os << as_time_delta.InMicroseconds() << " bogo-microseconds";
}

// ThreadTicks ----------------------------------------------------------------

ThreadTicks ThreadTicks::Now() {
  // The default function fails its CHECK, so test IsSupported() first unless the pointer was
  // replaced.
  return internal::g_thread_ticks_now_function();
}

namespace subtle {

// Follows the wall clock, so a later call can return an earlier time if the system clock is set
// back.
Time TimeNowIgnoringOverride() {
  struct timespec ts;
  CHECK_EQ(0, clock_gettime(CLOCK_REALTIME, &ts));
  // Kept in the Time epoch directly; no floating point on the hot path.
  return Time() + TimeDelta::FromMicroseconds(
                      Time::kTimeTToMicrosecondsOffset +
                      static_cast<int64_t>(ts.tv_sec) *
                          Time::kMicrosecondsPerSecond +
                      ts.tv_nsec / Time::kNanosecondsPerMicrosecond);
}

TimeTicks TimeTicksNowIgnoringOverride() {
  struct timespec ts;
  const int kr = clock_gettime(CLOCK_MONOTONIC, &ts);
  CHECK(0 == kr);
  // Seconds are widened to 64 bits before multiplying, so a 32-bit time_t cannot overflow.
  // Nanoseconds are cut to whole microseconds: 2500 gives 2.
  return TimeTicks() +
         TimeDelta::FromMicroseconds(
             static_cast<int64_t>(ts.tv_sec) * Time::kMicrosecondsPerSecond +
             ts.tv_nsec / Time::kNanosecondsPerMicrosecond);
}

ThreadTicks ThreadTicksNowIgnoringOverride() {
  CHECK(false);
  return ThreadTicks();
}

}  // namespace subtle

}  // namespace imbase
