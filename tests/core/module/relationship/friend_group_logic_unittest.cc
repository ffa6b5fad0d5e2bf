// FriendGroupLogic over scripted services, with the user table in a real
// database.

#include "core/module/relationship/friend_group_logic.h"

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/relationship/friend_info_storage.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using test::MakeOutcome;
using test::Record;

using Groups = std::vector<FriendGroup>;
using Results = std::vector<FriendOperationResult>;
using Names = std::set<std::string>;

constexpr char kGet[] = "Sns.GroupGet_PB";
constexpr char kAdd[] = "Sns.GroupAdd_PB";
constexpr char kDelete[] = "Sns.GroupDelete_PB";
// Renaming a group and moving its members both use this command, so a test with both under way has
// to answer them in the order they were sent.
constexpr char kUpdate[] = "Sns.GroupUpdate_PB";

// The update reply: {1: tiny id, 3: code, 4: info} per member.
std::string UpdateReply(const std::vector<std::pair<uint64_t, uint64_t>>& r) {
  // An empty list gives a plain success without member results. Tests use that for a rename and
  // also as the answer to a delete.
  jov::standin::GroupUpdateReply reply;
  reply.set_error_code(0);
  for (const auto& [tiny_id, code] : r) {
    auto* result = reply.add_results();
    result->set_tiny_id(tiny_id);
    result->set_result_code(code);
    result->set_result_info(code ? "refused" : "OK");
  }
  return reply.SerializeAsString();
}

// "user:code" per result.
std::vector<std::string> Texts(const Results& results) {
  // Keeps the order of the results, so the comparisons also check the order in which members are
  // reported.
  std::vector<std::string> texts;
  for (const FriendOperationResult& result : results)
    texts.push_back(result.user_id + ":" + std::to_string(result.result_code));
  return texts;
}

// Runs the group logic against scripted services and a real table. Tests make a call, inspect the
// waiting request, script its reply, wait for the outcome and then read the friend's row to see
// what was stored.
class FriendGroupLogicTest : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    services_.directory = {{"alice", 20001}, {"bob", 20002}, {"carol", 20003}};
    storage_ = std::make_shared<FriendInfoStorage>();
    logic_ = std::make_unique<FriendGroupLogic>(&services_);
    logic_->SetFriendInfoStorage(storage_);
    logic_->Init();
    // Three stored friends: alice in "old", bob in "old" and "other".
    std::vector<FriendInfo> friends(3);
    const std::vector<std::pair<const char*, Names>> rows = {
        {"alice", {"old"}}, {"bob", {"old", "other"}}, {"carol", {}}};
    // Rows and friends are matched by index, so the vector above must hold as many entries as
    // there are rows.
    for (size_t i = 0; i < rows.size(); ++i) {
      friends[i].user_id = rows[i].first;
      friends[i].relation_type = RelationType::kBothFriend;
      friends[i].friend_groups = rows[i].second;
    }
    storage_->InsertFriendInfoList(friends);
  }

  void TearDown() override {
    // Uninit comes first, so calls still open at the end of a test are answered while the database
    // fixture is up. The logic and the storage are released only after the base teardown has run.
    logic_->Uninit();
    DatabaseTest::TearDown();
    logic_.reset();
    storage_.reset();
  }

  Names GroupsOf(const std::string& user_id) {
    std::optional<FriendInfo> stored = StoredFriend(storage_.get(), user_id);
    // The marker separates a friend without a row from a friend in no group. Carol starts as the
    // second case, with an empty set.
    return stored ? stored->friend_groups : Names{"<none>"};
  }

  std::shared_ptr<test::Outcome<Results>> Move(
      bool add,
      const std::string& group,
      const std::vector<std::string>& user_ids) {
    // The outcome is returned without waiting, so a test can look at the request, script the reply
    // or start further moves before it calls Wait.
    auto outcome = MakeOutcome<Results>();
    if (add)
      logic_->AddFriendsToFriendGroup(group, user_ids, Record(outcome));
    else
      logic_->DeleteFriendsFromFriendGroup(group, user_ids, Record(outcome));
    return outcome;
  }

  test::FakeServices services_;
  std::shared_ptr<FriendInfoStorage> storage_;
  std::unique_ptr<FriendGroupLogic> logic_;
};

