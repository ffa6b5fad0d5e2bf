// The task runtime next to a plain task queue (a mutex, a condition variable
// and a deque of std::function on a std::thread):
// - one thread: a task on the worker posts a batch of tasks to its own
//   thread, which then runs them (tasks per second);
// - cross-thread: the benchmark's thread posts a batch to the worker (tasks
//   per second, counted when the last one has run);
// - round trip: the benchmark's thread posts a task to the worker, whose
//   reply comes back to the benchmark's thread (time per round trip). Ours
//   uses PostTaskAndReply with the benchmark's thread running its own loop.
// The ratios (ours / baseline) are printed after the table.

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/threading/thread.h"
#include "base/threading/thread_task_runner_handle.h"
#include "bench/side_by_side.h"

namespace {

constexpr int kBatch = 1000;

// Lets the benchmark's thread wait for the last task of a batch; both sides
// use it, so it costs them the same.
class Latch {
 public:
  void Signal() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// The baseline ---------------------------------------------------------------

class BaselineQueue {
 public:
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

  // Blocks for the next task; an empty one means stop.
  std::function<void()> Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !tasks_.empty(); });
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

class BaselineThread {
 public:
  BaselineThread() : thread_([this] { Loop(); }) {}
  ~BaselineThread() {
    queue_.Post(nullptr);
    thread_.join();
  }

  BaselineQueue* queue() { return &queue_; }

  // The queue of the thread running the current task.
  static BaselineQueue* Current() { return current_; }

 private:
  void Loop() {
    current_ = &queue_;
    while (std::function<void()> task = queue_.Take())
      task();
  }

  static thread_local BaselineQueue* current_;

  BaselineQueue queue_;
  std::thread thread_;
};

thread_local BaselineQueue* BaselineThread::current_ = nullptr;

// Ours -----------------------------------------------------------------------

// Gives the benchmark's thread a loop of its own, for replies.
class MainThreadLoop {
 public:
  static MainThreadLoop* Get() {
    static MainThreadLoop* instance = new MainThreadLoop;
    return instance;
  }

 private:
  MainThreadLoop() {
    manager_ =
        imbase::sequence_manager::internal::SequenceManagerImpl::CreateUnbound(
            imbase::sequence_manager::SequenceManager::Settings::Builder()
                .Build());
    queue_ = manager_->CreateTaskQueue(
        imbase::sequence_manager::TaskQueue::Spec("bench_tq"));
    manager_->SetDefaultTaskRunner(queue_->task_runner());
    manager_->BindToMessagePump(
        imbase::MessagePump::Create(imbase::MessagePumpType::DEFAULT));
  }

  std::unique_ptr<imbase::sequence_manager::internal::SequenceManagerImpl>
      manager_;
  scoped_refptr<imbase::sequence_manager::TaskQueue> queue_;
};

// CPU time of the calling thread.
int64_t ThreadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// One batch of tasks on the worker: counts them, and measures the worker's
// CPU time from the start of the first task to the end of the last, which
// does not depend on how busy the machine is.
struct Batch {
  int counter = 0;
  int64_t cpu_start_ns = 0;
  int64_t cpu_total_ns = 0;
  Latch done;

