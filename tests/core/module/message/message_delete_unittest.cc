// Deletes through the message center, over a real message database, with
// the service's answers scripted.

#include "core/module/message/message_delete.h"

#include <stdint.h>

#include <memory>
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

// Runs deletes through the message center and compares what the service was asked, what the caller
// was answered, what the database holds and which events were posted. A test stores messages,
// starts a delete with CloudDelete or LocalDelete, scripts the service's reply with Reply or Fail,
// and reads the answer after Wait. Refusals are read without Wait, since they must come within the
// call itself. The clock in services_ lasts for the whole test, so a test that sends several cloud
// deletes moves sync_time between them.
constexpr char kC2CCommand[] = "im_open_msg.delete_c2c_ramble";
constexpr char kGroupCommand[] = "group_open_svc.delete_group_ramble_msg";

// mutable_result() makes the result present even for code 0 and no text, so an accepted reply is
// not an empty body, which the delete answers with a decode failure.
std::string MessageDeleteReply(uint32_t code, const std::string& message) {
  jov::standin::MessageDeleteReply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(message);
  return reply.SerializeAsString();
}

const std::string kAccepted = MessageDeleteReply(0, "");

// Takes the key from a message made like the stored ones, so that equal arguments to Store's
// MakeMessage and to this helper name the same row. Text and status are left out, as the row is
// found without them.
MessageKey C2CKey(bool sent, uint64_t time, uint64_t seq, uint64_t rand) {
  return MakeMessage(MessageType::kC2C, sent, time, seq, rand)->GetMessageKey();
}

MessageKey GroupKey(uint64_t time, uint64_t seq, uint64_t rand) {
  return MakeMessage(MessageType::kGroup, false, time, seq, rand)
      ->GetMessageKey();
}

class MessageDeleteTest : public MessageOperationsTest {
 protected:
  // Starts a cloud delete; its answer.
  std::shared_ptr<Answer<>> CloudDelete(const std::vector<MessageKey>& keys) {
    auto [answer, callback] = Record<>();
    center_->DeleteCloudMessageList(keys, std::move(callback));
    return answer;
  }
  // A cloud delete refused before anything is asked: its answer.
  std::shared_ptr<Answer<>> Refused(const std::vector<MessageKey>& keys) {
    const size_t requests = services_->requests.size();
    auto answer = CloudDelete(keys);
    // There is no Wait: the callback must have run before DeleteCloudMessageList returned. A
    // refusal posted to the loop would still show 0 runs here.
    EXPECT_EQ(answer->runs, 1);
    EXPECT_EQ(services_->requests.size(), requests);
    return answer;
  }
  std::shared_ptr<Answer<>> LocalDelete(const MessageKey& key) {
    auto [answer, callback] = Record<>();
    center_->DeleteLocalMessage(key, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->runs, 1);
    return answer;
  }

  MessageStatus StatusOf(const MessageKey& key) {
    std::shared_ptr<Message> stored = Stored(key);
    return stored ? stored->message_status : MessageStatus{};
  }
  // The events a delete posts (10004, 10016, 10019), in order.
  std::vector<std::string> DeleteEvents() const {
    std::vector<std::string> events;
    for (const std::string& event : log_.events()) {
      // rfind with position 0 can match at the start alone, so this is a prefix test: "10019 bob
      // seq=2" is kept, an event with 10019 further on is not.
      if (event.rfind("10004", 0) == 0 || event.rfind("10016", 0) == 0 ||
          event.rfind("10019", 0) == 0) {
        events.push_back(event);
      }
    }
    return events;
  }
  // Waits for the |count|-th last message event; that event's message.
  std::shared_ptr<Message> WaitForLastMessage(size_t count) {
    // |count| is a total, not a number of new events: a test that has already seen one event waits
    // for the next with 2.
    EXPECT_TRUE(loop_->RunUntil([this, count] {
      return spy_->last_messages.size() >= count;
    })) << Events();
    // Null has two readings: the event never came, which the EXPECT above has already reported, or
    // it came with no message because the conversation has none left.
    return spy_->last_messages.size() >= count ? spy_->last_messages[count - 1]
                                               : nullptr;
  }
};

// ---- Checks before anything is asked ----

