// A user logs in after 1,000, 10,000 or 50,000 one-to-one text messages,
// from 20 peers, were sent to it while it was offline, and its offline store
// is synchronised; side by side:
//  - the message center's one-to-one synchronisation on a logic thread (an
//    IO pump, as the library's own) over the library's long connection to
//    the stand-in service in the same process: pages of 100 messages are
//    asked for with the stored cookie, the peers' tiny ids resolved, each
//    message checked for repeats, stored and announced, and the new cookie
//    stored once every message is written (a run stops after 100 pages
//    and another follows at once, so 10,000 messages take two runs and
//    50,000 six);
//  - the same records done by hand: the service's reply pages, as it writes
//    them, parsed with protoc-generated classes, and each page's rows
//    inserted into raw SQLite (the same schema and pragmas) in one
//    transaction.
// Each repetition synchronises that many messages more. The ratios printed
// at the end are the library's rate over the raw work's (the aims: at least
// 0.15 for 1,000 messages, where the fixed costs of a run weigh most, and
// at least 0.6 for 10,000).

#include <sqlite3.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/message_bench_env.h"
#include "bench/raw_sqlite_util.h"
#include "bench/side_by_side.h"

#include "base/bind.h"
#include "base/location.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/database/database_table.h"
#include "core/common/status_center.h"
#include "core/include/im_observer.h"
#include "core/module/message/message_center.h"
#include "core/module/message/message_services.h"
#include "message_fetch.pb.h"
#include "tests/service/message_fetch_service.h"
#include "tests/service/message_records.h"

namespace {

using jov_bench::Check;
using jov_bench::RawExec;

// The sizes synchronised (a few hundred in the smoke run).
const int kSmall = jov_bench::FixtureSize(1000, 100);
const int kMedium = jov_bench::FixtureSize(10000, 200);
const int kLarge = jov_bench::FixtureSize(50000, 300);
constexpr int kPeers = 20;
constexpr size_t kPageSize = 100;
constexpr char kCookieKey[] = "synchronize_c2c_cookie";

std::string PeerName(int index) {
  return "peer" + std::to_string(index);
}

// Sends |count| messages to |receiver| in the peers' names; the receiver is
// offline, so they wait in the service's offline store. Their records, in
// order.
std::vector<jov::standin::MessageRecord> SendWhileOffline(
    jov_stand_in::MessageService* messages,
    const std::string& receiver,
    int round,
    int count) {
  std::vector<jov::standin::MessageRecord> records;
  records.reserve(count);
  for (int i = 0; i < count; ++i) {
    jov::standin::MessageRecord record;
    jov_stand_in::AddText(&record, "Shall we meet at the station at half past "
                                   "nine? (" +
                                       std::to_string(round) + "." +
                                       std::to_string(i) + ")");
    records.push_back(
        messages->SendC2CAs(PeerName(i % kPeers), receiver, std::move(record))
            .record);
  }
  return records;
}

// ---- The library's side ----

// Tells when the synchronisation is over: a run reads the stored cookie
// when it starts and stores the new one when everything it delivered is
// written, and a run that stopped at its page limit starts the next at once,
// right after storing its cookie. So the synchronisation is over when the
// cookie is stored and the run that stored it has ended without starting
// another.
//
// Waiting for the first cookie store alone is not enough: a run that ends
// at its page limit is followed by one more, which the next round's sends
// can reach. A further synchronisation asked for while that one runs waits
// behind it and runs later still, delivering part of the next round before
// the round's count starts, and storing a cookie that ends the next round's
// wait early.
class SignallingServices : public im::message::MessageServices {
 public:
  void GetUserConfigString(
      const std::string& key,
      im::common::UserConfig::StringCallback callback) override {
    if (key == kCookieKey)
      ++runs_started_;
    MessageServices::GetUserConfigString(key, std::move(callback));
  }
  void SetUserConfigString(const std::string& key,
                           const std::string& value) override {
    MessageServices::SetUserConfigString(key, value);
    if (key != kCookieKey || !done_)
      return;
    // Looked at once the storing run has ended, and has started the next
    // run if there is one.
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE, imbase::BindOnce(&SignallingServices::CheckDone,
                                    imbase::Unretained(this), runs_started_));
  }

