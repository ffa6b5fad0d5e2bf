#import "platform/ios/src/v2jov_manager_group.h"

#import <Foundation/Foundation.h>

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
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using Outcome = testing::CallOutcome;

class V2JOVManagerGroupTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    engine_ = std::make_unique<testing::FakeEngine>();
    engine_->set_login_user_id("alice");
    [V2JOVManager resetSharedInstanceForTesting];
  }

  void TearDown() override {
    [V2JOVManager resetSharedInstanceForTesting];
    RunMainQueue();
    engine_.reset();
    ObjCTest::TearDown();
  }

  static V2JOVManager* manager() { return [V2JOVManager sharedInstance]; }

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

  std::unique_ptr<testing::FakeEngine> engine_;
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

}  // namespace
}  // namespace jov
