#import "platform/ios/src/jov_reachability.h"

#import <Foundation/Foundation.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#import "platform/ios/compat/background_queue.h"
#import "platform/ios/compat/device.h"
#include "platform/ios/compat/interface_enumerator.h"
#include "platform/ios/compat/reachability_backend.h"
#include "platform/ios/compat/telephony_provider.h"
#import "platform/ios/compat/wifi_info_provider.h"
#import "tests/platform/ios/support/fake_reachability_backend.h"
#import "tests/platform/ios/support/objc_test.h"

struct JOVPostedStatus {
  NSUInteger status;
  bool on_main_thread;
};

// Records every reachability notification.
@interface JOVStatusRecorder : NSObject {
 @public
  std::vector<JOVPostedStatus>* posts_;
}
- (void)onChange:(NSNotification*)notification;
@end

@implementation JOVStatusRecorder
- (void)onChange:(NSNotification*)notification {
  posts_->push_back({[[notification object] unsignedIntegerValue],
                     jov::compat::IsMainThread()});
}
@end

namespace jov {
namespace {

using compat::InterfaceAddress;
using compat::RadioAccessTechnology;

constexpr uint32_t kReachable = compat::kReachabilityFlagReachable;
constexpr uint32_t kWWAN = compat::kReachabilityFlagIsWWAN;

InterfaceAddress Interface(const char* name,
                           const char* address,
                           bool up = true,
                           bool loopback = false) {
  InterfaceAddress entry;
  entry.name = name;
  entry.up = up;
  entry.loopback = loopback;
  if (strchr(address, ':')) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&entry.address);
    in6->sin6_family = AF_INET6;
    EXPECT_EQ(1, inet_pton(AF_INET6, address, &in6->sin6_addr)) << address;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&entry.address);
    in->sin_family = AF_INET;
    EXPECT_EQ(1, inet_pton(AF_INET, address, &in->sin_addr)) << address;
  }
  return entry;
}

NSDictionary* WifiEntry(NSString* ssid) {
  return ssid ? [NSDictionary dictionaryWithObject:ssid forKey:@"SSID"]
              : [NSDictionary dictionary];
}

class JOVReachabilityTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    compat::BackgroundQueue::GetInstance()->SetManualForTesting(true);
    compat::SetInterfaceAddressesForTesting(
        std::vector<InterfaceAddress>{Interface("en0", "192.168.1.20")});
    compat::SetWifiInfoForTesting([NSArray array]);
    compat::SetTelephonyStateForTesting(compat::TelephonyState());
    recorder_ = [[JOVStatusRecorder alloc] init];
    recorder_->posts_ = &posts_;
    [[NSNotificationCenter defaultCenter]
        addObserver:recorder_
           selector:@selector(onChange:)
               name:kJOVReachabilityChangedNotification
             object:nil];
  }
  void TearDown() override {
    [[NSNotificationCenter defaultCenter] removeObserver:recorder_];
    [recorder_ release];
    compat::BackgroundQueue::GetInstance()->SetManualForTesting(false);
    compat::ClearInterfaceAddressesForTesting();
    compat::SetWifiInfoForTesting(nil);
    compat::ClearTelephonyStateForTesting();
    [JOVDevice setCurrentDevice:nil];
    ObjCTest::TearDown();
  }

  // Runs the Wi-Fi name lookup, then what it posted to the main queue.
  void FinishWifiLookup() {
    compat::BackgroundQueue::GetInstance()->RunPendingForTesting();
    RunMainQueue();
  }

  static void SetCellular(RadioAccessTechnology radio,
                          std::optional<compat::Carrier> carrier) {
    compat::TelephonyState state;
    state.radio = radio;
    state.carrier = std::move(carrier);
    compat::SetTelephonyStateForTesting(state);
  }

  std::vector<NSUInteger> Statuses() const {
    std::vector<NSUInteger> statuses;
    for (const JOVPostedStatus& post : posts_)
      statuses.push_back(post.status);
    return statuses;
  }

  testing::FakeReachabilityBackend backend_;
  std::vector<JOVPostedStatus> posts_;
  JOVStatusRecorder* recorder_ = nil;
};

