#include "core/common/database/database.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sql_builder.h"
#include "core/common/database/sqlite_store.h"
#include "gtest/gtest.h"
#include "tests/base/test/test_task_environment.h"
#include "tests/core/common/database/db_test_util.h"
#include "tests/core/common/database/test_values.h"
#include "tests/core/common/log/log_collector.h"

namespace im {
namespace common {

class DataBaseTestPeer {
 public:
  static imbase::Thread* thread() {
    return DataBase::GetInstance()->thread_.get();
  }
  static bool HasReplyRunner() {
    return !!DataBase::GetInstance()->reply_runner();
  }
  // A service of the test's own, whose operations run on `runner`.
  static std::unique_ptr<DataBase> MakeOnRunner(
      scoped_refptr<imbase::SequencedTaskRunner> runner,
      const imbase::TickClock* clock) {
    return std::unique_ptr<DataBase>(new DataBase(std::move(runner), clock));
  }
};

namespace {

using imbase::Value;
using test::D;
using test::L;
using test::RawDb;
using test::U64;

constexpr uint32_t kAppId = 1400000;

// The thread that plays the logic thread: the first to call Init, so every
// answer of the service comes back to it. One for the whole process, since
// the service keeps its reply runner for good.
test::TaskThread* Logic() {
  static test::TaskThread* logic = new test::TaskThread("logic_thread");
  return logic;
}

// One awaited answer.
struct Answer {
  int code = -1;
  std::string message;
  Value rows;
  RowSet row_set;
  int count = 0;
  bool on_logic = false;
  imbase::WaitableEvent done;

  void Record(int c, const std::string& m) {
    code = c;
    message = m;
    ++count;
    on_logic = Logic()->thread().task_runner()->RunsTasksInCurrentSequence();
    done.Signal();
  }

  DataBase::ResultCallback Callback() {
    return imbase::BindOnce(
        [](Answer* a, const int& c, const std::string& m) { a->Record(c, m); },
        imbase::Unretained(this));
  }
  DataBase::QueryCallback Query() {
    return imbase::BindOnce(
        [](Answer* a, const int& c, const std::string& m, Value&& rows) {
          a->rows = std::move(rows);
          a->Record(c, m);
        },
        imbase::Unretained(this));
  }
  DataBase::RowsCallback Rows() {
    return imbase::BindOnce(
        [](Answer* a, const int& c, const std::string& m, RowSet&& rows) {
          a->row_set = std::move(rows);
          a->Record(c, m);
        },
        imbase::Unretained(this));
  }
  bool Wait() { return done.TimedWait(imbase::TimeDelta::FromSeconds(20)); }
};

class DataBaseTest : public testing::Test {
 public:
  DataBase* db() { return DataBase::GetInstance(); }

  void TearDown() override { Uninit(); }

  // Runs `call` on the logic thread.
  void OnLogic(std::function<void()> call) { Logic()->Run(std::move(call)); }

  void Init(const std::string& path, const std::string& user, Answer* a) {
    OnLogic([&] { db()->Init(path, kAppId, user, a->Callback()); });
    ASSERT_TRUE(a->Wait());
    EXPECT_TRUE(a->on_logic);
  }

  // Inits `user` under the test folder and expects success.
  void InitUser(const std::string& user) {
    Answer a;
    Init(dir_.path(), user, &a);
    ASSERT_EQ(0, a.code) << a.message;
    ASSERT_EQ("succ", a.message);
  }

  void Uninit() {
    Answer a;
    OnLogic([&] { db()->Uninit(a.Callback()); });
    ASSERT_TRUE(a.Wait());
    EXPECT_EQ(0, a.code);
  }

  void Execute(const std::string& sql, bool msg, Answer* a) {
    OnLogic([&] { db()->Execute(sql, a->Callback(), msg); });
    ASSERT_TRUE(a->Wait());
  }
  void AdvanceExecute(const std::string& sql,
                      Value values,
                      bool msg,
                      Answer* a) {
    OnLogic([&] {
      db()->AdvanceExecute(sql, std::move(values), a->Callback(), msg);
    });
    ASSERT_TRUE(a->Wait());
  }
  void Select(const std::string& sql, bool msg, Answer* a) {
    OnLogic([&] { db()->Select(sql, a->Query(), msg); });
    ASSERT_TRUE(a->Wait());
  }
  void AdvanceSelect(const std::string& sql,
                     Value values,
                     bool msg,
                     Answer* a) {
    OnLogic(
        [&] { db()->AdvanceSelect(sql, std::move(values), a->Query(), msg); });
    ASSERT_TRUE(a->Wait());
  }

