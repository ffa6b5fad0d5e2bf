// FriendshipLogic over scripted services.

#include "core/module/relationship/friend_ship_logic.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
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

// The fake services file requests under these names: Waiting looks at the requests of a command,
// Reply answers one, and Count tells how many were sent.
constexpr char kAdd[] = "Sns.FriendAdd_PB";
constexpr char kResponse[] = "Sns.FriendResponse_PB";
constexpr char kDelete[] = "Sns.FriendDelete_PB";
constexpr char kCheck[] = "Sns.FriendCheck_PB";

using Operations = std::vector<FriendOperationResult>;
using Checks = std::vector<FriendCheckResult>;

// Writes one event per added user but one event per delete callback, so "deleted bob" also shows
// who was reported together.
class RecordingObserver : public FriendshipLogic::Observer {
 public:
  void OnAddFriendsSuccess(const std::vector<std::string>& user_ids) override {
    for (const std::string& id : user_ids)
      events.push_back("added " + id);
  }
  void OnDeleteFriendsSuccess(
      const std::vector<std::string>& user_ids) override {
    std::string event = "deleted";
    for (const std::string& id : user_ids)
      event += " " + id;
    events.push_back(event);
  }
  std::vector<std::string> events;
};

class FriendshipLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "ghost" is left out on purpose of the tests that need a user id without a tiny id. The tiny
    // ids rise in the order of the names, which the sorted lists in the delete and check tests
    // rely on.
    services_.directory = {{"alice", 20001}, {"bob", 20002}, {"carol", 20003}};
    logic_.SetObserver(&observer_);
  }

  // The outcome is shared between the test and the callback, so it can be read both before and
  // after the reply. The type is an int so that tests can pass values outside the two named ones,
  // such as 0 and 3.
  std::shared_ptr<test::Outcome<FriendOperationResult>> Add(
      const std::string& user_id,
      int type = 2,
      const std::string& source = "") {
    AddFriendParam param;
    param.user_id = user_id;
    param.add_type = static_cast<FriendType>(type);
    param.add_source = source;
    param.remark = "r";
    auto outcome = MakeOutcome<FriendOperationResult>();
    logic_.AddFriend(param, Record(outcome));
    return outcome;
  }

  // The type goes through unchecked for the same reason as in Add: 0 stands for an answer that is
  // to be refused.
  std::shared_ptr<test::Outcome<FriendOperationResult>> Respond(
      const std::string& user_id,
      int type) {
    FriendResponse response;
    response.user_id = user_id;
    response.response_type = type;
    auto outcome = MakeOutcome<FriendOperationResult>();
    logic_.RespondFriendAppliction(response, Record(outcome));
    return outcome;
  }

  // Reads the oldest request still waiting, so it has to be called before that request is
  // answered. Delete and check requests both parse as this message.
  std::vector<uint64_t> SentTinyIDs(const std::string& command) {
    jov::standin::FriendListRequest request;
    EXPECT_TRUE(request.ParseFromString(services_.Waiting(command)[0]->body));
    return std::vector<uint64_t>(request.tiny_ids().begin(),
                                 request.tiny_ids().end());
  }

  test::FakeServices services_;
  RecordingObserver observer_;
  FriendshipLogic logic_{&services_};
};

TEST_F(FriendshipLogicTest, AddFriend) {
  auto outcome = Add("bob", 2, "web");
  jov::standin::FriendAddRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kAdd)[0]->body));
  EXPECT_EQ(request.own_tiny_id(), 7u);
  EXPECT_EQ(request.user().tiny_id(), 20002u);
  EXPECT_EQ(request.user().add_source(), "AddSource_Type_web");
  EXPECT_EQ(request.add_type(), "Add_Type_Both");
  // The reply names the user by tiny id alone. That the result says "bob" shows that the logic
  // kept the user id from the request.
  services_.Reply(kAdd, test::ResultsReply({{20002, 0}}));
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->message, "OK");
  EXPECT_EQ(outcome->value().user_id, "bob");
  EXPECT_EQ(outcome->value().tiny_id, 20002u);
  EXPECT_EQ(observer_.events, std::vector<std::string>{"added bob"});

  // Added as far as the request goes, not as a friend yet.
  auto pending = Add("carol", 3);
  // Index 0 is now Carol's request, since Bob's left the queue when it was answered. Type 3 has no
  // type word, so the field is absent and not empty.
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kAdd)[0]->body));
  EXPECT_FALSE(request.has_add_type());
  services_.Reply(kAdd, test::ResultsReply({{20003, 40004}}));
  // The call as a whole succeeded, hence code 0, while the result for the user carries 40004. The
  // observer hears of a user only when that inner code is 0, so its count stays at the one event
  // for Bob.
  EXPECT_EQ(pending->code, 0);
  EXPECT_EQ(pending->value().result_code, 40004u);
  EXPECT_EQ(observer_.events.size(), 1u);
}

