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
#include "tests/service/message_records.h"

namespace im {
namespace group {
namespace {

using jov_stand_in::GroupService;
using jov_stand_in::ParseNotice;
using test::Record;
using Groups = const std::vector<GroupInfo>&;
using MemberResults = const std::vector<GroupMemberOperationResult>&;

// Puts a GroupManager through its operations and compares each answer with the state, refusals and
// notices of a GroupService. Call turns a callback operation into a waiting one by running the
// loop until the answer is in, and JoinedList and WaitUntilListed are built on it. A group gets
// into the service either through the manager or directly by AddGroup, which the manager is not
// told of. SetUp logs "me" in and sets the login status before the manager's Init, and TearDown
// takes the manager down before the base fixture. Within a test each step builds on the state the
// earlier ones left, so the steps cannot be reordered.
class GroupStandInTest : public im::test::StandInModuleTest {
 protected:
  void SetUp() override {
    StandInModuleTest::SetUp();
    // service_ and login_ come from the base fixture and are handed over as raw pointers, so the
    // base SetUp has to come first. The tiny ids below are asked from login_ for the same reason.
    groups_ = std::make_unique<GroupService>(service_.get(), login_.get());
    alice_ = login_->TinyIdOf("alice");
    bob_ = login_->TinyIdOf("bob");
    LogIn("me");
    // The status center is one instance for the whole process, so this value outlives the fixture
    // unless TearDown sets it back to 0. It is set before Init, so the manager starts with a
    // logged in user.
    common::StatusCenter::GetInstance()->SetIntValue(
        common::kStatusLoginStatus, static_cast<int>(LoginStatus::kLogined));
    manager_ = std::make_unique<GroupManager>();
    manager_->Init();
  }

  // The manager is stopped and destroyed first, while the service and the user's database are
  // still up. groups_ is released after the base TearDown, so it is still alive while that runs.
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
    // Before C++20 a lambda cannot capture a structured binding by name, hence the copy under the
    // same name. The copied shared pointer refers to the same answer that the callback fills in.
    EXPECT_TRUE(loop_->RunUntil([answer = answer] { return answer->runs; }));
    // Catches a callback that ran twice before the wait ended. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value, so after a failed wait the answer
    // is returned as it stands and the caller's check of the code follows.
    EXPECT_EQ(answer->runs, 1);
    return answer;
  }

  // A false force does not mean that just known groups are listed:
  // MessageSequencesShowInTheProfile adds a group to the service alone and finds it with false.
  // The list is returned by value because the answer that holds it ends with this function.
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

  // Gives "user:role" in the order of MembersOf, and the tests compare that order too. In
  // GroupLifeCycle the creator shows as 400, the member created as administrator as 300 and an
  // invited one as 200.
  std::vector<std::string> MemberIds(const std::string& group_id) {
    std::vector<std::string> ids;
    for (const GroupService::Member& member : groups_->MembersOf(group_id))
      ids.push_back(member.user_id + ":" + std::to_string(member.role));
    return ids;
  }

  // Waits until the group the user entered is stored and listed.
  void WaitUntilListed(const std::string& group_id) {
    // Each poll is a whole JoinedList call that runs the loop itself, so RunUntil is nested here.
    // Counting to exactly 1 means that a group listed twice does not end the wait. A failed ASSERT
    // leaves this helper alone, and the calling test goes on.
    ASSERT_TRUE(loop_->RunUntil([&] {
      std::vector<std::string> ids = IdsOf(JoinedList(false));
      return std::count(ids.begin(), ids.end(), group_id) == 1;
    }));
  }

