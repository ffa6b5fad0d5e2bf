#ifndef TESTS_CORE_COMMON_LONGCONNECTION_DEAD_END_SETTINGS_H_
#define TESTS_CORE_COMMON_LONGCONNECTION_DEAD_END_SETTINGS_H_

#include <stdint.h>

#include <string>

#include "core/common/longconnection/channel_switcher.h"

namespace im {
namespace common {
namespace testing {

// Address settings whose every source points at 127.0.0.1:|dead_port| (a
// port that refuses), so that a connection reaches nothing but the servers
// a test gives it.
inline ServerAddressSettings DeadEndSettings(uint16_t dead_port) {
  ServerAddressSettings settings;
  const std::string dead = "127.0.0.1:" + std::to_string(dead_port);
  settings.http_dns_server = dead;
  settings.anycast_server = dead;
  settings.ipv4_access_host = "127.0.0.1";
  settings.ipv6_access_host = "::1";
  settings.text_ports = {dead_port};
  settings.default_ipv4_set = {"127.0.0.1"};
  settings.cmcc_ipv4_set = {"127.0.0.1"};
  settings.cucc_ipv4_set = {"127.0.0.1"};
  settings.ctcc_ipv4_set = {"127.0.0.1"};
  settings.ipv6_set = {"::1"};
  settings.ipv6_ports = {dead_port};
  settings.test_ipv4_address = "127.0.0.1";
  settings.test_ipv6_address = "::1";
  settings.test_ipv6_port = dead_port;
  settings.network_probe_url.clear();
  return settings;
}

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_LONGCONNECTION_DEAD_END_SETTINGS_H_
