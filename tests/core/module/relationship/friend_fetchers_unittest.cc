// The friend list and friend information fetchers over scripted services.

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/relationship/friend_info_fetcher.h"
#include "core/module/relationship/friend_list_fetcher.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using test::MakeOutcome;
using test::Record;

using Friends = std::vector<FriendInfo>;
using Results = std::vector<FriendInfoGetResult>;

// The fake services count and answer requests by this command string, so it has to match what the
// fetcher sends; otherwise Count finds nothing and Reply has no request to answer.
constexpr char kList[] = "Sns.FriendGet_PB";
constexpr char kInfo[] = "Sns.FriendGetSpecified_PB";

// A page of friends (tiny ids, each with a remark) with the echo values,
// the completion flag and the next start index.
std::string Page(const std::vector<uint64_t>& tiny_ids,
                 uint64_t first_echo,
                 uint64_t second_echo,
                 bool complete,
                 uint64_t next) {
  jov::standin::FriendGetReply reply;
  reply.set_error_code(0);
  for (uint64_t tiny_id : tiny_ids) {
    auto* entry = reply.add_friends();
    entry->set_tiny_id(tiny_id);
    auto* item = entry->add_items();
    item->set_tag("Tag_SNS_IM_Remark");
    item->set_text("remark " + std::to_string(tiny_id));
  }
  // The two echo values are what the fetcher must send back with its next request, so tests give
  // them different numbers to show a mix-up.
  reply.set_first_echo(first_echo);
  reply.set_second_echo(second_echo);
  reply.set_complete(complete ? 1 : 0);
  // A next index of 0 stands for no further page, whatever the completion flag says.
  reply.set_next_start_index(next);
  return reply.SerializeAsString();
}

// A body with nothing but the error fields. It answers both the list and the specified command,
// and the fetchers are expected to hand its code and text on to the caller.
std::string ServiceError(uint64_t code) {
  jov::standin::SnsErrorOnly reply;
  reply.set_error_code(code);
  reply.set_error_message("refused");
  return reply.SerializeAsString();
}

// Keeps the order and any duplicates, so comparing the result also checks the order in which the
// friends are delivered.
std::vector<std::string> UserIDs(const Friends& friends) {
  std::vector<std::string> ids;
  for (const FriendInfo& info : friends)
    ids.push_back(info.user_id);
  return ids;
}

class FriendListFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only these three tiny ids have a user id. Tests use a number outside this table, such as
    // 29999, for a friend that cannot be converted.
    services_.directory = {{"a", 20001}, {"b", 20002}, {"c", 20003}};
    fetcher_.SetUserInfoDelegate(&profiles_);
  }

  // Reads the newest request whatever its command was. At least one must have been sent, because
  // back() on an empty container is undefined.
  jov::standin::FriendGetRequest LastRequest() {
    jov::standin::FriendGetRequest request;
    EXPECT_TRUE(request.ParseFromString(services_.sent.back().body));
    return request;
  }

  // The order of these members matters: the fetcher holds pointers to the services and the profile
  // delegate, so it is declared last and destroyed first.
  test::FakeServices services_;
  test::FakeUserInfoDelegate profiles_;
  FriendListFetcher fetcher_{&services_};
};