TEST_F(FriendGroupLogicTest, GroupsNameTheirMembersByUserID) {
  auto outcome = MakeOutcome<Groups>();
  logic_->GetFriendGroups({"g"}, Record(outcome));
  jov::standin::GroupGetRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kGet)[0]->body));
  EXPECT_EQ(request.own_tiny_id(), 7u);
  EXPECT_EQ(request.need_friend(), "Need_Friend_Type_Yes");
  EXPECT_EQ(
      std::vector<std::string>(request.names().begin(), request.names().end()),
      std::vector<std::string>{"g"});

  jov::standin::GroupGetReply reply;
  reply.set_error_code(0);
  auto* group = reply.add_groups();
  group->set_name("g");
  // A member without a user id is left out.
  for (uint64_t tiny_id : {20002, 99999, 20001})
    group->add_member_tiny_ids(tiny_id);
  // A group without members must still be reported, with a count of 0.
  reply.add_groups()->set_name("empty");
  services_.Reply(kGet, reply.SerializeAsString());
  ASSERT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, 0);
  ASSERT_EQ(outcome->value().size(), 2u);
  // Members keep the order of the reply, 20002 before 20001, and are not sorted.
  EXPECT_EQ(outcome->value()[0].user_id_list,
            (std::vector<std::string>{"bob", "alice"}));
  // Counts the members that were named and not those the service sent: three came in, and 99999
  // has no user id.
  EXPECT_EQ(outcome->value()[0].user_count, 2u);
  EXPECT_EQ(outcome->value()[1].group_name, "empty");
  EXPECT_EQ(outcome->value()[1].user_count, 0u);

  // Every group: no name is sent.
  auto all = MakeOutcome<Groups>();
  logic_->GetFriendGroups({}, Record(all));
  // Parsing clears the message first, so the name from the earlier request cannot remain in it.
  // This call gets no reply and is ended by the teardown.
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kGet)[0]->body));
  EXPECT_EQ(request.names_size(), 0);
}

TEST_F(FriendGroupLogicTest, CreateStoresTheGroupWithTheMembersTheServiceTook) {
  auto outcome = MakeOutcome<Results>();
  logic_->CreateFriendGroup("new", {"carol", "ghost", "alice"},
                            Record(outcome));
  jov::standin::GroupAddRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kAdd)[0]->body));
  EXPECT_EQ(request.name(), "new");
  // In user id order; the user that does not convert is left out.
  EXPECT_EQ(std::vector<uint64_t>(request.tiny_ids().begin(),
                                  request.tiny_ids().end()),
            (std::vector<uint64_t>{20001, 20003}));
  // The service takes carol and refuses alice with 40002. The call as a whole still succeeds, and
  // the refusal shows only in alice's own result.
  services_.Reply(kAdd, test::ResultsReply({{20001, 40002}, {20003, 0}}));
  Wait(outcome);
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(Texts(outcome->value()),
            (std::vector<std::string>{"alice:40002", "carol:0"}));
  // Only carol's row gains the group. Alice keeps exactly what she had, because a refused member
  // must not be stored as moved.
  EXPECT_EQ(GroupsOf("carol"), Names{"new"});
  EXPECT_EQ(GroupsOf("alice"), Names{"old"});

  // Without members: no conversion.
  const int conversions = services_.conversions;
  auto empty = MakeOutcome<Results>();
  logic_->CreateFriendGroup("bare", {}, Record(empty));
  EXPECT_EQ(services_.conversions, conversions);
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kAdd)[0]->body));
  EXPECT_EQ(request.tiny_ids_size(), 0);
  services_.Reply(kAdd, test::ResultsReply({}));
  Wait(empty);
  EXPECT_EQ(empty->code, 0);
}

