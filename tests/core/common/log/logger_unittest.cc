#include "core/common/log/logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "core/basic/time_helper.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"
#include "core/common/vardohelper/vardo_helper.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_file_reader.h"
#include "tests/core/common/util/fake_delay_timer.h"
#include "tests/core/common/util/scoped_temp_dir.h"
#include "tests/core/common/util/test_gate.h"
#include "tests/support/net/test_io_loop.h"
#include "tests/support/zip_reader.h"

namespace im {
namespace common {

// Reaches the pending list, which has no public reader.
class LoggerTestPeer {
 public:
  static std::vector<std::string> Pending(Logger* logger) {
    std::lock_guard<std::mutex> lock(logger->pending_lock_);
    return std::vector<std::string>(logger->pending_lines_.begin(),
                                    logger->pending_lines_.end());
  }
  static void ClearPending(Logger* logger) {
    std::lock_guard<std::mutex> lock(logger->pending_lock_);
    logger->pending_lines_.clear();
  }
};

namespace {

using testing::DecodeLogFile;
using testing::FakeClock;
using testing::FakeDelayTimer;
using testing::ListLogFiles;
using testing::ReadWholeFile;
using testing::ReadZip;
using testing::ScopedTempDir;

constexpr uint32_t kAppId = 1400000001;
constexpr uint64_t kTinyId = 144115200000000001ull;

class RecordingObserver : public Logger::Observer {
 public:
  void OnLog(const LogLevel& level, const std::string& line) override {
    std::lock_guard<std::mutex> lock(lock_);
    lines.push_back(line);
  }
  std::vector<std::string> lines;

 private:
  std::mutex lock_;
};

// Stands in for the object-storage uploader: keeps each request so a test
// can look at the archive and answer when it likes.
class FakeUploader : public LogFileUploader {
 public:
  struct Call {
    std::string path;
    std::string archive;  // The archive's bytes when the upload started.
    CompletionCallback done;
    std::thread::id thread;
  };

  void UploadLogFile(const std::string& file_path,
                     ProgressCallback progress,
                     CompletionCallback completion) override {
    calls.push_back({file_path, ReadWholeFile(file_path), std::move(completion),
                     std::this_thread::get_id()});
    imnet::test::TestIOLoop::Wake();
  }

  void Answer(size_t index, int code) {
    std::move(calls[index].done).Run(100000001 + index, code, "", nullptr);
  }

  // Fails every upload not answered yet, which ends the logger's upload.
  void FailUnanswered() {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].done)
        Answer(i, 1);
    }
  }

  std::vector<Call> calls;
};

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, data.data(), data.size()),
            static_cast<ssize_t>(data.size()));
  close(fd);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    log_dir_ = temp_.path() + "/log";
    clock_ = std::make_shared<FakeClock>();
    config()->SetSaveTimerForTesting(std::make_unique<FakeDelayTimer>(clock_));
    config()->Init(kAppId, temp_.path(), false);
    logger()->SetUploaderForTesting(&uploader_);
    logger()->SetUploadTimerForTesting(
        std::make_unique<FakeDelayTimer>(clock_));
    LoggerTestPeer::ClearPending(logger());
  }

  void TearDown() override {
    logger()->Uninit();
    logger()->SetObserver(nullptr);
    uploader_.FailUnanswered();
    logger()->SetUploaderForTesting(nullptr);
    logger()->SetUploadTimerForTesting(nullptr);
    // A fresh process's gates: no level set, the console on.
    logger()->SetLevel(LogLevel::kNone);
    logger()->SetConsolePrint(true);
    LoggerTestPeer::ClearPending(logger());
    config()->ResetForTesting();
  }

  static Logger* logger() { return Logger::GetInstance(); }
  static SystemConfig* config() { return SystemConfig::GetInstance(); }

  void LogIn() {
    auto ticket = imbase::MakeRefCounted<Ticket>();
    ticket->sdk_app_id = kAppId;
    ticket->user_id = "alice";
    ticket->tiny_id = kTinyId;
    config()->SetLoginUserTicket(ticket);
  }

  // Closes the file logger and returns the text of every log file.
  std::string FileText() {
    logger()->Uninit();
    std::string text;
    for (const std::string& file : ListLogFiles(log_dir_)) {
      bool complete = false;
      text += DecodeLogFile(file, &complete);
      EXPECT_TRUE(complete) << file;
    }
    return text;
  }

  // Makes dated log files and returns their paths in name order.
  std::vector<std::string> MakeLogFiles(int count, const std::string& body) {
    mkdir(log_dir_.c_str(), 0700);
    std::vector<std::string> paths;
    for (int day = 1; day <= count; ++day) {
      char name[64];
      snprintf(name, sizeof(name), "/pelix_C_202101%02d.vorrel", day);
      paths.push_back(log_dir_ + name);
      WriteFile(paths.back(), body + std::to_string(day));
    }
    return paths;
  }

  ScopedTempDir temp_;
  std::string log_dir_;
  std::shared_ptr<FakeClock> clock_;
  FakeUploader uploader_;
};

