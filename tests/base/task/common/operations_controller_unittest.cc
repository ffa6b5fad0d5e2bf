/*
 * Checks the gate that hands out operation tokens between a start and a shutdown, and a shutdown
 * that blocks until the last token is gone. Attempts made before the start or after the shutdown
 * yield an empty token, and must leave the count as it was or the shutdown would wait forever. A
 * controller that has begun accepting must be shut down before it is destroyed, which is why the
 * passing tests end with a shutdown.
 */
#include "base/task/common/operations_controller.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/synchronization/waitable_event.h"

namespace imbase {
namespace internal {
namespace {

TEST(OperationsControllerTest, RefusesBeforeAcceptingAndReportsRefusals) {
  OperationsController controller;
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(controller.TryBeginOperation());
  // Returns true because attempts were refused before the start; the next test gets false with
  // none.
  EXPECT_TRUE(controller.StartAcceptingOperations());
  {
    // The inner block ends the token before the shutdown below. A live token on this same thread
    // would make that call wait forever.
    auto token = controller.TryBeginOperation();
    EXPECT_TRUE(token);
  }
  // The three refused attempts were taken off the count: shutdown with no
  // live token returns at once.
  controller.ShutdownAndWaitForZeroOperations();
  EXPECT_FALSE(controller.TryBeginOperation());
}

TEST(OperationsControllerTest, StartWithoutRefusalsReturnsFalse) {
  OperationsController controller;
  EXPECT_FALSE(controller.StartAcceptingOperations());
  controller.ShutdownAndWaitForZeroOperations();
}

TEST(OperationsControllerTest, ShutdownOfNeverAcceptingControllerReturns) {
  OperationsController controller;
  EXPECT_FALSE(controller.TryBeginOperation());
  EXPECT_FALSE(controller.TryBeginOperation());
  controller.ShutdownAndWaitForZeroOperations();
  EXPECT_FALSE(controller.TryBeginOperation());
}

TEST(OperationsControllerTest, TokenMoveKeepsOneOperation) {
  OperationsController controller;
  controller.StartAcceptingOperations();
  auto token = controller.TryBeginOperation();
  {
    OperationsController::OperationToken moved(std::move(token));
    // The emptied token is still destroyed at the end of the test. If it counted as live, one
    // operation would be ended twice.
    EXPECT_FALSE(token);
    EXPECT_TRUE(moved);
  }
  // The moved-from token ends nothing; the moved one ended the only
  // operation, so shutdown does not wait.
  controller.ShutdownAndWaitForZeroOperations();
}

// Shutdown waits for both live tokens; an attempt during the wait is refused
// and does not disturb the count.
TEST(OperationsControllerTest, ShutdownWaitsForLiveTokens) {
  OperationsController controller;
  controller.StartAcceptingOperations();
  // Holding the tokens in optionals lets the test end each one at a chosen point with reset().
  std::optional<OperationsController::OperationToken> first(
      controller.TryBeginOperation());
  std::optional<OperationsController::OperationToken> second(
      controller.TryBeginOperation());
  ASSERT_TRUE(*first);
  ASSERT_TRUE(*second);

  std::atomic<bool> shutdown_returned{false};
  std::thread shutter([&] {
    controller.ShutdownAndWaitForZeroOperations();
    shutdown_returned = true;
  });

  // Wait until the shutdown has begun: new operations are refused.
  while (true) {
    // A probe that succeeds is itself a live operation, but it ends with each pass of the loop, so
    // it delays the shutdown only briefly. The first refused probe shows that the shutdown has
    // begun.
    auto probe = controller.TryBeginOperation();
    if (!probe)
      break;
    std::this_thread::yield();
  }
  EXPECT_FALSE(controller.TryBeginOperation());
  first.reset();
  // |second| is still live, so the shutdown cannot have returned, however the threads are
  // scheduled.
  EXPECT_FALSE(shutdown_returned.load());
  second.reset();
  shutter.join();
  EXPECT_TRUE(shutdown_returned.load());
}

TEST(OperationsControllerTest, ManyThreadsRaceWithShutdown) {
  for (int round = 0; round < 20; ++round) {
    OperationsController controller;
    controller.StartAcceptingOperations();
    std::atomic<int> inside{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> violation{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          auto token = controller.TryBeginOperation();
          if (!token)
            continue;
          // |inside| goes up after the token is obtained and down before the token is destroyed. A
          // nonzero value therefore means a live token, and it must read zero once the shutdown
          // has returned.
          inside.fetch_add(1);
          // |stopped| is set only after the shutdown returns, so seeing it while holding a token
          // means that the shutdown did not wait for this operation.
          if (stopped.load())
            violation = true;
          inside.fetch_sub(1);
        }
      });
    }
    controller.ShutdownAndWaitForZeroOperations();
    stopped = true;
    EXPECT_EQ(0, inside.load());
    for (auto& t : threads)
      t.join();
    EXPECT_FALSE(violation.load());
  }
}

TEST(OperationsControllerDeathTest, SecondShutdown) {
  EXPECT_DEATH(
      {
        OperationsController controller;
        controller.ShutdownAndWaitForZeroOperations();
        controller.ShutdownAndWaitForZeroOperations();
      },
      "Check failed: false. Multiple calls to "
      "ShutdownAndWaitForZeroOperations\\(\\)");
}

TEST(OperationsControllerDeathTest, SecondStart) {
  EXPECT_DEATH(
      {
        OperationsController controller;
        controller.StartAcceptingOperations();
        controller.StartAcceptingOperations();
      },
      "ExtractState\\(prev_value\\) == State::kRejectingOperations");
}

// The destructor runs at the closing brace, while the state is still accepting.
TEST(OperationsControllerDeathTest, DestroyedWhileAccepting) {
  EXPECT_DEATH(
      {
        OperationsController controller;
        controller.StartAcceptingOperations();
      },
      "Check failed: ExtractState\\(value\\) == State::kRejectingOperations");
}

}  // namespace
}  // namespace internal
}  // namespace imbase
