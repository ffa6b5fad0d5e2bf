// MessageDelete over a real message database, with the service's answers
// scripted.

#include "core/module/message/message_delete.h"

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "gtest/gtest.h"
#include "message_delete.pb.h"
#include "tests/core/module/message/message_operations_test_support.h"

namespace im {
namespace message {
namespace test {
namespace {

constexpr char kC2CCommand[] = "im_open_msg.delete_c2c_ramble";
constexpr char kGroupCommand[] = "group_open_svc.delete_group_ramble_msg";

std::string Reply(uint32_t code, const std::string& message) {
  jov::standin::DeleteReply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(message);
  return reply.SerializeAsString();
}

const std::string kAccepted = Reply(0, "");

MessageKey C2CKey(bool sent, uint64_t time, uint64_t seq, uint64_t rand) {
  return MakeMessage(MessageType::kC2C, sent, time, seq, rand)->GetMessageKey();
}

MessageKey GroupKey(uint64_t time, uint64_t seq, uint64_t rand) {
  return MakeMessage(MessageType::kGroup, false, time, seq, rand)
      ->GetMessageKey();
}

class MessageDeleteTest : public MessageOperationsTest {
 protected:
  void SetUp() override {
    MessageOperationsTest::SetUp();
    delete_ = std::make_unique<MessageDelete>(&services_);
    delete_->SetMessageStorage(storage_);
    delete_->Init();
  }

  void TearDown() override {
    delete_.reset();
    MessageOperationsTest::TearDown();
  }

  // Starts a cloud delete; its answer.
  std::shared_ptr<Answer<>> CloudDelete(const std::vector<MessageKey>& keys) {
    auto [answer, callback] = Record<>();
    delete_->DeleteCloudMessageList(keys, std::move(callback));
    return answer;
  }
  // A cloud delete refused before anything is asked: its answer.
  std::shared_ptr<Answer<>> Refused(const std::vector<MessageKey>& keys) {
    auto answer = CloudDelete(keys);
    EXPECT_EQ(answer->runs, 1);
    EXPECT_TRUE(services_.requests.empty());
    return answer;
  }
  // Waits for the request of |command|.
  void WaitForRequest() {
    ASSERT_TRUE(
        loop_->RunUntil([this] { return !services_.requests.empty(); }));
  }

  MessageStatus StatusOf(const MessageKey& key) {
    std::shared_ptr<Message> stored = Stored(key);
    return stored ? stored->message_status : MessageStatus{};
  }

