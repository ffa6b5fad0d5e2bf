#include "core/filelog/appender.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/filelog/file_log.h"
#include "core/filelog/log_dispatch.h"
#include "core/filelog/path.h"
#include "core/filelog/platform_hooks.h"
#include "gtest/gtest.h"
#include "tests/core/filelog/filelog_test_util.h"

namespace {

using filelog_test::Block;
using filelog_test::CountOccurrences;
using filelog_test::EntryExists;
using filelog_test::FileExists;
using filelog_test::FileMode;
using filelog_test::FileText;
using filelog_test::Le16;
using filelog_test::Le32;
using filelog_test::ParseBlocks;
using filelog_test::ReadFile;
using filelog_test::ReferenceChunks;
using filelog_test::SetMtime;
using filelog_test::TempDir;
using filelog_test::WriteFile;

// 2023-11-14 22:13:20 UTC.
constexpr time_t kStartTime = 1700000000;
constexpr uint64_t kStartTick = 50000000;

// Clocks driven by the tests.
std::atomic<time_t> g_wall{kStartTime};
std::atomic<uint64_t> g_tick{kStartTick};

// A gate in the wall clock: while closed, every thread but the test's own
// stops when it reads the clock. The writer thread reads it when it opens the
// log file, right after it took the block out of the buffer.
std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_closed = false;
int g_gate_blocked = 0;
std::thread::id g_test_thread;

void FakeWallClock(struct timeval* now) {
  {
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    if (g_gate_closed && std::this_thread::get_id() != g_test_thread) {
      ++g_gate_blocked;
      g_gate_cv.notify_all();
      g_gate_cv.wait(lock, [] { return !g_gate_closed; });
      --g_gate_blocked;
    }
  }
  now->tv_sec = g_wall.load();
  now->tv_usec = 0;
}

uint64_t FakeTick() {
  return g_tick.load();
}

// The writer thread's passes: each time it has written out what it took, it
// reports before it goes to sleep.
std::mutex g_idle_mutex;
std::condition_variable g_idle_cv;
int g_idle_passes = 0;
pid_t g_writer_tid = 0;

void OnWriterIdle() {
  {
    std::lock_guard<std::mutex> lock(g_idle_mutex);
    ++g_idle_passes;
    g_writer_tid = gettid();
  }
  g_idle_cv.notify_all();
}

int WriterPasses() {
  std::lock_guard<std::mutex> lock(g_idle_mutex);
  return g_idle_passes;
}

// The scheduling state of a thread of this process ('S' while it is blocked
// in a wait).
char ThreadState(pid_t tid) {
  std::string stat;
  if (!filelog_test::ReadFile(
          "/proc/self/task/" + std::to_string(tid) + "/stat", &stat)) {
    return '?';
  }
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2]
                                                               : '?';
}

// Waits, on the writer's idle report and then on the state the kernel gives
// its thread, until the writer has finished more than |passes| passes and is
// blocked in its 300 s wait: after its report that wait is the only place it
// can block. Lines written from then on stay in the crash buffer until
// something wakes the writer.
bool WaitForWriterBlocked(int passes) {
  pid_t tid = 0;
  {
    std::unique_lock<std::mutex> lock(g_idle_mutex);
    if (!g_idle_cv.wait_for(lock, std::chrono::seconds(60),
                            [&] { return g_idle_passes > passes; })) {
      return false;
    }
    tid = g_writer_tid;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ThreadState(tid) != 'S') {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

int FakeHour() {
  return 12;
}

std::mutex g_console_mutex;
std::vector<std::string> g_console;

void CaptureConsole(const YRFLoggerInfo*, const char* log) {
  std::lock_guard<std::mutex> lock(g_console_mutex);
  g_console.push_back(log ? log : "");
}

std::string LocalDate(time_t t) {
  struct tm tm_local;
  localtime_r(&t, &tm_local);
  char out[16];
  snprintf(out, sizeof(out), "%d%02d%02d", tm_local.tm_year + 1900,
           tm_local.tm_mon + 1, tm_local.tm_mday);
  return out;
}

std::string MarkTime(time_t t) {
  struct tm tm_local;
  localtime_r(&t, &tm_local);
  char out[64];
  strftime(out, sizeof(out), "%Y-%m-%d %z %H:%M:%S", &tm_local);
  return out;
}

std::string Mark(time_t t) {
  return "[0,0][" + MarkTime(t) + "]";
}

void SetGate(bool closed) {
  std::lock_guard<std::mutex> lock(g_gate_mutex);
  g_gate_closed = closed;
  g_gate_cv.notify_all();
}

bool WaitForBlockedWriter(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(g_gate_mutex);
  return g_gate_cv.wait_for(lock, limit, [] { return g_gate_blocked > 0; });
}

// Runs |fn|; a call that does not return within |limit| ends the process
// with a failure instead of hanging the suite.
template <typename Fn>
void RunWithDeadline(Fn fn, std::chrono::seconds limit, const char* what) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, limit, [&] { return done; })) {
      fprintf(stderr, "%s did not return in time\n", what);
      fflush(stderr);
      _exit(1);
    }
  });
  fn();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
}

