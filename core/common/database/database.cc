/*
 * Runs SQL for one user's pair of SQLite stores on a single database sequence and posts the
 * results back to the reply runner. A public call checks on the calling thread whether a database
 * is open, binds its arguments into a task and queues it; the task picks one of the two stores and
 * runs the statement. Query answers leave right away, while the answers of writes wait in a list
 * per store until the open transaction ends. Opening comes first: it builds the folder path, moves
 * over an older store, prepares the tables and only then sets the flag that lets operations
 * through. Stores and paths are touched on the database sequence alone and need no lock; the flags
 * and the queue counter are atomic.
 */
#include "core/common/database/database.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop/message_pump_type.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "base/threading/thread.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sqlite_store.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

using imbase::Value;

constexpr char kSucc[] = "succ";
constexpr const char* kNotInited = DataBase::kNotInitedMessage;
constexpr char kExecFailed[] = "exec sql failed!";
// The text of a failed InternalSelect; SelectInto answers kExecFailed instead, so the two query
// paths share a code but not a text.
constexpr char kSelectFailed[] = "exec sql failue!";
constexpr char kImdbName[] = "im.db";

// The rows of a query that answers none.
template <typename Rows>
Rows EmptyRows() {
  return Rows();
}
template <>
Value EmptyRows<Value>() {
  // A default Value has no list type, so callers that walk the rows as a list need this
  // specialization even when there are none.
  return Value(Value::Type::kList);
}

// Answers at once an operation that cannot run because no database is open:
// work of a user who is gone (logged out, switched, forced offline), which
// its caller judges; logged at info level.
void AnswerNotInited(DataBase::ResultCallback callback) {
  JOV_LOG(kInfo, kNotInited);
  if (callback)
    std::move(callback).Run(kDatabaseFailedCode, kNotInited);
}

// The same for a query: it answers no rows (an empty |Rows|).
template <typename Rows>
void AnswerNotInited(
    imbase::OnceCallback<void(const int&, const std::string&, Rows&&)>
        callback) {
  JOV_LOG(kInfo, kNotInited);
  if (callback)
    std::move(callback).Run(kDatabaseFailedCode, kNotInited, EmptyRows<Rows>());
}

bool FileExists(const std::string& path) {
  struct stat st;
  // Uses lstat, so a symbolic link counts as an existing file even when its target is gone: the
  // name is taken either way.
  return lstat(path.c_str(), &st) == 0;
}

bool CanOpenForReading(const std::string& path) {
  // Opens the file for real instead of asking for its mode, so the answer covers existence and
  // permission together.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

// The older store files are named after the raw user id. Only an id that is
// one plain file-name component may build such a path: anything with "/"
// or NUL could reach outside the init folder.
bool IsSafeFileNamePart(const std::string& user_id) {
  // The callers put a suffix behind the id, so "." or ".." needs no test of its own: ".." becomes
  // the plain name ".._v4.msgstore". An id such as "a/b" is refused.
  return !user_id.empty() && user_id.find('/') == std::string::npos &&
         user_id.find('\0') == std::string::npos;
}

// Renames `from` to `to` unless `to` exists; never replaces a file.
bool MoveNoReplace(const std::string& from, const std::string& to) {
  // The kernel tests for the target and renames in one step, so a file that appears in between is
  // not overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only an unsupported flag or system call leads to the fallback; an existing target (EEXIST)
  // ends here as a failure.
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  // A file system without the no-replace rename: link fails on an existing
  // target, too.
  if (link(from.c_str(), to.c_str()) != 0)
    return false;
  // After the link both names lead to the same file, so dropping the old name completes the move
  // without copying data.
  unlink(from.c_str());
  return true;
}

// Removes the store together with its side files: a journal left behind could be applied to a new
// database created under the same name. A file that does not exist just makes its unlink fail,
// which is ignored.
void RemoveDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    unlink((path + suffix).c_str());
}

}  // namespace