  MessageEventLog events_;
  std::unique_ptr<MessageDelete> delete_;
};

// ---- Checks before anything is asked ----

TEST_F(MessageDeleteTest, CloudDeleteTakesOneToThirtyKeys) {
  const struct {
    size_t count;
    bool accepted;
  } kCases[] = {{0, false}, {1, true}, {30, true}, {31, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.count);
    ++services_.now;  // No pacing between the cases.
    std::vector<MessageKey> keys;
    for (size_t i = 0; i < c.count; ++i)
      keys.push_back(C2CKey(true, 1000, i + 1, 500 + i));
    auto answer = CloudDelete(keys);
    if (!c.accepted) {
      EXPECT_EQ(answer->runs, 1);
      EXPECT_EQ(answer->code, common::ERR_INVALID_PARAMETERS);
      EXPECT_EQ(answer->message,
                "The size of messages must be between 0 and 30");
      EXPECT_TRUE(services_.requests.empty());
      continue;
    }
    WaitForRequest();
    jov::standin::C2CDeleteRequest request;
    ASSERT_TRUE(
        request.ParseFromString(services_.Reply(kC2CCommand, kAccepted)));
    EXPECT_EQ(static_cast<size_t>(request.messages_size()), c.count);
    Wait(answer);
    EXPECT_EQ(answer->code, 0) << answer->message;
  }
}

TEST_F(MessageDeleteTest, CloudDeleteKeysMustShareOneConversation) {
  MessageKey other_peer = C2CKey(true, 1000, 2, 2);
  other_peer.receiver_user_id = "someone else";
  MessageKey other_group = GroupKey(1000, 2, 2);
  other_group.group_id = "another group";
  MessageKey no_type = C2CKey(true, 1000, 1, 1);
  no_type.message_type = MessageType{};
  const struct {
    const char* name;
    std::vector<MessageKey> keys;
    const char* message;
  } kCases[] = {
      {"two peers",
       {C2CKey(true, 1000, 1, 1), other_peer},
       "messages must be the same conversation"},
      {"two groups",
       {GroupKey(1000, 1, 1), other_group},
       "messages must be the same conversation"},
      {"one-to-one and group",
       {C2CKey(true, 1000, 1, 1), GroupKey(1000, 1, 1)},
       "messages must be the same conversation"},
      {"no message type",
       {no_type, C2CKey(true, 1000, 1, 1)},
       "invalid message type"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto answer = Refused(c.keys);
    EXPECT_EQ(answer->code, common::ERR_INVALID_PARAMETERS);
    EXPECT_EQ(answer->message, c.message);
  }
  // Refused requests do not count for the pacing; a sent and a received
  // message of one peer are of one conversation.
  auto answer =
      CloudDelete({C2CKey(true, 1000, 1, 1), C2CKey(false, 1001, 1, 2)});
  WaitForRequest();
  services_.Reply(kC2CCommand, kAccepted);
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
}

TEST_F(MessageDeleteTest, CloudDeletesArePacedOnTheSynchronisedClock) {
  // Each step: the clock, then whether the delete is let through.
  const struct {
    uint64_t now;
    bool passes;
  } kSteps[] = {
      {1000, true},
      {1000, false},  // The same second, although the first failed.
      {1001, true},
      {999, true},  // The clock stepped back: the difference wraps.
      {999, false},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.now);
    services_.now = step.now;
    auto answer = CloudDelete({C2CKey(true, 1000, 1, 1)});
    if (!step.passes) {
      EXPECT_EQ(answer->runs, 1);
      EXPECT_EQ(answer->code, common::ERR_INTERFACE_FREQUENCY_LIMIT);
      EXPECT_EQ(answer->message,
                "deleteMessages interface call exceeds frequency limit");
      continue;
    }
    WaitForRequest();
    services_.Fail(kC2CCommand, common::ERR_WAIT_ACK_TIMEOUT, "time out");
    Wait(answer);
    EXPECT_EQ(answer->code, common::ERR_WAIT_ACK_TIMEOUT);
    EXPECT_EQ(answer->message, "time out");
  }
}

// ---- One-to-one ----

TEST_F(MessageDeleteTest, C2CCloudDeleteMarksAndNamesTheReceivedMessages) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11, "oldest"));
  Store(MakeMessage(MessageType::kC2C, false, 1001, 2, 12, "received"));
  Store(MakeMessage(MessageType::kC2C, true, 1002, 3, 13, "sent"));
  const MessageKey received = C2CKey(false, 1001, 2, 12);
  const MessageKey sent = C2CKey(true, 1002, 3, 13);

  auto answer = CloudDelete({sent, received});
  WaitForRequest();
  jov::standin::C2CDeleteRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Reply(kC2CCommand, kAccepted)));
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->message, "OK");

  // Sent in key order (the sequence first), each with both tiny ids.
  ASSERT_EQ(request.messages_size(), 2);
  EXPECT_EQ(request.messages(0).sender_tiny_id(), kPeerTiny);
  EXPECT_EQ(request.messages(0).receiver_tiny_id(), kSelfTiny);
  EXPECT_EQ(request.messages(0).sequence(), 2u);
  EXPECT_EQ(request.messages(0).random(), 12u);
  EXPECT_EQ(request.messages(0).server_time(), 1001u);
  EXPECT_EQ(request.messages(1).sender_tiny_id(), kSelfTiny);
  EXPECT_EQ(request.messages(1).receiver_tiny_id(), kPeerTiny);

  EXPECT_EQ(StatusOf(sent), MessageStatus::kDeleted);
  EXPECT_EQ(StatusOf(received), MessageStatus::kDeleted);
  // One 10019, with the received message only, under the peer.
  ASSERT_EQ(events_.ignored_messages.size(), 1u);
  EXPECT_EQ(events_.ignored_messages[0].first, kPeer);
  ASSERT_EQ(events_.ignored_messages[0].second.size(), 1u);
  EXPECT_EQ(events_.ignored_messages[0].second[0].random, 12u);
  // The oldest message is the conversation's last one now.
  ASSERT_TRUE(
      loop_->RunUntil([this] { return !events_.last_messages.empty(); }));
  const auto& last = events_.last_messages.back();
  EXPECT_EQ(last.source, MessageSource::kDeleteLocalMessage);
  EXPECT_EQ(last.conversation.conversation_id, kPeer);
  ASSERT_TRUE(last.message);
  EXPECT_EQ(last.message->random, 11u);
}