  std::unique_ptr<GroupService> groups_;
  std::unique_ptr<GroupManager> manager_;
  // The numeric ids of the same users, needed where the service's records or the member results
  // carry a number instead of a user id.
  uint64_t alice_ = 0;
  uint64_t bob_ = 0;
};

TEST_F(GroupStandInTest, GroupLifeCycle) {
  GroupInfo info;
  info.group_type = kGroupTypeWork;
  info.group_name = "team";
  GroupMemberInfo alice;
  alice.user_id = "alice";
  // The role asked for at creation is honoured, which gives "alice:300" below. The creator is not
  // in the list passed in and still becomes a member, as the owner.
  alice.role = GroupMemberRole::kAdministrator;
  auto created = Call<const std::string&>([&](auto callback) {
    manager_->CreateGroup(info, {alice}, std::move(callback));
  });
  ASSERT_EQ(created->code, 0) << created->message;
  const std::string group_id = created->value();
  EXPECT_EQ(MemberIds(group_id),
            (std::vector<std::string>{"alice:300", "me:400"}));
  // kGroupTypeWork reaches the service as "Private", so the type has to be compared with that
  // text.
  EXPECT_EQ(groups_->GroupOf(group_id)->type, "Private");
  WaitUntilListed(group_id);

  auto invited = Call<MemberResults>([&](auto callback) {
    manager_->InviteGroupMembers(group_id, {"bob", "ghost"}, "",
                                 std::move(callback));
  });
  // The call succeeds as a whole even though "ghost" is not added, because the outcome is given
  // per member. The results are read in the order asked: bob has 2 and ghost has 1. The member
  // list checked after the removal holds bob and no ghost.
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
  // The ids are compared before joined[0] is taken for this group, the one group "me" is in here.
  // Its member count must then be 2, for bob and me, since alice was removed.
  ASSERT_EQ(IdsOf(joined), groups_->GroupsOf("me"));
  EXPECT_EQ(joined[0].member_count, groups_->MembersOf(group_id).size());
  EXPECT_EQ(joined[0].owner_user_id, "me");
  EXPECT_EQ(joined[0].group_self_info.role, GroupMemberRole::kOwner);

  GroupInfoModifyParam change;
  change.group_info.group_id = group_id;
  change.group_info.group_name = "renamed";
  // The flag names the one field that is filled in. The other fields of group_info hold their
  // defaults, which are not meant as new values.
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
  // Asked straight after the handover was answered, without a wait in between. By the time a
  // change is answered, the manager's own view must therefore hold it, here both the new name and
  // the new owner.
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
  // The list is checked both ways without waiting. Once the quit is answered, the group has to be
  // gone from what the manager lists unforced as well as from the forced list.
  EXPECT_TRUE(JoinedList(false).empty());
  EXPECT_TRUE(JoinedList(true).empty());
}

TEST_F(GroupStandInTest, JoiningAndDismissing) {
  // Declared before the first operation so that it sees each start and stop of long polling in
  // this test, including one that a plain join would cause by mistake.
  test::EventLog events;
  GroupService::Group open;
  open.group_id = "open";
  open.type = "Public";
  open.name = "open group";
  open.add_option = GroupService::kAllowAny;
  open.owner_user_id = "alice";
  open.members["alice"] = {"alice", alice_, GroupService::kRoleOwner, 1};
  groups_->AddGroup(open);
  // The copy takes the members along, so both groups have alice as owner and "me" in neither. They
  // differ in id and in how a join is treated.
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
  // The code and the value say different things: 0 with true means that the user is in the group
  // at once, 0 with false that the request was accepted and the user is not a member yet. The list
  // below must therefore match the service, which holds "me" in "open".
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
  // Exactly one start: joining "open" and applying to "closed" caused none, so the entry belongs
  // to the room. The second part of the entry is the polling key, "lp_" followed by the room's id.
  ASSERT_EQ(events.started.size(), 1u);
  EXPECT_EQ(events.started[0].first, room_id);
  EXPECT_EQ(events.started[0].second, "lp_" + room_id);

  auto dismissed = Call<>([&](auto callback) {
    manager_->DeleteGroup(room_id, std::move(callback));
  });
  EXPECT_EQ(dismissed->code, 0);
  // GroupOf gives something that converts to false once the group is gone. The checks that
  // dereference it do so for a group that is known to exist at that point.
  EXPECT_FALSE(groups_->GroupOf(room_id));
  EXPECT_EQ(events.stopped, std::vector<std::string>{room_id});

  auto left = Call<>(
      [&](auto callback) { manager_->QuitGroup("open", std::move(callback)); });
  EXPECT_EQ(left->code, 0);
  EXPECT_TRUE(JoinedList(false).empty());
  // The room was created by "me" and dismissed, and "open" was left, so a forced list must agree
  // with the service that neither remains.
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
  // The service's refusal reaches the callback with its code unchanged, not replaced by a general
  // failure code. The cast is there because the answer's code is an int.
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
  // The results do not come in the order asked: "other" was asked first, yet the failed "missing"
  // leads and the profile follows. One failed group does not fail the call, so the code of each
  // entry has to be looked at besides the overall 0.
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
  // The sequences of a group start at 1 and go up by one, while an unknown group gets 0. After 1
  // and 2 were taken, the profile shows 3, the one to be handed out next.
  EXPECT_EQ(groups_->TakeNextMessageSequence("mine"), 1u);
  EXPECT_EQ(groups_->TakeNextMessageSequence("mine"), 2u);
  EXPECT_EQ(groups_->TakeNextMessageSequence("none"), 0u);
  std::vector<GroupInfo> joined = JoinedList(false);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].next_message_sequence, 3u);
  EXPECT_EQ(joined[0].group_self_info.role, GroupMemberRole::kOwner);
}

