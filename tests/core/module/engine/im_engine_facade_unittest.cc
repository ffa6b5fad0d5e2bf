// The process-wide facade with the library's own modules: each operation
// answers through it, once.

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/jov_error_code.h"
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

}  // namespace
}  // namespace test
}  // namespace im
