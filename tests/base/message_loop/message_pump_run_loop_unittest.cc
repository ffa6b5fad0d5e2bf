#include "base/message_loop/message_pump_run_loop.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/message_loop/message_pump.h"
#include "base/message_loop/message_pump_io_ios.h"
#include "base/message_loop/platform_run_loop.h"

namespace imbase {
namespace {

// A delegate whose answers are closures; records the calls in order: "W" for
// DoWork, "D" for DoDelayedWork, "I" for DoIdleWork.
class FakeDelegate : public MessagePump::Delegate {
 public:
  void BeforeDoInternalWork() override {}
  NextWorkInfo DoSomeWork() override {
    ADD_FAILURE() << "the run-loop pumps never call DoSomeWork";
    return NextWorkInfo();
  }
  bool DoWork() override {
    calls.push_back("W");
    return on_work ? on_work() : false;
  }
  bool DoDelayedWork(TimeTicks* next_delayed_work_time) override {
    calls.push_back("D");
    if (on_delayed_work)
      return on_delayed_work(next_delayed_work_time);
    return false;
  }
  bool DoIdleWork() override {
    calls.push_back("I");
    return on_idle_work ? on_idle_work() : false;
  }

  int count(const std::string& what) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), what));
  }

  std::function<bool()> on_work;
  std::function<bool(TimeTicks*)> on_delayed_work;
  std::function<bool()> on_idle_work;
  std::vector<std::string> calls;
};

// A timer of the thread's loop that is not the pump's: stands for foreign
// code that shares the run loop.
struct ForeignTimer {
  explicit ForeignTimer(std::function<void()> fn) : fire(std::move(fn)) {
    timer = MakeRefCounted<PlatformRunLoop::Timer>(&Run, this);
    PlatformRunLoop::GetCurrent()->AddTimer(timer.get());
  }
  ~ForeignTimer() { timer->Invalidate(); }
  static void Run(PlatformRunLoop::Timer*, void* info) {
    static_cast<ForeignTimer*>(info)->fire();
  }
  std::function<void()> fire;
  scoped_refptr<PlatformRunLoop::Timer> timer;
};

struct ForeignSource {
  explicit ForeignSource(std::function<void()> fn) : perform(std::move(fn)) {
    source = MakeRefCounted<PlatformRunLoop::Source>(5, &Run, this);
    PlatformRunLoop::GetCurrent()->AddSource(source.get());
  }
  ~ForeignSource() { source->Invalidate(); }
  static void Run(void* info) {
    auto* self = static_cast<ForeignSource*>(info);
    ++self->runs;
    self->perform();
  }
  std::function<void()> perform;
  int runs = 0;
  scoped_refptr<PlatformRunLoop::Source> source;
};

TEST(MessagePumpCreateTest, PumpForEachType) {
  std::unique_ptr<MessagePump> pump =
      MessagePump::Create(MessagePumpType::DEFAULT);
  EXPECT_TRUE(dynamic_cast<MessagePumpCFRunLoop*>(pump.get()));
  pump = MessagePump::Create(MessagePumpType::IO);
  EXPECT_TRUE(dynamic_cast<MessagePumpIOSForIO*>(pump.get()));
  pump = MessagePump::Create(MessagePumpType::NS_RUNLOOP);
  EXPECT_TRUE(dynamic_cast<MessagePumpNSRunLoop*>(pump.get()));
  EXPECT_FALSE(dynamic_cast<MessagePumpIOSForIO*>(pump.get()));
  // No user-interface pump factory is installed.
  EXPECT_FALSE(MessagePump::Create(MessagePumpType::UI));
}

TEST(MessagePumpCreateTest, CustomIsACallerError) {
  EXPECT_DEATH(MessagePump::Create(MessagePumpType::CUSTOM),
               "Check failed: false. ");
}

TEST(MessagePumpCreateTest, UnknownTypeStopsTheProcess) {
  EXPECT_DEATH(MessagePump::Create(static_cast<MessagePumpType>(5)), "");
}

// The same behaviour of every run-loop pump, run for each type.
class RunLoopPumpTest : public testing::TestWithParam<MessagePumpType> {
 protected:
  void SetUp() override { pump_ = MessagePump::Create(GetParam()); }
  void TearDown() override { pump_.reset(); }

  std::unique_ptr<MessagePump> pump_;
  FakeDelegate delegate_;
};

INSTANTIATE_TEST_SUITE_P(AllPumps,
                         RunLoopPumpTest,
                         testing::Values(MessagePumpType::DEFAULT,
                                         MessagePumpType::NS_RUNLOOP,
                                         MessagePumpType::IO),
                         [](const auto& info) {
                           switch (info.param) {
                             case MessagePumpType::DEFAULT:
                               return "Default";
                             case MessagePumpType::NS_RUNLOOP:
                               return "NSRunLoop";
                             default:
                               return "IO";
                           }
                         });

