// Groups of three users end to end: the stand-in service runs in the test
// process, each user in a peer program of its own (tests/peer) with the
// library's engine. Each user's joined groups, member counts and roles, and
// each user's member lists, are checked against what the service holds: at
// once for the user's own operations, and after the next synchronisation (a
// new login) for what other users did. Members' roles, mutes and name
// cards, join applications accepted and refused, and a live-broadcast
// room's members, online count and attributes are seen alike by every
// member.

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/group_service.h"
#include "tests/service/message_service.h"
#include "tests/service/relationship_service.h"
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
    // The base SetUp has to run first, since the services built here take service_ and login_.
    groups_ = std::make_unique<GroupService>(&service_, login_.get());
    relationships_ = std::make_unique<jov_stand_in::RelationshipService>(
        &service_, login_.get());
    members_ = std::make_unique<jov_stand_in::GroupServiceMembership>(
        groups_.get());
    // Built after members_, whose raw pointer it takes, just as members_ takes that of groups_.
    // Changing the order would hand over a null pointer.
    messages_ = std::make_unique<jov_stand_in::MessageService>(
        &service_, login_.get(), members_.get());
    // The group side's tips and system notices reach the users as pushes.
    groups_->SetNoticeSender(
        [messages = messages_.get()](const std::string& user_id,
                                     const jov::standin::MessageRecord& record) {
          // The callback captures the raw pointer held by messages_, not the fixture, so messages_
          // must not be reset or replaced while groups_ can still send notices.
          messages->PushTo(user_id, record);
        });
    // Started last, so that the services and the notice sender are in place before a peer logs in.
    StartService();
  }

  // A new login of the user, which synchronises the joined groups.
  void LogInAgain(PeerProcess* peer) {
    // The logout must succeed before the next login, because the synchronisation wanted here comes
    // with a new login and not with a repeated query.
    ASSERT_EQ(peer->Command("logout").code, 0);
    // The peer's label doubles as its user id, here and wherever a helper looks a peer up in the
    // service.
    ASSERT_TRUE(peer->Login(peer->label(), Sign(peer->label())));
  }

  // The user's joined groups as the library answers them.
  static JsonValue Joined(PeerProcess* peer) {
    const PeerAnswer answer = peer->Command("group-joined");
    EXPECT_EQ(answer.code, 0) << peer->label() << " " << answer.message;
    return answer.result;
  }

  // Keeps the order of the answer, so comparing two such lists with == checks the order as well as
  // the ids.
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
    // Read once before the polling starts, so the service's groups for this user must not change
    // while this helper runs.
    const std::vector<std::string> expected = groups_->GroupsOf(user_id);
    JsonValue groups;
    // Polls by asking again without a pause; each round trip to the peer is the delay. The last
    // answer stays in groups, whether it matched or not, and is the one checked below.
    for (int i = 0; i < kMaxListings; ++i) {
      groups = Joined(peer);
      if (IdsOf(groups) == expected)
        break;
    }
    // Fails here if the answers ran out without a match, printing both lists, and keeps the field
    // checks below from running on the wrong groups. A user in no group gives two empty lists,
    // which pass, and the loop below does nothing.
    ASSERT_EQ(IdsOf(groups), expected) << user_id;
    for (const JsonValue& group : groups.items()) {
      const std::string group_id = group["group_id"].text();
      const std::vector<GroupService::Member> members =
          groups_->MembersOf(group_id);
      // A missing or non-numeric count gives an empty optional, which compares unequal to the size
      // and so fails.
      EXPECT_EQ(group["member_count"].Uint(), members.size()) << group_id;
      // The service's record of this user is found by scanning the members. The role check runs
      // only when the user is among them, which the matching id lists above stand for.
      for (const GroupService::Member& member : members) {
        if (member.user_id == user_id) {
          EXPECT_EQ(group["group_self_info"]["role"].Uint(), member.role)
              << user_id << " in " << group_id;
        }
      }
      // The dereference relies on the group existing in the service, which holds because its id
      // was just matched against GroupsOf.
      EXPECT_EQ(group["owner_user_id"].text(),
                groups_->GroupOf(group_id)->owner_user_id);
    }
  }

  // The group's members as the user's library lists them, page by page:
  // "user:role" each.
  static std::vector<std::string> ListedMembers(PeerProcess* peer,
                                                const std::string& group_id) {
    std::vector<std::string> listed;
    // The cursor starts at 0 for the first page, and a 0 coming back means that there are no more
    // pages.
    uint64_t next = 0;
    // The cap ends the loop even if the cursor does not return to 0; the list is then left partial
    // and the caller's comparison shows it.
    for (int page = 0; page < 100; ++page) {
      const PeerAnswer answer = peer->Command(
          "group-members", {group_id, "1", std::to_string(next)});
      EXPECT_EQ(answer.code, 0) << peer->label() << " " << answer.message;
      for (const JsonValue& member : answer.result["members"].items()) {
        listed.push_back(member["user_id"].text() + ":" +
                         std::to_string(*member["role"].Int()));
      }
      // An answer without a cursor, such as that of a failed command, counts as 0 and ends the
      // paging.
      next = answer.result["next"].Uint().value_or(0);
      if (next == 0)
        break;
    }
    // Sorted so that the order and the paging of the library don't matter. MemberRoles does not
    // sort, so the two agree only while MembersOf yields members by ascending user id, as in
    // "alice:400", "bob:300".
    std::sort(listed.begin(), listed.end());
    return listed;
  }

  // Each user's member list of the group is the service's.
  void ExpectMembersMatchService(const std::vector<PeerProcess*>& peers,
                                 const std::string& group_id) {
    // Uses EXPECT, so a mismatch at one peer does not hide the result of the others.
    for (PeerProcess* peer : peers) {
      EXPECT_EQ(ListedMembers(peer, group_id), MemberRoles(group_id))
          << peer->label() << " in " << group_id;
    }
  }

  // The members' records as the user's library answers them, by user id.
  static std::map<std::string, JsonValue> MemberRecords(
      PeerProcess* peer,
      const std::string& group_id,
      const std::string& user_ids_json) {
    const PeerAnswer answer =
        peer->Command("group-members-info", {group_id, user_ids_json});
    EXPECT_EQ(answer.code, 0) << peer->label() << " " << answer.message;
    // Keyed by user id, so callers don't depend on the order of the answer. A user answered twice
    // leaves one record, the later one, which is why callers check the size.
    std::map<std::string, JsonValue> records;
    for (const JsonValue& member : answer.result.items())
      records[member["user_id"].text()] = member;
    return records;
  }

  // The first event |name| of the group from |from| on whose details
  // |match| accepts; the test fails when none comes.
  static std::optional<PeerEvent> WaitForGroupEvent(
      PeerProcess* peer,
      const std::string& name,
      const std::string& group_id,
      const std::function<bool(const JsonValue&)>& match = nullptr,
      size_t from = 0) {
    // With from at 0, events received before this call count too, so a push that beat the wait is
    // not missed. The price is that an older event of the same name can satisfy it; pass a filter,
    // or an EventCount taken before the action, to tell them apart.
    std::optional<PeerEvent> event = peer->WaitForEvent(
        [&](const PeerEvent& e) {
          // The name and group are compared first, so a filter sees only details of the event it
          // was written for.
          return e.name == name && e.details["group_id"].text() == group_id &&
                 (!match || match(e.details));
        },
        from);
    // Only records the failure and returns the empty optional. Callers that read the details must
    // therefore ASSERT on the result first.
    EXPECT_TRUE(event) << peer->label() << " saw no " << name;
    return event;
  }

  // The user ids of a JSON array of members.
  static std::vector<std::string> UserIdsOf(const JsonValue& members) {
    std::vector<std::string> ids;
    for (const JsonValue& member : members.items())
      ids.push_back(member["user_id"].text());
    return ids;
  }

  // An application as group-application-respond takes it back.
  static std::string ApplicationText(const JsonValue& application) {
    // Rebuilds the application from selected fields instead of passing the listed record through.
    // Numbers missing from the record are sent as 0.
    return JsonObject()
        .String("group_id", application["group_id"].text())
        .String("from_user_id", application["from_user_id"].text())
        .Uint("from_user_tiny_id",
              application["from_user_tiny_id"].Uint().value_or(0))
        .String("to_user_id", application["to_user_id"].text())
        .Uint("to_user_tiny_id",
              application["to_user_tiny_id"].Uint().value_or(0))
        .Int("application_type",
             application["application_type"].Int().value_or(0))
        .String("authentication", application["authentication"].text())
        .Text();
  }

  std::vector<std::string> MemberRoles(const std::string& group_id) {
    // Entries look like "bob:300" and keep the order of MembersOf. ListedMembers builds the same
    // form, so a change to one must be made in both.
    std::vector<std::string> roles;
    for (const GroupService::Member& member : groups_->MembersOf(group_id))
      roles.push_back(member.user_id + ":" + std::to_string(member.role));
    return roles;
  }

  // These four are declared in the order they are built, so they are destroyed in reverse:
  // messages_ goes before members_, which it points to, and members_ before groups_.
  std::unique_ptr<GroupService> groups_;
  std::unique_ptr<jov_stand_in::RelationshipService> relationships_;
  std::unique_ptr<jov_stand_in::GroupServiceMembership> members_;
  std::unique_ptr<jov_stand_in::MessageService> messages_;
};

