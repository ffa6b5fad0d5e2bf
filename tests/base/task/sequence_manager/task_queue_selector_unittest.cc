/*
 * Checks which work queue the selector serves next: by priority with a limit on starvation, by age
 * within a priority, and by a balance between delayed and immediate work. The harness files work
 * queues in the selector's sets, fills them with tasks of chosen enqueue orders, and then selects
 * and takes one task at a time. Every pick that takes a task changes the counts behind the next
 * choice, so expected results are whole sequences of picks. The small priority queue that keeps
 * the priorities sorted is also tested alone.
 */
#include "base/task/sequence_manager/task_queue_selector.h"

#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/task/sequence_manager/work_queue.h"

namespace imbase {
namespace sequence_manager {
namespace internal {
namespace {

void Nop() {}

// Opens the selector's work queue sets to the harness and binds the selector to the current
// thread, where the tests run.
class TestSelector : public TaskQueueSelector {
 public:
  explicit TestSelector(const SequenceManager::Settings& settings)
      : TaskQueueSelector(AssociatedThreadId::CreateBound(), settings) {}

  using TaskQueueSelector::delayed_work_queue_sets;
  using TaskQueueSelector::immediate_starvation_count;
  using TaskQueueSelector::immediate_work_queue_sets;
};

// Drives the selector with work queues filed directly at chosen priorities.
class SelectorHarness {
 public:
  SelectorHarness() : selector_(settings_) {}

  // The queues are destroyed before the selector because they are declared after it. Unfiling them
  // first keeps the sets from holding pointers to dead queues; a queue that is in no set is
  // skipped.
  ~SelectorHarness() {
    for (auto& entry : queues_) {
      if (entry.queue->work_queue_sets())
        entry.queue->work_queue_sets()->RemoveQueue(entry.queue.get());
    }
  }

  // Creates a queue without an owning task queue. The flag picks the name and the set it is filed
  // in, and the set decides how the selector treats it. Tasks are pushed in the given sequence, so
  // the first order becomes the front.
  WorkQueue* AddQueue(bool immediate,
                      size_t priority,
                      std::vector<uint64_t> orders) {
    auto queue = std::make_unique<WorkQueue>(
        nullptr, immediate ? "immediate" : "delayed",
        TaskQueueImpl::WorkQueueType::kDelayed);
    WorkQueueSets* sets = immediate ? selector_.immediate_work_queue_sets()
                                    : selector_.delayed_work_queue_sets();
    sets->AddQueue(queue.get(), priority);
    {
      // The inner block ends the pusher before the queue is handed to the test.
      WorkQueue::TaskPusher pusher(queue->CreateTaskPusher());
      for (uint64_t order : orders) {
        Task task(internal::PostedTask(nullptr, BindOnce(&Nop), FROM_HERE),
                  TimeTicks(), EnqueueOrder::FromIntForTesting(order),
                  EnqueueOrder::FromIntForTesting(order));
        pusher.Push(&task);
      }
    }
    // Stays valid when the vector grows, because only the owning pointer moves and not the queue
    // itself.
    WorkQueue* raw = queue.get();
    queues_.push_back({std::move(queue), priority, immediate});
    return raw;
  }

  struct Pick {
    WorkQueue* queue;
    uint64_t order;
  };

  // Selects and takes the chosen front task; null queue when none.
  Pick SelectAndTake() {
    WorkQueue* queue = selector_.SelectWorkQueueToService();
    if (!queue)
      return {nullptr, 0};
    // The front task has to be removed, since the next pick compares the new front and would
    // otherwise see the same task again.
    Task task = queue->TakeTaskFromWorkQueue();
    return {queue, task.enqueue_order()};
  }

  // A queue's priority is the index of the set it is filed in. The argument must not be null, so
  // callers need enough tasks for every pick.
  size_t PriorityOf(WorkQueue* queue) const {
    return queue->work_queue_set_index();
  }

  struct Entry {
    std::unique_ptr<WorkQueue> queue;
    size_t priority;
    bool immediate;
  };

