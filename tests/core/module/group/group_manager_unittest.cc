// The group manager: the brief-information cache, routing by group type,
// entering and leaving groups, the storage side of group notices and the
// unread bookkeeping, against scripted answers of the service and a real
// user database.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/module/group/group_manager.h"
#include "gtest/gtest.h"
#include "tests/core/module/group/group_reply_builder.h"
#include "tests/core/module/group/group_test_support.h"

namespace im {
namespace group {
namespace {

using test::Record;
using BriefMap = const std::map<std::string, BriefGroupInfo>&;
using Members = const std::vector<GroupMemberInfo>&;

constexpr char kInfo[] = "group_open_svc.get_group_info";

class GroupManagerTest : public test::GroupDatabaseTest {
 protected:
  void SetUp() override {
    GroupDatabaseTest::SetUp();
    auto services = std::make_unique<test::ScriptedServices>();
    services_ = services.get();
    manager_ = std::make_unique<GroupManager>(std::move(services));
    manager_->Init();
  }
  void TearDown() override {
    manager_->Uninit();
    manager_.reset();
    GroupDatabaseTest::TearDown();
  }

  GroupInfoStorage* storage() { return manager_->info_storage_for_testing(); }

  // A group stored as fetched now.
  void Store(const std::string& group_id,
             const std::string& type = "Public",
             uint32_t read_sequence = 0,
             std::set<uint64_t> ignored = {}) {
    GroupInfo info;
    info.group_id = group_id;
    info.group_type = type;
    info.group_name = "name " + group_id;
    info.member_count = 10;
    info.member_online_count = 4;
    info.custom_info = {{"stored", "1"}, {"both", "stored"}};
    info.group_self_info.message_read_sequence = read_sequence;
    info.group_self_info.ignored_unread_sequence = std::move(ignored);
    info.last_update_time = services_->now_ms;
    storage()->InsertGroupInfo(info);
  }

  GroupInfo Stored(const std::string& group_id, int code = 0) {
    auto [answer, callback] = Record<const GroupInfo&>();
    storage()->GetGroupInfo(group_id, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->code, code) << group_id;
    return answer->value();
  }

  std::shared_ptr<test::Answer<BriefMap>> StartBrief(
      const std::vector<std::string>& group_ids,
      bool enter = false) {
    auto [answer, callback] = Record<BriefMap>();
    manager_->GetBriefGroupInfo(group_ids, enter, std::move(callback));
    return answer;
  }
  std::shared_ptr<test::Answer<BriefMap>> Brief(
      const std::vector<std::string>& group_ids) {
    auto answer = StartBrief(group_ids);
    Wait(answer);
    EXPECT_EQ(answer->runs, 1);
    return answer;
  }

  // Runs the loop until a request waits for an answer.
  void WaitForRequest() {
    ASSERT_TRUE(
        loop_->RunUntil([this] { return !services_->requests.empty(); }));
  }

  // Runs the loop until the statements issued so far have answered.
  void Settle() { Stored("settle", common::ERR_NOT_FOUND); }

