/*
 * Checks how a task executor is tied to the current thread, how it answers requests for runners
 * from a single one, and how nested scopes around task posting behave. A SimpleTaskExecutor
 * registers itself for its thread when built and puts the previous one back when destroyed, so
 * nested executors must end in reverse order. Queued tasks run when a test calls RunUntilIdle on
 * the controller.
 */
#include "base/task/simple_task_executor.h"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/task/common/scoped_defer_task_posting.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "tests/base/task/sequence_manager/fake_thread_controller.h"

namespace imbase {
namespace {

class SimpleTaskExecutorTest
    : public testing::Test,
      public sequence_manager::test::SequenceManagerTestBase {};

TEST_F(SimpleTaskExecutorTest, RegisteredForItsThreadAndServesFromItsQueue) {
  EXPECT_EQ(nullptr, GetTaskExecutorForCurrentThread());
  auto queue = CreateQueue("default_tq");
  {
    SimpleTaskExecutor executor(manager_.get(), queue->task_runner());
    EXPECT_EQ(&executor, GetTaskExecutorForCurrentThread());
    // Starts non-null, so that the check below proves the other thread really read null.
    TaskExecutor* other_thread_executor = &executor;
    std::thread([&] {
      other_thread_executor = GetTaskExecutorForCurrentThread();
    }).join();
    EXPECT_EQ(nullptr, other_thread_executor);

    // The traits and the DEDICATED mode make no difference: these three calls give back the runner
    // passed to the constructor.
    EXPECT_EQ(queue->task_runner(), executor.CreateTaskRunner(TaskTraits()));
    EXPECT_EQ(queue->task_runner(),
              executor.CreateSequencedTaskRunner(TaskTraits()));
    EXPECT_EQ(queue->task_runner(),
              executor.CreateSingleThreadTaskRunner(
                  TaskTraits(), SingleThreadTaskRunnerThreadMode::DEDICATED));

    int ran = 0;
    EXPECT_TRUE(executor.PostDelayedTask(
        FROM_HERE, TaskTraits(), BindOnce([](int* ran) { (*ran)++; }, &ran),
        TimeDelta()));
    EXPECT_EQ(1, controller_->RunUntilIdle());
    EXPECT_EQ(1, ran);

    // Outside a task the continuation runner is the manager's null one;
    // inside, the runner of the running task.
    EXPECT_FALSE(executor.GetContinuationTaskRunner());
    // A raw pointer is enough, since it is only compared and |queue| keeps the runner alive.
    SequencedTaskRunner* seen = nullptr;
    queue->task_runner()->PostTask(
        FROM_HERE,
        BindOnce(
            [](SimpleTaskExecutor* executor, SequencedTaskRunner** seen) {
              *seen = executor->GetContinuationTaskRunner().get();
            },
            &executor, &seen));
    controller_->RunUntilIdle();
    EXPECT_EQ(queue->task_runner().get(), seen);
  }
  EXPECT_EQ(nullptr, GetTaskExecutorForCurrentThread());
}

TEST_F(SimpleTaskExecutorTest, ExecutorsNestAndRestore) {
  auto q1 = CreateQueue("q1");
  auto q2 = CreateQueue("q2");
  // Held by pointer so that the test can destroy it at a chosen point, after |inner| has gone.
  auto outer =
      std::make_unique<SimpleTaskExecutor>(manager_.get(), q1->task_runner());
  {
    SimpleTaskExecutor inner(nullptr, q2->task_runner());
    EXPECT_EQ(&inner, GetTaskExecutorForCurrentThread());
    // Without a sequence manager the continuation is its own runner.
    EXPECT_EQ(q2->task_runner().get(), inner.GetContinuationTaskRunner().get());
  }
  // Destroying |inner| restored |outer| instead of clearing the registration; only the end of
  // |outer| leaves null.
  EXPECT_EQ(outer.get(), GetTaskExecutorForCurrentThread());
  outer.reset();
  EXPECT_EQ(nullptr, GetTaskExecutorForCurrentThread());
}

TEST(TaskExecutorRegistrationDeathTest, ReplacingAnotherExecutorDies) {
  // The smallest concrete executor. Only its address matters to the registration, so it takes no
  // tasks and hands out null runners.
  class NullExecutor : public TaskExecutor {
   public:
    bool PostDelayedTask(const Location&,
                         const TaskTraits&,
                         OnceClosure,
                         TimeDelta) override {
      return false;
    }
    scoped_refptr<TaskRunner> CreateTaskRunner(const TaskTraits&) override {
      return nullptr;
    }
    scoped_refptr<SequencedTaskRunner> CreateSequencedTaskRunner(
        const TaskTraits&) override {
      return nullptr;
    }
    scoped_refptr<SingleThreadTaskRunner> CreateSingleThreadTaskRunner(
        const TaskTraits&,
        SingleThreadTaskRunnerThreadMode) override {
      return nullptr;
    }
    const scoped_refptr<SequencedTaskRunner>& GetContinuationTaskRunner()
        override {
      return runner_;
    }

   private:
    // Stays null; it exists because GetContinuationTaskRunner returns a reference and needs an
    // object that outlives the call.
    scoped_refptr<SequencedTaskRunner> runner_;
  };
  NullExecutor a, b;
  SetTaskExecutorForCurrentThread(&a);
  SetTaskExecutorForCurrentThread(&a);  // itself: allowed
  // Registration accepts null, any executor when none is set, or the one already set. |b| is none
  // of these while |a| is registered.
  EXPECT_DEATH(SetTaskExecutorForCurrentThread(&b),
               "Check failed: !task_executor \\|\\| "
               "!GetTLSForCurrentTaskExecutor\\(\\)->Get\\(\\) \\|\\| "
               "GetTLSForCurrentTaskExecutor\\(\\)->Get\\(\\) == "
               "task_executor. ");
  // |a| is a local, so its registration has to be cleared before the test returns.
  SetTaskExecutorForCurrentThread(nullptr);
}

TEST(ScopedDeferTaskPostingTest, OnlyOutermostScopeIsStored) {
  EXPECT_EQ(nullptr, ScopedDeferTaskPosting::Get());
  {
    ScopedDeferTaskPosting outer;
    EXPECT_EQ(&outer, ScopedDeferTaskPosting::Get());
    {
      // |inner| finds a scope already stored and leaves it. Its end must not clear the slot
      // either, since |outer| still covers the code that follows.
      ScopedDeferTaskPosting inner;
      EXPECT_EQ(&outer, ScopedDeferTaskPosting::Get());
    }
    EXPECT_EQ(&outer, ScopedDeferTaskPosting::Get());
  }
  EXPECT_EQ(nullptr, ScopedDeferTaskPosting::Get());
}

TEST(ScopedDeferTaskPostingTest, SetRefusesASecondScope) {
  ScopedDeferTaskPosting first;
  ScopedDeferTaskPosting second;  // nested: not stored
  EXPECT_FALSE(ScopedDeferTaskPosting::Set(&second));
  EXPECT_EQ(&first, ScopedDeferTaskPosting::Get());
  // Null is accepted even while a scope is stored, and empties the slot.
  EXPECT_TRUE(ScopedDeferTaskPosting::Set(nullptr));
  EXPECT_EQ(nullptr, ScopedDeferTaskPosting::Get());
  // Puts the slot back as it was before the two scopes are destroyed.
  EXPECT_TRUE(ScopedDeferTaskPosting::Set(&first));
}

// A queue's runner opens a scope around every post.
TEST_F(SimpleTaskExecutorTest, PostsRunInsideADeferScope) {
  auto queue = CreateQueue();
  EXPECT_EQ(nullptr, ScopedDeferTaskPosting::Get());
  queue->task_runner()->PostTask(FROM_HERE, BindOnce([] {}));
  // The slot is empty again, so the scope opened for the post does not outlast the call.
  EXPECT_EQ(nullptr, ScopedDeferTaskPosting::Get());
  controller_->RunUntilIdle();
}

}  // namespace
}  // namespace imbase
