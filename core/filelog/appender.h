#ifndef CORE_FILELOG_APPENDER_H_
#define CORE_FILELOG_APPENDER_H_

#include <stddef.h>
#include <time.h>

#include "core/filelog/log_record.h"

// The file appender: one process-wide instance that packs the lines it is
// handed into blocks (log_crypt.h) and writes them to dated log files in one
// directory, named <dir>/<prefix>_C_<yyyymmdd>.vorrel ("_R" without
// compression). In asynchronous mode the open block lives in a memory-mapped
// crash buffer, <dir>/<prefix>_C.mmap2, so the lines of a killed process are
// written out at the next open; a writer thread moves finished blocks to the
// file. Log files older than ten days are removed at open.

enum YREAppenderMode {
  kAppenderAsync = 0,
  kAppenderSync = 1,
};

// Size of the block area and of the crash buffer file.
constexpr size_t kYRFBufferBlockLength = 150 * 1024;
// From this block length on, lines are replaced by a notice.
constexpr size_t kYRFBufferReplaceLength = kYRFBufferBlockLength * 4 / 5;
// From this block length on, every line wakes the writer thread.
constexpr size_t kYRFBufferWakeLength = kYRFBufferBlockLength / 3;
// The writer thread flushes at least this often.
constexpr long kYRFWriterWaitMs = 300000;
// Log files and directories last modified longer ago are expired.
constexpr time_t kYRFMaxLogAliveSeconds = 10 * 24 * 60 * 60;
// Extension of the log files.
constexpr char kYRFLogExtension[] = "vorrel";

void yrf_appender_open(YREAppenderMode mode,
                       const char* dir,
                       const char* name_prefix,
                       bool compress);
void yrf_appender_close();
void yrf_appender_flush_sync();
void yrf_appender_setmode(YREAppenderMode mode);
void yrf_appender_set_console_log(bool on);

// Called on the writer thread each time it has written out the block it took
// and is about to wait for the next wake-up; tests wait on it rather than
// guess when the writer sleeps. Null (the default) calls nothing.
using YRFWriterIdleFunc = void (*)();
void yrf_appender_set_writer_idle_func(YRFWriterIdleFunc func);

// The line handler that yrf_appender_open installs.
void yrclogger_appender(const YRFLoggerInfo* info, const char* log);

#endif  // CORE_FILELOG_APPENDER_H_