// One group from creation to dismissal. Each step changes the membership through one user, then
// checks the service, the pushed events and the affected users' lists, so later steps depend on
// the membership the earlier ones leave behind.
TEST_F(GroupPeerTest, ThreeUsersThroughAGroupsLife) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  // LoggedIn can give a null pointer, so all three are checked before the first command uses one.
  ASSERT_TRUE(alice && bob && carol);

  // Alice creates a group anyone may join, with Bob as administrator.
  const PeerAnswer created = alice->Command(
      "group-create",
      {"Public", "team", R"([{"user_id":"bob","role":300}])", "3"});
  ASSERT_EQ(created.code, 0) << created.message;
  const std::string group_id = created.result["group_id"].text();
  // Alice is not in the list she passes, yet is held as a member with role 400, the owner's; Bob
  // has the 300 asked for him.
  EXPECT_EQ(MemberRoles(group_id),
            (std::vector<std::string>{"alice:400", "bob:300"}));
  ExpectListMatchesService(alice);
  // Bob was put in the group by Alice, so his own list is compared only after a new login.
  LogInAgain(bob);
  ExpectListMatchesService(bob);
  ExpectMembersMatchService({alice, bob}, group_id);

  // Invited by Alice, then removed by her.
  PeerAnswer invited =
      alice->Command("group-invite", {group_id, R"(["carol"])"});
  ASSERT_EQ(invited.code, 0) << invited.message;
  EXPECT_EQ(invited.result[0]["user_id"].text(), "carol");
  EXPECT_EQ(invited.result[0]["result"].Int(), 2);
  // Every member hears of it: Carol of her own entry, the others of hers.
  for (PeerProcess* peer : {alice, bob, carol}) {
    // The filter picks the entry that names Carol alone, so an entry event for somebody else does
    // not end the wait.
    WaitForGroupEvent(peer, "group.OnMemberEnter", group_id,
                      [](const JsonValue& details) {
                        return UserIdsOf(details["members"]) ==
                               std::vector<std::string>{"carol"};
                      });
  }
  LogInAgain(carol);
  ExpectListMatchesService(carol);
  ExpectMembersMatchService({alice, bob, carol}, group_id);
  // Carol is a plain member at this point, so the refusal comes from her role and not from being
  // outside the group. The group must survive it for the steps below.
  const PeerAnswer refused = carol->Command("group-dismiss", {group_id});
  EXPECT_EQ(refused.code, static_cast<int>(GroupService::kNoPermissionCode));
  PeerAnswer removed =
      alice->Command("group-remove", {group_id, R"(["carol"])"});
  ASSERT_EQ(removed.code, 0) << removed.message;
  EXPECT_EQ(removed.result[0]["result"].Int(), 2);
  // Carol is included although she is already out of the group: the removed user is told as well,
  // with the same operator and member list.
  for (PeerProcess* peer : {alice, bob, carol}) {
    std::optional<PeerEvent> kicked =
        WaitForGroupEvent(peer, "group.OnMemberKicked", group_id);
    ASSERT_TRUE(kicked);
    EXPECT_EQ(kicked->details["op_user"]["user_id"].text(), "alice");
    EXPECT_EQ(UserIdsOf(kicked->details["members"]),
              std::vector<std::string>{"carol"})
        << peer->label();
  }
  EXPECT_EQ(MemberRoles(group_id),
            (std::vector<std::string>{"alice:400", "bob:300"}));
  LogInAgain(carol);
  ExpectListMatchesService(carol);

  // Carol joins on her own, then leaves.
  const PeerAnswer joined = carol->Command("group-join", {group_id, "hi"});
  ASSERT_EQ(joined.code, 0) << joined.message;
  // A true flag means she is in at once, as this group lets anyone join. The group needing consent
  // in JoinApplicationsAcceptedAndRefused answers false.
  EXPECT_TRUE(joined.result["flag"].boolean());
  // No new login here, since the join was Carol's own operation. The helper's polling covers the
  // time until the group is stored.
  ExpectListMatchesService(carol);
  // Taken before Carol quits, so the wait below considers only events from that point on. Taken
  // afterwards, the count could already include the event and the wait would skip it.
  const size_t bob_seen = bob->EventCount();
  ASSERT_EQ(carol->Command("group-quit", {group_id}).code, 0);
  ExpectListMatchesService(carol);
  WaitForGroupEvent(carol, "group.OnQuitFromGroup", group_id);
  std::optional<PeerEvent> left =
      WaitForGroupEvent(bob, "group.OnMemberLeave", group_id, nullptr,
                        bob_seen);
  ASSERT_TRUE(left);
  EXPECT_EQ(UserIdsOf(left->details["members"]),
            std::vector<std::string>{"carol"});
  LogInAgain(bob);
  ExpectListMatchesService(bob);

  // Alice dismisses the group.
  ASSERT_EQ(alice->Command("group-dismiss", {group_id}).code, 0);
  // The service no longer knows the group, so from here on GroupOf must not be dereferenced for
  // this id.
  EXPECT_FALSE(groups_->GroupOf(group_id));
  // Carol is left out because she quit before the dismissal.
  for (PeerProcess* peer : {alice, bob})
    WaitForGroupEvent(peer, "group.OnGroupDismissed", group_id);
  ExpectListMatchesService(alice);
  LogInAgain(bob);
  ExpectListMatchesService(bob);
  // A peer whose Stop gives anything but 0 fails the test, so trouble while shutting down is
  // caught as well.
  for (PeerProcess* peer : {alice, bob, carol})
    EXPECT_EQ(peer->Stop(), 0) << peer->label();
}

