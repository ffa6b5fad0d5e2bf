/*
 * Exercises a reader of procfs figures (memory, host ticks, processor use by thread) against small
 * files in a temporary directory, and once against the real system. A fixture test writes the
 * files it needs and then asks the source, which was built on that directory's path. A file not
 * yet written serves as the unreadable case. Rewriting uptime and the thread lines stands for time
 * passing, because a second thread reading is measured against the first.
 */
#include "platform/ios/compat/usage_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/core/common/util/scoped_temp_dir.h"

namespace jov {
namespace compat {
namespace {

// A procfs tree written by hand.
class ProcUsageSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here also keeps the test body from running.
    ASSERT_TRUE(dir_.valid());
    mkdir((dir_.path() + "/self").c_str(), 0700);
    mkdir((dir_.path() + "/self/task").c_str(), 0700);
  }

  void Write(const std::string& relative, const std::string& text) {
    std::ofstream(dir_.path() + "/" + relative) << text;
  }

  // A task stat line; times in seconds, written in clock ticks.
  void WriteThread(const std::string& id,
                   const std::string& name,
                   double user_seconds,
                   double system_seconds,
                   double start_seconds) {
    // On a second call for the same id the directory is already there; the failed mkdir is ignored
    // and only the stat file is replaced.
    mkdir((dir_.path() + "/self/task/" + id).c_str(), 0700);
    auto ticks = [this](double seconds) {
      // Cut to whole ticks: at 100 ticks per second, 0.25 s is written as 25.
      return std::to_string(static_cast<long>(seconds * ticks_per_second_));
    };
    // User and system time land in fields 14 and 15, the start time in field 22, counting the id
    // as field 1.
    Write("self/task/" + id + "/stat",
          id + " (" + name + ") S 1 1 1 0 -1 4194560 100 0 0 0 " +
              ticks(user_seconds) + " " + ticks(system_seconds) +
              " 0 0 20 0 3 0 " + ticks(start_seconds) +
              " 1000000 200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 "
              "2 0 0 0 0 0\n");
  }

