// RelationshipManager over scripted services, with the user table in a real
// database: the brief user information other modules read, and the
// operations reaching their components.

#include "core/module/relationship/relationship_manager.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using test::MakeOutcome;
using test::Record;
using test::TextItem;

using Briefs = std::map<std::string, BriefUserInfo>;

// Names of the two requests the tests script. FakeServices matches by command, so Waiting and
// Reply need the exact string the manager sends.
constexpr char kGet[] = "Profile.PortraitGetAll_PB";
constexpr char kInfo[] = "Sns.FriendGetSpecified_PB";
// Lifetime of a cached entry in milliseconds. It has to agree with FakeServices::expiry_seconds,
// 180 by default, since the manager is given its expiry by the services.
constexpr uint64_t kExpiryMs = 180 * 1000;

// Serialized answer to kGet with one nick name item per (tiny id, nick) pair, so {{7, "Me"}} gives
// user 7 the nick name "Me". A user left out of the list is simply absent from the reply.
std::string Profiles(
    const std::vector<std::pair<uint64_t, std::string>>& profiles) {
  jov::standin::PortraitGetAllReply reply;
  reply.set_error_code(0);
  for (const auto& [tiny_id, nick] : profiles) {
    auto* profile = reply.add_profiles();
    profile->set_tiny_id(tiny_id);
    auto* item = profile->add_items();
    item->set_tag("Tag_Profile_IM_Nick");
    item->set_text(nick);
    profile->set_standard_sequence(2);
  }
  return reply.SerializeAsString();
}

// "id:nick:remark" per user.
std::vector<std::string> Texts(const Briefs& briefs) {
  std::vector<std::string> texts;
  // The map iterates in user id order, so the expected texts are sorted by id whatever order the
  // test asked in.
  for (const auto& [user_id, info] : briefs)
    texts.push_back(user_id + ":" + info.nick_name + ":" + info.friend_remark);
  return texts;
}

// Runs a real manager over FakeServices and the test's database. The manager owns the services and
// the fixture keeps a plain pointer to script them, so services_ is usable only while manager_
// lives.
class RelationshipManagerTest : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    auto services = std::make_unique<test::FakeServices>();
    services_ = services.get();
    // u1000 to u1199 map to 30000 to 30199, clear of the ids given to the named users, so a
    // conversion from tiny id back to user id finds a single match.
    for (int i = 0; i < 200; ++i)
      services_->directory["u" + std::to_string(1000 + i)] = 30000 + i;
    services_->directory["alice"] = 20001;
    services_->directory["bob"] = 20002;
    services_->directory["me"] = 7;
    manager_ = std::make_unique<RelationshipManager>(std::move(services));
    manager_->Init();
    // The own profile, refreshed at Init.
    ASSERT_TRUE(loop_->RunUntil([&] { return !Waiting(kGet).empty(); }));
    // Reply answers the oldest waiting request, so the own profile has to be settled here, or a
    // test's first reply would go to it. It also means that Count(kGet) stands at 1 when a test
    // body starts.
    services_->Reply(kGet, Profiles({{7, "Me"}}));
  }

  void TearDown() override {
    // Uninit comes while the database is still open. The manager object is destroyed only after
    // the base has closed it, because answers still under way are delivered during the close.
    manager_->Uninit();
    DatabaseTest::TearDown();
    manager_.reset();
  }

  // The pointers lead into the vector of sent requests, so a further Send may invalidate them. Ask
  // again after running the loop instead of keeping them.
  std::vector<test::FakeServices::Sent*> Waiting(const char* command) {
    return services_->Waiting(command);
  }

  // Fetches |user_ids| into the cache through a synchronous lookup.
  void Cache(const std::vector<std::string>& user_ids) {
    // The result is dropped, as the call is made for the fetch it starts. At least one of the
    // users must be missing from the cache, or no request appears and the wait below fails.
    manager_->SynchronizeGetBriefUserInfo(user_ids);
    ASSERT_TRUE(loop_->RunUntil([&] { return !Waiting(kGet).empty(); }));
    std::vector<std::pair<uint64_t, std::string>> profiles;
    for (const std::string& user_id : user_ids)
      profiles.emplace_back(services_->directory[user_id], "nick " + user_id);
    services_->Reply(kGet, Profiles(profiles));
  }

  // Whether |user_id| is cached: a lookup finds it without a fetch.
  bool IsCached(const std::string& user_id) {
    // Finding the user is not enough: the request count must also stay the same. The loop runs
    // until idle before the comparison, because a fetch may be sent only after the lookup has
    // returned. For a missing user that request stays unanswered.
    const size_t before = services_->Count(kGet);
    const bool found =
        manager_->SynchronizeGetBriefUserInfo({user_id}).count(user_id);
    loop_->RunUntilIdle();
    return found && services_->Count(kGet) == before;
  }

  std::shared_ptr<test::Outcome<Briefs>> Async(
      const std::vector<std::string>& user_ids,
      bool is_friend = false) {
    // The outcome is returned without running the loop, so runs == 1 right after the call means
    // that it was answered within it, and runs == 0 that it waits for a reply.
    auto outcome = MakeOutcome<Briefs>();
    manager_->AsynchronizeGetBriefUserInfo(user_ids, is_friend,
                                           Record(outcome));
    return outcome;
  }

  test::FakeServices* services_ = nullptr;
  std::unique_ptr<RelationshipManager> manager_;
};

