#ifndef TESTS_PLATFORM_IOS_SUPPORT_SCRIPTED_NETWORK_H_
#define TESTS_PLATFORM_IOS_SUPPORT_SCRIPTED_NETWORK_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

namespace jov {
namespace testing {

// The device on a Wi-Fi network named |ssid| (nil: no name), with the IPv4
// address |address| (host byte order) on its Wi-Fi interface and no cellular
// radio. The reachability flags are the backend's (FakeReachabilityBackend).
void ScriptWifiNetwork(uint32_t address, NSString* ssid);
// Lets the platform stand-ins read the system again.
void ClearScriptedNetwork();

}  // namespace testing
}  // namespace jov

#endif  // TESTS_PLATFORM_IOS_SUPPORT_SCRIPTED_NETWORK_H_
