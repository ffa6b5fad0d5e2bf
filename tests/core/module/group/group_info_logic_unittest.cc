// The group profile logic: the joined-group list, freshness on a clock the
// test moves, search, profile changes and ownership transfer, against
// scripted answers of the service and a real user database.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/group/group_info_logic.h"
#include "core/module/group/group_info_storage.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/group/group_reply_builder.h"
#include "tests/core/module/group/group_test_support.h"

namespace im {
namespace group {
namespace {

using test::BaseGroup;
using test::BaseReply;
using test::Record;
using test::RequestedIds;
using Results = const std::vector<GroupInfoGetResult>&;
using Groups = const std::vector<GroupInfo>&;

constexpr char kInfo[] = "group_open_svc.get_group_info";
constexpr char kList[] = "group_open_tcp_svc.get_group_list";
constexpr char kModify[] = "group_open_svc.modify_group_base_info";
constexpr char kOwner[] = "group_open_svc.change_group_owner";

class GroupInfoLogicTest : public test::GroupDatabaseTest {
 protected:
  void SetUp() override {
    GroupDatabaseTest::SetUp();
    storage_ = std::make_shared<GroupInfoStorage>(&services_);
    logic_ = std::make_unique<GroupInfoLogic>(&services_);
    logic_->SetGroupInfoStorage(storage_);
    storage_->Init();
    logic_->Init();
  }
  void TearDown() override {
    logic_.reset();
    storage_.reset();
    GroupDatabaseTest::TearDown();
  }

  // A stored group, fetched |age_ms| ago.
  void Store(const std::string& group_id,
             uint64_t age_ms,
             const std::string& type = "Public") {
    GroupInfo info;
    info.group_id = group_id;
    info.group_type = type;
    info.group_name = "stored " + group_id;
    info.last_update_time = services_.now_ms - age_ms;
    storage_->InsertGroupInfo(info);
  }

  GroupInfo Stored(const std::string& group_id) {
    auto [answer, callback] = Record<const GroupInfo&>();
    storage_->GetGroupInfo(group_id, std::move(callback));
    Wait(answer);
    return answer->value();
  }

  // Starts a profile query; the storage's answer has come when it returns.
  std::shared_ptr<test::Answer<Results>> Query(
      const std::vector<std::string>& ids) {
    auto recorded = Record<Results>();
    std::shared_ptr<test::Answer<Results>> answer = recorded.first;
    GroupCallback<Results> callback = std::move(recorded.second);
    logic_->GetGroupsInfo(ids, std::move(callback));
    loop_->RunUntil(
        [&] { return answer->runs > 0 || !services_.requests.empty(); });
    return answer;
  }

  std::shared_ptr<test::Answer<Groups>> Joined(bool force) {
    auto recorded = Record<Groups>();
    std::shared_ptr<test::Answer<Groups>> answer = recorded.first;
    GroupCallback<Groups> callback = std::move(recorded.second);
    logic_->GetJoinedGroupList(force, std::move(callback));
    loop_->RunUntil(
        [&] { return answer->runs > 0 || !services_.requests.empty(); });
    return answer;
  }

  // Answers a joined-list fetch: one page, then the profiles.
  void ServeJoinedList(const std::vector<std::string>& group_ids) {
    services_.Reply(kList, test::ListPage(group_ids, true, 0));
    if (group_ids.empty())
      return;
    std::vector<test::pb::BaseEntry> entries;
    for (const std::string& group_id : group_ids)
      entries.push_back(BaseGroup(group_id));
    services_.Reply(kInfo, BaseReply(entries));
  }

