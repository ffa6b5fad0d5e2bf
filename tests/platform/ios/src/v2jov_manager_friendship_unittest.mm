#import "platform/ios/src/v2jov_manager_friendship.h"

#import <Foundation/Foundation.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "tests/platform/ios/support/call_outcome.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/manager_test.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using Outcome = testing::CallOutcome;

class V2JOVManagerFriendshipTest : public testing::ManagerTest {
 protected:
  static im::FriendInfo Friend(const std::string& user_id,
                               const std::string& remark) {
    im::FriendInfo info;
    info.user_id = user_id;
    info.nick_name = user_id + " nick";
    info.remark = remark;
    info.friend_groups.insert("family");
    return info;
  }
};

TEST_F(V2JOVManagerFriendshipTest, SearchFieldsAreBits) {
  EXPECT_NSEQ(@1, V2JOV_FRIEND_SEARCH_FIELD_USER_ID);
  EXPECT_NSEQ(@2, V2JOV_FRIEND_SEARCH_FIELD_NICK_NAME);
  EXPECT_NSEQ(@4, V2JOV_FRIEND_SEARCH_FIELD_REMARK);
}

TEST_F(V2JOVManagerFriendshipTest, AFriendMadeByInitIsEmpty) {
  V2JOVFriendInfo* info = [[[V2JOVFriendInfo alloc] init] autorelease];
  EXPECT_EQ(nil, info.userID);
  EXPECT_EQ(nil, info.friendRemark);
  EXPECT_EQ(0u, [info.friendGroups count]);
  EXPECT_NE(nil, info.friendCustomInfo);
  EXPECT_EQ(0u, [info.friendCustomInfo count]);
  EXPECT_NE(nil, info.userFullInfo);
  // Each read of the profile is a new object around the same record.
  EXPECT_NE(info.userFullInfo, info.userFullInfo);
  EXPECT_EQ([info.userFullInfo getUserFullInfo],
            [info getFriendInfo].userFullInfo);
}

TEST_F(V2JOVManagerFriendshipTest, ArgumentsThatDoNotDoFailAtOnce) {
  V2JOVFriendInfo* unnamed = [[[V2JOVFriendInfo alloc] init] autorelease];
  unnamed.friendRemark = @"changed";
  V2JOVFriendInfo* empty_id = [[[V2JOVFriendInfo alloc] init] autorelease];
  empty_id.userID = @"";
  empty_id.friendRemark = @"changed";
  V2JOVFriendInfo* unchanged = [[[V2JOVFriendInfo alloc] init] autorelease];
  unchanged.userID = @"bob";
  V2JOVFriendSearchParam* no_keywords =
      [[[V2JOVFriendSearchParam alloc] init] autorelease];
  V2JOVFriendSearchParam* six_keywords =
      [[[V2JOVFriendSearchParam alloc] init] autorelease];
  six_keywords.keywordList = @[ @"a", @"", @"", @"", @"", @"" ];
  NSArray* number_first = @[ @1 ];
  NSArray* number_later = @[ @"bob", @2 ];

  const struct {
    void (^call)(Outcome* outcome);
    const char* failure;
  } kCases[] = {{^(Outcome* o){
      [manager() getFriendsInfo:nil
                           succ:o->succ_with<NSArray*>()
                           fail:o->fail()];
}
, "6017 userIDList is nil"
}
, {^(Outcome* o){
      [manager() getFriendsInfo:@[]
                           succ:o->succ_with<NSArray*>()
                           fail:o->fail()];
}
, "6017 userIDList is nil"
}
, {^(Outcome* o){
      [manager() getFriendsInfo:number_first
                           succ:o->succ_with<NSArray*>()
                           fail:o->fail()];
}
, "6017 invalid userIDList"
}
,
    // A later entry that is not a string is refused too.
    {^(Outcome* o){
        [manager() getFriendsInfo:number_later
                             succ:o->succ_with<NSArray*>()
                             fail:o->fail()];
}
, "6017 invalid userIDList"
}
, {^(Outcome* o){
      [manager() setFriendInfo:nil succ:o->succ() fail:o->fail()];
}
, "6017 info is nil"
}
, {^(Outcome* o){
      [manager() setFriendInfo:unnamed succ:o->succ() fail:o->fail()];
}
, "6017 userID is nil"
}
, {^(Outcome* o){
      [manager() setFriendInfo:empty_id succ:o->succ() fail:o->fail()];
}
, "6017 userID is nil"
}
, {^(Outcome* o){
      [manager() setFriendInfo:unchanged succ:o->succ() fail:o->fail()];
}
, "6017 invalid params"
}
, {^(Outcome* o){
      [manager() searchFriends:nil
                          succ:o->succ_with<NSArray*>()
                          fail:o->fail()];
}
, "6017 searchParam is invalid"
}
, {^(Outcome* o){
      [manager() searchFriends:no_keywords
                          succ:o->succ_with<NSArray*>()
                          fail:o->fail()];
}
, "6017 searchParam.keywordList is invalid"
}
, {^(Outcome* o){
      [manager() searchFriends:six_keywords
                          succ:o->succ_with<NSArray*>()
                          fail:o->fail()];
}
, "6017 searchParam.keywordList is invalid"
}
,
}
;
for (const auto& c : kCases) {
  Outcome outcome;
  c.call(&outcome);
  EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
}
EXPECT_EQ(0u, engine_->get_friends_info.calls());
EXPECT_EQ(0u, engine_->set_friend_info.calls());
EXPECT_EQ(0u, engine_->search_friends.calls());
EXPECT_EQ(0u, queue()->pending());
}

