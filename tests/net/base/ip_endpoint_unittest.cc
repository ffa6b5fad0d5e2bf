/*
 * Checks the step from an address with a port to the socket structures of the system and back, and
 * the address lists built on it. Endpoints are written into a SockaddrStorage, inspected field by
 * field and read back, with a length that serves as capacity on the way in and as used size on the
 * way out. Refused conversions must leave the caller's data as it was. The list tests chain
 * addrinfo entries by hand, so that skipped entries and the canonical name can be checked without
 * a resolver, and then run one numeric lookup through the system.
 */
#include "net/base/ip_endpoint.h"

#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/un.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/address_list.h"
#include "net/base/sockaddr_storage.h"

namespace imnet {
namespace {

// Uses EXPECT_TRUE because the ASSERT macros need a function that returns void. A bad literal is
// reported with its text, and the test goes on with an empty address.
IPAddress Literal(const char* text) {
  IPAddress address;
  EXPECT_TRUE(address.AssignFromIPLiteral(text)) << text;
  return address;
}

TEST(IPEndPointTest, Basics) {
  IPEndPoint empty;
  EXPECT_TRUE(empty.address().empty());
  EXPECT_EQ(0, empty.port());
  EXPECT_EQ("", empty.ToString());
  EXPECT_EQ(ADDRESS_FAMILY_UNSPECIFIED, empty.GetFamily());

  IPEndPoint v4(Literal("192.168.1.2"), 8080);
  EXPECT_EQ("192.168.1.2:8080", v4.ToString());
  EXPECT_EQ(ADDRESS_FAMILY_IPV4, v4.GetFamily());
  IPEndPoint v6(Literal("2001:db8::1"), 443);
  EXPECT_EQ("[2001:db8::1]:443", v6.ToString());
  EXPECT_EQ(ADDRESS_FAMILY_IPV6, v6.GetFamily());

  IPEndPoint copy(v6);
  EXPECT_EQ(v6, copy);
  EXPECT_NE(v4, copy);
  // The port is part of equality: the same address with 444 instead of 443 is another endpoint.
  EXPECT_NE(IPEndPoint(Literal("2001:db8::1"), 444), copy);
}

// The address decides first and the port only breaks ties: "[::]:65535" comes before "[::1]:1"
// despite its larger port. Ports compare as numbers, so 80 precedes 443, which a text comparison
// would reverse. Six inserts leave five entries because the repeated one is equivalent under this
// order.
TEST(IPEndPointTest, OrderInSets) {
  std::set<IPEndPoint> set;
  set.insert(IPEndPoint(Literal("::1"), 1));
  set.insert(IPEndPoint(Literal("255.255.255.255"), 1));
  set.insert(IPEndPoint(Literal("10.0.0.1"), 443));
  set.insert(IPEndPoint(Literal("10.0.0.1"), 80));
  set.insert(IPEndPoint(Literal("10.0.0.1"), 80));  // A duplicate.
  set.insert(IPEndPoint(Literal("::"), 65535));
  std::vector<std::string> order;
  for (const IPEndPoint& endpoint : set)
    order.push_back(endpoint.ToString());
  const std::vector<std::string> expected = {"10.0.0.1:80", "10.0.0.1:443",
                                             "255.255.255.255:1", "[::]:65535",
                                             "[::1]:1"};
  EXPECT_EQ(expected, order);
  // An empty endpoint sorts first.
  EXPECT_TRUE(IPEndPoint() < IPEndPoint(Literal("0.0.0.0"), 0));
}

TEST(IPEndPointTest, ToSockAddrIPv4) {
  // The two port bytes differ, so a missing byte swap would show.
  IPEndPoint endpoint(Literal("1.2.3.4"), 0x1234);
  SockaddrStorage storage;
  // Filling the buffer with 0xAA makes the padding check below meaningful: zeros found there must
  // have been written by ToSockAddr.
  memset(&storage.addr_storage, 0xAA, sizeof(storage.addr_storage));
  // addr_len goes in as the room available and comes out as the size of the structure written.
  ASSERT_TRUE(endpoint.ToSockAddr(storage.addr, &storage.addr_len));
  EXPECT_EQ(sizeof(sockaddr_in), storage.addr_len);
  const auto* in = reinterpret_cast<const sockaddr_in*>(storage.addr);
  EXPECT_EQ(AF_INET, in->sin_family);
  // The port in network byte order, then the address bytes.
  const uint8_t* port = reinterpret_cast<const uint8_t*>(&in->sin_port);
  EXPECT_EQ(0x12, port[0]);
  EXPECT_EQ(0x34, port[1]);
  const uint8_t* addr = reinterpret_cast<const uint8_t*>(&in->sin_addr);
  EXPECT_EQ(1, addr[0]);
  EXPECT_EQ(4, addr[3]);
  // The padding is cleared.
  for (uint8_t b : in->sin_zero)
    EXPECT_EQ(0, b);

  // Reading the structure back must restore both address and port, which also proves that the port
  // is swapped in both directions.
  IPEndPoint back;
  ASSERT_TRUE(back.FromSockAddr(storage.addr, storage.addr_len));
  EXPECT_EQ(endpoint, back);
}

TEST(IPEndPointTest, ToSockAddrIPv6) {
  IPEndPoint endpoint(Literal("fe80::1"), 443);
  SockaddrStorage storage;
  ASSERT_TRUE(endpoint.ToSockAddr(storage.addr, &storage.addr_len));
  EXPECT_EQ(sizeof(sockaddr_in6), storage.addr_len);
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(storage.addr);
  EXPECT_EQ(AF_INET6, in6->sin6_family);
  EXPECT_EQ(htons(443), in6->sin6_port);
  EXPECT_EQ(0u, in6->sin6_flowinfo);
  // Even for the link-local fe80::1 the scope id is zero, since the endpoint was made from an
  // address and a port alone.
  EXPECT_EQ(0u, in6->sin6_scope_id);
  EXPECT_EQ(0xfe, in6->sin6_addr.s6_addr[0]);
  EXPECT_EQ(1, in6->sin6_addr.s6_addr[15]);

  IPEndPoint back;
  ASSERT_TRUE(back.FromSockAddr(storage.addr, storage.addr_len));
  EXPECT_EQ(endpoint, back);
}

TEST(IPEndPointTest, ToSockAddrRefusals) {
  sockaddr_storage out;
  memset(&out, 0xAA, sizeof(out));
  // One byte less than a sockaddr_in, which takes 16. The refusal must come before anything is
  // written, so both the length and the 0xAA fill have to survive.
  socklen_t length = 15;
  EXPECT_FALSE(IPEndPoint(Literal("1.2.3.4"), 80)
                   .ToSockAddr(reinterpret_cast<sockaddr*>(&out), &length));
  EXPECT_EQ(15u, length);
  EXPECT_EQ(0xAA, reinterpret_cast<uint8_t*>(&out)[0]);

  // One byte less than the 28 of a sockaddr_in6; a buffer that would do for IPv4 must not be
  // accepted for IPv6.
  length = 27;
  EXPECT_FALSE(IPEndPoint(Literal("::1"), 80)
                   .ToSockAddr(reinterpret_cast<sockaddr*>(&out), &length));
  EXPECT_EQ(27u, length);

  // Here the room suffices, and the refusal comes from the endpoint having no address and so no
  // family.
  length = sizeof(out);
  EXPECT_FALSE(
      IPEndPoint().ToSockAddr(reinterpret_cast<sockaddr*>(&out), &length));
  EXPECT_EQ(sizeof(out), length);
}

// Starts from a filled endpoint so that the last check can show that three refusals in a row did
// not change it.
TEST(IPEndPointTest, FromSockAddrRefusals) {
  IPEndPoint endpoint(Literal("9.9.9.9"), 9);

  sockaddr_in in = {};
  // The family is set correctly, which leaves the length, one byte short, as the only reason to
  // refuse.
  in.sin_family = AF_INET;
  EXPECT_FALSE(
      endpoint.FromSockAddr(reinterpret_cast<sockaddr*>(&in), sizeof(in) - 1));
  sockaddr_in6 in6 = {};
  in6.sin6_family = AF_INET6;
  EXPECT_FALSE(endpoint.FromSockAddr(reinterpret_cast<sockaddr*>(&in6),
                                     sizeof(in6) - 1));
  sockaddr_un un = {};
  un.sun_family = AF_UNIX;
  EXPECT_FALSE(
      endpoint.FromSockAddr(reinterpret_cast<sockaddr*>(&un), sizeof(un)));
  EXPECT_EQ("9.9.9.9:9", endpoint.ToString());
}

// The addr member points into the object's own addr_storage. A member-by-member copy would leave
// the new object pointing into the old one, and dangling once that is gone, so construction and
// assignment are both checked.
TEST(SockaddrStorageTest, CopyPointsAtItsOwnBuffer) {
  SockaddrStorage a;
  // A fresh object offers its full capacity, which is what allows addr_len to be passed straight
  // to ToSockAddr.
  EXPECT_EQ(sizeof(sockaddr_storage), a.addr_len);
  ASSERT_TRUE(
      IPEndPoint(Literal("1.2.3.4"), 5).ToSockAddr(a.addr, &a.addr_len));
  SockaddrStorage b(a);
  EXPECT_EQ(reinterpret_cast<sockaddr*>(&b.addr_storage), b.addr);
  EXPECT_EQ(a.addr_len, b.addr_len);
  EXPECT_EQ(0, memcmp(a.addr, b.addr, a.addr_len));
  SockaddrStorage c;
  c = a;
  EXPECT_EQ(reinterpret_cast<sockaddr*>(&c.addr_storage), c.addr);
  IPEndPoint back;
  ASSERT_TRUE(back.FromSockAddr(c.addr, c.addr_len));
  EXPECT_EQ("1.2.3.4:5", back.ToString());
}

// ---------------------------------------------------------------------------
// AddressList.

TEST(AddressListTest, KeepsOrderAndDuplicates) {
  AddressList list(IPEndPoint(Literal("1.1.1.1"), 1));
  list.push_back(IPEndPoint(Literal("::1"), 2));
  list.push_back(IPEndPoint(Literal("1.1.1.1"), 1));
  ASSERT_EQ(3u, list.size());
  EXPECT_FALSE(list.empty());
  EXPECT_EQ("1.1.1.1:1", list[0].ToString());
  EXPECT_EQ("[::1]:2", list[1].ToString());
  EXPECT_EQ(list[0], list[2]);
  EXPECT_TRUE(AddressList().empty());
  AddressList copy(list);
  // Changes the original after the copy was taken; the copy must keep its own empty name.
  list.set_canonical_name("x");
  EXPECT_EQ(3u, copy.size());
  EXPECT_EQ("", copy.canonical_name());
}

TEST(AddressListTest, CreateFromAddrinfo) {
  sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(443);
  v6.sin6_addr.s6_addr[15] = 1;
  sockaddr_un unix_address = {};
  unix_address.sun_family = AF_UNIX;
  sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(80);
  v4.sin_addr.s_addr = htonl(0x7F000001);
  // A copy of the valid address, so that only the length given for it below makes its entry
  // unusable.
  sockaddr_in short_v4 = v4;

  // Writable arrays are needed because ai_canonname is a plain char pointer.
  char first_name[] = "first.example";
  char second_name[] = "second.example";
  // Zeroing all entries also leaves the last ai_next null, which ends the chain.
  addrinfo entries[4] = {};
  entries[0].ai_family = AF_INET6;
  entries[0].ai_addr = reinterpret_cast<sockaddr*>(&v6);
  entries[0].ai_addrlen = sizeof(v6);
  entries[0].ai_canonname = first_name;
  entries[0].ai_next = &entries[1];
  entries[1].ai_family = AF_UNIX;  // Skipped with a warning.
  entries[1].ai_addr = reinterpret_cast<sockaddr*>(&unix_address);
  entries[1].ai_addrlen = sizeof(unix_address);
  entries[1].ai_next = &entries[2];
  entries[2].ai_family = AF_INET;
  entries[2].ai_addr = reinterpret_cast<sockaddr*>(&v4);
  entries[2].ai_addrlen = sizeof(v4);
  entries[2].ai_canonname = second_name;
  entries[2].ai_next = &entries[3];
  entries[3].ai_family = AF_INET;  // Too short for its family: skipped.
  entries[3].ai_addr = reinterpret_cast<sockaddr*>(&short_v4);
  entries[3].ai_addrlen = sizeof(short_v4) - 1;

  // The capture has to start before the list is built, since the warnings are written to stderr
  // during that call.
  testing::internal::CaptureStderr();
  AddressList list = AddressList::CreateFromAddrinfo(&entries[0]);
  const std::string log = testing::internal::GetCapturedStderr();
  // Two of the four entries survive, in their original order; a skipped entry does not end the
  // walk.
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("[::1]:443", list[0].ToString());
  EXPECT_EQ("127.0.0.1:80", list[1].ToString());
  EXPECT_EQ("first.example", list.canonical_name());
  EXPECT_NE(std::string::npos, log.find("Unknown family found in addrinfo: " +
                                        std::to_string(AF_UNIX)));
  // The short entry gives the same warning with AF_INET in it, so the message covers any address
  // that cannot be converted, not just foreign families.
  EXPECT_NE(std::string::npos, log.find("Unknown family found in addrinfo: " +
                                        std::to_string(AF_INET)));

  // Without a canonical name on the first entry, none is taken.
  AddressList from_second = AddressList::CreateFromAddrinfo(&entries[2]);
  EXPECT_EQ("second.example", from_second.canonical_name());
  // The third entry still has a name, so an empty result proves that the chain is not searched for
  // one.
  entries[0].ai_canonname = nullptr;
  EXPECT_EQ("", AddressList::CreateFromAddrinfo(&entries[0]).canonical_name());
}

TEST(AddressListTest, CreateFromSystemLookup) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may return the same address once per type, which would upset
  // the count of one below. AI_NUMERICHOST keeps name resolution out of the test.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  ASSERT_EQ(0, getaddrinfo("127.0.0.1", "8443", &hints, &result));
  AddressList list = AddressList::CreateFromAddrinfo(result);
  // The chain is freed before the list is looked at, so the list must hold copies and no pointers
  // into it.
  freeaddrinfo(result);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("127.0.0.1:8443", list[0].ToString());
}

// An empty lookup result is no valid input: a null head ends the process instead of giving an
// empty list.
TEST(AddressListDeathTest, NullHead) {
  EXPECT_DEATH(AddressList::CreateFromAddrinfo(nullptr), "Check failed");
}

}  // namespace
}  // namespace imnet
