// The group module end to end: the library's manager, the process-wide long
// connection to the stand-in service on loopback, a user logged in through
// its ticket exchange and the user's database on disk. What the user's
// group list and profiles say is checked against what the service holds.

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/common/status_center.h"
#include "core/module/group/group_manager.h"
#include "gtest/gtest.h"
#include "tests/core/module/group/group_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/service/group_service.h"

namespace im {
namespace group {
namespace {

using jov_stand_in::GroupService;
using test::Record;
using Groups = const std::vector<GroupInfo>&;
using MemberResults = const std::vector<GroupMemberOperationResult>&;

class GroupStandInTest : public im::test::StandInModuleTest {
 protected:
  void SetUp() override {
    StandInModuleTest::SetUp();
    groups_ = std::make_unique<GroupService>(service_.get(), login_.get());
    alice_ = login_->TinyIdOf("alice");
    bob_ = login_->TinyIdOf("bob");
    LogIn("me");
    common::StatusCenter::GetInstance()->SetIntValue(
        common::kStatusLoginStatus, static_cast<int>(LoginStatus::kLogined));
    manager_ = std::make_unique<GroupManager>();
    manager_->Init();
  }

  void TearDown() override {
    manager_->Uninit();
    manager_.reset();
    common::StatusCenter::GetInstance()->SetIntValue(common::kStatusLoginStatus,
                                                     0);
    StandInModuleTest::TearDown();
    groups_.reset();
  }

  // Runs one operation of the manager and returns its answer.
  template <typename... Results, typename Operation>
  std::shared_ptr<group::test::Answer<Results...>> Call(Operation operation) {
    auto [answer, callback] = Record<Results...>();
    operation(std::move(callback));
    EXPECT_TRUE(loop_->RunUntil([answer = answer] { return answer->runs; }));
    EXPECT_EQ(answer->runs, 1);
    return answer;
  }

  std::vector<GroupInfo> JoinedList(bool force) {
    auto answer = Call<Groups>([&](GroupCallback<Groups> callback) {
      manager_->GetJoinedGroupList(force, std::move(callback));
    });
    EXPECT_EQ(answer->code, 0) << answer->message;
    return answer->value();
  }

  static std::vector<std::string> IdsOf(const std::vector<GroupInfo>& groups) {
    std::vector<std::string> ids;
    for (const GroupInfo& group : groups)
      ids.push_back(group.group_id);
    return ids;
  }

  std::vector<std::string> MemberIds(const std::string& group_id) {
    std::vector<std::string> ids;
    for (const GroupService::Member& member : groups_->MembersOf(group_id))
      ids.push_back(member.user_id + ":" + std::to_string(member.role));
    return ids;
  }

  // Waits until the group the user entered is stored and listed.
  void WaitUntilListed(const std::string& group_id) {
    ASSERT_TRUE(loop_->RunUntil([&] {
      std::vector<std::string> ids = IdsOf(JoinedList(false));
      return std::count(ids.begin(), ids.end(), group_id) == 1;
    }));
  }

