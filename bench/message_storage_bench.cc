// MessageStorage on 100,000 stored messages (10 groups of 5,000 and 100
// one-to-one conversations of 500), side by side with the same statements
// on a raw SQLite connection with the same pragmas and schema, on one thread:
//  - ingest: the 100,000 messages into an empty table, through
//    InsertMessage in batches of 100 (encoding each message's record), until
//    a query posted after them has answered (the rows are visible; the
//    service commits when its queue empties, or 500 ms after a
//    transaction's first write), vs
//    one prepared insert run for the same rows, already encoded, in one
//    transaction;
//  - history pages: 20 messages older than a random stored message, of a
//    group and of a one-to-one conversation; an iteration is 100 pages asked
//    together and ends with the last answer, each parsed into messages with
//    their ids converted; the raw side runs the same select and reads every
//    column of every row into owned memory;
//  - keyword search with LIMIT 100 (the storage's statement: status, LIKE
//    with escapes, grouping, ordering), vs the same statement raw.
// The ratios (storage rate / raw rate; the aim is at least 0.5) are printed
// at the end.
//
// A group page is the one the raw side answers fastest (the unique index
// seeks the sequence: about 80 us a page), so what a page costs beyond the
// statement shows most there. The storage reads a page's rows into one
// RowSet; a profile of its 100 pages (callgrind, instructions) puts half in
// "db_thread" (SQLite's steps 42 % of the whole, with the temporary tree its
// ordering needs) and half on the logic thread: decoding each stored record
// 27 %, converting the senders' ids 16 %. Those two are work the raw side
// does not do; the storage's process needs about 1.2 times the raw side's
// CPU time, and its two threads overlap when cores are free.
//
// The real times of both sides depend on the machine's load: on a machine
// with more runnable threads than cores, the raw side (one thread that never
// sleeps) waits for a core, while the storage's threads, which sleep and are
// woken, get one sooner; the ratio then measures the load. Each side's CPU
// time is printed beside its real time for that reason.

#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/loopback_util.h"
#include "bench/raw_sqlite_util.h"
#include "bench/side_by_side.h"
#include "bench/user_database_util.h"

#include "base/bind.h"
#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump_type.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/values.h"
#include "core/common/database/database.h"
#include "core/common/database/database_table.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/message/message_storage.h"
#include "core/module/utility/message_storage_codec.h"

