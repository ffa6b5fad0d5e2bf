// The message center end to end: the process-wide long connection to the
// stand-in service on loopback, a user logged in and registered online, the
// user's databases on disk. The service keeps and routes messages; the
// other users are the service sending in their names.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/include/im_message_element.h"
#include "core/module/login/codec/online_codec.h"
#include "core/module/message/message_center.h"
#include "gtest/gtest.h"
#include "message_commands.pb.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/module/message/message_stand_in_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"

namespace im {
namespace message {
namespace {

using jov::standin::MessageRecord;
using jov_stand_in::MessageService;
using test::EventLog;

MessageRecord Text(const std::string& text) {
  MessageRecord record;
  jov_stand_in::AddText(&record, text);
  return record;
}

class MessageStandInTest : public test::MessageStandInTestBase {};

TEST_F(MessageStandInTest, PushesAreStoredAndDeliveredOnceWhateverTheService) {
  // Each acknowledgement comes when its message is on disk.
  std::vector<size_t> rows_at_acks;
  messages_->SetAckHook([this, &rows_at_acks](const MessageService::Ack&) {
    rows_at_acks.push_back(
        test::CountCommittedRows(temp_.path(), kAppId, "me"));
  });

  // Twice each.
  messages_->DuplicateNextPushes("me", 2);
  messages_->SendC2CAs("bob", "me", Text("one"));
  messages_->SendC2CAs("bob", "me", Text("two"));
  WaitUntilEverythingAcknowledged();
  // Held, then released newest first, without waiting for each other.
  messages_->HoldPushes("me");
  messages_->SendC2CAs("bob", "me", Text("three"));
  messages_->SendC2CAs("bob", "me", Text("four"));
  messages_->ReleasePushes("me", true);
  WaitUntilEverythingAcknowledged();

  EXPECT_EQ(Received(),
            (std::vector<std::string>{"one", "two", "four", "three"}));
  EXPECT_EQ(test::CountCommittedRows(temp_.path(), kAppId, "me"), 4u);
  // The service sent six pushes and got an acknowledgement for each; none
  // came before its message was stored.
  EXPECT_EQ(messages_->pushes().size(), 6u);
  ASSERT_EQ(rows_at_acks.size(), 6u);
  EXPECT_GE(rows_at_acks[0], 1u);
  EXPECT_GE(rows_at_acks[2], 2u);
  for (size_t rows : rows_at_acks)
    EXPECT_GE(rows, 1u);
  EXPECT_EQ(log_.Count("10004"), 4u);
}

TEST_F(MessageStandInTest, APushLostWithTheConnectionComesAgainAfterReconnecting) {
  messages_->SendC2CAs("bob", "me", Text("before"));
  WaitUntilEverythingAcknowledged();

  // The connection goes down; what the service pushes meanwhile is lost on
  // the way and stays unacknowledged.
  const uint64_t old_connection = login_->OnlineConnectionOf("me");
  service_->CloseConnection(old_connection);
  messages_->SendC2CAs("bob", "me", Text("during"));
  // The service also sends the earlier message again.
  messages_->PushTo("me", messages_->C2CMessagesOf("me")[0].record);
  ASSERT_TRUE(loop_->RunUntil([this] { return bridge_.connected >= 2; }));
  RegisterOnline("me");
  ASSERT_NE(login_->OnlineConnectionOf("me"), old_connection);
  WaitUntilEverythingAcknowledged();

  EXPECT_EQ(Received(), (std::vector<std::string>{"before", "during"}));
  EXPECT_EQ(test::CountCommittedRows(temp_.path(), kAppId, "me"), 2u);
}

TEST_F(MessageStandInTest, ForgedNoticesAreIgnored) {
  common::test::LogCollector logs;
  uint32_t number = 0;
  auto read_notice = [this, &number](const std::string& sender) {
    jov_stand_in::C2CAddress address;
    address.sender_tiny_id = sender.empty() ? 0 : login_->TinyIdOf(sender);
    address.receiver_tiny_id = login_->TinyIdOf("me");
    jov_stand_in::RecordNumbers numbers;
    numbers.sequence = numbers.random = ++number;
    MessageRecord record = jov_stand_in::MakeC2CRecord(address, numbers);
    jov_stand_in::SetNotice(
        &record, jov_stand_in::kSubTypeReadNotice,
        jov_stand_in::MakeReadNotice({{login_->TinyIdOf("bob"), 100}}, {}));
    return record;
  };
  messages_->PushTo("me", read_notice("mallory"));
  WaitUntilEverythingAcknowledged();
  EXPECT_EQ(log_.Count("10003"), 0u);
  EXPECT_TRUE(logs.Has("notice ignored, sender not entitled|sub_type:92|"
                       "sender_user_id:mallory"));

  messages_->PushTo("me", read_notice(""));
  messages_->PushTo("me", read_notice("me"));
  WaitUntilEverythingAcknowledged();
  EXPECT_EQ(log_.Filter("10003"),
            (std::vector<std::string>{"10003 source=4 sub=92",
                                      "10003 source=4 sub=92"}));
}

TEST_F(MessageStandInTest, AMessageSentReachesTheServiceAndItsReceiver) {
  std::shared_ptr<Sent> sent = Send(Outgoing(MessageType::kC2C, "bob", "hi", 5));
  ASSERT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
  EXPECT_EQ(sent->code, 0) << sent->message;
  EXPECT_EQ(sent->message, "Success");
  const std::vector<MessageService::StoredMessage> kept =
      messages_->C2CMessagesOf("bob");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].sender, "me");
  EXPECT_EQ(kept[0].random, 5u);
  EXPECT_EQ(sent->result->server_time, kept[0].server_time);
  EXPECT_EQ(sent->result->sequence, kept[0].sequence);
  // Bob is not online: his push waits for him.
  EXPECT_EQ(messages_->UnacknowledgedPushes("bob"), 1u);
  test::WaitForWrites();
  EXPECT_EQ(test::CountCommittedRows(temp_.path(), kAppId, "me"), 1u);
}

TEST_F(MessageStandInTest, AGroupMessageComesBackToItsSenderAsTheSameMessage) {
  groups_.SetMembers("g1", {"me", "bob"});
  std::shared_ptr<Sent> sent =
      Send(Outgoing(MessageType::kGroup, "g1", "all", 6));
  ASSERT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
  ASSERT_EQ(sent->code, 0) << sent->message;
  EXPECT_EQ(sent->result->sequence, 1u);
  // The service's copy for the sender is known as the message it is.
  WaitUntilEverythingAcknowledged();
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(log_.Filter("10017"), std::vector<std::string>{"10017 g1 1"});
  test::WaitForWrites();
  EXPECT_EQ(test::CountCommittedRows(temp_.path(), kAppId, "me"), 1u);
  EXPECT_EQ(messages_->GroupMessagesOf("g1").size(), 1u);

  // Sending to a group one is not a member of fails, and moves no read
  // sequence.
  groups_.SetMembers("g2", {"bob"});
  sent = Send(Outgoing(MessageType::kGroup, "g2", "no", 7));
  ASSERT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
  EXPECT_EQ(sent->code, MessageService::kNotMemberCode);
  EXPECT_EQ(log_.Count("10017"), 1u);
}

TEST_F(MessageStandInTest, ALargeMergedListIsKeptByTheService) {
  auto message = Outgoing(MessageType::kC2C, "bob", "", 8);
  message->is_forward = true;
  auto relay = std::make_unique<RelayElement>();
  for (int i = 0; i < 3; ++i) {
    auto inner = Outgoing(MessageType::kC2C, "bob",
                          std::string(3000, static_cast<char>('a' + i)), i);
    relay->message_list.push_back(std::move(inner));
  }
  message->elements.push_back(std::move(relay));
  std::shared_ptr<Sent> sent = Send(std::move(message));
  ASSERT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
  ASSERT_EQ(sent->code, 0) << sent->message;
  const RelayElement* stored_relay = nullptr;
  for (const auto& element : sent->result->elements) {
    if (element->element_type == ElementType::kRelay)
      stored_relay = static_cast<const RelayElement*>(element.get());
  }
  ASSERT_TRUE(stored_relay);
  EXPECT_EQ(stored_relay->relay_pb_key, "relay-pb-1");
  const std::optional<std::string> list =
      messages_->RelayListOf(stored_relay->relay_pb_key);
  ASSERT_TRUE(list);
  jov::standin::RelayList parsed;
  ASSERT_TRUE(parsed.ParseFromString(*list));
  ASSERT_EQ(parsed.messages_size(), 3);
  EXPECT_EQ(parsed.messages(2).body().elements().entries(0).text().text(),
            std::string(3000, 'c'));
}

}  // namespace
}  // namespace message
}  // namespace im
