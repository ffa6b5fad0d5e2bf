// Live-broadcast rooms and their attributes: the online count and the
// recent-member list on the test's clock, calls waiting for a refresh, join
// and leave notices, the bounds of a refresh, the attribute cache, the
// frequency limits and the attribute notices, against scripted answers of
// the service.

#include <stdint.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/group/av_chat_room_logic.h"
#include "core/module/group/group_attribute_logic.h"
#include "core/module/group/group_util.h"
#include "gtest/gtest.h"
#include "tests/core/module/group/group_reply_builder.h"
#include "tests/core/module/group/group_test_support.h"

namespace im {
namespace group {
namespace {

using test::Record;
using Members = const std::vector<GroupMemberInfo>&;
using Attributes = std::map<std::string, std::string>;

constexpr char kRecent[] =
    "group_open_svc_extension.get_avchatroom_recent_join_member";
constexpr char kOnline[] = "group_open_svc.get_online_member_num";
constexpr char kSetAttr[] = "group_open_svc.set_group_attr";
constexpr char kDeleteAttr[] = "group_open_svc.delete_group_attr";
constexpr char kGetAttr[] = "group_open_attr_svc.get_group_attr";

uint64_t TinyOf(int i) {
  return 10000 + static_cast<uint64_t>(i);
}

std::string OnlineReply(uint32_t count) {
  test::pb::OnlineCountReply reply;
  test::SetOK(reply.mutable_result());
  reply.mutable_data()->set_count(count);
  return reply.SerializeAsString();
}

// A page of recent members: tiny ids |first| to |first| + |count| - 1.
std::string RecentPage(int first,
                       int count,
                       bool complete,
                       uint32_t next = 0,
                       uint32_t interval = 0) {
  test::pb::RecentMemberReply reply;
  test::SetOK(reply.mutable_result());
  test::pb::RecentMemberPage* page = reply.mutable_page();
  page->set_complete(complete ? 1 : 0);
  page->set_next_start(next);
  page->set_interval(interval);
  for (int i = first; i < first + count; ++i) {
    test::pb::RecentMember* member = page->add_members();
    member->set_tiny_id(TinyOf(i));
    member->set_nick_name("n" + std::to_string(i));
  }
  return reply.SerializeAsString();
}

GroupMemberInfo Person(int i) {
  GroupMemberInfo member;
  member.user_id = "u" + std::to_string(i);
  member.tiny_id = TinyOf(i);
  return member;
}

// Answers the owner lookups of rooms when the test says.
class OwnerLookup : public AVChatRoomLogic::Delegate {
 public:
  void GetGroupOwnerMemberInfo(
      const std::string& group_id,
      GroupCallback<const GroupMemberInfo&> callback) override {
    waiting.push_back(std::move(callback));
  }
  void AnswerOwner(int i) {
    GroupMemberInfo owner = Person(i);
    owner.group_id = "room";
    std::move(waiting.front()).Run(0, "OK", owner);
    waiting.erase(waiting.begin());
  }
  std::vector<GroupCallback<const GroupMemberInfo&>> waiting;
};

class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    for (int i = 0; i < 2000; ++i)
      services_.tiny_ids["u" + std::to_string(i)] = TinyOf(i);
    logic_ = std::make_unique<AVChatRoomLogic>(&services_);
    logic_->SetDelegate(&owners_);
    logic_->Init();
    logic_->AddAVChatRoomInfo("room", "rm");
  }
  void TearDown() override {
    logic_->Uninit();
    logic_.reset();
    loop_.reset();
  }

  std::shared_ptr<test::Answer<uint32_t>> Count() {
    auto [answer, callback] = Record<uint32_t>();
    logic_->GetOnlineMemberCount("room", std::move(callback));
    return answer;
  }

  std::shared_ptr<test::Answer<const uint64_t&, Members>> List(
      GroupMemberFilterFlag filter = GroupMemberFilterFlag::kAll,
      const std::string& group_id = "room") {
    auto [answer, callback] = Record<const uint64_t&, Members>();
    logic_->GetRecentMemberList(group_id, filter, std::move(callback));
    return answer;
  }

