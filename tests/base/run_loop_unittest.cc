/*
 * Drives RunLoop on a test environment's pump and checks which tasks run before a loop returns.
 * Tasks append to a log in the order they execute, while quit requests come from before the run,
 * from a task, from another thread or from the pump's sleep hook. The nesting tests also register
 * an observer, so the start and end of a nested loop land in the same log between the task
 * entries. Tasks hold raw pointers to locals, so a test that leaves tasks behind may have to drain
 * the queue before those locals end.
 */
#include "base/run_loop.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread_task_runner_handle.h"
#include "tests/base/test/test_task_environment.h"

namespace imbase {
namespace {

using test::TestTaskEnvironment;

void Record(std::vector<std::string>* log, std::string entry) {
  log->push_back(std::move(entry));
}

class RecordingNestingObserver : public RunLoop::NestingObserver {
 public:
  explicit RecordingNestingObserver(std::vector<std::string>* log)
      : log_(log) {}
  void OnBeginNestedRunLoop() override { log_->push_back("begin"); }
  void OnExitNestedRunLoop() override { log_->push_back("exit"); }

 private:
  std::vector<std::string>* log_;
};

class RunLoopTest : public testing::Test {
 protected:
  TestTaskEnvironment env_;
  std::vector<std::string> log_;
};

TEST_F(RunLoopTest, QuitBeforeRunReturnsAtOnce) {
  env_.task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log_, "a"));
  RunLoop run_loop;
  // An early Quit() is remembered: Run() returns without entering the pump, so the pump's run
  // count stays 0 and the posted task does not execute.
  run_loop.Quit();
  run_loop.Run();
  EXPECT_EQ(0, env_.pump()->run_count());
  EXPECT_TRUE(log_.empty());
}

TEST_F(RunLoopTest, QuitWhenIdleRunsReadyTasksFirst) {
  RunLoop run_loop;
  // Posted first, yet it does not cut off the tasks behind it, because the request takes effect
  // only once no ready task is left. Unretained() fits here since run_loop lives on the stack
  // until after Run() has executed this task.
  env_.task_runner()->PostTask(
      FROM_HERE, BindOnce(&RunLoop::QuitWhenIdle, Unretained(&run_loop)));
  for (const char* name : {"a", "b", "c"})
    env_.task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log_, name));
  // A task posted by a task is ready before the idle point too.
  env_.task_runner()->PostTask(
      FROM_HERE,
      BindOnce(
          [](TestTaskEnvironment* env, std::vector<std::string>* log) {
            env->task_runner()->PostTask(FROM_HERE,
                                         BindOnce(&Record, log, "follow-up"));
          },
          &env_, &log_));
  run_loop.Run();
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c", "follow-up"}), log_);
}

TEST_F(RunLoopTest, QuitAndQuitWhenIdleFromAnotherThread) {
  struct Case {
    const char* name;
    bool when_idle;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      // The request runs as a task after "blocker"; "after" was ready
      // before the idle point.
      {"quit when idle", true, {"blocker", "after"}},
      // Quit ends the loop after the request's task; "after" stays queued.
      {"quit", false, {"blocker"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    // Keeps the loop's thread inside "blocker" until the other thread has made its request and
    // posted "after". That fixes the queue order as blocker, request, after, whichever thread is
    // faster.
    WaitableEvent release;
    RunLoop run_loop;
    env_.task_runner()->PostTask(
        FROM_HERE,
        BindOnce(
            [](WaitableEvent* release, std::vector<std::string>* log) {
              release->Wait();
              Record(log, "blocker");
            },
            &release, &log));
    std::thread other([&] {
      if (c.when_idle)
        run_loop.QuitWhenIdle();
      else
        run_loop.Quit();
      env_.task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "after"));
      release.Signal();
    });
    run_loop.Run();
    // The thread uses the event, the loop and the log of this iteration, so it must finish before
    // they go out of scope.
    other.join();
    EXPECT_EQ(c.expected, log);
    // After a plain quit, "after" is still queued with a pointer to this iteration's log. It has
    // to run before the log is destroyed, and only after the comparison above.
    env_.RunUntilIdle();
  }
}

TEST_F(RunLoopTest, NestedDefaultLoopRunsNoApplicationTasks) {
  RecordingNestingObserver observer(&log_);
  RunLoop::AddNestingObserverOnCurrentThread(&observer);
  EXPECT_FALSE(RunLoop::IsNestedOnCurrentThread());

  RunLoop nested;
  // Native work of the platform loop is what quits the nested loop.
  env_.pump()->SetBeforeSleepHook(BindRepeating(
      [](RunLoop* nested, std::vector<std::string>* log) {
        // The hook belongs to the pump and can also fire when the outer loop is about to sleep;
        // the test for nesting keeps it from logging or quitting then.
        if (RunLoop::IsNestedOnCurrentThread()) {
          log->push_back("native quit");
          nested->Quit();
        }
      },
      &nested, &log_));

  env_.task_runner()->PostTask(
      FROM_HERE, BindOnce(
                     [](RunLoop* nested, TestTaskEnvironment* env,
                        std::vector<std::string>* log) {
                       // Ready before the nested loop starts but logged last. The default loop
                       // type runs no application tasks while nested, so the pump goes to sleep,
                       // the hook quits the loop, and this task waits for the outer loop.
                       env->task_runner()->PostTask(
                           FROM_HERE, BindOnce(&Record, log, "queued"));
                       Record(log, "outer task");
                       nested->Run();
                       Record(log, "outer task again");
                     },
                     &nested, &env_, &log_));
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<std::string>({"outer task", "begin", "native quit",
                                      "exit", "outer task again", "queued"}),
            log_);
  // The observer is a local, so it must be unregistered before it is destroyed.
  RunLoop::RemoveNestingObserverOnCurrentThread(&observer);
}

