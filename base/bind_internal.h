// The machinery behind BindOnce and BindRepeating. Include base/bind.h.
//
// Binding computes, from the functor and the bound argument types:
//  - the functor's traits (run type, whether it is a method, how to call it);
//  - how each bound argument is stored in the bound state;
//  - the run type of the resulting callback (the functor's run type without
//    the bound leading parameters);
//  - the invoker, which unpacks the bound state and makes the call;
//  - whether the state can be cancelled (a method bound to a WeakPtr).
// Misuse that can be seen from the types is refused at compile time by the
// constraints at the end of this file, so that BindOnce/BindRepeating simply
// do not exist for such arguments.

#ifndef BASE_BIND_INTERNAL_H_
#define BASE_BIND_INTERNAL_H_

#include <stddef.h>

#include <concepts>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/callback.h"
#include "base/callback_internal.h"
#include "base/logging.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"

namespace imbase {
namespace internal {

// Wrappers for bound arguments ------------------------------------------------

// A pointer the callback neither owns nor keeps alive; see Unretained().
template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* o) : ptr_(o) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

// An object the bound state owns alone; see Owned(). It is deleted with the
// bound state, whether or not the callback ever ran.
template <typename T, typename Deleter = std::default_delete<T>>
class OwnedWrapper {
 public:
  explicit OwnedWrapper(T* o) : owned_ptr_(o) {}
  explicit OwnedWrapper(std::unique_ptr<T, Deleter>&& ptr)
      : owned_ptr_(std::move(ptr)) {}
  OwnedWrapper(OwnedWrapper&&) = default;
  OwnedWrapper& operator=(OwnedWrapper&&) = default;

  T* get() const { return owned_ptr_.get(); }

 private:
  std::unique_ptr<T, Deleter> owned_ptr_;
};

// Type traits -----------------------------------------------------------------

template <typename T>
struct IsOnceCallbackImpl : std::false_type {};
template <typename Signature>
struct IsOnceCallbackImpl<OnceCallback<Signature>> : std::true_type {};
template <typename T>
inline constexpr bool IsOnceCallback = IsOnceCallbackImpl<T>::value;

template <typename T>
struct IsRepeatingCallbackImpl : std::false_type {};
template <typename Signature>
struct IsRepeatingCallbackImpl<RepeatingCallback<Signature>> : std::true_type {
};
template <typename T>
inline constexpr bool IsRepeatingCallback = IsRepeatingCallbackImpl<T>::value;

template <typename T>
struct IsWeakPtrImpl : std::false_type {};
template <typename T>
struct IsWeakPtrImpl<WeakPtr<T>> : std::true_type {};
template <typename T>
inline constexpr bool IsWeakPtrType = IsWeakPtrImpl<T>::value;

// A type with its own reference count (AddRef/Release), such as a
// RefCountedThreadSafe.
template <typename T>
concept IsRefCountedType = requires(T* t) {
  t->AddRef();
  t->Release();
};

// Signatures ------------------------------------------------------------------

template <typename... Types>
struct TypeList {};

template <typename Signature>
struct SignatureTraits;
template <typename R, typename... Args>
struct SignatureTraits<R(Args...)> {
  using ReturnType = R;
  using ArgsTuple = std::tuple<Args...>;
  static constexpr size_t num_args = sizeof...(Args);
};

template <typename... Types>
struct FirstTypeImpl {
  using Type = void;
};
template <typename T, typename... Rest>
struct FirstTypeImpl<T, Rest...> {
  using Type = T;
};
template <typename... Types>
using FirstType = typename FirstTypeImpl<Types...>::Type;

template <typename R, typename List>
struct MakeFunctionTypeImpl;
template <typename R, typename... Args>
struct MakeFunctionTypeImpl<R, TypeList<Args...>> {
  using Type = R(Args...);
};

// The signature left after the first |num_bound| parameters are bound.
template <typename RunType,
          size_t num_bound,
          typename Indices = std::make_index_sequence<
              SignatureTraits<RunType>::num_args - num_bound>>
struct DropLeadingArgs;
template <typename RunType, size_t num_bound, size_t... I>
struct DropLeadingArgs<RunType, num_bound, std::index_sequence<I...>> {
  using Type = typename SignatureTraits<RunType>::ReturnType(
      std::tuple_element_t<num_bound + I,
                           typename SignatureTraits<RunType>::ArgsTuple>...);
};

// The run type of a callable class, taken from its only operator().
template <typename Method>
struct ExtractCallableRunTypeImpl;
template <typename R, typename C, typename... Args>
struct ExtractCallableRunTypeImpl<R (C::*)(Args...)> {
  using Type = R(Args...);
  static constexpr bool is_const = false;
};
template <typename R, typename C, typename... Args>
struct ExtractCallableRunTypeImpl<R (C::*)(Args...) const> {
  using Type = R(Args...);
  static constexpr bool is_const = true;
};
template <typename R, typename C, typename... Args>
struct ExtractCallableRunTypeImpl<R (C::*)(Args...) noexcept> {
  using Type = R(Args...);
  static constexpr bool is_const = false;
};
template <typename R, typename C, typename... Args>
struct ExtractCallableRunTypeImpl<R (C::*)(Args...) const noexcept> {
  using Type = R(Args...);
  static constexpr bool is_const = true;
};

// A class with a single, non-template operator(), such as a lambda.
template <typename F>
concept HasSingleCallOperator = requires {
  typename ExtractCallableRunTypeImpl<decltype(&F::operator())>::Type;
};

template <typename F>
concept IsCallableObject = std::is_class_v<F> && !IsOnceCallback<F> &&
                           !IsRepeatingCallback<F> && HasSingleCallOperator<F>;

// Functor traits --------------------------------------------------------------
//
// For every kind of functor that can be bound:
//   RunType      the signature, a method's receiver being its first parameter;
//   is_method    whether the first parameter is the receiver;
//   is_const_invocable  whether it can be called through a const reference
//                (needed by repeating callbacks, whose state is shared);
//   Invoke()     calls it.
// There are none for other types, which therefore cannot be bound.

template <typename Functor>
struct FunctorTraits;

// Free functions.
template <typename R, typename... Args>
struct FunctorTraits<R (*)(Args...)> {
  using RunType = R(Args...);
  static constexpr bool is_method = false;
  static constexpr bool is_const_invocable = true;

