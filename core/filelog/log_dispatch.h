#ifndef CORE_FILELOG_LOG_DISPATCH_H_
#define CORE_FILELOG_LOG_DISPATCH_H_

#include "core/filelog/log_record.h"
#include "core/filelog/ptr_buffer.h"

// Line dispatch: one installed handler receives every line.
using YRFLoggerAppender = void (*)(const YRFLoggerInfo* info, const char* log);

// Installs |handler| and returns the one installed before.
YRFLoggerAppender yrf_logger_set_appender(YRFLoggerAppender handler);
void yrf_logger_set_level(int level);
int yrf_logger_get_level();

// Hands |log| to the installed handler; nothing when none is installed. A
// null text becomes "NULL == _log" at fatal level.
void yrf_logger_write(const YRFLoggerInfo* info, const char* log);

// Appends one line to |out|, whose position must equal its length: the text,
// at most 65535 bytes and at most the room left minus 130 (nothing when fewer
// than 131 bytes remain), then "\n" unless the text already ends with one.
void yrf_log_formater(const YRFLoggerInfo* info,
                      const char* log,
                      YRCPtrBuffer& out);

#endif  // CORE_FILELOG_LOG_DISPATCH_H_
