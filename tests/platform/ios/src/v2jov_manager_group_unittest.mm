#import "platform/ios/src/v2jov_manager_group.h"

#import <Foundation/Foundation.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "tests/platform/ios/support/call_outcome.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/manager_test.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using Outcome = testing::CallOutcome;
using MemberList = std::vector<im::GroupMemberInfo>;

class V2JOVManagerGroupTest : public testing::ManagerTest {
 protected:
  static im::GroupInfo Group(const std::string& group_id) {
    im::GroupInfo info;
    info.group_id = group_id;
    info.group_name = group_id + " name";
    info.group_type = "Private";
    info.add_option = im::GroupAddOption::kAllowAny;
    info.member_count = 3;
    info.group_self_info.role = im::GroupMemberRole::kAdministrator;
    info.group_self_info.message_receive_option =
        im::GroupMessageReceiveOption::kNotReceive;
    return info;
  }

  // A profile with an id whose fields were read from the core, nothing
  // noted.
  static V2JOVGroupInfo* Fetched(const std::string& group_id) {
    return [[[V2JOVGroupInfo alloc]
        initWithGroupInfo:[JOVConvert convertToOCGroupInfo:Group(group_id)]]
        autorelease];
  }
};

TEST_F(V2JOVManagerGroupTest, SearchFieldsAreBits) {
  EXPECT_NSEQ(@1, V2JOV_GROUP_SEARCH_FIELD_GROUP_ID);
  EXPECT_NSEQ(@2, V2JOV_GROUP_SEARCH_FIELD_GROUP_NAME);
}

TEST_F(V2JOVManagerGroupTest, AProfileNotesTheFieldsSet) {
  V2JOVGroupInfo* info = [[[V2JOVGroupInfo alloc] init] autorelease];
  EXPECT_EQ(0u, [info getModifyFlag]);
  EXPECT_EQ(V2JOV_GROUP_ADD_FORBID, info.groupAddOpt);
  EXPECT_EQ(V2JOV_RECEIVE_MESSAGE, info.recvOpt);
  EXPECT_NE(nil, info.customInfo);
  // Fields the service does not change through a profile note nothing.
  info.groupID = @"g1";
  info.groupType = GroupType_Public;
  [info setOwner:@"bob"];
  EXPECT_EQ(0u, [info getModifyFlag]);

  const struct {
    void (^set)(V2JOVGroupInfo* info);
    uint32_t bit;
  } kCases[] = {{^(V2JOVGroupInfo* i){
      i.groupName = @"n";
}
, 0x1
}
, {^(V2JOVGroupInfo* i){
      i.notification = @"n";
}
, 0x2
}
, {^(V2JOVGroupInfo* i){
      i.introduction = @"n";
}
, 0x4
}
, {^(V2JOVGroupInfo* i){
      i.faceURL = @"n";
}
, 0x8
}
, {^(V2JOVGroupInfo* i){
      i.groupAddOpt = V2JOV_GROUP_ADD_ANY;
}
, 0x10
}
, {^(V2JOVGroupInfo* i){
      i.allMuted = YES;
}
, 0x100
}
, {^(V2JOVGroupInfo* i){
      i.customInfo = @{};
}
, 0x200
}
,
}
;
for (const auto& c : kCases) {
  V2JOVGroupInfo* fresh = [[[V2JOVGroupInfo alloc] init] autorelease];
  c.set(fresh);
  EXPECT_EQ(c.bit, [fresh getModifyFlag]);
}

// The add option: public 0 to 2 stored as the core's 1 to 3; another
// value notes the field and keeps what is stored.
const struct {
  NSInteger set;
  int32_t stored;
  NSInteger read;
} kOptions[] = {{V2JOV_GROUP_ADD_FORBID, 1, V2JOV_GROUP_ADD_FORBID},
                {V2JOV_GROUP_ADD_AUTH, 2, V2JOV_GROUP_ADD_AUTH},
                {V2JOV_GROUP_ADD_ANY, 3, V2JOV_GROUP_ADD_ANY},
                {7, 3, V2JOV_GROUP_ADD_ANY}};
for (const auto& c : kOptions) {
  info.groupAddOpt = c.set;
  EXPECT_EQ(c.stored, [info getGroupInfo].groupAddOpt) << c.set;
  EXPECT_EQ(c.read, info.groupAddOpt) << c.set;
}
EXPECT_EQ(0x10u, [info getModifyFlag]);
info.modifyFlag = 0;
EXPECT_EQ(0u, [info getModifyFlag]);

// The service's names of two types read as the interface's.
const struct {
  NSString* stored;
  NSString* read;
} kTypes[] = {{@"Private", GroupType_Work},
              {@"ChatRoom", GroupType_Meeting},
              {@"Public", GroupType_Public},
              {@"AVChatRoom", GroupType_AVChatRoom}};
for (const auto& c : kTypes) {
  [info getGroupInfo].groupType = c.stored;
  EXPECT_NSEQ(c.read, info.groupType);
}

V2JOVGroupInfo* fetched = Fetched("g2");
EXPECT_EQ(0u, [fetched getModifyFlag]);
EXPECT_NSEQ(GroupType_Work, fetched.groupType);
EXPECT_EQ(V2JOV_GROUP_MEMBER_ROLE_ADMIN, fetched.role);
EXPECT_EQ(V2JOV_NOT_RECEIVE_MESSAGE, fetched.recvOpt);
EXPECT_TRUE([[fetched description]
    hasPrefix:@"V2JOVGroupInfo = groupID:g2 groupType:Work groupName:g2 "
              @"name notification:(null)"]);
}

