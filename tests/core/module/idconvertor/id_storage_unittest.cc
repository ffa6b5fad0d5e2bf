// IDStorage over a real user database on the test's loop, with a clock the
// tests move.

#include "core/module/idconvertor/id_storage.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/bind.h"
#include "core/common/log/logger.h"
#include "gtest/gtest.h"
#include "tests/base/test/mock_time_message_pump.h"
#include "tests/core/common/database/test_values.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/module_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace {

using common::test::L;
using common::test::U64;
using test::LoopDatabase;

constexpr uint64_t kFirst = 144115188075855873ull;

// One answered lookup.
template <typename Key, typename Mapped>
struct Answer {
  bool done = false;
  std::map<Key, Mapped> found;
  std::set<Key> missing;
};

class IDStorageTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    clock_.SetNowTicks(imbase::TimeTicks() + imbase::TimeDelta::FromDays(1));
    storage_ = std::make_unique<IDStorage>(&clock_);
  }

  void TearDown() override {
    storage_.reset();
    if (database_open_)
      EXPECT_TRUE(LoopDatabase::Close());
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  void OpenDatabase() {
    ASSERT_TRUE(LoopDatabase::Open(temp_.path(), kAppId, "user"));
    database_open_ = true;
  }

  // Starts a lookup; the answer fills in when it comes.
  template <typename Key, typename Mapped>
  std::shared_ptr<Answer<Key, Mapped>> Start(
      void (IDStorage::*lookup)(
          const std::set<Key>&,
          imbase::OnceCallback<void(std::map<Key, Mapped>&&, std::set<Key>&&)>),
      const std::set<Key>& ids) {
    auto answer = std::make_shared<Answer<Key, Mapped>>();
    (storage_.get()->*lookup)(
        ids, imbase::BindOnce(
                 [](std::shared_ptr<Answer<Key, Mapped>> answer,
                    std::map<Key, Mapped>&& found, std::set<Key>&& missing) {
                   EXPECT_FALSE(answer->done);
                   answer->done = true;
                   answer->found = std::move(found);
                   answer->missing = std::move(missing);
                   imnet::test::TestIOLoop::Wake();
                 },
                 answer));
    return answer;
  }
  std::shared_ptr<Answer<uint64_t, std::string>> StartByTinyID(
      const std::set<uint64_t>& ids) {
    return Start(&IDStorage::GetUserIDByTinyID, ids);
  }
  std::shared_ptr<Answer<std::string, uint64_t>> StartByUserID(
      const std::set<std::string>& ids) {
    return Start(&IDStorage::GetTinyIDByUserID, ids);
  }

  template <typename Answer>
  void Wait(const std::shared_ptr<Answer>& answer) {
    ASSERT_TRUE(loop_->RunUntil([answer] { return answer->done; }));
  }

  // Rows straight into the table.
  static void PutRows(const std::map<uint64_t, std::string>& pairs) {
    imbase::Value bound(imbase::Value::Type::kList);
    for (const auto& [tiny_id, user_id] : pairs)
      bound.Append(L(user_id, U64(tiny_id)));
    ASSERT_EQ(LoopDatabase::Execute("insert or replace into idcache "
                                    "(user_id, tiny_id) values (?, ?);",
                                    std::move(bound)),
              0);
  }

  // The table, user id to tiny id; every row once.
  static std::multimap<std::string, uint64_t> Table() {
    std::multimap<std::string, uint64_t> rows;
    const imbase::Value list =
        LoopDatabase::Select("select user_id, tiny_id from idcache;");
    for (const imbase::Value& row : list.GetList())
      rows.emplace(*row.FindStringKey("user_id"),
                   *row.FindUint64Key("tiny_id"));
    return rows;
  }

  // Waits until the writes made so far are in the table.
  static void Flush() { Table(); }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  imbase::test::TestTickClock clock_;
  std::unique_ptr<IDStorage> storage_;
  bool database_open_ = false;
};

TEST_F(IDStorageTest, MemoryAnswersBeforeReturning) {
  OpenDatabase();
  storage_->Insert({{kFirst, "alice"}, {kFirst + 1, "bob"}});
  // With a database open, any query would answer later: an answer inside
  // the call means none was made.
  auto by_tiny = StartByTinyID({kFirst, kFirst + 1});
  EXPECT_TRUE(by_tiny->done);
  EXPECT_EQ(by_tiny->found, (std::map<uint64_t, std::string>{
                                {kFirst, "alice"}, {kFirst + 1, "bob"}}));
  EXPECT_TRUE(by_tiny->missing.empty());
  auto by_user = StartByUserID({"bob"});
  EXPECT_TRUE(by_user->done);
  EXPECT_EQ(by_user->found,
            (std::map<std::string, uint64_t>{{"bob", kFirst + 1}}));
}

