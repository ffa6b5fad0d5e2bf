#ifndef CORE_BASIC_TIME_HELPER_H_
#define CORE_BASIC_TIME_HELPER_H_

#include <stdint.h>

namespace im {
namespace basic {
namespace time {

// Monotonic milliseconds.
uint64_t GetTickCount();
// Milliseconds from |start| (a GetTickCount value) to now, modulo 2^64.
uint64_t GetTickCountSpan(uint64_t start);
// Wall-clock milliseconds since 1970-01-01 UTC.
uint64_t GetUTCTime();

// Stores the difference server time minus local time, in seconds. Written by
// login on the logic thread, read from any thread.
void SetSyncTimeDiff(int64_t seconds);
// Wall-clock seconds corrected by the stored difference.
uint64_t GetSyncTime();
// Wall-clock milliseconds corrected by the stored difference.
uint64_t GetSyncTimeInMS();

}  // namespace time
}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_TIME_HELPER_H_
