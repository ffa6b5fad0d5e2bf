// The push road: a user who is online receives 2,000 one-to-one text
// messages that another user sends it, side by side:
//  - through the library: the stand-in service in the same process keeps
//    each message and pushes it to the receiver's long connection one push
//    at a time, as it does for every user: the next push goes out once the
//    one before is acknowledged. The message center on a logic thread (an IO
//    pump, as the library's own) decrypts the push, checks the message for
//    repeats, names its sender, announces it, stores it, and acknowledges
//    the push once the row is committed;
//  - the same road walked by hand, as the baseline: a server thread writes
//    each push body (the same bytes the service writes) in a length-prefixed
//    frame to a loopback socket and waits for the acknowledgement frame
//    before it writes the next; the client reads the frame, parses the
//    record with protoc-generated classes, inserts its row into raw SQLite
//    (the same schema and pragmas) in a transaction of its own, committed
//    before the acknowledgement is written. A commit per message is the
//    fair price: an acknowledged push is never sent again, so its message
//    must be on disk first, and with one push at a time there is nothing to
//    share a commit with.
// The aim is at least 200 messages a second received and stored by the
// library. When a write was answered only at the end of the store's 500 ms
// transaction window, the library received about 2 messages a second here.

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_util.h"
#include "bench/message_bench_env.h"
#include "bench/raw_sqlite_util.h"
#include "bench/side_by_side.h"

#include "base/bind.h"
#include "base/values.h"
#include "core/common/database/database.h"
#include "core/common/database/database_table.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/long_connection_observer.h"
#include "core/common/notification_center.h"
#include "core/common/status_center.h"
#include "core/include/im_observer.h"
#include "core/module/login/codec/online_codec.h"
#include "core/module/message/message_center.h"
#include "message_commands.pb.h"
#include "tests/service/message_records.h"

namespace {

using jov_bench::Check;
using jov_bench::RawExec;

// A few dozen in the smoke run.
const int kMessages = jov_bench::FixtureSize(2000, 50);
constexpr double kAimPerSecond = 200;
constexpr char kSender[] = "bob";

jov::standin::MessageRecord TextRecord(int round, int index) {
  jov::standin::MessageRecord record;
  jov_stand_in::AddText(&record, "Shall we meet at the station at half past "
                                 "nine? (" +
                                     std::to_string(round) + "." +
                                     std::to_string(index) + ")");
  return record;
}

// ---- The library's side ----

// What the engine does with the connection's pushes: they go to the
// notification center, where the message center's receiver hears them.
class PushBridge : public im::common::ILongConnectionObserver {
 public:
  void OnRecvS2CPacket(const std::string& command,
                       const im::basic::YRCopyOnWriteBuffer& body) override {
    im::common::NotificationCenter::GetInstance()->Notify(
        im::common::kNotifyReceiveS2CPacket, command, body);
  }
};

struct Env {
  jov_bench::MessageBenchEnv base;
  std::shared_ptr<jov_bench::CountingMessageObserver> observer;
  // Used on the logic thread only.
  std::unique_ptr<im::message::MessageCenter> center;
  jov_bench::NoProfiles profiles;
  int rounds = 0;
};

Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

void SetUpLibrary() {
  Env& env = TheEnv();
  if (env.center)
    return;
  env.base.Start("jov_message_push_road_bench");
  env.base.login()->TinyIdOf(kSender);
  env.base.login()->TinyIdOf("offline");
  env.observer = std::make_shared<jov_bench::CountingMessageObserver>();
  std::string online;
  env.base.OnLogic([&] {
    im::common::StatusCenter::GetInstance()->SetIntValue(
        im::common::kStatusLoginStatus,
        static_cast<int>(im::LoginStatus::kLogined));
    env.center = std::make_unique<im::message::MessageCenter>();
    env.center->SetRelationshipDelegate(&env.profiles);
    env.center->SetObserver(env.observer);
    env.center->Init();
    // Lives as long as the process's connection.
    im::common::LongConnection::GetInstance()->AddObserver(new PushBridge);
    std::unique_ptr<im::basic::YRCopyOnWriteBuffer> body =
        im::login::OnlineCodec().Encode(env.base.self_tiny_id(), true);
    Check(body != nullptr, "online registration");
    online.assign(body->cdata<char>(), body->size());
  });
  // Registered online, "me" is pushed what it is sent.
  env.base.Exchange(jov_stand_in::kRegisterCommand, online);
  Check(env.base.login()->OnlineConnectionOf("me") != 0, "not online");
}

// The rows of the library's message table.
uint64_t StoredRows() {
  uint64_t rows = 0;
  jov_bench::Countdown answered(1);
  TheEnv().base.OnLogic([&] {
    im::common::DataBase::GetInstance()->Select(
        "select count(*) as count from message;",
        imbase::BindOnce(
            [](uint64_t* rows, jov_bench::Countdown* answered, const int& code,
               const std::string&, imbase::Value&& list) {
              if (code == 0 && !list.GetList().empty()) {
                *rows = list.GetList()[0].FindUint64Key("count").value_or(0);
              }
              answered->Done(code);
            },
            &rows, &answered),
        true);
  });
  answered.Wait();
  return rows;
}

void BM_LibraryReceivesPushes(benchmark::State& state) {
  SetUpLibrary();
  Env& env = TheEnv();
  jov_stand_in::MessageService* messages = env.base.messages();
  const size_t heard_before = env.observer->heard.load();
  const uint64_t rows_before = StoredRows();
  const int round = env.rounds++;
  bool drained = true;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i)
      messages->SendC2CAs(kSender, "me", TextRecord(round, i));
    // The last acknowledgement comes after the last row is committed.
    drained = messages->WaitUntil(
        [messages] { return messages->UnacknowledgedPushes("me") == 0; },
        std::chrono::hours(1));
  }
  if (!drained) {
    state.SkipWithError("pushes were left unacknowledged");
  } else if (env.observer->heard.load() - heard_before !=
             static_cast<size_t>(kMessages)) {
    state.SkipWithError("not every message was announced");
  } else if (StoredRows() - rows_before != static_cast<uint64_t>(kMessages)) {
    state.SkipWithError("not every message was stored");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_LibraryReceivesPushes)->Iterations(1)->UseRealTime();