// ---- Level gates ----

TEST_F(LoggerTest, LevelGates) {
  RecordingObserver observer;
  logger()->SetObserver(&observer);
  const int kAll[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const struct {
    int set_level;
    bool console_on;
    std::set<int> console;
    std::set<int> observer;
  } kCases[] = {
      // Level 0: neither the console nor the observer, whatever the line.
      {0, true, {}, {}},
      // Level 2: the console from 2 on; the observer needs at least 3.
      {2, true, {2, 3, 4, 5, 6, 7}, {}},
      {3, true, {3, 4, 5, 6, 7}, {3, 4, 5, 6, 7}},
      {5, true, {5, 6, 7}, {5, 6, 7}},
      {7, true, {7}, {7}},
      // Console print off: only the console is gated off.
      {5, false, {}, {5, 6, 7}},
  };
  // The file (here, the pending list) always takes level 2 and above.
  const std::set<int> kFile = {2, 3, 4, 5, 6, 7};
  for (const auto& c : kCases) {
    logger()->SetLevel(static_cast<LogLevel>(c.set_level));
    logger()->SetConsolePrint(c.console_on);
    for (int level : kAll) {
      observer.lines.clear();
      LoggerTestPeer::ClearPending(logger());
      ::testing::internal::CaptureStdout();
      logger()->WriteLog(static_cast<LogLevel>(level), "gate.cc", "Gate", 1,
                         "gate line");
      fflush(stdout);
      const std::string console = ::testing::internal::GetCapturedStdout();
      const std::string where = "set level " + std::to_string(c.set_level) +
                                ", line level " + std::to_string(level);
      EXPECT_EQ(!console.empty(), c.console.count(level) == 1) << where;
      EXPECT_EQ(observer.lines.size(), c.observer.count(level)) << where;
      EXPECT_EQ(LoggerTestPeer::Pending(logger()).size(), kFile.count(level))
          << where;
      if (!console.empty() && !observer.lines.empty())
        EXPECT_EQ(console, observer.lines[0]) << where;
    }
  }
}

TEST_F(LoggerTest, ZeroByteCutsTheConsoleButNotTheObserver) {
  RecordingObserver observer;
  logger()->SetObserver(&observer);
  logger()->SetLevel(LogLevel::kDebug);
  ::testing::internal::CaptureStdout();
  logger()->WriteLog(LogLevel::kInfo, "z.cc", "Z", 1,
                     std::string("before\0after", 12));
  fflush(stdout);
  const std::string console = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(observer.lines.size(), 1u);
  EXPECT_NE(observer.lines[0].find(std::string("before\0after", 12)),
            std::string::npos);
  EXPECT_NE(console.find("|before"), std::string::npos);
  EXPECT_EQ(console.find("after"), std::string::npos);
}

// An observer removed while another thread is inside its OnLog may be
// destroyed as soon as SetObserver returns: SetObserver waits for that call.
TEST_F(LoggerTest, RemovingTheObserverWaitsForItsCallsOnOtherThreads) {
  struct HeldObserver : Logger::Observer {
    void OnLog(const LogLevel& level, const std::string& line) override {
      if (line.find("held line") == std::string::npos)
        return;
      testing::TestGate::Hold();
      finished = true;
    }
    bool finished = false;
  };
  testing::TestGate::Get()->Reset();
  logger()->SetLevel(LogLevel::kDebug);
  logger()->SetConsolePrint(false);
  auto* observer = new HeldObserver;
  logger()->SetObserver(observer);
  std::thread writer([] { JOV_LOG(kInfo, "held line"); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (testing::TestGate::Get()->arrived() < 1 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  ASSERT_EQ(testing::TestGate::Get()->arrived(), 1);

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    logger()->SetObserver(nullptr);
    // Now nothing calls the observer any more.
    EXPECT_TRUE(observer->finished);
    delete observer;
    removed = true;
  });
  while (!removed && logger()->GetObserverWaitersForTesting() == 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(removed);
  testing::TestGate::Get()->LetAllThrough();
  writer.join();
  remover.join();
  EXPECT_TRUE(removed);
}

// ---- Pending lines, Init, banner ----

TEST_F(LoggerTest, PendingLinesKeepTheNewestHundredAndPrecedeTheBanner) {
  for (int i = 0; i < 150; ++i)
    JOV_LOG(kInfo, util::FormatString("early line %03d", i));
  EXPECT_EQ(LoggerTestPeer::Pending(logger()).size(), 100u);
  logger()->Init(log_dir_);
  EXPECT_TRUE(LoggerTestPeer::Pending(logger()).empty());
  JOV_LOG(kInfo, "after init");

  const std::string text = FileText();
  EXPECT_EQ(text.find("early line 049"), std::string::npos);
  size_t last = 0;
  for (int i = 50; i < 150; ++i) {
    const size_t at = text.find(util::FormatString("early line %03d", i));
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last) << i;
    last = at;
  }
  const size_t banner = text.find("JOV: ======  SDK APP ID:  1400000001\n");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_GT(banner, last);
  EXPECT_GT(text.find("after init"), banner);
}

TEST_F(LoggerTest, Banner) {
  DeviceInfo device;
  device.device_type = "iPhone12,1";
  device.device_id = "dev-1";
  device.system_version = "14.2";
  config()->SetDeviceInfo(device);
  logger()->Init(log_dir_);
  const std::string separator = "JOV: " + std::string(74, '=') + "\n";
  const std::string expected =
      separator + "JOV: ======  SDK APP ID:  1400000001\n" +
      "JOV: ======  SDK Version: 5.0.0\n" + "JOV: ======  Platform:    IOS\n" +
      "JOV: ======  Device Type: iPhone12,1\n" +
      "JOV: ======  Device ID:   dev-1\n" + "JOV: ======  System Ver:  14.2\n" +
      "JOV: ======  Process ID:  " + std::to_string(getpid()) + "\n" +
      "JOV: ======  Init Path:   " + temp_.path() + "\n" +
      "JOV: ======  Log Path:    " + log_dir_ + "\n" + separator;
  EXPECT_EQ(logger()->GetLogIntroductionForTesting(), expected);
  // At the first Init the level is still 0: the banner reaches the file only.
  EXPECT_NE(FileText().find(expected), std::string::npos);
}

TEST_F(LoggerTest, InitTwiceOnTheSameDirectoryWritesOneBanner) {
  logger()->Init(log_dir_);
  logger()->Init(log_dir_);
  const std::string text = FileText();
  const std::string mark = "SDK APP ID:";
  const size_t first = text.find(mark);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(mark, first + 1), std::string::npos);
}

TEST_F(LoggerTest, InitOnAnotherDirectoryMovesTheFileLogger) {
  logger()->Init(log_dir_);
  JOV_LOG(kInfo, "in the first directory");
  const std::string second = temp_.path() + "/log2";
  logger()->Init(second);
  JOV_LOG(kInfo, "in the second directory");
  logger()->Uninit();

  std::string first_text;
  for (const std::string& file : ListLogFiles(log_dir_))
    first_text += DecodeLogFile(file);
  std::string second_text;
  for (const std::string& file : ListLogFiles(second))
    second_text += DecodeLogFile(file);
  EXPECT_NE(first_text.find("in the first directory"), std::string::npos);
  EXPECT_EQ(first_text.find("in the second directory"), std::string::npos);
  EXPECT_NE(second_text.find("in the second directory"), std::string::npos);
  EXPECT_NE(second_text.find("Log Path:    " + second), std::string::npos);
}

TEST_F(LoggerTest, LinesAfterUninitWaitForTheNextInit) {
  logger()->Init(log_dir_);
  logger()->Uninit();
  JOV_LOG(kWarn, "while closed");
  EXPECT_EQ(LoggerTestPeer::Pending(logger()).size(), 1u);
  logger()->Init(log_dir_);
  EXPECT_NE(FileText().find("while closed"), std::string::npos);
}

TEST_F(LoggerTest, LogDirectoryIsPrivate) {
  logger()->Init(log_dir_);
  struct stat st;
  ASSERT_EQ(stat(log_dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Lines written by other threads while Init runs all reach the file: none is
// lost between the pending list and the opening file logger.
TEST_F(LoggerTest, NoLineLostWhileInitRuns) {
  // Every line is written while Init runs or just before it. At most 100 are
  // written in all, so the pending list's cap never drops one: a line may
  // only go missing if Init itself loses it.
  constexpr int kThreads = 4;
  constexpr int kLines = 25;
  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      ++ready;
      while (!go.load())
        std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) {
        JOV_LOG(kInfo, util::FormatString("w%d-%04d", t, i));
        if (i % 5 == 0)
          std::this_thread::yield();
      }
    });
  }
  while (ready.load() < kThreads)
    std::this_thread::yield();
  go.store(true);
  logger()->Init(log_dir_);
  for (std::thread& writer : writers)
    writer.join();

  const std::string text = FileText();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      EXPECT_NE(text.find(util::FormatString("w%d-%04d\n", t, i)),
                std::string::npos)
          << t << " " << i;
    }
  }
}

