#ifndef BASE_NO_DESTRUCTOR_H_
#define BASE_NO_DESTRUCTOR_H_

#include <string.h>

#include <new>
#include <utility>

namespace imbase {

// Constructs a T in place and never destroys it, so a process-wide object
// made on first use survives the exit sequence:
//
//   static imbase::NoDestructor<Foo> instance;
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    memset(storage_, 0, sizeof(storage_));
    new (storage_) T(std::forward<Args>(args)...);
  }

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  ~NoDestructor() = default;

  const T& operator*() const { return *get(); }
  T& operator*() { return *get(); }
  const T* operator->() const { return get(); }
  T* operator->() { return get(); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) char storage_[sizeof(T)];
};

}  // namespace imbase

#endif  // BASE_NO_DESTRUCTOR_H_
