// A soak of the receiving roads: two users, each the library in a peer
// program of its own, exchange one-to-one and group messages through the
// stand-in while the service gets in the way. It closes connections at
// random moments (also between a message's storage and its acknowledgement,
// in the middle of a synchronisation and of a cloud fetch), loses pushes on
// the way, sends them twice, holds them and releases them in reverse, and
// gives up on one-to-one pushes that are not acknowledged, leaving those
// messages to the synchronisation after the next connection. In the end each user's store
// holds every message of the service's truth once, and each user's observer
// heard every message of the other user once.
//
// The run is sized so that it takes tens of seconds, under the sanitizers
// too: fewer messages go through a build with them.

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/module/message/message_peer_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/group_service.h"
#include "tests/service/message_fetch_service.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using jov_stand_in::GroupService;
using jov_stand_in::MessageFetchService;
using jov_stand_in::MessageService;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define JOV_SOAK_SANITIZED 1
#endif
#endif
#if defined(JOV_SOAK_SANITIZED)
constexpr int kMessages = 120;
#else
constexpr int kMessages = 300;
#endif

constexpr auto kWait = std::chrono::seconds(60);
constexpr char kGroup[] = "soak";
constexpr char kAckCommand[] = "im_open_push.msg_push";

// (conversation, sender, sequence, random): a message as the service kept
// it, and as a user's store or observer has it.
using Identity = std::tuple<std::string, std::string, uint64_t, uint64_t>;

// What |a| holds beyond |b|, counting repeats, as text.
std::string Difference(const std::multiset<Identity>& a,
                       const std::multiset<Identity>& b) {
  std::multiset<Identity> rest = a;
  for (const Identity& identity : b) {
    auto it = rest.find(identity);
    if (it != rest.end())
      rest.erase(it);
  }
  std::string text;
  for (const auto& [conversation, sender, sequence, random] : rest) {
    text += "(" + conversation + " " + sender + " " + std::to_string(sequence) +
            " " + std::to_string(random) + ")";
  }
  return text;
}

class MessageSoakTest : public MessagePeerTestBase {
 protected:
  void SetUp() override {
    MessagePeerTestBase::SetUp();
    messages_->SetRedeliveryDelay(std::chrono::milliseconds(400));
    messages_->SetC2CPushesLeftToSynchronization(true);
    fetches_ = std::make_unique<MessageFetchService>(
        &service_, login_.get(), messages_.get(), members_.get());
    fetches_->SetSyncPageSize(8);
    fetches_->SetDeliveredPerPeer(1);

    groups_->AddGroupOf(kGroup, "Work", {"alice", "bob"});
    StartService();
  }

  void TearDown() override {
    service_.SetRequestHook(nullptr);
    StandInPeerTest::TearDown();
  }

  // Closes the connections of |user_id| now and then, never while the
  // user is sending (a send is the user's, not the receiving road's).
  void InstallChaos(uint32_t seed) {
    auto random = std::make_shared<std::mt19937>(seed);
    service_.SetRequestHook([this, random](const jov_stand_in::Request& request)
                                -> jov_stand_in::Action {
      jov_stand_in::Action action;
      if (!chaos_ || !request.session)
        return action;
      const std::string user = login_->UserIdOf(request.session->tiny_id);
      if (user.empty() || sending_ == user)
        return action;
      const int roll = static_cast<int>((*random)() % 100);
      // An acknowledgement lost with its connection after the message was
      // stored.
      if (request.command == kAckCommand && roll < 12)
        action.kind = jov_stand_in::Action::kClose;
      // A synchronisation page or a cloud fetch cut off with the
      // connection (the client sends it again on the next one), or refused.
      if (request.command == jov_stand_in::kSyncCommand ||
          request.command == jov_stand_in::kRambleCommand) {
        if (roll < 5) {
          action.kind = jov_stand_in::Action::kClose;
        } else if (roll < 15) {
          jov_stand_in::ScriptedAnswer refusal;
          refusal.code = 20001;
          refusal.text = "refused";
          fetches_->Script(request.command, refusal);
        }
      }
      return action;
    });
  }

