#include "platform/ios/compat/once_guard.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/synchronization/waitable_event.h"
#include "gtest/gtest.h"

namespace jov {
namespace compat {
namespace {

TEST(OnceGuardTest, RunsTheWorkOnceAcrossThreads) {
  OnceGuard once;
  std::atomic<int> runs{0};
  std::atomic<int> returned_after_work{0};
  imbase::WaitableEvent release_work;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      once.Run([&] {
        release_work.Wait();
        ++runs;
      });
      // Nobody returns before the work is done.
      if (runs.load() == 1)
        ++returned_after_work;
    });
  }
  release_work.Signal();
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(1, runs.load());
  EXPECT_EQ(4, returned_after_work.load());
  EXPECT_TRUE(once.done());
}

TEST(OnceGuardTest, RunsABlockAndCanBeResetForTests) {
  OnceGuard once;
  __block int runs = 0;
  once.Run(^{
    ++runs;
  });
  once.Run(^{
    ++runs;
  });
  EXPECT_EQ(1, runs);
  once.ResetForTesting();
  EXPECT_FALSE(once.done());
  once.Run(^{
    ++runs;
  });
  EXPECT_EQ(2, runs);
}

}  // namespace
}  // namespace compat
}  // namespace jov