// Callers during a run share it; the second page echoes the first reply.
TEST_F(FriendListFetcherTest, CallersShareOnePagingRun) {
  UserInfo a_profile;
  a_profile.user_id = "a";
  a_profile.tiny_id = 20001;
  a_profile.nick_name = "Ann";
  profiles_.profiles["a"] = a_profile;
  std::vector<std::string> order;
  auto first = MakeOutcome<Friends>();
  auto second = MakeOutcome<Friends>();
  fetcher_.GetFriendList(Record(first));
  // The second call comes while the first page is still waiting. It must join that run, which the
  // single request counted next confirms.
  fetcher_.GetFriendList(Record(second));
  ASSERT_EQ(services_.Count(kList), 1u);
  jov::standin::FriendGetRequest request = LastRequest();
  EXPECT_EQ(request.own_tiny_id(), 7u);
  // A run starts at index 0 with both echoes 0, as there is no earlier reply to take them from.
  EXPECT_EQ(request.start_index(), 0u);
  EXPECT_EQ(request.first_echo(), 0u);
  EXPECT_EQ(request.second_echo(), 0u);

  // Not complete and with next index 2, so this reply alone must trigger the second request,
  // carrying 2, 11 and 22.
  services_.Reply(kList, Page({20001, 20002}, 11, 22, false, 2));
  ASSERT_EQ(services_.Count(kList), 2u);
  request = LastRequest();
  EXPECT_EQ(request.start_index(), 2u);
  EXPECT_EQ(request.first_echo(), 11u);
  EXPECT_EQ(request.second_echo(), 22u);
  // Completion ends the run here. The friends of both pages are joined in page order before the
  // callers are answered, giving a, b, c.
  services_.Reply(kList, Page({20003}, 12, 23, true, 0));

  ASSERT_EQ(first->runs, 1);
  ASSERT_EQ(second->runs, 1);
  EXPECT_EQ(first->code, 0);
  EXPECT_EQ(first->message, "OK");
  EXPECT_EQ(UserIDs(first->value()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(UserIDs(second->value()), UserIDs(first->value()));
  // The profile replaces the friend's profile part, its friend fields stay.
  EXPECT_EQ(first->value()[0].nick_name, "Ann");
  // The remark comes from the tagged item that Page adds to each friend. The profile set above has
  // no remark, so copying the whole profile over the friend would lose this text.
  EXPECT_EQ(first->value()[0].remark, "remark 20001");
  EXPECT_EQ(first->value()[0].relation_type, RelationType::kBothFriend);
  // The profiles are asked for once, for the joined list, and not per page or per caller.
  ASSERT_EQ(profiles_.lookups.size(), 1u);
  EXPECT_EQ(profiles_.lookups[0].user_ids,
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(profiles_.lookups[0].force_update);
  EXPECT_FALSE(profiles_.lookups[0].store);
}

TEST_F(FriendListFetcherTest, PagingEndsOnCompletionOrWithoutNextIndex) {
  // Both rounds send next index 0, so the first ends by the flag and the second by the missing
  // index alone.
  for (bool complete : {true, false}) {
    auto outcome = MakeOutcome<Friends>();
    fetcher_.GetFriendList(Record(outcome));
    services_.Reply(kList, Page({20001}, 0, 0, complete, 0));
    EXPECT_EQ(outcome->runs, 1) << complete;
    EXPECT_EQ(UserIDs(outcome->value()), std::vector<std::string>{"a"});
  }
  // Two runs of one page each. A third request would mean that one of the runs went on after its
  // last page.
  EXPECT_EQ(services_.Count(kList), 2u);
}

TEST_F(FriendListFetcherTest, AnEmptyListNeedsNoConversionOrProfiles) {
  auto outcome = MakeOutcome<Friends>();
  fetcher_.GetFriendList(Record(outcome));
  services_.Reply(kList, Page({}, 0, 0, true, 0));
  EXPECT_EQ(outcome->code, 0);
  EXPECT_TRUE(outcome->value().empty());
  EXPECT_EQ(services_.conversions, 0);
  EXPECT_TRUE(profiles_.lookups.empty());
}

// A friend that cannot be named by a user id never becomes a record (and a
// row) without one.
TEST_F(FriendListFetcherTest, FriendsWithoutUserIDsAreLeftOut) {
  auto outcome = MakeOutcome<Friends>();
  fetcher_.GetFriendList(Record(outcome));
  // 20001 converts to "a" and 29999 to nothing. The run still succeeds, and the profile lookup
  // names only the friend that was kept.
  services_.Reply(kList, Page({20001, 29999}, 0, 0, true, 0));
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(UserIDs(outcome->value()), std::vector<std::string>{"a"});
  ASSERT_EQ(profiles_.lookups.size(), 1u);
  EXPECT_EQ(profiles_.lookups[0].user_ids, std::vector<std::string>{"a"});
}

TEST_F(FriendListFetcherTest, FailuresEndTheRunForEveryCaller) {
  struct Case {
    const char* name;
    int transport;
    std::string second_page;
    int code;
  } cases[] = {
      {"transport", 9520, "", 9520},
      {"service", 0, ServiceError(31001), 31001},
      {"undecodable", 0, "\x0A\x09", common::ERR_DECODE_RESPONSE_FAILED},
  };
  // The cases share one fetcher, so each failed run must also leave it ready to start the next
  // one.
  for (const Case& test_case : cases) {
    auto outcome = MakeOutcome<Friends>();
    fetcher_.GetFriendList(Record(outcome));
    // A good first page with next index 1 keeps the run going, so that the failure falls on the
    // second page with one friend already collected.
    services_.Reply(kList, Page({20001}, 1, 1, false, 1));
    services_.Reply(kList, test_case.second_page, test_case.transport,
                    "failed");
    EXPECT_EQ(outcome->runs, 1) << test_case.name;
    EXPECT_EQ(outcome->code, test_case.code) << test_case.name;
    // What the pages before delivered comes with the error.
    EXPECT_EQ(outcome->value().size(), 1u) << test_case.name;
  }

  // Set only after the loop, since the cases need a login. No reply is scripted below, so the
  // refusal has to come straight from the call.
  services_.login_status = LoginStatus::kUnLogined;
  auto logged_out = MakeOutcome<Friends>();
  fetcher_.GetFriendList(Record(logged_out));
  EXPECT_EQ(logged_out->code, common::ERR_NOT_LOGIN);
  EXPECT_EQ(logged_out->message, "not login");
}

TEST_F(FriendListFetcherTest, PagesThatNeverEndAreCut) {
  auto outcome = MakeOutcome<Friends>();
  fetcher_.GetFriendList(Record(outcome));
  // Each page is empty, incomplete and points to index 1, so the service would never stop. The
  // call sends the first request, every reply but the last causes one more, and the last reply
  // must end the run with an error instead of another request.
  for (int page = 0; page < FriendListFetcher::kMaxPages; ++page)
    services_.Reply(kList, Page({}, 0, 0, false, 1));
  EXPECT_EQ(services_.Count(kList),
            static_cast<size_t>(FriendListFetcher::kMaxPages));
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, common::ERR_INTERNAL_ERROR);
}

TEST_F(FriendListFetcherTest, UninitAnswersTheCallersAndDropsTheRun) {
  auto outcome = MakeOutcome<Friends>();
  fetcher_.GetFriendList(Record(outcome));
  fetcher_.Uninit();
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, common::ERR_PENDING_REQUEST_ABORTED);
  // This late page is incomplete with next index 1, so a run still alive would ask for another
  // page. The count staying at 1 shows that the reply was dropped.
  services_.Reply(kList, Page({20001}, 0, 0, false, 1));
  EXPECT_EQ(services_.Count(kList), 1u);
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_EQ(services_.conversions, 0);

  // The next run starts afresh.
  auto next = MakeOutcome<Friends>();
  // No setup call is needed between Uninit and the next run.
  fetcher_.GetFriendList(Record(next));
  EXPECT_EQ(services_.Count(kList), 2u);
}

class FriendInfoFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override { fetcher_.SetUserInfoDelegate(&profiles_); }

  // Answers the oldest waiting request: every tiny id it names with
  // |relation| and result 0.
  void AnswerAll(const std::string& relation) {
    jov::standin::FriendGetSpecifiedRequest request;
    ASSERT_TRUE(request.ParseFromString(services_.Waiting(kInfo)[0]->body));
    jov::standin::FriendGetSpecifiedReply reply;
    reply.set_error_code(0);
    // The ids are taken from the request itself, so the reply fits a batch of any size without the
    // test knowing how the users were split.
    for (uint64_t tiny_id : request.tiny_ids()) {
      auto* entry = reply.add_entries();
      entry->set_tiny_id(tiny_id);
      entry->set_result_code(0);
      entry->set_relation(relation);
    }
    services_.Reply(kInfo, reply.SerializeAsString());
  }

  // Reads every sent body as a specified request, so it suits only tests that send no other
  // command.
  std::vector<size_t> BatchSizes() {
    std::vector<size_t> sizes;
    for (const auto& sent : services_.sent) {
      jov::standin::FriendGetSpecifiedRequest request;
      EXPECT_TRUE(request.ParseFromString(sent.body));
      sizes.push_back(request.tiny_ids_size());
    }
    return sizes;
  }

  test::FakeServices services_;
  test::FakeUserInfoDelegate profiles_;
  FriendInfoFetcher fetcher_{&services_};
};

