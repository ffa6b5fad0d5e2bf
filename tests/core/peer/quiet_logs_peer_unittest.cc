// Normal use is quiet: two users who log in, chat and log out, each in a
// peer program of its own against the stand-in service with every side an
// ordinary session uses, make the library write no line at warning or error
// level. Such a line means that something went wrong, so one written in
// normal use hides the real ones.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/big_data_service.h"
#include "tests/service/conversation_service.h"
#include "tests/service/group_service.h"
#include "tests/service/message_fetch_service.h"
#include "tests/service/message_service.h"
#include "tests/service/read_revoke_service.h"
#include "tests/service/relationship_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

constexpr auto kWait = std::chrono::seconds(60);

class QuietLogsPeerTest : public StandInPeerTest {
 protected:
  void SetUp() override {
    StandInPeerTest::SetUp();
    groups_ =
        std::make_unique<jov_stand_in::GroupService>(&service_, login_.get());
    members_ =
        std::make_unique<jov_stand_in::GroupServiceMembership>(groups_.get());
    relationships_ = std::make_unique<jov_stand_in::RelationshipService>(
        &service_, login_.get());
    messages_ = std::make_unique<jov_stand_in::MessageService>(
        &service_, login_.get(), members_.get());
    relationships_->SetNoticeSink(
        [messages = messages_.get()](
            const std::string& user_id,
            const jov::standin::MessageRecord& record) {
          messages->PushTo(user_id, record);
        });
    fetches_ = std::make_unique<jov_stand_in::MessageFetchService>(
        &service_, login_.get(), messages_.get(), members_.get());
    reads_ = std::make_unique<jov_stand_in::ReadRevokeService>(
        &service_, login_.get(), messages_.get(), members_.get());
    conversations_ = std::make_unique<jov_stand_in::ConversationService>(
        &service_, login_.get());
    conversations_->FollowMessages(messages_.get());
    conversations_->FollowReads(reads_.get());
    big_data_ = std::make_unique<jov_stand_in::BigDataService>(&service_);
    ASSERT_TRUE(big_data_->Start());
    StartService();
  }

  void TearDown() override {
    StandInPeerTest::TearDown();
    big_data_->Stop();
  }

  // The lines at warning level or above that |peer|'s library logged, each
  // as its event line.
  static std::vector<std::string> Complaints(const PeerProcess& peer) {
    std::vector<std::string> lines;
    for (const PeerEvent& event : peer.Events()) {
      if (event.name == "log.OnLogCallback")
        lines.push_back(event.line);
    }
    return lines;
  }

  static void ExpectQuiet(const PeerProcess& peer) {
    for (const std::string& line : Complaints(peer))
      ADD_FAILURE() << peer.label() << ": " << line;
  }

  static std::optional<PeerEvent> WaitForText(PeerProcess* peer,
                                              const std::string& text,
                                              size_t from = 0) {
    return peer->WaitForEvent(
        [&text](const PeerEvent& event) {
          if (event.name != "message.OnReceiveNewMessage")
            return false;
          const JsonValue& messages = event.details["messages"];
          return messages.items().size() == 1 &&
                 messages[0]["elements"][0]["content"].text() == text;
        },
        from, kWait);
  }

  std::unique_ptr<jov_stand_in::GroupService> groups_;
  std::unique_ptr<jov_stand_in::GroupServiceMembership> members_;
  std::unique_ptr<jov_stand_in::RelationshipService> relationships_;
  std::unique_ptr<jov_stand_in::MessageService> messages_;
  std::unique_ptr<jov_stand_in::MessageFetchService> fetches_;
  std::unique_ptr<jov_stand_in::ReadRevokeService> reads_;
  std::unique_ptr<jov_stand_in::ConversationService> conversations_;
  std::unique_ptr<jov_stand_in::BigDataService> big_data_;
};

TEST_F(QuietLogsPeerTest, AChatAndALogoutLogNoWarningOrError) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);
  for (PeerProcess* peer : {alice, bob}) {
    ASSERT_TRUE(peer->WaitForEvent(
        "conversation.OnSyncConversationListFinished", 0, kWait));
  }

  const PeerAnswer sent =
      alice->Command("send-text", {"c2c", "bob", "hello bob"});
  ASSERT_EQ(sent.code, 0) << sent.message;
  ASSERT_TRUE(WaitForText(bob, "hello bob"));
  const PeerAnswer read = bob->Command(
      "read-c2c", {"alice", std::to_string(sent.result["server_time"].Int().value_or(0))});
  EXPECT_EQ(read.code, 0) << read.message;
  const size_t alice_seen = alice->EventCount();
  const PeerAnswer answered =
      bob->Command("send-text", {"c2c", "alice", "hi alice"});
  ASSERT_EQ(answered.code, 0) << answered.message;
  ASSERT_TRUE(WaitForText(alice, "hi alice", alice_seen));
  EXPECT_EQ(alice->Command("conversation-list", {"0", "20"}).code, 0);
  EXPECT_EQ(bob->Command("history", {"c2c", "alice", "20"}).code, 0);

  for (PeerProcess* peer : {alice, bob}) {
    const PeerAnswer logout = peer->Command("logout");
    EXPECT_EQ(logout.code, 0) << logout.message;
    EXPECT_EQ(peer->Stop(), 0);
    ExpectQuiet(*peer);
  }
}

