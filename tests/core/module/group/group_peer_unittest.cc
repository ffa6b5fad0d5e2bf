// Groups of three users end to end: the stand-in service runs in the test
// process, each user in a peer program of its own (tests/peer) with the
// library's engine. Each user's joined groups, member counts and roles are
// checked against what the service holds: at once for the user's own
// operations, and after the next synchronisation (a new login) for what
// other users did.

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/group_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using jov_stand_in::GroupService;

// Answers of "group-joined" asked for while waiting for a group the user
// entered to be stored.
constexpr int kMaxListings = 200;

class GroupPeerTest : public StandInPeerTest {
 protected:
  void SetUp() override {
    StandInPeerTest::SetUp();
    groups_ = std::make_unique<GroupService>(&service_, login_.get());
    StartService();
  }

  // A new login of the user, which synchronises the joined groups.
  void LogInAgain(PeerProcess* peer) {
    ASSERT_EQ(peer->Command("logout").code, 0);
    ASSERT_TRUE(peer->Login(peer->label(), Sign(peer->label())));
  }

  // The user's joined groups as the library answers them.
  static JsonValue Joined(PeerProcess* peer) {
    const PeerAnswer answer = peer->Command("group-joined");
    EXPECT_EQ(answer.code, 0) << peer->label() << " " << answer.message;
    return answer.result;
  }

  static std::vector<std::string> IdsOf(const JsonValue& groups) {
    std::vector<std::string> ids;
    for (const JsonValue& group : groups.items())
      ids.push_back(group["group_id"].text());
    return ids;
  }

  // Waits until the user's list names the groups the service has the user
  // in, then checks each group's member count and the user's role.
  void ExpectListMatchesService(PeerProcess* peer) {
    const std::string user_id = peer->label();
    const std::vector<std::string> expected = groups_->GroupsOf(user_id);
    JsonValue groups;
    for (int i = 0; i < kMaxListings; ++i) {
      groups = Joined(peer);
      if (IdsOf(groups) == expected)
        break;
    }
    ASSERT_EQ(IdsOf(groups), expected) << user_id;
    for (const JsonValue& group : groups.items()) {
      const std::string group_id = group["group_id"].text();
      const std::vector<GroupService::Member> members =
          groups_->MembersOf(group_id);
      EXPECT_EQ(group["member_count"].Uint(), members.size()) << group_id;
      for (const GroupService::Member& member : members) {
        if (member.user_id == user_id) {
          EXPECT_EQ(group["group_self_info"]["role"].Uint(), member.role)
              << user_id << " in " << group_id;
        }
      }
      EXPECT_EQ(group["owner_user_id"].text(),
                groups_->GroupOf(group_id)->owner_user_id);
    }
  }

  std::vector<std::string> MemberRoles(const std::string& group_id) {
    std::vector<std::string> roles;
    for (const GroupService::Member& member : groups_->MembersOf(group_id))
      roles.push_back(member.user_id + ":" + std::to_string(member.role));
    return roles;
  }

  std::unique_ptr<GroupService> groups_;
};

TEST_F(GroupPeerTest, ThreeUsersThroughAGroupsLife) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(alice && bob && carol);

  // Alice creates a group anyone may join, with Bob as administrator.
  const PeerAnswer created = alice->Command(
      "group-create",
      {"Public", "team", R"([{"user_id":"bob","role":300}])", "3"});
  ASSERT_EQ(created.code, 0) << created.message;
  const std::string group_id = created.result["group_id"].text();
  EXPECT_EQ(MemberRoles(group_id),
            (std::vector<std::string>{"alice:400", "bob:300"}));
  ExpectListMatchesService(alice);
  LogInAgain(bob);
  ExpectListMatchesService(bob);

  // Invited by Alice, then removed by her.
  PeerAnswer invited =
      alice->Command("group-invite", {group_id, R"(["carol"])"});
  ASSERT_EQ(invited.code, 0) << invited.message;
  EXPECT_EQ(invited.result[0]["user_id"].text(), "carol");
  EXPECT_EQ(invited.result[0]["result"].Int(), 2);
  LogInAgain(carol);
  ExpectListMatchesService(carol);
  const PeerAnswer refused = carol->Command("group-dismiss", {group_id});
  EXPECT_EQ(refused.code, static_cast<int>(GroupService::kNoPermissionCode));
  PeerAnswer removed =
      alice->Command("group-remove", {group_id, R"(["carol"])"});
  ASSERT_EQ(removed.code, 0) << removed.message;
  EXPECT_EQ(removed.result[0]["result"].Int(), 2);
  EXPECT_EQ(MemberRoles(group_id),
            (std::vector<std::string>{"alice:400", "bob:300"}));
  LogInAgain(carol);
  ExpectListMatchesService(carol);

  // Carol joins on her own, then leaves.
  const PeerAnswer joined = carol->Command("group-join", {group_id, "hi"});
  ASSERT_EQ(joined.code, 0) << joined.message;
  EXPECT_TRUE(joined.result["flag"].boolean());
  ExpectListMatchesService(carol);
  ASSERT_EQ(carol->Command("group-quit", {group_id}).code, 0);
  ExpectListMatchesService(carol);
  LogInAgain(bob);
  ExpectListMatchesService(bob);

  // Alice dismisses the group.
  ASSERT_EQ(alice->Command("group-dismiss", {group_id}).code, 0);
  EXPECT_FALSE(groups_->GroupOf(group_id));
  ExpectListMatchesService(alice);
  LogInAgain(bob);
  ExpectListMatchesService(bob);
  for (PeerProcess* peer : {alice, bob, carol})
    EXPECT_EQ(peer->Stop(), 0) << peer->label();
}

}  // namespace
}  // namespace jov_test
