/*
 * Drives the timer from CreateDelayTimer with a ManualTaskRunner, so that due times can be checked
 * to the millisecond without waiting. The fixture registers the runner for the current thread and
 * its tests hand the runner's clock to the timer, so RunFor moves both the posted tasks and the
 * time the timer reads. The last test does without the fixture, leaving no runner registered.
 */
#include "core/common/util/delay_timer.h"

#include <memory>

#include "base/bind.h"
#include "base/memory/scoped_refptr.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "gtest/gtest.h"
#include "tests/core/common/util/manual_task_runner.h"

namespace im {
namespace common {
namespace {

using testing::ManualTaskRunner;

class DelayTimerTest : public ::testing::Test {
 protected:
  DelayTimerTest()
      : runner_(imbase::MakeRefCounted<ManualTaskRunner>()), handle_(runner_) {}

  scoped_refptr<ManualTaskRunner> runner_;
  imbase::SequencedTaskRunnerHandle handle_;
};

TEST_F(DelayTimerTest, RestartPostponesAndStopCancels) {
  std::unique_ptr<DelayTimer> timer = CreateDelayTimer(runner_->clock());
  int fired = 0;
  auto count = [](int* n) { ++*n; };
  ASSERT_TRUE(timer->Start(imbase::TimeDelta::FromMilliseconds(3000),
                           imbase::BindOnce(count, &fired)));
  EXPECT_TRUE(timer->IsRunning());
  runner_->RunFor(1000);
  ASSERT_TRUE(timer->Start(imbase::TimeDelta::FromMilliseconds(3000),
                           imbase::BindOnce(count, &fired)));
  // The restart at 1000 ms makes the timer due at 4000. This stops at 3999, well past the 3000 of
  // the first start.
  runner_->RunFor(2999);
  EXPECT_EQ(fired, 0);  // The first start was replaced.
  runner_->RunFor(1);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->IsRunning());

  ASSERT_TRUE(timer->Start(imbase::TimeDelta::FromMilliseconds(10),
                           imbase::BindOnce(count, &fired)));
  timer->Stop();
  EXPECT_FALSE(timer->IsRunning());
  runner_->RunFor(100);
  EXPECT_EQ(fired, 1);
}

TEST_F(DelayTimerTest, DestroyedTimerNeverFires) {
  int fired = 0;
  {
    std::unique_ptr<DelayTimer> timer = CreateDelayTimer(runner_->clock());
    timer->Start(imbase::TimeDelta::FromMilliseconds(5),
                 imbase::BindOnce([](int* n) { ++*n; }, &fired));
  }
  // Goes past the 5 ms due time while fired is still alive to record a stray run.
  runner_->RunFor(10);
  EXPECT_EQ(fired, 0);
}

TEST(DelayTimerWithoutRunnerTest, StartFailsOffASequence) {
  std::unique_ptr<DelayTimer> timer = CreateDelayTimer();
  EXPECT_FALSE(timer->Start(imbase::TimeDelta::FromMilliseconds(5),
                            imbase::BindOnce([] {})));
  EXPECT_FALSE(timer->IsRunning());
}

}  // namespace
}  // namespace common
}  // namespace im
