// The stand-in's message side on its own: what it keeps and pushes when it
// sends in a user's name, and how the other sides look kept messages up.

#include "tests/service/message_service.h"

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// A one-to-one message that comes with its sequence and random.
MessageRecord Numbered(uint32_t sequence, uint32_t random) {
  MessageRecord record = TextRecord(5);
  record.mutable_head()->mutable_routing()->set_c2c_sequence(sequence);
  record.mutable_head()->mutable_routing()->set_random(random);
  return record;
}

// The orders of |found|, in the order given.
std::vector<uint64_t> OrdersOf(
    const std::vector<MessageService::StoredMessage>& found) {
  std::vector<uint64_t> orders;
  for (const MessageService::StoredMessage& kept : found)
    orders.push_back(kept.order);
  return orders;
}

// A message side whose group g1 has alice and bob, with nothing kept yet.
class MessageServiceTest : public testing::Test {
 protected:
  MessageServiceTest() {
    groups_.SetMembers("g1", {"alice", "bob"});
    groups_.SetMembers("g2", {"alice"});
  }

  // Keeps, in this order: one-to-one messages that share their numbers
  // across conversations and directions (1 to 3, and 8, a second message
  // of 1's numbers), one to oneself (4), and group messages whose sequences
  // recur in another group (5 to 7).
  void KeepMessagesNamedAlike() {
    ASSERT_EQ(messages_.SendC2CAs("alice", "bob", Numbered(7, 70)).order, 1u);
    ASSERT_EQ(messages_.SendC2CAs("carol", "dave", Numbered(7, 70)).order, 2u);
    ASSERT_EQ(messages_.SendC2CAs("bob", "alice", Numbered(7, 70)).order, 3u);
    ASSERT_EQ(messages_.SendC2CAs("alice", "alice", Numbered(8, 80)).order, 4u);
    for (const char* group : {"g1", "g1", "g2"})
      ASSERT_TRUE(messages_.SendGroupAs("alice", group, TextRecord(5)));
    ASSERT_EQ(messages_.SendC2CAs("alice", "bob", Numbered(7, 70)).order, 8u);
  }

  // The order each lookup answers (0: nothing), by lookup.
  std::map<std::string, uint64_t> FoundByNumbers() const {
    const struct {
      const char* sender;
      const char* receiver;
      uint32_t sequence;
      uint32_t random;
    } kC2C[] = {
        {"alice", "bob", 7, 70},   {"bob", "alice", 7, 70},
        {"carol", "dave", 7, 70},  {"alice", "carol", 7, 70},
        {"dave", "carol", 7, 70},  {"alice", "bob", 7, 71},
        {"alice", "bob", 8, 70},   {"alice", "alice", 8, 80},
    };
    const struct {
      const char* group;
      uint32_t sequence;
    } kGroup[] = {{"g1", 1}, {"g1", 2}, {"g2", 1}, {"g2", 2}, {"g3", 1}};
    std::map<std::string, uint64_t> found;
    for (const auto& c : kC2C) {
      std::optional<MessageService::StoredMessage> kept =
          messages_.FindC2CMessage(c.sender, c.receiver, c.sequence, c.random);
      found[std::string(c.sender) + ">" + c.receiver + " " +
            std::to_string(c.sequence) + "/" + std::to_string(c.random)] =
          kept ? kept->order : 0;
    }
    for (const auto& c : kGroup) {
      std::optional<MessageService::StoredMessage> kept =
          messages_.FindGroupMessage(c.group, c.sequence);
      found[std::string(c.group) + " " + std::to_string(c.sequence)] =
          kept ? kept->order : 0;
    }
    return found;
  }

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

// The lookups by user, by group and by the numbers that name a message
// answer the messages of that user, group or conversation only, though
// other conversations and groups hold messages of the same numbers: the
// first kept in each, and a message to oneself once.
TEST_F(MessageServiceTest, FindsMessagesByUserGroupAndNumbers) {
  KeepMessagesNamedAlike();

  const std::map<std::string, uint64_t> expected = {
      {"alice>bob 7/70", 1},  {"bob>alice 7/70", 3},  {"carol>dave 7/70", 2},
      {"alice>carol 7/70", 0}, {"dave>carol 7/70", 0}, {"alice>bob 7/71", 0},
      {"alice>bob 8/70", 0},  {"alice>alice 8/80", 4}, {"g1 1", 5},
      {"g1 2", 6},            {"g2 1", 7},            {"g2 2", 0},
      {"g3 1", 0},
  };
  EXPECT_EQ(FoundByNumbers(), expected);
  const std::optional<MessageService::StoredMessage> in_g2 =
      messages_.FindGroupMessage("g2", 1);
  ASSERT_TRUE(in_g2);
  EXPECT_EQ(in_g2->group_id, "g2");
  EXPECT_EQ(in_g2->sequence, 1u);

  const std::map<std::string, std::vector<uint64_t>> lists = {
      {"alice", {1, 3, 4, 8}}, {"bob", {1, 3, 8}}, {"carol", {2}},
      {"dave", {2}},           {"erin", {}},
  };
  for (const auto& [user, orders] : lists)
    EXPECT_EQ(OrdersOf(messages_.C2CMessagesOf(user)), orders) << user;
  EXPECT_EQ(OrdersOf(messages_.GroupMessagesOf("g1")),
            (std::vector<uint64_t>{5, 6}));
  EXPECT_EQ(OrdersOf(messages_.GroupMessagesOf("g2")),
            std::vector<uint64_t>{7});
  EXPECT_TRUE(messages_.GroupMessagesOf("g3").empty());
}

// What a lookup reads does not grow with what else is kept: the revokes
// and deletes a conversation's messages go through cost the service as
// much beside 2,000 other messages as beside none.
TEST_F(MessageServiceTest, ALookupReadsAsMuchHoweverManyMessagesAreKept) {
  KeepMessagesNamedAlike();
  groups_.SetMembers("g9", {"xavier"});

  // Each lookup's messages read.
  auto reads = [this] {
    std::map<std::string, size_t> read;
    size_t before = messages_.MessagesRead();
    auto count = [&](const std::string& name) {
      const size_t now = messages_.MessagesRead();
      read[name] = now - before;
      before = now;
    };
    FoundByNumbers();
    count("lookups by numbers");
    for (const char* user : {"alice", "carol", "erin"}) {
      messages_.C2CMessagesOf(user);
      count(std::string("one-to-one of ") + user);
    }
    for (const char* group : {"g1", "g3"}) {
      messages_.GroupMessagesOf(group);
      count(std::string("group ") + group);
    }
    return read;
  };
  const std::map<std::string, size_t> alone = reads();
  int others = 0;
  for (int kept : {100, 2000}) {
    SCOPED_TRACE(testing::Message() << kept << " other messages kept");
    for (; others < kept; ++others) {
      if (others % 2)
        messages_.SendC2CAs("xavier", "yves", TextRecord(5));
      else
        ASSERT_TRUE(messages_.SendGroupAs("xavier", "g9", TextRecord(5)));
    }
    EXPECT_EQ(reads(), alone);
  }
}

}  // namespace
}  // namespace jov_stand_in