// Users never seen are fetched in the background for a later lookup; the
// logged-in user comes from the login profile.
TEST_F(RelationshipManagerTest, SynchronousLookupsFetchWhatIsMissing) {
  EXPECT_EQ(services_->login_profile.nick_name, "Me");
  EXPECT_TRUE(manager_->SynchronizeGetBriefUserInfo({"alice"}).empty());
  ASSERT_TRUE(loop_->RunUntil([&] { return !Waiting(kGet).empty(); }));
  services_->Reply(kGet, Profiles({{20001, "Alice"}}));
  EXPECT_EQ(Texts(manager_->SynchronizeGetBriefUserInfo({"alice", "me"})),
            (std::vector<std::string>{"alice:Alice:", "me:Me:"}));
  loop_->RunUntilIdle();
  // One request came from Init and one from the first lookup of alice. The second lookup added
  // none, and the idle run gives a late one the chance to show.
  EXPECT_EQ(services_->Count(kGet), 2u);
}

TEST_F(RelationshipManagerTest, CachedUsersAreAnsweredWithinTheCall) {
  Cache({"alice"});
  auto outcome = Async({"alice", "me"});
  // The loop has not run since Async, so the answer came from inside the call.
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->message, "OK");
  EXPECT_EQ(Texts(outcome->value()),
            (std::vector<std::string>{"alice:nick alice:", "me:Me:"}));
}

// An entry stays while its update time plus the lifetime is not past now.
TEST_F(RelationshipManagerTest, AsynchronousLookupsDropExpiredEntries) {
  const uint64_t cached_at = services_->now_ms;
  Cache({"alice"});
  // With the clock starting at 1000000000 the entry is still good at 1000180000, as update time
  // plus lifetime equals now. One millisecond later it has expired, which also shows that the hit
  // here did not renew the update time.
  services_->now_ms = cached_at + kExpiryMs;
  EXPECT_EQ(Async({"alice"})->runs, 1);
  services_->now_ms += 1;
  // A synchronous lookup does not look at the time.
  EXPECT_TRUE(IsCached("alice"));
  auto expired = Async({"alice"});
  EXPECT_EQ(expired->runs, 0);
  ASSERT_TRUE(loop_->RunUntil([&] { return !Waiting(kGet).empty(); }));
  services_->Reply(kGet, Profiles({{20001, "again"}}));
  Wait(expired);
  EXPECT_EQ(Texts(expired->value()), std::vector<std::string>{"alice:again:"});
}

