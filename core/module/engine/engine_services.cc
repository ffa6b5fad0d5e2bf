/*
 * Carries out the engine's calls by forwarding them to process-wide singletons. The class keeps no
 * data and fetches the singleton anew at each call, so two objects of it would drive the same
 * services. Little goes beyond forwarding: the event code changes its type, and the database close
 * blocks for a bounded time. The order of calls is the engine's to keep: configuration first, then
 * the logger, then the connection, with the logger the last to go down.
 */
#include "core/module/engine/engine_services.h"

#include <utility>

#include "base/bind.h"
#include "core/common/bigdatachannel/big_data_channel.h"
#include "core/common/database/database.h"
#include "core/common/datareport/data_report.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/userconfig/user_config.h"

namespace im {

namespace {

// How long the close of the user's databases may hold Uninit at most.
constexpr int64_t kUninitDataBaseWaitMs = 2000;

class DefaultEngineServices : public EngineServices {
 public:
  DefaultEngineServices() = default;
  ~DefaultEngineServices() override = default;

  void InitSystemConfig(uint32_t sdk_app_id,
                        const std::string& init_path,
                        bool enable_test_environment) override {
    config()->Init(sdk_app_id, init_path, enable_test_environment);
  }
  void UninitSystemConfig() override { config()->Uninit(); }
  void SetDeviceInfo(const DeviceInfo& info) override {
    config()->SetDeviceInfo(info);
  }
  void SetNetworkInfo(const NetworkInfo& info) override {
    config()->SetNetworkInfo(info);
  }
  void SetProxyInfo(const ProxyInfo& info) override {
    config()->SetProxyInfo(info);
  }
  // The engine calls this only when servers are configured, but it skips unusable addresses, so
  // the list can still arrive empty.
  void SetPrivateIPList(const std::vector<imnet::IPEndPoint>& list) override {
    config()->SetPrivateIPList(list);
  }
  void SetServerPublicKey(const std::string& key) override {
    config()->SetServerPublicKey(key);
  }
  void SetLoginTimestamp(uint64_t timestamp) override {
    config()->SetLoginTimestamp(timestamp);
  }
  scoped_refptr<common::Ticket> GetLoginUserTicket() override {
    return config()->GetLoginUserTicket();
  }
  Platform GetDevicePlatform() override {
    return config()->GetDevicePlatform();
  }
  UserInfo GetSelfUserInfo() override { return config()->GetLoginUserInfo(); }

  // The engine forwards a preference without checking that it is initialized, so this can run
  // before InitSystemConfig.
  void SetUserPreference(const UserPreference& preference) override {
    common::UserConfig::GetInstance()->SetUserPreference(preference);
  }

  void InitLogger(const std::string& log_dir) override {
    logger()->Init(log_dir);
  }
  void SetLogLevel(LogLevel level) override { logger()->SetLevel(level); }
  void SetLogConsolePrint(bool on) override { logger()->SetConsolePrint(on); }
  // The engine registers itself here and passes null before UninitLogger, and also when it is
  // destroyed while still initialized.
  void SetLogObserver(common::Logger::Observer* observer) override {
    logger()->SetObserver(observer);
  }
  void UninitLogger() override { logger()->Uninit(); }

  void ReportIMEvent(common::EventType event_type,
                     int code,
                     const std::string& message,
                     const std::string& more_message,
                     uint64_t cost_ms) override {
    // The cast keeps the bits of a negative code: -1 is reported as 4294967295.
    report()->ReportIMEvent(event_type, static_cast<uint32_t>(code), message,
                            more_message, cost_ms);
  }
  void ReportOnlineLog(const std::string& text) override {
    report()->ReportOnlineLog(text);
  }
  void StartQualityReport() override { report()->StartQualityReport(); }
  // The engine's Uninit stops the reports even when no user's modules were started, so a stop can
  // come without a start.
  void StopQualityReport() override { report()->StopQualityReport(); }

  void AddConnectionObserver(
      common::ILongConnectionObserver* observer) override {
    // Added before OpenConnection, so that the engine is already listening when the first
    // connection events come.
    connection()->AddObserver(observer);
  }
  void RemoveConnectionObserver(
      common::ILongConnectionObserver* observer) override {
    connection()->RemoveObserver(observer);
  }
  void OpenConnection() override { connection()->Open(); }
  void CloseConnection() override { connection()->Close(); }
  void NotifyConnectionNetworkChange(NetworkStatus status) override {
    connection()->NotifySystemNetworkChange(status);
  }

  void InitBigDataChannel() override { big_data()->Init(); }
  void UninitBigDataChannel() override { big_data()->Uninit(); }
  void GetDownloadUrl(const DownloadParam& param,
                      UrlCallback callback) override {
    big_data()->GetDownloadUrl(param, std::move(callback));
  }

  // Blocks the calling thread. The limit is part of a larger sum: 2000 ms here and 2 s for the
  // settings file must stay below the 5000 ms that IMEngineImpl::Uninit waits off the logic
  // thread, so raising one means checking the other.
  void UninitDataBase() override {
    if (!common::DataBase::GetInstance()->UninitAndWait(
            imbase::TimeDelta::FromMilliseconds(kUninitDataBaseWaitMs))) {
      // A timeout is only logged and the shutdown goes on; the line can still be written because
      // the engine takes the logger down later.
      JOV_LOG(kWarn, "database close not finished at uninit");
    }
  }

 private:
  static common::SystemConfig* config() {
    return common::SystemConfig::GetInstance();
  }
  static common::Logger* logger() { return common::Logger::GetInstance(); }
  static common::LongConnection* connection() {
    return common::LongConnection::GetInstance();
  }
  static common::DataReport* report() {
    return common::DataReport::GetInstance();
  }
  static common::BigDataChannel* big_data() {
    return common::BigDataChannel::GetInstance();
  }
};

}  // namespace

std::unique_ptr<EngineServices> CreateDefaultEngineServices() {
  return std::make_unique<DefaultEngineServices>();
}

}  // namespace im
