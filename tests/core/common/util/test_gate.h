#ifndef TESTS_CORE_COMMON_UTIL_TEST_GATE_H_
#define TESTS_CORE_COMMON_UTIL_TEST_GATE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/bind.h"
#include "base/no_destructor.h"
#include "core/common/util/blocking_task.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace common {
namespace testing {

// Where work on another thread (a lookup, packing an archive, a file sync)
// stops until the test lets it through: in the order they came, all at
// once, or one chosen by its place in the order (0 for the first). Work that nobody lets through goes on after the test
// time-out, so a test in which the work blocks the very thread that should
// let it through fails instead of hanging. Each arrival wakes the test's IO
// loop. Process-wide and never destroyed: the threads that wait here may
// still be leaving when a test ends.
class TestGate {
 public:
  static TestGate* Get() {
    static imbase::NoDestructor<TestGate> gate;
    return gate.get();
  }

  // As a hook that holds the calling thread at the gate.
  static void Hold() { Get()->Wait(); }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_ = 0;
    let_through_ = 0;
    gave_up_ = 0;
    chosen_.clear();
  }
  int arrived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_;
  }
  void LetThrough(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    let_through_ += count;
    changed_.notify_all();
  }
  void LetAllThrough() { LetThrough(1 << 20); }
  // How many waiters went on after the time-out, never let through: the
  // thread that should have let them through was held up meanwhile.
  int gave_up() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gave_up_;
  }
  void LetTurnThrough(int turn) {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen_.insert(turn);
    changed_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int turn = arrived_++;
    imnet::test::TestIOLoop::Wake();
    if (!changed_.wait_for(
            lock, std::chrono::seconds(imnet::test::kTestTimeoutSeconds),
            [&] { return let_through_ > turn || chosen_.count(turn); })) {
      ++gave_up_;
    }
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int let_through_ = 0;
  int gave_up_ = 0;
  std::set<int> chosen_;
};

// Holds every blocking task (core/common/util/blocking_task.h) at the gate
// while it lives; lets them all through when it goes.
class ScopedBlockingTaskGate {
 public:
  ScopedBlockingTaskGate() {
    TestGate::Get()->Reset();
    util::SetBlockingTaskHookForTesting(&TestGate::Hold);
  }
  ~ScopedBlockingTaskGate() {
    TestGate::Get()->LetAllThrough();
    util::SetBlockingTaskHookForTesting(nullptr);
  }
  ScopedBlockingTaskGate(const ScopedBlockingTaskGate&) = delete;
  ScopedBlockingTaskGate& operator=(const ScopedBlockingTaskGate&) = delete;
};

// Runs |loop| until |count| arrivals have come to the gate.
inline bool WaitForArrivals(imnet::test::TestIOLoop* loop, int count) {
  return loop->RunUntil(
      [count] { return TestGate::Get()->arrived() >= count; });
}

// Whether |loop| still runs its timers: a short delayed task fires.
inline bool RunsATimer(imnet::test::TestIOLoop* loop) {
  bool fired = false;
  loop->task_runner()->PostDelayedTask(
      FROM_HERE,
      imbase::BindOnce(
          [](bool* fired) {
            *fired = true;
            imnet::test::TestIOLoop::Wake();
          },
          &fired),
      imbase::TimeDelta::FromMilliseconds(5));
  return loop->RunUntil([&fired] { return fired; });
}

// Runs |loop| until no more than |left| blocking tasks are in flight and the
// replies of the others have run; false after the test time-out.
inline bool WaitForBlockingTasks(imnet::test::TestIOLoop* loop,
                                 size_t left = 0) {
  const auto give_up =
      std::chrono::steady_clock::now() +
      std::chrono::seconds(imnet::test::kTestTimeoutSeconds);
  while (util::GetBlockingTasksInFlightForTesting() > left) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    loop->RunUntilIdle();
  }
  loop->RunUntilIdle();
  return true;
}

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_UTIL_TEST_GATE_H_
