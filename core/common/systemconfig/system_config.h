#ifndef CORE_COMMON_SYSTEMCONFIG_SYSTEM_CONFIG_H_
#define CORE_COMMON_SYSTEMCONFIG_SYSTEM_CONFIG_H_

#include <stdint.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/no_destructor.h"
#include "base/sequence_checker.h"
#include "base/values.h"
#include "core/common/access_point_list.h"
#include "core/common/codec/codec_interface.h"
#include "core/common/ticket.h"
#include "core/common/util/delay_timer.h"
#include "core/common/util/ordered_file_writer.h"
#include "core/include/im_config.h"
#include "core/include/im_relationship.h"
#include "net/base/ip_endpoint.h"

namespace im {
namespace common {

// The process-wide settings that are not tied to one user's database: the
// application id and data directory, device, network and proxy descriptions,
// stored login tickets, server address lists per network, the server public
// key, cache freshness times, report timing, log-upload bookkeeping and the
// last server configuration record.
//
// The persisted part lives in "<init path>/pelix_config_<app id>" and is
// rewritten whole 3 s after the last change of a persisted setting; the
// write and its sync run on a thread of their own (Uninit writes a pending
// save at once and waits, bounded, for every write under way). The file is
// replaced whole: written beside it, synced, then renamed over it. The
// ticket secrets in it are sealed with a key kept outside the file.
//
// Used on the logic thread, except the login user profile (guarded by a
// mutex) and the device platform, which callers' threads read.
class SystemConfig {
 public:
  // A burst of changes is written once, this long after the last one.
  static constexpr int64_t kSaveDelayMs = 3000;
  // Uninit waits this long at most for the settings file writes under way.
  static constexpr int64_t kUninitWriteWaitMs = 2000;
  // Larger settings files are not read, and removed.
  static constexpr int64_t kMaxFileSize = 1024 * 1024;
  static constexpr char kFileNamePrefix[] = "pelix_config_";

  static SystemConfig* GetInstance();

  SystemConfig(const SystemConfig&) = delete;
  SystemConfig& operator=(const SystemConfig&) = delete;

  // Stores the values and loads the settings file; true when the file was
  // read and decoded.
  bool Init(uint32_t sdk_app_id,
            const std::string& init_path,
            bool enable_test_environment);
  // Writes a pending save at once and waits for the writes under way (at
  // most kUninitWriteWaitMs), then returns the persisted settings to their
  // defaults.
  void Uninit();
  // Schedules the delayed save.
  void Save();

  uint32_t GetSdkAppID() const { return sdk_app_id_.load(); }
  std::string GetSdkInitPath() const;
  bool IsTestEnviromentEnabled() const { return test_environment_; }
  // "<init path>/pelix_config_<app id>".
  std::string GetConfigFilePath() const;

  // ---- Tickets ----
  // Stores |ticket| (replacing the stored one of the same application and
  // user) as the most recent, and makes it current.
  void SetLoginUserTicket(const scoped_refptr<Ticket>& ticket);
  // The ticket of the user logged in now; null while nobody is. A ticket
  // loaded from the settings file is never current by itself: it becomes
  // current only when a login stores it again.
  scoped_refptr<Ticket> GetLoginUserTicket();
  // The most recently stored ticket of this application, current or not;
  // what an automatic login of the last user starts from.
  scoped_refptr<Ticket> GetLastLoginUserTicket() const;
  scoped_refptr<Ticket> GetTicket(const std::string& user_id) const;
  // Nobody is logged in any more: no ticket is current. The stored tickets
  // stay.
  void ClearLoginUserTicket();
  // Forgets the stored ticket of |user_id| of this application, in memory
  // and in the settings file; it is no longer current either.
  void RemoveTicket(const std::string& user_id);

  void SetLoginTimestamp(uint64_t timestamp) { login_timestamp_ = timestamp; }
  uint64_t GetLoginTimestamp() const { return login_timestamp_; }

  void SetLoginUserInfo(const UserInfo& info);
  UserInfo GetLoginUserInfo() const;

