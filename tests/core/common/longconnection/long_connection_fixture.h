/*
 * Gives each test of the long connection an IO loop, an echo service on loopback, a connection
 * whose addresses lead nowhere by default, and an observer that records events. SetUp builds them
 * from the loop upwards; TearDown releases the connection first and the loop last, then resets the
 * process-wide configuration. A test names a server, opens the connection and waits by running the
 * loop. Send hands back a result shared with its completion, and both the observer and the
 * completion wake the loop so that a waiting condition is looked at again.
 */
#ifndef TESTS_CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_FIXTURE_H_
#define TESTS_CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_FIXTURE_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/dead_end_settings.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/service/stand_in_discovery.h"
#include "tests/service/stand_in_service.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace common {
namespace testing {

// The one completion of a request, as a test sees it.
struct SendResult {
  // A count and not a flag, so that a completion that runs twice shows up as 2.
  int runs = 0;
  int code = 0;
  std::string message;
  std::string body;
};

// Records what the connection tells its observers, in order.
class RecordingObserver : public ILongConnectionObserver {
 public:
  struct Push {
    std::string command;
    std::string body;
  };

  void OnConnecting() override { Add("connecting"); }
  void OnConnected() override { Add("connected"); }
  void OnConnectFailed(int code, const std::string& message) override {
    // Set before the event is recorded, so whoever finds "failed" in the list also finds its code.
    last_failure = code;
    Add("failed");
  }
  void OnDisconnected() override { Add("disconnected"); }
  void OnUserSigExpired() override { Add("sig expired"); }
  void OnRecvS2CPacket(const std::string& command,
                       const basic::YRCopyOnWriteBuffer& body) override {
    // Stored before the event, so pushes has caught up once Count("push") rises. The explicit size
    // keeps zero bytes in the body, and "" stands in for a null data pointer.
    pushes.push_back(
        {command, std::string(body.cdata<char>() ? body.cdata<char>() : "",
                              body.size())});
    Add("push");
  }

  // Counts over the whole history, so tests wait for a running total: the first reconnect is
  // "connected" number 2, not 1.
  int Count(const std::string& event) const {
    int count = 0;
    for (const std::string& seen : events)
      count += seen == event;
    return count;
  }

  std::vector<std::string> events;
  std::vector<Push> pushes;
  int last_failure = 0;

 private:
  // Appends first and wakes second; the other way round, the woken loop could check its condition
  // without the new event.
  void Add(const std::string& event) {
    events.push_back(event);
    imnet::test::TestIOLoop::Wake();
  }
};

// A LongConnection of its own on the test's IO loop, the stand-in service
// on loopback with an echo command, and address settings that reach nothing
// but a refusing loopback port unless a test says otherwise.
class LongConnectionTestBase : public SystemConfigFixture {
 protected:
  static constexpr char kEcho[] = "test.echo";

  // The derived fixture picks the clock: on kMockTime a test moves time itself with FastForwardBy,
  // on kSystemTime time passes by itself.
  explicit LongConnectionTestBase(imnet::test::TestIOLoop::TimeSource time)
      : time_source_(time) {}

  void SetUp() override {
    SystemConfigFixture::SetUp();
    loop_ = std::make_unique<imnet::test::TestIOLoop>(time_source_);
    // Kept in a member so that the port stays reserved for the whole test and no other socket
    // answers there.
    dead_fd_ = imnet::test::ReserveRefusingPort(false, &dead_port_);
    ASSERT_TRUE(dead_fd_.is_valid());
    service_ = std::make_unique<jov_stand_in::StandInService>();
    service_->RegisterHandler(kEcho, [](const jov_stand_in::Request& request,
                                        jov_stand_in::Responder& responder) {
      responder.Reply(request.body);
    });
    ASSERT_TRUE(service_->Start());
    connection_ = std::make_unique<LongConnection>(loop_->clock());
    connection_->SetServerAddressSettings(DeadEndSettings());
    connection_->AddObserver(&observer_);
  }

  void TearDown() override {
    // A failed assertion in SetUp returns before the connection exists, and gtest still runs
    // TearDown.
    if (connection_)
      connection_->RemoveObserver(&observer_);
    connection_.reset();
    service_.reset();
    loop_.reset();
    SystemConfig* config = SystemConfig::GetInstance();
    // The configuration is a singleton that outlives the test; values left here would steer the
    // next test's connection.
    config->SetPrivateIPList({});
    config->SetProxyInfo(ProxyInfo());
    config->SetFirstPushIPPrior(false);
    config->SetAnycastEnabled(false);
    SystemConfigFixture::TearDown();
  }

