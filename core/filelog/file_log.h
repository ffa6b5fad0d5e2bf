#ifndef CORE_FILELOG_FILE_LOG_H_
#define CORE_FILELOG_FILE_LOG_H_

#include "core/filelog/appender.h"

// The functions through which the logger front end drives the file logger.

void yrf_log_open(YREAppenderMode mode,
                  const char* dir,
                  const char* name_prefix,
                  bool compress);
// Hands one finished line to the installed line handler; before the first
// open nothing is installed and the line is dropped.
void yrf_log_write(const char* text);
void yrf_log_flush();
void yrf_log_close();
void yrf_log_set_console(bool on);
// Stores a level (initially 6); the appender does not read it.
void yrf_log_set_level(int level);

#endif  // CORE_FILELOG_FILE_LOG_H_
