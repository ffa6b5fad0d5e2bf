/*
 * Brings the per-user SQLite stores to the current layout: it creates missing tables, adds missing
 * columns, rewrites message rows once per version, and moves conversations out of the older
 * single-file format. The column upgrades first compare a table's real columns with a static list,
 * then run just the statements that are needed, so running them again changes nothing. Schema
 * changes, row removals and drops go through ExecuteSql as one batch, while the conversation copy
 * binds its values instead. Order matters: UpgradeMessageRows reads element_types, which
 * UpgradeMessageTable may first have to add, and CleanupTable drops the session table that
 * MigrateConversationData reads.
 */
#include "core/common/database/database_table.h"

#include <map>
#include <set>
#include <utility>

#include "base/values.h"
#include "core/common/database/sql_builder.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/include/im_def.h"

namespace im {
namespace common {

namespace {

using imbase::Value;

// Pairs a column with the statement that adds it. The two must name the same column: with a
// mismatch the lookup would keep missing, and the ALTER would be queued again on every run.
struct ColumnUpgrade {
  const char* column;
  const char* statement;
};

// A column added to session belongs both here and in session_create_table: CREATE TABLE IF NOT
// EXISTS leaves an existing table's columns as they are, so older stores get it just from this
// list.
constexpr ColumnUpgrade kSessionUpgrades[] = {
    {"content", "ALTER TABLE session ADD content BLOB;"},
    {"group_latest_seq",
     "ALTER TABLE session ADD group_latest_seq UNSIGNED BIG INT;"},
    {"group_revoke_time",
     "ALTER TABLE session ADD group_revoke_time UNSIGNED BIG INT;"},
    {"group_readed_seq",
     "ALTER TABLE session ADD group_readed_seq UNSIGNED BIG INT;"},
    {"c2c_readed_time",
     "ALTER TABLE session ADD c2c_readed_time UNSIGNED BIG INT;"},
    {"c2c_receipt_time",
     "ALTER TABLE session ADD c2c_receipt_time UNSIGNED BIG INT;"},
    {"group_name", "ALTER TABLE session ADD group_name VARCHAR(255);"},
};

constexpr ColumnUpgrade kGroupInfoUpgrades[] = {
    {"ignored_unread_sequence",
     "ALTER TABLE groupinfo ADD ignored_unread_sequence BLOB;"},
};

constexpr ColumnUpgrade kMessageUpgrades[] = {
    {"element_types", "ALTER TABLE message ADD element_types INTEGER;"},
    {"element_descriptions",
     "ALTER TABLE message ADD element_descriptions VARCHAR(8192);"},
    {"client_time", "ALTER TABLE message ADD client_time INTEGER;"},
};

// The tables of the older single-file format. "IF EXISTS": an older store
// that never had one of them is not an error.
constexpr const char* kOldTableDrops[] = {
    "DROP TABLE IF EXISTS friend;",
    "DROP TABLE IF EXISTS friendship;",
    "DROP TABLE IF EXISTS groupbasecache;",
    "DROP TABLE IF EXISTS groupdetailcache;",
    "DROP TABLE IF EXISTS groupmembercache;",
    "DROP TABLE IF EXISTS idcache;",
    "DROP TABLE IF EXISTS option;",
    "DROP TABLE IF EXISTS session;",
};

// The removal of rows kept for display without a sender names the status,
// the type and the element bits as literals.
static_assert(static_cast<int>(MessageStatus::kNeedNotified) == 7 &&
                  static_cast<int>(MessageType::kGroup) == 2,
              "the status and type of the rows kept for display are written "
              "into the removal of version 1");
// An element type's bit is 1 shifted by the type less one: 256 for the tip plus 32768 for the
// system notice gives 33024. Renumbering either type stops the build here, before the DELETE could
// spare or remove the wrong rows.
static_assert(((1 << (static_cast<int>(ElementType::kGroupTips) - 1)) |
               (1 << (static_cast<int>(ElementType::kGroupSystem) - 1))) ==
                  33024,
              "the element bits of the service's notices are written into "
              "the removal of version 1");

// Only collects; nothing is altered until the caller runs the list. A session table lacking just
// group_name yields one statement, a current one yields none. An empty column map queues every
// upgrade of the table.
template <size_t N>
void CollectUpgrades(const scoped_refptr<SqliteStore>& store,
                     const char* table,
                     const ColumnUpgrade (&upgrades)[N],
                     std::vector<std::string>* statements) {
  const std::map<std::string, std::string> columns =
      store->GetTableColumn(table);
  for (const ColumnUpgrade& upgrade : upgrades) {
    if (columns.find(upgrade.column) == columns.end())
      statements->push_back(upgrade.statement);
  }
}

}  // namespace

bool ExecuteSql(const scoped_refptr<SqliteStore>& store,
                const std::vector<std::string>& statements) {
  // Comes before the store check, so an empty list succeeds even with a null store.
  if (statements.empty())
    return true;
  if (!store || !store->Execute(util::MergeString(statements, ""))) {
    JOV_LOG(kError, "ExecuteSql failed, sql:");
    return false;
  }
  return true;
}

bool CreateImdbTable(const scoped_refptr<SqliteStore>& store) {
  // The index follows the session table because it can only be created on a table that exists.
  return ExecuteSql(store, {session_create_table,
                            session_active_time_create_index, id_create_table,
                            userinfo_create_table, groupinfo_create_table,
                            groupmember_create_table, userconfig_create_table});
}

bool CreateMsgdbTable(const scoped_refptr<SqliteStore>& store) {
  return ExecuteSql(store,
                    {message_create_table, message_send_rows_create_index});
}

bool UpgradeImTable(const scoped_refptr<SqliteStore>& store,
                    bool migrated_store) {
  // CollectUpgrades dereferences the store before ExecuteSql gets to test it, so null has to be
  // stopped here.
  if (!store)
    return false;
  std::vector<std::string> statements;
  CollectUpgrades(store, conversation_table_name, kSessionUpgrades,
                  &statements);
  // The older format has no groupinfo among its tables, and an ALTER TABLE on a missing table
  // would fail the batch along with the session columns.
  if (!migrated_store) {
    CollectUpgrades(store, groupinfo_table_name, kGroupInfoUpgrades,
                    &statements);
  }
  return ExecuteSql(store, statements);
}

bool UpgradeMessageTable(const scoped_refptr<SqliteStore>& store) {
  if (!store)
    return false;
  std::vector<std::string> statements;
  CollectUpgrades(store, message_table_name, kMessageUpgrades, &statements);
  return ExecuteSql(store, statements);
}

bool UpgradeMessageRows(const scoped_refptr<SqliteStore>& store) {
  if (!store)
    return false;
  Value rows(Value::Type::kList);
  // An empty result counts as a failure, so the removal never runs on a version that could not be
  // read.
  if (!store->Select("PRAGMA user_version;", rows) || rows.GetList().empty()) {
    JOV_LOG(kError, "read message rows version failed!");
    return false;
  }
  // Read as unsigned: a value another program wrote below 0 reads as a
  // later version, and is left alone.
  const uint64_t version =
      rows.GetList().front().FindUint64Key("user_version").value_or(0);
  // With kMessageRowsVersion at 1, a store at 0 goes on to the removal, while one at 1 or 2
  // returns here untouched.
  if (version >= static_cast<uint64_t>(kMessageRowsVersion))
    return true;
  JOV_LOG(kInfo, util::FormatString("upgrade message rows from version %llu",
                                    static_cast<unsigned long long>(version)));
  // The removal before the version: should the version not be written, the
  // next open removes again, which changes nothing more.
  return ExecuteSql(
      store,
      {message_remove_display_rows_without_sender,
       "PRAGMA user_version=" + std::to_string(kMessageRowsVersion) + ";"});
}

// Both upgrades get the same store, since the older format keeps messages and sessions in one
// file. After a failure the call can be repeated: columns already added are found and skipped.
bool UpgradeMigratedTable(const scoped_refptr<SqliteStore>& store) {
  if (!UpgradeMessageTable(store)) {
    JOV_LOG(kError, "upgrade message table failed!");
    return false;
  }
  if (!UpgradeImTable(store, true)) {
    JOV_LOG(kError, "upgrade im table failed!");
    return false;
  }
  return true;
}

bool MigrateConversationData(const scoped_refptr<SqliteStore>& from,
                             const scoped_refptr<SqliteStore>& to) {
  if (!from || !to)
    return false;
  Value rows(Value::Type::kList);
  if (!from->Select("select * from session;", rows)) {
    JOV_LOG(kError, "select conversation from old table failed!!!");
    return false;
  }
  if (rows.GetList().empty())
    return true;

  // A row lacks the columns that are NULL in it, but one insert needs the
  // same columns in every row: give every row the union of the columns the
  // new table has, a missing one as none, which binds NULL.
  const std::map<std::string, std::string> target =
      to->GetTableColumn(conversation_table_name);
  // For rows {sid, content} and {sid, x}, where the new table has no x, the set is {content, sid},
  // and the second row gets content as none. If no target columns could be listed, the filter is
  // off and every column found is kept.
  std::set<std::string> columns;
  for (const Value& row : rows.GetList()) {
    for (const auto& entry : Value::AsDictionaryValue(row)) {
      if (target.empty() || target.count(entry.first))
        columns.insert(entry.first);
    }
  }
  Value uniform(Value::Type::kList);
  for (Value& row : rows.GetList()) {
    Value out(Value::Type::kDict);
    for (const std::string& column : columns) {
      Value* value = row.FindKey(column);
      // Moving empties the source row, which is not read again.
      out.SetKey(column, value ? std::move(*value) : Value());
    }
    uniform.Append(std::move(out));
  }

  Value bound(Value::Type::kList);
  const std::string sql = CreateAdvanceInsertSql(
      conversation_table_name, std::move(uniform), true, bound);
  if (sql.empty() || !to->AdvanceExecute(sql, bound)) {
    JOV_LOG(kError, "insert conversation to new table failed!!!");
    return false;
  }
  return true;
}

// session and idcache are also table names of the current layout, so this must be given the old
// store, and only once its conversations are copied. The message table is not in the list and
// stays.
bool CleanupTable(const scoped_refptr<SqliteStore>& store) {
  return ExecuteSql(store, std::vector<std::string>(std::begin(kOldTableDrops),
                                                    std::end(kOldTableDrops)));
}

}  // namespace common
}  // namespace im
