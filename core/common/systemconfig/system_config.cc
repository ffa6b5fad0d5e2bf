/*
 * Holds the settings of one application in memory and mirrors part of them in a file named after
 * the application id. Init sets the id and directory and loads the file; setters of saved values
 * change a member and call Save, which gathers changes behind a timer before the file is rebuilt
 * as a whole. BuildFileValue and ApplyFileValue are the two directions between members and
 * dictionary, with ConfigCodec doing the bytes and SecretSealer the ticket secrets. Most members
 * belong to one sequence; the path and the user info have locks of their own. Uninit flushes a
 * pending save before it resets anything.
 */
#include "core/common/systemconfig/system_config.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/bind.h"
#include "base/callback_helpers.h"
#include "core/basic/time_helper.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/config_codec.h"
#include "core/common/systemconfig/secret_sealer.h"
#include "core/common/util/blocking_task.h"
#include "core/common/util/common_util.h"
#include "core/common/util/ordered_file_writer.h"

// The peer key of the login key exchange, an uncompressed secp192k1 point in
// hexadecimal. A deployment sets its own with the CMake setting
// JOV_DEFAULT_SERVER_PUBLIC_KEY.
#ifndef JOV_DEFAULT_SERVER_PUBLIC_KEY
#define JOV_DEFAULT_SERVER_PUBLIC_KEY                                      \
  "04DF54F11492188AEA8A2073B6D922D2644BB2B64FDF868FEFA4E3D818812031A1D6C1" \
  "EF759A56F1038BBC96BAB7008760"
#endif

// The key of encryption type 2 frames, 32 hexadecimal digits; set by the
// build (JOV_DEFAULT_FIXED_KEY).
#ifndef JOV_DEFAULT_FIXED_KEY
#error "JOV_DEFAULT_FIXED_KEY is set by the build"
#endif

// Where usage and quality reports go: the scheme and host of the service's
// statistics endpoint. A deployment sets its own with the CMake setting
// JOV_DEFAULT_REPORT_SERVER; the built-in host is in the reserved ".invalid"
// domain, so a build without one sends nothing anywhere.
#ifndef JOV_DEFAULT_REPORT_SERVER
#define JOV_DEFAULT_REPORT_SERVER "https://stat.jov.invalid"
#endif