  test::ScriptedServices services_;
  std::shared_ptr<GroupInfoStorage> storage_;
  std::unique_ptr<GroupInfoLogic> logic_;
};

TEST_F(GroupInfoLogicTest, JoinedListFromTheServiceOncePerLogin) {
  auto first = Joined(false);
  ServeJoinedList({"g1", "g2"});
  Wait(first);
  EXPECT_EQ(first->code, 0);
  ASSERT_EQ(first->value().size(), 2u);
  EXPECT_EQ(Stored("g2").group_name, "name g2");

  // From storage now; a forced request goes to the service again.
  auto second = Joined(false);
  Wait(second);
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_EQ(second->value().size(), 2u);
  auto forced = Joined(true);
  ServeJoinedList({"g2"});
  Wait(forced);
  EXPECT_EQ(forced->value().size(), 1u);
  auto local = Joined(false);
  Wait(local);
  ASSERT_EQ(local->value().size(), 1u);
  EXPECT_EQ(local->value()[0].group_id, "g2");

  // The next login starts over.
  logic_->Init();
  auto next = Joined(false);
  EXPECT_FALSE(services_.requests.empty());
  ServeJoinedList({});
  Wait(next);
  EXPECT_EQ(next->code, 0);
  EXPECT_EQ(next->message, "OK");
  EXPECT_TRUE(next->value().empty());
  EXPECT_TRUE(logic_->joined_list_synced_for_testing());
}

TEST_F(GroupInfoLogicTest, ForcedWhileOfflineActsUnforced) {
  services_.connected = false;
  auto first = Joined(true);
  ServeJoinedList({"g1"});
  Wait(first);
  auto second = Joined(true);
  Wait(second);
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_EQ(second->value().size(), 1u);
}

TEST_F(GroupInfoLogicTest, StoredIgnoredSequencesSurviveRefreshes) {
  GroupInfo stored;
  stored.group_id = "g1";
  stored.group_self_info.ignored_unread_sequence = {5, 6};
  storage_->InsertGroupInfo(stored);
  auto joined = Joined(false);
  ServeJoinedList({"g1"});
  Wait(joined);
  EXPECT_EQ(joined->value().at(0).group_self_info.ignored_unread_sequence,
            (std::set<uint64_t>{5, 6}));
  EXPECT_EQ(Stored("g1").group_self_info.ignored_unread_sequence,
            (std::set<uint64_t>{5, 6}));

  // A profile refresh adds the stored ones to those the service sends.
  services_.now_ms += 3600 * 1000;
  auto refreshed = Query({"g1"});
  services_.Reply(kInfo, BaseReply({BaseGroup("g1")}));
  services_.Reply(kInfo, test::OwnMemberReply("g1", 4, {9}));
  Wait(refreshed);
  EXPECT_EQ(refreshed->value()
                .at(0)
                .group_info.group_self_info.ignored_unread_sequence,
            (std::set<uint64_t>{5, 6, 9}));
}

TEST_F(GroupInfoLogicTest, FreshStoredProfilesAnswerWithoutARequest) {
  test::EventLog events;
  Store("fresh", 3600 * 1000 - 1);
  Store("stale", 3600 * 1000);
  Store("room", 29 * 1000, "AVChatRoom");
  Store("old room", 30 * 1000, "AVChatRoom");
  auto answer = Query({"fresh", "room"});
  Wait(answer);
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_EQ(answer->value().size(), 2u);
  EXPECT_TRUE(events.group_info.empty());

  // Stale and missing groups are fetched; each fetched profile is announced
  // and stored; fresh results come first.
  answer = Query({"stale", "fresh", "missing", "old room"});
  EXPECT_EQ(RequestedIds(services_.requests.front().body),
            (std::vector<std::string>{"stale", "missing", "old room"}));
  services_.Reply(kInfo, BaseReply({BaseGroup("stale"), BaseGroup("missing"),
                                    BaseGroup("old room", "AVChatRoom")}));
  services_.Reply(kInfo, test::OwnMemberReply("missing", 1));
  services_.Reply(kInfo, test::OwnMemberReply("stale", 1));
  Wait(answer);
  std::vector<std::string> order;
  for (const GroupInfoGetResult& result : answer->value())
    order.push_back(result.group_id);
  EXPECT_EQ(order, (std::vector<std::string>{"fresh", "missing", "old room",
                                             "stale"}));
  ASSERT_EQ(events.group_info.size(), 3u);
  EXPECT_EQ(events.group_info[0].second.modify_flag, 0xFFu);
  EXPECT_EQ(Stored("missing").group_name, "name missing");
  EXPECT_EQ(Stored("stale").last_update_time, services_.now_ms);
}

// The lifetime in milliseconds does not wrap for a setting above 4294967
// seconds.
TEST_F(GroupInfoLogicTest, LongLifetimesDoNotWrap) {
  services_.group_seconds = 5'000'000;
  Store("g1", 4'000'000ull * 1000);
  auto answer = Query({"g1"});
  Wait(answer);
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_EQ(answer->value().size(), 1u);
}

TEST_F(GroupInfoLogicTest, OfflineStoredRowsAnswerHoweverOld) {
  Store("old", 10'000'000);
  services_.connected = false;
  auto answer = Query({"old", "never stored"});
  Wait(answer);
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_EQ(answer->code, 0);
  ASSERT_EQ(answer->value().size(), 1u);
  EXPECT_EQ(answer->value()[0].group_id, "old");

  services_.connected = true;
  auto none = Query({});
  Wait(none);
  EXPECT_EQ(none->code, 0);
  EXPECT_TRUE(services_.requests.empty());
}

// A fetch that fails as a whole is answered as the failure it is, with the
// fresh stored results.
TEST_F(GroupInfoLogicTest, AFailedFetchIsNoSuccess) {
  test::EventLog events;
  Store("fresh", 0);
  auto answer = Query({"fresh", "missing"});
  services_.Fail(kInfo, 9520, "timeout");
  Wait(answer);
  EXPECT_EQ(answer->code, 9520);
  EXPECT_EQ(answer->message, "timeout");
  ASSERT_EQ(answer->value().size(), 1u);
  EXPECT_EQ(answer->value()[0].group_id, "fresh");
  EXPECT_TRUE(events.group_info.empty());
}

TEST_F(GroupInfoLogicTest, SearchArguments) {
  Store("abc", 0);
  struct Case {
    std::vector<std::string> keywords;
    std::vector<uint32_t> fields;
    int code;
    std::string message;
    size_t found;
  } cases[] = {
      {{"abc"}, {4}, 6017, "search field is invalid", 0},
      {{"  ", "abc "}, {1}, 0, "OK", 1},
      {{"a", "b", "c", "d", "e", "f"},
       {1, 2},
       6017,
       "after trim, keyword_list is invalid",
       0},
      {{" "}, {2}, 6017, "after trim, keyword_list is invalid", 0},
      {{"zzz"}, {2}, 0, "OK", 0},
  };
  for (const Case& c : cases) {
    GroupSearchParam param;
    param.keyword_list = c.keywords;
    param.search_field_list = c.fields;
    auto [answer, callback] = Record<Groups>();
    logic_->SearchGroups(param, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->code, c.code) << c.message;
    EXPECT_EQ(answer->message, c.message);
    EXPECT_EQ(answer->value().size(), c.found) << c.message;
  }
}

TEST_F(GroupInfoLogicTest, ProfileChanges) {
  GroupInfo stored;
  stored.group_id = "g1";
  stored.group_name = "old";
  stored.introduction = "kept";
  stored.custom_info = {{"a", "1"}, {"b", "2"}};
  stored.last_update_time = services_.now_ms;
  storage_->InsertGroupInfo(stored);

  GroupInfoModifyParam param;
  param.group_info.group_id = "g1";
  param.group_info.group_name = "new";
  param.group_info.custom_info = {{"b", "changed"}};
  param.modify_flag = GroupInfoModifyParam::kModifyGroupName |
                      GroupInfoModifyParam::kModifyCustomInfo;
  auto [answer, callback] = Record<>();
  logic_->SetGroupInfo(param, std::move(callback));
  test::pb::ModifyGroupRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.requests.front().body));
  EXPECT_EQ(request.group_id(), "g1");
  EXPECT_EQ(request.changes().name(), "new");
  EXPECT_FALSE(request.changes().has_introduction());
  test::pb::GroupIdReply reply;
  test::SetOK(reply.mutable_result());
  reply.set_group_id("g1");
  const size_t writes = services_.executes.size();
  services_.Reply(kModify, reply.SerializeAsString());
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, 0);
  // The stored custom information is read before the change is written.
  ASSERT_TRUE(
      loop_->RunUntil([&] { return services_.executes.size() > writes; }));
  // Stored keys the change does not name stay.
  const GroupInfo after = Stored("g1");
  EXPECT_EQ(after.group_name, "new");
  EXPECT_EQ(after.introduction, "kept");
  EXPECT_EQ(after.custom_info,
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "changed"}}));

  // A refused change writes nothing.
  param.group_info.group_name = "refused";
  param.modify_flag = GroupInfoModifyParam::kModifyGroupName;
  auto [refused, refused_callback] = Record<>();
  logic_->SetGroupInfo(param, std::move(refused_callback));
  services_.Reply(kModify, test::ErrorReply(10003, "no right"));
  EXPECT_EQ(refused->code, 10003);
  EXPECT_EQ(Stored("g1").group_name, "new");

  for (uint32_t flag : {0u, 1u}) {
    GroupInfoModifyParam invalid;
    invalid.modify_flag = flag;
    invalid.group_info.group_id = flag ? "" : "g1";
    auto [answer_invalid, callback_invalid] = Record<>();
    logic_->SetGroupInfo(invalid, std::move(callback_invalid));
    EXPECT_EQ(answer_invalid->code, common::ERR_INVALID_PARAMETERS);
    EXPECT_EQ(answer_invalid->message, "invalid params");
  }
}

