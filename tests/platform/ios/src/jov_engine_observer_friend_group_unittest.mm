#import "platform/ios/src/jov_engine_observer.h"

#import <Foundation/Foundation.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/ios/compat/main_queue.h"
#import "platform/ios/src/v2jov_elem.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/objc_test.h"

// Writes each friendship, group and own-profile event as one line: ids
// joined by ",", members as their user ids, nil as "(nil)".
@interface JOVRelationshipRecorder
    : NSObject <V2JOVSDKListener, V2JOVFriendshipListener, V2JOVGroupListener> {
 @public
  std::vector<std::string> events_;
  bool all_on_main_thread_;
}
@end

namespace {

std::string Text(NSString* text) {
  return text ? [text UTF8String] : "(nil)";
}

// The user ids of friends, members or applications, or the strings.
std::string Ids(NSArray* list) {
  std::string joined;
  for (id entry in list) {
    if (!joined.empty())
      joined += ",";
    joined +=
        Text([entry isKindOfClass:[NSString class]] ? entry : [entry userID]);
  }
  return joined;
}

}  // namespace

@implementation JOVRelationshipRecorder

- (instancetype)init {
  if ((self = [super init]))
    all_on_main_thread_ = true;
  return self;
}

- (void)record:(const std::string&)event {
  events_.push_back(event);
  all_on_main_thread_ = all_on_main_thread_ && jov::compat::IsMainThread();
}

- (void)onSelfInfoUpdated:(V2JOVUserFullInfo*)info {
  [self record:"self " + Text(info.userID) + "/" + Text(info.nickName)];
}
- (void)onFriendProfileChanged:(NSArray*)infoList {
  [self record:"profiles " + Ids(infoList)];
}
- (void)onFriendListAdded:(NSArray*)infoList {
  [self record:"friends+ " + Ids(infoList)];
}
- (void)onFriendListDeleted:(NSArray*)userIDList {
  [self record:"friends- " + Ids(userIDList)];
}
- (void)onBlackListAdded:(NSArray*)infoList {
  [self record:"black+ " + Ids(infoList)];
}
- (void)onBlackListDeleted:(NSArray*)userIDList {
  [self record:"black- " + Ids(userIDList)];
}
- (void)onFriendApplicationListAdded:(NSArray*)applicationList {
  std::string line = "applications+";
  for (V2JOVFriendApplication* application in applicationList) {
    line +=
        " " + Text(application.userID) + ":" + std::to_string(application.type);
  }
  [self record:line];
}
- (void)onFriendApplicationListDeleted:(NSArray*)userIDList {
  [self record:"applications- " + Ids(userIDList)];
}
- (void)onFriendApplicationListRead {
  [self record:"applications read"];
}

- (void)onMemberEnter:(NSString*)groupID memberList:(NSArray*)memberList {
  [self record:"enter " + Text(groupID) + " " + Ids(memberList)];
}
- (void)onMemberLeave:(NSString*)groupID member:(V2JOVGroupMemberInfo*)member {
  [self record:"leave " + Text(groupID) + " " + Text(member.userID)];
}
- (void)onMemberInvited:(NSString*)groupID
                 opUser:(V2JOVGroupMemberInfo*)opUser
             memberList:(NSArray*)memberList {
  [self record:"invited " + Text(groupID) + " by " + Text(opUser.userID) +
               ": " + Ids(memberList)];
}
- (void)onMemberKicked:(NSString*)groupID
                opUser:(V2JOVGroupMemberInfo*)opUser
            memberList:(NSArray*)memberList {
  [self record:"kicked " + Text(groupID) + " by " + Text(opUser.userID) + ": " +
               Ids(memberList)];
}
- (void)onGrantAdministrator:(NSString*)groupID
                      opUser:(V2JOVGroupMemberInfo*)opUser
                  memberList:(NSArray*)memberList {
  [self record:"granted " + Text(groupID) + " by " + Text(opUser.userID) +
               ": " + Ids(memberList)];
}
- (void)onRevokeAdministrator:(NSString*)groupID
                       opUser:(V2JOVGroupMemberInfo*)opUser
                   memberList:(NSArray*)memberList {
  [self record:"revoked " + Text(groupID) + " by " + Text(opUser.userID) +
               ": " + Ids(memberList)];
}
- (void)onMemberInfoChanged:(NSString*)groupID
             changeInfoList:(NSArray*)changeInfoList {
  std::string line = "muted " + Text(groupID);
  for (V2JOVGroupMemberChangeInfo* change in changeInfoList)
    line += " " + Text(change.userID) + ":" + std::to_string(change.muteTime);
  [self record:line];
}
- (void)onGroupInfoChanged:(NSString*)groupID
            changeInfoList:(NSArray*)changeInfoList {
  std::string line = "changed " + Text(groupID);
  for (V2JOVGroupChangeInfo* change in changeInfoList)
    line += " " + std::to_string(change.type) + "=" + Text(change.value);
  [self record:line];
}
- (void)onGroupAttributeChanged:(NSString*)groupID
                     attributes:(NSMutableDictionary*)attributes {
  std::string line = "attributes " + Text(groupID);
  NSArray* keys =
      [[attributes allKeys] sortedArrayUsingSelector:@selector(compare:)];
  for (NSString* key in keys)
    line += " " + Text(key) + "=" + Text([attributes objectForKey:key]);
  [self record:line];
}
- (void)onReceiveJoinApplication:(NSString*)groupID
                          member:(V2JOVGroupMemberInfo*)member
                        opReason:(NSString*)opReason {
  [self record:"request " + Text(groupID) + " from " + Text(member.userID) +
               ": " + Text(opReason)];
}
- (void)onApplicationProcessed:(NSString*)groupID
                        opUser:(V2JOVGroupMemberInfo*)opUser
                      opResult:(BOOL)isAgreeJoin
                      opReason:(NSString*)opReason {
  [self record:"processed " + Text(groupID) + " by " + Text(opUser.userID) +
               (isAgreeJoin ? " agreed: " : " refused: ") + Text(opReason)];
}
- (void)onGroupCreated:(NSString*)groupID {
  [self record:"created " + Text(groupID)];
}
- (void)onQuitFromGroup:(NSString*)groupID {
  [self record:"quit " + Text(groupID)];
}
- (void)onGroupDismissed:(NSString*)groupID
                  opUser:(V2JOVGroupMemberInfo*)opUser {
  [self record:"dismissed " + Text(groupID) + " by " + Text(opUser.userID)];
}
- (void)onGroupRecycled:(NSString*)groupID
                 opUser:(V2JOVGroupMemberInfo*)opUser {
  [self record:"recycled " + Text(groupID) + " by " + Text(opUser.userID)];
}
- (void)onReceiveRESTCustomData:(NSString*)groupID data:(NSData*)data {
  [self record:"data " + Text(groupID) + " " + std::to_string([data length]) +
               " bytes"];
}

