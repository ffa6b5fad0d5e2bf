// The member fetchers and the member logic: pages of the member list, member
// records in batches, the split between fresh stored members and fetched
// ones, member changes with the custom-information merge, profile changes
// copied into member rows, the local search and logout, against scripted
// answers of the service and a real user database.

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/module/group/group_member_logic.h"
#include "core/module/group/group_util.h"
#include "gtest/gtest.h"
#include "tests/core/module/group/group_reply_builder.h"
#include "tests/core/module/group/group_test_support.h"

namespace im {
namespace group {
namespace {

using test::Record;
using Members = const std::vector<GroupMemberInfo>&;
using MemberMap = const std::map<std::string, std::vector<GroupMemberInfo>>&;

// Drives a GroupMemberLogic and its GroupMemberStorage with hand-fed answers: a test starts a
// call, waits until the scripted services hold its request, answers it with Reply or Fail, then
// waits for the recorded callback. Rows are seeded and read back through the storage itself, so a
// test can tell what the logic wrote from what it only returned. Requests under way stand in
// services_->requests, and services_->executes grows with database writes; many checks compare the
// size of one of them around a step. Storage comes up before the logic and goes down after it.
constexpr char kInfo[] = "group_open_svc.get_group_info";
constexpr char kModify[] = "group_open_svc.modify_group_member_info";

// Keeps the changes it is told of in the order they came. Nothing empties the list by itself, so a
// test with several cases clears it between them.
class SelfInfoRecorder : public GroupMemberLogic::Observer {
 public:
  void OnUpdateGroupSelfInfo(const GroupMemberInfoModifyParam& param) override {
    changes.push_back(param);
  }
  std::vector<GroupMemberInfoModifyParam> changes;
};

// The logic gets raw pointers to the services, the relationship fake and the recorder, so these
// have to outlive it. The fake and the recorder are members of the fixture and live past TearDown.
class GroupMemberLogicTest : public test::GroupDatabaseTest {
 protected:
  void SetUp() override {
    GroupDatabaseTest::SetUp();
    services_ = std::make_unique<test::ScriptedServices>();
    // Users u0 to u149 get the tiny ids 10000 to 10149, enough for the fetches of 120 members. An
    // id without an entry here, such as "nobody", is how the tests make a conversion fail.
    for (int i = 0; i < 150; ++i)
      services_->tiny_ids["u" + std::to_string(i)] = TinyOf(i);
    // "me" shares the tiny id of the logged-in user, which makes a change of "me" a change of the
    // user's own membership.
    services_->tiny_ids["me"] = services_->self_tiny_id;
    storage_ = std::make_shared<GroupMemberStorage>(services_.get());
    storage_->Init();
    logic_ = std::make_unique<GroupMemberLogic>(services_.get());
    // Storage, delegate and observer are in place before Init, so nothing that Init sets going can
    // find one of them unset.
    logic_->SetGroupMemberStorage(storage_);
    logic_->SetRelationshipDelegate(&relationship_);
    logic_->SetObserver(&self_info_);
    logic_->Init();
  }
  // Storage and logic both hold the raw services pointer, so services_ is destroyed after the two
  // of them.
  void TearDown() override {
    logic_->Uninit();
    storage_->Uninit();
    logic_.reset();
    storage_.reset();
    services_.reset();
    GroupDatabaseTest::TearDown();
  }

  static uint64_t TinyOf(int i) { return 10000 + static_cast<uint64_t>(i); }

  // Returns at once if a request is already there. A test that means the next request has to
  // answer the earlier one first.
  void WaitForRequest() {
    ASSERT_TRUE(
        loop_->RunUntil([this] { return !services_->requests.empty(); }));
  }

  // Members stored |age_ms| before now.
  void Store(const std::string& group_id,
             const std::vector<std::string>& user_ids,
             uint64_t age_ms,
             std::map<std::string, std::string> custom = {}) {
    // The rows go in with a single insert and share one age and one set of custom entries; a test
    // that needs different ages calls this once for each age.
    std::vector<GroupMemberInfo> members;
    for (const std::string& user_id : user_ids) {
      GroupMemberInfo member;
      member.group_id = group_id;
      member.user_id = user_id;
      member.tiny_id = services_->tiny_ids[user_id];
      // The card shows where a record came from: "stored u1" is a seeded row, while a fetched
      // member carries the card of the scripted reply.
      member.name_card = "stored " + user_id;
      member.custom_info = custom;
      // The age counts back from the scripted clock, so freshness does not depend on how long the
      // test runs. An age of 0 gives a row updated just now.
      member.last_update_time = services_->now_ms - age_ms;
      members.push_back(member);
    }
    storage_->InsertGroupMemberList(members);
  }

