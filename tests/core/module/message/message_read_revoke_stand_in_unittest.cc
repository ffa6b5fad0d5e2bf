// Read reports and revokes end to end against the stand-in service on
// loopback: the positions the service keeps and the receipts it passes on,
// the revokes it makes and the notices it sends every member, its time
// limit and permission, and the missed revokes it lists on request.

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/module/message/message_center.h"
#include "gtest/gtest.h"
#include "message.pb.h"
#include "tests/core/module/message/message_stand_in_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/service/message_records.h"
#include "tests/service/read_revoke_service.h"

namespace im {
namespace message {
namespace {

using jov::standin::MessageRecord;
using jov_stand_in::MessageService;
using jov_stand_in::ReadRevokeService;
using test::Answered;

class MessageReadRevokeStandInTest : public test::MessageStandInTestBase {
 protected:
  // The base goes first, because the constructor below takes plain pointers out of members that
  // belong to it.
  void SetUp() override {
    MessageStandInTestBase::SetUp();
    reads_ = std::make_unique<ReadRevokeService>(
        service_.get(), login_.get(), messages_.get(), &groups_);
    groups_.SetMembers("g1", {"me", "bob"});
  }

  // The reverse order of SetUp does not apply here: reads_ is released after the base's teardown,
  // so the object still exists while that teardown runs.
  void TearDown() override {
    MessageStandInTestBase::TearDown();
    reads_.reset();
  }

  // The run count of an Answered is never reset, so each request needs a fresh one; with a used
  // one the wait would end at once. A failed assertion leaves this helper but not the calling
  // test.
  void WaitFor(const std::shared_ptr<Answered>& answered) {
    ASSERT_TRUE(loop_->RunUntil([&answered] { return answered->runs > 0; }))
        << Events();
  }

  // The records of the pushes with |sub_type| waiting for |user_id|, who
  // is not online.
  std::vector<MessageRecord> PushesOf(const std::string& user_id,
                                      uint32_t sub_type) {
    std::vector<MessageRecord> found;
    for (const MessageRecord& record :
         messages_->UnacknowledgedPushRecords(user_id)) {
      if (record.head().routing().sub_type() == sub_type)
        found.push_back(record);
    }
    return found;
  }

  // The stored status of the user's row of |kept|.
  int StoredStatus(const MessageService::StoredMessage& kept) {
    // Writes still queued are let through first, so that the select sees the latest status.
    test::WaitForWrites();
    const imbase::Value rows = test::SelectMessageRows(
        "select status from message where seq = " +
        std::to_string(kept.sequence) +
        " and rand = " + std::to_string(kept.random) + ";");
    // -1 stands for no row, or for several rows with the same seq and rand, as the query names no
    // conversation. It cannot be mistaken for the 2 or 6 the tests expect.
    if (rows.GetList().size() != 1)
      return -1;
    return static_cast<int>(
        rows.GetList()[0].FindUint64Key("status").value_or(0));
  }

  // Sends as the user and returns the service's copy, taken as the newest message of g1; nothing
  // else may be sent to the group meanwhile. The checks are EXPECT because ASSERT does not compile
  // in a function that returns a value.
  MessageService::StoredMessage SendGroup(const std::string& text) {
    std::shared_ptr<Sent> sent =
        Send(Outgoing(MessageType::kGroup, "g1", text, ++random_));
    EXPECT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
    EXPECT_EQ(sent->code, 0) << sent->message;
    WaitUntilEverythingAcknowledged();
    return messages_->GroupMessagesOf("g1").back();
  }

  // Built from the service's copy, not from a sent message, so it can also name a message of bob's
  // that the user received.
  MessageKey GroupKey(const MessageService::StoredMessage& kept) {
    MessageKey key;
    key.message_type = MessageType::kGroup;
    key.sender_user_id = kept.sender;
    key.group_id = "g1";
    key.sequence = kept.sequence;
    key.random = kept.random;
    key.client_time = kept.client_time;
    key.server_time = kept.server_time;
    return key;
  }