class AppenderTest : public testing::Test {
 protected:
  void SetUp() override {
    g_test_thread = std::this_thread::get_id();
    // The appender is one per process and remembers the clocks of its last
    // file open. Each test starts after the last time the previous one set
    // (at most a day after its start), with the monotonic clock ahead by
    // more, so that no test sees the clock of another go back or jump.
    static int test_number = 0;
    start_ = kStartTime + test_number * 2 * 24 * 3600;
    start_tick_ = kStartTick + test_number * 3ull * 24 * 3600 * 1000;
    ++test_number;
    // The files a test writes carry the real time: a fake time more than the
    // files' lifetime past it would have the next open remove them as
    // expired.
    ASSERT_LT(start_ + 2 * 24 * 3600 + kYRFMaxLogAliveSeconds, time(nullptr))
        << "too many tests in one process for the fake clock";
    g_wall = start_;
    g_tick = start_tick_;
    SetGate(false);
    {
      std::lock_guard<std::mutex> lock(g_console_mutex);
      g_console.clear();
    }
    yrf_set_wall_clock_func(&FakeWallClock);
    yrf_set_tick_count_func(&FakeTick);
    yrf_set_local_hour_func(&FakeHour);
    yrf_set_console_func(&CaptureConsole);
    yrf_appender_set_writer_idle_func(&OnWriterIdle);
    log_dir_ = dir_.Join("logs");
  }

  void TearDown() override {
    SetGate(false);
    yrf_appender_close();
    yrf_set_wall_clock_func(nullptr);
    yrf_set_tick_count_func(nullptr);
    yrf_set_local_hour_func(nullptr);
    yrf_set_console_func(nullptr);
    yrf_appender_set_writer_idle_func(nullptr);
  }

  void Open(YREAppenderMode mode = kAppenderAsync) {
    yrf_log_open(mode, log_dir_.c_str(), "pelix", true);
  }

  std::string LogPath(time_t t) const {
    return log_dir_ + "/pelix_C_" + LocalDate(t) + ".vorrel";
  }
  std::string MmapPath() const { return log_dir_ + "/pelix_C.mmap2"; }

  std::vector<Block> Blocks(const std::string& path) {
    std::string data;
    EXPECT_TRUE(ReadFile(path, &data)) << path;
    std::vector<Block> blocks;
    EXPECT_TRUE(ParseBlocks(data, &blocks)) << path;
    return blocks;
  }

  // Length of the open block in the crash buffer, read from the file.
  size_t CrashBlockLength() {
    std::string data;
    if (!ReadFile(MmapPath(), &data) || data.size() < 13 || data[0] != 5)
      return 0;
    uint32_t len = 0;
    for (int i = 3; i >= 0; --i)
      len = (len << 8) | static_cast<uint8_t>(data[5 + i]);
    return 13 + len;
  }

  std::vector<std::string> Console() {
    std::lock_guard<std::mutex> lock(g_console_mutex);
    return g_console;
  }

  TempDir dir_;
  TempDir outside_;
  std::string log_dir_;
  time_t start_ = kStartTime;
  uint64_t start_tick_ = kStartTick;
};

// Text an opened appender writes first: the build stamp and three info
// lines.
std::string OpeningLinesPattern(time_t t, int mode, int use_mmap) {
  std::string mark = Mark(t);
  mark = std::regex_replace(mark, std::regex(R"([\[\]+])"), R"(\$&)");
  return R"(\^{10}[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\^{3}[0-9]{2}:[0-9]{2}:[0-9]{2}\^{10})" +
         mark +
         "\ndel time out files time: 0\nget mmap time: 0\nlog appender "
         "mode:" +
         std::to_string(mode) + ", use mmap:" + std::to_string(use_mmap) + "\n";
}