TEST_F(MessageDeleteTest, C2CCloudDeleteOfOwnMessagesPostsNo10019) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11));
  auto answer = CloudDelete({C2CKey(true, 1000, 1, 11)});
  WaitForRequest();
  services_.Reply(kC2CCommand, kAccepted);
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  EXPECT_TRUE(events_.ignored_messages.empty());
}

TEST_F(MessageDeleteTest, FailedSendsAreDeletedLocallyOnly) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11, "failed",
                    MessageStatus::kSendFailed));
  Store(MakeMessage(MessageType::kC2C, true, 1001, 2, 12, "sent"));
  const MessageKey failed = C2CKey(true, 1000, 1, 11);
  const MessageKey sent = C2CKey(true, 1001, 2, 12);

  // Only failed sends: nothing goes out.
  auto answer = CloudDelete({failed});
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->message, "OK");
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_EQ(StatusOf(failed), MessageStatus::kDeleted);

  // With another message: only that one goes out.
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11, "failed",
                    MessageStatus::kSendFailed));
  ++services_.now;
  answer = CloudDelete({failed, sent});
  WaitForRequest();
  jov::standin::C2CDeleteRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Reply(kC2CCommand, kAccepted)));
  ASSERT_EQ(request.messages_size(), 1);
  EXPECT_EQ(request.messages(0).random(), 12u);
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(StatusOf(failed), MessageStatus::kDeleted);
  EXPECT_EQ(StatusOf(sent), MessageStatus::kDeleted);
}

TEST_F(MessageDeleteTest, ARefusedCloudDeleteChangesNothing) {
  Store(MakeMessage(MessageType::kC2C, false, 1000, 1, 11));
  const MessageKey key = C2CKey(false, 1000, 1, 11);
  const struct {
    const char* name;
    bool transport;
    std::string body;
    int code;
    const char* message;
  } kCases[] = {
      {"refused", false, Reply(20001, "no such message"), 20001,
       "no such message"},
      {"not protobuf", false, "\xff", common::ERR_DECODE_RESPONSE_FAILED,
       "decode response failed"},
      {"transport", true, "", common::ERR_WAIT_ACK_TIMEOUT, "time out"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ++services_.now;
    auto answer = CloudDelete({key});
    WaitForRequest();
    if (c.transport)
      services_.Fail(kC2CCommand, c.code, c.message);
    else
      services_.Reply(kC2CCommand, c.body);
    Wait(answer);
    EXPECT_EQ(answer->runs, 1);
    EXPECT_EQ(answer->code, c.code);
    EXPECT_EQ(answer->message, c.message);
    EXPECT_EQ(StatusOf(key), MessageStatus::kSuccess);
  }
  EXPECT_TRUE(events_.order.empty());
}

// ---- Group ----

TEST_F(MessageDeleteTest, GroupCloudDeleteSendsSequencesAndSelf) {
  Store(MakeMessage(MessageType::kGroup, false, 1000, 7, 1));
  Store(MakeMessage(MessageType::kGroup, false, 1001, 8, 2));
  Store(MakeMessage(MessageType::kGroup, false, 1002, 9, 3));
  auto answer = CloudDelete({GroupKey(1002, 9, 3), GroupKey(1001, 8, 2)});
  WaitForRequest();
  jov::standin::GroupDeleteRequest request;
  ASSERT_TRUE(
      request.ParseFromString(services_.Reply(kGroupCommand, kAccepted)));
  Wait(answer);
  EXPECT_EQ(answer->code, 0);

  EXPECT_EQ(request.kind(), 2u);
  EXPECT_EQ(request.messages().group_id(), kGroup);
  EXPECT_EQ(request.messages().tiny_id(), kSelfTiny);
  ASSERT_EQ(request.messages().sequences_size(), 2);
  EXPECT_EQ(request.messages().sequences(0), 8u);
  EXPECT_EQ(request.messages().sequences(1), 9u);

  EXPECT_EQ(StatusOf(GroupKey(1002, 9, 3)), MessageStatus::kDeleted);
  EXPECT_EQ(StatusOf(GroupKey(1000, 7, 1)), MessageStatus::kSuccess);
  ASSERT_EQ(events_.ignored_sequences.size(), 1u);
  EXPECT_EQ(events_.ignored_sequences[0].first, kGroup);
  EXPECT_EQ(events_.ignored_sequences[0].second, (std::set<uint64_t>{8, 9}));
  ASSERT_TRUE(
      loop_->RunUntil([this] { return !events_.last_messages.empty(); }));
  ASSERT_TRUE(events_.last_messages.back().message);
  EXPECT_EQ(events_.last_messages.back().message->sequence, 7u);
}

// ---- Local deletes ----

TEST_F(MessageDeleteTest, LocalDeleteMarksAndRecomputesTheLastMessage) {
  Store(MakeMessage(MessageType::kGroup, false, 1000, 7, 1));
  Store(MakeMessage(MessageType::kGroup, false, 1001, 8, 2));

  // The newest: the older one becomes the last message.
  auto [answer, callback] = Record<>();
  delete_->DeleteLocalMessage(GroupKey(1001, 8, 2), std::move(callback));
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->message, "OK");
  EXPECT_EQ(StatusOf(GroupKey(1001, 8, 2)), MessageStatus::kDeleted);
  ASSERT_TRUE(
      loop_->RunUntil([this] { return !events_.last_messages.empty(); }));
  EXPECT_EQ(events_.order, (std::vector<std::string>{"10016", "10004"}));
  EXPECT_EQ(events_.ignored_sequences[0].second, (std::set<uint64_t>{8}));
  const auto& last = events_.last_messages[0];
  EXPECT_EQ(last.conversation.conversation_type, ConversationType::kGroup);
  EXPECT_EQ(last.conversation.conversation_id, kGroup);
  EXPECT_EQ(last.source, MessageSource::kDeleteLocalMessage);
  ASSERT_TRUE(last.message);
  EXPECT_EQ(last.message->sequence, 7u);

  // The last one left: the conversation has none.
  auto [second, second_callback] = Record<>();
  delete_->DeleteLocalMessage(GroupKey(1000, 7, 1), std::move(second_callback));
  Wait(second);
  EXPECT_EQ(second->code, 0);
  ASSERT_TRUE(
      loop_->RunUntil([this] { return events_.last_messages.size() == 2; }));
  EXPECT_FALSE(events_.last_messages[1].message);
}

