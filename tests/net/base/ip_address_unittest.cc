/*
 * Pins down the textual and binary rules of IP addresses: which literals parse, what bytes they
 * give, how bytes are written back as text, and how addresses sort. The parsing tests are tables
 * in which an empty byte list means refusal, so one loop checks the return value, the stored bytes
 * and the family together. The formatting test feeds its own output back into the parser, which
 * ties the two directions to each other. The last tests go below the address class, to the fixed
 * 16-byte storage with its fatal checks and to the URL host parser, which tells a broken IPv4
 * literal from a host that is not one.
 */
#include "net/base/ip_address.h"

#include <stdint.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/address_family.h"
#include "net/base/url_canon_ip.h"

namespace imnet {
namespace {

// Copies the bytes into a vector so that EXPECT_EQ compares contents and prints them on failure.
// An empty address gives an empty vector, which is also how the tables spell a refusal.
std::vector<uint8_t> BytesOf(const IPAddress& address) {
  return std::vector<uint8_t>(address.bytes().begin(), address.bytes().end());
}

// Parsing: every literal form, the text and the bytes it must give (empty
// bytes for a literal that must be refused).
struct ParseCase {
  const char* literal;
  std::vector<uint8_t> bytes;
};

// One to four components are accepted, and the last one fills all the bytes that remain. In
// "1.256" it covers three bytes, so 256 is 0x000100 and gives 0, 1, 0; in "1.2.16777216" it covers
// only two, so anything above 65535 is refused. A leading 0x means hexadecimal and a leading 0
// octal: "010" is 8, and "09" is refused because 9 is no octal digit. One trailing dot is
// tolerated, two are not.
TEST(IPAddressTest, ParseIPv4Literals) {
  const ParseCase cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}},
      {"1.2.3.4.", {1, 2, 3, 4}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"1", {0, 0, 0, 1}},
      {"1.2", {1, 0, 0, 2}},
      {"1.256", {1, 0, 1, 0}},
      {"1.2.3", {1, 2, 0, 3}},
      {"1.2.3.", {1, 2, 0, 3}},
      {"1.2.65535", {1, 2, 255, 255}},
      {"0x7f.0.0.1", {127, 0, 0, 1}},
      {"0X7F.1", {127, 0, 0, 1}},
      {"0x7f.1", {127, 0, 0, 1}},
      {"010.0.0.010", {8, 0, 0, 8}},
      {"017777777777", {127, 255, 255, 255}},
      {"0xa.0xb.0xc.0xd", {10, 11, 12, 13}},
      {"0x", {0, 0, 0, 0}},
      {"00000000000000000001", {0, 0, 0, 1}},
      {"4294967295", {255, 255, 255, 255}},
      {"0xffffffff", {255, 255, 255, 255}},
      {"0x00000000000000000000ff", {0, 0, 0, 255}},
      // Refused.
      {"", {}},
      {".", {}},
      {"1.2.3.4.5", {}},
      {".1.2.3.4", {}},
      {"1..2.3", {}},
      {"1.2.3.4..", {}},
      {"09.0.0.1", {}},
      {"256.1.1.1", {}},
      {"1.2.3.256", {}},
      {"1.2.256.1", {}},
      {"1.2.16777216", {}},
      {"4294967296", {}},
      {"0x100000000", {}},
      {"99999999999999999999", {}},
      {"example.com", {}},
      {"a.b.c.d", {}},
      {"1.2.3.4:80", {}},
      {" 1.2.3.4", {}},
      {"1.2.3.4 ", {}},
      {"1.2.3.4/8", {}},
      {"1.2.3.0xg", {}},
      {"\xEF\xBC\x91.2.3.4", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.literal);
    IPAddress address;
    // The expected return value is derived from the byte list, so a row cannot claim success
    // without saying which bytes it gives.
    EXPECT_EQ(!c.bytes.empty(), address.AssignFromIPLiteral(c.literal));
    // For a refused literal this also demands that no partly parsed bytes are left in the address.
    EXPECT_EQ(c.bytes, BytesOf(address));
    EXPECT_EQ(!c.bytes.empty(), address.IsIPv4());
  }
}