@end

namespace jov {
namespace {

using ::testing::ElementsAre;

im::GroupMemberInfo Member(const std::string& user_id) {
  im::GroupMemberInfo member;
  member.user_id = user_id;
  return member;
}

im::FriendInfo Friend(const std::string& user_id) {
  im::FriendInfo info;
  info.user_id = user_id;
  return info;
}

class JOVEngineObserverFriendGroupTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    bridge_ = std::make_shared<JOVEngineObserver>();
    listener_ = [[JOVRelationshipRecorder alloc] init];
  }
  void TearDown() override {
    bridge_.reset();
    [listener_ release];
    ObjCTest::TearDown();
  }

  std::shared_ptr<JOVEngineObserver> bridge_;
  JOVRelationshipRecorder* listener_ = nil;
};

TEST_F(JOVEngineObserverFriendGroupTest,
       RelationshipEventsReachTheirListeners) {
  bridge_->SetSDKListener(listener_);
  bridge_->SetRelationShipListener(listener_);
  RunOnOtherThread([&] {
    im::UserInfo self;
    self.user_id = "alice";
    self.nick_name = "Alice";
    bridge_->OnSelfInfoUpdated(self);
    bridge_->OnFriendInfoChanged({Friend("bob")});
    bridge_->OnFriendListAdded({Friend("bob"), Friend("carol")});
    bridge_->OnFriendListDeleted({"a", "", "b"});
    bridge_->OnBlackListAdded({Friend("eve")});
    bridge_->OnBlackListDeleted({"eve"});
    std::vector<im::FriendApplication> applications(2);
    applications[0].user_id = "dave";
    applications[0].application_type = im::FriendApplicationType::kComeIn;
    applications[1].user_id = "erin";
    applications[1].application_type = im::FriendApplicationType::kSendOut;
    bridge_->OnFriendApplicationListAdded(applications);
    bridge_->OnFriendApplicationListDeleted({"dave"});
    bridge_->OnFriendApplicationListRead();
  });
  EXPECT_TRUE(listener_->events_.empty());
  RunMainQueue();
  EXPECT_THAT(listener_->events_,
              ElementsAre("self alice/Alice", "profiles bob",
                          "friends+ bob,carol", "friends- a,b", "black+ eve",
                          "black- eve", "applications+ dave:1 erin:2",
                          "applications- dave", "applications read"));
  EXPECT_TRUE(listener_->all_on_main_thread_);
}

TEST_F(JOVEngineObserverFriendGroupTest,
       TheOwnProfileGoesToTheSDKListenerOnly) {
  bridge_->SetRelationShipListener(listener_);
  bridge_->OnSelfInfoUpdated(im::UserInfo());
  RunMainQueue();
  EXPECT_TRUE(listener_->events_.empty());
}

