// The public interface end to end: V2JOVManager over the real engine,
// connected to the stand-in service on loopback, initialises, logs a user
// in, reads the login state, changes the user's profile, makes, joins,
// leaves and dismisses groups, chats with another user of the library in a
// peer program (made, merged, forwarded, revoked, read, deleted and
// locally inserted messages included), invites him to a call he accepts,
// keeps a third user from blocking or ending another's invitations,
// befriends a peer through an
// application, checks and blocks him, makes a group with members, invites
// and removes one, logs out and stops, and hears the kick-out of a login
// elsewhere. The network report comes from a scripted
// reachability platform; every block and listener call is taken from the main
// queue the test drains.

#import <Foundation/Foundation.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/compat/home_directory.h"
#include "platform/ios/compat/interface_enumerator.h"
#include "platform/ios/compat/telephony_provider.h"
#import "platform/ios/compat/user_defaults.h"
#import "platform/ios/compat/wifi_info_provider.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/v2jov_manager.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "tests/platform/ios/support/call_outcome.h"
#include "tests/platform/ios/support/fake_reachability_backend.h"
#import "tests/platform/ios/support/objc_test.h"
#import "tests/platform/ios/support/recording_listener.h"
#import "tests/platform/ios/support/scripted_network.h"
#include "tests/service/conversation_service.h"
#include "tests/service/group_service.h"
#include "tests/service/id_service.h"
#include "tests/service/login_service.h"
#include "tests/service/message_service.h"
#include "tests/service/message_fetch_service.h"
#include "tests/service/read_revoke_service.h"
#include "tests/service/relationship_service.h"
#include "tests/service/stand_in_service.h"
#include "tests/support/peer_process.h"

namespace jov {
namespace {

using jov_stand_in::GroupService;
using jov_stand_in::IdService;
using jov_stand_in::LoginService;
using jov_stand_in::MessageService;
using jov_stand_in::RelationshipService;
using jov_stand_in::StandInService;
using jov_test::PeerEvent;
using jov_test::PeerProcess;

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
    members_ =
        std::make_unique<jov_stand_in::GroupServiceMembership>(groups_.get());
    messages_ = std::make_unique<MessageService>(
        &service_, login_service_.get(), members_.get());
    read_revoke_ = std::make_unique<jov_stand_in::ReadRevokeService>(
        &service_, login_service_.get(), messages_.get(), members_.get());
    fetches_ = std::make_unique<jov_stand_in::MessageFetchService>(
        &service_, login_service_.get(), messages_.get(), members_.get());
    conversations_ = std::make_unique<jov_stand_in::ConversationService>(
        &service_, login_service_.get());
    conversations_->FollowMessages(messages_.get());
    conversations_->FollowReads(read_revoke_.get());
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
    // Peers first: they log out through the service.
    peers_.clear();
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
    // The core took the user on before it answered.
    ASSERT_EQ(user_id, LoginUser());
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

  // Another user of the library, in a peer program of its own, logged in;
  // null (the test has failed) otherwise.
  PeerProcess* Peer(const std::string& user_id) {
    peers_.push_back(std::make_unique<PeerProcess>(
        user_id, service_.port(), service_.key_pair().PublicKeyHex()));
    PeerProcess* peer = peers_.back().get();
    if (!peer->Start() ||
        !peer->Login(user_id, login_service_->Sign(kAppId, user_id, 3600))) {
      return nullptr;
    }
    return peer;
  }

  // The first new message |peer| reports whose only message's first
  // element is |field| |value| ("content" for a text, "data" for custom
  // data, "type" for the element's type).
  static std::optional<PeerEvent> WaitForElement(PeerProcess* peer,
                                                 const std::string& field,
                                                 const std::string& value) {
    return peer->WaitForEvent(
        [&](const PeerEvent& event) -> bool {
          if (event.name != "message.OnReceiveNewMessage")
            return false;
          const jov_test::JsonValue& messages = event.details["messages"];
          return messages.items().size() == 1 &&
                 messages[0]["elements"][0][field].text() == value;
        },
        0, kWait);
  }

  // A group of |owner| with |members|, at the service.
  void AddGroup(const std::string& group_id,
                const std::string& owner,
                const std::vector<std::string>& members) {
    GroupService::Group group;
    group.group_id = group_id;
    group.type = "Public";
    group.name = group_id;
    group.owner_user_id = owner;
    for (const std::string& user : members) {
      group.members[user] = {
          user, login_service_->TinyIdOf(user),
          user == owner ? GroupService::kRoleOwner : GroupService::kRoleMember,
          1};
    }
    groups_->AddGroup(group);
  }

