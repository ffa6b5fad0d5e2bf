#ifndef BASE_SYS_BYTEORDER_H_
#define BASE_SYS_BYTEORDER_H_

#include <stdint.h>

namespace imbase {

inline uint16_t ByteSwap(uint16_t x) {
  return static_cast<uint16_t>(((x & 0x00ff) << 8) | ((x & 0xff00) >> 8));
}

// The targets are little-endian, so both directions swap.
inline uint16_t HostToNet16(uint16_t x) {
  return ByteSwap(x);
}
inline uint16_t NetToHost16(uint16_t x) {
  return ByteSwap(x);
}

}  // namespace imbase

#endif  // BASE_SYS_BYTEORDER_H_
