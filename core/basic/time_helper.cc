#include "core/basic/time_helper.h"

#include <atomic>
#include <chrono>

namespace im {
namespace basic {
namespace time {

namespace {

// Server minus local time in seconds; one value written on the logic thread
// and read from callers' threads.
std::atomic<int64_t> g_sync_time_diff{0};

}  // namespace

uint64_t GetTickCount() {
  const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)
                 .count()) /
         1000000;
}

uint64_t GetTickCountSpan(uint64_t start) {
  // Unsigned subtraction gives the elapsed time across a wrap of the counter
  // too.
  return GetTickCount() - start;
}

uint64_t GetUTCTime() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::microseconds>(since_epoch)
                 .count()) /
         1000;
}

void SetSyncTimeDiff(int64_t seconds) {
  g_sync_time_diff.store(seconds, std::memory_order_relaxed);
}

uint64_t GetSyncTime() {
  return GetUTCTime() / 1000 + static_cast<uint64_t>(g_sync_time_diff.load(
                                   std::memory_order_relaxed));
}

uint64_t GetSyncTimeInMS() {
  return GetUTCTime() + static_cast<uint64_t>(
                            g_sync_time_diff.load(std::memory_order_relaxed)) *
                            1000;
}

}  // namespace time
}  // namespace basic
}  // namespace im
