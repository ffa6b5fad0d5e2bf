#include "core/common/database/sqlite_store.h"

#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/time/time.h"
#include "core/common/database/sql_builder.h"
#include "gtest/gtest.h"
#include "tests/base/test/test_task_environment.h"
#include "tests/core/common/database/db_test_util.h"
#include "tests/core/common/database/test_values.h"

namespace im {
namespace common {
namespace {

using imbase::Value;
using test::Blob;
using test::D;
using test::L;
using test::RawDb;
using test::U64;

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

// Every store call runs on a thread with a task runner, as on "db_thread".
class SqliteStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Join("store.db");
    db_.Run([&] {
      store_ = imbase::MakeRefCounted<SqliteStore>();
      ASSERT_TRUE(store_->Open(path_));
    });
  }

  void TearDown() override {
    db_.Run([&] { store_ = nullptr; });
  }

  bool Execute(const std::string& sql) {
    bool ok = false;
    db_.Run([&] { ok = store_->Execute(sql); });
    return ok;
  }

  bool AdvanceExecute(const std::string& sql, Value values) {
    bool ok = false;
    db_.Run([&] { ok = store_->AdvanceExecute(sql, values); });
    return ok;
  }

  // Rows of a query; fails the test when the query fails.
  Value Select(const std::string& sql) {
    Value rows(Value::Type::kList);
    bool ok = false;
    db_.Run([&] { ok = store_->Select(sql, rows); });
    EXPECT_TRUE(ok) << sql;
    return rows;
  }

  // Rows of a query read as one RowSet; fails the test when it fails.
  RowSet SelectRows(const std::string& sql) {
    RowSet rows;
    bool ok = false;
    db_.Run([&] {
      Value values(Value::Type::kList);
      ok = store_->AdvanceSelect(sql, values, rows);
    });
    EXPECT_TRUE(ok) << sql;
    return rows;
  }

  bool Commit() {
    bool ok = false;
    db_.Run([&] { ok = store_->CommitTransaction(); });
    return ok;
  }

  bool InTransaction() {
    bool in = false;
    db_.Run([&] { in = store_->InTransaction(); });
    return in;
  }

  // Registers a write waiting on the open transaction; `outcome` gets 1 for
  // committed, 0 for rolled back, and `done` is signalled.
  void WaitForCommit(int* outcome, imbase::WaitableEvent* done) {
    db_.Run([&] {
      store_->WhenCommitted(imbase::BindOnce(
          [](int* outcome, imbase::WaitableEvent* done, bool committed) {
            *outcome = committed ? 1 : 0;
            done->Signal();
          },
          imbase::Unretained(outcome), imbase::Unretained(done)));
    });
  }