TEST_F(V2JOVManagerGroupTest, ArgumentsThatDoNotDoFailAtOnce) {
  V2JOVGroupInfo* unnamed = [[[V2JOVGroupInfo alloc] init] autorelease];
  unnamed.groupType = GroupType_Work;
  V2JOVGroupInfo* untyped = [[[V2JOVGroupInfo alloc] init] autorelease];
  untyped.groupName = @"tea";
  V2JOVGroupInfo* no_id = [[[V2JOVGroupInfo alloc] init] autorelease];
  no_id.groupName = @"tea";
  V2JOVGroupInfo* unchanged = Fetched("g1");
  NSArray* number_first = @[ @1 ];
  NSArray* number_later = @[ @"g1", @2 ];
  V2JOVGroupSearchParam* no_keywords =
      [[[V2JOVGroupSearchParam alloc] init] autorelease];
  V2JOVGroupSearchParam* six_keywords =
      [[[V2JOVGroupSearchParam alloc] init] autorelease];
  six_keywords.keywordList = @[ @"a", @"b", @"c", @"d", @"e", @"f" ];

  const struct {
    void (^call)(Outcome* outcome);
    const char* failure;
  } kCases[] = {{^(Outcome* o){
      [manager() createGroup:nil
                  memberList:nil
                        succ:o->succ_with<NSString*>()
                        fail:o->fail()];
}
, "6017 invalid info"
}
, {^(Outcome* o){
      [manager() createGroup:unnamed
                  memberList:nil
                        succ:o->succ_with<NSString*>()
                        fail:o->fail()];
}
, "6017 invalid groupName"
}
, {^(Outcome* o){
      [manager() createGroup:untyped
                  memberList:nil
                        succ:o->succ_with<NSString*>()
                        fail:o->fail()];
}
, "6017 invalid groupType"
}
, {^(Outcome* o){
      [manager() getGroupsInfo:nil
                          succ:o->succ_with<NSArray*>()
                          fail:o->fail()];
}
, "6017 groupIDList is nil"
}
, {^(Outcome* o){
      [manager() getGroupsInfo:number_first
                          succ:o->succ_with<NSArray*>()
                          fail:o->fail()];
}
, "6017 invalid groupIDList"
}
, {^(Outcome* o){
      [manager() getGroupsInfo:number_later
                          succ:o->succ_with<NSArray*>()
                          fail:o->fail()];
}
, "6017 invalid groupIDList"
}
, {^(Outcome* o){
      [manager() getGroupsInfo:@[]
                          succ:o->succ_with<NSArray*>()
                          fail:o->fail()];
}
, "6017 empty groupIDList"
}
, {^(Outcome* o){
      [manager() getGroupsInfo:@[ @"" ]
                          succ:o->succ_with<NSArray*>()
                          fail:o->fail()];
}
, "6017 empty groupIDList"
}
, {^(Outcome* o){
      [manager() searchGroups:nil succ:o->succ_with<NSArray*>() fail:o->fail()];
}
, "6017 searchParam is invalid"
}
, {^(Outcome* o){
      [manager() searchGroups:no_keywords
                         succ:o->succ_with<NSArray*>()
                         fail:o->fail()];
}
, "6017 keywordList is invalid"
}
, {^(Outcome* o){
      [manager() searchGroups:six_keywords
                         succ:o->succ_with<NSArray*>()
                         fail:o->fail()];
}
, "6017 keywordList is invalid"
}
, {^(Outcome* o){
      [manager() setGroupInfo:nil succ:o->succ() fail:o->fail()];
}
, "6017 null info"
}
, {^(Outcome* o){
      [manager() setGroupInfo:no_id succ:o->succ() fail:o->fail()];
}
, "6017 invalid groupID"
}
, {^(Outcome* o){
      [manager() setGroupInfo:unchanged succ:o->succ() fail:o->fail()];
}
, "6017 invalid group info"
}
, {^(Outcome* o){
      [manager() setReceiveMessageOpt:@""
                                  opt:V2JOV_RECEIVE_MESSAGE
                                 succ:o->succ()
                                 fail:o->fail()];
}
, "6017 invalid groupID"
}
, {^(Outcome* o){
      [manager() setReceiveMessageOpt:@"g1"
                                  opt:5
                                 succ:o->succ()
                                 fail:o->fail()];
}
, "6017 invalid opt"
}
,
}
;
for (const auto& c : kCases) {
  Outcome outcome;
  c.call(&outcome);
  EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
}
for (const char* name : {"CreateGroup", "GetGroupsInfo", "SearchGroups",
                         "SetGroupInfo", "SetGroupMemberInfo"}) {
  EXPECT_EQ(0u, engine_->CountCalls(name)) << name;
}
}