  // Reads past the logic, straight from the storage, and runs the loop until the rows are there.
  // Users without a row are left out of the result, so taking element [0] is right only where the
  // row must exist.
  std::vector<GroupMemberInfo> Stored(const std::string& group_id,
                                      const std::vector<std::string>& ids) {
    auto [answer, callback] = Record<Members>();
    storage_->GetGroupMemberList(group_id, ids, std::move(callback));
    Wait(answer);
    return answer->value();
  }

  // Returns without waiting, so that the test can answer the requests itself. The shared answer is
  // handed out before the callback has run; its value counts only after a Wait or a call known to
  // answer at once.
  std::shared_ptr<test::Answer<Members>> StartMembersInfo(
      const std::vector<std::string>& user_ids,
      bool from_server) {
    auto [answer, callback] = Record<Members>();
    logic_->GetGroupMembersInfo("g1", user_ids, std::move(callback),
                                from_server);
    return answer;
  }

  // Like StartMembersInfo it does not wait, which lets a test have several changes under way
  // before the first is answered.
  std::shared_ptr<test::Answer<>> StartChange(
      const GroupMemberInfoModifyParam& param) {
    auto [answer, callback] = Record<>();
    logic_->SetGroupMemberInfo(param, std::move(callback));
    return answer;
  }

  // Keeps order and repeats, since some tests check exactly where a member stands in the answer.
  static std::vector<std::string> UserIds(
      const std::vector<GroupMemberInfo>& members) {
    std::vector<std::string> ids;
    for (const GroupMemberInfo& member : members)
      ids.push_back(member.user_id);
    return ids;
  }

  std::unique_ptr<test::ScriptedServices> services_;
  std::shared_ptr<GroupMemberStorage> storage_;
  std::unique_ptr<GroupMemberLogic> logic_;
  test::FakeRelationship relationship_;
  SelfInfoRecorder self_info_;
};

// ---- Pages of the member list ----

TEST_F(GroupMemberLogicTest, APageIsFetchedCompletedAndStored) {
  // The profile fake knows only u1, so nick name, face and remark can be filled in for that member
  // alone.
  relationship_.known = {"u1"};
  auto [page, callback] = Record<const uint64_t&, Members>();
  logic_->GetGroupMemberList("g1", GroupMemberFilterFlag::kAdministrator, 7,
                             std::move(callback));
  WaitForRequest();
  // A page is asked for with form 2 and the member_list part; member records further down use form
  // 16 and the member_info part. The sequence 7 handed in travels as next_sequence, and the 9 of
  // the reply goes back to the caller as the start of the next page.
  const test::pb::GetGroupInfoRequest request =
      test::MemberRequest(services_->requests.front().body);
  EXPECT_EQ(request.form(), 2u);
  EXPECT_EQ(request.member_list().group_id(), "g1");
  EXPECT_EQ(request.member_list().page().next_sequence(), 7u);
  // The filter sets the role it names and leaves the owner field absent, not merely zero.
  EXPECT_EQ(request.member_list().roles().administrator(), 1u);
  EXPECT_FALSE(request.member_list().roles().has_owner());
  // A member whose tiny id is unknown keeps an empty user id.
  services_->Reply(kInfo,
                   test::MemberListReply("g1", 9,
                                         {test::Member(TinyOf(1), 300, "c1"),
                                          test::Member(99999)}));
  // 10001 converts back to u1. 99999 lies outside 10000 to 10149, so the second member stays in
  // the page without a user id instead of being dropped.
  Wait(page);
  EXPECT_EQ(page->code, 0);
  EXPECT_EQ(page->message, "OK");
  EXPECT_EQ(std::get<0>(page->results), 9u);
  const std::vector<GroupMemberInfo>& members = std::get<1>(page->results);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].user_id, "u1");
  EXPECT_EQ(members[0].nick_name, "nick u1");
  EXPECT_EQ(members[0].face_url, "face u1");
  EXPECT_EQ(members[0].remark, "remark u1");
  EXPECT_EQ(members[1].user_id, "");
  // One lookup for the whole page, and the member without a user id is not part of it.
  EXPECT_EQ(relationship_.asked,
            (std::vector<std::vector<std::string>>{{"u1"}}));

  // The row holds both sources: card and role from the service (300 reads as administrator) and
  // the nick name from the profile lookup. Its update time is the scripted now, so the row counts
  // as fresh.
  const std::vector<GroupMemberInfo> stored = Stored("g1", {"u1"});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name_card, "c1");
  EXPECT_EQ(stored[0].role, GroupMemberRole::kAdministrator);
  EXPECT_EQ(stored[0].nick_name, "nick u1");
  EXPECT_EQ(stored[0].last_update_time, services_->now_ms);
}

