/*
 * Runs a message loop on the test's own thread and lets the test wait there for a condition or a
 * completion result. RunUntil() puts its condition into a shared WaitState, and Wake() posts a
 * task that evaluates it on the loop and quits the run once it holds. A completion callback stores
 * its result in its own shared State and calls Wake(), which is how WaitForResult() gets going
 * again. One mutex guards the pointers through which Wake() finds the loop.
 */
#include "tests/support/net/test_io_loop.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/memory/ref_counted.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/sequence_manager/lazy_now.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue.h"
#include "net/base/net_errors.h"

namespace imnet {
namespace test {

// Shared with the wake-up tasks, which may outlive a single RunUntil().
struct TestIOLoop::WaitState
    : public imbase::RefCountedThreadSafe<TestIOLoop::WaitState> {
  // On the loop's thread only.
  imbase::RunLoop* run_loop = nullptr;
  // Set only while RunUntil() runs the loop, as is |run_loop|.
  std::function<bool()> done;
  // Numbers the waits, so a time-out left over from an earlier one can be told apart.
  uint64_t generation = 0;
  bool timed_out = false;

  void Check() {
    // A wake-up may arrive after its wait has ended. |run_loop| must be tested first, because
    // |done| is empty by then and calling it would fail.
    if (run_loop && done())
      run_loop->Quit();
  }
  void TimeOut(uint64_t expected_generation) {
    // A time-out posted for wait 3 that runs during wait 4 finds another number and leaves wait 4
    // alone.
    if (run_loop && generation == expected_generation) {
      timed_out = true;
      run_loop->Quit();
    }
  }

 private:
  friend class imbase::RefCountedThreadSafe<WaitState>;
  ~WaitState() = default;
};

namespace {

// The loop that Wake() reaches, and its runner for other threads.
std::mutex g_current_lock;
// Both pointers are set and cleared together under the lock; neither owns anything.
TestIOLoop* g_current_loop = nullptr;
imbase::SingleThreadTaskRunner* g_current_runner = nullptr;

}  // namespace

TestIOLoop::TestIOLoop(TimeSource time_source)
    : wait_state_(imbase::MakeRefCounted<WaitState>()) {
  namespace sm = imbase::sequence_manager;
  sm::SequenceManager::Settings::Builder builder;
  builder.SetMessagePumpType(imbase::MessagePumpType::IO);
  if (time_source == TimeSource::kMockTime) {
    // The sequence manager gets a bare pointer to this clock. |clock_| is declared before
    // |sequence_manager_|, so it is destroyed after it.
    clock_ = std::make_unique<imbase::test::TestTickClock>();
    clock_->SetNowTicks(imbase::TimeTicks::Now() +
                        imbase::TimeDelta::FromDays(365));
    builder.SetTickClock(clock_.get());
  }
  sequence_manager_ =
      sm::internal::SequenceManagerImpl::CreateUnbound(builder.Build());
  queue_ = sequence_manager_->CreateTaskQueue(sm::TaskQueue::Spec("test_io"));
  sequence_manager_->SetDefaultTaskRunner(queue_->task_runner());
  sequence_manager_->BindToMessagePump(
      imbase::MessagePump::Create(imbase::MessagePumpType::IO));

  // Published last, so another thread calling Wake() finds a loop that is fully set up.
  std::lock_guard<std::mutex> hold(g_current_lock);
  CHECK(!g_current_loop);
  g_current_loop = this;
  g_current_runner = queue_->task_runner().get();
}

TestIOLoop::~TestIOLoop() {
  {
    // Unregistered before the teardown. Wake() holds the same lock while it posts, so no thread is
    // still using the runner from here on.
    std::lock_guard<std::mutex> hold(g_current_lock);
    g_current_loop = nullptr;
    g_current_runner = nullptr;
  }
  queue_ = nullptr;
  sequence_manager_.reset();
}

const scoped_refptr<imbase::SingleThreadTaskRunner>& TestIOLoop::task_runner()
    const {
  return queue_->task_runner();
}

void TestIOLoop::RunUntilIdle() {
  imbase::RunLoop run_loop;
  run_loop.QuitWhenIdle();
  run_loop.Run();
}

bool TestIOLoop::RunUntil(std::function<bool()> done,
                          imbase::TimeDelta timeout) {
  // There is one WaitState per loop, so a condition or task must not call RunUntil() again from
  // inside a running wait.
  CHECK(!wait_state_->run_loop);
  // A condition that already holds returns at once, without running any task.
  if (done())
    return true;

  imbase::RunLoop run_loop;
  wait_state_->run_loop = &run_loop;
  wait_state_->done = done;
  wait_state_->timed_out = false;
  const uint64_t generation = ++wait_state_->generation;
  auto time_out =
      imbase::BindOnce(&WaitState::TimeOut, wait_state_, generation);
  if (!clock_) {
    queue_->task_runner()->PostDelayedTask(FROM_HERE, std::move(time_out),
                                           timeout);
    run_loop.Run();
  } else {
    // Delayed tasks follow the mock clock: the time-out is kept in real
    // time by a guard thread that posts it.
    std::mutex lock;
    std::condition_variable finished;
    bool over = false;
    scoped_refptr<imbase::SingleThreadTaskRunner> runner = task_runner();
    // The guard keeps its own reference to the runner. The other captures refer to locals, which
    // is valid because join() below comes before they go out of scope.
    std::thread guard([&, runner] {
      std::unique_lock<std::mutex> hold(lock);
      if (!finished.wait_for(
              hold, std::chrono::microseconds(timeout.InMicroseconds()),
              [&] { return over; })) {
        runner->PostTask(FROM_HERE, std::move(time_out));
      }
    });
    run_loop.Run();
    {
      std::lock_guard<std::mutex> hold(lock);
      // Changed under the lock, so the guard cannot miss it between testing |over| and going to
      // sleep; otherwise join() could last the full time-out.
      over = true;
    }
    finished.notify_all();
    guard.join();
  }
  // Both refer to this call, |run_loop| to a local and |done| to whatever it captured, so they are
  // cleared before returning.
  wait_state_->run_loop = nullptr;
  wait_state_->done = nullptr;
  // Asked again instead of relying on why the loop quit: a condition that became true just as the
  // time-out fired still counts.
  return done();
}

void TestIOLoop::FastForwardBy(imbase::TimeDelta delta) {
  CHECK(clock_);
  const imbase::TimeTicks end = clock_->NowTicks() + delta;
  for (;;) {
    // Ready tasks run first, since they may post the delayed task that is due next.
    RunUntilIdle();
    imbase::sequence_manager::LazyNow lazy_now(clock_.get());
    const imbase::TimeDelta wait =
        sequence_manager_->DelayTillNextTask(&lazy_now);
    // Stops when nothing is scheduled or the next task lies past |end|; one due exactly at |end|
    // still runs. For 100 ms with tasks at 30 and 80, the clock moves by 30, then 50, and is set
    // to 100 below.
    if (wait.is_max() || clock_->NowTicks() + wait > end)
      break;
    clock_->Advance(wait);
  }
  clock_->SetNowTicks(end);
  RunUntilIdle();
}

// static
void TestIOLoop::Wake() {
  std::lock_guard<std::mutex> hold(g_current_lock);
  if (!g_current_loop)
    return;
  // Posted instead of called, because the condition and the run loop belong to the loop's thread
  // while Wake() may be on another.
  g_current_runner->PostTask(
      FROM_HERE,
      imbase::BindOnce(&WaitState::Check, g_current_loop->wait_state_));
}

// static
TestIOLoop* TestIOLoop::Current() {
  std::lock_guard<std::mutex> hold(g_current_lock);
  return g_current_loop;
}

// TestCompletionCallback ----------------------------------------------------

// Touched on the loop's thread only.
struct TestCompletionCallback::State
    : public imbase::RefCountedThreadSafe<TestCompletionCallback::State> {
  bool alive = true;
  int run_count = 0;
  // A result not yet taken by WaitForResult().
  bool have_result = false;
  int result = kNoResult;

  void Run(int rv) {
    if (!alive)
      return;
    // A second run before the first result is taken replaces that result, but both are counted.
    ++run_count;
    have_result = true;
    result = rv;
    TestIOLoop::Wake();
  }

 private:
  friend class imbase::RefCountedThreadSafe<State>;
  ~State() = default;
};

TestCompletionCallback::TestCompletionCallback()
    : state_(imbase::MakeRefCounted<State>()) {}

TestCompletionCallback::~TestCompletionCallback() {
  // Callbacks still held elsewhere keep the State alive; this flag makes them do nothing when they
  // run.
  state_->alive = false;
}

CompletionOnceCallback TestCompletionCallback::callback() {
  return imbase::BindOnce(&State::Run, state_);
}

int TestCompletionCallback::WaitForResult() {
  TestIOLoop* loop = TestIOLoop::Current();
  CHECK(loop);
  if (!loop->RunUntil([this] { return state_->have_result; }))
    return kNoResult;
  // Marks the result as taken, so the next wait needs a new run. |result| itself stays.
  state_->have_result = false;
  return state_->result;
}

int TestCompletionCallback::GetResult(int rv) {
  // A call that finished at once never runs its callback, so waiting for it would only time out.
  return rv == ERR_IO_PENDING ? WaitForResult() : rv;
}

bool TestCompletionCallback::have_result() const {
  return state_->have_result;
}

int TestCompletionCallback::run_count() const {
  return state_->run_count;
}

}  // namespace test
}  // namespace imnet