  test::TempDir dir_;
  test::TaskThread db_;
  std::string path_;
  scoped_refptr<SqliteStore> store_;
};

TEST_F(SqliteStoreTest, RowKindsRoundTrip) {
  ASSERT_TRUE(Execute(
      "create table t(i INTEGER, u INTEGER, big UNSIGNED BIG INT, flag "
      "BOOLEAN, r REAL, f REAL, s TEXT, q TEXT, b BLOB, e BLOB, n INTEGER);"));
  ASSERT_TRUE(AdvanceExecute(
      "insert into t values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
      L(-1, 4294967295u, U64(kAllOnes), true, 2.5, Value(Value::Type::kFloat),
        "h\xc3\xa9llo", "x'); drop table t; --", Blob({0, 1, 2}), Blob({}),
        Value())));

  Value rows = Select("select * from t;");
  ASSERT_EQ(1u, rows.GetList().size());
  EXPECT_EQ(
      D("b", Blob({0, 1, 2}), "big", U64(kAllOnes), "e", Blob({}), "f", 0.0,
        "flag", U64(1), "i", U64(kAllOnes), "q", "x'); drop table t; --", "r",
        2.5, "s", "h\xc3\xa9llo", "u", U64(kAllOnes)),
      rows.GetList()[0]);
  EXPECT_EQ(nullptr, rows.GetList()[0].FindKey("n"));  // NULL is absent.

  // The file holds the numbers as SQLite's signed integers.
  ASSERT_TRUE(Commit());
  RawDb raw(path_);
  EXPECT_EQ("-1", raw.Scalar("select u from t;"));
  EXPECT_EQ("-1", raw.Scalar("select i from t;"));
  EXPECT_EQ("integer", raw.Scalar("select typeof(u) from t;"));
  EXPECT_EQ("blob", raw.Scalar("select typeof(e) from t;"));
}

TEST_F(SqliteStoreTest, TextEndsAtItsFirstZeroByte) {
  ASSERT_TRUE(Execute("create table t(s TEXT);"));
  ASSERT_TRUE(AdvanceExecute("insert into t values (?);",
                             L(Value(std::string("ab\0cd", 5)))));
  EXPECT_EQ(L(D("s", "ab")), Select("select s from t;"));
}

TEST_F(SqliteStoreTest, NumberThatIsNotFiniteReadsAsMissing) {
  ASSERT_TRUE(Execute("create table t(k INTEGER, r REAL);"));
  ASSERT_TRUE(Commit());
  {
    RawDb raw(path_);
    ASSERT_TRUE(raw.Exec("insert into t values (1, 9e999), (2, -9e999);"));
  }
  EXPECT_EQ(L(D("k", U64(1)), D("k", U64(2))), Select("select * from t;"));
}

// A RowSet's row reads every column as the dictionary row of the same query
// does: the same kinds, absent cells, texts cut at a zero byte, numbers that
// are not finite, and the last of two columns of one name.
TEST_F(SqliteStoreTest, RowSetReadsAsTheDictionaryRows) {
  ASSERT_TRUE(Execute(
      "create table t(i INTEGER, r REAL, s TEXT, b BLOB, e BLOB, n INTEGER);"));
  ASSERT_TRUE(AdvanceExecute(
      "insert into t values (?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?);",
      L(-1, 2.5, Value(std::string("ab\0cd", 5)), Blob({0, 1, 2}), Blob({}),
        Value(), U64(7), Value(), "", Value(), Value(), 5)));
  ASSERT_TRUE(Commit());
  {
    RawDb raw(path_);
    ASSERT_TRUE(raw.Exec("insert into t values (9e999, -9e999, 3, 4.5, 'x', "
                         "x'00');"));
  }
  const char* const queries[] = {
      "select * from t;",
      "select i as a, s as a from t;",
      "select s as a, n as a from t;",
      ("select i, i * 2 as twice, typeof(b) as kind from t order by rowid "
       "desc;"),
      "select * from t where 0;",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    const Value dictionaries = Select(sql);
    const RowSet rows = SelectRows(sql);
    ASSERT_EQ(dictionaries.GetList().size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      const Value& expected = dictionaries.GetList()[r];
      const RowSet::Row row = rows[r];
      for (const std::string& column : rows.columns()) {
        SCOPED_TRACE(testing::Message() << "row " << r << " " << column);
        EXPECT_EQ(expected.FindUint64Key(column), row.FindUint64(column));
        const Value* real = expected.FindKeyOfType(column, Value::Type::kDouble);
        EXPECT_EQ(real ? std::optional<double>(real->GetDouble())
                       : std::nullopt,
                  row.FindDouble(column));
        const std::string* text = expected.FindStringKey(column);
        ASSERT_EQ(!!text, !!row.FindString(column));
        if (text)
          EXPECT_EQ(*text, *row.FindString(column));
        const Value::BlobStorage* blob = expected.FindBlobKey(column);
        ASSERT_EQ(!!blob, !!row.FindBlob(column));
        if (blob)
          EXPECT_EQ(*blob, *row.FindBlob(column));
      }
      EXPECT_EQ(std::nullopt, row.FindUint64("missing"));
    }
  }
  // What the comparison stands on, spelled out for the first row.
  const RowSet rows = SelectRows("select * from t order by rowid;");
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(kAllOnes, rows[0].FindUint64("i"));
  EXPECT_EQ(2.5, rows[0].FindDouble("r"));
  EXPECT_EQ("ab", *rows[0].FindString("s"));
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 2}), *rows[0].FindBlob("b"));
  EXPECT_TRUE(rows[0].FindBlob("e")->empty());
  EXPECT_EQ(std::nullopt, rows[0].FindUint64("n"));
  EXPECT_EQ(std::nullopt, rows[0].FindDouble("i"));
  EXPECT_EQ("", *rows[1].FindString("s"));
  EXPECT_EQ(std::nullopt, rows[2].FindDouble("i"));
  EXPECT_EQ(std::nullopt, rows[2].FindDouble("r"));
}

