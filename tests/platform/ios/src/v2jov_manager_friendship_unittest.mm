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
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using Outcome = testing::CallOutcome;

class V2JOVManagerFriendshipTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    engine_ = std::make_unique<testing::FakeEngine>();
    [V2JOVManager resetSharedInstanceForTesting];
  }

  void TearDown() override {
    [V2JOVManager resetSharedInstanceForTesting];
    RunMainQueue();
    engine_.reset();
    ObjCTest::TearDown();
  }

  static V2JOVManager* manager() { return [V2JOVManager sharedInstance]; }

  static im::FriendInfo Friend(const std::string& user_id,
                               const std::string& remark) {
    im::FriendInfo info;
    info.user_id = user_id;
    info.nick_name = user_id + " nick";
    info.remark = remark;
    info.friend_groups.insert("family");
    return info;
  }

  std::unique_ptr<testing::FakeEngine> engine_;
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
  } kCases[] = {
      {^(Outcome* o) {
         [manager() getFriendsInfo:nil
                              succ:o->succ_with<NSArray*>()
                              fail:o->fail()];
       },
       "6017 userIDList is nil"},
      {^(Outcome* o) {
         [manager() getFriendsInfo:@[]
                              succ:o->succ_with<NSArray*>()
                              fail:o->fail()];
       },
       "6017 userIDList is nil"},
      {^(Outcome* o) {
         [manager() getFriendsInfo:number_first
                              succ:o->succ_with<NSArray*>()
                              fail:o->fail()];
       },
       "6017 invalid userIDList"},
      // A later entry that is not a string is refused too.
      {^(Outcome* o) {
         [manager() getFriendsInfo:number_later
                              succ:o->succ_with<NSArray*>()
                              fail:o->fail()];
       },
       "6017 invalid userIDList"},
      {^(Outcome* o) {
         [manager() setFriendInfo:nil succ:o->succ() fail:o->fail()];
       },
       "6017 info is nil"},
      {^(Outcome* o) {
         [manager() setFriendInfo:unnamed succ:o->succ() fail:o->fail()];
       },
       "6017 userID is nil"},
      {^(Outcome* o) {
         [manager() setFriendInfo:empty_id succ:o->succ() fail:o->fail()];
       },
       "6017 userID is nil"},
      {^(Outcome* o) {
         [manager() setFriendInfo:unchanged succ:o->succ() fail:o->fail()];
       },
       "6017 invalid params"},
      {^(Outcome* o) {
         [manager() searchFriends:nil
                             succ:o->succ_with<NSArray*>()
                             fail:o->fail()];
       },
       "6017 searchParam is invalid"},
      {^(Outcome* o) {
         [manager() searchFriends:no_keywords
                             succ:o->succ_with<NSArray*>()
                             fail:o->fail()];
       },
       "6017 searchParam.keywordList is invalid"},
      {^(Outcome* o) {
         [manager() searchFriends:six_keywords
                             succ:o->succ_with<NSArray*>()
                             fail:o->fail()];
       },
       "6017 searchParam.keywordList is invalid"},
  };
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
  EXPECT_EQ(V2JOV_FRIEND_RELATION_TYPE_NONE,
            [[list objectAtIndex:2] relation]);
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

}  // namespace
}  // namespace jov
