/*
 * Checks that work queues grouped into numbered sets are ordered by their front task, so that the
 * oldest queue of a set can be found, and that an observer hears when a set gains its first entry
 * or loses its last. Tests push tasks with explicit enqueue orders, then take, cancel or remove
 * them and read back the oldest queue, the heap handles and the recorded events. An empty queue
 * belongs to its set but has no heap entry, so its handle is valid only while it holds tasks and
 * is assigned to a set.
 */
#include "base/task/sequence_manager/work_queue_sets.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/memory/weak_ptr.h"
#include "base/task/sequence_manager/work_queue.h"

namespace imbase {
namespace sequence_manager {
namespace internal {
namespace {

void Nop() {}

// Receiver for tasks bound through a weak pointer. Invalidate turns those tasks into cancelled
// ones while the object itself stays alive.
class Target {
 public:
  void Run() {}
  WeakPtr<Target> GetWeakPtr() { return factory_.GetWeakPtr(); }
  void Invalidate() { factory_.InvalidateWeakPtrs(); }

 private:
  WeakPtrFactory<Target> factory_{this};
};

// Both kinds of event go into one list, so tests can check their order and number as well as the
// set index.
class RecordingObserver : public WorkQueueSets::Observer {
 public:
  void WorkQueueSetBecameEmpty(size_t set_index) override {
    events.push_back("empty " + std::to_string(set_index));
  }
  void WorkQueueSetBecameNonEmpty(size_t set_index) override {
    events.push_back("non-empty " + std::to_string(set_index));
  }
  std::vector<std::string> events;
};

// Work queues without a task queue: only delayed-type queues, which never
// reload from a task queue, can live without one.
class WorkQueueSetsTest : public testing::Test {
 protected:
  // |observer_| is declared before |sets_|, so the address passed here is valid for the whole life
  // of the sets. With default settings Random() gives 0, which the random choice test relies on.
  WorkQueueSetsTest()
      : sets_("test", &observer_, SequenceManager::Settings()) {}

  ~WorkQueueSetsTest() override {
    for (auto& queue : queues_) {
      // A test may have removed this queue already, which leaves its work_queue_sets() null. The
      // others are taken out before |queues_| and |sets_| are destroyed.
      if (queue->work_queue_sets())
        sets_.RemoveQueue(queue.get());
    }
  }

  // The returned pointer stays valid as more queues are added, since the vector holds owning
  // pointers and growing it does not move the queues.
  WorkQueue* NewQueue(size_t set_index) {
    queues_.push_back(std::make_unique<WorkQueue>(
        nullptr, "wq", TaskQueueImpl::WorkQueueType::kDelayed));
    sets_.AddQueue(queues_.back().get(), set_index);
    return queues_.back().get();
  }

  static Task MakeTask(uint64_t order, OnceClosure callback = BindOnce(&Nop)) {
    // Both order arguments below get the same value, so a test has one number to follow for each
    // task.
    internal::PostedTask posted(nullptr, std::move(callback), FROM_HERE);
    return Task(std::move(posted), TimeTicks(),
                EnqueueOrder::FromIntForTesting(order),
                EnqueueOrder::FromIntForTesting(order));
  }

  static void Push(WorkQueue* queue, std::vector<uint64_t> orders) {
    // The pusher is gone when Push returns, before a test reads the sets. |orders| must rise, and
    // its first value must be above that of the task at the back of the queue.
    WorkQueue::TaskPusher pusher(queue->CreateTaskPusher());
    for (uint64_t order : orders) {
      Task task = MakeTask(order);
      pusher.Push(&task);
    }
  }

  static uint64_t FrontOrder(WorkQueue* queue) {
    EnqueueOrder order;
    EXPECT_TRUE(queue->GetFrontTaskEnqueueOrder(&order));
    return order;
  }

