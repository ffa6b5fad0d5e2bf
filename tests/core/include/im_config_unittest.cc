/*
 * Pins the log text and the copy behaviour of the configuration records. A test fills a record,
 * calls ToString and compares the whole string, so a change to field order, a separator or an enum
 * name fails here. The SDKConfig text is built from the device, network and log settings together,
 * while proxy and private server data must stay out of it. The remaining tests cover default
 * values and check that copies keep their own data.
 */
#include "core/include/im_config.h"

#include <string>

#include "gtest/gtest.h"

namespace im {
namespace {

TEST(ImConfigTest, DefaultSDKConfigLeavesTheNetworkOut) {
  SDKConfig config;
  EXPECT_EQ(
      "sdk_app_id:0|ssdk_instance_type:0-unknown|platform:Other|device_type:|"
      "device_id:|system_version:|app_memory_usage:0MB|app_cpu_usage:0%|"
      "system_cpu_usage:0%|enable_test_environment:false|sdk_init_path:|"
      "log_level:Debug|enable_console_log:true|log_file_path:|ui_platform:",
      config.ToString());
}

// With the network fields filled in, their section appears between enable_test_environment and
// sdk_init_path. The default configuration above has no such section at all, not even an empty
// one.
TEST(ImConfigTest, SDKConfigTextWithNetworkButNeverProxyOrPrivateServers) {
  SDKConfig config;
  config.sdk_app_id = 1400000001;
  config.sdk_init_path = "/home/u/Documents/data/";
  // The instance type is printed as number and name, so 1000 becomes "1000-iOS". It is a separate
  // field from the platform, which prints its own "iOS".
  config.instance_type = 1000;
  config.enable_test_environment = true;
  config.ui_platform = "objc";
  config.device_info.platform = Platform::kIOS;
  config.device_info.device_id = "T1";
  config.device_info.device_type = "iPhone12,1";
  config.device_info.system_version = "15.1";
  config.network_info.ip_type = IPType::kMix;
  config.network_info.network_type = NetworkType::kWifi;
  config.network_info.network_id = "home";
  config.network_info.network_status = NetworkStatus::kConnected;
  config.log_setting.log_level = LogLevel::kWarn;
  config.log_setting.enable_console_log = false;
  config.log_setting.log_file_path = "/logs";
  config.proxy_info.type = static_cast<int32_t>(ProxyType::kSocks5);
  config.proxy_info.user_name = "proxy-user";
  config.proxy_info.password = "proxy-secret";
  ServerAddress server;
  server.ip = "10.0.0.7";
  server.port = 8000;
  config.privatization_info.server_address_list.push_back(server);
  config.privatization_info.server_public_key = "server-key";

  const std::string text = config.ToString();
  EXPECT_EQ(
      "sdk_app_id:1400000001|ssdk_instance_type:1000-iOS|platform:iOS|"
      "device_type:iPhone12,1|device_id:T1|system_version:15.1|"
      "app_memory_usage:0MB|app_cpu_usage:0%|system_cpu_usage:0%|"
      "enable_test_environment:true|ip_type:mix|network_type:WIFI|"
      "network_id:home|network_status:network connected|"
      "sdk_init_path:/home/u/Documents/data/|log_level:Warn|"
      "enable_console_log:false|log_file_path:/logs|ui_platform:objc",
      text);
  // The full comparison already rules these values out. The loop keeps guarding the secrets if
  // someone later updates the expected string, and it names the value that leaked.
  for (const char* hidden :
       {"proxy-user", "proxy-secret", "10.0.0.7", "server-key"}) {
    EXPECT_EQ(std::string::npos, text.find(hidden)) << hidden;
  }
}

// The usage fields hold callables that run when the text is built, not stored numbers. Rounding
// goes to the nearest whole number: 12.6 gives 13MB and 3.4 gives 3%.
TEST(ImConfigTest, DeviceProbesAreRoundedAndTravelWithCopies) {
  int calls = 0;
  DeviceInfo device;
  // The lambda captures the counter by reference, so the probes in both copies add to the same
  // variable.
  device.app_memory_usage = [&calls] {
    ++calls;
    return 12.6f;
  };
  device.app_cpu_usage = [] { return 3.4f; };
  // system_cpu_usage stays empty and counts as 0.

  DeviceInfo copy(device);
  DeviceInfo assigned;
  assigned = device;
  const std::string expected =
      "platform:Other|device_type:|device_id:|system_version:|"
      "app_memory_usage:13MB|app_cpu_usage:3%|system_cpu_usage:0%";
  EXPECT_EQ(expected, copy.ToString());
  EXPECT_EQ(expected, assigned.ToString());
  // One call comes from each ToString above. Copying and assigning must not run the probe, or the
  // count would be higher.
  EXPECT_EQ(2, calls);
}

// A NetworkInfo printed alone shows its defaults; leaving the section out is done by SDKConfig,
// not here.
TEST(ImConfigTest, NetworkInfoDefaultsToNoNetworkTypeSet) {
  NetworkInfo network;
  EXPECT_EQ(NetworkType::kNotSet, network.network_type);
  EXPECT_EQ(
      "ip_type:unknown|network_type:unknown|network_id:|"
      "network_status:network disconnected",
      network.ToString());
}

// The field is an integer, and only the exact value 1 reads as on. Treating it as a plain truth
// value would turn 2 and -1 into true.
TEST(ImConfigTest, OfflinePushConfigFlagIsOnOnlyForOne) {
  const struct {
    int32_t open_offline_push;
    const char* expected;
  } kCases[] = {
      {0, "open_offline_push:false"},
      {1, "open_offline_push:true"},
      {2, "open_offline_push:false"},
      {-1, "open_offline_push:false"},
  };
  for (const auto& c : kCases) {
    OfflinePushConfig config;
    config.open_offline_push = c.open_offline_push;
    EXPECT_EQ(c.expected, config.ToString()) << c.open_offline_push;
  }
}

TEST(ImConfigTest, OfflinePushTokenLogsOnlyTheTokenLength) {
  OfflinePushToken token;
  token.business_id = 7;
  token.device_brand = 1002;
  // The explicit length covers two control bytes plus the six letters, which gives the 8 in the
  // text. The token bytes themselves must not reach the log.
  token.device_token = std::string("\x01\x02secret", 8);
  EXPECT_EQ("business_id:7|device_brand:1002|device_token size:8",
            token.ToString());
}

// The two receipt-like flags have opposite defaults, and the reserved numbers start at -1 rather
// than 0.
TEST(ImConfigTest, UserPreferenceDefaultsAndAssignment) {
  UserPreference preference;
  EXPECT_FALSE(preference.enable_read_report);
  EXPECT_TRUE(preference.enable_read_receipt);
  EXPECT_EQ(-1, preference.reserved_number_1);
  EXPECT_EQ(-1, preference.reserved_number_2);

  UserPreference changed;
  changed.reserved_flag = true;
  changed.enable_read_report = true;
  changed.enable_read_receipt = false;
  changed.reserved_number_1 = 4;
  changed.group_custom_info_keys = {"k1"};
  changed.reserved_number_2 = 5;
  changed.group_member_custom_info_keys = {"m1", "m2"};
  preference = changed;
  // Emptying the source after the assignment shows that the target owns its key list; the two
  // member keys must still be there below.
  changed.group_member_custom_info_keys.clear();

  EXPECT_TRUE(preference.reserved_flag);
  EXPECT_TRUE(preference.enable_read_report);
  EXPECT_FALSE(preference.enable_read_receipt);
  EXPECT_EQ(4, preference.reserved_number_1);
  EXPECT_EQ(std::vector<std::string>{"k1"}, preference.group_custom_info_keys);
  EXPECT_EQ(5, preference.reserved_number_2);
  EXPECT_EQ((std::vector<std::string>{"m1", "m2"}),
            preference.group_member_custom_info_keys);
}

}  // namespace
}  // namespace im