  // Every message of the service's truth that |user_id| takes part in.
  std::multiset<Identity> Truth(const std::string& user_id) const {
    std::multiset<Identity> truth;
    for (const MessageService::StoredMessage& kept :
         messages_->C2CMessagesOf(user_id)) {
      const std::string& peer =
          kept.sender == user_id ? kept.receiver : kept.sender;
      truth.insert({peer, kept.sender, kept.sequence, kept.random});
    }
    for (const MessageService::StoredMessage& kept :
         messages_->GroupMessagesOf(kGroup)) {
      truth.insert({kGroup, kept.sender, kept.sequence, kept.random});
    }
    return truth;
  }

  // What of the truth |user_id| did not send.
  std::multiset<Identity> FromOthers(const std::string& user_id) const {
    std::multiset<Identity> others;
    for (const Identity& identity : Truth(user_id)) {
      if (std::get<1>(identity) != user_id)
        others.insert(identity);
    }
    return others;
  }

  // The messages |peer|'s observer heard.
  static std::multiset<Identity> Heard(PeerProcess* peer) {
    std::multiset<Identity> heard;
    for (const PeerEvent& event : peer->Events()) {
      if (event.name != "message.OnReceiveNewMessage")
        continue;
      for (const JsonValue& message : event.details["messages"].items()) {
        const std::string sender = message["sender_user_id"].text();
        const std::string group = message["group_id"].text();
        const std::string conversation =
            group.empty() ? (sender == peer->label()
                                 ? message["receiver_user_id"].text()
                                 : sender)
                          : group;
        heard.insert({conversation, sender,
                      message["sequence"].Uint().value_or(0),
                      message["random"].Uint().value_or(0)});
      }
    }
    return heard;
  }

  std::multiset<Identity> Stored(PeerProcess* peer) {
    std::multiset<Identity> stored;
    for (const im::message::test::CommittedRow& row :
         im::message::test::CommittedRows(peer->settings_dir(), kAppId,
                                          peer->label())) {
      stored.insert({row.sid, row.sender, row.sequence,
                     row.random});
    }
    return stored;
  }

  std::unique_ptr<MessageFetchService> fetches_;
  std::atomic<bool> chaos_{true};
  // The user whose send is under way, or empty; read by the service
  // thread's hook.
  struct SendingUser {
    std::string get() const {
      std::lock_guard<std::mutex> hold(lock);
      return user;
    }
    void set(const std::string& value) {
      std::lock_guard<std::mutex> hold(lock);
      user = value;
    }
    bool operator==(const std::string& other) const { return get() == other; }
    mutable std::mutex lock;
    std::string user;
  } sending_;
};

