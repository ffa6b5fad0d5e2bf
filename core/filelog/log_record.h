#ifndef CORE_FILELOG_LOG_RECORD_H_
#define CORE_FILELOG_LOG_RECORD_H_

#include <stdint.h>

// Levels of the file logger's own scale.
enum YRFLogLevel {
  kYRFLevelAll = 0,
  kYRFLevelVerbose = 0,
  kYRFLevelDebug = 1,
  kYRFLevelInfo = 2,
  kYRFLevelWarn = 3,
  kYRFLevelError = 4,
  kYRFLevelFatal = 5,
  kYRFLevelNone = 6,
};

// An optional record that may travel with a line. The library's front end
// never passes one.
struct YRFLoggerInfo {
  YRFLogLevel level = kYRFLevelInfo;
  intmax_t pid = -1;
  intmax_t tid = -1;
  intmax_t maintid = -1;
};

#endif  // CORE_FILELOG_LOG_RECORD_H_