// A fetch that leaves more than 100 entries keeps the 50 used most
// recently, equal stamps in user id order.
TEST_F(RelationshipManagerTest, TheCacheIsTrimmedToFifty) {
  // These 60 entries share one stamp and stay below the limit of 100, so nothing is trimmed yet.
  std::vector<std::string> older;
  for (int i = 0; i < 60; ++i)
    older.push_back("u" + std::to_string(1000 + i));
  Cache(older);
  services_->now_ms += 10;
  std::vector<std::string> newer;
  // 41 more entries, u1100 to u1140, bring the total to 101 and set off the trim. All 41 carry the
  // later stamp and stay, which leaves 9 places for the older ones: u1051 to u1059, the last in id
  // order.
  for (int i = 100; i < 141; ++i)
    newer.push_back("u" + std::to_string(1000 + i));
  Cache(newer);
  // This miss starts a fetch that the test leaves unanswered, so no second trim can disturb the
  // checks that follow.
  EXPECT_FALSE(IsCached("u1050"));
  EXPECT_TRUE(IsCached("u1051"));
  EXPECT_TRUE(IsCached("u1059"));
  EXPECT_TRUE(IsCached("u1140"));
}

// A failed fetch is no success: its code comes with the users at hand.
TEST_F(RelationshipManagerTest, AFailedFetchIsReportedWithTheHits) {
  Cache({"alice"});
  auto outcome = Async({"alice", "bob"});
  ASSERT_TRUE(loop_->RunUntil([&] { return !Waiting(kGet).empty(); }));
  // An empty body with a transport code. Both code and message are expected to reach the caller
  // unchanged, next to Alice's cached entry.
  services_->Reply(kGet, "", 9520, "timeout");
  Wait(outcome);
  EXPECT_EQ(outcome->code, 9520);
  EXPECT_EQ(outcome->message, "timeout");
  EXPECT_EQ(Texts(outcome->value()),
            std::vector<std::string>{"alice:nick alice:"});
}

TEST_F(RelationshipManagerTest, FriendLookupsAnswerFriendsFoundWithRemarks) {
  Cache({"alice"});
  // Alice is cached, yet a friend lookup still asks for the friend records, since a remark is only
  // known from there.
  auto outcome = Async({"alice", "bob"}, true);
  ASSERT_TRUE(loop_->RunUntil([&] { return !Waiting(kInfo).empty(); }));
  jov::standin::FriendGetSpecifiedReply reply;
  reply.set_error_code(0);
  auto* alice = reply.add_entries();
  alice->set_tiny_id(20001);
  alice->set_relation("CheckResult_Type_BothWay");
  auto* remark = alice->add_items();
  remark->set_tag("Tag_SNS_IM_Remark");
  remark->set_text("Ali");
  auto* bob = reply.add_entries();
  bob->set_tiny_id(20002);
  // A non-zero result code for Bob alone; the reply as a whole still succeeds.
  bob->set_result_code(40001);
  services_->Reply(kInfo, reply.SerializeAsString());
  // Bob is no friend: his profile completes his record.
  ASSERT_TRUE(loop_->RunUntil([&] { return !Waiting(kGet).empty(); }));
  services_->Reply(kGet, Profiles({{20002, "Bob"}}));
  Wait(outcome);
  EXPECT_EQ(outcome->code, 0);
  // Alice's nick name is empty because her entry in the reply carried only a remark. Bob is left
  // out although his profile was fetched, as he is no friend.
  EXPECT_EQ(Texts(outcome->value()), std::vector<std::string>{"alice::Ali"});
  // The friend information announced the remark, which the cache took.
  EXPECT_EQ(Texts(manager_->SynchronizeGetBriefUserInfo({"alice"})),
            std::vector<std::string>{"alice::Ali"});
}

