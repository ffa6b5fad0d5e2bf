/*
 * Runs table creation, column upgrades, row upgrades and the move from an older store against real
 * SQLite files in a temporary directory. A test works through SqliteStore on the task thread, then
 * usually opens the same file with a raw connection, so the expectations do not rest on the
 * store's own reading code. Older layouts are written as SQL text by a raw connection before the
 * code under test runs. Work has to be committed, or the store closed, before the raw connection
 * can see it; one test leaves that step out on purpose. The message row tests share one table of
 * rows, from which both the fixture and the expected result are built.
 */
#include "core/common/database/database_table.h"

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "core/common/database/sql_builder.h"
#include "gtest/gtest.h"
#include "tests/core/common/database/db_test_util.h"
#include "tests/core/common/database/test_values.h"

namespace im {
namespace common {
namespace {

using imbase::Value;
using test::D;
using test::L;
using test::RawDb;
using test::U64;

using Columns = std::vector<std::pair<std::string, std::string>>;

// SQLite's plan for |sql|: the detail of each step, each ending with ";".
std::string QueryPlan(RawDb& db, const std::string& sql) {
  // Stays null when the prepare fails, so the loop below is skipped and sqlite3_finalize gets a
  // null pointer, which it accepts as a no-op.
  sqlite3_stmt* stmt = nullptr;
  const std::string explain = "explain query plan " + sql;
  EXPECT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db.get(), explain.c_str(), -1, &stmt, nullptr));
  std::string plan;
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    // Column 3 of a plan row is its readable detail, after the step's id, its parent's id and an
    // unused column. A plan of one full scan therefore comes back as "SCAN message;".
    plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    plan += ";";
  }
  sqlite3_finalize(stmt);
  return plan;
}

// The columns of a table in their order, with their declared types.
Columns TableColumns(RawDb& db, const std::string& table) {
  Columns columns;
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "PRAGMA table_info(" + table + ");";
  EXPECT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr));
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Column 1 is the name and column 2 the type exactly as declared. Constraints are not part of
    // the type: an AUTOINCREMENT key is reported as plain "INTEGER".
    columns.emplace_back(
        reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
        reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
  }
  sqlite3_finalize(stmt);
  return columns;
}

