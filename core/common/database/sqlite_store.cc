#include "core/common/database/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/time/time.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

using imbase::Value;

// Message databases are private to the user. SQLite gives the journal files
// the mode of the database file, so the database file is created 0600 before
// SQLite opens it, and files left with wider modes are narrowed.
void MakePrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0)
    close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 0077) != 0) {
      chmod(file.c_str(), 0600);
    }
  }
}

// Runs `sql` with sqlite3_exec; on failure fills `error` with SQLite's text
// and frees it.
int Exec(sqlite3* connection, const std::string& sql, std::string* error) {
  char* message = nullptr;
  const int rc =
      sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message);
  if (error)
    *error = message ? message : "";
  sqlite3_free(message);
  return rc;
}

// Rows are appended to a list; a value of kind none becomes one.
bool PrepareRows(Value& rows) {
  if (rows.is_none())
    rows = Value(Value::Type::kList);
  if (rows.is_list())
    return true;
  JOV_LOG(kError, "rows value is not list value");
  return false;
}

bool OnlySpaceLeft(const char* tail, const char* end) {
  for (; tail && tail < end; ++tail) {
    if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r')
      return false;
  }
  return true;
}

// Steps |stmt| to its end, reading each row with |read_row| (whose false
// ends the read as a failure); false, logged, when there is no statement or
// a step fails.
template <typename ReadRow>
bool StepEachRow(sqlite3_stmt* stmt, ReadRow&& read_row) {
  // A text without a statement: stepping it is a misuse.
  int rc = stmt ? SQLITE_ROW : SQLITE_MISUSE;
  while (stmt) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
      return true;
    if (rc != SQLITE_ROW || !read_row())
      break;
  }
  if (rc != SQLITE_ROW) {
    JOV_LOG(kError,
            util::FormatString("ERROR: SQL sqlite3_step return: %d", rc));
  }
  return false;
}

}  // namespace

// The first statement of a text, prepared for the length of one call. When
// the call ends a statement of the cache is returned to its initial state:
// not running (so that it holds no lock and blocks no commit) and without
// bindings (which point into the caller's values). Any other is finalized.
class SqliteStore::PreparedStatement {
 public:
  PreparedStatement(SqliteStore* store, const std::string& sql)
      : rc_(store->Prepare(sql, &stmt_, &owned_)) {}
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;
  ~PreparedStatement() {
    if (owned_) {
      sqlite3_finalize(owned_);
    } else if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }

  // The code of the prepare.
  int rc() const { return rc_; }
  // Null for a text without a statement.
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3_stmt* owned_ = nullptr;
  const int rc_;
};

StmtGuard::StmtGuard(sqlite3_stmt** stmt) : stmt_(stmt) {}

StmtGuard::~StmtGuard() {
  if (stmt_ && *stmt_) {
    sqlite3_finalize(*stmt_);
    *stmt_ = nullptr;
  }
  stmt_ = nullptr;
}

SqliteStore::SqliteStore() {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

SqliteStore::SqliteStore(const imbase::TickClock* tick_clock)
    : commit_timer_(tick_clock) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

SqliteStore::~SqliteStore() {
  Close();
}

bool SqliteStore::Open(const std::string& path) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (connection_ && path == path_)
    return true;
  Close();

  MakePrivateFile(path);
  sqlite3* connection = nullptr;
  // The connection is used on this store's one thread only: it needs no
  // mutex of its own, which SQLite would otherwise take in every call (each
  // column read of every row).
  int rc = sqlite3_open_v2(
      path.c_str(), &connection,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  if (rc != SQLITE_OK || !connection) {
    JOV_LOG(kError, util::FormatString("open sqlite_connection failed, "
                                       "dababase_file_path = %s, "
                                       "error_code = %d",
                                       path.c_str(), rc));
    sqlite3_close(connection);
    return false;
  }
  std::string error;
  rc = Exec(connection, "PRAGMA synchronous = NORMAL;PRAGMA journal_mode=WAL;",
            &error);
  if (rc != SQLITE_OK) {
    JOV_LOG(kError, util::FormatString("config sqlite_connection failed, "
                                       "error_code = %d error_message = %s",
                                       rc, error.c_str()));
    sqlite3_close(connection);
    return false;
  }
  // Every end of a transaction, explicit or forced by an error, is noted,
  // so that the writes waiting on it learn its true outcome.
  sqlite3_commit_hook(connection, &SqliteStore::OnSqliteCommit, this);
  sqlite3_rollback_hook(connection, &SqliteStore::OnSqliteRollback, this);
  connection_ = connection;
  path_ = path;
  return true;
}

// static
int SqliteStore::OnSqliteCommit(void* store) {
  static_cast<SqliteStore*>(store)->last_end_committed_ = true;
  return 0;
}

// static
void SqliteStore::OnSqliteRollback(void* store) {
  static_cast<SqliteStore*>(store)->last_end_committed_ = false;
}

bool SqliteStore::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!connection_)
    return false;
  commit_timer_.Stop();
  CommitTransaction();
  if (in_transaction_) {
    // Closing ends every transaction: one still open after a failed commit
    // is rolled back, and its writes learn it.
    Exec(connection_, "rollback;", nullptr);
    FinishTransaction(false);
  }
  ClearStatementCache();
  sqlite3_close(connection_);
  connection_ = nullptr;
  return true;
}