// Each case is one way a page can end. Code and message go to the caller together, and a code of 0
// may still come with a message that is not "OK".
TEST_F(GroupMemberLogicTest, PageAnswers) {
  struct Case {
    const char* name;
    std::string reply;  // Empty: a transport failure.
    int relationship_code;
    int code;
    std::string message;
    size_t members;
  };
  // A failing profile lookup does not fail the page: the 7013 is not passed on, the member is
  // delivered without profile fields and only the message tells. A page without members is a
  // success too, while a refusal by the service and a transport failure keep their own codes.
  const Case cases[] = {
      {"profiles fail", test::MemberListReply("g1", 0, {test::Member(TinyOf(1))}),
       7013, 0, "userinfo get failed", 1},
      {"empty page", test::MemberListReply("g1", 4, {}), 0, 0,
       "no group member", 0},
      {"refused", test::ErrorReply(10007, "not a member"), 0, 10007,
       "not a member", 0},
      {"transport", "", 0, 9520, "timeout", 0},
  };
  for (const Case& c : cases) {
    relationship_.code = c.relationship_code;
    auto [page, callback] = Record<const uint64_t&, Members>();
    logic_->GetGroupMemberList("g1", GroupMemberFilterFlag::kAll, 0,
                               std::move(callback));
    WaitForRequest();
    if (c.reply.empty())
      services_->Fail(kInfo, 9520, "timeout");
    else
      services_->Reply(kInfo, c.reply);
    Wait(page);
    EXPECT_EQ(page->code, c.code) << c.name;
    EXPECT_EQ(page->message, c.message) << c.name;
    EXPECT_EQ(std::get<1>(page->results).size(), c.members) << c.name;
    // Of these cases only the failed lookup delivers a member, and its nick name has to stay
    // empty.
    if (c.members != 0)
      EXPECT_EQ(std::get<1>(page->results)[0].nick_name, "") << c.name;
  }

  // An empty group id is turned down inside the call. The answer is read without a Wait, and no
  // request may have gone out.
  auto [invalid, callback] = Record<const uint64_t&, Members>();
  logic_->GetGroupMemberList("", GroupMemberFilterFlag::kAll, 0,
                             std::move(callback));
  EXPECT_EQ(invalid->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_TRUE(services_->requests.empty());
}

// ---- Member records ----

TEST_F(GroupMemberLogicTest, RecordsInBatchesOfFifty) {
  // 121 ids with u0 named twice make 120 different ones, which split into 50, 50 and 20.
  std::vector<std::string> wanted;
  for (int i = 0; i < 120; ++i)
    wanted.push_back("u" + std::to_string(i));
  wanted.push_back("u0");  // Asked for once.
  auto answer = StartMembersInfo(wanted, true);
  std::vector<size_t> batches;
  // The next batch goes out only after the one before it was answered, so the loop has to reply
  // before it can wait again. Without the reply the first batch would be seen a second time.
  for (int batch = 0; batch < 3; ++batch) {
    WaitForRequest();
    // One batch at a time.
    EXPECT_EQ(services_->requests.size(), 1u);
    const test::pb::GetGroupInfoRequest request =
        test::MemberRequest(services_->requests.front().body);
    EXPECT_EQ(request.form(), 16u);
    EXPECT_EQ(request.member_info().group_id(), "g1");
    batches.push_back(request.member_info().tiny_ids_size());
    // Answers exactly the tiny ids that were asked for, so the total of 120 at the end shows that
    // no id was lost or doubled between batches.
    std::vector<test::pb::MemberRecord> members;
    for (uint64_t tiny_id : request.member_info().tiny_ids())
      members.push_back(test::Member(tiny_id));
    services_->Reply(kInfo, test::MemberInfoReply("g1", members));
  }
  Wait(answer);
  EXPECT_EQ(batches, (std::vector<size_t>{50, 50, 20}));
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->value().size(), 120u);
  // Both ends of the wanted list are in the store, not only in the answer.
  EXPECT_EQ(Stored("g1", {"u0", "u119"}).size(), 2u);
}

