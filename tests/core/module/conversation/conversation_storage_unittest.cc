// ConversationStorage over a real "im.db" on the test's loop: order keys,
// pages, reads by key, writes, and what failures answer.

#include "core/module/conversation/conversation_storage.h"

#include <stdint.h>

#include <algorithm>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/module/conversation/conversation_test_support.h"

namespace im {
namespace conversation {
namespace test {
namespace {

// An order key, kept in active_time, is a running counter with this bit set on top for a pinned
// conversation. Any pinned key is therefore larger than any unpinned one: kPin | 5 sorts above 10.
// The tests write expected keys as kPin | n to check both parts at once.
constexpr uint64_t kPin = Conversation::kPlaceHeadBit;

using ResultAnswer = Answer<>;
using RecordAnswer = Answer<std::shared_ptr<Conversation>>;
using ListAnswer = Answer<ConversationList>;
using PageAnswer = Answer<ConversationList, uint64_t, bool>;
using SumAnswer = Answer<uint64_t>;

// Runs a ConversationStorage directly, without going through the manager. The helpers make its
// asynchronous calls look synchronous: each creates an answer, hands it over through Record and
// lets Wait run the loop until it has been filled. InsertRow and Rows work on the table itself, so
// tests can plant rows the storage would not write and check what was really stored.
class ConversationStorageTest : public ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    // A storage of its own, beside the manager's.
    storage_ = std::make_unique<ConversationStorage>(services_);
  }
  void TearDown() override {
    // The storage was built on services_, so it goes before the base class takes its fixtures
    // down.
    storage_.reset();
    ConversationTest::TearDown();
  }

  // Init, then waits until the counter is known.
  void InitStorage() {
    // Operations asked before the counter has been read from the table are held back. Tests about
    // that waiting call Init themselves and skip the Settle.
    storage_->Init();
    Settle();
  }

  template <typename A>
  std::shared_ptr<A> Wait(std::shared_ptr<A> answer) {
    // This is an EXPECT, so after a timeout the caller gets an answer with runs still 0 and its
    // own checks fail as well.
    EXPECT_TRUE(RunUntil([answer] { return answer->runs > 0; }));
    return answer;
  }

  std::shared_ptr<ResultAnswer> Insert(const ConversationList& list) {
    auto answer = std::make_shared<ResultAnswer>();
    // The storage writes the new order key into the records passed in, so tests read active_time
    // from their own pointers afterwards.
    storage_->InsertConversation(list, Record(answer));
    return Wait(answer);
  }
  std::shared_ptr<ResultAnswer> Update(std::shared_ptr<Conversation> record,
                                       bool renew) {
    auto answer = std::make_shared<ResultAnswer>();
    // With renew the record gets the next counter value and keeps its pin bit; without it the key
    // stays as it is.
    storage_->UpdateConversation(record, renew, Record(answer));
    return Wait(answer);
  }
  std::shared_ptr<PageAnswer> Page(uint64_t order_key, uint32_t count) {
    auto answer = std::make_shared<PageAnswer>();
    // Rows come in descending key order, strictly below order_key, with 0 meaning from the top.
    // The answer carries the list, the key to pass for the next page, and whether the list is
    // finished.
    storage_->GetConversationList(order_key, count, Record(answer));
    return Wait(answer);
  }
  std::shared_ptr<RecordAnswer> Read(const ConversationKey& key) {
    auto answer = std::make_shared<RecordAnswer>();
    // A key without a row answers code 0 and a null record, so callers have to check both.
    storage_->GetConversation(key, Record(answer));
    return Wait(answer);
  }
  std::shared_ptr<SumAnswer> Sum() {
    auto answer = std::make_shared<SumAnswer>();
    storage_->GetTotalUnreadMessageCount(Record(answer));
    return Wait(answer);
  }

  static std::vector<std::string> Keys(const ConversationList& list) {
    std::vector<std::string> keys;
    for (const std::shared_ptr<Conversation>& conversation : list)
      keys.push_back(conversation->GetConversationKey().ToString());
    return keys;
  }