namespace im {
namespace common {

namespace k = config_key;

namespace {

// The order must match the arrays of ticket members in BuildFileValue and ApplyFileValue, which
// are paired with it by index. The names also enter SecretContext, so renaming one makes the
// values already sealed under it impossible to open.
constexpr const char* kSecretKeys[] = {k::kA2, k::kD2, k::kD2Key};

// What the sealed form of a ticket secret is bound to: the application's file
// and the field, so sealed values cannot be swapped around unnoticed.
std::string SecretContext(uint32_t sdk_app_id, const char* field) {
  // For application 1400 and the field "string_d2" the context is the file name prefix followed by
  // "1400|string_d2". Saving and loading must build it identically, or the cipher rejects the
  // value.
  return std::string(SystemConfig::kFileNamePrefix) +
         std::to_string(sdk_app_id) + "|" + field;
}

// Turns one network's endpoints into flat records that each repeat the network id, which is what
// lets ApplyFileValue group them by network again. An endpoint without an address is kept, with an
// empty IP text.
std::vector<imbase::Value> AddressEntries(
    const std::string& network_id,
    const std::vector<imnet::IPEndPoint>& list) {
  std::vector<imbase::Value> entries;
  for (const imnet::IPEndPoint& endpoint : list) {
    imbase::Value entry(imbase::Value::Type::kDict);
    entry.SetStringKey(k::kIP, endpoint.address().empty()
                                   ? std::string()
                                   : endpoint.address().ToString());
    entry.SetUint32Key(k::kPort, endpoint.port());
    entry.SetStringKey(k::kNetType, network_id);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

constexpr char SystemConfig::kFileNamePrefix[];

// static
SystemConfig* SystemConfig::GetInstance() {
  // Never destroyed, so code that still runs during process exit can use the pointer.
  static imbase::NoDestructor<SystemConfig> instance;
  return instance.get();
}

// static
std::string SystemConfig::GetDefaultServerPublicKey() {
  return JOV_DEFAULT_SERVER_PUBLIC_KEY;
}

// static
std::string SystemConfig::GetDefaultFixedKey() {
  const std::string hex = JOV_DEFAULT_FIXED_KEY;
  // Two digits make one byte, so 32 digits give a 16-byte key. The text is then cut to the count
  // that the conversion returns.
  std::string key(hex.size() / 2, '\0');
  key.resize(util::String2Binary(hex, reinterpret_cast<uint8_t*>(key.data()),
                                 key.size()));
  return key;
}

// static
std::string SystemConfig::GetDefaultDataReportServer() {
  return JOV_DEFAULT_REPORT_SERVER;
}

SystemConfig::SystemConfig()
    : codec_(std::make_unique<ConfigCodec>()),
      file_writer_(std::make_shared<util::OrderedFileWriter>()),
      server_public_key_(GetDefaultServerPublicKey()),
      fixed_key_(GetDefaultFixedKey()),
      data_report_server_(GetDefaultDataReportServer()) {
  // The instance may be constructed on another thread than the one that calls Init, so the checker
  // binds at the first checked call.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

SystemConfig::~SystemConfig() = default;

bool SystemConfig::Init(uint32_t sdk_app_id,
                        const std::string& init_path,
                        bool enable_test_environment) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The id and the path must both be in place before Load, which derives the file name from them.
  sdk_app_id_.store(sdk_app_id);
  {
    std::lock_guard<std::mutex> lock(init_path_lock_);
    init_path_ = init_path;
  }
  test_environment_ = enable_test_environment;
  // False is also the answer at a first start, when there is no file yet; the object is usable
  // then, with the values it already had.
  return Load();
}

void SystemConfig::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DelayTimer* timer = save_timer();
  // A running timer means that a change has not reached the file. It is written now, while the
  // path, the id and the values are still there: SaveNow skips an empty path, and a later write
  // would store the reset values. Stopping the timer first keeps it from firing after the reset.
  if (timer->IsRunning()) {
    timer->Stop();
    InternalSave();
  }
  // A host may end the process as soon as Uninit returns: the writes under
  // way land first, unless the disk holds them for too long.
  if (!file_writer_->WaitForPosted(
          imbase::TimeDelta::FromMilliseconds(kUninitWriteWaitMs))) {
    JOV_LOG(kWarn, "settings file write not finished at uninit");
  }
  // From here on memory is reset without a Save, so the file keeps the last real values for the
  // next Init.
  loaded_tickets_.clear();
  access_points_.clear();
  anycast_enabled_ = false;
  first_push_ip_prior_ = false;
  anycast_cache_timeout_ = 0;
  private_ip_list_.clear();
  server_public_key_ = GetDefaultServerPublicKey();
  fixed_key_ = GetDefaultFixedKey();
  {
    std::lock_guard<std::mutex> lock(init_path_lock_);
    init_path_.clear();
  }
  log_auto_upload_ = false;
  log_last_upload_time_ = 0;
  first_report_delay_ = 60;
  report_interval_ = 120;
  data_report_server_ = GetDefaultDataReportServer();
  sdk_app_id_.store(0);
  // The next Init may come from another thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

void SystemConfig::ResetForTesting() {
  // Runs first because it may still flush a save, which uses the installed timer and the test's
  // key directory; both are dropped only afterwards.
  Uninit();
  save_timer_.reset();
  test_environment_ = false;
  // Uninit leaves this and the members below as they are, so they are reset here one by one.
  current_ticket_ = nullptr;
  login_timestamp_ = 0;
  {
    std::lock_guard<std::mutex> lock(user_info_lock_);
    login_user_info_ = UserInfo();
  }
  device_info_ = DeviceInfo();
  device_platform_.store(Platform{});
  network_info_ = NetworkInfo();
  proxy_info_ = ProxyInfo();
  group_expired_ = kDefaultGroupExpired;
  group_member_expired_ = kDefaultGroupMemberExpired;
  chat_room_expired_ = kDefaultChatRoomExpired;
  user_info_expired_ = kDefaultUserInfoExpired;
  friend_info_expired_ = kDefaultFriendInfoExpired;
  server_config_version_ = 0;
  server_config_json_.clear();
  server_config_expired_time_ = 0;
  administrator_user_ids_.clear();
  key_store_dir_for_testing_.clear();
}

// Lists the key directories in order of preference. BuildFileValue takes the first that yields a
// key, and ApplyFileValue collects the keys of all of them. With neither a private directory nor
// an init path the list is empty, and no secret can be sealed.
std::vector<std::string> SystemConfig::KeyStoreDirs() const {
  std::vector<std::string> dirs;
  const std::string preferred = key_store_dir_for_testing_.empty()
                                    ? SecretKeyStore::DefaultDirectory()
                                    : key_store_dir_for_testing_;
  if (!preferred.empty())
    dirs.push_back(preferred);
  const std::string beside = GetSdkInitPath();
  // When both are the same directory it is listed once, so its key isn't tried twice.
  if (!beside.empty() && beside != preferred)
    dirs.push_back(beside);
  return dirs;
}

// Made on first use, so a timer installed earlier by SetSaveTimerForTesting is kept.
DelayTimer* SystemConfig::save_timer() {
  if (!save_timer_)
    save_timer_ = CreateDelayTimer();
  return save_timer_.get();
}

void SystemConfig::SetSaveTimerForTesting(std::unique_ptr<DelayTimer> timer) {
  save_timer_ = std::move(timer);
}

void SystemConfig::Save() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DelayTimer* timer = save_timer();
  // Restarting the delay merges a burst of changes: two setters called within kSaveDelayMs lead to
  // one write, kSaveDelayMs after the second. The values are read when the timer fires, so that
  // write contains both changes.
  timer->Stop();
  // The unretained pointer stays valid because the instance from GetInstance is never destroyed.
  if (!timer->Start(imbase::TimeDelta::FromMilliseconds(kSaveDelayMs),
                    imbase::BindOnce(&SystemConfig::InternalSave,
                                     imbase::Unretained(this)))) {
    // A thread that runs no tasks cannot wait: write now rather than never.
    InternalSave();
  }
}

std::string SystemConfig::GetSdkInitPath() const {
  // The copy is made under the lock, so a caller on another thread doesn't see the path change
  // while Init or Uninit replaces it.
  std::lock_guard<std::mutex> lock(init_path_lock_);
  return init_path_;
}

std::string SystemConfig::GetConfigFilePath() const {
  // With the path "/data" and id 1400 this is "/data/", the prefix and "1400". An empty path would
  // name a file in the root directory, which is why SaveNow checks for that first.
  return GetSdkInitPath() + "/" + kFileNamePrefix +
         std::to_string(GetSdkAppID());
}

// ---- Tickets ----

void SystemConfig::SetLoginUserTicket(const scoped_refptr<Ticket>& ticket) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!ticket)
    return;
  // The old ticket of the same application and user is removed and the new one appended. This
  // keeps one entry per user and leaves the latest login at the end, where GetLastLoginUserTicket
  // looks for it.
  for (auto it = loaded_tickets_.begin(); it != loaded_tickets_.end(); ++it) {
    if ((*it)->sdk_app_id == ticket->sdk_app_id &&
        (*it)->user_id == ticket->user_id) {
      loaded_tickets_.erase(it);
      // The erase invalidates the iterator, so the loop must end here.
      break;
    }
  }
  loaded_tickets_.push_back(ticket);
  current_ticket_ = ticket;
  Save();
}

scoped_refptr<Ticket> SystemConfig::GetLoginUserTicket() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return current_ticket_;
}

scoped_refptr<Ticket> SystemConfig::GetLastLoginUserTicket() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint32_t app_id = GetSdkAppID();
  // Searches from the back because the list runs from the oldest login to the latest. Tickets of
  // other applications are passed over.
  for (auto it = loaded_tickets_.rbegin(); it != loaded_tickets_.rend(); ++it) {
    if ((*it)->sdk_app_id == app_id)
      return *it;
  }
  return nullptr;
}

