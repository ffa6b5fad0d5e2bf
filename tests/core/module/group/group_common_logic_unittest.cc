// Creating, dismissing, joining, leaving, inviting and removing against
// scripted answers of the service.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/group/group_common_logic.h"
#include "gtest/gtest.h"
#include "tests/core/module/group/group_reply_builder.h"
#include "tests/core/module/group/group_test_support.h"

namespace im {
namespace group {
namespace {

using test::Record;
using MemberResults = const std::vector<GroupMemberOperationResult>&;

// Drives GroupCommonLogic against a scripted service and compares three results: the request it
// serialises, the answer its caller gets and the events its observer hears. An operation leaves
// its request waiting in services_, and Reply or Fail then answers it by command name. Reply
// returns the body of the request it answered, so one statement both delivers the answer and
// yields the bytes to parse. The caller's side is read from the shared answer object that Record
// or Noted hands out with the callback. Noted also writes into the observer's event list, which
// puts answers and notifications in one sequence.
constexpr uint64_t kAlice = 144115188075855873ull;
constexpr uint64_t kBob = 144115188075855874ull;

// What the logic tells its observer, in order, with the completions'
// answers interleaved.
class RecordingObserver : public GroupCommonLogic::Observer {
 public:
  // Fields are joined by single spaces and an empty key still leaves its space, so a group entered
  // without either key reads "create g1  " with two spaces at the end.
  void OnCreateGroup(const std::string& group_id,
                     const std::string& long_polling_key,
                     const std::string& recent_member_key) override {
    events.push_back("create " + group_id + " " + long_polling_key + " " +
                     recent_member_key);
  }
  void OnDeleteGroup(const std::string& group_id) override {
    events.push_back("delete " + group_id);
  }
  void OnJoinGroup(const std::string& group_id,
                   const std::string& long_polling_key,
                   const std::string& recent_member_key) override {
    events.push_back("join " + group_id + " " + long_polling_key + " " +
                     recent_member_key);
  }
  void OnQuitGroup(const std::string& group_id) override {
    events.push_back("quit " + group_id);
  }

  std::vector<std::string> events;
};

// The logic gets plain pointers to services_ and observer_, so both are members declared before
// logic_ and are destroyed after it.
class GroupCommonLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    services_.tiny_ids = {{"alice", kAlice}, {"bob", kBob}};
    logic_ = std::make_unique<GroupCommonLogic>(&services_);
    logic_->SetObserver(&observer_);
    logic_->Init();
  }
  void TearDown() override {
    // The logic goes first, so that its destructor still runs with the loop alive.
    logic_.reset();
    loop_.reset();
  }

  // A completion that also notes its answer among the observer's events.
  template <typename... Results>
  std::pair<std::shared_ptr<test::Answer<Results...>>,
            GroupCallback<Results...>>
  Noted() {
    auto [answer, callback] = Record<Results...>();
    // Wraps Record's callback instead of replacing it: the note is taken first, then the original
    // runs, so the answer object is filled as usual and the event stands before anything the logic
    // tells the observer afterwards.
    GroupCallback<Results...> noted = imbase::BindOnce(
        [](std::vector<std::string>* events, GroupCallback<Results...> inner,
           const int& code, const std::string& message, Results... results) {
          events->push_back("answer " + std::to_string(code));
          std::move(inner).Run(code, message,
                               std::forward<Results>(results)...);
        },
        &observer_.events, std::move(callback));
    return {answer, std::move(noted)};
  }

  static GroupInfo Group(const std::string& type) {
    GroupInfo info;
    info.group_name = "name";
    info.group_type = type;
    // Set for every type, so that a request without the option shows that the logic left it out,
    // not that the caller never gave one.
    info.add_option = GroupAddOption::kNeedAuthentication;
    return info;
  }

  static GroupMemberInfo Member(const std::string& user_id) {
    GroupMemberInfo member;
    member.user_id = user_id;
    return member;
  }