  // ---- Server addresses ----
  void SetPushIPList(const std::string& network_id,
                     const std::vector<imnet::IPEndPoint>& list);
  void SetAnycastIPList(const std::string& network_id,
                        const std::vector<imnet::IPEndPoint>& list,
                        uint32_t cache_seconds);
  AccessPointList GetPublicIPList(const std::string& network_id);
  void SetAnycastEnabled(bool enabled);
  bool IsAnycastEnabled() const { return anycast_enabled_; }
  uint32_t GetAnycastCacheTimeout() const { return anycast_cache_timeout_; }
  void SetFirstPushIPPrior(bool prior);
  bool IsFirstPushIPPrior() const { return first_push_ip_prior_; }
  void SetPrivateIPList(const std::vector<imnet::IPEndPoint>& list) {
    private_ip_list_ = list;
  }
  std::vector<imnet::IPEndPoint> GetPrivateIPList() const {
    return private_ip_list_;
  }
  // Only a non-empty key replaces the current one.
  void SetServerPublicKey(const std::string& key);
  std::string GetServerPublicKey() const { return server_public_key_; }
  static std::string GetDefaultServerPublicKey();
  // The 16-byte key of frames of encryption type 2 (the login ticket
  // exchange); it must match the service's. Kept in memory only and never
  // logged. Only a key of 16 bytes replaces the current one.
  void SetFixedKey(const std::string& key);
  std::string GetFixedKey() const { return fixed_key_; }
  // The build setting JOV_DEFAULT_FIXED_KEY, as 16 bytes.
  static std::string GetDefaultFixedKey();

  // ---- Device, network, proxy (memory only) ----
  void SetDeviceInfo(const DeviceInfo& info);
  Platform GetDevicePlatform() const { return device_platform_.load(); }
  std::string GetDeviceType() const { return device_info_.device_type; }
  uint32_t GetDeviceBrand() const { return device_info_.device_brand; }
  std::string GetDeviceSystemVersion() const {
    return device_info_.system_version;
  }
  std::string GetDeviceID() const { return device_info_.device_id; }
  float GetMemoryUsage() const;
  float GetAppCpuUsage() const;
  float GetSystemCpuUsage() const;

  void SetNetworkInfo(const NetworkInfo& info) { network_info_ = info; }
  IPType GetIPType() const { return network_info_.ip_type; }
  NetworkType GetNetworkType() const { return network_info_.network_type; }
  std::string GetNetworkID() const { return network_info_.network_id; }
  NetworkStatus GetNetworkStatus() const {
    return network_info_.network_status;
  }

  void SetProxyInfo(const ProxyInfo& info) { proxy_info_ = info; }
  int32_t GetProxyType() const { return proxy_info_.type; }
  std::string GetProxyHost() const { return proxy_info_.host; }
  uint16_t GetProxyPort() const { return proxy_info_.port; }
  std::string GetProxyUserName() const { return proxy_info_.user_name; }
  std::string GetProxyPassword() const { return proxy_info_.password; }

  // ---- Log upload and reports ----
  void SetLogAutoUpload(bool on);
  bool IsLogAutoUpload() const { return log_auto_upload_; }
  void SetLogLastUploadTime(uint32_t seconds);
  uint32_t GetLogLastUploadTime() const { return log_last_upload_time_; }
  void SetDataReportConfig(uint32_t first_delay, uint32_t interval);
  uint32_t GetNetQualityFirstReportDelay() const { return first_report_delay_; }
  uint32_t GetNetQualityReportInterval() const { return report_interval_; }
  // Scheme and host (with an optional port) of the statistics endpoint that
  // usage and quality reports are posted to, such as
  // "https://stats.example.com"; memory only. Reports go out only over
  // https, or plain http to a loopback host.
  void SetDataReportServer(const std::string& server) {
    data_report_server_ = server;
  }
  std::string GetDataReportServer() const { return data_report_server_; }
  static std::string GetDefaultDataReportServer();

  // ---- Senders trusted with notices on the user's own state ----
  // The user ids of the application's administrator accounts. Their
  // one-to-one notices are obeyed as the service's own are: revokes of
  // messages they did not send and requests to upload the log files. Memory
  // only; none by default, so that no user account is trusted unless the
  // host names it.
  void SetAdministratorUserIDs(std::set<std::string> user_ids) {
    administrator_user_ids_ = std::move(user_ids);
  }
  bool IsAdministratorUserID(const std::string& user_id) const {
    return !user_id.empty() && administrator_user_ids_.count(user_id) != 0;
  }

  // ---- Freshness of cached profiles (memory only) ----
  void SetGroupConfig(uint32_t group_seconds,
                      uint32_t member_seconds,
                      uint32_t chat_room_seconds);
  uint32_t GetGroupInfoExpiredSeconds() const { return group_expired_; }
  uint32_t GetGroupMemberInfoExpiredSeconds() const {
    return group_member_expired_;
  }
  uint32_t GetAvChatRoomInfoExpiredSeconds() const {
    return chat_room_expired_;
  }
  void SetUserInfoExpiredSeconds(uint32_t seconds) {
    user_info_expired_ = seconds;
  }
  uint32_t GetUserInfoExpiredSeconds() const { return user_info_expired_; }
  void SetFriendInfoExpiredSeconds(uint32_t seconds) {
    friend_info_expired_ = seconds;
  }
  uint32_t GetFriendInfoExpiredSeconds() const { return friend_info_expired_; }