  template <typename Function, typename... RunArgs>
  static R Invoke(Function&& function, RunArgs&&... args) {
    return std::forward<Function>(function)(std::forward<RunArgs>(args)...);
  }
};

template <typename R, typename... Args>
struct FunctorTraits<R (*)(Args...) noexcept> : FunctorTraits<R (*)(Args...)> {
};

// Methods: the receiver comes first.
template <typename R, typename Receiver, typename... Args>
struct FunctorTraits<R (Receiver::*)(Args...)> {
  using RunType = R(Receiver*, Args...);
  static constexpr bool is_method = true;
  static constexpr bool is_const_invocable = true;

  template <typename Method, typename ReceiverPtr, typename... RunArgs>
  static R Invoke(Method method,
                  ReceiverPtr&& receiver_ptr,
                  RunArgs&&... args) {
    return ((*std::forward<ReceiverPtr>(receiver_ptr)).*
            method)(std::forward<RunArgs>(args)...);
  }
};

template <typename R, typename Receiver, typename... Args>
struct FunctorTraits<R (Receiver::*)(Args...) const> {
  using RunType = R(const Receiver*, Args...);
  static constexpr bool is_method = true;
  static constexpr bool is_const_invocable = true;

  template <typename Method, typename ReceiverPtr, typename... RunArgs>
  static R Invoke(Method method,
                  ReceiverPtr&& receiver_ptr,
                  RunArgs&&... args) {
    return ((*std::forward<ReceiverPtr>(receiver_ptr)).*
            method)(std::forward<RunArgs>(args)...);
  }
};

template <typename R, typename Receiver, typename... Args>
struct FunctorTraits<R (Receiver::*)(Args...) noexcept>
    : FunctorTraits<R (Receiver::*)(Args...)> {};

template <typename R, typename Receiver, typename... Args>
struct FunctorTraits<R (Receiver::*)(Args...) const noexcept>
    : FunctorTraits<R (Receiver::*)(Args...) const> {};

// Lambdas and other callable objects. One whose operator() is not const
// (a mutable lambda) may only be bound into a once callback.
template <IsCallableObject Functor>
struct FunctorTraits<Functor> {
  using RunType =
      typename ExtractCallableRunTypeImpl<decltype(&Functor::operator())>::Type;
  static constexpr bool is_method = false;
  static constexpr bool is_const_invocable =
      ExtractCallableRunTypeImpl<decltype(&Functor::operator())>::is_const;

