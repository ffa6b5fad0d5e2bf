// The logger's upload of its zipped files, through the object-storage
// helper, the upload signature on the long connection and the loopback
// storage.

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/util/fake_delay_timer.h"
#include "tests/core/common/vardohelper/storage_test_fixture.h"
#include "tests/support/zip_reader.h"

namespace im {
namespace common {
namespace {

class LogUploadEndToEndTest : public testing::StorageTestBase {
 protected:
  void SetUp() override {
    StorageTestBase::SetUp();
    log_dir_ = temp_.path() + "/logs";
    clock_ = std::make_shared<testing::FakeClock>();
    Logger::GetInstance()->SetUploadTimerForTesting(
        std::make_unique<testing::FakeDelayTimer>(clock_));
  }

  void TearDown() override {
    Logger::GetInstance()->SetUploaderForTesting(nullptr);
    Logger::GetInstance()->Uninit();
    StorageTestBase::TearDown();
  }

  // The log files and archives in the log directory (the crash buffer
  // beside them stays).
  std::vector<std::string> LogsAndArchives() const {
    std::vector<std::string> names;
    for (const std::string& name : testing::ListDirectory(log_dir_)) {
      if (name.find(".vorrel") != std::string::npos ||
          name.find(".zip") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  }

  std::string log_dir_;
  std::shared_ptr<testing::FakeClock> clock_;
};

TEST_F(LogUploadEndToEndTest, TheStorageHoldsTheZipOfTheLogFiles) {
  Logger* logger = Logger::GetInstance();
  // The logger's own file of today, then two older ones beside it.
  logger->Init(log_dir_);
  logger->Uninit();
  const std::string older_a = Content(1, 150000);
  const std::string older_b = "a short file";
  WriteTempFile("logs/pelix_C_20210101.vorrel", older_a);
  WriteTempFile("logs/pelix_C_20210102.vorrel", older_b);
  std::map<std::string, std::string> expected;
  for (const std::string& path : logger->GetLogFilesForTesting())
    expected[path.substr(path.rfind('/') + 1)] = testing::ReadWholeFile(path);
  ASSERT_EQ(3u, expected.size());

  logger->SetUploaderForTesting(helper_.get());
  SystemConfig::GetInstance()->SetLogLastUploadTime(0);
  logger->UploadLogFile();
  clock_->Advance(Logger::kUploadDelayMs);

  // Done when the logger has removed what it uploaded, the archive included.
  ASSERT_TRUE(RunUntilPolled([this] {
    return LogsAndArchives().empty() && storage_->ObjectNames().size() == 1;
  })) << ::testing::PrintToString(LogsAndArchives());

  const std::string name = storage_->ObjectNames()[0];
  EXPECT_EQ(0u, name.find("pelix_" + std::to_string(kTinyId) + "_"));
  EXPECT_EQ(".zip", name.substr(name.size() - 4));
  const auto queries = signatures_->queries();
  ASSERT_EQ(1u, queries.size());
  EXPECT_EQ(name, queries[0].object_name);
  EXPECT_EQ(4u, queries[0].file_type);

  // What the storage holds unpacks to the log files.
  const std::string copy = WriteTempFile("stored.zip", *storage_->Object(name));
  EXPECT_EQ(expected, testing::ReadZip(copy));
  // Its length was stated.
  for (const auto& record : storage_->Records()) {
    if (record.step == jov_stand_in::ObjectStorageServer::Step::kPut) {
      EXPECT_EQ(std::to_string(storage_->Object(name)->size()),
                record.request.Header("Content-Length"));
    }
  }
}

TEST_F(LogUploadEndToEndTest, AFailedUploadKeepsTheLogFiles) {
  Logger* logger = Logger::GetInstance();
  logger->Init(log_dir_);
  logger->Uninit();
  WriteTempFile("logs/pelix_C_20210101.vorrel", "kept");
  const std::vector<std::string> files = LogsAndArchives();
  signatures_->FailNext(70001, "no uploads today");

  logger->SetUploaderForTesting(helper_.get());
  SystemConfig::GetInstance()->SetLogLastUploadTime(0);
  logger->UploadLogFile();
  clock_->Advance(Logger::kUploadDelayMs);
  // The archive goes; the files stay.
  ASSERT_TRUE(RunUntilPolled([this, files] {
    return signatures_->queries().size() == 1 && LogsAndArchives() == files;
  })) << ::testing::PrintToString(LogsAndArchives());
  EXPECT_TRUE(storage_->ObjectNames().empty());
}

}  // namespace
}  // namespace common
}  // namespace im