TEST_F(JOVReachabilityTest, NotificationName) {
  EXPECT_NSEQ(@"kJOVNetworkReachabilityChangedNotification",
              kJOVReachabilityChangedNotification);
}

TEST_F(JOVReachabilityTest, FlagsToStatus) {
  const struct {
    uint32_t flags;
    JOVNetworkStatus status;
  } kCases[] = {
      {0, JOVNotReachable},
      {0x2, JOVReachableViaWiFi},
      {0x6, JOVNotReachable},       // Connection required.
      {0xe, JOVReachableViaWiFi},   // ... on traffic.
      {0x26, JOVReachableViaWiFi},  // ... on demand.
      {0x1e, JOVNotReachable},      // ... on traffic, intervention required.
      {0x12, JOVReachableViaWiFi},  // Intervention without a requirement.
      {0x40002, JOVReachableViaWWAN},
      {0x40006, JOVReachableViaWWAN},  // Cellular even when required.
      {0x40000, JOVNotReachable},      // Cellular but not reachable.
  };
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  for (const auto& c : kCases) {
    EXPECT_EQ(c.status, [monitor networkStatusForFlags:c.flags])
        << std::hex << c.flags;
  }
}

TEST_F(JOVReachabilityTest, StatusAndConnectionRequiredFromCurrentFlags) {
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  backend_.SetFlags(kReachable | kWWAN);
  EXPECT_EQ(JOVReachableViaWWAN, [monitor getReachabilityStatusFromSystem]);
  EXPECT_FALSE([monitor connectionRequired]);
  backend_.SetFlags(kReachable | compat::kReachabilityFlagConnectionRequired);
  EXPECT_EQ(JOVNotReachable, [monitor getReachabilityStatusFromSystem]);
  EXPECT_TRUE([monitor connectionRequired]);
  backend_.SetFlags(std::nullopt);  // Unreadable.
  EXPECT_EQ(JOVNotReachable, [monitor getReachabilityStatusFromSystem]);
  EXPECT_FALSE([monitor connectionRequired]);
}

TEST_F(JOVReachabilityTest, TargetsOfTheClassMethods) {
  EXPECT_NE(nil, [JOVReachability reachabilityWithHostName:@"example.com"]);
  EXPECT_EQ("example.com", backend_.last_host_name());

  EXPECT_NE(nil, [JOVReachability reachabilityForInternetConnection]);
  const auto* address =
      reinterpret_cast<const sockaddr_in*>(&backend_.last_address());
  EXPECT_EQ(AF_INET, address->sin_family);
  EXPECT_EQ(0u, address->sin_addr.s_addr);
  EXPECT_EQ(0, address->sin_port);

  sockaddr_in6 v6;
  memset(&v6, 0, sizeof(v6));
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  EXPECT_NE(nil, [JOVReachability
                     reachabilityWithAddress:reinterpret_cast<sockaddr*>(&v6)]);
  EXPECT_EQ(AF_INET6, backend_.last_address().ss_family);
}

TEST_F(JOVReachabilityTest, NilWhenThePlatformCannotMakeTheTarget) {
  backend_.refuse_create = true;
  EXPECT_EQ(nil, [JOVReachability reachabilityWithHostName:@"example.com"]);
  EXPECT_EQ(nil, [JOVReachability reachabilityForInternetConnection]);
  EXPECT_EQ(nil, [JOVReachability reachabilityWithAddress:nullptr]);
}

