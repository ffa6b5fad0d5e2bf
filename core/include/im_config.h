#ifndef CORE_INCLUDE_IM_CONFIG_H_
#define CORE_INCLUDE_IM_CONFIG_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "core/include/im_def.h"

// The records that carry configuration into the core, and the records of
// the offline push operations.

namespace im {

// The device the library runs on.
class DeviceInfo {
 public:
  DeviceInfo();
  DeviceInfo(const DeviceInfo& other);
  DeviceInfo& operator=(const DeviceInfo& other);
  virtual ~DeviceInfo();

  // "platform:...|device_type:...|device_id:...|system_version:...|
  // app_memory_usage:<n>MB|app_cpu_usage:<n>%|system_cpu_usage:<n>%"; an
  // empty probe counts as 0. `device_brand` is not printed.
  std::string ToString() const;

  Platform platform = Platform{};
  std::string device_id;      // The terminal id.
  std::string device_type;    // The device model text.
  uint32_t device_brand = 0;  // The `InstanceType` number of the device.
  std::string system_version;
  // Probes the host fills for the quality report: the application's memory
  // use in megabytes, and the application's and the system's processor use
  // in percent.
  std::function<float()> app_memory_usage;
  std::function<float()> app_cpu_usage;
  std::function<float()> system_cpu_usage;
};

class NetworkInfo {
 public:
  NetworkInfo();
  NetworkInfo(const NetworkInfo& other);
  NetworkInfo& operator=(const NetworkInfo& other);
  virtual ~NetworkInfo();

  std::string ToString() const;

  IPType ip_type = IPType{};
  NetworkType network_type = NetworkType::kNotSet;
  std::string network_id;  // Names the current network, as the host says.
  NetworkStatus network_status = NetworkStatus::kDisconnected;
};

// The proxy of the long connection. It has no log text: the password must
// never reach a log.
class ProxyInfo {
 public:
  ProxyInfo();
  ProxyInfo(const ProxyInfo& other);
  ProxyInfo& operator=(const ProxyInfo& other);
  virtual ~ProxyInfo();

  int32_t type = 0;  // A `ProxyType` number.
  std::string host;
  uint16_t port = 0;
  std::string user_name;
  std::string password;
};

class LogSetting {
 public:
  LogSetting();
  LogSetting(const LogSetting& other);
  LogSetting& operator=(const LogSetting& other);
  virtual ~LogSetting();

  std::string ToString() const;

  bool enable_console_log = true;
  LogLevel log_level = LogLevel::kDebug;  // The lowest level written.
  std::string log_file_path;              // The log directory.
};

// One server of a private deployment. An entry with an empty ip or port 0 is
// invalid.
class ServerAddress {
 public:
  ServerAddress();
  ServerAddress(const ServerAddress& other);
  ServerAddress& operator=(const ServerAddress& other);
  virtual ~ServerAddress();

  std::string ip;  // A numeric address text.
  uint16_t port = 0;
};

// A private deployment of the service. No log text.
class PrivatizationInfo {
 public:
  PrivatizationInfo();
  PrivatizationInfo(const PrivatizationInfo& other);
  PrivatizationInfo& operator=(const PrivatizationInfo& other);
  virtual ~PrivatizationInfo();

  std::vector<ServerAddress> server_address_list;
  // The server's public key for the login key exchange.
  std::string server_public_key;
};

// The configuration handed to the engine's initialisation.
class SDKConfig {
 public:
  SDKConfig();
  SDKConfig(const SDKConfig& other);
  SDKConfig& operator=(const SDKConfig& other);
  virtual ~SDKConfig();

  // The proxy settings and the private servers never appear in it; the
  // network part only once a network type has been set.
  std::string ToString() const;

  uint32_t sdk_app_id = 0;
  // The data directory: the settings file and the users' databases. A
  // writable folder, or a missing one in a writable folder, made at the
  // first login (see IMEngine::Init).
  std::string sdk_init_path;
  uint32_t instance_type = 0;  // An `InstanceType` number.
  bool enable_test_environment = false;
  std::string ui_platform;  // The user-interface layer hosting the library.
  DeviceInfo device_info;
  // Recorded only; the connection waits for the host's first
  // IMEngine::NotifySystemNetworkChange after Init.
  NetworkInfo network_info;
  ProxyInfo proxy_info;
  LogSetting log_setting;
  PrivatizationInfo privatization_info;
};

// The preference kept by the user configuration.
class UserPreference {
 public:
  UserPreference();
  UserPreference(const UserPreference& other);
  UserPreference& operator=(const UserPreference& other);
  virtual ~UserPreference();

  bool reserved_flag = false;  // Carried only; nothing reads it.
  bool enable_read_report = false;
  bool enable_read_receipt = true;
  int32_t reserved_number_1 = -1;  // Carried only; nothing reads it.
  std::vector<std::string> group_custom_info_keys;
  int32_t reserved_number_2 = -1;  // Carried only; nothing reads it.
  std::vector<std::string> group_member_custom_info_keys;
};

class OfflinePushToken {
 public:
  OfflinePushToken();
  OfflinePushToken(const OfflinePushToken& other);
  OfflinePushToken& operator=(const OfflinePushToken& other);
  virtual ~OfflinePushToken();

  // Logs the token's length, never its bytes.
  std::string ToString() const;

  // The id under which the service knows the application's push
  // certificate.
  uint32_t business_id = 0;
  std::string device_token;  // The platform's push token (bytes).
  uint32_t device_brand = 0;
};

class OfflinePushConfig {
 public:
  OfflinePushConfig();
  OfflinePushConfig(const OfflinePushConfig& other);
  OfflinePushConfig& operator=(const OfflinePushConfig& other);
  virtual ~OfflinePushConfig();

  // "open_offline_push:true" only when the flag is exactly 1.
  std::string ToString() const;

  int32_t open_offline_push = 0;  // 1: offline push is on.
  std::string push_sound_1;
  std::string push_sound_2;
  std::string push_sound_3;
};

class EnterBackgroundParam {
 public:
  EnterBackgroundParam();
  EnterBackgroundParam(const EnterBackgroundParam& other);
  EnterBackgroundParam& operator=(const EnterBackgroundParam& other);
  virtual ~EnterBackgroundParam();

  uint32_t reserved_number_1 = 0;  // Carried as field 5 of the request.
  uint32_t unread_count = 0;       // The badge; carried as field 1.
  uint32_t reserved_number_2 = 0;  // Carried as field 2 of the request.
};

class EnterForegroundParam {
 public:
  EnterForegroundParam();
  EnterForegroundParam(const EnterForegroundParam& other);
  EnterForegroundParam& operator=(const EnterForegroundParam& other);
  virtual ~EnterForegroundParam();

  uint32_t reserved_number = 0;  // Carried as field 1 of the request.
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_CONFIG_H_
