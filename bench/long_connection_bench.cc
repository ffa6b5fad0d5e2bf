// Request and reply round trips over loopback, 64 in flight, side by side:
//  - through LongConnection on a logic thread (an IO pump, as the library's
//    own) against the stand-in service in the same process: each request is
//    framed and encrypted by the library, decrypted, answered and encrypted
//    by the service, and decrypted and matched by the library;
//  - the same frames on a raw blocking TCP socket pair in the same process:
//    the client writes a request frame whenever fewer than 64 are
//    outstanding and reads whole response frames; a server thread reads each
//    request frame and writes the same prepared response frame.
// Bodies are 1 KiB (and 64 bytes). The ratio printed at the end is the
// connection's rate over the raw pair's (1.00: the connection costs
// nothing over moving the bytes).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "bench/loopback_util.h"
#include "bench/side_by_side.h"

#include "base/bind.h"
#include "base/message_loop/message_pump_type.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "tests/service/stand_in_frames.h"
#include "tests/service/stand_in_service.h"

namespace {

constexpr int kInFlight = 64;
// Round trips per benchmark iteration.
constexpr int kBatch = 2048;
constexpr char kCommand[] = "bench.echo";

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "long_connection_bench: %s\n", what);
    exit(1);
  }
}

// ---- Through LongConnection ----

class Observer : public im::common::ILongConnectionObserver {
 public:
  explicit Observer(imbase::WaitableEvent* connected) : connected_(connected) {}
  void OnConnected() override { connected_->Signal(); }

 private:
  imbase::WaitableEvent* connected_;
};

struct ConnectionEnv {
  std::unique_ptr<jov_stand_in::StandInService> service;
  std::unique_ptr<imbase::Thread> logic;
  // Made, used and destroyed on the logic thread.
  im::common::LongConnection* connection = nullptr;
  Observer* observer = nullptr;
};

ConnectionEnv& connection_env() {
  static ConnectionEnv* instance = new ConnectionEnv;
  return *instance;
}

void SetUpConnection() {
  ConnectionEnv& e = connection_env();
  if (e.connection)
    return;
  char dir[] = "/tmp/jov_bench_XXXXXX";
  Check(mkdtemp(dir) != nullptr, "no temporary directory");

  e.service = std::make_unique<jov_stand_in::StandInService>();
  e.service->RegisterHandler(
      kCommand, [](const jov_stand_in::Request& request,
                   jov_stand_in::Responder& r) { r.Reply(request.body); });
  Check(e.service->Start(), "the stand-in does not start");

  e.logic = std::make_unique<imbase::Thread>("im_logic_thread");
  imbase::Thread::Options options;
  options.message_pump_type = imbase::MessagePumpType::IO;
  Check(e.logic->StartWithOptions(options), "no logic thread");
  imbase::WaitableEvent connected;
  // The settings belong to the logic thread, as in the engine: they are set
  // up there, before the connection reads them.
  e.logic->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(
                     [](ConnectionEnv* e, std::string dir,
                        imbase::WaitableEvent* connected) {
                       im::common::SystemConfig* config =
                           im::common::SystemConfig::GetInstance();
                       config->Init(1400000001, dir, false);
                       config->SetPrivateIPList({im::common::util::MakeEndPoint(
                           "127.0.0.1", e->service->port())});
                       e->connection = new im::common::LongConnection();
                       e->observer = new Observer(connected);
                       e->connection->AddObserver(e->observer);
                       e->connection->Open();
                       e->connection->NotifySystemNetworkChange(
                           im::NetworkStatus::kConnected);
                     },
                     &e, std::string(dir), &connected));
  connected.Wait();
}

// Runs |kBatch| round trips with |kInFlight| outstanding, on the logic
// thread; signals |done| at the end.
struct Batch {
  im::common::LongConnection* connection = nullptr;
  im::basic::YRCopyOnWriteBuffer body;
  int sent = 0;
  int completed = 0;
  int failed = 0;
  imbase::WaitableEvent* done = nullptr;

  void SendOne() {
    ++sent;
    auto packet = std::make_unique<im::common::Packet>();
    packet->SetCommand(kCommand);
    packet->SetData(body);
    connection->Send(
        std::move(packet),
        imbase::BindOnce(&Batch::OnReply, imbase::Unretained(this)));
  }

  void OnReply(int code,
               const std::string& message,
               const im::basic::YRCopyOnWriteBuffer& reply) {
    ++completed;
    if (code != 0 || reply.size() != body.size())
      ++failed;
    if (sent < kBatch)
      SendOne();
    if (completed == kBatch)
      done->Signal();
  }

