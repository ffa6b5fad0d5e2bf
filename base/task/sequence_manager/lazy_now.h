#ifndef BASE_TASK_SEQUENCE_MANAGER_LAZY_NOW_H_
#define BASE_TASK_SEQUENCE_MANAGER_LAZY_NOW_H_

#include <optional>

#include "base/time/time.h"

namespace imbase {

class TickClock;

namespace sequence_manager {

// Reads a clock at most once: every step of one scheduling pass that needs
// "now" asks the same LazyNow and gets the same instant.
class LazyNow {
 public:
  explicit LazyNow(TimeTicks now);
  explicit LazyNow(const TickClock* tick_clock);
  LazyNow(LazyNow&& move_from) noexcept;
  LazyNow(const LazyNow&) = delete;
  LazyNow& operator=(const LazyNow&) = delete;

  // The cached instant, reading the clock the first time.
  TimeTicks Now();

  // Whether the clock has been read (or an instant was given).
  bool has_value() const { return !!now_; }

 private:
  const TickClock* tick_clock_;
  std::optional<TimeTicks> now_;
};

}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_LAZY_NOW_H_
