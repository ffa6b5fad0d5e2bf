#import "platform/ios/src/jov_reachability.h"

#import <Foundation/Foundation.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/logging.h"
#import "platform/ios/compat/background_queue.h"
#import "platform/ios/compat/device.h"
#include "platform/ios/compat/interface_enumerator.h"
#import "platform/ios/compat/main_queue.h"
#import "platform/ios/compat/objc_call_scope.h"
#include "platform/ios/compat/reachability_backend.h"
#import "platform/ios/compat/retained.h"
#include "platform/ios/compat/telephony_provider.h"
#import "platform/ios/compat/weak.h"
#import "platform/ios/compat/wifi_info_provider.h"
#import "platform/ios/src/jov_convert.h"

NSString* const kJOVReachabilityChangedNotification =
    @"kJOVNetworkReachabilityChangedNotification";

using jov::compat::Retained;

struct JOVReachabilityState {
  std::unique_ptr<jov::compat::ReachabilityTarget> target;
  std::atomic<int32_t> network_type{0};
  std::atomic<int32_t> ip_type{0};

  // The names are read from any thread while an announcement writes them.
  std::mutex names_lock;
  Retained<NSString*> network_name;
  Retained<NSString*> service_provider;

  // Every announcement is posted on the main queue, in the order of the
  // updates that started them: an update (or stopNotifier) makes every
  // announcement of an earlier update that is still on its way stale, and
  // a stale one is dropped. Held while an announcement is posted;
  // recursive, since an observer may update again.
  std::recursive_mutex announce_lock;
  uint64_t generation = 0;
};

namespace {

// The network codes of the cellular radio technologies.
int32_t NetworkCodeOf(jov::compat::RadioAccessTechnology radio) {
  using jov::compat::RadioAccessTechnology;
  switch (radio) {
    case RadioAccessTechnology::kLTE:
      return 113;
    case RadioAccessTechnology::kHSDPA:
      return 108;
    case RadioAccessTechnology::kWCDMA:
      return 99;
    case RadioAccessTechnology::kHSUPA:
      return 109;
    case RadioAccessTechnology::kCDMAEVDORev0:
      return 105;
    case RadioAccessTechnology::kCDMAEVDORevA:
      return 106;
    case RadioAccessTechnology::kCDMAEVDORevB:
      return 112;
    case RadioAccessTechnology::kEHRPD:
      return 114;
    case RadioAccessTechnology::kEdge:
      return 102;
    case RadioAccessTechnology::kGPRS:
      return 101;
    case RadioAccessTechnology::kCDMA1x:
      return 104;
    case RadioAccessTechnology::kNone:
    case RadioAccessTechnology::kOther:
      return 0;
  }
  return 0;
}

// 1 for an IPv4 address, 2 for an IPv6 one; 0 for another family, for an
// address that cannot be written as text (in at most 16 or 46 characters),
// and for a link-local one (text starting "169.254" or "fe80").
int32_t AddressBit(const sockaddr_storage& address) {
  const void* raw = nullptr;
  socklen_t size = 0;
  const char* link_local = nullptr;
  int32_t bit = 0;
  if (address.ss_family == AF_INET) {
    raw = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
    size = 16;
    link_local = "169.254";
    bit = 1;
  } else if (address.ss_family == AF_INET6) {
    raw = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
    size = 46;
    link_local = "fe80";
    bit = 2;
  } else {
    return 0;
  }
  char text[46];
  if (!inet_ntop(address.ss_family, raw, text, size) ||
      strncmp(text, link_local, strlen(link_local)) == 0) {
    return 0;
  }
  return bit;
}

NSString* StringOrNil(const std::optional<std::string>& text) {
  return text ? [NSString stringWithUTF8String:text->c_str()] : nil;
}

void PostStatus(JOVNetworkStatus status) {
  [[NSNotificationCenter defaultCenter]
      postNotificationName:kJOVReachabilityChangedNotification
                    object:[NSNumber numberWithUnsignedInteger:status]
                  userInfo:nil];
}

void ReachabilityCallback(jov::compat::ReachabilityTarget* target,
                          uint32_t flags,
                          void* info) {
  CHECK(info != nullptr) << "info was NULL in ReachabilityCallback";
  jov::compat::ScopedObjCCall scope;
  id monitor = static_cast<id>(info);
  CHECK([monitor isKindOfClass:[JOVReachability class]])
      << "info was wrong class in ReachabilityCallback";
  [static_cast<JOVReachability*>(monitor) updateLocalNetworkInfo];
}

}  // namespace