  // Declared before selector_, whose constructor reads it.
  SequenceManager::Settings settings_;
  TestSelector selector_;
  std::vector<Entry> queues_;
};

class TaskQueueSelectorTest : public testing::Test, public SelectorHarness {};

// Returns consecutive orders, for example 2 to 101 for Range(2, 100). The tests begin at 2 because
// orders 0 and 1 are reserved.
std::vector<uint64_t> Range(uint64_t from, uint64_t count) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < count; i++)
    out.push_back(from + i);
  return out;
}

TEST_F(TaskQueueSelectorTest, NothingToSelect) {
  EXPECT_EQ(nullptr, selector_.SelectWorkQueueToService());
  EXPECT_FALSE(selector_.GetHighestPendingPriority().has_value());
}

TEST_F(TaskQueueSelectorTest, PriorityFiveServedAfterSixPriorityFourPicks) {
  // The keys start at 10 and 15. Picks one to five move the first key to 15 at most, and the sixth
  // makes it 16, so priority 5 is served and re-filed at 7 + 15 = 22. Priority 4 then stays ahead
  // through count 12 and passes 22 at count 13, which is six picks again.
  AddQueue(true, 4, Range(2, 100));
  AddQueue(true, 5, Range(200, 100));
  std::vector<size_t> priorities;
  for (int i = 0; i < 21; i++)
    priorities.push_back(PriorityOf(SelectAndTake().queue));
  std::vector<size_t> expected;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 6; i++)
      expected.push_back(4);
    expected.push_back(5);
  }
  EXPECT_EQ(expected, priorities);
}

TEST_F(TaskQueueSelectorTest, StarvationToleranceTable) {
  // Each pair of busy priorities: how many picks of the more urgent one
  // come before the first pick of the other. Keys start at tolerance; the
  // urgent priority is served while count + its tolerance stays at or
  // below the waiting one's key.
  struct Case {
    size_t urgent;
    size_t waiting;
    int urgent_picks_first;
  } cases[] = {
      {1, 2, 4},   // 0 + n <= 3      -> n = 1..3 stay, 4th moves
      {2, 3, 3},   // 3 + n <= 5      -> 2 more, 3rd moves
      {3, 4, 6},   // 5 + n <= 10     -> 5 more, 6th moves
      {4, 5, 6},   // 10 + n <= 15    -> 5 more, 6th moves
      {1, 5, 16},  // 0 + n <= 15
  };
  for (const Case& c : cases) {
    // Each case needs its own selector, because the pick count would otherwise carry over and
    // shift the keys.
    SelectorHarness fixture;
    fixture.AddQueue(true, c.urgent, Range(2, 100));
    fixture.AddQueue(true, c.waiting, Range(500, 100));
    int urgent_picks = 0;
    // Counts until the other priority is picked for the first time. In the last case counts 1 to
    // 15 keep priority 1 in front and the sixteenth pick moves it to 16, past 15. The 100 tasks
    // per queue ensure that the urgent one does not simply run dry.
    while (fixture.PriorityOf(fixture.SelectAndTake().queue) == c.urgent)
      urgent_picks++;
    EXPECT_EQ(c.urgent_picks_first, urgent_picks)
        << c.urgent << " vs " << c.waiting;
  }
}

TEST_F(TaskQueueSelectorTest, ControlPriorityAlwaysFirstBestEffortLast) {
  // The least urgent queue holds the oldest tasks and the control queue the newest, so age alone
  // would give the reverse result.
  WorkQueue* best_effort = AddQueue(true, 6, Range(2, 3));
  WorkQueue* normal = AddQueue(true, 4, Range(10, 30));
  WorkQueue* control = AddQueue(true, 0, Range(100, 3));
  std::vector<WorkQueue*> picks;
  for (int i = 0; i < 36; i++)
    picks.push_back(SelectAndTake().queue);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(control, picks[i]);
  // Thirty picks in a row never let best effort in: it gets no starvation relief and waits until
  // the normal queue is empty.
  for (int i = 3; i < 33; i++)
    EXPECT_EQ(normal, picks[i]);
  for (int i = 33; i < 36; i++)
    EXPECT_EQ(best_effort, picks[i]);
  EXPECT_EQ(nullptr, SelectAndTake().queue);
}

TEST_F(TaskQueueSelectorTest, OlderImmediateTaskGoesFirst) {
  // Within one priority the front tasks of both kinds are compared by order, so the picks
  // alternate between the queues as 2, then 3 and 4, then 5.
  WorkQueue* immediate = AddQueue(true, 4, {2, 5});
  WorkQueue* delayed = AddQueue(false, 4, {3, 4});
  std::vector<uint64_t> orders;
  for (int i = 0; i < 4; i++)
    orders.push_back(SelectAndTake().order);
  EXPECT_EQ(std::vector<uint64_t>({2, 3, 4, 5}), orders);
  (void)immediate;
  (void)delayed;
}

