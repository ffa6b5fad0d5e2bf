/*
 * Turns a log statement or a failed check into one line of text on standard error. The logging
 * macros consult the severity filters first; a LogMessage then writes its bracketed prefix in
 * Init, collects what the caller streams and emits the line from its destructor. A failed check
 * instead keeps a heap-allocated LogMessage in a thread-local pointer from StartFailedCheck until
 * CheckFailedVoidify deletes it, which ends the process.
 */
#include "base/logging.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iomanip>

#include "base/debug/alias.h"
#include "base/strings/safe_strerror.h"
#include "base/strings/string_format.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread_id_name_manager.h"
#include "base/threading/thread_local_storage.h"

namespace imbase {
namespace internal {

ScopedClearLastErrorBase::ScopedClearLastErrorBase() : last_errno_(errno) {
  errno = 0;
}

// As a member of LogMessage this runs after that destructor's body, so whatever write() or
// fflush() left in errno is replaced by the saved value.
ScopedClearLastErrorBase::~ScopedClearLastErrorBase() {
  errno = last_errno_;
}

}  // namespace internal
}  // namespace imbase

namespace imlogging {
namespace {

// Indexed by severity, so the order must match LOG_INFO (0) to LOG_FATAL (3), with
// LOG_NUM_SEVERITIES entries.
const char* const log_severity_names[] = {"INFO", "WARNING", "ERROR", "FATAL"};

// The library never changes these settings.
constexpr int g_min_log_level = 0;
constexpr int LOG_TO_FILE = 1 << 0;
constexpr int LOG_TO_SYSTEM_DEBUG_LOG = 1 << 1;
constexpr int LOG_TO_STDERR = 1 << 2;
constexpr int g_logging_destination = LOG_TO_SYSTEM_DEBUG_LOG | LOG_TO_STDERR;
constexpr bool g_log_timestamp = true;
constexpr const char* g_log_prefix = nullptr;
using LogMessageHandlerFunction = bool (*)(int severity,
                                           const char* file,
                                           int line,
                                           size_t message_start,
                                           const std::string& str);
constexpr LogMessageHandlerFunction log_message_handler = nullptr;

[[noreturn]] void TrapNow() {
  __builtin_trap();
}

}  // namespace

const char* log_severity_name(int severity) {
  if (severity >= 0 && severity < LOG_NUM_SEVERITIES)
    return log_severity_names[severity];
  return "UNKNOWN";
}

int GetMinLogLevel() {
  return g_min_log_level;
}

// With a minimum of 0, VLOG(1) arrives as severity -1 and is refused, while 0 to 3 pass because a
// destination is set.
bool ShouldCreateLogMessage(int severity) {
  if (severity < g_min_log_level)
    return false;
  return g_logging_destination != 0 || log_message_handler ||
         severity >= LOG_ERROR;
}

bool ShouldLogToStderr(int severity) {
  if (g_logging_destination & LOG_TO_STDERR)
    return true;
  return severity >= LOG_ERROR && (g_logging_destination == 0 ||
                                   g_logging_destination == LOG_TO_FILE);
}

int GetVlogVerbosity() {
  // Here max(-1, 0 - 0) gives 0, so VLOG(0) is on and VLOG(1) is off. The floor matters only for a
  // higher minimum: 3 would give -3, raised to -1.
  return std::max(-1, LOG_INFO - GetMinLogLevel());
}

int GetVlogLevelHelper(const char* file, size_t N) {
  // N counts the terminating zero of the file name literal, so even an empty name has N equal to
  // 1. The name itself does not affect the result.
  CHECK_GT(N, 0U);
  return GetVlogVerbosity();
}

// PLOG evaluates this as a constructor argument, before the LogMessage inside ErrnoLogMessage
// clears errno.
SystemErrorCode GetLastSystemErrorCode() {
  return errno;
}

std::string SystemErrorCodeToString(SystemErrorCode error_code) {
  return imbase::safe_strerror(error_code) +
         imbase::StringFormat(" (%d)", error_code);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(severity), file_(file), line_(line) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const char* condition)
    : severity_(LOG_FATAL), file_(file), line_(line) {
  // Init must come first, so that the prefix precedes the check text.
  Init(file, line);
  stream_ << "Check failed: " << condition << ". ";
}

LogMessage::LogMessage(const char* file, int line, std::string* result)
    : severity_(LOG_FATAL), file_(file), line_(line) {
  Init(file, line);
  // The text is copied into the stream before the string is freed. The string must be non-null and
  // come from new, as MakeCheckOpString provides.
  stream_ << "Check failed: " << *result;
  delete result;
}

LogMessage::LogMessage(const char* file,
                       int line,
                       LogSeverity severity,
                       std::string* result)
    : severity_(severity), file_(file), line_(line) {
  Init(file, line);
  stream_ << "Check failed: " << *result;
  delete result;
}

namespace {
// The failed check whose line is being streamed on this thread.
constinit thread_local LogMessage* t_failed_check = nullptr;
}  // namespace

std::ostream& StartFailedCheck(const char* file,
                               int line,
                               const char* condition) {
  // On the heap because the message must outlive this call: the caller still streams its operands
  // into it. In the macro << binds tighter than &, so those are appended before the message is
  // deleted.
  t_failed_check = new LogMessage(file, line, condition);
  return t_failed_check->stream();
}

std::ostream& StartFailedCheckOp(const char* file,
                                 int line,
                                 std::string* result) {
  t_failed_check = new LogMessage(file, line, result);
  return t_failed_check->stream();
}

void CheckFailedVoidify::operator&(std::ostream&) {
  // A FATAL line: writing it stops the process.
  delete t_failed_check;
  // The destructor of a FATAL message has already trapped; this keeps the [[noreturn]] promise
  // within this function as well.
  TrapNow();
}

LogMessage::~LogMessage() {
  // The newline goes in before the text is taken, so that it is part of the same write.
  stream_ << std::endl;
  std::string str_newline(stream_.str());

  // A handler returning true would consume the line; with the null constant the decision rests
  // with ShouldLogToStderr.
  if (!(log_message_handler &&
        log_message_handler(severity_, file_, line_, message_start_,
                            str_newline)) &&
      ShouldLogToStderr(severity_)) {
    // One write per line, so lines of different threads never interleave.
    ssize_t ignored = ::write(STDERR_FILENO, str_newline.data(),
                              str_newline.size());
    (void)ignored;
    fflush(stderr);
  }

  // Comes after the write, so the reason is out before the process stops.
  if (severity_ == LOG_FATAL)
    TrapNow();
}

void LogMessage::Init(const char* file, int line) {
  // Keeps what follows the last separator of either kind: "src/net\a.cc" becomes "net\a.cc", then
  // "a.cc". The result points into |file|, so that text must outlive the message.
  const char* last_slash = strrchr(file, '/');
  const char* last_backslash = strrchr(file, '\\');
  const char* base = file;
  if (last_slash && last_slash + 1 > base)
    base = last_slash + 1;
  if (last_backslash && last_backslash + 1 > base)
    base = last_backslash + 1;
  file_basename_ = base;

  stream_ << '[';
  if (g_log_prefix)
    stream_ << g_log_prefix << ':';
  // While a thread's storage is being torn down its name slot can no longer
  // be read; such a line shows the id with an empty name.
  const char* name = "";
  if (!imbase::ThreadLocalStorage::HasBeenDestroyed())
    name = imbase::ThreadIdNameManager::GetNameForCurrentThread();
  stream_ << imbase::PlatformThread::CurrentId() << '<' << name << ">:";
  if (g_log_timestamp) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    time_t t = tv.tv_sec;
    struct tm local_time;
    // The reentrant form fills a local struct, so threads logging together share no buffer.
    localtime_r(&t, &local_time);
    struct tm* tm_time = &local_time;
    // Months count from 0, hence the 1 +. April 7, 09:05:02 and 123 microseconds gives
    // "0407/090502.000123:". A width applies to one value only, so it is set again each time.
    stream_ << std::setfill('0') << std::setw(2) << 1 + tm_time->tm_mon
            << std::setw(2) << tm_time->tm_mday << '/' << std::setw(2)
            << tm_time->tm_hour << std::setw(2) << tm_time->tm_min
            << std::setw(2) << tm_time->tm_sec << '.' << std::setw(6)
            << tv.tv_usec << ':';
    // Unlike the width, the fill character persists and would otherwise pad the caller's own
    // output with zeros.
    stream_ << std::setfill(' ');
  }
  // VLOG passes its level negated, so VLOG(2) has severity -2 and prints "VERBOSE2".
  if (severity_ >= 0)
    stream_ << log_severity_name(severity_);
  else
    stream_ << "VERBOSE" << -severity_;
  stream_ << ":" << file_basename_ << "(" << line << ")] ";
  // Offset at which the caller's text starts, for a handler that wants to skip the prefix.
  message_start_ = stream_.str().length();
}

ErrnoLogMessage::ErrnoLogMessage(const char* file,
                                 int line,
                                 LogSeverity severity,
                                 SystemErrorCode err)
    : err_(err), log_message_(file, line, severity) {}

ErrnoLogMessage::~ErrnoLogMessage() {
  // Members are destroyed after this body, so the error text still reaches log_message_ before it
  // emits the line.
  stream() << ": " << SystemErrorCodeToString(err_);
  int last_error = err_;
  imbase::debug::Alias(&last_error);
}

MachLogMessage::MachLogMessage(const char* file,
                               int line,
                               LogSeverity severity,
                               int mach_err)
    : LogMessage(file, line, severity), mach_err_(mach_err) {}

MachLogMessage::~MachLogMessage() {
  // The base destructor emits the line after this body. Codes 0 to 255 print in decimal, others in
  // hexadecimal: 256 gives " (0x00000100)".
  stream() << ": "
           << "mach error"
           << (mach_err_ >= 0 && mach_err_ <= 255
                   ? imbase::StringFormat(" (%d)", mach_err_)
                   : imbase::StringFormat(" (0x%08x)", mach_err_));
}

}  // namespace imlogging