// The column sets of the table's unique constraints.
std::set<std::vector<std::string>> UniqueKeys(RawDb& db,
                                              const std::string& table) {
  std::vector<std::string> indexes;
  sqlite3_stmt* stmt = nullptr;
  // Each row names an index in column 1 and says in column 2 whether it is unique. An INTEGER
  // PRIMARY KEY is the rowid itself and has no index, so id does not show up here.
  std::string sql = "PRAGMA index_list(" + table + ");";
  sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Plain indexes are left out, so one added for speed does not change the expected keys of a
    // table.
    if (sqlite3_column_int(stmt, 2))
      indexes.push_back(
          reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  // The names are gathered first and this statement finished, because the same variable is used
  // again for the query on each index.
  sqlite3_finalize(stmt);
  std::set<std::vector<std::string>> keys;
  for (const std::string& index : indexes) {
    std::vector<std::string> columns;
    sql = "PRAGMA index_info(" + index + ");";
    sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr);
    // The rows come in the order of the columns within the index and column 2 is the column's
    // name, so (type, sid) and (sid, type) count as different keys. The outer set makes the order
    // of the constraints themselves irrelevant.
    while (sqlite3_step(stmt) == SQLITE_ROW)
      columns.push_back(
          reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
    sqlite3_finalize(stmt);
    keys.insert(columns);
  }
  return keys;
}

constexpr char kId[] = "INTEGER PRIMARY KEY AUTOINCREMENT";
// Types are compared as text, not by affinity. SQLite stores values in this type as it does in
// INTEGER, yet changing one to the other in the schema fails the layout test.
constexpr char kBig[] = "UNSIGNED BIG INT";
constexpr char kText[] = "VARCHAR(255)";

// The layout of every table, written out from the schema.
const struct {
  const char* table;
  Columns columns;
  std::set<std::vector<std::string>> unique;
} kTables[] = {
    {"session",
     {{"id", "INTEGER"},
      {"type", "INTEGER"},
      {"sid", kText},
      {"msg_unread", "INTEGER"},
      {"active_time", "INTEGER"},
      {"content", "BLOB"},
      {"group_latest_seq", kBig},
      {"group_readed_seq", kBig},
      {"group_revoke_time", kBig},
      {"c2c_readed_time", kBig},
      {"c2c_receipt_time", kBig},
      {"group_name", kText}},
     {{"type", "sid"}}},
    {"idcache",
     {{"id", "INTEGER"}, {"user_id", kText}, {"tiny_id", kBig}},
     {{"user_id"}}},
    {"userinfo",
     {{"id", "INTEGER"},
      {"user_id", kText},
      {"tiny_id", kBig},
      {"nick_name", kText},
      {"face_url", kText},
      {"gender", "INTEGER(255)"},
      {"birthday", "INTEGER"},
      {"language", "INTEGER"},
      {"location", kText},
      {"signature", kText},
      {"level", "INTEGER"},
      {"role", "INTEGER"},
      {"allow_type", "INTEGER"},
      {"relation_type", "INTEGER"},
      {"remark", kText},
      {"add_time", kBig},
      {"add_source", kText},
      {"add_wording", kText},
      {"standard_sequence", kBig},
      {"custom_sequence", kBig},
      {"friend_groups", "BLOB"},
      {"custom_user_info", "BLOB"},
      {"custom_friend_info", "BLOB"},
      {"last_update_time", kBig}},
     {{"user_id"}}},
    {"groupinfo",
     {{"id", "INTEGER"},
      {"group_id", kText},
      {"group_name", kText},
      {"group_type", kText},
      {"face_url", kText},
      {"notification", kText},
      {"introduction", kText},
      {"create_time", kBig},
      {"owner_userid", kText},
      {"owner_tinyid", kBig},
      {"member_count", kBig},
      {"max_member_count", kBig},
      {"online_member_count", kBig},
      {"add_option", "INTEGER"},
      {"is_shutup_all", "BOOLEAN"},
      {"member_visible", "BOOLEAN"},
      {"group_searchable", "BOOLEAN"},
      {"groupinfo_sequence", kBig},
      {"groupinfo_timestamp", kBig},
      {"next_message_sequence", kBig},
      {"last_message_timestamp", kBig},
      {"message_revoke_timestamp", kBig},
      {"custom_info", "BLOB"},
      {"self_name_card", kText},
      {"self_join_time", kBig},
      {"self_role", "INTEGER"},
      {"self_message_recv_option", "INTEGER"},
      {"self_message_read_sequence", kBig},
      {"last_update_time", kBig},
      {"ignored_unread_sequence", "BLOB"}},
     {{"group_id"}}},
    {"groupmemberinfo",
     {{"id", "INTEGER"},
      {"group_id", kText},
      {"user_id", kText},
      {"tiny_id", kBig},
      {"remark", kText},
      {"name_card", kText},
      {"nick_name", kText},
      {"face_url", kText},
      {"join_time", kBig},
      {"shutup_time", kBig},
      {"role", "INTEGER"},
      {"message_recv_option", "INTEGER"},
      {"message_read_sequence", kBig},
      {"custom_info", "BLOB"},
      {"last_update_time", kBig}},
     {{"group_id", "user_id"}}},
    {"userconfig", {{"key", kText}, {"value", "BLOB"}}, {{"key"}}},
    {"message",
     {{"id", "INTEGER"},
      {"type", "INTEGER"},
      {"sid", kText},
      {"time", "INTEGER"},
      {"is_self", "BOOLEAN"},
      {"is_read", "BOOLEAN"},
      {"status", "INTEGER"},
      {"seq", kBig},
      {"rand", kBig},
      {"flag", kBig},
      {"sender", kText},
      {"content", "BLOB"},
      {"client_time", "INTEGER"},
      {"element_types", "INTEGER"},
      {"element_descriptions", "VARCHAR(8192)"}},
     {{"type", "sid", "seq", "rand", "time", "is_self"}}},
};

// Gives each test an empty directory, a task thread and a store open on im.db there. The store
// belongs to the thread that uses it, so it is created, called and released inside db_.Run() and
// not directly from a test body.
class DatabaseTableTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Join("im.db");
    // An ASSERT inside the lambda leaves only the lambda, but the fatal failure is recorded, and
    // gtest then does not run the test body with an unopened store.
    db_.Run([&] {
      store_ = imbase::MakeRefCounted<SqliteStore>();
      ASSERT_TRUE(store_->Open(path_));
    });
  }
  void TearDown() override {
    // Without this the fixture's reference would be dropped by the member destructor, on the
    // test's main thread instead of the thread the store works on.
    db_.Run([&] { store_ = nullptr; });
  }

  // Runs `work` with the store on its thread, then commits, so that a raw
  // connection sees the result.
  bool OnStore(std::function<bool(const scoped_refptr<SqliteStore>&)> work) {
    // Run() has finished the task by the time it returns, which is what lets the lambda write to
    // this local by reference.
    bool ok = false;
    db_.Run([&] {
      ok = work(store_);
      // The commit happens even when the work returned false, so whatever a failing step had
      // already written is kept. Its own result is not reported: true from OnStore() speaks for
      // the work alone.
      store_->CommitTransaction();
    });
    return ok;
  }

  // Builds a fixture with a raw connection, outside the store.
  void Fixture(const std::string& path, const std::string& sql) {
    // Many callers pass path_, which the fixture's store already has open. That works because
    // SQLite reads the schema again once another connection has changed it.
    RawDb raw(path);
    // A failure here returns from this helper only; the calling test goes on to its next
    // statement.
    ASSERT_TRUE(raw.Exec(sql));
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the thread
  // and the store whose files lie in it.
  test::TempDir dir_;
  test::TaskThread db_;
  std::string path_;
  scoped_refptr<SqliteStore> store_;
};

