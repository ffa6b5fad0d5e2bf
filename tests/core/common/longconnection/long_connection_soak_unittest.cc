// A soak of the long connection against the stand-in service on loopback:
// thousands of requests, 64 in flight, while the service closes the
// connection under a request at random. Every request must end in exactly
// one completion, with its own answer.

#include <stdio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/long_connection_fixture.h"

namespace im {
namespace common {
namespace {

using jov_stand_in::Action;
using jov_stand_in::Request;

class LongConnectionSoakTest : public testing::LongConnectionTestBase {
 protected:
  LongConnectionSoakTest()
      : LongConnectionTestBase(
            imnet::test::TestIOLoop::TimeSource::kSystemTime) {}
};

TEST_F(LongConnectionSoakTest, EveryRequestEndsInExactlyOneCompletion) {
  constexpr int kRequests = 4000;
  constexpr int kInFlight = 64;
  // About one request in 300 has its connection closed under it.
  std::mutex lock;
  std::mt19937 random(20240611);
  std::atomic<int> closes{0};
  service_->SetRequestHook([&](const Request&) {
    std::lock_guard<std::mutex> hold(lock);
    if (random() % 300 == 0) {
      ++closes;
      return Action{Action::kClose};
    }
    return Action{};
  });
  if (getenv("SOAK_DEBUG")) {
    Logger::GetInstance()->SetLevel(LogLevel::kInfo);
    Logger::GetInstance()->SetConsolePrint(true);
  }
  ASSERT_TRUE(OpenAndConnect());

  std::vector<std::shared_ptr<testing::SendResult>> results;
  std::vector<std::string> bodies;
  results.reserve(kRequests);
  auto send_next = [&] {
    const std::string body = "request " + std::to_string(results.size());
    bodies.push_back(body);
    results.push_back(Send(kEcho, body));
  };
  int completed = 0;
  size_t watched = 0;
  while (static_cast<int>(results.size()) < kInFlight)
    send_next();
  // Keeps |kInFlight| requests outstanding until all are sent.
  ASSERT_TRUE(loop_->RunUntil(
      [&] {
        for (; watched < results.size() && results[watched]->runs; ++watched)
          ++completed;
        while (static_cast<int>(results.size()) < kRequests &&
               static_cast<int>(results.size()) - completed < kInFlight) {
          send_next();
        }
        return completed == kRequests;
      },
      imbase::TimeDelta::FromSeconds(120)));

  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, results[i]->runs);
    EXPECT_EQ(0, results[i]->code);
    EXPECT_EQ(bodies[i], results[i]->body);
  }
  EXPECT_GT(closes.load(), 0);
  printf("soak: %d requests, %d connections closed under a request\n",
         kRequests, closes.load());
  EXPECT_LE(static_cast<uint64_t>(closes.load()) + 1,
            service_->accepted_connections());
  // Nothing completes a second time once the connection is closed.
  connection_->Close();
  loop_->RunUntilIdle();
  for (const auto& result : results)
    EXPECT_EQ(1, result->runs);
}

}  // namespace
}  // namespace common
}  // namespace im