scoped_refptr<Ticket> SystemConfig::GetTicket(
    const std::string& user_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint32_t app_id = GetSdkAppID();
  // Only warns: the search goes on and can match just tickets that carry the id 0 themselves.
  if (app_id == 0)
    JOV_LOG(kWarn, "sdk app id not set");
  for (const scoped_refptr<Ticket>& ticket : loaded_tickets_) {
    if (ticket->sdk_app_id == app_id && ticket->user_id == user_id)
      return ticket;
  }
  return nullptr;
}

void SystemConfig::ClearLoginUserTicket() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only the current login is forgotten. The ticket stays in the list and in the file, so
  // GetTicket still finds it; RemoveTicket is the call that drops it from both.
  current_ticket_ = nullptr;
}

void SystemConfig::RemoveTicket(const std::string& user_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint32_t app_id = GetSdkAppID();
  // The current ticket is a separate reference, so erasing the list entry alone would leave it in
  // use.
  if (current_ticket_ && current_ticket_->sdk_app_id == app_id &&
      current_ticket_->user_id == user_id) {
    current_ticket_ = nullptr;
  }
  for (auto it = loaded_tickets_.begin(); it != loaded_tickets_.end(); ++it) {
    if ((*it)->sdk_app_id == app_id && (*it)->user_id == user_id) {
      loaded_tickets_.erase(it);
      // Saved only when an entry was really removed; an unknown user causes no write.
      Save();
      return;
    }
  }
}

