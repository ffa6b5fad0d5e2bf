#import "platform/ios/src/v2jov_manager.h"

#import <Foundation/Foundation.h>

#include <Block.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/compat/application.h"
#import "platform/ios/compat/background_queue.h"
#import "platform/ios/compat/class_lookup.h"
#import "platform/ios/compat/device.h"
#import "platform/ios/compat/home_directory.h"
#include "platform/ios/compat/interface_enumerator.h"
#include "platform/ios/compat/objc_call_scope.h"
#include "platform/ios/compat/reachability_backend.h"
#include "platform/ios/compat/telephony_provider.h"
#import "platform/ios/compat/user_defaults.h"
#import "platform/ios/compat/wifi_info_provider.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/jov_reachability.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/call_outcome.h"
#import "tests/platform/ios/support/fake_reachability_backend.h"
#import "tests/platform/ios/support/objc_test.h"
#import "tests/platform/ios/support/recording_listener.h"
#import "tests/platform/ios/support/scripted_network.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using testing::FakeEngine;

constexpr int kAppId = 1400000001;
constexpr uint32_t kReachable = compat::kReachabilityFlagReachable;
constexpr uint32_t kWWAN = compat::kReachabilityFlagIsWWAN;

using Outcome = testing::CallOutcome;

class V2JOVManagerTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    engine_ = std::make_unique<FakeEngine>();
    defaults_ = [[NSMutableDictionary alloc] init];
    compat::SetUserDefaultsForTesting(defaults_);
    char pattern[] = "/tmp/jov_manager_home.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    compat::SetHomeDirectoryOverride(@(pattern));
    compat::SetClassLookupForTesting([](NSString*) -> Class { return Nil; });
    compat::BackgroundQueue::GetInstance()->SetManualForTesting(true);
    testing::ScriptWifiNetwork(0xC0A80114, @"home");  // 192.168.1.20
    backend_.SetFlags(0);
    [V2JOVManager resetSharedInstanceForTesting];
    listener_ = [[JOVRecordingListener alloc] init];
  }

  void TearDown() override {
    [V2JOVManager resetSharedInstanceForTesting];
    RunMainQueue();
    [listener_ release];
    compat::BackgroundQueue::GetInstance()->RunPendingForTesting();
    compat::BackgroundQueue::GetInstance()->SetManualForTesting(false);
    testing::ClearScriptedNetwork();
    compat::ClearClassLookupForTesting();
    compat::SetHomeDirectoryOverride(nil);
    compat::SetUserDefaultsForTesting(nil);
    [JOVDevice setCurrentDevice:nil];
    [defaults_ release];
    engine_.reset();
    ObjCTest::TearDown();
  }

  V2JOVManager* manager() { return [V2JOVManager sharedInstance]; }

  // Initialises with |config| and returns the core configuration built.
  im::SDKConfig InitWith(V2JOVSDKConfig* config) {
    EXPECT_TRUE([manager() initSDK:kAppId config:config listener:listener_]);
    const std::vector<im::SDKConfig> configs = engine_->init_configs();
    EXPECT_EQ(1u, configs.size());
    return configs.empty() ? im::SDKConfig() : configs.back();
  }

  // Runs the Wi-Fi name lookup, then what it posted to the main queue.
  void FinishNetworkLookups() {
    compat::BackgroundQueue::GetInstance()->RunPendingForTesting();
    RunMainQueue();
  }


  std::unique_ptr<FakeEngine> engine_;
  testing::FakeReachabilityBackend backend_;
  std::string home_;
  NSMutableDictionary* defaults_ = nil;
  JOVRecordingListener* listener_ = nil;
};

// ---- Making the manager ----

TEST_F(V2JOVManagerTest, TheManagerRegistersItsBridgeAsEveryObserver) {
  V2JOVManager* first = manager();
  EXPECT_EQ(first, manager());
  EXPECT_THAT(engine_->calls(),
              ElementsAre("SetLogObserver", "SetConnectionObserver",
                          "SetUserStatusObserver", "SetRelationshipObserver",
                          "SetGroupObserver", "SetConversationObserver",
                          "SetMessageObserver"));
  const std::shared_ptr<JOVEngineObserver> bridge = [first engineObserver];
  EXPECT_EQ(static_cast<im::IMLogObserver*>(bridge.get()),
            engine_->log_observer().get());
  EXPECT_NE(nullptr, engine_->message_observer());
  EXPECT_FALSE(first.isInit);
  EXPECT_EQ(nil, first.networkReachability);
}

