// The process-wide facade with the library's own modules: each operation
// answers through it, once.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/jov_error_code.h"
#include "core/common/systemconfig/system_config.h"
#include "core/include/im_engine.h"
#include "tests/core/module/engine/engine_test_support.h"

namespace im {
namespace test {
namespace {

std::string MakeTempDir() {
  char pattern[] = "/tmp/jov_engine_facade.XXXXXX";
  const char* made = mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  return made ? made : "";
}

TEST(IMEngineFacadeTest, TheLibrarysModulesAnswerThroughTheFacade) {
  IMEngine* engine = IMEngine::GetInstance();
  EXPECT_EQ(engine, IMEngine::GetInstance());
  EXPECT_EQ(engine->GetSDKVersion(), "5.0.0");
  EXPECT_EQ(engine->GetLoginStatus(), LoginStatus::kUnLogined);

  const std::string directory = MakeTempDir();
  SDKConfig config;
  config.sdk_app_id = 1400000001;
  config.sdk_init_path = directory;
  config.log_setting.log_file_path = directory + "/log";
  config.log_setting.enable_console_log = false;
  engine->Init(config);

  Answers login;
  Answers conversations;
  Answers friends;
  // Refused by the login module before anything is sent.
  engine->Login("alice", "", login.Make<>());
  engine->GetConversationList(
      0, 20,
      conversations.Make<std::vector<std::unique_ptr<Conversation>>,
                         const uint64_t&, const bool&>());
  // Nobody can log in yet, so what needs a user answers "not login".
  engine->GetFriendList(friends.Make<const std::vector<FriendInfo>&>());
  ASSERT_TRUE(login.WaitFor(1));
  ASSERT_TRUE(conversations.WaitFor(1));
  ASSERT_TRUE(friends.WaitFor(1));
  EXPECT_EQ(login.at(0).code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(login.at(0).message, "empty userid or empty usersig");
  // No user database is open.
  EXPECT_EQ(conversations.at(0).code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(friends.at(0).code, common::ERR_NOT_LOGIN);
  EXPECT_EQ(engine->GetLoginUserID(), "");
  // Without read information, the user's own message counts as read.
  EXPECT_TRUE(engine->IsMessageSelfRead(MessageKey()));

  engine->Uninit();
  Answers logout;
  engine->Logout(logout.Make<>());
  ASSERT_TRUE(logout.WaitFor(1));
  EXPECT_EQ(logout.at(0).code, common::ERR_SDK_NOT_INITIALIZED);
  // Each operation answered once.
  EXPECT_EQ(login.size() + conversations.size() + friends.size(), 3u);
}

// A host that calls Uninit and ends the process at once keeps the settings
// it changed: the next start reads them.
TEST(IMEngineUninitTest, SettingsChangedBeforeUninitOutliveTheProcess) {
  // The child process runs this test again from its start; it finds the
  // directory its parent made in the environment.
  constexpr char kDirectoryVariable[] = "JOV_UNINIT_TEST_DIRECTORY";
  if (!getenv(kDirectoryVariable))
    setenv(kDirectoryVariable, MakeTempDir().c_str(), 1);
  const std::string directory = getenv(kDirectoryVariable);
  constexpr uint32_t kAppId = 1400000001;

  EXPECT_EXIT(
      {
        IMEngine* engine = IMEngine::GetInstance();
        SDKConfig config;
        config.sdk_app_id = kAppId;
        config.sdk_init_path = directory;
        config.log_setting.log_file_path = directory + "/log";
        config.log_setting.enable_console_log = false;
        engine->Init(config);
        // Answered on the logic thread, where the settings are changed.
        Answers logout;
        IMCallback<> answer = logout.Make<>();
        engine->Logout([answer](const int& code, const std::string& message) {
          common::SystemConfig::GetInstance()->SetLogLastUploadTime(4321);
          answer(code, message);
        });
        if (!logout.WaitFor(1))
          _exit(2);
        engine->Uninit();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  common::SystemConfig* settings = common::SystemConfig::GetInstance();
  EXPECT_TRUE(settings->Init(kAppId, directory, false));
  EXPECT_EQ(settings->GetLogLastUploadTime(), 4321u);
  settings->ResetForTesting();
  unsetenv(kDirectoryVariable);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace test
}  // namespace im