@interface JOVReachability ()
- (void)setNetworkName:(NSString*)name;
// Posts |status| on the main queue, unless a later update or stopNotifier
// comes first.
- (void)announceLater:(JOVNetworkStatus)status generation:(uint64_t)generation;
- (void)announce:(JOVNetworkStatus)status
     networkName:(NSString*)name
      generation:(uint64_t)generation;
@end

@implementation JOVReachability

// An autoreleased monitor of class |monitor_class| that owns |target|; nil
// (and the target released) when there is no target or init fails.
// Defined inside the implementation to reach the private state.
static JOVReachability* MakeMonitor(
    Class monitor_class,
    std::unique_ptr<jov::compat::ReachabilityTarget> target) {
  if (!target)
    return nil;
  JOVReachability* monitor = [[monitor_class alloc] init];
  if (!monitor)
    return nil;
  monitor->_state->target = std::move(target);
  return [monitor autorelease];
}

+ (instancetype)reachabilityWithHostName:(NSString*)hostName {
  const std::string name = [JOVConvert convertToNativeString:hostName];
  return MakeMonitor(
      self,
      jov::compat::ReachabilityBackend::Get()->CreateWithName(name.c_str()));
}

+ (instancetype)reachabilityWithAddress:(const struct sockaddr*)hostAddress {
  return MakeMonitor(
      self,
      jov::compat::ReachabilityBackend::Get()->CreateWithAddress(hostAddress));
}

+ (instancetype)reachabilityForInternetConnection {
  struct sockaddr_in zeroAddress;
  memset(&zeroAddress, 0, sizeof(zeroAddress));
  zeroAddress.sin_family = AF_INET;
  return [self reachabilityWithAddress:reinterpret_cast<const struct sockaddr*>(
                                           &zeroAddress)];
}

- (instancetype)init {
  if ((self = [super init]))
    _state = new JOVReachabilityState();
  return self;
}

- (void)dealloc {
  [self stopNotifier];
  delete _state;
  [super dealloc];
}

- (BOOL)startNotifier {
  BOOL accepted = NO;
  jov::compat::ReachabilityTarget* target = _state->target.get();
  if (target && target->SetCallback(&ReachabilityCallback, self) &&
      target->Schedule()) {
    accepted = YES;
  }
  [self updateLocalNetworkInfo];
  return accepted;
}

- (void)stopNotifier {
  {
    std::lock_guard<std::recursive_mutex> hold(_state->announce_lock);
    ++_state->generation;  // No announcement after this.
  }
  if (_state->target)
    _state->target->Unschedule();
}

- (JOVNetworkStatus)networkStatusForFlags:(uint32_t)flags {
  using namespace jov::compat;
  if (!(flags & kReachabilityFlagReachable))
    return JOVNotReachable;
  JOVNetworkStatus status = JOVNotReachable;
  if (!(flags & kReachabilityFlagConnectionRequired))
    status = JOVReachableViaWiFi;
  if ((flags & (kReachabilityFlagConnectionOnDemand |
                kReachabilityFlagConnectionOnTraffic)) &&
      !(flags & kReachabilityFlagInterventionRequired)) {
    status = JOVReachableViaWiFi;
  }
  if (flags & kReachabilityFlagIsWWAN)
    status = JOVReachableViaWWAN;
  return status;
}

- (JOVNetworkStatus)getReachabilityStatusFromSystem {
  CHECK(_state->target)
      << "currentNetworkStatus called with NULL SCNetworkReachabilityRef";
  uint32_t flags = 0;
  if (!_state->target->GetFlags(&flags))
    return JOVNotReachable;
  return [self networkStatusForFlags:flags];
}

- (BOOL)connectionRequired {
  CHECK(_state->target)
      << "connectionRequired called with NULL reachabilityRef";
  uint32_t flags = 0;
  if (!_state->target->GetFlags(&flags))
    return NO;
  return (flags & jov::compat::kReachabilityFlagConnectionRequired) != 0;
}

