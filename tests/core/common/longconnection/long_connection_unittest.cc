// The long connection end to end on loopback against the stand-in service,
// in real time: connecting, requests and replies, pushes, reconnects after
// the peer closes, the address race, proxies and closing.

#include "core/common/longconnection/long_connection.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/longconnection/channel.h"
#include "core/common/longconnection/channel_switcher.h"
#include "core/common/longconnection/packet_proccessor.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_lines.h"
#include "tests/core/common/longconnection/long_connection_fixture.h"
#include "tests/service/stand_in_discovery.h"
#include "tests/support/net/test_http_connect_proxy.h"
#include "tests/support/net/test_socks5_proxy.h"

namespace im {
namespace common {
namespace {

using jov_stand_in::Action;
using jov_stand_in::Request;
using jov_stand_in::Responder;

class LongConnectionTest : public testing::LongConnectionTestBase {
 protected:
  LongConnectionTest()
      : LongConnectionTestBase(
            imnet::test::TestIOLoop::TimeSource::kSystemTime) {}

  // The port of the server the connection went to.
  static int64_t ConnectedPort() {
    return StatusCenter::GetInstance()->GetIntValue(kStatusSsoPort);
  }
};

TEST_F(LongConnectionTest, OpensConnectsAndCarriesARequest) {
  EXPECT_TRUE(connection_->IsAvailable());  // nothing failed yet
  ASSERT_TRUE(OpenAndConnect());
  EXPECT_EQ(std::vector<std::string>({"connecting", "connected"}),
            observer_.events);
  EXPECT_EQ(1u, service_->pings());
  EXPECT_EQ(service_->port(), ConnectedPort());
  EXPECT_EQ("private cloud",
            StatusCenter::GetInstance()->GetStrValue(kStatusSsoIPSource));

  auto result = Send(kEcho, std::string(1024, 'x'));
  ASSERT_TRUE(WaitForResult(result));
  EXPECT_EQ(0, result->code);
  EXPECT_EQ(std::string(1024, 'x'), result->body);
  EXPECT_TRUE(connection_->IsAvailable());
}

TEST_F(LongConnectionTest, RefusesRequestsWhileClosedOrWithoutCommand) {
  struct Case {
    const char* name;
    bool open;
    bool close_again;
    std::string command;
    int code;
    const char* message;
  };
  const Case kCases[] = {
      {"before open", false, false, kEcho, ERR_SDK_NOT_INITIALIZED,
       "sdk not init"},
      {"empty command while closed", false, false, "", ERR_INVALID_PARAMETERS,
       "command is empty"},
      {"after close", true, true, kEcho, ERR_SDK_NOT_INITIALIZED,
       "sdk not init"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.open) {
      connection_->Open();
      connection_->Close();
    }
    auto result = Send(c.command);
    // Refusals answer at once, before Send returns.
    EXPECT_EQ(1, result->runs);
    EXPECT_EQ(c.code, result->code);
    EXPECT_EQ(c.message, result->message);
    EXPECT_TRUE(result->body.empty());
  }
}

TEST_F(LongConnectionTest, ServerVerdictsCompleteTheRequestThenAreActedOn) {
  service_->RegisterHandler("test.expired",
                            [](const Request&, Responder& responder) {
                              responder.ReplyError(-10003, "sig expired");
                            });
  ASSERT_TRUE(OpenAndConnect());
  auto result = Send("test.expired");
  ASSERT_TRUE(WaitForResult(result));
  EXPECT_EQ(-10003, result->code);
  EXPECT_EQ("sig expired", result->message);
  EXPECT_EQ(1, observer_.Count("sig expired"));
}

// A service that cannot use the request's key answers a refusal in the
// clear, and that refusal completes the request; an answer in the clear
// that claims success is someone else's and is dropped, so the request
// takes the real one behind it.
TEST_F(LongConnectionTest, AnswersInTheClearCountOnlyAsRefusals) {
  jov_stand_in::ReplyOptions clear;
  clear.encryption_type = 0;
  service_->RegisterHandler(
      "test.refused", [clear](const Request&, Responder& responder) {
        responder.ReplyError(-10001, "ticket refused", std::string(), clear);
      });
  service_->RegisterHandler("test.forged",
                            [clear](const Request&, Responder& responder) {
                              responder.Reply("forged", clear);
                              responder.Reply("genuine");
                            });
  ASSERT_TRUE(OpenAndConnect());
  auto refused = Send("test.refused");
  auto forged = Send("test.forged");
  ASSERT_TRUE(WaitForResult(refused));
  ASSERT_TRUE(WaitForResult(forged));
  EXPECT_EQ(-10001, refused->code);
  EXPECT_EQ("ticket refused", refused->message);
  EXPECT_EQ(0, forged->code);
  EXPECT_EQ("genuine", forged->body);
  EXPECT_EQ(1, forged->runs);
  EXPECT_EQ(0, observer_.Count("push"));
}

TEST_F(LongConnectionTest, PushesReachObserversExceptTheTwoConsumedHere) {
  ASSERT_TRUE(OpenAndConnect());
  SystemConfig* config = SystemConfig::GetInstance();

  service_->PushAddressList({{"127.0.0.1", 4001}, {"not-an-ip", 4002}}, 60);
  service_->PushOverload("test.frozen", 600, 8511, "frozen for a while");
  service_->PushToAll("test.push", "hello");
  ASSERT_TRUE(WaitForEvent("push", 1));
  ASSERT_EQ(1u, observer_.pushes.size());
  EXPECT_EQ("test.push", observer_.pushes[0].command);
  EXPECT_EQ("hello", observer_.pushes[0].body);

  // Pushes arrive in order: the address list is stored for this network,
  // without the entry that is no IP literal.
  const AccessPointList lists = config->GetPublicIPList(config->GetNetworkID());
  ASSERT_EQ(1u, lists.push_list.size());
  EXPECT_EQ("127.0.0.1:4001", lists.push_list[0].ToString());
  EXPECT_EQ(IPSource::kServerPush,
            connection_->switcher_for_testing()->GetPriorIPSourceForTesting());

  // The freeze order answers the command locally.
  auto frozen = Send("test.frozen");
  EXPECT_EQ(1, frozen->runs);
  EXPECT_EQ(8511, frozen->code);
  EXPECT_EQ("frozen for a while", frozen->message);
  auto free = Send(kEcho, "still");
  ASSERT_TRUE(WaitForResult(free));
  EXPECT_EQ(0, free->code);
}

TEST_F(LongConnectionTest, ReconnectsAfterThePeerClosesAndLosesNoRequest) {
  std::atomic<int> held{0};
  service_->SetRequestHook([&held](const Request& request) {
    // The first request of the first connection goes unanswered: the
    // connection closes under it.
    if (request.connection_id == 1 && held++ == 0)
      return Action{Action::kClose};
    return Action{};
  });
  ASSERT_TRUE(OpenAndConnect());
  auto result = Send(kEcho, "survives");
  ASSERT_TRUE(WaitForResult(result));
  EXPECT_EQ(0, result->code);
  EXPECT_EQ("survives", result->body);
  EXPECT_EQ(2u, service_->accepted_connections());
  // Closing by the peer reconnects without telling observers of a close.
  EXPECT_EQ(std::vector<std::string>(
                {"connecting", "connected", "connecting", "connected"}),
            observer_.events);
}

TEST_F(LongConnectionTest, BrokenFrameLengthsCloseTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {
      // Below the smallest frame: the stream could never advance.
      {"length zero", std::string("\0\0\0\0\0\0\x0f\xa0", 8)},
      {"length three", std::string("\0\0\0\x03\0\0\x0f\xa0", 8)},
      // Above the 3 MiB limit.
      {"3 MiB and one", std::string("\0\x30\0\x01\0\0\x0f\xa0", 8)},
  };
  ASSERT_TRUE(OpenAndConnect());
  int connections = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint64_t> ids = service_->ConnectionIds();
    ASSERT_EQ(1u, ids.size());
    service_->WriteRaw(ids[0], c.bytes);
    ++connections;
    ASSERT_TRUE(WaitForEvent("connected", connections));
    ASSERT_TRUE(RunUntilPolled(
        [this] { return service_->ConnectionIds().size() == 1; }));
    auto result = Send(kEcho, "after");
    ASSERT_TRUE(WaitForResult(result));
    EXPECT_EQ(0, result->code);
  }
}

// The service never writes a frame the connection would refuse: the
// largest push it carries is taken, a longer one is not written, and the
// connection stays up for the next.
TEST_F(LongConnectionTest, TheServiceCarriesNoFrameTheConnectionRefuses) {
  EXPECT_EQ(jov_stand_in::StandInService::kMaxFrameLength,
            PacketProccessor::kMaxRecvFrameSize);
  ASSERT_TRUE(OpenAndConnect());
  const std::string command = "test.push";
  // The longest body whose push fits, however the frame's head comes out.
  size_t longest = jov_stand_in::StandInService::kMaxFrameLength;
  while (jov_stand_in::StandInService::PushFrameLength(command, longest) >
         jov_stand_in::StandInService::kMaxFrameLength) {
    --longest;
  }
  service_->PushToAll(command, std::string(longest, 'l'));
  service_->PushToAll(command,
                      std::string(PacketProccessor::kMaxRecvFrameSize, 'x'));
  service_->PushToAll(command, "after");
  ASSERT_TRUE(WaitForEvent("push", 2));
  ASSERT_EQ(2u, observer_.pushes.size());
  EXPECT_EQ(longest, observer_.pushes[0].body.size());
  EXPECT_EQ("after", observer_.pushes[1].body);
  EXPECT_EQ(1u, service_->oversized_frames());
  EXPECT_EQ(1u, service_->accepted_connections());
}

TEST_F(LongConnectionTest, APrivateServerListWinsOverDiscovery) {
  // Discovery would answer with another service; the private list goes
  // first and discovery is never asked.
  jov_stand_in::StandInService other;
  jov_stand_in::StandInDiscovery discovery;
  ASSERT_NO_FATAL_FAILURE(UseOtherServiceBehindHttpDns(&other, &discovery));

  ASSERT_TRUE(OpenAndConnect());
  EXPECT_EQ(service_->port(), ConnectedPort());
  EXPECT_EQ(0u, other.accepted_connections());
  EXPECT_TRUE(discovery.http_dns_names().empty());
}

TEST_F(LongConnectionTest, ADeadFirstAddressLosesToALiveSecondOne) {
  // The refusing port sorts first (same address, lower or higher port does
  // not matter: every address is tried at once).
  UsePrivateList({Loopback(dead_port_), Loopback(service_->port())});
  ASSERT_TRUE(OpenAndConnect());
  EXPECT_EQ(service_->port(), ConnectedPort());
  EXPECT_EQ(0, observer_.Count("failed"));
}

TEST_F(LongConnectionTest, ConnectsThroughEachTestProxy) {
  struct Case {
    const char* name;
    int32_t type;
  };
  const Case kCases[] = {{"http connect", 1}, {"socks5", 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    imnet::test::TestSocks5Proxy socks5;
    imnet::test::TestHttpConnectProxy http;
    uint16_t proxy_port = 0;
    if (c.type == 2) {
      ASSERT_TRUE(socks5.Start());
      proxy_port = socks5.port();
    } else {
      ASSERT_TRUE(http.Start());
      proxy_port = http.port();
    }
    ProxyInfo proxy;
    proxy.type = c.type;
    proxy.host = "127.0.0.1";
    proxy.port = proxy_port;
    SystemConfig::GetInstance()->SetProxyInfo(proxy);

    ASSERT_TRUE(OpenAndConnect());
    // The peer of a proxied channel is the proxy.
    EXPECT_EQ(proxy_port, ConnectedPort());
    auto result = Send(kEcho, "through the proxy");
    ASSERT_TRUE(WaitForResult(result));
    EXPECT_EQ(0, result->code);
    EXPECT_EQ("through the proxy", result->body);
    if (c.type == 2) {
      ASSERT_EQ(1u, socks5.records().size());
      EXPECT_TRUE(socks5.records()[0].tunneled);
      EXPECT_EQ(service_->port(), socks5.records()[0].destination_port);
    } else {
      ASSERT_EQ(1u, http.records().size());
      EXPECT_TRUE(http.records()[0].tunneled);
      EXPECT_EQ("127.0.0.1:" + std::to_string(service_->port()),
                http.records()[0].target);
    }
    connection_->Close();
    observer_.events.clear();
  }
}

TEST_F(LongConnectionTest, CloseFailsEverythingQueuedBeforeTellingObservers) {
  std::atomic<int> arrived{0};
  service_->SetRequestHook([&arrived](const Request&) {
    ++arrived;
    imnet::test::TestIOLoop::Wake();
    return Action{Action::kDrop};
  });
  ASSERT_TRUE(OpenAndConnect());
  std::vector<std::shared_ptr<testing::SendResult>> results;
  for (int i = 0; i < 5; ++i)
    results.push_back(Send(kEcho, std::to_string(i)));
  ASSERT_TRUE(loop_->RunUntil([&arrived] { return arrived == 5; }));

  // Each completion has run by the time observers hear of the close.
  struct Watcher : public ILongConnectionObserver {
    std::vector<std::shared_ptr<testing::SendResult>>* results = nullptr;
    bool all_done_first = false;
    void OnDisconnected() override {
      all_done_first = true;
      for (const auto& result : *results)
        all_done_first &= result->runs == 1;
    }
  } watcher;
  watcher.results = &results;
  connection_->AddObserver(&watcher);
  connection_->Close();
  connection_->RemoveObserver(&watcher);
  EXPECT_TRUE(watcher.all_done_first);
  for (const auto& result : results) {
    EXPECT_EQ(1, result->runs);
    EXPECT_EQ(ERR_REQUEST_INTERRUPTED, result->code);
    EXPECT_EQ("send packet interupt because of uninit", result->message);
  }
  EXPECT_EQ("disconnected", observer_.events.back());
  // Nothing runs twice later on.
  loop_->RunUntilIdle();
  for (const auto& result : results)
    EXPECT_EQ(1, result->runs);
}

TEST_F(LongConnectionTest, AddressesThatAreNoIPLiteralFailTheCycleCleanly) {
  // Nothing valid to connect to: the cycles fail one after another and the
  // observers hear of it; nothing waits and nothing stops the process.
  UsePrivateList({imnet::IPEndPoint()});
  connection_->Open();
  connection_->NotifySystemNetworkChange(NetworkStatus::kConnected);
  ASSERT_TRUE(WaitForEvent("failed", 1));
  EXPECT_EQ(ERR_SOCKET_ADDRESS_INVALID, observer_.last_failure);
  EXPECT_FALSE(connection_->IsAvailable());
  EXPECT_FALSE(connection_->switcher_for_testing()->IsChoosingForTesting());
}

// A long address list is not one connection per address at once: at most
// sixteen attempts run, the other addresses wait in line and start as
// earlier attempts fail, so every address is still tried.
TEST_F(LongConnectionTest, AtMostSixteenAttemptsRunAtOnce) {
  std::vector<imnet::test::ScopedFd> reserved;
  std::vector<imnet::IPEndPoint> list;
  for (int i = 0; i < 40; ++i) {
    uint16_t port = 0;
    reserved.push_back(imnet::test::ReserveRefusingPort(false, &port));
    ASSERT_TRUE(reserved.back().is_valid());
    list.push_back(Loopback(port));
  }
  UsePrivateList(list);
  testing::LogLines log(LogLevel::kInfo);
  connection_->Open();
  connection_->NotifySystemNetworkChange(NetworkStatus::kConnected);
  ChannelSwitcher* switcher = connection_->switcher_for_testing();
  EXPECT_EQ(ChannelSwitcher::kMaxParallelAttempts,
            switcher->GetAttemptCountForTesting());
  EXPECT_EQ(list.size() - ChannelSwitcher::kMaxParallelAttempts,
            switcher->GetWaitingCountForTesting());
  ASSERT_TRUE(WaitForEvent("failed", 1));
  for (const imnet::IPEndPoint& end_point : list) {
    EXPECT_TRUE(log.Contains("ip address:" + end_point.ToString() + "\n"))
        << end_point.ToString();
  }
}

// A channel takes its 64 KiB read buffer only once its socket is up: the
// attempts of a cycle that never connect hold none.
TEST_F(LongConnectionTest, AChannelHoldsItsReadBufferOnlyOnceConnected) {
  struct Case {
    const char* name;
    uint16_t port;
    bool connects;
  };
  const Case kCases[] = {
      {"refused", dead_port_, false},
      {"connected", service_->port(), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Channel channel(loop_->clock());
    EXPECT_FALSE(channel.HasReadBufferForTesting());
    int code = -1;
    channel.Connect(Loopback(c.port),
                    imbase::BindOnce(
                        [](int* out, unsigned, int result, const std::string&) {
                          *out = result;
                          imnet::test::TestIOLoop::Wake();
                        },
                        &code));
    EXPECT_FALSE(channel.HasReadBufferForTesting());
    ASSERT_TRUE(loop_->RunUntil([&code] { return code != -1; }));
    EXPECT_EQ(c.connects, code == 0) << code;
    EXPECT_EQ(c.connects, channel.HasReadBufferForTesting());
    channel.Close();
  }
}

}  // namespace
}  // namespace common
}  // namespace im