TEST_F(V2JOVManagerGroupTest, CreateGroupWithMembers) {
  V2JOVGroupInfo* info = [[[V2JOVGroupInfo alloc] init] autorelease];
  info.groupName = @"tea";
  info.groupType = GroupType_Meeting;
  info.introduction = @"a party";
  info.customInfo = @{@"k" : [NSData dataWithBytes:"v" length:1]};
  NSMutableArray* members = [NSMutableArray array];
  const struct {
    NSString* user_id;
    NSInteger role;
  } kMembers[] = {{@"bob", V2JOV_GROUP_MEMBER_ROLE_MEMBER},
                  {nil, V2JOV_GROUP_MEMBER_ROLE_ADMIN},
                  {@"carol", V2JOV_GROUP_MEMBER_ROLE_ADMIN},
                  {@"dave", V2JOV_GROUP_MEMBER_ROLE_SUPER},
                  {@"eve", 100}};
  for (const auto& m : kMembers) {
    V2JOVCreateGroupMemberInfo* member =
        [[[V2JOVCreateGroupMemberInfo alloc] init] autorelease];
    EXPECT_EQ(V2JOV_GROUP_MEMBER_ROLE_MEMBER, member.role);
    member.userID = m.user_id;
    member.role = m.role;
    [members addObject:member];
  }
  Outcome created;
  [manager() createGroup:info
              memberList:members
                    succ:created.succ_with<NSString*>()
                    fail:created.fail()];
  auto [group, sent] = engine_->create_group.last();
  EXPECT_EQ("tea", group.group_name);
  EXPECT_EQ("Meeting", group.group_type);
  EXPECT_EQ("", group.group_id);
  EXPECT_EQ("a party", group.introduction);
  EXPECT_EQ("v", group.custom_info["k"]);
  // The add option was never set: the service's default, not "forbid".
  EXPECT_EQ(im::GroupAddOption{}, group.add_option);
  ASSERT_EQ(4u, sent.size());
  EXPECT_EQ("bob", sent[0].user_id);
  EXPECT_EQ(im::GroupMemberRole{}, sent[0].role);
  EXPECT_EQ(im::GroupMemberRole::kAdministrator, sent[1].role);
  EXPECT_EQ(im::GroupMemberRole::kOwner, sent[2].role);
  EXPECT_EQ("eve", sent[3].user_id);
  EXPECT_EQ(im::GroupMemberRole{}, sent[3].role);
  RunOnOtherThread(
      [&] { engine_->create_group.Complete(0, "OK", std::string("@TGS#2")); });
  RunMainQueue();
  EXPECT_NSEQ(@"@TGS#2", created.result);

  // The new group's id is the core's text as it is, even empty.
  Outcome unnamed;
  [manager() createGroup:info
              memberList:nil
                    succ:unnamed.succ_with<NSString*>()
                    fail:unnamed.fail()];
  engine_->create_group.Complete(0, "OK", std::string());
  RunMainQueue();
  EXPECT_EQ(1, unnamed.successes);
  EXPECT_NSEQ(@"", unnamed.result);

  // A chosen option goes; an empty name is the core's to refuse.
  info.groupName = @"";
  info.groupID = @"g9";
  info.groupAddOpt = V2JOV_GROUP_ADD_AUTH;
  Outcome refused;
  [manager() createGroup:info
              memberList:nil
                    succ:refused.succ_with<NSString*>()
                    fail:refused.fail()];
  std::tie(group, sent) = engine_->create_group.last();
  EXPECT_EQ("g9", group.group_id);
  EXPECT_EQ(im::GroupAddOption::kNeedAuthentication, group.add_option);
  EXPECT_TRUE(sent.empty());
  engine_->create_group.Complete(6017, "invalid group_name", std::string());
  RunMainQueue();
  EXPECT_THAT(refused.failures, ElementsAre("6017 invalid group_name"));
}

TEST_F(V2JOVManagerGroupTest, JoinedGroupsProfilesAndSearch) {
  Outcome joined;
  [manager() getJoinedGroupList:joined.succ_with<NSArray*>()
                           fail:joined.fail()];
  RunOnOtherThread([&] {
    engine_->get_joined_group_list.Complete(
        0, "OK", std::vector<im::GroupInfo>{Group("g1"), Group("g2")});
  });

  Outcome read;
  [manager() getGroupsInfo:@[ @"g1", @"", @"g1", @"g3" ]
                      succ:read.succ_with<NSArray*>()
                      fail:read.fail()];
  EXPECT_THAT(engine_->get_groups_info.last(), ElementsAre("g1", "g1", "g3"));
  std::vector<im::GroupInfoGetResult> results(2);
  results[0].group_id = "g1";
  results[0].group_info = Group("g1");
  results[1].group_id = "g3";
  results[1].result_code = 10010;
  results[1].result_info = "group not found";
  RunOnOtherThread(
      [&] { engine_->get_groups_info.Complete(0, "OK", results); });

  V2JOVGroupSearchParam* param =
      [[[V2JOVGroupSearchParam alloc] init] autorelease];
  param.keywordList = @[ @"", @"tea" ];
  NSArray* fields = @[ V2JOV_GROUP_SEARCH_FIELD_GROUP_NAME, @"x", @3 ];
  param.searchFieldList = fields;
  Outcome found;
  [manager() searchGroups:param
                     succ:found.succ_with<NSArray*>()
                     fail:found.fail()];
  const im::GroupSearchParam search = engine_->search_groups.last();
  EXPECT_THAT(search.keyword_list, ElementsAre("tea"));
  EXPECT_THAT(search.search_field_list, ElementsAre(2u, 3u));
  engine_->search_groups.Complete(6017, "search field is invalid",
                                  std::vector<im::GroupInfo>());
  RunMainQueue();

  ASSERT_EQ(2u, [joined.result count]);
  V2JOVGroupInfo* first = [joined.result objectAtIndex:0];
  EXPECT_NSEQ(@"g1", first.groupID);
  EXPECT_EQ(V2JOV_GROUP_ADD_ANY, first.groupAddOpt);
  EXPECT_EQ(3u, first.memberCount);
  ASSERT_EQ(2u, [read.result count]);
  V2JOVGroupInfoResult* found_group = [read.result objectAtIndex:0];
  EXPECT_EQ(0, found_group.resultCode);
  EXPECT_NSEQ(@"", found_group.resultMsg);  // The core's empty text.
  EXPECT_NSEQ(@"g1 name", found_group.info.groupName);
  V2JOVGroupInfoResult* missing = [read.result objectAtIndex:1];
  EXPECT_EQ(10010, missing.resultCode);
  EXPECT_NSEQ(@"group not found", missing.resultMsg);
  EXPECT_THAT(found.failures, ElementsAre("6017 search field is invalid"));
}

