// The stand-in's message side on its own: what it keeps and pushes when it
// sends in a user's name.

#include "tests/service/message_service.h"

#include <stddef.h>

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

// A message whose push would be longer than the client takes is neither
// kept nor pushed, whatever its kind: it would hold up every push after it
// for good.
TEST(MessageServiceTest, KeepsNoMessageTooLargeToPush) {
  StandInService service;
  LoginService login(&service);
  GroupTable groups;
  groups.SetMembers("g1", {"alice", "bob"});
  MessageService messages(&service, &login, &groups);
  constexpr size_t kMax = StandInService::kMaxFrameLength;

  EXPECT_EQ(messages.SendC2CAs("alice", "bob", TextRecord(kMax)).order, 0u);
  EXPECT_FALSE(messages.SendGroupAs("alice", "g1", TextRecord(kMax)));
  EXPECT_EQ(messages.PushTo("bob", TextRecord(kMax)), "");
  EXPECT_TRUE(messages.C2CMessagesOf("bob").empty());
  EXPECT_TRUE(messages.GroupMessagesOf("g1").empty());
  EXPECT_EQ(messages.UnacknowledgedPushes("alice"), 0u);
  EXPECT_EQ(messages.UnacknowledgedPushes("bob"), 0u);

  // A large one that fits goes as before.
  const size_t fits = kMax - 1024;
  EXPECT_NE(messages.SendC2CAs("alice", "bob", TextRecord(fits)).order, 0u);
  EXPECT_TRUE(messages.SendGroupAs("alice", "g1", TextRecord(fits)));
  EXPECT_NE(messages.PushTo("bob", TextRecord(fits)), "");
  EXPECT_EQ(messages.C2CMessagesOf("bob").size(), 1u);
  EXPECT_EQ(messages.GroupMessagesOf("g1").size(), 1u);
  EXPECT_EQ(messages.UnacknowledgedPushes("bob"), 3u);
}

}  // namespace
}  // namespace jov_stand_in
