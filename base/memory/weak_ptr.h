// Weak pointers: references to an object that do not own it and turn null
// when the object dies or invalidates them.
//
// An object hands out weak pointers either through a WeakPtrFactory member
// (declared last, so that it invalidates before the other members die) or by
// deriving from SupportsWeakPtr:
//
//   class Controller {
//    public:
//     void SpawnWorker() { Worker::StartNew(weak_factory_.GetWeakPtr()); }
//     void WorkComplete(const Result& result) { ... }
//    private:
//     imbase::WeakPtrFactory<Controller> weak_factory_{this};
//   };
//
//   class Worker {
//    public:
//     void DidComplete(const Result& result) {
//       if (controller_)
//         controller_->WorkComplete(result);
//     }
//    private:
//     imbase::WeakPtr<Controller> controller_;
//   };
//
// Sequence: a weak pointer is tested (get(), bool, ->, *) only on one
// sequence, the one of the first test; the object invalidates them (or dies)
// on that sequence too. Weak pointers may be copied, moved and destroyed on
// any thread, and MaybeValid() may be asked anywhere. When no weak pointer is
// outstanding, the next one handed out binds to the sequence of its own first
// test, so an object may move between sequences while none exist.
//
// Binding a method to a WeakPtr (base/bind.h) makes a callback that does
// nothing once the object is gone.

#ifndef BASE_MEMORY_WEAK_PTR_H_
#define BASE_MEMORY_WEAK_PTR_H_

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "base/logging.h"
#include "base/memory/ref_counted.h"
#include "base/sequence_checker.h"
#include "base/synchronization/atomic_flag.h"

namespace imbase {

template <typename T>
class SupportsWeakPtr;
template <typename T>
class WeakPtr;

namespace internal {

// A weak reference to an owner's validity flag.
class WeakReference {
 public:
  // Shared by the owner and every weak reference to it; set once, for good,
  // when the owner invalidates.
  class Flag : public RefCountedThreadSafe<Flag> {
   public:
    Flag();

    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

    // On the flag's sequence, or while the owner holds the only reference.
    void Invalidate();
    // On the flag's sequence; the first test binds it.
    bool IsValid() const;
    // Any thread. May answer true while an invalidation is racing; never
    // false before it.
    bool MaybeValid() const;

    // The next test binds the flag to the sequence that makes it.
    void DetachFromSequence();

   private:
    friend class RefCountedThreadSafe<Flag>;

    ~Flag();

    SEQUENCE_CHECKER(sequence_checker_);
    AtomicFlag invalidated_;
  };

  WeakReference();
  explicit WeakReference(const scoped_refptr<Flag>& flag);
  ~WeakReference();

  WeakReference(const WeakReference& other);
  WeakReference& operator=(const WeakReference& other);
  WeakReference(WeakReference&& other) noexcept;
  WeakReference& operator=(WeakReference&& other) noexcept;

  bool IsValid() const;
  bool MaybeValid() const;

 private:
  scoped_refptr<const Flag> flag_;
};

// Owns the current validity flag of an object.
class WeakReferenceOwner {
 public:
  WeakReferenceOwner();
  ~WeakReferenceOwner();

  WeakReferenceOwner(const WeakReferenceOwner&) = delete;
  WeakReferenceOwner& operator=(const WeakReferenceOwner&) = delete;

  WeakReference GetRef() const;

  // Whether any weak reference to the current flag exists.
  bool HasRefs() const { return !flag_->HasOneRef(); }

  // Kills every weak reference handed out so far; later ones work.
  void Invalidate();

 private:
  scoped_refptr<WeakReference::Flag> flag_;
};

// The untyped part of WeakPtr: the reference and the target's address.
class WeakPtrBase {
 public:
  WeakPtrBase();
  ~WeakPtrBase();

  WeakPtrBase(const WeakPtrBase& other) = default;
  WeakPtrBase& operator=(const WeakPtrBase& other) = default;
  // A moved-from weak pointer is null.
  WeakPtrBase(WeakPtrBase&& other) noexcept;
  WeakPtrBase& operator=(WeakPtrBase&& other) noexcept;

  // Makes this a null weak pointer.
  void reset() {
    ref_ = internal::WeakReference();
    ptr_ = 0;
  }

 protected:
  WeakPtrBase(const WeakReference& ref, uintptr_t ptr);

  WeakReference ref_;
  // The target's address; 0 in a null weak pointer. Kept as an integer so
  // that it is never mistaken for a live pointer.
  uintptr_t ptr_;
};

// Lets SupportsWeakPtr<Base> hand out WeakPtr<Derived>; see AsWeakPtr().
class SupportsWeakPtrBase {
 public:
  template <typename Derived>
  static WeakPtr<Derived> StaticAsWeakPtr(Derived* t) {
    static_assert(
        std::is_base_of<internal::SupportsWeakPtrBase, Derived>::value,
        "AsWeakPtr argument must inherit from SupportsWeakPtr");
    return AsWeakPtrImpl<Derived>(t);
  }

