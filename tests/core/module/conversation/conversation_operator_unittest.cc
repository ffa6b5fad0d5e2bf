// Pin, delete and draft through the manager, with the service's replies
// given by the test.

#include "core/module/conversation/conversation_operator.h"

#include <stdint.h>

#include <memory>
#include <string>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "tests/core/module/conversation/conversation_test_support.h"

namespace im {
namespace conversation {
namespace test {
namespace {

using im::test::wire::Cat;
using im::test::wire::S;
using im::test::wire::V;

// These tests drive the conversation manager's pin, delete and draft calls and check the answer,
// the request sent, the stored row and what the observer heard. Pin and delete go to the service:
// a test starts the call, waits for the request, reads its body, then supplies the reply, and only
// then looks at the answer. The draft tests need no service reply. Rows are inserted directly into
// storage beforehand, and the replies carry a result code in field 1001 and a text in 1002, apart
// from the transport's own code.
constexpr char kPinCommand[] = "Recentcontact.Top_PB";
constexpr char kDeleteCommand[] = "Recentcontact.Delete_PB";
constexpr uint64_t kPin = Conversation::kPlaceHeadBit;

class ConversationOperatorTest : public ConversationTest {
 protected:
  // Returns without waiting, so the caller can inspect the state while the request is still open.
  // The answer is shared because the callback may run long after this method has returned.
  std::shared_ptr<Answer<>> Pin(const ConversationKey& key, bool pin) {
    auto answer = std::make_shared<Answer<>>();
    manager_->PinConversation(key, pin, Record(answer));
    return answer;
  }
  std::shared_ptr<Answer<>> Delete(const ConversationKey& key, bool clear) {
    auto answer = std::make_shared<Answer<>>();
    manager_->DeleteConversation(key, clear, Record(answer));
    return answer;
  }
  // Unlike Pin and Delete, this runs the loop until the answer is in, so callers can read the code
  // at once. A null |text| passes no draft at all, while "" passes a draft with empty text;
  // DraftRules uses both.
  std::shared_ptr<Answer<>> Draft(const ConversationKey& key,
                                  const char* text) {
    std::unique_ptr<DraftMessage> draft;
    if (text) {
      draft = std::make_unique<DraftMessage>();
      draft->custom_info = text;
    }
    auto answer = std::make_shared<Answer<>>();
    manager_->SetDraftMessage(key, std::move(draft), Record(answer));
    EXPECT_TRUE(RunUntil([answer] { return answer->runs > 0; }));
    return answer;
  }
  // The body of the last request of |command|, parsed.
  std::unique_ptr<basic::CPBMessageDecoder> LastBody(const char* command) {
    // Newest first, so requests of other commands sent later are skipped and earlier ones of the
    // same command are not picked up.
    for (auto it = services_->sent.rbegin(); it != services_->sent.rend();
         ++it) {
      if (it->command != command)
        continue;
      auto body = std::make_unique<basic::CPBMessageDecoder>();
      EXPECT_TRUE(body->Decode(it->body.data(), it->body.size()));
      return body;
    }
    ADD_FAILURE() << "no " << command;
    return nullptr;
  }
  // |code| is the transport's result; the service's own verdict goes inside |body|. The reply goes
  // to the newest request of whatever command, so wait with Sent first and have no other request
  // follow.
  void ReplyLast(int code, const std::string& body) {
    services_->Answer(services_->sent.size() - 1, code, code ? "failed" : "",
                      body);
  }
  // The count covers the whole test, not just the latest call: a second request of the same
  // command needs |count| 2, or an earlier one satisfies the wait.
  bool Sent(const char* command, size_t count) {
    return RunUntil([this, command, count] {
      return services_->CountSent(command) >= count;
    });
  }
};

TEST_F(ConversationOperatorTest, KeysWithoutTypeOrIdAreRefused) {
  // Two keys lack an id; the third has one, but its type is the zero value.
  for (const ConversationKey& key :
       {C2CKey(""), GroupKey(""), ConversationKey(ConversationType{}, "bob")}) {
    // The code is read without running the loop, so the refusal has to be given before the call
    // returns.
    EXPECT_EQ(Pin(key, true)->code, common::ERR_INVALID_PARAMETERS);
    EXPECT_EQ(Delete(key, false)->code, common::ERR_INVALID_PARAMETERS);
    EXPECT_EQ(Draft(key, "x")->code, common::ERR_INVALID_PARAMETERS);
  }
  EXPECT_TRUE(services_->sent.empty());
  EXPECT_EQ(observer_->Count("deleted"), 0u);
}

TEST_F(ConversationOperatorTest, PinAsksTheServiceFirst) {
  InsertRow(ConversationType::kC2C, "bob", 3);
  // The pin is a bit inside active_time: this row is pinned with order 4.
  InsertRow(ConversationType::kGroup, "g1", kPin | 4);

  auto missing = Pin(C2CKey("nobody"), true);
  ASSERT_TRUE(RunUntil([missing] { return missing->runs > 0; }));
  EXPECT_EQ(missing->code, common::ERR_INVALID_CONVERSATION);
  EXPECT_EQ(missing->message, "conversation not exists");
  auto already = Pin(GroupKey("g1"), true);
  ASSERT_TRUE(RunUntil([already] { return already->runs > 0; }));
  EXPECT_EQ(already->code, 0);
  EXPECT_EQ(already->message, "");
  // Neither a missing conversation nor one already in the wanted state costs a request.
  EXPECT_TRUE(services_->sent.empty());

  // The record did not learn bob's tiny id: it is converted for the request.
  auto pin = Pin(C2CKey("bob"), true);
  ASSERT_TRUE(Sent(kPinCommand, 1));
  auto body = LastBody(kPinCommand);
  EXPECT_EQ(body->GetUInt64(1), kSelfTinyID);
  EXPECT_EQ(body->GetUInt64(2), 1u);
  ASSERT_EQ(body->GetRepeatSubMessageCount(3), 1u);
  EXPECT_EQ(body->GetRepeatSubMessage(3, 0)->GetUInt64(1), 1u);
  EXPECT_EQ(body->GetRepeatSubMessage(3, 0)->GetUInt64(2), kBobTinyID);
  // Still unanswered: the pin waits for the service's reply.
  EXPECT_EQ(pin->runs, 0);
  ReplyLast(0, V(1001, 0));
  EXPECT_EQ(pin->code, 0);
  EXPECT_EQ(pin->message, "OK");
  Advance(500);
  Settle();
  // With the pin bit set the value is at least kPin, whatever order the lower bits hold.
  EXPECT_GE(Rows()["c2c_bob"].FindUint64Key("active_time").value_or(0), kPin);
  ASSERT_TRUE(observer_->Last("changed"));
  EXPECT_TRUE(observer_->Last("changed")->records[0]->IsPlaceHead());

  // A refusal leaves the pin as it was, whatever the code.
  for (int code : {10010, 10007, 70001}) {
    // Taken afresh in each round so that the wait is for this round's request and not an earlier
    // one.
    const size_t before = services_->CountSent(kPinCommand);
    auto unpin = Pin(GroupKey("g1"), false);
    ASSERT_TRUE(Sent(kPinCommand, before + 1));
    ReplyLast(0, Cat({V(1001, code), S(1002, "refused")}));
    EXPECT_EQ(unpin->code, code);
    EXPECT_EQ(unpin->message, "refused");
    EXPECT_TRUE(Load(GroupKey("g1"))->IsPlaceHead());
  }
  const size_t before = services_->CountSent(kPinCommand);
  auto lost = Pin(GroupKey("g1"), false);
  ASSERT_TRUE(Sent(kPinCommand, before + 1));
  ReplyLast(common::ERR_WAIT_ACK_TIMEOUT, "");
  EXPECT_EQ(lost->code, common::ERR_WAIT_ACK_TIMEOUT);

  // Bob is pinned by now, so unpinning him does need a request, and his id has to be converted
  // again for it.
  services_->user_ids.clear();
  auto unknown = Pin(C2CKey("bob"), false);
  ASSERT_TRUE(RunUntil([unknown] { return unknown->runs > 0; }));
  EXPECT_EQ(unknown->code, common::ERR_CONVERT_USER_ID_FAILED);
}

TEST_F(ConversationOperatorTest, DeleteRemovesAtOnceAndPutsBackOnFailure) {
  InsertRow(ConversationType::kC2C, "bob", 7, 2);
  InsertRow(ConversationType::kGroup, "g1", 8);
  InsertRow(ConversationType::kGroup, "g2", 9);

  // A group the user left counts as deleted.
  auto left = Delete(GroupKey("g1"), false);
  ASSERT_TRUE(Sent(kDeleteCommand, 1));
  // Reported before the service has replied.
  EXPECT_EQ(observer_->Count("deleted"), 1u);
  auto body = LastBody(kDeleteCommand);
  EXPECT_EQ(body->GetUInt64(2), 2u);
  // A group is named by its id in field 4, a one-to-one peer by tiny id in field 3, never both.
  // Field 5 carries |clear|.
  EXPECT_EQ(body->GetStr(4), "g1");
  EXPECT_FALSE(body->Has(3));
  EXPECT_EQ(body->GetUInt64(5), 0u);
  ReplyLast(0, Cat({V(1001, 10007), S(1002, "not a member")}));
  EXPECT_EQ(left->code, 0);
  EXPECT_EQ(left->message, "OK");

  // A one-to-one delete the service refuses: put back as it was.
  auto refused = Delete(C2CKey("bob"), true);
  ASSERT_TRUE(Sent(kDeleteCommand, 2));
  body = LastBody(kDeleteCommand);
  EXPECT_EQ(body->GetUInt64(3), kBobTinyID);
  EXPECT_FALSE(body->Has(4));
  EXPECT_EQ(body->GetUInt64(5), 1u);
  Settle();
  // The row is already gone from storage while the request is open.
  EXPECT_EQ(Rows().count("c2c_bob"), 0u);
  ReplyLast(0, Cat({V(1001, 70001), S(1002, "no")}));
  EXPECT_EQ(refused->code, 70001);
  Settle();
  std::map<std::string, imbase::Value> rows = Rows();
  ASSERT_EQ(rows.count("c2c_bob"), 1u);
  // 7 and 2 are the order and unread count the row was inserted with, so the whole row is
  // restored, not an empty one made.
  EXPECT_EQ(rows["c2c_bob"].FindUint64Key("active_time"), 7u);
  EXPECT_EQ(rows["c2c_bob"].FindUint64Key("msg_unread"), 2u);
  EXPECT_EQ(observer_->Last("new")->keys,
            (std::vector<std::string>{"c2c_bob"}));
  EXPECT_EQ(rows.count("group_g1"), 0u);

  // A peer whose id does not convert: 6011, and put back too.
  services_->user_ids.clear();
  auto unknown = Delete(C2CKey("bob"), false);
  ASSERT_TRUE(RunUntil([unknown] { return unknown->runs > 0; }));
  EXPECT_EQ(unknown->code, common::ERR_CONVERT_USER_ID_FAILED);
  EXPECT_EQ(unknown->message, "invalid conversation id");
  Settle();
  EXPECT_EQ(Rows().count("c2c_bob"), 1u);

  // The transport's failure likewise.
  auto lost = Delete(GroupKey("g2"), false);
  // The third request, after those for g1 and bob: the delete whose id did not convert was
  // answered without a reply.
  ASSERT_TRUE(Sent(kDeleteCommand, 3));
  ReplyLast(common::ERR_REQUEST_INTERRUPTED, "");
  EXPECT_EQ(lost->code, common::ERR_REQUEST_INTERRUPTED);
  Settle();
  EXPECT_EQ(Rows().count("group_g2"), 1u);
}

TEST_F(ConversationOperatorTest, DraftRules) {
  InsertRow(ConversationType::kC2C, "bob", 5);
  InsertRow(ConversationType::kC2C, "carol", 6);
  // A new login, which learns the table's order keys.
  manager_->Uninit();
  manager_->Init();
  services_->now_ms = 1700000123000ull;

  // Nothing to clear.
  EXPECT_EQ(Draft(C2CKey("bob"), nullptr)->code, 0);
  // Text moves the conversation up, stamped with the server's time.
  EXPECT_EQ(Draft(C2CKey("bob"), "hello")->code, 0);
  std::unique_ptr<Conversation> bob = Load(C2CKey("bob"));
  ASSERT_TRUE(bob->draft_message);
  EXPECT_EQ(bob->draft_message->custom_info, "hello");
  // The clock's 1700000123000 ms in whole seconds.
  EXPECT_EQ(bob->draft_message->edit_time, 1700000123u);
  // Carol's 6 was the highest order in the table, so bob, who had 5, has to pass it.
  EXPECT_GT(bob->active_time, 6u);
  // Lets the change report of "hello" arrive before the count is taken; otherwise it could be
  // mistaken for one caused by the repeat.
  Advance(500);
  const size_t changes = observer_->Count("changed");
  // The same draft again stores and reports nothing.
  auto same = std::make_unique<DraftMessage>();
  // Built by hand because Draft leaves edit_time unset; here both text and time match what is
  // stored.
  same->custom_info = "hello";
  same->edit_time = 1700000123;
  auto answer = std::make_shared<Answer<>>();
  manager_->SetDraftMessage(C2CKey("bob"), std::move(same), Record(answer));
  ASSERT_TRUE(RunUntil([answer] { return answer->runs > 0; }));
  Advance(500);
  EXPECT_EQ(observer_->Count("changed"), changes);
  // Empty text clears without moving.
  const uint64_t order = Load(C2CKey("bob"))->active_time;
  EXPECT_EQ(Draft(C2CKey("bob"), "")->code, 0);
  EXPECT_EQ(Load(C2CKey("bob"))->active_time, order);
  // Too large to store: refused, the stored draft kept.
  EXPECT_EQ(Draft(C2CKey("carol"), "kept")->code, 0);
  // The text alone fills the limit, leaving no room for anything stored with it.
  std::string huge(ConversationContentCodec::kMaxContentSize, 'x');
  EXPECT_EQ(Draft(C2CKey("carol"), huge.c_str())->code,
            common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(Load(C2CKey("carol"))->draft_message->custom_info, "kept");
  // A draft for a conversation not stored makes it.
  EXPECT_EQ(Draft(C2CKey("dave"), "hi")->code, 0);
  Settle();
  EXPECT_EQ(Rows().count("c2c_dave"), 1u);
  // The draft is read back from storage.
  manager_->Uninit();
  manager_->Init();
  EXPECT_EQ(Load(C2CKey("dave"))->draft_message->custom_info, "hi");
}

TEST_F(ConversationOperatorTest, LogoutAnswersWaitingOperations) {
  InsertRow(ConversationType::kGroup, "g1", 4);
  // Pin comes first: the delete removes the row at once, and a pin after it would find no
  // conversation.
  auto pin = Pin(GroupKey("g1"), true);
  auto remove = Delete(GroupKey("g1"), false);
  ASSERT_TRUE(Sent(kDeleteCommand, 1));
  ASSERT_TRUE(Sent(kPinCommand, 1));
  manager_->Uninit();
  // Read straight after Uninit, which must therefore answer both callbacks before it returns.
  EXPECT_EQ(pin->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(remove->code, common::ERR_PENDING_REQUEST_ABORTED);
  manager_->Init();
  // Late replies change nothing, and answer nobody twice.
  for (size_t i = 0; i < services_->sent.size(); ++i)
    services_->Answer(i, 0, "", V(1001, 70001));
  Settle();
  EXPECT_EQ(pin->runs, 1);
  EXPECT_EQ(remove->runs, 1);
  EXPECT_EQ(Rows().count("group_g1"), 0u);
  EXPECT_EQ(observer_->Count("new"), 0u);
}

}  // namespace
}  // namespace test
}  // namespace conversation
}  // namespace im
