/*
 * Checks what the logging and check macros write to standard error and what they do to the
 * process. Tests capture the stream, log through a macro or a message object, and compare the
 * finished line; kPrefixRegex and LocalStamp() deal with the part of it that changes from run to
 * run. Comparison checks are tried first as functions that return a failure text or null, then as
 * macros in death tests, where the child process must end by a trap.
 */
#include "base/logging.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/platform_thread.h"
#include "base/time/time.h"

namespace imlogging {
namespace {

// A trap instruction stops the process with this signal.
#if defined(__x86_64__) || defined(__i386__)
constexpr int kTrapSignal = SIGILL;
#else
// On x86 the trap is an illegal instruction, hence SIGILL above; other targets are expected to
// raise a breakpoint trap.
constexpr int kTrapSignal = SIGTRAP;
#endif

// The fixed part of every line up to the severity:
// "[tid<name>:MMDD/HHMMSS.uuuuuu:".
constexpr char kPrefixRegex[] =
    "\\[[0-9]+<[^>]*>:[0-9]{4}/[0-9]{6}\\.[0-9]{6}:";

// The local wall-clock time in the layout of the line prefix. Fixed-width
// digits make text order the same as time order within one year.
std::string LocalStamp() {
  // Seconds and microseconds come from one call, so they belong to the same instant.
  timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm local_time;
  localtime_r(&t, &local_time);
  char buf[32];
  // tm_mon counts from 0, hence the 1 added. All fields are padded with zeros: 5 March, 07:08:09
  // and 42 microseconds give 0305/070809.000042.
  snprintf(buf, sizeof(buf), "%02d%02d/%02d%02d%02d.%06ld",
           local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour,
           local_time.tm_min, local_time.tm_sec, static_cast<long>(tv.tv_usec));
  return buf;
}

// Logs one ERROR line and returns the line number of the statement.
int LogHello() {
  LOG(ERROR) << "hello " << 42;
  // Refers to the LOG statement directly above, so nothing may be put between the two lines.
  return __LINE__ - 1;
}

// The captured text of one thread with its id, and local stamps taken just before and just after
// the body ran.
struct ThreadLog {
  std::string output;
  imbase::PlatformThreadId tid = 0;
  std::string before;
  std::string after;
};

// Runs |body| on a new thread, named |name| unless it is empty, and returns
// what reached standard error meanwhile.
ThreadLog RunOnThread(const std::string& name, std::function<void()> body) {
  ThreadLog log;
  // The capture starts before the thread and ends after join(), so it holds all that the thread
  // wrote. gtest allows one capture of a stream at a time, so the body must not start another.
  testing::internal::CaptureStderr();
  std::thread thread([&] {
    // Without SetName() the thread has no registered name, and the prefix is expected to show an
    // empty one.
    if (!name.empty())
      imbase::PlatformThread::SetName(name);
    log.tid = imbase::PlatformThread::CurrentId();
    log.before = LocalStamp();
    body();
    log.after = LocalStamp();
  });
  thread.join();
  log.output = testing::internal::GetCapturedStderr();
  return log;
}

TEST(LoggingTest, LinePrefixCarriesThreadTimeSeverityAndPlace) {
  // Linux keeps only 15 bytes of a thread name, so the third name, 32 characters long, can come
  // back whole only if the full name is stored elsewhere.
  const std::string names[] = {"db_thread", "",
                               "im_logic_thread_with_a_long_name"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    int line = 0;
    ThreadLog log = RunOnThread(name, [&line] { line = LogHello(); });

    // The thread id is the kernel's id of the thread that logged.
    std::smatch m;
    // The groups are 1 the thread id, 2 the thread name, 3 the time stamp and 4 the line number.
    const std::regex re(
        "^\\[([0-9]+)<([^>]*)>:([0-9]{4}/[0-9]{6}\\.[0-9]{6}):ERROR:"
        "logging_unittest\\.cc\\(([0-9]+)\\)\\] hello 42\n$");
    ASSERT_TRUE(std::regex_match(log.output, m, re)) << log.output;
    EXPECT_EQ(std::to_string(log.tid), m[1].str());
    EXPECT_EQ(name, m[2].str()) << "the full name, not the system's 15 bytes";
    EXPECT_EQ(std::to_string(line), m[4].str());
    // Local time of the moment of logging.
    if (log.before <= log.after) {  // Not across a new year.
      // The stamps were taken around the statement on the same thread, so the line's stamp lies
      // between them, both ends included.
      EXPECT_LE(log.before, m[3].str());
      EXPECT_GE(log.after, m[3].str());
    }
  }
}

TEST(LoggingTest, ThreadIdIsTheKernelThreadId) {
  imbase::PlatformThreadId main_id = imbase::PlatformThread::CurrentId();
  // The raw system call serves as the reference. Asking again on a second thread would expose an
  // id that was cached for the whole process.
  EXPECT_EQ(static_cast<pid_t>(syscall(SYS_gettid)), main_id);
  pid_t other_kernel = 0;
  imbase::PlatformThreadId other = 0;
  std::thread thread([&] {
    other_kernel = static_cast<pid_t>(syscall(SYS_gettid));
    other = imbase::PlatformThread::CurrentId();
  });
  thread.join();
  EXPECT_EQ(other_kernel, other);
  EXPECT_NE(main_id, other);
}

TEST(LoggingTest, SeverityNamesAndBaseNames) {
  // The base name starts after the last slash or backslash, whichever comes later, so a\b/c.cc and
  // a/b\c.cc both give c.cc, and dir/ gives an empty name. A negative severity prints as VERBOSE
  // with its absolute value, so -3 becomes VERBOSE3, while 4 and 100 have no name.
  struct Case {
    const char* file;
    int severity;
    const char* expected_tail;
  } cases[] = {
      {"dir/sub/name", LOG_INFO, "INFO:name(7)] text\n"},
      {"dir/sub\\name", LOG_WARNING, "WARNING:name(7)] text\n"},
      {"a\\b/c.cc", LOG_ERROR, "ERROR:c.cc(7)] text\n"},
      {"a/b\\c.cc", LOG_INFO, "INFO:c.cc(7)] text\n"},
      {"plain.cc", LOG_INFO, "INFO:plain.cc(7)] text\n"},
      {"dir/", LOG_INFO, "INFO:(7)] text\n"},
      {"x.cc", -3, "VERBOSE3:x.cc(7)] text\n"},
      {"x.cc", 4, "UNKNOWN:x.cc(7)] text\n"},
      {"x.cc", 100, "UNKNOWN:x.cc(7)] text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::internal::CaptureStderr();
    { LogMessage(c.file, 7, c.severity).stream() << "text"; }
    // The message was a temporary, already destroyed at the end of its statement, so the line must
    // be complete by now.
    std::string output = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        output, std::regex(std::string("^") + kPrefixRegex + "[^\n]*\n$")))
        << output;
    // Only the tail is compared, as the prefix varies. The size is checked first because a shorter
    // output would make the unsigned subtraction below wrap and substr() throw.
    ASSERT_GE(output.size(), strlen(c.expected_tail));
    EXPECT_EQ(c.expected_tail,
              output.substr(output.size() - strlen(c.expected_tail)));
  }
}

// A comparison text logged at a severity below FATAL is written and the
// process goes on; the line takes ownership of the text.
TEST(LoggingTest, CheckTextAtAGivenSeverity) {
  testing::internal::CaptureStderr();
  {
    // 1 and 2 differ, so CheckEQImpl() returns a text; the line puts "Check failed: " before it
    // and the streamed words after it.
    LogMessage("dir/f.cc", 9, LOG_ERROR, CheckEQImpl(1, 2, "a == b")).stream()
        << " more";
  }
  std::string output = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      output, std::regex(std::string("^") + kPrefixRegex +
                         "ERROR:f\\.cc\\(9\\)\\] Check failed: a == b "
                         "\\(1 vs\\. 2\\) more\n$")))
      << output;
}