TEST_F(V2JOVManagerTest, GroupTypesAreTheCoresNames) {
  EXPECT_NSEQ(@(im::kGroupTypeWork), GroupType_Work);
  EXPECT_NSEQ(@(im::kGroupTypePublic), GroupType_Public);
  EXPECT_NSEQ(@(im::kGroupTypeMeeting), GroupType_Meeting);
  EXPECT_NSEQ(@(im::kGroupTypeAVChatRoom), GroupType_AVChatRoom);
}

TEST_F(V2JOVManagerTest, FormatIMLogRefusesTooLongTexts) {
  EXPECT_EQ("user 7 logged in", FormatIMLog("user %d %s", 7, "logged in"));
  const std::string longest(2047, 'x');
  EXPECT_EQ(longest, FormatIMLog("%s", longest.c_str()));
  const std::string too_long(2048, 'x');
  EXPECT_EQ("FormatIMLog failed because of too large log, length: 2048",
            FormatIMLog("%s", too_long.c_str()));
}

// ---- Initialisation ----

// The folders initialisation makes are the user's alone, whatever the
// process's mask allows; a folder already there keeps its own mode.
TEST_F(V2JOVManagerTest, TheFoldersMadeAtInitialisationArePrivate) {
  ASSERT_EQ(0, mkdir((home_ + "/Library").c_str(), 0755));
  const mode_t mask = umask(022);
  InitWith(nil);
  umask(mask);
  const struct {
    const char* folder;
    mode_t mode;
  } kCases[] = {
      {"/Documents", 0700},
      {"/Documents/com_ondrel_pelix_data", 0700},
      {"/Library", 0755},
      {"/Library/Caches", 0700},
      {"/Library/Caches/com_ondrel_pelix_log", 0700},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.folder);
    struct stat st;
    ASSERT_EQ(0, lstat((home_ + test_case.folder).c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(test_case.mode, st.st_mode & 07777);
  }
}

TEST_F(V2JOVManagerTest, ARefusedApplicationIdChangesNothing) {
  for (int app_id : {0, -5}) {
    EXPECT_FALSE([manager() initSDK:app_id config:nil listener:listener_]);
    EXPECT_FALSE(manager().isInit);
  }
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kError),
              ElementsAre("invalid sdkAppID:0", "invalid sdkAppID:-5"));
  EXPECT_EQ(0u, engine_->CountCalls("Init"));
  EXPECT_EQ(0u, [defaults_ count]);
  EXPECT_EQ(nil, manager().networkReachability);
}

// Every login would fail later with 7010 where the user's database cannot
// be made: initialisation is refused at once, saying why.
TEST_F(V2JOVManagerTest, AnUnwritableDataFolderRefusesInitialisation) {
  // A home that is a file: no folder can be made below it.
  const std::string file = home_ + "/file";
  [[NSFileManager defaultManager] createFileAtPath:@(file.c_str())
                                          contents:[NSData data]
                                        attributes:nil];
  compat::SetHomeDirectoryOverride(@(file.c_str()));
  EXPECT_FALSE([manager() initSDK:kAppId config:nil listener:listener_]);
  EXPECT_FALSE(manager().isInit);
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kError),
              ElementsAre("data directory " + file +
                          "/Documents/com_ondrel_pelix_data/ cannot be "
                          "written: Not a directory"));
  EXPECT_EQ(0u, engine_->CountCalls("Init"));
  EXPECT_EQ(nil, manager().networkReachability);

  // Once the folder can be made, the next initialisation goes ahead.
  compat::SetHomeDirectoryOverride(@(home_.c_str()));
  EXPECT_TRUE([manager() initSDK:kAppId config:nil listener:listener_]);
  EXPECT_EQ(1u, engine_->CountCalls("Init"));
}