  void AdvanceSelectRows(const std::string& sql,
                         Value values,
                         bool msg,
                         Answer* a) {
    OnLogic([&] {
      db()->AdvanceSelectRows(sql, std::move(values), a->Rows(), msg);
    });
    ASSERT_TRUE(a->Wait());
  }

  // Rows of a query that must succeed.
  Value Rows(const std::string& sql, bool msg) {
    Answer a;
    Select(sql, msg, &a);
    EXPECT_EQ(0, a.code) << a.message << " " << sql;
    return std::move(a.rows);
  }

  std::string Folder(const std::string& hex_user) {
    return dir_.path() + "/1400000_" + hex_user + "/";
  }

  test::TempDir dir_;
};

TEST_F(DataBaseTest, InitCreatesThePrivateDatabasesOfTheUser) {
  InitUser("ab");
  const std::string folder = Folder("6162");
  EXPECT_TRUE(test::Exists(folder + "im.db"));
  EXPECT_TRUE(test::Exists(folder + "msg_0.db"));
  EXPECT_EQ(0700u, test::FileMode(folder));
  EXPECT_EQ(0600u, test::FileMode(folder + "im.db"));
  EXPECT_EQ(0600u, test::FileMode(folder + "msg_0.db"));

  EXPECT_EQ(L(D("name", "groupinfo"), D("name", "groupmemberinfo"),
              D("name", "idcache"), D("name", "session"),
              D("name", "userconfig"), D("name", "userinfo")),
            Rows("select name from sqlite_master where type = 'table' and "
                 "name not like 'sqlite%' order by name;",
                 false));
  EXPECT_EQ(L(D("name", "message")),
            Rows("select name from sqlite_master where type = 'table' and "
                 "name not like 'sqlite%';",
                 true));
}

TEST_F(DataBaseTest, StatementsAnswerOnTheInitialisingSequence) {
  InitUser("ab");
  {
    Value bound(Value::Type::kList);
    const std::string sql = CreateAdvanceInsertSql(
        message_table_name,
        L(D("type", 1, "sid", "peer", "seq", U64(1), "rand", U64(7), "time", 5,
            "is_self", true, "content", test::Blob({1, 2})),
          D("type", 1, "sid", "peer", "seq", U64(2), "rand", U64(8), "time", 6,
            "is_self", false, "content", test::Blob({}))),
        true, bound);
    Answer a;
    AdvanceExecute(sql, std::move(bound), true, &a);
    EXPECT_EQ(0, a.code);
    EXPECT_EQ("succ", a.message);
    EXPECT_TRUE(a.on_logic);
  }
  {
    Value bound(Value::Type::kList);
    const std::string sql = CreateAdvanceSelectSql(
        message_table_name, D("sid", "peer", "seqgreate", 1),
        {"seq", "is_self", "content"}, "", bound);
    Answer a;
    AdvanceSelect(sql, std::move(bound), true, &a);
    EXPECT_EQ(0, a.code);
    EXPECT_TRUE(a.on_logic);
    EXPECT_EQ(L(D("content", test::Blob({}), "is_self", U64(0), "seq", U64(2))),
              a.rows);
  }
  {
    Answer a;
    AdvanceSelect("select * from message where sid = ?;", L("nobody"), true,
                  &a);
    EXPECT_EQ(0, a.code);
    EXPECT_EQ("succ", a.message);
    EXPECT_EQ(L(), a.rows);
  }
  {
    // Answers go to the initialising sequence whoever asks.
    Answer a;
    db()->Select("select 1 as one;", a.Query(), false);
    ASSERT_TRUE(a.Wait());
    EXPECT_TRUE(a.on_logic);
    EXPECT_EQ(L(D("one", U64(1))), a.rows);
  }
}

TEST_F(DataBaseTest, WritesAnswerInOrderOnceCommitted) {
  InitUser("ab");
  const std::string im_path = Folder("6162") + "im.db";
  std::vector<int> order;
  std::string seen_on_disk;
  imbase::WaitableEvent done;
  OnLogic([&] {
    for (int i = 0; i < 3; ++i) {
      db()->AdvanceExecute(
          "insert into userconfig (key, value) values (?, ?);",
          L("k" + std::to_string(i), test::Blob({1})),
          imbase::BindOnce(
              [](int i, std::vector<int>* order, std::string* seen,
                 const std::string* path, imbase::WaitableEvent* done,
                 const int& code, const std::string& message) {
                EXPECT_EQ(0, code);
                EXPECT_EQ("succ", message);
                if (order->empty()) {
                  // Success means on disk: another connection sees it all.
                  RawDb raw(*path);
                  *seen = raw.Scalar("select count(*) from userconfig;");
                }
                order->push_back(i);
                if (order->size() == 3)
                  done->Signal();
              },
              i, imbase::Unretained(&order), imbase::Unretained(&seen_on_disk),
              imbase::Unretained(&im_path), imbase::Unretained(&done)),
          false);
    }
  });
  ASSERT_TRUE(done.TimedWait(imbase::TimeDelta::FromSeconds(20)));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
  EXPECT_EQ("3", seen_on_disk);
}

TEST_F(DataBaseTest, FailingStatementsAnswer7010) {
  InitUser("ab");
  const struct {
    const char* name;
    std::function<void(DataBaseTest*, Answer*)> call;
    const char* message;
  } cases[] = {
      {"Execute",
       [](DataBaseTest* t, Answer* a) { t->Execute("bad sql;", false, a); },
       "exec sql failed!"},
      {"Select",
       [](DataBaseTest* t, Answer* a) {
         t->Select("select * from nope;", true, a);
       },
       "exec sql failue!"},
      {"AdvanceExecute",
       [](DataBaseTest* t, Answer* a) {
         t->AdvanceExecute("insert into nope values (?);", L(1), false, a);
       },
       "exec sql failed!"},
      {"AdvanceSelect",
       [](DataBaseTest* t, Answer* a) {
         t->AdvanceSelect("select * from nope where a = ?;", L(1), true, a);
       },
       "exec sql failed!"},
      {"AdvanceSelectRows",
       [](DataBaseTest* t, Answer* a) {
         t->AdvanceSelectRows("select * from nope where a = ?;", L(1), true,
                              a);
       },
       "exec sql failed!"},
      {"AdvanceSelectRows failing after some rows",
       [](DataBaseTest* t, Answer* a) {
         t->AdvanceSelectRows(
             "select abs(v) from (select 1 as v union all select -1 union "
             "all select -9223372036854775807 - 1);",
             Value(Value::Type::kList), false, a);
       },
       "exec sql failed!"},
      {"refused builder",
       [](DataBaseTest* t, Answer* a) {
         Value bound(Value::Type::kList);
         const std::string sql =
             CreateAdvanceDeleteSql(message_table_name, L(5), "", bound);
         t->AdvanceExecute(sql, std::move(bound), true, a);
       },
       "exec sql failed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a;
    c.call(this, &a);
    EXPECT_EQ(kDatabaseFailedCode, a.code);
    EXPECT_EQ(c.message, a.message);
    EXPECT_EQ(1, a.count);
    EXPECT_TRUE(a.row_set.empty());
  }
}

TEST_F(DataBaseTest, RowsAnswerAsOneSetOnTheInitialisingSequence) {
  InitUser("ab");
  for (const bool msg : {false, true}) {
    SCOPED_TRACE(msg ? "message database" : "im database");
    Answer created;
    Execute("create table t(k INTEGER, s TEXT, b BLOB);", msg, &created);
    ASSERT_EQ(0, created.code);
    Answer inserted;
    AdvanceExecute("insert into t values (?, ?, ?);",
                   L(L(1, "one", test::Blob({1})), L(2, "two", Value()),
                     L(3, "three", test::Blob({3, 3}))),
                   msg, &inserted);
    ASSERT_EQ(0, inserted.code);

    Answer a;
    AdvanceSelectRows("select * from t where k >= ? order by k;", L(2), msg,
                      &a);
    EXPECT_EQ(0, a.code);
    EXPECT_EQ("succ", a.message);
    EXPECT_TRUE(a.on_logic);
    EXPECT_EQ(1, a.count);
    EXPECT_EQ((std::vector<std::string>{"k", "s", "b"}), a.row_set.columns());
    ASSERT_EQ(2u, a.row_set.size());
    EXPECT_EQ(2u, a.row_set[0].FindUint64("k"));
    EXPECT_EQ("two", *a.row_set[0].FindString("s"));
    EXPECT_EQ(nullptr, a.row_set[0].FindBlob("b"));
    EXPECT_EQ(3u, a.row_set.back().FindUint64("k"));
    EXPECT_EQ((std::vector<uint8_t>{3, 3}), *a.row_set.back().FindBlob("b"));
  }
}

TEST_F(DataBaseTest, WithoutDatabaseEveryCallAnswersAtOnce) {
  // Called on a thread without a task runner; the answers come back before
  // the calls return.
  test::LogCollector logs;
  Answer e, s, ae, as, ar, u;
  db()->Execute("select 1;", e.Callback(), false);
  db()->Select("select 1;", s.Query(), true);
  db()->AdvanceExecute("select ?;", L(1), ae.Callback(), false);
  db()->AdvanceSelect("select ?;", L(1), as.Query(), true);
  db()->AdvanceSelectRows("select ?;", L(1), ar.Rows(), true);
  db()->Uninit(u.Callback());
  for (Answer* a : {&e, &s, &ae, &as, &ar}) {
    EXPECT_EQ(1, a->count);
    EXPECT_EQ(kDatabaseFailedCode, a->code);
    EXPECT_EQ("database is not inited", a->message);
  }
  EXPECT_EQ(L(), s.rows);
  EXPECT_EQ(L(), as.rows);
  EXPECT_TRUE(ar.row_set.empty());
  // Work of a user who is gone, which its caller judges: no fault of the
  // store, so none of these is logged above info.
  EXPECT_TRUE(logs.Has("database is not inited"));
  EXPECT_EQ(logs.LevelOf("database is not inited"), LogLevel::kInfo);
  EXPECT_EQ(1, u.count);
  EXPECT_EQ(0, u.code);
  EXPECT_EQ("database is not inited", u.message);

  // Null callbacks are allowed.
  db()->Execute("select 1;", DataBase::ResultCallback(), false);
  db()->Select("select 1;", DataBase::QueryCallback(), false);
}

TEST_F(DataBaseTest, InitWithoutTaskRunnerIsRefused) {
  if (DataBaseTestPeer::HasReplyRunner())
    GTEST_SKIP() << "the reply runner of this process is already taken";
  Answer a;
  db()->Init(dir_.path(), kAppId, "ab", a.Callback());
  EXPECT_EQ(1, a.count);
  EXPECT_EQ(kDatabaseFailedCode, a.code);
  EXPECT_EQ("task runner of logic thread is null", a.message);
  EXPECT_FALSE(test::Exists(Folder("6162")));
}

TEST_F(DataBaseTest, SecondInitAndUserSwitch) {
  InitUser("ab");
  {
    Answer a;
    AdvanceExecute("insert into userconfig (key, value) values (?, ?);",
                   L("k", test::Blob({9})), false, &a);
    ASSERT_EQ(0, a.code);
  }
  InitUser("ab");  // The same user: nothing reopened.
  EXPECT_EQ(1u, Rows("select * from userconfig;", false).GetList().size());

  InitUser("cd");
  EXPECT_TRUE(test::Exists(Folder("6364") + "im.db"));
  EXPECT_EQ(L(), Rows("select * from userconfig;", false));

  InitUser("ab");
  EXPECT_EQ(L(D("key", "k", "value", test::Blob({9}))),
            Rows("select * from userconfig;", false));
}

TEST_F(DataBaseTest, AfterUninitEveryCallAnswersNotInited) {
  InitUser("ab");
  Uninit();
  Answer a;
  OnLogic([&] { db()->AdvanceExecute("select ?;", L(1), a.Callback(), true); });
  EXPECT_EQ(1, a.count);  // Already answered, on the calling thread.
  EXPECT_EQ(kDatabaseFailedCode, a.code);
  EXPECT_EQ("database is not inited", a.message);
}

TEST_F(DataBaseTest, CallsThatMeetClosedStoresStillAnswerOnce) {
  InitUser("ab");
  // Hold "db_thread" so that the calls pass the open check and arrive after
  // the close.
  imbase::WaitableEvent release;
  DataBaseTestPeer::thread()->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(&imbase::WaitableEvent::Wait,
                                  imbase::Unretained(&release)));
  Answer u, e, s, ae, as;
  OnLogic([&] {
    db()->Uninit(u.Callback());
    db()->Execute("select 1;", e.Callback(), true);
    db()->Select("select 1;", s.Query(), true);
    db()->AdvanceExecute("select ?;", L(1), ae.Callback(), false);
    db()->AdvanceSelect("select ?;", L(1), as.Query(), false);
  });
  release.Signal();
  for (Answer* a : {&u, &e, &s, &ae, &as})
    ASSERT_TRUE(a->Wait());
  EXPECT_EQ(0, u.code);
  for (Answer* a : {&e, &s, &ae, &as}) {
    EXPECT_EQ(kDatabaseFailedCode, a->code);
    EXPECT_TRUE(a->on_logic);
  }
  EXPECT_EQ("exec sql failue!", s.message);
  // Nothing more arrives: whatever "db_thread" had to do is done, and every
  // answer it posted to the logic thread has run.
  imbase::WaitableEvent db_idle;
  DataBaseTestPeer::thread()->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(&imbase::WaitableEvent::Signal,
                                  imbase::Unretained(&db_idle)));
  db_idle.Wait();
  OnLogic([] {});
  for (Answer* a : {&u, &e, &s, &ae, &as})
    EXPECT_EQ(1, a->count);
}

// The close that Uninit of the engine waits for: once it returns, the writes
// asked for before it are committed and the files closed, the write-ahead
// logs folded back into them, so that the process may end there. It waits
// at most its time-out.
TEST_F(DataBaseTest, UninitAndWaitReturnsOnceWritesAreCommittedAndFilesClosed) {
  InitUser("ab");
  const std::string folder = Folder("6162");
  // Hold "db_thread": the writes and the close wait behind.
  imbase::WaitableEvent release;
  DataBaseTestPeer::thread()->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(&imbase::WaitableEvent::Wait,
                                  imbase::Unretained(&release)));
  constexpr int kMessages = 50;
  Answer config;
  std::vector<std::unique_ptr<Answer>> messages;
  for (int i = 0; i < kMessages; ++i)
    messages.push_back(std::make_unique<Answer>());
  bool closed_in_time = true;
  OnLogic([&] {
    db()->AdvanceExecute("insert into userconfig (key, value) values (?, ?);",
                         L("k", test::Blob({1})), config.Callback(), false);
    for (int i = 0; i < kMessages; ++i) {
      Value bound(Value::Type::kList);
      const std::string sql = CreateAdvanceInsertSql(
          message_table_name,
          L(D("type", 1, "sid", "peer", "seq", U64(i + 1), "rand", U64(i),
              "time", 5, "is_self", true, "content", test::Blob({1}))),
          true, bound);
      db()->AdvanceExecute(sql, std::move(bound), messages[i]->Callback(),
                           true);
    }
    closed_in_time =
        db()->UninitAndWait(imbase::TimeDelta::FromMilliseconds(50));
  });
  // "db_thread" was held: the wait gave up at its time-out.
  EXPECT_FALSE(closed_in_time);
  EXPECT_FALSE(db()->IsOpen());

