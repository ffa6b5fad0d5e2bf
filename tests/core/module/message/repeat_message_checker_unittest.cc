// The duplicate checker over a real message database: which keys name the
// same message, the watermark that settles new messages without the
// database, the key set and its bound, long polling, and keys forgotten
// after a failed write.

#include "core/module/message/repeat_message_checker.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>

#include "base/bind.h"
#include "core/include/im_message_element.h"
#include "core/module/message/message_storage.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace message {
namespace {

using imnet::test::TestIOLoop;

// One check's answer. The code starts at -1 and the count at 0, so a callback that never ran
// cannot pass for a success with code 0.
struct Verdict {
  int runs = 0;
  int code = -1;
  std::string message;
  bool repeated = false;
};

// A message from "bob" to "me". Both times get the same value; a case that needs them apart
// changes server_time on the returned key.
MessageKey C2CKey(uint64_t time, uint64_t sequence, uint64_t random) {
  MessageKey key;
  key.message_type = MessageType::kC2C;
  key.is_message_sender = false;
  key.sender_user_id = "bob";
  key.receiver_user_id = "me";
  key.client_time = time;
  key.server_time = time;
  key.sequence = sequence;
  key.random = random;
  return key;
}

// |own| sets the sender flag and the sender's id together, so a key never claims to be the user's
// own under another's name.
MessageKey GroupKey(bool own,
                    uint64_t time,
                    uint64_t sequence,
                    uint64_t random,
                    const std::string& group_id = "g1") {
  MessageKey key;
  key.message_type = MessageType::kGroup;
  key.is_message_sender = own;
  key.sender_user_id = own ? "me" : "bob";
  key.group_id = group_id;
  key.client_time = time;
  key.server_time = time;
  key.sequence = sequence;
  key.random = random;
  return key;
}

class RepeatMessageCheckerTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    loop_ = std::make_unique<TestIOLoop>();
    ASSERT_TRUE(test::LogInWithDatabases(kAppId, temp_.path(), "me", 20001));
    storage_ = std::make_shared<MessageStorage>();
    storage_->Init();
    checker_.SetMessageStorage(storage_);
    checker_.Init();
  }

  // Close() runs the current loop until the database confirms, so the loop goes only after it, and
  // the checker and the storage let go before it.
  void TearDown() override {
    checker_.Uninit();
    storage_.reset();
    EXPECT_TRUE(im::test::LoopDatabase::Close());
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  // Runs one check to its answer. The callback shares ownership of the verdict, so an answer that
  // comes after a failed wait still writes to live memory.
  Verdict Check(const MessageKey& key, bool from_long_polling = false) {
    auto verdict = std::make_shared<Verdict>();
    checker_.IsRepeatMessage(
        key,
        imbase::BindOnce(
            [](std::shared_ptr<Verdict> verdict, const int& code,
               const std::string& message, bool repeated) {
              ++verdict->runs;
              verdict->code = code;
              verdict->message = message;
              verdict->repeated = repeated;
              TestIOLoop::Wake();
            },
            verdict),
        from_long_polling);
    EXPECT_TRUE(loop_->RunUntil([verdict] { return verdict->runs > 0; }));
    // Gives a second answer the chance to arrive; the count below would then be 2 and fail the
    // test.
    loop_->RunUntilIdle();
    EXPECT_EQ(verdict->runs, 1);
    return *verdict;
  }

  // A failed ASSERT leaves only this helper: the calling test goes on, with the failure recorded.
  void WaitUntilLoaded() {
    ASSERT_TRUE(loop_->RunUntil([this] { return checker_.IsLoadedForTesting(); }));
  }

  // A stored row for |key|, committed.
  void Store(const MessageKey& key, MessageStatus status) {
    Message message;
    message.message_type = key.message_type;
    message.is_message_sender = key.is_message_sender;
    message.sender_user_id = key.sender_user_id;
    message.receiver_user_id = key.receiver_user_id;
    message.group_id = key.group_id;
    message.client_time = key.client_time;
    message.server_time = key.server_time;
    message.sequence = key.sequence;
    message.random = key.random;
    message.message_status = status;
    auto text = std::make_unique<TextElement>();
    text->content = "stored";
    message.elements.push_back(std::move(text));
    storage_->InsertMessage(&message, true);
    // Waits here so that a check made right after Store() can count on the row.
    test::WaitForWrites();
  }

  std::unique_ptr<TestIOLoop> loop_;
  // Tests reset this pointer to take the storage away from the checker, which works only as long
  // as the checker holds no owning reference of its own.
  std::shared_ptr<MessageStorage> storage_;
  RepeatMessageChecker checker_;
};