TEST_F(IDStorageTest, TheTableAnswersWhatMemoryMisses) {
  OpenDatabase();
  storage_->Insert({{kFirst, "alice"}});
  PutRows({{kFirst + 1, "bob"}, {kFirst + 2, "carol"}});

  auto by_tiny = StartByTinyID({kFirst, kFirst + 1, kFirst + 3});
  EXPECT_FALSE(by_tiny->done);
  Wait(by_tiny);
  EXPECT_EQ(by_tiny->found, (std::map<uint64_t, std::string>{
                                {kFirst, "alice"}, {kFirst + 1, "bob"}}));
  EXPECT_EQ(by_tiny->missing, std::set<uint64_t>{kFirst + 3});
  // What the table answered is in memory now.
  EXPECT_EQ(storage_->GetMemoryUserIDForTesting(kFirst + 1), "bob");
  EXPECT_EQ(storage_->GetMemoryUserIDForTesting(kFirst + 2), "");

  auto by_user = StartByUserID({"carol", "dave"});
  Wait(by_user);
  EXPECT_EQ(by_user->found,
            (std::map<std::string, uint64_t>{{"carol", kFirst + 2}}));
  EXPECT_EQ(by_user->missing, std::set<std::string>{"dave"});
  EXPECT_EQ(storage_->GetMemoryTinyIDForTesting("carol"), kFirst + 2);
}

// One query per id would be slow and one OR chain of them all is more than
// SQLite takes (its expression depth is limited to 1000).
TEST_F(IDStorageTest, ThousandsOfMissesAreLookedUpInChunks) {
  OpenDatabase();
  std::map<uint64_t, std::string> pairs;
  for (uint64_t i = 0; i < 2500; ++i)
    pairs[kFirst + i] = "user" + std::to_string(i);
  PutRows(pairs);

  std::set<uint64_t> tiny_ids;
  std::set<std::string> user_ids;
  for (uint64_t i = 0; i < 2500; i += 2) {
    tiny_ids.insert(kFirst + i);
    user_ids.insert("user" + std::to_string(i + 1));
  }
  tiny_ids.insert(kFirst + 9999);
  user_ids.insert("nobody");

  auto by_tiny = StartByTinyID(tiny_ids);
  Wait(by_tiny);
  EXPECT_EQ(by_tiny->found.size(), 1250u);
  EXPECT_EQ(by_tiny->found[kFirst + 1248], "user1248");
  EXPECT_EQ(by_tiny->missing, std::set<uint64_t>{kFirst + 9999});

  // The memory holds at most 1000 entries; lookups by user id go to the
  // table again.
  auto by_user = StartByUserID(user_ids);
  Wait(by_user);
  EXPECT_EQ(by_user->found.size(), 1250u);
  EXPECT_EQ(by_user->found["user2499"], kFirst + 2499);
  EXPECT_EQ(by_user->missing, std::set<std::string>{"nobody"});
}

// The newest pair wins in memory and in the table alike, so both answer the
// same.
TEST_F(IDStorageTest, MemoryAndTableAgreeOnTheNewestPair) {
  OpenDatabase();
  storage_->Insert({{10001, "A"}});
  storage_->Insert({{10001, "B"}});
  EXPECT_EQ(storage_->GetMemoryUserIDForTesting(10001), "B");
  EXPECT_EQ(storage_->GetMemoryTinyIDForTesting("A"), 0u);
  EXPECT_EQ(Table(), (std::multimap<std::string, uint64_t>{{"B", 10001}}));

  storage_->Insert({{10002, "B"}});
  EXPECT_EQ(storage_->GetMemoryTinyIDForTesting("B"), 10002u);
  EXPECT_EQ(storage_->GetMemoryUserIDForTesting(10001), "");
  EXPECT_EQ(Table(), (std::multimap<std::string, uint64_t>{{"B", 10002}}));

  // A pair seen again changes nothing.
  storage_->Insert({{10002, "B"}, {10003, "C"}});
  EXPECT_EQ(Table(),
            (std::multimap<std::string, uint64_t>{{"B", 10002}, {"C", 10003}}));

  // A fresh memory reads the same from the table.
  storage_ = std::make_unique<IDStorage>(&clock_);
  auto answer = StartByTinyID({10001, 10002});
  Wait(answer);
  EXPECT_EQ(answer->found, (std::map<uint64_t, std::string>{{10002, "B"}}));
  EXPECT_EQ(answer->missing, std::set<uint64_t>{10001});
}

