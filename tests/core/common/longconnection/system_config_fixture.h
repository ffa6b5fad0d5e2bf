#ifndef TESTS_CORE_COMMON_LONGCONNECTION_SYSTEM_CONFIG_FIXTURE_H_
#define TESTS_CORE_COMMON_LONGCONNECTION_SYSTEM_CONFIG_FIXTURE_H_

#include <sys/stat.h>

#include <memory>
#include <string>

#include "base/memory/scoped_refptr.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/include/im_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/util/fake_delay_timer.h"
#include "tests/core/common/util/scoped_temp_dir.h"

namespace im {
namespace common {
namespace testing {

// The system configuration the frames read, set up the same way for every
// test: application id 1400000001, device id "dev", network type unknown,
// no ticket. Saves never reach the disk on their own.
class SystemConfigFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kAppId = 1400000001;

  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetSaveTimerForTesting(
        std::make_unique<FakeDelayTimer>(std::make_shared<FakeClock>()));
    const std::string keys = temp_.path() + "/keys";
    mkdir(keys.c_str(), 0700);
    config->SetKeyStoreDirForTesting(keys);
    config->Init(kAppId, temp_.path(), false);
    config->ClearTicketsForTesting();
    DeviceInfo device;
    device.device_id = "dev";
    config->SetDeviceInfo(device);
    config->SetNetworkInfo(NetworkInfo());
  }

  void TearDown() override { SystemConfig::GetInstance()->ResetForTesting(); }

  // Makes a ticket current.
  static scoped_refptr<Ticket> UseTicket(uint64_t tiny_id,
                                         const std::string& a2,
                                         const std::string& d2,
                                         const std::string& d2_key) {
    auto ticket = imbase::MakeRefCounted<Ticket>();
    ticket->sdk_app_id = kAppId;
    ticket->user_id = "user";
    ticket->tiny_id = tiny_id;
    ticket->a2 = a2;
    ticket->d2 = d2;
    ticket->d2_key = d2_key;
    SystemConfig::GetInstance()->SetLoginUserTicket(ticket);
    return ticket;
  }

  ScopedTempDir temp_;
};

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_LONGCONNECTION_SYSTEM_CONFIG_FIXTURE_H_
