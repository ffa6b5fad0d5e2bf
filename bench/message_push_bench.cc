// A peer pushes one-to-one messages that cost the receiver as much as a
// push can: as many one-byte text elements as the connection's 3 MiB frame
// carries, or exactly as many as a message may hold (one-byte texts, or
// texts filling the frame), or again a copy of one already stored. Each push goes through the library's receive road on its
// logic thread (an IO pump, as the library's own): the push is read, its
// sender's id resolved through the stand-in service, checked for repeats,
// stored in the user's database and announced, and acknowledged. The time is
// from the push to its acknowledgement (the storing included, whose commit
// the database times); "logic_ms" is the logic thread's CPU time meanwhile,
// and "peak_MiB" the process's peak resident memory during the push above
// what it held before it (the aim: at most 1 s on the logic thread and 64
// MiB for any push the connection accepts; each the most of the
// iterations).
//
// Beside them, the same 3 MiB push parsed by protoc-generated classes (what
// merely reading it costs).

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bench/message_bench_env.h"
#include "bench/side_by_side.h"

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/notification_center.h"
#include "core/common/status_center.h"
#include "core/include/im_observer.h"
#include "core/module/message/message_center.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/message_decoder.h"
#include "message_commands.pb.h"
#include "tests/service/message_records.h"

namespace {

constexpr char kPushCommand[] = "im_open_push.msg_push";
// What the push body may take of the connection's 3 MiB frame.
constexpr size_t kPushBudget = 3 * 1024 * 1024 - 64 * 1024;

// The peak and current resident sizes of the process, in KiB.
size_t StatusKiB(const char* field) {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status)
    return 0;
  char line[256];
  size_t value = 0;
  const size_t length = strlen(field);
  while (fgets(line, sizeof(line), status)) {
    if (strncmp(line, field, length) == 0) {
      value = strtoull(line + length, nullptr, 10);
      break;
    }
  }
  fclose(status);
  return value;
}

// Starts a new peak of the resident size at the current one.
void ResetPeak() {
  FILE* refs = fopen("/proc/self/clear_refs", "w");
  if (refs) {
    fputs("5", refs);
    fclose(refs);
  }
}

// Signals when a push is acknowledged: it has then been dealt with whole.
class AckSignallingServices : public im::message::MessageServices {
 public:
  void Send(const std::string& command,
            im::basic::YRCopyOnWriteBuffer body,
            im::common::SendPacketCallback completion) override {
    MessageServices::Send(command, std::move(body), std::move(completion));
    if (command == kPushCommand && acked)
      acked->Signal();
  }
  imbase::WaitableEvent* acked = nullptr;
};

struct Env {
  jov_bench::MessageBenchEnv base;
  AckSignallingServices* services = nullptr;
  std::shared_ptr<jov_bench::CountingMessageObserver> observer;
  // Used on the logic thread only.
  std::unique_ptr<im::message::MessageCenter> center;
  jov_bench::NoProfiles profiles;
  uint64_t peer_tiny_id = 0;
  uint32_t sequence = 0;
};

Env& TheEnv() {
  static Env* env = new Env;
  if (!env->center) {
    env->base.Start("jov_message_push_bench");
    env->peer_tiny_id = env->base.login()->TinyIdOf("peer");
    env->observer = std::make_shared<jov_bench::CountingMessageObserver>();
    env->base.OnLogic([&] {
      im::common::StatusCenter::GetInstance()->SetIntValue(
          im::common::kStatusLoginStatus,
          static_cast<int>(im::LoginStatus::kLogined));
      auto services = std::make_unique<AckSignallingServices>();
      env->services = services.get();
      env->center =
          std::make_unique<im::message::MessageCenter>(std::move(services));
      env->center->SetRelationshipDelegate(&env->profiles);
      env->center->SetObserver(env->observer);
      env->center->Init();
    });
  }
  return *env;
}

// A push of one message from the peer with |elements| texts of |text|.
std::string Push(Env& env, size_t elements, const std::string& text = "x") {
  const uint32_t sequence = ++env.sequence;
  jov_stand_in::C2CAddress address;
  address.sender_tiny_id = env.peer_tiny_id;
  address.receiver_tiny_id = env.base.self_tiny_id();
  jov_stand_in::RecordNumbers numbers;
  numbers.sequence = sequence;
  numbers.random = sequence;
  numbers.client_time = 1700000000 + sequence;
  numbers.server_time = 1700000000 + sequence;
  jov::standin::PushBody body;
  *body.mutable_record() = jov_stand_in::MakeC2CRecord(address, numbers);
  for (size_t i = 0; i < elements; ++i)
    jov_stand_in::AddText(body.mutable_record(), text);
  body.set_session("s" + std::to_string(sequence));
  return body.SerializeAsString();
}

// As many one-byte texts as fill the frame.
size_t ElementsFillingTheFrame(Env& env) {
  const size_t one = Push(env, 1).size();
  const size_t per_element = (Push(env, 1001).size() - one) / 1000;
  return 1 + (kPushBudget - one) / per_element;
}

// The CPU time the calling thread has used, in milliseconds.
double ThreadCpuMs() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// What one push cost.
struct Cost {
  double peak_mib = 0;
  double logic_ms = 0;
};

