// The group notification handler through the group manager: every kind of
// group tips and system notice applied to the stored groups and members
// and reported to the engine's group observer, notices not sent by the
// service ignored, notices of groups that cannot be looked up still
// applied, and the notices of one group handled in the order they came.

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/include/im_message_element.h"
#include "core/module/group/group_manager.h"
#include "core/module/utility/message_sub_type.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/group/group_reply_builder.h"
#include "tests/core/module/group/group_test_support.h"

namespace im {
namespace group {
namespace {

using test::Record;
using Members = const std::vector<GroupMemberInfo>&;
using BriefMap = const std::map<std::string, BriefGroupInfo>&;
using Lines = std::vector<std::string>;

// Sends notices through the notification center into a real GroupManager and checks both ends: the
// lines the observer log collected and the rows in the group and member stores. If the manager
// already knows the type of the group, a notice is handled before Post returns and the log can be
// read right after. Otherwise the notice waits for a lookup of the type, and the test runs the
// loop or answers the request first. Taking the log empties it, so each check sees only what came
// since the last one.
constexpr char kInfo[] = "group_open_svc.get_group_info";

// The number comes from the first character alone: "a" gives 10097 and "b" 10098. Users of these
// tests therefore have to differ in their first letter; "me" is picked out before that rule
// applies.
uint64_t TinyOf(const std::string& user_id) {
  if (user_id == "me")
    return 20000;
  return 10000 + static_cast<uint64_t>(user_id[0]);
}

// Fills in the two ids only. Group id, role and the rest keep their defaults until the caller or
// the handler sets them.
GroupMemberInfo Person(const std::string& user_id) {
  GroupMemberInfo member;
  member.user_id = user_id;
  member.tiny_id = TinyOf(user_id);
  return member;
}

// An empty op_user leaves the operator untouched. Targets keep their order and their repeats,
// which the test with the user named twice depends on.
std::unique_ptr<GroupTipsElement> Tips(GroupTipsType type,
                                       const std::string& op_user,
                                       const std::vector<std::string>& targets) {
  auto tips = std::make_unique<GroupTipsElement>();
  tips->group_tips_type = type;
  if (!op_user.empty())
    tips->operator_member_info = Person(op_user);
  for (const std::string& target : targets)
    tips->target_member_info_list.push_back(Person(target));
  return tips;
}

// Takes no targets: the notices built with it concern the logged-in user or the group as a whole.
// custom_info is left for the caller to set.
std::unique_ptr<GroupSystemElement> System(GroupSystemType type,
                                           const std::string& op_user,
                                           const std::string& reason = "") {
  auto system = std::make_unique<GroupSystemElement>();
  system->group_system_type = type;
  system->operator_member_info = Person(op_user);
  system->operate_reason = reason;
  return system;
}

// A notice of |group_id| from the service (or from |sender|).
std::shared_ptr<Message> Notice(MessageSubType sub_type,
                                const std::string& group_id,
                                std::unique_ptr<MessageBaseElement> element,
                                uint64_t sender = 0) {
  auto message = std::make_shared<Message>();
  message->message_type = MessageType::kGroup;
  message->message_sub_type = ToWire(sub_type);
  message->group_id = group_id;
  // In these tests 0 stands for the service and a tiny id such as TinyOf("a") for a user. The
  // handler tells the two apart by this field.
  message->sender_tiny_id = sender;
  message->elements.push_back(std::move(element));
  return message;
}

// The manager owns the scripted services; the fixture keeps only a plain pointer, which is good
// until manager_ is reset in TearDown.
class GroupNotifyHandlerTest : public test::GroupDatabaseTest {
 protected:
  void SetUp() override {
    GroupDatabaseTest::SetUp();
    auto services = std::make_unique<test::ScriptedServices>();
    // Taken before the unique_ptr is moved into the manager, after which there is no other way to
    // reach the services.
    services_ = services.get();
    for (const char* user : {"a", "b", "c", "d", "e"})
      services_->tiny_ids[user] = TinyOf(user);
    manager_ = std::make_unique<GroupManager>(std::move(services));
    observer_ = std::make_shared<test::GroupObserverLog>();
    // The observer is set before Init, so that no notice can be handled without one.
    manager_->SetObserver(observer_);
    manager_->Init();
  }
  void TearDown() override {
    manager_->Uninit();
    manager_.reset();
    GroupDatabaseTest::TearDown();
  }

