// ConversationStorage paging through the whole conversation list, side by
// side with the same statements on a raw SQLite connection with the same
// pragmas and schema, over 1,000 and 10,000 stored conversations (half
// one-to-one, half groups, one in ten with a draft):
//  - an iteration asks the first page of 100 (order key 0), then each next
//    page from the order key the previous one answered, until a page says
//    the list is finished; every conversation is parsed into its record;
//  - the raw side runs the statement the storage runs for each page and
//    reads every column of every row into owned memory, taking the next
//    order key from the last row.
// Printed at the end: the rate ratios (storage rate / raw rate; aim at least
// 0.5) and, for each side, how the cost per conversation grows from 1,000 to
// 10,000 conversations (aim: no faster than the number of conversations,
// that is a cost per conversation at 10,000 at most 1.1 times the one at
// 1,000, the margin being the runs' noise).
// Printed first: the statements with SQLite's plan for them on both
// connections (both seek the order key's index); at the end, each side's
// real time and the CPU time of its process, the sizes of both files and how
// often the fixture was stored. The storage reads a page into one RowSet on
// its database thread and parses it on the logic thread: a profile
// (callgrind, instructions) of a listing of 1,000 puts 38 % in SQLite's
// steps, 35 % in reading the cells on "db_thread" and 27 % in parsing on the
// logic thread, about 9 M instructions where the raw side, which prepares
// each page's statement and reads rows into maps, takes about 24 M.
// The pages follow one another (each asks from the key the previous one
// answered), so each waits twice for a thread to be woken. On a machine with
// more runnable threads than cores, the raw side (one thread that never
// sleeps) waits for a core while the storage's threads, which sleep and are
// woken, get one sooner: the real-time ratio then measures the load, and
// the line of that ratio says so.

#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/loopback_util.h"
#include "bench/raw_sqlite_util.h"
#include "bench/side_by_side.h"
#include "bench/user_database_util.h"

#include "base/bind.h"
#include "base/message_loop/message_pump_type.h"
#include "base/threading/thread.h"
#include "base/values.h"
#include "core/common/database/database.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sql_builder.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "core/common/ticket.h"
#include "core/include/im_conversation.h"
#include "core/include/im_message_element.h"
#include "core/module/conversation/conversation_content_codec.h"
#include "core/module/conversation/conversation_services.h"
#include "core/module/conversation/conversation_storage.h"