// static
DataBase* DataBase::GetInstance() {
  // Initialization of a local static is thread-safe: threads that race for the first call wait for
  // one construction and get the same object.
  static imbase::NoDestructor<DataBase> instance;
  return instance.get();
}

DataBase::DataBase()
    : thread_name_("db_thread"),
      thread_(std::make_unique<imbase::Thread>(thread_name_)) {
  // The object is built on the caller's thread but used on "db_thread"; the checker binds to the
  // sequence of the first operation instead.
  DETACH_FROM_SEQUENCE(db_sequence_checker_);
  const bool started = thread_->StartWithOptions(
      imbase::Thread::Options(imbase::MessagePumpType::IO, 0));
  if (!started)
    JOV_LOG(kError, "start db_thread failed!");
  db_runner_ = thread_->task_runner();
}

DataBase::DataBase(scoped_refptr<imbase::SequencedTaskRunner> db_runner,
                   const imbase::TickClock* tick_clock)
    : thread_name_("db_thread"),
      db_runner_(std::move(db_runner)),
      tick_clock_(tick_clock) {
  DETACH_FROM_SEQUENCE(db_sequence_checker_);
}

DataBase::~DataBase() {
  if (!thread_) {
    // Made for a test, which destroys it on the runner its operations ran
    // on.
    CloseStores();
    return;
  }
  if (thread_->task_runner()) {
    // The stores have to be closed on their own sequence, behind the operations already queued.
    // Posted directly, not through PostOperation, since no commit decision is needed after it.
    thread_->task_runner()->PostTask(
        FROM_HERE,
        imbase::BindOnce(&DataBase::CloseStores, imbase::Unretained(this)));
  }
  // Joins the thread before any member goes away, which is what makes the Unretained pointers in
  // the queued tasks valid.
  thread_->Stop();
}

// The first sequence that gets here stays the reply runner; later calls from other threads change
// nothing and still return true, even from a thread without a runner.
bool DataBase::TakeReplyRunner() {
  imbase::AutoLock lock(reply_lock_);
  if (reply_runner_)
    return true;
  if (!imbase::SequencedTaskRunnerHandle::IsSet())
    return false;
  reply_runner_ = imbase::SequencedTaskRunnerHandle::Get();
  return true;
}

bool DataBase::TakeReplyRunnerForTesting() {
  if (!imbase::SequencedTaskRunnerHandle::IsSet())
    return false;
  imbase::AutoLock lock(reply_lock_);
  // With a database open the runner is left alone, since answers may still be on their way to it;
  // the return value then tells whether it happens to be the caller's.
  if (!inited_.load())
    reply_runner_ = imbase::SequencedTaskRunnerHandle::Get();
  return reply_runner_ && reply_runner_->RunsTasksInCurrentSequence();
}

// Hands out a counted reference, so the runner stays alive for the caller after the lock is
// released.
scoped_refptr<imbase::SequencedTaskRunner> DataBase::reply_runner() const {
  imbase::AutoLock lock(reply_lock_);
  return reply_runner_;
}

// The flag is read on the calling thread, the operation runs later. An operation asked for before
// the queued Init has finished is refused here, and one that a close overtakes in the queue passes
// here and is answered by the null store check of its Internal method.
template <typename Operation, typename Callback, typename... Args>
void DataBase::PostWhenInited(const imbase::Location& from_here,
                              Operation operation,
                              Callback callback,
                              Args&&... args) {
  if (!inited_.load()) {
    // The callback's type picks the overload: a ResultCallback gets code and text, a query
    // callback gets an empty set of rows as well.
    AnswerNotInited(std::move(callback));
    return;
  }
  // The order must match the Internal methods: store choice, sql, values if there are any, and the
  // callback last.
  PostOperation(from_here, imbase::BindOnce(operation, imbase::Unretained(this),
                                            std::forward<Args>(args)...,
                                            std::move(callback)));
}