TEST_F(GroupMemberLogicTest, AFailedBatchEndsTheFetch) {
  // 120 ids would take three batches. The first is answered with 2 of its 50 members, which is no
  // error; the second is refused.
  std::vector<std::string> wanted;
  for (int i = 0; i < 120; ++i)
    wanted.push_back("u" + std::to_string(i));
  auto answer = StartMembersInfo(wanted, true);
  WaitForRequest();
  services_->Reply(kInfo, test::MemberInfoReply("g1", {test::Member(TinyOf(0)),
                                                       test::Member(TinyOf(1))}));
  WaitForRequest();
  services_->Reply(kInfo, test::ErrorReply(10010, "group not found"));
  Wait(answer);
  // Reported, with what the first batch gave; the third is never asked.
  EXPECT_EQ(answer->code, 10010);
  // Code and message are those of the refused batch, while the list still carries u0 and u1. A
  // caller must not take a non-empty list for success.
  EXPECT_EQ(answer->message, "group not found");
  EXPECT_EQ(UserIds(answer->value()), (std::vector<std::string>{"u0", "u1"}));
  EXPECT_TRUE(services_->requests.empty());

  // No user id converts: nothing is asked.
  auto unknown = StartMembersInfo({"nobody"}, true);
  Wait(unknown);
  EXPECT_EQ(unknown->code, common::ERR_ID_CONVERT_FAILED);
  EXPECT_TRUE(services_->requests.empty());

  // Every batch answered without a member.
  auto none = StartMembersInfo({"u5"}, true);
  WaitForRequest();
  services_->Reply(kInfo, test::MemberInfoReply("g1", {}));
  Wait(none);
  // No member found is a success with an empty list, unlike the failed conversion above, which has
  // an error code.
  EXPECT_EQ(none->code, 0);
  EXPECT_TRUE(none->value().empty());
}

// Fresh stored members answer first, then the fetched ones; stale and
// missing members are fetched, and a fresh one is asked for once.
TEST_F(GroupMemberLogicTest, FreshStoredMembersFirstThenFetched) {
  // The limit is one hour and shuts out the hour itself: a row 3599999 ms old is fresh, one
  // 3600000 ms old is stale.
  const uint64_t hour_ms = 3600 * 1000;
  Store("g1", {"u1", "u2"}, hour_ms - 1);
  Store("g1", {"u3"}, hour_ms);  // Just stale.
  // u1 and u2 are fresh, u3 is stale and u4 has no row. The first u1 and u2 are answered from the
  // store; u3, u4 and the second mention of u1 are left for the service.
  auto answer = StartMembersInfo({"u1", "u3", "u4", "u2", "u1"}, false);
  WaitForRequest();
  const test::pb::GetGroupInfoRequest request =
      test::MemberRequest(services_->requests.front().body);
  // Compared as sets, because the order of the ids within the request is not what is checked.
  EXPECT_EQ(std::set<uint64_t>(request.member_info().tiny_ids().begin(),
                               request.member_info().tiny_ids().end()),
            (std::set<uint64_t>{TinyOf(1), TinyOf(3), TinyOf(4)}));
  services_->Reply(kInfo,
                   test::MemberInfoReply("g1", {test::Member(TinyOf(4)),
                                                test::Member(TinyOf(3), 300),
                                                test::Member(TinyOf(1))}));
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  // Stored members come first in the order asked (u1, u2), then the fetched ones in the order of
  // the reply (u4, u3, u1). That is why u1 appears twice and why the answer does not follow the
  // list of the caller.
  EXPECT_EQ(UserIds(answer->value()),
            (std::vector<std::string>{"u1", "u2", "u4", "u3", "u1"}));
  EXPECT_EQ(answer->value()[0].name_card, "stored u1");
  // The fetched record replaced the stale row and moved its update time to now. The next call
  // relies on that to find u3 fresh.
  const std::vector<GroupMemberInfo> stored = Stored("g1", {"u3"});
  EXPECT_EQ(stored[0].role, GroupMemberRole::kAdministrator);
  EXPECT_EQ(stored[0].last_update_time, services_->now_ms);

  // All fresh now: nothing is asked.
  auto cached = StartMembersInfo({"u3", "u4"}, false);
  Wait(cached);
  EXPECT_EQ(UserIds(cached->value()), (std::vector<std::string>{"u3", "u4"}));
  EXPECT_TRUE(services_->requests.empty());

  // Asked of the service, stored rows do not answer.
  auto fetched = StartMembersInfo({"u3"}, true);
  WaitForRequest();
  services_->Fail(kInfo, 9520, "timeout");
  Wait(fetched);
  // u3 has a fresh row at this point, yet the failure comes back with an empty list: a call that
  // asks for the service does not fall back on the store.
  EXPECT_EQ(fetched->code, 9520);
  EXPECT_TRUE(fetched->value().empty());
}

// ---- Member changes ----

