// The relationship module end to end in one process: the engine with the
// library's own modules against the stand-in service on loopback, one user
// after another.

#include <stdint.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "core/module/engine/im_engine_impl.h"
#include "tests/core/module/engine/engine_test_support.h"
#include "tests/service/id_service.h"
#include "tests/service/login_service.h"
#include "tests/service/relationship_service.h"
#include "tests/service/stand_in_service.h"

namespace im {
namespace test {
namespace {

using Briefs = std::map<std::string, BriefUserInfo>;

// Goes into the ticket that LogIn has the login service sign for each user.
constexpr uint32_t kAppId = 1400000001;
// How long AsyncBrief waits for its answer before it records a failure.
constexpr auto kWait = std::chrono::seconds(30);

// Logs only the successful connection, the one event SetUp waits for; the other callbacks are
// deliberately empty.
class ConnectionEvents : public IMConnectionObserver, public EventLog {
 public:
  void OnConnecting() override {}
  void OnConnected() override { Add("connected"); }
  void OnConnectFailed(unsigned int code, const std::string& message) override {
  }
  void OnDisconnected() override {}
};

class RelationshipStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The id and relationship services are built on the login service, so all three agree on the
    // users' tiny ids. They are attached before Start, and so are in place when the engine
    // connects.
    login_service_ = std::make_unique<jov_stand_in::LoginService>(&service_);
    ids_ = std::make_unique<jov_stand_in::IdService>(&service_,
                                                     login_service_.get());
    relationships_ = std::make_unique<jov_stand_in::RelationshipService>(
        &service_, login_service_.get());
    ASSERT_TRUE(service_.Start());
    // Set before the engine is initialised, or the connected event awaited below could be missed.
    engine_.SetConnectionObserver(events_);
    // A failed ASSERT inside the helper returns only from the helper; this macro ends SetUp as
    // well.
    ASSERT_NO_FATAL_FAILURE(
        InitEngineForStandIn(&engine_, service_, "jov_relationship_stand_in",
                             &dead_));
    ASSERT_TRUE(events_->WaitFor("connected"));
  }

  void TearDown() override {
    engine_.Uninit();
    Answers after;
    engine_.Logout(after.Make<>());
    // The callback writes into the local answers object, so its answer is awaited before that goes
    // out of scope and before the service stops. The code is not checked here, unlike in LogOut.
    after.WaitFor(1);
    service_.Stop();
  }

  void OnLogicThread(std::function<void()> task) {
    // Callers pass lambdas that refer to their local variables and read the results straight
    // afterwards, so this has to return only when the task has run.
    RunOnLogicThreadOf(&engine_, std::move(task));
  }

  void LogIn(const std::string& user_id) {
    Answers answers;
    engine_.Login(user_id, login_service_->Sign(kAppId, user_id, 3600),
                  answers.Make<>(), false);
    ASSERT_TRUE(answers.WaitFor(1));
    ASSERT_EQ(answers.at(0).code, 0) << answers.at(0).message;
    // The synchronisation the engine starts once the caller heard begins.
    OnLogicThread([] {});
  }

  void LogOut() {
    Answers answers;
    engine_.Logout(answers.Make<>());
    ASSERT_TRUE(answers.WaitFor(1));
    ASSERT_EQ(answers.at(0).code, 0) << answers.at(0).message;
  }

  // What the other modules get through the engine's delegate.
  Briefs SyncBrief(const std::vector<std::string>& user_ids) {
    Briefs briefs;
    OnLogicThread(
        [&] { briefs = engine_.SynchronizeGetBriefUserInfo(user_ids); });
    return briefs;
  }
  Briefs AsyncBrief(const std::vector<std::string>& user_ids, bool is_friend) {
    // The promise is shared with the callback, because the answer may come after the task on the
    // logic thread has ended.
    auto answer = std::make_shared<std::promise<std::pair<int, Briefs>>>();
    OnLogicThread([&] {
      engine_.AsynchronizeGetBriefUserInfo(
          user_ids, is_friend,
          imbase::BindOnce(
              [](std::shared_ptr<std::promise<std::pair<int, Briefs>>> answer,
                 const int& code, const std::string&, const Briefs& briefs) {
                answer->set_value({code, briefs});
              },
              answer));
    });
    std::future<std::pair<int, Briefs>> future = answer->get_future();
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    const std::pair<int, Briefs> result = future.get();
    EXPECT_EQ(result.first, 0);
    return result.second;
  }

