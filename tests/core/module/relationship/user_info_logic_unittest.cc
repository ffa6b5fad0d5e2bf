// UserInfoLogic over scripted services on a clock the tests set, with the
// user table in a real database.

#include "core/module/relationship/user_info_logic.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/module/relationship/friend_info_storage.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using test::MakeOutcome;
using test::NumberItem;
using test::Record;
using test::TextItem;

using Users = std::vector<UserInfo>;

constexpr char kGet[] = "Profile.PortraitGetAll_PB";
constexpr char kSet[] = "Profile.PortraitSet_PB";
constexpr uint64_t kAlice = 20001;
constexpr uint64_t kBob = 20002;
// In milliseconds: 180 * 1000 = 180000, three minutes. The freshness tests place their timestamps
// around this value, so it has to match the lifetime UserInfoLogic applies.
constexpr uint64_t kExpiryMs = 180 * 1000;

// Each test gets its own logic over fake services that know alice and bob but no other user. The
// storage is shared between logic and fixture, so tests can seed the table and read it back
// without going through the logic.
class UserInfoLogicTest : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    services_.directory = {{"alice", kAlice}, {"bob", kBob}};
    storage_ = std::make_shared<FriendInfoStorage>();
    logic_ = std::make_unique<UserInfoLogic>(&services_);
    logic_->SetFriendInfoStorage(storage_);
  }

  // The base is torn down while logic and storage still exist; then the logic goes before the
  // fixture drops its reference to the storage.
  void TearDown() override {
    DatabaseTest::TearDown();
    logic_.reset();
    storage_.reset();
  }

  // Starts a get and returns at once. The outcome is usually still unanswered (runs is 0), so
  // callers go through Settle or Wait before they read code or value.
  std::shared_ptr<test::Outcome<Users>> Get(
      const std::vector<std::string>& user_ids,
      bool force = false,
      bool store = true) {
    auto outcome = MakeOutcome<Users>();
    logic_->GetUsersInfo(user_ids, {}, Record(outcome), force, store);
    return outcome;
  }

  // Runs the loop until a request of |command| waits or |outcome| is
  // answered.
  template <typename Outcome>
  void Settle(const std::shared_ptr<Outcome>& outcome,
              const char* command = kGet) {
    // A failed ASSERT here leaves only Settle, not the calling test, so callers check runs or the
    // waiting requests themselves. A request of the same command still waiting from earlier also
    // ends the loop, so earlier ones must be answered first.
    ASSERT_TRUE(loop_->RunUntil([&] {
      return outcome->runs > 0 || !services_.Waiting(command).empty();
    }));
  }

  // The default sequences differ from each other and from the 9 that Profiles sends, so a swapped
  // pair or a row that was not updated shows up in the comparisons.
  void Store(const std::string& user_id,
             uint64_t tiny_id,
             const std::string& nick,
             uint64_t last_update_time,
             uint64_t standard_sequence = 2,
             uint64_t custom_sequence = 3) {
    UserInfo info;
    info.user_id = user_id;
    info.tiny_id = tiny_id;
    info.nick_name = nick;
    info.last_update_time = last_update_time;
    info.standard_sequence = standard_sequence;
    info.custom_sequence = custom_sequence;
    // The insert is not waited for; the tests count on any later read seeing it.
    storage_->InsertUserInfoList({info});
  }

  // For users expected to be in the table. An absent user is answered with ERR_NOT_FOUND, which
  // this does not report, so tests for absence call the storage directly.
  Users Stored(const std::string& user_id) {
    auto outcome = MakeOutcome<Users>();
    storage_->GetUserInfoList({user_id}, Record(outcome));
    Wait(outcome);
    return outcome->value();
  }

  // The users a get request asks for: (tiny id, standard, custom).
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> Asked(
      const std::string& body) {
    jov::standin::PortraitGetAllRequest request;
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void.
    EXPECT_TRUE(request.ParseFromString(body));
    EXPECT_EQ(request.own_tiny_id(), services_.self_tiny_id);
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> asked;
    for (const auto& held : request.users()) {
      asked.emplace_back(held.tiny_id(), held.standard_sequence(),
                         held.custom_sequence());
    }
    return asked;
  }

  // A reply with one profile per (tiny id, nick name).
  static std::string Profiles(
      const std::vector<std::pair<uint64_t, std::string>>& profiles,
      const std::vector<uint64_t>& again = {}) {
    jov::standin::PortraitGetAllReply reply;
    reply.set_error_code(0);
    for (const auto& [tiny_id, nick] : profiles) {
      auto* profile = reply.add_profiles();
      profile->set_tiny_id(tiny_id);
      auto* item = profile->add_items();
      item->set_tag("Tag_Profile_IM_Nick");
      item->set_text(nick);
      profile->set_standard_sequence(9);
      profile->set_custom_sequence(9);
    }
    for (uint64_t tiny_id : again)
      reply.add_ask_again(tiny_id);
    return reply.SerializeAsString();
  }

  // Gives "user_id:nick_name" in the order of the result, so comparing against a list also checks
  // the order of the answer.
  static std::vector<std::string> Nicks(const Users& users) {
    std::vector<std::string> nicks;
    for (const UserInfo& user : users)
      nicks.push_back(user.user_id + ":" + user.nick_name);
    return nicks;
  }

  // The logic keeps a plain pointer to the services. Members are destroyed in reverse order, so
  // declaring services_ first lets it outlive logic_ even if TearDown did not run to its end.
  test::FakeServices services_;
  std::shared_ptr<FriendInfoStorage> storage_;
  std::unique_ptr<UserInfoLogic> logic_;
  test::UserInfoEvents events_;
};