void SqliteStore::BeginTransaction() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (in_transaction_ || !connection_)
    return;
  std::string error;
  const int rc = Exec(connection_, "begin;", &error);
  if (rc != SQLITE_OK) {
    JOV_LOG(kError, util::FormatString("begin transaction failed, "
                                       "error_code = %d error_message = %s",
                                       rc, error.c_str()));
    // Without an open transaction every write commits by itself; marking
    // one here would report those writes as lost at the next commit.
    if (sqlite3_get_autocommit(connection_))
      return;
  }
  in_transaction_ = true;
  last_end_committed_ = false;
  commit_retries_ = 0;
  commit_timer_.Start(
      FROM_HERE, imbase::TimeDelta::FromMilliseconds(kTransactionWindowMs),
      imbase::BindOnce(&SqliteStore::OnCommitTimer, imbase::Unretained(this)));
}

bool SqliteStore::CommitTransaction() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!in_transaction_)
    return true;
  commit_timer_.Stop();
  if (!connection_) {
    FinishTransaction(false);
    return false;
  }
  std::string error;
  const int rc = Exec(connection_, "commit;", &error);
  if (rc == SQLITE_OK) {
    FinishTransaction(true);
    return true;
  }
  JOV_LOG(kError, util::FormatString("commit transaction failed, "
                                     "error_code = %d error_message = %s",
                                     rc, error.c_str()));
  if (sqlite3_get_autocommit(connection_)) {
    // SQLite rolled the transaction back: its writes are gone.
    FinishTransaction(false);
  } else if (commit_retries_ < kMaxCommitRetries) {
    // The transaction is intact (the file was busy): try again one window
    // later; the writes keep waiting.
    ++commit_retries_;
    commit_timer_.Start(
        FROM_HERE, imbase::TimeDelta::FromMilliseconds(kTransactionWindowMs),
        imbase::BindOnce(&SqliteStore::OnCommitTimer,
                         imbase::Unretained(this)));
  } else {
    Exec(connection_, "rollback;", nullptr);
    FinishTransaction(false);
  }
  return false;
}

void SqliteStore::CommitEarly() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!in_transaction_ || commit_retries_ > 0)
    return;
  CommitTransaction();
}

void SqliteStore::OnCommitTimer() {
  CommitTransaction();
}

void SqliteStore::FinishTransaction(bool committed) {
  in_transaction_ = false;
  commit_retries_ = 0;
  commit_timer_.Stop();
  std::vector<CommitCallback> waiting;
  waiting.swap(waiting_writes_);
  for (CommitCallback& callback : waiting)
    std::move(callback).Run(committed);
}

void SqliteStore::SyncTransactionState() {
  if (!in_transaction_ || !connection_ || !sqlite3_get_autocommit(connection_))
    return;
  if (!last_end_committed_)
    JOV_LOG(kError, "transaction rolled back");
  FinishTransaction(last_end_committed_);
}

void SqliteStore::WhenCommitted(CommitCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!in_transaction_) {
    std::move(callback).Run(true);
    return;
  }
  waiting_writes_.push_back(std::move(callback));
}