TEST_F(RelationshipManagerTest, ProfileChangesReachTheCacheAndTheTable) {
  Cache({"alice"});
  // The location is no part of the brief information compared next, so it can only be seen in the
  // table, further down.
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateUserInfo, std::string("alice"),
      std::vector<UserInfoItem>{TextItem("Tag_Profile_IM_Nick", "A2"),
                                TextItem("Tag_SNS_IM_Remark", "r2"),
                                TextItem("Tag_Profile_IM_Location", "x")});
  EXPECT_EQ(Texts(manager_->SynchronizeGetBriefUserInfo({"alice"})),
            std::vector<std::string>{"alice:A2:r2"});
  // Not cached, yet its row follows.
  services_->connected = false;
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateUserInfo, std::string("me"),
      std::vector<UserInfoItem>{TextItem("Tag_Profile_IM_Nick", "Me2")});
  auto profiles = MakeOutcome<std::vector<UserInfo>>();
  // No reply is scripted for this read and the connection is reported down, so the values have to
  // come from the stored rows. Alice is expected first although "me" was asked for first.
  manager_->GetUsersInfo({"me", "alice"}, {}, false, Record(profiles));
  Wait(profiles);
  ASSERT_EQ(profiles->value().size(), 2u);
  EXPECT_EQ(profiles->value()[0].nick_name, "A2");
  EXPECT_EQ(profiles->value()[0].location, "x");
  EXPECT_EQ(profiles->value()[1].nick_name, "Me2");
}

// Nick names and remarks of one login never reach the next.
TEST_F(RelationshipManagerTest, UninitEmptiesTheCache) {
  Cache({"alice"});
  auto waiting = Async({"bob"});
  manager_->Uninit();
  // Uninit answers the waiting lookup before it returns; the loop is not run in between.
  EXPECT_EQ(waiting->runs, 1);
  EXPECT_EQ(waiting->code, common::ERR_PENDING_REQUEST_ABORTED);
  // The second Init shows the cache as the next login would find it, and pairs with the Uninit in
  // TearDown.
  manager_->Init();
  EXPECT_TRUE(manager_->SynchronizeGetBriefUserInfo({"alice"}).empty());
}

TEST_F(RelationshipManagerTest, OperationsReachTheirComponents) {
  auto list = MakeOutcome<std::vector<FriendInfo>>();
  manager_->GetFriendList(Record(list));
  // The request can be counted straight after the call, because FakeServices converts ids and
  // records packets without a detour through the loop.
  EXPECT_EQ(services_->Count("Sns.FriendGet_PB"), 1u);

  // A friend added: its information is fetched for the table.
  AddFriendParam param;
  param.user_id = "bob";
  param.add_type = FriendType::kBoth;
  auto added = MakeOutcome<FriendOperationResult>();
  manager_->AddFriend(param, Record(added));
  jov::standin::SnsResultReply reply;
  reply.set_error_code(0);
  // The result code is left unset and so reads as 0, which counts as success for Bob.
  reply.add_results()->set_tiny_id(20002);
  services_->Reply("Sns.FriendAdd_PB", reply.SerializeAsString());
  EXPECT_EQ(added->code, 0);
  EXPECT_EQ(Waiting(kInfo).size(), 1u);

  // Friend groups, the black list, applications and receive options.
  auto groups = MakeOutcome<std::vector<FriendGroup>>();
  manager_->GetFriendGroups({}, Record(groups));
  EXPECT_EQ(services_->Count("Sns.GroupGet_PB"), 1u);
  auto blocked = MakeOutcome<std::vector<FriendInfo>>();
  manager_->GetBlackList(Record(blocked));
  EXPECT_EQ(services_->Count("Sns.BlackListGet_PB"), 1u);
  // This answer has an unread count besides the list, so it needs its own outcome type instead of
  // MakeOutcome.
  auto applications = std::make_shared<test::ApplicationOutcome>();
  manager_->GetFriendApplicationList(test::RecordApplications(applications));
  EXPECT_EQ(services_->Count("Sns.PendencyGet_PB"), 1u);
  auto option = MakeOutcome<>();
  manager_->SetUserReceiveMessageOption(
      {"bob"}, UserMessageReceiveOption::kNotReceive, Record(option));
  EXPECT_EQ(services_->Count("im_open_msg.set_peer_mute_notifications"), 1u);

  // Uninit answers what is under way.
  manager_->Uninit();
  // The four operations were never replied to, so the code they hold now can only have come from
  // Uninit.
  for (int code :
       {groups->code, blocked->code, applications->code, option->code}) {
    EXPECT_EQ(code, common::ERR_PENDING_REQUEST_ABORTED);
  }
  // TearDown calls Uninit once more, so the manager is initialised again first.
  manager_->Init();
}

}  // namespace
}  // namespace relationship
}  // namespace im