bool DataBase::PostOperation(const imbase::Location& from_here,
                             imbase::OnceClosure operation) {
  // Counted before the post: the task could otherwise run and subtract itself first, leaving the
  // counter at -1 for a moment and misleading the commit test in RunOperation.
  queued_operations_.fetch_add(1);
  if (!db_runner_ || !db_runner_->PostTask(
                         from_here, imbase::BindOnce(&DataBase::RunOperation,
                                                     imbase::Unretained(this),
                                                     std::move(operation)))) {
    // A missing runner or a refused post means RunOperation will not subtract this one, and a
    // count left too high would keep early commits from happening again.
    queued_operations_.fetch_sub(1);
    return false;
  }
  return true;
}

void DataBase::RunOperation(imbase::OnceClosure operation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(db_sequence_checker_);
  // The operation takes itself off before it runs, so the test below sees only those still
  // waiting. With writes A and B queued the count is 2: A lowers it to 1 and does not commit, B
  // lowers it to 0 and commits both.
  queued_operations_.fetch_sub(1);
  std::move(operation).Run();
  if (queued_operations_.load() != 0)
    return;
  // Nothing else is at hand: waiting for more writes would only delay the
  // answers of these. Operations posted from now on open a new transaction.
  if (im_store_)
    im_store_->CommitEarly();
  if (message_store_)
    message_store_->CommitEarly();
}

void DataBase::Init(const std::string& path,
                    uint32_t sdk_app_id,
                    const std::string& user_id,
                    ResultCallback callback) {
  // Cleared on the calling thread right away, while inited_ is set later on "db_thread"; IsOpen
  // needs both, so it does not turn true before the open has succeeded.
  closing_.store(false);
  if (!TakeReplyRunner()) {
    // Answers could never be delivered: refuse rather than stop the process.
    JOV_LOG(kError, "task runner of logic thread is null");
    if (callback)
      std::move(callback).Run(kDatabaseFailedCode,
                              "task runner of logic thread is null");
    return;
  }
  PostOperation(
      FROM_HERE,
      imbase::BindOnce(&DataBase::InternalInit, imbase::Unretained(this), path,
                       sdk_app_id, user_id, std::move(callback)));
}

void DataBase::Uninit(ResultCallback callback) {
  // Makes IsOpen false from this moment, before the queued close has run.
  closing_.store(true);
  // Evaluated ahead of the condition, not inside it, so that a first Uninit fixes the reply runner
  // even when no database is open.
  const bool have_runner = TakeReplyRunner();
  if (inited_.load() && have_runner) {
    PostOperation(FROM_HERE, imbase::BindOnce(&DataBase::InternalUninit,
                                              imbase::Unretained(this),
                                              std::move(callback)));
    return;
  }
  if (callback)
    std::move(callback).Run(0, kNotInited);
}

bool DataBase::UninitAndWait(imbase::TimeDelta timeout) {
  closing_.store(true);
  // On the database sequence a wait would block the very task it waits for, so the close runs
  // directly.
  if (db_runner_ && db_runner_->RunsTasksInCurrentSequence()) {
    InternalUninit(ResultCallback());
    return true;
  }
  // Posted even when no database is open yet: one whose Init is still
  // queued opens before this runs, and must not stay open behind it.
  auto closed = std::make_shared<imbase::WaitableEvent>();
  // The event is shared between caller and task: after a timeout the caller returns and drops its
  // reference, and the task can still signal an event that exists.
  const bool posted = PostOperation(
      FROM_HERE,
      imbase::BindOnce(
          [](DataBase* self, std::shared_ptr<imbase::WaitableEvent> closed) {
            self->InternalUninit(ResultCallback());
            closed->Signal();
          },
          imbase::Unretained(this), closed));
  // Without a thread to run on, nothing is open either.
  return !posted || closed->TimedWait(timeout);
}

// The sql is copied into the task, so the caller's string may go away as soon as this returns. The
// other public operations work the same way, and those with values move them in.
void DataBase::Execute(const std::string& sql,
                       ResultCallback callback,
                       bool message_database) {
  PostWhenInited(FROM_HERE, &DataBase::InternalExecute, std::move(callback),
                 message_database, sql);
}