TEST_F(GroupInfoLogicTest, OwnershipTransfer) {
  Store("g1", 0);
  services_.tiny_ids = {{"heir", 144115188075855999ull}};
  auto [unknown, unknown_callback] = Record<>();
  logic_->SetGroupOwner("g1", "stranger", std::move(unknown_callback));
  EXPECT_EQ(unknown->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(unknown->message, "new owner userid is invalid");
  EXPECT_TRUE(services_.requests.empty());

  auto [answer, callback] = Record<>();
  logic_->SetGroupOwner("g1", "heir", std::move(callback));
  test::pb::ChangeOwnerRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.requests.front().body));
  EXPECT_EQ(request.group_id(), "g1");
  EXPECT_EQ(request.new_owner_tiny_id(), 144115188075855999ull);
  services_.Reply(kOwner, test::OKReply());
  EXPECT_EQ(answer->code, 0);
  const GroupInfo after = Stored("g1");
  EXPECT_EQ(after.owner_user_id, "heir");
  EXPECT_EQ(after.owner_tiny_id, 144115188075855999ull);
}

TEST_F(GroupInfoLogicTest, EnteringAndLeavingGroups) {
  auto joined = Joined(false);
  ServeJoinedList({"g1"});
  Wait(joined);
  logic_->NotifyEnterGroupEvent("g1");
  EXPECT_TRUE(services_.requests.empty());

  logic_->NotifyEnterGroupEvent("room");
  services_.Reply(kInfo, BaseReply({BaseGroup("room", "AVChatRoom")}));
  EXPECT_EQ(Stored("room").group_type, "AVChatRoom");
  EXPECT_EQ(logic_->joined_group_ids_for_testing(),
            std::set<std::string>{"g1"});

  logic_->NotifyEnterGroupEvent("g2");
  services_.Reply(kInfo, BaseReply({BaseGroup("g2")}));
  services_.Reply(kInfo, test::OwnMemberReply("g2", 1));
  EXPECT_EQ(logic_->joined_group_ids_for_testing(),
            (std::set<std::string>{"g1", "g2"}));

  // A group left before its profile came is not stored again.
  logic_->NotifyEnterGroupEvent("g3");
  logic_->NotifyLeaveGroupEvent("g3");
  services_.Reply(kInfo, BaseReply({BaseGroup("g3")}));
  services_.Reply(kInfo, test::OwnMemberReply("g3", 1));
  logic_->NotifyLeaveGroupEvent("g1");
  auto local = Joined(false);
  Wait(local);
  ASSERT_EQ(local->value().size(), 1u);
  EXPECT_EQ(local->value()[0].group_id, "g2");
  auto [gone, callback] = Record<const GroupInfo&>();
  storage_->GetGroupInfo("g3", std::move(callback));
  Wait(gone);
  EXPECT_EQ(gone->code, common::ERR_NOT_FOUND);
}

