/*
 * Checks that a task posted with a reply runs on the target and its reply on the posting sequence,
 * and where both closures die when they cannot run. Tests that need real execution post to a
 * worker thread and pump the test's own thread until the reply sets a flag. The refusal and drop
 * cases use HoldingTaskRunner, which lets the test decide whether a post is accepted and which
 * thread destroys it. DestructionTracker objects bound into the closures reveal the thread of
 * destruction. The last tests cover posting without a sequenced context and posting null closures.
 */
#include "base/threading/post_task_and_reply_impl.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/run_loop.h"
#include "base/synchronization/lock.h"
#include "base/task_runner_util.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "base/values.h"
#include "tests/base/test/test_task_environment.h"

namespace imbase {
namespace {

using test::TestTaskEnvironment;

// Records, when destroyed, the thread it died on.
class DestructionTracker {
 public:
  explicit DestructionTracker(std::atomic<PlatformThreadId>* died_on)
      : died_on_(died_on) {}
  // The store is atomic because the object may die on a different thread from the one that reads
  // the id.
  ~DestructionTracker() { died_on_->store(PlatformThread::CurrentId()); }

 private:
  std::atomic<PlatformThreadId>* died_on_;
};

// A sequenced runner that keeps what it accepts until the test runs or drops
// it; it runs nothing by itself. Refuses everything when |accept| is false.
class HoldingTaskRunner : public SequencedTaskRunner {
 public:
  explicit HoldingTaskRunner(bool accept) : accept_(accept) {}

  bool PostDelayedTask(const Location& from_here,
                       OnceClosure task,
                       TimeDelta delay) override {
    // A refused task is never stored, so it is not kept beyond the call.
    if (!accept_)
      return false;
    AutoLock lock(lock_);
    tasks_.push_back(std::move(task));
    return true;
  }
  // Nestability and delay make no difference here, since nothing runs by itself; both kinds of
  // post land in the same list.
  bool PostNonNestableDelayedTask(const Location& from_here,
                                  OnceClosure task,
                                  TimeDelta delay) override {
    return PostDelayedTask(from_here, std::move(task), delay);
  }
  bool RunsTasksInCurrentSequence() const override { return false; }

  // Moves the whole list out under the lock, leaving it empty. The closures are then destroyed by
  // the caller, outside the lock and on the caller's thread, which is how a test picks where a
  // dropped task dies.
  std::vector<OnceClosure> TakeTasks() {
    AutoLock lock(lock_);
    return std::move(tasks_);
  }

 private:
  ~HoldingTaskRunner() override = default;

  const bool accept_;
  Lock lock_;
  std::vector<OnceClosure> tasks_;
};

class PostTaskAndReplyTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(worker_.Start()); }
  void TearDown() override { worker_.Stop(); }

  // Runs the test's thread until |*done| turns true.
  void RunUntil(const std::atomic<bool>* done) {
    // The flag is set by a reply that runs on this very thread, so blocking here would never end.
    // Each pass runs what is ready, then yields to give the worker time to post the reply.
    while (!done->load()) {
      env_.RunUntilIdle();
      if (!done->load())
        std::this_thread::yield();
    }
  }

  // System time gives the environment a real pump and leaves its mock pump null, so the
  // fast-forward helpers must not be used in this fixture.
  TestTaskEnvironment env_{TestTaskEnvironment::TimeSource::kSystemTime};
  Thread worker_{"worker"};
};

