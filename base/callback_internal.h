// The type-erased half of the callback types: the bound state header that
// every BindState starts with, and the one-pointer base of OnceCallback and
// RepeatingCallback. Include base/callback.h or base/bind.h instead.

#ifndef BASE_CALLBACK_INTERNAL_H_
#define BASE_CALLBACK_INTERNAL_H_

#include <type_traits>

#include "base/callback_forward.h"
#include "base/memory/ref_counted.h"
#include "base/memory/small_block_cache.h"

namespace imbase {
namespace internal {

class BindStateBase;
class CallbackBase;
class CallbackBaseCopyable;

template <typename Functor, typename... BoundArgs>
struct BindState;

// Destroys a bound state through its own destroy function, so the header
// needs no virtual destructor.
struct BindStateBaseRefCountTraits {
  static void Destruct(const BindStateBase*);
};

// How an argument of type T travels from Run() to the invoker: scalars by
// value, everything else by reference.
template <typename T>
using PassingType = std::conditional_t<std::is_scalar<T>::value, T, T&&>;

// The header of every bound state: a reference count that starts at one (the
// first callback adopts it) and three function pointers. The concrete
// BindState follows it in the same allocation, holding the functor and the
// bound arguments. There is deliberately no virtual table.
class BindStateBase
    : public RefCountedThreadSafe<BindStateBase, BindStateBaseRefCountTraits> {
 public:
  REQUIRE_ADOPTION_FOR_REFCOUNTED_TYPE();

  // The fixed underlying type keeps every int a valid value, so an
  // out-of-range mode reaches the invariant check instead of being undefined.
  enum CancellationQueryMode : int {
    IS_CANCELLED = 0,
    MAYBE_VALID = 1,
  };

  using InvokeFuncStorage = void (*)();
  using DestroyFunc = void (*)(const BindStateBase*);
  using QueryCancellationFunc = bool (*)(const BindStateBase*,
                                         CancellationQueryMode);

  BindStateBase(const BindStateBase&) = delete;
  BindStateBase& operator=(const BindStateBase&) = delete;

  // References to a bound state are only made by copying a callback that
  // holds one, so the last owner (the usual case: a once callback that has
  // run) releases without an atomic write.
  void Release() const {
    if (ReleaseAsPossiblySoleOwner())
      BindStateBaseRefCountTraits::Destruct(this);
  }

  // A bound state is made and freed once per posted task; the calling
  // thread's small-block cache serves both.
  static void* operator new(size_t size) { return AllocateSmallBlock(size); }
  static void operator delete(void* block, size_t size) {
    FreeSmallBlock(block, size);
  }

 private:
  BindStateBase(InvokeFuncStorage polymorphic_invoke, DestroyFunc destructor);
  BindStateBase(InvokeFuncStorage polymorphic_invoke,
                DestroyFunc destructor,
                QueryCancellationFunc query_cancellation_traits);

  ~BindStateBase() = default;

  friend struct BindStateBaseRefCountTraits;
  friend class RefCountedThreadSafe<BindStateBase, BindStateBaseRefCountTraits>;
  friend class CallbackBase;
  friend class CallbackBaseCopyable;

  template <typename Functor, typename... BoundArgs>
  friend struct BindState;

  bool IsCancelled() const;
  bool MaybeValid() const;

  // The invoker of this state, cast back by the callback to
  // R(*)(BindStateBase*, unbound arguments...).
  InvokeFuncStorage polymorphic_invoke_;
  // Deletes the complete BindState.
  DestroyFunc destructor_;
  // Answers the cancellation queries of this state.
  QueryCancellationFunc query_cancellation_traits_;
};

// The query of every state whose run cannot be skipped: never cancelled,
// always maybe valid.
bool QueryCancellationTraitsForNonCancellables(
    const BindStateBase* base,
    BindStateBase::CancellationQueryMode mode);

// A state that cannot be cancelled answers without the indirect call: the
// task queues ask for every task.
inline bool BindStateBase::IsCancelled() const {
  if (query_cancellation_traits_ == &QueryCancellationTraitsForNonCancellables)
    return false;
  return query_cancellation_traits_(this, IS_CANCELLED);
}

inline bool BindStateBase::MaybeValid() const {
  if (query_cancellation_traits_ == &QueryCancellationTraitsForNonCancellables)
    return true;
  return query_cancellation_traits_(this, MAYBE_VALID);
}

// Holds one counted reference to a bound state, or nothing (a null callback).
// Move-only; the base of OnceCallback.
class CallbackBase {
 public:
  CallbackBase(CallbackBase&& c) noexcept;
  CallbackBase& operator=(CallbackBase&& c) noexcept;

  CallbackBase(const CallbackBase&) = delete;
  CallbackBase& operator=(const CallbackBase&) = delete;

  bool is_null() const { return !bind_state_; }
  explicit operator bool() const { return !is_null(); }

  // Whether running would certainly do nothing: true once a weak receiver is
  // gone. Must not be called on a null callback, and for a weak receiver only
  // on the receiver's sequence.
  bool IsCancelled() const;

  // Whether running might do something. May be asked from any thread; may
  // answer true while the receiver is being invalidated elsewhere.
  bool MaybeValid() const;

  // Drops the reference (destroying the state if it was the last) and
  // becomes null.
  void Reset();

 protected:
  using InvokeFuncStorage = BindStateBase::InvokeFuncStorage;

  constexpr CallbackBase() = default;
  // Adopts the state's first reference.
  explicit CallbackBase(BindStateBase* bind_state);

  // Fails the reference's null check on a null callback.
  InvokeFuncStorage polymorphic_invoke() const {
    return bind_state_->polymorphic_invoke_;
  }

  ~CallbackBase();

  scoped_refptr<BindStateBase> bind_state_;
};

// A CallbackBase that may be copied; copies share the bound state. The base
// of RepeatingCallback.
class CallbackBaseCopyable : public CallbackBase {
 public:
  CallbackBaseCopyable(const CallbackBaseCopyable& c);
  CallbackBaseCopyable(CallbackBaseCopyable&& c) noexcept = default;
  CallbackBaseCopyable& operator=(const CallbackBaseCopyable& c);
  CallbackBaseCopyable& operator=(CallbackBaseCopyable&& c) noexcept = default;

 protected:
  constexpr CallbackBaseCopyable() = default;
  explicit CallbackBaseCopyable(BindStateBase* bind_state)
      : CallbackBase(bind_state) {}
  ~CallbackBaseCopyable() = default;
};

}  // namespace internal
}  // namespace imbase

#endif  // BASE_CALLBACK_INTERNAL_H_
