#ifndef BASE_TASK_SEQUENCE_MANAGER_REAL_TIME_DOMAIN_H_
#define BASE_TASK_SEQUENCE_MANAGER_REAL_TIME_DOMAIN_H_

#include "base/task/sequence_manager/time_domain.h"

namespace imbase {

class TickClock;

namespace sequence_manager {
namespace internal {

// The time domain of every queue of this library: reads the sequence
// manager's tick clock.
class RealTimeDomain : public TimeDomain {
 public:
  RealTimeDomain();
  RealTimeDomain(const RealTimeDomain&) = delete;
  RealTimeDomain& operator=(const RealTimeDomain&) = delete;
  ~RealTimeDomain() override;

  // TimeDomain:
  LazyNow CreateLazyNow() const override;
  TimeTicks Now() const override;
  std::optional<TimeDelta> DelayTillNextTask(LazyNow* lazy_now) override;
  bool MaybeFastForwardToNextTask(bool quit_when_idle_requested) override;

 protected:
  void OnRegisterWithSequenceManager(
      SequenceManagerImpl* sequence_manager) override;
  const char* GetName() const override;

 private:
  const TickClock* tick_clock_ = nullptr;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_REAL_TIME_DOMAIN_H_