TEST_F(FriendInfoFetcherTest, TwoHundredFiftyUsersGoInThreeBatches) {
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) {
    // Adding 1000 gives all the ids the same length, user1000 to user1249, so text order and
    // number order agree.
    ids.push_back("user" + std::to_string(1000 + i));
    services_.directory[ids.back()] = 20000 + i;
  }
  auto outcome = MakeOutcome<Results>();
  fetcher_.GetFriendsInfo(ids, Record(outcome));
  // One request after another.
  ASSERT_EQ(services_.sent.size(), 1u);
  AnswerAll("CheckResult_Type_BothWay");
  ASSERT_EQ(services_.sent.size(), 2u);
  AnswerAll("CheckResult_Type_BothWay");
  ASSERT_EQ(services_.sent.size(), 3u);
  // Two of three batches are answered, yet the caller hears nothing: results are held back until
  // the last batch is in.
  EXPECT_EQ(outcome->runs, 0);
  AnswerAll("CheckResult_Type_BothWay");
  EXPECT_EQ(BatchSizes(), (std::vector<size_t>{100, 100, 50}));
  ASSERT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->value().size(), 250u);
  // Every user came back as a friend in both directions and so is in the own list, which leaves no
  // profile to fetch.
  EXPECT_TRUE(profiles_.lookups.empty());
}