TEST_F(GroupMemberLogicTest, MemberChanges) {
  test::EventLog events;
  Store("g1", {"u1", "me"}, 0);
  // Fills every field whatever the flag, so the cases differ in what modify_flag selects and not
  // in the values they carry.
  auto param = [](const std::string& user_id, uint32_t flag) {
    GroupMemberInfoModifyParam p;
    p.member_info.group_id = "g1";
    p.member_info.user_id = user_id;
    p.member_info.name_card = "new card";
    p.member_info.role = GroupMemberRole::kAdministrator;
    p.member_info.shutup_time = 1234;
    p.member_info.message_receive_option =
        GroupMessageReceiveOption::kNotReceive;
    p.modify_flag = flag;
    return p;
  };
  using F = GroupMemberInfoModifyParam::ModifyFlag;
  struct Case {
    const char* name;
    GroupMemberInfoModifyParam param;
    std::string reply;  // Empty: no request goes out.
    int code;
    bool self_observed;
    bool posted;
  };
  // The store is not reset between cases. The final row of u1 is put together by the two changes
  // of u1 that succeed, so removing or reordering cases touches the checks after the loop.
  const Case cases[] = {
      {"no flag", param("u1", 0), "", common::ERR_INVALID_PARAMETERS, false,
       false},
      {"unknown user", param("nobody", F::kModifyNameCard), "",
       kGroupMemberIDConvertFailed, false, false},
      {"refused", param("u1", F::kModifyNameCard),
       test::ErrorReply(10004, "no permission"), 10004, false, false},
      // Another member's receive option is not the user's conversation's.
      {"other's option", param("u1", F::kModifyMessageReceiveOption),
       test::OKReply(), 0, false, false},
      {"other's card, role and mute",
       param("u1", F::kModifyNameCard | F::kModifyRole | F::kModifyShutupTime),
       test::OKReply(), 0, false, false},
      {"own option", param("me", F::kModifyMessageReceiveOption),
       test::OKReply(), 0, true, true},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the counts below belong to this case alone.
    self_info_.changes.clear();
    events.receive_options.clear();
    auto answer = StartChange(c.param);
    if (!c.reply.empty()) {
      WaitForRequest();
      test::pb::ModifyMemberRequest request;
      // Reply hands back the body of the request it answered, which is parsed here to check what
      // was sent.
      ASSERT_TRUE(request.ParseFromString(services_->Reply(kModify, c.reply)));
      EXPECT_EQ(request.modify().group_id(), "g1") << c.name;
      EXPECT_EQ(request.modify().change().tiny_id(),
                services_->tiny_ids[c.param.member_info.user_id])
          << c.name;
    }
    // The two cases without a reply end here without a request: a missing flag is refused and
    // "nobody" has no tiny id to send.
    Wait(answer);
    EXPECT_EQ(answer->code, c.code) << c.name;
    EXPECT_EQ(self_info_.changes.size(), c.self_observed ? 1u : 0u) << c.name;
    EXPECT_EQ(events.receive_options.size(), c.posted ? 1u : 0u) << c.name;
    EXPECT_TRUE(services_->requests.empty()) << c.name;
  }
  // The log still holds what the last case left in it, so "own option" has to stay the last case.
  ASSERT_EQ(events.receive_options.size(), 1u);
  EXPECT_EQ(events.receive_options[0].first, "g1");
  EXPECT_EQ(events.receive_options[0].second,
            GroupMessageReceiveOption::kNotReceive);

  // The receive option comes from one change and card, role and mute time from a later one; the
  // later change must not have set the option back. The mute time is stored as given, 1234.
  const GroupMemberInfo u1 = Stored("g1", {"u1"})[0];
  EXPECT_EQ(u1.name_card, "new card");
  EXPECT_EQ(u1.role, GroupMemberRole::kAdministrator);
  EXPECT_EQ(u1.shutup_time, 1234u);
  EXPECT_EQ(u1.message_receive_option, GroupMessageReceiveOption::kNotReceive);
  EXPECT_EQ(Stored("g1", {"me"})[0].message_receive_option,
            GroupMessageReceiveOption::kNotReceive);
}