// A profile is fresh while now < last update + lifetime; then the service
// is asked with the sequences held.
TEST_F(UserInfoLogicTest, StoredProfilesAreFreshForTheirLifetime) {
  // Last update + 180000 is now + 1 here, so the profile is in its last fresh millisecond.
  const uint64_t stored_at = services_.now_ms - kExpiryMs + 1;
  Store("alice", kAlice, "stored", stored_at);

  auto fresh = Get({"alice"});
  Settle(fresh);
  ASSERT_EQ(fresh->runs, 1);
  EXPECT_EQ(fresh->code, 0);
  EXPECT_EQ(Nicks(fresh->value()), std::vector<std::string>{"alice:stored"});
  EXPECT_TRUE(services_.sent.empty());

  // Now equals last update + 180000 exactly; the boundary itself already counts as stale.
  services_.now_ms = stored_at + kExpiryMs;
  auto stale = Get({"alice"});
  Settle(stale);
  ASSERT_EQ(stale->runs, 0);
  EXPECT_EQ(
      Asked(services_.Waiting(kGet)[0]->body),
      (std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{kAlice, 2, 3}}));
  services_.Reply(kGet, Profiles({{kAlice, "fetched"}}));
  Wait(stale);
  EXPECT_EQ(stale->code, 0);
  EXPECT_EQ(Nicks(stale->value()), std::vector<std::string>{"alice:fetched"});
  // The update time comes from the local clock at the reply, while the sequence in the next check
  // is the one the service sent.
  EXPECT_EQ(stale->value()[0].last_update_time, services_.now_ms);
  EXPECT_EQ(stale->value()[0].standard_sequence, 9u);
  EXPECT_EQ(Nicks(Stored("alice")), std::vector<std::string>{"alice:fetched"});
  // One event in total: the answer from the table posted none. The image tag is listed with an
  // empty value although the reply carried only a nick name.
  EXPECT_EQ(events_.events(),
            std::vector<std::string>{"alice Tag_Profile_IM_Nick:fetched "
                                     "Tag_Profile_IM_Image:"});
}

// The service sends only what changed: a stale profile it leaves out is
// still the user's profile, and fresh again from now.
TEST_F(UserInfoLogicTest, AStaleProfileTheServiceDoesNotSendIsUnchanged) {
  // The age is exactly the lifetime, so alice is stale and is asked for together with bob, who has
  // no row.
  Store("alice", kAlice, "same", services_.now_ms - kExpiryMs);
  auto outcome = Get({"alice", "bob"});
  Settle(outcome);
  services_.Reply(kGet, Profiles({{kBob, "bob"}}));
  Wait(outcome);
  EXPECT_EQ(outcome->code, 0);
  // Profiles from the reply come first and the unchanged ones follow, whatever the order of the
  // request: alice was asked first but is returned last.
  EXPECT_EQ(Nicks(outcome->value()),
            (std::vector<std::string>{"bob:bob", "alice:same"}));
  EXPECT_EQ(Stored("alice")[0].last_update_time, services_.now_ms);

  // The renewed time makes this get answerable from the table, so the request count stays at 1.
  auto again = Get({"alice"});
  Settle(again);
  EXPECT_EQ(again->runs, 1);
  EXPECT_EQ(services_.Count(kGet), 1u);
}