void DataBase::Select(const std::string& sql,
                      QueryCallback callback,
                      bool message_database) {
  PostWhenInited(FROM_HERE, &DataBase::InternalSelect, std::move(callback),
                 message_database, sql);
}

void DataBase::AdvanceExecute(const std::string& sql,
                              Value values,
                              ResultCallback callback,
                              bool message_database) {
  PostWhenInited(FROM_HERE, &DataBase::InternalAdvanceExecute,
                 std::move(callback), message_database, sql, std::move(values));
}

void DataBase::AdvanceSelect(const std::string& sql,
                             Value values,
                             QueryCallback callback,
                             bool message_database) {
  PostWhenInited(FROM_HERE, &DataBase::InternalAdvanceSelect,
                 std::move(callback), message_database, sql, std::move(values));
}

void DataBase::AdvanceSelectRows(const std::string& sql,
                                 Value values,
                                 RowsCallback callback,
                                 bool message_database) {
  PostWhenInited(FROM_HERE, &DataBase::InternalAdvanceSelectRows,
                 std::move(callback), message_database, sql, std::move(values));
}

// Each step runs only while ok holds, so the first failure skips the rest and ends in the single
// exit that closes both stores and leaves inited_ false. The order matters: the folder before the
// files in it, the upgrade before a plain open, the tables before the row upgrade.
void DataBase::InternalInit(const std::string& path,
                            uint32_t sdk_app_id,
                            const std::string& user_id,
                            ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(db_sequence_checker_);
  if (inited_.load()) {
    if (path == init_path_ && user_id == user_id_ &&
        sdk_app_id == sdk_app_id_) {
      OnResponse(std::move(callback), 0, kSucc);
      return;
    }
    // Runs the close in place, not as a new task, so no operation can slip in between closing the
    // old user's stores and opening the new ones.
    InternalUninit(ResultCallback());
  }
  // Stores left by an attempt that failed never serve another init.
  CloseStores();

  // These members are set before Upgrade because the path helpers and MoveOldStore read them.
  init_path_ = path;
  util::CreateDirectory(init_path_);
  user_id_ = user_id;
  sdk_app_id_ = sdk_app_id;

  // Hex turns arbitrary id bytes into characters fit for a folder name. With path "/data", app id
  // 1400 and user "ab1" the folder is "/data/1400_616231/".
  const std::string hex = util::Binary2String(
      reinterpret_cast<const uint8_t*>(user_id.data()), user_id.size());
  database_folder_ =
      init_path_ + "/" + std::to_string(sdk_app_id) + "_" + hex + "/";
  JOV_LOG(kInfo,
          util::FormatString(
              "path:%s|sdkappid:%u|userid:%s => base16 format:%s",
              init_path_.c_str(), sdk_app_id, user_id.c_str(), hex.c_str()));

  bool ok = true;
  if (!util::CreateDirectory(database_folder_)) {
    // A data directory that cannot be written was named once, at Init.
    const std::string text = util::FormatString("CreateDirectory %s Failed!",
                                                database_folder_.c_str());
    std::string why;
    // The error level is kept for a failure below a writable init folder; otherwise the cause lies
    // in that folder itself.
    if (util::IsWritableDirectory(init_path_, &why))
      JOV_LOG(kError, text);
    else
      JOV_LOG(kInfo, text);
    ok = false;
  } else {
    // The folder holds the user's messages: private to the user, also when
    // an earlier version made it with a wider mode.
    chmod(database_folder_.c_str(), 0700);
  }
  // Upgrade may leave one or both stores open for use here, which is why the opens below first
  // test for null.
  if (ok && !Upgrade()) {
    JOV_LOG(kError, "Upgrade Failed!");
    ok = false;
  }
  if (ok && !im_store_) {
    im_store_ = OpenStore(GetImdbPath());
    ok = !!im_store_;
  }
  // Runs on every init, also right after Upgrade has created the same tables, so it has to accept
  // tables that exist.
  if (ok && !CreateImdbTable(im_store_)) {
    JOV_LOG(kError, "create im db table failed!");
    ok = false;
  }
  if (ok && !UpgradeImTable(im_store_, false)) {
    JOV_LOG(kError, "upgrade im db table failed!");
    ok = false;
  }
  if (ok && !message_store_) {
    message_store_ = OpenStore(GetMsgdbPath(message_database_number_));
    ok = !!message_store_;
  }
  if (ok && !CreateMsgdbTable(message_store_)) {
    JOV_LOG(kError, "craete msg db table failed!");
    ok = false;
  }
  // Before any operation of the user's: no read meets a row that the
  // upgrade removes.
  if (ok && !UpgradeMessageRows(message_store_)) {
    JOV_LOG(kError, "upgrade msg db rows failed!");
    ok = false;
  }

  if (!ok) {
    // Drops a half-opened pair, such as a good im store beside a message store that failed, so
    // that operations never meet only one of them.
    CloseStores();
    OnResponse(std::move(callback), kDatabaseFailedCode, "init failed");
    return;
  }
  // Set after all tables are ready and before the answer is posted: other threads start to queue
  // operations as soon as they see it, and the Init callback may do so at once.
  inited_.store(true);
  OnResponse(std::move(callback), 0, kSucc);
}