TEST_F(V2JOVManagerTest, InitialisationBuildsTheCoreConfiguration) {
  const im::SDKConfig config = InitWith(nil);
  EXPECT_TRUE(manager().isInit);
  EXPECT_EQ(static_cast<uint32_t>(kAppId), config.sdk_app_id);
  EXPECT_EQ(home_ + "/Documents/com_ondrel_pelix_data/", config.sdk_init_path);
  EXPECT_EQ(home_ + "/Library/Caches/com_ondrel_pelix_log/",
            config.log_setting.log_file_path);
  // Both folders exist for the core, which makes only their last level.
  BOOL folder = NO;
  EXPECT_TRUE([[NSFileManager defaultManager]
      fileExistsAtPath:@(config.sdk_init_path.c_str())
           isDirectory:&folder]);
  EXPECT_TRUE(folder);
  EXPECT_TRUE([[NSFileManager defaultManager]
      fileExistsAtPath:@(config.log_setting.log_file_path.c_str())
           isDirectory:&folder]);
  EXPECT_TRUE(folder);
  EXPECT_FALSE(config.enable_test_environment);
  EXPECT_TRUE(config.log_setting.enable_console_log);
  // Without a configuration: the default level, no log block.
  EXPECT_EQ(im::LogLevel::kDebug, config.log_setting.log_level);
  EXPECT_EQ("", config.ui_platform);
  EXPECT_TRUE(config.privatization_info.server_address_list.empty());
  EXPECT_EQ("", config.privatization_info.server_public_key);
  EXPECT_EQ(im::Platform::kIOS, config.device_info.platform);
  EXPECT_EQ(1000u, config.instance_type);
  EXPECT_EQ(1000u, config.device_info.device_brand);
  EXPECT_EQ("iPhone Simulator", config.device_info.device_type);
  EXPECT_EQ("14.0", config.device_info.system_version);
  EXPECT_EQ(36u, config.device_info.device_id.size());
  ASSERT_TRUE(config.device_info.app_memory_usage);
  ASSERT_TRUE(config.device_info.app_cpu_usage);
  ASSERT_TRUE(config.device_info.system_cpu_usage);
  RunOnOtherThread([&] { EXPECT_GE(config.device_info.app_memory_usage(), 0); });
  // The network information is left for the first network report.
  EXPECT_EQ(im::NetworkType::kNotSet, config.network_info.network_type);
  // Listeners go in before the core starts.
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kInfo),
              ElementsAre("Set FenwoSDKInfos with SDK Version:5.0.0"));
  EXPECT_NE(nil, manager().networkReachability);
}

TEST_F(V2JOVManagerTest, TheConfigurationsLogLevelAndLogBlock) {
  const struct {
    V2JOVLogLevel level;
    im::LogLevel core;
  } kCases[] = {
      {V2JOV_LOG_DEBUG, im::LogLevel::kDebug},
      {V2JOV_LOG_ERROR, im::LogLevel::kError},
      {static_cast<V2JOVLogLevel>(2), im::LogLevel::kNone},
      {static_cast<V2JOVLogLevel>(7), im::LogLevel::kNone},
  };
  for (const auto& c : kCases) {
    V2JOVSDKConfig* config = [[[V2JOVSDKConfig alloc] init] autorelease];
    config.logLevel = c.level;
    ASSERT_TRUE([manager() initSDK:kAppId config:config listener:nil]);
    EXPECT_EQ(c.core, engine_->init_configs().back().log_setting.log_level)
        << c.level;
    [manager() unInitSDK];
  }

  __block std::vector<std::string> lines;
  V2JOVSDKConfig* config = [[[V2JOVSDKConfig alloc] init] autorelease];
  EXPECT_EQ(V2JOV_LOG_DEBUG, config.logLevel);
  config.logListener = ^(V2JOVLogLevel level, NSString* text) {
    lines.push_back(std::to_string(level) + " " + [text UTF8String]);
  };
  ASSERT_TRUE([manager() initSDK:kAppId config:config listener:nil]);
  engine_->log_observer()->OnLogCallback(5, "core line");
  RunMainQueue();
  EXPECT_THAT(lines, ElementsAre("5 core line"));
}

TEST_F(V2JOVManagerTest, PrivateServersSkipInvalidEntries) {
  V2JOVServerAddress* no_ip = [[[V2JOVServerAddress alloc] init] autorelease];
  no_ip.ip = @"";
  no_ip.port = 8000;
  V2JOVServerAddress* no_port = [[[V2JOVServerAddress alloc] init] autorelease];
  no_port.ip = @"10.0.0.1";
  V2JOVServerAddress* good = [[[V2JOVServerAddress alloc] init] autorelease];
  good.ip = @"10.0.0.2";
  good.port = 8000;
  V2JOVPrivatizationInfo* info =
      [[[V2JOVPrivatizationInfo alloc] init] autorelease];
  info.serverAddressList = @[ no_ip, no_port, good ];
  info.serverPublicKey = @"04abcdef";
  V2JOVSDKConfig* config = [[[V2JOVSDKConfig alloc] init] autorelease];
  config.privatizationInfo = info;

  const im::SDKConfig core = InitWith(config);
  ASSERT_EQ(1u, core.privatization_info.server_address_list.size());
  EXPECT_EQ("10.0.0.2", core.privatization_info.server_address_list[0].ip);
  EXPECT_EQ(8000, core.privatization_info.server_address_list[0].port);
  EXPECT_EQ("04abcdef", core.privatization_info.server_public_key);
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kWarn),
              ElementsAre("invalid server address", "invalid server address"));
}

