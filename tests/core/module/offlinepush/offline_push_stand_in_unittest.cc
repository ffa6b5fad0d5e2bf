// OfflinePushManager end to end: the five commands between the process-wide
// long connection and the stand-in service, which records what each set.

#include "core/module/offlinepush/offline_push_manager.h"

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/module_test_support.h"
#include "tests/core/module/offlinepush/offline_push_test_util.h"
#include "tests/service/push_registration_service.h"

namespace im {
namespace offlinepush {
namespace {

using jov_stand_in::PushRegistrationService;
using jov_stand_in::ScriptedAnswer;

// The one completion of an operation.
struct Outcome {
  int runs = 0;
  // Starts at -1 so that an operation that did not complete cannot pass for success, which is 0.
  int code = -1;
  std::string message;
  // Filled by RecordConfig only; for the other operations it keeps its defaults.
  OfflinePushConfig config;
};

using ::im::test::MakeOfflinePushConfig;

class OfflinePushStandInTest : public test::StandInModuleTest {
 protected:
  // The base fixture is set up before the manager and torn down after it. iOS is the starting
  // platform, so requests carry a platform field unless a test changes it.
  void SetUp() override {
    StandInModuleTest::SetUp();
    manager_ = std::make_unique<OfflinePushManager>();
    manager_->Init();
    UsePlatform(Platform::kIOS);
  }

  void TearDown() override {
    // A test may already have destroyed the manager, as ACompletionOutlivesTheManager does.
    if (manager_)
      manager_->Uninit();
    manager_.reset();
    StandInModuleTest::TearDown();
  }

  // This changes process-wide state that outlasts the test, which is why SetUp sets the platform
  // again.
  static void UsePlatform(Platform platform) {
    DeviceInfo device;
    device.device_id = "dev";
    device.platform = platform;
    common::SystemConfig::GetInstance()->SetDeviceInfo(device);
  }

  // The callback and the waiter share the outcome, so a completion that arrives after the wait was
  // given up still writes to live memory. Wake is called last, when the outcome is complete.
  static OfflinePushManager::Callback<> Record(
      std::shared_ptr<Outcome> outcome) {
    return imbase::BindOnce(
        [](std::shared_ptr<Outcome> outcome, const int& code,
           const std::string& message) {
          ++outcome->runs;
          outcome->code = code;
          outcome->message = message;
          imnet::test::TestIOLoop::Wake();
        },
        outcome);
  }
  static OfflinePushManager::Callback<const OfflinePushConfig&> RecordConfig(
      std::shared_ptr<Outcome> outcome) {
    return imbase::BindOnce(
        [](std::shared_ptr<Outcome> outcome, const int& code,
           const std::string& message, const OfflinePushConfig& config) {
          ++outcome->runs;
          outcome->code = code;
          outcome->message = message;
          outcome->config = config;
          imnet::test::TestIOLoop::Wake();
        },
        outcome);
  }

  // Runs |operation| with a recording completion and waits for it.
  Outcome Await(
      const std::function<void(std::shared_ptr<Outcome>)>& operation) {
    // EXPECT is used because ASSERT cannot return from a function with a result. After a timeout
    // the caller gets an outcome with code -1 and zero runs, and both expectations have failed.
    // The second one also catches a completion that ran twice before the wait ended.
    auto outcome = std::make_shared<Outcome>();
    operation(outcome);
    EXPECT_TRUE(loop_->RunUntil([outcome] { return outcome->runs > 0; }));
    EXPECT_EQ(outcome->runs, 1);
    return *outcome;
  }

  // The lambda can capture by reference because Await calls it before returning; only the outcome
  // has to live longer.
  Outcome SetToken(const OfflinePushToken& token) {
    return Await([&](std::shared_ptr<Outcome> outcome) {
      manager_->SetOfflinePushToken(token, Record(outcome));
    });
  }
  Outcome SetConfig(const OfflinePushConfig& config) {
    return Await([&](std::shared_ptr<Outcome> outcome) {
      manager_->SetOfflinePushConfig(config, Record(outcome));
    });
  }
  Outcome GetConfig() {
    return Await([&](std::shared_ptr<Outcome> outcome) {
      manager_->GetOfflinePushConfig(RecordConfig(outcome));
    });
  }
  // The arguments follow the reserved numbers, not the wire: Background(7, 3, 9) arrives as field
  // 1 = 3, field 2 = 9 and field 5 = 7.
  Outcome Background(uint32_t first, uint32_t unread, uint32_t third) {
    EnterBackgroundParam param;
    param.reserved_number_1 = first;
    param.unread_count = unread;
    param.reserved_number_2 = third;
    return Await([&](std::shared_ptr<Outcome> outcome) {
      manager_->EnterBackground(param, Record(outcome));
    });
  }
  Outcome Foreground(uint32_t value) {
    EnterForegroundParam param;
    param.reserved_number = value;
    return Await([&](std::shared_ptr<Outcome> outcome) {
      manager_->EnterForeground(param, Record(outcome));
    });
  }