std::string ClosingPattern(time_t t) {
  std::string mark = Mark(t);
  mark = std::regex_replace(mark, std::regex(R"([\[\]+])"), R"(\$&)");
  return R"(\${10}[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\${3}[0-9]{2}:[0-9]{2}:[0-9]{2}\${10})" +
         mark + "\n";
}

TEST_F(AppenderTest, WritesCompressedBlocksToPrivateDatedFile) {
  Open();
  yrf_log_write("line one");
  yrf_log_write("line two\n");
  yrf_log_flush();
  yrf_log_close();

  EXPECT_EQ(0700u, FileMode(log_dir_));
  ASSERT_TRUE(FileExists(LogPath(start_)));
  EXPECT_EQ(0600u, FileMode(LogPath(start_)));
  EXPECT_EQ(0600u, FileMode(MmapPath()));

  const std::vector<Block> blocks = Blocks(LogPath(start_));
  ASSERT_FALSE(blocks.empty());
  for (const Block& block : blocks) {
    EXPECT_EQ(5, block.magic);
    EXPECT_NE(0, block.seq);
    EXPECT_EQ(12, block.begin_hour);
    EXPECT_EQ(12, block.end_hour);
    EXPECT_EQ(0u, block.reserved);
  }
  const std::string text = FileText(LogPath(start_));
  EXPECT_TRUE(std::regex_match(
      text, std::regex(OpeningLinesPattern(start_, 0, 1) +
                       "line one\nline two\n" + ClosingPattern(start_))))
      << text;
}

TEST_F(AppenderTest, SyncModeWritesEachLineAsItsOwnBlockAtOnce) {
  Open(kAppenderSync);
  yrf_log_write("hello sync");
  // No flush: the line is in the file already.
  const std::vector<Block> blocks = Blocks(LogPath(start_));
  ASSERT_EQ(5u, blocks.size());
  for (const Block& block : blocks) {
    EXPECT_EQ(3, block.magic);
    EXPECT_EQ(0, block.seq);
  }
  EXPECT_EQ("log appender mode:1, use mmap:1\n", blocks[3].payload);
  EXPECT_EQ("hello sync\n", blocks[4].payload);
  // Nothing waits in the crash buffer.
  EXPECT_EQ(0u, CrashBlockLength());
}

TEST_F(AppenderTest, WriteBeforeAnyOpenDoesNothing) {
  yrf_log_write("nobody listens");
  yrf_log_flush();
  yrf_log_close();
  EXPECT_TRUE(Console().empty());
  EXPECT_FALSE(EntryExists(log_dir_));
}

TEST_F(AppenderTest, SecondOpenOnlyWritesATip) {
  Open();
  Open();
  // The tip went straight to the file (the writer may have put the first
  // lines there too).
  const std::string tip =
      "appender has already been opened. dir:" + log_dir_ + " nameprefix:pelix";
  size_t tips = 0;
  for (const Block& block : Blocks(LogPath(start_))) {
    if (block.magic == 3 && block.payload == tip)
      ++tips;
  }
  EXPECT_EQ(1u, tips);
  yrf_log_close();
  const std::string text = FileText(LogPath(start_));
  EXPECT_EQ(1u, CountOccurrences(text, "log appender mode:"));
}

TEST_F(AppenderTest, CleanCloseZeroesTheCrashBuffer) {
  const int passes = WriterPasses();
  Open();
  yrf_log_flush();
  ASSERT_TRUE(WaitForWriterBlocked(passes));
  yrf_log_write("kept line");
  EXPECT_GT(CrashBlockLength(), 13u);
  yrf_log_close();

  std::string crash;
  ASSERT_TRUE(ReadFile(MmapPath(), &crash));
  EXPECT_EQ(std::string(kYRFBufferBlockLength, '\0'), crash);
  EXPECT_NE(std::string::npos, FileText(LogPath(start_)).find("kept line\n"));
}