// Returns null when the store cannot be opened; callers turn that into their own failure.
scoped_refptr<SqliteStore> DataBase::OpenStore(const std::string& path) {
  const uint64_t size = util::GetFileSize(path);
  // 1048576 is 1024 * 1024, so a file of 3145728 bytes is logged as 3.000(MB).
  JOV_LOG(kInfo, util::FormatString("file name:%s size:%llu %0.3f(MB)",
                                    util::GetFileName(path).c_str(),
                                    static_cast<unsigned long long>(size),
                                    size / 1048576.0));
  scoped_refptr<SqliteStore> store =
      imbase::MakeRefCounted<SqliteStore>(tick_clock_);
  if (!store->Open(path)) {
    JOV_LOG(kError, util::FormatString("open db %s failed!",
                                       util::GetFileName(path).c_str()));
    return nullptr;
  }
  return store;
}

// Reports nothing to its caller: Upgrade finds out by trying to open message_path afterwards,
// which covers a store moved now as well as one moved earlier.
void DataBase::MoveOldStore(const std::string& message_path) {
  if (!IsSafeFileNamePart(user_id_)) {
    JOV_LOG(kWarn, "user id is not a file name, no older store looked for");
    return;
  }
  // For path "/data" and user "ab1" the names are "/data/ab1_v4.msgstore" and
  // "/data/ab1_v5.msgstore", beside the per-user folder and not in it.
  const std::string v4 = init_path_ + "/" + user_id_ + "_v4.msgstore";
  const std::string v5 = init_path_ + "/" + user_id_ + "_v5.msgstore";
  const bool have_v4 = FileExists(v4);
  const bool have_v5 = FileExists(v5);
  if (!have_v4 && !have_v5)
    return;
  if (FileExists(message_path)) {
    // An earlier attempt moved a store in already; it is migrated again.
    JOV_LOG(kWarn, "message database exists, older store left in place");
    return;
  }
  // The newer store wins; the other one stays where it is.
  const std::string& from = have_v5 ? v5 : v4;
  if (have_v4 && have_v5) {
    JOV_LOG(kWarn, util::FormatString("older stores %s and %s both exist, %s "
                                      "kept in place",
                                      util::GetFileName(v4).c_str(),
                                      util::GetFileName(v5).c_str(),
                                      util::GetFileName(v4).c_str()));
  }
  // The test above and this move are separate steps, so the move itself refuses an existing target
  // again.
  if (!MoveNoReplace(from, message_path)) {
    JOV_LOG(kError, util::FormatString("move %s failed, errno:%d",
                                       util::GetFileName(from).c_str(), errno));
    return;
  }
  // A journal holds writes the store file lacks: it moves with it.
  for (const char* suffix : {"-wal", "-journal"}) {
    if (FileExists(from + suffix))
      MoveNoReplace(from + suffix, message_path + suffix);
  }
  // The shared-memory file is only an index of the write-ahead log, which SQLite rebuilds under
  // the new name.
  unlink((from + "-shm").c_str());
  // A rename keeps the mode of the older file, so the private mode is set here.
  chmod(message_path.c_str(), 0600);
}