  // Held by pointer so that a test can destroy the manager while a request is under way.
  std::unique_ptr<OfflinePushManager> manager_;
};

TEST_F(OfflinePushStandInTest, TheTokenReachesTheServiceAndNeverTheLog) {
  LogIn("me", false);
  // Protocol traces go to the console only.
  common::Logger* logger = common::Logger::GetInstance();
  // The logger is shared by the whole process, so the level is put back below, before the first
  // assertion that could leave the test early.
  logger->SetLevel(LogLevel::kTest);
  logger->SetConsolePrint(true);
  ::testing::internal::CaptureStdout();
  OfflinePushToken token;
  token.business_id = 12345;
  // The raw bytes and their hex spelling are both easy to search for, and the log is checked for
  // each form.
  token.device_token = "\xDE\xAD\xBE\xEF\xCA\xFE";
  token.device_brand = 1000;
  // SetToken waits for the reply, so the captured output holds the request trace as well as the
  // response trace.
  const Outcome outcome = SetToken(token);
  const std::string log = ::testing::internal::GetCapturedStdout();
  logger->SetLevel(LogLevel::kNone);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.message, "OK");

  const std::vector<PushRegistrationService::TokenRegistration> tokens =
      pushes_->tokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].user_id, "me");
  EXPECT_EQ(tokens[0].first, "");
  EXPECT_EQ(tokens[0].third, 1u);
  EXPECT_EQ(tokens[0].sdk_app_id, kAppId);
  EXPECT_EQ(tokens[0].business_id, 12345u);
  EXPECT_EQ(tokens[0].device_brand, 1000u);
  EXPECT_EQ(tokens[0].device_token, token.device_token);

  // Finding the traces shows that logging was on; without this the searches for the token would
  // also succeed on an empty log.
  EXPECT_NE(log.find("request|command:im_open_status.stat_settoken"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("response|error code:0"), std::string::npos);
  EXPECT_EQ(log.find("deadbeefcafe"), std::string::npos) << log;
  EXPECT_EQ(log.find(token.device_token), std::string::npos);
}

// The platform goes on the wire as 1 for iOS and 2 for Android and is left
// out otherwise; what is set is what the get answers.
TEST_F(OfflinePushStandInTest, PushSoundsAndThePlatformField) {
  LogIn("me", false);
  // The service knows users by tiny id, and the query is expected to carry the one of the
  // logged-in user.
  const uint64_t me = login_->TinyIdOf("me");
  struct Case {
    Platform platform;
    std::optional<uint32_t> wire;
  } cases[] = {
      {Platform::kIOS, 1},
      {Platform::kAndroid, 2},
      {Platform::kWindows, std::nullopt},
      {Platform::kWeb, std::nullopt},
  };
  // The service keeps its records across the rounds, so round n looks at entry n and expects n + 1
  // entries in total.
  size_t request = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.platform));
    UsePlatform(c.platform);
    Outcome outcome = SetConfig(MakeOfflinePushConfig(1, "a", "", "c"));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.message, "OK");
    // This is a copy, so the reference taken into it below stays valid while further requests are
    // made.
    const auto settings = pushes_->sound_settings();
    ASSERT_EQ(settings.size(), request + 1);
    const PushRegistrationService::SoundSetting& set = settings[request];
    EXPECT_EQ(set.platform, c.wire);
    ASSERT_TRUE(set.settings);
    EXPECT_EQ(set.settings->open_flag, 1u);
    EXPECT_EQ(set.settings->sound_1, "a");
    // The empty second sound is absent on the wire, not sent as an empty string; the get further
    // down turns the absence back into "".
    EXPECT_EQ(set.settings->sound_2, std::nullopt);
    EXPECT_EQ(set.settings->sound_3, "c");

    outcome = GetConfig();
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.message, "OK");
    EXPECT_EQ(outcome.config.open_offline_push, 1);
    EXPECT_EQ(outcome.config.push_sound_1, "a");
    EXPECT_EQ(outcome.config.push_sound_2, "");
    EXPECT_EQ(outcome.config.push_sound_3, "c");
    const auto queries = pushes_->sound_queries();
    ASSERT_EQ(queries.size(), request + 1);
    EXPECT_EQ(queries[request].tiny_id, me);
    EXPECT_EQ(queries[request].platform, c.wire);
    ++request;
  }

  // Nothing to set: the settings record is left out; the get then answers
  // the defaults.
  UsePlatform(Platform::kIOS);
  EXPECT_EQ(SetConfig(MakeOfflinePushConfig(0, "", "", "")).code, 0);
  EXPECT_EQ(pushes_->sound_settings().back().platform, 1u);
  // Flag 0 and three empty sounds leave nothing to send, but the platform still goes out.
  EXPECT_FALSE(pushes_->sound_settings().back().settings);
  // The sounds stored in the loop must be gone: a set without a record clears them instead of
  // leaving them as they were.
  const Outcome cleared = GetConfig();
  EXPECT_EQ(cleared.code, 0);
  EXPECT_EQ(cleared.config.open_offline_push, 0);
  EXPECT_EQ(cleared.config.push_sound_1, "");
}