// The log needs no lock because the reply is expected only after the task has finished. The
// recorded order proves the sequence and the two ids prove the threads.
TEST_F(PostTaskAndReplyTest, TaskOnTargetThenReplyOnPostingSequence) {
  std::vector<std::string> log;  // Touched by one thread at a time, in turn.
  PlatformThreadId task_ran_on = kInvalidThreadId;
  PlatformThreadId reply_ran_on = kInvalidThreadId;
  std::atomic<bool> done{false};
  EXPECT_TRUE(worker_.task_runner()->PostTaskAndReply(
      FROM_HERE,
      BindOnce(
          [](std::vector<std::string>* log, PlatformThreadId* ran_on) {
            log->push_back("task");
            *ran_on = PlatformThread::CurrentId();
          },
          &log, &task_ran_on),
      BindOnce(
          [](std::vector<std::string>* log, PlatformThreadId* ran_on,
             std::atomic<bool>* done) {
            log->push_back("reply");
            *ran_on = PlatformThread::CurrentId();
            done->store(true);
          },
          &log, &reply_ran_on, &done)));
  RunUntil(&done);
  EXPECT_EQ(std::vector<std::string>({"task", "reply"}), log);
  EXPECT_EQ(worker_.GetThreadId(), task_ran_on);
  EXPECT_EQ(PlatformThread::CurrentId(), reply_ran_on);
}

// Owned() ties each tracker to its closure, so a recorded id means the closure's bound state is
// gone. Both ids are read without pumping the thread, so both closures must die before the call
// returns.
TEST_F(PostTaskAndReplyTest, RefusedPostDestroysBothHereUnrun) {
  auto refusing = MakeRefCounted<HoldingTaskRunner>(/*accept=*/false);
  std::atomic<PlatformThreadId> task_died_on{kInvalidThreadId};
  std::atomic<PlatformThreadId> reply_died_on{kInvalidThreadId};
  bool ran = false;
  EXPECT_FALSE(refusing->PostTaskAndReply(
      FROM_HERE,
      BindOnce([](DestructionTracker*, bool* ran) { *ran = true; },
               Owned(new DestructionTracker(&task_died_on)), &ran),
      BindOnce([](DestructionTracker*, bool* ran) { *ran = true; },
               Owned(new DestructionTracker(&reply_died_on)), &ran)));
  // Both closures share this flag, so one check covers the task and the reply.
  EXPECT_FALSE(ran);
  EXPECT_EQ(PlatformThread::CurrentId(), task_died_on.load());
  EXPECT_EQ(PlatformThread::CurrentId(), reply_died_on.load());
}

TEST_F(PostTaskAndReplyTest, TaskDroppedUnrunSendsReplyHomeToDie) {
  auto holding = MakeRefCounted<HoldingTaskRunner>(/*accept=*/true);
  std::atomic<PlatformThreadId> task_died_on{kInvalidThreadId};
  std::atomic<PlatformThreadId> reply_died_on{kInvalidThreadId};
  bool ran = false;
  EXPECT_TRUE(holding->PostTaskAndReply(
      FROM_HERE,
      BindOnce([](DestructionTracker*, bool* ran) { *ran = true; },
               Owned(new DestructionTracker(&task_died_on)), &ran),
      BindOnce([](DestructionTracker*, bool* ran) { *ran = true; },
               Owned(new DestructionTracker(&reply_died_on)), &ran)));

  // The target drops the task on a thread of its own.
  std::thread dropper([&] { holding->TakeTasks(); });
  // The discarded result of TakeTasks() destroys the task on the dropper thread. Joining it first
  // makes the next check certain to come after the drop.
  dropper.join();
  // This thread has not been pumped yet, so a reply sent home is still waiting and its tracker is
  // alive.
  EXPECT_EQ(kInvalidThreadId, reply_died_on.load());

  // The reply, and what the task still held, die on the posting sequence.
  env_.RunUntilIdle();
  EXPECT_FALSE(ran);
  EXPECT_EQ(PlatformThread::CurrentId(), reply_died_on.load());
  EXPECT_EQ(PlatformThread::CurrentId(), task_died_on.load());
}