TEST_F(FriendGroupLogicTest, DeleteAndRenameReachEveryStoredFriend) {
  auto deleted = MakeOutcome<>();
  logic_->DeleteFriendGroup({"other"}, Record(deleted));
  // The refusal goes first, while bob is still in both groups. A table changed before the service
  // agreed would show up here.
  services_.Reply(kDelete, test::ServiceErrorReply());
  Wait(deleted);
  EXPECT_EQ(deleted->code, 30001);
  EXPECT_EQ(GroupsOf("bob"), (Names{"old", "other"}));

  // A fresh outcome, so that Wait waits for this call and not for the one already answered.
  deleted = MakeOutcome<>();
  logic_->DeleteFriendGroup({"other"}, Record(deleted));
  services_.Reply(kDelete, UpdateReply({}));
  Wait(deleted);
  EXPECT_EQ(deleted->code, 0);
  // Only the deleted name leaves the set; bob's other group stays.
  EXPECT_EQ(GroupsOf("bob"), Names{"old"});

  auto renamed = MakeOutcome<>();
  logic_->RenameFriendGroup("old", "new", Record(renamed));
  jov::standin::GroupUpdateRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kUpdate)[0]->body));
  EXPECT_EQ(request.name(), "old");
  EXPECT_EQ(request.new_name(), "new");
  // A rename carries the new name and no moves, which sets it apart from a membership change under
  // the same command.
  EXPECT_EQ(request.moves_size(), 0);
  services_.Reply(kUpdate, UpdateReply({}));
  Wait(renamed);
  EXPECT_EQ(renamed->code, 0);
  EXPECT_EQ(GroupsOf("alice"), Names{"new"});
  EXPECT_EQ(GroupsOf("bob"), Names{"new"});
  // Carol was not in "old", so the rename must not put her into "new".
  EXPECT_EQ(GroupsOf("carol"), Names{});
}

TEST_F(FriendGroupLogicTest, RefusedArgumentsSendNothing) {
  // The closing comparison uses this count, so it also covers the user who fails only at
  // conversion.
  const size_t sent = services_.sent.size();
  auto create = MakeOutcome<Results>();
  logic_->CreateFriendGroup("", {"alice"}, Record(create));
  auto remove = MakeOutcome<>();
  logic_->DeleteFriendGroup({}, Record(remove));
  auto rename = MakeOutcome<>();
  logic_->RenameFriendGroup("old", "", Record(rename));
  auto no_name = Move(true, "", {"alice"});
  auto no_user = Move(false, "old", {});
  // The codes are read without a Wait, so these refusals must be delivered before the calls
  // return.
  for (int code : {create->code, remove->code, rename->code, no_name->code,
                   no_user->code}) {
    EXPECT_EQ(code, common::ERR_INVALID_PARAMETERS);
  }
  // The arguments are well formed, so this passes the first check and fails when no user id
  // converts. That has its own error code.
  auto ghost = Move(true, "old", {"ghost"});
  EXPECT_EQ(ghost->runs, 1);
  EXPECT_EQ(ghost->code, common::ERR_CONVERT_USER_ID_FAILED);
  EXPECT_EQ(services_.sent.size(), sent);
}

// Only the members the service moved change in the table; every result
// carries its user id.
TEST_F(FriendGroupLogicTest, MovesChangeTheMembersThatSucceeded) {
  auto added = Move(true, "g", {"carol", "alice"});
  jov::standin::GroupUpdateRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kUpdate)[0]->body));
  EXPECT_EQ(request.name(), "g");
  // The field must be absent and not just empty, as this command also renames groups.
  EXPECT_FALSE(request.has_new_name());
  ASSERT_EQ(request.moves_size(), 2);
  // Carol was given first, but alice leads the request: the members go out in user id order.
  EXPECT_EQ(request.moves(0).tiny_id(), 20001u);
  EXPECT_EQ(request.moves(0).update_type(), "Update_Type_Add");
  services_.Reply(kUpdate, UpdateReply({{20001, 0}, {20003, 40002}}));
  Wait(added);
  EXPECT_EQ(Texts(added->value()),
            (std::vector<std::string>{"alice:0", "carol:40002"}));
  EXPECT_EQ(GroupsOf("alice"), (Names{"g", "old"}));
  EXPECT_EQ(GroupsOf("carol"), Names{});

  auto removed = Move(false, "old", {"alice", "bob"});
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kUpdate)[0]->body));
  EXPECT_EQ(request.moves(1).update_type(), "Update_Type_Delete");
  // The reply names bob before alice, the reverse of the request. Results must be matched by tiny
  // id, since matching by position would take "old" from alice, whose move failed with 9, and
  // leave it with bob.
  services_.Reply(kUpdate, UpdateReply({{20002, 0}, {20001, 9}}));
  Wait(removed);
  EXPECT_EQ(GroupsOf("alice"), (Names{"g", "old"}));
  EXPECT_EQ(GroupsOf("bob"), Names{"other"});
}

