/*
 * Parses numeric host text into address bytes in network order. An IPv4 host is split at its dots,
 * each part is converted in the base its prefix selects, and the last part is spread over the
 * bytes left. The IPv6 parser first records the hex groups, the place of "::" and a dotted tail,
 * checks that together they fill 16 bytes, and then writes them out, handing the tail to the IPv4
 * parser. Components are offsets into the caller's text, so the text must outlive them.
 */
#include "net/base/url_canon_ip.h"

#include <stdlib.h>

#include <string>

namespace url {

namespace {

// Hex digits and x pass so that parts such as "0x7F" reach the conversion, which decides whether
// they suit the base.
bool IsIPv4Char(char c) {
  return c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f') || c == 'X' || c == 'x';
}

bool IsHexChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

bool IsDigitOfBase(char c, int base) {
  switch (base) {
    case 8:
      return c >= '0' && c <= '7';
    case 10:
      return c >= '0' && c <= '9';
    default:
      return IsHexChar(c);
  }
}

// More significant digits than this already exceed 32 bits in every base.
constexpr int kMaxComponentDigits = 16;

// Converts one IPv4 component; the base comes from its prefix ("0x" hex,
// "0" octal, otherwise decimal). NEUTRAL when a character is not a digit of
// the base, BROKEN when the value does not fit 32 bits.
CanonHostInfo::Family IPv4ComponentToNumber(const char* text,
                                            const Component& component,
                                            uint32_t* number) {
  int base = 10;
  int i = component.begin;
  const int end = component.end();
  // A lone "0" stays decimal, which keeps the look at text[i + 1] inside the component.
  if (component.len > 1 && text[i] == '0') {
    if (text[i + 1] == 'x' || text[i + 1] == 'X') {
      base = 16;
      i += 2;
    } else {
      base = 8;
      i += 1;
    }
  }
  // Leading zeros must not use up the digit limit: "0x", twenty zeros and "1" is still 1. A bare
  // "0x" leaves no digits and counts as 0.
  while (i < end && text[i] == '0')
    ++i;

  std::string digits;
  for (; i < end; ++i) {
    if (!IsDigitOfBase(text[i], base))
      return CanonHostInfo::NEUTRAL;
    // Digits past the limit are dropped but still checked against the base. The shortened value
    // remains too large, because its first digit is nonzero: 16 octal digits are at least 2^45.
    // Sixteen hex digits still fit strtoull's 64 bits.
    if (static_cast<int>(digits.size()) < kMaxComponentDigits)
      digits.push_back(text[i]);
  }
  const uint64_t value =
      digits.empty() ? 0 : strtoull(digits.c_str(), nullptr, base);
  if (value > 0xFFFFFFFFull)
    return CanonHostInfo::BROKEN;
  *number = static_cast<uint32_t>(value);
  return CanonHostInfo::IPV4;
}

}  // namespace

bool FindIPv4Components(const char* text,
                        const Component& host,
                        Component components[4]) {
  for (int i = 0; i < 4; ++i)
    components[i].reset();
  if (!host.is_nonempty())
    return false;

  int current = 0;
  int current_begin = host.begin;
  const int end = host.end();
  for (int i = host.begin;; ++i) {
    if (i >= end || text[i] == '.') {
      const int length = i - current_begin;
      if (length == 0) {
        // Only a single trailing dot may leave an empty component, and never
        // the first one.
        if (i < end || current == 0)
          return false;
      } else {
        components[current] = Component(current_begin, length);
      }
      if (i >= end)
        break;
      current_begin = i + 1;
      ++current;
      if (current == 4) {
        // After the fourth component only a final dot may follow.
        if (i + 1 < end)
          return false;
        break;
      }
    } else if (static_cast<unsigned char>(text[i]) >= 0x80 ||
               !IsIPv4Char(text[i])) {
      return false;
    }
  }
  return true;
}

CanonHostInfo::Family IPv4AddressToNumber(const char* text,
                                          const Component& host,
                                          unsigned char address[4],
                                          int* num_ipv4_components) {
  Component components[4];
  if (!FindIPv4Components(text, host, components))
    return CanonHostInfo::NEUTRAL;

  uint32_t numbers[4] = {0, 0, 0, 0};
  int count = 0;
  bool broken = false;
  for (int i = 0; i < 4; ++i) {
    if (!components[i].is_nonempty())
      continue;
    const CanonHostInfo::Family family =
        IPv4ComponentToNumber(text, components[i], &numbers[count]);
    // A wrong digit outranks an overflow, so the loop goes on after BROKEN: "4294967296.0a" is
    // NEUTRAL, since "a" is not octal.
    if (family == CanonHostInfo::NEUTRAL)
      return CanonHostInfo::NEUTRAL;
    if (family == CanonHostInfo::BROKEN)
      broken = true;
    ++count;
  }
  if (broken || count == 0)
    return CanonHostInfo::BROKEN;

  // Every component but the last is one byte; the last fills the remaining
  // bytes, big-endian.
  for (int i = 0; i < count - 1; ++i) {
    if (numbers[i] > 255)
      return CanonHostInfo::BROKEN;
  }
  // "10.258" has two components, so 258 fills three bytes and the address is 10.0.1.2.
  const int last_bytes = 5 - count;
  uint64_t last = numbers[count - 1];
  // For a single component the limit is 2^32, hence the 64-bit shift.
  if (last >= (uint64_t{1} << (8 * last_bytes)))
    return CanonHostInfo::BROKEN;

  for (int i = 0; i < count - 1; ++i)
    address[i] = static_cast<unsigned char>(numbers[i]);
  for (int i = 3; i >= count - 1; --i) {
    address[i] = static_cast<unsigned char>(last & 0xFF);
    last >>= 8;
  }
  *num_ipv4_components = count;
  return CanonHostInfo::IPV4;
}

// On false the output may be partly written, because the IPv4 tail is converted last.
bool IPv6AddressToNumber(const char* text,
                         const Component& host,
                         unsigned char address[16]) {
  if (!host.is_nonempty() || host.len < 2 || text[host.begin] != '[' ||
      text[host.end() - 1] != ']') {
    return false;
  }
  const int begin = host.begin + 1;
  const int end = host.end() - 1;

  Component hex_components[8];
  int num_hex = 0;
  int contraction_at = -1;  // Count of hex components before "::".
  Component ipv4_tail;

  int i = begin;
  if (i < end && text[i] == ':') {
    // Only the contraction may begin the text.
    if (i + 1 >= end || text[i + 1] != ':')
      return false;
    contraction_at = 0;
    i += 2;
  }
  while (i < end) {
    const int component_begin = i;
    while (i < end && IsHexChar(text[i]))
      ++i;
    if (i < end && text[i] != ':') {
      // The rest, from the start of this component, is an IPv4 tail.
      if (static_cast<unsigned char>(text[i]) >= 0x80 || !IsIPv4Char(text[i]))
        return false;
      ipv4_tail = Component(component_begin, end - component_begin);
      break;
    }
    const int length = i - component_begin;
    // A zero length means a third colon in a row, as in "1:::2".
    if (length == 0 || length > 4 || num_hex == 8)
      return false;
    hex_components[num_hex++] = Component(component_begin, length);
    if (i == end)
      break;
    ++i;  // The colon.
    if (i < end && text[i] == ':') {
      if (contraction_at >= 0)
        return false;  // A second contraction.
      contraction_at = num_hex;
      ++i;
    } else if (i == end) {
      return false;  // A single colon cannot end the text.
    }
  }

  const int bytes = 2 * num_hex + (ipv4_tail.is_valid() ? 4 : 0);
  int contraction_bytes = 0;
  if (contraction_at >= 0) {
    // The contraction must stand for at least one group, so "::" beside eight groups makes 18
    // bytes and fails the next test.
    contraction_bytes = 16 - bytes < 2 ? 2 : 16 - bytes;
  }
  if (bytes + contraction_bytes != 16)
    return false;

  int out = 0;
  // The extra pass writes a contraction that follows the last group: "1::" gives 00 01, then 14
  // zero bytes at c == 1.
  for (int c = 0; c <= num_hex; ++c) {
    if (c == contraction_at) {
      for (int z = 0; z < contraction_bytes; ++z)
        address[out++] = 0;
    }
    if (c == num_hex)
      break;
    const std::string digits(text + hex_components[c].begin,
                             hex_components[c].len);
    const unsigned long group = strtoul(digits.c_str(), nullptr, 16) & 0xFFFF;
    address[out++] = static_cast<unsigned char>(group >> 8);
    address[out++] = static_cast<unsigned char>(group & 0xFF);
  }
  if (ipv4_tail.is_valid()) {
    int num_components = 0;
    if (IPv4AddressToNumber(text, ipv4_tail, address + out, &num_components) !=
        CanonHostInfo::IPV4) {
      return false;
    }
  }
  return true;
}

}  // namespace url