TEST_F(UserInfoLogicTest, ForcingAsksTheServiceUnlessTheNetworkIsDown) {
  // Updated just now, so without force this row would be the answer and no request would go out.
  Store("alice", kAlice, "stored", services_.now_ms);
  auto forced = Get({"alice"}, true);
  Settle(forced);
  ASSERT_EQ(services_.Waiting(kGet).size(), 1u);
  // Forced, the table is not read: the user is asked as unknown.
  EXPECT_EQ(
      Asked(services_.Waiting(kGet)[0]->body),
      (std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{kAlice, 0, 0}}));
  services_.Reply(kGet, Profiles({{kAlice, "new"}}));
  Wait(forced);
  EXPECT_EQ(Nicks(forced->value()), std::vector<std::string>{"alice:new"});

  common::test::LogCollector log;
  services_.connected = false;
  // Moves the clock by 1800000 ms, ten lifetimes. Offline, the forced get falls back to the table
  // and returns alice however old her row is; bob has no row and is left out without making the
  // call fail.
  services_.now_ms += 10 * kExpiryMs;
  auto offline = Get({"alice", "bob"}, true);
  Wait(offline);
  EXPECT_EQ(offline->code, 0);
  EXPECT_EQ(Nicks(offline->value()), std::vector<std::string>{"alice:new"});
  EXPECT_EQ(services_.Count(kGet), 1u);
  EXPECT_TRUE(
      log.Has("can not force update userinfo when network unavailable"));
}

TEST_F(UserInfoLogicTest, UsersWithoutTinyIDsAreLeftOut) {
  // Conversion fails the call only when no user at all converts. With alice beside ghost, below,
  // the call succeeds with alice alone.
  auto nobody = Get({"ghost"});
  Wait(nobody);
  EXPECT_EQ(nobody->code, common::ERR_GET_TINY_ID_FAILED);
  EXPECT_EQ(nobody->message, "convert userid to tinyid failed");

  Store("alice", kAlice, "stored", services_.now_ms);
  auto some = Get({"alice", "ghost"});
  Wait(some);
  EXPECT_EQ(some->code, 0);
  EXPECT_EQ(Nicks(some->value()), std::vector<std::string>{"alice:stored"});
  EXPECT_TRUE(services_.sent.empty());

  // There is no Wait because an empty list is refused inside the call itself.
  auto empty = Get({});
  EXPECT_EQ(empty->runs, 1);
  EXPECT_EQ(empty->code, common::ERR_INVALID_PARAMETERS);
}

TEST_F(UserInfoLogicTest, AUserAskedTwiceIsFetchedOnce) {
  // Were the repeated id not dropped, bob would appear twice in the request or in the answer.
  auto outcome = Get({"bob", "bob"});
  Settle(outcome);
  EXPECT_EQ(services_.conversions, 1);
  ASSERT_EQ(services_.Waiting(kGet).size(), 1u);
  EXPECT_EQ(Asked(services_.Waiting(kGet)[0]->body).size(), 1u);
  services_.Reply(kGet, Profiles({{kBob, "b"}}));
  Wait(outcome);
  EXPECT_EQ(Nicks(outcome->value()), std::vector<std::string>{"bob:b"});
}