  std::unique_ptr<ConversationStorage> storage_;
};

// One counter serves pinned and unpinned records alike: bob takes 1, the group 2, and the group's
// renewal 3. Carol's 4 shows that Uninit and a new Init do not start the count over.
TEST_F(ConversationStorageTest, OrderKeysCountUpAndKeepThePinBit) {
  InitStorage();
  auto bob = MakeConversation(ConversationType::kC2C, "bob");
  auto group = MakeConversation(ConversationType::kGroup, "g1");
  group->SetPlaceHead(true);
  EXPECT_EQ(Insert({bob})->code, 0);
  EXPECT_EQ(bob->active_time, 1u);
  EXPECT_EQ(Insert({group})->code, 0);
  EXPECT_EQ(group->active_time, kPin | 2);
  // Renewing the pinned one moves it above every other, still pinned.
  EXPECT_EQ(Update(group, true)->code, 0);
  EXPECT_EQ(group->active_time, kPin | 3);
  EXPECT_EQ(Update(bob, false)->code, 0);
  EXPECT_EQ(bob->active_time, 1u);
  // The row is checked as well as the record, since a key renewed only in memory would be lost at
  // the next read.
  EXPECT_EQ(Rows()["group_g1"].FindUint64Key("active_time"), kPin | 3);

  // The next user's empty table: the counter goes on.
  storage_->Uninit();
  InitStorage();
  auto carol = MakeConversation(ConversationType::kC2C, "carol");
  EXPECT_EQ(Insert({carol})->code, 0);
  EXPECT_EQ(carol->active_time, 4u);
}

TEST_F(ConversationStorageTest, KeysWaitForTheTablesHighestKey) {
  InsertRow(ConversationType::kC2C, "bob", 40);
  // The highest counter, 41, sits under a pin bit. That bit must be masked off before counting on:
  // 42 is right, while kPin | 42 would make carol pinned without anyone asking.
  InsertRow(ConversationType::kGroup, "g1", kPin | 41);
  // Asked before the counter is known: the key comes after the table's.
  storage_->Init();
  auto carol = MakeConversation(ConversationType::kC2C, "carol");
  auto answer = std::make_shared<ResultAnswer>();
  storage_->InsertConversation({carol}, Record(answer));
  ASSERT_TRUE(RunUntil([answer] { return answer->runs > 0; }));
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(carol->active_time, 42u);
  EXPECT_EQ(storage_->max_order_sequence_for_testing(), 42u);
}

TEST_F(ConversationStorageTest, PagesGoOnPastRowsThatAreNotConversations) {
  InitStorage();
  InsertRow(ConversationType::kC2C, "a", 10);
  InsertRow(ConversationType::kC2C, "b", 9);
  // 7 is not a known conversation type, so this row can be read but not turned into a
  // conversation.
  InsertRow(static_cast<ConversationType>(7), "bad", 8);
  InsertRow(ConversationType::kGroup, "c", 7);
  InsertRow(ConversationType::kC2C, "d", kPin | 5);

  // The keys in descending order are d (kPin | 5), a (10), b (9), bad (8) and c (7). The first
  // page takes d and a, and 10, the key of its last row, is where the next one goes on.
  auto first = Page(0, 2);
  EXPECT_EQ(Keys(std::get<0>(first->results)),
            (std::vector<std::string>{"c2c_d", "c2c_a"}));
  EXPECT_EQ(std::get<1>(first->results), 10u);
  EXPECT_FALSE(std::get<2>(first->results));
  // The bad row ends this page without ending the list.
  auto second = Page(10, 2);
  EXPECT_EQ(Keys(std::get<0>(second->results)),
            (std::vector<std::string>{"c2c_b"}));
  // The next key is that of the bad row, not of b. Going on from 9 would read the bad row again.
  EXPECT_EQ(std::get<1>(second->results), 8u);
  EXPECT_FALSE(std::get<2>(second->results));
  // Only one row lies below 8, fewer than the two asked for, and that is what marks the list
  // finished. The judgement rests on rows read, not on conversations returned.
  auto third = Page(8, 2);
  EXPECT_EQ(Keys(std::get<0>(third->results)),
            (std::vector<std::string>{"group_c"}));
  EXPECT_TRUE(std::get<2>(third->results));
  // Exactly the count left: not finished, then an empty last page.
  auto exact = Page(10, 3);
  EXPECT_FALSE(std::get<2>(exact->results));
  auto last = Page(7, 3);
  EXPECT_TRUE(std::get<0>(last->results).empty());
  EXPECT_EQ(std::get<1>(last->results), 0u);
  EXPECT_TRUE(std::get<2>(last->results));
}

TEST_F(ConversationStorageTest, ReadsByKeyInBatchesOfFifty) {
  InitStorage();
  std::vector<ConversationKey> keys;
  for (int i = 0; i < 120; ++i) {
    keys.push_back(C2CKey("u" + std::to_string(i)));
    // Rows exist for u0, u40 and u80 only; the other 117 keys find nothing and are simply absent
    // from the result.
    if (i % 40 == 0)
      InsertRow(ConversationType::kC2C, "u" + std::to_string(i), i + 1);
  }
  // Taken as a baseline, so that only the statements of the call below are counted.
  const size_t before = services_->CountStatements("select * from session");
  auto answer = std::make_shared<ListAnswer>();
  storage_->GetConversations(keys, Record(answer));
  Wait(answer);
  // However many batches are needed, the caller is answered once, with the results put together.
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->message, "OK");
  EXPECT_EQ(std::get<0>(answer->results).size(), 3u);
  // 120 keys make batches of 50, 50 and 20, hence three statements.
  EXPECT_EQ(services_->CountStatements("select * from session") - before, 3u);
}

TEST_F(ConversationStorageTest, FailedReadsAreFailures) {
  InitStorage();
  InsertRow(ConversationType::kC2C, "bob", 1, 4);
  // Set only after Init and InsertRow, so the counter is known and the row exists; from here on
  // every select fails.
  services_->failing_prefixes = {"select"};

  auto single = Read(C2CKey("bob"));
  EXPECT_EQ(single->code, common::ERR_DATABASE_FAILED);
  EXPECT_FALSE(std::get<0>(single->results));

  auto by_keys = std::make_shared<ListAnswer>();
  storage_->GetConversations({C2CKey("bob")}, Record(by_keys));
  EXPECT_EQ(Wait(by_keys)->code, common::ERR_DATABASE_FAILED);

  auto pinned = std::make_shared<ListAnswer>();
  storage_->GetPinConversations(Record(pinned));
  EXPECT_EQ(Wait(pinned)->code, common::ERR_DATABASE_FAILED);

  auto page = Page(0, 5);
  EXPECT_EQ(page->code, common::ERR_DATABASE_FAILED);
  // A failed page also says finished, so a caller that pages until the end stops instead of asking
  // forever.
  EXPECT_TRUE(std::get<2>(page->results));

  EXPECT_EQ(Sum()->code, common::ERR_DATABASE_FAILED);

  // And a read that finds nothing is not a failure.
  services_->failing_prefixes.clear();
  auto missing = Read(C2CKey("nobody"));
  EXPECT_EQ(missing->code, 0);
  EXPECT_FALSE(std::get<0>(missing->results));
}

TEST_F(ConversationStorageTest, RowsReadBackWithEveryColumn) {
  InitStorage();
  auto group = MakeConversation(ConversationType::kGroup, "g1");
  group->unread_message_count = 3;
  group->group_latest_sequence = 12;
  group->group_read_sequence = 9;
  group->message_revoke_timestamp = 77;
  group->group_name = "Team";
  group->draft_message = std::make_unique<DraftMessage>();
  group->draft_message->custom_info = "draft";
  group->draft_message->edit_time = 5;
  ConversationGroupAtInfo at_info;
  at_info.at_types = {GroupAtType::kAtMe};
  at_info.at_message_sequence = 11;
  group->group_at_info_list.push_back(at_info);
  auto bob = MakeConversation(ConversationType::kC2C, "bob");
  bob->c2c_read_timestamp = 100;
  bob->c2c_receipt_timestamp = 90;
  // Both records go in with one call and get their keys in list order: the group 1, bob 2.
  EXPECT_EQ(Insert({group, bob})->code, 0);

  // The answer is kept in a variable because stored below is a reference into its results.
  auto read = Read(GroupKey("g1"));
  const std::shared_ptr<Conversation>& stored = std::get<0>(read->results);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->unread_message_count, 3u);
  EXPECT_EQ(stored->group_latest_sequence, 12u);
  EXPECT_EQ(stored->group_read_sequence, 9u);
  EXPECT_EQ(stored->message_revoke_timestamp, 77u);
  EXPECT_EQ(stored->group_name, "Team");
  EXPECT_EQ(stored->active_time, 1u);
  ASSERT_TRUE(stored->draft_message);
  EXPECT_EQ(stored->draft_message->custom_info, "draft");
  ASSERT_EQ(stored->group_at_info_list.size(), 1u);
  EXPECT_EQ(stored->group_at_info_list[0].at_message_sequence, 11u);
  auto c2c = std::get<0>(Read(C2CKey("bob"))->results);
  ASSERT_TRUE(c2c);
  EXPECT_EQ(c2c->c2c_read_timestamp, 100u);
  EXPECT_EQ(c2c->c2c_receipt_timestamp, 90u);
  EXPECT_EQ(c2c->active_time, 2u);
}

