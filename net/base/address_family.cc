/*
 * Derives a family from the byte count of an address and turns families into the AF_ constants
 * that socket calls take.
 */
#include "net/base/address_family.h"

#include <sys/socket.h>

#include "base/logging.h"
#include "net/base/ip_address.h"

namespace imnet {

AddressFamily GetAddressFamily(const IPAddress& address) {
  if (address.IsIPv4())
    return ADDRESS_FAMILY_IPV4;
  if (address.IsIPv6())
    return ADDRESS_FAMILY_IPV6;
  return ADDRESS_FAMILY_UNSPECIFIED;
}

int ConvertAddressFamily(AddressFamily address_family) {
  switch (address_family) {
    case ADDRESS_FAMILY_UNSPECIFIED:
      return AF_UNSPEC;
    case ADDRESS_FAMILY_IPV4:
      return AF_INET;
    case ADDRESS_FAMILY_IPV6:
      return AF_INET6;
  }
  // The enumerators are covered above, so getting here takes a value cast from outside the enum.
  NOTREACHED();
  return AF_UNSPEC;
}

}  // namespace imnet