TEST(LoggingTest, SeverityTables) {
  // log_severity_name() knows 0 to 3 only, so -1 is UNKNOWN here although a message line would say
  // VERBOSE1. Negative severities create no message, in keeping with the minimum level of 0
  // checked below.
  struct Case {
    int severity;
    const char* name;
    bool create;
  } cases[] = {
      {-2, "UNKNOWN", false}, {-1, "UNKNOWN", false}, {0, "INFO", true},
      {1, "WARNING", true},   {2, "ERROR", true},     {3, "FATAL", true},
      {4, "UNKNOWN", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.severity);
    EXPECT_STREQ(c.name, log_severity_name(c.severity));
    EXPECT_EQ(c.create, ShouldCreateLogMessage(c.severity));
    EXPECT_TRUE(ShouldLogToStderr(c.severity));
  }
  EXPECT_EQ(0, GetMinLogLevel());
  EXPECT_EQ(0, GetVlogVerbosity());
  EXPECT_EQ(0, GetVlogLevel(__FILE__));
}

// Counts calls of Touch(), so a streamed argument that is evaluated leaves a trace even if nothing
// is written.
int g_evaluations = 0;
int Touch() {
  ++g_evaluations;
  return 1;
}

TEST(LoggingTest, VerboseAndPassedChecksWriteAndEvaluateNothing) {
  g_evaluations = 0;
  testing::internal::CaptureStderr();
  // Verbosity is 0, so both levels are off, and a passed check skips its whole stream expression.
  // Callers can stream costly arguments, but must not depend on their side effects.
  VLOG(1) << "verbose " << Touch();
  VLOG(2) << "verbose " << Touch();
  DVLOG(1) << "verbose " << Touch();
  CHECK(true) << Touch();
  CHECK_EQ(1, 1) << Touch();
  CHECK_LT(1, 2) << Touch();
  DCHECK_NE(1, 2) << Touch();
  LOG_IF(ERROR, false) << Touch();
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, g_evaluations);
  EXPECT_FALSE(VLOG_IS_ON(1));
}