// ---- Keeping seven files ----

TEST_F(LoggerTest, InitKeepsTheSevenNewestLogFiles) {
  const std::vector<std::string> files = MakeLogFiles(9, "day ");
  WriteFile(log_dir_ + "/other.vorrel", "not a log");
  // A link that sorts after every log file: if it were counted, one more
  // real file would go.
  const std::string outside = temp_.path() + "/outside.txt";
  WriteFile(outside, "keep me");
  ASSERT_EQ(symlink(outside.c_str(), (log_dir_ + "/pelix_Z.vorrel").c_str()),
            0);

  logger()->Init(log_dir_);
  EXPECT_FALSE(Exists(files[0]));
  EXPECT_FALSE(Exists(files[1]));
  for (int i = 2; i < 9; ++i)
    EXPECT_TRUE(Exists(files[i])) << files[i];
  EXPECT_TRUE(Exists(log_dir_ + "/other.vorrel"));
  EXPECT_TRUE(Exists(log_dir_ + "/pelix_Z.vorrel"));
  EXPECT_EQ(ReadWholeFile(outside), "keep me");

  const std::set<std::string> listed = logger()->GetLogFilesForTesting();
  EXPECT_EQ(listed.count(log_dir_ + "/pelix_Z.vorrel"), 0u);
  EXPECT_EQ(listed.count(log_dir_ + "/other.vorrel"), 0u);
}