int SqliteStore::Prepare(const std::string& sql,
                         sqlite3_stmt** stmt,
                         sqlite3_stmt** owned) {
  auto it = statement_cache_.find(sql);
  if (it != statement_cache_.end()) {
    *stmt = it->second;
    return SQLITE_OK;
  }
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v3(connection_, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, stmt, &tail);
  if (rc != SQLITE_OK || !*stmt ||
      !OnlySpaceLeft(tail, sql.data() + sql.size())) {
    // Failures, texts without a statement and texts of several statements
    // (only the first runs) are not kept.
    *owned = *stmt;
    return rc;
  }
  if (statement_cache_.size() >= kMaxCachedStatements)
    ClearStatementCache();
  statement_cache_.emplace(sql, *stmt);
  return SQLITE_OK;
}

void SqliteStore::ClearStatementCache() {
  for (auto& entry : statement_cache_)
    sqlite3_finalize(entry.second);
  statement_cache_.clear();
}

std::string SqliteStore::ErrorMessage() const {
  const char* message = connection_ ? sqlite3_errmsg(connection_) : nullptr;
  return message ? message : "";
}

bool SqliteStore::Execute(const std::string& sql) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!connection_) {
    JOV_LOG(kError, "invalid sqlite_connection");
    return false;
  }
  BeginTransaction();
  std::string error;
  const int rc = Exec(connection_, sql, &error);
  const bool ok = rc == SQLITE_OK;
  if (!ok) {
    JOV_LOG(kError, util::FormatString("sql execute failed, error_code = %d, "
                                       "error_message = %s, sql = %s",
                                       rc, error.c_str(), sql.c_str()));
  }
  SyncTransactionState();
  return ok;
}

bool SqliteStore::Select(const std::string& sql, Value& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!connection_) {
    JOV_LOG(kError, "invalid sqlite_connection");
    return false;
  }
  if (!PrepareRows(rows))
    return false;
  bool ok = false;
  {
    PreparedStatement statement(this, sql);
    if (const int rc = statement.rc(); rc != SQLITE_OK) {
      JOV_LOG(kError,
              util::FormatString("sql select failed, error_code = %d, "
                                 "error_message = %s, sql = %s",
                                 rc, ErrorMessage().c_str(), sql.c_str()));
      return false;
    }
    ok = ExtractDataFromSqliteStmt(statement.get(), rows);
  }
  SyncTransactionState();
  return ok;
}

bool SqliteStore::AdvanceExecute(const std::string& sql, Value& values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  BeginTransaction();
  // Rows of a statement run for its effect are dropped.
  Value scratch(Value::Type::kList);
  return AdvanceSelect(sql, values, scratch);
}

bool SqliteStore::AdvanceSelect(const std::string& sql,
                                Value& values,
                                Value& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!connection_) {
    JOV_LOG(kError, "invalid sqlite_connection");
    return false;
  }
  if (!PrepareRows(rows))
    return false;
  return BindAndRun(sql, values, [&](sqlite3_stmt* stmt) {
    return ExtractDataFromSqliteStmt(stmt, rows);
  });
}

bool SqliteStore::AdvanceSelect(const std::string& sql,
                                Value& values,
                                RowSet& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  rows = RowSet();
  if (!connection_) {
    JOV_LOG(kError, "invalid sqlite_connection");
    return false;
  }
  const bool ok = BindAndRun(
      sql, values, [&](sqlite3_stmt* stmt) { return ExtractRows(stmt, rows); });
  if (!ok)
    rows = RowSet();
  return ok;
}