TEST_F(DatabaseTableTest, NewDatabasesHaveEveryTableAndColumn) {
  // Both groups of tables go into one file here, which lets a single raw connection check the
  // whole of kTables.
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return CreateImdbTable(store) && CreateMsgdbTable(store);
  }));
  RawDb raw(path_);
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.table);
    Columns columns = TableColumns(raw, t.table);
    // Compares names, declared types and order together, so a column moved within a CREATE
    // statement fails as well as a missing one.
    EXPECT_EQ(t.columns, columns);
    EXPECT_EQ(t.unique, UniqueKeys(raw, t.table));
  }
  // Counts the session entry only if its stored SQL contains "id INTEGER PRIMARY KEY
  // AUTOINCREMENT"; table_info would report just INTEGER for it.
  EXPECT_EQ("1", raw.Scalar("select count(*) from sqlite_master where name = "
                            "'session' and sql like '%id " +
                            std::string(kId) + "%';"));

  // Nothing left to upgrade; a second creation keeps everything.
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    // On a current layout the upgrades must find no column to add and still report success, and
    // both creations must accept tables that exist. The chain stops at the first false.
    return UpgradeImTable(store, false) && UpgradeMessageTable(store) &&
           CreateImdbTable(store) && CreateMsgdbTable(store);
  }));
  for (const auto& t : kTables)
    EXPECT_EQ(t.columns, TableColumns(raw, t.table)) << t.table;
}

// The conversation list's statements read the rows in the order key's order
// from an index: no page scans or sorts the whole table.
TEST_F(DatabaseTableTest, ConversationPagesReadTheOrderKeyIndex) {
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return CreateImdbTable(store);
  }));
  RawDb raw(path_);
  // The first page, a later page that continues below a given key, and a range without an order.
  // The "?" can stay unbound, because explaining a statement needs its text and not its values.
  const char* const kStatements[] = {
      "select * from session order by active_time desc limit 100;",
      ("select * from session where active_time < ? order by active_time "
       "desc limit 100;"),
      "select * from session where active_time >= 4611686018427387904;",
  };
  for (const char* sql : kStatements) {
    SCOPED_TRACE(sql);
    const std::string plan = QueryPlan(raw, sql);
    EXPECT_NE(std::string::npos, plan.find("USING INDEX session_active_time"))
        << plan;
    // SQLite reports a separate sort as "USE TEMP B-TREE FOR ORDER BY". Its absence shows that the
    // rows already leave the index in the wanted order, so the limit can stop the reading early.
    EXPECT_EQ(std::string::npos, plan.find("TEMP B-TREE")) << plan;
  }
}

// These strings are the names inside existing files. Some constants are spelled differently from
// their column, such as conversation_group_read_seq for "group_readed_seq"; "correcting" the
// string would make statements miss the column in every stored database.
TEST_F(DatabaseTableTest, TableAndColumnConstants) {
  EXPECT_STREQ("session", conversation_table_name);
  EXPECT_STREQ("idcache", id_table_name);
  EXPECT_STREQ("userinfo", userinfo_table_name);
  EXPECT_STREQ("groupinfo", groupinfo_table_name);
  EXPECT_STREQ("groupmemberinfo", groupmember_table_name);
  EXPECT_STREQ("userconfig", userconfig_table_name);
  EXPECT_STREQ("message", message_table_name);
  EXPECT_STREQ("group_readed_seq", conversation_group_read_seq);
  EXPECT_STREQ("c2c_readed_time", conversation_c2c_read_time);
  EXPECT_STREQ("member_visible", groupinfo_visible);
  EXPECT_STREQ("groupinfo_sequence", groupinfo_info_sequence);
  EXPECT_STREQ("self_name_card", groupinfo_name_card);
  EXPECT_STREQ("self_message_recv_option", groupinfo_message_recv_option);
  EXPECT_STREQ("key", userconfig_key);
}

TEST_F(DatabaseTableTest, OldSessionTableGetsTheMissingColumnsInOrder) {
  Fixture(path_,
          "CREATE TABLE session(id INTEGER PRIMARY KEY AUTOINCREMENT, type "
          "INTEGER, sid VARCHAR(255), msg_unread INTEGER, active_time "
          "INTEGER, content BLOB, group_latest_seq UNSIGNED BIG INT, "
          "group_readed_seq UNSIGNED BIG INT, group_revoke_time UNSIGNED BIG "
          "INT, c2c_readed_time UNSIGNED BIG INT, UNIQUE(type, sid));"
          "INSERT INTO session(type, sid) VALUES (1, 'u');"
          "CREATE TABLE groupinfo(id INTEGER PRIMARY KEY, group_id TEXT);");
  // The upgrade also needs groupinfo to exist, since it adds a column there; that is why the
  // fixture creates a minimal one.
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return UpgradeImTable(store, false);
  }));
  RawDb raw(path_);
  Columns session = TableColumns(raw, "session");
  // The old table has ten columns and lacks two. ALTER TABLE appends at the end, so they land at
  // positions 10 and 11 in the order in which they are added.
  ASSERT_EQ(12u, session.size());
  EXPECT_EQ((std::pair<std::string, std::string>("c2c_receipt_time", kBig)),
            session[10]);
  EXPECT_EQ((std::pair<std::string, std::string>("group_name", kText)),
            session[11]);
  // The row stored before the upgrade has no value for the new column and reads as NULL, not as an
  // empty string.
  EXPECT_EQ("<null>", raw.Scalar("select group_name from session;"));
  // The fixture's groupinfo has two columns, so position 2 is the first one the upgrade appended.
  EXPECT_EQ("ignored_unread_sequence", TableColumns(raw, "groupinfo")[2].first);
}

