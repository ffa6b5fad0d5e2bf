#ifndef CORE_FILELOG_PLATFORM_HOOKS_H_
#define CORE_FILELOG_PLATFORM_HOOKS_H_

#include <stdint.h>
#include <sys/time.h>

#include "core/filelog/log_record.h"

// The platform layer of the file logger: the clocks it reads, the console
// it prints to and the process and thread ids of its mark texts. Each can be
// replaced (tests drive the clocks through these seams); passing null puts
// the platform's own back.

using YRFWallClockFunc = void (*)(struct timeval* now);
using YRFTickCountFunc = uint64_t (*)();
using YRFLocalHourFunc = int (*)();
using YRFConsoleFunc = void (*)(const YRFLoggerInfo* info, const char* log);

// Wall clock (seconds and microseconds since 1970). Default: gettimeofday.
void yrf_set_wall_clock_func(YRFWallClockFunc func);
void yrf_gettimeofday(struct timeval* now);

// Local hour (0 to 23) stamped into block headers. Default: the hour of the
// wall clock above in local time.
void yrf_set_local_hour_func(YRFLocalHourFunc func);
int yrf_local_hour();

// Monotonic milliseconds. Default: CLOCK_MONOTONIC. Read through
// yrf_gettickcount() (tick_count.h), which also defines this setter.
void yrf_set_tick_count_func(YRFTickCountFunc func);

// Console hook. Default: prints nothing on this platform.
void yrf_set_console_func(YRFConsoleFunc func);
void yrf_console_log(const YRFLoggerInfo* info, const char* log);

// Process, thread and main-thread ids shown in mark texts: 0 on this
// platform.
intmax_t yrf_logger_pid();
intmax_t yrf_logger_tid();
intmax_t yrf_logger_main_tid();

#endif  // CORE_FILELOG_PLATFORM_HOOKS_H_