TEST_F(V2JOVManagerFriendshipTest, TheFriendListArrivesOnTheMainQueue) {
  Outcome listed;
  [manager() getFriendList:listed.succ_with<NSArray*>() fail:listed.fail()];
  const std::vector<im::FriendInfo> friends = {Friend("bob", "Bobby"),
                                               Friend("carol", "")};
  RunOnOtherThread(
      [&] { engine_->get_friend_list.Complete(0, "OK", friends); });
  EXPECT_EQ(0, listed.successes);
  RunMainQueue();
  ASSERT_EQ(1, listed.successes);
  EXPECT_TRUE(listed.on_main_thread);
  NSArray* list = listed.result;
  ASSERT_EQ(2u, [list count]);
  V2JOVFriendInfo* bob = [list objectAtIndex:0];
  EXPECT_NSEQ(@"bob", bob.userID);
  EXPECT_NSEQ(@"Bobby", bob.friendRemark);
  EXPECT_NSEQ(@[ @"family" ], bob.friendGroups);
  EXPECT_NSEQ(@"bob nick", bob.userFullInfo.nickName);
  EXPECT_EQ(nil, [[list objectAtIndex:1] friendRemark]);

  // No friend: a success with an empty list, whatever the text.
  Outcome none;
  [manager() getFriendList:none.succ_with<NSArray*>() fail:none.fail()];
  engine_->get_friend_list.Complete(0, "empty friendlist",
                                    std::vector<im::FriendInfo>());
  Outcome failed;
  [manager() getFriendList:failed.succ_with<NSArray*>() fail:failed.fail()];
  engine_->get_friend_list.Complete(6014, "not login",
                                    std::vector<im::FriendInfo>());
  // Without blocks nothing is posted.
  [manager() getFriendList:nil fail:nil];
  engine_->get_friend_list.Complete(7012, "", std::vector<im::FriendInfo>());
  RunMainQueue();
  ASSERT_EQ(1, none.successes);
  EXPECT_EQ(0u, [none.result count]);
  EXPECT_THAT(failed.failures, ElementsAre("6014 not login"));
  EXPECT_EQ(0, failed.successes);
  EXPECT_EQ(0u, queue()->pending());
}

TEST_F(V2JOVManagerFriendshipTest, FriendRecordsCarryTheirRelation) {
  Outcome outcome;
  // Passed as given: order, duplicates and empty ids.
  [manager() getFriendsInfo:@[ @"bob", @"", @"bob", @"zed" ]
                       succ:outcome.succ_with<NSArray*>()
                       fail:outcome.fail()];
  EXPECT_THAT(engine_->get_friends_info.last(),
              ElementsAre("bob", "", "bob", "zed"));

  std::vector<im::FriendInfoGetResult> results(3);
  results[0].user_id = "bob";
  results[0].result_info = "OK";
  results[0].relation_type = im::RelationType::kBothFriend;
  results[0].friend_info = Friend("bob", "Bobby");
  results[1].user_id = "zed";
  results[1].result_code = 30001;
  results[1].relation_type = im::RelationType::kInOtherFriendList;
  results[2].relation_type = static_cast<im::RelationType>(9);
  RunOnOtherThread(
      [&] { engine_->get_friends_info.Complete(0, "OK", results); });
  RunMainQueue();
  NSArray* list = outcome.result;
  ASSERT_EQ(3u, [list count]);
  V2JOVFriendInfoResult* bob = [list objectAtIndex:0];
  EXPECT_EQ(0, bob.resultCode);
  EXPECT_NSEQ(@"OK", bob.resultInfo);
  EXPECT_EQ(V2JOV_FRIEND_RELATION_TYPE_BOTH_WAY, bob.relation);
  EXPECT_NSEQ(@"Bobby", bob.friendInfo.friendRemark);
  V2JOVFriendInfoResult* zed = [list objectAtIndex:1];
  EXPECT_EQ(30001, zed.resultCode);
  EXPECT_EQ(nil, zed.resultInfo);
  EXPECT_EQ(V2JOV_FRIEND_RELATION_TYPE_IN_OTHER_FRIEND_LIST, zed.relation);
  // An unknown relation reads as none.
  EXPECT_EQ(V2JOV_FRIEND_RELATION_TYPE_NONE, [[list objectAtIndex:2] relation]);
  EXPECT_TRUE([[zed description]
      hasPrefix:@"V2JOVFriendInfoResult = resultCode:30001 "
                @"resultInfo:(null) relation:2 friendInfo:V2JOVFriendInfo = "])
      << [[zed description] UTF8String];
}