TEST(RepeatMessageCheckerKeyTest, WhichKeysNameTheSameMessage) {
  MessageKey own_sent = GroupKey(true, 100, 41, 7);
  // Sequence 45 instead of 41 and, below, server time 105 instead of 100: for the user's own group
  // message neither may make a different key, while the group and the random still do.
  MessageKey own_echo = GroupKey(true, 100, 45, 7);
  own_echo.server_time = 105;
  MessageKey c2c_other_time = C2CKey(100, 5, 7);
  c2c_other_time.server_time = 300;
  MessageKey c2c_other_receiver = C2CKey(100, 5, 7);
  c2c_other_receiver.receiver_user_id = "carol";
  struct Case {
    const char* name;
    MessageKey a;
    MessageKey b;
    bool same;
  } cases[] = {
      {"the user's own group message, before and after the service's "
       "sequence",
       own_sent, own_echo, true},
      {"the user's own, another random", own_sent, GroupKey(true, 100, 41, 8),
       false},
      {"the user's own, another group", own_sent,
       GroupKey(true, 100, 41, 7, "g2"), false},
      {"the user's own and another's with the same numbers", own_sent,
       GroupKey(false, 100, 41, 7), false},
      {"another's group messages by sequence", GroupKey(false, 100, 41, 7),
       GroupKey(false, 100, 42, 7), false},
      {"another's group message twice", GroupKey(false, 100, 41, 7),
       GroupKey(false, 100, 41, 7), true},
      {"one-to-one, the server time is not looked at", C2CKey(100, 5, 7),
       c2c_other_time, true},
      {"one-to-one, another receiver", C2CKey(100, 5, 7), c2c_other_receiver,
       false},
      {"one-to-one, another sequence", C2CKey(100, 5, 7), C2CKey(100, 6, 7),
       false},
      {"one-to-one and group", C2CKey(100, 5, 7), GroupKey(false, 100, 5, 7),
       false},
  };
  RepeatMessageChecker::MessageKeyComparator less;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two keys are the same when neither sorts before the other, which is how an ordered set
    // recognizes a duplicate.
    EXPECT_EQ(!less(c.a, c.b) && !less(c.b, c.a), c.same);
    // A strict order: never both ways.
    EXPECT_FALSE(less(c.a, c.b) && less(c.b, c.a));
  }
  // The user's own group messages come after everybody else's.
  EXPECT_TRUE(less(GroupKey(false, 900, 900, 900), own_sent));
}