TEST_F(LoggerTest, LinkedLogDirectoryIsNotListed) {
  MakeLogFiles(2, "x");
  const std::string link = temp_.path() + "/linked";
  ASSERT_EQ(symlink(log_dir_.c_str(), link.c_str()), 0);
  logger()->Init(link);
  EXPECT_TRUE(logger()->GetLogFilesForTesting().empty());
}

// ---- The archive ----

TEST_F(LoggerTest, ArchiveHoldsTheFilesReadBackWithUnzip) {
  LogIn();
  logger()->Init(temp_.path() + "/unused");
  logger()->Uninit();
  std::string random(200000, '\0');
  for (size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<char>((i * 2654435761u) >> 13);
  mkdir(log_dir_.c_str(), 0700);
  const std::string a = log_dir_ + "/pelix_C_20210101.vorrel";
  const std::string b = log_dir_ + "/pelix_C_20210102.vorrel";
  WriteFile(a, random);
  WriteFile(b, "second file");
  logger()->Init(log_dir_);

  setenv("TZ", "UTC", 1);
  tzset();
  std::string zip;
  Logger::PackedFiles packed;
  ASSERT_TRUE(logger()->CompressLogFilesForTesting({a, b}, &zip, 1700000000, 0,
                                                   &packed));
  EXPECT_EQ(zip, log_dir_ + "/pelix_144115200000000001_19700101000000_" +
                     "20231114221320.zip");
  struct stat st;
  ASSERT_EQ(stat(zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::map<std::string, std::string> entries = ReadZip(zip);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("pelix_C_20210101.vorrel"), random);
  EXPECT_EQ(entries.at("pelix_C_20210102.vorrel"), "second file");
  EXPECT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[a], random.size());
}

TEST_F(LoggerTest, ArchiveStopsAtAFileThatCannotBeOpened) {
  LogIn();
  const std::vector<std::string> files = MakeLogFiles(3, "content ");
  logger()->Init(log_dir_);
  unlink(files[1].c_str());
  std::string zip;
  Logger::PackedFiles packed;
  ASSERT_TRUE(logger()->CompressLogFilesForTesting(
      {files[0], files[1], files[2]}, &zip, 5000, 0, &packed));
  const std::map<std::string, std::string> entries = ReadZip(zip);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->second, "content 1");
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed.begin()->first, files[0]);
}

