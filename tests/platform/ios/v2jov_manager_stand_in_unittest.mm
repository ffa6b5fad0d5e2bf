// The public interface end to end: V2JOVManager over the real engine,
// connected to the stand-in service on loopback, initialises, logs a user
// in, reads the login state, changes the user's profile, makes, joins,
// leaves and dismisses groups, logs out and stops, and hears the kick-out of
// a login elsewhere. The network report comes from a scripted reachability
// platform; every block and listener call is taken from the main queue the
// test drains.

#import <Foundation/Foundation.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/compat/home_directory.h"
#include "platform/ios/compat/interface_enumerator.h"
#include "platform/ios/compat/telephony_provider.h"
#import "platform/ios/compat/user_defaults.h"
#import "platform/ios/compat/wifi_info_provider.h"
#import "platform/ios/src/v2jov_manager.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#include "tests/platform/ios/support/fake_reachability_backend.h"
#import "tests/platform/ios/support/call_outcome.h"
#import "tests/platform/ios/support/objc_test.h"
#import "tests/platform/ios/support/recording_listener.h"
#import "tests/platform/ios/support/scripted_network.h"
#include "tests/service/group_service.h"
#include "tests/service/id_service.h"
#include "tests/service/login_service.h"
#include "tests/service/relationship_service.h"
#include "tests/service/stand_in_service.h"

namespace jov {
namespace {

using jov_stand_in::GroupService;
using jov_stand_in::IdService;
using jov_stand_in::LoginService;
using jov_stand_in::RelationshipService;
using jov_stand_in::StandInService;

constexpr int kAppId = 1400000001;
constexpr auto kWait = std::chrono::seconds(30);

using Answer = testing::CallOutcome;

class V2JOVManagerStandInTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    // The core's timers run on the system's clock; so does this test's.
    compat::SetClockForTesting(nullptr);
    login_service_ = std::make_unique<LoginService>(&service_);
    ids_ = std::make_unique<IdService>(&service_, login_service_.get());
    relationships_ =
        std::make_unique<RelationshipService>(&service_, login_service_.get());
    groups_ = std::make_unique<GroupService>(&service_, login_service_.get());
    ASSERT_TRUE(service_.Start());

    char pattern[] = "/tmp/jov_manager_stand_in.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    compat::SetHomeDirectoryOverride(@(pattern));
    defaults_ = [[NSMutableDictionary alloc] init];
    compat::SetUserDefaultsForTesting(defaults_);

    // A Wi-Fi network is up.
    reachability_.SetFlags(compat::kReachabilityFlagReachable);
    testing::ScriptWifiNetwork(INADDR_LOOPBACK, nil);

    [V2JOVManager resetSharedInstanceForTesting];
    listener_ = [[JOVRecordingListener alloc] init];
  }

  void TearDown() override {
    if ([V2JOVManager sharedInstance].isInit)
      [[V2JOVManager sharedInstance] unInitSDK];
    [V2JOVManager resetSharedInstanceForTesting];
    RunMainQueue();
    [listener_ release];
    service_.Stop();
    testing::ClearScriptedNetwork();
    compat::SetUserDefaultsForTesting(nil);
    compat::SetHomeDirectoryOverride(nil);
    [defaults_ release];
    ObjCTest::TearDown();
  }

  V2JOVManager* manager() { return [V2JOVManager sharedInstance]; }