// A readable "im.db" marks the current layout and ends the work at once. Without it, a message
// database that still has the conversation table is migrated: conversations are copied into the im
// store, committed, and then the older tables are dropped. On success the stores stay open for
// InternalInit; on failure both are closed.
bool DataBase::Upgrade() {
  const std::string im_path = GetImdbPath();
  if (CanOpenForReading(im_path))
    return true;
  const std::string message_path = GetMsgdbPath(message_database_number_);
  MoveOldStore(message_path);
  // Tested before any store is opened, so a new user gets no files from here; InternalInit creates
  // them.
  if (!CanOpenForReading(message_path))
    return true;  // A new user.

  bool ok = true;
  im_store_ = OpenStore(im_path);
  if (!im_store_) {
    ok = false;
  } else if (!CreateImdbTable(im_store_)) {
    JOV_LOG(kError, "create im db table failed!");
    ok = false;
  }
  if (ok) {
    message_store_ = OpenStore(message_path);
    ok = !!message_store_;
  }
  // No columns means the table does not exist. Both stores stay open, and InternalInit goes on
  // with them.
  if (ok && message_store_->GetTableColumn(conversation_table_name).empty()) {
    // A message database of the current layout whose im.db went missing:
    // there are no conversations to move.
    return true;
  }
  if (ok)
    JOV_LOG(kInfo, "need to upgrade database");
  // Brings the older tables up to the shape that the copy below reads, so it has to come first.
  if (ok && !UpgradeMigratedTable(message_store_)) {
    JOV_LOG(kError, "upgrade table failed!");
    ok = false;
  }
  if (ok && !MigrateConversationData(message_store_, im_store_)) {
    JOV_LOG(kError, "migrate table failed!");
    ok = false;
  }
  // The copies must be on disk before the older tables go.
  if (ok && !im_store_->CommitTransaction()) {
    JOV_LOG(kError, "migrate table failed!");
    ok = false;
  }
  if (ok && !CleanupTable(message_store_)) {
    JOV_LOG(kError, "clean table failed!");
    ok = false;
  }
  if (!ok) {
    // Without "im.db" the next init migrates again; the older tables are
    // dropped only after a migration that succeeded, so nothing is lost.
    CloseStores();
    // Comes after the close, so no open connection is left writing to files that have lost their
    // names.
    RemoveDatabaseFiles(im_path);
    return false;
  }
  JOV_LOG(kInfo, "upgrade database successful");
  return true;
}

// May be called repeatedly: a closed store is null and is skipped. InternalInit relies on this
// when Upgrade has already closed both.
void DataBase::CloseStores() {
  if (im_store_) {
    im_store_->Close();
    im_store_ = nullptr;
  }
  if (message_store_) {
    message_store_->Close();
    message_store_ = nullptr;
  }
}

void DataBase::InternalUninit(ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(db_sequence_checker_);
  CloseStores();
  // Cleared after the stores are gone. An operation asked for in between is still queued, then
  // finds a null store and is answered as failed.
  inited_.store(false);
  if (callback)
    OnResponse(std::move(callback), 0, kSucc);
}

void DataBase::InternalExecute(bool message_database,
                               const std::string& sql,
                               ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(db_sequence_checker_);
  // The local reference keeps the store object alive until this method returns.
  scoped_refptr<SqliteStore> store =
      message_database ? message_store_ : im_store_;
  // Reached when a close ran between the check in PostWhenInited and this task.
  if (!store) {
    JOV_LOG(kError, "sqlite db empty");
    OnResponse(std::move(callback), kDatabaseFailedCode, kExecFailed);
    return;
  }
  if (!store->Execute(sql)) {
    if (!message_database)
      JOV_LOG(kError, kExecFailed);
    OnResponse(std::move(callback), kDatabaseFailedCode, kExecFailed);
    return;
  }
  // Success of the statement is not yet success of the write: the answer depends on the commit.
  AnswerWhenCommitted(message_database, store, std::move(callback));
}

