/*
 * Checks how a task runner turns its convenience calls into the two virtual post methods, and how
 * it is destroyed once the last reference goes. Neither fake runner executes anything by itself.
 * RecordingRunner stores accepted posts so that a test can inspect them and run the closures by
 * hand, while DeferringRunner refuses posts and only notes that it should be deleted.
 */
#include "base/task_runner.h"

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/sequenced_task_runner.h"
#include "base/single_thread_task_runner.h"
#include "base/threading/platform_thread.h"

namespace imbase {
namespace {

// Keeps what it is given, or refuses it.
class RecordingRunner : public SequencedTaskRunner {
 public:
  // One accepted post. The nestable flag is set by whichever virtual method received the post, so
  // it shows the route taken.
  struct Post {
    OnceClosure task;
    TimeDelta delay;
    bool nestable;
  };

  explicit RecordingRunner(bool accept,
                           PlatformThreadId* destroyed_on = nullptr)
      : accept_(accept), destroyed_on_(destroyed_on) {}

  bool PostDelayedTask(const Location&,
                       OnceClosure task,
                       TimeDelta delay) override {
    if (!accept_)
      return false;
    posts.push_back({std::move(task), delay, true});
    return true;
  }
  bool PostNonNestableDelayedTask(const Location&,
                                  OnceClosure task,
                                  TimeDelta delay) override {
    if (!accept_)
      return false;
    posts.push_back({std::move(task), delay, false});
    return true;
  }
  bool RunsTasksInCurrentSequence() const override { return true; }

  std::vector<Post> posts;

 private:
  // Writes through the pointer during destruction, so the thread id it points to must outlive the
  // last reference.
  ~RecordingRunner() override {
    if (destroyed_on_)
      *destroyed_on_ = PlatformThread::CurrentId();
  }

  const bool accept_;
  PlatformThreadId* destroyed_on_;
};

TEST(TaskRunnerTest, PostTaskUsesZeroDelayAndForwardsTheAnswer) {
  auto accepting = MakeRefCounted<RecordingRunner>(true);
  EXPECT_TRUE(accepting->PostTask(FROM_HERE, BindOnce([] {})));
  ASSERT_EQ(1u, accepting->posts.size());
  EXPECT_TRUE(accepting->posts[0].delay.is_zero());
  EXPECT_TRUE(accepting->posts[0].nestable);

  EXPECT_TRUE(accepting->PostNonNestableTask(FROM_HERE, BindOnce([] {})));
  ASSERT_EQ(2u, accepting->posts.size());
  EXPECT_TRUE(accepting->posts[1].delay.is_zero());
  EXPECT_FALSE(accepting->posts[1].nestable);

  auto refusing = MakeRefCounted<RecordingRunner>(false);
  EXPECT_FALSE(refusing->PostTask(FROM_HERE, BindOnce([] {})));
}

// Reports its destruction through a flag owned by the test, which must therefore outlive the
// object.
struct Deletable {
  explicit Deletable(bool* deleted) : deleted(deleted) {}
  ~Deletable() { *deleted = true; }
  bool* deleted;
};

TEST(TaskRunnerTest, DeleteSoonDeletesWhenTheTaskRuns) {
  auto runner = MakeRefCounted<RecordingRunner>(true);
  bool deleted = false;
  EXPECT_TRUE(runner->DeleteSoon(FROM_HERE, new Deletable(&deleted)));
  EXPECT_FALSE(deleted);
  ASSERT_EQ(1u, runner->posts.size());
  EXPECT_FALSE(runner->posts[0].nestable);
  // Running consumes the closure but leaves its entry in the vector, so the later posts are found
  // at indexes 1 and 2.
  std::move(runner->posts[0].task).Run();
  EXPECT_TRUE(deleted);

  bool deleted_unique = false;
  EXPECT_TRUE(runner->DeleteSoon(FROM_HERE,
                                 std::make_unique<Deletable>(&deleted_unique)));
  std::move(runner->posts[1].task).Run();
  EXPECT_TRUE(deleted_unique);

  // Null is allowed and does nothing.
  EXPECT_TRUE(runner->DeleteSoon(FROM_HERE, static_cast<Deletable*>(nullptr)));
  std::move(runner->posts[2].task).Run();
}

// After a refused post the raw pointer still belongs to the caller, so the test has to delete the
// object itself.
TEST(TaskRunnerTest, RefusedDeleteSoonLeavesObjectAlive) {
  auto runner = MakeRefCounted<RecordingRunner>(false);
  bool deleted = false;
  Deletable* object = new Deletable(&deleted);
  EXPECT_FALSE(runner->DeleteSoon(FROM_HERE, object));
  EXPECT_FALSE(deleted);
  delete object;
}

TEST(TaskRunnerTest, DefaultOnDestructDeletesOnReleasingThread) {
  PlatformThreadId destroyed_on = kInvalidThreadId;
  auto runner = MakeRefCounted<RecordingRunner>(true, &destroyed_on);
  PlatformThreadId releasing_thread = kInvalidThreadId;
  // Moving the runner into the closure hands over the only reference. The join comes before the
  // ids are read, so plain variables are enough.
  std::thread([&, moved = std::move(runner)]() mutable {
    releasing_thread = PlatformThread::CurrentId();
    moved = nullptr;
  }).join();
  // Both ids start out invalid, so this rules out the next comparison passing on two untouched
  // values.
  EXPECT_NE(kInvalidThreadId, releasing_thread);
  EXPECT_EQ(releasing_thread, destroyed_on);
}

// A runner may redirect its own deletion.
class DeferringRunner : public SingleThreadTaskRunner {
 public:
  explicit DeferringRunner(std::vector<const DeferringRunner*>* pending)
      : pending_(pending) {}
  bool PostDelayedTask(const Location&, OnceClosure, TimeDelta) override {
    return false;
  }
  bool PostNonNestableDelayedTask(const Location&,
                                  OnceClosure,
                                  TimeDelta) override {
    return false;
  }
  bool RunsTasksInCurrentSequence() const override { return true; }

  // Being a member, it can reach the private destructor on the test's behalf.
  static void Destroy(const DeferringRunner* runner) { delete runner; }

 private:
  ~DeferringRunner() override = default;
  // Leaves the object alive with no references; whoever holds the pending list must pass it to
  // Destroy().
  void OnDestruct() const override { pending_->push_back(this); }
  std::vector<const DeferringRunner*>* pending_;
};

TEST(TaskRunnerTest, OnDestructOverrideControlsDeletion) {
  std::vector<const DeferringRunner*> pending;
  {
    auto runner = MakeRefCounted<DeferringRunner>(&pending);
    EXPECT_TRUE(runner->BelongsToCurrentThread());
  }
  // Leaving the block dropped the only reference, yet the object still exists and has been queued
  // exactly once.
  ASSERT_EQ(1u, pending.size());
  DeferringRunner::Destroy(pending[0]);
}

}  // namespace
}  // namespace imbase
