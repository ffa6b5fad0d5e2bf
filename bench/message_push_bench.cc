// A peer pushes one-to-one messages that cost the receiver as much as a
// push can: as many one-byte text elements as the connection's 3 MiB frame
// carries, or exactly as many as a message may hold (one-byte texts, or
// texts filling the frame), or again a copy of one already stored; or
// records of other shapes filling the frame: alternating varint fields,
// alternating empty strings, as many small element records as a message may
// hold each full of alternating fields, or one element nested as deep as the
// frame allows; or a notice its sender may not send naming as many users as
// the frame carries. Each push goes through the library's receive road on its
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
#include "core/module/utility/module_util.h"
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
// Counts the id conversions asked for.
class AckSignallingServices : public im::message::MessageServices {
 public:
  void Send(const std::string& command,
            im::basic::YRCopyOnWriteBuffer body,
            im::common::SendPacketCallback completion) override {
    MessageServices::Send(command, std::move(body), std::move(completion));
    if (command == kPushCommand && acked)
      acked->Signal();
  }
  void ConvertMessageTinyIDToUserID(
      im::MessageList messages,
      im::ConvertMessageCallback completion) override {
    for (const std::shared_ptr<im::Message>& message : messages) {
      for (const auto& element : message->elements) {
        if (element)
          element_ids += im::CountElementTinyIDs(*element);
      }
    }
    MessageServices::ConvertMessageTinyIDToUserID(std::move(messages),
                                                  std::move(completion));
  }
  imbase::WaitableEvent* acked = nullptr;
  // The users named by elements sent to be converted; logic thread only.
  size_t element_ids = 0;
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

// ---- Records written byte by byte ----

void PutVarint(std::string* out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Field |number| holding |bytes| (length-delimited).
std::string Field(uint32_t number, const std::string& bytes) {
  std::string out;
  PutVarint(&out, (number << 3) | 2);
  PutVarint(&out, bytes.size());
  return out + bytes;
}

// |unit| repeated to |size| bytes at most.
std::string Repeat(const std::string& unit, size_t size) {
  std::string out;
  out.reserve(size);
  while (out.size() + unit.size() <= size)
    out += unit;
  return out;
}

// Two unknown varint fields, one after the other.
const std::string kAlternatingVarints("\x40\x01\x48\x01", 4);
// Two unknown empty strings, one after the other.
const std::string kAlternatingEmptyStrings("\x52\x00\x5a\x00", 4);

// A push of one message from the peer whose record (of a one-to-one head)
// holds |body| as its body, when not empty, and then |tail|, of |sub_type|
// carrying |notice|.
std::string RawPush(Env& env,
                    const std::string& body,
                    const std::string& tail,
                    uint32_t sub_type = jov_stand_in::kSubTypeNormal,
                    uint64_t sender_tiny_id = 0) {
  const uint32_t sequence = ++env.sequence;
  jov_stand_in::C2CAddress address;
  address.sender_tiny_id = sender_tiny_id ? sender_tiny_id : env.peer_tiny_id;
  address.receiver_tiny_id = env.base.self_tiny_id();
  jov_stand_in::RecordNumbers numbers;
  numbers.sequence = sequence;
  numbers.random = sequence;
  numbers.client_time = 1700000000 + sequence;
  numbers.server_time = 1700000000 + sequence;
  jov::standin::MessageRecord record =
      jov_stand_in::MakeC2CRecord(address, numbers);
  record.mutable_head()->mutable_routing()->set_sub_type(sub_type);
  std::string record_bytes = record.SerializeAsString();
  if (!body.empty())
    record_bytes += Field(2, body);
  record_bytes += tail;
  return Field(1, record_bytes) + Field(2, "s" + std::to_string(sequence));
}

// What a record may add to a push of an empty message to fill the frame.
size_t RecordRoom(Env& env) {
  return kPushBudget - RawPush(env, std::string(), std::string()).size();
}

// As many element records as a message may hold, each a one-byte text and
// alternating varints, filling the frame.
std::string ManySmallRecordsBody(size_t room) {
  const size_t per_entry = room / im::MessageDecoder::kMaxElements - 8;
  const std::string text = Field(1, Field(1, "x"));
  const std::string entry =
      Field(2, text + Repeat(kAlternatingVarints, per_entry - text.size()));
  std::string list;
  list.reserve(entry.size() * im::MessageDecoder::kMaxElements);
  for (size_t i = 0; i < im::MessageDecoder::kMaxElements; ++i)
    list += entry;
  return Field(1, list);
}

// One text element whose text is records nested in field 1 as deep as
// |room| allows: the element list, its entry and its text are read in turn.
std::string DeepNestingBody(size_t room) {
  // Written from the innermost record outwards, from the end of the buffer.
  std::string out(room, '\0');
  size_t start = room;
  out[--start] = 'x';
  for (;;) {
    std::string header;
    PutVarint(&header, (1 << 3) | 2);
    PutVarint(&header, room - start);
    if (header.size() + 16 > start)
      break;
    start -= header.size();
    out.replace(start, header.size(), header);
  }
  const std::string chain = out.substr(start);
  return Field(1, Field(2, Field(1, Field(1, chain))));
}

// A friendship notice from a stranger naming as many users as fill |room|.
std::string StrangersFriendshipNotice(size_t room) {
  std::string ids;
  for (uint64_t id = 50000000; ids.size() + 8 < room - 16; ++id) {
    ids.push_back(0x08);
    PutVarint(&ids, id);
  }
  // 1: change type 1 (friends added), 2: {1: tiny ids}.
  return Field(2, std::string("\x08\x01", 2) + Field(2, ids));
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

// Pushes, once an iteration, a record that |make| writes: read, and stored
// and announced as far as the library takes it.
template <typename Make>
void MeasureShape(benchmark::State& state, Make make) {
  Env& env = TheEnv();
  Cost most;
  size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string body = make(env);
    size = body.size();
    state.ResumeTiming();
    Add(&most, DeliverAndMeasure(env, body));
  }
  Report(state, most, size);
}

void BM_LibraryPushOfAlternatingVarints(benchmark::State& state) {
  MeasureShape(state, [](Env& env) {
    return RawPush(env, std::string(),
                   Repeat(kAlternatingVarints, RecordRoom(env)));
  });
}
BENCHMARK(BM_LibraryPushOfAlternatingVarints)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LibraryPushOfAlternatingEmptyStrings(benchmark::State& state) {
  MeasureShape(state, [](Env& env) {
    return RawPush(env, std::string(),
                   Repeat(kAlternatingEmptyStrings, RecordRoom(env)));
  });
}
BENCHMARK(BM_LibraryPushOfAlternatingEmptyStrings)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LibraryPushOfManySmallNestedRecords(benchmark::State& state) {
  MeasureShape(state, [](Env& env) {
    return RawPush(env, ManySmallRecordsBody(RecordRoom(env) - 64),
                   std::string());
  });
}
BENCHMARK(BM_LibraryPushOfManySmallNestedRecords)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LibraryPushOfDeepNesting(benchmark::State& state) {
  MeasureShape(state, [](Env& env) {
    return RawPush(env, DeepNestingBody(RecordRoom(env) - 64), std::string());
  });
}
BENCHMARK(BM_LibraryPushOfDeepNesting)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A stranger's friendship notice naming as many users as the frame carries:
// refused before any of them is looked up.
void BM_LibraryPushOfAStrangersNoticeNamingManyUsers(benchmark::State& state) {
  Env& env = TheEnv();
  const uint64_t stranger = env.base.login()->TinyIdOf("stranger");
  size_t element_ids = 0;
  env.base.OnLogic([&] { element_ids = env.services->element_ids; });
  MeasureShape(state, [stranger](Env& env) {
    return RawPush(env, StrangersFriendshipNotice(RecordRoom(env) - 64),
                   std::string(), jov_stand_in::kSubTypeFriendshipChange,
                   stranger);
  });
  env.base.OnLogic([&] {
    // None of the users the notices name is sent to be looked up.
    state.counters["ids_to_look_up"] = env.services->element_ids - element_ids;
  });
}
BENCHMARK(BM_LibraryPushOfAStrangersNoticeNamingManyUsers)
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

  // Every push, whatever its shape: at most 1 s to its acknowledgement and
  // on the logic thread, and 64 MiB above idle (each the most of the
  // iterations; a figure of 0 is shown as 0.001 so that it counts as
  // measured).
  const struct {
    const char* shape;
    const char* name;
  } pushes[] = {
      {"tiny elements filling the frame",
       "BM_LibraryPushOfTinyElementsFillingTheFrame"},
      {"one-byte texts at the element bound",
       "BM_LibraryPushAtTheElementBound"},
      {"texts at the element bound filling the frame",
       "BM_LibraryPushAtTheElementBoundFillingTheFrame"},
      {"a copy at the element bound", "BM_LibraryCopyOfAPushAtTheElementBound"},
      {"alternating varints", "BM_LibraryPushOfAlternatingVarints"},
      {"alternating empty strings", "BM_LibraryPushOfAlternatingEmptyStrings"},
      {"many small nested records", "BM_LibraryPushOfManySmallNestedRecords"},
      {"deep nesting", "BM_LibraryPushOfDeepNesting"},
      {"a stranger's notice naming many users",
       "BM_LibraryPushOfAStrangersNoticeNamingManyUsers"},
  };
  printf("\n");
  for (const auto& push : pushes) {
    const std::string name = std::string(push.name) + "/iterations:3/real_time";
    const double ms = reporter.Time(name);
    const auto measured = [ms](double figure) {
      return ms > 0 ? std::max(figure, 0.001) : 0.0;
    };
    const std::string what = std::string("push of ") + push.shape;
    jov_bench::AimAtMost((what + ": time to acknowledgement (ms)").c_str(),
                         measured(ms), 1000);
    jov_bench::AimAtMost((what + ": logic thread CPU (ms)").c_str(),
                         measured(reporter.Counter(name, "logic_ms")), 1000);
    jov_bench::AimAtMost((what + ": peak above idle (MiB)").c_str(),
                         measured(reporter.Counter(name, "peak_MiB")), 64);
  }
  const char* notice =
      "BM_LibraryPushOfAStrangersNoticeNamingManyUsers/iterations:3/real_time";
  if (reporter.Time(notice) > 0) {
    printf(
        "  a stranger's notice naming many users: %.0f of its ids sent to "
        "be looked up, for 3 pushes\n",
        reporter.Counter(notice, "ids_to_look_up"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios);
}
