#ifndef NET_BASE_ADDRESS_FAMILY_H_
#define NET_BASE_ADDRESS_FAMILY_H_

namespace imnet {

class IPAddress;

enum AddressFamily {
  ADDRESS_FAMILY_UNSPECIFIED = 0,
  ADDRESS_FAMILY_IPV4 = 1,
  ADDRESS_FAMILY_IPV6 = 2,
  ADDRESS_FAMILY_LAST = ADDRESS_FAMILY_IPV6,
};

// IPv4 for 4 bytes, IPv6 for 16, unspecified otherwise.
AddressFamily GetAddressFamily(const IPAddress& address);

// The platform family (AF_UNSPEC, AF_INET, AF_INET6) of |address_family|.
int ConvertAddressFamily(AddressFamily address_family);

}  // namespace imnet

#endif  // NET_BASE_ADDRESS_FAMILY_H_
