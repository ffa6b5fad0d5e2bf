// The stand-in's message side on its own: what it keeps and pushes when it
// sends in a user's name, and how the other sides look kept messages up.

#include "tests/service/message_service.h"

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "tests/service/login_service.h"
#include "tests/service/message_records.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {
namespace {

MessageRecord TextRecord(size_t length) {
  MessageRecord record;
  AddText(&record, std::string(length, 't'));
  return record;
}

// A message side whose group g1 has alice and bob, with nothing kept yet.
class MessageServiceTest : public testing::Test {
 protected:
  MessageServiceTest() { groups_.SetMembers("g1", {"alice", "bob"}); }

  StandInService service_;
  LoginService login_{&service_};
  GroupTable groups_;
  MessageService messages_{&service_, &login_, &groups_};
};

// A message whose push would be longer than the client takes is neither
// kept nor pushed, whatever its kind: it would hold up every push after it
// for good.
TEST_F(MessageServiceTest, KeepsNoMessageTooLargeToPush) {
  constexpr size_t kMax = StandInService::kMaxFrameLength;

  EXPECT_EQ(messages_.SendC2CAs("alice", "bob", TextRecord(kMax)).order, 0u);
  EXPECT_FALSE(messages_.SendGroupAs("alice", "g1", TextRecord(kMax)));
  EXPECT_EQ(messages_.PushTo("bob", TextRecord(kMax)), "");
  EXPECT_TRUE(messages_.C2CMessagesOf("bob").empty());
  EXPECT_TRUE(messages_.GroupMessagesOf("g1").empty());
  EXPECT_EQ(messages_.UnacknowledgedPushes("alice"), 0u);
  EXPECT_EQ(messages_.UnacknowledgedPushes("bob"), 0u);

  // A large one that fits goes as before.
  const size_t fits = kMax - 1024;
  EXPECT_NE(messages_.SendC2CAs("alice", "bob", TextRecord(fits)).order, 0u);
  EXPECT_TRUE(messages_.SendGroupAs("alice", "g1", TextRecord(fits)));
  EXPECT_NE(messages_.PushTo("bob", TextRecord(fits)), "");
  EXPECT_EQ(messages_.C2CMessagesOf("bob").size(), 1u);
  EXPECT_EQ(messages_.GroupMessagesOf("g1").size(), 1u);
  EXPECT_EQ(messages_.UnacknowledgedPushes("bob"), 3u);
}

// The fetches look up the messages of their pages by order and show them
// as they are at the time of the lookup (revoked since, say); an order
// that names nothing kept (none, an online-only message, which is not kept
// and takes no order, or one not yet given) is left out.
TEST_F(MessageServiceTest, LooksMessagesUpByOrderAsTheyAreNow) {

  const MessageService::StoredMessage to_bob =
      messages_.SendC2CAs("alice", "bob", TextRecord(5));
  ASSERT_EQ(to_bob.order, 1u);
  const std::optional<MessageService::StoredMessage> in_group =
      messages_.SendGroupAs("alice", "g1", TextRecord(5));
  ASSERT_TRUE(in_group);
  ASSERT_EQ(in_group->order, 2u);
  MessageRecord online_only = TextRecord(5);
  online_only.mutable_head()->mutable_routing()->set_sub_type(
      kSubTypeOnlineOnlyGroup);
  ASSERT_TRUE(messages_.SendGroupAs("bob", "g1", online_only));
  const MessageService::StoredMessage to_alice =
      messages_.SendC2CAs("bob", "alice", TextRecord(5));
  ASSERT_EQ(to_alice.order, 3u);
  ASSERT_TRUE(messages_.MarkRevoked(to_alice.order, 1234));
  EXPECT_FALSE(messages_.MarkRevoked(4, 1234));

  // What a found message shows: sender, receiver, group, random, revoke.
  const std::map<uint64_t, std::string> shown = {
      {1, "alice>bob/" + std::to_string(to_bob.random) + "/0"},
      {2, "alice>g1/" + std::to_string(in_group->random) + "/0"},
      {3, "bob>alice/" + std::to_string(to_alice.random) + "/1234"},
  };
  const struct {
    std::set<uint64_t> orders;
    std::set<uint64_t> found;
  } kCases[] = {
      {{}, {}},
      {{1}, {1}},
      {{2, 3}, {2, 3}},
      {{0, 4, 99}, {}},
      {{0, 1, 2, 3, 4}, {1, 2, 3}},
  };
  for (const auto& c : kCases) {
    std::string asked;
    for (uint64_t order : c.orders)
      asked += std::to_string(order) + " ";
    SCOPED_TRACE("orders " + asked);
    std::map<uint64_t, std::string> expected;
    for (uint64_t order : c.found)
      expected[order] = shown.at(order);
    std::map<uint64_t, std::string> got;
    for (const auto& [order, kept] : messages_.MessagesByOrder(c.orders)) {
      EXPECT_EQ(kept.order, order);
      got[order] = kept.sender + ">" +
                   (kept.group_id.empty() ? kept.receiver : kept.group_id) +
                   "/" + std::to_string(kept.random) + "/" +
                   (kept.revoked ? std::to_string(kept.revoke_time) : "0");
    }
    EXPECT_EQ(got, expected);
  }
}

// A lookup by order reads the messages it finds and no others, so that a
// fetch's page costs the service as much with a large store as with a
// small one.
TEST_F(MessageServiceTest, ALookupByOrderReadsOnlyTheMessagesItFinds) {
  int sent = 0;
  for (int kept : {3, 100, 2000}) {
    SCOPED_TRACE(testing::Message() << kept << " messages kept");
    for (; sent < kept; ++sent)
      messages_.SendC2CAs(sent % 2 ? "alice" : "bob", "carol", TextRecord(5));
    const uint64_t last = static_cast<uint64_t>(kept);

    const size_t before = messages_.MessagesReadByOrder();
    EXPECT_EQ(messages_.MessagesByOrder({1, last / 2 + 1, last, last + 1}).size(),
              3u);
    EXPECT_EQ(messages_.MessagesReadByOrder() - before, 3u);
    EXPECT_TRUE(messages_.MessagesByOrder({}).empty());
    EXPECT_EQ(messages_.MessagesReadByOrder() - before, 3u);
  }
}

}  // namespace
}  // namespace jov_stand_in