void SystemConfig::SetLoginUserInfo(const UserInfo& info) {
  // Guarded by a lock and not by the sequence checker, so other threads may call this and the
  // getter, which returns a copy.
  std::lock_guard<std::mutex> lock(user_info_lock_);
  login_user_info_ = info;
}

UserInfo SystemConfig::GetLoginUserInfo() const {
  std::lock_guard<std::mutex> lock(user_info_lock_);
  return login_user_info_;
}

// ---- Server addresses ----

void SystemConfig::SetPushIPList(const std::string& network_id,
                                 const std::vector<imnet::IPEndPoint>& list) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Creates the network's entry if needed and replaces its pushed list as a whole; the anycast
  // list of that network is not touched.
  access_points_[network_id].push_list = list;
  Save();
}

void SystemConfig::SetAnycastIPList(const std::string& network_id,
                                    const std::vector<imnet::IPEndPoint>& list,
                                    uint32_t cache_seconds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  access_points_[network_id].anycast_list = list;
  // Kept as a point in time so that it still holds after a restart: at sync time 1000 with 600
  // cache seconds it becomes 1600. There is one such time for all networks, and the latest call
  // sets it.
  anycast_cache_timeout_ =
      static_cast<uint32_t>(basic::time::GetSyncTime() + cache_seconds);
  Save();
}

AccessPointList SystemConfig::GetPublicIPList(const std::string& network_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = access_points_.find(network_id);
  if (it == access_points_.end())
    return AccessPointList();
  // Expiry is checked only when the list is read. With a limit of 1600 the anycast addresses are
  // returned at 1599 and dropped at 1600. They are dropped in memory without a Save, and pushed
  // addresses don't expire.
  if (basic::time::GetSyncTime() >=
      static_cast<uint64_t>(anycast_cache_timeout_)) {
    it->second.anycast_list.clear();
  }
  return it->second;
}

void SystemConfig::SetAnycastEnabled(bool enabled) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  anycast_enabled_ = enabled;
  Save();
}

