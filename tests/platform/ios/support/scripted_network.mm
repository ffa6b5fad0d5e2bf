#import "tests/platform/ios/support/scripted_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <vector>

#include "platform/ios/compat/interface_enumerator.h"
#include "platform/ios/compat/telephony_provider.h"
#import "platform/ios/compat/wifi_info_provider.h"

namespace jov {
namespace testing {

void ScriptWifiNetwork(uint32_t address, NSString* ssid) {
  compat::InterfaceAddress en0;
  en0.name = "en0";
  en0.up = true;
  auto* in = reinterpret_cast<sockaddr_in*>(&en0.address);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(address);
  compat::SetInterfaceAddressesForTesting(
      std::vector<compat::InterfaceAddress>{en0});
  compat::SetWifiInfoForTesting(
      ssid ? @[ [NSDictionary dictionaryWithObject:ssid forKey:@"SSID"] ]
           : [NSArray array]);
  compat::SetTelephonyStateForTesting(compat::TelephonyState());
}

void ClearScriptedNetwork() {
  compat::ClearInterfaceAddressesForTesting();
  compat::SetWifiInfoForTesting(nil);
  compat::ClearTelephonyStateForTesting();
}

}  // namespace testing
}  // namespace jov
