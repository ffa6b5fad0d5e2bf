#ifndef BASE_TIME_TIME_H_
#define BASE_TIME_TIME_H_

#include <stdint.h>
#include <time.h>

#include <iosfwd>
#include <limits>

namespace imbase {

class TimeDelta;
class TimeTicks;
class Time;
class ThreadTicks;

namespace time_internal {

// Saturating addition and subtraction on microsecond counts; the extremes of
// the 64-bit range stand for unbounded durations and absorb arithmetic.
int64_t SaturatedAdd(int64_t value, TimeDelta delta);
int64_t SaturatedSub(int64_t value, TimeDelta delta);

}  // namespace time_internal

// A duration in microseconds.
class TimeDelta {
 public:
  constexpr TimeDelta() : delta_(0) {}

  static TimeDelta FromDays(int days);
  static TimeDelta FromSeconds(int64_t secs);
  static TimeDelta FromMilliseconds(int64_t ms);
  static constexpr TimeDelta FromMicroseconds(int64_t us) {
    return TimeDelta(us);
  }

  static constexpr TimeDelta Max() {
    return TimeDelta(std::numeric_limits<int64_t>::max());
  }
  static constexpr TimeDelta Min() {
    return TimeDelta(std::numeric_limits<int64_t>::min());
  }

  constexpr bool is_zero() const { return delta_ == 0; }
  constexpr bool is_max() const { return *this == Max(); }
  constexpr bool is_min() const { return *this == Min(); }

  double InSecondsF() const;
  int64_t InSeconds() const;
  int64_t InMilliseconds() const;
  constexpr int64_t InMicroseconds() const { return delta_; }

  TimeDelta operator+(TimeDelta other) const {
    return TimeDelta(time_internal::SaturatedAdd(delta_, other));
  }
  TimeDelta operator-(TimeDelta other) const {
    return TimeDelta(time_internal::SaturatedSub(delta_, other));
  }
  TimeDelta& operator+=(TimeDelta other) { return *this = (*this + other); }
  TimeDelta& operator-=(TimeDelta other) { return *this = (*this - other); }

  constexpr bool operator==(TimeDelta other) const {
    return delta_ == other.delta_;
  }
  constexpr bool operator!=(TimeDelta other) const {
    return delta_ != other.delta_;
  }
  constexpr bool operator<(TimeDelta other) const {
    return delta_ < other.delta_;
  }
  constexpr bool operator<=(TimeDelta other) const {
    return delta_ <= other.delta_;
  }
  constexpr bool operator>(TimeDelta other) const {
    return delta_ > other.delta_;
  }
  constexpr bool operator>=(TimeDelta other) const {
    return delta_ >= other.delta_;
  }

 private:
  static TimeDelta FromProduct(int64_t value, int64_t positive_value);

  explicit constexpr TimeDelta(int64_t delta_us) : delta_(delta_us) {}

  int64_t delta_;
};

std::ostream& operator<<(std::ostream& os, TimeDelta time_delta);

namespace time_internal {

// The common base of the instant types: microseconds since the type's origin,
// 0 meaning that no instant is set.
template <class TimeClass>
class TimeBase {
 public:
  static constexpr int64_t kHoursPerDay = 24;
  static constexpr int64_t kSecondsPerMinute = 60;
  static constexpr int64_t kSecondsPerHour = 60 * kSecondsPerMinute;
  static constexpr int64_t kMillisecondsPerSecond = 1000;
  static constexpr int64_t kMillisecondsPerDay =
      kMillisecondsPerSecond * 60 * 60 * kHoursPerDay;
  static constexpr int64_t kMicrosecondsPerMillisecond = 1000;
  static constexpr int64_t kMicrosecondsPerSecond =
      kMicrosecondsPerMillisecond * kMillisecondsPerSecond;
  static constexpr int64_t kMicrosecondsPerMinute = kMicrosecondsPerSecond * 60;
  static constexpr int64_t kMicrosecondsPerHour = kMicrosecondsPerMinute * 60;
  static constexpr int64_t kMicrosecondsPerDay =
      kMicrosecondsPerHour * kHoursPerDay;
  static constexpr int64_t kNanosecondsPerMicrosecond = 1000;
  static constexpr int64_t kNanosecondsPerSecond =
      kNanosecondsPerMicrosecond * kMicrosecondsPerSecond;

  constexpr bool is_null() const { return us_ == 0; }
  constexpr bool is_max() const { return us_ == std::numeric_limits<int64_t>::max(); }