namespace {

using im::Message;
using im::MessageKey;
using im::MessageList;
using im::message::MessageStorage;
using imbase::Value;
using jov_bench::Check;
using jov_bench::Countdown;
using jov_bench::ReadRows;

constexpr uint32_t kAppId = 1400000;
constexpr char kSelf[] = "self";
constexpr uint64_t kTinyBase = 144115188075900000ull;
constexpr int kGroups = 10;
const int kGroupMessages = jov_bench::FixtureSize(5000, 100);
constexpr int kPeers = 100;
const int kPeerMessages = jov_bench::FixtureSize(500, 40);
constexpr int kSenders = 20;
const int kMessages = kGroups * kGroupMessages + kPeers * kPeerMessages;
constexpr int kIngestBatch = 100;
constexpr int kPageSize = 20;
constexpr int kPagesPerIteration = 100;
constexpr uint32_t kSearchLimit = 100;
constexpr uint64_t kStartTime = 1700000000;

// The statements the storage runs.
constexpr char kInsertSql[] =
    "insert or replace into message (type, sid, time, is_self, is_read, "
    "status, seq, rand, flag, sender, content, client_time, element_types, "
    "element_descriptions) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr char kGroupPageSql[] =
    "select type, sid, time, is_self, is_read, status, seq, rand, flag, "
    "sender, content, client_time from message where type=? and sid=? and "
    "status!=? and (seq, time, rand)<(?, ?, ?) order by seq desc, time desc, "
    "rand desc limit ?;";
constexpr char kC2CPageSql[] =
    "select type, sid, time, is_self, is_read, status, seq, rand, flag, "
    "sender, content, client_time from message where type=? and sid=? and "
    "status!=? and (time, seq, rand)<(?, ?, ?) order by time desc, seq desc, "
    "rand desc limit ?;";
constexpr char kSearchSql[] =
    "select type, sid, time, is_self, is_read, status, seq, rand, flag, "
    "sender, content, client_time from message where status!=? and "
    "status!=? and (element_descriptions like ? escape '\\') group by type, "
    "sid, client_time, seq, rand order by time desc, seq desc, rand desc "
    "limit ?;";

// Words of the message texts; kKeyword is in about one message in 25.
const char* const kWords[] = {
    "hello",   "meeting", "tomorrow", "lunch",  "project", "deadline",
    "photo",   "weekend", "thanks",   "ok",     "call",    "later",
    "coffee",  "report",  "train",    "late",   "great",   "idea",
    "review",  "office",  "home",     "travel", "ticket",  "movie",
    "dinner",  "family",  "weather",  "rain",   "sun",     "happy",
    "birthday", "gift",   "music",    "song",   "game",    "score",
    "team",    "win",     "lose",     "draw",   "plan",    "budget",
    "update",  "release", "bug",      "fix",    "test",    "deploy",
    "server",  "client",  "phone",    "laptop", "charger", "battery",
    "market",  "price",   "sale",     "order",  "deliver", "package",
    "school",  "lesson",  "exam",     "study",  "book",    "library",
    "garden",  "flower",  "tree",     "river",  "lake",    "mountain",
    "city",    "street",  "bus",      "taxi",   "airport", "flight",
    "hotel",   "room",    "key",      "door",   "window",  "kitchen",
    "bread",   "milk",    "cheese",   "apple",  "orange",  "banana",
    "doctor",  "health",  "sport",    "run",    "walk",    "swim",
    "picnic",  "beach",   "snow",     "winter", "spring",  "summer",
    "autumn",  "holiday", "party",    "friend", "cousin",  "uncle",
    "aunt",    "baby",    "puppy",    "kitten", "horse",   "bird",
    "quartz",
};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
constexpr char kKeyword[] = "quartz";

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return x;
}

std::string SenderName(int i) {
  return "sender_" + std::to_string(i);
}
std::string PeerName(int i) {
  return "peer_" + std::to_string(i);
}
std::string GroupName(int i) {
  return "group_" + std::to_string(i);
}

std::string MakeText(uint64_t n) {
  std::string text;
  const int words = 5 + static_cast<int>(Mix(n) % 8);
  for (int w = 0; w < words; ++w) {
    if (!text.empty())
      text += ' ';
    // The last word is the keyword in one message in 25.
    if (w == words - 1 && Mix(n * 31 + 7) % 25 == 0)
      text += kKeyword;
    else
      text += kWords[Mix(n * 131 + static_cast<uint64_t>(w)) % (kWordCount - 1)];
  }
  return text;
}

// Message n: a text, an image every 10th, a custom element every 50th.
std::unique_ptr<Message> MakeMessage(uint64_t n) {
  auto m = std::make_unique<Message>();
  if (n < static_cast<uint64_t>(kGroups * kGroupMessages)) {
    const int group = static_cast<int>(n / kGroupMessages);
    const uint64_t seq = n % kGroupMessages + 1;
    m->message_type = im::MessageType::kGroup;
    m->group_id = GroupName(group);
    m->sequence = seq;
    const int sender = static_cast<int>(Mix(n) % kSenders);
    m->is_message_sender = sender == 0;
    m->sender_user_id = sender == 0 ? kSelf : SenderName(sender);
    m->server_time = kStartTime + seq * 30;
    m->sender_group_member_info.user_id = m->sender_user_id;
    m->sender_group_member_info.name_card = "card";
  } else {
    const uint64_t i = n - kGroups * kGroupMessages;
    const int peer = static_cast<int>(i / kPeerMessages);
    const uint64_t k = i % kPeerMessages;
    m->message_type = im::MessageType::kC2C;
    m->is_message_sender = k % 2 == 0;
    m->sender_user_id = m->is_message_sender ? kSelf : PeerName(peer);
    m->receiver_user_id = m->is_message_sender ? PeerName(peer) : kSelf;
    m->sequence = Mix(n) & 0xffffffffu;
    m->server_time = kStartTime + k * 60;
  }
  m->client_time = m->server_time - 1;
  m->random = Mix(n + 1) & 0xffffffffu;
  m->message_status = im::MessageStatus::kSuccess;
  m->is_self_read = true;
  m->sender_user_info.user_id = m->sender_user_id;
  m->sender_user_info.nick_name = "nick " + m->sender_user_id;
  m->sender_user_info.face_url = "https://faces.invalid/" + m->sender_user_id;
  auto text = std::make_unique<im::TextElement>();
  text->content = MakeText(n);
  m->elements.push_back(std::move(text));
  if (n % 10 == 3) {
    auto image = std::make_unique<im::ImageElement>();
    image->origin_image_uuid = "uuid-" + std::to_string(n);
    image->origin_image_url = "https://images.invalid/o/" + std::to_string(n);
    image->thumb_image_url = "https://images.invalid/t/" + std::to_string(n);
    image->large_image_url = "https://images.invalid/l/" + std::to_string(n);
    image->origin_image_width = 1080;
    image->origin_image_height = 1920;
    image->origin_image_file_size = 350000;
    m->elements.push_back(std::move(image));
  }
  if (n % 50 == 7) {
    auto custom = std::make_unique<im::CustomElement>();
    custom->data = "{\"kind\":\"card\",\"id\":" + std::to_string(n) + "}";
    custom->description = "card";
    m->elements.push_back(std::move(custom));
  }
  return m;
}