void DataBase::InternalSelect(bool message_database,
                              const std::string& sql,
                              QueryCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(db_sequence_checker_);
  Value rows(Value::Type::kList);
  scoped_refptr<SqliteStore> store =
      message_database ? message_store_ : im_store_;
  if (!store) {
    JOV_LOG(kError, "sqlite db empty");
    OnResponse(std::move(callback), kDatabaseFailedCode, kSelectFailed,
               std::move(rows));
    return;
  }
  if (!store->Select(sql, rows)) {
    if (!message_database)
      JOV_LOG(kError, kExecFailed);
    OnResponse(std::move(callback), kDatabaseFailedCode, kSelectFailed,
               std::move(rows));
    return;
  }
  // A query has nothing to make durable, so it answers without waiting for the transaction.
  OnResponse(std::move(callback), 0, kSucc, std::move(rows));
}

void DataBase::InternalAdvanceExecute(bool message_database,
                                      const std::string& sql,
                                      Value values,
                                      ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(db_sequence_checker_);
  scoped_refptr<SqliteStore> store =
      message_database ? message_store_ : im_store_;
  if (!store) {
    JOV_LOG(kError, "sqlite db empty");
    OnResponse(std::move(callback), kDatabaseFailedCode, kExecFailed);
    return;
  }
  if (!store->AdvanceExecute(sql, values)) {
    if (!message_database)
      JOV_LOG(kError, kExecFailed);
    OnResponse(std::move(callback), kDatabaseFailedCode, kExecFailed);
    return;
  }
  // Takes the same route as InternalExecute, so plain and bound writes wait in one list and are
  // answered in the order they ran.
  AnswerWhenCommitted(message_database, store, std::move(callback));
}

void DataBase::InternalAdvanceSelect(bool message_database,
                                     const std::string& sql,
                                     Value values,
                                     QueryCallback callback) {
  // Rows is deduced from the callback: a QueryCallback gives Value, a RowsCallback gives RowSet.
  // The two thin methods exist because PostWhenInited needs a pointer to one concrete method.
  SelectInto(message_database, sql, std::move(values), std::move(callback));
}

void DataBase::InternalAdvanceSelectRows(bool message_database,
                                         const std::string& sql,
                                         Value values,
                                         RowsCallback callback) {
  SelectInto(message_database, sql, std::move(values), std::move(callback));
}

template <typename Rows>
void DataBase::SelectInto(
    bool message_database,
    const std::string& sql,
    Value values,
    imbase::OnceCallback<void(const int&, const std::string&, Rows&&)>
        callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(db_sequence_checker_);
  // Starts as a proper empty result, so the answer for a missing store has the same type of rows
  // as a query that found none.
  Rows rows = EmptyRows<Rows>();
  scoped_refptr<SqliteStore> store =
      message_database ? message_store_ : im_store_;
  if (!store) {
    JOV_LOG(kError, "sqlite db empty");
    OnResponse(std::move(callback), kDatabaseFailedCode, kExecFailed,
               std::move(rows));
    return;
  }
  if (!store->AdvanceSelect(sql, values, rows)) {
    if (!message_database)
      JOV_LOG(kError, kExecFailed);
    OnResponse(std::move(callback), kDatabaseFailedCode, kExecFailed,
               std::move(rows));
    return;
  }
  OnResponse(std::move(callback), 0, kSucc, std::move(rows));
}

