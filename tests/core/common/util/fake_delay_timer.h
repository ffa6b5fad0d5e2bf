#ifndef TESTS_CORE_COMMON_UTIL_FAKE_DELAY_TIMER_H_
#define TESTS_CORE_COMMON_UTIL_FAKE_DELAY_TIMER_H_

#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "core/common/util/delay_timer.h"

namespace im {
namespace common {
namespace testing {

// A manual clock for DelayTimers: timers fire, in due order, only when a
// test advances the clock past their due time.
class FakeClock : public std::enable_shared_from_this<FakeClock> {
 public:
  struct Slot {
    bool running = false;
    int64_t due_ms = 0;
    imbase::OnceClosure task;
  };

  int64_t now_ms() const { return now_ms_; }

  // Moves the clock forward by |ms|, firing every timer that falls due.
  void Advance(int64_t ms) {
    const int64_t target = now_ms_ + ms;
    while (true) {
      std::shared_ptr<Slot> next;
      for (const auto& slot : slots_) {
        if (slot->running && slot->due_ms <= target &&
            (!next || slot->due_ms < next->due_ms)) {
          next = slot;
        }
      }
      if (!next)
        break;
      now_ms_ = next->due_ms;
      next->running = false;
      imbase::OnceClosure task = std::move(next->task);
      std::move(task).Run();
    }
    now_ms_ = target;
  }

  std::shared_ptr<Slot> NewSlot() {
    slots_.push_back(std::make_shared<Slot>());
    return slots_.back();
  }

  // How many times timers of this clock were started.
  int starts = 0;

 private:
  int64_t now_ms_ = 0;
  std::vector<std::shared_ptr<Slot>> slots_;
};

class FakeDelayTimer : public DelayTimer {
 public:
  explicit FakeDelayTimer(std::shared_ptr<FakeClock> clock)
      : clock_(std::move(clock)), slot_(clock_->NewSlot()) {}

  bool Start(imbase::TimeDelta delay, imbase::OnceClosure task) override {
    ++clock_->starts;
    slot_->running = true;
    slot_->due_ms = clock_->now_ms() + delay.InMilliseconds();
    slot_->task = std::move(task);
    return true;
  }
  void Stop() override {
    slot_->running = false;
    slot_->task = imbase::OnceClosure();
  }
  bool IsRunning() const override { return slot_->running; }

 private:
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<FakeClock::Slot> slot_;
};

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_UTIL_FAKE_DELAY_TIMER_H_