TEST_F(V2JOVManagerGroupTest, SetGroupInfoSendsTheNotedFields) {
  V2JOVGroupInfo* info = Fetched("g1");
  info.notification = @"quiet please";
  info.allMuted = YES;
  Outcome changed;
  [manager() setGroupInfo:info succ:changed.succ() fail:changed.fail()];
  const im::GroupInfoModifyParam param = engine_->set_group_info.last();
  EXPECT_EQ(0x102u, param.modify_flag);
  EXPECT_EQ("g1", param.group_info.group_id);
  EXPECT_EQ("quiet please", param.group_info.notification);
  EXPECT_TRUE(param.group_info.is_all_shutup);
  // Every field travels; the flag says which count.
  EXPECT_EQ("g1 name", param.group_info.group_name);
  engine_->set_group_info.Complete(10007, "no permission");
  RunMainQueue();
  EXPECT_THAT(changed.failures, ElementsAre("10007 no permission"));

  const struct {
    NSInteger opt;
    im::GroupMessageReceiveOption core;
  } kOptions[] = {
      {V2JOV_RECEIVE_MESSAGE, im::GroupMessageReceiveOption::kAutoReceive},
      {V2JOV_NOT_RECEIVE_MESSAGE, im::GroupMessageReceiveOption::kNotReceive},
      {V2JOV_RECEIVE_NOT_NOTIFY_MESSAGE,
       im::GroupMessageReceiveOption::kReceiveWithNoOfflinePush},
  };
  for (const auto& c : kOptions) {
    Outcome set;
    [manager() setReceiveMessageOpt:@"g1"
                                opt:c.opt
                               succ:set.succ()
                               fail:set.fail()];
    const im::GroupMemberInfoModifyParam member =
        engine_->set_group_member_info.last();
    EXPECT_EQ(0x1u, member.modify_flag);
    EXPECT_EQ("g1", member.member_info.group_id);
    EXPECT_EQ("alice", member.member_info.user_id);
    EXPECT_EQ(c.core, member.member_info.message_receive_option);
    engine_->set_group_member_info.Complete(0, "OK");
    RunMainQueue();
    EXPECT_EQ(1, set.successes);
  }
}

// ---- Members ----

im::GroupMemberInfo Member(const std::string& user_id) {
  im::GroupMemberInfo member;
  member.user_id = user_id;
  member.name_card = user_id + " card";
  member.role = im::GroupMemberRole::kMember;
  return member;
}

TEST_F(V2JOVManagerGroupTest, MemberSearchFieldsAreBits) {
  EXPECT_NSEQ(@1, V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_USER_ID);
  EXPECT_NSEQ(@2, V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_NICK_NAME);
  EXPECT_NSEQ(@4, V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_REMARK);
  EXPECT_NSEQ(@8, V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_NAME_CARD);
}

TEST_F(V2JOVManagerGroupTest, MemberOperationsRefuseWhatDoesNotDo) {
  NSArray* number_first = @[ @1 ];
  NSArray* number_later = @[ @"bob", @1 ];
  NSArray* only_empty = @[ @"" ];
  V2JOVGroupMemberSearchParam* no_keywords =
      [[[V2JOVGroupMemberSearchParam alloc] init] autorelease];
  V2JOVGroupMemberFullInfo* unchanged =
      [[[V2JOVGroupMemberFullInfo alloc] init] autorelease];
  const struct {
    void (^call)(Outcome* outcome);
    const char* failure;
  } kCases[] = {{^(Outcome* o){
      [manager() getGroupMemberList:@""
                             filter:0
                            nextSeq:0
                               succ:nil
                               fail:o->fail()];
}
, "6017 invalid groupID"
}
, {^(Outcome* o){
      [manager() getGroupMembersInfo:@"g1"
                          memberList:nil
                                succ:nil
                                fail:o->fail()];
}
, "6017 memberList is nil"
}
, {^(Outcome* o){
      [manager() getGroupMembersInfo:@"g1"
                          memberList:number_first
                                succ:nil
                                fail:o->fail()];
}
, "6017 invalid memberList"
}
, {^(Outcome* o){
      [manager() getGroupMembersInfo:@"g1"
                          memberList:only_empty
                                succ:nil
                                fail:o->fail()];
}
, "6017 empty memberList"
}
, {^(Outcome* o){
      [manager() searchGroupMembers:nil succ:nil fail:o->fail()];
}
, "6017 invalid searchParam"
}
, {^(Outcome* o){
      [manager() searchGroupMembers:no_keywords succ:nil fail:o->fail()];
}
, "6017 invalid keywordList"
}
, {^(Outcome* o){
      [manager() setGroupMemberInfo:nil info:unchanged succ:nil fail:o->fail()];
}
, "6017 invalid groupID"
}
, {^(Outcome* o){
      [manager() setGroupMemberInfo:@"g1" info:nil succ:nil fail:o->fail()];
}
, "6017 null info"
}
, {^(Outcome* o){
      [manager() setGroupMemberInfo:@"g1"
                               info:unchanged
                               succ:nil
                               fail:o->fail()];
}
, "6017 invalid member info"
}
, {^(Outcome* o){
      [manager() muteGroupMember:@"g1"
                          member:@""
                        muteTime:60
                            succ:nil
                            fail:o->fail()];
}
, "6017 invalid userID"
}
, {^(Outcome* o){
      [manager() inviteUserToGroup:@"g1" userList:nil succ:nil fail:o->fail()];
}
, "6017 invalid memberList"
}
, {^(Outcome* o){
      [manager() inviteUserToGroup:@"g1"
                          userList:number_later
                              succ:nil
                              fail:o->fail()];
}
, "6017 invalid userList"
}
, {^(Outcome* o){
      [manager() inviteUserToGroup:@"g1" userList:@[] succ:nil fail:o->fail()];
}
, "6017 empty memberList"
}
, {^(Outcome* o){
      [manager() kickGroupMember:nil
                      memberList:@[ @"bob" ]
                          reason:nil
                            succ:nil
                            fail:o->fail()];
}
, "6017 invalid groupID"
}
, {^(Outcome* o){
      [manager() kickGroupMember:@"g1"
                      memberList:nil
                          reason:nil
                            succ:nil
                            fail:o->fail()];
}
, "6017 memberList is nil"
}
, {^(Outcome* o){
      [manager() kickGroupMember:@"g1"
                      memberList:number_later
                          reason:nil
                            succ:nil
                            fail:o->fail()];
}
, "6017 invalid memberList"
}
, {^(Outcome* o){
      [manager() setGroupMemberRole:@"g1"
                             member:nil
                            newRole:V2JOV_GROUP_MEMBER_ROLE_ADMIN
                               succ:nil
                               fail:o->fail()];
}
, "6017 invalid userID"
}
, {^(Outcome* o){
      [manager() setGroupMemberRole:@"g1"
                             member:@"bob"
                            newRole:100
                               succ:nil
                               fail:o->fail()];
}
, "6017 invalid role"
}
, {^(Outcome* o){
      [manager() transferGroupOwner:@"g1" member:@"" succ:nil fail:o->fail()];
}
, "6017 invalid userID"
}
,
}
;
for (const auto& c : kCases) {
  Outcome outcome;
  c.call(&outcome);
  EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
}
for (const char* name :
     {"GetGroupMemberList", "GetGroupMembersInfo", "SearchGroupMembers",
      "SetGroupMemberInfo", "InviteGroupMembers", "DeleteGroupMembers",
      "SetGroupOwner"}) {
  EXPECT_EQ(0u, engine_->CountCalls(name)) << name;
}
}

