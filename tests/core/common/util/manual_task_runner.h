#ifndef TESTS_CORE_COMMON_UTIL_MANUAL_TASK_RUNNER_H_
#define TESTS_CORE_COMMON_UTIL_MANUAL_TASK_RUNNER_H_

#include <stdint.h>

#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/sequenced_task_runner.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"

namespace im {
namespace common {
namespace testing {

// A sequenced runner whose tasks run only when the test says, on a clock of
// its own: RunFor moves the clock and runs what falls due, in due order
// (posting order for equal due times).
class ManualTaskRunner : public imbase::SequencedTaskRunner {
 public:
  ManualTaskRunner() = default;

  bool PostDelayedTask(const imbase::Location& from_here,
                       imbase::OnceClosure task,
                       imbase::TimeDelta delay) override {
    if (refuse)
      return false;
    tasks_.push_back(
        {now_ms_ + delay.InMilliseconds(), next_order_++, std::move(task)});
    return true;
  }
  bool PostNonNestableDelayedTask(const imbase::Location& from_here,
                                  imbase::OnceClosure task,
                                  imbase::TimeDelta delay) override {
    return PostDelayedTask(from_here, std::move(task), delay);
  }
  bool RunsTasksInCurrentSequence() const override { return true; }

  // Moves the clock by |ms| and runs every task due by then.
  void RunFor(int64_t ms) {
    const int64_t target = now_ms_ + ms;
    while (true) {
      size_t best = tasks_.size();
      for (size_t i = 0; i < tasks_.size(); ++i) {
        if (tasks_[i].due_ms > target)
          continue;
        if (best == tasks_.size() || tasks_[i].due_ms < tasks_[best].due_ms ||
            (tasks_[i].due_ms == tasks_[best].due_ms &&
             tasks_[i].order < tasks_[best].order)) {
          best = i;
        }
      }
      if (best == tasks_.size())
        break;
      Pending pending = std::move(tasks_[best]);
      tasks_.erase(tasks_.begin() + static_cast<long>(best));
      now_ms_ = pending.due_ms;
      std::move(pending.task).Run();
    }
    now_ms_ = target;
  }
  void RunUntilIdle() { RunFor(0); }

  size_t pending() const { return tasks_.size(); }
  // The runner's clock, for timers that should read it.
  const imbase::TickClock* clock() const { return &clock_; }
  bool refuse = false;

 private:
  class Clock : public imbase::TickClock {
   public:
    explicit Clock(const int64_t* now_ms) : now_ms_(now_ms) {}
    imbase::TimeTicks NowTicks() const override {
      return imbase::TimeTicks() +
             imbase::TimeDelta::FromMilliseconds(1000000 + *now_ms_);
    }
    int64_t NowMs() const override { return 1000000 + *now_ms_; }

   private:
    const int64_t* now_ms_;
  };

  ~ManualTaskRunner() override = default;

  struct Pending {
    int64_t due_ms;
    uint64_t order;
    imbase::OnceClosure task;
  };
  int64_t now_ms_ = 0;
  Clock clock_{&now_ms_};
  uint64_t next_order_ = 0;
  std::vector<Pending> tasks_;
};

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_UTIL_MANUAL_TASK_RUNNER_H_