TEST_F(JOVReachabilityTest, IpTypeFromTheInterfaces) {
  const struct {
    const char* label;
    std::vector<InterfaceAddress> interfaces;
    int32_t ip_type;
  } kCases[] = {
      {"link-local addresses only",
       {Interface("en0", "169.254.3.4"), Interface("en0", "fe80::1")},
       0},
      {"routable addresses of both families",
       {Interface("en0", "192.168.1.20"), Interface("en0", "2001:db8::20")},
       3},
      {"Wi-Fi bits win over cellular ones",
       {Interface("pdp_ip0", "10.1.2.3"), Interface("en0", "2001:db8::20")},
       2},
      {"cellular before tunnel",
       {Interface("utun0", "2001:db8::9"), Interface("pdp_ip0", "10.1.2.3")},
       1},
      {"tunnel when nothing else", {Interface("utun0", "2001:db8::9")}, 2},
      {"down and loopback interfaces do not count",
       {Interface("en0", "192.168.1.20", /*up=*/false),
        Interface("en0", "127.0.0.1", true, /*loopback=*/true)},
       0},
      {"other names do not count",
       {Interface("eth0", "192.168.1.20"), Interface("en1", "2001:db8::1")},
       0},
  };
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  for (const auto& c : kCases) {
    compat::SetInterfaceAddressesForTesting(c.interfaces);
    [monitor updateIPType];
    EXPECT_EQ(c.ip_type, [monitor ipType]) << c.label;
  }
  // An unreadable list leaves the type as it was.
  compat::SetInterfaceAddressesForTesting(
      std::vector<InterfaceAddress>{Interface("en0", "192.168.1.20")});
  [monitor updateIPType];
  compat::SetInterfaceAddressesForTesting(std::nullopt);
  [monitor updateIPType];
  EXPECT_EQ(1, [monitor ipType]);
}

// Wi-Fi is announced on the main queue once the network name was read;
// the last interface examined decides the name.
TEST_F(JOVReachabilityTest, WifiIsAnnouncedAfterTheNameLookup) {
  backend_.SetFlags(kReachable);
  compat::SetWifiInfoForTesting(
      [NSArray arrayWithObjects:WifiEntry(@"office"), WifiEntry(nil),
                                WifiEntry(@"home"), nil]);
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  EXPECT_TRUE([monitor startNotifier]);
  EXPECT_EQ(1, [monitor networkType]);
  EXPECT_TRUE(posts_.empty());
  FinishWifiLookup();
  ASSERT_EQ(1u, posts_.size());
  EXPECT_EQ(JOVReachableViaWiFi, posts_[0].status);
  EXPECT_TRUE(posts_[0].on_main_thread);
  EXPECT_NSEQ(@"1_home_1", [monitor networkID]);

  // A last interface without a network name empties the name.
  compat::SetWifiInfoForTesting(
      [NSArray arrayWithObjects:WifiEntry(@"office"), WifiEntry(nil), nil]);
  [monitor updateLocalNetworkInfo];
  FinishWifiLookup();
  EXPECT_NSEQ(@"1__1", [monitor networkID]);
}

TEST_F(JOVReachabilityTest, CellularIsAnnouncedWithTheCarrier) {
  backend_.SetFlags(kReachable | kWWAN);
  SetCellular(RadioAccessTechnology::kLTE,
              compat::Carrier{std::string("Carrier"), std::string("cn")});
  compat::SetInterfaceAddressesForTesting(std::vector<InterfaceAddress>{
      Interface("pdp_ip0", "10.1.2.3"), Interface("pdp_ip0", "2001:db8::3")});
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  EXPECT_TRUE([monitor startNotifier]);
  EXPECT_EQ(113, [monitor networkType]);
  EXPECT_NSEQ(@"113_Carrier_3", [monitor networkID]);
  EXPECT_TRUE(posts_.empty());  // On the main queue, as Wi-Fi is.
  RunMainQueue();
  ASSERT_EQ(1u, posts_.size());
  EXPECT_EQ(JOVReachableViaWWAN, posts_[0].status);
  EXPECT_TRUE(posts_[0].on_main_thread);
}