  // Builds a creation reply. With an empty group_id the whole data part stays unset, so the long
  // polling key is missing as well; the code can be non-zero with data present, as in
  // CreateReply("g2", 10025).
  static std::string CreateReply(const std::string& group_id,
                                 uint32_t code = 0) {
    test::pb::CreateGroupReply reply;
    reply.mutable_result()->set_code(code);
    if (!group_id.empty()) {
      reply.mutable_data()->set_group_id(group_id);
      reply.mutable_data()->set_long_polling_key("lp");
    }
    return reply.SerializeAsString();
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  test::ScriptedServices services_;
  RecordingObserver observer_;
  std::unique_ptr<GroupCommonLogic> logic_;
};

// Six caller types become four on the wire: "Work" is sent as "Private" and "Meeting" as
// "ChatRoom", while the others keep their names. The add option goes along except for groups sent
// as "Private".
TEST_F(GroupCommonLogicTest, CreateSendsTheServicesGroupType) {
  struct Case {
    const char* type;
    const char* sent;
    bool add_option_sent;
  } cases[] = {
      {"Work", "Private", false},    {"Private", "Private", false},
      {"Meeting", "ChatRoom", true}, {"ChatRoom", "ChatRoom", true},
      {"Public", "Public", true},    {"AVChatRoom", "AVChatRoom", true},
  };
  for (const Case& c : cases) {
    auto [answer, callback] = Record<const std::string&>();
    logic_->CreateGroup(Group(c.type), {}, std::move(callback));
    test::pb::CreateGroupRequest request;
    ASSERT_TRUE(request.ParseFromString(services_.Reply(
        GroupCommonLogic::kCreateGroupCommand, CreateReply("g1"))));
    EXPECT_EQ(request.version(), 1u);
    EXPECT_EQ(request.group().type(), c.sent) << c.type;
    EXPECT_EQ(request.group().has_add_option(), c.add_option_sent) << c.type;
    if (c.add_option_sent)
      EXPECT_EQ(request.group().add_option(), 1u);
    EXPECT_EQ(request.group().members_size(), 0);
    EXPECT_EQ(answer->code, 0);
    EXPECT_EQ(answer->value(), "g1");
  }
  // Nothing asked the id conversion without members.
  EXPECT_EQ(services_.conversions, 0);
}

// Refusals come straight from CreateGroup: no reply is scripted, and the answer is already there
// when the call returns. Name and type are checked, and a single member that does not convert
// stops the whole creation.
TEST_F(GroupCommonLogicTest, RefusedCreations) {
  struct Case {
    const char* name;
    GroupInfo info;
    int code;
    const char* message;
  } cases[] = {
      {"no name", Group("Public"), 6017, "invalid group_name"},
      {"BChatRoom", Group("BChatRoom"), 6017, "invalid group type"},
      {"no type", Group(""), 6017, "invalid group type"},
  };
  cases[0].info.group_name.clear();
  for (const Case& c : cases) {
    auto [answer, callback] = Record<const std::string&>();
    logic_->CreateGroup(c.info, {Member("alice")}, std::move(callback));
    EXPECT_EQ(answer->code, c.code) << c.name;
    EXPECT_EQ(answer->message, c.message) << c.name;
  }
  // A member whose id does not convert is never sent as some tiny id: the
  // group is not created.
  auto [answer, callback] = Record<const std::string&>();
  logic_->CreateGroup(Group("Public"), {Member("alice"), Member("ghost")},
                      std::move(callback));
  EXPECT_EQ(answer->code, common::ERR_CONVERT_USER_ID_FAILED);
  EXPECT_EQ(answer->message, "convert user_id:ghost to tiny_id failed");
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_TRUE(observer_.events.empty());
}

// Follows one creation from member list to report, then two more with other replies. The group id
// comes from the caller in the first, from the reply in the second and from nowhere in the third.
TEST_F(GroupCommonLogicTest, CreateMembersAndTheReply) {
  GroupMemberInfo admin = Member("alice");
  admin.role = GroupMemberRole::kAdministrator;
  GroupMemberInfo owner = Member("bob");
  owner.role = GroupMemberRole::kOwner;
  auto [answer, callback] = Noted<const std::string&>();
  GroupInfo info = Group("Public");
  info.group_id = "chosen";
  logic_->CreateGroup(info, {admin, Member(""), owner}, std::move(callback));
  test::pb::CreateGroupRequest request;
  // No group id in the reply: the one the caller chose.
  ASSERT_TRUE(request.ParseFromString(
      services_.Reply(GroupCommonLogic::kCreateGroupCommand, CreateReply(""))));
  // Three members went in and two come out: the entry with an empty user id is dropped quietly,
  // unlike "ghost" in RefusedCreations, which fails the creation.
  ASSERT_EQ(request.group().members_size(), 2);
  EXPECT_EQ(request.group().members(0).tiny_id(), kAlice);
  EXPECT_EQ(request.group().members(0).role(), 300u);
  EXPECT_EQ(request.group().members(1).tiny_id(), kBob);
  // An administrator is sent with role 300, but the owner role is left out of the request.
  EXPECT_FALSE(request.group().members(1).has_role());
  EXPECT_EQ(request.group().group_id(), "chosen");
  EXPECT_EQ(answer->value(), "chosen");
  // The caller is answered before the observer hears of the group. Both keys are empty because the
  // reply had no data, hence the two trailing spaces.
  EXPECT_EQ(observer_.events,
            (std::vector<std::string>{"answer 0", "create chosen  "}));
  EXPECT_EQ(services_.reports,
            std::vector<std::string>{"8 0 OK create group, groupid:chosen"});

  // 10025 is a creation the service accepted.
  observer_.events.clear();
  auto [accepted, accepted_callback] = Noted<const std::string&>();
  logic_->CreateGroup(Group("Public"), {}, std::move(accepted_callback));
  services_.Reply(GroupCommonLogic::kCreateGroupCommand,
                  CreateReply("g2", 10025));
  EXPECT_EQ(accepted->code, 0);
  EXPECT_EQ(observer_.events,
            (std::vector<std::string>{"answer 0", "create g2 lp "}));

  // Neither the reply nor the caller names a group: no success, no group
  // entered.
  observer_.events.clear();
  auto [nameless, nameless_callback] = Noted<const std::string&>();
  logic_->CreateGroup(Group("Public"), {}, std::move(nameless_callback));
  services_.Reply(GroupCommonLogic::kCreateGroupCommand, CreateReply(""));
  // The reply itself parsed and said OK, yet the answer is the decode error 6001, and the event
  // list has no creation after it.
  EXPECT_EQ(nameless->code, common::ERR_DECODE_RESPONSE_FAILED);
  EXPECT_EQ(nameless->value(), "");
  EXPECT_EQ(observer_.events, std::vector<std::string>{"answer 6001"});
}

// Four operations share one event list and one report list, which are compared at the end, so the
// order of the calls here is part of the expectation.
TEST_F(GroupCommonLogicTest, DismissJoinAndQuit) {
  auto [dismissed, dismiss_callback] = Noted<>();
  logic_->DeleteGroup("g1", std::move(dismiss_callback));
  test::pb::GroupIdRequest request;
  ASSERT_TRUE(request.ParseFromString(
      services_.Reply(GroupCommonLogic::kDeleteGroupCommand, test::OKReply())));
  EXPECT_EQ(request.group_id(), "g1");

  // A join reply without data: (0, "OK", false), and the group is entered
  // all the same.
  auto [joined, join_callback] = Noted<bool>();
  logic_->JoinGroup("g2", "hello", std::move(join_callback));
  test::pb::JoinGroupRequest join;
  ASSERT_TRUE(join.ParseFromString(
      services_.Reply(GroupCommonLogic::kJoinGroupCommand, test::OKReply())));
  EXPECT_EQ(join.join().group_id(), "g2");
  EXPECT_EQ(join.join().message(), "hello");
  EXPECT_EQ(joined->code, 0);
  EXPECT_FALSE(joined->value());

  auto [quit, quit_callback] = Noted<>();
  logic_->QuitGroup("g3", std::move(quit_callback));
  services_.Reply(GroupCommonLogic::kQuitGroupCommand,
                  test::ErrorReply(10009, "owner cannot quit"));
  EXPECT_EQ(quit->code, 10009);
  EXPECT_EQ(quit->message, "owner cannot quit");

  auto [timed_out, timeout_callback] = Noted<bool>();
  logic_->JoinGroup("g4", "", std::move(timeout_callback));
  services_.Fail(GroupCommonLogic::kJoinGroupCommand, 9520, "timeout");
  EXPECT_EQ(timed_out->code, 9520);

  // The two successes show an answer followed by a notification. The refused quit and the
  // timed-out join show the answer alone, so the observer's view of the groups stays as it was.
  EXPECT_EQ(observer_.events, (std::vector<std::string>{
                                  "answer 0", "delete g1", "answer 0",
                                  "join g2  ", "answer 10009", "answer 9520"}));
  EXPECT_EQ(
      services_.reports,
      (std::vector<std::string>{
          "9 0 OK delete group, groupid:g1", "10 0 OK join group, groupid:g2",
          "11 10009 owner cannot quit ", "10 9520 timeout "}));

  // An empty group id sends nothing.
  auto [no_dismiss, no_dismiss_callback] = Record<>();
  logic_->DeleteGroup("", std::move(no_dismiss_callback));
  auto [no_join, no_join_callback] = Record<bool>();
  logic_->JoinGroup("", "", std::move(no_join_callback));
  auto [no_quit, no_quit_callback] = Record<>();
  logic_->QuitGroup("", std::move(no_quit_callback));
  for (int code : {no_dismiss->code, no_join->code, no_quit->code})
    EXPECT_EQ(code, common::ERR_INVALID_PARAMETERS);
  EXPECT_TRUE(services_.requests.empty());
}

// Inviting A, B, A where only A converts: one tiny id is sent, the list
// keeps three entries, and A's answer lands on its first entry.
TEST_F(GroupCommonLogicTest, InviteResultsPerUser) {
  services_.tiny_ids = {{"a", kAlice}};
  auto [answer, callback] = Record<MemberResults>();
  logic_->InviteGroupMembers("g1", {"a", "b", "a"}, "", std::move(callback));
  test::pb::InviteRequest request;
  test::pb::InviteReply reply;
  test::SetOK(reply.mutable_result());
  reply.mutable_data()->set_group_id("g1");
  test::pb::InvitedMember* member = reply.mutable_data()->add_members();
  member->set_tiny_id(kAlice);
  // The reply's value 2 appears as 3 in the caller's list below; the two numberings are not the
  // same.
  member->set_result(2);
  ASSERT_TRUE(request.ParseFromString(services_.Reply(
      GroupCommonLogic::kInviteMemberCommand, reply.SerializeAsString())));
  ASSERT_EQ(request.invite().members_size(), 1);
  EXPECT_EQ(request.invite().members(0).tiny_id(), kAlice);
  EXPECT_EQ(request.invite().group_id(), "g1");
  EXPECT_TRUE(request.invite().has_extra());
  ASSERT_EQ(answer->value().size(), 3u);
  EXPECT_EQ(answer->value()[0].user_id, "a");
  EXPECT_EQ(answer->value()[0].tiny_id, kAlice);
  EXPECT_EQ(answer->value()[0].result, 3);
  EXPECT_EQ(answer->value()[1].user_id, "b");
  EXPECT_EQ(answer->value()[1].tiny_id, 0u);
  // Result 1 is what an entry has when no answer reached it: "b" was never sent, and the second
  // "a" gets none because the single answer went to the first.
  EXPECT_EQ(answer->value()[1].result, 1);
  EXPECT_EQ(answer->value()[2].result, 1);
  // Neither changes who is in the group as far as the observer knows.
  EXPECT_TRUE(observer_.events.empty());
  EXPECT_TRUE(services_.reports.empty());
}

// The reply to a removal lists no users, so the results follow from what was sent: a user who
// converted gets 2 and "ghost", who was left out of the request, gets 1. The list keeps the
// caller's order, bob, ghost, alice, although the request is sorted.
TEST_F(GroupCommonLogicTest, RemovalResultsPerUser) {
  auto [answer, callback] = Record<MemberResults>();
  logic_->DeleteGroupMembers("g1", {"bob", "ghost", "alice"}, "spam",
                             std::move(callback));
  test::pb::RemoveRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Reply(
      GroupCommonLogic::kDeleteMemberCommand, test::OKReply())));
  // In ascending user id order.
  EXPECT_EQ(std::vector<uint64_t>(request.removal().tiny_ids().begin(),
                                  request.removal().tiny_ids().end()),
            (std::vector<uint64_t>{kAlice, kBob}));
  EXPECT_EQ(request.removal().reason(), "spam");
  ASSERT_EQ(answer->value().size(), 3u);
  EXPECT_EQ(answer->value()[0].result, 2);
  EXPECT_EQ(answer->value()[1].result, 1);
  EXPECT_EQ(answer->value()[2].result, 2);
}