namespace {

using im::Conversation;
using im::ConversationList;
using im::ConversationType;
using im::conversation::ConversationStorage;
using jov_bench::Check;
using jov_bench::Countdown;
using jov_bench::ReadRows;

constexpr uint32_t kAppId = 1400000;
constexpr char kSelf[] = "self";
constexpr uint64_t kTinyBase = 144115188075900000ull;
constexpr uint32_t kPageSize = 100;
constexpr int kInsertBatch = 500;
// A few dozen conversations in the smoke run.
const int kSmall = jov_bench::FixtureSize(1000, 20);
const int kLarge = jov_bench::FixtureSize(10000, 50);

// The statements the storage runs for a page: the first, then the next ones
// below an order key (checked against the storage's builder at setup).
constexpr char kFirstPageSql[] =
    "select * from session order by active_time desc limit 100;";
constexpr char kNextPageSql[] =
    "select * from session where active_time < ? order by active_time desc "
    "limit 100;";
constexpr char kRawInsertSql[] =
    "insert or replace into session (type, sid, msg_unread, active_time, "
    "content, group_latest_seq, group_readed_seq, group_revoke_time, "
    "c2c_readed_time, c2c_receipt_time, group_name) values (?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?);";

// Conversation n; its order key is n + 1, as the storage hands keys out in
// insertion order.
std::shared_ptr<Conversation> MakeConversation(int n) {
  auto conversation = std::make_shared<Conversation>();
  if (n % 2 == 0) {
    conversation->conversation_type = ConversationType::kC2C;
    conversation->c2c_user_id = "peer_" + std::to_string(n);
    conversation->c2c_read_timestamp = 1700000000 + static_cast<uint64_t>(n);
    conversation->c2c_receipt_timestamp = 1700000000 + static_cast<uint64_t>(n);
  } else {
    conversation->conversation_type = ConversationType::kGroup;
    conversation->group_id = "group_" + std::to_string(n);
    conversation->group_name = "group name " + std::to_string(n);
    conversation->group_latest_sequence = 1000 + static_cast<uint64_t>(n);
    conversation->group_read_sequence = 990 + static_cast<uint64_t>(n);
  }
  conversation->unread_message_count = static_cast<uint64_t>(n % 7);
  if (n % 10 == 3) {
    auto draft = std::make_unique<im::DraftMessage>();
    draft->custom_info = "draft " + std::to_string(n);
    draft->edit_time = 1700000000 + static_cast<uint64_t>(n);
    auto message = std::make_unique<im::Message>();
    auto text = std::make_unique<im::TextElement>();
    text->content = "an unsent reply to conversation " + std::to_string(n);
    message->elements.push_back(std::move(text));
    draft->message = std::move(message);
    conversation->draft_message = std::move(draft);
  }
  return conversation;
}

struct Env {
  std::string dir;
  imbase::Thread* logic = nullptr;
  // Used on the logic thread only.
  std::unique_ptr<im::conversation::ConversationServices> services;
  std::unique_ptr<ConversationStorage> storage;
  sqlite3* raw = nullptr;
  // The number of conversations both sides hold now.
  int stored = 0;
  // How many times the fixture was stored (each change of size stores it
  // again, on both sides).
  int stores = 0;
};

Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

template <typename Task>
void OnLogic(Task task) {
  jov_bench::RunOn(TheEnv().logic, std::move(task));
}

void RawExec(const char* sql) {
  jov_bench::RawExec(TheEnv().raw, sql);
}

void RawInsert(const std::vector<std::shared_ptr<Conversation>>& list) {
  sqlite3* db = TheEnv().raw;
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, kRawInsertSql, -1, &stmt, nullptr) == SQLITE_OK,
        "prepare raw insert");
  im::conversation::ConversationContentCodec codec;
  RawExec("begin;");
  for (const auto& c : list) {
    std::vector<uint8_t> content;
    Check(codec.Encode(c->draft_message.get(), c->group_at_info_list,
                       &content),
          "encode content");
    const im::ConversationKey key = c->GetConversationKey();
    sqlite3_reset(stmt);
    sqlite3_bind_int(stmt, 1, static_cast<int>(key.conversation_type));
    sqlite3_bind_text(stmt, 2, key.conversation_id.data(),
                      static_cast<int>(key.conversation_id.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3,
                       static_cast<sqlite3_int64>(c->unread_message_count));
    sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(c->active_time));
    sqlite3_bind_blob(stmt, 5, content.data(),
                      static_cast<int>(content.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 6,
                       static_cast<sqlite3_int64>(c->group_latest_sequence));
    sqlite3_bind_int64(stmt, 7,
                       static_cast<sqlite3_int64>(c->group_read_sequence));
    sqlite3_bind_int64(stmt, 8,
                       static_cast<sqlite3_int64>(c->message_revoke_timestamp));
    sqlite3_bind_int64(stmt, 9,
                       static_cast<sqlite3_int64>(c->c2c_read_timestamp));
    sqlite3_bind_int64(stmt, 10,
                       static_cast<sqlite3_int64>(c->c2c_receipt_timestamp));
    sqlite3_bind_text(stmt, 11, c->group_name.data(),
                      static_cast<int>(c->group_name.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(stmt) == SQLITE_DONE, "raw insert");
  }
  RawExec("commit;");
  sqlite3_finalize(stmt);
}

// Makes both sides hold conversations 0 to |count| - 1 and nothing else.
void StoreConversations(int count) {
  Env& env = TheEnv();
  if (env.stored == count)
    return;
  std::vector<std::shared_ptr<Conversation>> list;
  for (int n = 0; n < count; ++n)
    list.push_back(MakeConversation(n));

  // The storage: the table emptied, then the records in batches; the order
  // keys it hands out are set on the records.
  const int batches = (count + kInsertBatch - 1) / kInsertBatch;
  Countdown inserted(batches + 1);
  OnLogic([&] {
    env.services->Execute(
        "delete from session;", imbase::Value(imbase::Value::Type::kList),
        imbase::BindOnce(
            [](Countdown* c, const int& code, const std::string&) {
              c->Done(code);
            },
            imbase::Unretained(&inserted)));
    for (int i = 0; i < count; i += kInsertBatch) {
      ConversationList batch(list.begin() + i,
                             list.begin() + std::min(count, i + kInsertBatch));
      env.storage->InsertConversation(
          batch, imbase::BindOnce(
                     [](Countdown* c, const int& code, const std::string&) {
                       c->Done(code);
                     },
                     imbase::Unretained(&inserted)));
    }
  });
  inserted.Wait();

  // The raw side: the same rows, order keys included.
  RawExec("delete from session;");
  RawInsert(list);
  env.stored = count;
  ++env.stores;
}

// The library's conversation file.
std::string LibraryFile() {
  return TheEnv().dir + "/" + std::to_string(kAppId) + "_" +
         im::common::util::Binary2String(
             reinterpret_cast<const uint8_t*>(kSelf), strlen(kSelf)) +
         "/im.db";
}

void BM_StorageConversationList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  StoreConversations(count);
  Env& env = TheEnv();

  // One paging through the list, page after page on the logic thread.
  struct Paging {
    ConversationStorage* storage;
    size_t received = 0;
    Countdown* done;
    void Next(uint64_t order_key) {
      storage->GetConversationList(
          order_key, kPageSize,
          imbase::BindOnce(&Paging::OnPage, imbase::Unretained(this)));
    }
    void OnPage(const int& code,
                const std::string&,
                ConversationList page,
                uint64_t next,
                bool finished) {
      if (code != 0) {
        done->Done(code);
        return;
      }
      received += page.size();
      if (finished || next == 0) {
        done->Done(0);
        return;
      }
      Next(next);
    }
  };

  jov_bench::ProcessCpuTimer cpu;
  for (auto _ : state) {
    Countdown countdown(1);
    Paging paging{env.storage.get(), 0, &countdown};
    OnLogic([&] { paging.Next(0); });
    countdown.Wait();
    Check(paging.received == static_cast<size_t>(count),
          "the storage listed every conversation");
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_StorageConversationList)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RawConversationList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  StoreConversations(count);
  sqlite3* db = TheEnv().raw;
  jov_bench::ProcessCpuTimer cpu;
  for (auto _ : state) {
    size_t received = 0;
    uint64_t order_key = 0;
    for (;;) {
      sqlite3_stmt* stmt = nullptr;
      Check(sqlite3_prepare_v2(db, order_key ? kNextPageSql : kFirstPageSql,
                               -1, &stmt, nullptr) == SQLITE_OK,
            "prepare page");
      if (order_key)
        sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(order_key));
      std::vector<jov_bench::ReadRow> rows = ReadRows(stmt);
      sqlite3_finalize(stmt);
      received += rows.size();
      if (rows.size() < kPageSize)
        break;
      order_key = static_cast<uint64_t>(rows.back().integers["active_time"]);
      benchmark::DoNotOptimize(rows);
    }
    Check(received == static_cast<size_t>(count),
          "the raw side listed every conversation");
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RawConversationList)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The storage's statements are the ones the raw side runs.
void CheckStatements() {
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string first = im::common::CreateSelectSql(
      im::common::conversation_table_name, imbase::Value(), {},
      "order by active_time desc limit 100", bound);
  Check(first == kFirstPageSql, "the first page's statement");
  imbase::Value condition(imbase::Value::Type::kDict);
  condition.SetUint64Key("active_timeless", 1);
  const std::string next = im::common::CreateSelectSql(
      im::common::conversation_table_name, condition, {},
      "order by active_time desc limit 100", bound);
  if (next != kNextPageSql)
    fprintf(stderr, "storage statement: %s\n", next.c_str());
  Check(next == kNextPageSql, "the next pages' statement");
}

