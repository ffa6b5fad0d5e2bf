// How the engine moves calls to its logic thread: copies of the arguments,
// order per calling thread, calls made on the logic thread, and the thread
// completions run on.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/jov_error_code.h"
#include "core/module/engine/callback_convert.h"
#include "tests/core/module/engine/engine_test_support.h"

namespace im {
namespace test {
namespace {

using EngineDispatchTest = EngineTest;

// Calls from several threads: the module sees each thread's ids in the order
// that thread made its calls, intact although the caller changed its copy
// right after the call, and every answer comes on the logic thread.
TEST_F(EngineDispatchTest, ArgumentsReachTheModuleIntactAndInCallOrder) {
  SetLoginModuleUser("alice");
  constexpr int kThreads = 3;
  constexpr int kCallsPerThread = 40;
  std::mutex mutex;
  std::vector<std::string> seen;
  Answers answers;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        std::string id = std::to_string(t) + ":" + std::to_string(i);
        engine()->GetFriendsInfo(
            {id}, [&, id](const int& code, const std::string&,
                          const std::vector<FriendInfoGetResult>&) {
              std::lock_guard<std::mutex> lock(mutex);
              seen.push_back(id);
              answers.Add(code, std::string());
            });
        id.assign("clobbered");
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  ASSERT_TRUE(answers.WaitFor(kThreads * kCallsPerThread));

  imbase::PlatformThreadId logic_thread = imbase::kInvalidThreadId;
  RunOnLogicThread([&] { logic_thread = imbase::PlatformThread::CurrentId(); });
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers.at(i).code, kUnscriptedCode);
    EXPECT_EQ(answers.at(i).thread, logic_thread);
  }
  EXPECT_EQ(log_.Filter("RelationshipManager::GetFriendsInfo").size(),
            static_cast<size_t>(kThreads * kCallsPerThread));

  std::vector<int> next(kThreads, 0);
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::string& id : seen) {
    const int t = id[0] - '0';
    EXPECT_EQ(id, std::to_string(t) + ":" + std::to_string(next[t]));
    ++next[t];
  }
}

// A call made on the logic thread runs at once, ahead of calls other threads
// queued before it.
TEST_F(EngineDispatchTest, CallFromTheLogicThreadRunsAheadOfQueuedCalls) {
  SetLoginModuleUser("alice");
  Answers answers;
  RunOnLogicThread([&] {
    // Queued behind this task, as a host thread's call would be.
    engine()->logic_task_runner()->PostTask(
        FROM_HERE,
        imbase::BindOnce(
            [](IMEngineImpl* engine, Answers* answers) {
              engine->QuitGroup("queued", answers->Make<>());
            },
            imbase::Unretained(engine()), imbase::Unretained(&answers)));
    engine()->DeleteGroup("inline", answers.Make<>());
    log_.Add("task end");
  });
  ASSERT_TRUE(answers.WaitFor(2));
  EXPECT_EQ(log_.calls(),
            (std::vector<std::string>{"GroupManager::DeleteGroup", "task end",
                                      "GroupManager::QuitGroup"}));
}

TEST_F(EngineDispatchTest, EmptyCompletionStillReachesTheModule) {
  SetLoginModuleUser("alice");
  engine()->QuitGroup("g1", IMCallback<>());
  engine()->GetConversationList(0, 10, nullptr);
  Flush();
  EXPECT_EQ(log_.Count("GroupManager::QuitGroup"), 1u);
  EXPECT_EQ(log_.Count("ConversationManager::GetConversationList"), 1u);
}

// The adapters: an empty function makes a callback that does nothing, and
// owned results are moved on.
TEST(ConvertToBaseCallbackTest, EmptyFunctionIsNotCalledAndOwnedResultsMove) {
  auto empty = ConvertToBaseOnceCallback(IMCallback<std::unique_ptr<int>>());
  std::move(empty).Run(0, "OK", std::make_unique<int>(1));

  int* received = nullptr;
  std::unique_ptr<int> kept;
  auto adapted = ConvertToBaseOnceCallback(IMCallback<std::unique_ptr<int>>(
      [&](const int& code, const std::string& message,
          std::unique_ptr<int> value) {
        EXPECT_EQ(code, 5);
        EXPECT_EQ(message, "text");
        kept = std::move(value);
      }));
  auto value = std::make_unique<int>(7);
  received = value.get();
  std::move(adapted).Run(5, "text", std::move(value));
  EXPECT_EQ(kept.get(), received);

  int runs = 0;
  auto progress = ConvertToBaseRepeatingCallback(DownloadProgress(
      [&](const int&, const std::string&, const uint64_t& current,
          const uint64_t& total) { runs += current <= total ? 1 : 0; }));
  progress.Run(0, "", 1, 2);
  progress.Run(0, "", 2, 2);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace test
}  // namespace im
