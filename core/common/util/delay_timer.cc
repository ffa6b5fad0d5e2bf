/*
 * Backs DelayTimer with the runtime's one-shot timer, which the factory hands out so that callers
 * depend on the interface alone.
 */
#include "core/common/util/delay_timer.h"

#include <memory>
#include <utility>

#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "base/timer/timer.h"

namespace im {
namespace common {

namespace {

// The runtime's one-shot timer, on the calling sequence.
class OneShotDelayTimer : public DelayTimer {
 public:
  explicit OneShotDelayTimer(const imbase::TickClock* clock) : timer_(clock) {}

  bool Start(imbase::TimeDelta delay, imbase::OnceClosure task) override {
    // The timer needs a task runner on this thread to post to. Without one, the pending task is
    // still stopped, so a failed Start leaves nothing scheduled.
    if (!imbase::SequencedTaskRunnerHandle::IsSet()) {
      timer_.Stop();
      return false;
    }
    timer_.Start(FROM_HERE, delay, std::move(task));
    return true;
  }
  void Stop() override { timer_.Stop(); }
  bool IsRunning() const override { return timer_.IsRunning(); }

 private:
  imbase::OneShotTimer timer_;
};

}  // namespace

std::unique_ptr<DelayTimer> CreateDelayTimer(const imbase::TickClock* clock) {
  return std::make_unique<OneShotDelayTimer>(clock);
}

}  // namespace common
}  // namespace im
