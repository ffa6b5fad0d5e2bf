/*
 * Turns the system's interface list into self-contained entries, one per getifaddrs record, so an
 * interface with several addresses appears several times. Names pass through the role mapping on
 * the way, which makes different interfaces share a name. A list set by a test is returned as it
 * stands, without that mapping.
 */
#include "platform/ios/compat/interface_enumerator.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>

#include "base/no_destructor.h"
#include "platform/ios/compat/override.h"

namespace jov {
namespace compat {

namespace {

using InterfaceList = std::optional<std::vector<InterfaceAddress>>;

Override<InterfaceList>& TestList() {
  static imbase::NoDestructor<Override<InterfaceList>> list;
  return *list;
}

bool StartsWithAny(std::string_view name,
                   std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    // substr stops at the end of a shorter name, so "wg" against "wwan" simply compares unequal.
    if (name.substr(0, prefix.size()) == prefix)
      return true;
  }
  return false;
}

}  // namespace

std::string InterfaceRoleName(std::string_view system_name) {
  if (system_name == "lo")
    return std::string(system_name);
  if (StartsWithAny(system_name, {"wwan", "rmnet", "ppp"}))
    return "pdp_ip0";
  if (StartsWithAny(system_name, {"tun", "tap", "wg", "utun", "ipsec"}))
    return "utun0";
  // Whatever matched no prefix lands here, an empty name included.
  return "en0";
}

std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
  // Two optionals are nested: the outer says whether an override is set, the inner is its answer,
  // so a set nullopt reports an unreadable list.
  if (auto set = TestList().Get())
    return *set;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return std::nullopt;
  std::vector<InterfaceAddress> result;
  for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    InterfaceAddress address;
    address.name = InterfaceRoleName(entry->ifa_name ? entry->ifa_name : "");
    address.up = (entry->ifa_flags & IFF_UP) != 0;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    address.address.ss_family = AF_UNSPEC;
    if (entry->ifa_addr) {
      // Only the family's own size is copied, as |ifa_addr| need not have a whole sockaddr_storage
      // behind it; other families keep just their number.
      if (entry->ifa_addr->sa_family == AF_INET)
        memcpy(&address.address, entry->ifa_addr, sizeof(sockaddr_in));
      else if (entry->ifa_addr->sa_family == AF_INET6)
        memcpy(&address.address, entry->ifa_addr, sizeof(sockaddr_in6));
      else
        address.address.ss_family = entry->ifa_addr->sa_family;
    }
    result.push_back(address);
  }
  freeifaddrs(list);
  return result;
}

void SetInterfaceAddressesForTesting(InterfaceList list) {
  TestList().Set(std::move(list));
}

void ClearInterfaceAddressesForTesting() {
  TestList().Clear();
}

}  // namespace compat
}  // namespace jov
