#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <stddef.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

// Diagnostic lines of the runtime and the socket layer, written to standard
// error, and the invariant checks. Every check is active in every build; a
// failed check writes "Check failed: ..." at FATAL and stops the process.

namespace imbase {
namespace internal {

// Saves errno and clears it; puts the saved value back when destroyed, so
// logging never changes the caller's errno.
class ScopedClearLastErrorBase {
 public:
  ScopedClearLastErrorBase();
  ~ScopedClearLastErrorBase();
  ScopedClearLastErrorBase(const ScopedClearLastErrorBase&) = delete;
  ScopedClearLastErrorBase& operator=(const ScopedClearLastErrorBase&) = delete;

 private:
  const int last_errno_;
};

}  // namespace internal
}  // namespace imbase

namespace imlogging {

using LogSeverity = int;
constexpr LogSeverity LOG_VERBOSE = -1;
constexpr LogSeverity LOG_INFO = 0;
constexpr LogSeverity LOG_WARNING = 1;
constexpr LogSeverity LOG_ERROR = 2;
constexpr LogSeverity LOG_FATAL = 3;
constexpr LogSeverity LOG_NUM_SEVERITIES = 4;

const char* log_severity_name(int severity);

int GetMinLogLevel();
bool ShouldCreateLogMessage(int severity);
bool ShouldLogToStderr(int severity);
int GetVlogVerbosity();
int GetVlogLevelHelper(const char* file_start, size_t N);

template <size_t N>
int GetVlogLevel(const char (&file)[N]) {
  return GetVlogLevelHelper(file, N);
}

using SystemErrorCode = int;
SystemErrorCode GetLastSystemErrorCode();
std::string SystemErrorCodeToString(SystemErrorCode error_code);

// One line being built. The destructor emits it; a FATAL line then stops the
// process with a trap.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  // A FATAL line starting "Check failed: <condition>. ".
  LogMessage(const char* file, int line, const char* condition);
  // A FATAL (or given severity) line starting "Check failed: <*result>";
  // takes ownership of |result|.
  LogMessage(const char* file, int line, std::string* result);
  LogMessage(const char* file,
             int line,
             LogSeverity severity,
             std::string* result);
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }
  LogSeverity severity() const { return severity_; }
  std::string str() const { return stream_.str(); }

 private:
  void Init(const char* file, int line);

  LogSeverity severity_;
  std::ostringstream stream_;
  size_t message_start_;
  const char* file_;
  const int line_;
  const char* file_basename_;
  imbase::internal::ScopedClearLastErrorBase last_error_;
};

// Appends ": <system error text> (<code>)" to the line.
class ErrnoLogMessage {
 public:
  ErrnoLogMessage(const char* file,
                  int line,
                  LogSeverity severity,
                  SystemErrorCode err);
  ~ErrnoLogMessage();
  ErrnoLogMessage(const ErrnoLogMessage&) = delete;
  ErrnoLogMessage& operator=(const ErrnoLogMessage&) = delete;

  std::ostream& stream() { return log_message_.stream(); }

 private:
  SystemErrorCode err_;
  LogMessage log_message_;
};

// Kept for the real-time priority path; this platform has no Mach error
// texts, so the code is written with a fixed label.
class MachLogMessage : public LogMessage {
 public:
  MachLogMessage(const char* file,
                 int line,
                 LogSeverity severity,
                 int mach_err);
  ~MachLogMessage();

 private:
  int mach_err_;
};

// Lets a conditional log statement have no value.
class LogMessageVoidify {
 public:
  LogMessageVoidify() = default;
  void operator&(std::ostream&) {}
};

// A failed check's line is started out of line, so that a check costs its
// caller no more than a test and a branch to a cold call: functions full of
// checks stay small enough to inline. The operands streamed after the check
// are appended to the started line; CheckFailedVoidify then writes it and
// stops the process.
[[gnu::cold, gnu::noinline]] std::ostream&
StartFailedCheck(const char* file, int line, const char* condition);
// Takes ownership of |result| (the text of a failed comparison).
[[gnu::cold, gnu::noinline]] std::ostream&
StartFailedCheckOp(const char* file, int line, std::string* result);