// Only users who are not in the own list need their profiles.
TEST_F(FriendInfoFetcherTest, UsersOutsideTheOwnListGetTheirProfiles) {
  services_.directory = {
      {"a", 20001}, {"b", 20002}, {"c", 20003}, {"d", 20004}};
  UserInfo c_profile;
  c_profile.user_id = "c";
  c_profile.nick_name = "Cid";
  profiles_.profiles["c"] = c_profile;
  auto outcome = MakeOutcome<Results>();
  fetcher_.GetFriendsInfo({"a", "b", "c", "d"}, Record(outcome));
  // Built by hand because AnswerAll gives every user the same relation, and this test needs four
  // different ones.
  jov::standin::FriendGetSpecifiedReply reply;
  reply.set_error_code(0);
  const std::pair<uint64_t, const char*> relations[] = {
      {20001, "CheckResult_Type_AWithB"},
      {20002, "CheckResult_Type_BothWay"},
      {20003, "CheckResult_Type_BWithA"},
      {20004, "CheckResult_Type_NoRelation"}};
  for (const auto& [tiny_id, relation] : relations) {
    auto* entry = reply.add_entries();
    entry->set_tiny_id(tiny_id);
    entry->set_relation(relation);
  }
  services_.Reply(kInfo, reply.SerializeAsString());
  ASSERT_EQ(outcome->runs, 1);
  ASSERT_EQ(profiles_.lookups.size(), 1u);
  // a and b are in the own list through AWithB and BothWay. c, who only has the owner in the other
  // list, and d, without a relation, are looked up.
  EXPECT_EQ(profiles_.lookups[0].user_ids,
            (std::vector<std::string>{"c", "d"}));
  ASSERT_EQ(outcome->value().size(), 4u);
  // Results keep the order of the request, so index 2 is c.
  EXPECT_EQ(outcome->value()[2].friend_info.nick_name, "Cid");
  EXPECT_EQ(outcome->value()[2].relation_type, RelationType::kInOtherFriendList);
}

TEST_F(FriendInfoFetcherTest, AFailingBatchAnswersWithTheEarlierResults) {
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) {
    ids.push_back("user" + std::to_string(1000 + i));
    services_.directory[ids.back()] = 20000 + i;
  }
  auto outcome = MakeOutcome<Results>();
  fetcher_.GetFriendsInfo(ids, Record(outcome));
  AnswerAll("CheckResult_Type_BothWay");
  // 150 users make batches of 100 and 50. The second one is refused, so the answer carries its
  // error with the 100 results of the first.
  services_.Reply(kInfo, ServiceError(31002));
  ASSERT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, 31002);
  EXPECT_EQ(outcome->message, "refused");
  EXPECT_EQ(outcome->value().size(), 100u);
}

TEST_F(FriendInfoFetcherTest, UsersThatCannotBeAsked) {
  auto empty = MakeOutcome<Results>();
  fetcher_.GetFriendsInfo({}, Record(empty));
  EXPECT_EQ(empty->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(empty->message, "empty user_id_list");
  auto unknown = MakeOutcome<Results>();
  // Both refusals share a code, and the message tells them apart: no ids at all, or ids of which
  // none converts.
  fetcher_.GetFriendsInfo({"ghost"}, Record(unknown));
  EXPECT_EQ(unknown->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(unknown->message, "invalid user_id_list");
  EXPECT_TRUE(services_.sent.empty());
}

TEST_F(FriendInfoFetcherTest, UninitAnswersEveryTaskAndDropsLateReplies) {
  services_.directory = {{"a", 20001}, {"b", 20002}};
  auto first = MakeOutcome<Results>();
  auto second = MakeOutcome<Results>();
  fetcher_.GetFriendsInfo({"a"}, Record(first));
  fetcher_.GetFriendsInfo({"b"}, Record(second));
  fetcher_.Uninit();
  EXPECT_EQ(first->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(second->code, common::ERR_PENDING_REQUEST_ABORTED);
  // Without a relation the user would need a profile lookup, as d does above. No lookup therefore
  // shows that the late reply was not processed.
  AnswerAll("CheckResult_Type_NoRelation");
  EXPECT_EQ(first->runs, 1);
  EXPECT_TRUE(profiles_.lookups.empty());
}

}  // namespace
}  // namespace relationship
}  // namespace im
