// Login, logout and kick-out through the engine: the retry after 6208, the
// ticket copy, the modules started for a new user and taken down once.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/jov_error_code.h"
#include "tests/core/module/engine/engine_test_support.h"

namespace im {
namespace test {
namespace {

using Calls = std::vector<std::string>;

const Calls kUserModulesInit = {
    "Services::StartQualityReport",      "Services::InitBigDataChannel",
    "RelationshipManager::Init",         "GroupManager::Init",
    "ConversationManager::Init",         "MessageCenter::Init",
    "ServerConfig::RequestServerConfig",
};

const Calls kUserModulesUninit = {
    "Services::StopQualityReport", "Services::UninitBigDataChannel",
    "RelationshipManager::Uninit", "GroupManager::Uninit",
    "ConversationManager::Uninit", "MessageCenter::Uninit",
};

// The calls of |calls| that appear in |wanted|, in their order.
Calls Only(const Calls& calls, const Calls& wanted) {
  Calls kept;
  for (const std::string& call : calls) {
    for (const std::string& one : wanted) {
      if (call == one) {
        kept.push_back(call);
        break;
      }
    }
  }
  return kept;
}

class EngineLoginTest : public EngineTest {
 protected:
  EngineLoginTest() { InitEngine(); }

  // A login completion that writes into the call log.
  IMCallback<> RecordingCompletion(Answers* answers) {
    return [this, answers](const int& code, const std::string& message) {
      log_.Add("caller heard " + std::to_string(code));
      answers->Add(code, message);
    };
  }
};

TEST_F(EngineLoginTest, RefusalWith6208IsRetriedOnceAndTheCallerHearsOnce) {
  struct Case {
    std::vector<int> module_answers;
    int expected_code;
    size_t expected_attempts;
  };
  const Case cases[] = {
      {{common::ERR_KICKED_OFF_BY_OTHER, common::ERR_SUCC}, 0, 2},
      {{common::ERR_KICKED_OFF_BY_OTHER, common::ERR_KICKED_OFF_BY_OTHER},
       common::ERR_KICKED_OFF_BY_OTHER,
       2},
      {{common::ERR_INVALID_PARAMETERS}, common::ERR_INVALID_PARAMETERS, 1},
  };
  services_->SetTicket("alice", 1001);
  for (const Case& test_case : cases) {
    log_.Clear();
    for (int code : test_case.module_answers)
      login_->ScriptLoginAnswer(code, code ? "refused" : "OK");
    Answers answers;
    engine()->Login("alice", "sig", answers.Make<>(), false);
    ASSERT_TRUE(answers.WaitFor(1));
    Flush();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.at(0).code, test_case.expected_code);
    EXPECT_EQ(log_.Count("IMLogin::Login alice sig"),
              test_case.expected_attempts);
  }
  EXPECT_TRUE(log_capture_.Contains("error_code:6208|error_message:refused"));
}

TEST_F(EngineLoginTest, AutomaticLoginIsNotRetried) {
  log_.Clear();
  login_->ScriptLoginAnswer(common::ERR_KICKED_OFF_BY_OTHER, "refused");
  Answers answers;
  engine()->AutoLogin("alice", answers.Make<>());
  ASSERT_TRUE(answers.WaitFor(1));
  Flush();
  EXPECT_EQ(answers.at(0).code, common::ERR_KICKED_OFF_BY_OTHER);
  EXPECT_EQ(log_.Filter("IMLogin::").size(), 1u);
}

// When the caller hears of a login, the engine has taken it on: after a
// success the user is current and the user's modules run (the
// synchronisation follows the caller), after a failure nobody is current.
TEST_F(EngineLoginTest, TheCallerHearsOnceTheEngineTookTheLoginOn) {
  services_->SetTicket("alice", 1001);
  login_->ScriptLoginAnswer(common::ERR_SUCC, "OK");
  log_.Clear();
  Answers answers;
  std::string user_heard = "unset";
  engine()->Login(
      "alice", "sig",
      [&](const int& code, const std::string& message) {
        user_heard = engine()->GetLoginUserID();
        log_.Add("caller heard " + std::to_string(code));
        answers.Add(code, message);
      },
      false);
  ASSERT_TRUE(answers.WaitFor(1));
  Flush();

  Calls expected = {"IMLogin::Login alice sig", "Services::SetLoginTimestamp"};
  expected.insert(expected.end(), kUserModulesInit.begin(),
                  kUserModulesInit.end());
  expected.push_back("caller heard 0");
  expected.push_back("ConversationManager::SynchronizeConversationList");
  EXPECT_EQ(log_.calls(), expected);
  EXPECT_EQ(user_heard, "alice");
  // Any thread reads the ticket copy.
  EXPECT_EQ(engine()->GetLoginUserID(), "alice");

  // The same user fails to log in again: nobody is current any more when
  // the caller hears, the user's modules have stopped (a later login of
  // another user opens another database under them), and nothing is
  // synchronised.
  login_->ScriptLoginAnswer(common::ERR_INVALID_PARAMETERS, "refused");
  log_.Clear();
  Answers failed;
  engine()->Login(
      "alice", "sig",
      [&](const int& code, const std::string& message) {
        user_heard = engine()->GetLoginUserID();
        failed.Add(code, message);
      },
      false);
  ASSERT_TRUE(failed.WaitFor(1));
  Flush();
  EXPECT_EQ(failed.at(0).code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(user_heard, "");
  expected = {"IMLogin::Login alice sig"};
  expected.insert(expected.end(), kUserModulesUninit.begin(),
                  kUserModulesUninit.end());
  EXPECT_EQ(log_.calls(), expected);

  // The next login takes the modules on again.
  login_->ScriptLoginAnswer(common::ERR_SUCC, "OK");
  log_.Clear();
  Answers again;
  engine()->Login(
      "alice", "sig",
      [&](const int& code, const std::string& message) {
        again.Add(code, message);
      },
      false);
  ASSERT_TRUE(again.WaitFor(1));
  Flush();
  EXPECT_EQ(Only(log_.calls(), kUserModulesInit), kUserModulesInit);
}

TEST_F(EngineLoginTest, SameUserAgainSynchronisesWithoutRestartingModules) {
  CompleteLogin("alice");
  CompleteLogin("alice");
  EXPECT_EQ(log_.Count("RelationshipManager::Init"), 1u);
  EXPECT_EQ(log_.Count("ServerConfig::RequestServerConfig"), 1u);
  // The second synchronisation follows the first.
  EXPECT_EQ(log_.Count("ConversationManager::SynchronizeConversationList"), 1u);
  RunOnLogicThread([this] {
    std::move(conversation_->sync_callbacks().front()).Run(0, "OK");
    conversation_->sync_callbacks().pop_front();
  });
  EXPECT_EQ(log_.Count("ConversationManager::SynchronizeConversationList"), 2u);
}

TEST_F(EngineLoginTest, AnotherUserAfterLogoutRestartsTheModules) {
  CompleteLogin("alice");
  RunOnLogicThread([this] {
    login_->set_user_id("");
    engine()->OnLogoutCompleted();
  });
  EXPECT_EQ(engine()->GetLoginUserID(), "");
  CompleteLogin("bob");
  EXPECT_EQ(Only(log_.calls(), kUserModulesInit).size(),
            2 * kUserModulesInit.size());
  EXPECT_EQ(engine()->GetLoginUserID(), "bob");
}

// A login that reports success but leaves no ticket is a failure: the
// caller hears so, no module starts, and the login module is asked to drop
// the user it holds.
TEST_F(EngineLoginTest, LoginWithoutTicketFailsForTheCaller) {
  services_->ClearTicket();
  login_->ScriptLoginAnswer(common::ERR_SUCC, "OK");
  log_.Clear();
  Answers answers;
  engine()->Login("alice", "sig", answers.Make<>(), false);
  ASSERT_TRUE(answers.WaitFor(1));
  Flush();
  EXPECT_EQ(answers.at(0).code, common::ERR_INTERNAL_ERROR);
  EXPECT_EQ(answers.at(0).message, "login success with invalid ticket");
  EXPECT_EQ(log_.calls(),
            (Calls{"IMLogin::Login alice sig", "IMLogin::Logout"}));
  EXPECT_EQ(engine()->GetLoginUserID(), "");
  EXPECT_TRUE(log_capture_.Contains("login success with invalid ticket"));
}

TEST_F(EngineLoginTest, LogoutTakesTheModulesDownBeforeTheCallerHears) {
  CompleteLogin("alice");
  log_.Clear();
  Answers answers;
  engine()->Logout(RecordingCompletion(&answers));
  Flush();
  // The login module ends a logout with its observer first, then the
  // caller.
  RunOnLogicThread([this] {
    login_->set_user_id("");
    engine()->OnLogoutCompleted();
    std::move(login_->pending().front()).Run(0, "OK");
    login_->pending().pop_front();
  });
  ASSERT_TRUE(answers.WaitFor(1));
  Calls expected = {"IMLogin::Logout"};
  expected.insert(expected.end(), kUserModulesUninit.begin(),
                  kUserModulesUninit.end());
  expected.push_back("caller heard 0");
  EXPECT_EQ(log_.calls(), expected);
  EXPECT_EQ(engine()->GetLoginUserID(), "");
}

// The login module announces a logout (its own or a kick-out's) before it
// closes the user's database: the modules stop there, so nothing they have
// under way reaches a closed store, and not again when the logout ends.
TEST_F(EngineLoginTest, TheModulesStopWhenALogoutStarts) {
  CompleteLogin("alice");
  log_.Clear();
  RunOnLogicThread([this] { engine()->OnLogoutStarted(); });
  EXPECT_EQ(log_.calls(), kUserModulesUninit);
  log_.Clear();
  RunOnLogicThread([this] {
    login_->set_user_id("");
    engine()->OnLogoutCompleted();
  });
  EXPECT_TRUE(log_.calls().empty());
  EXPECT_EQ(engine()->GetLoginUserID(), "");
}

// The login module reports a kick-out as a logout and as a kick-out; the
// modules go down once whichever comes first, and the observer hears after.
TEST_F(EngineLoginTest, KickOutTakesTheModulesDownOnce) {
  for (bool logout_first : {true, false}) {
    auto observer = std::make_shared<UserStatusRecorder>(&log_);
    engine()->SetUserStatusObserver(observer);
    CompleteLogin("alice");
    log_.Clear();
    RunOnLogicThread([this, logout_first] {
      login_->set_user_id("");
      if (logout_first)
        engine()->OnLogoutCompleted();
      engine()->OnKickout();
      if (!logout_first)
        engine()->OnLogoutCompleted();
    });
    Calls expected = kUserModulesUninit;
    expected.push_back("Services::ReportOnlineLog");
    expected.push_back("observer OnForceOffline");
    EXPECT_EQ(log_.calls(), expected) << "logout first: " << logout_first;
    EXPECT_EQ(engine()->GetLoginUserID(), "");
  }
  EXPECT_TRUE(log_capture_.Contains("force offline|loginStatus:logout"));
}

TEST_F(EngineLoginTest, KickOutWithoutObserverReportsNothing) {
  CompleteLogin("alice");
  auto observer = std::make_shared<UserStatusRecorder>(&log_);
  engine()->SetUserStatusObserver(observer);
  observer.reset();
  log_.Clear();
  RunOnLogicThread([this] { engine()->OnKickout(); });
  EXPECT_TRUE(log_.Filter("observer").empty());
  EXPECT_EQ(log_.Count("RelationshipManager::Uninit"), 1u);
}

TEST(ConvertLoginStatusTest, LogTexts) {
  EXPECT_EQ(ConvertLoginStatus(LoginStatus::kLogined), "logined");
  EXPECT_EQ(ConvertLoginStatus(LoginStatus::kLogining), "logining");
  EXPECT_EQ(ConvertLoginStatus(LoginStatus::kUnLogined), "logout");
  EXPECT_EQ(ConvertLoginStatus(LoginStatus::kLogouting), "logouting");
  EXPECT_EQ(ConvertLoginStatus(static_cast<LoginStatus>(0)), "");
}

}  // namespace
}  // namespace test
}  // namespace im