// A process killed without closing leaves its block in the crash buffer; the
// next open writes it out between two tips, before anything new.
TEST_F(AppenderTest, RecoversLinesOfAKilledProcess) {
  const pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    const int passes = WriterPasses();
    Open();
    // The writer thread is blocked while the lines below are written.
    if (!WaitForWriterBlocked(passes))
      _exit(2);
    yrf_log_write("crash one");
    yrf_log_write("crash two");
    yrf_log_write("crash three");
    const size_t len = CrashBlockLength();
    _exit(len > 13 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));

  const time_t reopen_time = start_ + 60;
  g_wall = reopen_time;
  g_tick = start_tick_ + 60000;
  Open();
  // The old block is out of the crash buffer before any new line.
  std::vector<Block> blocks = Blocks(LogPath(start_));
  size_t begin = blocks.size();
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].magic == 3 &&
        blocks[i].payload == "~~~~~ begin of mmap ~~~~~\n") {
      begin = i;
      break;
    }
  }
  ASSERT_LT(begin + 2, blocks.size());
  std::string recovered;
  ASSERT_TRUE(filelog_test::BlockText(blocks[begin + 1], &recovered));
  EXPECT_EQ(5, blocks[begin + 1].magic);
  EXPECT_NE(std::string::npos,
            recovered.find("crash one\ncrash two\ncrash three\n"))
      << recovered;
  EXPECT_EQ(3, blocks[begin + 2].magic);
  EXPECT_EQ("~~~~~ end of mmap ~~~~~" + Mark(reopen_time) + "\n",
            blocks[begin + 2].payload);

  yrf_log_write("new line");
  yrf_log_close();
  const std::string text = FileText(LogPath(start_));
  const size_t end_tip = text.find("~~~~~ end of mmap ~~~~~");
  ASSERT_NE(std::string::npos, end_tip);
  EXPECT_TRUE(std::regex_search(
      text.substr(end_tip),
      std::regex(OpeningLinesPattern(reopen_time, 0, 1) + "new line\n")));
  EXPECT_EQ(1u, CountOccurrences(text, "crash three\n"));
}

// A small line does not wake the writer; a fatal one does.
TEST_F(AppenderTest, BlocksBelowTheWakeThresholdWaitInTheCrashBuffer) {
  const int passes = WriterPasses();
  Open();
  yrf_log_flush();
  ASSERT_TRUE(WaitForWriterBlocked(passes));
  // The gate holds the writer as soon as it has taken a block out.
  SetGate(true);
  yrf_log_write("small line");
  YRFLoggerInfo fatal = {};
  fatal.level = kYRFLevelFatal;
  yrf_logger_write(&fatal, "fatal line");
  ASSERT_TRUE(WaitForBlockedWriter(std::chrono::seconds(60)));
  // One block held both lines: the small line had not woken the writer.
  EXPECT_EQ(0u, CrashBlockLength());
  SetGate(false);
  ASSERT_TRUE(WaitForWriterBlocked(passes + 1));
  std::string data;
  for (const Block& block : Blocks(LogPath(start_))) {
    std::string text;
    ASSERT_TRUE(filelog_test::BlockText(block, &text));
    if (text.find("small line\n") != std::string::npos)
      data = text;
  }
  EXPECT_NE(std::string::npos, data.find("fatal line\n")) << data;
}

std::string RandomText(size_t length, uint32_t seed) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string bytes = filelog_test::RandomBytes(length, seed);
  std::string text(length, 'a');
  for (size_t i = 0; i < length; ++i)
    text[i] = kAlphabet[static_cast<uint8_t>(bytes[i]) % 64];
  return text;
}

// A block of 51200 bytes wakes the writer at once; while the writer is busy,
// a block of 122880 bytes or more takes a notice in place of each line.
TEST_F(AppenderTest, WakeAndReplacementThresholds) {
  const int passes = WriterPasses();
  Open();
  yrf_log_flush();
  ASSERT_TRUE(WaitForWriterBlocked(passes));
  SetGate(true);

  uint32_t seed = 1;
  std::vector<std::string> written;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(g_gate_mutex);
      if (g_gate_blocked > 0)
        break;
    }
    if (CrashBlockLength() >= kYRFBufferWakeLength)
      break;
    written.push_back(RandomText(4000, seed++));
    yrf_log_write(written.back().c_str());
  }
  // The line that took the block past 51200 bytes woke the writer, which
  // took the block out and is now held at the gate.
  ASSERT_TRUE(WaitForBlockedWriter(std::chrono::seconds(60)));
  EXPECT_LT(CrashBlockLength(), kYRFBufferWakeLength);
  const std::string first_line = written.front();

  while (CrashBlockLength() < kYRFBufferReplaceLength) {
    written.push_back(RandomText(4000, seed++));
    yrf_log_write(written.back().c_str());
  }
  const size_t full_length = CrashBlockLength();
  yrf_log_write("THIS LINE IS REPLACED");

  SetGate(false);
  yrf_log_close();

  const std::string text = FileText(LogPath(start_));
  EXPECT_EQ(std::string::npos, text.find("THIS LINE IS REPLACED"));
  EXPECT_EQ(1u, CountOccurrences(
                    text,
                    "[F][ sg_buffer_async.Length() >= BUFFER_BLOCK_LENTH*4/5, "
                    "len: " +
                        std::to_string(full_length) + "\n"));
  for (const std::string& line : written)
    EXPECT_EQ(1u, CountOccurrences(text, line + "\n"));

  // The writer took the first block out only once it held 51200 bytes.
  bool found = false;
  for (const Block& block : Blocks(LogPath(start_))) {
    std::string block_text;
    ASSERT_TRUE(filelog_test::BlockText(block, &block_text));
    if (block_text.find(first_line) == std::string::npos)
      continue;
    found = true;
    EXPECT_GE(block.length + 13, kYRFBufferWakeLength);
    EXPECT_LT(block.length + 13, kYRFBufferWakeLength + 4100);
  }
  EXPECT_TRUE(found);
}