// Run starts with a do-work step; a quit from it ends Run before the delayed
// step and before anything else runs.
TEST_P(RunLoopPumpTest, RunStartsWithWorkAndQuitEndsIt) {
  delegate_.on_work = [&] {
    pump_->Quit();
    return true;
  };
  pump_->Run(&delegate_);
  EXPECT_EQ((std::vector<std::string>{"W"}), delegate_.calls);
}

// A wake-up asked for from another thread before Run is not lost.
TEST_P(RunLoopPumpTest, ScheduleWorkFromAnotherThreadBeforeRun) {
  std::thread t([&] { pump_->ScheduleWork(); });
  t.join();
  delegate_.on_work = [&] {
    pump_->Quit();
    return false;
  };
  pump_->Run(&delegate_);
  EXPECT_EQ(1, delegate_.count("W"));
}

// Wake-ups from another thread while the pump sleeps: each one brings a
// do-work step.
TEST_P(RunLoopPumpTest, ScheduleWorkFromAnotherThreadWhileSleeping) {
  // The number of the work step after which the pump last went idle.
  std::atomic<int> idle_after_step{0};
  std::atomic<int> work_steps{0};
  delegate_.on_idle_work = [&] {
    idle_after_step.store(work_steps.load());
    return false;
  };
  delegate_.on_work = [&] {
    if (++work_steps == 4)
      pump_->Quit();
    return false;
  };
  std::thread t([&] {
    for (int i = 1; i <= 3; ++i) {
      while (idle_after_step.load() != i)
        std::this_thread::yield();
      pump_->ScheduleWork();
    }
  });
  pump_->Run(&delegate_);
  t.join();
  EXPECT_EQ(4, work_steps.load());
}

// Work that comes while foreign code spins the loop with no Run on the stack
// waits for the next Run.
TEST_P(RunLoopPumpTest, WorkWithoutRunIsKeptForTheNextRun) {
  pump_->ScheduleWork();
  PlatformRunLoop::GetCurrent()->RunInMode(TimeDelta(), false);
  PlatformRunLoop::GetCurrent()->RunInMode(TimeDelta(), false);
  EXPECT_TRUE(delegate_.calls.empty());

  delegate_.on_work = [&] {
    pump_->Quit();
    return false;
  };
  pump_->Run(&delegate_);
  EXPECT_EQ(1, delegate_.count("W"));
}

// A delayed wake-up 10 ms ahead: the timer fires once, and the work source
// runs the delayed step when it is due. (Whether the pump got to sleep first
// depends on how fast the first pass was.)
TEST_P(RunLoopPumpTest, DelayedWakeUp) {
  TimeTicks due;
  TimeTicks ran_at;
  delegate_.on_delayed_work = [&](TimeTicks* next) {
    if (due.is_null())
      due = TimeTicks::Now() + TimeDelta::FromMilliseconds(10);
    if (TimeTicks::Now() >= due) {
      ran_at = TimeTicks::Now();
      pump_->Quit();
      return true;
    }
    *next = due;
    return false;
  };
  pump_->Run(&delegate_);
  EXPECT_GE(ran_at, due);
  EXPECT_EQ(2, delegate_.count("W"));
  EXPECT_EQ(2, delegate_.count("D"));
}

// A delayed time already past when the step computes it resignals the work
// source instead of arming the timer: the next step follows at once, with no
// idle step (the loop never went to sleep).
TEST_P(RunLoopPumpTest, PastDelayedTimeResignals) {
  int delayed_steps = 0;
  delegate_.on_delayed_work = [&](TimeTicks* next) {
    if (++delayed_steps == 3) {
      pump_->Quit();
      return true;
    }
    *next = TimeTicks::Now() - TimeDelta::FromMilliseconds(1);
    return false;
  };
  pump_->Run(&delegate_);
  EXPECT_EQ((std::vector<std::string>{"W", "D", "W", "D", "W", "D"}),
            delegate_.calls);
}

// Work done means another step before sleeping; the delayed time is then
// left for that step.
TEST_P(RunLoopPumpTest, DidWorkComesBackBeforeSleeping) {
  int steps = 0;
  delegate_.on_work = [&] { return ++steps < 3; };
  delegate_.on_idle_work = [&] {
    pump_->Quit();
    return false;
  };
  pump_->Run(&delegate_);
  EXPECT_EQ((std::vector<std::string>{"W", "D", "W", "D", "W", "D", "I"}),
            delegate_.calls);
}

// Idle work that did something runs again through the idle source; a quit
// from idle work (quit when idle) ends Run.
TEST_P(RunLoopPumpTest, IdleWorkRepeatsWhileItDoesWork) {
  int idle_steps = 0;
  delegate_.on_idle_work = [&] {
    if (++idle_steps == 3) {
      pump_->Quit();
      return false;
    }
    return true;
  };
  pump_->Run(&delegate_);
  EXPECT_EQ(3, idle_steps);
  EXPECT_EQ(1, delegate_.count("W"));
}