TEST_F(MessageDeleteTest, CloudDeleteTakesOneToThirtyKeys) {
  // Both edges are tested from both sides: 0 and 31 are refused, 1 and 30 pass. The refusal's text
  // says "between 0 and 30", but 0 itself is refused.
  const struct {
    size_t count;
    bool accepted;
  } kCases[] = {{0, false}, {1, true}, {30, true}, {31, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.count);
    ++services_->sync_time;  // No pacing between the cases.
    // Sequences run from 1 and randoms from 500, so no two keys are equal and the request must
    // name as many messages as were given. None of them is stored, and the delete still succeeds.
    std::vector<MessageKey> keys;
    for (size_t i = 0; i < c.count; ++i)
      keys.push_back(C2CKey(true, 1000, i + 1, 500 + i));
    if (!c.accepted) {
      auto answer = Refused(keys);
      EXPECT_EQ(answer->code, common::ERR_INVALID_PARAMETERS);
      EXPECT_EQ(answer->message,
                "The size of messages must be between 0 and 30");
      continue;
    }
    auto answer = CloudDelete(keys);
    jov::standin::C2CMessageDeleteRequest request;
    // Reply hands back the body of the request it answers, so one call both lets the delete finish
    // and shows what was sent.
    ASSERT_TRUE(request.ParseFromString(Reply(kC2CCommand, kAccepted)));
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
  // A value-initialised type. It also differs from the type of the key beside it, yet the expected
  // text is the one about the type, so that check comes before the comparison of conversations.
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
  Reply(kC2CCommand, kAccepted);
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
}

// The current second is compared with that of the last delete let through. 1000 - 1000 is 0 and
// refused, 1001 - 1000 is 1 and passes, and 999 - 1000 in unsigned numbers is huge rather than -1,
// so it passes too and 999 becomes the new mark.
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
    services_->sync_time = step.now;
    auto answer = CloudDelete({C2CKey(true, 1000, 1, 1)});
    if (!step.passes) {
      EXPECT_EQ(answer->runs, 1);
      EXPECT_EQ(answer->code, common::ERR_INTERFACE_FREQUENCY_LIMIT);
      EXPECT_EQ(answer->message,
                "deleteMessages interface call exceeds frequency limit");
      continue;
    }
    Fail(kC2CCommand, common::ERR_WAIT_ACK_TIMEOUT, "time out");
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

  // The newer key is given first, while the request below begins with sequence 2, so the order
  // comes from the delete and not from the caller.
  auto answer = CloudDelete({sent, received});
  jov::standin::C2CMessageDeleteRequest request;
  ASSERT_TRUE(request.ParseFromString(Reply(kC2CCommand, kAccepted)));
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->message, "OK");

  // Sent in key order (the sequence first), each with both tiny ids.
  ASSERT_EQ(request.messages_size(), 2);
  EXPECT_EQ(request.messages(0).sender_tiny_id(), kBob);
  EXPECT_EQ(request.messages(0).receiver_tiny_id(), kMe);
  EXPECT_EQ(request.messages(0).sequence(), 2u);
  EXPECT_EQ(request.messages(0).random(), 12u);
  EXPECT_EQ(request.messages(0).server_time(), 1001u);
  EXPECT_EQ(request.messages(1).sender_tiny_id(), kMe);
  EXPECT_EQ(request.messages(1).receiver_tiny_id(), kBob);

  EXPECT_EQ(StatusOf(sent), MessageStatus::kDeleted);
  EXPECT_EQ(StatusOf(received), MessageStatus::kDeleted);
  // The received message no longer counts as unread (one 10019, under the
  // peer), then the oldest message is the conversation's last one.
  std::shared_ptr<Message> last = WaitForLastMessage(1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->random, 11u);
  const std::vector<std::string> events = DeleteEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "10019 bob seq=2");
  EXPECT_EQ(events[1].rfind("10004 c2c_bob source=10 ", 0), 0u) << events[1];
}

TEST_F(MessageDeleteTest, C2CCloudDeleteOfOwnMessagesPostsNo10019) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11));
  auto answer = CloudDelete({C2CKey(true, 1000, 1, 11)});
  Reply(kC2CCommand, kAccepted);
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  // The wait matters for the line below: 10019 would come before the last message event, so once
  // that has arrived a count of 0 means it was not posted.
  WaitForLastMessage(1);
  EXPECT_EQ(log_.Count("10019"), 0u);
}

