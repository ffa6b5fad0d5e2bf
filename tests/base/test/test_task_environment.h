#ifndef TESTS_BASE_TEST_TEST_TASK_ENVIRONMENT_H_
#define TESTS_BASE_TEST_TEST_TASK_ENVIRONMENT_H_

#include <memory>
#include <utility>

#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/single_thread_task_runner.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/thread_controller_with_message_pump_impl.h"
#include "tests/base/test/mock_time_message_pump.h"

namespace imbase {
namespace test {

// Gives the test's thread what an imbase::Thread gives its thread: a
// sequence manager on the library's thread controller, one queue whose
// runner is the thread's default runner, and a pump. With mock time the pump
// is a MockTimeMessagePump and the manager, the pump and any timer made with
// clock() share one TestTickClock.
class TestTaskEnvironment {
 public:
  enum class TimeSource { kSystemTime, kMockTime };

  explicit TestTaskEnvironment(TimeSource time_source = TimeSource::kMockTime) {
    sequence_manager::SequenceManager::Settings::Builder builder;
    if (time_source == TimeSource::kMockTime)
      builder.SetTickClock(&clock_);
    sequence_manager_ =
        sequence_manager::internal::SequenceManagerImpl::CreateUnbound(
            builder.Build());
    queue_ = sequence_manager_->CreateTaskQueue(
        sequence_manager::TaskQueue::Spec("test_tq"));
    sequence_manager_->SetDefaultTaskRunner(queue_->task_runner());
    if (time_source == TimeSource::kMockTime) {
      auto pump = std::make_unique<MockTimeMessagePump>(&clock_);
      mock_pump_ = pump.get();
      sequence_manager_->BindToMessagePump(std::move(pump));
    } else {
      sequence_manager_->BindToMessagePump(
          MessagePump::Create(MessagePumpType::DEFAULT));
    }
  }

  TestTaskEnvironment(const TestTaskEnvironment&) = delete;
  TestTaskEnvironment& operator=(const TestTaskEnvironment&) = delete;

  ~TestTaskEnvironment() {
    queue_ = nullptr;
    sequence_manager_.reset();
  }

  const scoped_refptr<SingleThreadTaskRunner>& task_runner() const {
    return queue_->task_runner();
  }

  sequence_manager::internal::SequenceManagerImpl* sequence_manager() {
    return sequence_manager_.get();
  }

  sequence_manager::internal::ThreadControllerWithMessagePumpImpl*
  controller() {
    return static_cast<
        sequence_manager::internal::ThreadControllerWithMessagePumpImpl*>(
        sequence_manager_->controller());
  }

  const scoped_refptr<sequence_manager::TaskQueue>& queue() { return queue_; }

  // Null with system time.
  MockTimeMessagePump* pump() { return mock_pump_; }
  TestTickClock* clock() { return &clock_; }

  // Runs every task that is ready, without moving the clock.
  void RunUntilIdle() {
    RunLoop run_loop;
    run_loop.QuitWhenIdle();
    run_loop.Run();
  }

  // Runs tasks, moving the mock clock to each wake-up, until |delta| has
  // passed.
  void FastForwardBy(TimeDelta delta) {
    mock_pump_->SetAdvanceClock(true, clock_.NowTicks() + delta);
    RunLoop().Run();
    mock_pump_->SetAdvanceClock(false);
  }

  // Runs tasks, moving the mock clock to each wake-up, until nothing is
  // scheduled.
  void FastForwardUntilNoTasksRemain() {
    mock_pump_->SetAdvanceClock(true);
    RunLoop().Run();
    mock_pump_->SetAdvanceClock(false);
  }

  TimeTicks NowTicks() const { return clock_.NowTicks(); }

 private:
  TestTickClock clock_;
  std::unique_ptr<sequence_manager::internal::SequenceManagerImpl>
      sequence_manager_;
  scoped_refptr<sequence_manager::TaskQueue> queue_;
  MockTimeMessagePump* mock_pump_ = nullptr;
};

}  // namespace test
}  // namespace imbase

#endif  // TESTS_BASE_TEST_TEST_TASK_ENVIRONMENT_H_
