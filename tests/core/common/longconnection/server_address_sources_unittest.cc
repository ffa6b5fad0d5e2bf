// The address sources end to end: HTTP-DNS and the address-list service
// served by the stand-in's discovery endpoints on loopback, the system
// lookup falling back to the built-in list, and the built-in lists chosen
// by network.

#include <netdb.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/common/longconnection/channel_switcher.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/blocking_task.h"
#include "core/common/util/common_util.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/log/log_lines.h"
#include "tests/core/common/longconnection/long_connection_fixture.h"
#include "tests/core/common/util/test_gate.h"
#include "tests/service/stand_in_discovery.h"
#include "tests/support/http_test_server.h"

namespace im {
namespace common {
namespace {

using testing::TestGate;

// A system resolver whose lookups wait at the test gate, then answer
// 127.0.0.1 whatever the name.
int GatedGetAddrInfo(const char* host,
                     const char* service,
                     const struct addrinfo* hints,
                     struct addrinfo** answers) {
  TestGate::Hold();
  struct addrinfo numeric;
  memcpy(&numeric, hints, sizeof(numeric));
  numeric.ai_family = AF_INET;
  numeric.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo("127.0.0.1", service, &numeric, answers);
}

constexpr util::Resolver kGatedResolver = {&GatedGetAddrInfo, &freeaddrinfo};

// What a channel switcher tells its observer.
class SwitcherObserver : public IChannelSwitcherObserver {
 public:
  void OnChooseChannel(int code,
                       const std::string& message,
                       std::unique_ptr<Channel> channel) override {
    codes.push_back(code);
    imnet::test::TestIOLoop::Wake();
  }
  std::vector<int> codes;
};

class ServerAddressSourcesTest : public testing::LongConnectionTestBase {
 protected:
  ServerAddressSourcesTest()
      : LongConnectionTestBase(
            imnet::test::TestIOLoop::TimeSource::kSystemTime) {}

  void SetUp() override {
    LongConnectionTestBase::SetUp();
    ASSERT_TRUE(discovery_.Start());
    settings_ = DeadEndSettings();
    settings_.http_dns_server = discovery_.HostAndPort();
    settings_.anycast_server = discovery_.HostAndPort();
  }

  // Connects with the current settings; the source that gave the address.
  std::string ConnectVia() {
    connection_->SetServerAddressSettings(settings_);
    connection_->Open();
    connection_->NotifySystemNetworkChange(NetworkStatus::kConnected);
    if (!WaitForEvent("connected", 1))
      return "not connected";
    return StatusCenter::GetInstance()->GetStrValue(kStatusSsoIPSource);
  }