  RecordingObserver observer_;
  WorkQueueSets sets_;
  std::vector<std::unique_ptr<WorkQueue>> queues_;
};

TEST_F(WorkQueueSetsTest, EmptyQueueIsAssignedButNotInserted) {
  WorkQueue* queue = NewQueue(4);
  EXPECT_EQ(&sets_, queue->work_queue_sets());
  EXPECT_EQ(4u, queue->work_queue_set_index());
  EXPECT_FALSE(queue->heap_handle().IsValid());
  EXPECT_TRUE(observer_.events.empty());
  EXPECT_EQ(nullptr, sets_.GetOldestQueueInSet(4));
  EXPECT_TRUE(sets_.ContainsWorkQueueForTest(queue));

  // The first batch inserts it once and reports the priority non-empty.
  Push(queue, {5, 6, 7});
  EXPECT_EQ(std::vector<std::string>({"non-empty 4"}), observer_.events);
  EXPECT_TRUE(queue->heap_handle().IsValid());
  EXPECT_EQ(queue, sets_.GetOldestQueueInSet(4));
}

TEST_F(WorkQueueSetsTest, OldestFrontTaskWins) {
  WorkQueue* a = NewQueue(4);
  WorkQueue* b = NewQueue(4);
  Push(a, {10, 12});
  Push(b, {11});
  EnqueueOrder order;
  EXPECT_EQ(a, sets_.GetOldestQueueAndEnqueueOrderInSet(4, &order));
  EXPECT_EQ(10u, order);
  // Taking 10 leaves 12 at the front of |a|, behind the 11 in |b|, so the oldest queue changes
  // without a push.
  a->TakeTaskFromWorkQueue();
  EXPECT_EQ(b, sets_.GetOldestQueueAndEnqueueOrderInSet(4, &order));
  EXPECT_EQ(11u, order);
}

// A queue alone in its set is re-keyed after each take; a second queue
// joining later is still ordered against the up-to-date key.
TEST_F(WorkQueueSetsTest, LoneQueueKeyFollowsItsFront) {
  WorkQueue* a = NewQueue(4);
  Push(a, {10, 12, 14});
  EnqueueOrder order;
  a->TakeTaskFromWorkQueue();
  EXPECT_EQ(a, sets_.GetOldestQueueAndEnqueueOrderInSet(4, &order));
  EXPECT_EQ(12u, order);
  // Index 0 is the top of the heap, the only place for a single entry.
  EXPECT_EQ(0u, a->heap_handle().index());

  WorkQueue* b = NewQueue(4);
  Push(b, {13});
  EXPECT_EQ(a, sets_.GetOldestQueueAndEnqueueOrderInSet(4, &order));
  EXPECT_EQ(12u, order);
  // |a| moves on to 14, so |b| with 13 is the oldest. Once |b| is empty, |a| is alone again with
  // 14.
  a->TakeTaskFromWorkQueue();
  EXPECT_EQ(b, sets_.GetOldestQueueAndEnqueueOrderInSet(4, &order));
  EXPECT_EQ(13u, order);
  b->TakeTaskFromWorkQueue();
  EXPECT_EQ(a, sets_.GetOldestQueueAndEnqueueOrderInSet(4, &order));
  EXPECT_EQ(14u, order);
}

TEST_F(WorkQueueSetsTest, TakingLastTaskReportsEmptyOnce) {
  WorkQueue* a = NewQueue(3);
  WorkQueue* b = NewQueue(3);
  Push(a, {2});
  Push(b, {3});
  // |b| still holds a task, so the set is not empty and no event is sent. Nor was one sent when
  // |b| got its first task, as |a| had already made the set non-empty.
  a->TakeTaskFromWorkQueue();
  EXPECT_FALSE(a->heap_handle().IsValid());
  EXPECT_EQ(std::vector<std::string>({"non-empty 3"}), observer_.events);
  b->TakeTaskFromWorkQueue();
  EXPECT_EQ(std::vector<std::string>({"non-empty 3", "empty 3"}),
            observer_.events);
  EXPECT_EQ(nullptr, sets_.GetOldestQueueInSet(3));
}

TEST_F(WorkQueueSetsTest, NonNestableTaskToFrontRekeysOrInserts) {
  WorkQueue* a = NewQueue(4);
  WorkQueue* b = NewQueue(4);
  Push(a, {5, 8});
  Push(b, {6});
  Task taken = a->TakeTaskFromWorkQueue();  // order 5
  EXPECT_EQ(b, sets_.GetOldestQueueInSet(4));

  internal::PostedTask posted(nullptr, BindOnce(&Nop), FROM_HERE, TimeDelta(),
                              Nestable::kNonNestable);
  Task deferred(std::move(posted), TimeTicks(),
                EnqueueOrder::FromIntForTesting(5),
                EnqueueOrder::FromIntForTesting(5));
  // Order 5 goes back in front of 8, so the key of |a| drops from 8 to 5 and passes the 6 in |b|.
  a->PushNonNestableTaskToFront(std::move(deferred));
  EXPECT_EQ(5u, FrontOrder(a));
  EXPECT_EQ(a, sets_.GetOldestQueueInSet(4));

  // Into an empty queue it inserts the entry.
  WorkQueue* c = NewQueue(4);
  internal::PostedTask posted2(nullptr, BindOnce(&Nop), FROM_HERE, TimeDelta(),
                               Nestable::kNonNestable);
  Task deferred2(std::move(posted2), TimeTicks(),
                 EnqueueOrder::FromIntForTesting(3),
                 EnqueueOrder::FromIntForTesting(3));
  // Order 3 is below the 5 in |a| and the 6 in |b|, so the new entry also has to reach the top of
  // the heap.
  c->PushNonNestableTaskToFront(std::move(deferred2));
  EXPECT_TRUE(c->heap_handle().IsValid());
  EXPECT_EQ(c, sets_.GetOldestQueueInSet(4));
}

TEST_F(WorkQueueSetsTest, CancelledTasksSweptFromFrontOnly) {
  WorkQueue* queue = NewQueue(4);
  WorkQueue* other = NewQueue(4);
  Target target;
  Target live;
  {
    WorkQueue::TaskPusher pusher(queue->CreateTaskPusher());
    for (uint64_t order : {2, 3, 4}) {
      Task task = MakeTask(order, BindOnce(&Target::Run, target.GetWeakPtr()));
      pusher.Push(&task);
    }
    Task task = MakeTask(5, BindOnce(&Target::Run, live.GetWeakPtr()));
    pusher.Push(&task);
    Task behind = MakeTask(7, BindOnce(&Target::Run, target.GetWeakPtr()));
    pusher.Push(&behind);
  }
  // Order 6 lies between the live 5 and the cancelled 7, so a sweep that went past 5 would make
  // |other| the oldest.
  Push(other, {6});
  target.Invalidate();

  // The sweep drops 2, 3 and 4 and stops at the live 5. The result tells whether anything was
  // removed, so the second sweep below gives false although 7 is cancelled too.
  EXPECT_TRUE(queue->RemoveAllCanceledTasksFromFront());
  EXPECT_EQ(5u, FrontOrder(queue));
  EXPECT_EQ(2u, queue->Size());  // the cancelled task behind stays
  EXPECT_EQ(queue, sets_.GetOldestQueueInSet(4));
  EXPECT_FALSE(queue->RemoveAllCanceledTasksFromFront());
}

TEST_F(WorkQueueSetsTest, SweepThatEmptiesQueueRemovesEntry) {
  WorkQueue* queue = NewQueue(2);
  Target target;
  {
    WorkQueue::TaskPusher pusher(queue->CreateTaskPusher());
    Task task = MakeTask(2, BindOnce(&Target::Run, target.GetWeakPtr()));
    pusher.Push(&task);
  }
  target.Invalidate();
  // Sweeping away the only task has to drop the heap entry and report the set empty, just as
  // taking the last task does.
  EXPECT_TRUE(queue->RemoveAllCanceledTasksFromFront());
  EXPECT_TRUE(queue->Empty());
  EXPECT_FALSE(queue->heap_handle().IsValid());
  EXPECT_EQ(std::vector<std::string>({"non-empty 2", "empty 2"}),
            observer_.events);
}

TEST_F(WorkQueueSetsTest, RemoveQueueUnassignsAndReports) {
  WorkQueue* queue = NewQueue(5);
  Push(queue, {2});
  // The queue still holds its task, so here it is leaving the set, not running out of tasks, that
  // causes the empty event.
  sets_.RemoveQueue(queue);
  EXPECT_EQ(nullptr, queue->work_queue_sets());
  EXPECT_FALSE(queue->heap_handle().IsValid());
  EXPECT_EQ(std::vector<std::string>({"non-empty 5", "empty 5"}),
            observer_.events);
  EXPECT_FALSE(sets_.ContainsWorkQueueForTest(queue));
  // An unassigned queue does not sweep.
  EXPECT_FALSE(queue->RemoveAllCanceledTasksFromFront());
}

TEST_F(WorkQueueSetsTest, CollectSkippedOverLowerPriorityTasks) {
  WorkQueue* urgent = NewQueue(2);
  WorkQueue* lower = NewQueue(5);
  WorkQueue* higher = NewQueue(1);
  Push(lower, {3, 4, 9});
  Push(higher, {2});
  Push(urgent, {6});
  std::vector<const Task*> skipped;
  // Tasks 3 and 4 in set 5 are older than the urgent 6 and were passed over; 9 is newer. The 2 in
  // set 1 is older as well, but a lower index means higher priority, so it does not count.
  sets_.CollectSkippedOverLowerPriorityTasks(urgent, &skipped);
  ASSERT_EQ(2u, skipped.size());
  EXPECT_EQ(3u, skipped[0]->enqueue_order());
  EXPECT_EQ(4u, skipped[1]->enqueue_order());
}

TEST(WorkQueueSetsRandomTest, SeedZeroAlwaysPicksFirstPosition) {
  RecordingObserver observer;
  WorkQueueSets sets("test", &observer, SequenceManager::Settings());
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(0u, sets.Random());

  SequenceManager::Settings seeded;
  seeded.random_selection_seed = 1;
  WorkQueueSets seeded_sets("test", &observer, seeded);
  uint64_t first = seeded_sets.Random();
  // With seed 1 the state moves on at each call, so two draws in a row differ.
  EXPECT_NE(0u, first);
  EXPECT_NE(first, seeded_sets.Random());
}

TEST_F(WorkQueueSetsTest, RandomChoiceWithSeedZeroIsHeapTop) {
  WorkQueue* a = NewQueue(4);
  WorkQueue* b = NewQueue(4);
  Push(a, {3});
  Push(b, {2});
  EnqueueOrder order;
  // A random value of 0 picks the top of the heap, which is |b| with order 2, although |a| was
  // added first.
  EXPECT_EQ(b, sets_.GetRandomQueueAndEnqueueOrderInSet(4, &order));
  EXPECT_EQ(2u, order);
  EXPECT_EQ(b, sets_.GetRandomQueueInSet(4));
  EXPECT_EQ(nullptr, sets_.GetRandomQueueInSet(3));
}

TEST_F(WorkQueueSetsTest, PushOutOfOrderDies) {
  WorkQueue* queue = NewQueue(4);
  Push(queue, {5});
  // The front task stands for its whole queue only while orders rise towards the back. The check
  // is strict, so a second 5 would fail as well.
  EXPECT_DEATH(Push(queue, {4}),
               "Check failed: work_queue_->tasks_.empty\\(\\) \\|\\| "
               "work_queue_->tasks_.back\\(\\).enqueue_order\\(\\) < "
               "task->enqueue_order\\(\\). ");
}

}  // namespace
}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
