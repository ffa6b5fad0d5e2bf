/*
 * Checks that a thread publishes one task runner handle at a time, that a thread handle sets the
 * sequenced handle too, and that both are cleared when it goes. Two stub runners that refuse posts
 * drive the tests: one claims only the thread that made it, the other claims whichever thread
 * asks. The first shows the constructor's ownership check, and the second passes that check so
 * that the death tests can reach the one in the destructor.
 */
#include "base/threading/thread_task_runner_handle.h"

#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/threading/sequenced_task_runner_handle.h"
#include "base/threading/thread_checker.h"

namespace imbase {

namespace internal {
// Defined with the thread checkers; answers through the hook the handle
// installs.
bool HasThreadTaskRunnerHandle();
}  // namespace internal

namespace {

// A runner that belongs to the thread that made it and accepts nothing.
class ThisThreadRunner : public SingleThreadTaskRunner {
 public:
  bool PostDelayedTask(const Location&, OnceClosure, TimeDelta) override {
    return false;
  }
  bool PostNonNestableDelayedTask(const Location&,
                                  OnceClosure,
                                  TimeDelta) override {
    return false;
  }
  bool RunsTasksInCurrentSequence() const override {
    // The answer depends on where the runner was constructed, since checker_ binds there, so
    // MakeRefCounted has to be called on the thread the runner is to stand for.
    return checker_.CalledOnValidThread();
  }

 private:
  // Private because the runner is reference counted: it goes when the last scoped_refptr lets go,
  // not by a direct delete.
  ~ThisThreadRunner() override = default;
  ThreadCheckerImpl checker_;
};

// Claims every thread as its own.
class AnyThreadRunner : public SingleThreadTaskRunner {
 public:
  bool PostDelayedTask(const Location&, OnceClosure, TimeDelta) override {
    return false;
  }
  bool PostNonNestableDelayedTask(const Location&,
                                  OnceClosure,
                                  TimeDelta) override {
    return false;
  }
  bool RunsTasksInCurrentSequence() const override { return true; }

 private:
  ~AnyThreadRunner() override = default;
};

TEST(ThreadTaskRunnerHandleTest, NotSetByDefault) {
  EXPECT_FALSE(ThreadTaskRunnerHandle::IsSet());
  EXPECT_FALSE(SequencedTaskRunnerHandle::IsSet());
  EXPECT_FALSE(internal::HasThreadTaskRunnerHandle());
}

TEST(ThreadTaskRunnerHandleTest, PublishesBothHandlesAndRestores) {
  auto runner = MakeRefCounted<ThisThreadRunner>();
  {
    ThreadTaskRunnerHandle handle(runner);
    EXPECT_TRUE(ThreadTaskRunnerHandle::IsSet());
    EXPECT_TRUE(SequencedTaskRunnerHandle::IsSet());
    EXPECT_EQ(runner, ThreadTaskRunnerHandle::Get());
    EXPECT_EQ(runner.get(), SequencedTaskRunnerHandle::Get().get());
    EXPECT_TRUE(internal::HasThreadTaskRunnerHandle());

    // Other threads see nothing.
    bool other_sees = true;
    std::thread([&] {
      other_sees =
          ThreadTaskRunnerHandle::IsSet() || SequencedTaskRunnerHandle::IsSet();
    }).join();
    EXPECT_FALSE(other_sees);
  }
  EXPECT_FALSE(ThreadTaskRunnerHandle::IsSet());
  EXPECT_FALSE(SequencedTaskRunnerHandle::IsSet());

  // A thread may publish again once the first handle is gone, and a
  // sequenced handle may stand alone.
  {
    SequencedTaskRunnerHandle sequenced(runner);
    EXPECT_FALSE(ThreadTaskRunnerHandle::IsSet());
    EXPECT_EQ(runner.get(), SequencedTaskRunnerHandle::Get().get());
  }
  ThreadTaskRunnerHandle again(runner);
  EXPECT_EQ(runner, ThreadTaskRunnerHandle::Get());
}

TEST(ThreadTaskRunnerHandleDeathTest, GetWithoutHandle) {
  EXPECT_DEATH(ThreadTaskRunnerHandle::Get(),
               "Check failed: current. Error: This caller requires a "
               "single-threaded context \\(i.e. the current task needs to run "
               "from a SingleThreadTaskRunner\\). If you're in a test refer to "
               "//docs/threading_and_tasks_testing.md.");
  EXPECT_DEATH(SequencedTaskRunnerHandle::Get(),
               "Check failed: current. Error: This caller requires a "
               "sequenced context \\(i.e. the current task needs to run from "
               "a SequencedTaskRunner\\). If you're in a test refer to "
               "//docs/threading_and_tasks_testing.md.");
}

TEST(ThreadTaskRunnerHandleDeathTest, SecondHandleOnOneThread) {
  auto runner = MakeRefCounted<ThisThreadRunner>();
  ThreadTaskRunnerHandle first(runner);
  // The first handle has already set the sequenced one, and that is what the second constructor
  // trips over, though both are thread handles.
  EXPECT_DEATH(ThreadTaskRunnerHandle second(runner),
               "Check failed: !SequencedTaskRunnerHandle::IsSet\\(\\). ");
}

TEST(ThreadTaskRunnerHandleDeathTest, RunnerOfAnotherThread) {
  scoped_refptr<ThisThreadRunner> runner;
  // Made on a thread that has ended by the time the handle is built, so its checker answers false
  // on the test's thread.
  std::thread([&] { runner = MakeRefCounted<ThisThreadRunner>(); }).join();
  EXPECT_DEATH(
      ThreadTaskRunnerHandle handle(runner),
      "Check failed: task_runner_->RunsTasksInCurrentSequence\\(\\). ");
}

TEST(ThreadTaskRunnerHandleDeathTest, DestroyedWhereAnotherIsSet) {
  EXPECT_DEATH(
      {
        auto runner = MakeRefCounted<AnyThreadRunner>();
        auto* here = new SequencedTaskRunnerHandle(runner);
        std::thread([&] {
          // This handle occupies the other thread's slot, so when the first handle is deleted here
          // the slot holds a different pointer and the comparison with this fails.
          SequencedTaskRunnerHandle there(runner);
          delete here;
        }).join();
      },
      "GetTlsHandle\\(\\)->Get\\(\\) == this");
  EXPECT_DEATH(
      {
        auto runner = MakeRefCounted<AnyThreadRunner>();
        auto* here = new ThreadTaskRunnerHandle(runner);
        std::thread([&] {
          // Same mismatch for the thread handle. AnyThreadRunner is needed here because the
          // constructor checks RunsTasksInCurrentSequence: ThisThreadRunner would answer false on
          // this second thread and stop before the delete.
          ThreadTaskRunnerHandle there(runner);
          delete here;
        }).join();
      },
      "GetTlsHandle\\(\\)->Get\\(\\) == this");
}

}  // namespace
}  // namespace imbase