// Checks member changes made by an owner, an administrator and a plain member, each within its
// rights, then two changes beyond them. The final state is compared between the service and all
// three libraries without a new login.
TEST_F(GroupPeerTest, RolesMutesAndNameCardsSeenByEveryMember) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(alice && bob && carol);
  const PeerAnswer created =
      alice->Command("group-create", {"Public", "crew", R"(["bob","carol"])"});
  ASSERT_EQ(created.code, 0) << created.message;
  const std::string group_id = created.result["group_id"].text();
  const std::vector<PeerProcess*> everyone = {alice, bob, carol};
  ExpectMembersMatchService(everyone, group_id);

  // The owner makes Bob an administrator; Bob mutes Carol for ten minutes;
  // Carol names herself.
  ASSERT_EQ(
      alice->Command("group-set-member", {group_id, "bob", R"({"role":300})"})
          .code,
      0);
  // Bob's grant is awaited at each peer before he uses his new role.
  for (PeerProcess* peer : everyone) {
    std::optional<PeerEvent> granted =
        WaitForGroupEvent(peer, "group.OnGrantGroupAdministrator", group_id);
    ASSERT_TRUE(granted);
    EXPECT_EQ(UserIdsOf(granted->details["members"]),
              std::vector<std::string>{"bob"})
        << peer->label();
  }
  ASSERT_EQ(bob->Command("group-set-member",
                         {group_id, "carol", R"({"shutup_time":600})"})
                .code,
            0);
  // The wait has no filter and takes the first such event of the group, which has to be the mute.
  // It therefore stands before Carol's name card is set, since that change could raise an event of
  // the same name.
  for (PeerProcess* peer : everyone) {
    std::optional<PeerEvent> muted =
        WaitForGroupEvent(peer, "group.OnGroupMemberInfoChanged", group_id);
    ASSERT_TRUE(muted);
    ASSERT_EQ(muted->details["items"].items().size(), 1u);
    EXPECT_EQ(muted->details["items"][0]["user_id"].text(), "carol")
        << peer->label();
  }
  // Carol is muted and a plain member, and may still change her own card.
  ASSERT_EQ(carol->Command("group-set-member",
                           {group_id, "carol", R"({"name_card":"Carol C"})"})
                .code,
            0);
  // What members may not do is refused, and changes nothing.
  EXPECT_EQ(carol->Command("group-set-member",
                           {group_id, "bob", R"({"name_card":"x"})"})
                .code,
            static_cast<int>(GroupService::kNoPermissionCode));
  // Bob's role was enough to mute Carol but is not enough to make her an administrator.
  EXPECT_EQ(
      bob->Command("group-set-member", {group_id, "carol", R"({"role":300})"})
          .code,
      static_cast<int>(GroupService::kNoPermissionCode));

  // A copy of the service's group, so the peers below are all compared with the same values.
  const GroupService::Group held = *groups_->GroupOf(group_id);
  EXPECT_EQ(held.members.at("bob").role, GroupService::kRoleAdministrator);
  EXPECT_EQ(held.members.at("carol").name_card, "Carol C");
  // The command gave 600 as a length, while the service keeps a shutup_until. Only its being set
  // is checked here; the exact value is compared with each library's answer below.
  EXPECT_GT(held.members.at("carol").shutup_until, 0u);
  ExpectMembersMatchService(everyone, group_id);
  for (PeerProcess* peer : everyone) {
    std::map<std::string, JsonValue> records =
        MemberRecords(peer, group_id, R"(["alice","bob","carol"])");
    // Checked before the lookups, because operator[] on the map would quietly insert an empty
    // record for a missing user.
    ASSERT_EQ(records.size(), 3u) << peer->label();
    EXPECT_EQ(records["bob"]["role"].Int(), 300) << peer->label();
    EXPECT_EQ(records["carol"]["name_card"].text(), "Carol C")
        << peer->label();
    EXPECT_EQ(records["carol"]["shutup_time"].Uint(),
              held.members.at("carol").shutup_until)
        << peer->label();
  }
  // The administrators' filter.
  const PeerAnswer admins = carol->Command("group-members", {group_id, "3"});
  // Bob alone is expected, so the filter leaves out the owner too. The size is asserted before the
  // first entry is read.
  ASSERT_EQ(admins.result["members"].items().size(), 1u);
  EXPECT_EQ(admins.result["members"][0]["user_id"].text(), "bob");
  for (PeerProcess* peer : everyone)
    EXPECT_EQ(peer->Stop(), 0) << peer->label();
}