TEST_F(V2JOVManagerFriendshipTest, SetFriendInfoSendsOnlyTheChanges) {
  Outcome listed;
  [manager() getFriendList:listed.succ_with<NSArray*>() fail:listed.fail()];
  engine_->get_friend_list.Complete(
      0, "OK", std::vector<im::FriendInfo>{Friend("bob", "Bobby")});
  RunMainQueue();
  V2JOVFriendInfo* bob = [listed.result firstObject];

  // Fetched and not changed, or set to what it holds: nothing to send.
  bob.friendRemark = @"Bobby";
  Outcome unchanged;
  [manager() setFriendInfo:bob succ:unchanged.succ() fail:unchanged.fail()];
  EXPECT_THAT(unchanged.failures, ElementsAre("6017 invalid params"));

  bob.friendRemark = @"Robert";
  bob.friendCustomInfo =
      @{@"Tag_SNS_Custom_Hobby" : [NSData dataWithBytes:"chess" length:5]};
  Outcome changed;
  [manager() setFriendInfo:bob succ:changed.succ() fail:changed.fail()];
  const auto [user_id, items] = engine_->set_friend_info.last();
  EXPECT_EQ("bob", user_id);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("Tag_SNS_Custom_Hobby", items[0].key);
  EXPECT_EQ("chess", items[0].value_string);
  EXPECT_EQ("Tag_SNS_IM_Remark", items[1].key);
  EXPECT_EQ("Robert", items[1].value_string);
  engine_->set_friend_info.Complete(7002, "invalid tinyid");
  RunMainQueue();
  EXPECT_THAT(changed.failures, ElementsAre("7002 invalid tinyid"));
}

TEST_F(V2JOVManagerFriendshipTest, SearchFriendsDropsEmptyKeywords) {
  V2JOVFriendSearchParam* param =
      [[[V2JOVFriendSearchParam alloc] init] autorelease];
  param.keywordList = @[ @"", @"bo", @"", @"", @"b" ];
  NSArray* fields = @[ V2JOV_FRIEND_SEARCH_FIELD_USER_ID, @"not a number", @6 ];
  param.searchFieldList = fields;
  Outcome found;
  [manager() searchFriends:param
                      succ:found.succ_with<NSArray*>()
                      fail:found.fail()];
  const im::FriendSearchParam sent = engine_->search_friends.last();
  EXPECT_THAT(sent.keyword_list, ElementsAre("bo", "b"));
  EXPECT_THAT(sent.search_field_list, ElementsAre(1u, 6u));
  RunOnOtherThread([&] {
    engine_->search_friends.Complete(
        0, "OK", std::vector<im::FriendInfo>{Friend("bob", "")});
  });
  RunMainQueue();
  ASSERT_EQ(1u, [found.result count]);
  EXPECT_NSEQ(@"bob", [[found.result firstObject] userID]);

  // Five empty keywords pass here; the core refuses them.
  param.keywordList = @[ @"", @"", @"", @"", @"" ];
  param.searchFieldList = nil;
  Outcome refused;
  [manager() searchFriends:param
                      succ:refused.succ_with<NSArray*>()
                      fail:refused.fail()];
  const im::FriendSearchParam empty = engine_->search_friends.last();
  EXPECT_TRUE(empty.keyword_list.empty());
  EXPECT_TRUE(empty.search_field_list.empty());
  engine_->search_friends.Complete(6017, "after trim, keyword_list is invalid",
                                   std::vector<im::FriendInfo>());
  EXPECT_TRUE(refused.failures.empty());
  RunMainQueue();
  EXPECT_THAT(refused.failures,
              ElementsAre("6017 after trim, keyword_list is invalid"));
}

// ---- Friend requests, applications and checks ----

