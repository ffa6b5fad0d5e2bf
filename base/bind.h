// BindOnce and BindRepeating make callbacks (base/callback.h) from a functor
// and leading arguments bound now; the callback takes the rest when it runs.
//
// Functors: free functions, methods, lambdas (capturing or not; a mutable one
// only with BindOnce), and callbacks themselves (to bind more arguments).
//
// Bound arguments are stored in the callback's bound state as copies, or moved
// in when given as rvalues (move-only values must be given with std::move()).
// A once callback moves them into the call; a repeating one passes them by
// const reference, so a move-only value can only reach a parameter taken by
// const reference there.
//
// For a method, the first bound argument is the receiver:
//   imbase::Unretained(p)  a raw pointer the caller keeps alive;
//   imbase::Owned(p)       the callback owns and deletes the object;
//   p, reference counted   the callback holds a reference for its lifetime;
//   a WeakPtr              the call is skipped once the object is gone, and
//                          the callback reports IsCancelled(); such a method
//                          must return void.
// A bare pointer to an object that is not reference counted is refused.
//
//   class Session : public imbase::SupportsWeakPtr<Session> {
//     void OnReply(int code, const std::string& text);
//   };
//   auto cb = imbase::BindOnce(&Session::OnReply, session->AsWeakPtr());
//   std::move(cb).Run(0, "succ");  // nothing happens if |session| died.
//
// Misuse visible in the types (a once callback bound as repeating, a weak
// method that returns a value, a move-only argument that would have to be
// copied, too many arguments) does not compile.

#ifndef BASE_BIND_H_
#define BASE_BIND_H_

#include <memory>
#include <utility>

#include "base/bind_internal.h"
#include "base/callback.h"

namespace imbase {

template <typename Functor, typename... Args>
requires internal::BindableAsOnce<Functor&&, Args&&...>
inline auto BindOnce(Functor&& functor, Args&&... args) {
  return internal::BindImpl<OnceCallback>(std::forward<Functor>(functor),
                                          std::forward<Args>(args)...);
}

template <typename Functor, typename... Args>
requires internal::BindableAsRepeating<Functor&&, Args&&...>
inline auto BindRepeating(Functor&& functor, Args&&... args) {
  return internal::BindImpl<RepeatingCallback>(std::forward<Functor>(functor),
                                               std::forward<Args>(args)...);
}

// The same as BindRepeating.
template <typename Functor, typename... Args>
requires internal::BindableAsRepeating<Functor&&, Args&&...>
inline auto Bind(Functor&& functor, Args&&... args) {
  return BindRepeating(std::forward<Functor>(functor),
                       std::forward<Args>(args)...);
}

// A receiver or argument the callback does not own; the caller guarantees it
// outlives every run.
template <typename T>
inline internal::UnretainedWrapper<T> Unretained(T* o) {
  return internal::UnretainedWrapper<T>(o);
}

// Hands an object to the callback, which deletes it with its bound state,
// whether it ran or not. The function receives the raw pointer.
template <typename T>
inline internal::OwnedWrapper<T> Owned(T* o) {
  return internal::OwnedWrapper<T>(o);
}

template <typename T, typename Deleter>
inline internal::OwnedWrapper<T, Deleter> Owned(
    std::unique_ptr<T, Deleter>&& ptr) {
  return internal::OwnedWrapper<T, Deleter>(std::move(ptr));
}

}  // namespace imbase

#endif  // BASE_BIND_H_