TEST_F(FriendshipLogicTest, AddFriendFailures) {
  // The first three rows are refused before anything is sent. The other four differ in where the
  // failure comes from: the connection, the service's error code, a reply without a result, and a
  // body that does not decode.
  struct Case {
    const char* name;
    std::string user_id;
    int type;
    int transport;
    std::string reply;
    int code;
  } cases[] = {
      {"no user", "", 2, 0, "", common::ERR_INVALID_PARAMETERS},
      {"no type", "bob", 0, 0, "", common::ERR_INVALID_PARAMETERS},
      {"no tiny id", "ghost", 2, 0, "", common::ERR_CONVERT_USER_ID_FAILED},
      {"transport", "bob", 2, 9520, "", 9520},
      {"service", "bob", 2, 0, test::ServiceErrorReply(), 30001},
      {"no result", "bob", 2, 0, test::ResultsReply({}),
       common::ERR_INTERNAL_ERROR},
      {"undecodable", "bob", 2, 0, "", common::ERR_DECODE_RESPONSE_FAILED},
  };
  for (const Case& test_case : cases) {
    auto outcome = Add(test_case.user_id, test_case.type);
    // No run yet means the request went out and waits for an answer. A refused call has already
    // run its callback and left nothing to reply to.
    if (outcome->runs == 0)
      services_.Reply(kAdd, test_case.reply, test_case.transport, "failed");
    EXPECT_EQ(outcome->runs, 1) << test_case.name;
    EXPECT_EQ(outcome->code, test_case.code) << test_case.name;
    // A failure must hand back an empty result, without even the user id that was asked for.
    EXPECT_TRUE(outcome->value().user_id.empty()) << test_case.name;
  }
  EXPECT_TRUE(observer_.events.empty());
  // The four rows that reached the service: transport, service, no result and undecodable. More
  // would mean that an invalid call had been sent.
  EXPECT_EQ(services_.Count(kAdd), 4u);
}

// Only an accepted application that the service took makes a friend.
TEST_F(FriendshipLogicTest, AnsweringApplications) {
  // Two things decide about the event, the type and the inner result. Agree with result 0 adds the
  // friend, agree with 40007 does not, and a rejection does not even with result 0.
  struct Case {
    int type;
    uint64_t result;
    bool added;
    const char* action;
  } cases[] = {
      {1, 0, true, "Response_Action_Agree"},
      {2, 0, true, "Response_Action_AgreeAndAdd"},
      {3, 0, false, "Response_Action_Reject"},
      {1, 40007, false, "Response_Action_Agree"},
  };
  for (const Case& test_case : cases) {
    // Events are compared per row, so those of the row before have to go.
    observer_.events.clear();
    auto outcome = Respond("alice", test_case.type);
    jov::standin::FriendResponseRequest request;
    ASSERT_TRUE(request.ParseFromString(services_.Waiting(kResponse)[0]->body));
    EXPECT_EQ(request.answer().tiny_id(), 20001u);
    EXPECT_EQ(request.answer().action(), test_case.action);
    services_.Reply(kResponse, test::ResultsReply({{20001, test_case.result}}));
    EXPECT_EQ(outcome->code, 0);
    EXPECT_EQ(outcome->value().result_code, test_case.result);
    EXPECT_EQ(observer_.events, test_case.added
                                    ? std::vector<std::string>{"added alice"}
                                    : std::vector<std::string>{})
        << test_case.type << " " << test_case.result;
  }

  // Type 0 has no action word and is refused at once. It leaves no request behind, so the reply
  // further down meets the request of no_result.
  auto invalid = Respond("alice", 0);
  EXPECT_EQ(invalid->code, common::ERR_INVALID_PARAMETERS);
  auto no_result = Respond("alice", 1);
  services_.Reply(kResponse, test::ResultsReply({}));
  EXPECT_EQ(no_result->code, common::ERR_INTERNAL_ERROR);
}

