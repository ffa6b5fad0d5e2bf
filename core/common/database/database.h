#ifndef CORE_COMMON_DATABASE_DATABASE_H_
#define CORE_COMMON_DATABASE_DATABASE_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/no_destructor.h"
#include "base/sequence_checker.h"
#include "base/sequenced_task_runner.h"
#include "base/synchronization/lock.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "base/values.h"
#include "core/common/database/row_set.h"
#include "core/common/jov_error_code.h"

namespace imbase {
class Thread;
}

namespace im {
namespace common {

class SqliteStore;

// The code of every failure of the database layer (ERR_DATABASE_FAILED).
inline constexpr int kDatabaseFailedCode = ERR_DATABASE_FAILED;

// The per-user databases, served on their own thread "db_thread".
//
// Init opens, for one user, the folder <path>/<app id>_<hex of user id>/
// (0700) with "im.db" (conversations, id cache, profiles, groups, members,
// user configuration) and "msg_0.db" (messages), files 0600, creating and
// upgrading every table, bringing the message rows of a store of an earlier
// build up to date (UpgradeMessageRows) and migrating a store of the older
// single-file format. Every operation runs on "db_thread"; its one answer is
// posted to the task runner of the thread that first called Init or Uninit
// (the logic thread), whoever asked. Codes: 0 with "succ", or 7010 with a
// text.
//
// Writes are grouped into transactions. A transaction commits as soon as no
// operation waits in the queue of "db_thread" (the writes asked for back to
// back share it), and at the latest 500 ms after its first write (so that a
// stream that never lets the queue empty still commits). The answer of a
// write (Execute, AdvanceExecute) is given when its transaction has
// committed, so success means the data is on disk; a failed commit answers
// 7010 "exec sql failed!" to every write of the transaction. Queries answer
// as soon as they ran (they see the writes not yet committed), so a query's
// answer may come before the answer of a write that was asked for earlier.
//
// While no database is open every operation answers at once, on the calling
// thread, 7010 "database is not inited" (Uninit: 0 "database is not inited").
class DataBase {
 public:
  using ResultCallback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;
  using QueryCallback = imbase::OnceCallback<
      void(const int& code, const std::string& message, imbase::Value&& rows)>;
  using RowsCallback = imbase::OnceCallback<
      void(const int& code, const std::string& message, RowSet&& rows)>;

  // The text of the answers given while no database is open: the user's
  // databases are closed (or not open yet), which is no fault of the store.
  static constexpr char kNotInitedMessage[] = "database is not inited";

  // Made on first use (starting "db_thread"), never destroyed.
  static DataBase* GetInstance();

  DataBase(const DataBase&) = delete;
  DataBase& operator=(const DataBase&) = delete;
  virtual ~DataBase();

  // Opens the databases of `user_id`. Called again with the same three
  // values it answers "succ" at once; with other values it closes the open
  // databases first (without an answer for that close).
  void Init(const std::string& path,
            uint32_t sdk_app_id,
            const std::string& user_id,
            ResultCallback callback);
  void Uninit(ResultCallback callback);
  // Closes the databases as Uninit does, without an answer, and waits until
  // they are closed: the operations asked for before it have run, their
  // writes are committed and the files are closed (so the write-ahead log
  // is folded back into them). Databases whose Init was asked for before it
  // are opened first, then closed. False when that took longer than
  // |timeout|; the close then goes on without the caller. Not for
  // "db_thread" itself, where it closes at once.
  bool UninitAndWait(imbase::TimeDelta timeout);
  // Whether a user's databases are open and nobody has asked to close them
  // since: a write asked for now lands. Any thread.
  bool IsOpen() const { return inited_.load() && !closing_.load(); }

  // Runs one or more statements without bound values.
  void Execute(const std::string& sql,
               ResultCallback callback,
               bool message_database);
  // Runs a query without bound values; rows are a list of dictionaries.
  void Select(const std::string& sql,
              QueryCallback callback,
              bool message_database);
  // Runs a statement with "?" placeholders bound from `values` (a flat list,
  // or a list of row lists run once per row).
  void AdvanceExecute(const std::string& sql,
                      imbase::Value values,
                      ResultCallback callback,
                      bool message_database);
  void AdvanceSelect(const std::string& sql,
                     imbase::Value values,
                     QueryCallback callback,
                     bool message_database);
  // AdvanceSelect with the rows answered as one RowSet: for pages of many
  // rows, which it reads without a dictionary per row. A failure answers no
  // rows.
  void AdvanceSelectRows(const std::string& sql,
                         imbase::Value values,
                         RowsCallback callback,
                         bool message_database);

  // For tests that each run their own loop in one process: while no database
  // is open, the calling sequence becomes the one that receives the answers,
  // as the first caller of a fresh process would. True when answers go to
  // the calling sequence; false when a database opened from another
  // sequence is still open.
  bool TakeReplyRunnerForTesting();

 private:
  friend class DataBaseTestPeer;
  template <typename T>
  friend class imbase::NoDestructor;

