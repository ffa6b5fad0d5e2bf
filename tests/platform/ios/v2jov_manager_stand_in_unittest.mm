// The public interface end to end: V2JOVManager over the real engine,
// connected to the stand-in service on loopback, initialises, logs a user
// in, reads the login state, logs out and stops, and hears the kick-out of a
// login elsewhere. The network report comes from a scripted reachability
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
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/home_directory.h"
#include "platform/ios/compat/interface_enumerator.h"
#include "platform/ios/compat/telephony_provider.h"
#import "platform/ios/compat/user_defaults.h"
#import "platform/ios/compat/wifi_info_provider.h"
#import "platform/ios/src/v2jov_manager.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#include "tests/platform/ios/support/fake_reachability_backend.h"
#import "tests/platform/ios/support/objc_test.h"
#import "tests/platform/ios/support/recording_listener.h"
#import "tests/platform/ios/support/scripted_network.h"
#include "tests/service/login_service.h"
#include "tests/service/stand_in_service.h"

namespace jov {
namespace {

using jov_stand_in::LoginService;
using jov_stand_in::StandInService;

constexpr int kAppId = 1400000001;
constexpr auto kWait = std::chrono::seconds(30);

// The answer of one call: success, or the failure's code and text.
class Answer {
 public:
  Answer()
      : succ_(^{
          done_ = true;
        }),
        fail_(^(int code, NSString* desc) {
          done_ = true;
          code_ = code;
          text_ = desc ? [desc UTF8String] : "";
        }) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  V2JOVSucc succ() const { return succ_.get(); }
  V2JOVFail fail() const { return fail_.get(); }
  bool done() const { return done_; }
  int code() const { return code_; }
  const std::string& text() const { return text_; }

 private:
  bool done_ = false;
  int code_ = 0;
  std::string text_;
  compat::BlockHolder<void()> succ_;
  compat::BlockHolder<void(int, NSString*)> fail_;
};

class V2JOVManagerStandInTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    // The core's timers run on the system's clock; so does this test's.
    compat::SetClockForTesting(nullptr);
    login_service_ = std::make_unique<LoginService>(&service_);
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

  StandInService service_;
  std::unique_ptr<LoginService> login_service_;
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
