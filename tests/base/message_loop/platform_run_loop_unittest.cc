#include "base/message_loop/platform_run_loop.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/synchronization/waitable_event.h"

namespace imbase {
namespace {

using RunResult = PlatformRunLoop::RunResult;
using FileDescriptor = PlatformRunLoop::FileDescriptor;

// Loop objects whose callbacks are closures.
struct SourceBox {
  SourceBox(int order, std::function<void()> fn) : perform(std::move(fn)) {
    source = MakeRefCounted<PlatformRunLoop::Source>(order, &Run, this);
  }
  ~SourceBox() { source->Invalidate(); }
  static void Run(void* info) {
    auto* self = static_cast<SourceBox*>(info);
    ++self->runs;
    if (self->perform)
      self->perform();
  }
  std::function<void()> perform;
  int runs = 0;
  scoped_refptr<PlatformRunLoop::Source> source;
};

struct TimerBox {
  explicit TimerBox(std::function<void()> fn = nullptr) : fire(std::move(fn)) {
    timer = MakeRefCounted<PlatformRunLoop::Timer>(&Run, this);
  }
  ~TimerBox() { timer->Invalidate(); }
  static void Run(PlatformRunLoop::Timer*, void* info) {
    auto* self = static_cast<TimerBox*>(info);
    ++self->fires;
    self->fired_at = PlatformRunLoop::Now();
    if (self->fire)
      self->fire();
  }
  std::function<void()> fire;
  int fires = 0;
  TimeTicks fired_at;
  scoped_refptr<PlatformRunLoop::Timer> timer;
};

struct ObserverBox {
  ObserverBox(uint32_t activities,
              std::function<void(PlatformRunLoop::Activity)> fn,
              int order = 0,
              bool repeats = true)
      : observe(std::move(fn)) {
    observer = MakeRefCounted<PlatformRunLoop::Observer>(activities, repeats,
                                                         order, &Run, this);
  }
  ~ObserverBox() { observer->Invalidate(); }
  static void Run(PlatformRunLoop::Observer*,
                  PlatformRunLoop::Activity activity,
                  void* info) {
    static_cast<ObserverBox*>(info)->observe(activity);
  }
  std::function<void(PlatformRunLoop::Activity)> observe;
  scoped_refptr<PlatformRunLoop::Observer> observer;
};

class PlatformRunLoopTest : public testing::Test {
 protected:
  void SetUp() override { loop_ = PlatformRunLoop::GetCurrent(); }

  // Records what happened, in order.
  void Log(const std::string& what) { log_.push_back(what); }