TEST_F(MessageDeleteTest, FailedSendsAreDeletedLocallyOnly) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11, "failed",
                    MessageStatus::kSendFailed));
  Store(MakeMessage(MessageType::kC2C, true, 1001, 2, 12, "sent"));
  // Neither key tells of the failure, as C2CKey makes its message with the default status, so the
  // delete has to learn it from the stored row.
  const MessageKey failed = C2CKey(true, 1000, 1, 11);
  const MessageKey sent = C2CKey(true, 1001, 2, 12);

  // Only failed sends: nothing goes out.
  auto answer = CloudDelete({failed});
  Wait(answer);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->message, "OK");
  EXPECT_TRUE(services_->RequestsOf(kC2CCommand).empty());
  EXPECT_EQ(StatusOf(failed), MessageStatus::kDeleted);

  // With another message: only that one goes out.
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11, "failed",
                    MessageStatus::kSendFailed));
  // Another second, so that the pacing cannot refuse this delete. The failed message was stored
  // again above because the first delete had marked its row deleted.
  ++services_->sync_time;
  answer = CloudDelete({failed, sent});
  jov::standin::C2CMessageDeleteRequest request;
  ASSERT_TRUE(request.ParseFromString(Reply(kC2CCommand, kAccepted)));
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
    // "\xff" starts a protobuf tag that does not end, so it cannot be parsed. An empty body
    // carries no result and is refused with the same code. The transport case does not use its
    // body.
    std::string body;
    int code;
    const char* message;
  } kCases[] = {
      {"refused", false, MessageDeleteReply(20001, "no such message"), 20001,
       "no such message"},
      {"not protobuf", false, "\xff", common::ERR_DECODE_RESPONSE_FAILED,
       "decode response failed"},
      {"empty body", false, "", common::ERR_DECODE_RESPONSE_FAILED,
       "decode response failed"},
      {"transport", true, "", common::ERR_WAIT_ACK_TIMEOUT, "time out"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case sends a request, and a sent request counts for the pacing even when it fails, so
    // each needs its own second.
    ++services_->sync_time;
    auto answer = CloudDelete({key});
    if (c.transport)
      Fail(kC2CCommand, c.code, c.message);
    else
      Reply(kC2CCommand, c.body);
    Wait(answer);
    EXPECT_EQ(answer->runs, 1);
    EXPECT_EQ(answer->code, c.code);
    EXPECT_EQ(answer->message, c.message);
    EXPECT_EQ(StatusOf(key), MessageStatus::kSuccess);
  }
  EXPECT_TRUE(DeleteEvents().empty());
}

// ---- Group ----

TEST_F(MessageDeleteTest, GroupCloudDeleteSendsSequencesAndSelf) {
  Store(MakeMessage(MessageType::kGroup, false, 1000, 7, 1));
  Store(MakeMessage(MessageType::kGroup, false, 1001, 8, 2));
  Store(MakeMessage(MessageType::kGroup, false, 1002, 9, 3));
  auto answer = CloudDelete({GroupKey(1002, 9, 3), GroupKey(1001, 8, 2)});
  jov::standin::GroupMessageDeleteRequest request;
  ASSERT_TRUE(request.ParseFromString(Reply(kGroupCommand, kAccepted)));
  Wait(answer);
  EXPECT_EQ(answer->code, 0);

  EXPECT_EQ(request.kind(), 2u);
  EXPECT_EQ(request.messages().group_id(), kGroup);
  EXPECT_EQ(request.messages().tiny_id(), kMe);
  ASSERT_EQ(request.messages().sequences_size(), 2);
  EXPECT_EQ(request.messages().sequences(0), 8u);
  EXPECT_EQ(request.messages().sequences(1), 9u);

  EXPECT_EQ(StatusOf(GroupKey(1002, 9, 3)), MessageStatus::kDeleted);
  EXPECT_EQ(StatusOf(GroupKey(1000, 7, 1)), MessageStatus::kSuccess);
  std::shared_ptr<Message> last = WaitForLastMessage(1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->sequence, 7u);
  // One 10016 event names both sequences, instead of one event for each message.
  ASSERT_EQ(log_.Filter("10016"),
            (std::vector<std::string>{"10016 group 8 9"}));
}

// ---- Local deletes ----