  std::unique_ptr<GroupService> groups_;
  std::unique_ptr<GroupManager> manager_;
  uint64_t alice_ = 0;
  uint64_t bob_ = 0;
};

TEST_F(GroupStandInTest, GroupLifeCycle) {
  GroupInfo info;
  info.group_type = kGroupTypeWork;
  info.group_name = "team";
  GroupMemberInfo alice;
  alice.user_id = "alice";
  alice.role = GroupMemberRole::kAdministrator;
  auto created = Call<const std::string&>([&](auto callback) {
    manager_->CreateGroup(info, {alice}, std::move(callback));
  });
  ASSERT_EQ(created->code, 0) << created->message;
  const std::string group_id = created->value();
  EXPECT_EQ(MemberIds(group_id),
            (std::vector<std::string>{"alice:300", "me:400"}));
  EXPECT_EQ(groups_->GroupOf(group_id)->type, "Private");
  WaitUntilListed(group_id);

  auto invited = Call<MemberResults>([&](auto callback) {
    manager_->InviteGroupMembers(group_id, {"bob", "ghost"}, "",
                                 std::move(callback));
  });
  ASSERT_EQ(invited->code, 0) << invited->message;
  ASSERT_EQ(invited->value().size(), 2u);
  EXPECT_EQ(invited->value()[0].tiny_id, bob_);
  EXPECT_EQ(invited->value()[0].result, 2);
  EXPECT_EQ(invited->value()[1].result, 1);

  auto removed = Call<MemberResults>([&](auto callback) {
    manager_->DeleteGroupMembers(group_id, {"alice"}, "", std::move(callback));
  });
  ASSERT_EQ(removed->code, 0) << removed->message;
  EXPECT_EQ(MemberIds(group_id),
            (std::vector<std::string>{"bob:200", "me:400"}));

  // The profile the service gives after a forced refresh.
  std::vector<GroupInfo> joined = JoinedList(true);
  ASSERT_EQ(IdsOf(joined), groups_->GroupsOf("me"));
  EXPECT_EQ(joined[0].member_count, groups_->MembersOf(group_id).size());
  EXPECT_EQ(joined[0].owner_user_id, "me");
  EXPECT_EQ(joined[0].group_self_info.role, GroupMemberRole::kOwner);

  GroupInfoModifyParam change;
  change.group_info.group_id = group_id;
  change.group_info.group_name = "renamed";
  change.modify_flag = GroupInfoModifyParam::kModifyGroupName;
  auto changed = Call<>([&](auto callback) {
    manager_->SetGroupInfo(change, std::move(callback));
  });
  EXPECT_EQ(changed->code, 0) << changed->message;
  EXPECT_EQ(groups_->GroupOf(group_id)->name, "renamed");

  auto handed = Call<>([&](auto callback) {
    manager_->SetGroupOwner(group_id, "bob", std::move(callback));
  });
  EXPECT_EQ(handed->code, 0) << handed->message;
  EXPECT_EQ(groups_->GroupOf(group_id)->owner_user_id, "bob");
  auto stored =
      Call<const std::vector<GroupInfoGetResult>&>([&](auto callback) {
        manager_->GetGroupsInfo({group_id}, std::move(callback));
      });
  ASSERT_EQ(stored->value().size(), 1u);
  EXPECT_EQ(stored->value()[0].group_info.group_name, "renamed");
  EXPECT_EQ(stored->value()[0].group_info.owner_user_id, "bob");

  // No longer the owner: dismissing is refused, leaving is not.
  auto refused = Call<>([&](auto callback) {
    manager_->DeleteGroup(group_id, std::move(callback));
  });
  EXPECT_EQ(refused->code, static_cast<int>(GroupService::kNoPermissionCode));
  auto left = Call<>([&](auto callback) {
    manager_->QuitGroup(group_id, std::move(callback));
  });
  EXPECT_EQ(left->code, 0) << left->message;
  EXPECT_TRUE(groups_->GroupsOf("me").empty());
  EXPECT_TRUE(JoinedList(false).empty());
  EXPECT_TRUE(JoinedList(true).empty());
}

TEST_F(GroupStandInTest, JoiningAndDismissing) {
  test::EventLog events;
  GroupService::Group open;
  open.group_id = "open";
  open.type = "Public";
  open.name = "open group";
  open.add_option = GroupService::kAllowAny;
  open.owner_user_id = "alice";
  open.members["alice"] = {"alice", alice_, GroupService::kRoleOwner, 1};
  groups_->AddGroup(open);
  GroupService::Group closed = open;
  closed.group_id = "closed";
  closed.add_option = GroupService::kNeedAuthentication;
  groups_->AddGroup(closed);

  auto joined = Call<bool>([&](auto callback) {
    manager_->JoinGroup("open", "hi", std::move(callback));
  });
  EXPECT_EQ(joined->code, 0) << joined->message;
  EXPECT_TRUE(joined->value());
  auto applied = Call<bool>([&](auto callback) {
    manager_->JoinGroup("closed", "hi", std::move(callback));
  });
  EXPECT_EQ(applied->code, 0);
  EXPECT_FALSE(applied->value());
  WaitUntilListed("open");
  EXPECT_EQ(IdsOf(JoinedList(true)), groups_->GroupsOf("me"));

  // A live-broadcast room: long polling starts, the room is no joined group.
  GroupInfo room;
  room.group_type = kGroupTypeAVChatRoom;
  room.group_name = "live";
  auto created = Call<const std::string&>([&](auto callback) {
    manager_->CreateGroup(room, {}, std::move(callback));
  });
  ASSERT_EQ(created->code, 0);
  const std::string room_id = created->value();
  ASSERT_EQ(events.started.size(), 1u);
  EXPECT_EQ(events.started[0].first, room_id);
  EXPECT_EQ(events.started[0].second, "lp_" + room_id);

  auto dismissed = Call<>([&](auto callback) {
    manager_->DeleteGroup(room_id, std::move(callback));
  });
  EXPECT_EQ(dismissed->code, 0);
  EXPECT_FALSE(groups_->GroupOf(room_id));
  EXPECT_EQ(events.stopped, std::vector<std::string>{room_id});

  auto left = Call<>(
      [&](auto callback) { manager_->QuitGroup("open", std::move(callback)); });
  EXPECT_EQ(left->code, 0);
  EXPECT_TRUE(JoinedList(false).empty());
  EXPECT_EQ(IdsOf(JoinedList(true)), groups_->GroupsOf("me"));
}

// A refusal of the service is no success, and a group the user is not in
// is described by its public profile.
TEST_F(GroupStandInTest, RefusalsAndPublicProfiles) {
  GroupService::Group other;
  other.group_id = "other";
  other.type = "Public";
  other.name = "not mine";
  other.owner_user_id = "alice";
  other.members["alice"] = {"alice", alice_, GroupService::kRoleOwner, 1};
  groups_->AddGroup(other);

  auto quit = Call<>([&](auto callback) {
    manager_->QuitGroup("other", std::move(callback));
  });
  EXPECT_EQ(quit->code, static_cast<int>(GroupService::kNotGroupMemberCode));
  auto missing = Call<bool>([&](auto callback) {
    manager_->JoinGroup("missing", "", std::move(callback));
  });
  EXPECT_EQ(missing->code, static_cast<int>(GroupService::kGroupNotFoundCode));

  auto profiles =
      Call<const std::vector<GroupInfoGetResult>&>([&](auto callback) {
        manager_->GetGroupsInfo({"other", "missing"}, std::move(callback));
      });
  ASSERT_EQ(profiles->code, 0);
  ASSERT_EQ(profiles->value().size(), 2u);
  EXPECT_EQ(profiles->value()[0].group_id, "missing");
  EXPECT_EQ(profiles->value()[0].result_code,
            static_cast<int>(GroupService::kGroupNotFoundCode));
  EXPECT_EQ(profiles->value()[1].result_code, 0);
  EXPECT_EQ(profiles->value()[1].group_info.group_name, "not mine");
  EXPECT_EQ(profiles->value()[1].group_info.owner_user_id, "alice");
}

// The sequences the service hands out for a group's messages show in the
// group's profile as its next message sequence.
TEST_F(GroupStandInTest, MessageSequencesShowInTheProfile) {
  GroupService::Group mine;
  mine.group_id = "mine";
  mine.type = "Public";
  mine.name = "mine";
  mine.owner_user_id = "me";
  mine.members["me"] = {"me", login_->TinyIdOf("me"), GroupService::kRoleOwner,
                        1};
  groups_->AddGroup(mine);
  EXPECT_EQ(groups_->TakeNextMessageSequence("mine"), 1u);
  EXPECT_EQ(groups_->TakeNextMessageSequence("mine"), 2u);
  EXPECT_EQ(groups_->TakeNextMessageSequence("none"), 0u);
  std::vector<GroupInfo> joined = JoinedList(false);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].next_message_sequence, 3u);
  EXPECT_EQ(joined[0].group_self_info.role, GroupMemberRole::kOwner);
}

}  // namespace
}  // namespace group
}  // namespace im