TEST_F(V2JOVManagerFriendshipTest, RequestsAndApplicationsRefuseWhatDoesNotDo) {
  V2JOVFriendAddApplication* unnamed =
      [[[V2JOVFriendAddApplication alloc] init] autorelease];
  unnamed.addType = V2JOV_FRIEND_TYPE_BOTH;
  // Left at 0, or out of range: never taken as both ways.
  V2JOVFriendAddApplication* unset =
      [[[V2JOVFriendAddApplication alloc] init] autorelease];
  unset.userID = @"bob";
  V2JOVFriendAddApplication* unknown =
      [[[V2JOVFriendAddApplication alloc] init] autorelease];
  unknown.userID = @"bob";
  unknown.addType = static_cast<V2JOVFriendType>(3);
  NSArray* with_number = @[ @"bob", @7 ];
  V2JOVFriendApplication* made =
      [[[V2JOVFriendApplication alloc] init] autorelease];
  JOVFriendApplication* empty_record =
      [[[JOVFriendApplication alloc] init] autorelease];
  empty_record.userID = @"";
  V2JOVFriendApplication* empty_id = [[[V2JOVFriendApplication alloc]
      initWithFriendApplication:empty_record] autorelease];
  JOVFriendApplication* bob_record =
      [[[JOVFriendApplication alloc] init] autorelease];
  bob_record.userID = @"bob";
  bob_record.type = 0;
  V2JOVFriendApplication* no_direction = [[[V2JOVFriendApplication alloc]
      initWithFriendApplication:bob_record] autorelease];

  const struct {
    void (^call)(Outcome* outcome);
    const char* failure;
  } kCases[] = {{^(Outcome* o){
      [manager() addFriend:nil succ:o->succ_with<id>() fail:o->fail()];
}
, "6017 application is invalid"
}
, {^(Outcome* o){
      [manager() addFriend:unnamed succ:o->succ_with<id>() fail:o->fail()];
}
, "6017 userID is invalid"
}
, {^(Outcome* o){
      [manager() addFriend:unset succ:o->succ_with<id>() fail:o->fail()];
}
, "6017 addType is invalid"
}
, {^(Outcome* o){
      [manager() addFriend:unknown succ:o->succ_with<id>() fail:o->fail()];
}
, "6017 addType is invalid"
}
, {^(Outcome* o){
      [manager() deleteFromFriendList:nil
                           deleteType:V2JOV_FRIEND_TYPE_BOTH
                                 succ:o->succ_with<NSArray*>()
                                 fail:o->fail()];
}
, "6017 userIDList is invalid"
}
, {^(Outcome* o){
      [manager() deleteFromFriendList:with_number
                           deleteType:V2JOV_FRIEND_TYPE_BOTH
                                 succ:o->succ_with<NSArray*>()
                                 fail:o->fail()];
}
, "6017 userIDList is invalid"
}
, {^(Outcome* o){
      [manager() deleteFromFriendList:@[ @"bob" ]
                           deleteType:static_cast<V2JOVFriendType>(0)
                                 succ:o->succ_with<NSArray*>()
                                 fail:o->fail()];
}
, "6017 deleteType is invalid"
}
, {^(Outcome* o){
      [manager() checkFriend:@[]
                   checkType:V2JOV_FRIEND_TYPE_SINGLE
                        succ:o->succ_with<NSArray*>()
                        fail:o->fail()];
}
, "6017 userIDList is invalid"
}
, {^(Outcome* o){
      [manager() checkFriend:@[ @"bob" ]
                   checkType:static_cast<V2JOVFriendType>(5)
                        succ:o->succ_with<NSArray*>()
                        fail:o->fail()];
}
, "6017 checkType is invalid"
}
, {^(Outcome* o){
      [manager() acceptFriendApplication:nil
                                    type:V2JOV_FRIEND_ACCEPT_AGREE
                                    succ:o->succ_with<id>()
                                    fail:o->fail()];
}
, "6017 application is invalid"
}
, {^(Outcome* o){
      [manager() acceptFriendApplication:made
                                    type:V2JOV_FRIEND_ACCEPT_AGREE
                                    succ:o->succ_with<id>()
                                    fail:o->fail()];
}
, "6017 application -> userID is invalid"
}
, {^(Outcome* o){
      [manager() acceptFriendApplication:no_direction
                                    type:7
                                    succ:o->succ_with<id>()
                                    fail:o->fail()];
}
, "6017 type is invalid"
}
, {^(Outcome* o){
      [manager() refuseFriendApplication:empty_id
                                    succ:o->succ_with<id>()
                                    fail:o->fail()];
}
, "6017 application -> userID is invalid"
}
, {^(Outcome* o){
      [manager() deleteFriendApplication:made succ:o->succ() fail:o->fail()];
}
, "6017 application -> userID is invalid"
}
, {^(Outcome* o){
      [manager() deleteFriendApplication:no_direction
                                    succ:o->succ()
                                    fail:o->fail()];
}
, "6017 application -> type is invalid"
}
,
}
;
for (const auto& c : kCases) {
  Outcome outcome;
  c.call(&outcome);
  EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
}
EXPECT_EQ(0u, engine_->add_friend.calls());
EXPECT_EQ(0u, engine_->delete_friends.calls());
EXPECT_EQ(0u, engine_->check_friends.calls());
EXPECT_EQ(0u, engine_->respond_friend_application.calls());
EXPECT_EQ(0u, engine_->delete_friend_application.calls());
EXPECT_EQ(0u, queue()->pending());
}

