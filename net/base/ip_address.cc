/*
 * Stores addresses as raw bytes plus a count, and converts them from and to text. The count alone
 * tells the family, so parsing sets it first, lets the URL parser write straight into the array,
 * and sets it back to 0 on failure. Printing and comparing then look at the counted bytes and
 * nothing beyond them.
 */
#include "net/base/ip_address.h"

#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "base/strings/string_format.h"
#include "net/base/url_canon_ip.h"

namespace imnet {

// The array stays uninitialised; bytes past size_ have no meaning.
IPAddressBytes::IPAddressBytes() : size_(0) {}

IPAddressBytes::IPAddressBytes(const uint8_t* data, size_t data_len) {
  Assign(data, data_len);
}

IPAddressBytes::IPAddressBytes(const IPAddressBytes& other) {
  *this = other;
}

IPAddressBytes& IPAddressBytes::operator=(const IPAddressBytes& other) {
  size_ = other.size_;
  memcpy(bytes_, other.bytes_, other.size_);
  return *this;
}

IPAddressBytes::~IPAddressBytes() = default;

void IPAddressBytes::Assign(const uint8_t* data, size_t data_len) {
  // Checked before the narrowing below, which would turn a length of 260 into 4 and make the
  // result look like an IPv4 address.
  CHECK_GE(16u, data_len);
  size_ = static_cast<uint8_t>(data_len);
  // memcpy must not be given a null pointer, even for zero bytes, and an empty address may come
  // with one.
  if (data_len)
    memcpy(bytes_, data, data_len);
}

// Growing exposes whatever the array held before, so the caller has to fill the new bytes.
void IPAddressBytes::Resize(size_t size) {
  CHECK_LE(size, 16u);
  size_ = static_cast<uint8_t>(size);
}

bool IPAddressBytes::operator<(const IPAddressBytes& other) const {
  if (size_ != other.size_)
    return size_ < other.size_;
  return std::lexicographical_compare(begin(), end(), other.begin(),
                                      other.end());
}

bool IPAddressBytes::operator==(const IPAddressBytes& other) const {
  // The counts are compared first because std::equal walks this range and would otherwise read
  // past the other one's bytes.
  return size_ == other.size_ && std::equal(begin(), end(), other.begin());
}

IPAddress::IPAddress() = default;

IPAddress::IPAddress(const uint8_t* address, size_t address_len)
    : ip_address_(address, address_len) {}

IPAddress::IPAddress(const IPAddress& other) = default;
IPAddress& IPAddress::operator=(const IPAddress& other) = default;
IPAddress::~IPAddress() = default;

bool IPAddress::AssignFromIPLiteral(const imbase::StringPiece& ip_literal) {
  // A colon occurs in IPv6 literals but not in IPv4 ones, so it picks the parser.
  if (ip_literal.find(':') == imbase::StringPiece::npos) {
    ip_address_.Resize(kIPv4AddressSize);
    int num_components = 0;
    if (ip_literal.size() <= 0x7FFFFFFF &&
        url::IPv4AddressToNumber(
            ip_literal.data(),
            url::Component(0, static_cast<int>(ip_literal.size())),
            ip_address_.data(), &num_components) == url::CanonHostInfo::IPV4) {
      return true;
    }
  } else {
    std::string host;
    host.reserve(ip_literal.size() + 2);
    // The IPv6 parser is handed a bracketed host, as in a URL, so "::1" is passed as "[::1]".
    host.push_back('[');
    host.append(ip_literal.data(), ip_literal.size());
    host.push_back(']');
    ip_address_.Resize(kIPv6AddressSize);
    if (host.size() <= 0x7FFFFFFF &&
        url::IPv6AddressToNumber(
            host.data(), url::Component(0, static_cast<int>(host.size())),
            ip_address_.data())) {
      return true;
    }
  }
  // The parser may have written some bytes by now, and the earlier address is gone; a zero count
  // makes the result plainly invalid.
  ip_address_.Resize(0);
  return false;
}

std::string IPAddress::ToString() const {
  const uint8_t* b = ip_address_.data();
  if (IsIPv4())
    return imbase::StringFormat("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  if (!IsIPv6())
    return std::string();

  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);

  // The first run of zero groups becomes the contraction.
  int run_begin = -1;
  // One past the last zero group, so the run is [run_begin, run_end).
  int run_end = -1;
  for (int i = 0; i < 8; ++i) {
    if (groups[i] == 0) {
      run_begin = i;
      run_end = i;
      while (run_end < 8 && groups[run_end] == 0)
        ++run_end;
      break;
    }
  }

  std::string out;
  auto append_groups = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (i != from)
        out.push_back(':');
      out += imbase::StringFormat("%x", groups[i]);
    }
  };
  // For 2001:db8::1 the run is [2, 7), giving "2001:db8", "::" and "1". With all groups zero both
  // calls add nothing and "::" remains. The first run wins even over a longer one: 1:0:2:0:0:0:0:3
  // prints as "1::2:0:0:0:0:3".
  if (run_begin < 0) {
    append_groups(0, 8);
  } else {
    append_groups(0, run_begin);
    out += "::";
    append_groups(run_end, 8);
  }
  return out;
}

bool IPAddress::operator<(const IPAddress& other) const {
  return ip_address_ < other.ip_address_;
}

bool IPAddress::operator==(const IPAddress& other) const {
  return ip_address_ == other.ip_address_;
}

std::string IPAddressToStringWithPort(const IPAddress& address, uint16_t port) {
  const std::string address_str = address.ToString();
  if (address_str.empty())
    return address_str;
  // The brackets keep the colons of the address apart from the one before the port.
  if (address.IsIPv6())
    return imbase::StringFormat("[%s]:%d", address_str.c_str(), port);
  return imbase::StringFormat("%s:%d", address_str.c_str(), port);
}

}  // namespace imnet