TEST_F(DatabaseTableTest, MigratedStoreUpgradeLeavesGroupInfoAlone) {
  Fixture(path_,
          "CREATE TABLE session(id INTEGER PRIMARY KEY, type INTEGER, sid "
          "TEXT);"
          "CREATE TABLE groupinfo(id INTEGER PRIMARY KEY, group_id TEXT);"
          "CREATE TABLE message(id INTEGER PRIMARY KEY, type INTEGER, sid "
          "TEXT);");
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return UpgradeMigratedTable(store);
  }));
  RawDb raw(path_);
  // Still only id and group_id: unlike UpgradeImTable() in the test above, this upgrade does not
  // add ignored_unread_sequence.
  EXPECT_EQ(2u, TableColumns(raw, "groupinfo").size());
  // Three columns grow to ten, not to the twelve of a new table: two of the nine that are absent
  // stay absent. A migrated store is only a source to copy from, so it need not reach the full
  // layout.
  EXPECT_EQ(10u, TableColumns(raw, "session").size());
  Columns message = TableColumns(raw, "message");
  ASSERT_EQ(6u, message.size());
  // client_time comes last here but before the two element columns in a newly created table. Code
  // that reads messages must therefore go by column name, never by position.
  EXPECT_EQ("element_types", message[3].first);
  EXPECT_EQ("element_descriptions", message[4].first);
  EXPECT_EQ("client_time", message[5].first);
}

TEST_F(DatabaseTableTest, UpgradeOfAMissingTableFails) {
  // The new store is empty, so there is no message table to add columns to. The upgrade reports
  // this and does not create the table.
  EXPECT_FALSE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return UpgradeMessageTable(store);
  }));
  EXPECT_FALSE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return UpgradeMigratedTable(store);
  }));
  // An empty list of statements counts as success, so a caller with nothing to upgrade needs no
  // special case.
  EXPECT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return ExecuteSql(store, {});
  }));
}

// An older store: conversations whose rows have different NULL columns.
constexpr char kOldStore[] =
    "CREATE TABLE message(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, "
    "sid VARCHAR(255), time INTEGER, is_self BOOLEAN, is_read BOOLEAN, status "
    "INTEGER, seq UNSIGNED BIG INT, rand UNSIGNED BIG INT, flag UNSIGNED BIG "
    "INT, sender VARCHAR(255), content BLOB, UNIQUE(type, sid, seq, rand, "
    "time, is_self));"
    "INSERT INTO message(type, sid, time, seq) VALUES (1, 'peer', 100, 7);"
    "CREATE TABLE session(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, "
    "sid VARCHAR(255), msg_unread INTEGER, active_time INTEGER, old_flag "
    "INTEGER, UNIQUE(type, sid));"
    "INSERT INTO session VALUES (5, 1, 'peer', 3, 1000, 1);"
    "INSERT INTO session VALUES (9, 2, 'group', NULL, 2000, NULL);"
    "INSERT INTO session VALUES (12, 1, 'other', 0, NULL, NULL);"
    "CREATE TABLE friend(a);"
    "CREATE TABLE groupbasecache(a);"
    "CREATE TABLE option(a);";

TEST_F(DatabaseTableTest, MigrationCopiesRowsWithDifferentNullColumns) {
  const std::string old_path = dir_.Join("msg_0.db");
  Fixture(old_path, kOldStore);
  bool ok = false;
  db_.Run([&] {
    scoped_refptr<SqliteStore> old = imbase::MakeRefCounted<SqliteStore>();
    ASSERT_TRUE(old->Open(old_path));
    // The order protects the data: the target table exists first, the source gets the columns the
    // copy needs, and the copied rows are committed before CleanupTable() drops their source.
    // Because && stops at the first failure, a failed copy or commit leaves the old tables in
    // place.
    ok = CreateImdbTable(store_) && UpgradeMigratedTable(old) &&
         MigrateConversationData(old, store_) && store_->CommitTransaction() &&
         CleanupTable(old);
    old->Close();
    store_->CommitTransaction();
  });
  ASSERT_TRUE(ok);

  Value rows(Value::Type::kList);
  db_.Run([&] {
    ASSERT_TRUE(store_->Select(
        "select id, type, sid, msg_unread, active_time from session order by "
        "id;",
        rows));
  });
  // The ids 5, 9 and 12 are carried over, not assigned anew. A NULL column is left out of the
  // row's dictionary: 9 has no msg_unread and 12 no active_time, while the stored 0 of 12 is kept
  // as a value. old_flag has no counterpart in the new table, so it cannot be part of the copy.
  EXPECT_EQ(
      L(D("active_time", U64(1000), "id", U64(5), "msg_unread", U64(3), "sid",
          "peer", "type", U64(1)),
        D("active_time", U64(2000), "id", U64(9), "sid", "group", "type",
          U64(2)),
        D("id", U64(12), "msg_unread", U64(0), "sid", "other", "type", U64(1))),
      rows);

  RawDb old(old_path);
  // Messages stay in the old file while session and the other older tables are gone. The name
  // filter hides sqlite_sequence, which SQLite creates by itself for AUTOINCREMENT.
  EXPECT_EQ("message", old.Scalar("select group_concat(name) from "
                                  "sqlite_master where type = 'table' and "
                                  "name not like 'sqlite_%';"));
  EXPECT_EQ("7", old.Scalar("select seq from message;"));
  // Selecting the column at all proves that the upgrade added it; the old row has no value for it.
  EXPECT_EQ("<null>", old.Scalar("select client_time from message;"));
}