void SetUpEnv() {
  Env& env = TheEnv();
  im::common::Logger::GetInstance()->SetConsolePrint(false);
  char pattern[] = "/tmp/jov_conversation_list_bench_XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  env.dir = pattern;
  std::filesystem::create_directories(env.dir + "/keys");
  CheckStatements();

  env.logic =
      jov_bench::StartLogicWithUserDatabase(env.dir, kAppId, kSelf, kTinyBase);
  OnLogic([&] {
    env.services = std::make_unique<im::conversation::ConversationServices>();
    env.storage = std::make_unique<ConversationStorage>(env.services.get());
    env.storage->Init();
  });

  env.raw = jov_bench::OpenRaw(env.dir + "/raw.db");
  RawExec(jov_bench::kServicePragmas);
  RawExec(im::common::session_create_table);
  RawExec(im::common::session_active_time_create_index);

  printf("fixture: %d and %d conversations; pages of %u\n", kSmall, kLarge,
         kPageSize);
  printf("raw side: prepares each page's statement and reads every column "
         "of every row into maps; storage: keeps its statements prepared, "
         "reads rows on its database thread, parses them into records on the "
         "logic thread\n");
  jov_bench::PrintQueryPlans(env.raw, LibraryFile(),
                             {kFirstPageSql, kNextPageSql});
}

