/*
 * Routes each log line to one process-wide handler and builds the text of a line in a buffer.
 * Handler and level are atomics, so they can be replaced while other threads log. The level is
 * only stored and returned here: yrf_logger_write hands over a line whatever its level.
 */
#include "core/filelog/log_dispatch.h"

#include <string.h>

#include <algorithm>
#include <atomic>

#include "core/filelog/platform_hooks.h"
#include "core/filelog/yrc_assert.h"

namespace {

std::atomic<YRFLoggerAppender> g_appender{nullptr};
std::atomic<int> g_level{kYRFLevelNone};

// Room kept free after the text of a line.
constexpr size_t kLineReserve = 130;
constexpr size_t kMaxLineText = 0xffff;

}  // namespace

YRFLoggerAppender yrf_logger_set_appender(YRFLoggerAppender handler) {
  return g_appender.exchange(handler);
}

void yrf_logger_set_level(int level) {
  g_level.store(level);
}

int yrf_logger_get_level() {
  return g_level.load();
}

void yrf_logger_write(const YRFLoggerInfo* info, const char* log) {
  YRFLoggerAppender appender = g_appender.load();
  if (!appender)
    return;
  // The ids are filled in only while all three are still -1, and in a copy, because the caller's
  // record is const.
  if (info && info->pid == -1 && info->tid == -1 && info->maintid == -1) {
    YRFLoggerInfo filled = *info;
    filled.pid = yrf_logger_pid();
    filled.tid = yrf_logger_tid();
    filled.maintid = yrf_logger_main_tid();
    if (!log) {
      filled.level = kYRFLevelFatal;
      log = "NULL == _log";
    }
    appender(&filled, log);
    return;
  }
  if (!log) {
    if (info) {
      YRFLoggerInfo fatal = *info;
      fatal.level = kYRFLevelFatal;
      appender(&fatal, "NULL == _log");
      return;
    }
    log = "NULL == _log";
  }
  appender(info, log);
}

void yrf_log_formater(const YRFLoggerInfo* info,
                      const char* log,
                      YRCPtrBuffer& out) {
  YRC_ASSERT((size_t)out.Pos() == out.Length());
  // With a maximum of 200 and 50 bytes used, 200 is not below 181, so up to 200 - 50 - 130 = 20
  // bytes of text fit.
  if (out.MaxLength() < out.Length() + kLineReserve + 1)
    return;
  if (!log)
    log = "error!! NULL==logbody";
  // A record adds nothing to the line: the front end formats its own
  // prefix.
  const size_t limit = out.MaxLength() - out.Length() - kLineReserve;
  const size_t length = strnlen(log, std::min(limit, kMaxLineText));
  if (length > 0)
    out.Write(log, length);
  // Testing the length first avoids reading before an empty text, which becomes a bare newline.
  if (length == 0 || log[length - 1] != '\n')
    out.Write("\n", 1);
}
