#include "core/common/vardohelper/file_downloader.h"

#include <vector>

#include "base/bind.h"
#include "gtest/gtest.h"
#include "tests/base/test/mock_time_message_pump.h"
#include "tests/core/common/log/log_collector.h"

namespace im {
namespace common {
namespace {

TEST(FileDownloaderTest, ProgressIsLoggedSparinglyAndAlwaysPassedOn) {
  imbase::test::TestTickClock clock;
  clock.SetNowTicks(imbase::TimeTicks() + imbase::TimeDelta::FromSeconds(100));
  test::LogCollector log;
  auto downloader = imbase::MakeRefCounted<FileDownloader>(&clock);
  downloader->SetId(7);
  std::vector<uint64_t> passed;
  downloader->SetProgressCallback(imbase::BindRepeating(
      [](std::vector<uint64_t>* passed, uint64_t id, uint64_t done,
         uint64_t total) { passed->push_back(done); },
      &passed));

  // A report every 100 ms for 25 s; the last one is the whole.
  constexpr uint64_t kTotal = 250;
  std::vector<uint64_t> logged_at;
  for (uint64_t done = 1; done <= kTotal; ++done) {
    const size_t before = log.Count("downloading|id:7|");
    downloader->HandleDownloadProgressForTesting(done, kTotal);
    if (log.Count("downloading|id:7|") > before)
      logged_at.push_back(done);
    clock.Advance(imbase::TimeDelta::FromMilliseconds(100));
  }
  // The first report, the first more than 10 s after it, the first more than
  // 10 s after that, and the last.
  EXPECT_EQ((std::vector<uint64_t>{1, 102, 203, 250}), logged_at);
  EXPECT_TRUE(log.Has("downloading|id:7|250/250"));
  EXPECT_EQ(kTotal, passed.size());
}

TEST(FileDownloaderTest, CancelBeforeRunOnlyClearsTheFlag) {
  test::LogCollector log;
  auto downloader = imbase::MakeRefCounted<FileDownloader>();
  downloader->Cancel();
  EXPECT_FALSE(downloader->IsRunning());
  EXPECT_FALSE(log.Has("cancel download"));
}

}  // namespace
}  // namespace common
}  // namespace im
