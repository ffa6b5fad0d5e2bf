// The engine with the library's own services against the stand-in service on
// loopback: initialised, it opens the long connection, and the host's
// connection observer hears it connect.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "core/common/jov_error_code.h"
#include "core/common/longconnection/long_connection.h"
#include "core/module/engine/im_engine_impl.h"
#include "tests/core/common/longconnection/dead_end_settings.h"
#include "tests/core/module/engine/engine_test_support.h"
#include "tests/service/stand_in_service.h"
#include "tests/support/net/loopback.h"

namespace im {
namespace test {
namespace {

// The connection events the host hears.
class ConnectionEvents : public IMConnectionObserver, public EventLog {
 public:
  void OnConnecting() override { Add("connecting"); }
  void OnConnected() override { Add("connected"); }
  void OnConnectFailed(unsigned int code, const std::string& message) override {
    Add("failed");
  }
  void OnDisconnected() override { Add("disconnected"); }
};

TEST(EngineConnectionTest, InitOpensTheConnectionAndTheObserverHearsIt) {
  jov_stand_in::StandInService service;
  ASSERT_TRUE(service.Start());
  // Every other address source points at a port that refuses.
  uint16_t dead_port = 0;
  imnet::test::ScopedFd dead =
      imnet::test::ReserveRefusingPort(false, &dead_port);
  ASSERT_TRUE(dead.is_valid());

  IMEngineImpl engine;
  imbase::WaitableEvent configured;
  engine.logic_task_runner()->PostTask(
      FROM_HERE,
      imbase::BindOnce(
          [](uint16_t dead_port, imbase::WaitableEvent* done) {
            common::LongConnection::GetInstance()->SetServerAddressSettings(
                common::testing::DeadEndSettings(dead_port));
            done->Signal();
          },
          dead_port, imbase::Unretained(&configured)));
  configured.Wait();

  auto events = std::make_shared<ConnectionEvents>();
  engine.SetConnectionObserver(events);

  char pattern[] = "/tmp/jov_engine_connection.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  SDKConfig config;
  config.sdk_app_id = 1400000001;
  config.sdk_init_path = pattern;
  config.log_setting.log_file_path = std::string(pattern) + "/log";
  config.log_setting.enable_console_log = false;
  ServerAddress server;
  server.ip = "127.0.0.1";
  server.port = service.port();
  config.privatization_info.server_address_list = {server};
  engine.Init(config);

  // The first network report starts the first connect.
  NetworkInfo network;
  network.network_type = NetworkType::kWifi;
  network.network_status = NetworkStatus::kConnected;
  engine.NotifySystemNetworkChange(network);
  ASSERT_TRUE(events->WaitFor("connected"));
  EXPECT_EQ(events->events(),
            (std::vector<std::string>{"connecting", "connected"}));

  engine.Uninit();
  // Queued behind the shutdown: once it has run, the engine is no longer
  // initialised.
  std::mutex mutex;
  std::condition_variable answered;
  int code = 0;
  engine.Logout([&](const int& answer, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    code = answer;
    answered.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30),
                                [&] { return code != 0; }));
  EXPECT_EQ(code, common::ERR_SDK_NOT_INITIALIZED);
}

}  // namespace
}  // namespace test
}  // namespace im
