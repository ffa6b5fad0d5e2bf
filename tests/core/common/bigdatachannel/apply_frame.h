#ifndef TESTS_CORE_COMMON_BIGDATACHANNEL_APPLY_FRAME_H_
#define TESTS_CORE_COMMON_BIGDATACHANNEL_APPLY_FRAME_H_

#include <string>

namespace im {
namespace common {
namespace testing {

// A frame of the apply exchange, written from its layout:
// "(" | big-endian head length | 0 | head | ")".
inline std::string ApplyFrame(const std::string& head) {
  std::string frame(1, '\x28');
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<char>(head.size() >> shift));
  frame += std::string(4, '\0');
  return frame + head + ")";
}

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_BIGDATACHANNEL_APPLY_FRAME_H_
