// The login module end to end: the engine with the library's own services
// and the real login module, connected to the stand-in service on loopback,
// logs users in with signatures the service issued, stays registered through
// a dropped connection, is forced offline, and logs out leaving no ticket.

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/systemconfig/system_config.h"
#include "core/module/engine/im_engine_impl.h"
#include "core/module/utility/module_util.h"
#include "tests/core/module/engine/engine_test_support.h"
#include "tests/service/login_service.h"
#include "tests/service/stand_in_service.h"

namespace im {
namespace test {
namespace {

using jov_stand_in::LoginService;
using jov_stand_in::StandInService;

constexpr uint32_t kAppId = 1400000001;
constexpr auto kWait = std::chrono::seconds(30);

// The events the host hears.
class HostEvents : public IMConnectionObserver,
                   public IMUserStatusObserver,
                   public EventLog {
 public:
  // The tests find events by these exact strings, through WaitFor and Count, so a changed string
  // has to change in the tests too.
  void OnConnecting() override { Add("connecting"); }
  void OnConnected() override { Add("connected"); }
  void OnConnectFailed(unsigned int code, const std::string& message) override {
    Add("connect failed");
  }
  void OnDisconnected() override { Add("disconnected"); }
  void OnForceOffline() override { Add("forced offline"); }
  void OnUserSigExpired() override { Add("signature expired"); }
};

// Each test gets its own service and engine. The helpers turn the engine's callback-style calls
// into blocking ones, so a test can act and then compare both sides: what the engine reports and
// what the login service recorded.
class LoginStandInTest : public ::testing::Test {
 protected:
  // The order matters. The login service is attached and the port is listening before the engine
  // starts to connect, and the observers are set before initialisation so that the first
  // "connected" is not missed. Waiting for that event means every test body starts on an
  // established connection.
  void SetUp() override {
    login_service_ = std::make_unique<LoginService>(&service_);
    ASSERT_TRUE(service_.Start());
    engine_.SetConnectionObserver(events_);
    engine_.SetUserStatusObserver(events_);
    // A fatal assertion inside a helper returns only from that helper; the macro makes SetUp stop
    // there as well.
    ASSERT_NO_FATAL_FAILURE(
        InitEngineForStandIn(&engine_, service_, "jov_login_stand_in", &dead_));
    ASSERT_TRUE(events_->WaitFor("connected"));
  }

  void TearDown() override {
    engine_.Uninit();
    // Queued behind the shutdown.
    Answers after;
    // Only the arrival of this answer matters, not its code: it shows that the shutdown queued
    // ahead has run, so the service is not stopped under an engine still closing down.
    engine_.Logout(after.Make<>());
    after.WaitFor(1);
    service_.Stop();
  }

  void OnLogicThread(std::function<void()> task) {
    // This has to return only after the task has run, because ReadIdentity passes a lambda that
    // writes to its own local variable by reference.
    RunOnLogicThreadOf(&engine_, std::move(task));
  }

  Answers::Answer Login(const std::string& user_id,
                        const std::string& user_sig) {
    Answers answers;
    // If no answer arrives in time, the caller gets a default-constructed Answer rather than one
    // from the engine.
    engine_.Login(user_id, user_sig, answers.Make<>(), false);
    if (!answers.WaitFor(1))
      return {};
    // The synchronisation the engine starts once the caller heard begins.
    OnLogicThread([] {});
    return answers.at(0);
  }

  Answers::Answer Logout() {
    Answers answers;
    engine_.Logout(answers.Make<>());
    if (!answers.WaitFor(1))
      return {};
    return answers.at(0);
  }

  std::string Sign(const std::string& user_id) {
    // Sign takes a lifetime in seconds counted from now, whereas Issue takes the absolute expiry
    // time.
    return login_service_->Sign(kAppId, user_id, 3600);
  }

  struct Identity {
    bool current_ticket = false;
    bool stored_ticket = false;
    uint64_t tiny_id = 0;
    std::string self_user_id;
    bool available = false;
  };
  // All values are read in one task on the logic thread, so they form a single snapshot and no
  // other task on that thread can change the state between two reads.
  Identity ReadIdentity(const std::string& user_id) {
    Identity identity;
    OnLogicThread([&] {
      common::SystemConfig* config = common::SystemConfig::GetInstance();
      identity.current_ticket = !!config->GetLoginUserTicket();
      // Only this lookup depends on the user_id argument; the other fields describe whoever is
      // logged in at that moment.
      identity.stored_ticket = !!config->GetTicket(user_id);
      identity.tiny_id = GetSelfTinyID();
      identity.self_user_id = GetSelfUserID();
      identity.available = IsLongConnectionAvailable();
    });
    return identity;
  }