  // Signals |done| (on the logic thread) when the synchronisation is over.
  void WaitFor(imbase::WaitableEvent* done) { done_ = done; }

 private:
  void CheckDone(int runs_started_then) {
    if (done_ && runs_started_ == runs_started_then) {
      done_->Signal();
      done_ = nullptr;
    }
  }

  // Used on the logic thread only.
  int runs_started_ = 0;
  imbase::WaitableEvent* done_ = nullptr;
};

struct Env {
  jov_bench::MessageBenchEnv base;
  std::unique_ptr<jov_stand_in::MessageFetchService> fetches;
  SignallingServices* services = nullptr;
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
  env.base.Start("jov_message_sync_bench");
  env.base.messages()->SetC2CPushesLeftToSynchronization(true);
  env.fetches = std::make_unique<jov_stand_in::MessageFetchService>(
      env.base.service(), env.base.login(), env.base.messages(), nullptr);
  env.fetches->SetSyncPageSize(kPageSize);
  for (int i = 0; i < kPeers; ++i)
    env.base.login()->TinyIdOf(PeerName(i));
  env.observer = std::make_shared<jov_bench::CountingMessageObserver>();
  env.base.OnLogic([&] {
    im::common::StatusCenter::GetInstance()->SetIntValue(
        im::common::kStatusLoginStatus,
        static_cast<int>(im::LoginStatus::kLogined));
    auto services = std::make_unique<SignallingServices>();
    env.services = services.get();
    env.center =
        std::make_unique<im::message::MessageCenter>(std::move(services));
    env.center->SetRelationshipDelegate(&env.profiles);
    env.center->SetObserver(env.observer);
    env.center->Init();
  });
}

void BM_LibrarySynchronizes(benchmark::State& state) {
  SetUpLibrary();
  Env& env = TheEnv();
  const size_t count = static_cast<size_t>(state.range(0));
  SendWhileOffline(env.base.messages(), "me", env.rounds++,
                   static_cast<int>(count));
  const size_t heard_before = env.observer->heard.load();
  for (auto _ : state) {
    imbase::WaitableEvent done;
    env.base.OnLogic([&] {
      env.services->WaitFor(&done);
      env.center->SynchronizeC2CMessage(false);
    });
    done.Wait();
  }
  if (env.observer->heard.load() - heard_before != count)
    state.SkipWithError("not every message was synchronised");
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LibrarySynchronizes)->Arg(kSmall)->Arg(kMedium)->Arg(kLarge)->Iterations(1)->UseRealTime();

// ---- The same records by hand ----

// The service's reply pages for |records|, one entry per peer of a page.
std::vector<std::string> ReplyPages(
    const std::vector<jov::standin::MessageRecord>& records) {
  std::vector<std::string> pages;
  for (size_t first = 0; first < records.size(); first += kPageSize) {
    jov::standin::SyncReply reply;
    reply.mutable_result()->set_code(0);
    reply.set_cookie("c" + std::to_string(first + kPageSize));
    std::map<uint64_t, jov::standin::SyncPeer*> entries;
    for (size_t i = first; i < records.size() && i < first + kPageSize; ++i) {
      const uint64_t peer =
          records[i].head().content().c2c().sender_tiny_id();
      jov::standin::SyncPeer*& entry = entries[peer];
      if (!entry) {
        entry = reply.add_peers();
        entry->set_peer_tiny_id(peer);
      }
      *entry->add_messages() = records[i];
    }
    pages.push_back(reply.SerializeAsString());
  }
  return pages;
}