TEST_F(ConversationStorageTest, ContentTooLargeKeepsWhatWasStored) {
  InitStorage();
  auto bob = MakeConversation(ConversationType::kC2C, "bob");
  bob->draft_message = std::make_unique<DraftMessage>();
  bob->draft_message->custom_info = "kept";
  EXPECT_EQ(Insert({bob})->code, 0);

  bob->unread_message_count = 6;
  // The limit is on the encoded content as a whole, so a draft text of that length alone is
  // already too much.
  bob->draft_message->custom_info.assign(
      ConversationContentCodec::kMaxContentSize, 'x');
  auto update = Update(bob, false);
  // The update is only partly refused: the caller gets an error, yet the columns outside the
  // content have changed.
  EXPECT_EQ(update->code, common::ERR_INVALID_PARAMETERS);
  auto stored = std::get<0>(Read(C2CKey("bob"))->results);
  ASSERT_TRUE(stored && stored->draft_message);
  EXPECT_EQ(stored->draft_message->custom_info, "kept");
  // The other columns were written.
  EXPECT_EQ(stored->unread_message_count, 6u);

  auto carol = MakeConversation(ConversationType::kC2C, "carol");
  carol->draft_message = bob->draft_message->Clone();
  // A new row has no earlier content to fall back on, so the insert is refused entirely and leaves
  // no row behind.
  EXPECT_EQ(Insert({carol})->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(Rows().count("c2c_carol"), 0u);
}

TEST_F(ConversationStorageTest, PinnedListUnreadSumAndReset) {
  InitStorage();
  // An empty table is not an error: the sum is 0 with code 0.
  EXPECT_EQ(Sum()->code, 0);
  EXPECT_EQ(std::get<0>(Sum()->results), 0u);
  InsertRow(ConversationType::kC2C, "bob", kPin | 3, 2);
  InsertRow(ConversationType::kGroup, "g1", kPin | 2, 5);
  InsertRow(ConversationType::kC2C, "carol", 4, 1);
  InsertRow(static_cast<ConversationType>(9), "odd", kPin | 1, 0);

  auto pinned = std::make_shared<ListAnswer>();
  storage_->GetPinConversations(Record(pinned));
  Wait(pinned);
  std::vector<std::string> keys = Keys(std::get<0>(pinned->results));
  // Sorted because this test does not depend on the order in which pinned conversations come.
  // carol is missing for want of the pin bit, odd because of its type.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"c2c_bob", "group_g1"}));

  // 2 + 5 + 1 + 0 = 8. The reset then clears bob's 2 and carol's 1, leaving the group's 5.
  EXPECT_EQ(std::get<0>(Sum()->results), 8u);
  // The reset takes no callback. The sum asked right after it already sees its effect, so the two
  // are carried out in order.
  storage_->ResetC2CConversationUnreadCount();
  EXPECT_EQ(std::get<0>(Sum()->results), 5u);
}

TEST_F(ConversationStorageTest, RestoreKeepsItsKeyAndNeverReplaces) {
  InitStorage();
  auto bob = MakeConversation(ConversationType::kC2C, "bob");
  bob->active_time = kPin | 30;
  bob->unread_message_count = 2;
  auto answer = std::make_shared<ResultAnswer>();
  // Unlike an insert, a restore assigns no key: the record keeps the one it brings, pin bit
  // included.
  storage_->RestoreConversation(bob, Record(answer));
  EXPECT_EQ(Wait(answer)->code, 0);
  EXPECT_EQ(Rows()["c2c_bob"].FindUint64Key("active_time"), kPin | 30);
  // Later keys stay above it.
  auto carol = MakeConversation(ConversationType::kC2C, "carol");
  Insert({carol});
  // The restored key raised the counter to 30, without its pin bit, so the next insert gets 31.
  EXPECT_EQ(carol->active_time, 31u);

  auto old = MakeConversation(ConversationType::kC2C, "carol");
  old->unread_message_count = 9;
  auto again = std::make_shared<ResultAnswer>();
  // carol already has a row, so the restore leaves it alone and still answers 0: the unread count
  // of 9 is dropped.
  storage_->RestoreConversation(old, Record(again));
  EXPECT_EQ(Wait(again)->code, 0);
  EXPECT_EQ(Rows()["c2c_carol"].FindUint64Key("msg_unread"), 0u);
}

TEST_F(ConversationStorageTest, UninitAnswersWhatWaitsOnce) {
  // Operations asked before the counter is known wait for it.
  storage_->Init();
  auto page = std::make_shared<PageAnswer>();
  // Reading a page needs no new key, yet it waits for the counter just as the insert does.
  storage_->GetConversationList(0, 5, Record(page));
  auto insert = std::make_shared<ResultAnswer>();
  storage_->InsertConversation({MakeConversation(ConversationType::kC2C, "b")},
                               Record(insert));
  // Uninit answers the waiting operations before it returns: the checks right below run without
  // turning the loop.
  storage_->Uninit();
  EXPECT_EQ(page->runs, 1);
  EXPECT_EQ(page->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(insert->code, common::ERR_PENDING_REQUEST_ABORTED);
  // The late counter answer changes nothing, and nothing runs twice.
  Settle();
  EXPECT_EQ(page->runs, 1);
  EXPECT_EQ(insert->runs, 1);
  // The aborted insert must not reach the table later on, or its caller would have been told of a
  // failure that did not happen.
  EXPECT_EQ(Rows().size(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace conversation
}  // namespace im
