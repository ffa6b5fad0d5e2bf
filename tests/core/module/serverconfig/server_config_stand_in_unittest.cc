// ServerConfig end to end: fetches and pushes between the stand-in service
// and the process-wide long connection, applied to SystemConfig.

#include "core/module/serverconfig/server_config.h"

#include <stdint.h>

#include <memory>
#include <string>

#include "core/basic/time_helper.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/util/fake_delay_timer.h"
#include "tests/core/module/module_test_support.h"
#include "tests/service/config_service.h"

namespace im {
namespace {

using jov_stand_in::ConfigRecord;
using jov_stand_in::ControlConfig;
using jov_stand_in::ScriptedAnswer;

// Drives ServerConfig through whole exchanges: the test sets what the service will answer or push,
// triggers it, waits, then reads the outcome from SystemConfig. A record replaces the stored
// version, text and expiry, and the expiry decides whether the next request goes out. A control
// push changes just the settings it carries. SystemConfig, the synchronised clock and the logger
// are process-wide, and answers arrive asynchronously, so the tests wait for a visible effect
// before they check anything. Where nothing is meant to change, they wait for a log line or a
// later request instead.
ConfigRecord Record(uint64_t version,
                    const std::string& json,
                    uint32_t seconds) {
  ConfigRecord record;
  record.version = version;
  record.json = json;
  record.expired_seconds = seconds;
  return record;
}

// Gives each test an initialised module on top of the base fixture's service and connection. The
// base is set up first and torn down last, so the module never outlives what it talks through.
class ServerConfigStandInTest : public test::StandInModuleTest {
 protected:
  void SetUp() override {
    StandInModuleTest::SetUp();
    // The clock offset is process-wide and one test moves it, so it is cleared both before and
    // after each test.
    basic::time::SetSyncTimeDiff(0);
    server_config_ = std::make_unique<ServerConfig>();
    server_config_->Init();
  }

  void TearDown() override {
    server_config_->Uninit();
    server_config_.reset();
    basic::time::SetSyncTimeDiff(0);
    StandInModuleTest::TearDown();
  }

  static common::SystemConfig* config() {
    return common::SystemConfig::GetInstance();
  }

  // Sends a request after whatever the library sent before and waits for
  // its answer: every earlier request has reached the service by then.
  void Flush() { SendAndWait(kEcho, "flush"); }

  // Counts the fetches the service has received, not the calls to RequestServerConfig, which may
  // decide to send nothing.
  size_t Fetches() const { return configs_->fetches().size(); }

  // Pushes and waits until the library has handled the push.
  void Push(const ControlConfig& control) {
    // The counter keeps growing over a test, so it is read before the push goes out; waiting for a
    // fixed value would fail on the second push.
    const int before = bridge_.pushes;
    configs_->PushControl(control);
    // A failed ASSERT here returns from Push alone; the calling test carries on with its own
    // checks.
    ASSERT_TRUE(
        loop_->RunUntil([this, before] { return bridge_.pushes > before; }));
  }