TEST_F(GroupCommonLogicTest, MemberOperationFailures) {
  // Nothing converts: nothing sent, every user "not handled".
  auto [none, none_callback] = Record<MemberResults>();
  logic_->InviteGroupMembers("g1", {"x", "y"}, "", std::move(none_callback));
  EXPECT_EQ(none->code, common::ERR_INVALID_PARAMETERS);
  // The code is the same as for invalid parameters below, so the message is what tells the two
  // cases apart.
  EXPECT_EQ(none->message, "convert all userid to tinyid failed");
  ASSERT_EQ(none->value().size(), 2u);
  EXPECT_EQ(none->value()[1].result, 1);
  EXPECT_TRUE(services_.requests.empty());

  // A failed request answers no list at all.
  auto [failed, failed_callback] = Record<MemberResults>();
  logic_->DeleteGroupMembers("g1", {"alice"}, "", std::move(failed_callback));
  services_.Fail(GroupCommonLogic::kDeleteMemberCommand, 9520, "timeout");
  EXPECT_EQ(failed->code, 9520);
  EXPECT_TRUE(failed->value().empty());
  auto [refused, refused_callback] = Record<MemberResults>();
  logic_->InviteGroupMembers("g1", {"alice"}, "", std::move(refused_callback));
  services_.Reply(GroupCommonLogic::kInviteMemberCommand,
                  test::ErrorReply(10004, "no right"));
  EXPECT_EQ(refused->code, 10004);
  EXPECT_TRUE(refused->value().empty());

  for (auto [group_id, users] :
       {std::pair<std::string, std::vector<std::string>>{"", {"alice"}},
        std::pair<std::string, std::vector<std::string>>{"g1", {}}}) {
    auto [invalid, invalid_callback] = Record<MemberResults>();
    logic_->InviteGroupMembers(group_id, users, "",
                               std::move(invalid_callback));
    EXPECT_EQ(invalid->code, common::ERR_INVALID_PARAMETERS);
    EXPECT_EQ(invalid->message, "invalid params");
  }
}

// Two requests are left open, and Uninit() has to answer both itself, within the call; the
// creation is checked to carry the abort code.
TEST_F(GroupCommonLogicTest, LogoutAnswersOnceAndDropsLateReplies) {
  auto [created, create_callback] = Record<const std::string&>();
  auto [quit, quit_callback] = Record<>();
  logic_->CreateGroup(Group("Public"), {}, std::move(create_callback));
  logic_->QuitGroup("g1", std::move(quit_callback));
  logic_->Uninit();
  EXPECT_EQ(created->runs, 1);
  EXPECT_EQ(created->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(quit->runs, 1);
  // Init() comes before the late replies so that they meet a logic that is running again: what
  // drops them must be tied to the old requests, not to the logic being shut down.
  logic_->Init();
  services_.Reply(GroupCommonLogic::kCreateGroupCommand, CreateReply("g9"));
  services_.Reply(GroupCommonLogic::kQuitGroupCommand, test::OKReply());
  EXPECT_EQ(created->runs, 1);
  EXPECT_EQ(quit->runs, 1);
  EXPECT_TRUE(observer_.events.empty());
  EXPECT_TRUE(services_.reports.empty());
}

}  // namespace
}  // namespace group
}  // namespace im
