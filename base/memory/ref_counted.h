#ifndef BASE_MEMORY_REF_COUNTED_H_
#define BASE_MEMORY_REF_COUNTED_H_

#include <atomic>

#include "base/logging.h"
#include "base/memory/scoped_refptr.h"

namespace imbase {

// A 32-bit atomic count. Increments are relaxed; the decrement is
// acquire-release, so the thread that destroys an object sees every write the
// other owners made before letting go.
class AtomicRefCount {
 public:
  constexpr AtomicRefCount() : ref_count_(0) {}
  explicit constexpr AtomicRefCount(int initial) : ref_count_(initial) {}

  // Returns the value before the addition.
  int Increment() { return Increment(1); }
  int Increment(int increment) {
    return ref_count_.fetch_add(increment, std::memory_order_relaxed);
  }

  // Returns true when the count is still non-zero afterwards.
  bool Decrement() {
    return ref_count_.fetch_sub(1, std::memory_order_acq_rel) != 1;
  }

  bool IsOne() const { return ref_count_.load(std::memory_order_acquire) == 1; }
  bool IsZero() const {
    return ref_count_.load(std::memory_order_acquire) == 0;
  }

 private:
  std::atomic_int ref_count_;
};

namespace subtle {

class RefCountedThreadSafeBase {
 public:
  RefCountedThreadSafeBase(const RefCountedThreadSafeBase&) = delete;
  RefCountedThreadSafeBase& operator=(const RefCountedThreadSafeBase&) = delete;

  bool HasOneRef() const { return ref_count_.IsOne(); }
  bool HasAtLeastOneRef() const { return !ref_count_.IsZero(); }

 protected:
  explicit constexpr RefCountedThreadSafeBase(StartRefCountFromZeroTag) {}
  explicit RefCountedThreadSafeBase(StartRefCountFromOneTag)
      : ref_count_(1), needs_adopt_ref_(true) {}

  ~RefCountedThreadSafeBase();

  void AddRef() const {
    CHECK(!in_dtor_);
    CHECK(!needs_adopt_ref_)
        << "This RefCounted object is created with non-zero reference count."
        << " The first reference to such a object has to be made by AdoptRef or"
        << " MakeRefCounted.";
    ref_count_.Increment();
  }

  void AddRefWithCheck() const {
    CHECK(!in_dtor_);
    CHECK(!needs_adopt_ref_)
        << "This RefCounted object is created with non-zero reference count."
        << " The first reference to such a object has to be made by AdoptRef or"
        << " MakeRefCounted.";
    CHECK(ref_count_.Increment() > 0);
  }

  // Returns true when this was the last reference; the caller then destroys
  // the object.
  bool Release() const;

  // Release() for types whose references are only ever made by copying one
  // already held, never from a bare pointer. Then a sole owner knows no other
  // reference can appear, and releases without an atomic write.
  bool ReleaseAsPossiblySoleOwner() const {
    if (ref_count_.IsOne()) {
      CHECK(!in_dtor_);
      in_dtor_ = true;
      return true;
    }
    return Release();
  }

 private:
  template <typename U>
  friend scoped_refptr<U> imbase::AdoptRef(U*);

  void Adopted() const {
    CHECK(needs_adopt_ref_);
    needs_adopt_ref_ = false;
  }

  mutable AtomicRefCount ref_count_{0};
  mutable bool needs_adopt_ref_ = false;
  mutable bool in_dtor_ = false;
};

}  // namespace subtle

template <class T, typename Traits>
class RefCountedThreadSafe;

template <typename T>
struct DefaultRefCountedThreadSafeTraits {
  static void Destruct(const T* x) {
    RefCountedThreadSafe<T, DefaultRefCountedThreadSafeTraits>::DeleteInternal(
        x);
  }
};

// The only counted form of the library: the count is atomic, so references
// may be copied and dropped on any thread. The last release destroys the
// object through the traits, on the releasing thread.
//
//   class MyFoo : public imbase::RefCountedThreadSafe<MyFoo> { ... };
template <class T, typename Traits = DefaultRefCountedThreadSafeTraits<T>>
class RefCountedThreadSafe : public subtle::RefCountedThreadSafeBase {
 public:
  static constexpr subtle::StartRefCountFromZeroTag kRefCountPreference =
      subtle::kStartRefCountFromZeroTag;

  explicit RefCountedThreadSafe()
      : subtle::RefCountedThreadSafeBase(T::kRefCountPreference) {}

  RefCountedThreadSafe(const RefCountedThreadSafe&) = delete;
  RefCountedThreadSafe& operator=(const RefCountedThreadSafe&) = delete;

  void AddRef() const { AddRefImpl(T::kRefCountPreference); }

  void Release() const {
    if (subtle::RefCountedThreadSafeBase::Release())
      Traits::Destruct(static_cast<const T*>(this));
  }

 protected:
  ~RefCountedThreadSafe() = default;

 private:
  friend struct DefaultRefCountedThreadSafeTraits<T>;
  template <typename U>
  static void DeleteInternal(const U* x) {
    delete x;
  }

  void AddRefImpl(subtle::StartRefCountFromZeroTag) const {
    subtle::RefCountedThreadSafeBase::AddRef();
  }
  void AddRefImpl(subtle::StartRefCountFromOneTag) const {
    subtle::RefCountedThreadSafeBase::AddRefWithCheck();
  }
};

// Declares that a counted type starts with one reference that must be taken
// over by AdoptRef or MakeRefCounted.
#define REQUIRE_ADOPTION_FOR_REFCOUNTED_TYPE()             \
  static constexpr ::imbase::subtle::StartRefCountFromOneTag \
      kRefCountPreference = ::imbase::subtle::kStartRefCountFromOneTag

}  // namespace imbase

#endif  // BASE_MEMORY_REF_COUNTED_H_
