// 2,000 one-to-one text messages sent one after another, side by side:
//  - through the message center on a logic thread (an IO pump, as the
//    library's own) to the stand-in service in the same process, over the
//    library's long connection: each message is checked, stored as sending,
//    encoded, sent, answered by the service (which keeps it and queues its
//    push for the receiver), stored as sent, and its completion runs before
//    the next message is sent;
//  - the same work done by hand: a single-commit insert of the row with
//    raw SQLite (the same schema and pragmas), one request frame of the same
//    size written to a loopback socket and a reply frame of the same size
//    read back (a server thread answers each request), and a single-commit
//    update of the row.
// The ratio printed at the end is the message center's rate over the raw
// work's (the aim is at least 0.8), with glibc's trim threshold at its
// default, as in a deployment (see main).

#include <malloc.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_util.h"
#include "bench/message_bench_env.h"
#include "bench/raw_sqlite_util.h"
#include "bench/side_by_side.h"

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "core/common/database/database_table.h"
#include "core/common/longconnection/packet.h"
#include "core/include/im_message_element.h"
#include "core/module/message/codec/message_sender_codec.h"
#include "core/module/message/message_center.h"
#include "message_commands.pb.h"
#include "tests/service/stand_in_frames.h"

namespace {

using jov_bench::Check;
using jov_bench::RawExec;

const int kMessages = jov_bench::FixtureSize(2000, 50);
constexpr char kText[] = "Shall we meet at the station at half past nine?";

// ---- The library's side ----

struct Env {
  jov_bench::MessageBenchEnv base;
  // Used on the logic thread only.
  std::unique_ptr<im::message::MessageCenter> center;
  jov_bench::NoProfiles profiles;
  uint64_t next_random = 1;
};

Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

template <typename Task>
void OnLogic(Task task) {
  TheEnv().base.OnLogic(std::move(task));
}

void SetUpLibrary() {
  Env& env = TheEnv();
  if (env.center)
    return;
  env.base.Start("jov_message_send_bench");
  env.base.login()->TinyIdOf("bob");
  OnLogic([&] {
    env.center = std::make_unique<im::message::MessageCenter>();
    env.center->SetRelationshipDelegate(&env.profiles);
    env.center->Init();
  });
}

std::unique_ptr<im::Message> NewMessage(uint64_t random) {
  auto message = std::make_unique<im::Message>();
  message->message_type = im::MessageType::kC2C;
  message->sender_user_id = "me";
  message->sender_tiny_id = TheEnv().base.self_tiny_id();
  message->receiver_user_id = "bob";
  message->client_time = 1700000000 + random;
  message->random = random;
  auto text = std::make_unique<im::TextElement>();
  text->content = kText;
  message->elements.push_back(std::move(text));
  return message;
}

// Sends kMessages messages, each once the one before has completed.
struct SendChain {
  int sent = 0;
  int failed = 0;
  imbase::WaitableEvent* done = nullptr;

  void SendNext() {
    if (sent == kMessages) {
      done->Signal();
      return;
    }
    ++sent;
    TheEnv().center->SendMessage(
        NewMessage(TheEnv().next_random++), nullptr,
        imbase::BindOnce(&SendChain::OnSent, imbase::Unretained(this)));
  }