template <typename Extract>
bool SqliteStore::BindAndRun(const std::string& sql,
                             Value& values,
                             Extract extract) {
  if (!values.is_none() && !values.is_list()) {
    JOV_LOG(kError, "bind values is not list value");
    return false;
  }
  bool ok = false;
  {
    PreparedStatement statement(this, sql);
    sqlite3_stmt* stmt = statement.get();
    if (const int rc = statement.rc(); rc != SQLITE_OK) {
      JOV_LOG(kError,
              util::FormatString("advance select prepare failed, "
                                 "error_code = %d, error_message = "
                                 "%s, sql = %s",
                                 rc, ErrorMessage().c_str(), sql.c_str()));
      return false;
    }
    ok = true;
    if (values.is_list() && stmt) {
      Value::ListStorage& items = values.GetList();
      int index = 1;
      for (size_t i = 0; ok && i < items.size(); ++i) {
        Value& item = items[i];
        if (!item.is_list()) {
          ok = BindDataToSqliteStmt(item, stmt, index++);
          continue;
        }
        // One row of a multi-row statement. Clearing the bindings keeps a
        // row from inheriting a value of the row before it.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        int row_index = 1;
        for (const Value& field : item.GetList()) {
          ok = BindDataToSqliteStmt(field, stmt, row_index++);
          if (!ok)
            break;
        }
        if (!ok || i + 1 == items.size())
          break;  // The last row runs in the extraction below.
        const int step = sqlite3_step(stmt);
        if (step != SQLITE_DONE && step != SQLITE_ROW) {
          JOV_LOG(kError, util::FormatString(
                              "ERROR: SQL sqlite3_step return: %d, row = %zu, "
                              "error_message = %s",
                              step, i, ErrorMessage().c_str()));
          ok = false;
        }
      }
    }
    if (ok) {
      ok = extract(stmt);
      if (!ok)
        JOV_LOG(kError, "extract SqliteStmt to Value failed");
    }
  }
  SyncTransactionState();
  return ok;
}

bool SqliteStore::BindDataToSqliteStmt(const Value& value,
                                       sqlite3_stmt* stmt,
                                       int index) {
  int rc = SQLITE_OK;
  switch (value.type()) {
    case Value::Type::kBool:
      rc = sqlite3_bind_int(stmt, index, value.GetBool() ? 1 : 0);
      break;
    case Value::Type::kInt:
      rc = sqlite3_bind_int(stmt, index, value.GetInt());
      break;
    case Value::Type::kUint32:
      // The same 32 bits as a signed number, as earlier versions stored it.
      rc = sqlite3_bind_int(stmt, index,
                            static_cast<int32_t>(value.GetUint32()));
      break;
    case Value::Type::kInt64:
    case Value::Type::kUint64:
      rc = sqlite3_bind_int64(stmt, index,
                              static_cast<sqlite3_int64>(value.GetInt64()));
      break;
    case Value::Type::kFloat:
      rc = sqlite3_bind_double(stmt, index, value.GetFloat());
      break;
    case Value::Type::kDouble:
      rc = sqlite3_bind_double(stmt, index, value.GetDouble());
      break;
    case Value::Type::kString: {
      const std::string& text = value.GetString();
      rc = sqlite3_bind_text(stmt, index, text.data(),
                             static_cast<int>(text.size()), SQLITE_STATIC);
      break;
    }
    case Value::Type::kBlob: {
      const Value::BlobStorage& blob = value.GetBlob();
      // A non-null pointer, so that an empty vector binds an empty blob and
      // not NULL.
      static const uint8_t kEmpty = 0;
      rc = sqlite3_bind_blob(stmt, index, blob.empty() ? &kEmpty : blob.data(),
                             static_cast<int>(blob.size()), SQLITE_STATIC);
      break;
    }
    default:
      // None, dictionary and list have no SQL form.
      rc = sqlite3_bind_null(stmt, index);
      break;
  }
  if (rc == SQLITE_OK)
    return true;
  JOV_LOG(kError, util::FormatString("bind value failed, error_code = %d, "
                                     "index = %d, error_message = %s",
                                     rc, index, ErrorMessage().c_str()));
  return false;
}