  static constexpr TimeClass Max() {
    return TimeClass(std::numeric_limits<int64_t>::max());
  }

  constexpr int64_t ToInternalValue() const { return us_; }

  static constexpr TimeClass FromInternalValue(int64_t us) {
    return TimeClass(us);
  }

  TimeClass operator+(TimeDelta delta) const {
    return TimeClass(time_internal::SaturatedAdd(us_, delta));
  }
  TimeClass operator-(TimeDelta delta) const {
    return TimeClass(time_internal::SaturatedSub(us_, delta));
  }
  TimeClass& operator+=(TimeDelta delta) {
    return static_cast<TimeClass&>(*this = (*this + delta));
  }
  TimeClass& operator-=(TimeDelta delta) {
    return static_cast<TimeClass&>(*this = (*this - delta));
  }

  // The plain difference of the two counts.
  TimeDelta operator-(TimeClass other) const {
    return TimeDelta::FromMicroseconds(us_ - other.us_);
  }

  // Symmetric, so C++20's reversed candidates are not ambiguous.
  friend constexpr bool operator==(TimeClass a, TimeClass b) {
    return a.us_ == b.us_;
  }
  friend constexpr bool operator!=(TimeClass a, TimeClass b) {
    return a.us_ != b.us_;
  }
  friend constexpr bool operator<(TimeClass a, TimeClass b) {
    return a.us_ < b.us_;
  }
  friend constexpr bool operator<=(TimeClass a, TimeClass b) {
    return a.us_ <= b.us_;
  }
  friend constexpr bool operator>(TimeClass a, TimeClass b) {
    return a.us_ > b.us_;
  }
  friend constexpr bool operator>=(TimeClass a, TimeClass b) {
    return a.us_ >= b.us_;
  }

 protected:
  constexpr explicit TimeBase(int64_t us) : us_(us) {}

  int64_t us_;
};

}  // namespace time_internal

// A wall-clock instant: microseconds since 1601-01-01 00:00:00 UTC.
class Time : public time_internal::TimeBase<Time> {
 public:
  // Microseconds between 1601-01-01 and the Unix epoch.
  static constexpr int64_t kTimeTToMicrosecondsOffset =
      INT64_C(11644473600000000);
  // Seconds between the Unix epoch and 2001-01-01, the origin of the
  // absolute-time values this library was first written against.
  static constexpr double kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

  constexpr Time() : TimeBase(0) {}

  static Time Now();
  static Time FromTimeT(int64_t tt);
  time_t ToTimeT() const;
  static Time FromCFAbsoluteTime(double t);

 private:
  friend class time_internal::TimeBase<Time>;
  constexpr explicit Time(int64_t us) : TimeBase(us) {}
};

// A monotonic instant on a fixed but arbitrary origin.
class TimeTicks : public time_internal::TimeBase<TimeTicks> {
 public:
  constexpr TimeTicks() : TimeBase(0) {}

  static TimeTicks Now();
  // Now() in whole milliseconds on the same origin.
  static int64_t NowMs();

 private:
  friend class time_internal::TimeBase<TimeTicks>;
  constexpr explicit TimeTicks(int64_t us) : TimeBase(us) {}
};

std::ostream& operator<<(std::ostream& os, TimeTicks time_ticks);

// Per-thread CPU time; not measured on this platform.
class ThreadTicks : public time_internal::TimeBase<ThreadTicks> {
 public:
  constexpr ThreadTicks() : TimeBase(0) {}

  static bool IsSupported() { return false; }
  static ThreadTicks Now();

 private:
  friend class time_internal::TimeBase<ThreadTicks>;
  constexpr explicit ThreadTicks(int64_t us) : TimeBase(us) {}
};

namespace subtle {
Time TimeNowIgnoringOverride();
TimeTicks TimeTicksNowIgnoringOverride();
ThreadTicks ThreadTicksNowIgnoringOverride();
}  // namespace subtle

namespace internal {
// The clocks behind Now(); tests may point them at a fake clock.
using TimeTicksNowFunction = TimeTicks (*)();
using ThreadTicksNowFunction = ThreadTicks (*)();
extern TimeTicksNowFunction g_time_ticks_now_function;
extern ThreadTicksNowFunction g_thread_ticks_now_function;
}  // namespace internal

}  // namespace imbase

#endif  // BASE_TIME_TIME_H_