 private:
  // Finds the SupportsWeakPtr<Base> base of Derived by overload resolution.
  template <typename Derived, typename Base>
  static WeakPtr<Derived> AsWeakPtrImpl(SupportsWeakPtr<Base>* t) {
    WeakPtr<Base> ptr = t->AsWeakPtr();
    return WeakPtr<Derived>(
        ptr.ref_, static_cast<Derived*>(reinterpret_cast<Base*>(ptr.ptr_)));
  }
};

// The untyped part of WeakPtrFactory.
class WeakPtrFactoryBase {
 protected:
  explicit WeakPtrFactoryBase(uintptr_t ptr);
  ~WeakPtrFactoryBase();

  internal::WeakReferenceOwner weak_reference_owner_;
  uintptr_t ptr_;
};

}  // namespace internal

template <typename T>
class WeakPtrFactory;

// A weak pointer to a T: yields the object while it lives and has not
// invalidated its weak pointers, null afterwards. Tested on one sequence.
template <typename T>
class WeakPtr : public internal::WeakPtrBase {
 public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}  // NOLINT(runtime/explicit)

  // From a weak pointer to a derived class.
  template <typename U,
            std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
  WeakPtr(const WeakPtr<U>& other)  // NOLINT(runtime/explicit)
      : WeakPtrBase(other) {
    // Adjusts the address as the pointer conversion would (multiple bases).
    T* t = reinterpret_cast<U*>(other.ptr_);
    ptr_ = reinterpret_cast<uintptr_t>(t);
  }
  template <typename U,
            std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
  WeakPtr(WeakPtr<U>&& other) noexcept  // NOLINT(runtime/explicit)
      : WeakPtrBase(std::move(other)) {
    T* t = reinterpret_cast<U*>(ptr_);
    ptr_ = reinterpret_cast<uintptr_t>(t);
  }

  // The object, or null when it is gone. Tests the reference, which must
  // happen on the sequence the weak pointer is bound to.
  T* get() const {
    return ref_.IsValid() ? reinterpret_cast<T*>(ptr_) : nullptr;
  }

  T& operator*() const {
    CHECK(get() != nullptr);
    return *get();
  }
  T* operator->() const {
    CHECK(get() != nullptr);
    return get();
  }

  explicit operator bool() const { return get() != nullptr; }

  // Any thread: false only once the object is certainly gone. A hint for
  // other sequences, never a licence to use the object there.
  bool MaybeValid() const { return ref_.MaybeValid(); }

  // True when this once pointed at an object that is now gone; a null weak
  // pointer was never invalidated.
  bool WasInvalidated() const { return ptr_ && !ref_.IsValid(); }

 private:
  friend class internal::SupportsWeakPtrBase;
  template <typename U>
  friend class WeakPtr;
  friend class SupportsWeakPtr<T>;
  friend class WeakPtrFactory<T>;

  WeakPtr(const internal::WeakReference& ref, T* ptr)
      : WeakPtrBase(ref, reinterpret_cast<uintptr_t>(ptr)) {
    CHECK(ptr_);
  }
};

template <class T>
bool operator==(const WeakPtr<T>& weak_ptr, std::nullptr_t) {
  return weak_ptr.get() == nullptr;
}

// A member of T that hands out weak pointers to its owner. Declare it as the
// last member, so that weak pointers die before the rest of the object.
template <class T>
class WeakPtrFactory : public internal::WeakPtrFactoryBase {
 public:
  explicit WeakPtrFactory(T* ptr)
      : WeakPtrFactoryBase(reinterpret_cast<uintptr_t>(ptr)) {}

  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  ~WeakPtrFactory() = default;

  WeakPtr<T> GetWeakPtr() const {
    return WeakPtr<T>(weak_reference_owner_.GetRef(),
                      reinterpret_cast<T*>(ptr_));
  }

  // Kills every weak pointer handed out so far; later ones work.
  void InvalidateWeakPtrs() {
    CHECK(ptr_);
    weak_reference_owner_.Invalidate();
  }

  // Whether any weak pointer handed out since the last invalidation exists.
  bool HasWeakPtrs() const {
    CHECK(ptr_);
    return weak_reference_owner_.HasRefs();
  }
};

// A base class that lets T hand out weak pointers to itself. Its weak
// pointers die when the SupportsWeakPtr part is destroyed, which is after
// the derived parts; prefer a WeakPtrFactory member where that matters.
template <class T>
class SupportsWeakPtr : public internal::SupportsWeakPtrBase {
 public:
  SupportsWeakPtr() = default;

  SupportsWeakPtr(const SupportsWeakPtr&) = delete;
  SupportsWeakPtr& operator=(const SupportsWeakPtr&) = delete;

  WeakPtr<T> AsWeakPtr() {
    return WeakPtr<T>(weak_reference_owner_.GetRef(), static_cast<T*>(this));
  }

 protected:
  ~SupportsWeakPtr() = default;

 private:
  internal::WeakReferenceOwner weak_reference_owner_;
};

// A WeakPtr<Derived> for an object whose weak pointers come from
// SupportsWeakPtr<Base>:
//
//   class Base : public imbase::SupportsWeakPtr<Base> {};
//   class Derived : public Base { void Done(); };
//   imbase::BindOnce(&Derived::Done, imbase::AsWeakPtr(derived));
template <typename Derived>
WeakPtr<Derived> AsWeakPtr(Derived* t) {
  return internal::SupportsWeakPtrBase::StaticAsWeakPtr<Derived>(t);
}

}  // namespace imbase

#endif  // BASE_MEMORY_WEAK_PTR_H_
