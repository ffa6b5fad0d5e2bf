#ifndef CORE_MODULE_ENGINE_ENGINE_SERVICES_H_
#define CORE_MODULE_ENGINE_ENGINE_SERVICES_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "core/common/datareport/report_data.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection_observer.h"
#include "core/common/ticket.h"
#include "core/include/im_config.h"
#include "core/include/im_def.h"
#include "core/include/im_message_param.h"
#include "core/include/im_relationship.h"
#include "net/base/ip_endpoint.h"

namespace im {

// The process-wide services the engine drives besides its modules: the
// system configuration, the logger, usage reports, the long connection, the
// big-data channel, the user database and the user configuration. The
// engine reaches them only through this interface, so that tests can record
// its steps; the library's own implementation forwards to the services.
//
// Called on the logic thread, except GetDevicePlatform and GetSelfUserInfo,
// which any thread may call.
class EngineServices {
 public:
  // (code, message, download address).
  using UrlCallback = imbase::OnceCallback<
      void(const int& code, const std::string& message, const std::string&)>;

  virtual ~EngineServices() = default;

  // ---- System configuration ----
  virtual void InitSystemConfig(uint32_t sdk_app_id,
                                const std::string& init_path,
                                bool enable_test_environment) = 0;
  virtual void UninitSystemConfig() = 0;
  virtual void SetDeviceInfo(const DeviceInfo& info) = 0;
  virtual void SetNetworkInfo(const NetworkInfo& info) = 0;
  virtual void SetProxyInfo(const ProxyInfo& info) = 0;
  virtual void SetPrivateIPList(const std::vector<imnet::IPEndPoint>& list) = 0;
  virtual void SetServerPublicKey(const std::string& key) = 0;
  virtual void SetLoginTimestamp(uint64_t timestamp) = 0;
  // The current login ticket, or null.
  virtual scoped_refptr<common::Ticket> GetLoginUserTicket() = 0;
  virtual Platform GetDevicePlatform() = 0;
  // The logged-in user's profile; a default one when there is none.
  virtual UserInfo GetSelfUserInfo() = 0;

  // ---- User configuration ----
  virtual void SetUserPreference(const UserPreference& preference) = 0;

  // ---- Logger ----
  virtual void InitLogger(const std::string& log_dir) = 0;
  virtual void SetLogLevel(LogLevel level) = 0;
  virtual void SetLogConsolePrint(bool on) = 0;
  // Not owned; null removes it.
  virtual void SetLogObserver(common::Logger::Observer* observer) = 0;
  virtual void UninitLogger() = 0;

  // ---- Usage reports ----
  virtual void ReportIMEvent(common::EventType event_type,
                             int code,
                             const std::string& message,
                             const std::string& more_message,
                             uint64_t cost_ms) = 0;
  virtual void ReportOnlineLog(const std::string& text) = 0;
  virtual void StartQualityReport() = 0;
  virtual void StopQualityReport() = 0;

  // ---- Long connection ----
  // Not owned; added once, removed before it goes.
  virtual void AddConnectionObserver(
      common::ILongConnectionObserver* observer) = 0;
  virtual void RemoveConnectionObserver(
      common::ILongConnectionObserver* observer) = 0;
  virtual void OpenConnection() = 0;
  virtual void CloseConnection() = 0;
  virtual void NotifyConnectionNetworkChange(NetworkStatus status) = 0;

  // ---- Big-data channel ----
  virtual void InitBigDataChannel() = 0;
  virtual void UninitBigDataChannel() = 0;
  virtual void GetDownloadUrl(const DownloadParam& param,
                              UrlCallback callback) = 0;

  // ---- Database ----
  // Closes the logged-in user's databases, and waits (at most 2 s) until
  // the writes asked for before are committed and the files closed: a host
  // may end the process once Uninit returns.
  virtual void UninitDataBase() = 0;
};

// The library's services.
std::unique_ptr<EngineServices> CreateDefaultEngineServices();

}  // namespace im

#endif  // CORE_MODULE_ENGINE_ENGINE_SERVICES_H_