  scoped_refptr<PlatformRunLoop> loop_;
  std::vector<std::string> log_;
};

TEST_F(PlatformRunLoopTest, OneLoopPerThread) {
  EXPECT_EQ(loop_, PlatformRunLoop::GetCurrent());
  EXPECT_TRUE(loop_->RunsOnCurrentThread());
  PlatformRunLoop* other = nullptr;
  bool other_runs_here = true;
  std::thread t([&] {
    other = PlatformRunLoop::GetCurrent().get();
    other_runs_here = loop_->RunsOnCurrentThread();
  });
  t.join();
  EXPECT_NE(loop_.get(), other);
  EXPECT_FALSE(other_runs_here);
}

TEST_F(PlatformRunLoopTest, EmptyLoopFinishesAtOnce) {
  ObserverBox entry(PlatformRunLoop::kAllActivities,
                    [&](PlatformRunLoop::Activity) { Log("observed"); });
  loop_->AddObserver(entry.observer.get());
  EXPECT_EQ(RunResult::kFinished, loop_->RunInMode(TimeDelta::Max(), false));
  // Observers alone do not keep a loop running, and are not told.
  EXPECT_TRUE(log_.empty());
  loop_->RemoveObserver(entry.observer.get());
}

TEST_F(PlatformRunLoopTest, SignalledSourcesRunOncePerSignalLowestOrderFirst) {
  SourceBox late(2, [&] { Log("2"); });
  SourceBox early(0, [&] { Log("0"); });
  SourceBox middle_a(1, [&] { Log("1a"); });
  SourceBox middle_b(1, [&] { Log("1b"); });
  SourceBox unsignalled(0, [&] { Log("never"); });
  for (SourceBox* box : {&late, &middle_a, &early, &middle_b, &unsignalled})
    loop_->AddSource(box->source.get());

  late.source->Signal();
  middle_b.source->Signal();
  early.source->Signal();
  middle_a.source->Signal();
  // Signalling twice before a pass still runs the source once.
  early.source->Signal();
  EXPECT_EQ(RunResult::kHandledSource,
            loop_->RunInMode(TimeDelta::Max(), true));
  EXPECT_EQ((std::vector<std::string>{"0", "1a", "1b", "2"}), log_);
  EXPECT_FALSE(early.source->IsSignalled());

  // Nothing signalled: the pass times out without running anything.
  log_.clear();
  EXPECT_EQ(RunResult::kTimedOut, loop_->RunInMode(TimeDelta(), true));
  EXPECT_TRUE(log_.empty());

  for (SourceBox* box : {&late, &middle_a, &early, &middle_b, &unsignalled})
    loop_->RemoveSource(box->source.get());
}

// A source signalled while a pass runs, even one of lower order than the
// source that signals it, runs in the next pass, and the loop does not go to
// sleep in between.
TEST_F(PlatformRunLoopTest, SourceSignalledDuringAPassForcesAnotherPass) {
  int waits = 0;
  ObserverBox before_waiting(PlatformRunLoop::kBeforeWaiting,
                             [&](PlatformRunLoop::Activity) { ++waits; });
  SourceBox first(0, nullptr);
  SourceBox second(1, [&] {
    if (first.runs == 1)
      first.source->Signal();
  });
  first.perform = [&] {
    if (first.runs == 2)
      loop_->Stop();
    else
      second.source->Signal();
  };
  loop_->AddObserver(before_waiting.observer.get());
  loop_->AddSource(first.source.get());
  loop_->AddSource(second.source.get());

  first.source->Signal();
  EXPECT_EQ(RunResult::kStopped, loop_->RunInMode(TimeDelta::Max(), false));
  EXPECT_EQ(2, first.runs);
  EXPECT_EQ(1, second.runs);
  EXPECT_EQ(0, waits);

  loop_->RemoveObserver(before_waiting.observer.get());
  loop_->RemoveSource(first.source.get());
  loop_->RemoveSource(second.source.get());
}

TEST_F(PlatformRunLoopTest, ObserversSeeEachActivityInOrder) {
  std::vector<std::string> seen;
  auto name = [](PlatformRunLoop::Activity a) -> std::string {
    switch (a) {
      case PlatformRunLoop::kEntry:
        return "entry";
      case PlatformRunLoop::kBeforeTimers:
        return "timers";
      case PlatformRunLoop::kBeforeSources:
        return "sources";
      case PlatformRunLoop::kBeforeWaiting:
        return "waiting";
      case PlatformRunLoop::kAfterWaiting:
        return "woke";
      case PlatformRunLoop::kExit:
        return "exit";
      default:
        return "?";
    }
  };
  // The first observer, when told the loop is about to sleep, makes a timer
  // due, which stops the loop once it has woken.
  TimerBox stopper([&] { loop_->Stop(); });
  ObserverBox second(
      PlatformRunLoop::kAllActivities,
      [&](PlatformRunLoop::Activity a) { seen.push_back("B:" + name(a)); },
      /*order=*/5);
  ObserverBox first(
      PlatformRunLoop::kEntry | PlatformRunLoop::kBeforeWaiting,
      [&](PlatformRunLoop::Activity a) {
        seen.push_back("A:" + name(a));
        if (a == PlatformRunLoop::kBeforeWaiting)
          stopper.timer->SetNextFireDate(TimeTicks());
      },
      /*order=*/1);
  SourceBox source(0, [&] { seen.push_back("perform"); });
  loop_->AddObserver(second.observer.get());
  loop_->AddObserver(first.observer.get());
  loop_->AddSource(source.source.get());
  loop_->AddTimer(stopper.timer.get());

  // Pass 1 runs the source and therefore only polls; pass 2 finds nothing
  // and is about to sleep.
  source.source->Signal();
  EXPECT_EQ(RunResult::kStopped, loop_->RunInMode(TimeDelta::Max(), false));
  EXPECT_EQ(
      (std::vector<std::string>{"A:entry", "B:entry", "B:timers", "B:sources",
                                "perform", "B:timers", "B:sources", "A:waiting",
                                "B:waiting", "B:woke", "B:exit"}),
      seen);
}

// Removing an observer stops only its own notifications; adding it back
// restores them.
TEST_F(PlatformRunLoopTest, RemovingAnObserverKeepsTheOthersActivities) {
  ObserverBox timers(PlatformRunLoop::kBeforeTimers,
                     [&](PlatformRunLoop::Activity) { Log("timers"); });
  ObserverBox sources(PlatformRunLoop::kBeforeSources,
                      [&](PlatformRunLoop::Activity) { Log("sources"); });
  SourceBox source(0, nullptr);
  loop_->AddObserver(timers.observer.get());
  loop_->AddObserver(sources.observer.get());
  loop_->AddSource(source.source.get());

  loop_->RemoveObserver(timers.observer.get());
  loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ((std::vector<std::string>{"sources"}), log_);

  log_.clear();
  loop_->AddObserver(timers.observer.get());
  loop_->RemoveObserver(sources.observer.get());
  loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ((std::vector<std::string>{"timers"}), log_);

  loop_->RemoveObserver(timers.observer.get());
  loop_->RemoveSource(source.source.get());
}

TEST_F(PlatformRunLoopTest, NonRepeatingObserverIsToldOnce) {
  int calls = 0;
  ObserverBox once(
      PlatformRunLoop::kBeforeSources,
      [&](PlatformRunLoop::Activity) { ++calls; }, 0, /*repeats=*/false);
  SourceBox source(0, nullptr);
  loop_->AddObserver(once.observer.get());
  loop_->AddSource(source.source.get());
  loop_->RunInMode(TimeDelta(), false);
  loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ(1, calls);
  EXPECT_FALSE(once.observer->IsValid());
  loop_->RemoveSource(source.source.get());
}

TEST_F(PlatformRunLoopTest, WakeUpFromAnotherThreadBeforeRun) {
  SourceBox source(0, nullptr);
  loop_->AddSource(source.source.get());
  std::thread t([&] {
    source.source->Signal();
    loop_->WakeUp();
  });
  t.join();
  EXPECT_EQ(RunResult::kHandledSource,
            loop_->RunInMode(TimeDelta::Max(), true));
  EXPECT_EQ(1, source.runs);
  loop_->RemoveSource(source.source.get());
}

// The other thread signals once the loop is about to sleep; the wake-up is
// never lost, whether it lands before or during epoll_wait.
TEST_F(PlatformRunLoopTest, WakeUpFromAnotherThreadWhileSleeping) {
  WaitableEvent about_to_sleep;
  SourceBox source(0, nullptr);
  ObserverBox before_waiting(
      PlatformRunLoop::kBeforeWaiting,
      [&](PlatformRunLoop::Activity) { about_to_sleep.Signal(); });
  loop_->AddSource(source.source.get());
  loop_->AddObserver(before_waiting.observer.get());
  for (int round = 0; round < 20; ++round) {
    about_to_sleep.Reset();
    std::thread t([&] {
      about_to_sleep.Wait();
      source.source->Signal();
      loop_->WakeUp();
    });
    EXPECT_EQ(RunResult::kHandledSource,
              loop_->RunInMode(TimeDelta::Max(), true));
    t.join();
    EXPECT_EQ(round + 1, source.runs);
  }
  loop_->RemoveObserver(before_waiting.observer.get());
  loop_->RemoveSource(source.source.get());
}

// A wake-up asked for on the loop's own thread, wherever it is made, keeps
// the next wait from sleeping: here the pass after it would otherwise sleep
// until the limit. The observer stops the loop once a wait has returned.
// Each case runs on a thread of its own, so a failed case leaves nothing
// behind in the loop of the next.
TEST_F(PlatformRunLoopTest, WakeUpOnTheLoopThreadIsNotLost) {
  enum class Where { kBeforeRun, kBeforeWaiting, kBeforeNestedRun };
  for (Where where :
       {Where::kBeforeRun, Where::kBeforeWaiting, Where::kBeforeNestedRun}) {
    SCOPED_TRACE(static_cast<int>(where));
    std::thread t([where] {
      scoped_refptr<PlatformRunLoop> loop = PlatformRunLoop::GetCurrent();
      RunResult nested_result = RunResult::kFinished;
      SourceBox idle(0, nullptr);
      SourceBox nests(1, [&] {
        loop->WakeUp();
        nested_result = loop->RunInMode(TimeDelta::FromSeconds(10), false);
      });
      bool woken = false;
      ObserverBox before_waiting(
          PlatformRunLoop::kBeforeWaiting, [&](PlatformRunLoop::Activity) {
            if (where == Where::kBeforeWaiting && !woken) {
              woken = true;
              loop->WakeUp();
            }
          });
      ObserverBox after_waiting(
          PlatformRunLoop::kAfterWaiting,
          [&](PlatformRunLoop::Activity) { loop->Stop(); });
      loop->AddSource(idle.source.get());
      loop->AddSource(nests.source.get());
      loop->AddObserver(before_waiting.observer.get());
      loop->AddObserver(after_waiting.observer.get());

      switch (where) {
        case Where::kBeforeRun:
        case Where::kBeforeWaiting:
          if (where == Where::kBeforeRun)
            loop->WakeUp();
          EXPECT_EQ(RunResult::kStopped,
                    loop->RunInMode(TimeDelta::FromSeconds(10), false));
          break;
        case Where::kBeforeNestedRun:
          nests.source->Signal();
          EXPECT_EQ(RunResult::kHandledSource,
                    loop->RunInMode(TimeDelta::FromSeconds(10), true));
          EXPECT_EQ(RunResult::kStopped, nested_result);
          EXPECT_EQ(1, nests.runs);
          break;
      }

      loop->RemoveObserver(after_waiting.observer.get());
      loop->RemoveObserver(before_waiting.observer.get());
      loop->RemoveSource(nests.source.get());
      loop->RemoveSource(idle.source.get());
    });
    t.join();
  }
}

// Several threads wake the loop at once, each waiting for the loop to have
// seen its request before making the next: wake-ups that arrive while one is
// already pending share its write, and none may be lost (a lost one would
// leave the loop asleep until the limit).
TEST_F(PlatformRunLoopTest, ConcurrentWakeUpsAreNeverLost) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> requested[kThreads] = {};
  std::atomic<int> seen[kThreads] = {};
  std::atomic<bool> loop_ended{false};
  SourceBox source(0, [&] {
    bool all_done = true;
    for (int t = 0; t < kThreads; ++t) {
      const int r = requested[t].load();
      seen[t].store(r);
      all_done = all_done && r == kRounds;
    }
    if (all_done)
      loop_->Stop();
  });
  loop_->AddSource(source.source.get());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 1; round <= kRounds; ++round) {
        requested[t].store(round);
        source.source->Signal();
        loop_->WakeUp();
        while (seen[t].load() < round && !loop_ended.load())
          std::this_thread::yield();
      }
    });
  }
  EXPECT_EQ(RunResult::kStopped,
            loop_->RunInMode(TimeDelta::FromSeconds(60), false));
  loop_ended.store(true);
  for (auto& thread : threads)
    thread.join();
  loop_->RemoveSource(source.source.get());
}

