#ifndef BASE_CALLBACK_FORWARD_H_
#define BASE_CALLBACK_FORWARD_H_

namespace imbase {

template <typename Signature>
class OnceCallback;

template <typename Signature>
class RepeatingCallback;

// Bind() makes repeating callbacks, so Callback names the same type.
template <typename Signature>
using Callback = RepeatingCallback<Signature>;

// Callbacks that take nothing and return nothing: the tasks of the runtime.
using OnceClosure = OnceCallback<void()>;
using RepeatingClosure = RepeatingCallback<void()>;
using Closure = RepeatingClosure;

}  // namespace imbase

#endif  // BASE_CALLBACK_FORWARD_H_