TEST_F(MessageDeleteTest, LocalDeleteMarksAndRecomputesTheLastMessage) {
  Store(MakeMessage(MessageType::kGroup, false, 1000, 7, 1));
  Store(MakeMessage(MessageType::kGroup, false, 1001, 8, 2));

  // The newest: the older one becomes the last message.
  auto answer = LocalDelete(GroupKey(1001, 8, 2));
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->message, "OK");
  EXPECT_EQ(StatusOf(GroupKey(1001, 8, 2)), MessageStatus::kDeleted);
  std::shared_ptr<Message> last = WaitForLastMessage(1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->sequence, 7u);
  std::vector<std::string> events = DeleteEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "10016 group 8");
  EXPECT_EQ(events[1].rfind("10004 group_group source=10 ", 0), 0u)
      << events[1];

  // The last one left: the conversation has none.
  auto second = LocalDelete(GroupKey(1000, 7, 1));
  EXPECT_EQ(second->code, 0);
  // The first delete's event is counted, hence 2. If the second event did not come, the helper's
  // own EXPECT fails, so a null here cannot pass for an emptied conversation unnoticed.
  EXPECT_FALSE(WaitForLastMessage(2));
}

TEST_F(MessageDeleteTest, LocalDeleteAnswersTheDatabasesFailure) {
  CloseDatabase();
  auto answer = LocalDelete(GroupKey(1000, 7, 1));
  EXPECT_EQ(answer->code, common::ERR_DATABASE_FAILED);
  // Lets anything still queued run, so that the empty list below means no event was posted rather
  // than not yet delivered.
  loop_->RunUntilIdle();
  EXPECT_TRUE(DeleteEvents().empty());
}

TEST_F(MessageDeleteTest, RemovingTheRowLeavesNothing) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11));
  // Without a callback this is a different delete: the row is removed instead of marked. There is
  // nothing to Wait for, and Stored must already find no row.
  center_->DeleteLocalMessage(C2CKey(true, 1000, 1, 11));
  EXPECT_FALSE(Stored(C2CKey(true, 1000, 1, 11)));
  loop_->RunUntilIdle();
  EXPECT_TRUE(DeleteEvents().empty());
}

// ---- Endings ----

TEST_F(MessageDeleteTest, UninitAnswersWaitingDeletesAndDropsTheirReplies) {
  Store(MakeMessage(MessageType::kC2C, true, 1000, 1, 11));
  auto answer = CloudDelete({C2CKey(true, 1000, 1, 11)});
  // The request must be out before Uninit, or there would be no late reply to test.
  ASSERT_TRUE(WaitForRequest(kC2CCommand));
  center_->Uninit();
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, common::ERR_PENDING_REQUEST_ABORTED);

  // The next login's: the reply of the login that is over changes nothing.
  center_->Init();
  Reply(kC2CCommand, kAccepted);
  // Gives the late reply the chance to take effect: a second run of the callback, a deleted status
  // or an event would show below.
  Drain();
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(StatusOf(C2CKey(true, 1000, 1, 11)), MessageStatus::kSuccess);
  EXPECT_TRUE(DeleteEvents().empty());
}

TEST_F(MessageDeleteTest, DeletesWithoutStorageStillAnswer) {
  // Built by hand with the services alone, so it has no database behind it, unlike the one the
  // center uses.
  MessageDelete lone(services_);
  auto [cloud, cloud_callback] = Record<>();
  lone.DeleteCloudMessageList({C2CKey(true, 1000, 1, 11)},
                              std::move(cloud_callback));
  // The answer comes within the call, and since no request is expected at the end, the storage is
  // looked for before anything is sent.
  EXPECT_EQ(cloud->runs, 1);
  EXPECT_EQ(cloud->code, common::ERR_INTERNAL_ERROR);
  auto [local, local_callback] = Record<>();
  lone.DeleteLocalMessage(C2CKey(true, 1000, 1, 11), std::move(local_callback));
  EXPECT_EQ(local->runs, 1);
  EXPECT_EQ(local->code, common::ERR_INTERNAL_ERROR);
  lone.DeleteLocalMessage(C2CKey(true, 1000, 1, 11));
  EXPECT_TRUE(services_->requests.empty());
}

}  // namespace
}  // namespace test
}  // namespace message
}  // namespace im
