// Uninit from wherever a host may call it: on the logic thread and off it,
// from a completion, from the log callback, twice, and from two threads at
// once. The shutdown runs once; a call that waits returns after it; no call
// waits for a thread that waits for it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/location.h"
#include "base/synchronization/waitable_event.h"
#include "tests/core/module/engine/engine_test_support.h"

namespace im {
namespace test {
namespace {

// The step that ends the shutdown.
constexpr char kLastStep[] = "Services::UninitLogger";
constexpr char kNotInTime[] = "uninit not finished in time";

// A host's log observer that runs |on_line| for each line holding
// |trigger|, on the thread that wrote it.
class LogHost : public IMLogObserver {
 public:
  LogHost(std::string trigger, std::function<void()> on_line)
      : trigger_(std::move(trigger)), on_line_(std::move(on_line)) {}

  void OnLogCallback(const int& level, const std::string& text) override {
    if (text.find(trigger_) != std::string::npos)
      on_line_();
  }

 private:
  const std::string trigger_;
  const std::function<void()> on_line_;
};

class EngineUninitTest : public EngineTest {
 protected:
  // Calls Uninit and notes whether the shutdown had run by the time the
  // call returned.
  void UninitNoting() {
    engine()->Uninit();
    std::lock_guard<std::mutex> lock(mutex_);
    returned_after_shutdown_.push_back(log_.Count(kLastStep) > 0);
  }

  std::vector<bool> returned_after_shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_after_shutdown_;
  }

  std::mutex mutex_;
  std::vector<bool> returned_after_shutdown_;
};

TEST_F(EngineUninitTest, RunsOnceWhereverItIsCalledFromAndWaitsForNoWaiter) {
  struct Case {
    const char* name;
    std::function<void()> call;
    // How many calls return, and whether each of them returns only once
    // the shutdown has run.
    size_t calls;
    bool returns_after_shutdown;
  };
  const Case cases[] = {
      {"off the logic thread", [this] { UninitNoting(); }, 1, true},
      {"on the logic thread",
       [this] { RunOnLogicThread([this] { UninitNoting(); }); }, 1, true},
      {"from a completion",
       [this] {
         Answers answers;
         engine()->Logout(
             [this, &answers](const int& code, const std::string& message) {
               UninitNoting();
               answers.Add(code, message);
             });
         RunOnLogicThread([this] {
           ASSERT_EQ(login_->pending().size(), 1u);
           login::IMLogin::Callback callback =
               std::move(login_->pending().front());
           login_->pending().pop_front();
           std::move(callback).Run(0, std::string());
         });
         ASSERT_TRUE(answers.WaitFor(1));
       },
       1, true},
      // The logout's completion is answered by the shutdown itself.
      {"from a completion the shutdown answers",
       [this] {
         engine()->Logout(
             [this](const int& code, const std::string&) { UninitNoting(); });
         Flush();
         UninitNoting();
       },
       2, false},
      {"from the log callback, on the logic thread",
       [this] {
         auto host = std::make_shared<LogHost>("uninit_cost_time",
                                               [this] { UninitNoting(); });
         engine()->SetLogObserver(host);
         UninitNoting();
         engine()->SetLogObserver(std::weak_ptr<IMLogObserver>());
       },
       2, false},
      // The shutdown waits for the callback to end.
      {"from the log callback, off the logic thread",
       [this] {
         auto host = std::make_shared<LogHost>("host line",
                                               [this] { engine()->Uninit(); });
         engine()->SetLogObserver(host);
         // Set on the logic thread.
         Flush();
         std::thread writer([this] {
           engine()->WriteLog(LogLevel::kWarn, __FILE__, __func__, __LINE__,
                              "host line");
         });
         writer.join();
         Flush();
         engine()->SetLogObserver(std::weak_ptr<IMLogObserver>());
       },
       0, false},
      {"twice",
       [this] {
         UninitNoting();
         UninitNoting();
       },
       2, true},
      {"from two threads at once",
       [this] {
         // The logic thread is held while the two calls start, so that
         // both are most often under way before the shutdown begins.
         imbase::WaitableEvent started;
         engine()->logic_task_runner()->PostTask(
             FROM_HERE, imbase::BindOnce(&imbase::WaitableEvent::Wait,
                                         imbase::Unretained(&started)));
         std::thread first([this] { UninitNoting(); });
         std::thread second([this] { UninitNoting(); });
         started.Signal();
         first.join();
         second.join();
       },
       2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitEngine();
    CompleteLogin("alice");
    log_.Clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      returned_after_shutdown_.clear();
    }
    const size_t late_before = log_capture_.Count(kNotInTime);

    c.call();
    Flush();

    // The shutdown ran, once.
    EXPECT_EQ(log_.Count(kLastStep), 1u);
    EXPECT_EQ(log_.Count("IMLogin::Uninit"), 1u);
    EXPECT_EQ(log_.Count("Services::UninitDataBase"), 1u);
    EXPECT_EQ(log_capture_.Count(kNotInTime), late_before);
    const std::vector<bool> returned = returned_after_shutdown();
    EXPECT_EQ(returned.size(), c.calls);
    if (c.returns_after_shutdown) {
      for (bool after : returned)
        EXPECT_TRUE(after);
    }
    // The engine starts again afterwards.
    log_.Clear();
  }
}

}  // namespace
}  // namespace test
}  // namespace im