TEST_F(AppenderTest, ExpiresOnlyOldLogFilesAndNeverFollowsLinks) {
  ASSERT_EQ(0, mkdir(log_dir_.c_str(), 0700));
  const time_t old_time = start_ - kYRFMaxLogAliveSeconds - 1;
  auto make = [&](const std::string& name, time_t mtime) {
    const std::string path = log_dir_ + "/" + name;
    EXPECT_TRUE(WriteFile(path, "data"));
    EXPECT_TRUE(SetMtime(path, mtime));
    return path;
  };
  const std::string expired = make("pelix_C_20200101.vorrel", old_time);
  const std::string young =
      make("pelix_C_20200102.vorrel", start_ - kYRFMaxLogAliveSeconds + 1);
  const std::string exactly =
      make("pelix_C_20200103.vorrel", start_ - kYRFMaxLogAliveSeconds);
  const std::string backup = make("pelix_C_20200101.vorrel.bak", old_time);
  const std::string other = make("notes.txt", old_time);
  const std::string future = make("future.vorrel", start_ + 1000);

  // An old directory loses the regular files directly inside it only.
  const std::string old_dir = log_dir_ + "/olddir";
  ASSERT_EQ(0, mkdir(old_dir.c_str(), 0700));
  ASSERT_EQ(0, mkdir((old_dir + "/deeper").c_str(), 0700));
  ASSERT_TRUE(WriteFile(old_dir + "/a.txt", "a"));
  ASSERT_TRUE(WriteFile(old_dir + "/deeper/b.txt", "b"));
  const std::string outside_file = outside_.Join("precious.vorrel");
  ASSERT_TRUE(WriteFile(outside_file, "precious"));
  ASSERT_TRUE(SetMtime(outside_file, old_time));
  ASSERT_EQ(0, symlink(outside_file.c_str(), (old_dir + "/link").c_str()));
  ASSERT_TRUE(SetMtime(old_dir, old_time));

  const std::string young_dir = log_dir_ + "/newdir";
  ASSERT_EQ(0, mkdir(young_dir.c_str(), 0700));
  ASSERT_TRUE(WriteFile(young_dir + "/c.txt", "c"));

  // Links in the log directory: neither they nor what they name are touched.
  const std::string file_link = log_dir_ + "/link.vorrel";
  ASSERT_EQ(0, symlink(outside_file.c_str(), file_link.c_str()));
  ASSERT_TRUE(SetMtime(file_link, old_time));
  const std::string outside_dir = outside_.Join("dir");
  ASSERT_EQ(0, mkdir(outside_dir.c_str(), 0700));
  ASSERT_TRUE(WriteFile(outside_dir + "/victim.txt", "victim"));
  ASSERT_TRUE(SetMtime(outside_dir, old_time));
  const std::string dir_link = log_dir_ + "/linkdir";
  ASSERT_EQ(0, symlink(outside_dir.c_str(), dir_link.c_str()));
  ASSERT_TRUE(SetMtime(dir_link, old_time));

  Open();
  yrf_log_close();

  EXPECT_FALSE(EntryExists(expired));
  EXPECT_TRUE(EntryExists(young));
  EXPECT_TRUE(EntryExists(exactly));
  EXPECT_TRUE(EntryExists(backup));
  EXPECT_TRUE(EntryExists(other));
  EXPECT_TRUE(EntryExists(future));
  EXPECT_TRUE(EntryExists(old_dir));
  EXPECT_FALSE(EntryExists(old_dir + "/a.txt"));
  EXPECT_TRUE(EntryExists(old_dir + "/deeper/b.txt"));
  EXPECT_TRUE(EntryExists(old_dir + "/link"));
  EXPECT_TRUE(EntryExists(young_dir + "/c.txt"));
  EXPECT_TRUE(EntryExists(file_link));
  EXPECT_TRUE(EntryExists(dir_link));
  EXPECT_TRUE(EntryExists(outside_file));
  EXPECT_TRUE(EntryExists(outside_dir + "/victim.txt"));
}

