// A program's life in two processes: the first initialises the settings and
// the logger on a logic thread, logs and changes settings, and shuts down; the
// second starts over on the same directory and finds its settings and both
// runs' lines in the log files.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/blocking_task.h"
#include "core/common/util/common_util.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_file_reader.h"
#include "tests/core/common/util/fake_delay_timer.h"
#include "tests/core/common/util/scoped_temp_dir.h"

namespace im {
namespace common {
namespace {

using testing::DecodeLogFile;
using testing::ListLogFiles;
using testing::ReadWholeFile;
using testing::ScopedTempDir;

constexpr uint32_t kAppId = 1400000042;
constexpr int kLines = 500;

// Runs |task| on |thread| and waits for it.
void RunOn(imbase::Thread* thread, imbase::OnceClosure task) {
  imbase::WaitableEvent done;
  thread->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(
                     [](imbase::OnceClosure task, imbase::WaitableEvent* done) {
                       std::move(task).Run();
                       done->Signal();
                     },
                     std::move(task), &done));
  done.Wait();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The first run. Returns the process exit code: 0 when every step held.
int FirstRun(const std::string& dir) {
  mkdir((dir + "/keys").c_str(), 0700);
  imbase::Thread logic("im_logic_thread");
  if (!logic.Start())
    return 10;
  const std::string settings = dir + "/pelix_config_" + std::to_string(kAppId);
  // The settings' save timer runs on a clock of the test's, used on the
  // logic thread only.
  auto clock = std::make_shared<testing::FakeClock>();
  RunOn(&logic,
        imbase::BindOnce(
            [](const std::string& dir,
               std::shared_ptr<testing::FakeClock> clock) {
              SystemConfig::GetInstance()->SetSaveTimerForTesting(
                  std::make_unique<testing::FakeDelayTimer>(clock));
              SystemConfig::GetInstance()->SetKeyStoreDirForTesting(dir +
                                                                    "/keys");
              SystemConfig::GetInstance()->Init(kAppId, dir, false);
              Logger::GetInstance()->Init(dir + "/log");
              for (int i = 0; i < kLines; ++i) {
                JOV_LOG(kInfo, util::FormatString("first run line %d of %d", i,
                                                  kLines));
              }
              auto ticket = imbase::MakeRefCounted<Ticket>();
              ticket->sdk_app_id = kAppId;
              ticket->user_id = "alice";
              ticket->tiny_id = 987654321;
              ticket->a2 = "a2-secret";
              ticket->d2 = "d2-secret";
              ticket->d2_key = "d2-key-secret";
              SystemConfig* config = SystemConfig::GetInstance();
              config->SetLoginUserTicket(ticket);
              config->SetLogLastUploadTime(1234);
              config->SetPushIPList("wifi",
                                    {util::MakeEndPoint("127.0.0.1", 8000)});
            },
            dir, clock));
  // The save comes on its own, 3 s after the last change, and is written on
  // a thread of its own.
  bool saved_early = true;
  RunOn(&logic, imbase::BindOnce(
                    [](testing::FakeClock* clock, const std::string& settings,
                       bool* saved_early) {
                      clock->Advance(SystemConfig::kSaveDelayMs - 1);
                      *saved_early = Exists(settings);
                      clock->Advance(1);
                    },
                    clock.get(), settings, &saved_early));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (util::GetBlockingTasksInFlightForTesting() != 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  const bool saved = Exists(settings);
  if (saved_early || !saved)
    return 11;
  RunOn(&logic, imbase::BindOnce([] {
    JOV_LOG(kWarn, "first run ends");
    Logger::GetInstance()->Uninit();
    SystemConfig::GetInstance()->Uninit();
  }));
  logic.Stop();
  return 0;
}

// The restart. Returns 0 when the settings came back.
int SecondRun(const std::string& dir) {
  imbase::Thread logic("im_logic_thread");
  if (!logic.Start())
    return 20;
  int result = 0;
  RunOn(
      &logic,
      imbase::BindOnce(
          [](const std::string& dir, int* result) {
            SystemConfig* config = SystemConfig::GetInstance();
            config->SetKeyStoreDirForTesting(dir + "/keys");
            if (!config->Init(kAppId, dir, false)) {
              *result = 21;
              return;
            }
            Logger::GetInstance()->Init(dir + "/log");
            scoped_refptr<Ticket> ticket = config->GetTicket("alice");
            if (!ticket || ticket->tiny_id != 987654321 ||
                ticket->a2 != "a2-secret" || ticket->d2 != "d2-secret" ||
                ticket->d2_key != "d2-key-secret") {
              *result = 22;
            } else if (config->GetLogLastUploadTime() != 1234) {
              *result = 23;
            } else if (config->GetPublicIPList("wifi").push_list.size() != 1) {
              *result = 24;
            }
            JOV_LOG(kInfo, "second run line");
            Logger::GetInstance()->Uninit();
            config->Uninit();
          },
          dir, &result));
  logic.Stop();
  return result;
}

int RunInChild(int (*run)(const std::string&), const std::string& dir) {
  const pid_t child = fork();
  if (child == 0)
    _exit(run(dir));
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

TEST(LoggerEndToEndTest, LogsAndSettingsSurviveARestart) {
  ScopedTempDir temp;
  ASSERT_TRUE(temp.valid());
  ASSERT_EQ(RunInChild(&FirstRun, temp.path()), 0);

  // One file a day: around midnight the lines may span two.
  const auto decode_all = [&] {
    std::vector<std::string> files = ListLogFiles(temp.path() + "/log");
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string& file : files) {
      bool complete = false;
      text += DecodeLogFile(file, &complete);
      EXPECT_TRUE(complete) << file;
    }
    return text;
  };
  std::string text = decode_all();
  EXPECT_NE(text.find("JOV: ======  SDK APP ID:  1400000042\n"),
            std::string::npos);
  size_t last = 0;
  for (int i = 0; i < kLines; ++i) {
    const size_t at =
        text.find(util::FormatString("|first run line %d of %d\n", i, kLines));
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last);
    last = at;
  }
  EXPECT_NE(text.find("first run ends"), std::string::npos);
  // The file holds no ticket secret in the clear.
  const std::string settings =
      ReadWholeFile(temp.path() + "/pelix_config_" + std::to_string(kAppId));
  EXPECT_NE(settings.find("alice"), std::string::npos);
  EXPECT_EQ(settings.find("secret"), std::string::npos);

  ASSERT_EQ(RunInChild(&SecondRun, temp.path()), 0);
  text = decode_all();
  EXPECT_NE(text.find("first run line 499 of 500"), std::string::npos);
  EXPECT_NE(text.find("second run line"), std::string::npos);
}

}  // namespace
}  // namespace common
}  // namespace im