- (void)updateLocalNetworkInfo {
  [self updateIPType];
  const JOVNetworkStatus status = [self getReachabilityStatusFromSystem];
  std::lock_guard<std::recursive_mutex> hold(_state->announce_lock);
  const uint64_t generation = ++_state->generation;
  switch (status) {
    case JOVReachableViaWiFi: {
      _state->network_type = 1;
      Retained<JOVReachability*> monitor(self);
      jov::compat::DispatchBackground(^{
        // The last interface examined decides.
        NSString* name = nil;
        for (NSDictionary* info in jov::compat::CurrentWifiInfo()) {
          id ssid = [info objectForKey:@"SSID"];
          name = [ssid isKindOfClass:[NSString class]] ? ssid : @"";
        }
        Retained<NSString*> found(name);
        jov::compat::DispatchAsyncMain(^{
          [monitor.get() announce:JOVReachableViaWiFi
                      networkName:found.get()
                       generation:generation];
        });
      });
      return;
    }
    case JOVReachableViaWWAN: {
      const jov::compat::TelephonyState telephony =
          jov::compat::CurrentTelephonyState();
      const int32_t code =
          [[[JOVDevice currentDevice] systemVersion] floatValue] >= 7.0f
              ? NetworkCodeOf(telephony.radio)
              : 0;
      if (code != 0)
        _state->network_type = code;
      else
        NSLog(@"Unkwon network type");
      if (!telephony.carrier || !telephony.carrier->iso_country_code) {
        NSLog(@"No sim card");
        [self setNetworkName:@""];
      } else {
        [self setNetworkName:StringOrNil(telephony.carrier->name)];
      }
      [self announceLater:JOVReachableViaWWAN generation:generation];
      return;
    }
    case JOVNotReachable:
    default:
      _state->network_type = 0;
      [self announceLater:JOVNotReachable generation:generation];
      return;
  }
}

- (void)announceLater:(JOVNetworkStatus)status generation:(uint64_t)generation {
  // A monitor released meanwhile has stopped: it announces nothing, and the
  // announcement does not keep it.
  jov::compat::Weak<JOVReachability*> monitor(self);
  jov::compat::DispatchAsyncMain(^{
    if (Retained<JOVReachability*> alive = monitor.Get())
      [alive.get() announce:status networkName:nil generation:generation];
  });
}

// On the main queue (for Wi-Fi after the background lookup of the network
// name, which |name| then is).
- (void)announce:(JOVNetworkStatus)status
     networkName:(NSString*)name
      generation:(uint64_t)generation {
  std::lock_guard<std::recursive_mutex> hold(_state->announce_lock);
  if (generation != _state->generation)
    return;  // A later update, or stopNotifier, came meanwhile.
  if (name)
    [self setNetworkName:name];
  PostStatus(status);
}

- (void)setNetworkName:(NSString*)name {
  Retained<NSString*> held(name);
  std::lock_guard<std::mutex> hold(_state->names_lock);
  _state->network_name = held;
  _state->service_provider = held;
}

- (void)updateIPType {
  const auto interfaces = jov::compat::ListInterfaceAddresses();
  if (!interfaces)
    return;
  int32_t wifi = 0;
  int32_t cellular = 0;
  int32_t tunnel = 0;
  for (const jov::compat::InterfaceAddress& entry : *interfaces) {
    if (!entry.up || entry.loopback)
      continue;
    const int32_t bit = AddressBit(entry.address);
    if (!bit)
      continue;
    if (entry.name == "en0")
      wifi |= bit;
    else if (entry.name == "pdp_ip0")
      cellular |= bit;
    else if (entry.name == "utun0")
      tunnel |= bit;
  }
  _state->ip_type = wifi ? wifi : (cellular ? cellular : tunnel);
}

- (int32_t)networkType {
  return _state->network_type;
}

- (int32_t)ipType {
  return _state->ip_type;
}

- (NSString*)networkID {
  const int32_t type = _state->network_type;
  NSString* name = nil;
  {
    std::lock_guard<std::mutex> hold(_state->names_lock);
    name = [[(type == 1 ? _state->network_name : _state->service_provider).get()
        retain] autorelease];
  }
  return [NSString stringWithFormat:@"%d_%@_%d", type, name, [self ipType]];
}

@end