TEST_F(AppenderTest, WallClockGoingBackReusesThePreviousFile) {
  Open();
  yrf_log_write("before");
  yrf_log_close();

  g_wall = start_ - 2 * 24 * 3600;
  Open();
  yrf_log_write("after");
  yrf_log_flush();
  yrf_log_close();

  EXPECT_FALSE(EntryExists(LogPath(start_ - 2 * 24 * 3600)));
  const std::string text = FileText(LogPath(start_));
  EXPECT_NE(std::string::npos, text.find("before\n"));
  EXPECT_NE(std::string::npos, text.find("after\n"));
}

TEST_F(AppenderTest, WallClockJumpIsNotedBeforeTheData) {
  const int passes = WriterPasses();
  Open();
  yrf_log_write("first");
  yrf_log_flush();
  ASSERT_TRUE(WaitForWriterBlocked(passes));

  struct Step {
    time_t wall_delta;
    uint64_t tick_delta_ms;
    bool noted;
  };
  const Step steps[] = {
      {3600, 1000, true},
      {300, 0, false},  // within the tolerance of 300 s
      {301, 0, true},
      {1000, 700000, false},  // the monotonic clock saw the time pass
  };
  std::string last_path = LogPath(start_);
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(i);
    const time_t before = g_wall;
    g_wall = g_wall + step.wall_delta;
    g_tick = g_tick + step.tick_delta_ms;
    const std::string line = "step " + std::to_string(i);
    yrf_log_write(line.c_str());
    yrf_log_flush();

    const std::vector<Block> blocks = Blocks(LogPath(start_));
    ASSERT_GE(blocks.size(), 2u);
    std::string data;
    ASSERT_TRUE(filelog_test::BlockText(blocks.back(), &data));
    EXPECT_EQ(line + "\n", data);
    const Block& prev = blocks[blocks.size() - 2];
    const std::string notice =
        "[F][ last log file:" + last_path + " from " + MarkTime(before) +
        " to " + MarkTime(g_wall) +
        ", time_diff:" + std::to_string(step.wall_delta) +
        ", tick_diff:" + std::to_string(step.tick_delta_ms) + "\n";
    if (step.noted) {
      EXPECT_EQ(3, prev.magic);
      EXPECT_EQ(notice, prev.payload);
    } else {
      EXPECT_EQ(5, prev.magic);
    }
  }
}

TEST_F(AppenderTest, LinesAfterMidnightStayInTheFileOfTheStartDay) {
  struct tm late;
  localtime_r(&start_, &late);
  late.tm_hour = 23;
  late.tm_min = 59;
  late.tm_sec = 50;
  late.tm_isdst = -1;
  const time_t before_midnight = mktime(&late);
  const time_t after_midnight = before_midnight + 20;
  ASSERT_NE(LocalDate(before_midnight), LocalDate(after_midnight));

  g_wall = before_midnight;
  Open();
  yrf_log_write("before midnight");
  yrf_log_flush();
  g_wall = after_midnight;
  g_tick = g_tick + 20000;
  yrf_log_write("after midnight");
  yrf_log_flush();
  yrf_log_close();

  EXPECT_FALSE(EntryExists(LogPath(after_midnight)));
  const std::string text = FileText(LogPath(before_midnight));
  EXPECT_NE(std::string::npos, text.find("before midnight\n"));
  EXPECT_NE(std::string::npos, text.find("after midnight\n"));
}

// Closing never waits for the writer's long sleep, however the close falls
// against the writer's loop.
TEST_F(AppenderTest, CloseReturnsPromptly) {
  RunWithDeadline(
      [&] {
        for (int i = 0; i < 50; ++i) {
          Open();
          yrf_log_write("cycle");
          if (i % 2)
            yrf_log_flush();
          yrf_log_close();
        }
      },
      std::chrono::seconds(120), "open/close cycles");
  EXPECT_EQ(50u, CountOccurrences(FileText(LogPath(start_)), "cycle\n"));
}

