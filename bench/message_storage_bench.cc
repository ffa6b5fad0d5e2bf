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
// A second, large store (kLargeRows rows, built with raw SQLite and then
// opened once by the library) holds a group of kBigGroupRows rows, with
// some rows its user's sends left failed or sending. On it:
//  - the service's copies of messages arriving in that group, 200 an
//    iteration: the user's own, new (MessageStorage::InsertServiceCopy: the
//    row written and the rows its send left looked for) and repeated
//    (MessageStorage::ReplaceFailedSend: a failed row of its send looked for
//    and the rows its send left), and another user's, new (the row
//    written), vs one prepared insert (or replace) of the same rows in one
//    transaction on a copy of the file. A new copy ends with the answers of
//    its writes (committed); a repeated one with the answer of a query asked
//    after it;
//  - the open of the store as at a login (the user's databases opened, and
//    the storage's Init, which fails the rows left sending, until a query
//    asked after it has answered), vs opening the copy with the same pragmas
//    and reading its schema. The first open by the library, which finds a
//    file another build wrote, is timed once and printed.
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
#include <chrono>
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
const int kLargeRows = jov_bench::FixtureSize(1000000, 4000);
const int kBigGroupRows = jov_bench::FixtureSize(100000, 1000);
constexpr char kBigGroup[] = "big_group";
// Of the big group's rows: one in kOwnEvery is the user's; one in
// kFailedEvery a send of the user's that failed and was never resent.
constexpr int kOwnEvery = 20;
constexpr int kFailedEvery = 2000;
// One-to-one rows of the large store left sending by an earlier login, and
// the conversations its one-to-one rows are spread over.
constexpr int kLeftSending = 10;
constexpr int kLargePeers = 900;
constexpr int kCopiesPerIteration = 200;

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
  uint64_t flag;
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
  // A row stored without a server time holds the client time, flagged.
  row.time = m.server_time != 0 ? m.server_time : m.client_time;
  row.is_self = m.is_message_sender;
  row.is_read = m.is_self_read;
  row.status = static_cast<int>(m.message_status);
  row.seq = m.sequence;
  row.rand = m.random;
  row.flag = m.server_time != 0 ? 0 : MessageStorage::kFlagNoServerTime;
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

// Row n of the large store: the big group's rows first, then one-to-one
// rows spread over kLargePeers conversations.
std::unique_ptr<Message> LargeMessage(uint64_t n) {
  auto m = std::make_unique<Message>();
  m->random = Mix(n + 5000000) & 0xffffffffu;
  m->message_status = im::MessageStatus::kSuccess;
  m->is_self_read = true;
  if (n < static_cast<uint64_t>(kBigGroupRows)) {
    const bool failed = n % kFailedEvery == kFailedEvery - 1;
    m->message_type = im::MessageType::kGroup;
    m->group_id = kBigGroup;
    m->is_message_sender = failed || n % kOwnEvery == 0;
    m->sender_user_id =
        m->is_message_sender
            ? kSelf
            : SenderName(1 + static_cast<int>(n % (kSenders - 1)));
    // A failed send never had the service's sequence and time.
    m->sequence = failed ? 0 : n + 1;
    m->client_time = kStartTime + n;
    m->server_time = failed ? 0 : m->client_time + 1;
    if (failed)
      m->message_status = im::MessageStatus::kSendFailed;
  } else {
    const uint64_t i = n - kBigGroupRows;
    const int peer = static_cast<int>(i % kLargePeers);
    m->message_type = im::MessageType::kC2C;
    m->is_message_sender = i % 2 == 0 || i < kLeftSending;
    m->sender_user_id = m->is_message_sender ? kSelf : PeerName(peer);
    m->receiver_user_id = m->is_message_sender ? PeerName(peer) : kSelf;
    m->sequence = Mix(n) & 0xffffffffu;
    m->client_time = kStartTime + i / kLargePeers;
    m->server_time = m->client_time + 1;
    if (i < kLeftSending) {
      // Its login ended while it was being sent.
      m->message_status = im::MessageStatus::kSending;
      m->server_time = 0;
    }
  }
  auto text = std::make_unique<im::TextElement>();
  text->content = MakeText(n);
  m->elements.push_back(std::move(text));
  return m;
}

