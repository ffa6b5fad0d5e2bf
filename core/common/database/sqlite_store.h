#ifndef CORE_COMMON_DATABASE_SQLITE_STORE_H_
#define CORE_COMMON_DATABASE_SQLITE_STORE_H_

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "base/values.h"
#include "core/common/database/row_set.h"

struct sqlite3;
struct sqlite3_stmt;

namespace im {
namespace common {

// Finalizes the prepared statement held by the caller's variable when it goes
// out of scope.
class StmtGuard {
 public:
  explicit StmtGuard(sqlite3_stmt** stmt);
  StmtGuard(const StmtGuard&) = delete;
  StmtGuard& operator=(const StmtGuard&) = delete;
  ~StmtGuard();

 private:
  sqlite3_stmt** stmt_;
};

// One SQLite connection to one database file, in write-ahead journal mode
// with synchronous NORMAL. Writes are grouped into transactions that commit
// at the latest 500 ms after their first write; the owner may commit one
// earlier (CommitEarly), when it has no more writes at hand. Rows come back as dictionaries keyed by
// column name: INTEGER as uint64 (the 64 bits reinterpreted, so -1 reads as
// 18446744073709551615), REAL as double, TEXT as string, BLOB as blob; a NULL
// column (and a REAL that is not finite) is absent.
//
// A store is used on one thread only, a thread that runs tasks (the commit
// timer posts to it); the reference count is thread-safe.
class SqliteStore : public imbase::RefCountedThreadSafe<SqliteStore> {
 public:
  // The outcome of the transaction a write ran in: true when its data is
  // committed, false when it was rolled back.
  using CommitCallback = imbase::OnceCallback<void(bool committed)>;

  // How long a transaction stays open after its first write.
  static constexpr int64_t kTransactionWindowMs = 500;
  // A commit that fails while the transaction stays open (the file is busy)
  // is tried again this many times, one window apart, before it is rolled
  // back.
  static constexpr int kMaxCommitRetries = 3;
  // Prepared statements kept for reuse.
  static constexpr size_t kMaxCachedStatements = 64;

  SqliteStore();
  // The commit timer reads |tick_clock| (not owned; null for the real
  // clock), so that tests can drive the window with mock time.
  explicit SqliteStore(const imbase::TickClock* tick_clock);
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Opens (creating it, private to the user) the file at `path`. Opening the
  // open path again keeps the connection; another path commits and closes the
  // current one first.
  bool Open(const std::string& path);
  // Commits the open transaction and closes. False when nothing was open.
  bool Close();

  // Runs every statement of `sql`, without bound values.
  bool Execute(const std::string& sql);
  // Runs the first statement of `sql` and appends its rows to the list
  // `rows`. Begins no transaction.
  bool Select(const std::string& sql, imbase::Value& rows);
  // Runs the first statement of `sql` with `values` bound (see
  // AdvanceSelect); rows are dropped.
  bool AdvanceExecute(const std::string& sql, imbase::Value& values);
  // Runs the first statement of `sql` with the list `values` bound: scalar
  // items at indexes 1, 2, ...; an item that is itself a list is one row of a
  // multi-row statement, run once per row. Every row's result counts: the
  // call fails at the first failing row (the rows before it stay applied).
  // A value of kind none, dictionary or list binds NULL.
  bool AdvanceSelect(const std::string& sql,
                     imbase::Value& values,
                     imbase::Value& rows);
  // The same, with the rows read into `rows` (replacing what it held)
  // instead of a dictionary per row; a failure leaves `rows` empty.
  bool AdvanceSelect(const std::string& sql,
                     imbase::Value& values,
                     RowSet& rows);

  void BeginTransaction();
  // Commits the open transaction, if any, and answers the writes waiting on
  // it. True when nothing was open or the commit succeeded.
  bool CommitTransaction();
  // Commits the open transaction before its window ends. A transaction whose
  // commit failed with the file busy is left to its retry one window later,
  // so that a stream of early commits does not use up its retries at once.
  void CommitEarly();

  // Runs `callback` when the open transaction ends, with its outcome; at once
  // with true when no transaction is open (the write is already durable).
  void WhenCommitted(CommitCallback callback);
  bool InTransaction() const { return in_transaction_; }

  std::string GetPath() const { return path_; }

  // Column name to declared type; empty for a missing table.
  std::map<std::string, std::string> GetTableColumn(const std::string& table);

 protected:
  virtual ~SqliteStore();

 private:
  friend class imbase::RefCountedThreadSafe<SqliteStore>;

  class PreparedStatement;

  // Prepares `sql`, binds `values` (see AdvanceSelect), runs every row of a
  // multi-row statement but the last, and leaves the last to `extract`
  // (bool(sqlite3_stmt*)), which steps it to its end.
  template <typename Extract>
  bool BindAndRun(const std::string& sql,
                  imbase::Value& values,
                  Extract extract);
  bool ExtractDataFromSqliteStmt(sqlite3_stmt* stmt, imbase::Value& rows);
  bool ExtractRows(sqlite3_stmt* stmt, RowSet& rows);
  // Binds `value` at the 1-based `index`; false when SQLite refuses.
  bool BindDataToSqliteStmt(const imbase::Value& value,
                            sqlite3_stmt* stmt,
                            int index);
  // The commit timer's task.
  void OnCommitTimer();
  // Ends the transaction bookkeeping and answers the waiting writes.
  void FinishTransaction(bool committed);
  // Notices a transaction that ended inside a statement (an error that rolls
  // back, or a statement that commits or rolls back itself).
  void SyncTransactionState();
  static int OnSqliteCommit(void* store);
  static void OnSqliteRollback(void* store);
  std::string ErrorMessage() const;
  // Prepares the first statement of `sql` into `stmt`. A statement of one
  // whole text is kept for reuse by the same text (the caller resets it);
  // any other is also stored in `owned`, and the caller finalizes it.
  int Prepare(const std::string& sql,
              sqlite3_stmt** stmt,
              sqlite3_stmt** owned);
  void ClearStatementCache();

  std::string path_;
  sqlite3* connection_ = nullptr;
  bool in_transaction_ = false;
  // How the last transaction SQLite ended, from its hooks.
  bool last_end_committed_ = false;
  int commit_retries_ = 0;
  std::vector<CommitCallback> waiting_writes_;
  // Prepared statements by their text; cleared whole when full.
  std::unordered_map<std::string, sqlite3_stmt*> statement_cache_;
  imbase::OneShotTimer commit_timer_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_DATABASE_SQLITE_STORE_H_