  static std::vector<std::string> UserIds(
      const test::Answer<const uint64_t&, Members>& answer) {
    std::vector<std::string> ids;
    for (const GroupMemberInfo& member : std::get<1>(answer.results))
      ids.push_back(member.user_id);
    return ids;
  }

  // Refreshes the list with one complete page of |count| members.
  void Refresh(int first, int count) {
    auto answer = List();
    services_.Reply(kRecent, RecentPage(first, count, true));
    ASSERT_EQ(answer->runs, 1);
  }

  void AdvanceSeconds(uint64_t seconds) { services_.now_ms += seconds * 1000; }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  test::ScriptedServices services_;
  OwnerLookup owners_;
  std::unique_ptr<AVChatRoomLogic> logic_;
};

// ---- Online count ----

TEST_F(RoomTest, OnlineCountOnTheClock) {
  auto first = Count();
  test::pb::GroupIdRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Reply(kOnline, OnlineReply(7))));
  EXPECT_EQ(request.group_id(), "room");
  EXPECT_EQ(first->code, 0);
  EXPECT_EQ(first->value(), 7u);

  // A minute from memory, then asked again.
  AdvanceSeconds(59);
  EXPECT_EQ(Count()->value(), 7u);
  EXPECT_TRUE(services_.requests.empty());
  AdvanceSeconds(1);
  auto asked = Count();
  EXPECT_EQ(asked->runs, 0);
  services_.Reply(kOnline, OnlineReply(8));
  EXPECT_EQ(asked->value(), 8u);

  // A pushed count restarts the minute.
  AdvanceSeconds(50);
  logic_->UpdateOnlineMemberCount("room", 9, 0);
  AdvanceSeconds(59);
  EXPECT_EQ(Count()->value(), 9u);
  EXPECT_TRUE(services_.requests.empty());

  // A failure answers count 0 and keeps the stored count and its time.
  AdvanceSeconds(1);
  auto failed = Count();
  services_.Fail(kOnline, 9520, "timeout");
  EXPECT_EQ(failed->code, 9520);
  EXPECT_EQ(failed->value(), 0u);
  auto again = Count();
  services_.Reply(kOnline, test::OKReply());
  EXPECT_EQ(again->code, 0);
  EXPECT_EQ(again->value(), 0u);

  auto [unknown, callback] = Record<uint32_t>();
  logic_->GetOnlineMemberCount("other", std::move(callback));
  EXPECT_EQ(unknown->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(unknown->message, "can not find avchatroom");
}

// ---- Recent members ----

TEST_F(RoomTest, RecentMembersPageByPageThenFromMemory) {
  auto first = List();
  test::pb::RecentMemberRequest request;
  ASSERT_TRUE(request.ParseFromString(
      services_.Reply(kRecent, RecentPage(0, 2, false, 5))));
  EXPECT_EQ(request.query().app_id(), 1400000001u);
  EXPECT_EQ(request.query().group_id(), "room");
  EXPECT_EQ(request.query().key(), "rm");
  EXPECT_EQ(request.query().start(), 0u);
  ASSERT_TRUE(request.ParseFromString(
      services_.Reply(kRecent, RecentPage(2, 1, true, 0, 120))));
  EXPECT_EQ(request.query().start(), 5u);
  EXPECT_EQ(first->code, 0);
  EXPECT_EQ(std::get<0>(first->results), 0u);
  // No owner is listed before the lookup answers.
  EXPECT_EQ(UserIds(*first), (std::vector<std::string>{"u0", "u1", "u2"}));
  EXPECT_EQ(std::get<1>(first->results)[0].group_id, "room");
  EXPECT_EQ(logic_->recent_member_request_interval(), 120u);

  owners_.AnswerOwner(1);
  // The reply's interval: 119 s from memory.
  AdvanceSeconds(119);
  auto owner = List(GroupMemberFilterFlag::kOwner);
  EXPECT_EQ(UserIds(*owner), (std::vector<std::string>{"u1"}));
  auto common = List(GroupMemberFilterFlag::kCommon);
  EXPECT_EQ(UserIds(*common), (std::vector<std::string>{"u0", "u2"}));
  auto all = List();
  EXPECT_EQ(UserIds(*all), (std::vector<std::string>{"u1", "u0", "u2"}));
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_EQ(List(GroupMemberFilterFlag::kAdministrator)->code,
            common::ERR_INVALID_PARAMETERS);

  AdvanceSeconds(1);
  auto refreshed = List();
  services_.Reply(kRecent, RecentPage(7, 1, true));
  EXPECT_EQ(UserIds(*refreshed), (std::vector<std::string>{"u1", "u7"}));
  // An interval of 0 keeps the one set.
  EXPECT_EQ(logic_->recent_member_request_interval(), 120u);

  auto [looked_up, callback] = Record<Members>();
  logic_->GetRecentMembersInfo("room", {"u9", "u7", "u1"},
                               std::move(callback));
  ASSERT_EQ(looked_up->value().size(), 2u);
  EXPECT_EQ(looked_up->value()[0].user_id, "u7");
  EXPECT_EQ(looked_up->value()[1].user_id, "u1");
}