TEST_F(DatabaseTableTest, MigrationOfAStoreWithoutConversations) {
  const std::string old_path = dir_.Join("msg_0.db");
  Fixture(old_path, "CREATE TABLE session(id INTEGER PRIMARY KEY, sid TEXT);");
  // Starts false so that a task which ends early at its ASSERT cannot look like a success. The
  // test of a missing session table starts from true for the same reason.
  bool ok = false;
  db_.Run([&] {
    scoped_refptr<SqliteStore> old = imbase::MakeRefCounted<SqliteStore>();
    ASSERT_TRUE(old->Open(old_path));
    // The source has no rows and not even a type column. Having nothing to copy must still count
    // as success, in contrast to a source without a session table.
    ok = CreateImdbTable(store_) && MigrateConversationData(old, store_);
    store_->CommitTransaction();
  });
  EXPECT_TRUE(ok);
  RawDb raw(path_);
  EXPECT_EQ("0", raw.Scalar("select count(*) from session;"));
}

TEST_F(DatabaseTableTest, MigrationFromAStoreWithoutSessionTableFails) {
  const std::string old_path = dir_.Join("msg_0.db");
  Fixture(old_path, "CREATE TABLE message(id INTEGER PRIMARY KEY);");
  bool ok = true;
  db_.Run([&] {
    scoped_refptr<SqliteStore> old = imbase::MakeRefCounted<SqliteStore>();
    ASSERT_TRUE(old->Open(old_path));
    ok = MigrateConversationData(old, store_);
  });
  EXPECT_FALSE(ok);
}

TEST_F(DatabaseTableTest, CleanupDropsTheOlderTablesThatExist) {
  Fixture(path_,
          "CREATE TABLE friend(a); CREATE TABLE idcache(a); CREATE TABLE "
          "session(a); CREATE TABLE message(a); CREATE TABLE keep(a);");
  // Only some of the older tables exist here; groupbasecache and option, for instance, do not.
  // Dropping must tolerate the absent ones and leave message and unknown tables alone.
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return CleanupTable(store);
  }));
  RawDb raw(path_);
  // The inner select sorts the names first, so that the joined string does not depend on the order
  // of creation.
  EXPECT_EQ("keep,message",
            raw.Scalar("select group_concat(name) from (select name from "
                       "sqlite_master where type = 'table' order by name);"));
}

TEST_F(DatabaseTableTest, MessageKeyDecidesIgnoreOrReplace) {
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return CreateMsgdbTable(store);
  }));
  // Every call uses the same key (type 1, sid u, seq 3, rand 4, time 5, is_self true) and varies
  // only the status, so the status that is read back tells which insert won.
  auto insert = [&](bool replace, int status) {
    // Filled by CreateAdvanceInsertSql() with the values for the placeholders of the statement it
    // returns; the two belong together and are passed on as a pair.
    Value bound(Value::Type::kList);
    const std::string sql =
        CreateAdvanceInsertSql(message_table_name,
                               D("type", 1, "sid", "u", "seq", 3, "rand", 4,
                                 "time", 5, "is_self", true, "status", status),
                               replace, bound);
    return OnStore([&](const scoped_refptr<SqliteStore>& store) {
      return store->AdvanceExecute(sql, bound);
    });
  };
  ASSERT_TRUE(insert(false, 1));
  // The duplicate is dropped without an error: the call succeeds and the row keeps status 1.
  ASSERT_TRUE(insert(false, 2));
  RawDb raw(path_);
  EXPECT_EQ("1", raw.Scalar("select group_concat(status) from message;"));
  // With replace set, the new row takes the old one's place. The result is "3" and not "1,3", so
  // no second row appears.
  ASSERT_TRUE(insert(true, 3));
  EXPECT_EQ("3", raw.Scalar("select group_concat(status) from message;"));
}

// The randoms of the rows a send left (sending, failed), read through the
// message table's partial index, ascending; "<error>" without that index.
std::string SendRowsThroughTheirIndex(RawDb& raw) {
  // SQLite refuses to prepare a statement whose INDEXED BY index is missing or cannot serve it,
  // instead of falling back to a scan. An answer here thus proves that the index exists and covers
  // both statuses.
  return raw.Scalar(
      "select group_concat(rand) from (select rand from message indexed by "
      "message_send_rows where status=1 or status=3 order by rand);");
}

