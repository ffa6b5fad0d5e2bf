#ifndef PLATFORM_IOS_COMPAT_WEAK_H_
#define PLATFORM_IOS_COMPAT_WEAK_H_

#import <Foundation/Foundation.h>

#include <utility>

#include "platform/ios/compat/retained.h"

// A weak reference to an Objective-C object that becomes empty when the
// object is freed, in place of the zeroing weak references this runtime does
// not have (no __weak, and NSHashTable's weak tables crash once their object
// is gone).
//
// The first weak reference to an object moves the object into a subclass
// of its class made at run time, which overrides -release, -dealloc, -class
// and -superclass (so the object still names its own classes). The release
// that frees the object lowers its count and clears every weak reference to
// it under one lock, the lock Get takes its strong reference under: Get
// never hands out an object that is being freed. -dealloc clears them too,
// for objects freed without a last release.
//
// Not covered: class objects (never freed; held as they are), objects whose
// class another mechanism later replaces behind the subclass (key-value
// observing adds and removes subclasses of its own), and classes with a
// -release of their own: their references are cleared when the release
// finds the last reference, and a Get on another thread at that moment may
// still take one.

namespace jov {
namespace compat {

namespace internal {
struct WeakSlot;
}

template <typename T>
class Weak;

// Untyped core of Weak<T>.
class WeakBase {
 public:
  WeakBase() = default;
  explicit WeakBase(id object);
  WeakBase(const WeakBase& other);
  WeakBase(WeakBase&& other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)) {}
  WeakBase& operator=(WeakBase other) noexcept {
    std::swap(slot_, other.slot_);
    return *this;
  }
  ~WeakBase();

  // A strong reference to the object; empty once the object was freed (or
  // is being freed) and for an empty reference.
  Retained<id> GetObject() const;
  // Whether the reference was made empty or for nil. A reference whose
  // object was freed is not empty; Get answers nil for it.
  bool empty() const { return slot_ == nullptr; }

 private:
  internal::WeakSlot* slot_ = nullptr;
};

template <typename T>
class Weak : public WeakBase {
 public:
  Weak() = default;
  // nil makes an empty reference.
  explicit Weak(T object) : WeakBase(object) {}

  Retained<T> Get() const {
    Retained<id> object = GetObject();
    return Retained<T>(static_cast<T>(object.get()));
  }
};

// How many weak references point at |object| now; for tests.
size_t WeakReferenceCountForTesting(id object);

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_WEAK_H_
