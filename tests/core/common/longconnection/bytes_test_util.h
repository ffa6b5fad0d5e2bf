/*
 * Converts between listed byte values, strings and copy-on-write buffers, so that tests can write
 * frames by hand and compare results as strings.
 */
#ifndef TESTS_CORE_COMMON_LONGCONNECTION_BYTES_TEST_UTIL_H_
#define TESTS_CORE_COMMON_LONGCONNECTION_BYTES_TEST_UTIL_H_

#include <initializer_list>
#include <string>

#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace common {
namespace testing {

// Bytes from a list of hand-written byte values.
inline std::string B(std::initializer_list<int> bytes) {
  std::string out;
  // Values from 0x80 to 0xFF keep their bit pattern as char.
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

inline std::string Str(const basic::YRCopyOnWriteBuffer& buffer) {
  return buffer.empty() ? std::string()
                        : std::string(buffer.cdata<char>(), buffer.size());
}

// The length is passed explicitly, so zero bytes inside a frame survive.
inline basic::YRCopyOnWriteBuffer Buf(const std::string& bytes) {
  return basic::YRCopyOnWriteBuffer(bytes.data(), bytes.size());
}

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_LONGCONNECTION_BYTES_TEST_UTIL_H_