TEST_F(TaskQueueSelectorTest, ThreeDelayedPicksThenImmediate) {
  // Both immediate tasks are newer than all delayed ones, so age alone would serve them last.
  // After three delayed picks one immediate task is let through and the count starts again; the
  // last one waits until the two remaining delayed tasks are gone.
  WorkQueue* immediate = AddQueue(true, 4, {20, 21});
  WorkQueue* delayed = AddQueue(false, 4, {2, 3, 4, 5, 6});
  std::vector<WorkQueue*> picks;
  for (int i = 0; i < 7; i++)
    picks.push_back(SelectAndTake().queue);
  EXPECT_EQ(std::vector<WorkQueue*>({delayed, delayed, delayed, immediate,
                                     delayed, delayed, immediate}),
            picks);
}

TEST_F(TaskQueueSelectorTest, WithinPriorityOldestQueueWins) {
  // The fronts are 2 and 3, so a goes first. Its next front is 6, which lets b serve 3 and 4
  // before a gets another turn.
  WorkQueue* a = AddQueue(true, 4, {2, 6});
  WorkQueue* b = AddQueue(true, 4, {3, 4});
  std::vector<WorkQueue*> picks;
  for (int i = 0; i < 4; i++)
    picks.push_back(SelectAndTake().queue);
  EXPECT_EQ(std::vector<WorkQueue*>({a, b, b, a}), picks);
}

TEST_F(TaskQueueSelectorTest, PriorityReentersBehindEqualKeys) {
  // Priority 2 runs out of work and later comes back with count + 3, while
  // priority 3 waits with the same key: 3 stays ahead.
  WorkQueue* p3 = AddQueue(true, 3, Range(100, 50));  // key 0 + 5
  WorkQueue* p2 = AddQueue(true, 2, {2, 3});          // key 0 + 3
  EXPECT_EQ(p2, SelectAndTake().queue);               // count 1, key 4
  EXPECT_EQ(p2, SelectAndTake().queue);               // count 2, p2 empty
  EXPECT_EQ(p3, SelectAndTake().queue);               // count 3, key 8
  EXPECT_EQ(p3, SelectAndTake().queue);               // count 4, key 9
  EXPECT_EQ(p3, SelectAndTake().queue);               // count 5, key 10
  EXPECT_EQ(3u, *selector_.GetHighestPendingPriority());
  // p2 comes back with key 5 + 3 = 8, ahead of p3's 10.
  {
    WorkQueue::TaskPusher pusher(p2->CreateTaskPusher());
    // Order 300 is newer than everything in p3, so p2 wins by its key and not by age.
    Task task(internal::PostedTask(nullptr, BindOnce(&Nop), FROM_HERE),
              TimeTicks(), EnqueueOrder::FromIntForTesting(300),
              EnqueueOrder::FromIntForTesting(300));
    pusher.Push(&task);
  }
  EXPECT_EQ(2u, *selector_.GetHighestPendingPriority());
  EXPECT_EQ(p2, SelectAndTake().queue);
}

TEST(SmallPriorityQueueTest, InsertAfterEqualKeysChangeMinKeyBeforeEqual) {
  TaskQueueSelector::SmallPriorityQueue queue;
  EXPECT_TRUE(queue.empty());
  // The first argument is the sort key and the second the id, which is a priority and can be
  // present only once.
  queue.insert(10, 4);
  queue.insert(10, 5);  // equal key: after 4
  queue.insert(3, 2);
  EXPECT_EQ(2, queue.min_id());
  queue.ChangeMinKey(10);  // equal keys: lands before 4 and 5
  EXPECT_EQ(2, queue.min_id());
  queue.ChangeMinKey(11);  // past both
  EXPECT_EQ(4, queue.min_id());
  // Removes the front entry. Id 5 with key 10 moves up, ahead of id 2 with key 11.
  queue.erase(4);
  EXPECT_EQ(5, queue.min_id());
  EXPECT_FALSE(queue.IsInQueue(4));
  EXPECT_TRUE(queue.IsInQueue(2));
}

TEST(SmallPriorityQueueDeathTest, Misuse) {
  TaskQueueSelector::SmallPriorityQueue queue;
  queue.insert(1, 3);
  EXPECT_DEATH(queue.insert(2, 3), "Check failed: !IsInQueue\\(id\\). ");
  EXPECT_DEATH(queue.erase(4), "Check failed: IsInQueue\\(id\\). ");
  // Valid ids run from 0 to 6, so 7 is the first one out of range.
  EXPECT_DEATH(queue.insert(1, 7), "id < TaskQueue::kQueuePriorityCount");
}

}  // namespace
}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
