// Message-shaped rows through the database service, side by side with the
// same statements on a raw SQLite connection with the same pragmas on one
// thread. The page selects run first, while both databases hold the same
// rows:
//  - 20-row page selects (a group conversation's history, older than a
//    position): an iteration is a batch of page queries posted
//    together and ends with the last answer; the raw side reads every column
//    of every row into owned memory, as the service does;
//  - single-row inserts: each row is its own statement (built by the insert
//    builder and posted to "db_thread"); an iteration is a batch of rows and
//    ends when the service has run them all (a query posted after them has
//    answered). The service groups the writes queued together into one
//    transaction (committed when its queue empties, at the latest 500 ms
//    after the first write), so the raw side runs twice: every insert in its
//    own transaction, and a whole batch in one transaction.
// The rate ratios (service rate / raw rate, above 1: the service is faster)
// are printed at the end.

#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/raw_sqlite_util.h"
#include "bench/side_by_side.h"

#include "base/bind.h"
#include "base/message_loop/message_pump_type.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "base/values.h"
#include "core/common/database/database.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sql_builder.h"

namespace {

using im::common::DataBase;
using imbase::Value;
using jov_bench::Check;
using jov_bench::Countdown;

const int kInsertBatch = jov_bench::FixtureSize(2000, 100);
constexpr int kSelectBatch = 100;
constexpr int kPageSize = 20;
const int kSelectRows = jov_bench::FixtureSize(5000, 200);
constexpr char kInsertSql[] =
    "insert or replace into message (client_time, content, "
    "element_descriptions, element_types, flag, is_read, is_self, rand, seq, "
    "sender, sid, status, time, type) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?);";
// A page of a group conversation's history, older than a position.
constexpr char kPageSql[] =
    "select * from message where type=? and sid=? and status!=? and (seq<? or "
    "(seq=? and time<?) or (seq=? and time=? and rand<?)) order by seq desc, "
    "rand desc limit ?;";

// One message row, as the message storage writes it.
struct Row {
  int64_t client_time;
  std::vector<uint8_t> content;
  std::string element_descriptions;
  int element_types;
  uint64_t flag;
  bool is_read;
  bool is_self;
  uint64_t rand;
  uint64_t seq;
  std::string sender;
  std::string sid;
  int status;
  int time;
  int type;
};

Row MakeRow(const std::string& sid, uint64_t n) {
  Row row;
  row.client_time = 1700000000 + static_cast<int64_t>(n);
  row.content.assign(240, static_cast<uint8_t>(n));
  row.element_descriptions = "text:hello there, how are you today?";
  row.element_types = 1;
  row.flag = 0;
  row.is_read = false;
  row.is_self = (n % 2) == 0;
  row.rand = 0x9e3779b9u ^ n;
  row.seq = n;
  row.sender = "user_" + std::to_string(n % 7);
  row.sid = sid;
  row.status = 2;
  row.time = 1700000000 + static_cast<int>(n);
  row.type = 1;
  return row;
}

Value RowValue(const Row& row) {
  Value dict(Value::Type::kDict);
  dict.SetKey("client_time", Value(static_cast<int>(row.client_time)));
  dict.SetKey("content", Value(std::vector<uint8_t>(row.content)));
  dict.SetStringKey("element_descriptions", row.element_descriptions);
  dict.SetIntKey("element_types", row.element_types);
  dict.SetUint64Key("flag", row.flag);
  dict.SetBoolKey("is_read", row.is_read);
  dict.SetBoolKey("is_self", row.is_self);
  dict.SetUint64Key("rand", row.rand);
  dict.SetUint64Key("seq", row.seq);
  dict.SetStringKey("sender", row.sender);
  dict.SetStringKey("sid", row.sid);
  dict.SetIntKey("status", row.status);
  dict.SetIntKey("time", row.time);
  dict.SetIntKey("type", row.type);
  return dict;
}

// ---------------------------------------------------------------------------
// The environment: a logic thread that initialised the service, and a raw
// connection on a file of its own.

struct Env {
  std::string dir;
  imbase::Thread* logic = nullptr;
  sqlite3* raw = nullptr;
  uint64_t next_seq = 1000000;
};

Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

DataBase::ResultCallback CountResult(Countdown* countdown) {
  return imbase::BindOnce(
      [](Countdown* c, const int& code, const std::string&) { c->Done(code); },
      imbase::Unretained(countdown));
}

DataBase::QueryCallback CountQuery(Countdown* countdown) {
  return imbase::BindOnce(
      [](Countdown* c, const int& code, const std::string&, Value&& rows) {
        if (rows.GetList().size() != static_cast<size_t>(kPageSize))
          c->Done(-1);
        else
          c->Done(code);
      },
      imbase::Unretained(countdown));
}

void RawExec(const char* sql) {
  jov_bench::RawExec(TheEnv().raw, sql);
}

void RawInsert(const Row& row) {
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(TheEnv().raw, kInsertSql, sizeof(kInsertSql) - 1,
                           &stmt, nullptr) == SQLITE_OK,
        "prepare");
  sqlite3_bind_int(stmt, 1, static_cast<int>(row.client_time));
  sqlite3_bind_blob(stmt, 2, row.content.data(),
                    static_cast<int>(row.content.size()), SQLITE_STATIC);
  sqlite3_bind_text(stmt, 3, row.element_descriptions.data(),
                    static_cast<int>(row.element_descriptions.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int(stmt, 4, row.element_types);
  sqlite3_bind_int64(stmt, 5, static_cast<sqlite3_int64>(row.flag));
  sqlite3_bind_int(stmt, 6, row.is_read);
  sqlite3_bind_int(stmt, 7, row.is_self);
  sqlite3_bind_int64(stmt, 8, static_cast<sqlite3_int64>(row.rand));
  sqlite3_bind_int64(stmt, 9, static_cast<sqlite3_int64>(row.seq));
  sqlite3_bind_text(stmt, 10, row.sender.data(),
                    static_cast<int>(row.sender.size()), SQLITE_STATIC);
  sqlite3_bind_text(stmt, 11, row.sid.data(), static_cast<int>(row.sid.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int(stmt, 12, row.status);
  sqlite3_bind_int(stmt, 13, row.time);
  sqlite3_bind_int(stmt, 14, row.type);
  Check(sqlite3_step(stmt) == SQLITE_DONE, "raw insert");
  sqlite3_finalize(stmt);
}

void ServiceInsert(const Row& row, Countdown* countdown) {
  Value bound(Value::Type::kList);
  const std::string sql = im::common::CreateAdvanceInsertSql(
      im::common::message_table_name, RowValue(row), true, bound);
  DataBase::GetInstance()->AdvanceExecute(sql, std::move(bound),
                                          CountResult(countdown), true);
}

// Waits until the service has run everything posted so far: queries are
// answered as soon as they ran, after the writes before them.
void DrainService() {
  Countdown countdown(1);
  DataBase::GetInstance()->Select(
      "select 1;",
      imbase::BindOnce([](Countdown* c, const int& code, const std::string&,
                          Value&&) { c->Done(code); },
                       imbase::Unretained(&countdown)),
      true);
  countdown.Wait();
}

void SetUpEnv() {
  Env& env = TheEnv();
  char pattern[] = "/tmp/jov_db_bench_XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  env.dir = pattern;

  env.logic = new imbase::Thread("logic_thread");
  Check(env.logic->StartWithOptions(
            imbase::Thread::Options(imbase::MessagePumpType::IO, 0)),
        "logic thread");
  Countdown init(1);
  env.logic->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(
                     [](Countdown* c) {
                       DataBase::GetInstance()->Init(TheEnv().dir, 1400000,
                                                     "bench", CountResult(c));
                     },
                     imbase::Unretained(&init)));
  init.Wait();

  env.raw = jov_bench::OpenRaw(env.dir + "/raw.db");
  RawExec(jov_bench::kServicePragmas);
  RawExec(im::common::message_create_table);

  // The pages that the selects read, in both databases.
  RawExec("begin;");
  Countdown rows(kSelectRows);
  for (int i = 0; i < kSelectRows; ++i) {
    Row row = MakeRow("page_group", static_cast<uint64_t>(i));
    row.type = 2;
    RawInsert(row);
    ServiceInsert(row, &rows);
  }
  RawExec("commit;");
  rows.Wait();
}

void TearDownEnv() {
  Env& env = TheEnv();
  sqlite3_close(env.raw);
  Countdown uninit(1);
  env.logic->task_runner()->PostTask(
      FROM_HERE,
      imbase::BindOnce(
          [](Countdown* c) { DataBase::GetInstance()->Uninit(CountResult(c)); },
          imbase::Unretained(&uninit)));
  uninit.Wait();
  std::error_code ignored;
  std::filesystem::remove_all(env.dir, ignored);
}

// ---------------------------------------------------------------------------
// Page selects.

// The position a page query starts from: a sequence with at least a page
// of older rows.
uint64_t PageSeq(int i) {
  return kPageSize +
         static_cast<uint64_t>((i * 37) % (kSelectRows - kPageSize));
}

void BM_ServicePageSelect(benchmark::State& state) {
  for (auto _ : state) {
    Countdown countdown(kSelectBatch);
    for (int i = 0; i < kSelectBatch; ++i) {
      Value values(Value::Type::kList);
      const uint64_t seq = PageSeq(i);
      values.Append(Value(2));
      values.Append(Value("page_group"));
      values.Append(Value(4));
      values.Append(Value(seq));
      values.Append(Value(seq));
      values.Append(Value(0));
      values.Append(Value(seq));
      values.Append(Value(0));
      values.Append(Value(static_cast<uint64_t>(0)));
      values.Append(Value(kPageSize));
      DataBase::GetInstance()->AdvanceSelect(kPageSql, std::move(values),
                                             CountQuery(&countdown), true);
    }
    countdown.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kSelectBatch);
}
BENCHMARK(BM_ServicePageSelect)->Unit(benchmark::kMillisecond)->UseRealTime();


void BM_RawPageSelect(benchmark::State& state) {
  sqlite3* db = TheEnv().raw;
  for (auto _ : state) {
    for (int i = 0; i < kSelectBatch; ++i) {
      sqlite3_stmt* stmt = nullptr;
      Check(sqlite3_prepare_v2(db, kPageSql, sizeof(kPageSql) - 1, &stmt,
                               nullptr) == SQLITE_OK,
            "prepare");
      const sqlite3_int64 seq = static_cast<sqlite3_int64>(PageSeq(i));
      sqlite3_bind_int(stmt, 1, 2);
      sqlite3_bind_text(stmt, 2, "page_group", -1, SQLITE_STATIC);
      sqlite3_bind_int(stmt, 3, 4);
      sqlite3_bind_int64(stmt, 4, seq);
      sqlite3_bind_int64(stmt, 5, seq);
      sqlite3_bind_int(stmt, 6, 0);
      sqlite3_bind_int64(stmt, 7, seq);
      sqlite3_bind_int(stmt, 8, 0);
      sqlite3_bind_int64(stmt, 9, 0);
      sqlite3_bind_int(stmt, 10, kPageSize);
      std::vector<jov_bench::ReadRow> rows = jov_bench::ReadRows(stmt);
      sqlite3_finalize(stmt);
      Check(rows.size() == kPageSize, "raw page size");
      benchmark::DoNotOptimize(rows);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSelectBatch);
}
BENCHMARK(BM_RawPageSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Inserts.

void BM_ServiceInsert(benchmark::State& state) {
  Env& env = TheEnv();
  std::vector<Countdown*> answers;
  for (auto _ : state) {
    auto* countdown = new Countdown(kInsertBatch);
    for (int i = 0; i < kInsertBatch; ++i)
      ServiceInsert(MakeRow("insert_peer", env.next_seq++), countdown);
    DrainService();
    answers.push_back(countdown);
  }
  state.SetItemsProcessed(state.iterations() * kInsertBatch);
  // Every write is answered once its transaction has committed.
  for (Countdown* countdown : answers) {
    countdown->Wait();
    delete countdown;
  }
}
BENCHMARK(BM_ServiceInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawInsertEachCommitted(benchmark::State& state) {
  Env& env = TheEnv();
  for (auto _ : state) {
    for (int i = 0; i < kInsertBatch; ++i)
      RawInsert(MakeRow("insert_peer", env.next_seq++));
  }
  state.SetItemsProcessed(state.iterations() * kInsertBatch);
}
BENCHMARK(BM_RawInsertEachCommitted)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RawInsertOneTransaction(benchmark::State& state) {
  Env& env = TheEnv();
  for (auto _ : state) {
    RawExec("begin;");
    for (int i = 0; i < kInsertBatch; ++i)
      RawInsert(MakeRow("insert_peer", env.next_seq++));
    RawExec("commit;");
  }
  state.SetItemsProcessed(state.iterations() * kInsertBatch);
}
BENCHMARK(BM_RawInsertOneTransaction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  jov_bench::PrintTimeRatios(
      reporter,
      "service rate / raw SQLite rate (above 1: the service is faster)",
      {
          {"20-row page select vs raw", "BM_ServicePageSelect/real_time",
           "BM_RawPageSelect/real_time"},
          {"insert vs raw, each committed", "BM_ServiceInsert/real_time",
           "BM_RawInsertEachCommitted/real_time"},
          {"insert vs raw, one transaction", "BM_ServiceInsert/real_time",
           "BM_RawInsertOneTransaction/real_time"},
      });
}

}  // namespace

int main(int argc, char** argv) {
  SetUpEnv();
  const int result = jov_bench::RunSideBySide(argc, argv, &PrintRatios);
  TearDownEnv();
  return result;
}