// One row as the storage writes it, for the raw side.
struct Row {
  int type;
  std::string sid;
  uint64_t time;
  bool is_self;
  bool is_read;
  int status;
  uint64_t seq;
  uint64_t rand;
  std::string sender;
  std::vector<uint8_t> content;
  uint64_t client_time;
  uint64_t element_types;
  std::string element_descriptions;
};

Row MakeRow(const Message& m) {
  Row row;
  row.type = static_cast<int>(m.message_type);
  row.sid = m.message_type == im::MessageType::kGroup
                ? m.group_id
                : (m.is_message_sender ? m.receiver_user_id : m.sender_user_id);
  row.time = m.server_time;
  row.is_self = m.is_message_sender;
  row.is_read = m.is_self_read;
  row.status = static_cast<int>(m.message_status);
  row.seq = m.sequence;
  row.rand = m.random;
  row.sender = m.sender_user_id;
  Check(im::MessageStorageCodec().Encode(&m, row.content), "encode");
  row.client_time = m.client_time;
  row.element_types = 0;
  for (const auto& element : m.elements)
    row.element_types |= uint64_t{1}
                         << (static_cast<int>(element->element_type) - 1);
  row.element_descriptions = m.GetElementDescriptions();
  return row;
}

// One history page to read: the position and where it is.
struct Page {
  bool group;
  std::string id;
  MessageKey from;
};

struct Env {
  std::string dir;
  imbase::Thread* logic = nullptr;
  // Used on the logic thread only.
  std::unique_ptr<MessageStorage> storage;
  std::vector<std::unique_ptr<Message>> messages;
  std::vector<const Message*> message_pointers;
  std::vector<Row> rows;
  std::vector<Page> group_pages;
  std::vector<Page> c2c_pages;
  sqlite3* raw = nullptr;
  sqlite3_stmt* raw_insert = nullptr;
};

Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

// The library's message file.
std::string LibraryFile() {
  return TheEnv().dir + "/" + std::to_string(kAppId) + "_" +
         im::common::util::Binary2String(
             reinterpret_cast<const uint8_t*>(kSelf), strlen(kSelf)) +
         "/msg_0.db";
}

// Runs |task| on the logic thread and waits for it.
template <typename Task>
void OnLogic(Task task) {
  jov_bench::RunOn(TheEnv().logic, std::move(task));
}

void RawExec(const char* sql) {
  jov_bench::RawExec(TheEnv().raw, sql);
}