// Every change is announced: group tips to the members, system notices to
// the users concerned, all from the service.
TEST_F(GroupStandInTest, TheServiceAnnouncesEveryChange) {
  GroupInfo info;
  info.group_type = "Public";
  info.group_name = "team";
  GroupMemberInfo alice;
  alice.user_id = "alice";
  auto created = Call<const std::string&>([&](auto callback) {
    manager_->CreateGroup(info, {alice}, std::move(callback));
  });
  ASSERT_EQ(created->code, 0);
  const std::string group_id = created->value();
  // The answers are not looked at here because the notices are what is judged. Call still waits
  // for each one before the next operation starts, which keeps the notices in the order of the
  // steps.
  Call<MemberResults>([&](auto callback) {
    manager_->InviteGroupMembers(group_id, {"bob"}, "", std::move(callback));
  });
  Call<MemberResults>([&](auto callback) {
    manager_->DeleteGroupMembers(group_id, {"alice"}, "bye",
                                 std::move(callback));
  });
  GroupInfoModifyParam change;
  change.group_info.group_id = group_id;
  change.group_info.group_name = "renamed";
  change.modify_flag = GroupInfoModifyParam::kModifyGroupName;
  Call<>([&](auto callback) {
    manager_->SetGroupInfo(change, std::move(callback));
  });
  Call<>([&](auto callback) {
    manager_->SetGroupOwner(group_id, "bob", std::move(callback));
  });
  Call<>([&](auto callback) {
    manager_->QuitGroup(group_id, std::move(callback));
  });

  // (user, sub type, type): 20 tips, 23 system notices.
  std::vector<std::string> seen;
  for (const GroupService::Notice& notice : groups_->notices()) {
    EXPECT_EQ(notice.group_id, group_id);
    // The sender is 0 and not the user who made the change, because the notice comes from the
    // service itself.
    EXPECT_EQ(notice.record.head().content().group().sender_tiny_id(), 0u);
    seen.push_back(notice.user_id + " " + std::to_string(notice.sub_type) +
                   " " + std::to_string(notice.type));
  }
  // An invited user gets a system notice and also the tip to the members, bob being one by then. A
  // removed user gets the system notice alone, since the tip goes to those who remain. After "me"
  // has quit, bob is the one member left to be told.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "me 23 6", "alice 23 7",                // created
                      "bob 23 7", "alice 20 1", "bob 20 1",   // invited
                      "me 20 1",                              //
                      "alice 23 4", "bob 20 3", "me 20 3",    // removed
                      "bob 20 6", "me 20 6",                  // renamed
                      "bob 20 6", "me 20 6",                  // new owner
                      "me 23 8", "bob 20 2"}));               // quit
  // Tips take the group's sequences.
  const std::vector<GroupService::Notice> notices = groups_->notices();
  // Members told of the same change share one sequence, and system notices take none. Notices 3 to
  // 5 are the invitation with sequence 1, then come removal 2, rename 3 and new owner 4, so the
  // quit in notice 14 has 5.
  EXPECT_EQ(notices[3].record.head().routing().group_sequence(), 1u);
  EXPECT_EQ(notices[14].record.head().routing().group_sequence(), 5u);
}