// Changes errno the way a failing call inside a streamed argument would.
int ClobberErrno() {
  errno = EBADF;
  return 0;
}

TEST(LoggingTest, ErrnoIsPreserved) {
  testing::internal::CaptureStderr();
  errno = 5;
  LOG(INFO) << "line";
  EXPECT_EQ(5, errno);
  errno = 5;
  // The argument sets errno to EBADF while the line is being built. The value from before the
  // statement must come back, so it has to be saved before the argument is evaluated.
  LOG(WARNING) << "line " << ClobberErrno();
  EXPECT_EQ(5, errno) << "a streamed argument's errno leaks out";
  errno = ENOENT;
  PLOG(ERROR) << "open";
  EXPECT_EQ(ENOENT, errno);
  // The text does not matter here; the call ends the capture so that standard error is no longer
  // redirected.
  testing::internal::GetCapturedStderr();

  errno = 9;
  {
    // Sets errno to 0 for the scope and brings back the earlier 9 at its end, dropping the 77 set
    // in between.
    imbase::internal::ScopedClearLastErrorBase clear;
    EXPECT_EQ(0, errno);
    errno = 77;
  }
  EXPECT_EQ(9, errno);
}

TEST(LoggingTest, ErrnoLinesAppendTheSystemText) {
  // The tail is the C library's text followed by the code in brackets. 0 counts as success, and
  // codes without a message, such as 99999 and -1, still give a text with the number in it.
  struct Case {
    int error;
    const char* expected_tail;
  } cases[] = {
      {ENOENT, "] open: No such file or directory (2)\n"},
      {EACCES, "] open: Permission denied (13)\n"},
      {0, "] open: Success (0)\n"},
      {99999, "] open: Unknown error 99999 (99999)\n"},
      {-1, "] open: Unknown error -1 (-1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    testing::internal::CaptureStderr();
    // Set directly before the PLOG, since starting the capture may itself change errno.
    errno = c.error;
    PLOG(ERROR) << "open";
    std::string output = testing::internal::GetCapturedStderr();
    ASSERT_GE(output.size(), strlen(c.expected_tail));
    EXPECT_EQ(c.expected_tail,
              output.substr(output.size() - strlen(c.expected_tail)));
    EXPECT_NE(std::string::npos, output.find(":ERROR:logging_unittest.cc("));

    // An explicit code gives the same text as errno.
    testing::internal::CaptureStderr();
    { ErrnoLogMessage("x.cc", 1, LOG_ERROR, c.error).stream() << "open"; }
    output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.expected_tail,
              output.substr(output.size() - strlen(c.expected_tail)));
  }
  EXPECT_EQ("No such file or directory (2)", SystemErrorCodeToString(ENOENT));
}

