#include "core/module/serverconfig/server_config.h"

#include <memory>

#include "core/common/notification_center.h"
#include "gtest/gtest.h"
#include "tests/core/common/database/db_test_util.h"

namespace im {
namespace {

// An owner may destroy the module without Uninit (the engine does, on its
// logic thread, when it is destroyed initialised): the module leaves no
// registration, and so no weak reference, behind.
TEST(ServerConfigTest, DestroyedWithoutUninitItLeavesNothingBehind) {
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  auto module = std::make_unique<ServerConfig>();
  common::test::TaskThread logic("logic_thread");
  logic.Run([&] {
    module->Init();
    // The connection was never opened: the fetch fails at once, through
    // the module's weak reference, tested on this thread.
    module->RequestServerConfig();
  });
  EXPECT_EQ(center->GetObserverCount(common::kNotifyReceiveS2CPacket), 1u);
  logic.Run([&] { module.reset(); });
  EXPECT_EQ(center->GetObserverCount(common::kNotifyReceiveS2CPacket), 0u);
}

}  // namespace
}  // namespace im