bool SqliteStore::ExtractDataFromSqliteStmt(sqlite3_stmt* stmt, Value& rows) {
  return StepEachRow(stmt, [stmt, &rows] {
    const int count = sqlite3_column_count(stmt);
    Value row(Value::Type::kDict);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      if (!name) {
        JOV_LOG(kError, "column name is null");
        return false;
      }
      const int type = sqlite3_column_type(stmt, i);
      switch (type) {
        case SQLITE_INTEGER:
          row.SetUint64Key(
              name, static_cast<uint64_t>(sqlite3_column_int64(stmt, i)));
          break;
        case SQLITE_FLOAT: {
          const double number = sqlite3_column_double(stmt, i);
          if (std::isfinite(number)) {
            row.SetDoubleKey(name, number);
          } else {
            // A damaged file must not stop the process; the column is
            // treated as missing.
            JOV_LOG(kError,
                    util::FormatString("column %s holds a number that is "
                                       "not finite",
                                       name));
          }
          break;
        }
        case SQLITE_TEXT: {
          const unsigned char* text = sqlite3_column_text(stmt, i);
          const int bytes = sqlite3_column_bytes(stmt, i);
          std::string value;
          if (text && bytes > 0) {
            const char* chars = reinterpret_cast<const char*>(text);
            value.assign(chars, strnlen(chars, static_cast<size_t>(bytes)));
          }
          row.SetStringKey(name, std::move(value));
          break;
        }
        case SQLITE_BLOB: {
          const uint8_t* blob =
              static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
          const int bytes = sqlite3_column_bytes(stmt, i);
          Value::BlobStorage data;
          if (blob && bytes > 0)
            data.assign(blob, blob + bytes);
          row.SetKey(name, Value(std::move(data)));
          break;
        }
        case SQLITE_NULL:
          break;
        default:
          JOV_LOG(kError, util::FormatString("Unkown column type:%d", type));
          return false;
      }
    }
    rows.Append(std::move(row));
    return true;
  });
}

bool SqliteStore::ExtractRows(sqlite3_stmt* stmt, RowSet& rows) {
  if (!stmt)
    return StepEachRow(stmt, [] { return false; });
  // The names once per statement; a row reads its cells by position.
  const int count = sqlite3_column_count(stmt);
  std::vector<std::string> columns;
  columns.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    if (!name) {
      JOV_LOG(kError, "column name is null");
      return false;
    }
    columns.emplace_back(name);
  }
  rows.SetColumns(std::move(columns));
  return StepEachRow(stmt, [stmt, count, &rows] {
    for (int i = 0; i < count; ++i) {
      const int type = sqlite3_column_type(stmt, i);
      switch (type) {
        case SQLITE_INTEGER:
          rows.AddInteger(static_cast<uint64_t>(sqlite3_column_int64(stmt, i)));
          break;
        case SQLITE_FLOAT: {
          const double number = sqlite3_column_double(stmt, i);
          if (std::isfinite(number)) {
            rows.AddReal(number);
          } else {
            JOV_LOG(kError,
                    util::FormatString("column %s holds a number that is "
                                       "not finite",
                                       rows.columns()[i].c_str()));
            rows.AddAbsent();
          }
          break;
        }
        case SQLITE_TEXT: {
          const unsigned char* text = sqlite3_column_text(stmt, i);
          const int bytes = sqlite3_column_bytes(stmt, i);
          rows.AddText(reinterpret_cast<const char*>(text),
                       bytes > 0 ? static_cast<size_t>(bytes) : 0);
          break;
        }
        case SQLITE_BLOB: {
          const uint8_t* blob =
              static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
          const int bytes = sqlite3_column_bytes(stmt, i);
          rows.AddBlob(blob, bytes > 0 ? static_cast<size_t>(bytes) : 0);
          break;
        }
        case SQLITE_NULL:
          rows.AddAbsent();
          break;
        default:
          JOV_LOG(kError, util::FormatString("Unkown column type:%d", type));
          rows.DropUnfinishedRow();
          return false;
      }
    }
    rows.EndRow();
    return true;
  });
}

std::map<std::string, std::string> SqliteStore::GetTableColumn(
    const std::string& table) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::map<std::string, std::string> columns;
  Value rows(Value::Type::kList);
  if (!Select("PRAGMA  table_info(" + table + ");", rows)) {
    JOV_LOG(kError, util::FormatString("get table column failed, "
                                       "table_name = %s",
                                       table.c_str()));
    return columns;
  }
  for (const Value& row : rows.GetList()) {
    const std::string* name = row.FindStringKey("name");
    const std::string* type = row.FindStringKey("type");
    columns[name ? *name : std::string()] = type ? *type : std::string();
  }
  return columns;
}

}  // namespace common
}  // namespace im
