#ifndef TESTS_SUPPORT_NET_TEST_IO_LOOP_H_
#define TESTS_SUPPORT_NET_TEST_IO_LOOP_H_

#include <functional>
#include <memory>

#include "base/memory/scoped_refptr.h"
#include "base/single_thread_task_runner.h"
#include "base/time/time.h"
#include "net/base/completion_once_callback.h"
#include "tests/base/test/mock_time_message_pump.h"

namespace imbase {
namespace sequence_manager {
class TaskQueue;
namespace internal {
class SequenceManagerImpl;
}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

namespace imnet {
namespace test {

// What a test waits for at most before it gives up and fails.
inline constexpr int kTestTimeoutSeconds = 20;

// Gives the test's thread what the logic thread has: a sequence manager with
// one queue on the IO pump, so sockets can watch their descriptors here.
// At most one per process at a time.
//
// Waiting never sleeps: RunUntil() runs the loop and checks its condition
// whenever Wake() is called, which the completion callbacks below and the
// test servers do whenever something they report changes.
//
// With mock time the loop's delayed tasks follow clock(), which moves only
// through FastForwardBy(); sockets still run in real time. The clock starts
// far ahead of the real one, so the pump never mistakes a mock due time for
// a past one; RunUntil() then gives up after its time-out in real time.
class TestIOLoop {
 public:
  enum class TimeSource { kSystemTime, kMockTime };

  explicit TestIOLoop(TimeSource time_source = TimeSource::kSystemTime);
  TestIOLoop(const TestIOLoop&) = delete;
  TestIOLoop& operator=(const TestIOLoop&) = delete;
  ~TestIOLoop();

  const scoped_refptr<imbase::SingleThreadTaskRunner>& task_runner() const;

  // Runs every task that is ready, then returns.
  void RunUntilIdle();

  // Runs the loop until |done| holds; false when it still does not after
  // |timeout|.
  bool RunUntil(std::function<bool()> done,
                imbase::TimeDelta timeout =
                    imbase::TimeDelta::FromSeconds(kTestTimeoutSeconds));

  // Mock time only: runs the tasks due as the clock moves |delta| ahead,
  // from one wake-up to the next.
  void FastForwardBy(imbase::TimeDelta delta);
  // Null with system time.
  imbase::test::TestTickClock* clock() { return clock_.get(); }

  // Any thread: has the running RunUntil() check its condition again.
  // Nothing when no loop exists.
  static void Wake();

  // The loop of this process, or null.
  static TestIOLoop* Current();

 private:
  struct WaitState;

  std::unique_ptr<imbase::test::TestTickClock> clock_;
  std::unique_ptr<imbase::sequence_manager::internal::SequenceManagerImpl>
      sequence_manager_;
  scoped_refptr<imbase::sequence_manager::TaskQueue> queue_;
  scoped_refptr<WaitState> wait_state_;
};

// A completion callback a test can wait for on the loop's thread.
class TestCompletionCallback {
 public:
  // What WaitForResult() answers when the callback did not run in time.
  static constexpr int kNoResult = 1 << 30;

  TestCompletionCallback();
  TestCompletionCallback(const TestCompletionCallback&) = delete;
  TestCompletionCallback& operator=(const TestCompletionCallback&) = delete;
  ~TestCompletionCallback();

  // A callback that records its result; any number may be handed out, each
  // runs at most once. Safe to run after this object is gone (it then does
  // nothing).
  CompletionOnceCallback callback();

  // Runs the loop until a callback has run and takes its result; kNoResult
  // when none ran in time.
  int WaitForResult();
  // |rv| unless it is ERR_IO_PENDING, else WaitForResult().
  int GetResult(int rv);

  // A callback ran and WaitForResult() has not taken its result yet.
  bool have_result() const;
  // How many handed-out callbacks have run.
  int run_count() const;

 private:
  struct State;
  scoped_refptr<State> state_;
};

}  // namespace test
}  // namespace imnet

#endif  // TESTS_SUPPORT_NET_TEST_IO_LOOP_H_