void BM_RawSynchronizes(benchmark::State& state) {
  SetUpLibrary();
  Env& env = TheEnv();
  // The same kind of records, kept for another user, so that the library's
  // user never sees them.
  const std::vector<std::string> pages =
      ReplyPages(SendWhileOffline(env.base.messages(), "raw", env.rounds++,
                                  static_cast<int>(state.range(0))));
  std::map<uint64_t, std::string> user_ids;
  for (int i = 0; i < kPeers; ++i)
    user_ids[env.base.login()->TinyIdOf(PeerName(i))] = PeerName(i);

  static sqlite3* db = nullptr;
  static sqlite3_stmt* insert = nullptr;
  if (!db) {
    const std::string dir = env.base.dir() + "/raw";
    std::filesystem::create_directories(dir);
    db = jov_bench::OpenRaw(dir + "/raw.db");
    RawExec(db, jov_bench::kServicePragmas);
    RawExec(db, im::common::message_create_table);
    Check(sqlite3_prepare_v2(
              db,
              "insert or replace into message (type, sid, time, is_self, "
              "is_read, status, seq, rand, flag, sender, content, "
              "client_time, element_types, element_descriptions) values (1, "
              "?, ?, 0, 0, 2, ?, ?, 0, ?, ?, ?, 1, ?);",
              -1, &insert, nullptr) == SQLITE_OK,
          "prepare insert");
  }

  size_t rows = 0;
  for (auto _ : state) {
    for (const std::string& bytes : pages) {
      jov::standin::SyncReply page;
      Check(page.ParseFromString(bytes), "page");
      RawExec(db, "BEGIN;");
      for (const jov::standin::SyncPeer& entry : page.peers()) {
        const std::string& peer = user_ids[entry.peer_tiny_id()];
        for (const jov::standin::MessageRecord& record : entry.messages()) {
          const jov::standin::RoutingHead& routing = record.head().routing();
          const std::string content = record.body().SerializeAsString();
          const std::string& text =
              record.body().elements().entries(0).text().text();
          sqlite3_reset(insert);
          sqlite3_bind_text(insert, 1, peer.data(),
                            static_cast<int>(peer.size()), SQLITE_STATIC);
          sqlite3_bind_int64(insert, 2, routing.server_time());
          sqlite3_bind_int64(insert, 3, routing.c2c_sequence());
          sqlite3_bind_int64(insert, 4, routing.random());
          sqlite3_bind_text(insert, 5, peer.data(),
                            static_cast<int>(peer.size()), SQLITE_STATIC);
          sqlite3_bind_blob(insert, 6, content.data(),
                            static_cast<int>(content.size()), SQLITE_STATIC);
          sqlite3_bind_int64(insert, 7, routing.client_time());
          sqlite3_bind_text(insert, 8, text.data(),
                            static_cast<int>(text.size()), SQLITE_STATIC);
          Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
          ++rows;
        }
      }
      RawExec(db, "COMMIT;");
    }
  }
  if (rows != static_cast<size_t>(state.range(0)) * state.iterations())
    state.SkipWithError("not every record was stored");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawSynchronizes)->Arg(kSmall)->Arg(kMedium)->Arg(kLarge)->Iterations(1)->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  printf(
      "\nOne-to-one synchronisation / the same records by hand (messages "
      "from %d peers sent while offline; medians):\n",
      kPeers);
  // Each size, with its aim (0: none).
  const struct {
    int messages;
    double aim;
  } kSizes[] = {{kSmall, 0.15}, {kMedium, 0.6}, {kLarge, 0}};
  for (const auto& size : kSizes) {
    const std::string suffix =
        "/" + std::to_string(size.messages) + "/iterations:1/real_time";
    const double ours = reporter.Counter("BM_LibrarySynchronizes" + suffix,
                                         "items_per_second");
    const double raw =
        reporter.Counter("BM_RawSynchronizes" + suffix, "items_per_second");
    if (ours <= 0 || raw <= 0)
      continue;
    printf("  %6d messages: %.0f/s vs %.0f/s, ratio %.2f\n", size.messages,
           ours, raw, ours / raw);
    if (size.aim > 0) {
      jov_bench::AimAtLeast(
          ("sync of " + std::to_string(size.messages) + " messages (rate ratio)")
              .c_str(),
          ours / raw, size.aim);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios, 5);
}