// Users the service names again are asked again before the answer, a
// bounded number of times.
TEST_F(UserInfoLogicTest, UsersNamedAgainAreAskedAgainBoundedly) {
  auto outcome = Get({"alice", "bob"});
  Settle(outcome);
  // This reply settles alice and names bob again. The follow-up request, for bob only, is already
  // waiting when Reply returns, and the caller is not answered until it completes.
  services_.Reply(kGet, Profiles({{kAlice, "a"}}, {kBob}));
  ASSERT_EQ(services_.Waiting(kGet).size(), 1u);
  EXPECT_EQ(
      Asked(services_.Waiting(kGet)[0]->body),
      (std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{kBob, 0, 0}}));
  EXPECT_EQ(outcome->runs, 0);
  services_.Reply(kGet, Profiles({{kBob, "b"}}));
  Wait(outcome);
  EXPECT_EQ(Nicks(outcome->value()),
            (std::vector<std::string>{"alice:a", "bob:b"}));

  // Forced, because bob's row from the first half is still fresh and would otherwise be the
  // answer.
  auto endless = Get({"bob"}, true);
  // The bound is inclusive: one reply for the first request and one for each repeat. With a limit
  // of 3 that is 4 replies, each naming bob again.
  for (int i = 0; i <= UserInfoLogic::kMaxRequestsAgain; ++i) {
    Settle(endless);
    ASSERT_EQ(endless->runs, 0);
    services_.Reply(kGet, Profiles({}, {kBob}));
  }
  Wait(endless);
  // Running out of repeats is not an error: the answer is a success without the users that never
  // came.
  EXPECT_EQ(endless->code, 0);
  EXPECT_TRUE(endless->value().empty());
  // The first half sent 2 requests, this get sent 1 plus its repeats; a limit of 3 would give 6.
  // The last reply led to no further request.
  EXPECT_EQ(services_.Count(kGet), 2u + 1 + UserInfoLogic::kMaxRequestsAgain);
}

// A transport failure passes on its own code and message, a service error those in the reply, and
// a body that cannot be decoded gets a local code.
TEST_F(UserInfoLogicTest, FailuresOfTheRequest) {
  struct Case {
    const char* name;
    int transport_code;
    std::string body;
    int code;
    const char* message;
  } cases[] = {
      {"transport", 9520, "", 9520, "timeout"},
      {"service", 0,
       [] {
         jov::standin::PortraitGetAllReply reply;
         reply.set_error_code(70001);
         reply.set_other_error_message("other");
         return reply.SerializeAsString();
       }(),
       70001, "other"},
      {"undecodable", 0, "", common::ERR_DECODE_RESPONSE_FAILED,
       "decode response data failed"},
  };
  for (const Case& test_case : cases) {
    // Each case can ask for bob anew only because failures store nothing; a stored fresh row would
    // be answered without a request.
    auto outcome = Get({"bob"});
    Settle(outcome);
    services_.Reply(kGet, test_case.body, test_case.transport_code,
                    test_case.transport_code ? "timeout" : "");
    Wait(outcome);
    EXPECT_EQ(outcome->code, test_case.code) << test_case.name;
    EXPECT_EQ(outcome->message, test_case.message) << test_case.name;
  }
}

TEST_F(UserInfoLogicTest, WithoutStoringTheTableIsLeftAlone) {
  auto outcome = Get({"bob"}, false, false);
  Settle(outcome);
  services_.Reply(kGet, Profiles({{kBob, "b"}}));
  Wait(outcome);
  EXPECT_EQ(Nicks(outcome->value()), std::vector<std::string>{"bob:b"});
  // Reads the storage directly, since the expected result is the not-found code rather than a
  // list.
  auto stored = MakeOutcome<Users>();
  storage_->GetUserInfoList({"bob"}, Record(stored));
  Wait(stored);
  EXPECT_EQ(stored->code, common::ERR_NOT_FOUND);
}