  DataBase();
  // For tests: the operations run on `db_runner` (the test's own sequence,
  // with its mock time) instead of a thread of the service's own, and the
  // stores' commit timers read `tick_clock` (not owned).
  DataBase(scoped_refptr<imbase::SequencedTaskRunner> db_runner,
           const imbase::TickClock* tick_clock);

  // Takes the runner of the calling sequence as the reply runner when none
  // is set yet. False when there is none to take.
  bool TakeReplyRunner();
  scoped_refptr<imbase::SequencedTaskRunner> reply_runner() const;

  // Posts `operation` to "db_thread" from `from_here` (the public operation's
  // own location) with `args` and, last, `callback` bound when a database is
  // open; otherwise answers `callback` at once, on the calling thread, that
  // none is.
  template <typename Operation, typename Callback, typename... Args>
  void PostWhenInited(const imbase::Location& from_here,
                      Operation operation,
                      Callback callback,
                      Args&&... args);

  // Posts `operation` to "db_thread", counting it as waiting until it runs.
  // False when "db_thread" takes no more tasks.
  bool PostOperation(const imbase::Location& from_here,
                     imbase::OnceClosure operation);
  // Runs a posted operation; when no other one waits after it, commits the
  // open transactions.
  void RunOperation(imbase::OnceClosure operation);

  void InternalInit(const std::string& path,
                    uint32_t sdk_app_id,
                    const std::string& user_id,
                    ResultCallback callback);
  void InternalUninit(ResultCallback callback);
  void InternalExecute(bool message_database,
                       const std::string& sql,
                       ResultCallback callback);
  void InternalSelect(bool message_database,
                      const std::string& sql,
                      QueryCallback callback);
  void InternalAdvanceExecute(bool message_database,
                              const std::string& sql,
                              imbase::Value values,
                              ResultCallback callback);
  void InternalAdvanceSelect(bool message_database,
                             const std::string& sql,
                             imbase::Value values,
                             QueryCallback callback);
  void InternalAdvanceSelectRows(bool message_database,
                                 const std::string& sql,
                                 imbase::Value values,
                                 RowsCallback callback);

  // Runs a select on the store, its rows read into |Rows| (a list of
  // dictionaries, or a RowSet), and answers it.
  template <typename Rows>
  void SelectInto(
      bool message_database,
      const std::string& sql,
      imbase::Value values,
      imbase::OnceCallback<void(const int&, const std::string&, Rows&&)>
          callback);

  // Moves a store of the older format into the new layout; true when there
  // was nothing to do or it succeeded.
  bool Upgrade();
  // Puts the older store file of the user in place of the message database,
  // never replacing a file.
  void MoveOldStore(const std::string& message_path);
  scoped_refptr<SqliteStore> OpenStore(const std::string& path);
  void CloseStores();

  std::string GetImdbPath() const;
  std::string GetMsgdbPath(uint32_t number) const;

  // Answers a write once its transaction has ended.
  void AnswerWhenCommitted(bool message_database,
                           const scoped_refptr<SqliteStore>& store,
                           ResultCallback callback);
  void OnTransactionEnded(bool message_database, bool committed);
  void OnResponse(ResultCallback callback,
                  int code,
                  const std::string& message);
  // Answers a query: |rows| (QueryCallback's rows, or a RowSet).
  template <typename Rows>
  void OnResponse(imbase::OnceCallback<
                      void(const int&, const std::string&, Rows&&)> callback,
                  int code,
                  const std::string& message,
                  Rows rows);
  // Posts `task` to the reply runner; logs an answer that cannot be posted.
  void PostResponse(imbase::OnceClosure task,
                    int code,
                    const std::string& message);

  const std::string thread_name_;
  // Null for a service made for tests on a runner of theirs.
  std::unique_ptr<imbase::Thread> thread_;
  // Where the operations run: the runner of "db_thread".
  scoped_refptr<imbase::SequencedTaskRunner> db_runner_;
  // Null for the real clock.
  const imbase::TickClock* const tick_clock_ = nullptr;
  // Operations posted to "db_thread" that have not started yet.
  std::atomic<int> queued_operations_{0};

  mutable imbase::Lock reply_lock_;
  scoped_refptr<imbase::SequencedTaskRunner> reply_runner_;

  std::atomic<bool> inited_{false};
  // Set by Uninit, cleared by Init, on the callers' thread.
  std::atomic<bool> closing_{false};

  // Used on "db_thread" only.
  std::string init_path_;
  std::string database_folder_;
  std::string user_id_;
  uint32_t sdk_app_id_ = 0;
  scoped_refptr<SqliteStore> im_store_;
  scoped_refptr<SqliteStore> message_store_;
  const uint32_t message_database_number_ = 0;
  // Answers of the writes waiting for the open transaction of the im store
  // [0] and of the message store [1].
  std::vector<ResultCallback> waiting_writes_[2];
  SEQUENCE_CHECKER(db_sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_DATABASE_DATABASE_H_
