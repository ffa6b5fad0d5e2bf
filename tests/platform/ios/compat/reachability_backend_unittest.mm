#include "platform/ios/compat/reachability_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/core/common/util/scoped_temp_dir.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace compat {
namespace {

constexpr char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\t"
    "Window\tIRTT\n";
// The kernel's unreachable IPv6 default on lo, present on every machine.
constexpr char kIpv6RejectOnLo[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200"
    "       lo\n";

std::string Ipv4Route(const char* interface,
                      const char* destination,
                      const char* flags,
                      int metric,
                      const char* mask) {
  return std::string(interface) + "\t" + destination + "\t0102A8C0\t" + flags +
         "\t0\t0\t" + std::to_string(metric) + "\t" + mask + "\t0\t0\t0\n";
}

std::string Ipv6DefaultRoute(const char* interface, const char* metric_hex) {
  return std::string("00000000000000000000000000000000 00 "
                     "00000000000000000000000000000000 00 "
                     "fe800000000000000000000000000001 ") +
         metric_hex + " 00000001 00000000 00000003    " + interface + "\n";
}

class LinuxReachabilityBackendTest : public testing::ObjCTest {
 protected:
  void WriteTables(const std::string* ipv4, const std::string* ipv6) {
    for (const char* name : {"route", "ipv6_route"})
      remove((dir_.path() + "/" + name).c_str());
    if (ipv4)
      std::ofstream(dir_.path() + "/route") << kRouteHeader << *ipv4;
    if (ipv6)
      std::ofstream(dir_.path() + "/ipv6_route") << *ipv6;
  }

  std::unique_ptr<ReachabilityTarget> InternetTarget() {
    sockaddr_in zero;
    memset(&zero, 0, sizeof(zero));
    zero.sin_family = AF_INET;
    return backend_.CreateWithAddress(reinterpret_cast<sockaddr*>(&zero));
  }

  static void Record(ReachabilityTarget* target, uint32_t flags, void* info) {
    static_cast<std::vector<uint32_t>*>(info)->push_back(flags);
  }

  im::common::testing::ScopedTempDir dir_;
  LinuxReachabilityBackend backend_{dir_.path()};
};

TEST_F(LinuxReachabilityBackendTest, FlagsFollowTheDefaultRoute) {
  const uint32_t kReachable = kReachabilityFlagReachable;
  const uint32_t kCellular =
      kReachabilityFlagReachable | kReachabilityFlagIsWWAN;
  const std::string lan_only =
      Ipv4Route("eth0", "0002A8C0", "0001", 100, "00FFFFFF");
  const struct {
    const char* label;
    std::string ipv4;
    std::string ipv6;
    uint32_t flags;
  } kCases[] = {
      {"ipv4 default over ethernet",
       lan_only + Ipv4Route("eth0", "00000000", "0003", 100, "00000000"),
       kIpv6RejectOnLo, kReachable},
      {"local network only", lan_only, kIpv6RejectOnLo, 0},
      {"default route that is down",
       Ipv4Route("eth0", "00000000", "0002", 100, "00000000"), "", 0},
      {"ipv4 default over a cellular modem",
       Ipv4Route("wwan0", "00000000", "0003", 100, "00000000"), "", kCellular},
      {"ipv6 default only", "",
       kIpv6RejectOnLo + Ipv6DefaultRoute("wlan0", "00000400"), kReachable},
      {"lowest metric decides: ethernet 600 before cellular 1024",
       Ipv4Route("eth0", "00000000", "0003", 600, "00000000"),
       Ipv6DefaultRoute("wwan0", "00000400"), kReachable},
      {"lowest metric decides: cellular 1024 before ethernet 2000",
       Ipv4Route("eth0", "00000000", "0003", 2000, "00000000"),
       Ipv6DefaultRoute("wwan0", "00000400"), kCellular},
  };
  for (const auto& c : kCases) {
    WriteTables(&c.ipv4, &c.ipv6);
    auto target = InternetTarget();
    ASSERT_TRUE(target);
    uint32_t flags = 0xffffffff;
    ASSERT_TRUE(target->GetFlags(&flags)) << c.label;
    EXPECT_EQ(c.flags, flags) << c.label;
  }
}

TEST_F(LinuxReachabilityBackendTest, UnreadableTablesGiveNoFlags) {
  WriteTables(nullptr, nullptr);
  auto target = InternetTarget();
  uint32_t flags = 0;
  EXPECT_FALSE(target->GetFlags(&flags));
  auto by_name = backend_.CreateWithName("example.com");
  ASSERT_TRUE(by_name);
  EXPECT_FALSE(by_name->GetFlags(&flags));
}

TEST_F(LinuxReachabilityBackendTest, LoopbackIsAlwaysReachable) {
  WriteTables(nullptr, nullptr);
  sockaddr_in v4;
  memset(&v4, 0, sizeof(v4));
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6;
  memset(&v6, 0, sizeof(v6));
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  for (const sockaddr* address : {reinterpret_cast<const sockaddr*>(&v4),
                                  reinterpret_cast<const sockaddr*>(&v6)}) {
    auto target = backend_.CreateWithAddress(address);
    ASSERT_TRUE(target);
    uint32_t flags = 0;
    ASSERT_TRUE(target->GetFlags(&flags));
    EXPECT_EQ(static_cast<uint32_t>(kReachabilityFlagReachable), flags);
  }
}

TEST_F(LinuxReachabilityBackendTest, RefusesTargetsWithoutAnAddressOrName) {
  EXPECT_FALSE(backend_.CreateWithName(nullptr));
  EXPECT_FALSE(backend_.CreateWithName(""));
  EXPECT_FALSE(backend_.CreateWithAddress(nullptr));
  sockaddr unix_address;
  memset(&unix_address, 0, sizeof(unix_address));
  unix_address.sa_family = AF_UNIX;
  EXPECT_FALSE(backend_.CreateWithAddress(&unix_address));
}

// The watcher runs while a target is scheduled; changes reach the callback
// on the main queue, once per change of the flags.
TEST_F(LinuxReachabilityBackendTest, ReportsChangesOfTheFlagsOnTheMainQueue) {
  const std::string offline = "";
  const std::string online =
      Ipv4Route("eth0", "00000000", "0003", 100, "00000000");
  WriteTables(&offline, nullptr);
  std::vector<uint32_t> reports;
  auto target = InternetTarget();
  ASSERT_TRUE(target->SetCallback(&Record, &reports));
  EXPECT_FALSE(backend_.IsWatchingForTesting());
  ASSERT_TRUE(target->Schedule());
  EXPECT_TRUE(backend_.IsWatchingForTesting());

  backend_.NotifyChangeForTesting();  // Nothing changed.
  RunMainQueue();
  EXPECT_TRUE(reports.empty());

  WriteTables(&online, nullptr);
  backend_.NotifyChangeForTesting();
  EXPECT_TRUE(reports.empty());  // Not before the main queue runs.
  RunMainQueue();
  EXPECT_EQ((std::vector<uint32_t>{kReachabilityFlagReachable}), reports);

  WriteTables(&offline, nullptr);
  backend_.NotifyChangeForTesting();
  ASSERT_TRUE(target->Unschedule());  // The queued report is dropped.
  EXPECT_FALSE(backend_.IsWatchingForTesting());
  RunMainQueue();
  EXPECT_EQ(1u, reports.size());
}

TEST_F(LinuxReachabilityBackendTest, DestroyedTargetsAreNotCalled) {
  const std::string offline = "";
  const std::string online =
      Ipv4Route("eth0", "00000000", "0003", 100, "00000000");
  WriteTables(&offline, nullptr);
  std::vector<uint32_t> first_reports;
  std::vector<uint32_t> second_reports;
  auto first = InternetTarget();
  auto second = InternetTarget();
  first->SetCallback(&Record, &first_reports);
  second->SetCallback(&Record, &second_reports);
  ASSERT_TRUE(first->Schedule());
  ASSERT_TRUE(second->Schedule());
  WriteTables(&online, nullptr);
  backend_.NotifyChangeForTesting();
  first.reset();
  EXPECT_TRUE(backend_.IsWatchingForTesting());
  RunMainQueue();
  EXPECT_TRUE(first_reports.empty());
  EXPECT_EQ(1u, second_reports.size());
  second.reset();
  EXPECT_FALSE(backend_.IsWatchingForTesting());
}

// No lock is held while a callback runs: a callback that waits for another
// thread which unschedules another target goes on, and a target whose report
// is under way on another thread is unscheduled only once it is over.
TEST_F(LinuxReachabilityBackendTest, CallbacksRunWithoutTheBackendsLock) {
  const std::string offline = "";
  const std::string online =
      Ipv4Route("eth0", "00000000", "0003", 100, "00000000");
  WriteTables(&offline, nullptr);
  // The first report unschedules the other target from another thread and
  // waits for that.
  struct Context {
    ReachabilityTarget* targets[2] = {};
    int reports = 0;
    bool other_unscheduled = false;
  } context;
  auto first = InternetTarget();
  auto second = InternetTarget();
  context.targets[0] = first.get();
  context.targets[1] = second.get();
  const ReachabilityTarget::Callback callback = [](ReachabilityTarget* target,
                                                   uint32_t, void* info) {
    auto* context = static_cast<Context*>(info);
    if (context->reports++)
      return;
    ReachabilityTarget* other = context->targets[0] == target
                                    ? context->targets[1]
                                    : context->targets[0];
    // A thread of its own that nobody joins: should it never get through,
    // the test fails instead of hanging.
    auto unscheduled = std::make_shared<std::promise<void>>();
    std::future<void> done = unscheduled->get_future();
    std::thread([other, unscheduled] {
      other->Unschedule();
      unscheduled->set_value();
    }).detach();
    context->other_unscheduled =
        done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  first->SetCallback(callback, &context);
  second->SetCallback(callback, &context);
  ASSERT_TRUE(first->Schedule());
  ASSERT_TRUE(second->Schedule());
  WriteTables(&online, nullptr);
  backend_.NotifyChangeForTesting();
  RunMainQueue();
  EXPECT_TRUE(context.other_unscheduled);
  EXPECT_EQ(1, context.reports);
}

}  // namespace
}  // namespace compat
}  // namespace jov