TEST_F(PlatformRunLoopTest, StopFromAnotherThreadWhileSleeping) {
  WaitableEvent about_to_sleep;
  SourceBox source(0, nullptr);
  ObserverBox before_waiting(
      PlatformRunLoop::kBeforeWaiting,
      [&](PlatformRunLoop::Activity) { about_to_sleep.Signal(); });
  loop_->AddSource(source.source.get());
  loop_->AddObserver(before_waiting.observer.get());
  std::thread t([&] {
    about_to_sleep.Wait();
    loop_->Stop();
  });
  EXPECT_EQ(RunResult::kStopped, loop_->RunInMode(TimeDelta::Max(), false));
  t.join();
  EXPECT_EQ(0, source.runs);
  loop_->RemoveObserver(before_waiting.observer.get());
  loop_->RemoveSource(source.source.get());
}

TEST_F(PlatformRunLoopTest, StopWithNoInvocationEndsTheNextOneAtOnce) {
  SourceBox source(0, nullptr);
  loop_->AddSource(source.source.get());
  source.source->Signal();
  loop_->Stop();
  EXPECT_EQ(RunResult::kStopped, loop_->RunInMode(TimeDelta::Max(), false));
  EXPECT_EQ(0, source.runs);
  // The stop was used up.
  EXPECT_EQ(RunResult::kHandledSource,
            loop_->RunInMode(TimeDelta::Max(), true));
  EXPECT_EQ(1, source.runs);
  loop_->RemoveSource(source.source.get());
}