// A "::" must stand for at least one zero group: "1:2:3:4:5:6:7::" has seven groups and fills the
// eighth, while the same form with eight groups is refused. An IPv4 tail takes the place of the
// last two groups and follows the IPv4 rules, short forms included, so "::1.2" ends in 1, 0, 0, 2.
// Brackets, zone suffixes and a second "::" are refused.
TEST(IPAddressTest, ParseIPv6Literals) {
  const ParseCase cases[] = {
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1::", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1:2:3:4:5:6:7::", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {"::2:3:4:5:6:7:8", {0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"2001:db8::1",
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"2001:DB8:0:0:1::1",
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
      {"fe80::1:2", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
        255, 255}},
      {"::ffff:1.2.3.4",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}},
      {"::1.2", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2}},
      {"::0x7f.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}},
      {"1:2:3:4:5:6:1.2.3.4", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
      {"1::1.2.3.4", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
      {"0001:02:003::", {0, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Refused.
      {"1::2::3", {}},
      {"12345::", {}},
      {"1:2:3:4:5:6:7:8:9", {}},
      {"1:2:3:4:5:6:7:8::", {}},
      {"::1:2:3:4:5:6:7:8", {}},
      {"1:2:3", {}},
      {"[::1]", {}},
      {":1", {}},
      {"1:", {}},
      {":", {}},
      {":::", {}},
      {"1:::2", {}},
      {"g::1", {}},
      {"fe80::1%eth0", {}},
      {"::1.2.3.4.5", {}},
      {"::ffff:1.2.3.256", {}},
      {"1:2:3:4:5:6:7:1.2.3.4", {}},
      {"::1.2.3.4:5", {}},
      {"1.2.3.4::", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.literal);
    IPAddress address;
    EXPECT_EQ(!c.bytes.empty(), address.AssignFromIPLiteral(c.literal));
    EXPECT_EQ(c.bytes, BytesOf(address));
    EXPECT_EQ(!c.bytes.empty(), address.IsIPv6());
  }
}

// The successful parse comes first so that the address holds bytes which a failed parse could
// wrongly leave behind.
TEST(IPAddressTest, FailedParseEmptiesTheAddress) {
  IPAddress address;
  ASSERT_TRUE(address.AssignFromIPLiteral("1.2.3.4"));
  EXPECT_FALSE(address.AssignFromIPLiteral("not an address"));
  EXPECT_TRUE(address.empty());
  EXPECT_FALSE(address.IsValid());
  EXPECT_EQ("", address.ToString());
}

// The first run of zero groups becomes "::", whatever its length, even when a longer run follows.
// Groups 1, 0, 2, 0, 0, 0, 0, 3 give "1::2:0:0:0:0:3", where the single zero is shortened and the
// four later ones are written out. Hex digits are lower case without leading zeros, and a mapped
// IPv4 address stays in hex groups.
TEST(IPAddressTest, Format) {
  struct Case {
    std::vector<uint16_t> groups;  // Empty for IPv4 cases given as bytes.
    std::vector<uint8_t> bytes;
    const char* text;
  } const cases[] = {
      {{}, {1, 2, 3, 4}, "1.2.3.4"},
      {{}, {0, 0, 0, 0}, "0.0.0.0"},
      {{}, {255, 255, 255, 255}, "255.255.255.255"},
      {{0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}, {}, "2001:db8::1:0:0:0:1"},
      {{1, 2, 3, 4, 5, 6, 7, 0}, {}, "1:2:3:4:5:6:7::"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, {}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, {}, "::1"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, {}, "1::"},
      {{1, 0, 0, 0, 2, 0, 0, 3}, {}, "1::2:0:0:3"},
      {{1, 0, 2, 0, 0, 0, 0, 3}, {}, "1::2:0:0:0:0:3"},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {}, "1:2:3:4:5:6:7:8"},
      {{0xABCD, 0xffff, 0, 0, 0, 0, 0, 0x0102}, {}, "abcd:ffff::102"},
      {{0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}, {}, "::ffff:102:304"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> bytes = c.bytes;
    // Expands each group high byte first, so 0x0db8 becomes 0x0d, 0xb8. IPv4 rows have no groups
    // and keep the bytes they were given.
    for (uint16_t group : c.groups) {
      bytes.push_back(static_cast<uint8_t>(group >> 8));
      bytes.push_back(static_cast<uint8_t>(group & 0xff));
    }
    IPAddress address(bytes.data(), bytes.size());
    EXPECT_EQ(c.text, address.ToString());
    // The text parses back to the same bytes.
    IPAddress parsed;
    EXPECT_TRUE(parsed.AssignFromIPLiteral(c.text));
    EXPECT_EQ(bytes, BytesOf(parsed));
  }
}

// Storage accepts any length up to 16, but only 4 and 16 bytes make an address. Five bytes are
// kept, yet they have no family and no text, and adding a port does not produce a bare ":80".
TEST(IPAddressTest, OddSizesAreInvalid) {
  const uint8_t bytes[16] = {1, 2, 3, 4, 5};
  IPAddress five(bytes, 5);
  EXPECT_FALSE(five.IsValid());
  EXPECT_EQ("", five.ToString());
  EXPECT_EQ(ADDRESS_FAMILY_UNSPECIFIED, GetAddressFamily(five));
  EXPECT_EQ("", IPAddressToStringWithPort(five, 80));
  IPAddress empty;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(0u, empty.size());
}

// IPv6 text is bracketed because its own colons would otherwise run into the one before the port.
TEST(IPAddressTest, StringWithPort) {
  IPAddress v4;
  ASSERT_TRUE(v4.AssignFromIPLiteral("10.0.0.1"));
  EXPECT_EQ("10.0.0.1:80", IPAddressToStringWithPort(v4, 80));
  EXPECT_EQ("10.0.0.1:65535", IPAddressToStringWithPort(v4, 65535));
  IPAddress v6;
  ASSERT_TRUE(v6.AssignFromIPLiteral("2001:db8::1"));
  EXPECT_EQ("[2001:db8::1]:443", IPAddressToStringWithPort(v6, 443));
  EXPECT_EQ("", IPAddressToStringWithPort(IPAddress(), 443));
}

TEST(IPAddressTest, Order) {
  IPAddress a, b, v6;
  ASSERT_TRUE(a.AssignFromIPLiteral("1.2.3.4"));
  ASSERT_TRUE(b.AssignFromIPLiteral("1.2.3.5"));
  ASSERT_TRUE(v6.AssignFromIPLiteral("::"));
  IPAddress high;
  // As signed chars 200 would be -56 and sort below 100, so this pair exposes a signed comparison.
  ASSERT_TRUE(high.AssignFromIPLiteral("200.0.0.0"));
  IPAddress low;
  ASSERT_TRUE(low.AssignFromIPLiteral("100.0.0.0"));
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a < a);
  // Bytes compare unsigned.
  EXPECT_TRUE(low < high);
  // Every IPv4 address before every IPv6 one, and the empty one first.
  IPAddress max4;
  ASSERT_TRUE(max4.AssignFromIPLiteral("255.255.255.255"));
  // This sets the largest IPv4 address against the smallest IPv6 one. Going by bytes alone 255
  // would sort after 0, so the length has to be compared first.
  EXPECT_TRUE(max4 < v6);
  EXPECT_TRUE(IPAddress() < a);
  EXPECT_TRUE(a == IPAddress(a));
  EXPECT_TRUE(a != b);
}

TEST(IPAddressTest, Families) {
  IPAddress v4, v6;
  ASSERT_TRUE(v4.AssignFromIPLiteral("1.2.3.4"));
  ASSERT_TRUE(v6.AssignFromIPLiteral("::1"));
  EXPECT_EQ(ADDRESS_FAMILY_IPV4, GetAddressFamily(v4));
  EXPECT_EQ(ADDRESS_FAMILY_IPV6, GetAddressFamily(v6));
  EXPECT_EQ(AF_UNSPEC, ConvertAddressFamily(ADDRESS_FAMILY_UNSPECIFIED));
  EXPECT_EQ(AF_INET, ConvertAddressFamily(ADDRESS_FAMILY_IPV4));
  EXPECT_EQ(AF_INET6, ConvertAddressFamily(ADDRESS_FAMILY_IPV6));
}

// EXPECT_DEATH runs each statement in a child process and matches the text against its stderr.
// Sizes past the 16-byte capacity must end the process rather than write beyond the array.
TEST(IPAddressDeathTest, InvariantChecks) {
  const uint8_t bytes[17] = {};
  EXPECT_DEATH(IPAddressBytes(bytes, 17), "Check failed: 16u >= data_len");
  IPAddressBytes storage;
  EXPECT_DEATH(storage.Resize(17), "Check failed: size <= 16u");
  // The cast makes a family value that the conversion must reject with a fatal check instead of
  // mapping it to some default.
  EXPECT_DEATH(ConvertAddressFamily(static_cast<AddressFamily>(3)),
               "Check failed");
}

TEST(UrlCanonIPTest, ComponentsAndCounts) {
  const char spec[] = "1.2.3.";
  url::Component components[4];
  ASSERT_TRUE(url::FindIPv4Components(spec, url::Component(0, 6), components));
  // "1.2.3." splits at offsets 0, 2 and 4. The trailing dot opens no fourth component, so the last
  // slot stays invalid.
  EXPECT_EQ(0, components[0].begin);
  EXPECT_EQ(1, components[0].len);
  EXPECT_EQ(4, components[2].begin);
  EXPECT_FALSE(components[3].is_valid());

  unsigned char address[4];
  int count = 0;
  EXPECT_EQ(
      url::CanonHostInfo::IPV4,
      url::IPv4AddressToNumber("1.2", url::Component(0, 3), address, &count));
  // The count tells how many components were written, here two, although all four address bytes
  // are filled.
  EXPECT_EQ(2, count);
  // Looks like an IPv4 literal but is broken, as against not one at all.
  EXPECT_EQ(url::CanonHostInfo::BROKEN,
            url::IPv4AddressToNumber("256.1.1.1", url::Component(0, 9), address,
                                     &count));
  // 4294967296 is 2^32, one more than a lone component can hold in four bytes.
  EXPECT_EQ(url::CanonHostInfo::BROKEN,
            url::IPv4AddressToNumber("4294967296", url::Component(0, 10),
                                     address, &count));
  // The 9 is not an octal digit, so this component is not a number at all and the host is NEUTRAL,
  // not BROKEN.
  EXPECT_EQ(url::CanonHostInfo::NEUTRAL,
            url::IPv4AddressToNumber("09.1.1.1", url::Component(0, 8), address,
                                     &count));
  EXPECT_EQ(
      url::CanonHostInfo::NEUTRAL,
      url::IPv4AddressToNumber("host", url::Component(0, 4), address, &count));

  unsigned char v6[16];
  // This parser takes the host as it stands in a URL and needs the brackets, the reverse of
  // AssignFromIPLiteral, which refuses them. The component length of 5 includes both.
  EXPECT_TRUE(url::IPv6AddressToNumber("[::1]", url::Component(0, 5), v6));
  EXPECT_FALSE(url::IPv6AddressToNumber("::1", url::Component(0, 3), v6));
  EXPECT_FALSE(url::IPv6AddressToNumber("[]", url::Component(0, 2), v6));
}

}  // namespace
}  // namespace imnet