// Copy k of a message that arrives from the service in the big group,
// after every stored one: the user's own or another user's.
std::unique_ptr<Message> CopyMessage(uint64_t k, bool own) {
  auto m = std::make_unique<Message>();
  m->message_type = im::MessageType::kGroup;
  m->group_id = kBigGroup;
  m->is_message_sender = own;
  m->sender_user_id =
      own ? kSelf : SenderName(1 + static_cast<int>(k % (kSenders - 1)));
  m->sequence = kBigGroupRows + 1 + k;
  m->client_time = kStartTime + kBigGroupRows + k;
  m->server_time = m->client_time + 1;
  m->random = Mix(k + (own ? 9000000 : 9500000)) & 0xffffffffu;
  m->message_status = im::MessageStatus::kSuccess;
  m->is_self_read = own;
  auto text = std::make_unique<im::TextElement>();
  text->content = MakeText(k + 7000000);
  m->elements.push_back(std::move(text));
  return m;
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

  // The large store: the folder its user's databases are opened in, its
  // storage (logic thread only), a key stored in it, the copies that
  // arrive in its big group and their rows, and the raw copy of its file.
  std::string large_dir;
  std::unique_ptr<MessageStorage> large_storage;
  MessageKey probe;
  std::vector<std::unique_ptr<Message>> own_copies;
  std::vector<std::unique_ptr<Message>> other_copies;
  std::vector<Row> copy_rows;
  sqlite3* raw_large = nullptr;
  sqlite3_stmt* raw_large_insert = nullptr;
  // Which of the user's stores the library has open.
  enum class Store { kNone, kFixture, kLarge } open = Store::kFixture;
};

Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

// The folder of the user's databases when they are opened in |dir|.
std::string UserFolder(const std::string& dir) {
  return dir + "/" + std::to_string(kAppId) + "_" +
         im::common::util::Binary2String(
             reinterpret_cast<const uint8_t*>(kSelf), strlen(kSelf)) +
         "/";
}

// The library's message file.
std::string LibraryFile() {
  return UserFolder(TheEnv().dir) + "msg_0.db";
}

// The large store's message file, and the raw side's copy of it.
std::string LargeLibraryFile() {
  return UserFolder(TheEnv().large_dir) + "msg_0.db";
}
std::string LargeRawFile() {
  return TheEnv().dir + "/raw_large.db";
}

// Runs |task| on the logic thread and waits for it.
template <typename Task>
void OnLogic(Task task) {
  jov_bench::RunOn(TheEnv().logic, std::move(task));
}

void RawExec(const char* sql) {
  jov_bench::RawExec(TheEnv().raw, sql);
}