void SystemConfig::SetFirstPushIPPrior(bool prior) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  first_push_ip_prior_ = prior;
  Save();
}

void SystemConfig::SetServerPublicKey(const std::string& key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An empty key leaves the present one in place. The key is not part of the file, so it lasts
  // until Uninit restores the default.
  if (!key.empty())
    server_public_key_ = key;
}

void SystemConfig::SetFixedKey(const std::string& key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Expects 16 raw bytes, not the 32 hexadecimal digits of the build setting. A key of another
  // length is ignored, and the log names only its size.
  if (key.size() == 16)
    fixed_key_ = key;
  else
    JOV_LOG(kWarn,
            util::FormatString("fixed key of %zu bytes ignored", key.size()));
}

// ---- Device ----

void SystemConfig::SetDeviceInfo(const DeviceInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  device_info_ = info;
  // The platform is also kept on its own, apart from the structure that is bound to the sequence.
  device_platform_.store(info.platform);
}

float SystemConfig::GetMemoryUsage() const {
  // The host supplies the measurement as a callback. Without one the result is 0, which a caller
  // can't tell from a measured 0; the two CPU getters below behave alike.
  return device_info_.app_memory_usage ? device_info_.app_memory_usage() : 0;
}

float SystemConfig::GetAppCpuUsage() const {
  return device_info_.app_cpu_usage ? device_info_.app_cpu_usage() : 0;
}

float SystemConfig::GetSystemCpuUsage() const {
  return device_info_.system_cpu_usage ? device_info_.system_cpu_usage() : 0;
}

// ---- Log upload, reports, freshness, server configuration ----

void SystemConfig::SetLogAutoUpload(bool on) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  log_auto_upload_ = on;
  Save();
}

void SystemConfig::SetLogLastUploadTime(uint32_t seconds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  log_last_upload_time_ = seconds;
  Save();
}

void SystemConfig::SetDataReportConfig(uint32_t first_delay,
                                       uint32_t interval) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  first_report_delay_ = first_delay;
  report_interval_ = interval;
  Save();
}

void SystemConfig::SetGroupConfig(uint32_t group_seconds,
                                  uint32_t member_seconds,
                                  uint32_t chat_room_seconds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // These periods are not part of BuildFileValue, so there is nothing to save, and they must be
  // set again in each process.
  group_expired_ = group_seconds;
  group_member_expired_ = member_seconds;
  chat_room_expired_ = chat_room_seconds;
}

void SystemConfig::SetServerConfig(uint64_t version,
                                   const std::string& json,
                                   uint32_t expired_seconds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  server_config_version_ = version;
  server_config_json_ = json;
  // Turned into a point in time, like the anycast limit, so the remaining lifetime keeps running
  // down across restarts.
  server_config_expired_time_ = basic::time::GetSyncTime() + expired_seconds;
  Save();
}

// ---- The settings file ----