void RawInsertAll() {
  Env& env = TheEnv();
  RawExec("begin;");
  sqlite3_stmt* stmt = env.raw_insert;
  for (const Row& row : env.rows) {
    sqlite3_reset(stmt);
    sqlite3_bind_int(stmt, 1, row.type);
    sqlite3_bind_text(stmt, 2, row.sid.data(), static_cast<int>(row.sid.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(row.time));
    sqlite3_bind_int(stmt, 4, row.is_self);
    sqlite3_bind_int(stmt, 5, row.is_read);
    sqlite3_bind_int(stmt, 6, row.status);
    sqlite3_bind_int64(stmt, 7, static_cast<sqlite3_int64>(row.seq));
    sqlite3_bind_int64(stmt, 8, static_cast<sqlite3_int64>(row.rand));
    sqlite3_bind_int64(stmt, 9, 0);
    sqlite3_bind_text(stmt, 10, row.sender.data(),
                      static_cast<int>(row.sender.size()), SQLITE_STATIC);
    sqlite3_bind_blob(stmt, 11, row.content.data(),
                      static_cast<int>(row.content.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 12, static_cast<sqlite3_int64>(row.client_time));
    sqlite3_bind_int64(stmt, 13, static_cast<sqlite3_int64>(row.element_types));
    sqlite3_bind_text(stmt, 14, row.element_descriptions.data(),
                      static_cast<int>(row.element_descriptions.size()),
                      SQLITE_STATIC);
    Check(sqlite3_step(stmt) == SQLITE_DONE, "raw insert");
  }
  RawExec("commit;");
}

// Inserts every message through the storage and waits until a query after
// them has answered.
void StorageInsertAll() {
  Env& env = TheEnv();
  Countdown visible(1);
  OnLogic([&] {
    for (size_t i = 0; i < env.message_pointers.size(); i += kIngestBatch) {
      const size_t end =
          std::min(env.message_pointers.size(), i + kIngestBatch);
      env.storage->InsertMessage(
          std::vector<const Message*>(env.message_pointers.begin() + i,
                                      env.message_pointers.begin() + end),
          true);
    }
    env.storage->GetNewestMessageTime(imbase::BindOnce(
        [](Countdown* c, const int& code, const std::string&, uint64_t,
           uint64_t) { c->Done(code); },
        imbase::Unretained(&visible)));
  });
  visible.Wait();
}

// Empties the storage's table, waiting until that ran.
void StorageClear() {
  Countdown cleared(1);
  OnLogic([&] {
    im::common::DataBase::GetInstance()->Execute(
        "delete from message;", im::common::DataBase::ResultCallback(), true);
    TheEnv().storage->GetNewestMessageTime(imbase::BindOnce(
        [](Countdown* c, const int& code, const std::string&, uint64_t client,
           uint64_t) { c->Done(code == 0 && client == 0 ? 0 : -1); },
        imbase::Unretained(&cleared)));
  });
  cleared.Wait();
}

void SetUpEnv() {
  Env& env = TheEnv();
  im::common::Logger::GetInstance()->SetConsolePrint(false);
  char pattern[] = "/tmp/jov_message_storage_bench_XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  env.dir = pattern;
  std::filesystem::create_directories(env.dir + "/keys");

  for (int n = 0; n < kMessages; ++n) {
    env.messages.push_back(MakeMessage(static_cast<uint64_t>(n)));
    env.message_pointers.push_back(env.messages.back().get());
    env.rows.push_back(MakeRow(*env.messages.back()));
  }
  for (int i = 0; i < kPagesPerIteration; ++i) {
    const uint64_t g = Mix(static_cast<uint64_t>(i) + 1000) % kGroups;
    const uint64_t gs = kPageSize + Mix(static_cast<uint64_t>(i) + 2000) %
                                        (kGroupMessages - kPageSize);
    const Message& group = *env.messages[g * kGroupMessages + gs];
    env.group_pages.push_back({true, group.group_id, group.GetMessageKey()});
    const uint64_t p = Mix(static_cast<uint64_t>(i) + 3000) % kPeers;
    const uint64_t ps = kPageSize + Mix(static_cast<uint64_t>(i) + 4000) %
                                        (kPeerMessages - kPageSize);
    const Message& c2c =
        *env.messages[kGroups * kGroupMessages + p * kPeerMessages + ps];
    env.c2c_pages.push_back({false, PeerName(static_cast<int>(p)),
                             c2c.GetMessageKey()});
  }

  env.logic =
      jov_bench::StartLogicWithUserDatabase(env.dir, kAppId, kSelf, kTinyBase);
  OnLogic([&] {
    // The users are in the id cache, as they would be after a while.
    std::map<uint64_t, std::string> pairs = {{kTinyBase, kSelf}};
    for (int i = 1; i < kSenders; ++i)
      pairs[kTinyBase + static_cast<uint64_t>(i)] = SenderName(i);
    for (int i = 0; i < kPeers; ++i)
      pairs[kTinyBase + 100 + static_cast<uint64_t>(i)] = PeerName(i);
    im::IDConvertor::GetInstance()->GetStorageForTesting()->Insert(pairs);
    env.storage = std::make_unique<MessageStorage>();
    env.storage->Init();
  });

  env.raw = jov_bench::OpenRaw(env.dir + "/raw.db");
  RawExec(jov_bench::kServicePragmas);
  RawExec(im::common::message_create_table);
  Check(sqlite3_prepare_v2(env.raw, kInsertSql, -1, &env.raw_insert,
                           nullptr) == SQLITE_OK,
        "prepare insert");

  RawInsertAll();
  StorageInsertAll();

  printf("fixture: %d messages (%d groups of %d, %d one-to-one "
         "conversations of %d); %d pages of %d an iteration\n",
         kMessages, kGroups, kGroupMessages, kPeers, kPeerMessages,
         kPagesPerIteration, kPageSize);
  printf("raw side: one thread, prepares each page's statement and reads "
         "every column of every row into maps; storage: %d pages asked "
         "together, run on its database thread, parsed on the logic thread\n",
         kPagesPerIteration);
  jov_bench::PrintQueryPlans(env.raw, LibraryFile(),
                             {kGroupPageSql, kC2CPageSql, kSearchSql});
}

void TearDownEnv() {
  Env& env = TheEnv();
  sqlite3_finalize(env.raw_insert);
  sqlite3_close(env.raw);
  jov_bench::CloseUserDatabase(env.logic, [&] { env.storage.reset(); });
  std::error_code ignored;
  std::filesystem::remove_all(env.dir, ignored);
}

// ---------------------------------------------------------------------------
// Ingest.

void BM_StorageIngest(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    StorageClear();
    state.ResumeTiming();
    StorageInsertAll();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_StorageIngest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_RawIngest(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    RawExec("delete from message;");
    state.ResumeTiming();
    RawInsertAll();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_RawIngest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---------------------------------------------------------------------------
// History pages.

void StoragePages(benchmark::State& state, const std::vector<Page>& pages) {
  Env& env = TheEnv();
  jov_bench::ProcessCpuTimer cpu;
  for (auto _ : state) {
    Countdown countdown(static_cast<int>(pages.size()));
    OnLogic([&] {
      for (const Page& page : pages) {
        im::MessageListGetOption option;
        option.count = kPageSize;
        option.from_position = std::make_unique<MessageKey>(page.from);
        auto done = imbase::BindOnce(
            [](Countdown* c, const int& code, const std::string&,
               const MessageList& messages) {
              c->Done(messages.size() == kPageSize ? code : -1);
            },
            imbase::Unretained(&countdown));
        if (page.group)
          env.storage->GetGroupHistoryMessageList(page.id, option,
                                                  std::move(done));
        else
          env.storage->GetC2CHistoryMessageList(page.id, option,
                                                std::move(done));
      }
    });
    countdown.Wait();
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations() * pages.size());
}

void RawPages(benchmark::State& state, const std::vector<Page>& pages) {
  sqlite3* db = TheEnv().raw;
  jov_bench::ProcessCpuTimer cpu;
  for (auto _ : state) {
    for (const Page& page : pages) {
      const char* sql = page.group ? kGroupPageSql : kC2CPageSql;
      sqlite3_stmt* stmt = nullptr;
      Check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK,
            "prepare page");
      const uint64_t time = page.from.server_time;
      const uint64_t first = page.group ? page.from.sequence : time;
      const uint64_t second = page.group ? time : page.from.sequence;
      sqlite3_bind_int(stmt, 1, page.group ? 2 : 1);
      sqlite3_bind_text(stmt, 2, page.id.data(),
                        static_cast<int>(page.id.size()), SQLITE_STATIC);
      sqlite3_bind_int(stmt, 3, 4);
      sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(first));
      sqlite3_bind_int64(stmt, 5, static_cast<sqlite3_int64>(second));
      sqlite3_bind_int64(stmt, 6,
                         static_cast<sqlite3_int64>(page.from.random));
      sqlite3_bind_int(stmt, 7, kPageSize);
      std::vector<jov_bench::ReadRow> rows = ReadRows(stmt);
      sqlite3_finalize(stmt);
      Check(rows.size() == kPageSize, "raw page size");
      benchmark::DoNotOptimize(rows);
    }
  }
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations() * pages.size());
}

void BM_StorageGroupPage(benchmark::State& state) {
  StoragePages(state, TheEnv().group_pages);
}
BENCHMARK(BM_StorageGroupPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGroupPage(benchmark::State& state) {
  RawPages(state, TheEnv().group_pages);
}
BENCHMARK(BM_RawGroupPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StorageC2CPage(benchmark::State& state) {
  StoragePages(state, TheEnv().c2c_pages);
}
BENCHMARK(BM_StorageC2CPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawC2CPage(benchmark::State& state) {
  RawPages(state, TheEnv().c2c_pages);
}
BENCHMARK(BM_RawC2CPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Keyword search.

void BM_StorageSearch(benchmark::State& state) {
  Env& env = TheEnv();
  for (auto _ : state) {
    Countdown countdown(1);
    OnLogic([&] {
      im::MessageSearchParam param;
      param.keyword_list = {kKeyword};
      param.search_field_list = {1};
      env.storage->GetMessageListBySearchKey(
          param, kSearchLimit,
          imbase::BindOnce(
              [](Countdown* c, const int& code, const std::string&,
                 const MessageList& messages) {
                c->Done(messages.size() == kSearchLimit ? code : -1);
              },
              imbase::Unretained(&countdown)));
    });
    countdown.Wait();
  }
}
BENCHMARK(BM_StorageSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSearch(benchmark::State& state) {
  sqlite3* db = TheEnv().raw;
  const std::string pattern = std::string("%") + kKeyword + "%";
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, kSearchSql, -1, &stmt, nullptr) == SQLITE_OK,
          "prepare search");
    sqlite3_bind_int(stmt, 1, 4);
    sqlite3_bind_int(stmt, 2, 6);
    sqlite3_bind_text(stmt, 3, pattern.data(), static_cast<int>(pattern.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 4, kSearchLimit);
    std::vector<jov_bench::ReadRow> rows = ReadRows(stmt);
    sqlite3_finalize(stmt);
    Check(rows.size() == kSearchLimit, "raw search size");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RawSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  jov_bench::PrintTimeRatios(
      reporter, "storage rate / raw SQLite rate (aim: at least 0.5)",
      {
          {"ingest in batches vs raw",
           "BM_StorageIngest/iterations:3/real_time",
           "BM_RawIngest/iterations:3/real_time"},
          {"group 20-message page vs raw", "BM_StorageGroupPage/real_time",
           "BM_RawGroupPage/real_time"},
          {"one-to-one 20-message page vs raw", "BM_StorageC2CPage/real_time",
           "BM_RawC2CPage/real_time"},
          {"keyword search LIMIT 100 vs raw", "BM_StorageSearch/real_time",
           "BM_RawSearch/real_time"},
      });
  // The ingests, interleaved with the pages, empty and fill both files
  // again: their state is printed with the figures.
  printf("files: raw %s; library %s\n",
         jov_bench::FileState(TheEnv().dir + "/raw.db").c_str(),
         jov_bench::FileState(LibraryFile()).c_str());
  const double ours = reporter.Time("BM_StorageGroupPage/real_time");
  const double raw = reporter.Time("BM_RawGroupPage/real_time");
  jov_bench::AimAtLeast("group page over a 100k store (rate ratio to raw)",
                        ours > 0 && raw > 0 ? raw / ours : 0, 0.8);
}

}  // namespace

int main(int argc, char** argv) {
  SetUpEnv();
  const int result =
      jov_bench::RunSideBySide(argc, argv, &PrintRatios, /*repetitions=*/3);
  TearDownEnv();
  return result;
}
