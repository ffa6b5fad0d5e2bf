// FriendBlacklistLogic over scripted services.

#include "core/module/relationship/friend_blacklist_logic.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using test::MakeOutcome;
using test::Record;

using Friends = std::vector<FriendInfo>;
using Results = std::vector<FriendOperationResult>;

// The fake services find requests by these command names, so they must equal what the logic sends.
constexpr char kGet[] = "Sns.BlackListGet_PB";
constexpr char kAdd[] = "Sns.BlackListAdd_PB";
constexpr char kDelete[] = "Sns.BlackListDelete_PB";

// Builds a successful reply with tiny ids only; the users' details come from the friend lookup. A
// next start index of 0 marks the last page.
std::string Page(const std::vector<uint64_t>& tiny_ids,
                 uint64_t next_start_index,
                 uint64_t sequence) {
  jov::standin::BlackListGetReply reply;
  reply.set_error_code(0);
  for (uint64_t tiny_id : tiny_ids)
    reply.add_blocked()->set_tiny_id(tiny_id);
  reply.set_next_start_index(next_start_index);
  reply.set_sequence(sequence);
  return reply.SerializeAsString();
}

std::vector<std::string> UserIDs(const Friends& friends) {
  std::vector<std::string> ids;
  for (const FriendInfo& info : friends)
    ids.push_back(info.user_id);
  return ids;
}

class FriendBlacklistLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.directory = {{"alice", 20001}, {"bob", 20002}, {"carol", 20003}};
    for (const char* user_id : {"alice", "bob", "carol"})
      friends_.friends[user_id].user_id = user_id;
    logic_.SetFriendInfoDelegate(&friends_);
    logic_.Init();
  }

  void TearDown() override { logic_.Uninit(); }

  // Reads the oldest request not yet answered. The checked access fails the test when none is
  // waiting, instead of reading past the end.
  jov::standin::BlackListGetRequest WaitingRequest() {
    jov::standin::BlackListGetRequest request;
    EXPECT_TRUE(request.ParseFromString(services_.Waiting(kGet).at(0)->body));
    return request;
  }

  // Only starts the read; the test then answers page by page.
  std::shared_ptr<test::Outcome<Friends>> Read() {
    auto outcome = MakeOutcome<Friends>();
    logic_.GetBlackList(Record(outcome));
    return outcome;
  }

  test::FakeServices services_;
  test::FakeFriendInfoDelegate friends_;
  // Declared last, so it is destroyed before the fakes it points to.
  FriendBlacklistLogic logic_{&services_};
};

// Pages follow the start index and sequence of the reply before; the
// records of all pages are answered once.
TEST_F(FriendBlacklistLogicTest, ThreePagesAnsweredOnce) {
  auto outcome = Read();
  jov::standin::BlackListGetRequest request = WaitingRequest();
  EXPECT_EQ(request.own_tiny_id(), 7u);
  EXPECT_EQ(request.start_index(), 0u);
  EXPECT_EQ(request.sequence(), 0u);
  EXPECT_EQ(request.page_size(), 1000u);
  // The reply names next index 2 and sequence 5, and the request that follows must repeat both.
  services_.Reply(kGet, Page({20002}, 2, 5));
  request = WaitingRequest();
  EXPECT_EQ(request.start_index(), 2u);
  EXPECT_EQ(request.sequence(), 5u);
  services_.Reply(kGet, Page({20001, 99999}, 4, 6));
  request = WaitingRequest();
  EXPECT_EQ(request.start_index(), 4u);
  EXPECT_EQ(request.sequence(), 6u);
  // Two pages have arrived, but the caller gets nothing until the last one.
  EXPECT_EQ(outcome->runs, 0);
  // Carol has no record: she is left out, as is the tiny id without a
  // user id.
  friends_.friends.erase("carol");
  services_.Reply(kGet, Page({20003}, 0, 7));
  ASSERT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, 0);
  // Bob came on the first page and Alice on the second, so this is not the order of arrival.
  EXPECT_EQ(UserIDs(outcome->value()),
            (std::vector<std::string>{"alice", "bob"}));
  // One lookup covers all pages. It still asks for Carol, whose tiny id converts; she drops out
  // because the lookup finds no record.
  ASSERT_EQ(friends_.lookups.size(), 1u);
  // Asked in tiny id order.
  EXPECT_EQ(friends_.lookups[0],
            (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_EQ(services_.Count(kGet), 3u);
}

// A second caller is refused at once, unlike with the application list, where callers share a
// read. The refusal sends nothing and does not disturb the first read.
TEST_F(FriendBlacklistLogicTest, OneReadAtATime) {
  auto first = Read();
  auto second = Read();
  EXPECT_EQ(second->runs, 1);
  EXPECT_EQ(second->code, common::ERR_LAST_REQUEST_RUNNING);
  EXPECT_EQ(services_.Count(kGet), 1u);
  services_.Reply(kGet, Page({20001}, 0, 1));
  EXPECT_EQ(first->code, 0);
  EXPECT_EQ(UserIDs(first->value()), std::vector<std::string>{"alice"});
  // The next read starts afresh.
  auto third = Read();
  services_.Reply(kGet, Page({}, 0, 1));
  EXPECT_EQ(third->code, 0);
  EXPECT_TRUE(third->value().empty());
}

TEST_F(FriendBlacklistLogicTest, EmptyListNeedsNoConversionOrLookup) {
  // With no tiny ids the read succeeds directly. This differs from a list in which no id converts,
  // where the lookup is asked and its failure is answered.
  auto outcome = Read();
  services_.Reply(kGet, Page({}, 0, 3));
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->message, "OK");
  EXPECT_EQ(services_.conversions, 0);
  EXPECT_TRUE(friends_.lookups.empty());
}