  StandInService service_;
  std::unique_ptr<LoginService> login_service_;
  std::unique_ptr<IdService> ids_;
  std::unique_ptr<RelationshipService> relationships_;
  std::unique_ptr<GroupService> groups_;
  std::unique_ptr<jov_stand_in::GroupServiceMembership> members_;
  std::unique_ptr<MessageService> messages_;
  std::unique_ptr<jov_stand_in::ReadRevokeService> read_revoke_;
  std::unique_ptr<jov_stand_in::MessageFetchService> fetches_;
  std::unique_ptr<jov_stand_in::ConversationService> conversations_;
  std::vector<std::unique_ptr<PeerProcess>> peers_;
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
  EXPECT_EQ(
      "down the rabbit hole",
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
  [manager() quitGroup:group_id
                  succ:owner_quits.succ()
                  fail:owner_quits.fail()];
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
  [manager() joinGroup:@"garden"
                   msg:@"may I?"
                  succ:joined.succ()
                  fail:joined.fail()];
  Await(joined, "joinGroup");
  EXPECT_EQ((std::vector<std::string>{"garden", own_group}),
            groups_->GroupsOf("alice"));
  Answer left;
  [manager() quitGroup:@"garden" succ:left.succ() fail:left.fail()];
  Await(left, "quitGroup");
  EXPECT_EQ(std::vector<std::string>{own_group}, groups_->GroupsOf("alice"));

  Answer dismissed;
  [manager() dismissGroup:group_id succ:dismissed.succ() fail:dismissed.fail()];
  Await(dismissed, "dismissGroup");
  EXPECT_FALSE(groups_->GroupOf(own_group).has_value());
  EXPECT_TRUE(groups_->GroupsOf("alice").empty());
}

TEST_F(V2JOVManagerStandInTest, ChatsWithAPeerThroughTheSimpleListener) {
  InitAndConnect();
  LogIn("alice");
  PeerProcess* bob = Peer("bob");
  ASSERT_TRUE(bob);
  [manager() addSimpleMsgListener:listener_];
  [manager() engineObserver]->AddAdvanceMessageListener(listener_);

  Answer sent;
  NSString* msg_id = [manager() sendC2CTextMessage:@"hello bob"
                                                to:@"bob"
                                              succ:sent.succ()
                                              fail:sent.fail()];
  ASSERT_NE(nil, msg_id);
  Await(sent, "sendC2CTextMessage");
  const std::optional<PeerEvent> received =
      WaitForElement(bob, "content", "hello bob");
  ASSERT_TRUE(received);
  const jov_test::JsonValue& message = received->details["messages"][0];
  EXPECT_EQ("alice", message["sender_user_id"].text());
  EXPECT_EQ([msg_id UTF8String], message["id"].text());

  // Bob answers; alice hears it through her simple and advanced listeners.
  const jov_test::PeerAnswer answered =
      bob->Command("send-text", {"c2c", "alice", "hi alice"});
  ASSERT_EQ(0, answered.code) << answered.message;
  const std::string answer_id = answered.result["id"].text();
  const std::string heard =
      "c2c text " + answer_id + " from bob/(nil): hi alice";
  ASSERT_TRUE(RunUntil([&] { return Heard(heard); }));
  ASSERT_TRUE(
      RunUntil([&] { return Heard("message " + answer_id + " 1 hi alice"); }));
  EXPECT_TRUE(listener_->all_on_main_thread_);
  V2JOVMessage* whole = [listener_->messages_ lastObject];
  EXPECT_NSEQ(@"bob", whole.sender);
  EXPECT_NSEQ(@"bob", whole.userID);
  EXPECT_FALSE(whole.isSelf);
  EXPECT_EQ(V2JOV_MSG_STATUS_SEND_SUCC, whole.status);

  // Custom data goes as it is, zero bytes included.
  Answer custom;
  [manager() sendC2CCustomMessage:[NSData dataWithBytes:"{\"k\":1}\0" length:8]
                               to:@"bob"
                             succ:custom.succ()
                             fail:custom.fail()];
  Await(custom, "sendC2CCustomMessage");
  EXPECT_TRUE(WaitForElement(bob, "data", std::string("{\"k\":1}\0", 8)));
}

TEST_F(V2JOVManagerStandInTest, InvitesAPeerWhoAccepts) {
  InitAndConnect();
  LogIn("alice");
  PeerProcess* bob = Peer("bob");
  ASSERT_TRUE(bob);
  [manager() addSignalingListener:listener_];

  Answer invited;
  NSString* invite_id = [manager() invite:@"bob"
                                     data:@"video call"
                           onlineUserOnly:NO
                          offlinePushInfo:nil
                                  timeout:30
                                     succ:invited.succ()
                                     fail:invited.fail()];
  ASSERT_NE(nil, invite_id);
  Await(invited, "invite");
  const std::string invitation = [invite_id UTF8String];

  // Bob's program receives the signal as a custom message from alice.
  const std::optional<PeerEvent> received = bob->WaitForEvent(
      [&](const PeerEvent& event) {
        return event.name == "message.OnReceiveNewMessage" &&
               event.details_text.find(invitation) != std::string::npos;
      },
      0, kWait);
  ASSERT_TRUE(received);
  const jov_test::JsonValue& message = received->details["messages"][0];
  EXPECT_EQ("alice", message["sender_user_id"].text());
  const std::optional<jov_test::JsonValue> signal =
      jov_test::ParseJson(message["elements"][0]["data"].text());
  ASSERT_TRUE(signal);
  EXPECT_EQ(1, (*signal)["businessID"].Int().value_or(0));
  EXPECT_EQ(invitation, (*signal)["inviteID"].text());
  EXPECT_EQ("alice", (*signal)["inviter"].text());
  EXPECT_EQ("bob", (*signal)["inviteeList"][0].text());
  EXPECT_EQ("video call", (*signal)["data"].text());
  EXPECT_EQ(30, (*signal)["timeout"].Int().value_or(0));
  EXPECT_EQ(1, (*signal)["actionType"].Int().value_or(0));

  // Bob accepts with a signal of his own; alice's listener hears it and
  // the invitation is over.
  const jov_test::PeerAnswer accepted = bob->Command(
      "send-custom",
      {"c2c", "alice",
       R"({"businessID":1,"inviteID":")" + invitation +
           R"(","inviter":"alice","inviteeList":["bob"],"data":"on my way",)"
           R"("onlineUserOnly":false,"timeout":0,"actionType":3})"});
  ASSERT_EQ(0, accepted.code) << accepted.message;
  ASSERT_TRUE(RunUntil([&] {
    return Heard("invitation " + invitation + " accepted by bob: on my way");
  }));
  EXPECT_EQ(nil, [manager().invitations objectForKey:invite_id]);
  EXPECT_TRUE(listener_->all_on_main_thread_);
  [manager() removeSignalingListener:listener_];
}

