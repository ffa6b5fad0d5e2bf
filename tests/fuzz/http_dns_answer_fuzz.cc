// The HTTP-DNS answer text: any bytes give at most the allowed number of
// addresses, each a valid IP literal offered with every text port in order.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/common/longconnection/channel_switcher.h"
#include "net/base/ip_endpoint.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using im::common::ChannelSwitcher;
  const std::vector<uint16_t> ports = {8080, 80};
  const std::vector<imnet::IPEndPoint> list =
      ChannelSwitcher::ParseHttpDnsAnswer(
          std::string(reinterpret_cast<const char*>(data), size), ports);
  if (list.size() % ports.size() != 0 ||
      list.size() > ChannelSwitcher::kMaxHttpDnsAddresses * ports.size()) {
    abort();
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].address().IsValid() ||
        list[i].port() != ports[i % ports.size()] ||
        list[i].address() != list[i - i % ports.size()].address()) {
      abort();
    }
    (void)list[i].ToString();
  }
  return 0;
}