  release.Signal();
  OnLogic([&] {
    closed_in_time = db()->UninitAndWait(imbase::TimeDelta::FromSeconds(20));
    // Checked at once, on the thread that waited.
    EXPECT_FALSE(test::Exists(folder + "msg_0.db-wal"));
    EXPECT_FALSE(test::Exists(folder + "msg_0.db-shm"));
    EXPECT_FALSE(test::Exists(folder + "im.db-wal"));
  });
  EXPECT_TRUE(closed_in_time);
  {
    RawDb raw(folder + "msg_0.db");
    EXPECT_EQ(std::to_string(kMessages),
              raw.Scalar("select count(*) from message;"));
  }
  {
    RawDb raw(folder + "im.db");
    EXPECT_EQ("1", raw.Scalar("select count(*) from userconfig;"));
  }
  // Every write was answered, as committed.
  ASSERT_TRUE(config.Wait());
  EXPECT_EQ(0, config.code);
  for (const std::unique_ptr<Answer>& answer : messages) {
    ASSERT_TRUE(answer->Wait());
    EXPECT_EQ(0, answer->code);
  }

  // An Init asked for before the close (a login under way) is closed too,
  // although nothing was open when the close was asked for.
  Answer init;
  OnLogic([&] {
    db()->Init(dir_.path(), kAppId, "cd", init.Callback());
    closed_in_time = db()->UninitAndWait(imbase::TimeDelta::FromSeconds(20));
    EXPECT_FALSE(test::Exists(Folder("6364") + "msg_0.db-wal"));
  });
  EXPECT_TRUE(closed_in_time);
  EXPECT_FALSE(db()->IsOpen());
  ASSERT_TRUE(init.Wait());
  EXPECT_EQ(0, init.code);
  Answer after;
  OnLogic([&] { db()->Select("select 1;", after.Query(), false); });
  EXPECT_EQ(1, after.count);  // Answered at once: nothing is open.
  EXPECT_EQ(kDatabaseFailedCode, after.code);
}

TEST_F(DataBaseTest, FailedInitLeavesNothingOpen) {
  InitUser("ab");
  // A regular file where the folder should be.
  const std::string file = dir_.Join("plain_file");
  { RawDb touch(file); }
  test::LogCollector logs;
  Answer a;
  Init(file, "cd", &a);
  EXPECT_EQ(kDatabaseFailedCode, a.code);
  EXPECT_EQ("init failed", a.message);
  // A data folder that cannot be written is named once, by the engine at
  // its Init: the store's line of it is no second error.
  EXPECT_EQ(logs.LevelOf("CreateDirectory"), LogLevel::kInfo);

  Answer s;
  OnLogic([&] { db()->Select("select 1;", s.Query(), false); });
  EXPECT_EQ(1, s.count);
  EXPECT_EQ("database is not inited", s.message);
}

// A user's folder that cannot be made in a data folder that can be written
// is a fault of its own, logged as an error.
TEST_F(DataBaseTest, UserFolderThatCannotBeMadeIsAnError) {
  // A regular file where the user's folder should be ("cd" is 6364).
  { RawDb touch(dir_.Join(std::to_string(kAppId) + "_6364")); }
  test::LogCollector logs;
  Answer a;
  Init(dir_.path(), "cd", &a);
  EXPECT_EQ(kDatabaseFailedCode, a.code);
  EXPECT_EQ(logs.LevelOf("CreateDirectory"), LogLevel::kError);
}

// An older store of user ab, as earlier versions left it in the init folder.
constexpr char kOldStore[] =
    "CREATE TABLE message(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, "
    "sid VARCHAR(255), time INTEGER, is_self BOOLEAN, is_read BOOLEAN, status "
    "INTEGER, seq UNSIGNED BIG INT, rand UNSIGNED BIG INT, flag UNSIGNED BIG "
    "INT, sender VARCHAR(255), content BLOB, UNIQUE(type, sid, seq, rand, "
    "time, is_self));"
    "INSERT INTO message(type, sid, time, seq) VALUES (1, 'peer', 100, 7);"
    "CREATE TABLE session(id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, "
    "sid VARCHAR(255), msg_unread INTEGER, active_time INTEGER, "
    "UNIQUE(type, sid));"
    "INSERT INTO session VALUES (5, 1, 'peer', 3, NULL);"
    "INSERT INTO session VALUES (9, 2, 'group', NULL, 2000);"
    "CREATE TABLE friend(a); CREATE TABLE option(a); CREATE TABLE idcache(a);";

void MakeOldStore(const std::string& path, const std::string& marker) {
  RawDb raw(path);
  ASSERT_TRUE(raw.Exec(kOldStore));
  ASSERT_TRUE(
      raw.Exec("INSERT INTO message(type, sid, time, seq) VALUES (1, '" +
               marker + "', 1, 1);"));
}

TEST_F(DataBaseTest, OlderStoreIsMigrated) {
  const std::string old = dir_.Join("ab_v4.msgstore");
  MakeOldStore(old, "v4");
  InitUser("ab");
  EXPECT_FALSE(test::Exists(old));
  EXPECT_EQ(0600u, test::FileMode(Folder("6162") + "msg_0.db"));
  EXPECT_EQ(
      L(D("id", U64(5), "msg_unread", U64(3), "sid", "peer", "type", U64(1)),
        D("active_time", U64(2000), "id", U64(9), "sid", "group", "type",
          U64(2))),
      Rows("select id, type, sid, msg_unread, active_time from session "
           "order by id;",
           false));
  EXPECT_EQ(L(D("name", "message")),
            Rows("select name from sqlite_master where type = 'table' and "
                 "name not like 'sqlite%';",
                 true));
  EXPECT_EQ(L(D("seq", U64(7)), D("seq", U64(1))),
            Rows("select seq from message order by id;", true));
}

TEST_F(DataBaseTest, WithBothOlderStoresTheNewerWinsAndTheOtherStays) {
  MakeOldStore(dir_.Join("ab_v4.msgstore"), "v4");
  MakeOldStore(dir_.Join("ab_v5.msgstore"), "v5");
  InitUser("ab");
  EXPECT_FALSE(test::Exists(dir_.Join("ab_v5.msgstore")));
  EXPECT_TRUE(test::Exists(dir_.Join("ab_v4.msgstore")));
  EXPECT_EQ(L(D("sid", "v5")),
            Rows("select sid from message where time = 1;", true));
}

TEST_F(DataBaseTest, UserIdThatIsNoFileNameNeverBuildsAPath) {
  ASSERT_EQ(0, mkdir(dir_.Join("a").c_str(), 0700));
  const std::string old = dir_.Join("a/b_v4.msgstore");
  MakeOldStore(old, "v4");
  InitUser("a/b");
  EXPECT_TRUE(test::Exists(old));
  EXPECT_TRUE(test::Exists(Folder("612f62") + "msg_0.db"));
  EXPECT_EQ(L(), Rows("select * from message;", true));
}

TEST_F(DataBaseTest, FailedMigrationRunsAgainAtTheNextInit) {
  const std::string old = dir_.Join("ab_v4.msgstore");
  MakeOldStore(old, "v4");
  {
    // A row whose id the new table cannot take.
    RawDb raw(old);
    ASSERT_TRUE(raw.Exec(
        "DROP TABLE session;"
        "CREATE TABLE session(id, type INTEGER, sid VARCHAR(255), msg_unread "
        "INTEGER, active_time INTEGER);"
        "INSERT INTO session VALUES (5, 1, 'peer', 3, NULL), (9, 2, 'group', "
        "NULL, 2000), ('x', 1, 'bad', 0, 0);"));
  }
  Answer a;
  Init(dir_.path(), "ab", &a);
  EXPECT_EQ(kDatabaseFailedCode, a.code);
  EXPECT_EQ("init failed", a.message);
  EXPECT_FALSE(test::Exists(Folder("6162") + "im.db"));
  const std::string moved = Folder("6162") + "msg_0.db";
  ASSERT_TRUE(test::Exists(moved));
  {
    RawDb raw(moved);
    ASSERT_TRUE(raw.Exec("UPDATE session SET id = 20 WHERE sid = 'bad';"));
  }
  InitUser("ab");
  EXPECT_EQ(L(D("id", U64(5)), D("id", U64(9)), D("id", U64(20))),
            Rows("select id from session order by id;", false));
}

TEST_F(DataBaseTest, MessageDatabaseWithoutImDatabaseNeedsNoMigration) {
  InitUser("ab");
  Uninit();
  ASSERT_EQ(0, unlink((Folder("6162") + "im.db").c_str()));
  unlink((Folder("6162") + "im.db-wal").c_str());
  unlink((Folder("6162") + "im.db-shm").c_str());
  InitUser("ab");
  EXPECT_TRUE(test::Exists(Folder("6162") + "im.db"));
}

// A service of the test's own whose operations run on the test's thread,
// with mock time: the clock moves only when a test moves it, so an answer
// that comes while it stands still did not wait for the transaction window.
class DataBaseCommitTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = DataBaseTestPeer::MakeOnRunner(env_.task_runner(), env_.clock());
    db_->Init(dir_.path(), kAppId, "ab", Record());
    env_.RunUntilIdle();
    ASSERT_EQ(Answers({{0, "succ"}}), answers_);
    answers_.clear();
    message_path_ = dir_.path() + "/1400000_6162/msg_0.db";
    db_->Execute(
        "create table parent(id INTEGER PRIMARY KEY);"
        "create table child(p INTEGER REFERENCES parent(id) DEFERRABLE "
        "INITIALLY DEFERRED);",
        Record(), true);
    env_.RunUntilIdle();
    ASSERT_EQ(Answers({{0, "succ"}}), answers_);
    answers_.clear();
  }

  void TearDown() override {
    db_->Uninit(DataBase::ResultCallback());
    env_.RunUntilIdle();
    db_.reset();
  }

  using Answers = std::vector<std::pair<int, std::string>>;

  // Appends the answer to answers_.
  DataBase::ResultCallback Record() {
    return imbase::BindOnce(
        [](Answers* answers, const int& code, const std::string& message) {
          answers->emplace_back(code, message);
        },
        imbase::Unretained(&answers_));
  }

  void Insert(const char* table, int value) {
    db_->AdvanceExecute(std::string("insert into ") + table + " values (?);",
                        L(value), Record(), true);
  }

  // Rows of `table` as another connection sees them: committed ones only.
  std::string CommittedRows(const char* table) {
    RawDb raw(message_path_);
    return raw.Scalar(std::string("select count(*) from ") + table + ";");
  }

  imbase::test::TestTaskEnvironment env_;
  test::TempDir dir_;
  std::unique_ptr<DataBase> db_;
  std::string message_path_;
  Answers answers_;
};