TEST_F(SqliteStoreTest, RowSetOfAFailingQueryHoldsNoRow) {
  RowSet rows;
  bool ok = true;
  db_.Run([&] {
    Value values(Value::Type::kList);
    ok = store_->AdvanceSelect(
        "select abs(v) from (select 1 as v union all select "
        "-9223372036854775807 - 1);",
        values, rows);
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(rows.empty()) << rows.size();
}

TEST_F(SqliteStoreTest, MultiRowInsertRunsEveryRow) {
  ASSERT_TRUE(Execute("create table t(k INTEGER, v TEXT);"));
  Value values = L(L(1, "a"), L(2, "b"), L(3, "c"));
  Value rows(Value::Type::kList);
  bool ok = false;
  db_.Run([&] {
    ok = store_->AdvanceSelect("insert into t values (?, ?);", values, rows);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(L(), rows);
  EXPECT_EQ(L(D("k", U64(1), "v", "a"), D("k", U64(2), "v", "b"),
              D("k", U64(3), "v", "c")),
            Select("select k, v from t order by k;"));
}

TEST_F(SqliteStoreTest, MultiRowInsertReportsAFailingRowAnywhere) {
  ASSERT_TRUE(Execute("create table t(k INTEGER UNIQUE);"));
  // The second row breaks the constraint; the call fails and stops there.
  EXPECT_FALSE(
      AdvanceExecute("insert into t values (?);", L(L(1), L(1), L(2))));
  EXPECT_EQ(L(D("k", U64(1))), Select("select k from t;"));
  // A failing last row fails too.
  EXPECT_FALSE(AdvanceExecute("insert into t values (?);", L(L(5), L(1))));
}

TEST_F(SqliteStoreTest, UnbindableValueBindsNullNotThePreviousRow) {
  ASSERT_TRUE(Execute("create table t(k INTEGER, v TEXT);"));
  ASSERT_TRUE(AdvanceExecute(
      "insert into t values (?, ?);",
      L(L(1, "x"), L(2, Value()), L(3, "y"), L(4, D()), L(5, "z"), L(6, L()))));
  EXPECT_EQ(
      L(D("k", U64(1), "v", "x"), D("k", U64(2)), D("k", U64(3), "v", "y"),
        D("k", U64(4)), D("k", U64(5), "v", "z"), D("k", U64(6))),
      Select("select k, v from t order by k;"));
  // A row shorter than the statement leaves NULL behind, too.
  ASSERT_TRUE(
      AdvanceExecute("insert into t values (?, ?);", L(L(7, "w"), L(8))));
  EXPECT_EQ(L(D("k", U64(8))), Select("select k, v from t where k = 8;"));
}

TEST_F(SqliteStoreTest, FlatValuesBindInOrder) {
  ASSERT_TRUE(Execute("create table t(a INTEGER, b TEXT);"));
  ASSERT_TRUE(AdvanceExecute("insert into t values (?, ?);", L(7, "s")));
  Value rows(Value::Type::kList);
  Value values = L("s", 7);
  bool ok = false;
  db_.Run([&] {
    ok = store_->AdvanceSelect("select a from t where b = ? and a = ?;", values,
                               rows);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(L(D("a", U64(7))), rows);
}

TEST_F(SqliteStoreTest, QueryThatMatchesNothingLeavesRowsAlone) {
  ASSERT_TRUE(Execute("create table t(a INTEGER);"));
  Value rows = L(D("keep", 1));
  bool ok = false;
  db_.Run([&] { ok = store_->Select("select * from t;", rows); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(L(D("keep", 1)), rows);
}

TEST_F(SqliteStoreTest, EmptyOrBadStatements) {
  EXPECT_TRUE(Execute(""));
  EXPECT_FALSE(AdvanceExecute("", L()));
  EXPECT_FALSE(Execute("create tab x;"));
  EXPECT_FALSE(AdvanceExecute("insert into missing values (?);", L(1)));
  Value rows(Value::Type::kList);
  bool ok = true;
  db_.Run([&] { ok = store_->Select("", rows); });
  EXPECT_FALSE(ok);
  db_.Run([&] {
    Value values = L();
    ok = store_->AdvanceSelect("", values, rows);
  });
  EXPECT_FALSE(ok);
  db_.Run([&] { ok = store_->Select("select * from missing;", rows); });
  EXPECT_FALSE(ok);
  // A statement run for its effect may still produce rows: they are dropped.
  EXPECT_TRUE(AdvanceExecute("select 1;", L()));
}

TEST_F(SqliteStoreTest, ClosedStoreRefusesEverything) {
  db_.Run([&] {
    EXPECT_TRUE(store_->Close());
    EXPECT_FALSE(store_->Close());
    Value rows(Value::Type::kList);
    Value values = L(1);
    EXPECT_FALSE(store_->Execute("create table t(a);"));
    EXPECT_FALSE(store_->Select("select 1;", rows));
    EXPECT_FALSE(store_->AdvanceExecute("select ?;", values));
    EXPECT_FALSE(store_->AdvanceSelect("select ?;", values, rows));
  });
}

TEST_F(SqliteStoreTest, GetTableColumn) {
  ASSERT_TRUE(Execute("create table t(a INTEGER, b VARCHAR(255), c);"));
  std::map<std::string, std::string> columns;
  db_.Run([&] { columns = store_->GetTableColumn("t"); });
  EXPECT_EQ((std::map<std::string, std::string>{
                {"a", "INTEGER"}, {"b", "VARCHAR(255)"}, {"c", ""}}),
            columns);
  db_.Run([&] { columns = store_->GetTableColumn("missing"); });
  EXPECT_TRUE(columns.empty());
}

TEST_F(SqliteStoreTest, OpenSamePathKeepsConnectionOtherPathCommits) {
  ASSERT_TRUE(Execute("create table t(a INTEGER); insert into t values (1);"));
  const std::string other = dir_.Join("other.db");
  db_.Run([&] {
    EXPECT_TRUE(store_->Open(path_));
    EXPECT_TRUE(store_->InTransaction());  // The same connection.
    EXPECT_EQ(path_, store_->GetPath());
    EXPECT_TRUE(store_->Open(other));
    EXPECT_FALSE(store_->InTransaction());
    EXPECT_EQ(other, store_->GetPath());
  });
  RawDb raw(path_);
  EXPECT_EQ("1", raw.Scalar("select a from t;"));
}

TEST_F(SqliteStoreTest, FailedOpenLeavesStoreClosed) {
  db_.Run([&] {
    EXPECT_FALSE(store_->Open(dir_.Join("missing/dir/x.db")));
    EXPECT_FALSE(store_->Close());  // The old connection went too.
    EXPECT_EQ(path_, store_->GetPath());
  });
}

TEST_F(SqliteStoreTest, FilesArePrivate) {
  ASSERT_TRUE(Execute("create table t(a INTEGER); insert into t values (1);"));
  ASSERT_TRUE(Commit());
  EXPECT_EQ(0600u, test::FileMode(path_));
  EXPECT_EQ(0600u, test::FileMode(path_ + "-wal"));
  EXPECT_EQ(0600u, test::FileMode(path_ + "-shm"));

  // A file an earlier version left readable by others is narrowed.
  const std::string old = dir_.Join("old.db");
  { RawDb raw(old); }
  chmod(old.c_str(), 0644);
  db_.Run([&] { EXPECT_TRUE(store_->Open(old)); });
  EXPECT_EQ(0600u, test::FileMode(old));
}

// Writes join the transaction of the first one, which commits one window
// after that first write, whatever came later. Mock time on the test's
// thread moves the commit timer.
TEST(SqliteStoreWindowTest, WritesShareOneTransactionCommittedAfterTheWindow) {
  imbase::test::TestTaskEnvironment env;
  test::TempDir dir;
  const std::string path = dir.Join("store.db");
  auto store = imbase::MakeRefCounted<SqliteStore>(env.clock());
  ASSERT_TRUE(store->Open(path));
  ASSERT_TRUE(store->Execute("create table t(a INTEGER);"));
  ASSERT_TRUE(store->CommitTransaction());
  EXPECT_FALSE(store->InTransaction());

  // A query begins no transaction.
  Value rows(Value::Type::kList);
  ASSERT_TRUE(store->Select("select * from t;", rows));
  EXPECT_FALSE(store->InTransaction());

  std::vector<int> outcomes;
  auto when_committed = [&] {
    store->WhenCommitted(imbase::BindOnce(
        [](std::vector<int>* outcomes, bool committed) {
          outcomes->push_back(committed ? 1 : 0);
        },
        imbase::Unretained(&outcomes)));
  };
  Value first = L(1);
  ASSERT_TRUE(store->AdvanceExecute("insert into t values (?);", first));
  when_committed();
  EXPECT_TRUE(store->InTransaction());
  RawDb raw(path);
  EXPECT_EQ("0", raw.Scalar("select count(*) from t;"));  // Not committed.

  env.FastForwardBy(imbase::TimeDelta::FromMilliseconds(100));
  Value second = L(2);
  ASSERT_TRUE(store->AdvanceExecute("insert into t values (?);", second));
  when_committed();
  env.FastForwardBy(imbase::TimeDelta::FromMilliseconds(
      SqliteStore::kTransactionWindowMs - 101));
  EXPECT_TRUE(store->InTransaction());
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ("0", raw.Scalar("select count(*) from t;"));

  // One commit, one window after the first write.
  env.FastForwardBy(imbase::TimeDelta::FromMilliseconds(1));
  EXPECT_FALSE(store->InTransaction());
  EXPECT_EQ((std::vector<int>{1, 1}), outcomes);
  EXPECT_EQ("2", raw.Scalar("select count(*) from t;"));

  // Outside a transaction a waiting write is answered at once.
  when_committed();
  EXPECT_EQ((std::vector<int>{1, 1, 1}), outcomes);
  ASSERT_TRUE(store->Close());
}

TEST_F(SqliteStoreTest, RolledBackTransactionFailsItsWaitingWrites) {
  ASSERT_TRUE(Execute("create table t(a INTEGER);"));
  ASSERT_TRUE(Commit());
  ASSERT_TRUE(AdvanceExecute("insert into t values (?);", L(1)));
  int outcome = -1;
  imbase::WaitableEvent done;
  WaitForCommit(&outcome, &done);
  ASSERT_TRUE(Execute("rollback;"));
  EXPECT_TRUE(done.IsSignaled());
  EXPECT_EQ(0, outcome);
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(L(), Select("select * from t;"));

  // The next write opens a new transaction.
  ASSERT_TRUE(AdvanceExecute("insert into t values (?);", L(2)));
  EXPECT_TRUE(InTransaction());
}

// A deferred foreign key makes the commit itself fail while the transaction
// stays open.
class FailingCommitTest : public SqliteStoreTest {
 protected:
  void SetUp() override {
    SqliteStoreTest::SetUp();
    ASSERT_TRUE(
        Execute("create table parent(id INTEGER PRIMARY KEY);"
                "create table child(p INTEGER REFERENCES parent(id) DEFERRABLE "
                "INITIALLY DEFERRED);"));
    ASSERT_TRUE(Commit());
    Select("PRAGMA foreign_keys = ON;");  // Outside any transaction.
    ASSERT_TRUE(AdvanceExecute("insert into child values (?);", L(42)));
    WaitForCommit(&outcome_, &done_);
  }

  int outcome_ = -1;
  imbase::WaitableEvent done_;
};

TEST_F(FailingCommitTest, IsRetriedThenRolledBackAndTheWritesLearnIt) {
  EXPECT_FALSE(Commit());
  EXPECT_TRUE(InTransaction());  // Kept for a later try.
  EXPECT_FALSE(done_.IsSignaled());
  ASSERT_TRUE(done_.TimedWait(imbase::TimeDelta::FromSeconds(20)));
  EXPECT_EQ(0, outcome_);
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(L(), Select("select * from child;"));
}

// A commit before the window, asked for whenever the database falls idle,
// leaves a commit that failed to its retries one window apart: idle moments
// come much faster and would roll the transaction back at once.
TEST_F(FailingCommitTest, EarlyCommitsLeaveAFailedOneToItsRetries) {
  EXPECT_FALSE(Commit());
  db_.Run([&] {
    for (int i = 0; i <= SqliteStore::kMaxCommitRetries; ++i)
      store_->CommitEarly();
  });
  EXPECT_TRUE(InTransaction());
  EXPECT_FALSE(done_.IsSignaled());
}

TEST_F(FailingCommitTest, CloseRollsBackAndTheWritesLearnIt) {
  db_.Run([&] { EXPECT_TRUE(store_->Close()); });
  EXPECT_TRUE(done_.IsSignaled());
  EXPECT_EQ(0, outcome_);
  RawDb raw(path_);
  EXPECT_EQ("0", raw.Scalar("select count(*) from child;"));
}

// Built statements run as meant: an extra condition restricts every
// alternative of a condition list.
TEST_F(SqliteStoreTest, BuiltDeleteWithAlternativesAndExtraCondition) {
  ASSERT_TRUE(Execute("create table t(a INTEGER, b INTEGER);"));
  Value rows = L(D("a", 1, "b", 0), D("a", 1, "b", 1), D("a", 2, "b", 0),
                 D("a", 2, "b", 1), D("a", 3, "b", 0));
  Value bound(Value::Type::kList);
  const std::string insert =
      CreateAdvanceInsertSql("t", std::move(rows), false, bound);
  ASSERT_TRUE(AdvanceExecute(insert, std::move(bound)));

  bound = Value(Value::Type::kList);
  const std::string del =
      CreateAdvanceDeleteSql("t", L(D("a", 1), D("a", 2)), "b = 0", bound);
  ASSERT_TRUE(AdvanceExecute(del, std::move(bound)));
  EXPECT_EQ(L(D("a", U64(1), "b", U64(1)), D("a", U64(2), "b", U64(1)),
              D("a", U64(3), "b", U64(0))),
            Select("select a, b from t order by a, b;"));
}

// A list given as one value of a built update sets that column to NULL; the
// other values keep their places, so the update changes the row it names
// and no other.
TEST_F(SqliteStoreTest, BuiltUpdateWithAListValueChangesOnlyItsRow) {
  ASSERT_TRUE(Execute("create table t(id INTEGER, a INTEGER, b INTEGER);"));
  Value bound(Value::Type::kList);
  const std::string insert = CreateAdvanceInsertSql(
      "t", L(D("id", 1, "a", 5, "b", 0), D("id", 2, "a", 5, "b", 0)), false,
      bound);
  ASSERT_TRUE(AdvanceExecute(insert, std::move(bound)));

  bound = Value(Value::Type::kList);
  const std::string update =
      CreateAdvanceUpdateSql("t", D("a", L(7), "b", 2), D("id", 1), "", bound);
  ASSERT_TRUE(AdvanceExecute(update, std::move(bound)));
  EXPECT_EQ(L(D("b", U64(2), "id", U64(1)),
              D("a", U64(5), "b", U64(0), "id", U64(2))),
            Select("select id, a, b from t order by id;"));
}

}  // namespace
}  // namespace common
}  // namespace im
