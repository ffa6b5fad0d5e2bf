#ifndef NET_BASE_URL_CANON_IP_H_
#define NET_BASE_URL_CANON_IP_H_

#include <stdint.h>

// The canonicaliser of numeric hosts: IPv4 in dotted, octal and hexadecimal
// forms, IPv6 with contraction and an embedded IPv4 tail.
namespace url {

// A range of a text: a begin offset and a length; length -1 means absent and
// 0 means empty.
struct Component {
  Component() : begin(0), len(-1) {}
  Component(int b, int l) : begin(b), len(l) {}

  int end() const { return begin + len; }
  bool is_valid() const { return len != -1; }
  bool is_nonempty() const { return len > 0; }
  void reset() {
    begin = 0;
    len = -1;
  }

  int begin;
  int len;
};

struct CanonHostInfo {
  enum Family {
    NEUTRAL = 0,  // Not an IP literal.
    BROKEN = 1,   // Looks like an IP literal but is not a valid one.
    IPV4 = 2,
    IPV6 = 3,
  };
};

// Splits |host| of |text| into at most four dot-separated components; slots
// not filled are absent. False when the text cannot be an IPv4 literal.
bool FindIPv4Components(const char* text,
                        const Component& host,
                        Component components[4]);

// Parses |host| of |text| as an IPv4 literal. On IPV4, |address| holds the
// four bytes and |num_ipv4_components| the count of components given.
CanonHostInfo::Family IPv4AddressToNumber(const char* text,
                                          const Component& host,
                                          unsigned char address[4],
                                          int* num_ipv4_components);

// Parses |host| of |text|, which must include the surrounding brackets, as an
// IPv6 literal into the 16 bytes of |address|.
bool IPv6AddressToNumber(const char* text,
                         const Component& host,
                         unsigned char address[16]);

}  // namespace url

#endif  // NET_BASE_URL_CANON_IP_H_
