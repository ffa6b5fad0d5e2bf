// The memory of group messages handed on lately: the senders of
// live-broadcast rooms' messages and the revokes waiting for a message,
// each within its bounds, and nothing of it after Clear.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/module/message/recent_group_messages.h"
#include "gtest/gtest.h"

namespace im {
namespace message {
namespace {

std::unique_ptr<Message> NewGroupMessage(const std::string& group_id,
                                         uint64_t number,
                                         const std::string& sender) {
  auto message = std::make_unique<Message>();
  message->message_type = MessageType::kGroup;
  message->is_message_sender = false;
  message->group_id = group_id;
  message->sequence = number;
  message->random = number + 1;
  message->client_time = 1700000000 + number;
  message->sender_user_id = sender;
  return message;
}

MessageKey KeyOf(const std::string& group_id, uint64_t number) {
  return NewGroupMessage(group_id, number, "")->GetMessageKey();
}

TEST(RecentGroupMessagesTest, RemembersTheSendersOfLiveRoomsWithinBounds) {
  RecentGroupMessages recent;
  // A stored group's messages are not remembered.
  recent.OnHandedOn(*NewGroupMessage("work", 1, "bob"), false);
  EXPECT_FALSE(recent.IsLiveRoom("work"));
  EXPECT_FALSE(recent.FindLiveSender(KeyOf("work", 1)));

  for (uint64_t n = 1; n <= RecentGroupMessages::kMaxMessagesPerRoom + 1; ++n)
    recent.OnHandedOn(*NewGroupMessage("live", n, "u" + std::to_string(n)),
                      true);
  EXPECT_TRUE(recent.IsLiveRoom("live"));
  // The oldest message is forgotten first.
  EXPECT_FALSE(recent.FindLiveSender(KeyOf("live", 1)));
  EXPECT_EQ(recent.FindLiveSender(KeyOf("live", 2)), "u2");
  EXPECT_EQ(recent.FindLiveSender(
                KeyOf("live", RecentGroupMessages::kMaxMessagesPerRoom + 1)),
            "u" + std::to_string(RecentGroupMessages::kMaxMessagesPerRoom + 1));
  // Another random or time names another message.
  MessageKey other = KeyOf("live", 2);
  other.random = 99;
  EXPECT_FALSE(recent.FindLiveSender(other));

  // More rooms than the bound: the one quiet for the longest goes, not
  // "live", which heard last.
  for (size_t room = 1; room < RecentGroupMessages::kMaxRooms; ++room)
    recent.OnHandedOn(*NewGroupMessage("r" + std::to_string(room), 1, "x"),
                      true);
  recent.OnHandedOn(*NewGroupMessage("live", 5000, "late"), true);
  recent.OnHandedOn(*NewGroupMessage("new", 1, "x"), true);
  EXPECT_TRUE(recent.IsLiveRoom("live"));
  EXPECT_TRUE(recent.IsLiveRoom("new"));
  EXPECT_FALSE(recent.IsLiveRoom("r1"));
  EXPECT_TRUE(recent.IsLiveRoom("r2"));

  recent.Clear();
  EXPECT_FALSE(recent.IsLiveRoom("live"));
  EXPECT_FALSE(recent.FindLiveSender(KeyOf("live", 2)));
}

TEST(RecentGroupMessagesTest, WaitingRevokesHearOfTheirMessageWithinBounds) {
  RecentGroupMessages recent;
  std::vector<std::string> heard;
  auto wait_in = [&](const std::string& revoker, const std::string& group_id,
                     uint64_t number) {
    return recent.WaitFor(
        KeyOf(group_id, number), revoker,
        imbase::BindOnce(
            [](std::vector<std::string>* heard, std::string name,
               const std::string& sender, bool live) {
              heard->push_back(name + " " + sender + (live ? " live" : ""));
            },
            &heard, group_id + "#" + std::to_string(number)));
  };
  auto wait_for = [&](const std::string& group_id, uint64_t number) {
    return wait_in("bob", group_id, number);
  };
  // Up to a revoker's share wait; one more drops that revoker's oldest.
  const size_t share = RecentGroupMessages::kMaxWaitingPerRevoker;
  for (uint64_t n = 1; n <= share + 1; ++n)
    EXPECT_NE(wait_for("g", n), 0u);
  EXPECT_EQ(recent.waiting_for_testing(), share);
  EXPECT_EQ(recent.TakeDroppedCount(), 1u);
  EXPECT_EQ(recent.TakeDroppedCount(), 0u);
  recent.OnHandedOn(*NewGroupMessage("g", 1, "bob"), false);
  recent.OnHandedOn(*NewGroupMessage("g", 2, "bob"), false);
  recent.OnHandedOn(*NewGroupMessage("g", 2, "bob"), false);
  EXPECT_EQ(heard, std::vector<std::string>{"g#2 bob"});
  EXPECT_EQ(recent.waiting_for_testing(), share - 1);
  EXPECT_EQ(recent.waiting_for_testing("bob"), share - 1);

  // With every place taken, room is made at the cost of whoever holds the
  // most: carol's one early revoke outlives strangers who fill the rest.
  heard.clear();
  recent.Clear();
  wait_in("carol", "g", 1);
  uint64_t number = 100;
  for (size_t stranger = 0;
       recent.waiting_for_testing() < RecentGroupMessages::kMaxWaiting;
       ++stranger) {
    for (size_t i = 0;
         i < share - stranger % 2 &&
         recent.waiting_for_testing() < RecentGroupMessages::kMaxWaiting;
         ++i) {
      wait_in("s" + std::to_string(stranger), "g9", number++);
    }
  }
  EXPECT_EQ(recent.TakeDroppedCount(), 0u);
  // A newcomer takes the place of a stranger who holds a full share.
  for (uint64_t n = 1; n <= 3 * share; ++n)
    wait_in("n" + std::to_string(n), "g8", n);
  EXPECT_EQ(recent.waiting_for_testing(), RecentGroupMessages::kMaxWaiting);
  EXPECT_EQ(recent.TakeDroppedCount(), 3 * share);
  EXPECT_EQ(recent.waiting_for_testing("carol"), 1u);
  for (uint64_t n = 1; n <= 3 * share; ++n)
    EXPECT_EQ(recent.waiting_for_testing("n" + std::to_string(n)), 1u) << n;
  EXPECT_LT(recent.waiting_for_testing("s0"), share);
  recent.OnHandedOn(*NewGroupMessage("g", 1, "carol"), false);
  recent.OnHandedOn(*NewGroupMessage("g8", 1, "n1"), false);
  EXPECT_EQ(heard, (std::vector<std::string>{"g#1 carol", "g8#1 n1"}));
  EXPECT_EQ(recent.waiting_for_testing("carol"), 0u);

  // Two waiting for one message both hear; a cancelled one does not.
  heard.clear();
  recent.Clear();
  wait_for("live", 7);
  wait_for("live", 7);
  const uint64_t cancelled = wait_for("live", 8);
  recent.CancelWait(KeyOf("live", 8), cancelled);
  recent.OnHandedOn(*NewGroupMessage("live", 8, "carol"), true);
  recent.OnHandedOn(*NewGroupMessage("live", 7, "carol"), true);
  EXPECT_EQ(heard, (std::vector<std::string>{"live#7 carol live",
                                             "live#7 carol live"}));
  EXPECT_EQ(recent.waiting_for_testing(), 0u);

  // Clear drops the waiting unheard.
  heard.clear();
  wait_for("g", 9);
  recent.Clear();
  recent.OnHandedOn(*NewGroupMessage("g", 9, "bob"), false);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace message
}  // namespace im