  template <typename RunFunctor, typename... RunArgs>
  static typename SignatureTraits<RunType>::ReturnType Invoke(
      RunFunctor&& functor,
      RunArgs&&... args) {
    return std::forward<RunFunctor>(functor)(std::forward<RunArgs>(args)...);
  }
};

// Callbacks, for binding further leading arguments to an existing callback.
template <typename R, typename... Args>
struct FunctorTraits<OnceCallback<R(Args...)>> {
  using RunType = R(Args...);
  static constexpr bool is_method = false;
  static constexpr bool is_const_invocable = false;

  template <typename CallbackType, typename... RunArgs>
  static R Invoke(CallbackType&& callback, RunArgs&&... args) {
    return std::move(callback).Run(std::forward<RunArgs>(args)...);
  }
};

template <typename R, typename... Args>
struct FunctorTraits<RepeatingCallback<R(Args...)>> {
  using RunType = R(Args...);
  static constexpr bool is_method = false;
  static constexpr bool is_const_invocable = true;

  template <typename CallbackType, typename... RunArgs>
  static R Invoke(CallbackType&& callback, RunArgs&&... args) {
    return callback.Run(std::forward<RunArgs>(args)...);
  }
};

template <typename Functor>
using MakeFunctorTraits = FunctorTraits<std::decay_t<Functor>>;

// Whether a stored functor is null: a null function or method pointer, a null
// callback, or anything else that compares equal to nullptr. A lambda never
// is.
template <typename Functor>
bool IsNull(const Functor& functor) {
  if constexpr (IsOnceCallback<Functor> || IsRepeatingCallback<Functor>) {
    return functor.is_null();
  } else if constexpr (requires { functor == nullptr; }) {
    return functor == nullptr;
  } else {
    return false;
  }
}

// Whether a call is a method bound to a WeakPtr receiver, which is skipped
// when the receiver is gone.
template <bool is_method, typename... BoundArgs>
struct IsWeakMethod : std::false_type {};
template <typename T, typename... Rest>
struct IsWeakMethod<true, WeakPtr<T>, Rest...> : std::true_type {};

// Storage of bound arguments --------------------------------------------------
//
// Every bound argument is stored as its decayed type, except a raw pointer to
// a reference-counted receiver, which the state keeps alive through a
// scoped_refptr.

template <bool is_method, size_t index, typename T>
using StorageType = std::conditional_t<
    is_method && index == 0 && std::is_pointer_v<std::decay_t<T>> &&
        IsRefCountedType<std::remove_pointer_t<std::decay_t<T>>>,
    scoped_refptr<std::remove_pointer_t<std::decay_t<T>>>,
    std::decay_t<T>>;

}  // namespace internal

// How a stored argument is handed to the functor: wrappers yield their raw
// pointer; everything else passes through. Specialise for a new wrapper.
template <typename T>
struct BindUnwrapTraits {
  template <typename U>
  static U&& Unwrap(U&& o) {
    return std::forward<U>(o);
  }
};

template <typename T>
struct BindUnwrapTraits<internal::UnretainedWrapper<T>> {
  static T* Unwrap(const internal::UnretainedWrapper<T>& o) { return o.get(); }
};

template <typename T, typename Deleter>
struct BindUnwrapTraits<internal::OwnedWrapper<T, Deleter>> {
  static T* Unwrap(const internal::OwnedWrapper<T, Deleter>& o) {
    return o.get();
  }
};

namespace internal {

template <typename T>
decltype(auto) Unwrap(T&& o) {
  return BindUnwrapTraits<std::decay_t<T>>::Unwrap(std::forward<T>(o));
}

// Calls -----------------------------------------------------------------------

template <bool is_weak_call, typename ReturnType>
struct InvokeHelper {
  template <typename Functor, typename... RunArgs>
  static inline ReturnType MakeItSo(Functor&& functor, RunArgs&&... args) {
    using Traits = MakeFunctorTraits<Functor>;
    return Traits::Invoke(std::forward<Functor>(functor),
                          std::forward<RunArgs>(args)...);
  }
};

// A call on a weak receiver: tested first (on the receiver's sequence) and
// skipped when the receiver is gone. There is no value to return then, so
// such methods must return nothing.
template <typename ReturnType>
struct InvokeHelper<true, ReturnType> {
  static_assert(std::is_void_v<ReturnType>,
                "weak_ptrs can only bind to methods without return values");