  // A group stored as fetched now, its type known to the manager's cache
  // (so that its notices are handled within the post).
  void StoreGroup(const std::string& group_id,
                  const std::string& type,
                  const std::vector<std::string>& members) {
    GroupInfo info;
    info.group_id = group_id;
    info.group_type = type;
    // The count is taken from the list of members, so group row and member rows agree at the start
    // and later sums can be checked.
    info.member_count = static_cast<uint32_t>(members.size());
    info.custom_info = {{"stored", "1"}};
    info.last_update_time = services_->now_ms;
    manager_->info_storage_for_testing()->InsertGroupInfo(info);
    std::vector<GroupMemberInfo> records;
    for (const std::string& user_id : members) {
      GroupMemberInfo member = Person(user_id);
      member.group_id = group_id;
      records.push_back(member);
    }
    manager_->member_storage_for_testing()->InsertGroupMemberList(records);
    // This lookup is what puts the type into the cache. It has to follow the insert, so that the
    // stored row can answer it, and it is waited for, so that the next Post is handled at once.
    auto [brief, callback] = Record<BriefMap>();
    manager_->GetBriefGroupInfo({group_id}, false, std::move(callback));
    Wait(brief);
  }

  // Notify calls its listeners before it returns. Whether the notice is also handled by then
  // depends on the type being known.
  void Post(std::shared_ptr<Message> message) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyReceiveNotifyMessage, MessageSource::kReceiveMessage,
        std::move(message));
  }

  // The expected code is a parameter, so a test can also ask for a group that must be gone. The
  // value returned means something only for code 0.
  GroupInfo StoredGroup(const std::string& group_id, int code = 0) {
    auto [answer, callback] = Record<const GroupInfo&>();
    manager_->info_storage_for_testing()->GetGroupInfo(group_id,
                                                       std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->code, code) << group_id;
    return answer->value();
  }

  // The stored members of the group among a..e and me, by user id.
  std::map<std::string, GroupMemberInfo> StoredMembers(
      const std::string& group_id) {
    // Users without a row are missing from the map. Indexing it for such a user gives a default
    // record, so presence is checked through Keys.
    auto [answer, callback] = Record<Members>();
    manager_->member_storage_for_testing()->GetGroupMemberList(
        group_id, {"a", "b", "c", "d", "e", "me"}, std::move(callback));
    Wait(answer);
    std::map<std::string, GroupMemberInfo> members;
    for (const GroupMemberInfo& member : answer->value())
      members[member.user_id] = member;
    return members;
  }

  // The command is copied because Fail takes the request out of the list that holds it. The loop
  // goes on until no request is left, including one that a failure may set off.
  void FailRequests() {
    while (!services_->requests.empty()) {
      const std::string command = services_->requests.front().command;
      services_->Fail(command, 9520, "timeout");
    }
  }

  static std::set<std::string> Keys(
      const std::map<std::string, GroupMemberInfo>& members) {
    std::set<std::string> keys;
    for (const auto& [user_id, member] : members)
      keys.insert(user_id);
    return keys;
  }