TEST_F(DataBaseCommitTest, WritesBackToBackShareOneCommitMadeWhenNoneWaits) {
  const imbase::TimeTicks start = env_.NowTicks();
  std::string committed_between;
  size_t answered_between = 0;
  Insert("parent", 1);
  Insert("parent", 2);
  // Runs after the second write, while the third still waits.
  env_.task_runner()->PostTask(FROM_HERE, imbase::BindOnce([&] {
                                 committed_between = CommittedRows("parent");
                                 answered_between = answers_.size();
                               }));
  Insert("parent", 3);
  env_.RunUntilIdle();

  // Nothing was committed, nor answered, while a write was waiting.
  EXPECT_EQ("0", committed_between);
  EXPECT_EQ(0u, answered_between);
  // Once the queue was empty all three were committed together and
  // answered, without the clock moving.
  EXPECT_EQ(Answers({{0, "succ"}, {0, "succ"}, {0, "succ"}}), answers_);
  EXPECT_EQ("3", CommittedRows("parent"));
  EXPECT_EQ(start, env_.NowTicks());

  // A write on its own is answered as soon as it is committed.
  answers_.clear();
  Insert("parent", 4);
  env_.RunUntilIdle();
  EXPECT_EQ(Answers({{0, "succ"}}), answers_);
  EXPECT_EQ("4", CommittedRows("parent"));
}

