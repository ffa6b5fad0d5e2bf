// Several users end to end: the stand-in service runs in the test process,
// each user in a peer program of its own (tests/peer) driven through
// PeerProcess. The test process uses no engine of its own.

#include <stdint.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/config_service.h"
#include "tests/service/id_service.h"
#include "tests/service/login_service.h"
#include "tests/service/push_registration_service.h"
#include "tests/service/stand_in_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using jov_stand_in::LoginService;
using jov_stand_in::StandInService;

// The application id the peer program runs under.
constexpr uint32_t kAppId = 1400000001;
constexpr auto kWait = std::chrono::seconds(60);

// The peer's own codes (tests/peer/peer_commands.h).
constexpr int kUnknownCommand = -90001;
constexpr int kBadArguments = -90002;

class PeerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    login_ = std::make_unique<LoginService>(&service_);
    ids_ = std::make_unique<jov_stand_in::IdService>(&service_, login_.get());
    config_ =
        std::make_unique<jov_stand_in::ConfigService>(&service_, login_.get());
    push_ = std::make_unique<jov_stand_in::PushRegistrationService>(
        &service_, login_.get());
    ASSERT_TRUE(service_.Start());
  }

  void TearDown() override {
    // Peers first: they log out through the service.
    peers_.clear();
    service_.Stop();
  }

  // A started peer; null (the test has failed) when it did not start.
  PeerProcess* NewPeer(const std::string& label) {
    peers_.push_back(std::make_unique<PeerProcess>(
        label, service_.port(), service_.key_pair().PublicKeyHex()));
    return peers_.back()->Start() ? peers_.back().get() : nullptr;
  }

  std::string Sign(const std::string& user_id) {
    return login_->Sign(kAppId, user_id, 3600);
  }

  // The answer of "self".
  static void ExpectSelf(PeerProcess* peer,
                         const std::string& user_id,
                         const std::string& status) {
    const PeerAnswer self = peer->Command("self");
    ASSERT_EQ(self.code, 0) << self.message;
    EXPECT_EQ(self.result["user_id"].text(), user_id) << peer->label();
    EXPECT_EQ(self.result["status"].text(), status) << peer->label();
  }

  StandInService service_;
  std::unique_ptr<LoginService> login_;
  std::unique_ptr<jov_stand_in::IdService> ids_;
  std::unique_ptr<jov_stand_in::ConfigService> config_;
  std::unique_ptr<jov_stand_in::PushRegistrationService> push_;
  std::vector<std::unique_ptr<PeerProcess>> peers_;
};

TEST_F(PeerProcessTest, TwoUsersLogInEachInAProcessOfItsOwn) {
  PeerProcess* alice = NewPeer("alice");
  PeerProcess* bob = NewPeer("bob");
  ASSERT_TRUE(alice && bob);
  ExpectSelf(alice, "", "not logged in");
  ASSERT_TRUE(alice->Login("alice", Sign("alice")));
  ASSERT_TRUE(bob->Login("bob", Sign("bob")));
  ExpectSelf(alice, "alice", "logged in");
  ExpectSelf(bob, "bob", "logged in");
  const uint64_t alice_connection = login_->OnlineConnectionOf("alice");
  EXPECT_NE(alice_connection, 0u);
  EXPECT_NE(login_->OnlineConnectionOf("bob"), 0u);
  EXPECT_NE(login_->OnlineConnectionOf("bob"), alice_connection);

  // The end of its input logs the user out before the peer exits.
  EXPECT_EQ(alice->Stop(), 0);
  EXPECT_EQ(login_->OnlineConnectionOf("alice"), 0u);
  const std::optional<PeerEvent> logged_out =
      alice->WaitForEvent("peer.LoggedOut");
  ASSERT_TRUE(logged_out);
  EXPECT_EQ(logged_out->details["code"].Int(), 0);
  EXPECT_TRUE(alice->WaitForEvent("peer.Stopped", logged_out->index));
  EXPECT_NE(login_->OnlineConnectionOf("bob"), 0u);
  ExpectSelf(bob, "bob", "logged in");
}

TEST_F(PeerProcessTest, ALoginElsewhereForcesTheFirstOffline) {
  PeerProcess* first = NewPeer("first alice");
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Login("alice", Sign("alice")));
  const uint64_t first_connection = login_->OnlineConnectionOf("alice");
  const size_t seen = first->EventCount();

  PeerProcess* second = NewPeer("second alice");
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->Login("alice", Sign("alice")));
  ASSERT_TRUE(first->WaitForEvent("user.OnForceOffline", seen, kWait));
  ExpectSelf(first, "", "not logged in");
  ExpectSelf(second, "alice", "logged in");
  const uint64_t second_connection = login_->OnlineConnectionOf("alice");
  EXPECT_NE(second_connection, 0u);
  EXPECT_NE(second_connection, first_connection);
  // The first acknowledged the push.
  EXPECT_TRUE(
      login_->WaitUntil([&] { return !login_->acks().empty(); }, kWait));
  EXPECT_EQ(login_->acks()[0].connection_id, first_connection);

  // The first has nobody to log out: the second stays online.
  EXPECT_EQ(first->Stop(), 0);
  EXPECT_EQ(login_->OnlineConnectionOf("alice"), second_connection);
}

TEST_F(PeerProcessTest, CommandLinesAreCheckedAndAnsweredOnce) {
  PeerProcess* peer = NewPeer("alice");
  ASSERT_TRUE(peer);
  struct Case {
    const char* line;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"c1 no-such-command", kUnknownCommand,
       "unknown command no-such-command"},
      {"c2", kUnknownCommand, "no command after the id"},
      {"c3 login alice", kBadArguments, "usage: login <user> <signature>"},
      {"c4 self extra", kBadArguments, "usage: self"},
      {"c5 login \"alice sig", kBadArguments,
       "malformed string argument at column 10"},
      {"c6 login \"alice\"x sig", kBadArguments,
       "malformed string argument at column 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string id = std::string(c.line).substr(0, 2);
    const PeerAnswer answer = peer->RawCommand(id, c.line);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.message, c.message);
    EXPECT_TRUE(answer.result_text.empty());
  }

  // Arguments given as string literals, escapes included, reach the engine
  // decoded.
  ASSERT_EQ(peer->Command("wait-connected").code, 0);
  const std::string signature = Sign("alice");
  const PeerAnswer login =
      peer->RawCommand("c7", "c7 login \"al\\u0069ce\" \"" + signature + "\"");
  EXPECT_EQ(login.code, 0) << login.message;
  ExpectSelf(peer, "alice", "logged in");
  // The same through Command, which quotes what needs it.
  const PeerAnswer refused = peer->Command("login", {"alice", "1 2"});
  EXPECT_EQ(refused.code, LoginService::kUserSigInvalidCode);
  EXPECT_EQ(refused.message, "user sig invalid");

  // quit answers, then the peer ends as at the end of its input.
  EXPECT_EQ(peer->Command("quit").code, 0);
  ASSERT_TRUE(peer->WaitForEventMatching(std::regex("^event peer\\.Stopped ")));
  EXPECT_EQ(peer->Stop(), 0);
}

}  // namespace
}  // namespace jov_test