// Stop() ends the innermost invocation only; the outer one carries on.
TEST_F(PlatformRunLoopTest, StopEndsOnlyTheInnermostInvocation) {
  std::vector<int> depths;
  ObserverBox entry_exit(PlatformRunLoop::kEntry | PlatformRunLoop::kExit,
                         [&](PlatformRunLoop::Activity a) {
                           depths.push_back(a == PlatformRunLoop::kEntry
                                                ? loop_->nesting_depth()
                                                : -loop_->nesting_depth());
                         });
  RunResult inner_result = RunResult::kFinished;
  SourceBox stopper(0, [&] { loop_->Stop(); });
  SourceBox after_inner(5, nullptr);
  SourceBox outer_work(1, [&] {
    stopper.source->Signal();
    inner_result = loop_->RunInMode(TimeDelta::Max(), false);
    after_inner.source->Signal();
  });
  after_inner.perform = [&] { loop_->Stop(); };
  loop_->AddObserver(entry_exit.observer.get());
  for (SourceBox* box : {&stopper, &after_inner, &outer_work})
    loop_->AddSource(box->source.get());

  outer_work.source->Signal();
  EXPECT_EQ(RunResult::kStopped, loop_->RunInMode(TimeDelta::Max(), false));
  EXPECT_EQ(RunResult::kStopped, inner_result);
  EXPECT_EQ(1, after_inner.runs);
  EXPECT_EQ((std::vector<int>{1, 2, -2, -1}), depths);
  EXPECT_EQ(0, loop_->nesting_depth());

  loop_->RemoveObserver(entry_exit.observer.get());
  for (SourceBox* box : {&stopper, &after_inner, &outer_work})
    loop_->RemoveSource(box->source.get());
}