// A change of custom information keeps the stored entries it does not name;
// a member without a fresh row is fetched first.
TEST_F(GroupMemberLogicTest, CustomInformationMerge) {
  // The row is fresh, so the merge can start from it without a fetch. "both" is in the row and in
  // the change to show which of the two wins.
  Store("g1", {"u1"}, 0, {{"stored", "1"}, {"both", "stored"}});
  GroupMemberInfoModifyParam param;
  param.member_info.group_id = "g1";
  param.member_info.user_id = "u1";
  param.member_info.custom_info = {{"both", "new"}, {"added", "2"}};
  param.modify_flag = GroupMemberInfoModifyParam::kModifyCustomInfo;
  auto answer = StartChange(param);
  WaitForRequest();
  // The caller may be answered before the merge is written. The count is taken before the reply,
  // so that the loop below can wait for the write itself.
  size_t writes = services_->executes.size();
  services_->Reply(kModify, test::OKReply());
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  // The merged entries are written once the stored record is read.
  ASSERT_TRUE(
      loop_->RunUntil([&] { return services_->executes.size() > writes; }));
  // {stored:1, both:stored} changed by {both:new, added:2} gives {added:2, both:new, stored:1}.
  // Writing the change alone would lose "stored".
  EXPECT_EQ(Stored("g1", {"u1"})[0].custom_info,
            (std::map<std::string, std::string>{
                {"added", "2"}, {"both", "new"}, {"stored", "1"}}));

  // Not stored: fetched (and stored), then merged.
  param.member_info.user_id = "u2";
  auto other = StartChange(param);
  WaitForRequest();
  services_->Reply(kModify, test::OKReply());
  Wait(other);
  // The change is already answered when this second request shows up; it fetches the record of u2
  // that the merge needs as its base.
  WaitForRequest();
  test::pb::MemberRecord record = test::Member(TinyOf(2));
  test::pb::KeyValue* entry = record.add_custom_info();
  entry->set_key("server");
  entry->set_value("s");
  // Counted anew after the change went through, so that the two writes waited for are those of the
  // fetch and the merge.
  writes = services_->executes.size();
  services_->Reply(kInfo, test::MemberInfoReply("g1", {record}));
  // The fetched record, then the merged entries.
  ASSERT_TRUE(loop_->RunUntil(
      [&] { return services_->executes.size() >= writes + 2; }));
  // The base is the fetched {server:s}, so that entry survives beside the two changed ones.
  EXPECT_EQ(Stored("g1", {"u2"})[0].custom_info,
            (std::map<std::string, std::string>{
                {"added", "2"}, {"both", "new"}, {"server", "s"}}));
}

// Changes of one member answered in a row, before the store is read: each
// merge reads what the one before it wrote, and a change behind them is
// written after them.
TEST_F(GroupMemberLogicTest, CustomInformationChangesInARowKeepEveryEntry) {
  Store("g1", {"u1"}, 0, {{"stored", "1"}});
  auto change = [](uint32_t flag, std::map<std::string, std::string> custom) {
    GroupMemberInfoModifyParam param;
    param.member_info.group_id = "g1";
    param.member_info.user_id = "u1";
    // The card carries the number of the flag, which tells at the end which change wrote the card
    // last.
    param.member_info.name_card = "card " + std::to_string(flag);
    param.member_info.custom_info = std::move(custom);
    param.modify_flag = flag;
    return param;
  };
  using F = GroupMemberInfoModifyParam::ModifyFlag;
  // All four are started before the first reply, so their answers can follow each other without a
  // pause. The second and third both set the card; the fourth carries a card too, but its flag
  // does not select it.
  const std::shared_ptr<test::Answer<>> answers[] = {
      StartChange(change(F::kModifyCustomInfo, {{"k1", "1"}})),
      StartChange(change(F::kModifyCustomInfo | F::kModifyNameCard,
                         {{"k2", "2"}})),
      StartChange(change(F::kModifyNameCard, {})),
      StartChange(change(F::kModifyCustomInfo, {{"k1", "again"}})),
  };
  const size_t writes = services_->executes.size();
  for (const auto& answer : answers) {
    services_->Reply(kModify, test::OKReply());
    Wait(answer);
    EXPECT_EQ(answer->code, 0);
  }
  // One write for each of the four changes. Reading the row earlier could catch it half way.
  ASSERT_TRUE(loop_->RunUntil(
      [&] { return services_->executes.size() >= writes + 4; }));
  const GroupMemberInfo stored = Stored("g1", {"u1"})[0];
  // The merges run {stored:1}, then k1:1, then k2:2, then k1:again. If the last one had started
  // from the first row, it would write {k1:again, stored:1} and k2 would be gone.
  EXPECT_EQ(stored.custom_info,
            (std::map<std::string, std::string>{
                {"k1", "again"}, {"k2", "2"}, {"stored", "1"}}));
  // The third change holds the last card. It needs no merge, yet it must not overtake the second,
  // or the card of the second would stand here.
  EXPECT_EQ(stored.name_card,
            "card " + std::to_string(static_cast<uint32_t>(F::kModifyNameCard)));
}

// ---- Profile changes and the search ----