TEST_F(V2JOVManagerGroupTest, MemberPagesByFilterAndCursor) {
  const struct {
    NSInteger filter;
    im::GroupMemberFilterFlag core;
  } kFilters[] = {
      {V2JOV_GROUP_MEMBER_FILTER_ALL, im::GroupMemberFilterFlag::kAll},
      {V2JOV_GROUP_MEMBER_FILTER_OWNER, im::GroupMemberFilterFlag::kOwner},
      {V2JOV_GROUP_MEMBER_FILTER_ADMIN,
       im::GroupMemberFilterFlag::kAdministrator},
      {V2JOV_GROUP_MEMBER_FILTER_COMMON, im::GroupMemberFilterFlag::kCommon},
      {3, im::GroupMemberFilterFlag{}},
      {9, im::GroupMemberFilterFlag{}},
  };
  for (const auto& c : kFilters) {
    [manager() getGroupMemberList:@"g1"
                           filter:c.filter
                          nextSeq:42
                             succ:nil
                             fail:nil];
    const auto [group_id, filter, cursor] =
        engine_->get_group_member_list.last();
    EXPECT_EQ("g1", group_id);
    EXPECT_EQ(c.core, filter) << c.filter;
    EXPECT_EQ(42u, cursor);
    engine_->get_group_member_list.Complete(0, "OK", uint64_t{0}, MemberList());
  }

  __block uint64_t next_seq = 0;
  __block NSArray* page = nil;
  [manager() getGroupMemberList:@"g1"
                         filter:V2JOV_GROUP_MEMBER_FILTER_ALL
                        nextSeq:0
                           succ:^(uint64_t seq, NSArray* members) {
                             next_seq = seq;
                             page = [members retain];
                           }
                           fail:nil];
  RunOnOtherThread([&] {
    uint64_t cursor = 77;
    engine_->get_group_member_list.Complete(
        0, "OK", cursor, MemberList{Member("bob"), Member("carol")});
    cursor = 0;  // Gone once the core's call returned.
  });
  EXPECT_EQ(nil, page);
  RunMainQueue();
  EXPECT_EQ(77u, next_seq);
  ASSERT_EQ(2u, [page count]);
  V2JOVGroupMemberFullInfo* bob = [page objectAtIndex:0];
  EXPECT_TRUE([bob isKindOfClass:[V2JOVGroupMemberFullInfo class]]);
  EXPECT_NSEQ(@"bob card", bob.nameCard);
  EXPECT_EQ(V2JOV_GROUP_MEMBER_ROLE_MEMBER, bob.role);
  [page release];

  Outcome refused;
  [manager() getGroupMemberList:@"room"
                         filter:V2JOV_GROUP_MEMBER_FILTER_ADMIN
                        nextSeq:0
                           succ:nil
                           fail:refused.fail()];
  engine_->get_group_member_list.Complete(
      6017, "AVChatRoom not support admin role", uint64_t{0}, MemberList());
  RunMainQueue();
  EXPECT_THAT(refused.failures,
              ElementsAre("6017 AVChatRoom not support admin role"));
}

