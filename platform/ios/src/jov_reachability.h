#ifndef PLATFORM_IOS_SRC_JOV_REACHABILITY_H_
#define PLATFORM_IOS_SRC_JOV_REACHABILITY_H_

#import <Foundation/Foundation.h>

#include <stdint.h>
#include <sys/socket.h>

// Watches the device's route to the internet, works out the kind of network
// (Wi-Fi, or the cellular radio technology), the Wi-Fi or carrier name and
// the address families of the active interfaces, and announces every change
// with kJOVReachabilityChangedNotification, whose object is the network
// status as an NSNumber.

typedef NS_ENUM(NSUInteger, JOVNetworkStatus) {
  JOVNotReachable = 0,
  JOVReachableViaWiFi = 1,  // Or any other route that is not cellular.
  JOVReachableViaWWAN = 2,
};

// "kJOVNetworkReachabilityChangedNotification".
FOUNDATION_EXPORT NSString* const kJOVReachabilityChangedNotification;

struct JOVReachabilityState;

@interface JOVReachability : NSObject {
 @private
  struct JOVReachabilityState* _state;
}

// nil when the platform cannot make the reachability object.
+ (instancetype)reachabilityWithHostName:(NSString*)hostName;
+ (instancetype)reachabilityWithAddress:(const struct sockaddr*)hostAddress;
// The general route to the internet: the all-zero IPv4 address.
+ (instancetype)reachabilityForInternetConnection;

// Installs the change callback, schedules change reports, then announces the
// current state. Every announcement is posted on the main queue (Wi-Fi's
// after the network name was read), in the order of the changes, and none
// once a later change or stopNotifier came first. YES when both the
// callback and the scheduling were accepted.
- (BOOL)startNotifier;
- (void)stopNotifier;

// Reachability flags (SCNetworkReachabilityFlags bits) to a status.
- (JOVNetworkStatus)networkStatusForFlags:(uint32_t)flags;
// The status of the current flags; JOVNotReachable when they cannot be read.
- (JOVNetworkStatus)getReachabilityStatusFromSystem;
// The connection-required flag; NO when the flags cannot be read.
- (BOOL)connectionRequired;

// Refreshes the IP type, the network type and the names, and announces the
// status.
- (void)updateLocalNetworkInfo;
// Recomputes the IP type from the network interfaces.
- (void)updateIPType;

// 0 not reachable, 1 Wi-Fi, or the cellular radio's network code.
- (int32_t)networkType;
// Bit 1: an IPv4 address, bit 2: an IPv6 address on the chosen interface.
- (int32_t)ipType;
// "<network type>_<name>_<IP type>", the name being the Wi-Fi network's
// for Wi-Fi and the carrier's otherwise.
- (NSString*)networkID;

@end

#endif  // PLATFORM_IOS_SRC_JOV_REACHABILITY_H_
