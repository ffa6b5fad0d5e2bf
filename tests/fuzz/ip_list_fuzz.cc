// Decoding of address lists from the address-list service and its push:
// whole frames as received, and (first byte odd) the input as the body of a
// well-formed frame, so the protobuf reading is reached.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/codec/ip_list_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  im::common::Logger::GetInstance()->SetConsolePrint(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  std::string frame(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    const uint32_t total = static_cast<uint32_t>(frame.size() + 14);
    std::string head(1, '\x02');
    for (int shift = 24; shift >= 0; shift -= 8)
      head.push_back(static_cast<char>(total >> shift));
    head.append(8, '\0');
    frame = head + frame + '\x03';
  }
  unsigned cache_seconds = 0;
  im::common::IPListCodec().Decode(
      im::basic::YRCopyOnWriteBuffer(frame.data(), frame.size()),
      cache_seconds);
  return 0;
}