TEST_F(V2JOVManagerGroupTest, MembersByIdAndBySearch) {
  Outcome read;
  [manager() getGroupMembersInfo:@"g1"
                      memberList:@[ @"bob", @"", @"bob" ]
                            succ:read.succ_with<NSArray*>()
                            fail:read.fail()];
  const auto [group_id, user_ids] = engine_->get_group_members_info.last();
  EXPECT_EQ("g1", group_id);
  EXPECT_THAT(user_ids, ElementsAre("bob", "bob"));
  RunOnOtherThread([&] {
    engine_->get_group_members_info.Complete(0, "OK",
                                             MemberList{Member("bob")});
  });

  V2JOVGroupMemberSearchParam* param =
      [[[V2JOVGroupMemberSearchParam alloc] init] autorelease];
  param.groupIDList = @[ @"", @"g1", @"g2" ];
  // No upper bound here: the core counts the keywords left after trimming.
  param.keywordList = @[ @"b", @"", @"c", @"d", @"e", @"f", @"g" ];
  param.searchFieldList = @[ V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_NAME_CARD ];
  Outcome found;
  [manager() searchGroupMembers:param
                           succ:found.succ_with<NSArray*>()
                           fail:found.fail()];
  const im::GroupMemberSearchParam search =
      engine_->search_group_members.last();
  EXPECT_THAT(search.group_id_list, ElementsAre("g1", "g2"));
  EXPECT_THAT(search.keyword_list, ElementsAre("b", "c", "d", "e", "f", "g"));
  EXPECT_THAT(search.search_field_list, ElementsAre(8u));
  const std::map<std::string, MemberList> matches = {
      {"", MemberList{Member("x")}},
      {"g1", MemberList{Member("bob"), Member("bea")}},
      {"g2", MemberList()},
  };
  RunOnOtherThread(
      [&] { engine_->search_group_members.Complete(0, "OK", matches); });
  RunMainQueue();

  ASSERT_EQ(1u, [read.result count]);
  EXPECT_NSEQ(@"bob", [[read.result firstObject] userID]);
  // Only groups with an id and a match.
  NSArray* groups = found.result;
  ASSERT_EQ(1u, [groups count]);
  NSDictionary* g1 = [groups firstObject];
  ASSERT_EQ(1u, [g1 count]);
  NSArray* members = [g1 objectForKey:@"g1"];
  ASSERT_EQ(2u, [members count]);
  EXPECT_NSEQ(@"bea", [[members objectAtIndex:1] userID]);

  Outcome none;
  [manager() searchGroupMembers:param
                           succ:none.succ_with<NSArray*>()
                           fail:none.fail()];
  engine_->search_group_members.Complete(
      0, "OK", std::map<std::string, MemberList>{{"g2", MemberList()}});
  RunMainQueue();
  ASSERT_EQ(1, none.successes);
  EXPECT_EQ(0u, [none.result count]);
}

TEST_F(V2JOVManagerGroupTest, MemberChangesCarryTheirFlag) {
  V2JOVGroupMemberFullInfo* bob = [[[V2JOVGroupMemberFullInfo alloc]
      initWithGroupMemberInfo:[JOVConvert
                                  convertToOCGroupMemberInfo:Member("bob")]]
      autorelease];
  bob.nameCard = @"Bobby";
  [manager() setGroupMemberInfo:@"g1" info:bob succ:nil fail:nil];
  im::GroupMemberInfoModifyParam param = engine_->set_group_member_info.last();
  EXPECT_EQ(0x8u, param.modify_flag);
  EXPECT_EQ("g1", param.member_info.group_id);
  EXPECT_EQ("bob", param.member_info.user_id);
  EXPECT_EQ("Bobby", param.member_info.name_card);

  [manager() muteGroupMember:@"g1"
                      member:@"bob"
                    muteTime:600
                        succ:nil
                        fail:nil];
  param = engine_->set_group_member_info.last();
  EXPECT_EQ(0x4u, param.modify_flag);
  EXPECT_EQ("bob", param.member_info.user_id);
  EXPECT_EQ(600u, param.member_info.shutup_time);

  const struct {
    NSInteger role;
    im::GroupMemberRole core;
  } kRoles[] = {
      {V2JOV_GROUP_MEMBER_ROLE_MEMBER, im::GroupMemberRole::kMember},
      {V2JOV_GROUP_MEMBER_ROLE_ADMIN, im::GroupMemberRole::kAdministrator},
      {V2JOV_GROUP_MEMBER_ROLE_SUPER, im::GroupMemberRole::kOwner},
  };
  for (const auto& c : kRoles) {
    [manager() setGroupMemberRole:@"g1"
                           member:@"bob"
                          newRole:c.role
                             succ:nil
                             fail:nil];
    param = engine_->set_group_member_info.last();
    EXPECT_EQ(0x2u, param.modify_flag);
    EXPECT_EQ(c.core, param.member_info.role);
  }

  Outcome transferred;
  [manager() transferGroupOwner:@"g1"
                         member:@"bob"
                           succ:transferred.succ()
                           fail:transferred.fail()];
  EXPECT_EQ(std::make_tuple(std::string("g1"), std::string("bob")),
            engine_->set_group_owner.last());
  engine_->set_group_owner.Complete(6017, "new owner userid is invalid");
  RunMainQueue();
  EXPECT_THAT(transferred.failures,
              ElementsAre("6017 new owner userid is invalid"));
  EXPECT_EQ(5u, engine_->set_group_member_info.waiting());
}

TEST_F(V2JOVManagerGroupTest, InviteAndKickAnswerPerUser) {
  Outcome invited;
  [manager() inviteUserToGroup:@"g1"
                      userList:@[ @"bob", @"", @"carol" ]
                          succ:invited.succ_with<NSArray*>()
                          fail:invited.fail()];
  auto [group_id, user_ids, text] = engine_->invite_group_members.last();
  EXPECT_EQ("g1", group_id);
  EXPECT_THAT(user_ids, ElementsAre("bob", "carol"));
  EXPECT_EQ("", text);
  std::vector<im::GroupMemberOperationResult> results(5);
  for (int i = 0; i < 5; ++i) {
    results[i].user_id = "u" + std::to_string(i);
    results[i].result = i == 4 ? 9 : i + 1;
  }
  RunOnOtherThread(
      [&] { engine_->invite_group_members.Complete(0, "OK", results); });

  // The reason goes to the service with the removal.
  Outcome kicked;
  [manager() kickGroupMember:@"g1"
                  memberList:@[ @"bob" ]
                      reason:@"spam"
                        succ:kicked.succ_with<NSArray*>()
                        fail:kicked.fail()];
  std::tie(group_id, user_ids, text) = engine_->delete_group_members.last();
  EXPECT_THAT(user_ids, ElementsAre("bob"));
  EXPECT_EQ("spam", text);
  engine_->delete_group_members.Complete(
      6014, "not login", std::vector<im::GroupMemberOperationResult>());
  RunMainQueue();

  NSArray* list = invited.result;
  ASSERT_EQ(5u, [list count]);
  const NSInteger kPublic[] = {0, 1, 2, 3, 0};
  for (size_t i = 0; i < 5; ++i) {
    V2JOVGroupMemberOperationResult* entry = [list objectAtIndex:i];
    EXPECT_EQ(kPublic[i], entry.result) << i;
  }
  EXPECT_NSEQ(@"V2JOVGroupMemberOperationResult = userID:u1 result:1",
              [[list objectAtIndex:1] description]);
  EXPECT_THAT(kicked.failures, ElementsAre("6014 not login"));
}