TEST_F(UserInfoLogicTest, UninitAnswersEveryTaskAndDropsLateReplies) {
  std::vector<int> order;
  auto first = Get({"alice"});
  auto second = Get({"bob"});
  // Both gets must have reached the service, so that Uninit meets requests under way; two separate
  // gets are not joined into one request.
  ASSERT_TRUE(
      loop_->RunUntil([&] { return services_.Waiting(kGet).size() == 2; }));
  auto set = MakeOutcome<>();
  logic_->SetSelfInfo({TextItem("Tag_Profile_IM_Nick", "x")}, Record(set));
  logic_->Uninit();
  // The loop has not run since Uninit, so the tasks are answered before it returns.
  EXPECT_EQ(first->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(second->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(set->code, common::ERR_PENDING_REQUEST_ABORTED);

  common::test::LogCollector log;
  services_.Reply(kGet, Profiles({{kAlice, "late"}}));
  services_.Reply(kSet, jov::standin::PortraitSetReply().SerializeAsString());
  // Gives any work started by the late replies a chance to run; otherwise the checks below could
  // pass too early.
  loop_->RunUntilIdle();
  // Late answers after logout are normal: nothing is logged as a fault.
  EXPECT_LT(log.LevelOf(""), LogLevel::kWarn) << log.All();
  EXPECT_EQ(first->runs, 1);
  EXPECT_EQ(set->runs, 1);
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(services_.login_profile.nick_name.empty());
  auto stored = MakeOutcome<Users>();
  storage_->GetUserInfoList({"alice"}, Record(stored));
  Wait(stored);
  EXPECT_EQ(stored->code, common::ERR_NOT_FOUND);
}

TEST_F(UserInfoLogicTest, SetSelfInfo) {
  UserInfo self;
  self.user_id = "me";
  self.tiny_id = 7;
  // A custom field no later call mentions, there to show that a set merges into the profile
  // instead of replacing it.
  self.custom_info_string = {{"Tag_Profile_Custom_keep", "k"}};
  services_.login_profile = self;
  storage_->InsertUserInfoList({self});

  auto empty = MakeOutcome<>();
  logic_->SetSelfInfo({}, Record(empty));
  EXPECT_EQ(empty->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_TRUE(services_.sent.empty());

  auto refused = MakeOutcome<>();
  // A refused set must leave the login profile as it was; the nick name "no" never reaches it.
  logic_->SetSelfInfo({TextItem("Tag_Profile_IM_Nick", "no")}, Record(refused));
  jov::standin::PortraitSetReply error;
  error.set_error_code(40001);
  error.set_error_message("refused");
  services_.Reply(kSet, error.SerializeAsString());
  EXPECT_EQ(refused->code, 40001);
  EXPECT_EQ(refused->message, "refused");
  EXPECT_TRUE(services_.login_profile.nick_name.empty());

  auto done = MakeOutcome<>();
  logic_->SetSelfInfo({TextItem("Tag_Profile_IM_Nick", "Me"),
                       NumberItem("Tag_Profile_Custom_n", 4)},
                      Record(done));
  jov::standin::PortraitSetRequest request;
  // The refused request has been answered, so the first one waiting is the new one.
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kSet)[0]->body));
  EXPECT_EQ(request.own_tiny_id(), 7u);
  ASSERT_EQ(request.items_size(), 2);
  EXPECT_EQ(request.items(1).number(), 4u);
  jov::standin::PortraitSetReply ok;
  ok.set_error_code(0);
  services_.Reply(kSet, ok.SerializeAsString());
  EXPECT_EQ(done->code, 0);
  EXPECT_EQ(done->message, "OK");
  EXPECT_EQ(services_.login_profile.nick_name, "Me");
  const Users stored = Stored("me");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].nick_name, "Me");
  // The stored row holds the old custom string beside the new nick name and number, so only the
  // items that were set have changed.
  EXPECT_EQ(stored[0].custom_info_string.at("Tag_Profile_Custom_keep"), "k");
  EXPECT_EQ(stored[0].custom_info_number.at("Tag_Profile_Custom_n"), 4u);
}

TEST_F(UserInfoLogicTest, InitRefreshesTheLoginProfile) {
  // Init's refresh needs a tiny id for the login user, and the directory from SetUp has only alice
  // and bob.
  services_.directory["me"] = 7;
  logic_->Init();
  ASSERT_TRUE(
      loop_->RunUntil([&] { return !services_.Waiting(kGet).empty(); }));
  // Nothing is stored for the login user yet, so both sequences are sent as 0.
  EXPECT_EQ(Asked(services_.Waiting(kGet)[0]->body),
            (std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{7, 0, 0}}));
  services_.Reply(kGet, Profiles({{7, "myself"}}));
  EXPECT_EQ(services_.login_profile.user_id, "me");
  EXPECT_EQ(services_.login_profile.nick_name, "myself");
}

}  // namespace
}  // namespace relationship
}  // namespace im