  // Drains the main queue until |condition| holds; false after kWait.
  bool RunUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (true) {
      RunMainQueue();
      if (condition())
        return true;
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      queue()->WaitForWork(imbase::TimeDelta::FromMilliseconds(100));
    }
  }

  std::string LoginUser() {
    NSString* user_id = [manager() getLoginUser];
    return user_id ? [user_id UTF8String] : "";
  }

  bool Heard(const std::string& event) const {
    for (const std::string& heard : listener_->events_) {
      if (heard == event)
        return true;
    }
    return false;
  }

  // Initialises with the stand-in as the private server and waits until
  // the connection is up.
  void InitAndConnect() {
    V2JOVServerAddress* server =
        [[[V2JOVServerAddress alloc] init] autorelease];
    server.ip = @"127.0.0.1";
    server.port = service_.port();
    V2JOVPrivatizationInfo* privatization =
        [[[V2JOVPrivatizationInfo alloc] init] autorelease];
    privatization.serverAddressList = @[ server ];
    privatization.serverPublicKey =
        @(service_.key_pair().PublicKeyHex().c_str());
    V2JOVSDKConfig* config = [[[V2JOVSDKConfig alloc] init] autorelease];
    config.logLevel = V2JOV_LOG_WARN;
    config.privatizationInfo = privatization;
    ASSERT_TRUE([manager() initSDK:kAppId config:config listener:listener_]);
    ASSERT_TRUE(RunUntil([&] { return Heard("onConnectSuccess"); }));
    EXPECT_TRUE(listener_->all_on_main_thread_);
  }

  void LogIn(const std::string& user_id) {
    Answer login;
    const std::string sig = login_service_->Sign(kAppId, user_id, 3600);
    [manager() login:@(user_id.c_str())
             userSig:@(sig.c_str())
                succ:login.succ()
                fail:login.fail()];
    ASSERT_TRUE(RunUntil([&] { return login.done(); }));
    ASSERT_EQ(0, login.code()) << login.text();
    // The core answers before it takes the new user as its own; wait for
    // that too.
    ASSERT_TRUE(RunUntil([&] { return LoginUser() == user_id; }));
  }

  // Drains the main queue until |answer| came; fails the test on a failure.
  void Await(const Answer& answer, const char* what) {
    ASSERT_TRUE(RunUntil([&] { return answer.done(); })) << what;
    ASSERT_EQ(0, answer.code()) << what << ": " << answer.text();
  }

  // The user's profile as the service hands it out.
  V2JOVUserFullInfo* Profile(NSString* user_id) {
    Answer profile;
    [manager() getUsersInfo:@[ user_id ]
                       succ:profile.succ_with<NSArray*>()
                       fail:profile.fail()];
    Await(profile, "getUsersInfo");
    NSArray* list = profile.result;
    EXPECT_EQ(1u, [list count]);
    return [[[list firstObject] retain] autorelease];
  }

  StandInService service_;
  std::unique_ptr<LoginService> login_service_;
  std::unique_ptr<IdService> ids_;
  std::unique_ptr<RelationshipService> relationships_;
  std::unique_ptr<GroupService> groups_;
  testing::FakeReachabilityBackend reachability_;
  std::string home_;
  NSMutableDictionary* defaults_ = nil;
  JOVRecordingListener* listener_ = nil;
};

TEST_F(V2JOVManagerStandInTest, LogsInAndOutAndStops) {
  InitAndConnect();
  EXPECT_EQ(V2JOV_STATUS_LOGOUT, [manager() getLoginStatus]);
  EXPECT_EQ(nil, [manager() getLoginUser]);

  LogIn("alice");
  EXPECT_EQ(V2JOV_STATUS_LOGINED, [manager() getLoginStatus]);
  EXPECT_NSEQ(@"alice", [manager() getLoginUser]);
  EXPECT_NE(0u, login_service_->OnlineConnectionOf("alice"));
  EXPECT_NE(0u, [manager() getServerTime]);
  EXPECT_NSEQ(@"5.0.0", [manager() getVersion]);

  Answer logout;
  [manager() logout:logout.succ() fail:logout.fail()];
  ASSERT_TRUE(RunUntil([&] { return logout.done(); }));
  EXPECT_EQ(0, logout.code()) << logout.text();
  EXPECT_EQ(V2JOV_STATUS_LOGOUT, [manager() getLoginStatus]);
  EXPECT_EQ(nil, [manager() getLoginUser]);
  EXPECT_EQ(0u, login_service_->OnlineConnectionOf("alice"));

  // Stopped: the core refuses a login until the next initialisation.
  [manager() unInitSDK];
  EXPECT_FALSE(manager().isInit);
  Answer refused;
  [manager() login:@"alice"
           userSig:@"sig"
              succ:refused.succ()
              fail:refused.fail()];
  ASSERT_TRUE(RunUntil([&] { return refused.done(); }));
  EXPECT_EQ(6013, refused.code());
  EXPECT_EQ("not initialized", refused.text());
}

