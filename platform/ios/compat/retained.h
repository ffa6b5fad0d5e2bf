#ifndef PLATFORM_IOS_COMPAT_RETAINED_H_
#define PLATFORM_IOS_COMPAT_RETAINED_H_

#import <Foundation/Foundation.h>

#include <utility>

// A strong reference to an Objective-C object under manual retain/release.
// Blocks copy their C++ captures but do not retain captured objects on this
// runtime, so a block that runs later (on the main queue, on another thread)
// captures the objects it uses through a Retained:
//
//   compat::Retained<NSString*> text(name);
//   PostToMainQueue(^{ [listener onName:text.get()]; });

namespace jov {
namespace compat {

template <typename T>
class Retained {
 public:
  Retained() = default;
  // Retains |object| (nil allowed).
  explicit Retained(T object) : object_([object retain]) {}
  Retained(const Retained& other) : object_([other.object_ retain]) {}
  Retained(Retained&& other) noexcept
      : object_(std::exchange(other.object_, nil)) {}
  Retained& operator=(Retained other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Retained() { [object_ release]; }

  // Takes over a reference the caller owns (the result of alloc, new, copy).
  static Retained Adopt(T object) {
    Retained result;
    result.object_ = object;
    return result;
  }

  T get() const { return object_; }
  explicit operator bool() const { return object_ != nil; }

 private:
  T object_ = nil;
};

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_RETAINED_H_