  void Start() {
    for (int i = 0; i < kInFlight && sent < kBatch; ++i)
      SendOne();
  }
};

void BM_LongConnectionRoundTrips(benchmark::State& state) {
  SetUpConnection();
  ConnectionEnv& e = connection_env();
  const std::string body(static_cast<size_t>(state.range(0)), 'b');
  int failed = 0;
  for (auto _ : state) {
    imbase::WaitableEvent done;
    Batch batch;
    batch.connection = e.connection;
    batch.body = im::basic::YRCopyOnWriteBuffer(body.data(), body.size());
    batch.done = &done;
    e.logic->task_runner()->PostTask(
        FROM_HERE, imbase::BindOnce(&Batch::Start, imbase::Unretained(&batch)));
    done.Wait();
    failed += batch.failed;
  }
  if (failed)
    state.SkipWithError("requests failed");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LongConnectionRoundTrips)->Arg(1024)->Arg(64)->UseRealTime();

// ---- The raw blocking socket pair ----

void BM_RawSocketRoundTrips(benchmark::State& state) {
  const std::string body(static_cast<size_t>(state.range(0)), 'b');
  // The request frame as the library writes it, and a response frame
  // carrying the same body, as the service writes it. Encoding reads the
  // settings, which belong to the logic thread.
  SetUpConnection();
  im::common::Packet packet;
  packet.SetCommand(kCommand);
  packet.SetData(im::basic::YRCopyOnWriteBuffer(body.data(), body.size()));
  im::basic::YRCopyOnWriteBuffer encoded;
  bool encoded_ok = false;
  imbase::WaitableEvent encoded_event;
  connection_env().logic->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(
                     [](im::common::Packet* packet,
                        im::basic::YRCopyOnWriteBuffer* encoded, bool* ok,
                        imbase::WaitableEvent* done) {
                       *ok = packet->Encode(*encoded);
                       done->Signal();
                     },
                     &packet, &encoded, &encoded_ok, &encoded_event));
  encoded_event.Wait();
  Check(encoded_ok, "encode");
  const std::string request(encoded.cdata<char>(), encoded.size());
  jov_stand_in::ResponseFrame response;
  response.encryption_type = 0;
  response.seq = packet.GetSeq();
  response.command = kCommand;
  response.body = body;
  const std::string reply = jov_stand_in::WriteResponse(
      response, jov_stand_in::WriteResponseInner(response));

  const jov_bench::SocketPair pair = jov_bench::ConnectLoopbackPair();
  const int client = pair.client;
  const int server = pair.server;

  std::thread echo([server, &reply] {
    std::string frame;
    while (jov_bench::ReadFrame(server, &frame)) {
      if (!jov_bench::WriteAll(server, reply))
        break;
    }
  });

  std::string frame;
  for (auto _ : state) {
    int sent = 0;
    int received = 0;
    while (sent < kInFlight)
      Check(jov_bench::WriteAll(client, request), "write"), ++sent;
    while (received < kBatch) {
      Check(jov_bench::ReadFrame(client, &frame) && frame.size() == reply.size(),
            "read");
      ++received;
      if (sent < kBatch)
        Check(jov_bench::WriteAll(client, request), "write"), ++sent;
    }
  }
  shutdown(client, SHUT_RDWR);
  echo.join();
  close(client);
  close(server);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RawSocketRoundTrips)->Arg(1024)->Arg(64)->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  printf(
      "\nLongConnection round trips / raw socket round trips "
      "(64 in flight; 1.00 = the connection costs nothing):\n");
  for (const char* size : {"1024", "64"}) {
    const std::string arg = std::string("/") + size + "/real_time";
    const double ours = reporter.Counter("BM_LongConnectionRoundTrips" + arg,
                                         "items_per_second");
    const double raw =
        reporter.Counter("BM_RawSocketRoundTrips" + arg, "items_per_second");
    if (ours > 0 && raw > 0) {
      printf("  %5s-byte bodies: %.0f/s vs %.0f/s, ratio %.2f\n", size, ours,
             raw, ours / raw);
    }
  }
  const double ours = reporter.Counter(
      "BM_LongConnectionRoundTrips/1024/real_time", "items_per_second");
  const double raw = reporter.Counter("BM_RawSocketRoundTrips/1024/real_time",
                                      "items_per_second");
  jov_bench::AimAtLeast(
      "long connection: 1 KiB requests, 64 in flight (rate ratio)",
      ours > 0 && raw > 0 ? ours / raw : 0, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios, 3);
}