// A third user can neither block the invitations of others nor end them:
// a flood of invitations without a timeout fills only that user's share of
// the open invitations, and cancels of another's invitation, or of one
// that never was, reach no listener.
TEST_F(V2JOVManagerStandInTest, APeerCanNeitherBlockNorEndOthersInvitations) {
  InitAndConnect();
  LogIn("alice");
  // The engine's id cache outlives a test, and every test's service hands
  // out the same tiny ids from the start: mallory's must be one no earlier
  // test gave another user, or a message of mallory's would name that user.
  login_service_->TinyIdOf("bob");
  for (int i = 0; i < 16; ++i)
    login_service_->TinyIdOf("unused" + std::to_string(i));
  PeerProcess* mallory = Peer("mallory");
  ASSERT_TRUE(mallory);
  PeerProcess* bob = Peer("bob");
  ASSERT_TRUE(bob);
  [manager() addSignalingListener:listener_];
  auto send = [&](PeerProcess* peer, const std::string& invite_id,
                  const std::string& inviter, int type) {
    const jov_test::PeerAnswer sent = peer->Command(
        "send-custom",
        {"c2c", "alice",
         R"({"businessID":1,"inviteID":")" + invite_id + R"(","inviter":")" +
             inviter +
             R"(","inviteeList":["alice"],"data":"d","onlineUserOnly":false,)"
             R"("timeout":0,"actionType":)" +
             std::to_string(type) + "}"});
    ASSERT_EQ(0, sent.code) << sent.message;
  };
  auto count = [&](const std::string& text) {
    size_t found = 0;
    for (const std::string& event : listener_->events_)
      found += event.find(text) != std::string::npos;
    return found;
  };

  // One more than the share.
  for (int i = 0; i < 17; ++i)
    send(mallory, "flood-" + std::to_string(i), "mallory", 1);
  ASSERT_TRUE(RunUntil([&] { return count(" from mallory in ") >= 16; }))
      << ::testing::PrintToString(listener_->events_);

  send(bob, "call-1", "bob", 1);
  ASSERT_TRUE(RunUntil(
      [&] { return Heard("invitation call-1 from bob in (null): d"); }));
  // Mallory cancels bob's invitation, in bob's name and in its own, and
  // one that never was; bob then cancels his own, and mallory one of its
  // own.
  send(mallory, "call-1", "bob", 2);
  send(mallory, "call-1", "mallory", 2);
  send(mallory, "never", "mallory", 2);
  send(bob, "call-1", "bob", 2);
  send(mallory, "flood-1", "mallory", 2);
  ASSERT_TRUE(RunUntil([&] {
    return Heard("invitation call-1 cancelled by bob: d") &&
           Heard("invitation flood-1 cancelled by mallory: d");
  })) << ::testing::PrintToString(listener_->events_);
  EXPECT_EQ(16u, count(" from mallory in "));
  EXPECT_EQ(1u, count(" cancelled by mallory"));
  EXPECT_EQ(1u, count("invitation call-1 cancelled"));
  EXPECT_EQ(0u, count("invitation never"));
  [manager() removeSignalingListener:listener_];
}