// Two applications take the same path up to the answer, then one is agreed to and the other
// refused, so the results can be told apart side by side.
TEST_F(GroupPeerTest, JoinApplicationsAcceptedAndRefused) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(alice && bob && carol);
  // A group that needs its owner's consent.
  const PeerAnswer created =
      alice->Command("group-create", {"Public", "club", "[]", "2"});
  ASSERT_EQ(created.code, 0) << created.message;
  const std::string group_id = created.result["group_id"].text();
  for (PeerProcess* applicant : {bob, carol}) {
    const PeerAnswer applied =
        applicant->Command("group-join", {group_id, "let me in"});
    // An application that has to wait is still a successful command; only the false flag shows
    // that the user is not in yet.
    ASSERT_EQ(applied.code, 0) << applied.message;
    EXPECT_FALSE(applied.result["flag"].boolean());
  }
  EXPECT_EQ(MemberRoles(group_id), (std::vector<std::string>{"alice:400"}));
  // Alice must have received both requests before she lists them, or the counts of two below could
  // be read too early.
  for (const std::string applicant : {"bob", "carol"}) {
    WaitForGroupEvent(alice, "group.OnReceiveGroupJoinRequest", group_id,
                      [&applicant](const JsonValue& details) {
                        return details["member"]["user_id"].text() ==
                               applicant;
                      });
  }

  PeerAnswer listed = alice->Command("group-applications");
  ASSERT_EQ(listed.code, 0) << listed.message;
  EXPECT_EQ(listed.result["unread"].Uint(), 2u);
  // This may refer into listed, which is assigned again further down, so it must not be used after
  // that. The records needed later are copied into by_applicant.
  const JsonValue& applications = listed.result["applications"];
  ASSERT_EQ(applications.items().size(), 2u);
  std::map<std::string, JsonValue> by_applicant;
  for (const JsonValue& application : applications.items()) {
    EXPECT_EQ(application["group_id"].text(), group_id);
    EXPECT_EQ(application["to_user_id"].text(), "alice");
    EXPECT_EQ(application["request_message"].text(), "let me in");
    EXPECT_EQ(application["application_type"].Int(), 1);
    EXPECT_EQ(application["response_status"].Int(), 1);
    by_applicant[application["from_user_id"].text()] = application;
  }
  // Two entries could both be from one applicant. These checks rule that out, and make the
  // operator[] lookups below find real records.
  ASSERT_EQ(by_applicant.count("bob"), 1u);
  ASSERT_EQ(by_applicant.count("carol"), 1u);

  // Bob is let in, Carol is not.
  ASSERT_EQ(alice
                ->Command("group-application-respond",
                          {ApplicationText(by_applicant["bob"]), "agree",
                           "welcome"})
                .code,
            0);
  ASSERT_EQ(alice
                ->Command("group-application-respond",
                          {ApplicationText(by_applicant["carol"]), "refuse",
                           "full"})
                .code,
            0);
  // Bob enters with role 200, the plain member's; Carol's refusal leaves no trace among the
  // members.
  EXPECT_EQ(MemberRoles(group_id),
            (std::vector<std::string>{"alice:400", "bob:200"}));
  std::optional<PeerEvent> welcomed =
      WaitForGroupEvent(bob, "group.OnReceiveGroupJoinResponse", group_id);
  ASSERT_TRUE(welcomed);
  // Type 1 is the answer for an accepted application; Carol's refusal below arrives as type 2.
  EXPECT_EQ(welcomed->details["type"].Int(), 1);
  EXPECT_EQ(welcomed->details["reason"].text(), "welcome");
  WaitForGroupEvent(bob, "group.OnMemberEnter", group_id);
  std::optional<PeerEvent> turned_away =
      WaitForGroupEvent(carol, "group.OnReceiveGroupJoinResponse", group_id);
  ASSERT_TRUE(turned_away);
  EXPECT_EQ(turned_away->details["type"].Int(), 2);
  for (const GroupService::Application& application :
       groups_->ApplicationsOf(group_id)) {
    // Status tells only that an application was answered, so it is 1 for both. The decision is in
    // agreed: 1 for Bob, 0 for Carol.
    EXPECT_EQ(application.status, 1u) << application.applicant;
    EXPECT_EQ(application.agreed, application.applicant == "bob" ? 1u : 0u);
  }
  // Answered by the user, and read.
  ASSERT_EQ(alice->Command("group-applications-read").code, 0);
  // Listed again after marking as read: unread falls from 2 to 0, and response_status moves from 1
  // to 3 for both, whichever way they were answered.
  listed = alice->Command("group-applications");
  ASSERT_EQ(listed.code, 0) << listed.message;
  EXPECT_EQ(listed.result["unread"].Uint(), 0u);
  for (const JsonValue& application : listed.result["applications"].items())
    EXPECT_EQ(application["response_status"].Int(), 3);
  // Only its owner and administrators see a group's applications.
  listed = carol->Command("group-applications");
  // Asking is not an error for a user without such rights; the list simply comes back empty.
  ASSERT_EQ(listed.code, 0) << listed.message;
  EXPECT_TRUE(listed.result["applications"].items().empty());

  LogInAgain(bob);
  ExpectListMatchesService(bob);
  ExpectMembersMatchService({alice, bob}, group_id);
  // For Carol the service holds no group, so this checks that the refused application left nothing
  // in her list.
  LogInAgain(carol);
  ExpectListMatchesService(carol);
  for (PeerProcess* peer : {alice, bob, carol})
    EXPECT_EQ(peer->Stop(), 0) << peer->label();
}