// Rows of every kind a send leaves or not: sending 1, success 2, failed 3,
// kept for a conversation's last message 7 (randoms 1 to 4).
constexpr char kRowsOfEveryStatus[] =
    "INSERT INTO message(type, sid, seq, rand, time, is_self, status) VALUES "
    "(2, 'g', 0, 1, 100, 1, 1), (2, 'g', 5, 2, 101, 1, 2), "
    "(2, 'g', 0, 3, 102, 1, 3), (1, 'p', 6, 4, 103, 1, 7);";

// Every store, new or written by an earlier build (of the current layout,
// or of the older one without the client time and the searchable columns),
// gets the partial index of the rows a send left; the rows already stored
// are in it, and the rows written later enter it.
TEST_F(DatabaseTableTest, TheRowsASendLeftAreIndexedInEveryStore) {
  const struct {
    const char* name;
    // SQL that builds the file before the store opens it; when empty, the store creates the file
    // itself.
    std::string earlier;
    // The randoms expected after two more inserts. Of the earlier rows, 1 (sending) and 3 (failed)
    // are indexed, and 2 and 4 are not; of the later ones, 5 has failed and enters, while 6
    // succeeded and does not. That gives "1,3,5", or "5" for a new store.
    const char* indexed;
  } kCases[] = {
      {"new store", "", "5"},
      {"store of a build without the index",
       std::string(message_create_table) + kRowsOfEveryStatus, "1,3,5"},
      {"older layout",
       std::string("CREATE TABLE message(id INTEGER PRIMARY KEY "
                   "AUTOINCREMENT, type INTEGER, sid VARCHAR(255), time "
                   "INTEGER, is_self BOOLEAN, is_read BOOLEAN, status "
                   "INTEGER, seq UNSIGNED BIG INT, rand UNSIGNED BIG INT, "
                   "flag UNSIGNED BIG INT, sender VARCHAR(255), content BLOB, "
                   "UNIQUE(type, sid, seq, rand, time, is_self));") +
           kRowsOfEveryStatus,
       "1,3,5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Join(std::string(c.name) + ".db");
    if (!c.earlier.empty())
      Fixture(path, c.earlier);
    bool ok = false;
    db_.Run([&] {
      auto store = imbase::MakeRefCounted<SqliteStore>();
      // The second creation must succeed with the index already there, as it will at every later
      // open. Nothing commits explicitly, so the checks below rely on Close() to leave the work in
      // the file.
      ok = store->Open(path) && CreateMsgdbTable(store) &&
           CreateMsgdbTable(store) && store->Close();
    });
    ASSERT_TRUE(ok);
    RawDb raw(path);
    // The column order matters: status leads, so rows can be found by status, and type, sid and
    // rand then identify the message without reading its table row.
    EXPECT_EQ("status,type,sid,rand",
              raw.Scalar("select group_concat(name) from "
                         "pragma_index_info('message_send_rows');"));
    EXPECT_EQ("1", raw.Scalar("select partial from pragma_index_list("
                              "'message') where name='message_send_rows';"));
    ASSERT_TRUE(raw.Exec(
        "INSERT INTO message(type, sid, seq, rand, time, is_self, status) "
        "VALUES (1, 'p', 0, 5, 104, 1, 3), (1, 'p', 7, 6, 105, 0, 2);"));
    EXPECT_EQ(c.indexed, SendRowsThroughTheirIndex(raw));
  }
}

// A store with that index stays one that an earlier build, which knows
// nothing of it, opens, writes and reads: SQLite keeps the index up to date
// under that build's statements, whose statuses are bound values.
TEST_F(DatabaseTableTest, AnEarlierBuildUsesAStoreWithTheSendRowsIndex) {
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return CreateMsgdbTable(store);
  }));
  // The file is released before a second store plays the earlier build; the fixture's store is not
  // used again in this test.
  db_.Run([&] { store_->Close(); });
  bool ok = false;
  Value read(Value::Type::kList);
  db_.Run([&] {
    auto earlier = imbase::MakeRefCounted<SqliteStore>();
    // A list of lists runs the statement once for each inner list, while the flat lists below bind
    // the values of a single run.
    Value rows = L(L(2, "g", 0, 1, 100, true, 1), L(2, "g", 0, 2, 101, true, 1),
                   L(2, "g", 5, 3, 102, true, 2));
    // Sets status 3 where it was 1, which turns both sending rows, randoms 1 and 2, into failed
    // ones.
    Value fail = L(3, 1);
    // Bound in the order of the placeholders: statuses 1 and 3, type 2, sid g, rand 2. Only the
    // second row matches; random 1 has the same status but another random.
    Value remove = L(1, 3, 2, "g", 2);
    // The creation statement runs on a table that exists and must still succeed, because an
    // earlier build issues it at each open.
    ok = earlier->Open(path_) && ExecuteSql(earlier, {message_create_table}) &&
         earlier->AdvanceExecute(
             "insert into message (type, sid, seq, rand, time, is_self, "
             "status) values (?, ?, ?, ?, ?, ?, ?);",
             rows) &&
         earlier->AdvanceExecute("update message set status=? where status=?;",
                                 fail) &&
         earlier->AdvanceExecute(
             "delete from message where is_self=1 and (status=? or "
             "status=?) and type=? and sid=? and rand=?;",
             remove) &&
         earlier->Select("select rand, status from message order by rand;",
                         read) &&
         earlier->Close();
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(L(D("rand", U64(1), "status", U64(3)),
              D("rand", U64(3), "status", U64(2))),
            read);
  RawDb raw(path_);
  // Also compares index entries with table rows, so an entry left behind by the update or the
  // delete would be reported.
  EXPECT_EQ("ok", raw.Scalar("pragma integrity_check;"));
  // Random 1 stayed indexed as its status went from 1 to 3, 2 left with its row, and 3 was never
  // in the index.
  EXPECT_EQ("1", SendRowsThroughTheirIndex(raw));
}

// Rows a message store holds, by random: which the upgrade of the rows to
// version 1 removes (rows kept only to show a group's last message, without
// a sender, that hold a user's message or elements not known) and which
// stay. Element bits: 1 text, 256 group tip, 32768 group system notice.
const struct {
  // Runs upward from 1 without gaps. The insert uses it as seq too, and since the other key
  // columns hardly vary, it is what keeps the rows distinct.
  int rand;
  int status;
  int type;
  const char* sender;  // SQL text: a quoted value or NULL
  // A row is at risk when any bit other than the tip and the notice is set: 257 is 256 + 1 and
  // goes, 33024 is 32768 + 256 and stays. NULL means the elements are not known and is treated
  // like a user's message, whereas 0 stays.
  const char* element_types;
  bool stays;
} kMessageRows[] = {
    {1, 7, 2, "''", "1", false},      // a user's text
    {2, 7, 2, "NULL", "1", false},    // the same, sender NULL
    {3, 7, 2, "''", "NULL", false},   // elements not known
    {4, 7, 2, "''", "257", false},    // a tip beside a text
    {5, 7, 2, "''", "256", true},     // a tip
    {6, 7, 2, "''", "32768", true},   // a system notice
    {7, 7, 2, "''", "33024", true},   // both
    {8, 7, 2, "''", "0", true},       // no element
    {9, 7, 2, "'alice'", "1", true},  // with its sender
    {10, 7, 1, "''", "1", true},      // one-to-one
    {11, 1, 2, "''", "1", true},      // sending
    {12, 2, 2, "''", "1", true},      // a real message
    {13, 3, 2, "''", "1", true},      // send failed
    {14, 4, 2, "''", "1", true},      // deleted
    {15, 5, 2, "''", "1", true},      // imported
    {16, 6, 2, "''", "1", true},      // revoked
};

// The statement that writes kMessageRows, and the randoms, ascending, of
// those that stay.
std::string MessageRowsInsert() {
  std::string sql =
      "INSERT INTO message(type, sid, seq, rand, time, is_self, status, "
      "sender, element_types) VALUES ";
  for (const auto& row : kMessageRows) {
    // Puts a comma before every row but the first, which is recognised by its random being 1.
    if (row.rand > 1)
      sql += ", ";
    sql += "(" + std::to_string(row.type) + ", 'g', " +
           std::to_string(row.rand) + ", " + std::to_string(row.rand) +
           ", 100, 0, " + std::to_string(row.status) + ", " + row.sender +
           ", " + row.element_types + ")";
  }
  return sql + ";";
}
std::string MessageRowsThatStay() {
  std::string stay;
  // Walks the table in its own order, so the rows must stay sorted by random to match Randoms().
  // The present table gives "5,6,7" and so on up to "16".
  for (const auto& row : kMessageRows) {
    if (row.stays)
      stay += (stay.empty() ? "" : ",") + std::to_string(row.rand);
  }
  return stay;
}

std::string Randoms(RawDb& raw) {
  return raw.Scalar(
      "select group_concat(rand) from (select rand from message order by "
      "rand);");
}

// A store of an earlier build (version 0) loses, once, only the rows kept
// for display without the sender of a user's message; the version is then
// 1, and a row of that kind written after it (a message the service itself
// sent, as the current build keeps it) is no longer touched.
TEST_F(DatabaseTableTest, MessageRowsOfAnEarlierBuildAreUpgradedOnce) {
  // A file that no one has given a version reads as version 0, so this fixture counts as a store
  // of an earlier build without further steps.
  Fixture(path_, std::string(message_create_table) + MessageRowsInsert());
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return CreateMsgdbTable(store) && UpgradeMessageRows(store);
  }));
  RawDb raw(path_);
  EXPECT_EQ(MessageRowsThatStay(), Randoms(raw));
  EXPECT_EQ("1", raw.Scalar("pragma user_version;"));
  // The removal reads the table once, in its own order.
  EXPECT_EQ("SCAN message;",
            QueryPlan(raw, message_remove_display_rows_without_sender));

  // Row 20 has what made row 1 go: a group, status 7, an empty sender and a text. Only the stored
  // version can save it, so it would vanish if the removal ran at every open.
  ASSERT_TRUE(raw.Exec(
      "INSERT INTO message(type, sid, seq, rand, time, is_self, status, "
      "sender, element_types) VALUES (2, 'g', 20, 20, 100, 0, 7, '', 1);"));
  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return CreateMsgdbTable(store) && UpgradeMessageRows(store);
  }));
  EXPECT_EQ(MessageRowsThatStay() + ",20", Randoms(raw));
  EXPECT_EQ("1", raw.Scalar("pragma user_version;"));
}

