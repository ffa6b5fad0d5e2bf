/*
 * Checks how tasks and wake-ups are ordered, what a task takes over from its posted form, and the
 * rules of enqueue orders and of the cached clock reading. Task comparison is reversed, so the
 * task due first is the greatest; that suits a standard priority queue, which keeps its greatest
 * element on top. Wake-ups compare in the natural direction.
 */
#include "base/task/sequence_manager/tasks.h"

#include <limits>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/task/sequence_manager/lazy_now.h"
#include "tests/base/task/sequence_manager/fake_thread_controller.h"

namespace imbase {
namespace sequence_manager {
namespace {

void Nop() {}

// Sets only the order used for the sequence number. The enqueue order stays unset, which the tests
// of that state rely on.
Task MakeTask(TimeTicks run_time, uint64_t sequence_order) {
  return Task(internal::PostedTask(nullptr, BindOnce(&Nop), FROM_HERE),
              run_time, EnqueueOrder::FromIntForTesting(sequence_order));
}

TEST(PendingTaskOrderTest, LaterDueTimeIsLess) {
  TimeTicks t0 = TimeTicks() + TimeDelta::FromSeconds(1);
  // The early task has the higher sequence number, so the result shows that due time is compared
  // before posting order.
  Task early = MakeTask(t0, 5);
  Task late = MakeTask(t0 + TimeDelta::FromMilliseconds(1), 2);
  EXPECT_TRUE(late < early);
  EXPECT_FALSE(early < late);
}

TEST(PendingTaskOrderTest, EqualTimesOrderByPosting) {
  TimeTicks t0 = TimeTicks() + TimeDelta::FromSeconds(1);
  // With equal due times the lower sequence number is the greater task and so leaves a priority
  // queue first.
  Task first = MakeTask(t0, 7);
  Task second = MakeTask(t0, 8);
  EXPECT_TRUE(second < first);
  EXPECT_FALSE(first < second);
}

TEST(PendingTaskOrderTest, SequenceNumbersWrapAround) {
  // The largest positive 32-bit number, then the most negative after the
  // wrap: the wrapped one was posted later.
  TimeTicks t0 = TimeTicks() + TimeDelta::FromSeconds(1);
  Task before_wrap = MakeTask(t0, 0x7fffffffu);
  Task after_wrap = MakeTask(t0, 0x80000000u);
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), before_wrap.sequence_num);
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), after_wrap.sequence_num);
  // Comparing the signed values directly would put the wrapped task first. The wrapped difference
  // 0x80000000 - 0x7fffffff is 1, which marks it as posted later.
  EXPECT_TRUE(after_wrap < before_wrap);
  EXPECT_FALSE(before_wrap < after_wrap);

  internal::DelayedWakeUp a{t0, before_wrap.sequence_num};
  internal::DelayedWakeUp b{t0, after_wrap.sequence_num};
  EXPECT_TRUE(a <= b);
  EXPECT_FALSE(b <= a);
}

TEST(TaskTest, SequenceNumberIsLow32BitsOfOrder) {
  // The 3 sits above bit 31 and is cut off, leaving 9. Orders that differ by a multiple of 2^32
  // therefore share a sequence number.
  Task task = MakeTask(TimeTicks(), (uint64_t{3} << 32) | 9);
  EXPECT_EQ(9, task.sequence_num);
  EXPECT_FALSE(task.enqueue_order_set());
}

TEST(TaskTest, FieldsComeFromThePostedTask) {
  internal::PostedTask posted(nullptr, BindOnce(&Nop), FROM_HERE,
                              TimeDelta::FromSeconds(1), Nestable::kNonNestable,
                              7);
  // Has to be set before the posted task is moved into the Task, which takes the value over.
  posted.queue_time = TimeTicks() + TimeDelta::FromSeconds(2);
  Task task(std::move(posted), TimeTicks() + TimeDelta::FromSeconds(3),
            EnqueueOrder::FromIntForTesting(4),
            EnqueueOrder::FromIntForTesting(4),
            internal::WakeUpResolution::kHigh);
  EXPECT_EQ(Nestable::kNonNestable, task.nestable);
  EXPECT_EQ(7, task.task_type);
  EXPECT_TRUE(task.is_high_res);
  EXPECT_EQ(4u, task.enqueue_order());
  EXPECT_FALSE(task.callback.is_null());
  EXPECT_EQ((TimeTicks() + TimeDelta::FromSeconds(2)).ToInternalValue(),
            task.queue_time.ToInternalValue());
  EXPECT_EQ((TimeTicks() + TimeDelta::FromSeconds(3)).ToInternalValue(),
            task.delayed_run_time.ToInternalValue());
}

TEST(TaskDeathTest, EnqueueOrderSetOnce) {
  Task task = MakeTask(TimeTicks(), 2);
  // Reading the order before it is set is fatal, so callers must check enqueue_order_set first.
  // Setting it a second time is fatal too.
  EXPECT_DEATH(task.enqueue_order(), "Check failed: enqueue_order_. ");
  task.set_enqueue_order(EnqueueOrder::FromIntForTesting(3));
  EXPECT_EQ(3u, task.enqueue_order());
  EXPECT_DEATH(task.set_enqueue_order(EnqueueOrder::FromIntForTesting(4)),
               "Check failed: !enqueue_order_. ");
}

TEST(EnqueueOrderTest, ReservedValues) {
  EXPECT_EQ(0u, EnqueueOrder::none());
  EXPECT_EQ(1u, EnqueueOrder::blocking_fence());
  internal::EnqueueOrderGenerator generator;
  // Generation starts at 2, so a new task's order cannot be mistaken for either reserved value.
  EXPECT_EQ(2u, generator.GenerateNext());
  EXPECT_EQ(3u, generator.GenerateNext());
}

TEST(LazyNowTest, ReadsTheClockOnce) {
  test::FakeTickClock clock;
  LazyNow lazy_now(&clock);
  EXPECT_FALSE(lazy_now.has_value());
  TimeTicks first = lazy_now.Now();
  EXPECT_TRUE(lazy_now.has_value());
  // The five seconds do not show up in lazy_now, which keeps returning its first reading.
  clock.Advance(TimeDelta::FromSeconds(5));
  EXPECT_EQ(first.ToInternalValue(), lazy_now.Now().ToInternalValue());

  LazyNow fixed(first);
  EXPECT_TRUE(fixed.has_value());
}

TEST(LazyNowDeathTest, NeedsAClock) {
  // The cast selects the constructor that takes a clock; a bare nullptr has no clock type of its
  // own.
  EXPECT_DEATH(LazyNow(static_cast<const TickClock*>(nullptr)),
               "Check failed: tick_clock. ");
}

}  // namespace
}  // namespace sequence_manager
}  // namespace imbase
