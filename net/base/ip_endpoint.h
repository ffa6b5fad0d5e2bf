#ifndef NET_BASE_IP_ENDPOINT_H_
#define NET_BASE_IP_ENDPOINT_H_

#include <stdint.h>
#include <sys/socket.h>

#include <string>

#include "net/base/address_family.h"
#include "net/base/ip_address.h"

namespace imnet {

// An address and a port in host order. The default endpoint has an empty
// address and port 0.
class IPEndPoint {
 public:
  IPEndPoint();
  IPEndPoint(const IPAddress& address, uint16_t port);
  IPEndPoint(const IPEndPoint& endpoint);
  IPEndPoint& operator=(const IPEndPoint& endpoint);
  ~IPEndPoint();

  const IPAddress& address() const { return address_; }
  uint16_t port() const { return port_; }
  AddressFamily GetFamily() const;

  // Writes the platform socket address. |*address_length| holds the room
  // available on entry and the size written on exit; false, changing
  // nothing, when the room is too small or the address is invalid.
  bool ToSockAddr(struct sockaddr* address, socklen_t* address_length) const;
  // Replaces this endpoint with an IPv4 or IPv6 socket address; false,
  // changing nothing, for another family or a short length.
  bool FromSockAddr(const struct sockaddr* address, socklen_t address_length);

  // The address text with the port; empty for an empty address.
  std::string ToString() const;

  // Shorter addresses first, then (address, port).
  bool operator<(const IPEndPoint& other) const;
  bool operator==(const IPEndPoint& other) const;
  bool operator!=(const IPEndPoint& other) const { return !(*this == other); }

 private:
  IPAddress address_;
  uint16_t port_;
};

}  // namespace imnet

#endif  // NET_BASE_IP_ENDPOINT_H_