  // Every source points at the refusing port.
  ServerAddressSettings DeadEndSettings() const {
    // Qualified to reach the free function; the bare name would find this member, which takes no
    // argument.
    return testing::DeadEndSettings(dead_port_);
  }

  static imnet::IPEndPoint Loopback(uint16_t port) {
    return util::MakeEndPoint("127.0.0.1", port);
  }

  // Another live service that HTTP-DNS (served by |discovery|) names: the
  // settings point HTTP-DNS at |discovery| and its addresses at |other|.
  void UseOtherServiceBehindHttpDns(jov_stand_in::StandInService* other,
                                    jov_stand_in::StandInDiscovery* discovery) {
    // Started first because its port goes into the settings: the HTTP-DNS answer carries only an
    // address, and text_ports supplies the port. The assertions leave only this helper, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(other->Start());
    discovery->SetHttpDnsAnswer({"127.0.0.1"});
    ASSERT_TRUE(discovery->Start());
    ServerAddressSettings settings = DeadEndSettings();
    settings.http_dns_server = discovery->HostAndPort();
    settings.text_ports = {other->port()};
    connection_->SetServerAddressSettings(settings);
  }

  void UsePrivateList(const std::vector<imnet::IPEndPoint>& list) {
    SystemConfig::GetInstance()->SetPrivateIPList(list);
  }

  // Opens the connection to the stand-in (as the private list) and waits
  // until it is connected.
  bool OpenAndConnect() {
    // A private list the test has already set stays in force.
    if (SystemConfig::GetInstance()->GetPrivateIPList().empty())
      UsePrivateList({Loopback(service_->port())});
    connection_->Open();
    connection_->NotifySystemNetworkChange(NetworkStatus::kConnected);
    // The count includes earlier connects, so a test that opens again must clear the observer's
    // events first, or this returns at once.
    return WaitForEvent("connected", 1);
  }

  // For states nothing announces: runs the loop until |done| holds, looking
  // after every pass (20 s at most, in real time).
  bool RunUntilPolled(const std::function<bool()>& done) {
    // Measured on steady_clock, so the limit also holds when the loop's clock is mocked and stands
    // still.
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::seconds(imnet::test::kTestTimeoutSeconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up)
        return false;
      loop_->RunUntilIdle();
    }
    return true;
  }

  bool WaitForEvent(const std::string& event, int count) {
    return loop_->RunUntil(
        [this, event, count] { return observer_.Count(event) >= count; });
  }

  // The result is shared, so a completion that comes after the caller let go still has a place to
  // write. It may also run before this returns, as with refused requests.
  std::shared_ptr<SendResult> Send(const std::string& command,
                                   const std::string& body = std::string(),
                                   uint32_t* seq = nullptr) {
    auto packet = std::make_unique<Packet>();
    packet->SetCommand(command);
    packet->SetData(basic::YRCopyOnWriteBuffer(body.data(), body.size()));
    // Read now, because the packet is moved away below.
    if (seq)
      *seq = packet->GetSeq();
    auto result = std::make_shared<SendResult>();
    connection_->Send(std::move(packet),
                      imbase::BindOnce(
                          [](std::shared_ptr<SendResult> result, int code,
                             const std::string& message,
                             const basic::YRCopyOnWriteBuffer& body) {
                            ++result->runs;
                            result->code = code;
                            result->message = message;
                            result->body.assign(
                                body.cdata<char>() ? body.cdata<char>() : "",
                                body.size());
                            imnet::test::TestIOLoop::Wake();
                          },
                          result));
    return result;
  }

  bool WaitForResult(const std::shared_ptr<SendResult>& result) {
    return loop_->RunUntil([result] { return result->runs > 0; });
  }

  const imnet::test::TestIOLoop::TimeSource time_source_;
  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  imnet::test::ScopedFd dead_fd_;
  uint16_t dead_port_ = 0;
  std::unique_ptr<jov_stand_in::StandInService> service_;
  RecordingObserver observer_;
  // Declared after observer_, whose address it is given, so that member destruction also takes the
  // connection first.
  std::unique_ptr<LongConnection> connection_;
};

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_FIXTURE_H_
