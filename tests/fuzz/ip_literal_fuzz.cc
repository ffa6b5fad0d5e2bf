// IP literals: any text either fails to parse or gives an address whose
// written form parses back to the same address.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "net/base/ip_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  imnet::IPAddress address;
  if (!address.AssignFromIPLiteral(text)) {
    if (!address.empty())
      __builtin_trap();  // a failed parse leaves no address
    return 0;
  }
  if (!address.IsValid())
    __builtin_trap();
  const std::string written = address.ToString();
  imnet::IPAddress again;
  if (!again.AssignFromIPLiteral(written) || again != address)
    __builtin_trap();
  volatile size_t length =
      imnet::IPAddressToStringWithPort(address, 443).size();
  (void)length;
  return 0;
}