  template <typename Functor, typename BoundWeakPtr, typename... RunArgs>
  static inline void MakeItSo(Functor&& functor,
                              BoundWeakPtr&& weak_ptr,
                              RunArgs&&... args) {
    auto* receiver = weak_ptr.get();
    if (!receiver)
      return;
    using Traits = MakeFunctorTraits<Functor>;
    Traits::Invoke(std::forward<Functor>(functor), receiver,
                   std::forward<RunArgs>(args)...);
  }
};

// Unpacks a bound state and calls its functor with the bound arguments
// followed by the caller's. RunOnce moves everything out of the state; Run
// passes the stored values by reference and leaves the state as it was.
template <typename StorageType, typename UnboundRunType>
struct Invoker;

template <typename StorageType, typename R, typename... UnboundArgs>
struct Invoker<StorageType, R(UnboundArgs...)> {
  static R RunOnce(BindStateBase* base,
                   PassingType<UnboundArgs>... unbound_args) {
    StorageType* storage = static_cast<StorageType*>(base);
    static constexpr size_t num_bound_args =
        std::tuple_size_v<decltype(storage->bound_args_)>;
    return RunImpl(std::move(storage->functor_),
                   std::move(storage->bound_args_),
                   std::make_index_sequence<num_bound_args>(),
                   std::forward<UnboundArgs>(unbound_args)...);
  }

  static R Run(BindStateBase* base, PassingType<UnboundArgs>... unbound_args) {
    const StorageType* storage = static_cast<StorageType*>(base);
    static constexpr size_t num_bound_args =
        std::tuple_size_v<decltype(storage->bound_args_)>;
    return RunImpl(storage->functor_, storage->bound_args_,
                   std::make_index_sequence<num_bound_args>(),
                   std::forward<UnboundArgs>(unbound_args)...);
  }