// Calls made while a refresh runs wait for it; a failed refresh keeps the
// list it would have replaced and the next call asks again.
TEST_F(RoomTest, CallsDuringARefreshWaitForIt) {
  Refresh(0, 2);
  AdvanceSeconds(30);
  auto first = List();
  auto second = List(GroupMemberFilterFlag::kCommon);
  EXPECT_EQ(services_.requests.size(), 1u);
  EXPECT_EQ(second->runs, 0);
  services_.Reply(kRecent, RecentPage(5, 2, true));
  EXPECT_EQ(UserIds(*first), (std::vector<std::string>{"u5", "u6"}));
  EXPECT_EQ(UserIds(*second), (std::vector<std::string>{"u5", "u6"}));

  AdvanceSeconds(30);
  auto failing = List();
  auto waiting = List();
  services_.Fail(kRecent, 9520, "timeout");
  EXPECT_EQ(failing->code, 9520);
  EXPECT_EQ(waiting->code, 9520);
  auto next = List();
  ASSERT_EQ(services_.requests.size(), 1u);
  services_.Reply(kRecent, test::ErrorReply(10010, "gone"));
  EXPECT_EQ(next->code, 10010);
  // The list of the last refresh that worked is still there.
  auto [kept, callback] = Record<Members>();
  logic_->GetRecentMembersInfo("room", {"u5", "u6"}, std::move(callback));
  EXPECT_EQ(kept->value().size(), 2u);
}

TEST_F(RoomTest, JoinAndLeaveNoticesAreAllApplied) {
  Refresh(0, 30);
  // Close together, all applied; a known user neither doubles nor moves.
  logic_->AddRecentMember("room", {Person(100), Person(101), Person(5)});
  logic_->DeleteRecentMember("room", {Person(3)});
  logic_->AddRecentMember("room", {Person(102)});
  auto list = List();
  const std::vector<std::string> ids = UserIds(*list);
  ASSERT_EQ(ids.size(), 30u);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4),
            (std::vector<std::string>{"u102", "u101", "u100", "u0"}));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "u5"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "u3"), 0);
  // The last ones went to keep 30.
  EXPECT_EQ(ids.back(), "u27");

  // Notices during a refresh are applied to the new list too.
  AdvanceSeconds(30);
  auto refreshed = List();
  logic_->AddRecentMember("room", {Person(200)});
  logic_->DeleteRecentMember("room", {Person(51)});
  services_.Reply(kRecent, RecentPage(50, 2, true));
  EXPECT_EQ(UserIds(*refreshed), (std::vector<std::string>{"u200", "u50"}));

  // Past the bound of notices kept during a refresh, the newest still reach
  // the new list.
  AdvanceSeconds(30);
  auto flooded = List();
  for (int i = 0; i < 1500; ++i)
    logic_->AddRecentMember("room", {Person(300 + i)});
  services_.Reply(kRecent, RecentPage(50, 2, true));
  const std::vector<std::string> flooded_ids = UserIds(*flooded);
  ASSERT_FALSE(flooded_ids.empty());
  EXPECT_EQ(flooded_ids.front(), "u1799");
}