TEST_F(V2JOVManagerTest, TheUserInterfacePlatformFromTheClassesPresent) {
  const struct {
    bool moxarel;
    bool flutter;
    const char* platform;
  } kCases[] = {
      {true, true, "moxarel&flutter"},
      {true, false, "moxarel"},
      {false, true, "flutter"},
      {false, false, ""},
  };
  for (const auto& c : kCases) {
    const bool moxarel = c.moxarel;
    const bool flutter = c.flutter;
    compat::SetClassLookupForTesting([moxarel, flutter](NSString* name) {
      const bool present = [name isEqualToString:@"Moxarel"] ? moxarel
                           : [name isEqualToString:@"OndrelPelixPluginOC"]
                               ? flutter
                               : false;
      return present ? [NSObject class] : Nil;
    });
    ASSERT_TRUE([manager() initSDK:kAppId config:nil listener:nil]);
    EXPECT_EQ(c.platform, engine_->init_configs().back().ui_platform);
    [manager() unInitSDK];
  }
}

TEST_F(V2JOVManagerTest, AnIPadIsNamedByItsModelOrItsIdiom) {
  const struct {
    NSString* model;
    JOVUserInterfaceIdiom idiom;
    uint32_t instance_type;
  } kCases[] = {
      {@"iPad", JOVUserInterfaceIdiomPhone, 1002},
      {@"iPhone", JOVUserInterfaceIdiomPad, 1002},
      {@"iPhone", JOVUserInterfaceIdiomPhone, 1000},
  };
  for (const auto& c : kCases) {
    [JOVDevice setCurrentDevice:[[[JOVDevice alloc]
                                         initWithModel:c.model
                                         systemVersion:@"15.1"
                                    userInterfaceIdiom:c.idiom] autorelease]];
    ASSERT_TRUE([manager() initSDK:kAppId config:nil listener:nil]);
    const im::SDKConfig config = engine_->init_configs().back();
    EXPECT_EQ(c.instance_type, config.instance_type) << [c.model UTF8String];
    EXPECT_EQ(c.instance_type, config.device_info.device_brand);
    EXPECT_EQ("15.1", config.device_info.system_version);
    [manager() unInitSDK];
  }
}

TEST_F(V2JOVManagerTest, TheDeviceIdIsKeptInTheUserDefaults) {
  // None stored: a new one is made and kept.
  std::string made = InitWith(nil).device_info.device_id;
  EXPECT_NSEQ(@(made.c_str()), [defaults_ objectForKey:@"terminalID"]);
  [manager() unInitSDK];
  ASSERT_TRUE([manager() initSDK:kAppId config:nil listener:nil]);
  EXPECT_EQ(made, engine_->init_configs().back().device_info.device_id);
  [manager() unInitSDK];

  // An empty one is replaced; a stored one is used as it is.
  [defaults_ setObject:@"" forKey:@"terminalID"];
  ASSERT_TRUE([manager() initSDK:kAppId config:nil listener:nil]);
  made = engine_->init_configs().back().device_info.device_id;
  EXPECT_EQ(36u, made.size());
  EXPECT_NSEQ(@(made.c_str()), [defaults_ objectForKey:@"terminalID"]);
  [manager() unInitSDK];
  [defaults_ setObject:@"stored-id" forKey:@"terminalID"];
  ASSERT_TRUE([manager() initSDK:kAppId config:nil listener:nil]);
  EXPECT_EQ("stored-id", engine_->init_configs().back().device_info.device_id);
}

TEST_F(V2JOVManagerTest, TheVersionIsRecordedOnceBesideOtherLibraries) {
  [defaults_ setObject:@{@"OtherSDK" : @"1.2"} forKey:@"FenwoSDKInfos"];
  InitWith(nil);
  EXPECT_NSEQ((@{@"OtherSDK" : @"1.2", kJOVCrashReporterProductKey : @"5.0.0"}),
              [defaults_ objectForKey:@"FenwoSDKInfos"]);
  [manager() unInitSDK];
  engine_->set_sdk_version("5.0.1");
  ASSERT_TRUE([manager() initSDK:kAppId config:nil listener:nil]);
  // Once per process.
  EXPECT_NSEQ(@"5.0.0", [[defaults_ objectForKey:@"FenwoSDKInfos"]
                            objectForKey:kJOVCrashReporterProductKey]);
  EXPECT_EQ(1u, engine_->LogTexts(im::LogLevel::kInfo).size());
}

