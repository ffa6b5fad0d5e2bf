// How the answer of a read report's or a revoke's request is logged: a
// failure of the request on the way is judged as work cut short or not,
// the service's own answer never is.

#include "core/module/message/codec/reply_result.h"

#include <memory>
#include <string>

#include "core/common/jov_error_code.h"
#include "core/common/status_center.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"

namespace im {
namespace message {
namespace {

class ReplyResultTest : public ::testing::Test {
 protected:
  void TearDown() override {
    common::StatusCenter::GetInstance()->ResetForTesting();
  }
};

TEST_F(ReplyResultTest, OnlyTheTransportsInterruptionsAreCutShort) {
  const struct {
    const char* name;
    bool logged_in;
    // The transport's code; 0 when the service answered |service_code|.
    int transport_code;
    uint32_t service_code;
    LogLevel level;
  } cases[] = {
      {"request interrupted by the logout", false,
       common::ERR_REQUEST_INTERRUPTED, 0, LogLevel::kInfo},
      {"request dropped while logged in", true,
       common::ERR_PENDING_REQUEST_ABORTED, 0, LogLevel::kError},
      {"the service answered 7009, logged out", false, 0,
       common::ERR_REQUEST_INTERRUPTED, LogLevel::kError},
      {"the service answered 6222, logged out", false, 0,
       common::ERR_PENDING_REQUEST_ABORTED, LogLevel::kError},
      {"the service answered 6014, logged out", false, 0, common::ERR_NOT_LOGIN,
       LogLevel::kError},
      {"the service answered 10007, logged in", true, 0, 10007,
       LogLevel::kError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::StatusCenter::GetInstance()->SetIntValue(
        common::kStatusLoginStatus,
        static_cast<int64_t>(c.logged_in ? LoginStatus::kLogined
                                         : LoginStatus::kUnLogined));
    const uint32_t service_code = c.service_code;
    common::test::LogCollector log;
    std::unique_ptr<imbase::Value> reply =
        ReadReply(c.transport_code, c.transport_code ? "on the way" : "",
                  basic::YRCopyOnWriteBuffer(),
                  [service_code](const basic::YRCopyOnWriteBuffer&) {
                    return MakeResultReply(service_code, "from the service");
                  });
    const int code =
        c.transport_code ? c.transport_code : static_cast<int>(c.service_code);
    EXPECT_EQ(static_cast<int>(ReplyCode(*reply)), code);
    const std::string text =
        "error code:" + std::to_string(code) + "|error message:" +
        (c.transport_code ? "on the way" : "from the service");
    EXPECT_EQ(log.LevelOf(text), c.level) << log.All();
  }
}

}  // namespace
}  // namespace message
}  // namespace im
