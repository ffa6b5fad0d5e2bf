#ifndef NET_BASE_IP_ADDRESS_H_
#define NET_BASE_IP_ADDRESS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/strings/string_slice.h"

namespace imnet {

// The storage of an address: up to 16 bytes in place and a count of the
// bytes in use.
class IPAddressBytes {
 public:
  IPAddressBytes();
  IPAddressBytes(const uint8_t* data, size_t data_len);
  IPAddressBytes(const IPAddressBytes& other);
  IPAddressBytes& operator=(const IPAddressBytes& other);
  ~IPAddressBytes();

  // Copies |data_len| (at most 16) bytes.
  void Assign(const uint8_t* data, size_t data_len);
  // Sets the count (at most 16), keeping the array.
  void Resize(size_t size);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* data() const { return bytes_; }
  uint8_t* data() { return bytes_; }
  const uint8_t* begin() const { return bytes_; }
  const uint8_t* end() const { return bytes_ + size_; }

  // Shorter first; equal counts compare their bytes as unsigned.
  bool operator<(const IPAddressBytes& other) const;
  bool operator==(const IPAddressBytes& other) const;
  bool operator!=(const IPAddressBytes& other) const {
    return !(*this == other);
  }

 private:
  uint8_t bytes_[16];
  uint8_t size_;
};

// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network byte order. Any
// other byte count, 0 included, is an invalid address.
class IPAddress {
 public:
  static constexpr size_t kIPv4AddressSize = 4;
  static constexpr size_t kIPv6AddressSize = 16;

  IPAddress();
  IPAddress(const uint8_t* address, size_t address_len);
  IPAddress(const IPAddress& other);
  IPAddress& operator=(const IPAddress& other);
  ~IPAddress();

  bool IsIPv4() const { return ip_address_.size() == kIPv4AddressSize; }
  bool IsIPv6() const { return ip_address_.size() == kIPv6AddressSize; }
  bool IsValid() const { return IsIPv4() || IsIPv6(); }
  bool empty() const { return ip_address_.empty(); }
  size_t size() const { return ip_address_.size(); }
  const IPAddressBytes& bytes() const { return ip_address_; }

  // Parses a numeric IPv4 literal (dotted, octal or hexadecimal components)
  // or an IPv6 literal without brackets. On failure the address becomes
  // empty and the result is false.
  bool AssignFromIPLiteral(const imbase::StringPiece& ip_literal);

  // Dotted decimal for IPv4; for IPv6 lower-case groups with the first run
  // of zero groups written as "::". Empty for an invalid address.
  std::string ToString() const;

  // By byte count first (every IPv4 address before every IPv6 one), then by
  // the bytes.
  bool operator<(const IPAddress& other) const;
  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }

 private:
  IPAddressBytes ip_address_;
};

// "a.b.c.d:port" for IPv4, "[v6]:port" for IPv6; empty when the address
// text is empty.
std::string IPAddressToStringWithPort(const IPAddress& address, uint16_t port);

}  // namespace imnet

#endif  // NET_BASE_IP_ADDRESS_H_