// Each flush takes a block out of the buffer and writes it to the file; a
// flush that took its block first writes it first, whichever thread gets to
// the file first. Threads that flush after each line race for the file: each
// one's lines must still come out in the order it wrote them, its opening
// lines first.
TEST_F(AppenderTest, BlocksReachTheFileInTheOrderTheyLeftTheBuffer) {
  Open();
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line =
            "thread " + std::to_string(t) + " line " + std::to_string(i);
        yrf_log_write(line.c_str());
        yrf_log_flush();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  yrf_log_close();

  const std::string text = FileText(LogPath(start_));
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^" + OpeningLinesPattern(start_, 0, 1) + "thread ")))
      << text.substr(0, 512);
  std::vector<int> next(kThreads, 0);
  const std::regex line_pattern("thread ([0-9]+) line ([0-9]+)\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line_pattern);
       it != std::sregex_iterator(); ++it) {
    const int t = std::stoi((*it)[1]);
    const int i = std::stoi((*it)[2]);
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(next[t], i) << "thread " << t << "'s lines out of order";
    ++next[t];
  }
  EXPECT_EQ(std::vector<int>(kThreads, kLines), next);
}

TEST_F(AppenderTest, CrashBufferOfWrongSizeIsResizedAndItsBlockRecovered) {
  ASSERT_EQ(0, mkdir(log_dir_.c_str(), 0700));
  const std::string chunks = ReferenceChunks({"left over\n"});
  std::string crash = std::string(1, 5) + Le16(77) + std::string(2, 3) +
                      Le32(static_cast<uint32_t>(chunks.size())) + Le32(0) +
                      chunks;
  crash.resize(1000, '\0');
  ASSERT_TRUE(WriteFile(MmapPath(), crash));

  Open();
  struct stat st;
  ASSERT_EQ(0, stat(MmapPath().c_str(), &st));
  EXPECT_EQ(static_cast<off_t>(kYRFBufferBlockLength), st.st_size);
  // Lines far beyond the old size of the file land in the mapping safely.
  for (uint32_t i = 0; i < 10; ++i)
    yrf_log_write(RandomText(4000, i).c_str());
  yrf_log_close();

  const std::string text = FileText(LogPath(start_));
  EXPECT_NE(
      std::string::npos,
      text.find("~~~~~ begin of mmap ~~~~~\nleft over\n~~~~~ end of mmap"));
  EXPECT_NE(std::string::npos, text.find("use mmap:1\n"));
}

TEST_F(AppenderTest, OversizedCrashBufferIsCutToSize) {
  ASSERT_EQ(0, mkdir(log_dir_.c_str(), 0700));
  ASSERT_TRUE(WriteFile(MmapPath(), std::string(200000, 'j')));
  Open();
  yrf_log_write("fine");
  yrf_log_close();
  std::string crash;
  ASSERT_TRUE(ReadFile(MmapPath(), &crash));
  EXPECT_EQ(std::string(kYRFBufferBlockLength, '\0'), crash);
  const std::string text = FileText(LogPath(start_));
  EXPECT_EQ(std::string::npos, text.find("begin of mmap"));
  EXPECT_NE(std::string::npos, text.find("use mmap:1\nfine\n"));
}