  std::unique_ptr<ReadRevokeService> reads_;
  // Raised before each group send, so the first uses 101. Distinct values keep the lookup by seq
  // and rand in StoredStatus unambiguous.
  uint64_t random_ = 100;
};

TEST_F(MessageReadRevokeStandInTest, ReadPositionsReachTheServiceAndThePeer) {
  const MessageService::StoredMessage kept = messages_->SendC2CAs(
      "bob", "me", MessageRecord());
  WaitUntilEverythingAcknowledged();

  auto answered = std::make_shared<Answered>();
  center_->SetC2CMessageRead("bob", kept.server_time, test::RecordAnswer(answered));
  WaitFor(answered);
  EXPECT_EQ(answered->code, 0) << answered->message;
  EXPECT_EQ(reads_->C2CReadTimeOf("me", "bob"), kept.server_time);
  // Reading up to the server time of bob's one message leaves nothing unread, hence unread=0.
  EXPECT_EQ(log_.Filter("10006"),
            std::vector<std::string>{
                "10006 bob(" + std::to_string(login_->TinyIdOf("bob")) +
                ") read=" + std::to_string(kept.server_time) + " unread=0"});
  // Bob hears that the user read up to then.
  const std::vector<MessageRecord> receipts =
      PushesOf("bob", jov_stand_in::kSubTypeReceiptNotice);
  ASSERT_EQ(receipts.size(), 1u);
  jov::standin::ReceiptNotice receipt;
  ASSERT_TRUE(jov_stand_in::ParseNotice(receipts[0], &receipt));
  EXPECT_EQ(receipt.reader_tiny_id(), login_->TinyIdOf("me"));
  ASSERT_EQ(receipt.receipts_size(), 1);
  EXPECT_EQ(receipt.receipts(0).receipt_time(), kept.server_time);

  // Group positions; a group the user left, or one gone, still counts.
  groups_.SetMembers("g2", {"bob"});
  // The user is in g1, not in g2, and "gone" was never given members. The caller gets code 0 and
  // one 10017 event in each case.
  struct Case {
    const char* group;
    uint64_t sequence;
  } cases[] = {{"g1", 3}, {"g2", 4}, {"gone", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    answered = std::make_shared<Answered>();
    center_->SetGroupMessageRead(c.group, c.sequence, test::RecordAnswer(answered));
    WaitFor(answered);
    EXPECT_EQ(answered->code, 0) << answered->message;
    EXPECT_EQ(log_.Count("10017 " + std::string(c.group) + " " +
                         std::to_string(c.sequence)),
              1u);
  }
  EXPECT_EQ(reads_->GroupReadSequenceOf("me", "g1"), 3u);
  // Success was reported for g2 as well, yet the service holds no position there for someone who
  // is not a member.
  EXPECT_FALSE(reads_->GroupReadSequenceOf("me", "g2").has_value());
}

TEST_F(MessageReadRevokeStandInTest, RevokesReachTheServiceAndEveryMember) {
  // One-to-one.
  std::shared_ptr<Sent> sent =
      Send(Outgoing(MessageType::kC2C, "bob", "oops", 7));
  ASSERT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
  ASSERT_EQ(sent->code, 0) << sent->message;
  auto answered = std::make_shared<Answered>();
  center_->RevokeMessage(sent->value()->GetMessageKey(), test::RecordAnswer(answered));
  WaitFor(answered);
  EXPECT_EQ(answered->code, 0) << answered->message;
  const MessageService::StoredMessage c2c = messages_->C2CMessagesOf("bob")[0];
  EXPECT_TRUE(c2c.revoked);
  const std::vector<MessageRecord> notices =
      PushesOf("bob", jov_stand_in::kSubTypeRevokeNotice);
  ASSERT_EQ(notices.size(), 1u);
  jov::standin::RevokeNotice notice;
  ASSERT_TRUE(jov_stand_in::ParseNotice(notices[0], &notice));
  ASSERT_EQ(notice.c2c_size(), 1);
  EXPECT_EQ(notice.c2c(0).sender_tiny_id(), login_->TinyIdOf("me"));
  EXPECT_EQ(notice.c2c(0).receiver_tiny_id(), login_->TinyIdOf("bob"));
  EXPECT_EQ(notice.c2c(0).sequence(), c2c.sequence);
  EXPECT_EQ(notice.c2c(0).random(), c2c.random);
  // The answer may come before the row is updated, so the status is polled until it turns 6; a
  // message not revoked has 2.
  ASSERT_TRUE(loop_->RunUntil([&] { return StoredStatus(c2c) == 6; }));

  // Group: every member is told, the revoker too.
  const MessageService::StoredMessage group = SendGroup("oops too");
  answered = std::make_shared<Answered>();
  center_->RevokeMessage(GroupKey(group), test::RecordAnswer(answered));
  WaitFor(answered);
  EXPECT_EQ(answered->code, 0) << answered->message;
  EXPECT_TRUE(messages_->GroupMessagesOf("g1").back().revoked);
  // Bob is offline and acknowledges nothing, so the one-to-one notice from above is still waiting:
  // 1 + 1 = 2.
  EXPECT_EQ(PushesOf("bob", jov_stand_in::kSubTypeRevokeNotice).size(), 2u);
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
      << Events();
  // The exact list also shows that the one-to-one revoke logged no such event, and that the group
  // revoke was announced once to its own revoker.
  EXPECT_EQ(log_.Filter("revoked"),
            std::vector<std::string>{
                "revoked group g1 seq=" + std::to_string(group.sequence) +
                " rand=" + std::to_string(group.random)});
  // Read once without polling: the status write must be queued by the time the event is logged.
  EXPECT_EQ(StoredStatus(group), 6);
}

TEST_F(MessageReadRevokeStandInTest, TheServiceRefusesOldAndOthersMessages) {
  const MessageService::StoredMessage old = SendGroup("old");
  // With a limit of zero even a message sent a moment ago is too old, so the test need not wait.
  reads_->SetRevokeTimeLimit(std::chrono::seconds(0));
  auto answered = std::make_shared<Answered>();
  center_->RevokeMessage(GroupKey(old), test::RecordAnswer(answered));
  WaitFor(answered);
  EXPECT_EQ(answered->code, 10031);
  // The text is fixed: it speaks of 2 minutes although the limit is zero here.
  EXPECT_EQ(answered->message, "Time limit exceed, 2 minutes as default");
  // Put back so that the next refusal can come from the missing permission and not from the time
  // limit.
  reads_->SetRevokeTimeLimit(ReadRevokeService::kDefaultRevokeTimeLimit);

  std::optional<MessageService::StoredMessage> bobs =
      messages_->SendGroupAs("bob", "g1", MessageRecord());
  ASSERT_TRUE(bobs);
  WaitUntilEverythingAcknowledged();
  answered = std::make_shared<Answered>();
  center_->RevokeMessage(GroupKey(*bobs), test::RecordAnswer(answered));
  WaitFor(answered);
  EXPECT_EQ(answered->code, ReadRevokeService::kNoPermissionCode);

  // Covers both the user's old message and bob's: neither refusal may leave a mark at the service
  // or in the local rows.
  for (const MessageService::StoredMessage& kept :
       messages_->GroupMessagesOf("g1")) {
    EXPECT_FALSE(kept.revoked);
    EXPECT_EQ(StoredStatus(kept), 2);
  }
  EXPECT_TRUE(PushesOf("bob", jov_stand_in::kSubTypeRevokeNotice).empty());
}

TEST_F(MessageReadRevokeStandInTest, MissedGroupRevokesAreListedOnRequest) {
  std::optional<MessageService::StoredMessage> bobs =
      messages_->SendGroupAs("bob", "g1", MessageRecord());
  ASSERT_TRUE(bobs);
  WaitUntilEverythingAcknowledged();
  // Revoked while the user was away: no notice came.
  const uint32_t revoke_time = bobs->server_time + 1;
  // Marks the message at the service alone, so the local row can learn of it through the request
  // below. The message is named by its order, not its sequence.
  ASSERT_TRUE(messages_->MarkRevoked(bobs->order, revoke_time));

  // The range must contain the revoke time: for a server time of 1000 the revoke is at 1001 and
  // the range runs from 991 to 1011.
  center_->SynchronizeGroupRevokeMessage("g1", revoke_time - 10,
                                         revoke_time + 10);
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
      << Events();
  EXPECT_EQ(log_.Filter("10016"),
            std::vector<std::string>{"10016 g1 " +
                                     std::to_string(bobs->sequence)});
  ASSERT_TRUE(loop_->RunUntil([&] { return StoredStatus(*bobs) == 6; }));
}

}  // namespace
}  // namespace message
}  // namespace im