  // ---- Server configuration record ----
  void SetServerConfig(uint64_t version,
                       const std::string& json,
                       uint32_t expired_seconds);
  uint64_t GetServerConfigVersion() const { return server_config_version_; }
  std::string GetServerConfigJson() const { return server_config_json_; }
  uint64_t GetServerConfigExpiredTime() const {
    return server_config_expired_time_;
  }

  // ---- Seams for tests ----
  void SetSaveTimerForTesting(std::unique_ptr<DelayTimer> timer);
  // Where the key that seals ticket secrets is kept; empty restores the
  // user's default key directory.
  void SetKeyStoreDirForTesting(const std::string& dir) {
    key_store_dir_for_testing_ = dir;
  }
  // The dictionary a save would encode (secrets sealed).
  imbase::Value BuildFileValueForTesting() { return BuildFileValue(); }
  // Writes the file now and waits for it.
  void InternalSaveForTesting() { SaveNow(/*wait=*/true); }
  // Forgets every ticket, as on a first start.
  void ClearTicketsForTesting() {
    current_ticket_ = nullptr;
    loaded_tickets_.clear();
  }
  // Back to the state of a fresh process: Uninit, then what Uninit keeps
  // (the current ticket, the login records, the device, network and proxy
  // descriptions, the freshness times, the server configuration record) and
  // the seams above. Tests of one process call it so that none sees another's
  // settings.
  void ResetForTesting();

 private:
  template <typename T>
  friend class imbase::NoDestructor;

  SystemConfig();
  virtual ~SystemConfig();

  bool Load();
  // The timer's save: encodes the settings here and writes them on a thread
  // of its own.
  void InternalSave();
  // Encodes the settings and writes them, waiting for the write or not.
  void SaveNow(bool wait);
  imbase::Value BuildFileValue();
  void ApplyFileValue(const imbase::Value& value);
  DelayTimer* save_timer();
  // The directories the sealing key may be kept in, preferred first.
  std::vector<std::string> KeyStoreDirs() const;

  std::unique_ptr<basic::ICodec> codec_;
  std::unique_ptr<DelayTimer> save_timer_;
  const std::shared_ptr<util::OrderedFileWriter> file_writer_;
  std::atomic<uint32_t> sdk_app_id_{0};
  mutable std::mutex init_path_lock_;
  std::string init_path_;
  bool test_environment_ = false;
  scoped_refptr<Ticket> current_ticket_;
  std::list<scoped_refptr<Ticket>> loaded_tickets_;
  uint64_t login_timestamp_ = 0;
  mutable std::mutex user_info_lock_;
  UserInfo login_user_info_;
  std::map<std::string, AccessPointList> access_points_;
  bool anycast_enabled_ = false;
  uint32_t anycast_cache_timeout_ = 0;
  bool first_push_ip_prior_ = false;
  std::vector<imnet::IPEndPoint> private_ip_list_;
  std::string server_public_key_;
  std::string fixed_key_;
  DeviceInfo device_info_;
  std::atomic<Platform> device_platform_{Platform{}};
  NetworkInfo network_info_;
  ProxyInfo proxy_info_;
  bool log_auto_upload_ = false;
  uint32_t log_last_upload_time_ = 0;
  uint32_t first_report_delay_ = 60;
  uint32_t report_interval_ = 120;
  std::string data_report_server_;
  std::set<std::string> administrator_user_ids_;
  // The freshness times of cached profiles until something sets them.
  static constexpr uint32_t kDefaultGroupExpired = 3600;
  static constexpr uint32_t kDefaultGroupMemberExpired = 3600;
  static constexpr uint32_t kDefaultChatRoomExpired = 30;
  static constexpr uint32_t kDefaultUserInfoExpired = 180;
  static constexpr uint32_t kDefaultFriendInfoExpired = 3600;
  uint32_t group_expired_ = kDefaultGroupExpired;
  uint32_t group_member_expired_ = kDefaultGroupMemberExpired;
  uint32_t chat_room_expired_ = kDefaultChatRoomExpired;
  uint32_t user_info_expired_ = kDefaultUserInfoExpired;
  uint32_t friend_info_expired_ = kDefaultFriendInfoExpired;
  uint64_t server_config_version_ = 0;
  std::string server_config_json_;
  uint64_t server_config_expired_time_ = 0;
  std::string key_store_dir_for_testing_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_SYSTEMCONFIG_SYSTEM_CONFIG_H_