TEST_F(PlatformRunLoopTest, TimerFiresOnceAtItsDate) {
  TimerBox timer([&] { loop_->Stop(); });
  loop_->AddTimer(timer.timer.get());
  EXPECT_TRUE(timer.timer->GetNextFireDate().is_max());
  const TimeTicks due =
      PlatformRunLoop::Now() + TimeDelta::FromMilliseconds(10);
  timer.timer->SetNextFireDate(due);
  EXPECT_EQ(RunResult::kStopped, loop_->RunInMode(TimeDelta::Max(), false));
  EXPECT_EQ(1, timer.fires);
  EXPECT_GE(timer.fired_at, due);
  // Fired once; the date is "never" until moved again.
  EXPECT_TRUE(timer.timer->GetNextFireDate().is_max());
  EXPECT_EQ(RunResult::kTimedOut,
            loop_->RunInMode(TimeDelta::FromMilliseconds(15), false));
  EXPECT_EQ(1, timer.fires);
  loop_->RemoveTimer(timer.timer.get());
}

// Moving the date later keeps the timer from firing at the old date; moving
// it earlier brings the firing forward.
TEST_F(PlatformRunLoopTest, TimerMoves) {
  TimerBox timer([&] { loop_->Stop(); });
  loop_->AddTimer(timer.timer.get());

  // Moved later before it was due: the old date passes without a firing.
  timer.timer->SetNextFireDate(PlatformRunLoop::Now() +
                               TimeDelta::FromMilliseconds(5));
  timer.timer->SetNextFireDate(PlatformRunLoop::Now() +
                               TimeDelta::FromSeconds(3600));
  EXPECT_EQ(RunResult::kTimedOut,
            loop_->RunInMode(TimeDelta::FromMilliseconds(20), false));
  EXPECT_EQ(0, timer.fires);
  const TimeTicks due =
      PlatformRunLoop::Now() + TimeDelta::FromMilliseconds(10);
  timer.timer->SetNextFireDate(due);
  EXPECT_EQ(RunResult::kStopped, loop_->RunInMode(TimeDelta::Max(), false));
  EXPECT_EQ(1, timer.fires);
  EXPECT_GE(timer.fired_at, due);

  // Moved earlier from inside a callback while the loop runs.
  const TimeTicks far = PlatformRunLoop::Now() + TimeDelta::FromSeconds(3600);
  timer.timer->SetNextFireDate(far);
  SourceBox mover(0, [&] {
    timer.timer->SetNextFireDate(PlatformRunLoop::Now() +
                                 TimeDelta::FromMilliseconds(5));
  });
  loop_->AddSource(mover.source.get());
  mover.source->Signal();
  EXPECT_EQ(RunResult::kStopped, loop_->RunInMode(TimeDelta::Max(), false));
  EXPECT_EQ(2, timer.fires);
  EXPECT_LT(timer.fired_at, far);

  loop_->RemoveSource(mover.source.get());
  loop_->RemoveTimer(timer.timer.get());
}

// A date already past fires in the very next pass, without sleeping: a
// single polling pass is enough.
TEST_F(PlatformRunLoopTest, PastDateFiresAtOnce) {
  TimerBox timer;
  loop_->AddTimer(timer.timer.get());
  timer.timer->SetNextFireDate(PlatformRunLoop::Now() -
                               TimeDelta::FromSeconds(1));
  EXPECT_EQ(RunResult::kTimedOut, loop_->RunInMode(TimeDelta(), false));
  EXPECT_EQ(1, timer.fires);

  // Re-dated into the past from its own callback: fires again on the next
  // pass, not within the same one.
  timer.fire = [&] {
    if (timer.fires < 3)
      timer.timer->SetNextFireDate(TimeTicks());
  };
  timer.timer->SetNextFireDate(TimeTicks());
  EXPECT_EQ(RunResult::kTimedOut, loop_->RunInMode(TimeDelta(), false));
  EXPECT_EQ(2, timer.fires);
  EXPECT_EQ(RunResult::kTimedOut, loop_->RunInMode(TimeDelta(), false));
  EXPECT_EQ(3, timer.fires);
  loop_->RemoveTimer(timer.timer.get());
}