// ---- The same road by hand ----

std::string Framed(const std::string& body) {
  const uint32_t length = static_cast<uint32_t>(body.size() + 4);
  std::string frame(4, '\0');
  frame[0] = static_cast<char>(length >> 24);
  frame[1] = static_cast<char>(length >> 16);
  frame[2] = static_cast<char>(length >> 8);
  frame[3] = static_cast<char>(length);
  return frame + body;
}

void BM_RawReceivesPushes(benchmark::State& state) {
  SetUpLibrary();
  Env& env = TheEnv();
  // The service's push bodies for messages like the library's, kept for a
  // user who is never online, so that nothing pushes them.
  const int round = env.rounds++;
  std::vector<std::string> frames;
  frames.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    jov::standin::PushBody body;
    *body.mutable_record() =
        env.base.messages()
            ->SendC2CAs(kSender, "offline", TextRecord(round, i))
            .record;
    body.set_session("session-" + std::to_string(i));
    frames.push_back(Framed(body.SerializeAsString()));
  }

  char pattern[] = "/tmp/jov_message_push_raw_XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  const std::string dir = pattern;
  sqlite3* db = jov_bench::OpenRaw(dir + "/raw.db");
  RawExec(db, jov_bench::kServicePragmas);
  RawExec(db, im::common::message_create_table);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(
            db,
            "insert or replace into message (type, sid, time, is_self, "
            "is_read, status, seq, rand, flag, sender, content, client_time, "
            "element_types, element_descriptions) values (1, ?, ?, 0, 0, 2, "
            "?, ?, 0, ?, ?, ?, 1, ?);",
            -1, &insert, nullptr) == SQLITE_OK,
        "prepare insert");

  size_t stored = 0;
  for (auto _ : state) {
    const jov_bench::SocketPair pair = jov_bench::ConnectLoopbackPair();
    std::thread pushing([&frames, server = pair.server] {
      std::string ack;
      for (const std::string& frame : frames) {
        if (!jov_bench::WriteAll(server, frame) ||
            !jov_bench::ReadFrame(server, &ack)) {
          return;
        }
      }
    });
    std::string frame;
    jov::standin::PushBody body;
    jov::standin::PushAck ack;
    for (int i = 0; i < kMessages; ++i) {
      Check(jov_bench::ReadFrame(pair.client, &frame), "read push");
      Check(body.ParseFromArray(frame.data() + 4,
                                static_cast<int>(frame.size() - 4)),
            "parse push");
      const jov::standin::MessageRecord& record = body.record();
      const jov::standin::RoutingHead& routing = record.head().routing();
      const std::string content = record.body().SerializeAsString();
      const std::string& text =
          record.body().elements().entries(0).text().text();
      sqlite3_reset(insert);
      sqlite3_bind_text(insert, 1, kSender, -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 2, routing.server_time());
      sqlite3_bind_int64(insert, 3, routing.c2c_sequence());
      sqlite3_bind_int64(insert, 4, routing.random());
      sqlite3_bind_text(insert, 5, kSender, -1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 6, content.data(),
                        static_cast<int>(content.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 7, routing.client_time());
      sqlite3_bind_text(insert, 8, text.data(), static_cast<int>(text.size()),
                        SQLITE_STATIC);
      // Outside an explicit transaction the step commits.
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      ++stored;
      ack.set_session(body.session());
      Check(jov_bench::WriteAll(pair.client, Framed(ack.SerializeAsString())),
            "write acknowledgement");
    }
    pushing.join();
    close(pair.client);
    close(pair.server);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (stored != static_cast<size_t>(kMessages) * state.iterations())
    state.SkipWithError("not every record was stored");
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_RawReceivesPushes)->Iterations(1)->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  printf(
      "\nPushes received and stored, one at a time (%d one-to-one text "
      "messages; the aim is at least %.0f a second):\n",
      kMessages, kAimPerSecond);
  const double ours = reporter.Counter(
      "BM_LibraryReceivesPushes/iterations:1/real_time", "items_per_second");
  const double raw = reporter.Counter(
      "BM_RawReceivesPushes/iterations:1/real_time", "items_per_second");
  if (ours > 0 && raw > 0) {
    printf("  %.0f/s vs %.0f/s by hand, ratio %.3f\n", ours, raw, ours / raw);
  }
  if (ours > 0)
    jov_bench::AimAtLeast("push road: messages received and stored per second",
                          ours, kAimPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios, 3);
}