// ---- Attributes, online counts and join applications ----

TEST_F(V2JOVManagerGroupTest, AttributesAndApplicationsRefuseWhatDoesNotDo) {
  NSDictionary* number_value = @{@"k" : @1};
  const struct {
    void (^call)(Outcome* outcome);
    const char* failure;
  } kCases[] = {{^(Outcome* o){
      [manager() initGroupAttributes:@""
                          attributes:@{@"k" : @"v"}
                                succ:nil
                                fail:o->fail()];
}
, "6017 invalid groupID"
}
, {^(Outcome* o){
      [manager() initGroupAttributes:@"room"
                          attributes:nil
                                succ:nil
                                fail:o->fail()];
}
, "6017 invalid attributes"
}
, {^(Outcome* o){
      [manager() setGroupAttributes:@"room"
                         attributes:@{}
                               succ:nil
                               fail:o->fail()];
}
, "6017 invalid attributes"
}
, {^(Outcome* o){
      [manager() setGroupAttributes:@"room"
                         attributes:number_value
                               succ:nil
                               fail:o->fail()];
}
, "6017 invalid attributes"
}
, {^(Outcome* o){
      [manager() deleteGroupAttributes:nil keys:nil succ:nil fail:o->fail()];
}
, "6017 invalid groupID"
}
, {^(Outcome* o){
      [manager() getGroupAttributes:@"" keys:nil succ:nil fail:o->fail()];
}
, "6017 invalid groupID"
}
, {^(Outcome* o){
      [manager() getGroupOnlineMemberCount:@"" succ:nil fail:o->fail()];
}
, "6017 invalid groupID"
}
, {^(Outcome* o){
      [manager() acceptGroupApplication:nil reason:nil succ:nil fail:o->fail()];
}
, "6017 invalid application"
}
, {^(Outcome* o){
      [manager() refuseGroupApplication:nil
                                 reason:@"no"
                                   succ:nil
                                   fail:o->fail()];
}
, "6017 invalid application"
}
,
}
;
for (const auto& c : kCases) {
  Outcome outcome;
  c.call(&outcome);
  EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
}
for (const char* name :
     {"InitGroupAttributes", "UpdateGroupAttributes", "DeleteGroupAttributes",
      "GetGroupAttributes", "GetGroupOnlineMemberCount",
      "ResponseGroupApplication"}) {
  EXPECT_EQ(0u, engine_->CountCalls(name)) << name;
}
}

TEST_F(V2JOVManagerGroupTest, AttributesAndTheOnlineCount) {
  [manager() initGroupAttributes:@"room"
                      attributes:@{@"topic" : @"tea", @"seat" : @""}
                            succ:nil
                            fail:nil];
  auto [group_id, attributes] = engine_->init_group_attributes.last();
  EXPECT_EQ("room", group_id);
  EXPECT_EQ(
      (std::map<std::string, std::string>{{"seat", ""}, {"topic", "tea"}}),
      attributes);
  Outcome updated;
  [manager() setGroupAttributes:@"room"
                     attributes:@{@"topic" : @"cake"}
                           succ:updated.succ()
                           fail:updated.fail()];
  std::tie(group_id, attributes) = engine_->update_group_attributes.last();
  EXPECT_EQ((std::map<std::string, std::string>{{"topic", "cake"}}),
            attributes);
  engine_->update_group_attributes.Complete(8511,
                                            "api call exceeds frequency limit");

  // No keys name every attribute.
  [manager() deleteGroupAttributes:@"room" keys:nil succ:nil fail:nil];
  EXPECT_EQ(std::make_tuple(std::string("room"), std::vector<std::string>()),
            engine_->delete_group_attributes.last());
  [manager() deleteGroupAttributes:@"room"
                              keys:@[ @"topic", @"seat" ]
                              succ:nil
                              fail:nil];
  EXPECT_EQ(std::make_tuple(std::string("room"),
                            std::vector<std::string>{"topic", "seat"}),
            engine_->delete_group_attributes.last());

  Outcome read;
  [manager() getGroupAttributes:@"room"
                           keys:nil
                           succ:read.succ_with<NSMutableDictionary*>()
                           fail:read.fail()];
  // Texts are UTF-8 both ways; an empty key names nothing.
  const std::map<std::string, std::string> stored = {
      {"", "lost"}, {"caf\xC3\xA9", "cr\xC3\xA8me"}, {"seat", ""}};
  RunOnOtherThread(
      [&] { engine_->get_group_attributes.Complete(0, "OK", stored); });

  __block uint32_t online = 0;
  [manager() getGroupOnlineMemberCount:@"room"
                                  succ:^(uint32_t count) {
                                    online = count;
                                  }
                                  fail:nil];
  EXPECT_EQ("room", engine_->get_group_online_member_count.last());
  RunOnOtherThread([&] {
    engine_->get_group_online_member_count.Complete(0, "OK", 4000000000u);
  });
  EXPECT_EQ(0u, online);
  RunMainQueue();
  EXPECT_EQ(4000000000u, online);
  EXPECT_THAT(updated.failures,
              ElementsAre("8511 api call exceeds frequency limit"));
  NSDictionary* values = read.result;
  EXPECT_EQ(2u, [values count]);
  EXPECT_NSEQ(@"cr\u00E8me", [values objectForKey:@"caf\u00E9"]);
  EXPECT_NSEQ(@"", [values objectForKey:@"seat"]);
}

