// The engine's Init and Uninit: their steps in order, against recording
// stand-ins of the modules and services.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/notification_center.h"
#include "tests/core/common/util/scoped_temp_dir.h"
#include "tests/core/module/engine/engine_test_support.h"

namespace im {
namespace test {
namespace {

using Calls = std::vector<std::string>;
using common::testing::ScopedTempDir;

const Calls kInitSteps = {
    "Services::InitSystemConfig 1400000001 /tmp/engine-test-data 0",
    "Services::SetDeviceInfo",
    "Services::SetNetworkInfo 0",
    "Services::SetProxyInfo",
    "Services::SetPrivateIPList 1",
    "Services::SetServerPublicKey 04abcd",
    "Services::InitLogger /tmp/engine-test-log",
    "Services::SetLogLevel 3",
    "Services::SetLogConsolePrint 0",
    "Services::SetLogObserver engine",
    "Services::ReportOnlineLog",
    "ServerConfig::Init",
    "OfflinePushManager::Init",
    "Services::AddConnectionObserver",
    "Services::OpenConnection",
    "IMLogin::Init",
    "Services::ReportIMEvent 1 0 test-host API2.0",
};

const Calls kUninitSteps = {
    "Services::StopQualityReport",
    "Services::UninitBigDataChannel",
    // The modules stop before the user's database closes.
    "RelationshipManager::Uninit",
    "GroupManager::Uninit",
    "ConversationManager::Uninit",
    "MessageCenter::Uninit",
    "Services::UninitDataBase",
    "IMLogin::Uninit",
    "Services::RemoveConnectionObserver",
    "Services::CloseConnection",
    "ServerConfig::Uninit",
    "OfflinePushManager::Uninit",
    "Services::UninitSystemConfig",
    "Services::ReportIMEvent 2 0  ",
    "Services::ReportOnlineLog",
    "Services::SetLogObserver null",
    "Services::UninitLogger",
};

SDKConfig ConfigWithPrivateServer() {
  SDKConfig config = EngineTest::MakeConfig();
  ServerAddress server;
  server.ip = "127.0.0.1";
  server.port = 8000;
  config.privatization_info.server_address_list = {server};
  config.privatization_info.server_public_key = "04abcd";
  return config;
}

using EngineLifecycleTest = EngineTest;

TEST_F(EngineLifecycleTest, InitUninitInitRunTheirStepsInOrder) {
  InitEngine(ConfigWithPrivateServer());
  EXPECT_EQ(log_.calls(), kInitSteps);

  log_.Clear();
  engine()->Uninit();
  Flush();
  EXPECT_EQ(log_.calls(), kUninitSteps);
  EXPECT_TRUE(log_capture_.Contains("uninit_cost_time:"));

  // The same modules and thread are started again.
  log_.Clear();
  InitEngine(ConfigWithPrivateServer());
  EXPECT_EQ(log_.calls(), kInitSteps);
}

// The conversation list's synchronisation, answered 6222 as its module goes
// down, is not taken as the cue for the next steps of the chain: they would
// reach modules already down and a connection about to close.
TEST_F(EngineLifecycleTest, UninitEndsTheSynchronisationUnderWay) {
  InitEngine(ConfigWithPrivateServer());
  CompleteLogin("alice");
  RunOnLogicThread(
      [this] { ASSERT_EQ(conversation_->sync_callbacks().size(), 1u); });
  log_.Clear();
  engine()->Uninit();
  Flush();
  EXPECT_EQ(log_.calls(), kUninitSteps);
}

TEST_F(EngineLifecycleTest, InitWhenInitialisedAndUninitWhenNotDoNothing) {
  engine()->Uninit();
  Flush();
  EXPECT_TRUE(log_.calls().empty());

  InitEngine();
  log_.Clear();
  InitEngine();
  EXPECT_TRUE(log_.calls().empty());

  engine()->Uninit();
  Flush();
  log_.Clear();
  engine()->Uninit();
  Flush();
  EXPECT_TRUE(log_.calls().empty());
}

TEST_F(EngineLifecycleTest, InvalidPrivateServersAreSkippedWithAWarning) {
  struct Case {
    std::vector<std::pair<std::string, uint16_t>> servers;
    size_t kept;
  };
  const Case cases[] = {
      // Every entry has port 0: three warnings and an empty list.
      {{{"10.0.0.1", 0}, {"10.0.0.2", 0}, {"10.0.0.3", 0}}, 0},
      // An empty ip, and a text that is no IP literal.
      {{{"", 80}, {"host.example", 80}, {"10.0.0.4", 443}}, 1},
      {{{"::1", 8080}, {"10.0.0.5", 8080}}, 2},
  };
  for (const Case& test_case : cases) {
    SDKConfig config = MakeConfig();
    for (const auto& [ip, port] : test_case.servers) {
      ServerAddress server;
      server.ip = ip;
      server.port = port;
      config.privatization_info.server_address_list.push_back(server);
    }
    const size_t warnings_before = log_capture_.Count("invalid server address");
    InitEngine(config);
    EXPECT_EQ(log_.Count("Services::SetPrivateIPList " +
                         std::to_string(test_case.kept)),
              1u);
    EXPECT_EQ(services_->private_ip_list().size(), test_case.kept);
    EXPECT_EQ(log_capture_.Count("invalid server address") - warnings_before,
              test_case.servers.size() - test_case.kept);
    engine()->Uninit();
    Flush();
    log_.Clear();
  }
}

TEST_F(EngineLifecycleTest, WithoutPrivateServersOrKeyNeitherIsSet) {
  InitEngine(MakeConfig());
  EXPECT_TRUE(log_.Filter("Services::SetPrivateIPList").empty());
  EXPECT_TRUE(log_.Filter("Services::SetServerPublicKey").empty());
}

// Init has no answer: a data directory where the user's database cannot be
// made is named at once in the log, not first by the failing login.
TEST_F(EngineLifecycleTest, InitSaysWhenTheDataDirectoryCannotBeWritten) {
  ScopedTempDir temp;
  ASSERT_TRUE(temp.valid());
  const std::string file = temp.path() + "/file";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  struct Case {
    std::string path;
    std::string error;  // Empty when nothing is wrong.
  };
  const std::string error =
      "data directory cannot be written, every login will fail|sdk_init_path:";
  const std::string missing = temp.path() + "/missing/data";
  const Case cases[] = {
      {temp.path(), ""},
      {temp.path() + "/data", ""},
      {file + "/data", error + file + "/data|reason:Not a directory"},
      {missing, error + missing + "|reason:No such file or directory"},
  };
  for (const Case& c : cases) {
    SDKConfig config = MakeConfig();
    config.sdk_init_path = c.path;
    const size_t before = log_capture_.Count("data directory cannot be");
    InitEngine(config);
    EXPECT_EQ(log_capture_.Count("data directory cannot be") - before,
              c.error.empty() ? 0u : 1u)
        << c.path;
    if (!c.error.empty())
      EXPECT_EQ(log_capture_.CountAt(LogLevel::kError, c.error), 1u) << c.path;
    engine()->Uninit();
    Flush();
  }
}

TEST_F(EngineLifecycleTest, NetworkChangesAreIgnoredUntilInit) {
  NetworkInfo info;
  info.network_status = NetworkStatus::kConnected;
  engine()->NotifySystemNetworkChange(info);
  Flush();
  EXPECT_TRUE(log_.calls().empty());
  EXPECT_FALSE(log_capture_.Contains(info.ToString()));

  InitEngine();
  log_.Clear();
  engine()->NotifySystemNetworkChange(info);
  Flush();
  EXPECT_EQ(log_.calls(), (Calls{"Services::SetNetworkInfo 2",
                                 "Services::NotifyConnectionNetworkChange 2"}));
  EXPECT_TRUE(log_capture_.Contains(info.ToString()));
}

TEST_F(EngineLifecycleTest, UserPreferenceIsStoredWithoutAGuard) {
  engine()->SetUserPreference(UserPreference());
  Flush();
  EXPECT_EQ(log_.calls(), (Calls{"Services::SetUserPreference"}));
}

// A push delivered on the logic thread binds the modules' registrations to
// it; an initialised engine destroyed without Uninit must still take them
// away there, not on the destroying thread.
TEST_F(EngineLifecycleTest, DestroyedWithoutUninitAfterAPushLeavesNothing) {
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  InitEngine();
  ASSERT_GT(center->GetObserverCount(common::kNotifyReceiveS2CPacket), 0u);
  RunOnLogicThread([center] {
    center->Notify(common::kNotifyReceiveS2CPacket, std::string("test.push"),
                   basic::YRCopyOnWriteBuffer());
  });
  engine_.reset();
  EXPECT_EQ(center->GetObserverCount(common::kNotifyReceiveS2CPacket), 0u);
}

}  // namespace
}  // namespace test
}  // namespace im