TEST_F(MessageDeleteTest, LocalDeleteAnswersTheDatabasesFailure) {
  CloseDatabase();
  auto [answer, callback] = Record<>();
  delete_->DeleteLocalMessage(GroupKey(1000, 7, 1), std::move(callback));
  Wait(answer);
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, common::ERR_DATABASE_FAILED);
  loop_->RunUntilIdle();
  EXPECT_TRUE(events_.order.empty());
}

TEST_F(MessageDeleteTest, RemovingTheRowLeavesNothing) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11));
  delete_->DeleteLocalMessage(C2CKey(true, 1000, 1, 11));
  EXPECT_FALSE(Stored(C2CKey(true, 1000, 1, 11)));
  loop_->RunUntilIdle();
  EXPECT_TRUE(events_.order.empty());
}

// ---- Endings ----

TEST_F(MessageDeleteTest, UninitAnswersWaitingDeletesAndDropsTheirReplies) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11));
  auto answer = CloudDelete({C2CKey(true, 1000, 1, 11)});
  WaitForRequest();
  delete_->Uninit();
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, common::ERR_PENDING_REQUEST_ABORTED);

  // The reply of the login that is over changes nothing.
  services_.Reply(kC2CCommand, kAccepted);
  Drain();
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(StatusOf(C2CKey(true, 1000, 1, 11)), MessageStatus::kSuccess);
  EXPECT_TRUE(events_.order.empty());
}

TEST_F(MessageDeleteTest, DeletesWithoutStorageStillAnswer) {
  delete_->SetMessageStorage(std::weak_ptr<MessageStorage>());
  auto cloud = CloudDelete({C2CKey(true, 1000, 1, 11)});
  EXPECT_EQ(cloud->runs, 1);
  EXPECT_EQ(cloud->code, common::ERR_INTERNAL_ERROR);
  auto [local, callback] = Record<>();
  delete_->DeleteLocalMessage(C2CKey(true, 1000, 1, 11), std::move(callback));
  EXPECT_EQ(local->runs, 1);
  EXPECT_EQ(local->code, common::ERR_INTERNAL_ERROR);
  delete_->DeleteLocalMessage(C2CKey(true, 1000, 1, 11));
  EXPECT_TRUE(services_.requests.empty());
}

}  // namespace
}  // namespace test
}  // namespace message
}  // namespace im