TEST_F(V2JOVManagerGroupTest, JoinApplicationsAreAnsweredAsReceived) {
  V2JOVGroupApplication* made =
      [[[V2JOVGroupApplication alloc] init] autorelease];
  EXPECT_EQ(V2JOV_GROUP_APPLICATION_HANDLE_RESULT_NONE, made.handleResult);
  // The setters write the core's numbers through.
  const struct {
    NSInteger get_type, handle_status, handle_result;
    int32_t core_type, core_status, core_result;
  } kFields[] = {
      {0, 0, 0, 1, 1, 2},
      {1, 2, 1, 2, 3, 1},
      {5, 7, 9, 0, 0, 0},
  };
  for (const auto& c : kFields) {
    made.getType = c.get_type;
    made.handleStatus = c.handle_status;
    made.handleResult = c.handle_result;
    JOVGroupApplication* record = [made getGroupApplication];
    EXPECT_EQ(c.core_type, record.getType);
    EXPECT_EQ(c.core_status, record.handleStatus);
    EXPECT_EQ(c.core_result, record.handleResult);
  }

  Outcome listed;
  [manager()
      getGroupApplicationList:listed.succ_with<V2JOVGroupApplicationResult*>()
                         fail:listed.fail()];
  std::vector<im::GroupApplication> applications(2);
  applications[0].group_id = "tea";
  applications[0].from_user_id = "bob";
  applications[0].to_user_id = "alice";
  applications[0].request_time = 1700000000;
  applications[0].request_message = "let me in";
  applications[0].application_type = im::GroupApplicationType::kJoin;
  applications[0].response_status = im::GroupResponseStatus::kUnhandled;
  applications[0].authentication = "auth";
  applications[1].application_type = im::GroupApplicationType::kInvite;
  applications[1].response_status = im::GroupResponseStatus::kHandledByOther;
  applications[1].response_type = im::GroupResponseType::kRefuse;
  RunOnOtherThread([&] {
    engine_->get_group_application_list.Complete(0, "OK", uint64_t{9},
                                                 uint64_t{2}, applications);
  });
  RunMainQueue();
  V2JOVGroupApplicationResult* result = listed.result;
  EXPECT_EQ(2u, result.unreadCount);
  ASSERT_EQ(2u, [result.applicationList count]);
  V2JOVGroupApplication* bob = [result.applicationList objectAtIndex:0];
  EXPECT_NSEQ(@"tea", bob.groupID);
  EXPECT_NSEQ(@"bob", bob.fromUser);
  EXPECT_EQ(1700000000u, bob.addTime);
  EXPECT_EQ(V2JOV_GROUP_JOIN_APPLICATION_NEED_APPROVED_BY_ADMIN, bob.getType);
  EXPECT_EQ(V2JOV_GROUP_APPLICATION_HANDLE_STATUS_UNHANDLED, bob.handleStatus);
  // Not answered yet: neither agreed nor refused.
  EXPECT_EQ(V2JOV_GROUP_APPLICATION_HANDLE_RESULT_NONE, bob.handleResult);
  V2JOVGroupApplication* invite = [result.applicationList objectAtIndex:1];
  EXPECT_EQ(V2JOV_GROUP_INVITE_APPLICATION_NEED_APPROVED_BY_INVITEE,
            invite.getType);
  EXPECT_EQ(V2JOV_GROUP_APPLICATION_HANDLE_STATUS_HANDLED_BY_OTHER,
            invite.handleStatus);
  EXPECT_EQ(V2JOV_GROUP_APPLICATION_HANDLE_RESULT_REFUSE, invite.handleResult);

  const struct {
    bool accept;
    NSString* reason;
    im::GroupResponseType answer;
    const char* message;
  } kAnswers[] = {
      {true, nil, im::GroupResponseType::kAgree, ""},
      {false, @"full", im::GroupResponseType::kRefuse, "full"},
  };
  for (const auto& c : kAnswers) {
    Outcome answered;
    if (c.accept) {
      [manager() acceptGroupApplication:bob
                                 reason:c.reason
                                   succ:answered.succ()
                                   fail:answered.fail()];
    } else {
      [manager() refuseGroupApplication:bob
                                 reason:c.reason
                                   succ:answered.succ()
                                   fail:answered.fail()];
    }
    const im::GroupApplication sent =
        engine_->response_group_application.last();
    EXPECT_EQ(c.answer, sent.response_type);
    EXPECT_EQ(c.message, sent.response_message);
    EXPECT_EQ("tea", sent.group_id);
    EXPECT_EQ("bob", sent.from_user_id);
    EXPECT_EQ(im::GroupApplicationType::kJoin, sent.application_type);
    EXPECT_EQ("auth", sent.authentication);
    engine_->response_group_application.Complete(0, "OK");
    RunMainQueue();
    EXPECT_EQ(1, answered.successes);
  }
  // Answering does not change the application.
  EXPECT_EQ(V2JOV_GROUP_APPLICATION_HANDLE_RESULT_NONE, bob.handleResult);

  Outcome running;
  [manager()
      getGroupApplicationList:running.succ_with<V2JOVGroupApplicationResult*>()
                         fail:running.fail()];
  engine_->get_group_application_list.Complete(
      6015, "last request is running", uint64_t{0}, uint64_t{0},
      std::vector<im::GroupApplication>());
  Outcome read;
  [manager() setGroupApplicationRead:read.succ() fail:read.fail()];
  engine_->set_group_application_list_read.Complete(0, "OK");
  RunMainQueue();
  EXPECT_THAT(running.failures, ElementsAre("6015 last request is running"));
  EXPECT_EQ(1, read.successes);
}

}  // namespace
}  // namespace jov