TEST_F(OfflinePushStandInTest, BackgroundAndForeground) {
  LogIn("me", false);
  EXPECT_EQ(Background(0, 5, 0).code, 0);
  EXPECT_EQ(Background(7, 3, 9).code, 0);
  EXPECT_EQ(Foreground(0).code, 0);
  const auto reports = pushes_->state_reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].command, "im_open_status.stat_background");
  EXPECT_EQ(reports[0].user_id, "me");
  // The map goes from field number to value. The zeros for fields 2 and 5 are listed because they
  // are sent explicitly.
  EXPECT_EQ(reports[0].fields,
            (std::map<uint32_t, uint32_t>{{1, 5}, {2, 0}, {5, 0}}));
  // Three different numbers make a swap of the two reserved fields visible.
  EXPECT_EQ(reports[1].fields,
            (std::map<uint32_t, uint32_t>{{1, 3}, {2, 9}, {5, 7}}));
  EXPECT_EQ(reports[2].command, "im_open_status.stat_foreground");
  EXPECT_EQ(reports[2].fields, (std::map<uint32_t, uint32_t>{{1, 0}}));
}

// Every command reads its reply the same way.
TEST_F(OfflinePushStandInTest, RepliesOfEveryCommand) {
  LogIn("me", false);
  // Pairs the command under which an answer is scripted with the call that sends it; the two must
  // match or the script would not apply to the call.
  struct Operation {
    const char* command;
    std::function<Outcome()> run;
  } operations[] = {
      {jov_stand_in::kSetTokenCommand,
       [this] { return SetToken(OfflinePushToken()); }},
      {jov_stand_in::kSetPushSoundCommand,
       [this] { return SetConfig(MakeOfflinePushConfig(1, "s", "", "")); }},
      {jov_stand_in::kGetPushSoundCommand, [this] { return GetConfig(); }},
      {jov_stand_in::kBackgroundCommand,
       [this] { return Background(0, 1, 0); }},
      {jov_stand_in::kForegroundCommand, [this] { return Foreground(0); }},
  };
  // The first two cases tell apart an error in the reply's head from one reported by the
  // transport; both reach the caller with code and message unchanged. A success has the message OK
  // even when the reply carries none.
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    int code;
    std::string message;
  } cases[] = {
      {"result code", {ScriptedAnswer::kResultHead, 70, "busy"}, 70, "busy"},
      {"transport code",
       {ScriptedAnswer::kTransport, 9520, "timeout"},
       9520,
       "timeout"},
      {"empty body",
       {ScriptedAnswer::kRawBody, 0, "", ""},
       6001,
       "decode response failed"},
      {"not a message",
       {ScriptedAnswer::kRawBody, 0, "", "\xFF\xFF"},
       6001,
       "decode response failed"},
      // Field 3 alone: no result head counts as success.
      {"no head",
       {ScriptedAnswer::kRawBody, 0, "", std::string("\x1A\x03\x12\x01x", 5)},
       0,
       "OK"},
  };
  for (const Operation& operation : operations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(operation.command) + ": " + c.name);
      // The answer is scripted anew before each call, so a case does not depend on the one before.
      pushes_->Script(operation.command, c.answer);
      const Outcome outcome = operation.run();
      EXPECT_EQ(outcome.code, c.code);
      EXPECT_EQ(outcome.message, c.message);
      // Converted to a string to compare the text and not the pointers. Only the case without a
      // head succeeds, and its field 3 holds a record whose first sound is x.
      if (std::string(operation.command) ==
          jov_stand_in::kGetPushSoundCommand) {
        // A failure answers the default configuration.
        EXPECT_EQ(outcome.config.push_sound_1, c.code == 0 ? "x" : "");
      }
    }
  }
}

// The replies are handled without the manager: a completion still runs
// when the manager has gone.
TEST_F(OfflinePushStandInTest, ACompletionOutlivesTheManager) {
  LogIn("me", false);
  auto outcome = std::make_shared<Outcome>();
  // Await is not used here, since it would wait for the reply before the manager could be
  // destroyed.
  manager_->EnterForeground(EnterForegroundParam(), Record(outcome));
  // The manager goes without Uninit while the request is still open. The completion must then not
  // touch it, and the caller gets an ordinary success, not an abort.
  manager_.reset();
  ASSERT_TRUE(loop_->RunUntil([outcome] { return outcome->runs > 0; }));
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->message, "OK");
}

}  // namespace
}  // namespace offlinepush
}  // namespace im