TEST_F(V2JOVManagerTest, ASecondInitialisationKeepsTheFirst) {
  InitWith(nil);
  JOVRecordingListener* other =
      [[[JOVRecordingListener alloc] init] autorelease];
  EXPECT_TRUE([manager() initSDK:kAppId config:nil listener:other]);
  EXPECT_EQ(1u, engine_->CountCalls("Init"));
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kError),
              ElementsAre("Has initSDK"));
  engine_->connection_observer()->OnConnected();
  RunMainQueue();
  EXPECT_THAT(listener_->events_, ElementsAre("onConnectSuccess"));
  EXPECT_TRUE(other->events_.empty());
}

// ---- Network and application state ----

TEST_F(V2JOVManagerTest, NetworkReportsReachTheCore) {
  backend_.SetFlags(kReachable);
  InitWith(nil);
  // Wi-Fi is reported once its name was read.
  EXPECT_TRUE(engine_->network_changes().empty());
  FinishNetworkLookups();
  ASSERT_EQ(1u, engine_->network_changes().size());
  im::NetworkInfo info = engine_->network_changes().back();
  EXPECT_EQ(im::NetworkStatus::kConnected, info.network_status);
  EXPECT_EQ(im::NetworkType::kWifi, info.network_type);
  EXPECT_EQ(im::IPType::kIPv4, info.ip_type);
  EXPECT_EQ("1_home_1", info.network_id);

  // Offline: status 0, nothing else.
  backend_.SetFlags(0);
  backend_.FireChange();
  RunMainQueue();
  info = engine_->network_changes().back();
  EXPECT_EQ(im::NetworkStatus::kDisconnected, info.network_status);
  EXPECT_EQ(im::NetworkType::kNotSet, info.network_type);
  EXPECT_EQ(im::IPType{}, info.ip_type);
  EXPECT_EQ("", info.network_id);

  // Cellular is reported on the main queue as well.
  compat::TelephonyState cellular;
  cellular.radio = compat::RadioAccessTechnology::kLTE;
  compat::SetTelephonyStateForTesting(cellular);
  backend_.SetFlags(kReachable | kWWAN);
  backend_.FireChange();
  RunMainQueue();
  EXPECT_EQ(113, static_cast<int>(
                     engine_->network_changes().back().network_type));

  // After unInitSDK no report reaches the core.
  [manager() unInitSDK];
  const size_t reported = engine_->network_changes().size();
  backend_.FireChange();
  [[NSNotificationCenter defaultCenter]
      postNotificationName:kJOVReachabilityChangedNotification
                    object:@(1)];
  FinishNetworkLookups();
  EXPECT_EQ(reported, engine_->network_changes().size());
  EXPECT_FALSE(manager().isInit);
  EXPECT_EQ(1u, engine_->CountCalls("Uninit"));
}

TEST_F(V2JOVManagerTest, ApplicationStateChangesAreLoggedWhileInitialised) {
  InitWith(nil);
  NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
  [center postNotificationName:UIApplicationDidEnterBackgroundNotification
                        object:nil];
  [center postNotificationName:UIApplicationDidBecomeActiveNotification
                        object:nil];
  [manager() unInitSDK];
  [center postNotificationName:UIApplicationDidEnterBackgroundNotification
                        object:nil];
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kInfo),
              ElementsAre("Set FenwoSDKInfos with SDK Version:5.0.0",
                          "enterBackground", "enterForeground"));
}

TEST_F(V2JOVManagerTest, VersionAndServerTimeComeFromTheCore) {
  engine_->set_sdk_version("5.0.0");
  engine_->set_server_time(1700000000);
  EXPECT_NSEQ(@"5.0.0", [manager() getVersion]);
  EXPECT_EQ(1700000000u, [manager() getServerTime]);
  engine_->set_sdk_version("");
  EXPECT_EQ(nil, [manager() getVersion]);
}

TEST_F(V2JOVManagerTest, TheKickOutReachesTheSDKListener) {
  InitWith(nil);
  RunOnOtherThread([&] {
    engine_->connection_observer()->OnConnected();
    engine_->user_status_observer()->OnForceOffline();
  });
  EXPECT_TRUE(listener_->events_.empty());
  RunMainQueue();
  EXPECT_THAT(listener_->events_,
              ElementsAre("onConnectSuccess", "onKickedOffline"));
  EXPECT_TRUE(listener_->all_on_main_thread_);
}

