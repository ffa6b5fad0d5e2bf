// Small helpers around the callback types.

#ifndef BASE_CALLBACK_HELPERS_H_
#define BASE_CALLBACK_HELPERS_H_

#include <type_traits>

#include "base/bind.h"
#include "base/callback.h"

namespace imbase {

// Whether T is a OnceCallback or a RepeatingCallback of some signature.
template <typename T>
struct IsBaseCallback
    : std::bool_constant<internal::IsOnceCallback<std::decay_t<T>> ||
                         internal::IsRepeatingCallback<std::decay_t<T>>> {};

template <typename T>
struct IsOnceCallback
    : std::bool_constant<internal::IsOnceCallback<std::decay_t<T>>> {};

// A callback that ignores its arguments and does nothing, for a caller that
// must pass a callback but wants no reply:
//
//   runner->PostTaskAndReply(FROM_HERE, std::move(task),
//                            imbase::DoNothing());
//   imbase::OnceCallback<void(int)> cb = imbase::DoNothing();
class DoNothing {
 public:
  template <typename... Args>
  operator OnceCallback<void(Args...)>() const {  // NOLINT(runtime/explicit)
    return Once<Args...>();
  }
  template <typename... Args>
  operator RepeatingCallback<void(Args...)>() const {  // NOLINT
    return Repeatedly<Args...>();
  }

  template <typename... Args>
  static OnceCallback<void(Args...)> Once() {
    return BindOnce([](Args... args) {});
  }
  template <typename... Args>
  static RepeatingCallback<void(Args...)> Repeatedly() {
    return BindRepeating([](Args... args) {});
  }
};

}  // namespace imbase

#endif  // BASE_CALLBACK_HELPERS_H_