TEST_F(GroupStandInTest, MemberPagesRecordsAndChanges) {
  GroupService::Group team;
  team.group_id = "team";
  team.type = "Public";
  team.name = "team";
  team.owner_user_id = "me";
  team.members["me"] = {"me", login_->TinyIdOf("me"), GroupService::kRoleOwner,
                        1};
  for (int i = 0; i < 25; ++i) {
    // Starting at 100 keeps the ids at three digits, u100 to u124, so their text order is also
    // their number order. With "me" the group has 26 members.
    const std::string user_id = "u" + std::to_string(100 + i);
    team.members[user_id] = {user_id, login_->TinyIdOf(user_id),
                             GroupService::kRoleMember, 1};
  }
  groups_->AddGroup(team);

  // Paged through, the list is the service's.
  std::vector<std::string> listed;
  uint64_t next = 0;
  int pages = 0;
  // A next of 0 both asks for the first page and marks the end, so the condition can be tested
  // only after a page was read. The limit of 10 ends the loop should the service keep giving a
  // next page.
  do {
    auto page = Call<const uint64_t&, const std::vector<GroupMemberInfo>&>(
        [&](auto callback) {
          manager_->GetGroupMemberList("team", GroupMemberFilterFlag::kAll,
                                       next, std::move(callback));
        });
    ASSERT_EQ(page->code, 0) << page->message;
    next = std::get<0>(page->results);
    for (const GroupMemberInfo& member : std::get<1>(page->results))
      listed.push_back(member.user_id + ":" +
                       std::to_string(static_cast<int>(member.role)));
    ++pages;
  } while (next != 0 && pages < 10);
  EXPECT_EQ(pages, 2);
  // Compares order and roles as well as ids, so a member lost or repeated where the two pages meet
  // would show.
  EXPECT_EQ(listed, MemberIds("team"));

  using F = GroupMemberInfoModifyParam::ModifyFlag;
  // Each call fills in all these fields, and the flag alone decides which of them count. Capturing
  // param by reference is fine because Call runs the operation before it returns.
  auto change = [&](const std::string& user_id, uint32_t flag) {
    GroupMemberInfoModifyParam param;
    param.member_info.group_id = "team";
    param.member_info.user_id = user_id;
    param.member_info.role = GroupMemberRole::kAdministrator;
    param.member_info.shutup_time = 600;
    param.member_info.name_card = "card of " + user_id;
    param.member_info.message_receive_option =
        GroupMessageReceiveOption::kNotReceive;
    param.modify_flag = flag;
    return Call<>([&](auto callback) {
      manager_->SetGroupMemberInfo(param, std::move(callback));
    })->code;
  };
  EXPECT_EQ(change("u100", F::kModifyRole), 0);
  EXPECT_EQ(change("u101", F::kModifyShutupTime | F::kModifyNameCard), 0);
  EXPECT_EQ(change("me", F::kModifyMessageReceiveOption), 0);
  // The receive option is a member's own setting: "me" could change its own just above, but even
  // as the owner it is refused for u102.
  EXPECT_EQ(change("u102", F::kModifyMessageReceiveOption),
            static_cast<int>(GroupService::kNoPermissionCode));
  const GroupService::Group changed = *groups_->GroupOf("team");
  EXPECT_EQ(changed.members.at("u100").role, GroupService::kRoleAdministrator);
  // Just a lower bound is checked here. The exact value the service keeps is compared with the
  // manager's record further down.
  EXPECT_GE(changed.members.at("u101").shutup_until, 600u);
  EXPECT_EQ(changed.members.at("u101").name_card, "card of u101");
  EXPECT_EQ(changed.members.at("me").receive_option, 1u);
  // Each comparison adds 0 or 1. The role change and the mute are each told to all 26 members. The
  // types are counted without the sub type, which works because nobody is invited or removed here:
  // those system notices use 7 and 4 as well.
  size_t grants = 0;
  size_t mutes = 0;
  for (const GroupService::Notice& notice : groups_->notices()) {
    grants += notice.type == 4;
    mutes += notice.type == 7;
  }
  EXPECT_EQ(grants, 26u);
  EXPECT_EQ(mutes, 26u);

  // Records from the service.
  auto records =
      Call<const std::vector<GroupMemberInfo>&>([&](auto callback) {
        manager_->GetGroupMembersInfo("team", {"u101", "u100", "nobody"},
                                      std::move(callback));
      });
  ASSERT_EQ(records->code, 0) << records->message;
  // "nobody" is left out of the answer without an error, so three users asked give two records.
  // The loop looks each one up by its user id and does not depend on their order.
  ASSERT_EQ(records->value().size(), 2u);
  for (const GroupMemberInfo& member : records->value()) {
    const GroupService::Member& held = changed.members.at(member.user_id);
    EXPECT_EQ(static_cast<uint32_t>(member.role), held.role);
    EXPECT_EQ(member.name_card, held.name_card);
    EXPECT_EQ(member.shutup_time, held.shutup_until);
  }
  auto admins = Call<const uint64_t&, const std::vector<GroupMemberInfo>&>(
      [&](auto callback) {
        manager_->GetGroupMemberList("team",
                                     GroupMemberFilterFlag::kAdministrator, 0,
                                     std::move(callback));
      });
  // The owner is not counted among the administrators, so the filter leaves u100, whose role was
  // raised above.
  ASSERT_EQ(std::get<1>(admins->results).size(), 1u);
  EXPECT_EQ(std::get<1>(admins->results)[0].user_id, "u100");
}