// Runs the prepared insert |stmt| for |row|.
void RawInsertRow(sqlite3_stmt* stmt, const Row& row) {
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
  sqlite3_bind_int64(stmt, 9, static_cast<sqlite3_int64>(row.flag));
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

void RawInsertAll() {
  Env& env = TheEnv();
  RawExec("begin;");
  for (const Row& row : env.rows)
    RawInsertRow(env.raw_insert, row);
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

// An answer of the database service or the storage that counts down |c|.
im::common::DataBase::ResultCallback CountDone(Countdown* c) {
  return imbase::BindOnce(
      [](Countdown* c, const int& code, const std::string&) { c->Done(code); },
      imbase::Unretained(c));
}

// Opens the user's databases in |dir| (closing those open) and waits.
void InitDatabase(const std::string& dir) {
  Countdown opened(1);
  OnLogic([&] {
    im::common::DataBase::GetInstance()->Init(dir, kAppId, kSelf,
                                              CountDone(&opened));
  });
  opened.Wait();
}

void CloseDatabase() {
  Countdown closed(1);
  OnLogic(
      [&] { im::common::DataBase::GetInstance()->Uninit(CountDone(&closed)); });
  closed.Wait();
  TheEnv().open = Env::Store::kNone;
}

// Opens the large store as a login does: the user's databases, then the
// storage's Init; waits until a query asked after it has answered.
void OpenLarge() {
  Env& env = TheEnv();
  InitDatabase(env.large_dir);
  Countdown ready(1);
  OnLogic([&] {
    env.large_storage->Init();
    env.large_storage->IsMessageExist(
        env.probe,
        imbase::BindOnce([](Countdown* c, const int& code, const std::string&,
                            bool exists) { c->Done(exists ? code : -1); },
                         imbase::Unretained(&ready)));
  });
  ready.Wait();
  env.open = Env::Store::kLarge;
}

// Has the library open |store|.
void UseStore(Env::Store store) {
  Env& env = TheEnv();
  if (env.open == store)
    return;
  if (store == Env::Store::kLarge) {
    OpenLarge();
    return;
  }
  InitDatabase(env.dir);
  env.open = store;
}

// Writes the large store's file with raw SQLite, as another build left it:
// the table the library makes, its rows in one transaction.
void BuildLargeStore() {
  Env& env = TheEnv();
  std::filesystem::create_directories(UserFolder(env.large_dir));
  sqlite3* db = jov_bench::OpenRaw(LargeLibraryFile());
  jov_bench::RawExec(db, jov_bench::kServicePragmas);
  jov_bench::RawExec(db, im::common::message_create_table);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, kInsertSql, -1, &insert, nullptr) == SQLITE_OK,
        "prepare large insert");
  jov_bench::RawExec(db, "begin;");
  for (int n = 0; n < kLargeRows; ++n) {
    std::unique_ptr<Message> m = LargeMessage(static_cast<uint64_t>(n));
    if (n == 0)
      env.probe = m->GetMessageKey();
    RawInsertRow(insert, MakeRow(*m));
  }
  jov_bench::RawExec(db, "commit;");
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// Removes the copies' rows from the big group.
std::string DropCopiesSql() {
  return "delete from message where type=2 and sid='" + std::string(kBigGroup) +
         "' and seq>" + std::to_string(kBigGroupRows) + ";";
}

void StorageDropCopies() {
  Countdown dropped(1);
  OnLogic([&] {
    im::common::DataBase::GetInstance()->Execute(DropCopiesSql(),
                                                 CountDone(&dropped), true);
  });
  dropped.Wait();
}

// Stores |copies| as the dispatcher stores new messages from the service,
// and waits for the answers of their writes.
void StorageStoreCopies(const std::vector<std::unique_ptr<Message>>& copies) {
  Env& env = TheEnv();
  Countdown stored(static_cast<int>(copies.size()));
  OnLogic([&] {
    for (const std::unique_ptr<Message>& copy : copies)
      env.large_storage->InsertServiceCopy(copy.get(), CountDone(&stored));
  });
  stored.Wait();
}

// Stores the copies' rows on the raw copy of the large store, in one
// transaction.
void RawStoreCopies() {
  Env& env = TheEnv();
  jov_bench::RawExec(env.raw_large, "begin;");
  for (const Row& row : env.copy_rows)
    RawInsertRow(env.raw_large_insert, row);
  jov_bench::RawExec(env.raw_large, "commit;");
}

void OpenRawLarge() {
  Env& env = TheEnv();
  env.raw_large = jov_bench::OpenRaw(LargeRawFile());
  jov_bench::RawExec(env.raw_large, jov_bench::kServicePragmas);
  Check(sqlite3_prepare_v2(env.raw_large, kInsertSql, -1, &env.raw_large_insert,
                           nullptr) == SQLITE_OK,
        "prepare raw large insert");
}

void CloseRawLarge() {
  Env& env = TheEnv();
  sqlite3_finalize(env.raw_large_insert);
  sqlite3_close(env.raw_large);
  env.raw_large_insert = nullptr;
  env.raw_large = nullptr;
}

// The large store, its first open by the library, and the raw side's copy.
void SetUpLargeStore() {
  Env& env = TheEnv();
  env.large_dir = env.dir + "/large";
  BuildLargeStore();
  OnLogic([&] { env.large_storage = std::make_unique<MessageStorage>(); });
  const auto start = std::chrono::steady_clock::now();
  OpenLarge();
  const double first_open_ms = std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
  // Closed, its write-ahead log is folded into the file, which is copied.
  CloseDatabase();
  std::filesystem::copy_file(LargeLibraryFile(), LargeRawFile());
  OpenRawLarge();

  for (int k = 0; k < kCopiesPerIteration; ++k) {
    env.own_copies.push_back(CopyMessage(static_cast<uint64_t>(k), true));
    env.other_copies.push_back(CopyMessage(static_cast<uint64_t>(k), false));
    env.copy_rows.push_back(MakeRow(*env.own_copies.back()));
  }
  printf(
      "large store: %d rows, a group of %d (one in %d the user's, one in "
      "%d a failed send), %d rows left sending; %d copies an iteration\n",
      kLargeRows, kBigGroupRows, kOwnEvery, kFailedEvery, kLeftSending,
      kCopiesPerIteration);
  printf(
      "first open of the large store by the library (a file another "
      "build wrote): %.1f ms\n",
      first_open_ms);
  fflush(stdout);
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
  SetUpLargeStore();
}

void TearDownEnv() {
  Env& env = TheEnv();
  sqlite3_finalize(env.raw_insert);
  sqlite3_close(env.raw);
  CloseRawLarge();
  jov_bench::CloseUserDatabase(env.logic, [&] {
    env.storage.reset();
    env.large_storage.reset();
  });
  std::error_code ignored;
  std::filesystem::remove_all(env.dir, ignored);
}

// ---------------------------------------------------------------------------
// Ingest.

void BM_StorageIngest(benchmark::State& state) {
  UseStore(Env::Store::kFixture);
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
  UseStore(Env::Store::kFixture);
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
  UseStore(Env::Store::kFixture);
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

// ---------------------------------------------------------------------------
// The service's copies of messages in the large store's big group.

void StorageNewCopies(benchmark::State& state,
                      const std::vector<std::unique_ptr<Message>>& copies) {
  UseStore(Env::Store::kLarge);
  for (auto _ : state) {
    state.PauseTiming();
    StorageDropCopies();
    state.ResumeTiming();
    StorageStoreCopies(copies);
  }
  StorageDropCopies();
  state.SetItemsProcessed(state.iterations() * copies.size());
}

void BM_StorageOwnCopyNew(benchmark::State& state) {
  StorageNewCopies(state, TheEnv().own_copies);
}
BENCHMARK(BM_StorageOwnCopyNew)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StorageOtherCopyNew(benchmark::State& state) {
  StorageNewCopies(state, TheEnv().other_copies);
}
BENCHMARK(BM_StorageOtherCopyNew)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copies again, once stored: as the dispatcher hands the storage a copy
// of the user's own message that it found repeated.
void BM_StorageOwnCopyRepeated(benchmark::State& state) {
  Env& env = TheEnv();
  UseStore(Env::Store::kLarge);
  StorageStoreCopies(env.own_copies);
  for (auto _ : state) {
    Countdown answered(1);
    OnLogic([&] {
      for (const std::unique_ptr<Message>& copy : env.own_copies)
        env.large_storage->ReplaceFailedSend(*copy);
      env.large_storage->IsMessageExist(
          env.own_copies.back()->GetMessageKey(),
          imbase::BindOnce([](Countdown* c, const int& code, const std::string&,
                              bool exists) { c->Done(exists ? code : -1); },
                           imbase::Unretained(&answered)));
    });
    answered.Wait();
  }
  StorageDropCopies();
  state.SetItemsProcessed(state.iterations() * env.own_copies.size());
}
BENCHMARK(BM_StorageOwnCopyRepeated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RawCopyNew(benchmark::State& state) {
  Env& env = TheEnv();
  for (auto _ : state) {
    state.PauseTiming();
    jov_bench::RawExec(env.raw_large, DropCopiesSql().c_str());
    state.ResumeTiming();
    RawStoreCopies();
  }
  jov_bench::RawExec(env.raw_large, DropCopiesSql().c_str());
  state.SetItemsProcessed(state.iterations() * env.copy_rows.size());
}
BENCHMARK(BM_RawCopyNew)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows written again over themselves.
void BM_RawCopyRepeated(benchmark::State& state) {
  Env& env = TheEnv();
  RawStoreCopies();
  for (auto _ : state)
    RawStoreCopies();
  jov_bench::RawExec(env.raw_large, DropCopiesSql().c_str());
  state.SetItemsProcessed(state.iterations() * env.copy_rows.size());
}
BENCHMARK(BM_RawCopyRepeated)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Opening the large store.

void BM_StorageOpenLarge(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CloseDatabase();
    state.ResumeTiming();
    OpenLarge();
  }
}
BENCHMARK(BM_StorageOpenLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the copy with the service's pragmas and reading its schema; its
// connection of the copies' cases is closed meanwhile, so that each open
// is the file's only one, as the library's is.
void BM_RawOpenLarge(benchmark::State& state) {
  CloseRawLarge();
  for (auto _ : state) {
    sqlite3* db = jov_bench::OpenRaw(LargeRawFile());
    jov_bench::RawExec(db, jov_bench::kServicePragmas);
    jov_bench::RawExec(db, "select count(*) from sqlite_master;");
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  OpenRawLarge();
}
BENCHMARK(BM_RawOpenLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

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
          {"own copy, new, big group vs raw", "BM_StorageOwnCopyNew/real_time",
           "BM_RawCopyNew/real_time"},
          {"own copy, repeated, big group vs raw",
           "BM_StorageOwnCopyRepeated/real_time",
           "BM_RawCopyRepeated/real_time"},
          {"another's copy, new, big group vs raw",
           "BM_StorageOtherCopyNew/real_time", "BM_RawCopyNew/real_time"},
          {"open of the large store vs raw open",
           "BM_StorageOpenLarge/real_time", "BM_RawOpenLarge/real_time"},
      });
  printf(
      "\nper copy (ms): own new %.4f, own repeated %.4f, another's new "
      "%.4f; raw new %.4f, raw repeated %.4f\n",
      reporter.Milliseconds("BM_StorageOwnCopyNew/real_time") /
          kCopiesPerIteration,
      reporter.Milliseconds("BM_StorageOwnCopyRepeated/real_time") /
          kCopiesPerIteration,
      reporter.Milliseconds("BM_StorageOtherCopyNew/real_time") /
          kCopiesPerIteration,
      reporter.Milliseconds("BM_RawCopyNew/real_time") / kCopiesPerIteration,
      reporter.Milliseconds("BM_RawCopyRepeated/real_time") /
          kCopiesPerIteration);
  // The ingests, interleaved with the pages, empty and fill both files
  // again: their state is printed with the figures.
  printf("files: raw %s; library %s; large store: raw %s, library %s\n",
         jov_bench::FileState(TheEnv().dir + "/raw.db").c_str(),
         jov_bench::FileState(LibraryFile()).c_str(),
         jov_bench::FileState(LargeRawFile()).c_str(),
         jov_bench::FileState(LargeLibraryFile()).c_str());
  const double ours = reporter.Time("BM_StorageGroupPage/real_time");
  const double raw = reporter.Time("BM_RawGroupPage/real_time");
  jov_bench::AimAtLeast("group page over a 100k store (rate ratio to raw)",
                        ours > 0 && raw > 0 ? raw / ours : 0, 0.8);
  // The user's own copies cost about what another user's does, whatever
  // the size of their group; an open reads no table whole.
  const double other = reporter.Time("BM_StorageOtherCopyNew/real_time");
  const double own_new = reporter.Time("BM_StorageOwnCopyNew/real_time");
  const double own_repeated =
      reporter.Time("BM_StorageOwnCopyRepeated/real_time");
  jov_bench::AimAtMost("own copy, new, big group (time over another's)",
                       other > 0 ? own_new / other : 0, 2.0);
  jov_bench::AimAtMost("own copy, repeated, big group (time over another's)",
                       other > 0 ? own_repeated / other : 0, 2.0);
  const double open = reporter.Time("BM_StorageOpenLarge/real_time");
  const double raw_open = reporter.Time("BM_RawOpenLarge/real_time");
  jov_bench::AimAtLeast("open of the large store (rate ratio to raw open)",
                        open > 0 ? raw_open / open : 0, 0.05);
}

}  // namespace

int main(int argc, char** argv) {
  SetUpEnv();
  const int result =
      jov_bench::RunSideBySide(argc, argv, &PrintRatios, /*repetitions=*/3);
  TearDownEnv();
  return result;
}
