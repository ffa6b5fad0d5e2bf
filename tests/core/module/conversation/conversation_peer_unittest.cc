// Conversations end to end: users in peer programs of their own (the whole
// engine), the stand-in service in the test process keeping each user's
// conversation list.

#include <stdint.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/config_service.h"
#include "tests/service/conversation_service.h"
#include "tests/service/id_service.h"
#include "tests/service/login_service.h"
#include "tests/service/message_records.h"
#include "tests/service/push_registration_service.h"
#include "tests/service/stand_in_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using jov_stand_in::ConversationListEntry;
using jov_stand_in::LoginService;
using jov_stand_in::StandInService;

// The application id the peer program runs under.
constexpr uint32_t kAppId = 1400000001;
constexpr auto kWait = std::chrono::seconds(60);
constexpr int kInvalidParameters = 6017;

class ConversationPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    login_ = std::make_unique<LoginService>(&service_);
    ids_ = std::make_unique<jov_stand_in::IdService>(&service_, login_.get());
    config_ =
        std::make_unique<jov_stand_in::ConfigService>(&service_, login_.get());
    push_ = std::make_unique<jov_stand_in::PushRegistrationService>(
        &service_, login_.get());
    conversations_ = std::make_unique<jov_stand_in::ConversationService>(
        &service_, login_.get());
    ASSERT_TRUE(service_.Start());
  }

  void TearDown() override {
    // Peers first: they log out through the service.
    peers_.clear();
    service_.Stop();
  }

  PeerProcess* NewPeer(const std::string& label) {
    peers_.push_back(std::make_unique<PeerProcess>(
        label, service_.port(), service_.key_pair().PublicKeyHex()));
    return peers_.back()->Start() ? peers_.back().get() : nullptr;
  }

  // Logs |user| in on |peer| and waits for the first list synchronisation.
  void LogInAndSynchronize(PeerProcess* peer, const std::string& user) {
    const size_t seen = peer->EventCount();
    ASSERT_TRUE(peer->Login(user, login_->Sign(kAppId, user, 3600)));
    const std::optional<PeerEvent> finished = peer->WaitForEvent(
        "conversation.OnSyncConversationListFinished", seen, kWait);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->details["code"].Int(), 0) << finished->line;
  }

  // A one-to-one message the service routed from |from| to |to|.
  void Route(const std::string& from, const std::string& to, uint32_t time) {
    conversations_->OnC2CText(from, to, time, "hi");
  }

  // The conversations of the peer's list: key text to pinned.
  static std::map<std::string, bool> Pins(PeerProcess* peer) {
    std::map<std::string, bool> pins;
    const PeerAnswer list = peer->Command("conversation-list", {"0", "50"});
    EXPECT_EQ(list.code, 0) << list.message;
    for (const JsonValue& item : list.result["conversations"].items())
      pins[item["key"].text()] = item["is_place_head"].boolean();
    return pins;
  }

  StandInService service_;
  std::unique_ptr<LoginService> login_;
  std::unique_ptr<jov_stand_in::IdService> ids_;
  std::unique_ptr<jov_stand_in::ConfigService> config_;
  std::unique_ptr<jov_stand_in::PushRegistrationService> push_;
  std::unique_ptr<jov_stand_in::ConversationService> conversations_;
  std::vector<std::unique_ptr<PeerProcess>> peers_;
};

TEST_F(ConversationPeerTest, APinReachesAFreshLoginThroughTheSynchronisation) {
  Route("bob", "alice", 100);
  Route("carol", "alice", 101);
  PeerProcess* alice = NewPeer("alice");
  ASSERT_TRUE(alice);
  LogInAndSynchronize(alice, "alice");
  EXPECT_EQ(Pins(alice), (std::map<std::string, bool>{{"c2c_bob", false},
                                                       {"c2c_carol", false}}));

  const PeerAnswer pin = alice->Command("conversation-pin", {"c2c", "bob", "1"});
  ASSERT_EQ(pin.code, 0) << pin.message;
  // A host's empty id is answered, never a crash.
  EXPECT_EQ(alice->Command("conversation-pin", {"c2c", "", "1"}).code,
            kInvalidParameters);
  EXPECT_EQ(alice->Command("conversation-draft", {"group", "", "x"}).code,
            kInvalidParameters);
  const std::vector<ConversationListEntry> entries =
      conversations_->ListOf("alice");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].peer_user_id, "bob");
  EXPECT_TRUE(entries[0].pinned);
  EXPECT_EQ(alice->Stop(), 0);

  // The same user on a device with nothing stored.
  PeerProcess* fresh = NewPeer("fresh alice");
  ASSERT_TRUE(fresh);
  LogInAndSynchronize(fresh, "alice");
  EXPECT_EQ(Pins(fresh), (std::map<std::string, bool>{{"c2c_bob", true},
                                                       {"c2c_carol", false}}));
  const PeerAnswer first =
      fresh->Command("conversation-list", {"0", "1"});
  ASSERT_EQ(first.code, 0);
  EXPECT_EQ(first.result["conversations"].items()[0]["key"].text(), "c2c_bob");
  EXPECT_FALSE(first.result["finished"].boolean());
}

TEST_F(ConversationPeerTest, NothingOfOneUserReachesTheNext) {
  Route("bob", "alice", 100);
  Route("alice", "carol", 101);
  PeerProcess* peer = NewPeer("alice, then dave");
  ASSERT_TRUE(peer);
  LogInAndSynchronize(peer, "alice");
  ASSERT_EQ(peer->Command("conversation-draft", {"c2c", "bob", "later"}).code,
            0);
  ASSERT_EQ(Pins(peer).size(), 2u);
  ASSERT_EQ(peer->Command("logout").code, 0);
  LogInAndSynchronize(peer, "dave");
  EXPECT_TRUE(Pins(peer).empty());
  const PeerAnswer bob = peer->Command("conversation", {"c2c", "bob"});
  ASSERT_EQ(bob.code, 0);
  EXPECT_FALSE(bob.result["found"].boolean());
  EXPECT_FALSE(bob.result["conversation"]["has_draft"].boolean());
}

}  // namespace
}  // namespace jov_test