class CheckFailedVoidify {
 public:
  CheckFailedVoidify() = default;
  [[noreturn, gnu::cold, gnu::noinline]] void operator&(std::ostream&);
};

// The failure text of a comparison check; null when the comparison held.
class CheckOpResult {
 public:
  CheckOpResult(std::string* message = nullptr) : message_(message) {}
  operator bool() const { return message_ == nullptr; }
  std::string* message() { return message_; }

 private:
  std::string* message_;
};

namespace internal {

template <typename T, typename = void>
struct SupportsOstream : std::false_type {};
template <typename T>
struct SupportsOstream<T,
                       decltype(void(std::declval<std::ostream&>()
                                     << std::declval<const T&>()))>
    : std::true_type {};

}  // namespace internal

// Writes one operand of a failed comparison: numbers in decimal (8-bit ones
// too, which the stream would write as characters), bool as 1 or 0,
// enumerations without a stream operator as their underlying integer, and
// every pointer (byte pointers too) as a hexadecimal address.
template <typename T>
void MakeCheckOpValueString(std::ostream* os, const T& v) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    (*os) << "nullptr";
  } else if constexpr (std::is_function_v<std::remove_pointer_t<T>> &&
                       std::is_pointer_v<T>) {
    (*os) << reinterpret_cast<const void*>(v);
  } else if constexpr (std::is_pointer_v<T>) {
    // Through const void*: the stream has no form for volatile pointers and
    // would write them as a bool, and byte pointers must not print as text.
    (*os) << static_cast<const void*>(
        const_cast<const std::remove_cv_t<std::remove_pointer_t<T>>*>(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    (*os) << (v ? 1 : 0);
  } else if constexpr (std::is_same_v<T, signed char> ||
                       std::is_same_v<T, unsigned char>) {
    // int8_t and uint8_t, such as the scheduler's queue priorities.
    (*os) << +v;
  } else if constexpr (std::is_enum_v<T> && !internal::SupportsOstream<T>::value) {
    // Promoted, so an 8-bit enumeration prints as a number, not a character.
    (*os) << +static_cast<std::underlying_type_t<T>>(v);
  } else {
    (*os) << v;
  }
}

template <typename t1, typename t2>
[[gnu::cold, gnu::noinline]] std::string* MakeCheckOpString(const t1& v1,
                                                            const t2& v2,
                                                            const char* names) {
  std::ostringstream ss;
  ss << names << " (";
  MakeCheckOpValueString(&ss, v1);
  ss << " vs. ";
  MakeCheckOpValueString(&ss, v2);
  ss << ")";
  return new std::string(ss.str());
}

#define IM_DEFINE_CHECK_OP_IMPL(name, op)                                    \
  template <typename t1, typename t2>                                        \
  inline std::string* Check##name##Impl(const t1& v1, const t2& v2,          \
                                        const char* names) {                 \
    if (__builtin_expect(!!(v1 op v2), 1))                                   \
      return nullptr;                                                        \
    return MakeCheckOpString(v1, v2, names);                                 \
  }                                                                          \
  inline std::string* Check##name##Impl(int v1, int v2, const char* names) { \
    if (__builtin_expect(!!(v1 op v2), 1))                                   \
      return nullptr;                                                        \
    return MakeCheckOpString(v1, v2, names);                                 \
  }
IM_DEFINE_CHECK_OP_IMPL(EQ, ==)
IM_DEFINE_CHECK_OP_IMPL(NE, !=)
IM_DEFINE_CHECK_OP_IMPL(LE, <=)
IM_DEFINE_CHECK_OP_IMPL(LT, <)
IM_DEFINE_CHECK_OP_IMPL(GE, >=)
IM_DEFINE_CHECK_OP_IMPL(GT, >)
#undef IM_DEFINE_CHECK_OP_IMPL

}  // namespace imlogging