// ---- Login ----

TEST_F(V2JOVManagerTest, LoginRefusesNilArgumentsAtOnce) {
  const struct {
    NSString* user_id;
    NSString* user_sig;
    const char* failure;
    const char* log;
  } kCases[] = {
      {nil, @"sig", "6017 invalid userID", "invalid userID:(null)"},
      {nil, nil, "6017 invalid userID", "invalid userID:(null)"},
      {@"alice", nil, "6017 invalid userSig", "invalid userSig:(null)"},
  };
  for (const auto& c : kCases) {
    Outcome outcome;
    [manager() login:c.user_id
             userSig:c.user_sig
                succ:outcome.succ()
                fail:outcome.fail()];
    // At once, on the caller's thread.
    EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
    EXPECT_EQ(c.log, engine_->LogTexts(im::LogLevel::kError).back());
  }
  [manager() login:nil userSig:nil succ:nil fail:nil];
  EXPECT_EQ(0u, engine_->login.calls());
  EXPECT_EQ(0u, queue()->pending());
}

TEST_F(V2JOVManagerTest, LoginAndLogoutAnswerOnTheMainQueue) {
  Outcome login;
  // Empty texts pass the interface; the core decides.
  [manager() login:@"alice" userSig:@"" succ:login.succ() fail:login.fail()];
  EXPECT_EQ(std::make_tuple(std::string("alice"), std::string()),
            engine_->login.last());
  RunOnOtherThread([&] { engine_->login.Complete(0, "OK"); });
  EXPECT_EQ(0, login.successes);
  RunMainQueue();
  EXPECT_EQ(1, login.successes);
  EXPECT_TRUE(login.failures.empty());
  EXPECT_TRUE(login.on_main_thread);

  Outcome refused;
  [manager() login:@"alice" userSig:@"x" succ:refused.succ()
              fail:refused.fail()];
  RunOnOtherThread([&] { engine_->login.Complete(6013, "not initialized"); });
  Outcome logout;
  [manager() logout:logout.succ() fail:logout.fail()];
  RunOnOtherThread([&] { engine_->logout.Complete(6014, ""); });
  EXPECT_TRUE(refused.failures.empty());
  RunMainQueue();
  EXPECT_THAT(refused.failures, ElementsAre("6013 not initialized"));
  EXPECT_EQ(0, refused.successes);
  // An empty text reaches the block as nil.
  EXPECT_THAT(logout.failures, ElementsAre("6014 (nil)"));
  EXPECT_TRUE(refused.on_main_thread && logout.on_main_thread);

  // Without blocks nothing is called, and nothing is left behind.
  [manager() logout:nil fail:nil];
  engine_->logout.Complete(0, "OK");
  EXPECT_EQ(0u, queue()->pending());
}

TEST_F(V2JOVManagerTest, TheLoggedInUserAndTheLoginState) {
  EXPECT_EQ(nil, [manager() getLoginUser]);
  engine_->set_login_user_id("alice");
  EXPECT_NSEQ(@"alice", [manager() getLoginUser]);
  const struct {
    im::LoginStatus core;
    V2JOVLoginStatus status;
  } kCases[] = {
      {im::LoginStatus::kLogined, V2JOV_STATUS_LOGINED},
      {im::LoginStatus::kLogining, V2JOV_STATUS_LOGINING},
      {im::LoginStatus::kUnLogined, V2JOV_STATUS_LOGOUT},
      {im::LoginStatus::kLogouting, V2JOV_STATUS_LOGOUT},
      {static_cast<im::LoginStatus>(0), V2JOV_STATUS_LOGOUT},
  };
  for (const auto& c : kCases) {
    engine_->set_login_status(c.core);
    EXPECT_EQ(c.status, [manager() getLoginStatus]) << static_cast<int>(c.core);
  }
}

// ---- Profiles and receive options ----

TEST_F(V2JOVManagerTest, GetUsersInfoChecksItsList) {
  const struct {
    NSArray* list;
    const char* failure;
  } kCases[] = {
      {nil, "6017 userIDList is nil"},
      {@[ @1, @"bob" ], "6017 invalid userIDList"},
      {@[], "6017 empty userIDList"},
      {@[ @"" ], "6017 empty userIDList"},
  };
  for (const auto& c : kCases) {
    Outcome outcome;
    [manager() getUsersInfo:c.list
                       succ:outcome.succ_with<NSArray*>()
                       fail:outcome.fail()];
    EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
  }
  EXPECT_EQ(0u, engine_->get_users_info.calls());
}