TEST_F(JOVEngineObserverFriendGroupTest, GroupEventsReachTheGroupListener) {
  bridge_->SetGroupListener(listener_);
  RunOnOtherThread([&] {
    bridge_->OnMemberEnter("g", {Member("bob"), Member("carol")});
    bridge_->OnMemberLeave("g", {Member("a"), Member("b"), Member("c")});
    bridge_->OnMemberLeave("g", {});
    bridge_->OnMemberInvited("g", Member("alice"), {Member("dave")});
    bridge_->OnMemberKicked("g", Member("alice"), {Member("dave")});
    bridge_->OnGrantGroupAdministrator("g", Member("alice"), {Member("bob")});
    bridge_->OnRevokeGroupAdministrator("g", Member("alice"), {Member("bob")});
    im::GroupInfoChangeItem name;
    name.change_type = im::GroupInfoChangeType::kName;
    name.value = "tea";
    bridge_->OnGroupInfoChanged("g", {name});
    bridge_->OnGroupAttributeChanged(
        "g", {{"", "lost"}, {"seat", ""}, {"topic", "tea"}});
    im::GroupMemberInfoChangeItem mute;
    mute.user_id = "bob";
    mute.shutup_time = 600;
    bridge_->OnGroupMemberInfoChanged("g", {mute});
    bridge_->OnReceiveGroupJoinRequest("g", Member("erin"), "hi");
    bridge_->OnReceiveGroupJoinResponse("g", Member("alice"),
                                        im::GroupResponseType::kAgree, "");
    bridge_->OnReceiveGroupJoinResponse("g", Member("alice"),
                                        im::GroupResponseType::kRefuse, "no");
    // An unset answer is no approval.
    bridge_->OnReceiveGroupJoinResponse("g", Member("alice"),
                                        im::GroupResponseType{}, "");
    // These reach nobody.
    bridge_->OnReceiveGroupInviteRequest("g", Member("alice"), "x");
    bridge_->OnReceiveGroupInviteResponse("g", Member("alice"),
                                          im::GroupResponseType::kAgree, "x");
    bridge_->OnReceiveGroupTipsNotify(std::make_unique<im::Message>());
    bridge_->OnNewGroupCreated("g2");
    bridge_->OnQuitFromGroup("g2");
    bridge_->OnGroupDismissed("g2", Member("alice"));
    bridge_->OnGroupRecycled("", Member(""));
    bridge_->OnReceiveCustomData("g", std::string("a\0b", 3));
  });
  EXPECT_TRUE(listener_->events_.empty());
  RunMainQueue();
  EXPECT_THAT(
      listener_->events_,
      ElementsAre("enter g bob,carol", "leave g a", "leave g b", "leave g c",
                  "invited g by alice: dave", "kicked g by alice: dave",
                  "granted g by alice: bob", "revoked g by alice: bob",
                  "changed g 1=tea", "attributes g seat= topic=tea",
                  "muted g bob:600", "request g from erin: hi",
                  "processed g by alice agreed: (nil)",
                  "processed g by alice refused: no",
                  "processed g by alice refused: (nil)", "created g2",
                  "quit g2", "dismissed g2 by alice", "recycled (nil) by (nil)",
                  "data g 3 bytes"));
  EXPECT_TRUE(listener_->all_on_main_thread_);
}

TEST_F(JOVEngineObserverFriendGroupTest,
       ListenersMissingGoneOrSilentHearNothing) {
  // No listener.
  bridge_->OnMemberEnter("g", {Member("bob")});
  bridge_->OnFriendListDeleted({"a"});
  // A listener that implements none of the methods.
  NSObject* silent = [[[NSObject alloc] init] autorelease];
  bridge_->SetGroupListener(static_cast<id<V2JOVGroupListener>>(silent));
  bridge_->SetRelationShipListener(silent);
  bridge_->OnMemberKicked("g", Member("alice"), {Member("bob")});
  bridge_->OnFriendApplicationListRead();
  // A listener freed before the delivery runs.
  JOVRelationshipRecorder* gone = [[JOVRelationshipRecorder alloc] init];
  bridge_->SetGroupListener(gone);
  bridge_->OnNewGroupCreated("g");
  [gone release];
  EXPECT_EQ(5u, RunMainQueue());
}

TEST_F(JOVEngineObserverFriendGroupTest, TheManagersListenersHearTheCore) {
  testing::FakeEngine engine;
  [V2JOVManager resetSharedInstanceForTesting];
  V2JOVManager* manager = [V2JOVManager sharedInstance];
  [manager setFriendListener:listener_];
  [manager setGroupListener:listener_];
  RunOnOtherThread([&] {
    engine.relationship_observer()->OnFriendListDeleted({"bob"});
    engine.group_observer()->OnQuitFromGroup("g");
  });
  RunMainQueue();
  EXPECT_THAT(listener_->events_, ElementsAre("friends- bob", "quit g"));
  [manager setFriendListener:nil];
  engine.relationship_observer()->OnFriendListDeleted({"carol"});
  RunMainQueue();
  EXPECT_EQ(2u, listener_->events_.size());
  [V2JOVManager resetSharedInstanceForTesting];
  RunMainQueue();
}

}  // namespace
}  // namespace jov
