/*
 * Holds one counted reference to an object that keeps its own count, taking it on construction and
 * dropping it on destruction. A type's kRefCountPreference tag decides how the first reference is
 * made: a count starting at zero is raised by the ordinary constructor, while a count starting at
 * one is taken over by AdoptRef. MakeRefCounted picks between the two at compile time. Copies add
 * a reference, moves transfer it, and assignment is built on swap.
 */
#ifndef BASE_MEMORY_SCOPED_REFPTR_H_
#define BASE_MEMORY_SCOPED_REFPTR_H_

#include <stddef.h>

#include <iosfwd>
#include <type_traits>
#include <utility>

#include "base/logging.h"

template <class T>
class scoped_refptr;

namespace imbase {

template <class, typename>
class RefCountedThreadSafe;

// Declared ahead of its body because AdoptRefIfNeeded calls it and scoped_refptr names it as a
// friend.
template <typename T>
scoped_refptr<T> AdoptRef(T* t);

namespace subtle {

enum AdoptRefTag { kAdoptRefTag };
// The two start tags are separate types so that overload resolution, not a run-time test, selects
// the path.
enum StartRefCountFromZeroTag { kStartRefCountFromZeroTag };
enum StartRefCountFromOneTag { kStartRefCountFromOneTag };

template <typename T>
constexpr bool IsRefCountPreferenceOverridden(const T*, ...) {
  return false;
}

// The count goes from 0 to 1 in the scoped_refptr constructor.
template <typename T>
scoped_refptr<T> AdoptRefIfNeeded(T* obj, StartRefCountFromZeroTag) {
  return scoped_refptr<T>(obj);
}

// The count is already 1 and stays 1. The ordinary constructor would fail here, since AddRef
// checks that adoption has taken place.
template <typename T>
scoped_refptr<T> AdoptRefIfNeeded(T* obj, StartRefCountFromOneTag) {
  return AdoptRef(obj);
}

}  // namespace subtle

// Takes over the first reference of an object whose count starts at one.
template <typename T>
scoped_refptr<T> AdoptRef(T* obj) {
  using Tag = std::decay_t<decltype(T::kRefCountPreference)>;
  static_assert(std::is_same<subtle::StartRefCountFromOneTag, Tag>::value,
                "Use AdoptRef only if the reference count starts from one.");
  CHECK(obj);
  CHECK(obj->HasOneRef());
  // Clears the flag that makes AddRef fail; without this the first copy of the returned reference
  // would stop the process.
  obj->Adopted();
  return scoped_refptr<T>(obj, subtle::kAdoptRefTag);
}

// Allocates a T and hands out the first counted reference to it.
template <typename T, typename... Args>
scoped_refptr<T> MakeRefCounted(Args&&... args) {
  T* obj = new T(std::forward<Args>(args)...);
  return subtle::AdoptRefIfNeeded(obj, T::kRefCountPreference);
}

// A counted reference to an existing object.
template <typename T>
scoped_refptr<T> WrapRefCounted(T* t) {
  // Adds a reference, so an object whose count starts at one must have been adopted before.
  return scoped_refptr<T>(t);
}

}  // namespace imbase

// A counted reference to an object that carries its own count.
template <class T>
class scoped_refptr {
 public:
  typedef T element_type;

  constexpr scoped_refptr() = default;
  constexpr scoped_refptr(std::nullptr_t) {}  // NOLINT(runtime/explicit)

  scoped_refptr(T* p) : ptr_(p) {  // NOLINT(runtime/explicit)
    if (ptr_)
      AddRef(ptr_);
  }

  // Delegates to the pointer constructor, which adds the reference and accepts null.
  scoped_refptr(const scoped_refptr& r) : scoped_refptr(r.ptr_) {}

  // Takes part only when U* converts to T*, such as derived to base.
  template <typename U,
            typename = typename std::enable_if<
                std::is_convertible<U*, T*>::value>::type>
  scoped_refptr(const scoped_refptr<U>& r)  // NOLINT(runtime/explicit)
      : scoped_refptr(r.ptr_) {}