  std::vector<FriendInfoGetResult> FriendsInfo(
      const std::vector<std::string>& user_ids) {
    // A promise on the stack is enough here: get() blocks until the callback has set the value.
    // The value is set even after a failed code check, so a failure does not leave the test
    // hanging.
    std::promise<std::vector<FriendInfoGetResult>> answer;
    engine_.GetFriendsInfo(
        user_ids, [&answer](const int& code, const std::string& message,
                            const std::vector<FriendInfoGetResult>& results) {
          EXPECT_EQ(code, 0) << message;
          answer.set_value(results);
        });
    return answer.get_future().get();
  }

  std::vector<FriendInfo> FriendList() {
    std::promise<std::vector<FriendInfo>> answer;
    engine_.GetFriendList([&answer](const int& code, const std::string& message,
                                    const std::vector<FriendInfo>& friends) {
      EXPECT_EQ(code, 0) << message;
      answer.set_value(friends);
    });
    return answer.get_future().get();
  }

  // Declared first and therefore destroyed last, after the engine and the services that were given
  // its address.
  jov_stand_in::StandInService service_;
  std::unique_ptr<jov_stand_in::LoginService> login_service_;
  std::unique_ptr<jov_stand_in::IdService> ids_;
  std::unique_ptr<jov_stand_in::RelationshipService> relationships_;
  imnet::test::ScopedFd dead_;
  IMEngineImpl engine_;
  std::shared_ptr<ConnectionEvents> events_ =
      std::make_shared<ConnectionEvents>();
};

// The brief user information of one login (Alice's remark for Bob) is gone
// when the next user logs in on the same device.
TEST_F(RelationshipStandInTest, AnotherLoginSeesNoneOfAlicesRemarks) {
  login_service_->TinyIdOf("bob");
  relationships_->SetProfileText("bob", "Tag_Profile_IM_Nick", "Bob");
  // The remark is stored in Alice's list only, which makes it a marker for data of her login.
  relationships_->AddToFriendList("alice", "bob", "Bobby");

  LogIn("alice");
  // With is_friend false the lookup brings the profile alone. The remark comes with the friend
  // record fetched next.
  EXPECT_EQ(AsyncBrief({"bob"}, false).at("bob").nick_name, "Bob");
  const std::vector<FriendInfoGetResult> info = FriendsInfo({"bob"});
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].friend_info.remark, "Bobby");
  // The remark reached the cache the other modules read.
  const Briefs alices = SyncBrief({"bob"});
  ASSERT_EQ(alices.count("bob"), 1u);
  EXPECT_EQ(alices.at("bob").friend_remark, "Bobby");
  EXPECT_EQ(AsyncBrief({"bob"}, true).at("bob").friend_remark, "Bobby");
  ASSERT_EQ(FriendList().size(), 1u);
  LogOut();

  LogIn("carol");
  // An empty answer shows that nothing was carried over from Alice's login: a leftover entry for
  // Bob would be returned here.
  EXPECT_TRUE(SyncBrief({"bob"}).empty());
  const Briefs carols = AsyncBrief({"bob"}, false);
  ASSERT_EQ(carols.count("bob"), 1u);
  EXPECT_EQ(carols.at("bob").nick_name, "Bob");
  // The nick name is Bob's own and visible to Carol too, while the remark was Alice's and must be
  // empty.
  EXPECT_EQ(carols.at("bob").friend_remark, "");
  // Bob is cached again by now, from the fetch made for Carol, and the cached entry has no remark
  // either.
  EXPECT_EQ(SyncBrief({"bob"}).at("bob").friend_remark, "");
  EXPECT_TRUE(FriendList().empty());
}

}  // namespace
}  // namespace test
}  // namespace im