TEST(LoggingTest, MachLinesAppendTheCode) {
  // The form changes from decimal to hexadecimal between 255 and 256, and hexadecimal is padded to
  // eight digits: 256 gives 0x00000100. A negative code is written as unsigned, so -1 gives
  // 0xffffffff.
  struct Case {
    int code;
    const char* expected_tail;
  } cases[] = {
      {0, ": mach error (0)\n"},
      {255, ": mach error (255)\n"},
      {256, ": mach error (0x00000100)\n"},
      {0x10004003, ": mach error (0x10004003)\n"},
      {-1, ": mach error (0xffffffff)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    testing::internal::CaptureStderr();
    { MachLogMessage("x.cc", 1, LOG_WARNING, c.code).stream() << "policy"; }
    std::string output = testing::internal::GetCapturedStderr();
    const std::string tail = std::string("policy") + c.expected_tail;
    ASSERT_GE(output.size(), tail.size());
    EXPECT_EQ(tail, output.substr(output.size() - tail.size()));
  }
}

// Lines written by several threads at once come out whole, one per line.
TEST(LoggingTest, ConcurrentLinesDoNotInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats a letter of its own, so a line mixed from two threads cannot match the
      // pattern below. That pattern lists a to d, so more threads would need more letters there.
      const std::string payload(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i)
        LOG(INFO) << payload << " " << i;
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::string output = testing::internal::GetCapturedStderr();

  const std::regex re(std::string("^") + kPrefixRegex +
                      "INFO:logging_unittest\\.cc\\([0-9]+\\)\\] "
                      "(a{200}|b{200}|c{200}|d{200}) [0-9]+$");
  std::istringstream lines(output);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, re)) << line;
    ++count;
  }
  // 4 threads with 100 lines each must give 400. The count is needed because a lost line would
  // leave the remaining ones matching.
  EXPECT_EQ(kThreads * kLines, count);
}

// The failure text of comparison checks, operand by operand.
enum PlainEnum { kPlainThree = 3, kPlainFour = 4 };
// The underlying type is a character type to a stream, so the table checks that 4 and 6 come out
// as numbers.
enum class ByteEnum : uint8_t { kLow = 4, kHigh = 6 };
enum class NamedEnum { kA, kB };
// An enum with its own operator must be printed through it, so the table expects A and B rather
// than 0 and 1.
std::ostream& operator<<(std::ostream& os, NamedEnum e) {
  return os << (e == NamedEnum::kA ? "A" : "B");
}

// The comparison functions return a heap string that the caller must delete, or null when the
// comparison holds.
std::unique_ptr<std::string> Own(std::string* s) {
  return std::unique_ptr<std::string>(s);
}