TEST_F(V2JOVManagerTest, GetUsersInfoHandsOutProfiles) {
  Outcome outcome;
  [manager() getUsersInfo:@[ @"bob", @"", @"ann", @"bob" ]
                     succ:outcome.succ_with<NSArray*>()
                     fail:outcome.fail()];
  const auto [user_ids, custom_keys] = engine_->get_users_info.last();
  EXPECT_THAT(user_ids, ElementsAre("bob", "ann", "bob"));
  EXPECT_TRUE(custom_keys.empty());

  std::vector<im::UserInfo> infos(2);
  infos[0].user_id = "bob";
  infos[0].nick_name = "Bob";
  infos[1].user_id = "ann";
  RunOnOtherThread([&] { engine_->get_users_info.Complete(0, "OK", infos); });
  RunMainQueue();
  ASSERT_EQ(1, outcome.successes);
  NSArray* list = outcome.result;
  ASSERT_EQ(2u, [list count]);
  V2JOVUserFullInfo* bob = [list objectAtIndex:0];
  EXPECT_TRUE([bob isKindOfClass:[V2JOVUserFullInfo class]]);
  EXPECT_NSEQ(@"bob", bob.userID);
  EXPECT_NSEQ(@"Bob", bob.nickName);
  EXPECT_NSEQ(@"ann", [[list objectAtIndex:1] userID]);

  // A profile fetched and not changed has nothing to send.
  Outcome unchanged;
  [manager() setSelfInfo:bob succ:unchanged.succ() fail:unchanged.fail()];
  EXPECT_THAT(unchanged.failures, ElementsAre("6017 invalid params"));
  Outcome none;
  [manager() setSelfInfo:nil succ:none.succ() fail:none.fail()];
  EXPECT_THAT(none.failures, ElementsAre("6017 invalid params"));
  EXPECT_EQ(0u, engine_->set_self_info.calls());

  bob.nickName = @"Robert";
  Outcome changed;
  [manager() setSelfInfo:bob succ:changed.succ() fail:changed.fail()];
  const std::vector<im::UserInfoItem> items = engine_->set_self_info.last();
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ("Tag_Profile_IM_Nick", items[0].key);
  EXPECT_EQ("Robert", items[0].value_string);
  engine_->set_self_info.Complete(0, "OK");
  RunMainQueue();
  EXPECT_EQ(1, changed.successes);
}

TEST_F(V2JOVManagerTest, ReceiveOptionsTravelInIdOrder) {
  Outcome empty;
  [manager() setUserReceiveMessageOpt:@[] opt:0 succ:empty.succ()
                                 fail:empty.fail()];
  [manager() getUserReceiveMessageOpt:nil
                                 succ:empty.succ_with<NSArray*>()
                                 fail:empty.fail()];
  EXPECT_THAT(empty.failures, ElementsAre("6017 userIDList is invalid",
                                          "6017 userIDList is invalid"));

  const struct {
    NSInteger option;
    im::UserMessageReceiveOption core;
  } kCases[] = {
      {V2JOV_RECEIVE_MESSAGE, im::UserMessageReceiveOption::kAutoReceive},
      {V2JOV_RECEIVE_NOT_NOTIFY_MESSAGE,
       im::UserMessageReceiveOption::kReceiveNotPush},
      {5, im::UserMessageReceiveOption{}},
  };
  for (const auto& c : kCases) {
    [manager() setUserReceiveMessageOpt:@[ @"b", @"a", @"b" ]
                                    opt:c.option
                                   succ:nil
                                   fail:nil];
    const auto [user_ids, option] =
        engine_->set_user_receive_message_option.last();
    EXPECT_THAT(user_ids, ElementsAre("a", "b"));
    EXPECT_EQ(c.core, option) << c.option;
  }

  Outcome read;
  [manager() getUserReceiveMessageOpt:@[ @"c", @"a", @"b" ]
                                 succ:read.succ_with<NSArray*>()
                                 fail:read.fail()];
  EXPECT_THAT(engine_->get_user_receive_message_option.last(),
              ElementsAre("a", "b", "c"));
  const std::map<std::string, im::UserMessageReceiveOption> options = {
      {"c", im::UserMessageReceiveOption::kNotReceive},
      {"a", im::UserMessageReceiveOption::kReceiveNotPush},
      {"z", im::UserMessageReceiveOption::kAutoReceive},  // Not asked for.
  };
  engine_->get_user_receive_message_option.Complete(0, "", options);
  RunMainQueue();
  NSArray* list = read.result;
  ASSERT_EQ(2u, [list count]);
  EXPECT_NSEQ(@"a", [[list objectAtIndex:0] userID]);
  EXPECT_EQ(V2JOV_RECEIVE_NOT_NOTIFY_MESSAGE,
            [[list objectAtIndex:0] receiveOpt]);
  EXPECT_NSEQ(@"c", [[list objectAtIndex:1] userID]);
  EXPECT_EQ(V2JOV_NOT_RECEIVE_MESSAGE, [[list objectAtIndex:1] receiveOpt]);
  EXPECT_NSEQ(@"V2JOVUserReceiveMessageOptInfo = userID:c receiveOpt:1",
              [[list objectAtIndex:1] description]);
}