// Every status reaches the observers on the main queue, whichever thread
// the platform reports on, in the order of the changes; a status overtaken
// by a later change, or by stopNotifier, is not announced.
TEST_F(JOVReachabilityTest, EveryStatusIsAnnouncedOnTheMainQueueInOrder) {
  compat::SetWifiInfoForTesting([NSArray arrayWithObject:WifiEntry(@"cafe")]);
  SetCellular(RadioAccessTechnology::kLTE,
              compat::Carrier{std::string("Carrier"), std::string("cn")});
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  const uint32_t kOffline = 0;
  const uint32_t kCellular = kReachable | kWWAN;
  const struct {
    const char* name;
    std::vector<uint32_t> changes;
    std::vector<NSUInteger> announced;
  } cases[] = {
      {"offline", {kOffline}, {JOVNotReachable}},
      {"cellular", {kCellular}, {JOVReachableViaWWAN}},
      {"cellular, then offline", {kCellular, kOffline}, {JOVNotReachable}},
      {"offline, then cellular", {kOffline, kCellular}, {JOVReachableViaWWAN}},
      {"Wi-Fi, then cellular", {kReachable, kCellular}, {JOVReachableViaWWAN}},
      {"cellular, then Wi-Fi", {kCellular, kReachable}, {JOVReachableViaWiFi}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    posts_.clear();
    // Reported on the platform's thread, not the main queue's.
    RunOnOtherThread([&] {
      for (uint32_t flags : c.changes) {
        backend_.SetFlags(flags);
        [monitor updateLocalNetworkInfo];
      }
    });
    EXPECT_TRUE(posts_.empty());
    FinishWifiLookup();
    EXPECT_EQ(c.announced, Statuses());
    for (const JOVPostedStatus& post : posts_)
      EXPECT_TRUE(post.on_main_thread);
  }

  posts_.clear();
  for (uint32_t flags : {kOffline, kCellular}) {
    backend_.SetFlags(flags);
    [monitor updateLocalNetworkInfo];
    [monitor stopNotifier];
    FinishWifiLookup();
  }
  EXPECT_TRUE(posts_.empty());
}

TEST_F(JOVReachabilityTest, RadioTechnologiesToNetworkCodes) {
  const struct {
    RadioAccessTechnology radio;
    int32_t code;
  } kCases[] = {
      {RadioAccessTechnology::kLTE, 113},
      {RadioAccessTechnology::kHSDPA, 108},
      {RadioAccessTechnology::kWCDMA, 99},
      {RadioAccessTechnology::kHSUPA, 109},
      {RadioAccessTechnology::kCDMAEVDORev0, 105},
      {RadioAccessTechnology::kCDMAEVDORevA, 106},
      {RadioAccessTechnology::kCDMAEVDORevB, 112},
      {RadioAccessTechnology::kEHRPD, 114},
      {RadioAccessTechnology::kEdge, 102},
      {RadioAccessTechnology::kGPRS, 101},
      {RadioAccessTechnology::kCDMA1x, 104},
  };
  backend_.SetFlags(kReachable | kWWAN);
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  for (const auto& c : kCases) {
    SetCellular(c.radio, compat::Carrier{std::string("C"), std::string("cn")});
    [monitor updateLocalNetworkInfo];
    EXPECT_EQ(c.code, [monitor networkType]) << c.code;
  }
}

// An unknown or missing technology, or a system older than 7.0, leaves the
// network type as it was and says so on the console.
TEST_F(JOVReachabilityTest, UnknownTechnologyKeepsTheNetworkType) {
  backend_.SetFlags(kReachable | kWWAN);
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  SetCellular(RadioAccessTechnology::kHSDPA,
              compat::Carrier{std::string("C"), std::string("cn")});
  [monitor updateLocalNetworkInfo];
  ASSERT_EQ(108, [monitor networkType]);

  for (RadioAccessTechnology radio :
       {RadioAccessTechnology::kNone, RadioAccessTechnology::kOther}) {
    SetCellular(radio, compat::Carrier{std::string("C"), std::string("cn")});
    ::testing::internal::CaptureStderr();
    [monitor updateLocalNetworkInfo];
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(108, [monitor networkType]);
    EXPECT_NE(std::string::npos, console.find("Unkwon network type"))
        << console;
  }

  JOVDevice* old_system =
      [[JOVDevice alloc] initWithModel:@"iPhone"
                         systemVersion:@"6.1"
                    userInterfaceIdiom:JOVUserInterfaceIdiomPhone];
  [JOVDevice setCurrentDevice:old_system];
  [old_system release];
  SetCellular(RadioAccessTechnology::kLTE,
              compat::Carrier{std::string("C"), std::string("cn")});
  ::testing::internal::CaptureStderr();
  [monitor updateLocalNetworkInfo];
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(108, [monitor networkType]);
  EXPECT_NE(std::string::npos, console.find("Unkwon network type"));
}

TEST_F(JOVReachabilityTest, NoSimCardEmptiesTheNames) {
  backend_.SetFlags(kReachable | kWWAN);
  compat::SetInterfaceAddressesForTesting(
      std::vector<InterfaceAddress>{Interface("pdp_ip0", "10.1.2.3")});
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  const std::optional<compat::Carrier> kNoSim[] = {
      compat::Carrier{std::string("Carrier"), std::nullopt}, std::nullopt};
  for (const auto& carrier : kNoSim) {
    SetCellular(RadioAccessTechnology::kLTE,
                compat::Carrier{std::string("Carrier"), std::string("cn")});
    [monitor updateLocalNetworkInfo];
    ASSERT_NSEQ(@"113_Carrier_1", [monitor networkID]);
    SetCellular(RadioAccessTechnology::kLTE, carrier);
    ::testing::internal::CaptureStderr();
    [monitor updateLocalNetworkInfo];
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, console.find("No sim card"));
    EXPECT_NSEQ(@"113__1", [monitor networkID]);
  }
}