TEST_F(V2JOVManagerFriendshipTest, AddFriendSendsTheRequest) {
  V2JOVFriendAddApplication* request =
      [[[V2JOVFriendAddApplication alloc] init] autorelease];
  request.userID = @"bob";
  request.friendRemark = @"Bobby";
  request.friendGroup = @"family";
  request.addWording = @"hi";
  request.addType = V2JOV_FRIEND_TYPE_SINGLE;
  Outcome added;
  [manager() addFriend:request
                  succ:added.succ_with<V2JOVFriendOperationResult*>()
                  fail:added.fail()];
  im::AddFriendParam sent = engine_->add_friend.last();
  EXPECT_EQ("bob", sent.user_id);
  EXPECT_EQ("Bobby", sent.remark);
  EXPECT_EQ("family", sent.group_name);
  EXPECT_EQ("hi", sent.add_wording);
  EXPECT_EQ("", sent.add_source);
  EXPECT_EQ(im::FriendType::kSingle, sent.add_type);
  im::FriendOperationResult result;
  result.user_id = "bob";
  result.result_code = 30539;
  result.result_info = "pending";
  RunOnOtherThread([&] { engine_->add_friend.Complete(0, "OK", result); });
  RunMainQueue();
  V2JOVFriendOperationResult* answer = added.result;
  EXPECT_NSEQ(@"bob", answer.userID);
  EXPECT_EQ(30539, answer.resultCode);
  EXPECT_NSEQ(@"V2JOVFriendOperationResult = userID:bob result_code=30539 "
              @"result_info=pending",
              [answer description]);

  // An empty user id is the core's to refuse.
  request.userID = @"";
  request.addType = V2JOV_FRIEND_TYPE_BOTH;
  Outcome refused;
  [manager() addFriend:request
                  succ:refused.succ_with<id>()
                  fail:refused.fail()];
  sent = engine_->add_friend.last();
  EXPECT_EQ("", sent.user_id);
  EXPECT_EQ(im::FriendType::kBoth, sent.add_type);
  engine_->add_friend.Complete(6017, "invalid param",
                               im::FriendOperationResult());
  RunMainQueue();
  EXPECT_THAT(refused.failures, ElementsAre("6017 invalid param"));
}

TEST_F(V2JOVManagerFriendshipTest, DeleteAndCheckAnswerPerUser) {
  Outcome deleted;
  [manager() deleteFromFriendList:@[ @"bob", @"", @"bob" ]
                       deleteType:V2JOV_FRIEND_TYPE_SINGLE
                             succ:deleted.succ_with<NSArray*>()
                             fail:deleted.fail()];
  const auto [deleted_ids, delete_type] = engine_->delete_friends.last();
  EXPECT_THAT(deleted_ids, ElementsAre("bob", "", "bob"));
  EXPECT_EQ(im::FriendType::kSingle, delete_type);
  std::vector<im::FriendOperationResult> results(2);
  results[0].user_id = "bob";
  results[1].result_code = 31704;
  RunOnOtherThread([&] { engine_->delete_friends.Complete(0, "OK", results); });

  Outcome checked;
  [manager() checkFriend:@[ @"carol" ]
               checkType:V2JOV_FRIEND_TYPE_BOTH
                    succ:checked.succ_with<NSArray*>()
                    fail:checked.fail()];
  const auto [checked_ids, check_type] = engine_->check_friends.last();
  EXPECT_THAT(checked_ids, ElementsAre("carol"));
  EXPECT_EQ(im::FriendType::kBoth, check_type);
  std::vector<im::FriendCheckResult> checks(1);
  checks[0].user_id = "carol";
  checks[0].result_info = "OK";
  checks[0].relation_type = im::RelationType::kInMyFriendList;
  RunOnOtherThread([&] { engine_->check_friends.Complete(0, "OK", checks); });
  RunMainQueue();

  NSArray* per_user = deleted.result;
  ASSERT_EQ(2u, [per_user count]);
  V2JOVFriendOperationResult* bob = [per_user objectAtIndex:0];
  V2JOVFriendOperationResult* unnamed = [per_user objectAtIndex:1];
  EXPECT_NSEQ(@"bob", bob.userID);
  EXPECT_EQ(0, bob.resultCode);
  EXPECT_EQ(nil, unnamed.userID);
  EXPECT_EQ(31704, unnamed.resultCode);
  ASSERT_EQ(1u, [checked.result count]);
  V2JOVFriendCheckResult* carol = [checked.result firstObject];
  EXPECT_EQ(V2JOV_FRIEND_RELATION_TYPE_IN_MY_FRIEND_LIST, carol.relationType);
  EXPECT_NSEQ(@"V2JOVFriendCheckResult = userID:carol resultCode:0 "
              @"resultInfo:OK relationType:1",
              [carol description]);
}