TEST_F(RepeatMessageCheckerTest, NewerMessagesAreSettledWithoutTheDatabase) {
  Verdict first = Check(C2CKey(100, 1, 1));
  EXPECT_EQ(first.code, 0);
  EXPECT_FALSE(first.repeated);
  WaitUntilLoaded();

  // From here on the storage is gone: only checks that need it say so.
  storage_.reset();
  // Time 200 is above the watermark of 100, so no query is needed. The check also raises the
  // watermark to 200, which is why the last check of this test, at 200 again, is no longer newer.
  Verdict newer = Check(C2CKey(200, 2, 2));
  EXPECT_EQ(newer.code, 0);
  EXPECT_FALSE(newer.repeated);
  // Not newer than 200, but the first check left this key in the set, and that is enough to call
  // it repeated.
  Verdict seen = Check(C2CKey(100, 1, 1));
  EXPECT_EQ(seen.code, 0);
  EXPECT_TRUE(seen.repeated);
  // Time 50 is below the watermark and the key is not in the set, so only the database could tell.
  Verdict older = Check(C2CKey(50, 3, 3));
  EXPECT_EQ(older.code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(older.message, "invalid MessageStorage");
  // A check that could not be decided also says "not repeated"; the code has to be read before the
  // flag.
  EXPECT_FALSE(older.repeated);
  // Equal times are not newer.
  EXPECT_EQ(Check(C2CKey(200, 4, 4)).code, common::ERR_DATABASE_FAILED);
}

TEST_F(RepeatMessageCheckerTest, StoredRowsAreFoundExceptThoseKeptForDisplay) {
  Store(C2CKey(100, 1, 1), MessageStatus::kSuccess);
  Store(C2CKey(100, 2, 2), MessageStatus::kNeedNotified);
  // A checker of a new login knows no key.
  checker_.Init();
  Verdict stored = Check(C2CKey(100, 1, 1));
  EXPECT_EQ(stored.code, 0);
  EXPECT_TRUE(stored.repeated);
  // The row exists, yet its status keeps it from counting as a repeat.
  Verdict display_only = Check(C2CKey(100, 2, 2));
  EXPECT_EQ(display_only.code, 0);
  EXPECT_FALSE(display_only.repeated);
  // The newest stored times are the watermark: an older message that is
  // not stored goes to the database.
  WaitUntilLoaded();
  storage_.reset();
  // Time 90 is below the stored 100, so the watermark cannot settle it, and the missing storage
  // shows as an error.
  EXPECT_EQ(Check(C2CKey(90, 3, 3)).code, common::ERR_DATABASE_FAILED);
}

TEST_F(RepeatMessageCheckerTest, TheKeySetIsCutBackToFiveHundred) {
  // Stops one short of the bound, at 999 keys. Sequence and random rise together at one fixed
  // time, so key order is the order of |i|.
  for (uint64_t i = 1; i < RepeatMessageChecker::kMaxKeys; ++i)
    checker_.AppendMessage(C2CKey(100, i, i));
  EXPECT_EQ(checker_.KeyCountForTesting(), 999u);
  // The 1000th key reaches the bound: keys 1 to 500 are dropped and 501 to 1000 stay.
  checker_.AppendMessage(C2CKey(100, 1000, 1000));
  EXPECT_EQ(checker_.KeyCountForTesting(), 500u);
  // The first keys in key order went.
  EXPECT_FALSE(checker_.ContainsForTesting(C2CKey(100, 500, 500)));
  EXPECT_TRUE(checker_.ContainsForTesting(C2CKey(100, 501, 501)));
  EXPECT_TRUE(checker_.ContainsForTesting(C2CKey(100, 1000, 1000)));
}

TEST_F(RepeatMessageCheckerTest, LongPollingIsSettledByTheWatermarkAndTheSet) {
  // Gone before the first check, so a query for any of the cases would surface as an error code.
  storage_.reset();
  struct Case {
    const char* name;
    MessageKey key;
    bool repeated;
  } cases[] = {
      {"newer than everything", GroupKey(false, 100, 1, 1), false},
      {"the same again", GroupKey(false, 100, 1, 1), true},
      {"older, never seen", GroupKey(false, 50, 2, 2), false},
      {"newer again", GroupKey(false, 150, 3, 3), false},
  };
  // The cases share one checker and depend on their order: 100 sets the watermark, its repeat is
  // found in the set, 50 is below the watermark but unknown and so passes as new, and 150 is newer
  // again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict verdict = Check(c.key, true);
    // The database is never asked.
    EXPECT_EQ(verdict.code, 0);
    EXPECT_EQ(verdict.repeated, c.repeated);
  }
}

TEST_F(RepeatMessageCheckerTest, AForgottenKeyGoesBackToTheDatabase) {
  const MessageKey key = C2CKey(100, 1, 1);
  checker_.AppendMessage(key);
  // No row was stored, so this answer can come only from the key set.
  EXPECT_TRUE(Check(key).repeated);
  checker_.RemoveMessage(key);
  // With the key gone the database is asked and has no row. Had the key stayed, a message whose
  // write failed would be taken for a repeat when it came again.
  Verdict verdict = Check(key);
  EXPECT_EQ(verdict.code, 0);
  EXPECT_FALSE(verdict.repeated);
}

TEST_F(RepeatMessageCheckerTest, AFailedLoadLeavesEveryCheckToTheDatabase) {
  // The storage object stays while the database under it is closed, so here it is the query that
  // fails, not the lookup of the storage.
  ASSERT_TRUE(im::test::LoopDatabase::Close());
  Verdict verdict = Check(C2CKey(100, 1, 1));
  EXPECT_NE(verdict.code, 0);
  EXPECT_FALSE(verdict.repeated);
  loop_->RunUntilIdle();
  EXPECT_FALSE(checker_.IsLoadedForTesting());
  // Opened again for the checks below and for TearDown, which closes it.
  ASSERT_TRUE(im::test::LoopDatabase::Open(temp_.path(), kAppId, "me"));
  // Not loaded: a newer message still goes to the database, and a new
  // load is started.
  Verdict newer = Check(C2CKey(200, 2, 2));
  EXPECT_EQ(newer.code, 0);
  EXPECT_FALSE(newer.repeated);
  // Init() is not called a second time, so the load that completes here was started by a check.
  WaitUntilLoaded();
}

}  // namespace
}  // namespace message
}  // namespace im