// Works on an AVChatRoom, whose online count is set in the service by hand, and whose attributes
// are changed by three different members in turn.
TEST_F(GroupPeerTest, LiveRoomCountMembersAndAttributes) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(alice && bob && carol);
  const PeerAnswer created =
      alice->Command("group-create", {"AVChatRoom", "live"});
  ASSERT_EQ(created.code, 0) << created.message;
  const std::string room = created.result["group_id"].text();
  // The count the service answers and pushes with the room's tips.
  groups_->SetOnlineMemberCount(room, 42);
  // Joined after the count is set, so the tips of these entries already carry 42. The room has
  // three members, so an answer of 42 cannot come from counting them.
  for (PeerProcess* viewer : {bob, carol})
    ASSERT_EQ(viewer->Command("group-join", {room}).code, 0);

  const std::vector<PeerProcess*> everyone = {alice, bob, carol};
  for (PeerProcess* peer : everyone) {
    const PeerAnswer count = peer->Command("group-online-count", {room});
    ASSERT_EQ(count.code, 0) << peer->label() << " " << count.message;
    EXPECT_EQ(count.result["count"].Uint(), 42u) << peer->label();
  }

  // The owner hears of the viewers as they come.
  for (const std::string viewer : {"bob", "carol"}) {
    // Requires a member list of exactly this viewer, so each entry has to arrive as an event of
    // its own.
    WaitForGroupEvent(alice, "group.OnMemberEnter", room,
                      [&viewer](const JsonValue& details) {
                        return UserIdsOf(details["members"]) ==
                               std::vector<std::string>{viewer};
                      });
  }

  // Every member lists the room's members, the owner first once known.
  for (PeerProcess* peer : everyone) {
    std::vector<std::string> listed;
    // Repeats the query until the owner stands first, as the listing may be answered before the
    // library knows who that is. The list is cleared each round, so members don't pile up across
    // answers.
    for (int i = 0; i < kMaxListings; ++i) {
      const PeerAnswer answer = peer->Command("group-members", {room});
      ASSERT_EQ(answer.code, 0) << peer->label() << " " << answer.message;
      listed.clear();
      for (const JsonValue& member : answer.result["members"].items())
        listed.push_back(member["user_id"].text());
      if (!listed.empty() && listed[0] == "alice")
        break;
    }
    // Asserted before the first element is read, since all the answers may have been empty.
    ASSERT_FALSE(listed.empty()) << peer->label();
    EXPECT_EQ(listed[0], "alice") << peer->label();
    // Sorted only after the owner's place is checked, because the order of the two viewers is not
    // part of the test.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"alice", "bob", "carol"}))
        << peer->label();
  }

  // Attributes written by one member are read by every member.
  ASSERT_EQ(alice
                ->Command("group-attributes-init",
                          {room, R"({"topic":"cats","slot":"1"})"})
                .code,
            0);
  // The three writes must run in this order: Alice sets topic and slot, Carol adds mood, Bob
  // deletes slot. That leaves mood "ok" and topic "cats".
  ASSERT_EQ(
      carol->Command("group-attributes-update", {room, R"({"mood":"ok"})"})
          .code,
      0);
  ASSERT_EQ(bob->Command("group-attributes-delete", {room, R"(["slot"])"})
                .code,
            0);
  const std::map<std::string, std::string> expected = {{"mood", "ok"},
                                                       {"topic", "cats"}};
  EXPECT_EQ(groups_->GroupOf(room)->attributes, expected);
  // Every member hears of the changes, the last one with all there is.
  for (PeerProcess* peer : everyone) {
    // Earlier events show a state in between, such as topic and slot without mood. The filter
    // passes over them until one carries exactly the final set.
    WaitForGroupEvent(peer, "group.OnGroupAttributeChanged", room,
                      [&expected](const JsonValue& details) {
                        std::map<std::string, std::string> seen;
                        for (const auto& [key, value] :
                             details["attributes"].members()) {
                          seen[key] = value.text();
                        }
                        return seen == expected;
                      });
  }
  for (PeerProcess* peer : everyone) {
    // An empty key array asks for all attributes, while the query after this loop names the keys
    // it wants.
    const PeerAnswer all = peer->Command("group-attributes-get", {room, "[]"});
    ASSERT_EQ(all.code, 0) << peer->label() << " " << all.message;
    std::map<std::string, std::string> seen;
    for (const auto& [key, value] : all.result.members())
      seen[key] = value.text();
    EXPECT_EQ(seen, expected) << peer->label();
  }
  const PeerAnswer some =
      bob->Command("group-attributes-get", {room, R"(["topic","none"])"});
  ASSERT_EQ(some.code, 0);
  EXPECT_EQ(some.result["topic"].text(), "cats");
  // A key the room does not have is left out of the answer without failing the command.
  EXPECT_EQ(some.result.Find("none"), nullptr);

  // Leaving the room ends its attributes for the user.
  ASSERT_EQ(carol->Command("group-quit", {room}).code, 0);
  // The same query succeeded for Carol while she was in the room; after she quits it must give
  // 10007 and not the attributes read earlier.
  EXPECT_EQ(carol->Command("group-attributes-get", {room, "[]"}).code, 10007);
  for (PeerProcess* peer : everyone)
    EXPECT_EQ(peer->Stop(), 0) << peer->label();
}

}  // namespace
}  // namespace jov_test