  jov_stand_in::StandInDiscovery discovery_;
  ServerAddressSettings settings_;
};

TEST_F(ServerAddressSourcesTest, HttpDnsGivesEachAddressWithEveryTextPort) {
  discovery_.SetHttpDnsBody("127.0.0.1;not-an-ip;");
  settings_.text_ports = {dead_port_, service_->port()};
  EXPECT_EQ("http dns", ConnectVia());
  EXPECT_EQ(std::vector<std::string>({"127.0.0.1"}),
            discovery_.http_dns_names());
  EXPECT_EQ(service_->port(),
            StatusCenter::GetInstance()->GetIntValue(kStatusSsoPort));
}

// Six failed cycles in a row run the network probe only when one is set.
// With none (empty, or the built-in name that never resolves) nothing is
// requested, so no failed request is logged either.
TEST_F(ServerAddressSourcesTest, TheNetworkProbeRunsOnlyWhenOneIsSet) {
  jov_test::HttpTestServer probe;
  std::atomic<int> probed{0};
  probe.SetHandler([&probed](const jov_test::HttpTestRequest&) {
    ++probed;
    jov_test::HttpTestResponse response;
    response.body = "reached";
    return response;
  });
  ASSERT_TRUE(probe.Start());
  const struct {
    const char* name;
    std::string url;
    unsigned probes;
  } cases[] = {
      {"built-in", ServerAddressSettings().network_probe_url, 0},
      {"empty", "", 0},
      {"set", probe.Url("/probe"), 1},
  };
  int failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A connection of its own, so that no reconnect pacing carries over.
    connection_->RemoveObserver(&observer_);
    connection_ = std::make_unique<LongConnection>(loop_->clock());
    connection_->AddObserver(&observer_);
    test::LogCollector log;
    settings_.network_probe_url = c.url;
    connection_->SetServerAddressSettings(settings_);
    connection_->Open();
    connection_->NotifySystemNetworkChange(NetworkStatus::kConnected);
    ASSERT_TRUE(WaitForEvent("failed", ++failures));
    EXPECT_EQ(c.probes,
              connection_->switcher_for_testing()->GetProbeCountForTesting());
    if (c.probes != 0) {
      // The probe's answer is logged with the probe's address.
      ASSERT_TRUE(RunUntilPolled(
          [&log, &c] { return log.Has("|url: " + c.url + "|http code:200"); }));
      EXPECT_EQ(1, probed.load());
    } else {
      EXPECT_FALSE(log.Has("probe.jov.invalid")) << log.All();
      EXPECT_EQ(0, probed.load());
    }
  }
}

// The answer text: IP literals between ";", blanks around them trimmed,
// each with every text port in order; anything else is left out. These
// addresses are only listed, never connected to.
TEST(HttpDnsAnswerTest, IPLiteralsWithEveryPort) {
  const struct {
    const char* text;
    std::vector<std::string> end_points;
  } cases[] = {
      {"127.0.0.1;10.0.0.2;",
       {"127.0.0.1:8080", "127.0.0.1:80", "10.0.0.2:8080", "10.0.0.2:80"}},
      {" 192.0.2.1 ;;::1",
       {"192.0.2.1:8080", "192.0.2.1:80", "[::1]:8080", "[::1]:80"}},
      {"host.example;\r\n;", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> texts;
    for (const imnet::IPEndPoint& end_point :
         ChannelSwitcher::ParseHttpDnsAnswer(c.text, {8080, 80})) {
      texts.push_back(end_point.ToString());
    }
    EXPECT_EQ(c.end_points, texts);
  }
}

// An answer naming many addresses yields sixteen, each with every text
// port; the rest are left out.
TEST_F(ServerAddressSourcesTest, HttpDnsKeepsAtMostSixteenAddresses) {
  std::string body;
  for (int i = 0; i < 40; ++i)
    body += "127.0.0.1;";
  discovery_.SetHttpDnsBody(body);
  settings_.text_ports = {dead_port_, service_->port()};
  testing::LogLines log(LogLevel::kInfo);
  EXPECT_EQ("http dns", ConnectVia());
  EXPECT_TRUE(log.Contains("httpdns|code:200|iplist size:32\n"));
  EXPECT_TRUE(log.Contains("httpdns|iplist too long|kept:16|left out:24\n"));
}

TEST_F(ServerAddressSourcesTest, HttpDnsFailingFallsToTheSystemLookup) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const Case kCases[] = {
      {"not found", 404, "127.0.0.1;"},
      {"empty answer", 200, ""},
      {"no ip literal", 200, "example;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    discovery_.SetHttpDnsStatus(c.status);
    discovery_.SetHttpDnsBody(c.body);
    // "localhost" resolves on the machine itself.
    settings_.ipv4_access_host = "localhost";
    settings_.text_ports = {service_->port()};
    EXPECT_EQ("local dns", ConnectVia());
    connection_->Close();
    observer_.events.clear();
  }
}

class GatedLookupTest : public ServerAddressSourcesTest {
 protected:
  void SetUp() override {
    ServerAddressSourcesTest::SetUp();
    TestGate::Get()->Reset();
    util::SetResolverForTesting(&kGatedResolver);
  }
  void TearDown() override {
    TestGate::Get()->LetAllThrough();
    util::SetResolverForTesting(nullptr);
    ServerAddressSourcesTest::TearDown();
  }

  bool WaitForLookups(int count) {
    return testing::WaitForArrivals(loop_.get(), count);
  }
};

// The lookup runs on a thread of its own: while the resolver takes its
// time, the logic thread goes on running timers, and the answer comes back
// to it afterwards.
TEST_F(GatedLookupTest, TheLogicThreadRunsOnWhileTheSystemLookupWaits) {
  discovery_.SetHttpDnsStatus(500);
  settings_.text_ports = {service_->port()};
  connection_->SetServerAddressSettings(settings_);
  connection_->Open();
  connection_->NotifySystemNetworkChange(NetworkStatus::kConnected);
  ASSERT_TRUE(WaitForLookups(1));

  EXPECT_TRUE(testing::RunsATimer(loop_.get()));
  EXPECT_EQ(0, TestGate::Get()->gave_up());
  EXPECT_EQ(0, observer_.Count("connected"));

  TestGate::Get()->LetAllThrough();
  ASSERT_TRUE(WaitForEvent("connected", 1));
  EXPECT_EQ("local dns",
            StatusCenter::GetInstance()->GetStrValue(kStatusSsoIPSource));
}

// A lookup that was given up, by a cancel or with its switcher, never
// reaches the switcher: not a later cycle, not a destroyed object.
TEST_F(GatedLookupTest, AnAnswerAfterCancelOrDestructionIsDropped) {
  // IPv6-only networks always use the system lookup.
  NetworkInfo ipv6;
  ipv6.ip_type = IPType::kIPv6;
  SystemConfig::GetInstance()->SetNetworkInfo(ipv6);
  // The first cycle would connect to the refusing port, the second to the
  // service.
  ServerAddressSettings to_dead_port = DeadEndSettings();
  to_dead_port.text_ports = {dead_port_};
  ServerAddressSettings to_service = DeadEndSettings();
  to_service.text_ports = {service_->port()};

  SwitcherObserver observer;
  auto switcher = std::make_unique<ChannelSwitcher>(loop_->clock());
  switcher->SetObserver(&observer);
  switcher->SetServerAddressSettings(to_dead_port);
  switcher->ChooseBestChannel(ConnectReason::kFirstConnect);
  ASSERT_TRUE(WaitForLookups(1));
  switcher->Cancel();
  switcher->SetServerAddressSettings(to_service);
  switcher->ChooseBestChannel(ConnectReason::kFirstConnect);
  ASSERT_TRUE(WaitForLookups(2));

  // The cancelled cycle's answer starts nothing.
  TestGate::Get()->LetThrough(1);
  ASSERT_TRUE(testing::WaitForBlockingTasks(loop_.get(), 1));
  EXPECT_EQ(0u, switcher->GetAttemptCountForTesting());

  TestGate::Get()->LetThrough(1);
  ASSERT_TRUE(loop_->RunUntil([&observer] { return !observer.codes.empty(); }));
  EXPECT_EQ(std::vector<int>({0}), observer.codes);

  // A switcher destroyed while its lookup waits.
  switcher->Cancel();
  switcher->ChooseBestChannel(ConnectReason::kFirstConnect);
  ASSERT_TRUE(WaitForLookups(3));
  switcher.reset();
  TestGate::Get()->LetThrough(1);
  EXPECT_TRUE(testing::WaitForBlockingTasks(loop_.get()));
  EXPECT_EQ(std::vector<int>({0}), observer.codes);
  EXPECT_EQ(0, TestGate::Get()->gave_up());
  SystemConfig::GetInstance()->SetNetworkInfo(NetworkInfo());
}

TEST_F(ServerAddressSourcesTest, TheSystemLookupFindingNothingUsesBuiltIns) {
  discovery_.SetHttpDnsStatus(500);
  settings_.ipv4_access_host = "nothing.invalid";
  settings_.default_ipv4_set = {"127.0.0.1"};
  settings_.text_ports = {service_->port()};
  EXPECT_EQ("hard code", ConnectVia());
}

TEST_F(ServerAddressSourcesTest, TheAddressListServiceIsAskedOnceThenCached) {
  SystemConfig* config = SystemConfig::GetInstance();
  config->SetAnycastEnabled(true);
  discovery_.SetAddressList({{"127.0.0.1", service_->port()}}, 120);
  EXPECT_EQ("anycast", ConnectVia());
  ASSERT_EQ(1u, discovery_.address_list_queries().size());
  const auto query = discovery_.address_list_queries()[0];
  EXPECT_TRUE(query.decoded);
  EXPECT_EQ("sdkappid=1223", query.query);
  EXPECT_EQ(20u, query.kind);
  EXPECT_EQ(kAppId, query.sdk_app_id);
  EXPECT_EQ(
      1u, config->GetPublicIPList(config->GetNetworkID()).anycast_list.size());

  connection_->Close();
  observer_.events.clear();
  EXPECT_EQ("anycast", ConnectVia());
  EXPECT_EQ(1u, discovery_.address_list_queries().size());
  config->SetAnycastIPList(config->GetNetworkID(), {}, 0);
}

TEST_F(ServerAddressSourcesTest, AFailingAddressListServiceFallsToHttpDns) {
  SystemConfig::GetInstance()->SetAnycastEnabled(true);
  discovery_.SetAddressListStatus(500);
  discovery_.SetHttpDnsAnswer({"127.0.0.1"});
  settings_.text_ports = {service_->port()};
  EXPECT_EQ("http dns", ConnectVia());
  EXPECT_EQ(1u, discovery_.address_list_queries().size());
}

TEST_F(ServerAddressSourcesTest, BuiltInListsFollowTheNetwork) {
  struct Case {
    const char* name;
    IPType ip_type;
    NetworkType network_type;
    const char* network_id;
    const char* first;
    size_t count;
  };
  const Case kCases[] = {
      {"wifi", IPType::kIPv4, NetworkType::kWifi, "cmcc", "127.10.0.1", 8},
      {"cmcc ignoring case", IPType::kIPv4, NetworkType::kUndefined,
       "xx-CmCc-4g", "127.10.1.1", 8},
      {"unicom", IPType::kIPv4, NetworkType::kUndefined, "chinaunicom",
       "127.10.2.1", 8},
      {"telecom", IPType::kIPv4, NetworkType::kUndefined, "CTCC", "127.10.3.1",
       8},
      {"unknown carrier", IPType::kIPv4, NetworkType::kUndefined, "other",
       "127.10.0.1", 8},
      {"ipv6 only", IPType::kIPv6, NetworkType::kWifi, "", "fd00::1", 16},
  };
  // These addresses are only listed, never connected to.
  ServerAddressSettings settings = DeadEndSettings();
  settings.text_ports = {8080, 80};
  settings.default_ipv4_set = {"127.10.0.1", "127.10.0.2", "127.10.0.3",
                               "127.10.0.4"};
  settings.cmcc_ipv4_set = {"127.10.1.1", "127.10.1.2", "127.10.0.1",
                            "127.10.0.4"};
  settings.cucc_ipv4_set = {"127.10.2.1", "127.10.2.2", "127.10.0.2",
                            "127.10.0.4"};
  settings.ctcc_ipv4_set = {"127.10.3.1", "127.10.3.2", "127.10.0.3",
                            "127.10.0.4"};
  settings.ipv6_set = {"fd00::1", "fd00::2", "fd00::3", "fd00::4"};
  settings.ipv6_ports = {8080, 80, 443, 14000};
  ChannelSwitcher switcher(loop_->clock());
  switcher.SetServerAddressSettings(settings);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NetworkInfo info;
    info.ip_type = c.ip_type;
    info.network_type = c.network_type;
    info.network_id = c.network_id;
    SystemConfig::GetInstance()->SetNetworkInfo(info);
    const std::vector<imnet::IPEndPoint> list =
        switcher.GetIPListFromHardCode();
    ASSERT_EQ(c.count, list.size());
    EXPECT_EQ(c.first, list[0].address().ToString());
    EXPECT_EQ(8080, list[0].port());
    // Every address with the first port, then with the next.
    EXPECT_EQ(80, list[4].port());
  }
  SystemConfig::GetInstance()->SetNetworkInfo(NetworkInfo());
}

TEST_F(ServerAddressSourcesTest, TheTestListUsesTheTestAddresses) {
  ServerAddressSettings settings = DeadEndSettings();
  settings.text_ports = {8080, 80};
  settings.test_ipv4_address = "127.9.9.9";
  settings.test_ipv6_address = "fd00::9";
  settings.test_ipv6_port = 14000;
  ChannelSwitcher switcher(loop_->clock());
  switcher.SetServerAddressSettings(settings);
  std::vector<std::string> texts;
  for (const imnet::IPEndPoint& end_point : switcher.GetIPListFromTest())
    texts.push_back(end_point.ToString());
  EXPECT_EQ(std::vector<std::string>(
                {"127.9.9.9:8080", "127.9.9.9:80", "[fd00::9]:14000"}),
            texts);
}

}  // namespace
}  // namespace common
}  // namespace im