TEST_F(PlatformRunLoopTest, InvalidatedObjectsNeverRunAgain) {
  SourceBox source(0, nullptr);
  TimerBox timer;
  loop_->AddSource(source.source.get());
  loop_->AddTimer(timer.timer.get());
  source.source->Signal();
  timer.timer->SetNextFireDate(TimeTicks());
  source.source->Invalidate();
  timer.timer->Invalidate();
  EXPECT_FALSE(loop_->ContainsSource(source.source.get()));
  // Re-adding an invalid object does nothing.
  loop_->AddSource(source.source.get());
  EXPECT_FALSE(loop_->ContainsSource(source.source.get()));
  EXPECT_EQ(RunResult::kFinished, loop_->RunInMode(TimeDelta(), false));
  EXPECT_EQ(0, source.runs);
  EXPECT_EQ(0, timer.fires);
}

// A source removed by an earlier source of the same pass does not run.
TEST_F(PlatformRunLoopTest, SourceRemovedDuringAPassDoesNotRun) {
  SourceBox victim(1, nullptr);
  SourceBox remover(0, [&] { loop_->RemoveSource(victim.source.get()); });
  loop_->AddSource(remover.source.get());
  loop_->AddSource(victim.source.get());
  remover.source->Signal();
  victim.source->Signal();
  loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ(1, remover.runs);
  EXPECT_EQ(0, victim.runs);
  loop_->RemoveSource(remover.source.get());
}

// A pass holds more signalled sources than it keeps on its stack: all run
// once, in order, and one removed during the pass (past the stack-held ones)
// still does not run.
TEST_F(PlatformRunLoopTest, ManySignalledSourcesRunInOrderInOnePass) {
  constexpr int kSources = 13;
  std::vector<std::unique_ptr<SourceBox>> boxes;
  for (int i = 0; i < kSources; ++i) {
    boxes.push_back(
        std::make_unique<SourceBox>(i, [this, i] { Log(std::to_string(i)); }));
  }
  boxes[0]->perform = [&] {
    Log("0");
    loop_->RemoveSource(boxes[10]->source.get());
  };
  for (auto& box : boxes) {
    loop_->AddSource(box->source.get());
    box->source->Signal();
  }
  EXPECT_EQ(RunResult::kHandledSource,
            loop_->RunInMode(TimeDelta::Max(), true));
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7",
                                      "8", "9", "11", "12"}),
            log_);
  for (int i = 0; i < kSources; ++i) {
    if (i != 10)
      loop_->RemoveSource(boxes[i]->source.get());
  }
}

TEST_F(PlatformRunLoopTest, AddingFromAnotherThreadIsRefused) {
  SourceBox source(0, nullptr);
  EXPECT_DEATH(
      {
        std::thread t([&] { loop_->AddSource(source.source.get()); });
        t.join();
      },
      "Check failed: RunsOnCurrentThread\\(\\)");
}

// Descriptor objects ---------------------------------------------------------

class SocketPair {
 public:
  SocketPair() {
    int fds[2];
    CHECK_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
    a = fds[0];
    b = fds[1];
  }
  ~SocketPair() {
    if (a >= 0)
      close(a);
    if (b >= 0)
      close(b);
  }
  int a = -1;
  int b = -1;
};

// Records the kinds delivered to one descriptor object.
struct FdBox {
  FdBox(int fd, std::function<void(uint32_t)> fn = nullptr)
      : on_ready(std::move(fn)) {
    fdref = FileDescriptor::Create(fd, false, &Ready, this);
  }
  ~FdBox() {
    if (fdref)
      fdref->Invalidate();
  }
  static void Ready(FileDescriptor* fdref, uint32_t types, void* info) {
    auto* self = static_cast<FdBox*>(info);
    EXPECT_EQ(self->fdref.get(), fdref);
    self->delivered.push_back(types);
    if (self->on_ready)
      self->on_ready(types);
  }
  std::function<void(uint32_t)> on_ready;
  std::vector<uint32_t> delivered;
  scoped_refptr<FileDescriptor> fdref;
};