TEST_F(V2JOVManagerStandInTest, ChatsInAGroupWithAPeer) {
  AddGroup("tea", "alice", {"alice", "bob"});
  InitAndConnect();
  LogIn("alice");
  PeerProcess* bob = Peer("bob");
  ASSERT_TRUE(bob);
  [manager() addSimpleMsgListener:listener_];

  Answer sent;
  [manager() sendGroupTextMessage:@"tea is ready"
                               to:@"tea"
                         priority:V2JOV_PRIORITY_HIGH
                             succ:sent.succ()
                             fail:sent.fail()];
  Await(sent, "sendGroupTextMessage");
  const std::optional<PeerEvent> received =
      WaitForElement(bob, "content", "tea is ready");
  ASSERT_TRUE(received);
  EXPECT_EQ("tea", received->details["messages"][0]["group_id"].text());

  const jov_test::PeerAnswer answered =
      bob->Command("send-text", {"group", "tea", "coming"});
  ASSERT_EQ(0, answered.code) << answered.message;
  const std::string heard = "group text " + answered.result["id"].text() +
                            " in tea from bob/(nil): coming";
  ASSERT_TRUE(RunUntil([&] { return Heard(heard); }));
  // Her own message is not delivered back to her.
  for (const std::string& event : listener_->events_)
    EXPECT_EQ(std::string::npos, event.find("tea is ready")) << event;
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

TEST_F(V2JOVManagerStandInTest, MakesSendsAndChangesMessagesWithAPeer) {
  InitAndConnect();
  LogIn("alice");
  PeerProcess* bob = Peer("bob");
  ASSERT_TRUE(bob);
  [manager() addAdvancedMsgListener:listener_];
  // Sends |message| to bob with no options and waits for the outcome.
  auto SendToBob = [&](V2JOVMessage* message, const char* what) {
    Answer sent;
    [manager() sendMessage:message
                  receiver:@"bob"
                   groupID:nil
                  priority:V2JOV_PRIORITY_DEFAULT
            onlineUserOnly:NO
           offlinePushInfo:nil
                  progress:nil
                      succ:sent.succ()
                      fail:sent.fail()];
    Await(sent, what);
  };

  // Custom data with a description, sent with push settings.
  NSData* card = [NSData dataWithBytes:"{\"card\":1}" length:10];
  V2JOVMessage* custom = [manager() createCustomMessage:card
                                                   desc:@"card"
                                              extension:@"v1"];
  V2JOVOfflinePushInfo* push =
      [[[V2JOVOfflinePushInfo alloc] init] autorelease];
  push.title = @"From alice";
  Answer sent;
  NSString* custom_id = [manager() sendMessage:custom
                                      receiver:@"bob"
                                       groupID:nil
                                      priority:V2JOV_PRIORITY_HIGH
                                onlineUserOnly:NO
                               offlinePushInfo:push
                                      progress:nil
                                          succ:sent.succ()
                                          fail:sent.fail()];
  ASSERT_NE(nil, custom_id);
  Await(sent, "send custom");
  EXPECT_EQ(V2JOV_MSG_STATUS_SEND_SUCC, custom.status);
  std::optional<PeerEvent> received =
      WaitForElement(bob, "data", "{\"card\":1}");
  ASSERT_TRUE(received);
  const jov_test::JsonValue& element =
      received->details["messages"][0]["elements"][0];
  EXPECT_EQ("card", element["custom_description"].text());
  EXPECT_EQ("v1", element["extension"].text());
  EXPECT_EQ([custom_id UTF8String],
            received -> details["messages"][0]["id"].text());

  // A place, then both merged into one forward.
  V2JOVMessage* place = [manager() createLocationMessage:@"the garden"
                                               longitude:-0.12
                                                latitude:51.5];
  SendToBob(place, "send location");
  ASSERT_TRUE(
      WaitForElement(bob, "type", std::to_string(V2JOV_ELEM_TYPE_LOCATION)));
  V2JOVMessage* merged =
      [manager() createMergerMessage:@[ custom, place ]
                               title:@"our chat"
                        abstractList:@[ @"a card", @"a place" ]
                      compatibleText:@"a merged chat"];
  ASSERT_NE(nil, merged);
  SendToBob(merged, "send merged");
  ASSERT_TRUE(
      WaitForElement(bob, "type", std::to_string(V2JOV_ELEM_TYPE_MERGER)));
  Answer opened;
  [merged.mergerElem downloadMergerMessage:opened.succ_with<NSArray*>()
                                      fail:opened.fail()];
  Await(opened, "downloadMergerMessage");
  NSArray* inside = opened.result;
  ASSERT_EQ(2u, [inside count]);
  EXPECT_NSEQ(card, [[inside objectAtIndex:0] customElem].data);
  EXPECT_NSEQ(@"the garden", [[inside objectAtIndex:1] locationElem].desc);

  // Bob writes; alice forwards his message back to him and reads it.
  const jov_test::PeerAnswer answered =
      bob->Command("send-text", {"c2c", "alice", "forward me"});
  ASSERT_EQ(0, answered.code) << answered.message;
  const std::string bob_id = answered.result["id"].text();
  ASSERT_TRUE(
      RunUntil([&] { return Heard("message " + bob_id + " 1 forward me"); }));
  V2JOVMessage* from_bob = [listener_->messages_ lastObject];
  V2JOVMessage* forward = [manager() createForwardMessage:from_bob];
  ASSERT_NE(nil, forward);
  SendToBob(forward, "send forward");
  received = WaitForElement(bob, "content", "forward me");
  ASSERT_TRUE(received);
  EXPECT_EQ("alice", received->details["messages"][0]["sender_user_id"].text());
  Answer read;
  [manager() markC2CMessageAsRead:@"bob" succ:read.succ() fail:read.fail()];
  Await(read, "markC2CMessageAsRead");

  // Alice revokes her card; bob hears of it.
  Answer revoked;
  [manager() revokeMessage:custom succ:revoked.succ() fail:revoked.fail()];
  Await(revoked, "revokeMessage");
  EXPECT_TRUE(bob->WaitForEvent(
      [](const PeerEvent& event) {
        return event.name == "message.OnReceiveMessageRevoked";
      },
      0, kWait));

  // Deleted here, and on the service.
  Answer deleted;
  [manager() deleteMessageFromLocalStorage:place
                                      succ:deleted.succ()
                                      fail:deleted.fail()];
  Await(deleted, "deleteMessageFromLocalStorage");
  Answer deleted_cloud;
  [manager() deleteMessages:@[ from_bob ]
                       succ:deleted_cloud.succ()
                       fail:deleted_cloud.fail()];
  Await(deleted_cloud, "deleteMessages");

  // A note stored in the conversation without being sent.
  V2JOVMessage* note = [manager() createTextMessage:@"remember the milk"];
  Answer inserted;
  NSString* note_id =
      [manager() insertC2CMessageToLocalStorage:note
                                             to:@"bob"
                                         sender:@"alice"
                                           succ:inserted.succ()
                                           fail:inserted.fail()];
  ASSERT_NE(nil, note_id);
  Await(inserted, "insertC2CMessageToLocalStorage");
  EXPECT_NSEQ(note_id, note.msgID);
  EXPECT_EQ(V2JOV_MSG_STATUS_LOCAL_IMPORTED, note.status);
  EXPECT_TRUE(note.isSelf);
  EXPECT_NSEQ(@"bob", note.userID);
  EXPECT_NSEQ(@"remember the milk", note.textElem.text);
}

TEST_F(V2JOVManagerStandInTest, BefriendsAPeerAndBlocksHim) {
  for (const char* user : {"alice", "bob", "carol"})
    login_service_->TinyIdOf(user);
  // Relationship notices reach the users as pushes.
  relationships_->SetNoticeSink(
      [this](const std::string& user_id,
             const jov::standin::MessageRecord& record) {
        messages_->PushTo(user_id, record);
      });
  InitAndConnect();
  LogIn("alice");
  [manager() setFriendListener:listener_];
  PeerProcess* bob = Peer("bob");
  ASSERT_TRUE(bob);

  // Carol must confirm: alice's request waits for her.
  V2JOVFriendAddApplication* request =
      [[[V2JOVFriendAddApplication alloc] init] autorelease];
  request.userID = @"carol";
  request.addWording = @"tea?";
  Answer unset;
  [manager() addFriend:request
                  succ:unset.succ_with<V2JOVFriendOperationResult*>()
                  fail:unset.fail()];
  // A request without its direction is refused before anything is sent.
  EXPECT_EQ(6017, unset.code());
  request.addType = V2JOV_FRIEND_TYPE_BOTH;
  Answer asked;
  [manager() addFriend:request
                  succ:asked.succ_with<V2JOVFriendOperationResult*>()
                  fail:asked.fail()];
  Await(asked, "addFriend");
  V2JOVFriendOperationResult* pending = asked.result;
  EXPECT_NSEQ(@"carol", pending.userID);
  EXPECT_EQ(static_cast<NSInteger>(RelationshipService::kApplicationPendingCode),
            pending.resultCode);
  EXPECT_TRUE(relationships_->HasApplication("alice", "carol"));

  // Bob asks alice; she hears of it, finds it in her list and agrees,
  // adding him back.
  const jov_test::PeerAnswer added =
      bob->Command("add-friend", {"alice", "2", "", "hello alice"});
  ASSERT_EQ(0, added.code) << added.message;
  ASSERT_TRUE(
      RunUntil([&] { return Heard("onFriendApplicationListAdded:[bob]"); }));
  Answer applications;
  [manager() getFriendApplicationList:applications.succ_with<
                                          V2JOVFriendApplicationResult*>()
                                 fail:applications.fail()];
  Await(applications, "getFriendApplicationList");
  V2JOVFriendApplication* from_bob = nil;
  for (V2JOVFriendApplication* application in
       [applications.result applicationList]) {
    if ([application.userID isEqualToString:@"bob"])
      from_bob = application;
  }
  ASSERT_NE(nil, from_bob);
  EXPECT_EQ(V2JOV_FRIEND_APPLICATION_COME_IN, from_bob.type);
  EXPECT_NSEQ(@"hello alice", from_bob.addWording);
  Answer accepted;
  [manager() acceptFriendApplication:from_bob
                                type:V2JOV_FRIEND_ACCEPT_AGREE_AND_ADD
                                succ:accepted.succ_with<id>()
                                fail:accepted.fail()];
  Await(accepted, "acceptFriendApplication");
  EXPECT_TRUE(relationships_->IsFriend("alice", "bob"));
  EXPECT_TRUE(relationships_->IsFriend("bob", "alice"));
  ASSERT_TRUE(RunUntil([&] { return Heard("onFriendListAdded:[bob]"); }));

  Answer friends;
  [manager() getFriendList:friends.succ_with<NSArray*>()
                      fail:friends.fail()];
  Await(friends, "getFriendList");
  ASSERT_EQ(1u, [friends.result count]);
  EXPECT_NSEQ(@"bob", [[friends.result firstObject] userID]);
  Answer checked;
  [manager() checkFriend:@[ @"bob", @"carol" ]
               checkType:V2JOV_FRIEND_TYPE_BOTH
                    succ:checked.succ_with<NSArray*>()
                    fail:checked.fail()];
  Await(checked, "checkFriend");
  ASSERT_EQ(2u, [checked.result count]);
  V2JOVFriendCheckResult* with_bob = [checked.result objectAtIndex:0];
  V2JOVFriendCheckResult* with_carol = [checked.result objectAtIndex:1];
  EXPECT_EQ(V2JOV_FRIEND_RELATION_TYPE_BOTH_WAY, with_bob.relationType);
  EXPECT_EQ(V2JOV_FRIEND_RELATION_TYPE_NONE, with_carol.relationType);

  // Alice blocks him.
  Answer blocked;
  [manager() addToBlackList:@[ @"bob" ]
                       succ:blocked.succ_with<NSArray*>()
                       fail:blocked.fail()];
  Await(blocked, "addToBlackList");
  ASSERT_EQ(1u, [blocked.result count]);
  EXPECT_EQ(0, [static_cast<V2JOVFriendOperationResult*>(
                   [blocked.result firstObject]) resultCode]);
  EXPECT_TRUE(relationships_->IsBlocked("alice", "bob"));
  ASSERT_TRUE(RunUntil([&] { return Heard("onBlackListAdded:[bob]"); }));
  Answer black_list;
  [manager() getBlackList:black_list.succ_with<NSArray*>()
                     fail:black_list.fail()];
  Await(black_list, "getBlackList");
  ASSERT_EQ(1u, [black_list.result count]);
  EXPECT_NSEQ(@"bob", [[black_list.result firstObject] userID]);
  EXPECT_TRUE(listener_->all_on_main_thread_);
}

TEST_F(V2JOVManagerStandInTest, MakesAGroupWithMembersInvitesAndRemoves) {
  for (const char* user : {"alice", "bob", "carol"})
    login_service_->TinyIdOf(user);
  InitAndConnect();
  LogIn("alice");

  V2JOVGroupInfo* info = [[[V2JOVGroupInfo alloc] init] autorelease];
  info.groupName = @"tea party";
  info.groupType = GroupType_Public;
  info.groupAddOpt = V2JOV_GROUP_ADD_ANY;
  V2JOVCreateGroupMemberInfo* bob_member =
      [[[V2JOVCreateGroupMemberInfo alloc] init] autorelease];
  bob_member.userID = @"bob";
  Answer created;
  [manager() createGroup:info
              memberList:@[ bob_member ]
                    succ:created.succ_with<NSString*>()
                    fail:created.fail()];
  Await(created, "createGroup");
  NSString* group_id = created.result;
  ASSERT_NE(nil, group_id);
  const std::string group = [group_id UTF8String];
  std::optional<GroupService::Group> made = groups_->GroupOf(group);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ("tea party", made->name);
  EXPECT_EQ("alice", made->owner_user_id);
  EXPECT_EQ(GroupService::kAllowAny, made->add_option);
  auto member_ids = [&] {
    std::vector<std::string> ids;
    for (const GroupService::Member& member : groups_->MembersOf(group))
      ids.push_back(member.user_id);
    return ids;
  };
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), member_ids());

  Answer invited;
  [manager() inviteUserToGroup:group_id
                      userList:@[ @"carol" ]
                          succ:invited.succ_with<NSArray*>()
                          fail:invited.fail()];
  Await(invited, "inviteUserToGroup");
  ASSERT_EQ(1u, [invited.result count]);
  V2JOVGroupMemberOperationResult* carol = [invited.result firstObject];
  EXPECT_NSEQ(@"carol", carol.userID);
  EXPECT_EQ(1, carol.result);
  EXPECT_EQ((std::vector<std::string>{"alice", "bob", "carol"}),
            member_ids());

  Answer kicked;
  [manager() kickGroupMember:group_id
                  memberList:@[ @"carol" ]
                      reason:@"wrong party"
                        succ:kicked.succ_with<NSArray*>()
                        fail:kicked.fail()];
  Await(kicked, "kickGroupMember");
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), member_ids());
  // The reason went to the service with the removal.
  bool reason_sent = false;
  for (const GroupService::Call& call : groups_->calls()) {
    if (call.command == "group_open_svc.delete_group_member")
      reason_sent = call.body.find("wrong party") != std::string::npos;
  }
  EXPECT_TRUE(reason_sent);

  Answer profiles;
  [manager() getGroupsInfo:@[ group_id ]
                      succ:profiles.succ_with<NSArray*>()
                      fail:profiles.fail()];
  Await(profiles, "getGroupsInfo");
  ASSERT_EQ(1u, [profiles.result count]);
  V2JOVGroupInfoResult* found = [profiles.result firstObject];
  EXPECT_EQ(0, found.resultCode);
  EXPECT_NSEQ(@"tea party", found.info.groupName);
  EXPECT_EQ(V2JOV_GROUP_MEMBER_ROLE_SUPER, found.info.role);

  found.info.introduction = @"every day at six";
  Answer changed;
  [manager() setGroupInfo:found.info succ:changed.succ() fail:changed.fail()];
  Await(changed, "setGroupInfo");
  EXPECT_EQ("every day at six", groups_->GroupOf(group)->introduction);
}

}  // namespace
}  // namespace jov

