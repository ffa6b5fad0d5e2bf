/*
 * Supplies millisecond ticks from the monotonic clock or an installed hook, and stores them in
 * YRCTickCount relative to process start.
 */
#include "core/filelog/tick_count.h"

#include <time.h>

#include <atomic>

#include "core/filelog/platform_hooks.h"

namespace {

std::atomic<YRFTickCountFunc> g_tick_count_func{nullptr};

uint64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u +
         static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Taken straight from the monotonic clock, so an installed hook does not affect it.
const uint64_t g_process_start_tick = MonotonicMs();

constexpr int64_t kTickBase = 2000000000;

}  // namespace

void yrf_set_tick_count_func(YRFTickCountFunc func) {
  g_tick_count_func.store(func);
}

uint64_t yrf_gettickcount() {
  if (YRFTickCountFunc func = g_tick_count_func.load())
    return func();
  return MonotonicMs();
}

YRCTickCount::YRCTickCount(bool now) {
  if (now)
    getTickCount();
}

YRCTickCount& YRCTickCount::getTickCount() {
  // A hook returning 0 with a start tick of 5000 gives -5000 + 2000000000 = 1999995000, still
  // positive.
  tick_count_ =
      static_cast<int64_t>(yrf_gettickcount() - g_process_start_tick) +
      kTickBase;
  return *this;
}