TEST_F(RoomTest, TheServiceDrivesNoLoopWithoutBound) {
  // A page larger than the number kept raises it, for every room.
  auto first = List();
  services_.Reply(kRecent, RecentPage(0, 45, true));
  EXPECT_EQ(logic_->recent_member_max_count(), 45u);
  EXPECT_EQ(std::get<1>(first->results).size(), 45u);

  // Pages that never end stop after the bound, with what they gave.
  AdvanceSeconds(30);
  auto endless = List();
  uint32_t pages = 0;
  while (!services_.requests.empty()) {
    services_.Reply(kRecent, RecentPage(static_cast<int>(pages % 100), 1,
                                        false, pages + 1));
    ++pages;
  }
  EXPECT_EQ(pages, AVChatRoomLogic::kMaxRecentMemberPages);
  EXPECT_EQ(endless->code, 0);
  EXPECT_EQ(std::get<1>(endless->results).size(),
            AVChatRoomLogic::kMaxRecentMemberPages);

  // Huge pages keep at most the bound.
  AdvanceSeconds(30);
  auto huge = List();
  services_.Reply(kRecent, RecentPage(0, 1500, false, 1));
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_EQ(std::get<1>(huge->results).size(),
            AVChatRoomLogic::kMaxRecentMemberCount);
  EXPECT_EQ(logic_->recent_member_max_count(),
            AVChatRoomLogic::kMaxRecentMemberCount);

  // What the service said does not reach the next login.
  AdvanceSeconds(30);
  auto paced = List();
  services_.Reply(kRecent, RecentPage(0, 1, true, 0, 120));
  ASSERT_EQ(paced->runs, 1);
  ASSERT_EQ(logic_->recent_member_request_interval(), 120u);
  logic_->Uninit();
  logic_->Init();
  EXPECT_EQ(logic_->recent_member_max_count(),
            AVChatRoomLogic::kDefaultRecentMemberMaxCount);
  EXPECT_EQ(logic_->recent_member_request_interval(),
            AVChatRoomLogic::kDefaultRecentMemberRequestInterval);
}

TEST_F(RoomTest, LeavingAndLogout) {
  // Left while its list is fetched: the call answers 10015.
  auto left = List();
  logic_->DeleteAVChatRoomInfo("room");
  EXPECT_EQ(left->code, kAVChatRoomNotFound);
  services_.Reply(kRecent, RecentPage(0, 1, true));
  EXPECT_EQ(left->runs, 1);
  EXPECT_EQ(List()->message, "can not find avchatroom");
  std::string key;
  EXPECT_FALSE(logic_->GetRecentMemberKey("room", &key));

  logic_->AddAVChatRoomInfo("room", "rm2");
  EXPECT_TRUE(logic_->GetRecentMemberKey("room", &key));
  EXPECT_EQ(key, "rm2");
  auto list = List();
  auto count = Count();
  logic_->Uninit();
  EXPECT_EQ(list->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(count->code, common::ERR_PENDING_REQUEST_ABORTED);
  services_.Reply(kRecent, RecentPage(0, 1, true));
  services_.Reply(kOnline, OnlineReply(3));
  EXPECT_EQ(list->runs, 1);
  EXPECT_EQ(count->runs, 1);
  EXPECT_FALSE(logic_->GetRecentMemberKey("room", &key));
  logic_->Init();
}

// ---- Attributes ----

class RoomKeys : public GroupAttributeLogic::Delegate {
 public:
  bool GetRecentMemberKey(const std::string& group_id,
                          std::string* key) override {
    if (group_id != "room")
      return false;
    *key = "rm";
    return true;
  }
};

class AttributeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    logic_ = std::make_unique<GroupAttributeLogic>(&services_);
    logic_->SetDelegate(&keys_);
    observer_ = std::make_shared<test::GroupObserverLog>();
    logic_->SetGroupObserver(observer_);
    logic_->Init();
  }
  void TearDown() override {
    logic_->Uninit();
    logic_.reset();
    loop_.reset();
  }

  std::shared_ptr<test::Answer<>> Update(const Attributes& attributes,
                                         const std::string& group_id = "room") {
    auto [answer, callback] = Record<>();
    logic_->UpdateGroupAttributes(group_id, attributes, std::move(callback));
    return answer;
  }
  std::shared_ptr<test::Answer<const Attributes&>> Get(
      const std::vector<std::string>& keys) {
    auto [answer, callback] = Record<const Attributes&>();
    logic_->GetGroupAttributes("room", keys, std::move(callback));
    return answer;
  }

  static std::string GetReply(const Attributes& attributes, bool all) {
    test::pb::GetAttributeReply reply;
    test::SetOK(reply.mutable_result());
    test::pb::AttributeList* list =
        all ? reply.mutable_all() : reply.mutable_listed();
    for (const auto& [key, value] : attributes) {
      test::pb::KeyValue* entry = list->add_attributes();
      entry->set_key(key);
      entry->set_value(value);
    }
    return reply.SerializeAsString();
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  test::ScriptedServices services_;
  RoomKeys keys_;
  std::shared_ptr<test::GroupObserverLog> observer_;
  std::unique_ptr<GroupAttributeLogic> logic_;
};