TEST_F(FriendshipLogicTest, DeleteFriends) {
  auto outcome = MakeOutcome<Operations>();
  // One user twice, one that sorts first, one without a tiny id.
  logic_.DeleteFriends({"carol", "bob", "carol", "ghost"}, FriendType::kBoth,
                       Record(outcome));
  // Four names become two tiny ids: the second "carol" is merged, "ghost" is left out without
  // failing the rest, and the order is by tiny id, not the caller's.
  EXPECT_EQ(SentTinyIDs(kDelete), (std::vector<uint64_t>{20002, 20003}));
  services_.Reply(kDelete, test::ResultsReply({{20002, 0}, {20003, 40002}}));
  EXPECT_EQ(outcome->code, 0);
  ASSERT_EQ(outcome->value().size(), 2u);
  EXPECT_EQ(outcome->value()[0].user_id, "bob");
  // A result with a code other than 0 comes back without a user id. Callers that want to tell who
  // failed have the tiny id, 20003 for Carol.
  EXPECT_TRUE(outcome->value()[1].user_id.empty());
  EXPECT_EQ(outcome->value()[1].tiny_id, 20003u);
  EXPECT_EQ(observer_.events, std::vector<std::string>{"deleted bob"});

  auto failed = MakeOutcome<Operations>();
  logic_.DeleteFriends({"bob"}, FriendType::kSingle, Record(failed));
  services_.Reply(kDelete, test::ServiceErrorReply());
  EXPECT_EQ(failed->code, 30001);
  EXPECT_TRUE(failed->value().empty());
  // A delete that the service refused must not be reported, so the one event is still that of the
  // first call.
  EXPECT_EQ(observer_.events.size(), 1u);

  auto invalid = MakeOutcome<Operations>();
  logic_.DeleteFriends({}, FriendType::kBoth, Record(invalid));
  EXPECT_EQ(invalid->code, common::ERR_INVALID_PARAMETERS);
  // The outcome is reused, as both calls are answered on the spot. An empty list counts as a bad
  // parameter, while a list in which nobody has a tiny id counts as a failed conversion.
  logic_.DeleteFriends({"ghost"}, FriendType::kBoth, Record(invalid));
  EXPECT_EQ(invalid->code, common::ERR_CONVERT_USER_ID_FAILED);
}

TEST_F(FriendshipLogicTest, CheckFriends) {
  auto outcome = MakeOutcome<Checks>();
  logic_.CheckFriends({"carol", "alice"}, FriendType::kSingle, Record(outcome));
  EXPECT_EQ(SentTinyIDs(kCheck), (std::vector<uint64_t>{20001, 20003}));
  // Built by hand because the results need a relation word, which ResultsReply is not given.
  jov::standin::FriendCheckReply reply;
  reply.set_error_code(0);
  auto* alice = reply.add_results();
  alice->set_tiny_id(20001);
  alice->set_relation("CheckResult_Type_AWithB");
  auto* carol = reply.add_results();
  carol->set_tiny_id(20003);
  carol->set_result_code(40001);
  services_.Reply(kCheck, reply.SerializeAsString());
  EXPECT_EQ(outcome->code, 0);
  ASSERT_EQ(outcome->value().size(), 2u);
  EXPECT_EQ(outcome->value()[0].user_id, "alice");
  EXPECT_EQ(outcome->value()[0].relation_type, RelationType::kInMyFriendList);
  // Carol's result code is 40001, so her user id stays empty, just as for a failed delete.
  EXPECT_TRUE(outcome->value()[1].user_id.empty());
  EXPECT_TRUE(observer_.events.empty());
}

// What is under way at Uninit is answered there; its reply changes nothing.
TEST_F(FriendshipLogicTest, UninitAnswersEveryOperation) {
  // One request of each of the four kinds is left unanswered, so that Uninit has to find and end
  // them all.
  auto add = Add("bob");
  auto answer = Respond("alice", 1);
  auto deleted = MakeOutcome<Operations>();
  logic_.DeleteFriends({"bob"}, FriendType::kBoth, Record(deleted));
  auto checked = MakeOutcome<Checks>();
  logic_.CheckFriends({"bob"}, FriendType::kBoth, Record(checked));
  logic_.Uninit();
  for (int code : {add->code, answer->code, deleted->code, checked->code})
    EXPECT_EQ(code, common::ERR_PENDING_REQUEST_ABORTED);

  // These replies would be successes, and those for the add, the answer and the delete would also
  // reach the observer. After Uninit they must do neither: each callback has had its one run, and
  // no event is recorded.
  services_.Reply(kAdd, test::ResultsReply({{20002, 0}}));
  services_.Reply(kResponse, test::ResultsReply({{20001, 0}}));
  services_.Reply(kDelete, test::ResultsReply({{20002, 0}}));
  services_.Reply(kCheck, test::ResultsReply({}));
  for (int runs : {add->runs, answer->runs, deleted->runs, checked->runs})
    EXPECT_EQ(runs, 1);
  EXPECT_TRUE(observer_.events.empty());
}

}  // namespace
}  // namespace relationship
}  // namespace im