// Moves of one friend that overlap: each reads and writes the friend's set,
// and none of them is lost.
TEST_F(FriendGroupLogicTest, OverlappingMovesLoseNoUpdate) {
  auto first = Move(true, "g1", {"carol"});
  auto second = Move(true, "g2", {"carol"});
  auto third = Move(true, "g3", {"carol", "alice"});
  auto fourth = Move(false, "old", {"alice"});
  // All four requests are out at once; moves do not wait for one another before they are sent.
  ASSERT_EQ(services_.Waiting(kUpdate).size(), 4u);
  // Every reply comes before the table is read for any of them.
  services_.Reply(kUpdate, UpdateReply({{20003, 0}}));
  services_.Reply(kUpdate, UpdateReply({{20003, 0}}));
  // Answers the third move, the only one with two members, so its reply needs a result for each of
  // them.
  services_.Reply(kUpdate, UpdateReply({{20001, 0}, {20003, 0}}));
  services_.Reply(kUpdate, UpdateReply({{20001, 0}}));
  for (const auto& outcome : {first, second, third, fourth})
    EXPECT_EQ(outcome->code, 0);
  // If two moves both read carol's empty set and each wrote back its own group, one name would be
  // missing. Alice goes from "old" to "old" and "g3", and then to "g3" alone.
  EXPECT_EQ(GroupsOf("carol"), (Names{"g1", "g2", "g3"}));
  EXPECT_EQ(GroupsOf("alice"), Names{"g3"});
}

TEST_F(FriendGroupLogicTest, FailuresChangeNothing) {
  const struct {
    const char* name;
    int transport;
    std::string body;
    int code;
  } cases[] = {
      {"transport", 9520, "", 9520},
      {"service", 0, test::ServiceErrorReply(), 30001},
      {"not a reply", 0, "\xFF", common::ERR_DECODE_RESPONSE_FAILED},
  };
  for (const auto& test_case : cases) {
    auto outcome = Move(true, "g", {"alice"});
    // The transport code and its text go in beside the body. In the other two cases the transport
    // succeeds, and the error has to come from the body.
    services_.Reply(kUpdate, test_case.body, test_case.transport, "down");
    Wait(outcome);
    EXPECT_EQ(outcome->code, test_case.code) << test_case.name;
    // A move is a single request, so a failure leaves no partial results to hand over.
    EXPECT_TRUE(outcome->value().empty()) << test_case.name;
  }
  EXPECT_EQ(GroupsOf("alice"), Names{"old"});
}

// Uninit answers what is under way; what comes back for it afterwards
// changes nothing of the next login.
TEST_F(FriendGroupLogicTest, UninitAnswersAndDropsLateReplies) {
  auto moved = Move(true, "g", {"alice"});
  auto groups = MakeOutcome<Groups>();
  logic_->GetFriendGroups({}, Record(groups));
  auto renamed = MakeOutcome<>();
  logic_->RenameFriendGroup("old", "new", Record(renamed));
  logic_->Uninit();
  // Read straight after Uninit, so the callers must be answered before it returns.
  for (int code : {moved->code, groups->code, renamed->code})
    EXPECT_EQ(code, common::ERR_PENDING_REQUEST_ABORTED);
  // The logic is running again when the old replies arrive, so being stopped cannot be what makes
  // it ignore them.
  logic_->Init();
  // This reply belongs to the move and reports success, so taking it would add "g" to alice's row.
  services_.Reply(kUpdate, UpdateReply({{20001, 0}}));
  services_.Reply(kGet, "");
  // This one belongs to the rename. If it were used, alice's "old" would become "new", so the
  // final check covers both late updates.
  services_.Reply(kUpdate, UpdateReply({}));
  for (const auto& runs : {moved->runs, groups->runs, renamed->runs})
    EXPECT_EQ(runs, 1);
  EXPECT_EQ(GroupsOf("alice"), Names{"old"});
}

}  // namespace
}  // namespace relationship
}  // namespace im
