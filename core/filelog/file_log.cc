/*
 * Passes the front end's calls straight on, lines and the level to the line dispatcher and the
 * rest to the appender.
 */
#include "core/filelog/file_log.h"

#include "core/filelog/log_dispatch.h"

void yrf_log_open(YREAppenderMode mode,
                  const char* dir,
                  const char* name_prefix,
                  bool compress) {
  yrf_appender_open(mode, dir, name_prefix, compress);
}

void yrf_log_write(const char* text) {
  // Only the text is known here, so the first argument is null.
  yrf_logger_write(nullptr, text);
}

void yrf_log_flush() {
  yrf_appender_flush_sync();
}

void yrf_log_close() {
  yrf_appender_close();
}

void yrf_log_set_console(bool on) {
  yrf_appender_set_console_log(on);
}

void yrf_log_set_level(int level) {
  yrf_logger_set_level(level);
}