  test::ScriptedServices* services_ = nullptr;
  std::unique_ptr<GroupManager> manager_;
  std::shared_ptr<test::GroupObserverLog> observer_;
};

// ---- Group tips ----

TEST_F(GroupNotifyHandlerTest, EveryTipsKindReachesStorageAndTheObserver) {
  // Has to exist before the notices are posted, as it collects the events the manager sends out
  // while handling them.
  test::EventLog events;
  StoreGroup("g1", "Public", {"a", "b", "me"});

  // Joins: stored and counted; the user's own entry is not the
  // application's news.
  Post(Notice(MessageSubType::kGroupTips, "g1",
              Tips(GroupTipsType::kMemberJoin, "a", {"c", "me", "d"})));
  EXPECT_EQ(observer_->Take(), (Lines{"OnMemberEnter g1 c d"}));
  EXPECT_EQ(Keys(StoredMembers("g1")),
            (std::set<std::string>{"a", "b", "c", "d", "me"}));
  // 3 + 2 = 5: c and d raise the count, while the entry of the user, who was a member already,
  // does not.
  EXPECT_EQ(StoredGroup("g1").member_count, 5u);

  // A quit names the member who left as the operator.
  Post(Notice(MessageSubType::kGroupTips2, "g1",
              Tips(GroupTipsType::kMemberQuit, "b", {})));
  EXPECT_EQ(observer_->Take(), (Lines{"OnMemberLeave g1 b"}));
  Post(Notice(MessageSubType::kGroupTips, "g1",
              Tips(GroupTipsType::kMemberKicked, "a", {"c"})));
  // Here a is the operator and c the target. In the quit just before, b stood in the operator
  // field and there was no target at all.
  EXPECT_EQ(observer_->Take(), (Lines{"OnMemberKicked g1 by a c"}));
  EXPECT_EQ(Keys(StoredMembers("g1")),
            (std::set<std::string>{"a", "d", "me"}));
  // Five less b and c leaves three, in step with the member rows checked above.
  EXPECT_EQ(StoredGroup("g1").member_count, 3u);

  // Roles.
  Post(Notice(MessageSubType::kGroupTips, "g1",
              Tips(GroupTipsType::kGrantAdministrator, "a", {"d", "me"})));
  EXPECT_EQ(observer_->Take(), (Lines{"OnGrantGroupAdministrator g1 by a d me"}));
  EXPECT_EQ(StoredMembers("g1")["d"].role, GroupMemberRole::kAdministrator);
  // A role granted to the user is kept in the group row as well, under group_self_info, and not
  // only in the member row.
  EXPECT_EQ(StoredGroup("g1").group_self_info.role,
            GroupMemberRole::kAdministrator);
  Post(Notice(MessageSubType::kGroupTips, "g1",
              Tips(GroupTipsType::kRevokeAdministrator, "a", {"d"})));
  EXPECT_EQ(observer_->Take(), (Lines{"OnRevokeGroupAdministrator g1 by a d"}));
  // The revoke names d alone and brings that row back to a plain member.
  EXPECT_EQ(StoredMembers("g1")["d"].role, GroupMemberRole::kMember);

  // A mute of 600 s lasts until 600 s after the server's now.
  auto mute = Tips(GroupTipsType::kGroupMemberInfoChanged, "a", {});
  // The item carries both the user id and the tiny id, as the tips name the member in both ways.
  GroupMemberInfoChangeItem item;
  item.user_id = "d";
  item.tiny_id = TinyOf("d");
  item.shutup_time = 600;
  mute->group_member_info_change_list.push_back(item);
  Post(Notice(MessageSubType::kGroupTips, "g1", std::move(mute)));
  // The observer hears the length as it was sent, 600, while the store keeps the end of the mute
  // in seconds. The clock is in milliseconds, hence the division by 1000.
  EXPECT_EQ(observer_->Take(), (Lines{"OnGroupMemberInfoChanged g1 d:600"}));
  EXPECT_EQ(StoredMembers("g1")["d"].shutup_time,
            services_->now_ms / 1000 + 600);

  // Profile changes: an attribute item reaches the attribute logic first,
  // the rest is stored (custom entries merged) and posted when the name
  // changes.
  auto changes = Tips(GroupTipsType::kGroupInfoChanged, "a", {});
  auto change = [](GroupInfoChangeType type, const std::string& value) {
    GroupInfoChangeItem i;
    i.change_type = type;
    i.value = value;
    return i;
  };
  // The owner and custom items need more than type and value. They are completed by position just
  // below, at 4 and 5, so a new item has to go behind them or those indexes must change.
  changes->group_info_change_list = {
      change(GroupInfoChangeType::kName, "renamed"),
      change(GroupInfoChangeType::kIntroduction, "intro"),
      change(GroupInfoChangeType::kNotification, "notice"),
      change(GroupInfoChangeType::kFaceUrl, "face"),
      change(GroupInfoChangeType::kOwner, ""),
      change(GroupInfoChangeType::kCustom, "v"),
      change(GroupInfoChangeType::kAttribute, ""),
  };
  changes->group_info_change_list[4].owner_user_id = "d";
  changes->group_info_change_list[4].owner_tiny_id = TinyOf("d");
  changes->group_info_change_list[5].key = "k";
  Post(Notice(MessageSubType::kGroupTips, "g1", std::move(changes)));
  // All seven items are reported, the attribute item included, although that one changes nothing
  // in the stored profile.
  EXPECT_EQ(observer_->Take(), (Lines{"OnGroupInfoChanged g1 7"}));
  // The event about the group's profile is not taken to have arrived when Post returns, so the
  // loop is run until it is there.
  ASSERT_TRUE(loop_->RunUntil([&] { return !events.group_info.empty(); }));
  EXPECT_EQ(events.group_info[0].second.group_info.group_name, "renamed");
  const GroupInfo stored = StoredGroup("g1");
  EXPECT_EQ(stored.group_name, "renamed");
  EXPECT_EQ(stored.introduction, "intro");
  EXPECT_EQ(stored.notification, "notice");
  EXPECT_EQ(stored.face_url, "face");
  EXPECT_EQ(stored.owner_user_id, "d");
  EXPECT_EQ(stored.owner_tiny_id, TinyOf("d"));
  // The pushed "k" joins the entry seeded by StoreGroup. Replacing the whole map would lose
  // "stored".
  EXPECT_EQ(stored.custom_info,
            (std::map<std::string, std::string>{{"k", "v"}, {"stored", "1"}}));

  // Attribute items alone change no profile.
  auto attribute = Tips(GroupTipsType::kGroupInfoChanged, "a", {});
  attribute->group_info_change_list = {
      change(GroupInfoChangeType::kAttribute, "")};
  Post(Notice(MessageSubType::kGroupTips, "g1", std::move(attribute)));
  EXPECT_TRUE(observer_->Take().empty());
}

TEST_F(GroupNotifyHandlerTest, JoinsOfPrivateGroupsAndOfTheUserAlone) {
  // The type decides how a join is reported: in a Private group it is an invitation that names the
  // operator, where the Public group above gave OnMemberEnter.
  StoreGroup("w1", "Private", {"a", "me"});
  // Only the user: stored, but no news for the application.
  Post(Notice(MessageSubType::kGroupTips, "w1",
              Tips(GroupTipsType::kMemberJoin, "a", {"me"})));
  EXPECT_TRUE(observer_->Take().empty());
  // The user twice: only the first entry is taken out.
  Post(Notice(MessageSubType::kGroupTips, "w1",
              Tips(GroupTipsType::kMemberJoin, "a", {"me", "b", "me"})));
  // The list me, b, me becomes b, me. A filter that took out each entry of the user would report b
  // alone.
  EXPECT_EQ(observer_->Take(), (Lines{"OnMemberInvited w1 by a b me"}));
  // The repeated entry makes no second row, since a member is kept once by user id.
  EXPECT_EQ(Keys(StoredMembers("w1")),
            (std::set<std::string>{"a", "b", "me"}));
}

// ---- System notices ----

TEST_F(GroupNotifyHandlerTest, SystemNotices) {
  // One row for each notice: the observer lines it causes and whether the user leaves or enters
  // the group by it. The flags are checked against the event log and the open requests.
  struct Case {
    GroupSystemType type;
    std::string group_type;
    Lines calls;
    bool leaves;   // The group is left (event 10012).
    bool enters;   // The group is entered (its profile is fetched).
  };
  // An accepted request gives two lines, with the entry before the response. An invitation depends
  // on the type of the group: Public reports an entry, Private an invitation with its operator.
  // The last three kinds cause no call, no event and no request.
  const Case cases[] = {
      {GroupSystemType::kJoinGroupRequest, "Public",
       {"OnReceiveGroupJoinRequest g a why"}, false, false},
      {GroupSystemType::kJoinGroupAcceptResponse, "Public",
       {"OnMemberEnter g me", "OnReceiveGroupJoinResponse g by a 1 why"}, false,
       true},
      {GroupSystemType::kJoinGroupRefuseResponse, "Public",
       {"OnReceiveGroupJoinResponse g by a 2 why"}, false, false},
      {GroupSystemType::kKickedFromGroup, "Public", {"OnMemberKicked g by a me"},
       true, false},
      {GroupSystemType::kGroupDismiss, "Public", {"OnGroupDismissed g by a"},
       true, false},
      {GroupSystemType::kGroupCreated, "Public", {"OnNewGroupCreated g"}, false,
       true},
      {GroupSystemType::kInvitedIntoGroup, "Public", {"OnMemberEnter g me"},
       false, true},
      {GroupSystemType::kInvitedIntoGroup, "Private",
       {"OnMemberInvited g by a me"}, false, true},
      {GroupSystemType::kQuitGroup, "Public", {"OnQuitFromGroup g"}, true,
       false},
      {GroupSystemType::kGroupRecycled, "Public", {"OnGroupRecycled g by a"},
       true, false},
      {GroupSystemType::kCustomInfo, "Public", {"OnReceiveCustomData g data"},
       false, false},
      {GroupSystemType::kGrantAdministrator, "Public", {}, false, false},
      {GroupSystemType::kInviteIntoGroupRequest, "Public", {}, false, false},
      {GroupSystemType::kInviteIntoGroupRefuseResponse, "Public", {}, false,
       false},
  };
  int index = 0;
  for (const Case& c : cases) {
    // New for each case, so that the events counted are those of this case only.
    test::EventLog events;
    // Each case in a group of its own: "g" in the lines names it.
    const std::string group_id = "g" + std::to_string(++index);
    Lines expected;
    // Works on a copy of the line and replaces the single "g" after the first space. For the fifth
    // case "OnGroupDismissed g by a" becomes "OnGroupDismissed g5 by a". Method names hold no
    // space, so a "g" inside them is not hit.
    for (std::string line : c.calls)
      expected.push_back(line.replace(line.find(" g") + 1, 1, group_id));
    // The type is cached by this, so the log and the events can be read right after the Post, and
    // a request seen then does not come from a type lookup.
    StoreGroup(group_id, c.group_type, {"a"});
    auto system = System(c.type, "a", "why");
    // Set for each kind, but only the line of the custom notice may show it.
    system->custom_info = "data";
    Post(Notice(MessageSubType::kGroupSystem, group_id, std::move(system)));
    const int type = static_cast<int>(c.type);
    EXPECT_EQ(observer_->Take(), expected) << type;
    EXPECT_EQ(events.stopped.size(), c.leaves ? 1u : 0u) << type;
    // Entering asks for the profile even though a fresh row is stored, while leaving or a mere
    // request asks for nothing.
    EXPECT_EQ(!services_->requests.empty(), c.enters) << type;
    // Entered groups fetch their profile: answer it.
    FailRequests();
    // Leaving has also to delete the stored group row; the helper expects the not-found code here.
    if (c.leaves)
      StoredGroup(group_id, common::ERR_NOT_FOUND);
  }
}

// ---- What is not obeyed, and what is all the same ----

TEST_F(GroupNotifyHandlerTest, OnlyTheServicesNoticesAreObeyed) {
  // Each notice below would remove b or dismiss the group if it were obeyed, so untouched rows
  // show that all four were ignored.
  StoreGroup("g1", "Public", {"a", "b"});
  // From a user, a one-to-one message, another sub type: ignored.
  Post(Notice(MessageSubType::kGroupTips, "g1",
              Tips(GroupTipsType::kMemberKicked, "a", {"b"}), TinyOf("a")));
  Post(Notice(MessageSubType::kGroupSystem, "g1",
              System(GroupSystemType::kGroupDismiss, "a"), TinyOf("a")));
  // Complete and from the service, with only the message type changed afterwards, so nothing but
  // that type can be the reason it is ignored.
  std::shared_ptr<Message> c2c = Notice(
      MessageSubType::kGroupTips, "g1",
      Tips(GroupTipsType::kMemberKicked, "a", {"b"}));
  c2c->message_type = MessageType::kC2C;
  Post(c2c);
  Post(Notice(MessageSubType::kConversationSystem, "g1",
              Tips(GroupTipsType::kMemberKicked, "a", {"b"})));
  // The type of g1 is cached, so an accepted notice would have been handled already and there is
  // no need to run the loop.
  EXPECT_TRUE(observer_->Take().empty());
  EXPECT_EQ(Keys(StoredMembers("g1")), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(StoredGroup("g1").member_count, 2u);
}

// A group that cannot be looked up any more (dismissed, say) still has its
// notices applied. That the group is gone is no fault: nothing about it is
// logged above info level. A lookup that fails is a fault, logged as one,
// and the notice is applied all the same.
TEST_F(GroupNotifyHandlerTest, NoticesOfGroupsThatCannotBeLookedUp) {
  test::EventLog events;
  {
    // The block ends the life of this collector, so that the second half starts with a log of its
    // own and its error line is not mixed up with these.
    common::test::LogCollector log;
    Post(Notice(MessageSubType::kGroupSystem, "gone",
                System(GroupSystemType::kGroupDismiss, "a")));
    ASSERT_TRUE(
        loop_->RunUntil([this] { return !services_->requests.empty(); }));
    // The request as a whole succeeds and only the entry of this group carries 10010. That is how
    // a group that is gone differs from a lookup that failed, which comes further down.
    services_->Reply(
        kInfo,
        test::BaseReply({test::FailedGroup("gone", 10010, "group not found")}));
    ASSERT_TRUE(loop_->RunUntil([&] { return !observer_->calls.empty(); }));
    EXPECT_EQ(observer_->Take(), (Lines{"OnGroupDismissed gone by a"}));
    // The group had no stored row, and the event that it is left is sent all the same.
    EXPECT_EQ(events.stopped, (std::vector<std::string>{"gone"}));
    EXPECT_TRUE(log.Has("group type lookup found no group")) << log.All();
    EXPECT_TRUE(
        log.Has("group notice handled without the group's type|"
                "group_id:gone"));
    EXPECT_EQ(log.LevelOf(""), LogLevel::kInfo) << log.All();
  }

  common::test::LogCollector log;
  Post(Notice(MessageSubType::kGroupSystem, "unreachable",
              System(GroupSystemType::kGroupDismiss, "a")));
  ASSERT_TRUE(
      loop_->RunUntil([this] { return !services_->requests.empty(); }));
  // Here the request itself fails with 9520. The notice has waited for this answer and must go on
  // without a type.
  FailRequests();
  ASSERT_TRUE(loop_->RunUntil([&] { return !observer_->calls.empty(); }));
  EXPECT_EQ(observer_->Take(), (Lines{"OnGroupDismissed unreachable by a"}));
  EXPECT_EQ(log.LevelOf("error_code:9520|error_message:timeout"),
            LogLevel::kError)
      << log.All();
}

// The notices of one group wait for its type one after another and are
// applied in the order they came.
TEST_F(GroupNotifyHandlerTest, NoticesOfOneGroupInTheirOrder) {
  // Inserted by hand and not through StoreGroup, so that the manager does not know the type yet.
  // The three notices then wait for a lookup, which the stored row can answer.
  GroupInfo info;
  info.group_id = "g1";
  info.group_type = "Public";
  info.member_count = 1;
  info.last_update_time = services_->now_ms;
  manager_->info_storage_for_testing()->InsertGroupInfo(info);
  Post(Notice(MessageSubType::kGroupTips, "g1",
              Tips(GroupTipsType::kMemberJoin, "a", {"c"})));
  Post(Notice(MessageSubType::kGroupTips, "g1",
              Tips(GroupTipsType::kMemberKicked, "a", {"c"})));
  Post(Notice(MessageSubType::kGroupTips, "g1",
              Tips(GroupTipsType::kMemberJoin, "a", {"d"})));
  // A notice handled out of turn would still give three calls, so the exact lines are compared
  // once all three are in.
  ASSERT_TRUE(loop_->RunUntil([&] { return observer_->calls.size() == 3; }));
  EXPECT_EQ(observer_->Take(),
            (Lines{"OnMemberEnter g1 c", "OnMemberKicked g1 by a c",
                   "OnMemberEnter g1 d"}));
  // If the kick were applied before the join of c, then c would still be a member here.
  EXPECT_EQ(Keys(StoredMembers("g1")), (std::set<std::string>{"d"}));
  // Starts at 1, then join, kick, join: 1 + 1 - 1 + 1 = 2. The first member has a count but no
  // row, which is why only d was found above.
  EXPECT_EQ(StoredGroup("g1").member_count, 2u);
}

// Notices waiting for their group's type are bounded, per group.
TEST_F(GroupNotifyHandlerTest, NoticesWaitingAreBounded) {
  const size_t bound = GroupNotifyHandler::kMaxQueuedNoticesPerGroup;
  // Runs up to and including the bound, so one notice more than fits is posted. Each carries its
  // index to show later which one was dropped.
  for (size_t i = 0; i <= bound; ++i) {
    auto custom = System(GroupSystemType::kCustomInfo, "a");
    custom->custom_info = std::to_string(i);
    Post(Notice(MessageSubType::kGroupSystem, "slow", std::move(custom)));
  }
  ASSERT_TRUE(
      loop_->RunUntil([this] { return !services_->requests.empty(); }));
  // Known from now on: the notices waiting are handled one after another.
  services_->Reply(kInfo,
                   test::BaseReply({test::BaseGroup("slow", "AVChatRoom")}));
  ASSERT_TRUE(loop_->RunUntil([&] { return observer_->calls.size() == bound; }));
  // One lookup serves the whole queue: the type learned for the first notice is used for those
  // behind it.
  EXPECT_TRUE(services_->requests.empty());
  const Lines calls = observer_->Take();
  // The oldest are kept. Notices 0 to bound - 1 are handled in order, and the one with index
  // bound, which found the queue full, is missing.
  EXPECT_EQ(calls.front(), "OnReceiveCustomData slow 0");
  EXPECT_EQ(calls.back(),
            "OnReceiveCustomData slow " + std::to_string(bound - 1));
}

// A group whose notices pile up behind a slow lookup costs no other group
// its notices.
TEST_F(GroupNotifyHandlerTest, OneGroupsBacklogLeavesOtherGroupsTheirNotices) {
  // g1 has a stored row but no cached type, so its notice has to wait as well, though for the
  // store and not for the service.
  GroupInfo info;
  info.group_id = "g1";
  info.group_type = "Public";
  info.member_count = 1;
  info.last_update_time = services_->now_ms;
  manager_->info_storage_for_testing()->InsertGroupInfo(info);
  // One more than the bound, so the queue of "slow" is full and has already turned a notice away
  // when the one for g1 comes.
  for (size_t i = 0; i <= GroupNotifyHandler::kMaxQueuedNoticesPerGroup; ++i) {
    Post(Notice(MessageSubType::kGroupSystem, "slow",
                System(GroupSystemType::kCustomInfo, "a")));
  }
  Post(Notice(MessageSubType::kGroupSystem, "g1",
              System(GroupSystemType::kGroupDismiss, "a")));
  // The request for "slow" is still open here, so g1 cannot have been waiting behind it.
  ASSERT_TRUE(loop_->RunUntil([&] { return !observer_->calls.empty(); }));
  EXPECT_EQ(observer_->Take(), (Lines{"OnGroupDismissed g1 by a"}));
  // The slow group still has its bound's worth.
  services_->Reply(kInfo,
                   test::BaseReply({test::BaseGroup("slow", "AVChatRoom")}));
  // The full bound comes through: the notice of g1 took no place from this group either.
  ASSERT_TRUE(loop_->RunUntil([&] {
    return observer_->calls.size() ==
           GroupNotifyHandler::kMaxQueuedNoticesPerGroup;
  }));
  EXPECT_TRUE(services_->requests.empty());
}

TEST_F(GroupNotifyHandlerTest, LogoutDropsTheNoticesWaiting) {
  // g9 has no stored row, so its type has to come from the service and the notice is still waiting
  // when the logout comes.
  Post(Notice(MessageSubType::kGroupSystem, "g9",
              System(GroupSystemType::kGroupDismiss, "a")));
  ASSERT_TRUE(
      loop_->RunUntil([this] { return !services_->requests.empty(); }));
  manager_->Uninit();
  // The lookup is answered between Uninit and Init. The answer belongs to the earlier login and
  // must not set the waiting dismissal going.
  services_->Reply(kInfo, test::BaseReply({test::BaseGroup("g9")}));
  manager_->Init();
  // Nothing of the earlier login happens now.
  Post(Notice(MessageSubType::kGroupSystem, "g8",
              System(GroupSystemType::kGroupDismiss, "a")));
  ASSERT_TRUE(
      loop_->RunUntil([this] { return !services_->requests.empty(); }));
  services_->Reply(kInfo, test::BaseReply({test::FailedGroup(
                              "g8", 10010, "group not found")}));
  ASSERT_TRUE(loop_->RunUntil([&] { return !observer_->calls.empty(); }));
  // The notice for g8 also serves as a marker: once it has been handled, a dismissal of g9 kept
  // over the logout would have had its chance to show up beside it.
  EXPECT_EQ(observer_->Take(), (Lines{"OnGroupDismissed g8 by a"}));
}

// Tips of live-broadcast rooms change the room's memory, not storage.
TEST_F(GroupNotifyHandlerTest, RoomTipsAndPushedOnlineCounts) {
  StoreGroup("room", "AVChatRoom", {});
  // Joining is what sets up the room in memory. The requests it causes are failed right away, so
  // that none stays open under the checks below.
  manager_->OnJoinGroup("room", "", "rm");
  FailRequests();
  // Carries no member change at all, only the pushed count; the flag says that the count is there.
  auto tips = Tips(GroupTipsType::kNone, "", {});
  tips->has_online_member_count = true;
  tips->online_member_count_info.online_member_count = 42;
  Post(Notice(MessageSubType::kGroupTips, "room", std::move(tips)));
  Post(Notice(MessageSubType::kGroupTips, "room",
              Tips(GroupTipsType::kMemberJoin, "", {"c", "d"})));
  EXPECT_TRUE(StoredMembers("room").empty());
  // Answered from memory inside the call, so there is no Wait. The count is still 42 after two
  // joins: the pushed number is not added to.
  auto [count, callback] = Record<uint32_t>();
  manager_->room_logic_for_testing()->GetOnlineMemberCount("room",
                                                           std::move(callback));
  EXPECT_EQ(count->code, 0);
  EXPECT_EQ(count->value(), 42u);
  auto [members, members_callback] = Record<Members>();
  // e never joined and is left out, so three ids asked give two members.
  manager_->room_logic_for_testing()->GetRecentMembersInfo(
      "room", {"c", "d", "e"}, std::move(members_callback));
  EXPECT_EQ(members->value().size(), 2u);
}

}  // namespace
}  // namespace group
}  // namespace im