TEST_F(MessageSoakTest, NothingLostNothingTwice) {
  const uint32_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);
  PeerProcess* peers[] = {alice, bob};
  // The engine has taken each user before the first send (its sends are
  // stamped with the user it holds).
  for (PeerProcess* peer : peers) {
    const PeerAnswer self = peer->Command("self");
    ASSERT_EQ(self.result["user_id"].text(), peer->label());
  }
  InstallChaos(seed);

  std::map<std::string, bool> held;
  for (int i = 0; i < kMessages; ++i) {
    const int from = static_cast<int>(random() % 2);
    PeerProcess* sender = peers[from];
    const std::string other = peers[1 - from]->label();
    const bool group = random() % 3 == 0;
    // Now and then the service gets in the way of the other user's pushes.
    switch (random() % 12) {
      case 0:
        messages_->DuplicateNextPushes(other, 2);
        break;
      case 1:
        if (!held[other]) {
          messages_->HoldPushes(other);
          held[other] = true;
        }
        break;
      case 2:
        if (held[other]) {
          messages_->ReleasePushes(other, true);
          held[other] = false;
        }
        break;
      case 3:
        service_.CloseConnection(login_->OnlineConnectionOf(other));
        break;
      case 4:
      case 5:
      case 6:
      case 7:
        messages_->LoseNextPushes(other, 1 + static_cast<int>(random() % 3));
        break;
      default:
        break;
    }
    sending_.set(sender->label());
    const PeerAnswer sent = sender->Command(
        "send-text", {group ? "group" : "c2c", group ? kGroup : other,
                      sender->label() + "-" + std::to_string(i)});
    sending_.set(std::string());
    ASSERT_EQ(sent.code, 0) << sent.message << " (message " << i << ")";
  }

  // The service stops getting in the way; what it holds goes out.
  chaos_ = false;
  for (auto& [user, is_held] : held) {
    if (is_held)
      messages_->ReleasePushes(user, false);
  }
  // One more connection each, so that whatever a lost push left behind is
  // synchronised.
  for (PeerProcess* peer : peers)
    service_.CloseConnection(login_->OnlineConnectionOf(peer->label()));

  for (PeerProcess* peer : peers) {
    const size_t expected = FromOthers(peer->label()).size();
    size_t seen = 0;
    while (Heard(peer).size() < expected) {
      ASSERT_TRUE(peer->WaitForEvent(
          [](const PeerEvent& event) {
            return event.name == "message.OnReceiveNewMessage";
          },
          seen, kWait))
          << peer->label() << " heard " << Heard(peer).size() << " of "
          << expected;
      seen = peer->EventCount();
    }
  }
  ASSERT_TRUE(messages_->WaitUntil(
      [this] {
        return messages_->UnacknowledgedPushes("alice") == 0 &&
               messages_->UnacknowledgedPushes("bob") == 0;
      },
      kWait));
  // Their logouts close the databases with everything written.
  for (PeerProcess* peer : peers)
    ASSERT_EQ(peer->Stop(), 0) << peer->RecentOutput();

  for (PeerProcess* peer : peers) {
    SCOPED_TRACE(peer->label());
    const std::multiset<Identity> stored = Stored(peer);
    const std::multiset<Identity> truth = Truth(peer->label());
    const std::multiset<Identity> heard = Heard(peer);
    const std::multiset<Identity> from_others = FromOthers(peer->label());
    EXPECT_EQ(Difference(truth, stored), "") << "not stored";
    EXPECT_EQ(Difference(stored, truth), "") << "stored but not in the truth";
    EXPECT_EQ(Difference(from_others, heard), "") << "not heard";
    EXPECT_EQ(Difference(heard, from_others), "") << "heard too often";
  }
  // The chaos reached the synchronisation.
  EXPECT_GT(fetches_->RequestCount(jov_stand_in::kSyncCommand), 2u);
}

TEST_F(MessageSoakTest, AUserBackFromOfflineGetsEverythingOnce) {
  fetches_->SetDeliveredPerPeer(3);
  PeerProcess* alice = LoggedIn("alice");
  ASSERT_TRUE(alice);
  ASSERT_EQ(alice->Command("self").result["user_id"].text(), "alice");
  // Bob is offline: the service pushes nothing to him.
  constexpr int kOffline = 30;
  for (int i = 0; i < kOffline; ++i) {
    const PeerAnswer sent =
        alice->Command("send-text", {i % 5 ? "c2c" : "group",
                                     i % 5 ? "bob" : kGroup,
                                     "offline-" + std::to_string(i)});
    ASSERT_EQ(sent.code, 0) << sent.message;
  }
  // Group messages wait for him in the service's queue; one-to-one ones in
  // its offline store, which his login synchronises.
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(bob);
  const size_t expected = FromOthers("bob").size();
  ASSERT_EQ(expected, static_cast<size_t>(kOffline));
  size_t seen = 0;
  while (Heard(bob).size() < expected) {
    ASSERT_TRUE(bob->WaitForEvent(
        [](const PeerEvent& event) {
          return event.name == "message.OnReceiveNewMessage";
        },
        seen, kWait))
        << "heard " << Heard(bob).size() << " of " << expected;
    seen = bob->EventCount();
  }
  EXPECT_GT(fetches_->RequestCount(jov_stand_in::kRambleCommand), 0u);
  ASSERT_EQ(bob->Stop(), 0) << bob->RecentOutput();
  EXPECT_EQ(Difference(FromOthers("bob"), Heard(bob)), "") << "not heard";
  EXPECT_EQ(Difference(Heard(bob), FromOthers("bob")), "") << "heard twice";
  EXPECT_EQ(Difference(Truth("bob"), Stored(bob)), "") << "not stored";
  EXPECT_EQ(Difference(Stored(bob), Truth("bob")), "") << "stored twice";
}

}  // namespace
}  // namespace jov_test