TEST_F(PostTaskAndReplyTest, WithResultHandsTheValueToTheReply) {
  std::atomic<bool> done{false};
  std::string got;
  PlatformThreadId reply_ran_on = kInvalidThreadId;
  EXPECT_TRUE(PostTaskAndReplyWithResult(
      worker_.task_runner().get(), FROM_HERE, BindOnce([] {
        // The value is built inside the task, so finding the worker's name in it later shows that
        // it was made there and carried across to the reply.
        Value digest(Value::Type::kDict);
        digest.SetStringKey("md5", PlatformThread::GetName());
        return digest;
      }),
      BindOnce(
          [](std::string* got, PlatformThreadId* ran_on,
             std::atomic<bool>* done, const Value& digest) {
            *got = *digest.FindStringKey("md5");
            *ran_on = PlatformThread::CurrentId();
            done->store(true);
          },
          &got, &reply_ran_on, &done)));
  RunUntil(&done);
  EXPECT_EQ("worker", got);
  EXPECT_EQ(PlatformThread::CurrentId(), reply_ran_on);

  // A plain type, and a move-only one.
  done = false;
  int number = 0;
  PostTaskAndReplyWithResult(
      worker_.task_runner().get(), FROM_HERE, BindOnce([] { return 42; }),
      BindOnce(
          [](int* number, std::atomic<bool>* done, int value) {
            *number = value;
            done->store(true);
          },
          &number, &done));
  RunUntil(&done);
  EXPECT_EQ(42, number);

  // Without this reset RunUntil() would return at once and the number would still be 42 from the
  // previous case instead of 7.
  done = false;
  PostTaskAndReplyWithResult(
      worker_.task_runner().get(), FROM_HERE,
      BindOnce([] { return std::make_unique<int>(7); }),
      BindOnce(
          [](int* number, std::atomic<bool>* done, std::unique_ptr<int> value) {
            *number = *value;
            done->store(true);
          },
          &number, &done));
  RunUntil(&done);
  EXPECT_EQ(7, number);
}

TEST_F(PostTaskAndReplyTest, WithResultNeverRepliesWhenTheTaskNeverRuns) {
  auto holding = MakeRefCounted<HoldingTaskRunner>(/*accept=*/true);
  bool replied = false;
  // True says only that the post was accepted; it does not promise a reply.
  EXPECT_TRUE(PostTaskAndReplyWithResult(
      holding.get(), FROM_HERE, BindOnce([] { return 1; }),
      BindOnce([](bool* replied, int) { *replied = true; }, &replied)));
  std::thread dropper([&] { holding->TakeTasks(); });
  dropper.join();
  // Gives anything sent back to this thread its chance to run, so the check below is not passing
  // merely because it came too early.
  env_.RunUntilIdle();
  EXPECT_FALSE(replied);
}

// A plain TEST without an environment, so this thread has no sequenced context. With an accepted
// post both sides of the checked condition are false, and the process stops.
TEST(PostTaskAndReplyDeathTest, SucceedingPostWithoutSequencedContextStops) {
  auto holding = MakeRefCounted<HoldingTaskRunner>(/*accept=*/true);
  EXPECT_DEATH(
      holding->PostTaskAndReply(FROM_HERE, BindOnce([] {}), BindOnce([] {})),
      "Check failed: has_sequenced_context \\|\\| "
      "!post_task_success\\. ");
}

// The same missing context is tolerated here: the post fails, so the second half of the condition
// holds and the call just returns false.
TEST(PostTaskAndReplyWithoutContextTest,
     RefusedPostWithoutSequencedContextIsAllowed) {
  auto refusing = MakeRefCounted<HoldingTaskRunner>(/*accept=*/false);
  EXPECT_FALSE(
      refusing->PostTaskAndReply(FROM_HERE, BindOnce([] {}), BindOnce([] {})));
}

// The environment supplies a sequenced context, so the missing closure is the only thing left to
// trip a check. Each message names the argument that was null.
TEST(PostTaskAndReplyDeathTest, NullTaskOrReplyStops) {
  TestTaskEnvironment env;
  auto holding = MakeRefCounted<HoldingTaskRunner>(/*accept=*/true);
  EXPECT_DEATH(
      holding->PostTaskAndReply(FROM_HERE, OnceClosure(), BindOnce([] {})),
      "Check failed: task\\. ");
  EXPECT_DEATH(
      holding->PostTaskAndReply(FROM_HERE, BindOnce([] {}), OnceClosure()),
      "Check failed: reply\\. ");
}

}  // namespace
}  // namespace imbase