// A user who logs out at once, while the login's synchronisation of what
// came meanwhile still runs: the work in flight ends quietly with the user.
TEST_F(QuietLogsPeerTest, ALogoutRightAfterTheLoginLogsNoWarningOrError) {
  PeerProcess* first = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(first && bob);
  ASSERT_EQ(first->Stop(), 0);
  for (const char* text : {"one", "two", "three"})
    ASSERT_EQ(bob->Command("send-text", {"c2c", "alice", text}).code, 0);

  PeerProcess* alice = LoggedIn("alice");
  ASSERT_TRUE(alice);
  const PeerAnswer logout = alice->Command("logout");
  EXPECT_EQ(logout.code, 0) << logout.message;
  EXPECT_EQ(alice->Stop(), 0);
  ASSERT_EQ(bob->Stop(), 0);
  for (PeerProcess* peer : {first, alice, bob})
    ExpectQuiet(*peer);
}

// A text sent right before the logout: the work the send started (the
// conversation's update and its look-ups in the store) is cut short by the
// logout, which is no failure.
TEST_F(QuietLogsPeerTest, ASendRightBeforeTheLogoutLogsNoWarningOrError) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);
  const PeerAnswer group =
      alice->Command("group-create", {"Public", "crew", R"(["bob"])"});
  ASSERT_EQ(group.code, 0) << group.message;
  const std::string group_id = group.result["group_id"].text();
  for (const auto& [type, to] :
       {std::pair<std::string, std::string>{"c2c", "bob"},
        {"group", group_id}}) {
    SCOPED_TRACE(type);
    const PeerAnswer sent = alice->Command("send-text", {type, to, "bye"});
    ASSERT_EQ(sent.code, 0) << sent.message;
    const PeerAnswer logout = alice->Command("logout");
    EXPECT_EQ(logout.code, 0) << logout.message;
    if (type == "c2c")
      ASSERT_TRUE(alice->Login("alice", Sign("alice")));
  }
  EXPECT_EQ(alice->Stop(), 0);
  ASSERT_EQ(bob->Stop(), 0);
  for (PeerProcess* peer : {alice, bob})
    ExpectQuiet(*peer);
}

// One program switches from user to user, each time right after a send and
// while sends, reads and list fetches are under way: what the switch stops
// ends quietly.
TEST_F(QuietLogsPeerTest, AUserSwitchLogsNoWarningOrError) {
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(carol);
  ASSERT_EQ(carol->Stop(), 0);
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* peer = LoggedIn("alice");
  ASSERT_TRUE(bob && peer);
  // Groups both users of the program are in, each with a message.
  std::vector<std::string> groups;
  for (const char* name : {"one", "two", "three"}) {
    const PeerAnswer group =
        bob->Command("group-create", {"Public", name, R"(["alice","carol"])"});
    ASSERT_EQ(group.code, 0) << group.message;
    groups.push_back(group.result["group_id"].text());
    ASSERT_EQ(bob->Command("send-text", {"group", groups.back(), name}).code,
              0);
  }
  for (const char* next : {"carol", "alice", "carol", "alice", "carol"}) {
    SCOPED_TRACE(next);
    ASSERT_EQ(peer->Command("send-text", {"c2c", "bob", "switching"}).code, 0);
    for (const std::string& group_id : groups) {
      peer->Post("send-text", {"group", group_id, "in flight"});
      peer->Post("history", {"group", group_id, "20"});
      peer->Post("read-group", {group_id, "1"});
      peer->Post("group-info", {"[\"" + group_id + "\"]"});
      peer->Post("group-members", {group_id});
      peer->Post("conversation", {"group", group_id});
    }
    peer->Post("send-text", {"c2c", "bob", "in flight"});
    peer->Post("history", {"c2c", "bob", "20"});
    peer->Post("group-joined");
    peer->Post("conversation-list", {"0", "20"});
    peer->Post("conversation-unread-total");
    peer->Post("friend-list");
    peer->Post("users-info", {"bob"});
    const PeerAnswer login = peer->Command("login", {next, Sign(next)});
    ASSERT_EQ(login.code, 0) << login.message;
  }
  EXPECT_EQ(peer->Command("logout").code, 0);
  EXPECT_EQ(peer->Stop(), 0);
  ASSERT_EQ(bob->Stop(), 0);
  for (PeerProcess* each : {peer, bob})
    ExpectQuiet(*each);
}

// A user with conversations forced offline by a login elsewhere: the
// supplement of every conversation, stopped with the user, ends quietly.
TEST_F(QuietLogsPeerTest, AKickOutLogsNoWarningOrError) {
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* first = LoggedIn("alice");
  ASSERT_TRUE(bob && first);
  for (const char* name : {"one", "two", "three"}) {
    const PeerAnswer group =
        bob->Command("group-create", {"Public", name, R"(["alice"])"});
    ASSERT_EQ(group.code, 0) << group.message;
    ASSERT_EQ(bob->Command("send-text",
                           {"group", group.result["group_id"].text(), name})
                  .code,
              0);
  }
  ASSERT_EQ(bob->Command("send-text", {"c2c", "alice", "hello"}).code, 0);
  ASSERT_TRUE(first->Command("logout").code == 0);
  ASSERT_TRUE(first->Login("alice", Sign("alice")));
  const size_t seen = first->EventCount();
  first->Post("conversation-list", {"0", "20"});
  first->Post("group-joined");
  PeerProcess* second = LoggedIn("alice");
  ASSERT_TRUE(second);
  ASSERT_TRUE(first->WaitForEvent("user.OnForceOffline", seen, kWait));
  EXPECT_EQ(first->Stop(), 0);
  EXPECT_EQ(second->Stop(), 0);
  ASSERT_EQ(bob->Stop(), 0);
  for (PeerProcess* peer : {first, second, bob})
    ExpectQuiet(*peer);
}

}  // namespace
}  // namespace jov_test
