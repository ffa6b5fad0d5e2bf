#ifndef PLATFORM_IOS_COMPAT_WIFI_INFO_PROVIDER_H_
#define PLATFORM_IOS_COMPAT_WIFI_INFO_PROVIDER_H_

@class NSArray;

// The current Wi-Fi network of each Wi-Fi interface, in place of the
// captive-network queries of SystemConfiguration (the supported interfaces,
// then each one's current network information). On Linux the interfaces are
// those with a "wireless" entry in sysfs, and the network name comes from
// the wireless extensions' ESSID request.

namespace jov {
namespace compat {

// One dictionary per Wi-Fi interface, holding the network name under "SSID"
// when the interface is associated and the name is UTF-8, else empty. Never
// nil. May block briefly (one request per interface): call it off the main
// thread.
NSArray* CurrentWifiInfo();

// Makes CurrentWifiInfo answer |list| (retained); nil restores the system's
// answer.
void SetWifiInfoForTesting(NSArray* list);

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_WIFI_INFO_PROVIDER_H_
