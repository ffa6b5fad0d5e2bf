#ifndef BASE_MESSAGE_LOOP_CALL_WITH_EH_FRAME_H_
#define BASE_MESSAGE_LOOP_CALL_WITH_EH_FRAME_H_

#include <utility>

namespace imbase {
namespace mac {

// The wrapper through which the run-loop pumps call their work. On the
// platform the pumps were first written for it kept exception frames from
// being swallowed by the run loop; here it simply runs |block|.
template <typename Block>
inline void CallWithEHFrame(Block&& block) {
  std::forward<Block>(block)();
}

}  // namespace mac
}  // namespace imbase

#endif  // BASE_MESSAGE_LOOP_CALL_WITH_EH_FRAME_H_
