/*
 * Copies the configuration records and turns some of them into log text. The special members are
 * all defaulted, so a copy is memberwise and has its own strings and nested records. Each text is
 * one FormatString call, with enum values turned into words by log_text, and SDKConfig::ToString
 * builds its line from the ToString of its device, network and log parts. The temporary strings
 * behind the c_str() arguments live until the end of the full expression, so those pointers must
 * not be kept past the call.
 */
#include "core/include/im_config.h"

#include "core/include/im_log_text.h"

namespace im {

using log_text::FormatString;

namespace {

// Calling an empty std::function raises std::bad_function_call, so an unset probe is tested for
// and gives 0. A set probe runs the host's code on the calling thread each time the device text is
// built.
double Probe(const std::function<float()>& probe) {
  return probe ? static_cast<double>(probe()) : 0.0;
}

}  // namespace

// Copying a device copies its three probes as well. Whatever a probe captures by pointer or
// reference is then shared by the copies and must outlive them.
DeviceInfo::DeviceInfo() = default;
DeviceInfo::DeviceInfo(const DeviceInfo& other) = default;
DeviceInfo& DeviceInfo::operator=(const DeviceInfo& other) = default;
DeviceInfo::~DeviceInfo() = default;

std::string DeviceInfo::ToString() const {
  // %0.0f rounds to a whole number, so a probe value of 37.6 prints as 38; %% prints one percent
  // sign.
  return FormatString(
      "platform:%s|device_type:%s|device_id:%s|system_version:%s|"
      "app_memory_usage:%0.0fMB|app_cpu_usage:%0.0f%%|"
      "system_cpu_usage:%0.0f%%",
      log_text::ConvertPlatform(platform).c_str(), device_type.c_str(),
      device_id.c_str(), system_version.c_str(), Probe(app_memory_usage),
      Probe(app_cpu_usage), Probe(system_cpu_usage));
}

NetworkInfo::NetworkInfo() = default;
NetworkInfo::NetworkInfo(const NetworkInfo& other) = default;
NetworkInfo& NetworkInfo::operator=(const NetworkInfo& other) = default;
NetworkInfo::~NetworkInfo() = default;

std::string NetworkInfo::ToString() const {
  return FormatString(
      "ip_type:%s|network_type:%s|network_id:%s|network_status:%s",
      log_text::ConvertIPType(ip_type).c_str(),
      log_text::ConvertNetworkType(network_type).c_str(), network_id.c_str(),
      log_text::ConvertNetworkStatus(network_status).c_str());
}

ProxyInfo::ProxyInfo() = default;
ProxyInfo::ProxyInfo(const ProxyInfo& other) = default;
ProxyInfo& ProxyInfo::operator=(const ProxyInfo& other) = default;
ProxyInfo::~ProxyInfo() = default;

LogSetting::LogSetting() = default;
LogSetting::LogSetting(const LogSetting& other) = default;
LogSetting& LogSetting::operator=(const LogSetting& other) = default;
LogSetting::~LogSetting() = default;

std::string LogSetting::ToString() const {
  return FormatString("log_level:%s|enable_console_log:%s|log_file_path:%s",
                      log_text::ConvertLogLevel(log_level).c_str(),
                      log_text::ConvertBool(enable_console_log).c_str(),
                      log_file_path.c_str());
}

ServerAddress::ServerAddress() = default;
ServerAddress::ServerAddress(const ServerAddress& other) = default;
ServerAddress& ServerAddress::operator=(const ServerAddress& other) = default;
ServerAddress::~ServerAddress() = default;

PrivatizationInfo::PrivatizationInfo() = default;
PrivatizationInfo::PrivatizationInfo(const PrivatizationInfo& other) = default;
PrivatizationInfo& PrivatizationInfo::operator=(
    const PrivatizationInfo& other) = default;
PrivatizationInfo::~PrivatizationInfo() = default;

SDKConfig::SDKConfig() = default;
SDKConfig::SDKConfig(const SDKConfig& other) = default;
SDKConfig& SDKConfig::operator=(const SDKConfig& other) = default;
SDKConfig::~SDKConfig() = default;

std::string SDKConfig::ToString() const {
  std::string network;
  // Only kNotSet (-1) drops this part; kUndefined (0) still prints. The leading separator is part
  // of the text because the format has none before this slot, so an unset network leaves no
  // doubled "|".
  if (network_info.network_type != NetworkType::kNotSet)
    network = "|" + network_info.ToString();
  return FormatString(
      "sdk_app_id:%u|ssdk_instance_type:%s|%s|enable_test_environment:%s%s|"
      "sdk_init_path:%s|%s|ui_platform:%s",
      sdk_app_id, log_text::ConvertInstanceType(instance_type).c_str(),
      device_info.ToString().c_str(),
      log_text::ConvertBool(enable_test_environment).c_str(), network.c_str(),
      sdk_init_path.c_str(), log_setting.ToString().c_str(),
      ui_platform.c_str());
}

UserPreference::UserPreference() = default;
UserPreference::UserPreference(const UserPreference& other) = default;
UserPreference& UserPreference::operator=(const UserPreference& other) =
    default;
UserPreference::~UserPreference() = default;

OfflinePushToken::OfflinePushToken() = default;
OfflinePushToken::OfflinePushToken(const OfflinePushToken& other) = default;
OfflinePushToken& OfflinePushToken::operator=(const OfflinePushToken& other) =
    default;
OfflinePushToken::~OfflinePushToken() = default;

std::string OfflinePushToken::ToString() const {
  // size() counts zero bytes too, so a binary token of 32 bytes logs as size:32 whatever it holds.
  return FormatString("business_id:%u|device_brand:%u|device_token size:%zu",
                      business_id, device_brand, device_token.size());
}

OfflinePushConfig::OfflinePushConfig() = default;
OfflinePushConfig::OfflinePushConfig(const OfflinePushConfig& other) = default;
OfflinePushConfig& OfflinePushConfig::operator=(
    const OfflinePushConfig& other) = default;
OfflinePushConfig::~OfflinePushConfig() = default;

std::string OfflinePushConfig::ToString() const {
  // The comparison with 1, instead of a conversion to bool, makes 2 or -1 print the same as 0.
  return FormatString("open_offline_push:%s",
                      log_text::ConvertBool(open_offline_push == 1).c_str());
}

EnterBackgroundParam::EnterBackgroundParam() = default;
EnterBackgroundParam::EnterBackgroundParam(const EnterBackgroundParam& other) =
    default;
EnterBackgroundParam& EnterBackgroundParam::operator=(
    const EnterBackgroundParam& other) = default;
EnterBackgroundParam::~EnterBackgroundParam() = default;

EnterForegroundParam::EnterForegroundParam() = default;
EnterForegroundParam::EnterForegroundParam(const EnterForegroundParam& other) =
    default;
EnterForegroundParam& EnterForegroundParam::operator=(
    const EnterForegroundParam& other) = default;
EnterForegroundParam::~EnterForegroundParam() = default;

}  // namespace im