TEST_F(JOVReachabilityTest, OfflineIsAnnouncedAndKeepsTheNames) {
  backend_.SetFlags(kReachable | kWWAN);
  SetCellular(RadioAccessTechnology::kEdge,
              compat::Carrier{std::string("Carrier"), std::string("cn")});
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  [monitor startNotifier];
  RunMainQueue();
  backend_.SetFlags(0);
  [monitor updateLocalNetworkInfo];
  RunMainQueue();
  EXPECT_EQ((std::vector<NSUInteger>{JOVReachableViaWWAN, JOVNotReachable}),
            Statuses());
  EXPECT_EQ(0, [monitor networkType]);
  EXPECT_NSEQ(@"0_Carrier_1", [monitor networkID]);
}

TEST_F(JOVReachabilityTest, NetworkIdBeforeAnyNameHasTheNilText) {
  backend_.SetFlags(0);
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  [monitor startNotifier];
  EXPECT_NSEQ(([NSString stringWithFormat:@"0_%@_1", nil]),
              [monitor networkID]);
}

// A change the platform reports reaches the monitor on the main queue and
// is announced again.
TEST_F(JOVReachabilityTest, PlatformChangesAreAnnounced) {
  backend_.SetFlags(0);
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  [monitor startNotifier];
  RunMainQueue();
  ASSERT_EQ(1u, backend_.scheduled_count());
  backend_.SetFlags(kReachable | kWWAN);
  SetCellular(RadioAccessTechnology::kWCDMA,
              compat::Carrier{std::string("C"), std::string("cn")});
  backend_.FireChange();
  EXPECT_EQ(1u, posts_.size());
  RunMainQueue();
  ASSERT_EQ(2u, posts_.size());
  EXPECT_EQ(JOVReachableViaWWAN, posts_[1].status);
  EXPECT_TRUE(posts_[1].on_main_thread);
  EXPECT_EQ(99, [monitor networkType]);
}