  test::ScriptedServices* services_ = nullptr;
  std::unique_ptr<GroupManager> manager_;
};

TEST_F(GroupManagerTest, BriefInformationFromTheCacheAnswersAtOnce) {
  Store("g1", "Public", 7);
  const auto first = Brief({"g1"});
  EXPECT_EQ(first->code, 0);
  ASSERT_EQ(first->value().size(), 1u);
  const BriefGroupInfo& brief = first->value().at("g1");
  EXPECT_EQ(brief.group_name, "name g1");
  EXPECT_EQ(brief.group_type, "Public");
  EXPECT_EQ(brief.read_sequence, 7u);
  EXPECT_EQ(brief.excluded_unread_count, 0u);

  // Cached now: answered inside the call, nothing read or asked.
  const size_t reads = services_->selects.size();
  auto cached = StartBrief({"g1"});
  EXPECT_EQ(cached->runs, 1);
  EXPECT_EQ(cached->value().at("g1").group_name, "name g1");
  EXPECT_EQ(services_->selects.size(), reads);
  EXPECT_TRUE(services_->requests.empty());
}

TEST_F(GroupManagerTest, TheCacheKeepsTheFiftyMostRecentlyUsed) {
  for (int i = 0; i <= 100; ++i)
    Store("g" + std::to_string(100 + i));
  for (int i = 0; i < 100; ++i) {
    services_->now_ms += 1;
    Brief({"g" + std::to_string(100 + i)});
  }
  EXPECT_EQ(manager_->brief_cache_size_for_testing(), 100u);
  // The oldest entry is used again just before the cache overflows.
  services_->now_ms += 100;
  EXPECT_EQ(StartBrief({"g100"})->runs, 1);
  services_->now_ms += 100;
  Brief({"g200"});
  EXPECT_EQ(manager_->brief_cache_size_for_testing(), 50u);
  EXPECT_TRUE(manager_->IsBriefCachedForTesting("g100"));
  EXPECT_TRUE(manager_->IsBriefCachedForTesting("g200"));
  EXPECT_TRUE(manager_->IsBriefCachedForTesting("g152"));
  EXPECT_FALSE(manager_->IsBriefCachedForTesting("g151"));
}

// A lookup that fails as a whole is no success: its code comes with the
// entries the cache had, and nothing new is cached.
TEST_F(GroupManagerTest, AFailedLookupIsReported) {
  Store("cached");
  Brief({"cached"});
  auto brief = StartBrief({"cached", "other"});
  WaitForRequest();
  services_->Fail(kInfo, 9520, "timeout");
  Wait(brief);
  EXPECT_EQ(brief->code, 9520);
  EXPECT_EQ(brief->message, "timeout");
  ASSERT_EQ(brief->value().size(), 1u);
  EXPECT_EQ(brief->value().count("cached"), 1u);
  EXPECT_FALSE(manager_->IsBriefCachedForTesting("other"));
}

// A group the service does not know is absent from the brief answer; its
// type is an internal error; its member list a failed type lookup.
TEST_F(GroupManagerTest, UnknownGroups) {
  auto brief = StartBrief({"gone"});
  WaitForRequest();
  services_->Reply(
      kInfo,
      test::BaseReply({test::FailedGroup("gone", 10010, "group not found")}));
  Wait(brief);
  EXPECT_EQ(brief->code, 0);
  EXPECT_TRUE(brief->value().empty());

  auto [type, type_callback] = Record<const std::string&>();
  manager_->GetGroupType("gone", std::move(type_callback));
  WaitForRequest();
  services_->Reply(
      kInfo,
      test::BaseReply({test::FailedGroup("gone", 10010, "group not found")}));
  Wait(type);
  EXPECT_EQ(type->code, common::ERR_INTERNAL_ERROR);
  EXPECT_EQ(type->message, "internal error");
  EXPECT_EQ(type->value(), "");

  auto [list, list_callback] = Record<const uint64_t&, Members>();
  manager_->GetGroupMemberList("gone", GroupMemberFilterFlag::kAll, 5,
                               std::move(list_callback));
  WaitForRequest();
  services_->Reply(
      kInfo,
      test::BaseReply({test::FailedGroup("gone", 10010, "group not found")}));
  Wait(list);
  EXPECT_EQ(list->code, common::ERR_INTERNAL_ERROR);
  EXPECT_EQ(list->message, "get group type failed");
}

TEST_F(GroupManagerTest, OnlineCountOfOrdinaryGroupsFromTheirProfile) {
  Store("g1");
  Store("room", "AVChatRoom");
  auto [count, callback] = Record<uint32_t>();
  manager_->GetGroupOnlineMemberCount("g1", std::move(callback));
  Wait(count);
  EXPECT_EQ(count->code, 0);
  EXPECT_EQ(count->value(), 4u);
  EXPECT_TRUE(services_->requests.empty());

  // A room the user is not in has no count.
  auto [room, room_callback] = Record<uint32_t>();
  manager_->GetGroupOnlineMemberCount("room", std::move(room_callback));
  Wait(room);
  EXPECT_EQ(room->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(room->message, "can not find avchatroom");
}

TEST_F(GroupManagerTest, EnteringAndLeavingGroups) {
  test::EventLog events;
  // Entering with both keys empty starts no long polling.
  manager_->OnEnterGroup("g1");
  manager_->OnCreateGroup("room", "lp", "rm");
  EXPECT_EQ(events.started,
            (std::vector<std::pair<std::string, std::string>>{{"room", "lp"}}));
  // Each entered group is fetched and stored.
  test::pb::BaseEntry g1 = test::BaseGroup("g1");
  services_->Reply(kInfo, test::BaseReply({g1}));
  services_->Reply(kInfo,
                   test::BaseReply({test::BaseGroup("room", "AVChatRoom")}));
  services_->Reply(kInfo, test::OwnMemberReply("g1", 3));
  EXPECT_EQ(Stored("g1").group_name, "name g1");
  EXPECT_EQ(Stored("room").group_type, "AVChatRoom");

  GroupMemberInfo member;
  member.group_id = "g1";
  member.user_id = "alice";
  manager_->member_storage_for_testing()->InsertGroupMemberList({member});
  EXPECT_EQ(Brief({"g1"})->value().size(), 1u);
  manager_->OnQuitGroup("g1");
  manager_->OnLeaveGroup("room");
  EXPECT_EQ(events.stopped, (std::vector<std::string>{"g1", "room"}));
  EXPECT_FALSE(manager_->IsBriefCachedForTesting("g1"));
  Stored("g1", common::ERR_NOT_FOUND);
  auto [members, callback] = Record<Members>();
  manager_->member_storage_for_testing()->GetGroupMemberList(
      "g1", {"alice"}, std::move(callback));
  Wait(members);
  EXPECT_EQ(members->code, common::ERR_NOT_FOUND);
}

TEST_F(GroupManagerTest, MemberNoticesKeepTheCount) {
  Store("g1");
  auto member = [](const std::string& user_id) {
    GroupMemberInfo info;
    info.group_id = "g1";
    info.user_id = user_id;
    return info;
  };
  // The user's own entry is not counted: the stored count has it already.
  manager_->OnGroupMemberEnter("g1", "Public",
                               {member("me"), member("a"), member("b")});
  EXPECT_EQ(Stored("g1").member_count, 12u);
  manager_->OnGroupMemberLeave("g1", "Public",
                               {member("a"), member("b"), member("c")});
  EXPECT_EQ(Stored("g1").member_count, 9u);
  // Rooms keep no stored members.
  manager_->OnGroupMemberEnter("g1", "AVChatRoom", {member("x")});
  EXPECT_EQ(Stored("g1").member_count, 9u);
}

// Owners and administrators by the stored member roles: a member, a user
// without a stored row and a row of another group are not.
TEST_F(GroupManagerTest, OwnersAndAdministratorsByTheStoredRoles) {
  auto member = [](const std::string& group_id, const std::string& user_id,
                   GroupMemberRole role) {
    GroupMemberInfo info;
    info.group_id = group_id;
    info.user_id = user_id;
    info.role = role;
    return info;
  };
  manager_->member_storage_for_testing()->InsertGroupMemberList(
      {member("g1", "owner", GroupMemberRole::kOwner),
       member("g1", "admin", GroupMemberRole::kAdministrator),
       member("g1", "plain", GroupMemberRole::kMember),
       member("g2", "other", GroupMemberRole::kAdministrator)});
  struct Case {
    const char* group_id;
    const char* user_id;
    bool privileged;
  } cases[] = {
      {"g1", "owner", true},   {"g1", "admin", true},  {"g1", "plain", false},
      {"g1", "nobody", false}, {"g1", "other", false}, {"", "owner", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group_id) + " " + c.user_id);
    std::optional<bool> answer;
    int runs = 0;
    manager_->IsGroupOwnerOrAdministrator(
        c.group_id, c.user_id,
        imbase::BindOnce(
            [](std::optional<bool>* answer, int* runs, bool privileged) {
              *answer = privileged;
              ++*runs;
              imnet::test::TestIOLoop::Wake();
            },
            &answer, &runs));
    ASSERT_TRUE(loop_->RunUntil([&answer] { return answer.has_value(); }));
    loop_->RunUntilIdle();
    EXPECT_EQ(*answer, c.privileged);
    EXPECT_EQ(runs, 1);
  }
}

TEST_F(GroupManagerTest, ProfileNotices) {
  test::EventLog events;
  Store("g1");
  Brief({"g1"});
  events.group_info.clear();

  GroupInfoModifyParam introduction;
  introduction.group_info.group_id = "g1";
  introduction.group_info.introduction = "new intro";
  introduction.modify_flag = GroupInfoModifyParam::kModifyIntroduction;
  manager_->OnGroupInfoChanged("g1", "Public", introduction);
  EXPECT_EQ(Stored("g1").introduction, "new intro");
  EXPECT_TRUE(events.group_info.empty());

  GroupInfoModifyParam name;
  name.group_info.group_id = "g1";
  name.group_info.group_name = "renamed";
  name.modify_flag = GroupInfoModifyParam::kModifyGroupName;
  manager_->OnGroupInfoChanged("g1", "Public", name);
  ASSERT_EQ(events.group_info.size(), 1u);
  EXPECT_EQ(events.group_info[0].first, "g1");
  EXPECT_EQ(StartBrief({"g1"})->value().at("g1").group_name, "renamed");

  // Custom information keeps the stored keys the notice does not name.
  GroupInfoModifyParam custom;
  custom.group_info.group_id = "g1";
  custom.group_info.custom_info = {{"both", "notice"}, {"new", "2"}};
  custom.modify_flag = GroupInfoModifyParam::kModifyCustomInfo;
  manager_->OnGroupInfoChanged("g1", "Public", custom);
  Settle();
  EXPECT_EQ(Stored("g1").custom_info,
            (std::map<std::string, std::string>{
                {"both", "notice"}, {"new", "2"}, {"stored", "1"}}));
}

// Custom-information notices in a row: each merges into what the one before
// it wrote, and a change behind them is written after them.
TEST_F(GroupManagerTest, CustomInfoNoticesInARowKeepEveryKey) {
  test::EventLog events;
  Store("g1");
  auto custom = [](std::map<std::string, std::string> values) {
    GroupInfoModifyParam param;
    param.group_info.group_id = "g1";
    param.group_info.custom_info = std::move(values);
    param.modify_flag = GroupInfoModifyParam::kModifyCustomInfo;
    return param;
  };
  manager_->OnGroupInfoChanged("g1", "Public", custom({{"k1", "1"}}));
  manager_->OnGroupInfoChanged("g1", "Public", custom({{"k2", "2"}}));
  manager_->OnGroupInfoChanged("g1", "Public",
                               custom({{"k1", "again"}, {"both", "notice"}}));
  GroupInfoModifyParam name;
  name.group_info.group_id = "g1";
  name.group_info.group_name = "renamed";
  name.modify_flag = GroupInfoModifyParam::kModifyGroupName;
  manager_->OnGroupInfoChanged("g1", "Public", name);
  ASSERT_TRUE(loop_->RunUntil([&events] { return !events.group_info.empty(); }));
  const GroupInfo stored = Stored("g1");
  EXPECT_EQ(stored.custom_info, (std::map<std::string, std::string>{
                                    {"both", "notice"},
                                    {"k1", "again"},
                                    {"k2", "2"},
                                    {"stored", "1"}}));
  EXPECT_EQ(stored.group_name, "renamed");
}

TEST_F(GroupManagerTest, OwnMemberChanges) {
  Store("g1");
  Brief({"g1"});
  GroupMemberInfoModifyParam param;
  param.member_info.group_id = "g1";
  param.member_info.user_id = "me";
  param.member_info.name_card = "card";
  param.member_info.role = GroupMemberRole::kAdministrator;
  param.member_info.message_receive_option =
      GroupMessageReceiveOption::kNotReceive;
  param.modify_flag = GroupMemberInfoModifyParam::kModifyNameCard |
                      GroupMemberInfoModifyParam::kModifyRole |
                      GroupMemberInfoModifyParam::kModifyMessageReceiveOption;
  manager_->OnGroupMemberInfoChanged("g1", "Public", param);
  const GroupInfo stored = Stored("g1");
  EXPECT_EQ(stored.group_self_info.name_card, "card");
  EXPECT_EQ(stored.group_self_info.role, GroupMemberRole::kAdministrator);
  EXPECT_EQ(stored.group_self_info.message_receive_option,
            GroupMessageReceiveOption::kNotReceive);
  EXPECT_EQ(StartBrief({"g1"})->value().at("g1").message_receive_option, 2u);

  // Another member's change leaves the user's own fields alone.
  param.member_info.user_id = "alice";
  param.member_info.name_card = "alice's card";
  manager_->OnGroupMemberInfoChanged("g1", "Public", param);
  EXPECT_EQ(Stored("g1").group_self_info.name_card, "card");
}

TEST_F(GroupManagerTest, IgnoredUnreadSequences) {
  test::EventLog events;
  Store("g1", "Public", 10, {12});
  Brief({"g1"});
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  // At or below the read sequence, or already ignored: nothing changes.
  center->Notify(common::kNotifyGroupIgnoredUnreadSequenceChange,
                 std::string("g1"), std::set<uint64_t>{9, 10, 12});
  Settle();
  EXPECT_TRUE(events.unread.empty());

  center->Notify(common::kNotifyGroupIgnoredUnreadSequenceChange,
                 std::string("g1"), std::set<uint64_t>{5, 13, 14});
  ASSERT_TRUE(loop_->RunUntil([&] { return !events.unread.empty(); }));
  ASSERT_EQ(events.unread[0].size(), 1u);
  EXPECT_EQ(events.unread[0][0].group_id, "g1");
  EXPECT_EQ(events.unread[0][0].group_latest_sequence, 0u);
  EXPECT_EQ(events.unread[0][0].group_read_sequence, 0u);
  EXPECT_EQ(events.unread[0][0].excluded_unread_count, 3u);
  EXPECT_EQ(Stored("g1").group_self_info.ignored_unread_sequence,
            (std::set<uint64_t>{12, 13, 14}));
  EXPECT_EQ(StartBrief({"g1"})->value().at("g1").excluded_unread_count, 3u);
}

TEST_F(GroupManagerTest, ReadSequences) {
  test::EventLog events;
  Store("g1", "Public", 10, {12, 15});
  Brief({"g1"});
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  center->Notify(common::kNotifyGroupReadSequenceChange, std::string("g1"),
                 uint64_t{9});
  Settle();
  EXPECT_TRUE(events.unread.empty());

  // The stored read sequence itself is processed.
  center->Notify(common::kNotifyGroupReadSequenceChange, std::string("g1"),
                 uint64_t{10});
  ASSERT_TRUE(loop_->RunUntil([&] { return events.unread.size() == 1; }));
  EXPECT_EQ(events.unread[0][0].group_read_sequence, 10u);
  EXPECT_EQ(events.unread[0][0].excluded_unread_count, 2u);

  center->Notify(common::kNotifyGroupReadSequenceChange, std::string("g1"),
                 uint64_t{13});
  ASSERT_TRUE(loop_->RunUntil([&] { return events.unread.size() == 2; }));
  EXPECT_EQ(events.unread[1][0].group_read_sequence, 13u);
  EXPECT_EQ(events.unread[1][0].excluded_unread_count, 1u);
  const GroupInfo stored = Stored("g1");
  EXPECT_EQ(stored.group_self_info.message_read_sequence, 13u);
  EXPECT_EQ(stored.group_self_info.ignored_unread_sequence,
            std::set<uint64_t>{15});
  const BriefGroupInfo brief = StartBrief({"g1"})->value().at("g1");
  EXPECT_EQ(brief.read_sequence, 13u);
  EXPECT_EQ(brief.excluded_unread_count, 1u);
}

TEST_F(GroupManagerTest, LogoutAnswersLookupsAndStopsListening) {
  test::EventLog events;
  auto brief = StartBrief({"g1"});
  auto [type, callback] = Record<const std::string&>();
  manager_->GetGroupType("g1", std::move(callback));
  manager_->Uninit();
  EXPECT_EQ(brief->runs, 1);
  EXPECT_EQ(brief->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(type->runs, 1);
  EXPECT_EQ(type->code, common::ERR_PENDING_REQUEST_ABORTED);

  Store("g1", "Public", 1);
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyGroupReadSequenceChange, std::string("g1"), uint64_t{5});
  Settle();
  EXPECT_TRUE(events.unread.empty());
  EXPECT_EQ(brief->runs, 1);
  EXPECT_EQ(type->runs, 1);
  manager_->Init();
}

}  // namespace
}  // namespace group
}  // namespace im