void TearDownEnv() {
  Env& env = TheEnv();
  sqlite3_close(env.raw);
  jov_bench::CloseUserDatabase(env.logic, [&] {
    env.storage->Uninit();
    env.storage.reset();
    env.services.reset();
  });
  std::error_code ignored;
  std::filesystem::remove_all(env.dir, ignored);
}

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  const std::string small = "/" + std::to_string(kSmall) + "/real_time";
  const std::string large = "/" + std::to_string(kLarge) + "/real_time";
  const std::string storage = "BM_StorageConversationList";
  const std::string raw = "BM_RawConversationList";
  const std::string small_label =
      "list of " + std::to_string(kSmall) + " conversations vs raw";
  const std::string large_label =
      "list of " + std::to_string(kLarge) + " conversations vs raw";
  jov_bench::PrintTimeRatios(
      reporter, "storage rate / raw SQLite rate (aim: at least 0.5)",
      {
          {small_label.c_str(), (storage + small).c_str(),
           (raw + small).c_str()},
          {large_label.c_str(), (storage + large).c_str(),
           (raw + large).c_str()},
      });
  printf("fixture: stored %d times; files: raw %s; library %s\n",
         TheEnv().stores,
         jov_bench::FileState(TheEnv().dir + "/raw.db").c_str(),
         jov_bench::FileState(LibraryFile()).c_str());
  const double storage_small = reporter.Time(storage + small);
  const double storage_large = reporter.Time(storage + large);
  const double raw_small = reporter.Time(raw + small);
  const double raw_large = reporter.Time(raw + large);
  if (storage_small <= 0 || storage_large <= 0 || raw_small <= 0 ||
      raw_large <= 0) {
    jov_bench::AimAtLeast("conversation list: 1k vs raw (rate ratio)", 0, 0.5);
    jov_bench::AimAtLeast("conversation list: 10k vs raw (rate ratio)", 0, 0.5);
    jov_bench::AimAtMost(
        "conversation list: cost per conversation, 10k over 1k", 0, 1.1);
    return;
  }
  const double scale = static_cast<double>(kLarge) / kSmall;
  printf("\ncost per conversation at 10k / at 1k\n");
  printf("  %-36s %6.2f\n", "storage", storage_large / storage_small / scale);
  printf("  %-36s %6.2f\n", "raw SQLite", raw_large / raw_small / scale);
  printf("\n");
  jov_bench::AimAtLeast("conversation list: 1k vs raw (rate ratio)",
                        raw_small / storage_small, 0.5);
  jov_bench::AimAtLeast("conversation list: 10k vs raw (rate ratio)",
                        raw_large / storage_large, 0.5);
  jov_bench::AimAtMost("conversation list: cost per conversation, 10k over 1k",
                       storage_large / storage_small / scale, 1.1);
}

}  // namespace

int main(int argc, char** argv) {
  SetUpEnv();
  const int result =
      jov_bench::RunSideBySide(argc, argv, &PrintRatios, /*repetitions=*/3);
  TearDownEnv();
  return result;
}
