/*
 * Pairs an address with a port and converts the pair to and from the socket structures of the
 * platform. The port is kept in host order and swapped at this boundary, while address bytes are
 * in network order on both sides and are copied as they are. Both conversions check the length
 * before they write anything, so a failed call leaves its output as it was.
 */
#include "net/base/ip_endpoint.h"

#include <netinet/in.h>
#include <string.h>

#include <tuple>

#include "base/logging.h"
#include "base/sys_byteorder.h"

namespace imnet {

IPEndPoint::IPEndPoint() : port_(0) {}

IPEndPoint::IPEndPoint(const IPAddress& address, uint16_t port)
    : address_(address), port_(port) {}

IPEndPoint::IPEndPoint(const IPEndPoint& endpoint) = default;
IPEndPoint& IPEndPoint::operator=(const IPEndPoint& endpoint) = default;
IPEndPoint::~IPEndPoint() = default;

AddressFamily IPEndPoint::GetFamily() const {
  return GetAddressFamily(address_);
}

bool IPEndPoint::ToSockAddr(struct sockaddr* address,
                            socklen_t* address_length) const {
  CHECK(address);
  CHECK(address_length);
  // The byte count selects the structure; an empty or odd-sized address falls to the default and
  // fails.
  switch (address_.size()) {
    case IPAddress::kIPv4AddressSize: {
      if (*address_length < static_cast<socklen_t>(sizeof(struct sockaddr_in)))
        return false;
      *address_length = sizeof(struct sockaddr_in);
      struct sockaddr_in* addr = reinterpret_cast<struct sockaddr_in*>(address);
      // Clears the padding too, so no stale bytes reach the caller.
      memset(addr, 0, sizeof(struct sockaddr_in));
      addr->sin_family = AF_INET;
      // Port 8080 is 0x1F90 and has to lie in memory as 1F 90 whatever the byte order of the
      // machine.
      addr->sin_port = imbase::HostToNet16(port_);
      memcpy(&addr->sin_addr, address_.bytes().data(),
             IPAddress::kIPv4AddressSize);
      return true;
    }
    case IPAddress::kIPv6AddressSize: {
      if (*address_length <
          static_cast<socklen_t>(sizeof(struct sockaddr_in6))) {
        return false;
      }
      *address_length = sizeof(struct sockaddr_in6);
      struct sockaddr_in6* addr6 =
          reinterpret_cast<struct sockaddr_in6*>(address);
      // Flow information and scope id stay zero, as an endpoint has no place for them.
      memset(addr6, 0, sizeof(struct sockaddr_in6));
      addr6->sin6_family = AF_INET6;
      addr6->sin6_port = imbase::HostToNet16(port_);
      memcpy(&addr6->sin6_addr, address_.bytes().data(),
             IPAddress::kIPv6AddressSize);
      return true;
    }
    default:
      return false;
  }
}

bool IPEndPoint::FromSockAddr(const struct sockaddr* address,
                              socklen_t address_length) {
  CHECK(address);
  switch (address->sa_family) {
    case AF_INET: {
      // A longer length is accepted, so a caller may pass the size of a sockaddr_storage.
      if (address_length < static_cast<socklen_t>(sizeof(struct sockaddr_in)))
        return false;
      const struct sockaddr_in* addr =
          reinterpret_cast<const struct sockaddr_in*>(address);
      *this = IPEndPoint(
          IPAddress(reinterpret_cast<const uint8_t*>(&addr->sin_addr),
                    IPAddress::kIPv4AddressSize),
          imbase::NetToHost16(addr->sin_port));
      return true;
    }
    case AF_INET6: {
      if (address_length < static_cast<socklen_t>(sizeof(struct sockaddr_in6)))
        return false;
      // Just the address and port are taken over. The scope id of a link-local address is lost,
      // and converting back yields 0 for it. An IPv4-mapped address stays a 16-byte IPv6 one and
      // does not equal its IPv4 form.
      const struct sockaddr_in6* addr6 =
          reinterpret_cast<const struct sockaddr_in6*>(address);
      *this = IPEndPoint(
          IPAddress(reinterpret_cast<const uint8_t*>(&addr6->sin6_addr),
                    IPAddress::kIPv6AddressSize),
          imbase::NetToHost16(addr6->sin6_port));
      return true;
    }
    default:
      return false;
  }
}

std::string IPEndPoint::ToString() const {
  return IPAddressToStringWithPort(address_, port_);
}

bool IPEndPoint::operator<(const IPEndPoint& other) const {
  if (address_.size() != other.address_.size())
    return address_.size() < other.address_.size();
  return std::tie(address_, port_) < std::tie(other.address_, other.port_);
}

bool IPEndPoint::operator==(const IPEndPoint& other) const {
  return address_ == other.address_ && port_ == other.port_;
}

}  // namespace imnet