// Notes what the conversation listener hears: the ids of new and changed
// conversations, the unread totals and the synchronisations finished.
@interface JOVTestConversationWatcher : NSObject <V2JOVConversationListener> {
 @public
  std::set<std::string> reported_;
  std::vector<uint64_t> totals_;
  int synchronised_;
}
@end

@implementation JOVTestConversationWatcher
- (void)onSyncServerFinish {
  ++synchronised_;
}
- (void)onNewConversation:(NSArray*)conversationList {
  for (V2JOVConversation* conversation in conversationList)
    reported_.insert([conversation.conversationID UTF8String]);
}
- (void)onConversationChanged:(NSArray*)conversationList {
  [self onNewConversation:conversationList];
}
- (void)onTotalUnreadMessageCountChanged:(uint64_t)totalUnreadCount {
  totals_.push_back(totalUnreadCount);
}
@end

namespace jov {
namespace {

// One page of the logged-in user's conversations as the manager answered
// it.
struct ConversationPage {
  std::vector<std::string> ids;
  uint64_t next = 0;
  bool finished = false;
  bool done = false;
  int code = 0;
};

TEST_F(V2JOVManagerStandInTest, ConversationsFollowTheMessages) {
  AddGroup("tea", "alice", {"alice", "bob"});
  JOVTestConversationWatcher* watcher =
      [[[JOVTestConversationWatcher alloc] init] autorelease];
  [manager() setConversationListener:watcher];
  InitAndConnect();
  LogIn("alice");
  ASSERT_TRUE(RunUntil([&] { return watcher->synchronised_ > 0; }));
  PeerProcess* bob = Peer("bob");
  ASSERT_TRUE(bob);

  auto page = [&](uint64_t next_seq, int count) {
    ConversationPage answer;
    ConversationPage* out = &answer;
    jov::compat::BlockHolder<void(NSArray*, uint64_t, BOOL)> succ(
        ^(NSArray* list, uint64_t next, BOOL finished) {
          for (V2JOVConversation* conversation in list)
            out->ids.push_back([conversation.conversationID UTF8String]);
          out->next = next;
          out->finished = finished;
          out->done = true;
        });
    jov::compat::BlockHolder<void(int, NSString*)> fail(^(int code, NSString*) {
      out->code = code;
      out->done = true;
    });
    [manager() getConversationList:next_seq
                             count:count
                              succ:succ.get()
                              fail:fail.get()];
    EXPECT_TRUE(RunUntil([&] { return answer.done; }));
    EXPECT_EQ(0, answer.code);
    return answer;
  };
  auto conversation = [&](NSString* conversation_id) -> V2JOVConversation* {
    Answer got;
    [manager() getConversation:conversation_id
                          succ:got.succ_with<V2JOVConversation*>()
                          fail:got.fail()];
    Await(got, "getConversation");
    return [[got.result retain] autorelease];
  };
  auto listed = [&](const std::string& conversation_id) {
    for (const std::string& id : page(0, 50).ids) {
      if (id == conversation_id)
        return true;
    }
    return false;
  };

  // Bob writes in the group, then to alice alone: both conversations come
  // up, the group's with one unread message.
  ASSERT_EQ(0,
            bob->Command("send-text", {"group", "tea", "tea is ready"}).code);
  ASSERT_TRUE(
      RunUntil([&] { return conversation(@"group_tea").unreadCount == 1; }));
  ASSERT_EQ(0, bob->Command("send-text", {"c2c", "alice", "hi alice"}).code);
  ASSERT_TRUE(RunUntil([&] { return listed("c2c_bob"); }));
  // The listener heard of both, and of the group's unread message.
  ASSERT_TRUE(RunUntil([&] {
    return watcher->reported_.count("group_tea") == 1 &&
           watcher->reported_.count("c2c_bob") == 1;
  }));
  EXPECT_TRUE(RunUntil([&] { return !watcher->totals_.empty(); }));

  V2JOVConversation* group = conversation(@"group_tea");
  EXPECT_EQ(2, group.type);
  EXPECT_NSEQ(@"tea", group.groupID);
  EXPECT_NSEQ(@"tea", group.showName);
  EXPECT_NSEQ(GroupType_Public, group.groupType);
  EXPECT_FALSE(group.isPinned);
  ASSERT_NE(nil, group.lastMessage);
  EXPECT_NSEQ(@"bob", group.lastMessage.sender);
  EXPECT_NSEQ(@"tea is ready", group.lastMessage.textElem.text);
  V2JOVConversation* c2c = conversation(@"c2c_bob");
  EXPECT_EQ(1, c2c.type);
  EXPECT_NSEQ(@"bob", c2c.userID);
  EXPECT_NSEQ(@"bob", c2c.showName);  // No remark, no nickname.
  EXPECT_NSEQ(@"hi alice", c2c.lastMessage.textElem.text);
  uint64_t total = 0;
  uint64_t* total_out = &total;
  jov::compat::BlockHolder<void(uint64_t)> counted(^(uint64_t count) {
    *total_out = count;
  });
  // The core re-reads the total at most once a second.
  ASSERT_TRUE(RunUntil([&] {
    Answer asked;
    [manager() getTotalUnreadMessageCount:counted.get() fail:asked.fail()];
    EXPECT_TRUE(RunUntil([&] { return total != 0 || asked.done(); }));
    return total >= 1;
  }));

  // The history with bob, the message found again by its id, and a search
  // of the stored messages.
  Answer history;
  [manager() getC2CHistoryMessageList:@"bob"
                                count:10
                              lastMsg:nil
                                 succ:history.succ_with<NSArray*>()
                                 fail:history.fail()];
  Await(history, "getC2CHistoryMessageList");
  NSArray* messages = history.result;
  ASSERT_EQ(1u, [messages count]);
  V2JOVMessage* hi = [messages firstObject];
  EXPECT_NSEQ(@"hi alice", hi.textElem.text);
  EXPECT_NSEQ(@"bob", hi.sender);
  Answer found;
  [manager() findMessages:@[ hi.msgID ]
                     succ:found.succ_with<NSArray*>()
                     fail:found.fail()];
  Await(found, "findMessages");
  ASSERT_EQ(1u, [found.result count]);
  EXPECT_NSEQ(hi.msgID, [[found.result firstObject] msgID]);
  V2JOVMessageSearchParam* search =
      [[[V2JOVMessageSearchParam alloc] init] autorelease];
  search.keywordList = @[ @"ready" ];
  search.searchFieldList = @[ V2JOV_MESSAGE_SEARCH_FIELD_CONTENT ];
  Answer searched;
  [manager() searchMessages:search
                       succ:searched.succ_with<NSArray*>()
                       fail:searched.fail()];
  Await(searched, "searchMessages");
  ASSERT_EQ(1u, [searched.result count]);
  V2JOVMessageSearchResult* hit = [searched.result firstObject];
  EXPECT_NSEQ(@"group_tea", hit.conversationID);
  EXPECT_EQ(1u, [hit.messageIDList count]);

  // A page of one, then the rest from where it stopped.
  const ConversationPage first = page(0, 1);
  ASSERT_EQ(1u, first.ids.size());
  EXPECT_FALSE(first.finished);
  const ConversationPage rest = page(first.next, 10);
  ASSERT_EQ(1u, rest.ids.size());
  EXPECT_TRUE(rest.finished);
  EXPECT_EQ((std::set<std::string>{"c2c_bob", "group_tea"}),
            (std::set<std::string>{first.ids[0], rest.ids[0]}));

  // Pinned: the group comes first, here and at the service.
  Answer pinned;
  [manager() pinConversation:@"group_tea"
                   placeHead:YES
                        succ:pinned.succ()
                        fail:pinned.fail()];
  Await(pinned, "pinConversation");
  EXPECT_TRUE(conversation(@"group_tea").isPinned);
  EXPECT_EQ((std::vector<std::string>{"group_tea", "c2c_bob"}),
            page(0, 10).ids);
  bool pinned_at_service = false;
  for (const jov_stand_in::ConversationListEntry& entry :
       conversations_->ListOf("alice")) {
    if (entry.group_id == "tea")
      pinned_at_service = entry.pinned;
  }
  EXPECT_TRUE(pinned_at_service);

  // A draft, kept with its time, then cleared.
  Answer drafted;
  [manager() setConversationDraft:@"c2c_bob"
                        draftText:@"see you at"
                             succ:drafted.succ()
                             fail:drafted.fail()];
  Await(drafted, "setConversationDraft");
  V2JOVConversation* with_draft = conversation(@"c2c_bob");
  EXPECT_NSEQ(@"see you at", with_draft.draftText);
  EXPECT_NE(nil, with_draft.draftTimestamp);
  Answer cleared;
  [manager() setConversationDraft:@"c2c_bob"
                        draftText:nil
                             succ:cleared.succ()
                             fail:cleared.fail()];
  Await(cleared, "setConversationDraft");
  EXPECT_EQ(nil, conversation(@"c2c_bob").draftText);
  EXPECT_EQ(nil, conversation(@"c2c_bob").draftTimestamp);

  // Deleted, here and at the service.
  Answer deleted;
  [manager() deleteConversation:@"c2c_bob"
                           succ:deleted.succ()
                           fail:deleted.fail()];
  Await(deleted, "deleteConversation");
  EXPECT_EQ(std::vector<std::string>{"group_tea"}, page(0, 10).ids);
  for (const jov_stand_in::ConversationListEntry& entry :
       conversations_->ListOf("alice"))
    EXPECT_NE("bob", entry.peer_user_id);

  // An id of no known kind reaches the core, which refuses it.
  Answer refused;
  [manager() getConversation:@"bob"
                        succ:refused.succ_with<V2JOVConversation*>()
                        fail:refused.fail()];
  ASSERT_TRUE(RunUntil([&] { return refused.done(); }));
  EXPECT_EQ(6017, refused.code());
  EXPECT_TRUE(listener_->all_on_main_thread_);
}

// What the host does in the user's name from the success block of a login
// is done as that user: a send goes out and is stored as the user's, and a
// conversation page and a history read answer with the user's own. The
// block runs on the main thread while the core goes on with the login on
// its own, so the login is repeated.
TEST_F(V2JOVManagerStandInTest, InsideTheLoginSuccessBlockTheUserIsLoggedIn) {
  constexpr int kLogins = 5;
  // The engine's id cache outlives a test, and every test's service hands
  // out the same tiny ids from the start: dinah's and cheshire's must be
  // ids no earlier test gave another user.
  for (int i = 0; i < 40; ++i)
    login_service_->TinyIdOf("unused" + std::to_string(i));
  const std::string dinah_prefix =
      std::to_string(login_service_->TinyIdOf("dinah")) + "-";
  login_service_->TinyIdOf("cheshire");
  JOVTestConversationWatcher* watcher =
      [[[JOVTestConversationWatcher alloc] init] autorelease];
  [manager() setConversationListener:watcher];
  InitAndConnect();
  LogIn("dinah");
  Answer earlier;
  [manager() sendC2CTextMessage:@"earlier"
                             to:@"cheshire"
                           succ:earlier.succ()
                           fail:earlier.fail()];
  Await(earlier, "sendC2CTextMessage");
  ASSERT_TRUE(
      RunUntil([&] { return watcher->reported_.count("c2c_cheshire"); }));

  // What the success block did and what it was answered.
  struct Inside {
    bool logged_in = false;
    int login_code = 0;
    std::string message_id;
    Answer sent;
    ConversationPage page;
    Answer history;
  };
  for (int round = 0; round < kLogins; ++round) {
    SCOPED_TRACE(round);
    Answer logout;
    [manager() logout:logout.succ() fail:logout.fail()];
    Await(logout, "logout");

    Inside inside;
    Inside* in = &inside;
    V2JOVManager* m = manager();
    jov::compat::BlockHolder<void()> succ(^{
      in->logged_in = true;
      NSString* message_id = [m sendC2CTextMessage:@"from inside"
                                                to:@"cheshire"
                                              succ:in->sent.succ()
                                              fail:in->sent.fail()];
      in->message_id = message_id ? [message_id UTF8String] : "";
      [m getConversationList:0
          count:20
          succ:^(NSArray* list, uint64_t next, BOOL finished) {
            for (V2JOVConversation* conversation in list)
              in->page.ids.push_back([conversation.conversationID UTF8String]);
            in->page.done = true;
          }
          fail:^(int code, NSString*) {
            in->page.code = code;
            in->page.done = true;
          }];
      [m getC2CHistoryMessageList:@"cheshire"
                            count:50
                          lastMsg:nil
                             succ:in->history.succ_with<NSArray*>()
                             fail:in->history.fail()];
    });
    jov::compat::BlockHolder<void(int, NSString*)> fail(^(int code, NSString*) {
      in->login_code = code;
    });
    const std::string sig = login_service_->Sign(kAppId, "dinah", 3600);
    [m login:@"dinah" userSig:@(sig.c_str()) succ:succ.get() fail:fail.get()];
    ASSERT_TRUE(
        RunUntil([&] { return inside.logged_in || inside.login_code; }));
    ASSERT_TRUE(inside.logged_in) << inside.login_code;

    EXPECT_EQ(0u, inside.message_id.rfind(dinah_prefix, 0))
        << inside.message_id;
    ASSERT_TRUE(RunUntil([&] { return inside.sent.done(); }));
    EXPECT_EQ(0, inside.sent.code()) << inside.sent.text();
    Answer found;
    [manager() findMessages:@[ @(inside.message_id.c_str()) ]
                       succ:found.succ_with<NSArray*>()
                       fail:found.fail()];
    ASSERT_TRUE(RunUntil([&] { return found.done(); }));
    EXPECT_EQ(0, found.code()) << found.text();
    EXPECT_EQ(1u, [found.result count]);
    for (V2JOVMessage* message in found.result)
      EXPECT_NSEQ(@"dinah", message.sender);

    ASSERT_TRUE(RunUntil([&] { return inside.page.done; }));
    EXPECT_EQ(0, inside.page.code);
    EXPECT_EQ(std::vector<std::string>{"c2c_cheshire"}, inside.page.ids);
    Await(inside.history, "getC2CHistoryMessageList");
    bool earlier_found = false;
    for (V2JOVMessage* message in inside.history.result) {
      EXPECT_NSEQ(@"dinah", message.sender);
      earlier_found |= [message.textElem.text isEqualToString:@"earlier"];
    }
    EXPECT_TRUE(earlier_found);
  }
}

}  // namespace
}  // namespace jov