// The version of the message rows is the four bytes at offset 60 of the
// file's header (big-endian), written here by hand: 0 (every build before
// the version) is upgraded to 1; 1, and a later version, are left as they
// are.
TEST_F(DatabaseTableTest, TheMessageRowsVersionIsInTheFileHeader) {
  using Bytes = std::vector<uint8_t>;
  const struct {
    // Most significant byte first, as SQLite stores the number: {0, 0, 0, 1} is version 1.
    Bytes stored;
    bool removed;
    Bytes after;
  } kCases[] = {
      {{0, 0, 0, 0}, true, {0, 0, 0, 1}},
      {{0, 0, 0, 1}, false, {0, 0, 0, 1}},
      {{0, 0, 0, 2}, false, {0, 0, 0, 2}},
  };
  // Writes the four bytes when given some and returns them; with null it reads them from the file.
  // The stream closes on return, so a write has reached the file before the store opens it.
  auto header = [](const std::string& path, Bytes* write) {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the database.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(60);
    if (write) {
      file.write(reinterpret_cast<const char*>(write->data()), 4);
      return *write;
    }
    Bytes read(4);
    file.seekg(60);
    file.read(reinterpret_cast<char*>(read.data()), 4);
    EXPECT_TRUE(file.good());
    return read;
  };
  int n = 0;
  // Taken by value because header() wants a pointer to bytes that are not const.
  for (auto c : kCases) {
    SCOPED_TRACE(n);
    const std::string path = dir_.Join("header" + std::to_string(n++) + ".db");
    // One row of each kind: removed by the upgrade (1), kept (9).
    Fixture(path, std::string(message_create_table) +
                      "INSERT INTO message(type, sid, seq, rand, time, "
                      "is_self, status, sender, element_types) VALUES (2, "
                      "'g', 1, 1, 100, 0, 7, '', 1), (2, 'g', 9, 9, 100, 0, "
                      "7, 'alice', 1);");
    // Has to come after the fixture, which creates the header, and before the store opens the file
    // and reads the version from it.
    header(path, &c.stored);
    bool ok = false;
    db_.Run([&] {
      auto store = imbase::MakeRefCounted<SqliteStore>();
      ok = store->Open(path) && CreateMsgdbTable(store) &&
           UpgradeMessageRows(store) && store->Close();
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.after, header(path, nullptr));
    RawDb raw(path);
    EXPECT_EQ(c.removed ? "9" : "1,9", Randoms(raw));
  }
}

// The removal and the version are written in the store's open transaction:
// until it commits, another connection sees neither, and a transaction that
// never commits (a crash) leaves the store as it was, to be upgraded at the
// next open.
TEST_F(DatabaseTableTest, AnUpgradeOfTheMessageRowsIsOneTransaction) {
  Fixture(path_, std::string(message_create_table) + MessageRowsInsert());
  const std::string all = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
  bool ok = false;
  db_.Run([&] {
    // Runs directly on the thread because OnStore() would commit. InTransaction() confirms that
    // the upgrade did not commit by itself, without which the checks below would prove nothing.
    ok = CreateMsgdbTable(store_) && UpgradeMessageRows(store_) &&
         store_->InTransaction();
  });
  ASSERT_TRUE(ok);
  {
    // Limited to this block so that the reading connection is gone before the rollback.
    RawDb raw(path_);
    EXPECT_EQ(all, Randoms(raw));
    EXPECT_EQ("0", raw.Scalar("pragma user_version;"));
  }
  // Stands in for a crash: the removed rows and the version have to come back together. A version
  // of 1 with the old rows still present would stop any later upgrade from removing them.
  db_.Run(
      [&] { ok = store_->Execute("rollback;") && !store_->InTransaction(); });
  ASSERT_TRUE(ok);
  RawDb raw(path_);
  EXPECT_EQ(all, Randoms(raw));
  EXPECT_EQ("0", raw.Scalar("pragma user_version;"));

  ASSERT_TRUE(OnStore([](const scoped_refptr<SqliteStore>& store) {
    return UpgradeMessageRows(store);
  }));
  // The connection was opened before this commit, but each query reads the state current when it
  // starts, so it sees the finished upgrade.
  EXPECT_EQ(MessageRowsThatStay(), Randoms(raw));
  EXPECT_EQ("1", raw.Scalar("pragma user_version;"));
}

}  // namespace
}  // namespace common
}  // namespace im