imbase::Value SystemConfig::BuildFileValue() {
  // The id of the file and not of the single ticket goes into the sealing context, because Load
  // knows it before it reads any ticket.
  const uint32_t app_id = GetSdkAppID();
  imbase::Value value(imbase::Value::Type::kDict);

  // Ticket secrets are sealed with the key store's key; without a usable key
  // they are left out rather than written in the clear.
  std::string key;
  bool have_key = false;
  // The key is looked up at the first secret that isn't empty and only once per save. A file
  // without secrets therefore creates no key, and a missing key is logged once instead of for each
  // secret.
  bool key_tried = false;
  imbase::Value tickets(imbase::Value::Type::kList);
  for (const scoped_refptr<Ticket>& ticket : loaded_tickets_) {
    imbase::Value entry(imbase::Value::Type::kDict);
    entry.SetUint32Key(k::kSdkAppID, ticket->sdk_app_id);
    entry.SetStringKey(k::kUserID, ticket->user_id);
    entry.SetUint64Key(k::kTinyID, ticket->tiny_id);
    // Same order as kSecretKeys.
    const std::string* secrets[] = {&ticket->a2, &ticket->d2, &ticket->d2_key};
    for (size_t i = 0; i < 3; ++i) {
      std::string stored;
      if (!secrets[i]->empty()) {
        if (!key_tried) {
          key_tried = true;
          for (const std::string& dir : KeyStoreDirs()) {
            // GetKey may create the key here. The loop stops at the first directory that yields
            // one, so the directory beside the settings file is used only when the preferred one
            // fails.
            if ((have_key = SecretKeyStore(dir).GetKey(true, &key)))
              break;
          }
          if (!have_key)
            JOV_LOG(kError, "no key to seal ticket secrets, secrets not saved");
        }
        if (have_key &&
            !SecretSealer(key, SecretContext(app_id, kSecretKeys[i]))
                 .Seal(*secrets[i], &stored)) {
          JOV_LOG(kError, "seal ticket secret failed, secret not saved");
          stored.clear();
        }
      }
      // A secret that is empty or could not be sealed is stored as empty text; the ticket's ids
      // are saved all the same.
      entry.SetStringKey(kSecretKeys[i], std::move(stored));
    }
    tickets.Append(std::move(entry));
  }
  value.SetKey(k::kTickets, std::move(tickets));

  imbase::Value push(imbase::Value::Type::kList);
  imbase::Value anycast(imbase::Value::Type::kList);
  // The map is flattened into two lists, one for each kind of address. A network whose lists are
  // both empty leaves no record and is not there after a load.
  for (const auto& [network_id, points] : access_points_) {
    for (imbase::Value& entry : AddressEntries(network_id, points.push_list))
      push.Append(std::move(entry));
    for (imbase::Value& entry :
         AddressEntries(network_id, points.anycast_list)) {
      anycast.Append(std::move(entry));
    }
  }
  value.SetKey(k::kPushAddresses, std::move(push));
  value.SetKey(k::kAnycastAddresses, std::move(anycast));
  value.SetBoolKey(k::kAnycastEnabled, anycast_enabled_);
  value.SetUint32Key(k::kAnycastCacheTimeout, anycast_cache_timeout_);
  value.SetBoolKey(k::kFirstPushIPPrior, first_push_ip_prior_);
  value.SetUint32Key(k::kLogLastUploadTime, log_last_upload_time_);
  value.SetBoolKey(k::kLogAutoUpload, log_auto_upload_);
  value.SetUint32Key(k::kFirstReportDelay, first_report_delay_);
  value.SetUint32Key(k::kReportInterval, report_interval_);

  imbase::Value server(imbase::Value::Type::kDict);
  server.SetUint64Key(k::kVersion, server_config_version_);
  server.SetStringKey(k::kJsonConfig, server_config_json_);
  // The file's field has 32 bits, so the time is narrowed here.
  server.SetUint32Key(k::kExpiredTime,
                      static_cast<uint32_t>(server_config_expired_time_));
  value.SetKey(k::kServerConfig, std::move(server));
  return value;
}

// What the timer runs; it returns without waiting for the disk.
void SystemConfig::InternalSave() {
  SaveNow(/*wait=*/false);
}

void SystemConfig::SaveNow(bool wait) {
  if (GetSdkInitPath().empty()) {
    // Not initialised: there is no directory to write to.
    JOV_LOG(kWarn, "save skipped, init path is empty");
    return;
  }
  // Building and encoding stay on the caller's sequence because they read the members; the writer
  // gets only the finished bytes and a path.
  imbase::Value value = BuildFileValue();
  std::unique_ptr<basic::YRCopyOnWriteBuffer> buffer = codec_->Encode(value);
  if (!buffer) {
    JOV_LOG(kError, "encode failed");
    return;
  }
  // Written beside the file and moved over it when complete, so a crash
  // mid-write never leaves a cut-off file in place of the settings. The
  // write and its sync may block for long, so they run on a thread of their
  // own unless the caller waits for them.
  if (wait) {
    file_writer_->Apply(file_writer_->NextGeneration(), GetConfigFilePath(),
                        buffer.get());
    return;
  }
  // The path is worked out now and not when the write runs, so Uninit may clear it while the write
  // is still under way.
  file_writer_->Post(GetConfigFilePath(), std::move(buffer));
}

