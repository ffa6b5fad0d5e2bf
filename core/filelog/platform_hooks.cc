/*
 * Keeps the replaceable clocks and console of the logger in atomic function pointers, where null
 * selects the default. The default local hour is derived from the wall clock hook, so replacing
 * that clock moves the hour too.
 */
#include "core/filelog/platform_hooks.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<YRFWallClockFunc> g_wall_clock{nullptr};
std::atomic<YRFLocalHourFunc> g_local_hour{nullptr};
std::atomic<YRFConsoleFunc> g_console{nullptr};

}  // namespace

void yrf_set_wall_clock_func(YRFWallClockFunc func) {
  g_wall_clock.store(func);
}

void yrf_gettimeofday(struct timeval* now) {
  // The pointer is loaded once into a local, so a concurrent reset to null cannot fall between the
  // test and the call.
  if (YRFWallClockFunc func = g_wall_clock.load()) {
    func(now);
    return;
  }
  gettimeofday(now, nullptr);
}

void yrf_set_local_hour_func(YRFLocalHourFunc func) {
  g_local_hour.store(func);
}

int yrf_local_hour() {
  if (YRFLocalHourFunc func = g_local_hour.load())
    return func();
  struct timeval tv;
  yrf_gettimeofday(&tv);
  time_t sec = tv.tv_sec;
  struct tm tm_now;
  // A time that cannot be converted counts as hour 0.
  if (!localtime_r(&sec, &tm_now))
    return 0;
  return tm_now.tm_hour;
}

void yrf_set_console_func(YRFConsoleFunc func) {
  g_console.store(func);
}

void yrf_console_log(const YRFLoggerInfo* info, const char* log) {
  if (YRFConsoleFunc func = g_console.load())
    func(info, log);
}

intmax_t yrf_logger_pid() {
  return 0;
}

intmax_t yrf_logger_tid() {
  return 0;
}

intmax_t yrf_logger_main_tid() {
  return 0;
}