TEST_F(DataBaseCommitTest, FailedCommitFailsEveryWriteOfItsTransaction) {
  // Outside any transaction.
  db_->Select("PRAGMA foreign_keys = ON;", DataBase::QueryCallback(), true);
  Insert("parent", 1);
  Insert("child", 42);  // No such parent: the commit fails.
  env_.RunUntilIdle();
  // The transaction stays open for the commit's retries: nothing answered.
  EXPECT_TRUE(answers_.empty());

  env_.FastForwardBy(imbase::TimeDelta::FromMilliseconds(
      SqliteStore::kTransactionWindowMs * (SqliteStore::kMaxCommitRetries + 1)));
  EXPECT_EQ(Answers({{kDatabaseFailedCode, "exec sql failed!"},
                     {kDatabaseFailedCode, "exec sql failed!"}}),
            answers_);
  EXPECT_EQ("0", CommittedRows("parent"));
  EXPECT_EQ("0", CommittedRows("child"));

  // The next write opens a transaction of its own.
  answers_.clear();
  Insert("parent", 2);
  env_.RunUntilIdle();
  EXPECT_EQ(Answers({{0, "succ"}}), answers_);
  EXPECT_EQ("1", CommittedRows("parent"));
}

}  // namespace
}  // namespace common
}  // namespace im