  // The count is untouched: the reference changes hands and the source is left null, so its
  // destructor releases nothing.
  scoped_refptr(scoped_refptr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }

  template <typename U,
            typename = typename std::enable_if<
                std::is_convertible<U*, T*>::value>::type>
  scoped_refptr(scoped_refptr<U>&& r) noexcept  // NOLINT(runtime/explicit)
      : ptr_(r.ptr_) {
    r.ptr_ = nullptr;
  }

  ~scoped_refptr() {
    if (ptr_)
      Release(ptr_);
  }

  T* get() const { return ptr_; }

  T& operator*() const {
    // Dereferencing an empty reference stops the process instead of reading through null.
    CHECK(ptr_);
    return *ptr_;
  }

  T* operator->() const {
    CHECK(ptr_);
    return ptr_;
  }

  scoped_refptr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // The new reference is taken before the old one is dropped, so assigning
  // the object a reference already holds is safe.
  scoped_refptr& operator=(T* p) { return *this = scoped_refptr(p); }

  // The parameter is by value, so it already owns the new reference. After the swap it holds the
  // old one and drops it on return. Self-assignment of a sole reference takes the count from 1 to
  // 2 and back to 1.
  scoped_refptr& operator=(scoped_refptr r) noexcept {
    swap(r);
    return *this;
  }

  // The old pointer moves into a temporary, so ptr_ is already null when the release runs and
  // possibly destroys the object.
  void reset() { scoped_refptr().swap(*this); }

  void swap(scoped_refptr& r) noexcept { std::swap(ptr_, r.ptr_); }

  explicit operator bool() const { return ptr_ != nullptr; }

  template <typename U>
  bool operator==(const scoped_refptr<U>& rhs) const {
    return ptr_ == rhs.get();
  }
  template <typename U>
  bool operator!=(const scoped_refptr<U>& rhs) const {
    return !operator==(rhs);
  }
  template <typename U>
  bool operator<(const scoped_refptr<U>& rhs) const {
    // Orders by address, not by the objects' contents.
    return ptr_ < rhs.get();
  }

 protected:
  T* ptr_ = nullptr;

 private:
  template <typename U>
  friend scoped_refptr<U> imbase::AdoptRef(U*);

  // Stores the pointer without AddRef, because the caller hands over a reference that is already
  // counted.
  scoped_refptr(T* p, imbase::subtle::AdoptRefTag) : ptr_(p) {}

  // The converting constructors read, and when moving clear, ptr_ of another instantiation.
  template <typename U>
  friend class scoped_refptr;

  static void AddRef(T* ptr);
  static void Release(T* ptr);
};

// Kept out of line so scoped_refptr<T> can be declared for an incomplete T.
template <typename T>
void scoped_refptr<T>::AddRef(T* ptr) {
  ptr->AddRef();
}

template <typename T>
void scoped_refptr<T>::Release(T* ptr) {
  ptr->Release();
}

template <typename T, typename U>
bool operator==(const scoped_refptr<T>& lhs, const U* rhs) {
  return lhs.get() == rhs;
}
template <typename T>
bool operator==(const scoped_refptr<T>& lhs, std::nullptr_t) {
  return !static_cast<bool>(lhs);
}
template <typename T, typename U>
bool operator!=(const scoped_refptr<T>& lhs, const U* rhs) {
  return !(lhs == rhs);
}
template <typename T>
bool operator!=(const scoped_refptr<T>& lhs, std::nullptr_t) {
  return static_cast<bool>(lhs);
}

template <typename T>
std::ostream& operator<<(std::ostream& out, const scoped_refptr<T>& p) {
  // Prints the held pointer, not the object.
  return out << p.get();
}

// Lets an unqualified swap exchange the pointers without touching either count.
template <typename T>
void swap(scoped_refptr<T>& lhs, scoped_refptr<T>& rhs) noexcept {
  lhs.swap(rhs);
}

#endif  // BASE_MEMORY_SCOPED_REFPTR_H_