TEST_F(LoggerTest, NoArchiveWithoutATicket) {
  const std::vector<std::string> files = MakeLogFiles(1, "x");
  logger()->Init(log_dir_);
  std::string zip;
  EXPECT_FALSE(
      logger()->CompressLogFilesForTesting({files[0]}, &zip, 1, 0, nullptr));
  EXPECT_TRUE(zip.empty());
}

// ---- Uploads ----

TEST_F(LoggerTest, RequestsWithinThirtySecondsMakeOneUpload) {
  LogIn();
  MakeLogFiles(2, "x");
  logger()->Init(log_dir_);
  logger()->UploadLogFile();
  clock_->Advance(10000);
  logger()->UploadLogFile();
  clock_->Advance(29999);
  EXPECT_TRUE(uploader_.calls.empty());
  clock_->Advance(1);
  ASSERT_EQ(uploader_.calls.size(), 1u);
  clock_->Advance(100000);
  EXPECT_EQ(uploader_.calls.size(), 1u);
}

// Runs the upload with the last upload |ago| seconds before the server time;
// retried when the clock's second changes mid-way, so the gap is exact.
bool UploadsAfter(uint32_t ago, FakeUploader* uploader) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    uploader->calls.clear();
    const uint64_t before = basic::time::GetSyncTime();
    SystemConfig::GetInstance()->SetLogLastUploadTime(
        static_cast<uint32_t>(before - ago));
    Logger::GetInstance()->InternalUploadLogFileForTesting();
    if (basic::time::GetSyncTime() == before)
      return !uploader->calls.empty();
    for (size_t i = 0; i < uploader->calls.size(); ++i)
      uploader->Answer(i, 1);
  }
  ADD_FAILURE() << "clock kept moving";
  return false;
}