bool SystemConfig::Load() {
  // Tickets and addresses are appended while loading, so those of an earlier Init must go first.
  // They stay empty when the load fails, while the other settings keep their values.
  loaded_tickets_.clear();
  access_points_.clear();

  const std::string path = GetConfigFilePath();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file yet is the normal case at a first start.
    if (errno == ENOENT)
      JOV_LOG(kInfo, "open file stream failed");
    else
      JOV_LOG(kWarn, "open file stream failed");
    return false;
  }
  struct stat st;
  // The size below has its meaning only for a regular file, so a directory or a device is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    JOV_LOG(kWarn, "file stream is not good");
    close(fd);
    return false;
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  // An empty file is left in place, unlike one that is too large; the next save replaces it.
  if (size == 0) {
    JOV_LOG(kWarn, util::FormatString("invalid file size:%s",
                                      std::to_string(size).c_str()));
    close(fd);
    JOV_LOG(kWarn, "read file stream failed");
    return false;
  }
  // Checked before the buffer is made, so the file's size can't force a huge allocation. A file of
  // exactly kMaxFileSize still loads; a larger one is deleted, so the next start finds none.
  if (size > kMaxFileSize) {
    JOV_LOG(kWarn, util::FormatString("invalid file size:%ld",
                                      static_cast<long>(size)));
    close(fd);
    unlink(path.c_str());
    JOV_LOG(kWarn, "read file stream failed");
    return false;
  }
  basic::YRCopyOnWriteBuffer buffer(static_cast<size_t>(size),
                                    static_cast<size_t>(size));
  const int64_t done = static_cast<int64_t>(
      util::ReadFromFd(fd, buffer.data(), static_cast<size_t>(size)));
  close(fd);
  // Fewer bytes than fstat promised means a read error or a file that shrank meanwhile. A partial
  // message is not decoded, since it could pass for a file with fewer settings.
  if (done != size) {
    JOV_LOG(kError, util::FormatString(
                        "read file stream failed, only [%ld] can be read, file "
                        "size[%u]",
                        static_cast<long>(done), static_cast<unsigned>(size)));
    JOV_LOG(kWarn, "read file stream failed");
    return false;
  }
  std::unique_ptr<imbase::Value> value = codec_->Decode(buffer);
  if (!value) {
    JOV_LOG(kError, "decode failed");
    return false;
  }
  ApplyFileValue(*value);
  return true;
}