  void Reset() { counter = 0; }
  void BeginOnWorker() { cpu_start_ns = ThreadCpuNs(); }
};

void Count(Batch* batch) {
  if (batch->counter == 0 && batch->cpu_start_ns == 0)
    batch->BeginOnWorker();
  if (++batch->counter == kBatch) {
    batch->cpu_total_ns += ThreadCpuNs() - batch->cpu_start_ns;
    batch->cpu_start_ns = 0;
    batch->done.Signal();
  }
}

void ReportWorkerCpu(benchmark::State& state, const Batch& batch) {
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["worker_cpu_ns_per_task"] =
      static_cast<double>(batch.cpu_total_ns) /
      static_cast<double>(state.iterations() * kBatch);
}

// One thread ------------------------------------------------------------------

void PostBatchToSelf(Batch* batch) {
  batch->BeginOnWorker();
  const scoped_refptr<imbase::SingleThreadTaskRunner>& runner =
      imbase::ThreadTaskRunnerHandle::Get();
  for (int i = 0; i < kBatch; ++i)
    runner->PostTask(FROM_HERE, imbase::BindOnce(&Count, batch));
}

void BM_Runtime_OneThread(benchmark::State& state) {
  imbase::Thread thread("bench_worker");
  thread.Start();
  Batch batch;
  for (auto _ : state) {
    batch.Reset();
    thread.task_runner()->PostTask(FROM_HERE,
                                   imbase::BindOnce(&PostBatchToSelf, &batch));
    batch.done.Wait();
  }
  thread.Stop();
  ReportWorkerCpu(state, batch);
}

void BM_Baseline_OneThread(benchmark::State& state) {
  BaselineThread thread;
  Batch batch;
  for (auto _ : state) {
    batch.Reset();
    thread.queue()->Post([&batch] {
      batch.BeginOnWorker();
      BaselineQueue* self = BaselineThread::Current();
      for (int i = 0; i < kBatch; ++i)
        self->Post([&batch] { Count(&batch); });
    });
    batch.done.Wait();
  }
  ReportWorkerCpu(state, batch);
}

// Cross-thread ----------------------------------------------------------------

void BM_Runtime_CrossThread(benchmark::State& state) {
  imbase::Thread thread("bench_worker");
  thread.Start();
  scoped_refptr<imbase::SingleThreadTaskRunner> runner = thread.task_runner();
  Batch batch;
  for (auto _ : state) {
    // The worker touches |batch| only between the first post and the latch.
    batch.Reset();
    for (int i = 0; i < kBatch; ++i)
      runner->PostTask(FROM_HERE, imbase::BindOnce(&Count, &batch));
    batch.done.Wait();
  }
  thread.Stop();
  ReportWorkerCpu(state, batch);
}

void BM_Baseline_CrossThread(benchmark::State& state) {
  BaselineThread thread;
  Batch batch;
  for (auto _ : state) {
    batch.Reset();
    for (int i = 0; i < kBatch; ++i)
      thread.queue()->Post([&batch] { Count(&batch); });
    batch.done.Wait();
  }
  ReportWorkerCpu(state, batch);
}

// Round trip
// --------------------------------------------------------------------

void Nop() {}

void BM_Runtime_RoundTrip(benchmark::State& state) {
  MainThreadLoop::Get();
  imbase::Thread thread("bench_worker");
  thread.Start();
  scoped_refptr<imbase::SingleThreadTaskRunner> runner = thread.task_runner();
  for (auto _ : state) {
    imbase::RunLoop run_loop;
    runner->PostTaskAndReply(FROM_HERE, imbase::BindOnce(&Nop),
                             imbase::BindOnce(&imbase::RunLoop::Quit,
                                              imbase::Unretained(&run_loop)));
    run_loop.Run();
  }
  thread.Stop();
}

void BM_Baseline_RoundTrip(benchmark::State& state) {
  BaselineThread thread;
  BaselineQueue main_queue;
  for (auto _ : state) {
    bool replied = false;
    thread.queue()->Post([&main_queue, &replied] {
      Nop();
      main_queue.Post([&replied] { replied = true; });
    });
    while (!replied)
      main_queue.Take()();
  }
}

BENCHMARK(BM_Runtime_OneThread)->UseRealTime();
BENCHMARK(BM_Baseline_OneThread)->UseRealTime();
BENCHMARK(BM_Runtime_CrossThread)->UseRealTime();
BENCHMARK(BM_Baseline_CrossThread)->UseRealTime();
BENCHMARK(BM_Runtime_RoundTrip)->UseRealTime();
BENCHMARK(BM_Baseline_RoundTrip)->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  struct Pair {
    const char* what;
    const char* ours;
    const char* baseline;
    bool throughput;
    const char* target;
  };
  static const Pair kPairs[] = {
      {"one-thread throughput", "BM_Runtime_OneThread/real_time",
       "BM_Baseline_OneThread/real_time", true, "aim >= 0.4"},
      {"cross-thread throughput", "BM_Runtime_CrossThread/real_time",
       "BM_Baseline_CrossThread/real_time", true, "no aim"},
      {"round-trip latency", "BM_Runtime_RoundTrip/real_time",
       "BM_Baseline_RoundTrip/real_time", false, "aim <= 1.5"},
  };
  printf("\nruntime / baseline\n");
  for (const Pair& pair : kPairs) {
    const double ours = reporter.Time(pair.ours);
    const double baseline = reporter.Time(pair.baseline);
    if (ours <= 0 || baseline <= 0)
      continue;
    if (!pair.throughput) {
      printf("  %-24s %6.2f  (time ratio; %s)\n", pair.what, ours / baseline,
             pair.target);
      continue;
    }
    // Same work per iteration: the throughput ratio is the inverse time
    // ratio. Above 1: ours faster.
    printf("  %-24s %6.2f  (tasks/s ratio; %s)\n", pair.what, baseline / ours,
           pair.target);
    const double ours_cpu =
        reporter.Counter(pair.ours, "worker_cpu_ns_per_task");
    const double baseline_cpu =
        reporter.Counter(pair.baseline, "worker_cpu_ns_per_task");
    if (ours_cpu > 0 && baseline_cpu > 0) {
      // The same from the worker's CPU time per task, which a loaded machine
      // distorts less.
      printf("  %-24s %6.2f  (%.0f ns vs %.0f ns of worker CPU per task)\n",
             "  by worker CPU", baseline_cpu / ours_cpu, ours_cpu,
             baseline_cpu);
    }
  }

  auto ratio = [&reporter](const char* ours, const char* baseline) {
    const double ours_time = reporter.Time(ours);
    const double baseline_time = reporter.Time(baseline);
    return ours_time > 0 && baseline_time > 0 ? ours_time / baseline_time : 0;
  };
  const double one_thread = ratio("BM_Runtime_OneThread/real_time",
                                  "BM_Baseline_OneThread/real_time");
  jov_bench::AimAtLeast("task runtime: one-thread throughput (tasks/s ratio)",
                        one_thread > 0 ? 1 / one_thread : 0, 0.4);
  jov_bench::AimAtMost("task runtime: round trip (time ratio)",
                       ratio("BM_Runtime_RoundTrip/real_time",
                             "BM_Baseline_RoundTrip/real_time"),
                       1.5);
}

}  // namespace

int main(int argc, char** argv) {
  // Thread wake-ups make single runs noisy on a shared machine.
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios, /*repetitions=*/7);
}