TEST_F(AttributeTest, FrequencyLimits) {
  // A call without a key fails first and takes no permit.
  EXPECT_EQ(Update({{"a", "1"}}, "not a room")->code, kServerNotGroupMember);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Update({{"a", "1"}})->runs, 0) << i;
  auto refused = Update({{"a", "1"}});
  EXPECT_EQ(refused->code, common::ERR_API_FREQUENCY_LIMIT);
  EXPECT_EQ(refused->message, "api call exceeds frequency limit");
  EXPECT_EQ(services_.requests.size(), 10u);
  // The window is fixed: 4999 ms later still refused, at 5000 a new one.
  services_.now_ms += 4999;
  EXPECT_EQ(Update({{"a", "1"}})->code, common::ERR_API_FREQUENCY_LIMIT);
  services_.now_ms += 1;
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Update({{"a", "1"}})->runs, 0) << i;
  EXPECT_EQ(Update({{"a", "1"}})->code, common::ERR_API_FREQUENCY_LIMIT);
  services_.requests.clear();

  // Reads have a window of their own, and the refreshes notices start do
  // not count.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(Get({})->runs, 0) << i;
  logic_->ProcessGroupAttributeNotify("room", GroupAttributeChangeType::kReset,
                                      0, {});
  EXPECT_EQ(services_.requests.size(), 21u);
  EXPECT_EQ(Get({})->code, common::ERR_API_FREQUENCY_LIMIT);
  EXPECT_EQ(services_.requests.size(), 21u);
}