TEST_F(GroupMemberLogicTest, ProfileChangesReachEveryGroup) {
  // u1 has a row in two groups and u2 shares one of them, so the test sees both that a change
  // reaches each row of its user and that it stays off the neighbour.
  Store("g1", {"u1", "u2"}, 0);
  Store("g2", {"u1"}, 0);
  auto item = [](const std::string& key, const std::string& value) {
    UserInfoItem i;
    i.key = key;
    i.value_type = UserInfoItem::kValueTypeString;
    i.value_string = value;
    return i;
  };
  // The gender tag is not among the fields copied into member rows, so the notification must not
  // cost a write.
  const size_t writes = services_->executes.size();
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateUserInfo, std::string("u1"),
      std::vector<UserInfoItem>{item("Tag_Profile_IM_Gender", "x")});
  EXPECT_EQ(services_->executes.size(), writes);

  // The nick tag comes twice in one notification; the later value, "nick", is the one stored.
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateUserInfo, std::string("u1"),
      std::vector<UserInfoItem>{item("Tag_Profile_IM_Nick", "first"),
                                item("Tag_Profile_IM_Image", "img"),
                                item("Tag_SNS_IM_Remark", "friend"),
                                item("Tag_Profile_IM_Nick", "nick")});
  for (const std::string group_id : {"g1", "g2"}) {
    const GroupMemberInfo member = Stored(group_id, {"u1"})[0];
    EXPECT_EQ(member.nick_name, "nick") << group_id;
    EXPECT_EQ(member.face_url, "img") << group_id;
    EXPECT_EQ(member.remark, "friend") << group_id;
  }
  EXPECT_EQ(Stored("g1", {"u2"})[0].nick_name, "");
}

TEST_F(GroupMemberLogicTest, Search) {
  // The seeded cards read "stored u1" and "stored u2"; the case that looks for "stored" finds its
  // two members by them.
  Store("g1", {"u1", "u2"}, 0);
  Store("g2", {"u1"}, 0);
  struct Case {
    const char* name;
    std::vector<std::string> groups;
    std::vector<std::string> keywords;
    std::vector<uint32_t> fields;
    int code;
    std::string message;
    std::map<std::string, size_t> found;
  };
  // No group named means both groups are searched. "  u1 " is trimmed to "u1" and the empty
  // keyword beside it is dropped, but a list with nothing left after trimming is refused, as is
  // one of six keywords. Field 16 is refused as well.
  const Case cases[] = {
      {"trimmed keyword", {}, {"  u1 ", ""}, {1}, 0, "OK", {{"g1", 1}, {"g2", 1}}},
      {"one group", {"g1"}, {"stored"}, {8}, 0, "OK", {{"g1", 2}}},
      {"nothing matches", {}, {"zzz"}, {1, 2}, 0, "OK", {}},
      {"unknown field", {}, {"u1"}, {16}, common::ERR_INVALID_PARAMETERS,
       "search field is invalid", {}},
      {"only spaces", {}, {"  "}, {1}, common::ERR_INVALID_PARAMETERS,
       "after trim, keyword_list is invalid", {}},
      {"six keywords", {}, {"a", "b", "c", "d", "e", "f"}, {1},
       common::ERR_INVALID_PARAMETERS, "after trim, keyword_list is invalid",
       {}},
  };
  for (const Case& c : cases) {
    GroupMemberSearchParam param;
    param.group_id_list = c.groups;
    param.keyword_list = c.keywords;
    param.search_field_list = c.fields;
    auto [answer, callback] = Record<MemberMap>();
    logic_->SearchGroupMembers(param, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->code, c.code) << c.name;
    EXPECT_EQ(answer->message, c.message) << c.name;
    // Only the number of members for each group is compared. A group without a match has no entry
    // at all, so "nothing matches" expects an empty map.
    std::map<std::string, size_t> found;
    for (const auto& [group_id, members] : answer->value())
      found[group_id] = members.size();
    EXPECT_EQ(found, c.found) << c.name;
  }
}

// ---- Logout ----

