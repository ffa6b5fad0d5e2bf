// Friendship and profiles between users end to end: the stand-in service in
// the test process, each user in a peer program of its own.

#include <stdint.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/relationship_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using jov_stand_in::RelationshipService;

class RelationshipPeerTest : public StandInPeerTest {
 protected:
  void SetUp() override {
    StandInPeerTest::SetUp();
    relationships_ =
        std::make_unique<RelationshipService>(&service_, login_.get());
    StartService();
  }

  // Waits until the service thread has run what was handed to it so far.
  void DrainService() {
    std::promise<void> ran;
    service_.Post([&ran] { ran.set_value(); });
    ran.get_future().wait();
  }

  static const JsonValue* FindUser(const PeerAnswer& answer,
                                   const std::string& user_id) {
    for (const JsonValue& item : answer.result.items()) {
      if (item["user_id"].text() == user_id)
        return &item;
    }
    return nullptr;
  }

  std::unique_ptr<RelationshipService> relationships_;
};

TEST_F(RelationshipPeerTest, AliceAddsBobBobAcceptsAndBothSeeEachOther) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);

  // Bob wants to confirm: an application, no friendship yet.
  const PeerAnswer added =
      alice->Command("add-friend", {"bob", "2", "Bobby", "hi", "web"});
  ASSERT_EQ(added.code, 0) << added.message;
  EXPECT_EQ(added.result["result_code"].Uint(),
            RelationshipService::kApplicationPendingCode);
  EXPECT_TRUE(relationships_->HasApplication("alice", "bob"));
  EXPECT_FALSE(relationships_->IsFriend("alice", "bob"));

  const PeerAnswer accepted =
      bob->Command("respond-friend", {"alice", "2", "Ali"});
  ASSERT_EQ(accepted.code, 0) << accepted.message;
  EXPECT_EQ(accepted.result["result_code"].Uint(), 0u);
  ASSERT_TRUE(relationships_->IsFriend("alice", "bob"));
  ASSERT_TRUE(relationships_->IsFriend("bob", "alice"));
  EXPECT_EQ(relationships_->FriendOf("alice", "bob")->remark, "Bobby");
  EXPECT_EQ(relationships_->FriendOf("bob", "alice")->remark, "Ali");

  for (PeerProcess* peer : {alice, bob}) {
    const std::string other = peer == alice ? "bob" : "alice";
    const std::string remark = peer == alice ? "Bobby" : "Ali";
    const PeerAnswer list = peer->Command("friend-list");
    ASSERT_EQ(list.code, 0) << list.message;
    ASSERT_EQ(list.result.items().size(), 1u) << list.result_text;
    const JsonValue* found = FindUser(list, other);
    ASSERT_TRUE(found) << list.result_text;
    EXPECT_EQ((*found)["remark"].text(), remark);
    EXPECT_EQ((*found)["relation_type"].Int(), 3);
    // The second list comes from the table, the same.
    const PeerAnswer again = peer->Command("friend-list");
    ASSERT_EQ(again.code, 0);
    EXPECT_EQ(again.result_text, list.result_text);

    const PeerAnswer checked = peer->Command("check-friends", {"2", other});
    ASSERT_EQ(checked.code, 0);
    EXPECT_EQ(checked.result[size_t{0}]["relation_type"].Int(), 3);
    EXPECT_EQ(checked.result[size_t{0}]["user_id"].text(), other);
  }

  // A remark changed on one side stays on that side.
  const PeerAnswer renamed = alice->Command(
      "set-friend-info",
      {"bob", R"([{"key":"Tag_SNS_IM_Remark","text":"Bob B."}])"});
  ASSERT_EQ(renamed.code, 0) << renamed.message;
  EXPECT_EQ(relationships_->FriendOf("alice", "bob")->remark, "Bob B.");
  EXPECT_EQ(relationships_->FriendOf("bob", "alice")->remark, "Ali");
  const PeerAnswer found = alice->Command("search-friends", {"[4]", "B."});
  ASSERT_EQ(found.code, 0);
  ASSERT_EQ(found.result.items().size(), 1u) << found.result_text;
  EXPECT_EQ(found.result[size_t{0}]["user_id"].text(), "bob");

  // Deleted both ways, on both sides.
  const PeerAnswer deleted = bob->Command("delete-friends", {"2", "alice"});
  ASSERT_EQ(deleted.code, 0);
  EXPECT_EQ(deleted.result[size_t{0}]["user_id"].text(), "alice");
  EXPECT_FALSE(relationships_->IsFriend("alice", "bob"));
  EXPECT_TRUE(bob->Command("friend-list").result.items().empty());
}

// Bob's copy of Alice's profile is fresh for the configured lifetime, and
// follows her change once it is stale.
TEST_F(RelationshipPeerTest, AliceChangesHerNicknameAndBobsCopyFollows) {
  relationships_->AddToFriendList("alice", "bob", "Bobby");
  relationships_->AddToFriendList("bob", "alice", "Ali");
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);

  auto set_nick = [alice](const std::string& nick) {
    return alice
        ->Command(
            "set-self-info",
            {R"([{"key":"Tag_Profile_IM_Nick","text":")" + nick + R"("}])"})
        .code;
  };
  auto bobs_copy = [bob]() {
    const PeerAnswer users = bob->Command("users-info", {"alice"});
    EXPECT_EQ(users.code, 0) << users.message;
    return users.result[size_t{0}]["nick_name"].text();
  };
  ASSERT_EQ(set_nick("Alice One"), 0);
  EXPECT_EQ(relationships_->ProfileText("alice", "Tag_Profile_IM_Nick"),
            "Alice One");
  EXPECT_EQ(bobs_copy(), "Alice One");

  ASSERT_EQ(set_nick("Alice Two"), 0);
  EXPECT_EQ(bobs_copy(), "Alice One");

  // The service makes every stored profile stale at once.
  jov_stand_in::ControlConfig control;
  control.user_info_expired = 0;
  config_->PushControl(control);
  DrainService();
  EXPECT_EQ(bobs_copy(), "Alice Two");
  const PeerAnswer list = bob->Command("friend-list");
  ASSERT_EQ(list.code, 0);
  const JsonValue* friend_alice = FindUser(list, "alice");
  ASSERT_TRUE(friend_alice) << list.result_text;
  EXPECT_EQ((*friend_alice)["nick_name"].text(), "Alice Two");
  EXPECT_EQ((*friend_alice)["remark"].text(), "Ali");
}

}  // namespace
}  // namespace jov_test