void DataBase::AnswerWhenCommitted(bool message_database,
                                   const scoped_refptr<SqliteStore>& store,
                                   ResultCallback callback) {
  // Nobody waits for this write, so nothing is recorded; the transaction still commits as usual.
  if (!callback)
    return;
  if (!store->InTransaction()) {
    // Written outside a transaction: already on disk.
    OnResponse(std::move(callback), 0, kSucc);
    return;
  }
  // The writes of one transaction end together: they wait in one list and
  // are answered by one task, in their order.
  std::vector<ResultCallback>& waiting = waiting_writes_[message_database];
  const bool first = waiting.empty();
  waiting.push_back(std::move(callback));
  // One registration serves the whole list. Of three writes in a transaction the first finds the
  // list empty and registers; the other two only append, and all three are answered by one call of
  // OnTransactionEnded.
  if (first) {
    store->WhenCommitted(imbase::BindOnce(&DataBase::OnTransactionEnded,
                                          imbase::Unretained(this),
                                          message_database));
  }
}

void DataBase::OnTransactionEnded(bool message_database, bool committed) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(db_sequence_checker_);
  std::vector<ResultCallback> callbacks;
  // Empties the list before the answers go out, so the first write of the next transaction finds
  // it empty and registers again.
  callbacks.swap(waiting_writes_[message_database]);
  if (callbacks.empty())
    return;
  const int code = committed ? 0 : kDatabaseFailedCode;
  const std::string message = committed ? kSucc : kExecFailed;
  PostResponse(imbase::BindOnce(
                   [](std::vector<ResultCallback> callbacks, int code,
                      const std::string& message) {
                     // Needs no null test, since AnswerWhenCommitted keeps null callbacks out of
                     // the list.
                     for (ResultCallback& callback : callbacks)
                       std::move(callback).Run(code, message);
                   },
                   std::move(callbacks), code, message),
               code, message);
}

// Posts even when the result is known at once, so callbacks do not run on "db_thread". The task
// owns copies of code and message, and the references the callback receives are valid only while
// it runs.
void DataBase::OnResponse(ResultCallback callback,
                          int code,
                          const std::string& message) {
  if (!callback)
    return;
  PostResponse(
      imbase::BindOnce(
          [](ResultCallback callback, int code, const std::string& message) {
            std::move(callback).Run(code, message);
          },
          std::move(callback), code, message),
      code, message);
}

template <typename Rows>
void DataBase::OnResponse(
    imbase::OnceCallback<void(const int&, const std::string&, Rows&&)> callback,
    int code,
    const std::string& message,
    Rows rows) {
  if (!callback)
    return;
  using Callback =
      imbase::OnceCallback<void(const int&, const std::string&, Rows&&)>;
  PostResponse(imbase::BindOnce(
                   [](Callback callback, int code, const std::string& message,
                      Rows rows) {
                     // The rows are moved along the whole way without a copy. The callback gets a
                     // reference to the task's own rows and has to move them out to keep them.
                     std::move(callback).Run(code, message, std::move(rows));
                   },
                   std::move(callback), code, message, std::move(rows)),
               code, message);
}

// The code and message are passed only for the log line; the task already carries its own.
void DataBase::PostResponse(imbase::OnceClosure task,
                            int code,
                            const std::string& message) {
  // Works on a copy of the reference, so the lock is not held while posting.
  scoped_refptr<imbase::SequencedTaskRunner> runner = reply_runner();
  if (runner && runner->PostTask(FROM_HERE, std::move(task)))
    return;
  // The thread that takes the answers has stopped: the answer cannot reach
  // its caller's sequence, and running it here could touch that caller's
  // objects from the wrong thread.
  JOV_LOG(kError, util::FormatString("post response failed, answer dropped, "
                                     "code:%d|message:%s",
                                     code, message.c_str()));
}

std::string DataBase::GetImdbPath() const {
  return database_folder_ + kImdbName;
}

// Number 0 gives "msg_0.db" in the user's folder, and message_database_number_ is fixed at 0.
std::string DataBase::GetMsgdbPath(uint32_t number) const {
  return database_folder_ + "msg_" + std::to_string(number) + ".db";
}

}  // namespace common
}  // namespace im
