/*
 * These tests pin down how two shared records behave when they are copied and emptied. A fully
 * filled ticket built by one helper is cleaned or copied, and the other holder is then read to see
 * whether the change reached it. References share one ticket, while copies stand alone.
 */
#include <gtest/gtest.h>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "core/common/access_point_list.h"
#include "core/common/ticket.h"
#include "net/base/ip_address.h"

namespace im {
namespace common {
namespace {

// Gives all seven fields a non-default value, so that a field missed by Clean or by the copy
// constructor shows up in the checks.
scoped_refptr<Ticket> FullTicket() {
  auto ticket = imbase::MakeRefCounted<Ticket>();
  ticket->sdk_app_id = 12345;
  ticket->user_sig = "sig";
  ticket->user_id = "alice";
  ticket->tiny_id = 144115188075855872ull;
  // The length is passed because the literal starts with a zero byte and would otherwise be read
  // as an empty string.
  ticket->a2 = std::string("\x00\x01", 2);
  ticket->d2 = "d2";
  ticket->d2_key = "key";
  return ticket;
}

TEST(TicketTest, DefaultIsEmpty) {
  auto ticket = imbase::MakeRefCounted<Ticket>();
  EXPECT_EQ(0u, ticket->sdk_app_id);
  EXPECT_EQ(0u, ticket->tiny_id);
  EXPECT_TRUE(ticket->user_sig.empty());
  EXPECT_TRUE(ticket->user_id.empty());
  EXPECT_TRUE(ticket->a2.empty());
  EXPECT_TRUE(ticket->d2.empty());
  EXPECT_TRUE(ticket->d2_key.empty());
}

TEST(TicketTest, CleanKeepsOnlyTheAppId) {
  scoped_refptr<Ticket> ticket = FullTicket();
  scoped_refptr<Ticket> same = ticket;
  ticket->Clean();
  EXPECT_EQ(12345u, ticket->sdk_app_id);
  EXPECT_EQ(0u, ticket->tiny_id);
  EXPECT_TRUE(ticket->user_sig.empty());
  EXPECT_TRUE(ticket->user_id.empty());
  EXPECT_TRUE(ticket->a2.empty());
  EXPECT_TRUE(ticket->d2.empty());
  EXPECT_TRUE(ticket->d2_key.empty());
  // Every holder of the same reference sees it.
  EXPECT_TRUE(same->user_id.empty());
}

TEST(TicketTest, CopyIsIndependent) {
  scoped_refptr<Ticket> original = FullTicket();
  auto copy = imbase::MakeRefCounted<Ticket>(*original);
  // The copy must start a reference count of its own rather than take over the original's.
  EXPECT_TRUE(copy->HasOneRef());
  EXPECT_EQ(12345u, copy->sdk_app_id);
  EXPECT_EQ("sig", copy->user_sig);
  EXPECT_EQ("alice", copy->user_id);
  EXPECT_EQ(144115188075855872ull, copy->tiny_id);
  EXPECT_EQ(std::string("\x00\x01", 2), copy->a2);
  EXPECT_EQ("d2", copy->d2);
  EXPECT_EQ("key", copy->d2_key);
  original->Clean();
  EXPECT_EQ("alice", copy->user_id);
}

TEST(AccessPointListTest, CopyIsIndependent) {
  imnet::IPAddress address;
  ASSERT_TRUE(address.AssignFromIPLiteral("10.1.2.3"));
  AccessPointList list;
  EXPECT_TRUE(list.anycast_list.empty());
  EXPECT_TRUE(list.push_list.empty());
  list.anycast_list.emplace_back(address, 443);
  list.push_list.emplace_back(address, 80);
  list.push_list.emplace_back(address, 8080);

  AccessPointList copy(list);
  // Emptying the source after the copy shows that the copy owns its elements.
  list.anycast_list.clear();
  ASSERT_EQ(1u, copy.anycast_list.size());
  EXPECT_EQ("10.1.2.3:443", copy.anycast_list[0].ToString());
  ASSERT_EQ(2u, copy.push_list.size());
  EXPECT_EQ(8080, copy.push_list[1].port());
}

}  // namespace
}  // namespace common
}  // namespace im