TEST_F(FriendBlacklistLogicTest, FailedReads) {
  const struct {
    const char* name;
    int transport;
    std::string body;
    int lookup_code;
    bool delegate;
    // The lookup's own code 7010 reaches the caller, while a missing delegate becomes an internal
    // error.
    int code;
  } cases[] = {
      {"transport", 9520, "", 0, true, 9520},
      {"service", 0, test::ServiceErrorReply(), 0, true, 30001},
      {"not a reply", 0, "\xFF", 0, true, common::ERR_DECODE_RESPONSE_FAILED},
      // The lookup is still asked, with an empty list, and its answer is
      // the read's.
      {"nobody converts", 0, Page({99998, 99999}, 0, 1), 0, true,
       common::ERR_INVALID_PARAMETERS},
      {"lookup fails", 0, Page({20001}, 0, 1), 7010, true, 7010},
      {"no delegate", 0, Page({20001}, 0, 1), 0, false,
       common::ERR_INTERNAL_ERROR},
  };
  for (const auto& test_case : cases) {
    // Both the code and the delegate are set in each round, so a case does not inherit the failure
    // of the one before.
    friends_.code = test_case.lookup_code;
    logic_.SetFriendInfoDelegate(test_case.delegate ? &friends_ : nullptr);
    // The read must end in each case; if it did not, the next round would be refused as a second
    // read.
    auto outcome = Read();
    services_.Reply(kGet, test_case.body, test_case.transport, "down");
    EXPECT_EQ(outcome->runs, 1) << test_case.name;
    EXPECT_EQ(outcome->code, test_case.code) << test_case.name;
    EXPECT_TRUE(outcome->value().empty()) << test_case.name;
  }
}

// When no blocked user's tiny id converts, the lookup is still asked, with
// an empty list, and the read answers what it answers.
TEST_F(FriendBlacklistLogicTest, NobodyConvertsAsksTheLookupWithNoUsers) {
  // Neither tiny id is in the directory, so both are dropped before the lookup.
  auto outcome = Read();
  services_.Reply(kGet, Page({99998, 99999}, 0, 1));
  ASSERT_EQ(friends_.lookups.size(), 1u);
  EXPECT_TRUE(friends_.lookups[0].empty());
  ASSERT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(outcome->message, "empty user_id_list");
  EXPECT_TRUE(outcome->value().empty());
}

// The service drives the paging: a page that does not move on, or pages
// without end, end the read.
TEST_F(FriendBlacklistLogicTest, PagesAreBounded) {
  // The start moves from 0 to 3, and then the service names 3 again. Following it would fetch the
  // same page without end.
  auto standing = Read();
  services_.Reply(kGet, Page({20001}, 3, 1));
  services_.Reply(kGet, Page({20001}, 3, 1));
  EXPECT_EQ(standing->code, common::ERR_INTERNAL_ERROR);

  auto endless = Read();
  // The index grows by one each time, so only the page limit can end this read. The assertion
  // stops the test if the limit does not.
  for (uint64_t page = 1; endless->runs == 0; ++page) {
    ASSERT_LE(page, static_cast<uint64_t>(FriendBlacklistLogic::kMaxPages));
    services_.Reply(kGet, Page({20001}, page, page));
  }
  EXPECT_EQ(endless->code, common::ERR_INTERNAL_ERROR);
  // Two requests belong to the first read. The second read sent exactly kMaxPages, so the reply to
  // the last of them did not cause another.
  EXPECT_EQ(services_.Count(kGet),
            2u + static_cast<size_t>(FriendBlacklistLogic::kMaxPages));
}

