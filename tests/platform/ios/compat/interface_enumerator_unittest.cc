/*
 * Checks how system interface names map to role names, and how the address list is read from the
 * machine or replaced by a test.
 */
#include "platform/ios/compat/interface_enumerator.h"

#include <netinet/in.h>

#include "gtest/gtest.h"

namespace jov {
namespace compat {
namespace {

// Several names fold onto one role and the number is not carried over: tap1 becomes utun0, not
// utun1.
TEST(InterfaceEnumeratorTest, LinuxNamesBecomeRoleNames) {
  const struct {
    const char* system;
    const char* role;
  } kCases[] = {
      {"eth0", "en0"},     {"enp3s0", "en0"},    {"wlan0", "en0"},
      {"wlp2s0", "en0"},   {"wwan0", "pdp_ip0"}, {"rmnet_data0", "pdp_ip0"},
      {"ppp0", "pdp_ip0"}, {"tun0", "utun0"},    {"wg0", "utun0"},
      {"tap1", "utun0"},   {"lo", "lo"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.role, InterfaceRoleName(c.system)) << c.system;
}

// Every machine has a loopback interface.
TEST(InterfaceEnumeratorTest, ListsTheLoopbackInterface) {
  const auto list = ListInterfaceAddresses();
  ASSERT_TRUE(list);
  bool loopback_ipv4 = false;
  for (const InterfaceAddress& entry : *list) {
    // An interface can have one entry per address, so the loop searches for the IPv4 one.
    if (entry.name == "lo" && entry.loopback && entry.up &&
        entry.address.ss_family == AF_INET) {
      loopback_ipv4 = true;
    }
  }
  EXPECT_TRUE(loopback_ipv4);
}

TEST(InterfaceEnumeratorTest, TestsSetTheList) {
  InterfaceAddress entry;
  entry.name = "pdp_ip0";
  entry.up = true;
  SetInterfaceAddressesForTesting(std::vector<InterfaceAddress>{entry});
  auto list = ListInterfaceAddresses();
  ASSERT_TRUE(list);
  ASSERT_EQ(1u, list->size());
  EXPECT_EQ("pdp_ip0", (*list)[0].name);
  // Nullopt stands for a failed listing. Clearing is different: it brings a real list back.
  SetInterfaceAddressesForTesting(std::nullopt);
  EXPECT_FALSE(ListInterfaceAddresses());
  ClearInterfaceAddressesForTesting();
  EXPECT_TRUE(ListInterfaceAddresses());
}

}  // namespace
}  // namespace compat
}  // namespace jov