#define IM_LAZY_STREAM(stream, condition) \
  !(condition) ? (void)0 : ::imlogging::LogMessageVoidify() & (stream)

#define LOG_STREAM(severity) \
  ::imlogging::LogMessage(__FILE__, __LINE__, ::imlogging::LOG_##severity).stream()
#define LOG_IS_ON(severity) \
  (::imlogging::ShouldCreateLogMessage(::imlogging::LOG_##severity))
#define LOG(severity) IM_LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity))
#define LOG_IF(severity, condition) \
  IM_LAZY_STREAM(LOG_STREAM(severity), LOG_IS_ON(severity) && (condition))

#define PLOG_STREAM(severity)                                          \
  ::imlogging::ErrnoLogMessage(__FILE__, __LINE__,                     \
                               ::imlogging::LOG_##severity,            \
                               ::imlogging::GetLastSystemErrorCode())  \
      .stream()
#define PLOG(severity) IM_LAZY_STREAM(PLOG_STREAM(severity), LOG_IS_ON(severity))

#define VLOG_IS_ON(verboselevel) \
  ((verboselevel) <= ::imlogging::GetVlogLevel(__FILE__))
#define VLOG(verboselevel)                                                    \
  IM_LAZY_STREAM(::imlogging::LogMessage(__FILE__, __LINE__, -(verboselevel)) \
                     .stream(),                                               \
                 VLOG_IS_ON(verboselevel) &&                                  \
                     ::imlogging::ShouldCreateLogMessage(-(verboselevel)))

#define CHECK(condition)                    \
  __builtin_expect(!!(condition), 1)        \
      ? (void)0                             \
      : ::imlogging::CheckFailedVoidify() & \
            ::imlogging::StartFailedCheck(__FILE__, __LINE__, #condition)

#define PCHECK(condition)                                        \
  IM_LAZY_STREAM(PLOG_STREAM(FATAL), !(condition)) << "Check failed: " \
                                                       #condition ". "

#define CHECK_OP(name, op, val1, val2)                             \
  if (::imlogging::CheckOpResult true_if_passed =                  \
          ::imlogging::Check##name##Impl((val1), (val2),           \
                                         #val1 " " #op " " #val2)) \
    ;                                                              \
  else                                                             \
    ::imlogging::CheckFailedVoidify() &                            \
        ::imlogging::StartFailedCheckOp(__FILE__, __LINE__,        \
                                        true_if_passed.message())

#define CHECK_EQ(val1, val2) CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) CHECK_OP(NE, !=, val1, val2)
#define CHECK_LE(val1, val2) CHECK_OP(LE, <=, val1, val2)
#define CHECK_LT(val1, val2) CHECK_OP(LT, <, val1, val2)
#define CHECK_GE(val1, val2) CHECK_OP(GE, >=, val1, val2)
#define CHECK_GT(val1, val2) CHECK_OP(GT, >, val1, val2)

// Checks are always active in this library.
#define DCHECK(condition) CHECK(condition)
#define DPCHECK(condition) PCHECK(condition)
#define DCHECK_EQ(val1, val2) CHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) CHECK_NE(val1, val2)
#define DCHECK_LE(val1, val2) CHECK_LE(val1, val2)
#define DCHECK_LT(val1, val2) CHECK_LT(val1, val2)
#define DCHECK_GE(val1, val2) CHECK_GE(val1, val2)
#define DCHECK_GT(val1, val2) CHECK_GT(val1, val2)
#define DLOG(severity) LOG(severity)
#define DPLOG(severity) PLOG(severity)
#define DVLOG(verboselevel) VLOG(verboselevel)

#define NOTREACHED() CHECK(false)

#endif  // BASE_LOGGING_H_