TEST_F(FriendBlacklistLogicTest, AddAndDelete) {
  const struct {
    const char* command;
    bool add;
  } cases[] = {{kAdd, true}, {kDelete, false}};
  for (const auto& test_case : cases) {
    auto outcome = MakeOutcome<Results>();
    // Unsorted, with Bob twice and a user who does not convert: four names come down to two tiny
    // ids.
    const std::vector<std::string> users = {"bob", "ghost", "alice", "bob"};
    if (test_case.add)
      logic_.AddToBlackList(users, Record(outcome));
    else
      logic_.DeleteFromBlackList(users, Record(outcome));
    jov::standin::FriendIDsRequest request;
    ASSERT_TRUE(request.ParseFromString(
        services_.Waiting(test_case.command).at(0)->body));
    // Once each, in user id order; the user that does not convert is left
    // out.
    EXPECT_EQ(std::vector<uint64_t>(request.tiny_ids().begin(),
                                    request.tiny_ids().end()),
              (std::vector<uint64_t>{20001, 20002}));
    // The results are given in the opposite order to the request, with Bob first.
    jov::standin::SnsResultReply reply;
    reply.set_error_code(0);
    auto* refused = reply.add_results();
    refused->set_tiny_id(20002);
    refused->set_result_code(40006);
    refused->set_result_info("no");
    // Only the tiny id is set, as an entry for a user without an error.
    reply.add_results()->set_tiny_id(20001);
    services_.Reply(test_case.command, reply.SerializeAsString());
    ASSERT_EQ(outcome->runs, 1);
    // The operation as a whole succeeds although Bob was refused; his code and text are in his own
    // result.
    EXPECT_EQ(outcome->code, 0);
    ASSERT_EQ(outcome->value().size(), 2u);
    // The results keep the order of the reply, not that of the request or of the caller's list.
    // The ghost user gets no result.
    EXPECT_EQ(outcome->value()[0].user_id, "bob");
    EXPECT_EQ(outcome->value()[0].result_code, 40006u);
    EXPECT_EQ(outcome->value()[0].result_info, "no");
    EXPECT_EQ(outcome->value()[1].user_id, "alice");
  }

  // An empty list is refused as a bad parameter, while a list in which nobody converts fails the
  // conversion. Neither is sent.
  auto empty = MakeOutcome<Results>();
  logic_.AddToBlackList({}, Record(empty));
  EXPECT_EQ(empty->code, common::ERR_INVALID_PARAMETERS);
  auto ghost = MakeOutcome<Results>();
  logic_.DeleteFromBlackList({"ghost"}, Record(ghost));
  EXPECT_EQ(ghost->code, common::ERR_CONVERT_USER_ID_FAILED);
  auto failed = MakeOutcome<Results>();
  logic_.AddToBlackList({"alice"}, Record(failed));
  services_.Reply(kAdd, test::ServiceErrorReply());
  EXPECT_EQ(failed->code, 30001);
  // One add and one delete from the loop, plus the add that the service refused.
  EXPECT_EQ(services_.Count(kAdd) + services_.Count(kDelete), 3u);
}

// Uninit answers the read and the changes under way; their late replies
// neither page on nor answer again.
TEST_F(FriendBlacklistLogicTest, UninitAnswersAndStopsTheRead) {
  auto read = Read();
  auto added = MakeOutcome<Results>();
  logic_.AddToBlackList({"alice"}, Record(added));
  // The read and the change are both answered here, before any reply.
  logic_.Uninit();
  EXPECT_EQ(read->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(added->code, common::ERR_PENDING_REQUEST_ABORTED);
  logic_.Init();
  // Next index 2 would fetch another page if the old read were still followed, so the count of 1
  // shows that it stopped. Init has run by then, so the reply meets an active logic.
  services_.Reply(kGet, Page({20001}, 2, 1));
  services_.Reply(kAdd, Page({}, 0, 0));
  EXPECT_EQ(services_.Count(kGet), 1u);
  EXPECT_EQ(read->runs, 1);
  EXPECT_EQ(added->runs, 1);

  // A lookup under way at Uninit is dropped as well.
  friends_.hold = true;
  // The page is the last one, so this read is waiting for the held lookup when Uninit ends it.
  auto looking = Read();
  services_.Reply(kGet, Page({20001}, 0, 1));
  logic_.Uninit();
  logic_.Init();
  auto next = Read();
  // The old answer arrives during a new read, which must go on waiting for its own reply.
  friends_.Release();
  EXPECT_EQ(looking->runs, 1);
  EXPECT_EQ(looking->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(next->runs, 0);
}

// Answers that come after the logic has gone (a lookup, a reply) reach
// nothing.
TEST_F(FriendBlacklistLogicTest, AnswersAfterTheLogicIsGoneReachNothing) {
  // A logic of its own, because the fixture's is a plain member and cannot be destroyed in the
  // middle of a test.
  auto logic = std::make_unique<FriendBlacklistLogic>(&services_);
  logic->SetFriendInfoDelegate(&friends_);
  logic->Init();
  // Set before the read, so the lookup is still open when the logic is destroyed. The add below
  // leaves a service request open as well.
  friends_.hold = true;
  auto read = MakeOutcome<Friends>();
  logic->GetBlackList(Record(read));
  services_.Reply(kGet, Page({20001}, 0, 1));
  auto added = MakeOutcome<Results>();
  logic->AddToBlackList({"alice"}, Record(added));
  // Destroyed without Uninit, so the two callers are not told of an abort: their outcomes stay at
  // zero runs.
  logic.reset();
  // Both answers come for an object that no longer exists, so their handlers must notice this
  // before using it.
  friends_.Release();
  services_.Reply(kAdd, test::ResultsReply({}));
  EXPECT_EQ(read->runs, 0);
  EXPECT_EQ(added->runs, 0);
}

}  // namespace
}  // namespace relationship
}  // namespace im