// A Run nested in a do-work step has its own delegate and quit; the outer
// Run carries on with the outer delegate.
TEST_P(RunLoopPumpTest, NestedRunQuitsOnlyItself) {
  FakeDelegate inner;
  inner.on_work = [&] {
    pump_->Quit();
    return false;
  };
  int outer_steps = 0;
  delegate_.on_work = [&] {
    if (++outer_steps == 1) {
      pump_->Run(&inner);
      return true;
    }
    pump_->Quit();
    return false;
  };
  pump_->Run(&delegate_);
  EXPECT_EQ(1, inner.count("W"));
  EXPECT_EQ(2, outer_steps);
}

// After a quit, the pump's callbacks return at once: no work runs between
// the quit and the end of Run.
TEST_P(RunLoopPumpTest, NothingRunsAfterQuit) {
  delegate_.on_work = [&] {
    pump_->Quit();
    // More work arrives after the quit.
    pump_->ScheduleWork();
    return true;
  };
  pump_->Run(&delegate_);
  EXPECT_EQ((std::vector<std::string>{"W"}), delegate_.calls);
}

// DEFAULT: a quit while a foreign loop invocation runs inside Run waits for
// that invocation to end, never stops it, and then ends Run.
TEST(MessagePumpCFRunLoopTest, QuitWhileAForeignLoopRunsInside) {
  MessagePumpCFRunLoop pump;
  FakeDelegate delegate;
  scoped_refptr<PlatformRunLoop> loop = PlatformRunLoop::GetCurrent();

  PlatformRunLoop::RunResult foreign_result =
      PlatformRunLoop::RunResult::kFinished;
  bool quit_called = false;
  ForeignSource finisher([&] { loop->Stop(); });
  ForeignTimer quitter([&] {
    pump.Quit();
    quit_called = true;
    // The foreign loop keeps running after the quit: it still handles this.
    finisher.source->Signal();
  });
  int outer_steps = 0;
  delegate.on_work = [&] {
    if (++outer_steps == 1) {
      quitter.timer->SetNextFireDate(TimeTicks());
      foreign_result = loop->RunInMode(TimeDelta::Max(), false);
      return true;  // would bring another step, but the quit comes first
    }
    return false;
  };
  pump.Run(&delegate);
  EXPECT_TRUE(quit_called);
  EXPECT_EQ(1, finisher.runs);
  EXPECT_EQ(PlatformRunLoop::RunResult::kStopped, foreign_result);
  // Work steps inside the foreign loop are allowed, but none after it ended.
  EXPECT_EQ(outer_steps, delegate.count("W"));
}

// DEFAULT: the quit of a Run with its own loop inside stops that loop at once.
TEST(MessagePumpCFRunLoopTest, QuitFromIdleStopsAtOnce) {
  MessagePumpCFRunLoop pump;
  FakeDelegate delegate;
  delegate.on_idle_work = [&] {
    pump.Quit();
    return false;
  };
  pump.Run(&delegate);
  EXPECT_EQ((std::vector<std::string>{"W", "D", "I"}), delegate.calls);
}

// NS_RUNLOOP (and IO): a quit while the pump sleeps wakes it through the quit
// source; a timer firing alone would not make the pass return.
TEST(MessagePumpNSRunLoopTest, QuitWhileAsleep) {
  for (MessagePumpType type :
       {MessagePumpType::NS_RUNLOOP, MessagePumpType::IO}) {
    std::unique_ptr<MessagePump> pump = MessagePump::Create(type);
    FakeDelegate delegate;
    ForeignTimer quitter([&] { pump->Quit(); });
    int idle_steps = 0;
    // The quit is armed from the idle step, so it comes while the pump
    // sleeps however late the first pass runs on a busy machine.
    delegate.on_idle_work = [&] {
      if (++idle_steps == 1) {
        quitter.timer->SetNextFireDate(PlatformRunLoop::Now() +
                                       TimeDelta::FromMilliseconds(10));
      }
      return false;
    };
    pump->Run(&delegate);
    EXPECT_GE(idle_steps, 1);
    EXPECT_EQ(1, delegate.count("W"));
  }
}

// NS_RUNLOOP: a quit inside a foreign loop takes effect at once for the pump;
// the foreign loop is left to its own end.
TEST(MessagePumpNSRunLoopTest, QuitInsideAForeignLoop) {
  MessagePumpNSRunLoop pump;
  FakeDelegate delegate;
  scoped_refptr<PlatformRunLoop> loop = PlatformRunLoop::GetCurrent();
  ForeignTimer quitter([&] { pump.Quit(); });
  PlatformRunLoop::RunResult foreign_result =
      PlatformRunLoop::RunResult::kFinished;
  delegate.on_work = [&] {
    if (delegate.count("W") == 1) {
      quitter.timer->SetNextFireDate(TimeTicks());
      foreign_result = loop->RunInMode(TimeDelta::FromMilliseconds(20), false);
    }
    return false;
  };
  pump.Run(&delegate);
  EXPECT_EQ(PlatformRunLoop::RunResult::kTimedOut, foreign_result);
  EXPECT_EQ(1, delegate.count("W"));
}

}  // namespace
}  // namespace imbase
