#ifndef CORE_FILELOG_TICK_COUNT_H_
#define CORE_FILELOG_TICK_COUNT_H_

#include <stdint.h>

// Milliseconds of the monotonic clock (or of the installed tick function,
// see platform_hooks.h).
uint64_t yrf_gettickcount();

// A signed difference of two tick counts, in milliseconds.
class YRCTickCountDiff {
 public:
  explicit YRCTickCountDiff(int64_t diff) : diff_(diff) {}
  operator int64_t() const { return diff_; }

 private:
  int64_t diff_;
};

// A monotonic millisecond count measured from program load, offset by
// 2000000000 so that it never comes near zero or wraps in practice.
class YRCTickCount {
 public:
  explicit YRCTickCount(bool now = false);

  // Reads the clock into this value.
  YRCTickCount& getTickCount();
  int64_t Get() const { return tick_count_; }

  YRCTickCountDiff operator-(const YRCTickCount& other) const {
    return YRCTickCountDiff(tick_count_ - other.tick_count_);
  }

 private:
  int64_t tick_count_ = 0;
};

#endif  // CORE_FILELOG_TICK_COUNT_H_