TEST_F(GroupStandInTest, RoomCountMembersAndAttributes) {
  GroupService::Group live;
  live.group_id = "live";
  live.type = "AVChatRoom";
  live.name = "live";
  live.owner_user_id = "alice";
  live.members["alice"] = {"alice", alice_, GroupService::kRoleOwner, 1};
  live.members["bob"] = {"bob", bob_, GroupService::kRoleMember, 1};
  groups_->AddGroup(live);
  auto joined = Call<bool>([&](auto callback) {
    manager_->JoinGroup("live", "", std::move(callback));
  });
  ASSERT_EQ(joined->code, 0);

  auto count = Call<uint32_t>([&](auto callback) {
    manager_->GetGroupOnlineMemberCount("live", std::move(callback));
  });
  EXPECT_EQ(count->code, 0) << count->message;
  // The two members put in with the group, alice and bob, and "me", who joined through the
  // manager.
  EXPECT_EQ(count->value(), 3u);

  // The owner once its lookup answered, then the newest members.
  std::vector<GroupMemberInfo> members;
  // Each poll asks for the whole list again, and members is kept outside the lambda so that the
  // last answer can be checked afterwards. "me" joined after bob was put in and so comes before
  // him.
  ASSERT_TRUE(loop_->RunUntil([&] {
    auto list = Call<const uint64_t&, const std::vector<GroupMemberInfo>&>(
        [&](auto callback) {
          manager_->GetGroupMemberList("live", GroupMemberFilterFlag::kAll, 0,
                                       std::move(callback));
        });
    members = std::get<1>(list->results);
    return !members.empty() && members[0].user_id == "alice";
  }));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[1].user_id, "me");
  EXPECT_EQ(members[2].user_id, "bob");

  using Attributes = std::map<std::string, std::string>;
  auto write = [&](auto operation) {
    return Call<>([&](auto callback) { operation(std::move(callback)); })->code;
  };
  EXPECT_EQ(write([&](auto callback) {
              manager_->InitGroupAttributes("live", {{"a", "1"}, {"b", "2"}},
                                            std::move(callback));
            }),
            0);
  EXPECT_EQ(write([&](auto callback) {
              manager_->UpdateGroupAttributes("live", {{"b", "3"}},
                                              std::move(callback));
            }),
            0);
  EXPECT_EQ(write([&](auto callback) {
              manager_->DeleteGroupAttributes("live", {"a"},
                                              std::move(callback));
            }),
            0);
  // The changes are waited for one by one: a=1 and b=2 at first, then b becomes 3 with a
  // untouched, then a is deleted, which leaves b=3.
  EXPECT_EQ(groups_->GroupOf("live")->attributes, (Attributes{{"b", "3"}}));
  auto read = Call<const Attributes&>([&](auto callback) {
    // An empty key list stands for all attributes, in this read as in the deletion below, which
    // leaves the room without any.
    manager_->GetGroupAttributes("live", {}, std::move(callback));
  });
  EXPECT_EQ(read->value(), (Attributes{{"b", "3"}}));
  EXPECT_EQ(write([&](auto callback) {
              manager_->DeleteGroupAttributes("live", {}, std::move(callback));
            }),
            0);
  EXPECT_TRUE(groups_->GroupOf("live")->attributes.empty());
  // Four changes, each told to the three members.
  size_t told = 0;
  for (const GroupService::Notice& notice : groups_->notices()) {
    // Type 6 alone is not enough, since a rename and a new owner are announced with it too. The
    // notice is therefore parsed and counted when its changes carry an attribute.
    jov::standin::GroupTipsNotice tips;
    if (notice.type == 6 && ParseNotice(notice.record, &tips) &&
        tips.info_changes().has_attribute()) {
      ++told;
    }
  }
  EXPECT_EQ(told, 12u);

  // Attributes are the rooms': another group has no key.
  EXPECT_EQ(write([&](auto callback) {
              manager_->UpdateGroupAttributes("team", {{"b", "3"}},
                                              std::move(callback));
            }),
            static_cast<int>(GroupService::kNotGroupMemberCode));
}

}  // namespace
}  // namespace group
}  // namespace im