// Entering a group whose profile the service no longer has: it was
// dismissed before its notice came, which is no fault; a profile that fails
// otherwise is one. Neither is stored or joined.
TEST_F(GroupInfoLogicTest, EnteringAGroupThatFailsIsLoggedByItsCause) {
  for (const test::RefusalLevel& c : test::kGoneOrRefused) {
    SCOPED_TRACE(c.code);
    common::test::LogCollector log;
    logic_->NotifyEnterGroupEvent("gone");
    services_.Reply(kInfo,
                    BaseReply({test::FailedGroup("gone", c.code, "no")}));
    EXPECT_TRUE(services_.requests.empty());
    EXPECT_EQ(log.LevelOf("group_id:gone|error_code:" + std::to_string(c.code)),
              c.level)
        << log.All();
    EXPECT_TRUE(logic_->joined_group_ids_for_testing().empty());
  }
}

TEST_F(GroupInfoLogicTest, LogoutAnswersWaitingCallersAndDropsLateAnswers) {
  auto joined = Joined(false);
  auto [changed, callback] = Record<>();
  GroupInfoModifyParam param;
  param.group_info.group_id = "g1";
  param.modify_flag = GroupInfoModifyParam::kModifyGroupName;
  logic_->SetGroupInfo(param, std::move(callback));
  logic_->Uninit();
  EXPECT_EQ(joined->runs, 1);
  EXPECT_EQ(joined->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(changed->runs, 1);
  EXPECT_EQ(changed->code, common::ERR_PENDING_REQUEST_ABORTED);

  logic_->Init();
  services_.Reply(kList, test::ListPage({"late"}, true, 0));
  services_.Reply(kModify, test::OKReply());
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_FALSE(logic_->joined_list_synced_for_testing());
  EXPECT_TRUE(logic_->joined_group_ids_for_testing().empty());
  EXPECT_EQ(joined->runs, 1);
  EXPECT_EQ(changed->runs, 1);
}

}  // namespace
}  // namespace group
}  // namespace im