 private:
  template <typename Functor, typename BoundArgsTuple, size_t... indices>
  static inline R RunImpl(Functor&& functor,
                          BoundArgsTuple&& bound,
                          std::index_sequence<indices...>,
                          UnboundArgs&&... unbound_args) {
    static constexpr bool is_method = MakeFunctorTraits<Functor>::is_method;
    using DecayedArgsTuple = std::decay_t<BoundArgsTuple>;
    static constexpr bool is_weak_call =
        IsWeakMethod<is_method,
                     std::tuple_element_t<indices, DecayedArgsTuple>...>::value;
    return InvokeHelper<is_weak_call, R>::MakeItSo(
        std::forward<Functor>(functor),
        Unwrap(std::get<indices>(std::forward<BoundArgsTuple>(bound)))...,
        std::forward<UnboundArgs>(unbound_args)...);
  }
};

// Cancellation ----------------------------------------------------------------

// Whether a bound state can be cancelled, and how to ask it. Only a method
// bound to a WeakPtr receiver can: it is cancelled once the receiver is gone.
template <typename Functor, typename BoundArgsTuple>
struct IsWeakCall : std::false_type {};
template <typename Functor, typename... BoundArgs>
struct IsWeakCall<Functor, std::tuple<BoundArgs...>>
    : IsWeakMethod<FunctorTraits<Functor>::is_method, BoundArgs...> {};

template <typename Functor,
          typename BoundArgsTuple,
          bool is_weak_call = IsWeakCall<Functor, BoundArgsTuple>::value>
struct CallbackCancellationTraits {
  static constexpr bool is_cancellable = false;
};

template <typename Functor, typename WeakReceiver, typename... BoundArgs>
struct CallbackCancellationTraits<Functor,
                                  std::tuple<WeakReceiver, BoundArgs...>,
                                  true> {
  static constexpr bool is_cancellable = true;

  // Tests the receiver on its sequence.
  static bool IsCancelled(const Functor&,
                          const WeakReceiver& receiver,
                          const BoundArgs&...) {
    return !receiver;
  }

  // Any thread; a hint that may still say valid during an invalidation.
  static bool MaybeValid(const Functor&,
                         const WeakReceiver& receiver,
                         const BoundArgs&...) {
    return receiver.MaybeValid();
  }
};

template <typename Functor, typename BoundArgsTuple, size_t... indices>
bool QueryCancellationTraitsImpl(BindStateBase::CancellationQueryMode mode,
                                 const Functor& functor,
                                 const BoundArgsTuple& bound_args,
                                 std::index_sequence<indices...>) {
  using Traits = CallbackCancellationTraits<Functor, BoundArgsTuple>;
  switch (mode) {
    case BindStateBase::IS_CANCELLED:
      return Traits::IsCancelled(functor, std::get<indices>(bound_args)...);
    case BindStateBase::MAYBE_VALID:
      return Traits::MaybeValid(functor, std::get<indices>(bound_args)...);
  }
  NOTREACHED();
  return false;
}

// The cancellation query of a state with a weak receiver.
template <typename BindStateType>
bool QueryCancellationTraits(const BindStateBase* base,
                             BindStateBase::CancellationQueryMode mode) {
  const BindStateType* storage = static_cast<const BindStateType*>(base);
  static constexpr size_t num_bound_args =
      std::tuple_size_v<decltype(storage->bound_args_)>;
  return QueryCancellationTraitsImpl(
      mode, storage->functor_, storage->bound_args_,
      std::make_index_sequence<num_bound_args>());
}

// Refuses to take the first reference to a reference-counted receiver: an
// object that binds itself in its constructor, before anyone owns it, could be
// destroyed by the task before `new` returns.
template <bool is_method, typename... Args>
void BanUnconstructedRefCountedReceiver(const Args&... args) {
  if constexpr (is_method && sizeof...(Args) > 0) {
    using Receiver = FirstType<Args...>;
    if constexpr (std::is_pointer_v<Receiver> &&
                  IsRefCountedType<std::remove_pointer_t<Receiver>>) {
      const Receiver& receiver = std::get<0>(std::tie(args...));
      DCHECK(receiver);
      DCHECK(receiver->HasAtLeastOneRef())
          << "base::Bind{Once,Repeating}() refuses to create the first "
             "reference to ref-counted objects. That typically happens around "
             "PostTask() in their constructor, and such objects can be "
             "destroyed before `new` returns if the task resolves fast "
             "enough.";
    }
  }
}

// The bound state -------------------------------------------------------------

// One heap block: the header, then the functor, then the bound arguments in
// binding order. Destroyed through its destroy function when the last
// callback lets go: the bound arguments first, then the functor.
template <typename Functor, typename... BoundArgs>
struct BindState final : BindStateBase {
  using IsCancellable = std::bool_constant<
      CallbackCancellationTraits<Functor,
                                 std::tuple<BoundArgs...>>::is_cancellable>;

  template <typename ForwardFunctor, typename... ForwardBoundArgs>
  static BindState* Create(BindStateBase::InvokeFuncStorage invoke_func,
                           ForwardFunctor&& functor,
                           ForwardBoundArgs&&... bound_args) {
    BanUnconstructedRefCountedReceiver<
        MakeFunctorTraits<ForwardFunctor>::is_method,
        std::decay_t<ForwardBoundArgs>...>(bound_args...);
    return new BindState(IsCancellable{}, invoke_func,
                         std::forward<ForwardFunctor>(functor),
                         std::forward<ForwardBoundArgs>(bound_args)...);
  }

  Functor functor_;
  std::tuple<BoundArgs...> bound_args_;

 private:
  template <typename ForwardFunctor, typename... ForwardBoundArgs>
  explicit BindState(std::true_type,
                     BindStateBase::InvokeFuncStorage invoke_func,
                     ForwardFunctor&& functor,
                     ForwardBoundArgs&&... bound_args)
      : BindStateBase(invoke_func,
                      &Destroy,
                      &QueryCancellationTraits<BindState>),
        functor_(std::forward<ForwardFunctor>(functor)),
        bound_args_(std::forward<ForwardBoundArgs>(bound_args)...) {
    DCHECK(!IsNull(functor_));
  }

  template <typename ForwardFunctor, typename... ForwardBoundArgs>
  explicit BindState(std::false_type,
                     BindStateBase::InvokeFuncStorage invoke_func,
                     ForwardFunctor&& functor,
                     ForwardBoundArgs&&... bound_args)
      : BindStateBase(invoke_func, &Destroy),
        functor_(std::forward<ForwardFunctor>(functor)),
        bound_args_(std::forward<ForwardBoundArgs>(bound_args)...) {
    DCHECK(!IsNull(functor_));
  }

  ~BindState() = default;