TEST_F(GroupMemberLogicTest, LogoutAnswersEveryCallOnce) {
  // Three calls are caught at different points: the page waits for the held profile lookup, the
  // records and the change wait for the service.
  relationship_.hold = true;
  auto [page, page_callback] = Record<const uint64_t&, Members>();
  logic_->GetGroupMemberList("g1", GroupMemberFilterFlag::kAll, 0,
                             std::move(page_callback));
  WaitForRequest();
  services_->Reply(kInfo, test::MemberListReply("g1", 0, {test::Member(TinyOf(1))}));
  // The service has answered the page by now and its request is gone, so the two requests counted
  // below are those of the records and the change.
  ASSERT_TRUE(loop_->RunUntil([&] { return !relationship_.waiting.empty(); }));
  auto records = StartMembersInfo({"u1"}, true);
  GroupMemberInfoModifyParam param;
  param.member_info.group_id = "g1";
  param.member_info.user_id = "u1";
  param.modify_flag = GroupMemberInfoModifyParam::kModifyNameCard;
  auto change = StartChange(param);
  ASSERT_TRUE(
      loop_->RunUntil([&] { return services_->requests.size() == 2; }));

  // Uninit answers the open calls itself before it returns; the codes are read without running the
  // loop.
  logic_->Uninit();
  for (int code : {page->code, records->code, change->code})
    EXPECT_EQ(code, common::ERR_PENDING_REQUEST_ABORTED);
  // Late answers change nothing and answer nobody again.
  relationship_.hold = false;
  // Each of the three waiting points now gets its late answer. The counts below must stay at 1,
  // since a second run would call a caller who was already told of the abort.
  relationship_.Answer({"u1"}, std::move(relationship_.waiting.front()));
  services_->Reply(kInfo, test::MemberInfoReply("g1", {test::Member(TinyOf(1))}));
  services_->Reply(kModify, test::OKReply());
  EXPECT_EQ(page->runs, 1);
  EXPECT_EQ(records->runs, 1);
  EXPECT_EQ(change->runs, 1);
  // Only the logic was shut down and the storage is still open, so a late write of u1 would have
  // been possible and would show here.
  EXPECT_TRUE(Stored("g1", {"u1"}).empty());
  // Brings the logic up again, so that the Uninit in TearDown has an Init to match.
  logic_->Init();
}

// A user switch (a logout and the next login at once) while member fetches
// of the last user are under way: what they still receive, from the service
// or from the profile lookup, is written nowhere (the next user's database
// is open by then), and each caller hears once.
TEST_F(GroupMemberLogicTest, FetchesOfTheLastLoginWriteNothingAfterASwitch) {
  struct Case {
    const char* name;
    bool page;           // A page of the member list, else member records.
    bool late_profiles;  // The profiles answer late, else the service does.
  };
  const Case cases[] = {
      {"page, service late", true, false},
      {"page, profiles late", true, true},
      {"records, service late", false, false},
      {"records, profiles late", false, true},
  };
  // u1 is known to the profile fake, so a late lookup has real data to deliver.
  relationship_.known = {"u1"};
  for (const Case& c : cases) {
    relationship_.hold = c.late_profiles;
    // Starts each case with no lookup waiting, so that the wait below ends on the lookup of this
    // case and not on one left from an earlier case.
    relationship_.waiting.clear();
    // The two calls have callbacks of different types, so there are two pointers, and only the one
    // that fits the case is set. The conditions further down pick it by c.page.
    std::shared_ptr<test::Answer<const uint64_t&, Members>> page;
    std::shared_ptr<test::Answer<Members>> records;
    if (c.page) {
      auto [answer, callback] = Record<const uint64_t&, Members>();
      page = answer;
      logic_->GetGroupMemberList("g1", GroupMemberFilterFlag::kAll, 0,
                                 std::move(callback));
    } else {
      records = StartMembersInfo({"u1"}, true);
    }
    WaitForRequest();
    const std::string reply =
        c.page ? test::MemberListReply("g1", 0, {test::Member(TinyOf(1))})
               : test::MemberInfoReply("g1", {test::Member(TinyOf(1))});
    // For late profiles the service answers before the switch and the held lookup stays open.
    // Otherwise the request itself stays unanswered across the switch.
    if (c.late_profiles) {
      services_->Reply(kInfo, reply);
      ASSERT_TRUE(loop_->RunUntil([&] {
        return !relationship_.waiting.empty();
      })) << c.name;
    }

    // Taken before the switch, so the comparison at the end covers the switch as well as the late
    // answer: neither may add a write.
    const size_t writes = services_->executes.size();
    // The logic goes down before its storage and comes back after it. The storage is open again
    // when the late answer arrives, so a write would succeed if the logic let it through.
    logic_->Uninit();
    storage_->Uninit();
    storage_->Init();
    logic_->Init();
    if (c.late_profiles) {
      relationship_.Answer({"u1"}, std::move(relationship_.waiting.front()));
    } else {
      services_->Reply(kInfo, reply);
    }
    // One run with the abort code: the caller was told at the switch, and the late answer neither
    // calls again nor replaces that code.
    EXPECT_EQ(c.page ? page->runs : records->runs, 1) << c.name;
    EXPECT_EQ(c.page ? page->code : records->code,
              common::ERR_PENDING_REQUEST_ABORTED)
        << c.name;
    EXPECT_EQ(services_->executes.size(), writes) << c.name;
    EXPECT_TRUE(Stored("g1", {"u1"}).empty()) << c.name;
  }
}

}  // namespace
}  // namespace group
}  // namespace im