// A quick change from Wi-Fi to offline must not end with the Wi-Fi
// announcement, which waited for its name lookup, arriving last.
TEST_F(JOVReachabilityTest, StaleWifiAnnouncementIsDropped) {
  backend_.SetFlags(kReachable);
  compat::SetWifiInfoForTesting([NSArray arrayWithObject:WifiEntry(@"cafe")]);
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  [monitor startNotifier];
  backend_.SetFlags(0);
  backend_.FireChange();
  RunMainQueue();
  FinishWifiLookup();
  EXPECT_EQ((std::vector<NSUInteger>{JOVNotReachable}), Statuses());
  EXPECT_EQ(0, [monitor networkType]);
  EXPECT_EQ(NSNotFound, [[monitor networkID] rangeOfString:@"cafe"].location);

  // Wi-Fi, offline, Wi-Fi again: only the latest is announced.
  backend_.SetFlags(kReachable);
  [monitor updateLocalNetworkInfo];
  backend_.SetFlags(0);
  [monitor updateLocalNetworkInfo];
  backend_.SetFlags(kReachable);
  [monitor updateLocalNetworkInfo];
  FinishWifiLookup();
  EXPECT_EQ((std::vector<NSUInteger>{JOVNotReachable, JOVReachableViaWiFi}),
            Statuses());
}

TEST_F(JOVReachabilityTest, NothingIsAnnouncedAfterStopNotifier) {
  backend_.SetFlags(kReachable);
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  [monitor startNotifier];
  [monitor stopNotifier];
  EXPECT_EQ(0u, backend_.scheduled_count());
  backend_.FireChange();
  RunMainQueue();
  FinishWifiLookup();  // The lookup started before the stop.
  EXPECT_TRUE(posts_.empty());
}

TEST_F(JOVReachabilityTest, StartNotifierResult) {
  backend_.SetFlags(0);
  backend_.refuse_schedule = true;
  JOVReachability* refused =
      [JOVReachability reachabilityForInternetConnection];
  EXPECT_FALSE([refused startNotifier]);
  RunMainQueue();
  EXPECT_EQ(1u, posts_.size());  // The state is announced all the same.

  backend_.refuse_schedule = false;
  backend_.refuse_callback = true;
  JOVReachability* no_callback =
      [JOVReachability reachabilityForInternetConnection];
  EXPECT_FALSE([no_callback startNotifier]);
  EXPECT_EQ(0u, backend_.scheduled_count());
}

TEST_F(JOVReachabilityTest, ReleasingTheMonitorStopsIt) {
  backend_.SetFlags(0);
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  [monitor startNotifier];
  EXPECT_EQ(1u, backend_.scheduled_count());
  [pool drain];  // The monitor's only reference.
  EXPECT_EQ(0u, backend_.scheduled_count());
}

// Invariant checks of programming errors.
TEST_F(JOVReachabilityTest, MonitorWithoutTargetIsRefused) {
  JOVReachability* bare = [[[JOVReachability alloc] init] autorelease];
  EXPECT_EQ(0, [bare ipType]);
  EXPECT_DEATH([bare connectionRequired],
               "connectionRequired called with NULL reachabilityRef");
  EXPECT_DEATH(
      [bare getReachabilityStatusFromSystem],
      "currentNetworkStatus called with NULL SCNetworkReachabilityRef");
}

TEST_F(JOVReachabilityTest, CallbackChecksItsContext) {
  backend_.SetFlags(0);
  JOVReachability* monitor =
      [JOVReachability reachabilityForInternetConnection];
  [monitor startNotifier];
  EXPECT_DEATH(backend_.CallCallbacksWithInfo(nullptr),
               "info was NULL in ReachabilityCallback");
  EXPECT_DEATH(backend_.CallCallbacksWithInfo(@"not a monitor"),
               "info was wrong class in ReachabilityCallback");
}

}  // namespace
}  // namespace jov