constexpr uint32_t kRead = FileDescriptor::kReadCallBack;
constexpr uint32_t kWrite = FileDescriptor::kWriteCallBack;

TEST_F(PlatformRunLoopTest, DescriptorObjectNeedsAnOpenDescriptor) {
  EXPECT_FALSE(FileDescriptor::Create(-1, false, &FdBox::Ready, nullptr));
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(FileDescriptor::Create(fds[0], false, &FdBox::Ready, nullptr));
}

// Each enabled kind is delivered once per arming, even though the descriptor
// stays ready.
TEST_F(PlatformRunLoopTest, EnabledKindIsDeliveredOncePerArming) {
  SocketPair pair;
  ASSERT_EQ(1, write(pair.b, "x", 1));
  FdBox box(pair.a);
  scoped_refptr<PlatformRunLoop::Source> source =
      box.fdref->CreateRunLoopSource(0);
  EXPECT_EQ(source, box.fdref->CreateRunLoopSource(3));
  loop_->AddSource(source.get());
  box.fdref->EnableCallBacks(kRead);

  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ((std::vector<uint32_t>{kRead}), box.delivered);
  EXPECT_EQ(0u, box.fdref->enabled_callback_types());

  box.fdref->EnableCallBacks(kRead);
  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ((std::vector<uint32_t>{kRead, kRead}), box.delivered);

  // Disabled before the loop saw it: nothing.
  box.fdref->EnableCallBacks(kRead);
  box.fdref->DisableCallBacks(kRead);
  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ(2u, box.delivered.size());

  box.fdref->Invalidate();
  EXPECT_FALSE(loop_->ContainsSource(source.get()));
  EXPECT_FALSE(box.fdref->CreateRunLoopSource(0));
}

// Write and read readiness of one event arrive in one call.
TEST_F(PlatformRunLoopTest, BothKindsArriveTogether) {
  SocketPair pair;
  ASSERT_EQ(1, write(pair.b, "x", 1));
  FdBox box(pair.a);
  loop_->AddSource(box.fdref->CreateRunLoopSource(0).get());
  box.fdref->EnableCallBacks(kRead | kWrite);
  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ((std::vector<uint32_t>{kRead | kWrite}), box.delivered);
  box.fdref->Invalidate();
}

// Two objects on one descriptor share one registration; each hears only
// about what it enabled, and removing one leaves the other working.
TEST_F(PlatformRunLoopTest, TwoObjectsOnOneDescriptor) {
  SocketPair pair;
  FdBox reader(pair.a);
  FdBox writer(pair.a);
  loop_->AddSource(reader.fdref->CreateRunLoopSource(0).get());
  loop_->AddSource(writer.fdref->CreateRunLoopSource(0).get());
  reader.fdref->EnableCallBacks(kRead);
  writer.fdref->EnableCallBacks(kWrite);

  // Writable at once; nothing to read yet.
  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_TRUE(reader.delivered.empty());
  EXPECT_EQ((std::vector<uint32_t>{kWrite}), writer.delivered);

  ASSERT_EQ(1, write(pair.b, "x", 1));
  writer.fdref->EnableCallBacks(kWrite);
  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ((std::vector<uint32_t>{kRead}), reader.delivered);
  EXPECT_EQ((std::vector<uint32_t>{kWrite, kWrite}), writer.delivered);

  writer.fdref->Invalidate();
  reader.fdref->EnableCallBacks(kRead);
  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ((std::vector<uint32_t>{kRead, kRead}), reader.delivered);
  reader.fdref->Invalidate();
}

// Invalidating another object from a callback in the same pass keeps its
// readiness from being delivered.
TEST_F(PlatformRunLoopTest, ObjectInvalidatedByAnotherCallbackIsSilent) {
  SocketPair pair;
  FdBox second(pair.a);
  FdBox first(pair.a, [&](uint32_t) { second.fdref->Invalidate(); });
  loop_->AddSource(first.fdref->CreateRunLoopSource(0).get());
  loop_->AddSource(second.fdref->CreateRunLoopSource(1).get());
  first.fdref->EnableCallBacks(kWrite);
  second.fdref->EnableCallBacks(kWrite);
  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ(1u, first.delivered.size());
  EXPECT_TRUE(second.delivered.empty());
  first.fdref->Invalidate();
}