  std::unique_ptr<ServerConfig> server_config_;
};

TEST_F(ServerConfigStandInTest, FetchesOnlyAfterTheStoredRecordExpired) {
  LogIn("me");
  configs_->SetRecord(Record(0x100000002ull, "{\"a\":1}", 600));
  // First start: nothing stored, version 0, expiry 0.
  server_config_->RequestServerConfig();
  // The version doubles as the signal that the reply was applied. Its value lies above 32 bits, so
  // a truncated version would never satisfy the wait.
  ASSERT_TRUE(RunUntilPolled(
      [] { return config()->GetServerConfigVersion() == 0x100000002ull; }));
  ASSERT_EQ(Fetches(), 1u);
  EXPECT_EQ(configs_->fetches()[0].sdk_app_id, kAppId);
  EXPECT_EQ(configs_->fetches()[0].version, 0u);
  EXPECT_EQ(config()->GetServerConfigJson(), "{\"a\":1}");
  const uint64_t expiry = config()->GetServerConfigExpiredTime();
  // The record carries a duration, while the stored expiry is a point in time: synchronised now +
  // 600. The tolerance of 5 seconds covers the time the exchange takes.
  EXPECT_NEAR(static_cast<double>(expiry),
              static_cast<double>(basic::time::GetSyncTime() + 600), 5);

  // Still valid: no fetch.
  server_config_->RequestServerConfig();
  // Waiting for a fetch that must not happen has no natural end. The echo does: once it is
  // answered, a fetch sent before it would already have been counted.
  Flush();
  EXPECT_EQ(Fetches(), 1u);

  // Expired: the stored version goes with the fetch.
  basic::time::SetSyncTimeDiff(
      static_cast<int64_t>(expiry - basic::time::GetSyncTime()));
  // The shift brings the clock to the expiry, not beyond it: with about 600 seconds left, the
  // offset is about 600. Reaching the expiry is thus enough for a fetch.
  server_config_->RequestServerConfig();
  ASSERT_TRUE(configs_->WaitUntil([this] { return Fetches() == 2; },
                                  std::chrono::seconds(20)));
  EXPECT_EQ(configs_->fetches()[1].version, 0x100000002ull);
}

TEST_F(ServerConfigStandInTest, TheSameVersionKeepsTheStoredText) {
  LogIn("me");
  // The expiry of 0 makes the following request go out although a version is already stored.
  config()->SetServerConfig(5, "stored", 0);
  configs_->SetRecord(Record(5, "received", 300));
  server_config_->RequestServerConfig();
  // The version is 5 before and after, so the expiry is the change to wait for. The reply grants
  // 300 seconds; asking for more than 200 leaves room for slow runs.
  ASSERT_TRUE(RunUntilPolled([] {
    return config()->GetServerConfigExpiredTime() >
           basic::time::GetSyncTime() + 200;
  }));
  EXPECT_EQ(config()->GetServerConfigVersion(), 5u);
  EXPECT_EQ(config()->GetServerConfigJson(), "stored");
}

TEST_F(ServerConfigStandInTest, APushedRecordIsTakenAsAReply) {
  LogIn("me");
  common::test::LogCollector log;
  // The stored record is still valid and no request is made, so the change to version 7 can come
  // from nothing but the push.
  config()->SetServerConfig(5, "stored", 3600);
  configs_->PushRecord(Record(7, "pushed", 100));
  ASSERT_TRUE(
      RunUntilPolled([] { return config()->GetServerConfigVersion() == 7; }));
  EXPECT_EQ(config()->GetServerConfigJson(), "pushed");
  EXPECT_TRUE(log.Has("receive push command:pelix_config_mgr.push_config"));
  EXPECT_EQ(Fetches(), 0u);

  // A pushed record with an error code changes nothing.
  ConfigRecord refused = Record(8, "refused", 100);
  refused.error_code = 60;
  refused.error_message = "no";
  // Version 8 would replace 7 if the error code were ignored. As no setting changes, the log line
  // is what shows that the record was handled.
  configs_->PushRecord(refused);
  ASSERT_TRUE(RunUntilPolled(
      [&log] { return log.Has("error_code:60|error_message:no"); }));
  EXPECT_EQ(config()->GetServerConfigVersion(), 7u);
}

TEST_F(ServerConfigStandInTest, AFailedFetchChangesNothing) {
  LogIn("me");
  // A usable record stands ready at the service, so a scripted answer that was not used would show
  // up as version 9.
  configs_->SetRecord(Record(9, "never", 600));
  struct Case {
    ScriptedAnswer answer;
    std::string log;
  } cases[] = {
      {{ScriptedAnswer::kResultHead, 70, "busy"},
       "error_code:70|error_message:busy"},
      {{ScriptedAnswer::kTransport, 9520, "timeout"},
       "error_code:9520|error_message:timeout"},
      {{ScriptedAnswer::kRawBody, 0, "", ""},
       "error_code:6001|error_message:decode pb failed"},
      {{ScriptedAnswer::kRawBody, 0, "", "\xFF"},
       "error_code:6001|error_message:decode pb failed"},
  };
  for (const Case& c : cases) {
    // A new collector for each case: the last two expect the same text, and a shared one would let
    // the final wait succeed on the line of the case before.
    common::test::LogCollector log;
    configs_->Script(c.answer);
    server_config_->RequestServerConfig();
    ASSERT_TRUE(RunUntilPolled([&] { return log.Has(c.log); }))
        << c.log << log.All();
    // The expiry left at 0 also lets the next round send a fetch; had a failure stored one in the
    // future, the loop would stall there.
    EXPECT_EQ(config()->GetServerConfigVersion(), 0u);
    EXPECT_EQ(config()->GetServerConfigExpiredTime(), 0u);
  }
  // One fetch per case: a failure is not followed by an automatic retry, and the transport error
  // too is counted by the service.
  EXPECT_EQ(Fetches(), 4u);
}

TEST_F(ServerConfigStandInTest, ACompleteControlPushSetsEveryItem) {
  auto clock = std::make_shared<common::testing::FakeClock>();
  // Installed before the push, because handling the push is what starts the timer. The shared
  // clock stays with the test so it can count starts after the logger has taken the timer.
  common::Logger::GetInstance()->SetUploadTimerForTesting(
      std::make_unique<common::testing::FakeDelayTimer>(clock));
  ControlConfig control;
  control.log_auto_upload = true;
  // The numbers all differ, so a value stored under the wrong setting shows up in the checks
  // below.
  control.first_report_time = 61;
  control.report_interval = 121;
  control.use_anycast = true;
  control.anycast_timeout = 5;
  control.httpdns_timeout = 6;
  control.first_push_ip_prior = true;
  control.group_info_expired = 11;
  control.group_member_info_expired = 21;
  control.avchatroom_info_expired = 31;
  control.user_info_expired = 41;
  control.friend_info_expired = 51;
  Push(control);
  EXPECT_TRUE(config()->IsLogAutoUpload());
  // The logger was asked for an upload (it waits 30 s before it starts).
  EXPECT_EQ(clock->starts, 1);
  EXPECT_EQ(config()->GetNetQualityFirstReportDelay(), 61u);
  EXPECT_EQ(config()->GetNetQualityReportInterval(), 121u);
  EXPECT_TRUE(config()->IsAnycastEnabled());
  EXPECT_TRUE(config()->IsFirstPushIPPrior());
  EXPECT_EQ(config()->GetGroupInfoExpiredSeconds(), 11u);
  EXPECT_EQ(config()->GetGroupMemberInfoExpiredSeconds(), 21u);
  EXPECT_EQ(config()->GetAvChatRoomInfoExpiredSeconds(), 31u);
  EXPECT_EQ(config()->GetUserInfoExpiredSeconds(), 41u);
  EXPECT_EQ(config()->GetFriendInfoExpiredSeconds(), 51u);

  // Turned off again: no upload is asked for.
  ControlConfig off;
  // An explicit false is carried by the push, unlike a member left unset, so it switches the
  // setting off.
  off.log_auto_upload = false;
  Push(off);
  EXPECT_FALSE(config()->IsLogAutoUpload());
  EXPECT_EQ(clock->starts, 1);
  // Takes the fake timer out of the process-wide logger, so later tests in this process do not run
  // on it.
  common::Logger::GetInstance()->SetUploadTimerForTesting(nullptr);
}

// A value the push leaves out keeps its setting: a report record holding
// only the upload switch never sets the report timing to 0 (which would run
// report cycles back to back), nor a group record without the chat room
// time that time.
TEST_F(ServerConfigStandInTest, APartialControlPushKeepsWhatItLeavesOut) {
  // Starting values are non-zero, so a setting overwritten with a default of 0 would be noticed.
  config()->SetDataReportConfig(60, 120);
  config()->SetGroupConfig(3600, 3600, 30);
  config()->SetUserInfoExpiredSeconds(180);
  config()->SetFriendInfoExpiredSeconds(3600);
  config()->SetAnycastEnabled(true);

  ControlConfig upload_only;
  upload_only.log_auto_upload = false;
  Push(upload_only);
  EXPECT_EQ(config()->GetNetQualityFirstReportDelay(), 60u);
  EXPECT_EQ(config()->GetNetQualityReportInterval(), 120u);

  ControlConfig interval_only;
  // Both report times are applied through one setter pair of values, yet just one arrives: 120
  // becomes 300 while the first delay must stay 60.
  interval_only.report_interval = 300;
  Push(interval_only);
  EXPECT_EQ(config()->GetNetQualityFirstReportDelay(), 60u);
  EXPECT_EQ(config()->GetNetQualityReportInterval(), 300u);

  ControlConfig group;
  group.group_info_expired = 10;
  group.group_member_info_expired = 20;
  Push(group);
  EXPECT_EQ(config()->GetGroupInfoExpiredSeconds(), 10u);
  EXPECT_EQ(config()->GetGroupMemberInfoExpiredSeconds(), 20u);
  EXPECT_EQ(config()->GetAvChatRoomInfoExpiredSeconds(), 30u);

  ControlConfig users;
  // Touches two records at once, each incomplete: the friend time is missing beside the user time,
  // and the anycast switch beside the address priority.
  users.user_info_expired = 90;
  users.first_push_ip_prior = true;
  Push(users);
  EXPECT_EQ(config()->GetUserInfoExpiredSeconds(), 90u);
  EXPECT_EQ(config()->GetFriendInfoExpiredSeconds(), 3600u);
  EXPECT_TRUE(config()->IsFirstPushIPPrior());
  EXPECT_TRUE(config()->IsAnycastEnabled());

  // An undecodable push applies nothing.
  common::test::LogCollector log;
  // Push takes a ControlConfig, which cannot express a broken body, so the raw byte is sent
  // directly with the same counter wait.
  const int before = bridge_.pushes;
  service_->PushToAll(ServerConfig::kControlPushCommand, "\xFF");
  ASSERT_TRUE(
      loop_->RunUntil([this, before] { return bridge_.pushes > before; }));
  EXPECT_TRUE(log.Has("error code:6001|error message:decode pb failed"));
  // The 300 comes from the second push above; a failed decode must not bring back an earlier value
  // or a default.
  EXPECT_EQ(config()->GetNetQualityReportInterval(), 300u);
}

TEST_F(ServerConfigStandInTest, OnlyAnInitialisedModuleListens) {
  // A second Init keeps one registration.
  server_config_->Init();
  // SetUp has already called Init once. A second registration would make the module handle each
  // packet twice.
  EXPECT_EQ(common::NotificationCenter::GetInstance()->GetObserverCount(
                common::kNotifyReceiveS2CPacket),
            1u);
  // One Uninit ends listening even after two Init calls: they are not counted against each other.
  server_config_->Uninit();
  ControlConfig control;
  control.user_info_expired = 7;
  // The wait still ends, because the bridge counts the push whether or not the module listens.
  Push(control);
  EXPECT_NE(config()->GetUserInfoExpiredSeconds(), 7u);
  server_config_->Init();
  // The same push has to be sent again: what arrived while the module was not listening is not
  // replayed by Init.
  Push(control);
  EXPECT_EQ(config()->GetUserInfoExpiredSeconds(), 7u);
}

}  // namespace
}  // namespace im
