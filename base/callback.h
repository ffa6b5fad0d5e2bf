// OnceCallback and RepeatingCallback: a function together with arguments bound
// in advance (see base/bind.h), run later with the remaining arguments.
//
//   void Add(int a, int b, int* out);
//   int sum = 0;
//   imbase::OnceCallback<void(int)> cb =
//       imbase::BindOnce(&Add, 2, imbase::Unretained(&sum));  // Add(2, ?,
//       &sum)
//   std::move(cb).Run(3);                                      // sum == 5
//
// A OnceCallback is move-only and is consumed by Run: it is null afterwards,
// and its bound state (with every bound argument) is destroyed before Run
// returns unless another callback still shares it. A RepeatingCallback may be
// copied (copies share the bound state) and run any number of times.
//
// Both are one pointer wide. Bound state is reference counted with an atomic
// count, so callbacks may be moved and destroyed on any thread; the bound
// arguments die on the thread that drops the last reference.

#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include <stddef.h>

#include <utility>

#include "base/callback_forward.h"  // IWYU pragma: export
#include "base/callback_internal.h"
#include "base/logging.h"

namespace imbase {

template <typename R, typename... Args>
class OnceCallback<R(Args...)> : public internal::CallbackBase {
 public:
  using ResultType = R;
  using RunType = R(Args...);
  using PolymorphicInvoke = R (*)(internal::BindStateBase*,
                                  internal::PassingType<Args>...);

  constexpr OnceCallback() = default;
  OnceCallback(std::nullptr_t) = delete;

  // Adopts the first reference of a freshly bound state.
  explicit OnceCallback(internal::BindStateBase* bind_state)
      : internal::CallbackBase(bind_state) {}

  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;

  // A once callback made from a repeating one shares its bound state.
  OnceCallback(RepeatingCallback<RunType> other)  // NOLINT(runtime/explicit)
      : internal::CallbackBase(std::move(other)) {}

  OnceCallback& operator=(RepeatingCallback<RunType> other) {
    static_cast<internal::CallbackBase&>(*this) = std::move(other);
    return *this;
  }

  R Run(Args... args) const& {
    static_assert(!sizeof(*this),
                  "OnceCallback::Run() may only be invoked on a non-const "
                  "rvalue, i.e. std::move(callback).Run().");
    NOTREACHED();
  }

  // Consumes the callback: it is null from the start of the call, and the
  // bound state dies (when this was its last reference) after the function
  // returns and before Run does. Running a null callback is fatal.
  R Run(Args... args) && {
    OnceCallback cb = std::move(*this);
    PolymorphicInvoke f =
        reinterpret_cast<PolymorphicInvoke>(cb.polymorphic_invoke());
    return f(cb.bind_state_.get(), std::forward<Args>(args)...);
  }
};

template <typename R, typename... Args>
class RepeatingCallback<R(Args...)> : public internal::CallbackBaseCopyable {
 public:
  using ResultType = R;
  using RunType = R(Args...);
  using PolymorphicInvoke = R (*)(internal::BindStateBase*,
                                  internal::PassingType<Args>...);

  constexpr RepeatingCallback() = default;
  RepeatingCallback(std::nullptr_t) = delete;

  explicit RepeatingCallback(internal::BindStateBase* bind_state)
      : internal::CallbackBaseCopyable(bind_state) {}

  RepeatingCallback(const RepeatingCallback&) = default;
  RepeatingCallback& operator=(const RepeatingCallback&) = default;
  RepeatingCallback(RepeatingCallback&&) noexcept = default;
  RepeatingCallback& operator=(RepeatingCallback&&) noexcept = default;

  // Runs the functor with the bound arguments, which it receives by
  // reference; the callback and its bound state are left as they were.
  // Running a null callback is fatal. A function that may destroy the last
  // reference to this state while it runs should be run from a copy.
  R Run(Args... args) const {
    PolymorphicInvoke f =
        reinterpret_cast<PolymorphicInvoke>(this->polymorphic_invoke());
    return f(this->bind_state_.get(), std::forward<Args>(args)...);
  }
};

}  // namespace imbase

#endif  // BASE_CALLBACK_H_