TEST_F(LoggerTest, AtMostOneUploadInTwoHours) {
  LogIn();
  MakeLogFiles(1, "x");
  logger()->Init(log_dir_);
  // The server's clock runs a day ahead of this one.
  basic::time::SetSyncTimeDiff(86400);
  EXPECT_FALSE(UploadsAfter(7199, &uploader_));
  EXPECT_TRUE(UploadsAfter(7200, &uploader_));
  basic::time::SetSyncTimeDiff(0);
}

TEST_F(LoggerTest, SuccessfulUploadRemovesThePackedFilesAndRecordsTheTime) {
  LogIn();
  const std::vector<std::string> files = MakeLogFiles(3, "x");
  logger()->Init(log_dir_);
  logger()->Uninit();  // The files no longer grow.
  config()->SetLogLastUploadTime(0);
  const uint64_t now = basic::time::GetSyncTime();
  logger()->InternalUploadLogFileForTesting();
  ASSERT_EQ(uploader_.calls.size(), 1u);
  const std::string zip = uploader_.calls[0].path;
  EXPECT_EQ(zip.rfind(log_dir_ + "/pelix_144115200000000001_", 0), 0u);
  EXPECT_TRUE(Exists(zip));
  // Recorded when the upload starts, on the thread that runs it.
  EXPECT_GE(config()->GetLogLastUploadTime(), static_cast<uint32_t>(now));
  const uint32_t recorded = config()->GetLogLastUploadTime();

  // A file that grew after packing holds lines the archive lacks.
  WriteFile(files[2], "x3 and more");
  // A second request while the upload runs does not start another.
  logger()->InternalUploadLogFileForTesting();
  EXPECT_EQ(uploader_.calls.size(), 1u);

  uploader_.Answer(0, 0);
  EXPECT_FALSE(Exists(files[0]));
  EXPECT_FALSE(Exists(files[1]));
  EXPECT_TRUE(Exists(files[2]));
  EXPECT_FALSE(Exists(zip));
  EXPECT_EQ(config()->GetLogLastUploadTime(), recorded);
}

// The completion may come on the uploader's own thread: it removes files
// only and leaves the settings (and their save timer) alone.
TEST_F(LoggerTest, CompletionOnAnotherThreadTouchesNoSetting) {
  LogIn();
  logger()->Init(log_dir_);
  logger()->Uninit();
  for (int code : {0, 6008}) {
    SCOPED_TRACE(code);
    MakeLogFiles(1, "x");
    config()->SetLogLastUploadTime(0);
    const size_t index = uploader_.calls.size();
    logger()->InternalUploadLogFileForTesting();
    ASSERT_EQ(uploader_.calls.size(), index + 1);
    const uint32_t recorded = config()->GetLogLastUploadTime();
    EXPECT_NE(recorded, 0u);
    const int starts = clock_->starts;
    std::thread([&] { uploader_.Answer(index, code); }).join();
    EXPECT_EQ(clock_->starts, starts);
    EXPECT_EQ(config()->GetLogLastUploadTime(), recorded);
    // The next upload waits for the interval, whatever the outcome.
    logger()->InternalUploadLogFileForTesting();
    EXPECT_EQ(uploader_.calls.size(), index + 1);
  }
}

TEST_F(LoggerTest, FailedUploadKeepsTheFilesAndHoldsBackTheNext) {
  LogIn();
  const std::vector<std::string> files = MakeLogFiles(2, "x");
  logger()->Init(log_dir_);
  logger()->Uninit();
  config()->SetLogLastUploadTime(0);
  logger()->InternalUploadLogFileForTesting();
  ASSERT_EQ(uploader_.calls.size(), 1u);
  const std::map<std::string, std::string> entries = [&] {
    const std::string copy = temp_.path() + "/copy.zip";
    WriteFile(copy, uploader_.calls[0].archive);
    return ReadZip(copy);
  }();
  // The two files and the file logger's own file of today.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.count("pelix_C_20210101.vorrel"), 1u);
  EXPECT_EQ(entries.count("pelix_C_20210102.vorrel"), 1u);
  const std::string zip = uploader_.calls[0].path;

  const uint32_t recorded = config()->GetLogLastUploadTime();
  EXPECT_NE(recorded, 0u);
  uploader_.Answer(0, 6008);
  EXPECT_TRUE(Exists(files[0]));
  EXPECT_TRUE(Exists(files[1]));
  EXPECT_FALSE(Exists(zip));
  EXPECT_EQ(config()->GetLogLastUploadTime(), recorded);

  // No retry before the interval has passed.
  logger()->InternalUploadLogFileForTesting();
  EXPECT_EQ(uploader_.calls.size(), 1u);
  config()->SetLogLastUploadTime(0);
  logger()->InternalUploadLogFileForTesting();
  EXPECT_EQ(uploader_.calls.size(), 2u);
}

