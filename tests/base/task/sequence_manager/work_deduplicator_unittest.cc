/*
 * Checks the rule that decides whether a work request must reach the message pump or can be
 * dropped because a wake-up is pending or a step is running. The main test is driven by a table:
 * Apply turns each operation name into a call on one deduplicator, and the answer is compared as
 * text. A do-work step goes through start, will_check and did_check, and the outcome depends on
 * where between them a request arrives. Further tests cover concurrent requests and the checks
 * that stop the process on wrong use.
 */
#include "base/task/sequence_manager/work_deduplicator.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/task/sequence_manager/associated_thread_id.h"

namespace imbase {
namespace sequence_manager {
namespace internal {
namespace {

// One step of a scenario: an operation and, for those that answer, the
// answer expected ("now" for kScheduleNow, "no" for kNotNeeded).
struct Step {
  const char* op;
  // Empty for operations that return nothing, which is also what Apply gives for them.
  const char* expected;
};

struct Scenario {
  const char* name;
  // True binds before the first step and expects that binding to ask for nothing; false leaves
  // binding to the steps.
  bool bind_first;
  std::vector<Step> steps;
};

std::string Answer(WorkDeduplicator::ScheduleDecision decision) {
  return decision == WorkDeduplicator::kScheduleNow ? "now" : "no";
}

// Runs |op| and returns its answer, or "" for operations without one.
std::string Apply(WorkDeduplicator* deduplicator, const std::string& op) {
  if (op == "bind")
    return Answer(deduplicator->BindToCurrentThread());
  if (op == "request")
    return Answer(deduplicator->OnWorkRequested());
  if (op == "request_delayed")
    return Answer(deduplicator->OnDelayedWorkRequested());
  if (op == "start") {
    deduplicator->OnWorkStarted();
    return "";
  }
  if (op == "start_delayed") {
    deduplicator->OnDelayedWorkStarted();
    return "";
  }
  if (op == "will_check") {
    deduplicator->WillCheckForMoreWork();
    return "";
  }
  if (op == "did_check_immediate")
    return Answer(
        deduplicator->DidCheckForMoreWork(WorkDeduplicator::kImmediate));
  if (op == "did_check_delayed")
    return Answer(
        deduplicator->DidCheckForMoreWork(WorkDeduplicator::kDelayed));
  if (op == "delayed_ended_immediate")
    return Answer(
        deduplicator->OnDelayedWorkEnded(WorkDeduplicator::kImmediate));
  if (op == "delayed_ended_delayed")
    return Answer(deduplicator->OnDelayedWorkEnded(WorkDeduplicator::kDelayed));
  // Fails here so that a mistyped name cannot pass where the expected answer is empty too.
  ADD_FAILURE() << "unknown op " << op;
  return "";
}

// A delayed step must not repeat a pump call that is already due. After did_check_immediate
// answered "now", a request during the delayed step's check ends in "no"; after did_check_delayed
// answered "no", the same request ends in "now".
TEST(WorkDeduplicatorTest, Scenarios) {
  // A request between start and will_check can be dropped, since the check that follows will see
  // its task: did_check_delayed then answers "no". A request after will_check may have been missed
  // by that check, so it is remembered and did_check_delayed answers "now", although the next task
  // found was only a delayed one.
  const Scenario kScenarios[] = {
      {"request before binding is remembered",
       false,
       {{"request", "no"}, {"request", "no"}, {"bind", "now"}}},
      {"binding without requests", false, {{"bind", "no"}, {"request", "now"}}},
      {"only the first request of a burst reaches the pump",
       true,
       {{"request", "now"}, {"request", "no"}, {"request", "no"}}},
      {"a request inside a do-work step does not wake the pump",
       true,
       {{"start", ""},
        {"request", "no"},
        {"will_check", ""},
        {"did_check_delayed", "no"},
        {"request", "now"}}},
      {"a request during the final check asks for a continuation",
       true,
       {{"start", ""},
        {"will_check", ""},
        {"request", "no"},
        {"did_check_delayed", "now"},
        {"request", "no"}}},
      {"immediate next task keeps the pump pending",
       true,
       {{"start", ""},
        {"will_check", ""},
        {"did_check_immediate", "now"},
        {"request", "no"},
        {"request_delayed", "no"}}},
      {"delayed requests reach the pump only when idle",
       true,
       {{"request_delayed", "now"},
        {"start", ""},
        {"request_delayed", "no"},
        {"will_check", ""},
        {"did_check_delayed", "no"},
        {"request_delayed", "now"}}},
      {"the delayed step does not repeat the do-work step's request",
       true,
       {{"start", ""},
        {"will_check", ""},
        {"did_check_immediate", "now"},
        {"start_delayed", ""},
        {"will_check", ""},
        {"request", "no"},
        {"delayed_ended_delayed", "no"}}},
      {"the delayed step asks when the do-work step did not",
       true,
       {{"start", ""},
        {"will_check", ""},
        {"did_check_delayed", "no"},
        {"start_delayed", ""},
        {"will_check", ""},
        {"request", "no"},
        {"delayed_ended_delayed", "now"}}},
      {"the delayed step finding an immediate task",
       true,
       {{"start", ""},
        {"will_check", ""},
        {"did_check_delayed", "no"},
        {"start_delayed", ""},
        {"will_check", ""},
        {"delayed_ended_immediate", "now"},
        {"request", "no"}}},
  };

  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    // A new deduplicator for each scenario, so that no pending or running state carries over.
    WorkDeduplicator deduplicator(AssociatedThreadId::CreateBound());
    // A wrong answer here ends the whole test, because the steps would start from the wrong state.
    // A wrong step is only recorded and the scenario goes on.
    if (scenario.bind_first)
      ASSERT_EQ("no", Apply(&deduplicator, "bind"));
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message()
                   << "step " << i << ": " << scenario.steps[i].op);
      EXPECT_EQ(scenario.steps[i].expected,
                Apply(&deduplicator, scenario.steps[i].op));
    }
  }
}

TEST(WorkDeduplicatorTest, RequestsFromOtherThreadsCountOnce) {
  WorkDeduplicator deduplicator(AssociatedThreadId::CreateBound());
  deduplicator.BindToCurrentThread();
  std::atomic<int> schedule_now{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) {
        // No step is started, so nothing clears the pending state set by the first request. Of the
        // 400 requests exactly one is told to schedule, whichever thread gets there first.
        if (deduplicator.OnWorkRequested() == WorkDeduplicator::kScheduleNow)
          schedule_now++;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(1, schedule_now.load());
}

TEST(WorkDeduplicatorDeathTest, BindingTwiceStops) {
  WorkDeduplicator deduplicator(AssociatedThreadId::CreateBound());
  deduplicator.BindToCurrentThread();
  EXPECT_DEATH(deduplicator.BindToCurrentThread(), "Can't bind twice!");
}

TEST(WorkDeduplicatorDeathTest, UnboundStepStops) {
  WorkDeduplicator deduplicator(AssociatedThreadId::CreateBound());
  // The thread id is already bound to this thread; what is missing is the deduplicator's own
  // binding, which sets the flag named in the check.
  EXPECT_DEATH(deduplicator.OnWorkStarted(),
               "Check failed: state_.load\\(\\) & kBoundFlag == kBoundFlag");
}

TEST(WorkDeduplicatorDeathTest, StepOffTheBoundThreadStops) {
  WorkDeduplicator deduplicator(AssociatedThreadId::CreateBound());
  deduplicator.BindToCurrentThread();
  // The thread is started inside the death statement because a forked child process has only the
  // thread that called fork.
  EXPECT_DEATH(
      {
        std::thread other([&] { deduplicator.OnWorkStarted(); });
        other.join();
      },
      "Check failed: \\(associated_thread_->thread_checker\\)"
      "\\.CalledOnValidThread\\(\\)");
}

}  // namespace
}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