  const long ticks_per_second_ = sysconf(_SC_CLK_TCK);
  // Declared before |source_|, whose initializer reads the path; members are initialized in
  // declaration order.
  im::common::testing::ScopedTempDir dir_;
  ProcUsageSource source_{dir_.path()};
};

TEST_F(ProcUsageSourceTest, MemoryFootprintIsTheResidentSet) {
  Write("self/status",
        "Name:\tobjc_tests\nVmPeak:\t  123456 kB\nVmRSS:\t   20480 kB\n"
        "Threads:\t3\n");
  EXPECT_EQ(uint64_t{20480} * 1024, source_.MemoryFootprintBytes());
}

TEST_F(ProcUsageSourceTest, MemoryFootprintUnreadableIsNothing) {
  EXPECT_EQ(std::nullopt, source_.MemoryFootprintBytes());  // No file.
  // In turn: no VmRSS line, no number, a unit other than kB, a negative value, no value at all.
  for (const char* status :
       {"Name:\tx\n", "VmRSS:\tlots kB\n", "VmRSS:\t20 MB\n", "VmRSS:\t-5 kB\n",
        "VmRSS:\n"}) {
    Write("self/status", status);
    EXPECT_EQ(std::nullopt, source_.MemoryFootprintBytes()) << status;
  }
}

TEST_F(ProcUsageSourceTest, HostTicksAreTheFirstCpuLine) {
  Write("stat",
        "cpu  4705 150 1120 16250 520 0 10 0 0 0\n"
        "cpu0 1 2 3 4 5 6 7 8 9 10\n");
  auto ticks = source_.HostCpuTicks();
  ASSERT_TRUE(ticks);
  EXPECT_EQ(4705u, ticks->user);
  EXPECT_EQ(150u, ticks->nice);
  EXPECT_EQ(1120u, ticks->system);
  EXPECT_EQ(16250u, ticks->idle);

  // Counters past 32 bits keep their low 32 bits.
  Write("stat", "cpu  4294967306 0 0 7\n");
  ticks = source_.HostCpuTicks();
  ASSERT_TRUE(ticks);
  // 4294967306 is 2^32 + 10, so 10 is left.
  EXPECT_EQ(10u, ticks->user);
  EXPECT_EQ(7u, ticks->idle);
}

TEST_F(ProcUsageSourceTest, HostTicksUnreadableIsNothing) {
  EXPECT_EQ(std::nullopt, source_.HostCpuTicks());
  // In turn: an empty file, a cpu line that is not first, three counters only, a counter that is
  // not a number, a negative one.
  for (const char* stat : {"", "intr 1 2 3\ncpu 1 2 3 4\n", "cpu  1 2 3\n",
                           "cpu  1 2 x 4\n", "cpu  -1 2 3 4\n"}) {
    Write("stat", stat);
    EXPECT_EQ(std::nullopt, source_.HostCpuTicks()) << stat;
  }
}

// Processor use is the time a thread took over the time that passed: since
// it started on the first reading, since the previous reading afterwards.
TEST_F(ProcUsageSourceTest, ThreadUsageSinceStartThenSinceLastReading) {
  Write("uptime", "14.00 50.00\n");
  WriteThread("100", "objc_tests", 1, 1, 10);      // 2 s busy of 4 s.
  // The blanks and parentheses in the name would mislead a parser that splits on blanks or stops
  // at the first closing parenthesis.
  WriteThread("101", "im logic (x) y", 0, 0, 12);  // Idle since 12 s.
  auto usages = source_.ThreadUsages();
  ASSERT_TRUE(usages);
  ASSERT_EQ(2u, usages->size());
  int32_t total = 0;
  for (const ThreadUsage& usage : *usages) {
    EXPECT_FALSE(usage.idle);
    total += usage.cpu_usage;
  }
  // In thousandths of a processor: 2 s over 14 - 10 = 4 s is 500, and the idle thread adds 0. The
  // sum does not depend on the order of the threads.
  EXPECT_EQ(500, total);

  // Two seconds later: 100 took 1 s more, 101 took 3 s (capped at one
  // processor); 102 started at 15 s and took 0.25 s.
  Write("uptime", "16.00 52.00\n");
  WriteThread("100", "objc_tests", 2, 1, 10);
  WriteThread("101", "im logic (x) y", 3, 0, 12);
  WriteThread("102", "jov_background", 0.25, 0, 15);
  usages = source_.ThreadUsages();
  ASSERT_TRUE(usages);
  ASSERT_EQ(3u, usages->size());
  total = 0;
  for (const ThreadUsage& usage : *usages)
    total += usage.cpu_usage;
  EXPECT_EQ(500 + 1000 + 250, total);
}

TEST_F(ProcUsageSourceTest, ThreadUsageUnreadableIsNothing) {
  WriteThread("100", "objc_tests", 1, 1, 10);
  EXPECT_EQ(std::nullopt, source_.ThreadUsages());  // No uptime.
  Write("uptime", "garbage\n");
  EXPECT_EQ(std::nullopt, source_.ThreadUsages());
  Write("uptime", "14.00 50.00\n");
  // Uptime is readable by now, so the short line alone causes the failure.
  Write("self/task/100/stat", "100 (objc_tests) S 1 2 3\n");  // Cut short.
  EXPECT_EQ(std::nullopt, source_.ThreadUsages());

  ProcUsageSource no_tasks(dir_.path() + "/missing");
  EXPECT_EQ(std::nullopt, no_tasks.ThreadUsages());
}

// The real procfs of the test process.
TEST(ProcUsageSourceSystemTest, ReadsThisProcess) {
  ProcUsageSource source;
  const auto bytes = source.MemoryFootprintBytes();
  ASSERT_TRUE(bytes);
  EXPECT_GT(*bytes, 0u);
  const auto threads = source.ThreadUsages();
  ASSERT_TRUE(threads);
  EXPECT_GE(threads->size(), 1u);
  EXPECT_TRUE(source.HostCpuTicks());
  const auto processors = source.ProcessorCount();
  ASSERT_TRUE(processors);
  EXPECT_GE(*processors, 1);
}

}  // namespace
}  // namespace compat
}  // namespace jov