// Packing the archive reads every log file and may take long: it runs on a
// thread of its own while the asking thread goes on, and the upload starts
// back on the asking thread.
TEST_F(LoggerTest, PackingRunsOffTheAskingThread) {
  imnet::test::TestIOLoop loop;
  testing::ScopedBlockingTaskGate gate;
  LogIn();
  MakeLogFiles(2, "x");
  logger()->Init(log_dir_);
  logger()->Uninit();
  config()->SetLogLastUploadTime(0);
  logger()->InternalUploadLogFileForTesting();
  ASSERT_TRUE(testing::WaitForArrivals(&loop, 1));
  EXPECT_TRUE(testing::RunsATimer(&loop));
  EXPECT_EQ(0, testing::TestGate::Get()->gave_up());
  EXPECT_TRUE(uploader_.calls.empty());
  // A request while packing runs does not pack again.
  logger()->InternalUploadLogFileForTesting();

  testing::TestGate::Get()->LetThrough(1);
  ASSERT_TRUE(loop.RunUntil([this] { return !uploader_.calls.empty(); }));
  EXPECT_TRUE(testing::WaitForBlockingTasks(&loop));
  ASSERT_EQ(uploader_.calls.size(), 1u);
  EXPECT_EQ(uploader_.calls[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(uploader_.calls[0].archive.empty());
  EXPECT_NE(config()->GetLogLastUploadTime(), 0u);
  uploader_.Answer(0, 0);
}

TEST_F(LoggerTest, NoUploadWithoutFilesOrTicket) {
  logger()->Init(log_dir_);
  logger()->Uninit();
  config()->SetLogLastUploadTime(0);
  logger()->InternalUploadLogFileForTesting();  // No file at all.
  EXPECT_TRUE(uploader_.calls.empty());
  MakeLogFiles(1, "x");
  logger()->InternalUploadLogFileForTesting();  // No ticket.
  EXPECT_TRUE(uploader_.calls.empty());
  EXPECT_EQ(config()->GetLogLastUploadTime(), 0u);
}

TEST_F(LoggerTest, UploadThroughTheStorageHelperFailsCleanly) {
  LogIn();
  const std::vector<std::string> files = MakeLogFiles(1, "x");
  logger()->Init(log_dir_);
  logger()->Uninit();
  logger()->SetUploaderForTesting(nullptr);  // The real VardoHelper.
  config()->SetLogLastUploadTime(0);
  logger()->InternalUploadLogFileForTesting();
  // With no task runner on this thread the helper answers at once.
  EXPECT_TRUE(Exists(files[0]));
  EXPECT_NE(config()->GetLogLastUploadTime(), 0u);
  for (const std::string& name : logger()->GetLogFilesForTesting())
    EXPECT_EQ(name.find(".zip"), std::string::npos);
  // The archive is gone.
  bool zip_left = false;
  if (DIR* dir = opendir(log_dir_.c_str())) {
    while (struct dirent* entry = readdir(dir))
      zip_left |= std::string(entry->d_name).find(".zip") != std::string::npos;
    closedir(dir);
  }
  EXPECT_FALSE(zip_left);
}

}  // namespace
}  // namespace common
}  // namespace im