TEST_F(V2JOVManagerFriendshipTest, TheApplicationListAndItsDirections) {
  // A new application reads as both directions.
  V2JOVFriendApplication* made =
      [[[V2JOVFriendApplication alloc] init] autorelease];
  EXPECT_EQ(V2JOV_FRIEND_APPLICATION_BOTH, made.type);
  EXPECT_EQ(nil, made.userID);
  EXPECT_EQ(0u, made.addTime);

  Outcome listed;
  [manager()
      getFriendApplicationList:listed.succ_with<V2JOVFriendApplicationResult*>()
                          fail:listed.fail()];
  std::vector<im::FriendApplication> applications(4);
  const im::FriendApplicationType kTypes[] = {
      im::FriendApplicationType::kComeIn, im::FriendApplicationType::kSendOut,
      im::FriendApplicationType::kBoth, im::FriendApplicationType{}};
  for (size_t i = 0; i < applications.size(); ++i) {
    applications[i].user_id = "u" + std::to_string(i);
    applications[i].application_type = kTypes[i];
  }
  applications[0].nick_name = "Bob";
  applications[0].add_time = 1700000000;
  applications[0].add_wording = "hi";
  RunOnOtherThread([&] {
    engine_->get_friend_application_list.Complete(0, "OK", uint64_t{3},
                                                  applications);
  });
  RunMainQueue();
  V2JOVFriendApplicationResult* result = listed.result;
  EXPECT_EQ(3u, result.unreadCount);
  ASSERT_EQ(4u, [result.applicationList count]);
  V2JOVFriendApplication* first = [result.applicationList objectAtIndex:0];
  EXPECT_NSEQ(@"u0", first.userID);
  EXPECT_NSEQ(@"Bob", first.nickName);
  EXPECT_EQ(1700000000u, first.addTime);
  EXPECT_NSEQ(@"V2JOVFriendApplication = userID:u0 nickName:Bob "
              @"faceUrl:(null) addTime:1700000000 addSource:(null) "
              @"addWording:hi type:1",
              [first description]);
  const V2JOVFriendApplicationType kPublic[] = {
      V2JOV_FRIEND_APPLICATION_COME_IN, V2JOV_FRIEND_APPLICATION_SEND_OUT,
      V2JOV_FRIEND_APPLICATION_BOTH,
      static_cast<V2JOVFriendApplicationType>(0)};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(kPublic[i], [[result.applicationList objectAtIndex:i] type]) << i;

  // Answers and deletes read the application's user and direction.
  const struct {
    NSInteger accept_type;  // -1 refuses.
    int32_t response_type;
  } kAnswers[] = {{V2JOV_FRIEND_ACCEPT_AGREE, 1},
                  {V2JOV_FRIEND_ACCEPT_AGREE_AND_ADD, 2},
                  {-1, 3}};
  for (const auto& c : kAnswers) {
    Outcome answered;
    if (c.accept_type < 0) {
      [manager() refuseFriendApplication:first
                                    succ:answered.succ_with<id>()
                                    fail:answered.fail()];
    } else {
      [manager() acceptFriendApplication:first
                                    type:c.accept_type
                                    succ:answered.succ_with<id>()
                                    fail:answered.fail()];
    }
    const im::FriendResponse response =
        engine_->respond_friend_application.last();
    EXPECT_EQ("u0", response.user_id);
    EXPECT_EQ("", response.remark);
    EXPECT_EQ(c.response_type, response.response_type);
    engine_->respond_friend_application.Complete(
        6011, "convert userid to tinyid failed", im::FriendOperationResult());
    RunMainQueue();
    EXPECT_THAT(answered.failures,
                ElementsAre("6011 convert userid to tinyid failed"));
  }
  for (size_t i = 0; i < 3; ++i) {
    Outcome removed;
    [manager() deleteFriendApplication:[result.applicationList objectAtIndex:i]
                                  succ:removed.succ()
                                  fail:removed.fail()];
    const auto [user_id, type] = engine_->delete_friend_application.last();
    EXPECT_EQ("u" + std::to_string(i), user_id);
    EXPECT_EQ(kTypes[i], type);
    engine_->delete_friend_application.Complete(0, "OK");
    RunMainQueue();
    EXPECT_EQ(1, removed.successes);
  }

  Outcome read;
  [manager() setFriendApplicationRead:read.succ() fail:read.fail()];
  engine_->set_friend_application_list_read.Complete(0, "OK");
  Outcome none;
  [manager()
      getFriendApplicationList:none.succ_with<V2JOVFriendApplicationResult*>()
                          fail:none.fail()];
  engine_->get_friend_application_list.Complete(
      0, "OK", uint64_t{0}, std::vector<im::FriendApplication>());
  RunMainQueue();
  EXPECT_EQ(1, read.successes);
  V2JOVFriendApplicationResult* empty = none.result;
  EXPECT_NE(nil, empty.applicationList);
  EXPECT_EQ(0u, [empty.applicationList count]);
}

// ---- Black list and friend groups ----