TEST(LoggingTest, ComparisonTexts) {
  // These addresses are printed and compared but never read. Character pointers must come out as
  // addresses, since the stream's usual overload would look for a string at 0x10.
  const char* byte_a = reinterpret_cast<const char*>(0x10);
  const char* byte_b = reinterpret_cast<const char*>(0x20);
  const unsigned char* ubyte = reinterpret_cast<const unsigned char*>(0xabc);
  const signed char* sbyte = reinterpret_cast<const signed char*>(0xdef);
  int* int_ptr = reinterpret_cast<int*>(0x1234);
  void* void_ptr = reinterpret_cast<void*>(0x5678);
  struct Case {
    // Called twice for a failing case, each result with its own owner, so it must make a new
    // string every time.
    std::function<std::string*()> check;
    const char* expected;  // Null when the comparison holds.
  } cases[] = {
      {[] { return CheckLTImpl(4, 3, "x < y"); }, "x < y (4 vs. 3)"},
      {[] { return CheckLTImpl(3, 4, "x < y"); }, nullptr},
      {[] { return CheckEQImpl(1, 2, "a == b"); }, "a == b (1 vs. 2)"},
      {[] { return CheckEQImpl(2, 2, "a == b"); }, nullptr},
      {[] { return CheckNEImpl(5, 5, "a != b"); }, "a != b (5 vs. 5)"},
      {[] { return CheckNEImpl(5, 6, "a != b"); }, nullptr},
      {[] { return CheckLEImpl(2, 1, "a <= b"); }, "a <= b (2 vs. 1)"},
      {[] { return CheckLEImpl(1, 1, "a <= b"); }, nullptr},
      {[] { return CheckGEImpl(-1, 2, "a >= b"); }, "a >= b (-1 vs. 2)"},
      {[] { return CheckGEImpl(2, 2, "a >= b"); }, nullptr},
      {[] { return CheckGTImpl(1, 1, "a > b"); }, "a > b (1 vs. 1)"},
      {[] { return CheckGTImpl(2, 1, "a > b"); }, nullptr},
      {[] { return CheckEQImpl(size_t{7}, size_t{8}, "n == m"); },
       "n == m (7 vs. 8)"},
      {[] { return CheckGTImpl(size_t{0}, 0U, "N > 0U"); }, "N > 0U (0 vs. 0)"},
      {[] {
         // The ends of the 64-bit range show that neither operand is narrowed on the way to text.
         return CheckEQImpl(std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max(), "lo == hi");
       },
       "lo == hi (-9223372036854775808 vs. 9223372036854775807)"},
      {[] {
         // The largest unsigned value would read -1 if it were printed as signed.
         return CheckEQImpl(std::numeric_limits<uint64_t>::max(), uint64_t{0},
                            "u == z");
       },
       "u == z (18446744073709551615 vs. 0)"},
      {[] { return CheckEQImpl(true, false, "t == f"); }, "t == f (1 vs. 0)"},
      // 8-bit integers are numbers, not characters.
      {[] { return CheckLTImpl(size_t{7}, uint8_t{7}, "id < count"); },
       "id < count (7 vs. 7)"},
      {[] { return CheckEQImpl(uint8_t{200}, uint8_t{65}, "a == b"); },
       "a == b (200 vs. 65)"},
      {[] { return CheckEQImpl(int8_t{-3}, int8_t{0}, "a == b"); },
       "a == b (-3 vs. 0)"},
      {[] { return CheckEQImpl(1.0 / 3, 0.5, "d == h"); },
       "d == h (0.333333 vs. 0.5)"},
      {[] { return CheckEQImpl(kPlainThree, kPlainFour, "e == f"); },
       "e == f (3 vs. 4)"},
      {[] { return CheckEQImpl(ByteEnum::kLow, ByteEnum::kHigh, "p == q"); },
       "p == q (4 vs. 6)"},
      {[] { return CheckEQImpl(NamedEnum::kA, NamedEnum::kB, "n == m"); },
       "n == m (A vs. B)"},
      {[&] { return CheckEQImpl(byte_a, byte_b, "a == b"); },
       "a == b (0x10 vs. 0x20)"},
      {[&] { return CheckEQImpl(ubyte, ubyte + 1, "a == b"); },
       "a == b (0xabc vs. 0xabd)"},
      {[&] { return CheckEQImpl(sbyte, sbyte + 1, "a == b"); },
       "a == b (0xdef vs. 0xdf0)"},
      {[&] { return CheckNEImpl(int_ptr, int_ptr, "p != q"); },
       "p != q (0x1234 vs. 0x1234)"},
      {[&] {
         return CheckEQImpl(void_ptr, static_cast<void*>(int_ptr), "v == p");
       },
       "v == p (0x5678 vs. 0x1234)"},
      {[] {
         // 1500 microseconds are written in seconds, as 0.0015 s, and a default TimeDelta as 0 s.
         return CheckEQImpl(imbase::TimeDelta::FromMicroseconds(1500),
                            imbase::TimeDelta(), "d == z");
       },
       "d == z (0.0015 s vs. 0 s)"},
      {[] {
         // Adding a delta to the default TimeTicks gives a known value, printed as its plain count
         // of microseconds.
         return CheckLTImpl(
             imbase::TimeTicks() + imbase::TimeDelta::FromMicroseconds(6),
             imbase::TimeTicks() + imbase::TimeDelta::FromMicroseconds(5),
             "a < b");
       },
       "a < b (6 bogo-microseconds vs. 5 bogo-microseconds)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    std::unique_ptr<std::string> result = Own(c.check());
    if (!c.expected) {
      // The text is dereferenced only if the expectation fails, which is when there is one.
      EXPECT_FALSE(result) << *result;
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(c.expected, *result);
    // CheckOpResult reverses the sense of the raw pointer: it is false when it holds a text and
    // true for null. It does not free the text, so the test deletes it.
    CheckOpResult wrapped(c.check());
    EXPECT_FALSE(wrapped);
    delete wrapped.message();
  }
  EXPECT_TRUE(CheckOpResult(nullptr));

  // A null pointer is written the way the stream writes a null address.
  std::unique_ptr<std::string> null_result =
      Own(CheckEQImpl(int_ptr, static_cast<int*>(nullptr), "p == q"));
  ASSERT_TRUE(null_result);
  // Standard libraries print a null address differently, so three forms are accepted.
  EXPECT_TRUE(std::regex_match(
      *null_result, std::regex("p == q \\(0x1234 vs\\. (0|0x0|\\(nil\\))\\)")))
      << *null_result;
}

// Each fatal form writes one line, ends in a trap and writes nothing after.
TEST(LoggingDeathTest, FatalLinesStopTheProcess) {
  // gtest searches the child's output for the pattern instead of matching all of it, so the
  // closing \n$ in each pattern is what rules out later output.
  const std::string fatal =
      std::string(kPrefixRegex) + "FATAL:logging_unittest\\.cc\\([0-9]+\\)\\] ";
  EXPECT_EXIT(CHECK(1 + 1 == 3) << "extra " << 7,
              testing::KilledBySignal(kTrapSignal),
              fatal + "Check failed: 1 \\+ 1 == 3\\. extra 7\n$");
  // Comparison macros add nothing after the closing bracket, so the streamed word touches it,
  // whereas CHECK above puts a full stop and a space before the streamed text.
  EXPECT_EXIT(
      {
        int x = 4;
        int y = 3;
        CHECK_LT(x, y) << "more";
      },
      testing::KilledBySignal(kTrapSignal),
      fatal + "Check failed: x < y \\(4 vs\\. 3\\)more\n$");
  EXPECT_EXIT(LOG(FATAL) << "boom", testing::KilledBySignal(kTrapSignal),
              fatal + "boom\n$");
  EXPECT_EXIT(NOTREACHED(), testing::KilledBySignal(kTrapSignal),
              fatal + "Check failed: false\\. \n$");
  // Needs a build in which DCHECK is active; where it does nothing, the child would not die and
  // the test would fail.
  EXPECT_EXIT(DCHECK(false), testing::KilledBySignal(kTrapSignal),
              fatal + "Check failed: false\\. \n$");
}

TEST(LoggingDeathTest, ComparisonFailures) {
  EXPECT_DEATH(
      {
        const char* p = reinterpret_cast<const char*>(0x10);
        const char* q = reinterpret_cast<const char*>(0x20);
        CHECK_EQ(p, q);
      },
      "Check failed: p == q \\(0x10 vs\\. 0x20\\)\n$");
  EXPECT_DEATH(DCHECK_EQ(1, 2), "Check failed: 1 == 2 \\(1 vs\\. 2\\)\n$");
  // The operands have different types, size_t and unsigned int, and the text quotes both as
  // written in the macro.
  EXPECT_DEATH(
      {
        size_t a = 3;
        CHECK_GE(a, 4u);
      },
      "Check failed: a >= 4u \\(3 vs\\. 4\\)\n$");
  // The second argument must be above 0; the helper's own check stops the process otherwise.
  EXPECT_DEATH(GetVlogLevelHelper("f.cc", 0),
               "Check failed: N > 0U \\(0 vs\\. 0\\)");
}

TEST(LoggingDeathTest, PcheckAppendsTheErrnoText) {
  // The line holds the check text, then the streamed word, then the errno text with its code.
  // errno is set inside the block so that it is in place in the child just before the check fails.
  EXPECT_EXIT(
      {
        errno = EACCES;
        PCHECK(false) << "open";
      },
      testing::KilledBySignal(kTrapSignal),
      "FATAL:logging_unittest\\.cc\\([0-9]+\\)\\] Check failed: false\\. "
      "open: Permission denied \\(13\\)\n$");
}

}  // namespace
}  // namespace imlogging
