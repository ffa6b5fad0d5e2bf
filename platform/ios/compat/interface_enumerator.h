#ifndef PLATFORM_IOS_COMPAT_INTERFACE_ENUMERATOR_H_
#define PLATFORM_IOS_COMPAT_INTERFACE_ENUMERATOR_H_

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The addresses of the network interfaces, as getifaddrs lists them, with
// each interface named for its role the way Apple names them, since the
// layer tells Wi-Fi, cellular and tunnel addresses apart by name: "en0" for
// Wi-Fi or wired interfaces, "pdp_ip0" for cellular modems, "utun0" for
// tunnels. Linux names those roles differently (eth0, wlan0, wwan0, tun0).

namespace jov {
namespace compat {

struct InterfaceAddress {
  std::string name;  // The role's name, see above; loopback keeps its own.
  bool up = false;
  bool loopback = false;
  // ss_family is AF_UNSPEC when the entry has no address.
  sockaddr_storage address{};
};

// nullopt when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses();

// The role's name for a Linux interface name.
std::string InterfaceRoleName(std::string_view system_name);

// Makes ListInterfaceAddresses answer |list| until cleared.
void SetInterfaceAddressesForTesting(
    std::optional<std::vector<InterfaceAddress>> list);
void ClearInterfaceAddressesForTesting();

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_INTERFACE_ENUMERATOR_H_