TEST_F(V2JOVManagerFriendshipTest,
       BlackListAndFriendGroupsCheckTheirArguments) {
  NSArray* with_number = @[ @"bob", @1 ];
  NSArray* only_empty = @[ @"", @"" ];
  const struct {
    void (^call)(Outcome* outcome);
    const char* failure;
  } kCases[] = {{^(Outcome* o){
      [manager() addToBlackList:@[]
                           succ:o->succ_with<NSArray*>()
                           fail:o->fail()];
}
, "6017 userIDList is invalid"
}
, {^(Outcome* o){
      [manager() deleteFromBlackList:with_number
                                succ:o->succ_with<NSArray*>()
                                fail:o->fail()];
}
, "6017 userIDList is invalid"
}
, {^(Outcome* o){
      [manager() createFriendGroup:@""
                        userIDList:@[ @"bob" ]
                              succ:o->succ_with<NSArray*>()
                              fail:o->fail()];
}
, "6017 groupName is invalid"
}
, {^(Outcome* o){
      [manager() createFriendGroup:@"family"
                        userIDList:@[]
                              succ:o->succ_with<NSArray*>()
                              fail:o->fail()];
}
, "6017 userIDList is invalid"
}
, {^(Outcome* o){
      [manager() deleteFriendGroup:nil succ:o->succ() fail:o->fail()];
}
, "6017 groupNames is invalid"
}
, {^(Outcome* o){
      [manager() deleteFriendGroup:only_empty succ:o->succ() fail:o->fail()];
}
, "6017 groupNames is empty"
}
, {^(Outcome* o){
      [manager() renameFriendGroup:nil
                           newName:@""
                              succ:o->succ()
                              fail:o->fail()];
}
, "6017 oldName is invalid"
}
, {^(Outcome* o){
      [manager() renameFriendGroup:@"family"
                           newName:@""
                              succ:o->succ()
                              fail:o->fail()];
}
, "6017 newName is invalid"
}
, {^(Outcome* o){
      [manager() addFriendsToFriendGroup:nil
                              userIDList:@[ @"bob" ]
                                    succ:o->succ_with<NSArray*>()
                                    fail:o->fail()];
}
, "6017 groupName is invalid"
}
, {^(Outcome* o){
      [manager() addFriendsToFriendGroup:@"family"
                              userIDList:nil
                                    succ:o->succ_with<NSArray*>()
                                    fail:o->fail()];
}
, "6017 identifiers is invalid"
}
, {^(Outcome* o){
      [manager() deleteFriendsFromFriendGroup:@"family"
                                   userIDList:with_number
                                         succ:o->succ_with<NSArray*>()
                                         fail:o->fail()];
}
, "6017 identifiers is invalid"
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
     {"AddToBlackList", "DeleteFromBlackList", "CreateFriendGroup",
      "DeleteFriendGroup", "RenameFriendGroup", "AddFriendsToFriendGroup",
      "DeleteFriendsFromFriendGroup"}) {
  EXPECT_EQ(0u, engine_->CountCalls(name)) << name;
}
}

TEST_F(V2JOVManagerFriendshipTest, TheBlackListAnswersPerUser) {
  Outcome added;
  [manager() addToBlackList:@[ @"mallory", @"eve" ]
                       succ:added.succ_with<NSArray*>()
                       fail:added.fail()];
  EXPECT_THAT(engine_->add_to_black_list.last(), ElementsAre("mallory", "eve"));
  std::vector<im::FriendOperationResult> results(2);
  results[0].user_id = "mallory";
  results[1].user_id = "eve";
  results[1].result_code = 30515;
  results[1].result_info = "in black list";
  RunOnOtherThread(
      [&] { engine_->add_to_black_list.Complete(0, "OK", results); });

  Outcome removed;
  [manager() deleteFromBlackList:@[ @"eve" ]
                            succ:removed.succ_with<NSArray*>()
                            fail:removed.fail()];
  EXPECT_THAT(engine_->delete_from_black_list.last(), ElementsAre("eve"));
  engine_->delete_from_black_list.Complete(
      6011, "convert userid to tinyid failed",
      std::vector<im::FriendOperationResult>());

  Outcome listed;
  [manager() getBlackList:listed.succ_with<NSArray*>() fail:listed.fail()];
  Outcome running;
  [manager() getBlackList:running.succ_with<NSArray*>() fail:running.fail()];
  engine_->get_black_list.Complete(
      0, "OK", std::vector<im::FriendInfo>{Friend("mallory", "")});
  engine_->get_black_list.Complete(6015, "last request is running",
                                   std::vector<im::FriendInfo>());
  RunMainQueue();
  ASSERT_EQ(2u, [added.result count]);
  V2JOVFriendOperationResult* eve = [added.result objectAtIndex:1];
  EXPECT_NSEQ(@"eve", eve.userID);
  EXPECT_EQ(30515, eve.resultCode);
  EXPECT_NSEQ(@"in black list", eve.resultInfo);
  EXPECT_THAT(removed.failures,
              ElementsAre("6011 convert userid to tinyid failed"));
  ASSERT_EQ(1u, [listed.result count]);
  EXPECT_NSEQ(@"mallory", [[listed.result firstObject] userID]);
  EXPECT_THAT(running.failures, ElementsAre("6015 last request is running"));
}

TEST_F(V2JOVManagerFriendshipTest, FriendGroupsByName) {
  // No names, or none that is not empty, asks for every group.
  NSArray* only_empty = @[ @"" ];
  for (NSArray* names : { static_cast<NSArray*>(nil), @[], only_empty }) {
    [manager() getFriendGroupList:names succ:nil fail:nil];
    EXPECT_TRUE(engine_->get_friend_groups.last().empty());
  }
  Outcome listed;
  [manager() getFriendGroupList:@[ @"", @"family", @"work" ]
                           succ:listed.succ_with<NSArray*>()
                           fail:listed.fail()];
  EXPECT_THAT(engine_->get_friend_groups.last(), ElementsAre("family", "work"));
  std::vector<im::FriendGroup> groups(2);
  groups[0].group_name = "family";
  groups[0].user_count = 3;
  groups[0].user_id_list = {"bob", "", "carol"};
  groups[0].tiny_id_list = {1, 2, 3};
  RunOnOtherThread([&] {
    for (int i = 0; i < 3; ++i)
      engine_->get_friend_groups.Complete(0, "OK",
                                          std::vector<im::FriendGroup>());
    engine_->get_friend_groups.Complete(0, "OK", groups);
  });
  RunMainQueue();
  ASSERT_EQ(2u, [listed.result count]);
  V2JOVFriendGroup* family = [listed.result objectAtIndex:0];
  EXPECT_NSEQ(@"family", family.groupName);
  EXPECT_EQ(3u, family.userCount);
  // An empty member id is left out rather than break the list.
  EXPECT_NSEQ((@[ @"bob", @"carol" ]), family.friendList);
  V2JOVFriendGroup* unnamed = [listed.result objectAtIndex:1];
  EXPECT_EQ(nil, unnamed.groupName);
  EXPECT_EQ(0u, [unnamed.friendList count]);
  EXPECT_NSEQ(@"V2JOVFriendGroup = groupName:(null) userCount=0 friends=()",
              [unnamed description]);

  Outcome created;
  [manager() createFriendGroup:@"family"
                    userIDList:@[ @"bob" ]
                          succ:created.succ_with<NSArray*>()
                          fail:created.fail()];
  EXPECT_EQ(
      std::make_tuple(std::string("family"), std::vector<std::string>{"bob"}),
      engine_->create_friend_group.last());
  engine_->create_friend_group.Complete(
      0, "OK", std::vector<im::FriendOperationResult>(1));
  Outcome deleted;
  [manager() deleteFriendGroup:@[ @"", @"work" ]
                          succ:deleted.succ()
                          fail:deleted.fail()];
  EXPECT_THAT(engine_->delete_friend_group.last(), ElementsAre("work"));
  engine_->delete_friend_group.Complete(0, "OK");
  Outcome renamed;
  [manager() renameFriendGroup:@"family"
                       newName:@"kin"
                          succ:renamed.succ()
                          fail:renamed.fail()];
  EXPECT_EQ(std::make_tuple(std::string("family"), std::string("kin")),
            engine_->rename_friend_group.last());
  engine_->rename_friend_group.Complete(0, "OK");
  Outcome joined;
  [manager() addFriendsToFriendGroup:@"kin"
                          userIDList:@[ @"carol", @"dave" ]
                                succ:joined.succ_with<NSArray*>()
                                fail:joined.fail()];
  EXPECT_EQ(std::make_tuple(std::string("kin"),
                            std::vector<std::string>{"carol", "dave"}),
            engine_->add_friends_to_friend_group.last());
  engine_->add_friends_to_friend_group.Complete(
      0, "OK", std::vector<im::FriendOperationResult>(2));
  Outcome left;
  [manager() deleteFriendsFromFriendGroup:@"kin"
                               userIDList:@[ @"dave" ]
                                     succ:left.succ_with<NSArray*>()
                                     fail:left.fail()];
  EXPECT_EQ(
      std::make_tuple(std::string("kin"), std::vector<std::string>{"dave"}),
      engine_->delete_friends_from_friend_group.last());
  engine_->delete_friends_from_friend_group.Complete(
      10004, "", std::vector<im::FriendOperationResult>());
  RunMainQueue();
  EXPECT_EQ(1u, [created.result count]);
  EXPECT_EQ(1, deleted.successes);
  EXPECT_EQ(1, renamed.successes);
  EXPECT_EQ(2u, [joined.result count]);
  EXPECT_THAT(left.failures, ElementsAre("10004 (nil)"));
}

}  // namespace
}  // namespace jov