// The callback may drop the last reference to its own object.
TEST_F(PlatformRunLoopTest, CallbackMayReleaseItsObject) {
  SocketPair pair;
  FdBox box(pair.a);
  box.on_ready = [&](uint32_t) {
    box.fdref->Invalidate();
    box.fdref = nullptr;
  };
  scoped_refptr<PlatformRunLoop::Source> source =
      box.fdref->CreateRunLoopSource(0);
  loop_->AddSource(source.get());
  source = nullptr;
  box.fdref->EnableCallBacks(kWrite);
  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ(1u, box.delivered.size());
}

// A sleeping loop wakes for descriptor readiness made on another thread.
TEST_F(PlatformRunLoopTest, ReadinessWakesASleepingLoop) {
  SocketPair pair;
  FdBox box(pair.a, [&](uint32_t) { loop_->Stop(); });
  loop_->AddSource(box.fdref->CreateRunLoopSource(0).get());
  box.fdref->EnableCallBacks(kRead);
  WaitableEvent about_to_sleep;
  ObserverBox before_waiting(
      PlatformRunLoop::kBeforeWaiting,
      [&](PlatformRunLoop::Activity) { about_to_sleep.Signal(); });
  loop_->AddObserver(before_waiting.observer.get());
  std::thread t([&] {
    about_to_sleep.Wait();
    ASSERT_EQ(1, write(pair.b, "x", 1));
  });
  EXPECT_EQ(RunResult::kStopped, loop_->RunInMode(TimeDelta::Max(), false));
  t.join();
  EXPECT_EQ((std::vector<uint32_t>{kRead}), box.delivered);
  loop_->RemoveObserver(before_waiting.observer.get());
  box.fdref->Invalidate();
}

// A hang-up of the peer makes both enabled directions ready.
TEST_F(PlatformRunLoopTest, HangUpIsReadiness) {
  SocketPair pair;
  FdBox box(pair.a);
  loop_->AddSource(box.fdref->CreateRunLoopSource(0).get());
  box.fdref->EnableCallBacks(kRead);
  close(pair.b);
  pair.b = -1;
  for (int i = 0; i < 3; ++i)
    loop_->RunInMode(TimeDelta(), false);
  EXPECT_EQ((std::vector<uint32_t>{kRead}), box.delivered);
  box.fdref->Invalidate();
}

// Regular files cannot be put in an epoll set; they are always ready.
TEST_F(PlatformRunLoopTest, RegularFileIsAlwaysReady) {
  char dir_template[] = "/tmp/platform_run_loop_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  const std::string path = std::string(dir_template) + "/file";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    FdBox box(fd);
    loop_->AddSource(box.fdref->CreateRunLoopSource(0).get());
    box.fdref->EnableCallBacks(kRead | kWrite);
    for (int i = 0; i < 3; ++i)
      loop_->RunInMode(TimeDelta(), false);
    EXPECT_EQ((std::vector<uint32_t>{kRead | kWrite}), box.delivered);
    box.fdref->EnableCallBacks(kRead);
    // An always-ready interest keeps the loop from sleeping.
    EXPECT_EQ(RunResult::kHandledSource,
              loop_->RunInMode(TimeDelta::Max(), true));
    EXPECT_EQ(kRead, box.delivered.back());
    box.fdref->Invalidate();
  }
  close(fd);
  unlink(path.c_str());
  rmdir(dir_template);
}

TEST_F(PlatformRunLoopTest, CloseOnInvalidateClosesTheDescriptor) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  scoped_refptr<FileDescriptor> keep =
      FileDescriptor::Create(fds[0], true, &FdBox::Ready, nullptr);
  ASSERT_TRUE(keep);
  keep->Invalidate();
  EXPECT_EQ(-1, fcntl(fds[0], F_GETFD));
  EXPECT_EQ(EBADF, errno);
  close(fds[1]);
}

// A loop that goes away with its thread takes nothing with it: objects still
// in it stay usable and harmless.
TEST_F(PlatformRunLoopTest, ObjectsOutliveTheirThreadsLoop) {
  SocketPair pair;
  FdBox box(pair.a);
  SourceBox source(0, nullptr);
  std::thread t([&] {
    scoped_refptr<PlatformRunLoop> loop = PlatformRunLoop::GetCurrent();
    loop->AddSource(source.source.get());
    loop->AddSource(box.fdref->CreateRunLoopSource(0).get());
    box.fdref->EnableCallBacks(kRead);
  });
  t.join();
  EXPECT_TRUE(box.fdref->IsValid());
  box.fdref->DisableCallBacks(kRead);
  box.fdref->Invalidate();
  source.source->Signal();
  source.source->Invalidate();
  EXPECT_EQ(0, source.runs);
}

}  // namespace
}  // namespace imbase