TEST_F(V2JOVManagerStandInTest, ChangesTheProfile) {
  // Before the login, whose follow-up may fetch the own profile already.
  login_service_->TinyIdOf("alice");
  relationships_->SetProfileText("alice", "Tag_Profile_IM_Nick", "Alice");
  InitAndConnect();
  LogIn("alice");

  V2JOVUserFullInfo* info = Profile(@"alice");
  EXPECT_NSEQ(@"alice", info.userID);
  EXPECT_NSEQ(@"Alice", info.nickName);
  // Nothing changed: nothing to send.
  Answer unchanged;
  [manager() setSelfInfo:info succ:unchanged.succ() fail:unchanged.fail()];
  EXPECT_EQ(6017, unchanged.code());

  info.nickName = @"Alice Liddell";
  info.selfSignature = @"down the rabbit hole";
  info.allowType = V2JOV_FRIEND_NEED_CONFIRM;
  Answer changed;
  [manager() setSelfInfo:info succ:changed.succ() fail:changed.fail()];
  Await(changed, "setSelfInfo");
  EXPECT_EQ("Alice Liddell",
            relationships_->ProfileText("alice", "Tag_Profile_IM_Nick"));
  EXPECT_EQ("down the rabbit hole",
            relationships_->ProfileText("alice", "Tag_Profile_IM_SelfSignature"));
  EXPECT_EQ("AllowType_Type_NeedConfirm",
            relationships_->ProfileText("alice", "Tag_Profile_IM_AllowType"));

  V2JOVUserFullInfo* read_back = Profile(@"alice");
  EXPECT_NSEQ(@"Alice Liddell", read_back.nickName);
  EXPECT_NSEQ(@"down the rabbit hole", read_back.selfSignature);
  EXPECT_EQ(V2JOV_FRIEND_NEED_CONFIRM, read_back.allowType);
}

TEST_F(V2JOVManagerStandInTest, MakesJoinsLeavesAndDismissesGroups) {
  InitAndConnect();
  LogIn("alice");

  // A group of alice's own: its owner cannot leave it, only dismiss it.
  Answer created;
  [manager() createGroup:GroupType_Public
                 groupID:nil
               groupName:@"tea party"
                    succ:created.succ_with<NSString*>()
                    fail:created.fail()];
  Await(created, "createGroup");
  NSString* group_id = created.result;
  ASSERT_NE(nil, group_id);
  const std::string own_group = [group_id UTF8String];
  std::optional<GroupService::Group> made = groups_->GroupOf(own_group);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ("Public", made->type);
  EXPECT_EQ("tea party", made->name);
  EXPECT_EQ("alice", made->owner_user_id);

  Answer owner_quits;
  [manager() quitGroup:group_id succ:owner_quits.succ() fail:owner_quits.fail()];
  ASSERT_TRUE(RunUntil([&] { return owner_quits.done(); }));
  EXPECT_EQ(static_cast<int>(GroupService::kOwnerCannotQuitCode),
            owner_quits.code());

  // A group of someone else's that lets anyone in: joined, then left.
  GroupService::Group open;
  open.group_id = "garden";
  open.type = "Public";
  open.name = "garden";
  open.add_option = GroupService::kAllowAny;
  open.owner_user_id = "queen";
  open.members["queen"] = {"queen", login_service_->TinyIdOf("queen"),
                           GroupService::kRoleOwner, 1};
  groups_->AddGroup(open);
  Answer joined;
  [manager() joinGroup:@"garden" msg:@"may I?" succ:joined.succ()
                  fail:joined.fail()];
  Await(joined, "joinGroup");
  EXPECT_EQ((std::vector<std::string>{"garden", own_group}),
            groups_->GroupsOf("alice"));
  Answer left;
  [manager() quitGroup:@"garden" succ:left.succ() fail:left.fail()];
  Await(left, "quitGroup");
  EXPECT_EQ(std::vector<std::string>{own_group}, groups_->GroupsOf("alice"));

  Answer dismissed;
  [manager() dismissGroup:group_id succ:dismissed.succ()
                     fail:dismissed.fail()];
  Await(dismissed, "dismissGroup");
  EXPECT_FALSE(groups_->GroupOf(own_group).has_value());
  EXPECT_TRUE(groups_->GroupsOf("alice").empty());
}

TEST_F(V2JOVManagerStandInTest, ALoginElsewhereReachesTheSDKListener) {
  InitAndConnect();
  LogIn("alice");
  login_service_->KickOut("alice");
  ASSERT_TRUE(RunUntil([&] { return Heard("onKickedOffline"); }));
  EXPECT_TRUE(listener_->all_on_main_thread_);
  EXPECT_EQ(V2JOV_STATUS_LOGOUT, [manager() getLoginStatus]);
  EXPECT_EQ(nil, [manager() getLoginUser]);
}

}  // namespace
}  // namespace jov