TEST_F(IDStorageTest, RowsWithAnInvalidSideAreSkipped) {
  OpenDatabase();
  common::test::LogCollector log;
  PutRows({{42, "x"}, {kFirst, ""}, {kFirst + 1, "y"}});
  auto answer = StartByUserID({"x", "y"});
  Wait(answer);
  EXPECT_EQ(answer->found,
            (std::map<std::string, uint64_t>{{"y", kFirst + 1}}));
  EXPECT_EQ(answer->missing, std::set<std::string>{"x"});
  EXPECT_TRUE(log.Has("wrong userid:x or tinyid:42")) << log.All();

  // Invalid pairs never reach memory or the table.
  storage_->Insert({{9999, "z"}, {kFirst + 2, ""}});
  EXPECT_EQ(storage_->GetMemorySizeForTesting(), 1u);
  EXPECT_EQ(Table().count("z"), 0u);
}

TEST_F(IDStorageTest, WithoutADatabaseEveryMemoryMissIsMissing) {
  storage_->Insert({{kFirst, "alice"}});
  auto answer = StartByTinyID({kFirst, kFirst + 1});
  Wait(answer);
  EXPECT_EQ(answer->found,
            (std::map<uint64_t, std::string>{{kFirst, "alice"}}));
  EXPECT_EQ(answer->missing, std::set<uint64_t>{kFirst + 1});
}

// Memory grows to 1000 entries; the 1001st shrinks it to the 500 used most
// recently, equal times in ascending tiny id order.
TEST_F(IDStorageTest, TheThousandAndFirstEntryShrinksMemoryTo500) {
  std::map<uint64_t, std::string> pairs;
  for (uint64_t i = 0; i < 1000; ++i)
    pairs[kFirst + i] = "user" + std::to_string(i);
  storage_->Insert(pairs);
  EXPECT_EQ(storage_->GetMemorySizeForTesting(), 1000u);

  // The last of the first thousand is used again...
  clock_.Advance(imbase::TimeDelta::FromSeconds(1));
  EXPECT_TRUE(StartByTinyID({kFirst + 999})->done);
  // ...and one more arrives.
  clock_.Advance(imbase::TimeDelta::FromSeconds(1));
  storage_->Insert({{kFirst + 1000, "late"}});

  EXPECT_EQ(storage_->GetMemorySizeForTesting(), 500u);
  EXPECT_EQ(storage_->GetMemoryUserIDForTesting(kFirst + 1000), "late");
  EXPECT_EQ(storage_->GetMemoryUserIDForTesting(kFirst + 999), "user999");
  EXPECT_EQ(storage_->GetMemoryUserIDForTesting(kFirst), "user0");
  EXPECT_EQ(storage_->GetMemoryUserIDForTesting(kFirst + 497), "user497");
  EXPECT_EQ(storage_->GetMemoryUserIDForTesting(kFirst + 498), "");
  // Both indexes shrank together.
  EXPECT_EQ(storage_->GetMemoryTinyIDForTesting("user498"), 0u);
  EXPECT_EQ(storage_->GetMemoryTinyIDForTesting("user497"), kFirst + 497);
}

// Another user's database holds another cache: memory starts again when the
// logged-in user changes, and survives a logout of the same user.
TEST_F(IDStorageTest, MemoryIsClearedWhenTheUserChanges) {
  UseTicket(kFirst, "a2", "d2", "key");
  storage_->Insert({{kFirst, "alice"}});
  common::SystemConfig::GetInstance()->ClearTicketsForTesting();
  EXPECT_TRUE(StartByTinyID({kFirst})->done);
  EXPECT_EQ(storage_->GetMemorySizeForTesting(), 1u);

  UseTicket(kFirst, "a2", "d2", "key");
  EXPECT_TRUE(StartByTinyID({kFirst})->done);

  auto other = imbase::MakeRefCounted<common::Ticket>();
  other->sdk_app_id = kAppId;
  other->user_id = "someone else";
  other->tiny_id = kFirst + 5;
  common::SystemConfig::GetInstance()->SetLoginUserTicket(other);
  auto answer = StartByTinyID({kFirst});
  Wait(answer);
  EXPECT_TRUE(answer->found.empty());
  EXPECT_EQ(storage_->GetMemorySizeForTesting(), 0u);
}

}  // namespace
}  // namespace im