  void OnSent(const int& code,
              const std::string& message,
              std::unique_ptr<im::Message> result) {
    if (code != 0)
      ++failed;
    SendNext();
  }
};

void BM_MessageCenterSends(benchmark::State& state) {
  SetUpLibrary();
  int failed = 0;
  for (auto _ : state) {
    imbase::WaitableEvent done;
    SendChain chain;
    chain.done = &done;
    TheEnv().base.logic()->task_runner()->PostTask(
        FROM_HERE,
        imbase::BindOnce(&SendChain::SendNext, imbase::Unretained(&chain)));
    done.Wait();
    failed += chain.failed;
  }
  if (failed)
    state.SkipWithError("sends failed");
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_MessageCenterSends)->Iterations(1)->UseRealTime();

// ---- The same work by hand ----

void BM_RawSends(benchmark::State& state) {
  // The request frame of a message as the library sends it, and a reply
  // frame as the service answers it. The library's settings belong to its
  // logic thread: the frame is made there.
  SetUpLibrary();
  std::string request;
  std::unique_ptr<im::basic::YRCopyOnWriteBuffer> body;
  uint32_t seq = 0;
  OnLogic([&] {
    std::unique_ptr<im::Message> message = NewMessage(1);
    message->sequence = 1;
    message->receiver_tiny_id = 2;
    body = im::message::MessageSenderCodec().Encode(message.get());
    im::common::Packet packet;
    packet.SetCommand("im_open_msg.msg_send");
    packet.SetData(*body);
    im::basic::YRCopyOnWriteBuffer encoded;
    Check(packet.Encode(encoded), "encode");
    request.assign(encoded.cdata<char>(), encoded.size());
    seq = packet.GetSeq();
  });
  jov::standin::C2CSendReply answer;
  answer.mutable_result()->set_code(0);
  answer.mutable_result()->set_message("OK");
  answer.set_server_time(1700000000);
  jov_stand_in::ResponseFrame response;
  response.encryption_type = 0;
  response.seq = seq;
  response.command = "im_open_msg.msg_send";
  response.body = answer.SerializeAsString();
  const std::string reply = jov_stand_in::WriteResponse(
      response, jov_stand_in::WriteResponseInner(response));

  // A message database of its own.
  char pattern[] = "/tmp/jov_message_send_raw_XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  const std::string dir = pattern;
  sqlite3* db = jov_bench::OpenRaw(dir + "/raw.db");
  RawExec(db, jov_bench::kServicePragmas);
  RawExec(db, im::common::message_create_table);
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  Check(sqlite3_prepare_v2(
            db,
            "insert or replace into message (type, sid, time, is_self, "
            "is_read, status, seq, rand, flag, sender, content, client_time, "
            "element_types, element_descriptions) values (1, 'bob', ?, 1, 1, "
            "1, ?, ?, 1, 'me', ?, ?, 1, ?);",
            -1, &insert, nullptr) == SQLITE_OK,
        "prepare insert");
  Check(sqlite3_prepare_v2(db,
                           "update message set status = 2, time = ?, flag = 0, "
                           "content = ? where type = 1 and sid = 'bob' and "
                           "seq = ? and rand = ? and client_time = ?;",
                           -1, &update, nullptr) == SQLITE_OK,
        "prepare update");
  const std::string content(body->size(), 'c');

  const jov_bench::SocketPair pair = jov_bench::ConnectLoopbackPair();
  const int client = pair.client;
  const int server = pair.server;
  std::thread answering([server, &reply] {
    std::string frame;
    while (jov_bench::ReadFrame(server, &frame)) {
      if (!jov_bench::WriteAll(server, reply))
        break;
    }
  });

  int64_t number = 0;
  std::string frame;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      ++number;
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, 1700000000 + number);
      sqlite3_bind_int64(insert, 2, number);
      sqlite3_bind_int64(insert, 3, number);
      sqlite3_bind_blob(insert, 4, content.data(),
                        static_cast<int>(content.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 5, 1700000000 + number);
      sqlite3_bind_text(insert, 6, kText, -1, SQLITE_STATIC);
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      Check(jov_bench::WriteAll(client, request), "write");
      Check(jov_bench::ReadFrame(client, &frame) && frame.size() == reply.size(),
            "read");
      sqlite3_reset(update);
      sqlite3_bind_int64(update, 1, 1700000100 + number);
      sqlite3_bind_blob(update, 2, content.data(),
                        static_cast<int>(content.size()), SQLITE_STATIC);
      sqlite3_bind_int64(update, 3, number);
      sqlite3_bind_int64(update, 4, number);
      sqlite3_bind_int64(update, 5, 1700000000 + number);
      Check(sqlite3_step(update) == SQLITE_DONE, "update");
    }
  }
  shutdown(client, SHUT_RDWR);
  answering.join();
  close(client);
  close(server);
  sqlite3_finalize(insert);
  sqlite3_finalize(update);
  sqlite3_close(db);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_RawSends)->Iterations(1)->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  printf(
      "\nMessage center sends / the same work by hand (%d one-to-one text "
      "messages one after another; the aim is at least 0.8):\n",
      kMessages);
  const double ours = reporter.Counter(
      "BM_MessageCenterSends/iterations:1/real_time", "items_per_second");
  const double raw =
      reporter.Counter("BM_RawSends/iterations:1/real_time", "items_per_second");
  if (ours > 0 && raw > 0)
    printf("  %.0f/s vs %.0f/s, ratio %.2f\n", ours, raw, ours / raw);
  jov_bench::AimAtLeast("message send: sends vs by hand (rate ratio)",
                        ours > 0 && raw > 0 ? ours / raw : 0, 0.8);
}

}  // namespace

int main(int argc, char** argv) {
  // In a deployment the service is another process. Here it shares this one,
  // and the large blocks it frees make glibc raise the trim threshold for
  // the whole process, which hides memory the library would give back to
  // the system and take again at every send. Set explicitly, the threshold
  // stays at glibc's default, as a deployment's does: glibc raises no
  // threshold that was set.
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios, 5);
}