void SystemConfig::ApplyFileValue(const imbase::Value& value) {
  // Must equal the id used at sealing, which holds because the same id is part of the file's name.
  const uint32_t app_id = GetSdkAppID();
  // Every key there is, read at the first sealed value: a file may have been
  // sealed where the preferred key store was not available.
  std::vector<std::string> keys;
  bool keys_read = false;

  if (const imbase::Value* tickets = value.FindListKey(k::kTickets)) {
    for (const imbase::Value& entry : tickets->GetList()) {
      if (!entry.is_dict())
        continue;
      auto ticket = imbase::MakeRefCounted<Ticket>();
      if (auto id = entry.FindUint32Key(k::kSdkAppID))
        ticket->sdk_app_id = *id;
      if (const std::string* user_id = entry.FindStringKey(k::kUserID))
        ticket->user_id = *user_id;
      if (auto tiny_id = entry.FindUint64Key(k::kTinyID))
        ticket->tiny_id = *tiny_id;
      std::string* secrets[] = {&ticket->a2, &ticket->d2, &ticket->d2_key};
      for (size_t i = 0; i < 3; ++i) {
        const std::string* stored = entry.FindStringKey(kSecretKeys[i]);
        if (!stored)
          continue;
        // A plain value is taken over as it is; the next save seals it if a key is available.
        if (!SecretSealer::IsSealed(*stored)) {
          *secrets[i] = *stored;  // Written in plain by an older version.
          continue;
        }
        if (!keys_read) {
          keys_read = true;
          for (const std::string& dir : KeyStoreDirs()) {
            std::string key;
            // Loading doesn't create a key, since a new one could not open anything sealed
            // earlier.
            if (SecretKeyStore(dir).GetKey(false, &key))
              keys.push_back(key);
          }
        }
        bool opened = false;
        // Trying several keys does no harm: the GCM tag makes a wrong key fail instead of yielding
        // garbage.
        for (const std::string& key : keys) {
          if (SecretSealer(key, SecretContext(app_id, kSecretKeys[i]))
                  .Open(*stored, secrets[i]) ==
              SecretSealer::OpenResult::kOpened) {
            opened = true;
            break;
          }
        }
        if (!opened) {
          // The ticket itself is kept without this secret, so its user can still be found by
          // GetTicket.
          secrets[i]->clear();
          JOV_LOG(kWarn, util::FormatString(
                             "ticket secret %s cannot be opened, dropped",
                             kSecretKeys[i]));
        }
      }
      // Appending in file order keeps the order of logins across restarts, which
      // GetLastLoginUserTicket depends on.
      loaded_tickets_.push_back(std::move(ticket));
    }
  }

  // From here on a key that is absent leaves its member unchanged, so a file written before a
  // setting existed loads with the present value.
  if (auto v = value.FindUint32Key(k::kLogLastUploadTime))
    log_last_upload_time_ = *v;
  if (auto v = value.FindBoolKey(k::kLogAutoUpload))
    log_auto_upload_ = *v;
  if (auto v = value.FindUint32Key(k::kFirstReportDelay))
    first_report_delay_ = *v;
  if (auto v = value.FindUint32Key(k::kReportInterval))
    report_interval_ = *v;
  if (auto v = value.FindBoolKey(k::kAnycastEnabled))
    anycast_enabled_ = *v;
  if (auto v = value.FindUint32Key(k::kAnycastCacheTimeout))
    anycast_cache_timeout_ = *v;
  if (auto v = value.FindBoolKey(k::kFirstPushIPPrior))
    first_push_ip_prior_ = *v;

  const struct {
    const char* key;
    bool push;
  } kLists[] = {{k::kPushAddresses, true}, {k::kAnycastAddresses, false}};
  for (const auto& list : kLists) {
    const imbase::Value* entries = value.FindListKey(list.key);
    if (!entries)
      continue;
    for (const imbase::Value& entry : entries->GetList()) {
      if (!entry.is_dict())
        continue;
      const std::string* ip = entry.FindStringKey(k::kIP);
      const uint32_t port = entry.FindUint32Key(k::kPort).value_or(0);
      const std::string* network = entry.FindStringKey(k::kNetType);
      // A missing port becomes 0, and a larger number keeps its low 16 bits: 65616 becomes 80.
      imnet::IPEndPoint endpoint = util::MakeEndPoint(
          ip ? *ip : std::string(), static_cast<uint16_t>(port & 0xffff));
      // Records are grouped by network again, the reverse of AddressEntries; one without a network
      // goes under the empty id.
      AccessPointList& points =
          access_points_[network ? *network : std::string()];
      (list.push ? points.push_list : points.anycast_list).push_back(endpoint);
    }
  }

  // Each field is optional here too, so an incomplete record changes only what it contains.
  if (const imbase::Value* server = value.FindDictKey(k::kServerConfig)) {
    if (auto v = server->FindUint64Key(k::kVersion))
      server_config_version_ = *v;
    if (const std::string* json = server->FindStringKey(k::kJsonConfig))
      server_config_json_ = *json;
    if (auto v = server->FindUint32Key(k::kExpiredTime))
      server_config_expired_time_ = *v;
  }
}

}  // namespace common
}  // namespace im