TEST_F(AttributeTest, TheCacheFollowsSuccessfulReplies) {
  // Without an entry, updates and gets of some keys store nothing.
  auto update = Update({{"a", "1"}});
  test::pb::SetAttributeRequest set;
  ASSERT_TRUE(set.ParseFromString(services_.Reply(kSetAttr, test::OKReply())));
  EXPECT_EQ(set.form(), 2u);
  EXPECT_EQ(set.update().key(), "rm");
  EXPECT_EQ(update->code, 0);
  auto listed = Get({"a"});
  services_.Reply(kGetAttr, GetReply({{"a", "1"}}, false));
  EXPECT_EQ(listed->value(), (Attributes{{"a", "1"}}));
  EXPECT_EQ(logic_->CachedForTesting("room"), nullptr);

  // A get of all attributes makes the entry; a failed one changes nothing.
  auto all = Get({});
  services_.Reply(kGetAttr, GetReply({{"a", "1"}, {"b", "2"}}, true));
  ASSERT_NE(logic_->CachedForTesting("room"), nullptr);
  auto failed = Update({{"a", "9"}});
  services_.Reply(kSetAttr, test::ErrorReply(10004, "no permission"));
  EXPECT_EQ(failed->code, 10004);
  Update({{"a", "3"}, {"c", "4"}});
  services_.Reply(kSetAttr, test::OKReply());
  EXPECT_EQ(*logic_->CachedForTesting("room"),
            (Attributes{{"a", "3"}, {"b", "2"}, {"c", "4"}}));

  auto [deleted, delete_callback] = Record<>();
  logic_->DeleteGroupAttributes("room", {"a", "b"}, std::move(delete_callback));
  test::pb::DeleteAttributeRequest removal;
  ASSERT_TRUE(
      removal.ParseFromString(services_.Reply(kDeleteAttr, test::OKReply())));
  EXPECT_EQ(removal.form(), 1u);
  EXPECT_EQ(*logic_->CachedForTesting("room"), (Attributes{{"c", "4"}}));

  // An initialisation replaces the entry with exactly what was sent.
  auto [initialised, init_callback] = Record<>();
  logic_->InitGroupAttributes("room", {{"x", "1"}}, std::move(init_callback));
  ASSERT_TRUE(set.ParseFromString(services_.Reply(kSetAttr, test::OKReply())));
  EXPECT_EQ(set.form(), 1u);
  EXPECT_EQ(*logic_->CachedForTesting("room"), (Attributes{{"x", "1"}}));

  // No key deletes them all: the clear form, and the entry goes.
  auto [cleared, clear_callback] = Record<>();
  logic_->DeleteGroupAttributes("room", {}, std::move(clear_callback));
  ASSERT_TRUE(
      removal.ParseFromString(services_.Reply(kDeleteAttr, test::OKReply())));
  EXPECT_EQ(removal.form(), 2u);
  EXPECT_EQ(removal.all().key(), "rm");
  EXPECT_EQ(logic_->CachedForTesting("room"), nullptr);
  EXPECT_TRUE(observer_->calls.empty());
}

TEST_F(AttributeTest, NoticesReachTheObserver) {
  using Type = GroupAttributeChangeType;
  // No entry: a full refresh, then one event with everything.
  logic_->ProcessGroupAttributeNotify("room", Type::kDelete, 0, {"a"});
  services_.Reply(kGetAttr, GetReply({{"a", "1"}, {"b", "2"}}, true));
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{"OnGroupAttributeChanged room a=1 b=2"}));
  // An update reads the keys it names, then tells the whole map.
  logic_->ProcessGroupAttributeNotify("room", Type::kUpdate, 0, {"b"});
  test::pb::GetAttributeRequest get;
  ASSERT_TRUE(
      get.ParseFromString(services_.Reply(kGetAttr, GetReply({{"b", "3"}}, false))));
  EXPECT_EQ(get.form(), 2u);
  EXPECT_EQ(std::vector<std::string>(get.listed().keys().begin(),
                                     get.listed().keys().end()),
            (std::vector<std::string>{"b"}));
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{"OnGroupAttributeChanged room a=1 b=3"}));
  // Deletes and clears at once.
  logic_->ProcessGroupAttributeNotify("room", Type::kDelete, 0, {"a"});
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{"OnGroupAttributeChanged room b=3"}));
  logic_->ProcessGroupAttributeNotify("room", Type::kClear, 0, {});
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{"OnGroupAttributeChanged room"}));
  // A failed refresh tells nothing.
  logic_->ProcessGroupAttributeNotify("room", Type::kReset, 0, {});
  services_.Fail(kGetAttr, 9520, "timeout");
  logic_->ProcessGroupAttributeNotify("other", Type::kReset, 0, {});
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_TRUE(observer_->calls.empty());
}

TEST_F(AttributeTest, LogoutAnswersAndEmptiesTheCache) {
  auto all = Get({});
  services_.Reply(kGetAttr, GetReply({{"a", "1"}}, true));
  auto update = Update({{"a", "2"}});
  logic_->Uninit();
  EXPECT_EQ(update->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(logic_->CachedForTesting("room"), nullptr);
  services_.Reply(kSetAttr, test::OKReply());
  EXPECT_EQ(update->runs, 1);
  EXPECT_EQ(logic_->CachedForTesting("room"), nullptr);
  logic_->Init();
}

}  // namespace
}  // namespace group
}  // namespace im