  // Members are destroyed in reverse order, so the engine and the login service, which holds a
  // pointer to service_, both go before service_ does.
  StandInService service_;
  std::unique_ptr<LoginService> login_service_;
  imnet::test::ScopedFd dead_;
  IMEngineImpl engine_;
  std::shared_ptr<HostEvents> events_ = std::make_shared<HostEvents>();
};

TEST_F(LoginStandInTest, LogsInAndOutLeavingNoUsableTicket) {
  const Answers::Answer login = Login("alice", Sign("alice"));
  ASSERT_EQ(login.code, 0) << login.message;
  EXPECT_EQ(engine_.GetLoginStatus(), LoginStatus::kLogined);
  EXPECT_EQ(engine_.GetLoginUserID(), "alice");
  // A connection id of 0 means not registered. Checking right after the answer also shows that the
  // online registration is complete before the caller hears of success.
  EXPECT_NE(login_service_->OnlineConnectionOf("alice"), 0u);
  EXPECT_EQ(login_service_->issued_tickets(), 1);
  Identity identity = ReadIdentity("alice");
  EXPECT_TRUE(identity.current_ticket);
  EXPECT_EQ(identity.tiny_id, login_service_->TinyIdOf("alice"));
  EXPECT_EQ(identity.self_user_id, "alice");
  EXPECT_TRUE(identity.available);

  const Answers::Answer logout = Logout();
  EXPECT_EQ(logout.code, 0) << logout.message;
  // Registered offline before the caller heard.
  EXPECT_EQ(login_service_->OnlineConnectionOf("alice"), 0u);
  EXPECT_EQ(engine_.GetLoginStatus(), LoginStatus::kUnLogined);
  EXPECT_EQ(engine_.GetLoginUserID(), "");
  identity = ReadIdentity("alice");
  EXPECT_FALSE(identity.current_ticket);
  EXPECT_FALSE(identity.stored_ticket);
  EXPECT_EQ(identity.tiny_id, 0u);
  EXPECT_EQ(identity.self_user_id, "");

  // Nothing left to log in with automatically.
  Answers automatic;
  engine_.AutoLogin("", automatic.Make<>());
  ASSERT_TRUE(automatic.WaitFor(1));
  EXPECT_EQ(automatic.at(0).code, common::ERR_INVALID_PARAMETERS);
}

TEST_F(LoginStandInTest, RefusedSignaturesFailTheLogin) {
  struct Case {
    const char* name;
    std::string sig;
    int code;
    std::string message;
  };
  // Every case logs in as alice. Bob's signature is genuine but names the wrong user, so it counts
  // as invalid, not expired. The expired one is correctly signed for alice, but its expiry time of
  // 1000 seconds after the epoch is long past.
  const std::vector<Case> cases = {
      {"forged", "1893456000:00ff", LoginService::kUserSigInvalidCode,
       "user sig invalid"},
      {"another user's", Sign("bob"), LoginService::kUserSigInvalidCode,
       "user sig invalid"},
      {"expired", login_service_->signatures().Issue(kAppId, "alice", 1000),
       LoginService::kUserSigExpiredCode, "user sig expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answers::Answer login = Login("alice", c.sig);
    EXPECT_EQ(login.code, c.code);
    EXPECT_EQ(login.message, c.message);
    EXPECT_EQ(engine_.GetLoginStatus(), LoginStatus::kUnLogined);
    EXPECT_FALSE(ReadIdentity("alice").current_ticket);
  }
  // The refusals came from the ticket exchange itself, so no ticket was ever handed out for them.
  EXPECT_EQ(login_service_->issued_tickets(), 0);
  // A good one still logs in afterwards.
  EXPECT_EQ(Login("alice", Sign("alice")).code, 0);
}

TEST_F(LoginStandInTest, BackSignatureIsSentOnTheNextLogin) {
  login_service_->SetDemandBackSignature(true);
  // The first package carries no back signature: the service hands one out
  // and the login is to be tried again.
  const Answers::Answer first = Login("alice", Sign("alice"));
  // The engine does not retry by itself: the status 180 (0xB4) of the ticket exchange reaches the
  // caller as the login's code. The second Login succeeds because the value kept from the first
  // answer goes out with its package.
  EXPECT_EQ(first.code, 180);
  EXPECT_EQ(first.message, "rollback");
  EXPECT_EQ(engine_.GetLoginStatus(), LoginStatus::kUnLogined);
  const Answers::Answer second = Login("alice", Sign("alice"));
  EXPECT_EQ(second.code, 0) << second.message;
  EXPECT_NE(login_service_->OnlineConnectionOf("alice"), 0u);
  // Every package was sealed under the exchanged key.
  EXPECT_EQ(login_service_->clear_key_packages(), 0);
}

TEST_F(LoginStandInTest, SwitchesUsersAndLogsInAgain) {
  ASSERT_EQ(Login("alice", Sign("alice")).code, 0);
  const uint64_t connection = login_service_->OnlineConnectionOf("alice");
  // The same user again: registered on the same connection, no kick-out.
  ASSERT_EQ(Login("alice", Sign("alice")).code, 0);
  // The same connection id shows that the new ticket replaced the old one in place, without a
  // reconnect.
  EXPECT_EQ(login_service_->OnlineConnectionOf("alice"), connection);
  EXPECT_TRUE(login_service_->acks().empty());
  // Another user: alice goes offline first.
  ASSERT_EQ(Login("bob", Sign("bob")).code, 0);
  // No Logout was called in between; the engine itself ends alice's registration as part of bob's
  // login.
  EXPECT_EQ(login_service_->OnlineConnectionOf("alice"), 0u);
  EXPECT_EQ(login_service_->OnlineConnectionOf("bob"), connection);
  EXPECT_EQ(engine_.GetLoginUserID(), "bob");
  EXPECT_EQ(ReadIdentity("bob").tiny_id, login_service_->TinyIdOf("bob"));
  // A change of user made by the host must not be reported to it as being forced offline.
  EXPECT_EQ(events_->Count("forced offline"), 0);
}

TEST_F(LoginStandInTest, StaysRegisteredThroughADroppedConnection) {
  ASSERT_EQ(Login("alice", Sign("alice")).code, 0);
  const uint64_t first = login_service_->OnlineConnectionOf("alice");
  ASSERT_NE(first, 0u);
  service_.CloseConnection(first);
  // The connection comes back and the user is registered on it again.
  ASSERT_TRUE(login_service_->WaitUntil(
      [&] {
        // Both tests are needed: 0 is the gap in which nobody is registered, and the old id can
        // still be seen until the service has dealt with the close.
        const uint64_t now = login_service_->OnlineConnectionOf("alice");
        return now != 0 && now != first;
      },
      kWait));
  // The count is 2 because SetUp already consumed the first "connected"; waiting for one would
  // succeed at once without proving a reconnect.
  ASSERT_TRUE(events_->WaitFor("connected", 2));
  EXPECT_EQ(engine_.GetLoginStatus(), LoginStatus::kLogined);
  EXPECT_EQ(engine_.GetLoginUserID(), "alice");
  EXPECT_EQ(events_->Count("forced offline"), 0);
  EXPECT_EQ(Logout().code, 0);
  EXPECT_EQ(login_service_->OnlineConnectionOf("alice"), 0u);
}

TEST_F(LoginStandInTest, ForcedOfflineByALoginElsewhere) {
  ASSERT_EQ(Login("alice", Sign("alice")).code, 0);
  // The service pushes the forced-offline notice directly, so no second client is needed to play
  // the login elsewhere.
  login_service_->KickOut("alice");
  ASSERT_TRUE(events_->WaitFor("forced offline"));
  EXPECT_EQ(engine_.GetLoginStatus(), LoginStatus::kUnLogined);
  EXPECT_EQ(engine_.GetLoginUserID(), "");
  ASSERT_TRUE(login_service_->WaitUntil(
      [&] { return !login_service_->acks().empty(); }, kWait));
  // The acknowledgement is waited for separately, since the host's event and the reply to the
  // service travel different ways and either may be seen first.
  const LoginService::Ack ack = login_service_->acks()[0];
  EXPECT_NE(ack.sequence, 0u);
  EXPECT_EQ(ack.value, 1u);
  EXPECT_FALSE(ReadIdentity("alice").current_ticket);
  // The user can log in again.
  EXPECT_EQ(Login("alice", Sign("alice")).code, 0);
  // Still one after the new login: the push was reported once, and logging in again did not set
  // off another.
  EXPECT_EQ(events_->Count("forced offline"), 1);
}

}  // namespace
}  // namespace test
}  // namespace im