TEST_F(RunLoopTest, NestedLoopAllowingTasksRunsThem) {
  RecordingNestingObserver observer(&log_);
  RunLoop::AddNestingObserverOnCurrentThread(&observer);
  RunLoop nested(RunLoop::Type::kNestableTasksAllowed);
  env_.task_runner()->PostTask(
      FROM_HERE,
      BindOnce(
          [](RunLoop* nested, TestTaskEnvironment* env,
             std::vector<std::string>* log) {
            EXPECT_FALSE(RunLoop::IsNestedOnCurrentThread());
            // Must be posted before nested->Run(), which blocks this task until the posted one
            // quits the loop.
            env->task_runner()->PostTask(
                FROM_HERE,
                BindOnce(
                    [](RunLoop* nested, std::vector<std::string>* log) {
                      EXPECT_TRUE(RunLoop::IsNestedOnCurrentThread());
                      Record(log, "nested task");
                      nested->Quit();
                    },
                    nested, log));
            nested->Run();
            Record(log, "outer task done");
          },
          &nested, &env_, &log_));
  env_.RunUntilIdle();
  // Run() returns only after the observer was told of the exit, so "exit" comes before "outer task
  // done".
  EXPECT_EQ(std::vector<std::string>(
                {"begin", "nested task", "exit", "outer task done"}),
            log_);
  RunLoop::RemoveNestingObserverOnCurrentThread(&observer);
}

TEST_F(RunLoopTest, OuterQuitFromNestedLoopTakesEffectWhenItEnds) {
  RunLoop outer;
  RunLoop nested(RunLoop::Type::kNestableTasksAllowed);
  env_.task_runner()->PostTask(
      FROM_HERE,
      BindOnce(
          [](RunLoop* outer, RunLoop* nested, TestTaskEnvironment* env,
             std::vector<std::string>* log) {
            auto runner = env->task_runner();
            runner->PostTask(FROM_HERE, BindOnce(
                                            [](RunLoop* outer,
                                               std::vector<std::string>* log) {
                                              // The nested loop is the one running here, so the
                                              // outer loop can end only after nested->Run() has
                                              // returned and the outer task has finished.
                                              outer->Quit();
                                              Record(log, "outer quit");
                                            },
                                            outer, log));
            // The nested loop keeps running after the outer quit.
            runner->PostTask(FROM_HERE, BindOnce(
                                            [](RunLoop* nested,
                                               std::vector<std::string>* log) {
                                              Record(log, "still nested");
                                              nested->Quit();
                                            },
                                            nested, log));
            // Queued behind the task that quits the nested loop. By then the outer loop has been
            // told to quit too, so neither runs it and it waits for RunUntilIdle() below.
            runner->PostTask(FROM_HERE, BindOnce(&Record, log, "left over"));
            nested->Run();
            Record(log, "nested ended");
          },
          &outer, &nested, &env_, &log_));
  outer.Run();
  EXPECT_EQ(
      std::vector<std::string>({"outer quit", "still nested", "nested ended"}),
      log_);
  env_.RunUntilIdle();
  EXPECT_EQ("left over", log_.back());
}

// A top-level run is not nesting: RunUntilIdle() runs a loop, yet neither "begin" nor "exit" is
// logged.
TEST_F(RunLoopTest, ObserverOnlyToldAboutNestedLoops) {
  RecordingNestingObserver observer(&log_);
  RunLoop::AddNestingObserverOnCurrentThread(&observer);
  env_.RunUntilIdle();
  EXPECT_TRUE(log_.empty());
  RunLoop::RemoveNestingObserverOnCurrentThread(&observer);
}

// Uses no environment, so this thread has no delegate. The check is made on construction, and
// declaring a loop is enough to fail it.
TEST(RunLoopDeathTest, RunLoopWithoutDelegateStops) {
  EXPECT_DEATH(
      { RunLoop run_loop; },
      "Check failed: delegate_\\. A RunLoop::Delegate must be bound to this "
      "thread prior to using RunLoop\\.");
}

TEST(RunLoopDeathTest, SecondDelegateOnAThreadStops) {
  TestTaskEnvironment env;
  EXPECT_DEATH(
      { TestTaskEnvironment second; },
      "Check failed: !GetTlsDelegate\\(\\)\\.Get\\(\\)\\. Error: Multiple "
      "RunLoop::Delegates registered on the same thread\\.");
}

TEST(RunLoopDeathTest, RunningTwiceStops) {
  TestTaskEnvironment env;
  RunLoop run_loop;
  // Requested in advance so that the first Run() returns once the empty queue is idle. That normal
  // return still uses up the loop: a second Run() fails.
  run_loop.QuitWhenIdle();
  run_loop.Run();
  EXPECT_DEATH(run_loop.Run(), "Check failed: !run_called_\\. ");
}

}  // namespace
}  // namespace imbase