TEST_F(AppenderTest, LinkedCrashBufferIsNotFollowed) {
  ASSERT_EQ(0, mkdir(log_dir_.c_str(), 0700));
  const std::string victim = outside_.Join("victim");
  const std::string victim_data(kYRFBufferBlockLength, 'V');
  ASSERT_TRUE(WriteFile(victim, victim_data));
  ASSERT_EQ(0, symlink(victim.c_str(), MmapPath().c_str()));

  Open();
  yrf_log_write("on the heap");
  yrf_log_close();

  std::string data;
  ASSERT_TRUE(ReadFile(victim, &data));
  EXPECT_EQ(victim_data, data);
  struct stat st;
  ASSERT_EQ(0, lstat(MmapPath().c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::string text = FileText(LogPath(start_));
  EXPECT_NE(std::string::npos, text.find("use mmap:0\non the heap\n"));
}

TEST_F(AppenderTest, LinkedLogFileIsNotFollowed) {
  ASSERT_EQ(0, mkdir(log_dir_.c_str(), 0700));
  const std::string victim = outside_.Join("victim");
  ASSERT_TRUE(WriteFile(victim, "untouched"));
  ASSERT_EQ(0, symlink(victim.c_str(), LogPath(start_).c_str()));

  Open();
  yrf_log_write("nowhere");
  yrf_log_flush();
  yrf_log_close();

  std::string data;
  ASSERT_TRUE(ReadFile(victim, &data));
  EXPECT_EQ("untouched", data);
  struct stat st;
  ASSERT_EQ(0, lstat(LogPath(start_).c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::string message = "open file error:" + std::to_string(ELOOP) + " " +
                              strerror(ELOOP) + ", path:" + LogPath(start_);
  const std::vector<std::string> console = Console();
  EXPECT_NE(console.end(), std::find(console.begin(), console.end(), message));
}

TEST_F(AppenderTest, DirectoryThatCannotBeMadeIsReported) {
  ASSERT_TRUE(WriteFile(dir_.Join("plain"), "x"));
  log_dir_ = dir_.Join("plain/logs");
  Open();
  yrf_log_write("lost");
  yrf_log_close();
  const std::string message =
      "create directory error:" + std::to_string(ENOTDIR) + " " +
      strerror(ENOTDIR) + ", path:" + log_dir_;
  const std::vector<std::string> console = Console();
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(message, console.front());
}

// A line logged from inside the appender (here by a console hook) is held
// back and reported before the next line.
void ReenteringConsole(const YRFLoggerInfo* info, const char* log) {
  CaptureConsole(info, log);
  if (log && strcmp(log, "outer line") == 0)
    yrf_log_write("inner line");
}

TEST_F(AppenderTest, ReentrantLineBecomesANotice) {
  Open();
  yrf_log_flush();
  yrf_set_console_func(&ReenteringConsole);
  yrf_log_write("outer line");
  yrf_set_console_func(&CaptureConsole);
  yrf_log_flush();

  const std::string notice =
      "ERROR!!! yrclogger_appender Recursive calls!!!, count:2\ninner line";
  const std::vector<Block> blocks = Blocks(LogPath(start_));
  ASSERT_GE(blocks.size(), 2u);
  const Block& tip = blocks[blocks.size() - 2];
  EXPECT_EQ(3, tip.magic);
  EXPECT_EQ(notice, tip.payload);
  std::string last;
  ASSERT_TRUE(filelog_test::BlockText(blocks.back(), &last));
  EXPECT_EQ("outer line\n", last);
  const std::vector<std::string> console = Console();
  EXPECT_NE(console.end(), std::find(console.begin(), console.end(), notice));
}

// A write that the file system cuts short is undone and replaced by an
// error block, so the file stays a clean run of blocks.
TEST_F(AppenderTest, ShortWriteIsUndoneAndMarked) {
  const pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    Open(kAppenderSync);
    yrf_log_write("first");
    struct stat st;
    if (stat(LogPath(start_).c_str(), &st) != 0)
      _exit(2);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(st.st_size) + 100;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(3);
    yrf_log_write(std::string(1000, 'x').c_str());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));

  const std::vector<Block> blocks = Blocks(LogPath(start_));
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ("first\n", blocks[blocks.size() - 2].payload);
  EXPECT_EQ(3, blocks.back().magic);
  EXPECT_EQ("\nwrite file error:1\n", blocks.back().payload);
}

}  // namespace

namespace {

// A log directory |length| bytes long below |base|, made of 100-byte names.
std::string LongDir(const std::string& base, size_t length) {
  std::string dir = base;
  while (dir.size() + 101 <= length)
    dir += "/" + std::string(100, 'd');
  if (dir.size() < length)
    dir += "/" + std::string(length - dir.size() - 1, 'e');
  return dir;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  YRCPathIterator it{YRCPath(dir)};
  while (it.valid()) {
    names.push_back(it.path().filename());
    it = it.next();
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Paths that do not fit their buffers are not cut down to a name of another
// file.
TEST_F(AppenderTest, CrashBufferPathTooLongKeepsTheBlockOnTheHeap) {
  log_dir_ = LongDir(dir_.path(), 600);
  Open();
  yrf_log_write("still logged");
  yrf_log_close();
  EXPECT_EQ(
      (std::vector<std::string>{"pelix_C_" + LocalDate(start_) + ".vorrel"}),
      ListDir(log_dir_));
  const std::string text = FileText(LogPath(start_));
  EXPECT_NE(std::string::npos, text.find("use mmap:0\nstill logged\n"));
}

TEST_F(AppenderTest, LogFilePathTooLongIsRefused) {
  log_dir_ = LongDir(dir_.path(), 1100);
  Open();
  yrf_log_write("nowhere to go");
  yrf_log_flush();
  yrf_log_close();
  EXPECT_TRUE(ListDir(log_dir_).empty());
  const std::string prefix = "open file error:" + std::to_string(ENAMETOOLONG) +
                             " " + strerror(ENAMETOOLONG) + ", path:";
  bool reported = false;
  for (const std::string& line : Console())
    reported |= line.rfind(prefix, 0) == 0;
  EXPECT_TRUE(reported);
}

}  // namespace