  static void Destroy(const BindStateBase* self) {
    delete static_cast<const BindState*>(self);
  }
};

template <typename Functor, typename Indices, typename... BoundArgs>
struct MakeBindStateTypeImpl;
template <typename Functor, size_t... I, typename... BoundArgs>
struct MakeBindStateTypeImpl<Functor, std::index_sequence<I...>, BoundArgs...> {
  using Type = BindState<
      std::decay_t<Functor>,
      StorageType<MakeFunctorTraits<Functor>::is_method, I, BoundArgs>...>;
};

template <typename Functor, typename... BoundArgs>
using MakeBindStateType =
    typename MakeBindStateTypeImpl<Functor,
                                   std::index_sequence_for<BoundArgs...>,
                                   BoundArgs...>::Type;

// The types of one binding: the functor's traits, the unbound run type of the
// callback it makes.
template <typename Functor, typename... BoundArgs>
struct BindTypeHelper {
  using Traits = MakeFunctorTraits<Functor>;
  using RunType = typename Traits::RunType;
  using ReturnType = typename SignatureTraits<RunType>::ReturnType;
  static constexpr size_t num_bound_args = sizeof...(BoundArgs);
  using UnboundRunType =
      typename DropLeadingArgs<RunType, num_bound_args>::Type;
};

template <typename Functor, typename... BoundArgs>
using MakeUnboundRunType =
    typename BindTypeHelper<Functor, BoundArgs...>::UnboundRunType;

// Compile-time checks ---------------------------------------------------------
//
// Each is a named concept so that a refused binding says which rule it broke.

template <typename Functor>
concept HasFunctorTraits = requires {
  typename MakeFunctorTraits<Functor>::RunType;
};

// A kind of functor that can be bound, and can be stored from what was given
// (a move-only lambda must be moved in).
template <typename Functor>
concept BindableFunctorType = HasFunctorTraits<Functor> &&
    std::is_constructible_v<std::decay_t<Functor>, Functor &&>;

// BindRepeating cannot bind a OnceCallback: use BindOnce with std::move().
template <typename Functor>
concept NotAOnceCallback = !IsOnceCallback<std::decay_t<Functor>>;

// A repeating callback runs a shared functor through a const reference, so a
// mutable lambda must be bound with BindOnce.
template <typename Functor>
concept FunctorRunsWhenShared = MakeFunctorTraits<Functor>::is_const_invocable;

// BindOnce takes a OnceCallback only as a non-const rvalue:
// imbase::BindOnce(std::move(callback), ...).
template <typename Functor>
concept OnceCallbackPassedAsRvalue =
    !IsOnceCallback<std::decay_t<Functor>> ||
    (!std::is_lvalue_reference_v<Functor> &&
     !std::is_const_v<std::remove_reference_t<Functor>>);

template <typename Functor, typename... BoundArgs>
concept NotMoreBoundArgsThanParameters =
    sizeof...(BoundArgs) <=
    SignatureTraits<typename MakeFunctorTraits<Functor>::RunType>::num_args;

// A method's receiver must be wrapped (Unretained, Owned), reference counted,
// or a WeakPtr; a bare pointer to another object says nothing about its
// lifetime.
template <typename Functor, typename... BoundArgs>
concept ReceiverIsNotARawPointer =
    !MakeFunctorTraits<Functor>::is_method || sizeof...(BoundArgs) == 0 ||
    !std::is_pointer_v<StorageType<true, 0, FirstType<BoundArgs...>>>;

// A method bound to a WeakPtr may be skipped, so it must return nothing.
template <typename Functor, typename... BoundArgs>
concept WeakMethodReturnsVoid =
    !IsWeakMethod<MakeFunctorTraits<Functor>::is_method,
                  std::decay_t<BoundArgs>...>::value ||
    std::is_void_v<typename SignatureTraits<
        typename MakeFunctorTraits<Functor>::RunType>::ReturnType>;

// Whether one bound argument can be stored from what was given, and then
// handed to its parameter: moved out of the state by a once callback, passed
// as a const reference by a repeating one. A move-only value must therefore
// be bound with std::move(), and a repeating callback cannot pass a move-only
// value to a by-value parameter.
template <bool is_once,
          bool is_receiver,
          typename Param,
          typename Storage,
          typename Arg>
constexpr bool BoundArgFitsParameter() {
  if constexpr (!std::is_constructible_v<Storage, Arg&&>) {
    return false;
  } else {
    using Stored = std::conditional_t<is_once, Storage&&, const Storage&>;
    using Unwrapped = decltype(Unwrap(std::declval<Stored>()));
    if constexpr (!is_receiver) {
      return std::is_convertible_v<Unwrapped, Param>;
    } else if constexpr (IsWeakPtrType<Storage>) {
      return std::is_convertible_v<
          decltype(std::declval<const Storage&>().get()), Param>;
    } else if constexpr (std::is_pointer_v<std::remove_cvref_t<Unwrapped>>) {
      return std::is_convertible_v<Unwrapped, Param>;
    } else {
      return requires(Unwrapped u) {
        { &*static_cast<Unwrapped&&>(u) } -> std::convertible_to<Param>;
      };
    }
  }
}

template <bool is_once,
          typename Functor,
          typename Indices,
          typename... BoundArgs>
struct BoundArgsFitImpl;
template <bool is_once, typename Functor, size_t... I, typename... BoundArgs>
struct BoundArgsFitImpl<is_once,
                        Functor,
                        std::index_sequence<I...>,
                        BoundArgs...> {
  using Traits = MakeFunctorTraits<Functor>;
  using Params = typename SignatureTraits<typename Traits::RunType>::ArgsTuple;
  static constexpr bool value = (BoundArgFitsParameter < is_once,
                                 Traits::is_method&& I == 0,
                                 std::tuple_element_t<I, Params>,
                                 StorageType<Traits::is_method, I, BoundArgs>,
                                 BoundArgs > () && ...);
};

template <bool is_once, typename Functor, typename... BoundArgs>
concept BoundArgsFitParameters =
    BoundArgsFitImpl<is_once,
                     Functor,
                     std::index_sequence_for<BoundArgs...>,
                     BoundArgs...>::value;

// Everything BindOnce needs of its arguments. The checks run in order; each
// assumes the ones before it hold.
template <typename Functor, typename... BoundArgs>
concept BindableAsOnce =
    BindableFunctorType<Functor> && OnceCallbackPassedAsRvalue<Functor> &&
    NotMoreBoundArgsThanParameters<Functor, BoundArgs...> &&
    ReceiverIsNotARawPointer<Functor, BoundArgs...> &&
    WeakMethodReturnsVoid<Functor, BoundArgs...> &&
    BoundArgsFitParameters<true, Functor, BoundArgs...>;

// Everything BindRepeating needs of its arguments.
template <typename Functor, typename... BoundArgs>
concept BindableAsRepeating = BindableFunctorType<Functor> &&
    NotAOnceCallback<Functor> && FunctorRunsWhenShared<Functor> &&
    NotMoreBoundArgsThanParameters<Functor, BoundArgs...> &&
    ReceiverIsNotARawPointer<Functor, BoundArgs...> &&
    WeakMethodReturnsVoid<Functor, BoundArgs...> &&
    BoundArgsFitParameters<false, Functor, BoundArgs...>;

// Binding ---------------------------------------------------------------------

// Once callbacks move the state's contents into the call; repeating ones
// lend them.
template <typename InvokerType>
constexpr auto GetInvokeFunc(std::true_type /* is_once */) {
  return &InvokerType::RunOnce;
}
template <typename InvokerType>
constexpr auto GetInvokeFunc(std::false_type /* is_once */) {
  return &InvokerType::Run;
}

template <template <typename> class CallbackT,
          typename Functor,
          typename... Args>
auto BindImpl(Functor&& functor, Args&&... args) {
  using UnboundRunType = MakeUnboundRunType<Functor, Args...>;
  using BindStateType = MakeBindStateType<Functor, Args...>;
  using CallbackType = CallbackT<UnboundRunType>;
  using InvokerType = Invoker<BindStateType, UnboundRunType>;
  using PolymorphicInvoke = typename CallbackType::PolymorphicInvoke;

  PolymorphicInvoke invoke_func =
      GetInvokeFunc<InvokerType>(IsOnceCallbackImpl<CallbackType>());
  return CallbackType(BindStateType::Create(
      reinterpret_cast<BindStateBase::InvokeFuncStorage>(invoke_func),
      std::forward<Functor>(functor), std::forward<Args>(args)...));
}

}  // namespace internal
}  // namespace imbase

#endif  // BASE_BIND_INTERNAL_H_