// Delivers |body| as the connection does and waits for its acknowledgement;
// the peak resident memory above the current, and the logic thread's CPU
// time in the meantime.
Cost DeliverAndMeasure(Env& env, const std::string& body) {
  Cost cost;
  const size_t before = StatusKiB("VmRSS:");
  ResetPeak();
  imbase::WaitableEvent acked;
  double logic_start = 0;
  env.base.OnLogic([&] {
    logic_start = ThreadCpuMs();
    env.services->acked = &acked;
    im::common::NotificationCenter::GetInstance()->Notify(
        im::common::kNotifyReceiveS2CPacket, std::string(kPushCommand),
        im::basic::YRCopyOnWriteBuffer(body.data(), body.size()));
  });
  acked.Wait();
  env.base.OnLogic([&] {
    env.services->acked = nullptr;
    cost.logic_ms = ThreadCpuMs() - logic_start;
  });
  const size_t peak = StatusKiB("VmHWM:");
  cost.peak_mib = peak > before ? (peak - before) / 1024.0 : 0.0;
  return cost;
}

// The most of each over the iterations.
void Add(Cost* most, const Cost& cost) {
  most->peak_mib = std::max(most->peak_mib, cost.peak_mib);
  most->logic_ms = std::max(most->logic_ms, cost.logic_ms);
}

void Report(benchmark::State& state, const Cost& cost, size_t body_size) {
  state.counters["peak_MiB"] = cost.peak_mib;
  state.counters["logic_ms"] = cost.logic_ms;
  state.counters["push_KiB"] = body_size / 1024.0;
}

// Far more elements than a message may hold: refused before any is read.
void BM_LibraryPushOfTinyElementsFillingTheFrame(benchmark::State& state) {
  Env& env = TheEnv();
  const size_t elements = ElementsFillingTheFrame(env);
  const size_t heard = env.observer->heard.load();
  Cost most;
  size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string body = Push(env, elements);
    size = body.size();
    state.ResumeTiming();
    Add(&most, DeliverAndMeasure(env, body));
  }
  if (env.observer->heard.load() != heard)
    state.SkipWithError("a message over the bound was announced");
  state.counters["elements"] = elements;
  Report(state, most, size);
}
BENCHMARK(BM_LibraryPushOfTinyElementsFillingTheFrame)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Pushes, once an iteration, a message of as many elements as a message may
// hold, each a text of |text|: read, stored and announced.
void MeasureStoredPushesAtTheBound(benchmark::State& state,
                                   const std::string& text) {
  Env& env = TheEnv();
  const size_t heard = env.observer->heard.load();
  Cost most;
  size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string body = Push(env, im::MessageDecoder::kMaxElements, text);
    size = body.size();
    state.ResumeTiming();
    Add(&most, DeliverAndMeasure(env, body));
  }
  if (env.observer->heard.load() - heard !=
      static_cast<size_t>(state.iterations()))
    state.SkipWithError("not every message was announced");
  Report(state, most, size);
}

// One-byte texts.
void BM_LibraryPushAtTheElementBound(benchmark::State& state) {
  MeasureStoredPushesAtTheBound(state, "x");
}
BENCHMARK(BM_LibraryPushAtTheElementBound)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Texts filling the frame.
void BM_LibraryPushAtTheElementBoundFillingTheFrame(benchmark::State& state) {
  MeasureStoredPushesAtTheBound(
      state,
      std::string(kPushBudget / im::MessageDecoder::kMaxElements - 16, 'y'));
}
BENCHMARK(BM_LibraryPushAtTheElementBoundFillingTheFrame)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A copy of a stored message at the bound: found repeated, body unread.
void BM_LibraryCopyOfAPushAtTheElementBound(benchmark::State& state) {
  Env& env = TheEnv();
  const std::string body = Push(env, im::MessageDecoder::kMaxElements);
  DeliverAndMeasure(env, body);
  const size_t heard = env.observer->heard.load();
  Cost most;
  for (auto _ : state)
    Add(&most, DeliverAndMeasure(env, body));
  if (env.observer->heard.load() != heard)
    state.SkipWithError("a copy was announced");
  Report(state, most, body.size());
}
BENCHMARK(BM_LibraryCopyOfAPushAtTheElementBound)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Merely reading the push ----

void BM_ProtobufParsesThePushFillingTheFrame(benchmark::State& state) {
  Env& env = TheEnv();
  const std::string body = Push(env, ElementsFillingTheFrame(env));
  for (auto _ : state) {
    jov::standin::PushBody parsed;
    benchmark::DoNotOptimize(parsed.ParseFromString(body));
  }
  Report(state, Cost(), body.size());
}
BENCHMARK(BM_ProtobufParsesThePushFillingTheFrame)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  printf("\nA push filling the frame: the library's whole receive road / "
         "merely parsing it with protoc's classes (the aim: at most 1 s and "
         "64 MiB above idle for any push):\n");
  const char* ours =
      "BM_LibraryPushOfTinyElementsFillingTheFrame/iterations:3/real_time";
  const char* parse =
      "BM_ProtobufParsesThePushFillingTheFrame/iterations:3/real_time";
  const double ours_ms = reporter.Time(ours);
  const double parse_ms = reporter.Time(parse);
  if (ours_ms > 0 && parse_ms > 0) {
    printf("  %.1f ms vs %.1f ms, ratio %.2f; peak %.1f MiB, logic thread "
           "%.1f ms\n",
           ours_ms, parse_ms, parse_ms / ours_ms,
           reporter.Counter(ours, "peak_MiB"),
           reporter.Counter(ours, "logic_ms"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios);
}