// ---- Groups ----

TEST_F(V2JOVManagerTest, CreateGroupChecksTypeThenName) {
  const struct {
    NSString* type;
    NSString* name;
    const char* failure;
  } kCases[] = {
      {nil, nil, "6017 invalid groupType"},
      {nil, @"name", "6017 invalid groupType"},
      {GroupType_Work, nil, "6017 invalid groupName"},
  };
  for (const auto& c : kCases) {
    Outcome outcome;
    [manager() createGroup:c.type
                   groupID:nil
                 groupName:c.name
                      succ:outcome.succ_with<NSString*>()
                      fail:outcome.fail()];
    EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
  }
  EXPECT_EQ(0u, engine_->create_group.calls());
}

TEST_F(V2JOVManagerTest, CreateGroupAnswersTheNewId) {
  Outcome created;
  // An empty name passes the interface; an empty id asks for none.
  [manager() createGroup:GroupType_Work
                 groupID:@""
               groupName:@""
                    succ:created.succ_with<NSString*>()
                    fail:created.fail()];
  auto [info, members] = engine_->create_group.last();
  EXPECT_EQ("Work", info.group_type);
  EXPECT_EQ("", info.group_name);
  EXPECT_EQ("", info.group_id);
  EXPECT_TRUE(members.empty());
  RunOnOtherThread([&] {
    engine_->create_group.Complete(0, "OK", std::string("@TGS#1"));
  });
  RunMainQueue();
  EXPECT_NSEQ(@"@TGS#1", created.result);
  EXPECT_TRUE(created.on_main_thread);

  Outcome named;
  [manager() createGroup:GroupType_Public
                 groupID:@"g1"
               groupName:@"Friends"
                    succ:named.succ_with<NSString*>()
                    fail:named.fail()];
  std::tie(info, members) = engine_->create_group.last();
  EXPECT_EQ("g1", info.group_id);
  EXPECT_EQ("Friends", info.group_name);
  engine_->create_group.Complete(10021, "group id used", std::string());
  RunMainQueue();
  EXPECT_THAT(named.failures, ElementsAre("10021 group id used"));
}

TEST_F(V2JOVManagerTest, JoinQuitAndDismiss) {
  Outcome refused;
  [manager() joinGroup:@"" msg:nil succ:refused.succ() fail:refused.fail()];
  [manager() quitGroup:nil succ:refused.succ() fail:refused.fail()];
  [manager() dismissGroup:@"" succ:refused.succ() fail:refused.fail()];
  EXPECT_THAT(refused.failures,
              ElementsAre("6017 invalid groupID", "6017 invalid groupID",
                          "6017 invalid groupID"));

  Outcome joined;
  [manager() joinGroup:@"g1" msg:nil succ:joined.succ() fail:joined.fail()];
  EXPECT_EQ(std::make_tuple(std::string("g1"), std::string()),
            engine_->join_group.last());
  // Success whether the user joined at once (true) or waits (false).
  engine_->join_group.Complete(0, "OK", false);
  Outcome quit;
  [manager() quitGroup:@"g1" succ:quit.succ() fail:quit.fail()];
  EXPECT_EQ("g1", engine_->quit_group.last());
  engine_->quit_group.Complete(0, "OK");
  Outcome dismissed;
  [manager() dismissGroup:@"g2" succ:dismissed.succ() fail:dismissed.fail()];
  EXPECT_EQ("g2", engine_->delete_group.last());
  engine_->delete_group.Complete(10004, "not owner");
  RunMainQueue();
  EXPECT_EQ(1, joined.successes);
  EXPECT_EQ(1, quit.successes);
  EXPECT_THAT(dismissed.failures, ElementsAre("10004 not owner"));
}

}  // namespace
}  // namespace jov
