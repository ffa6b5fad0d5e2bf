#ifndef BASE_SYNCHRONIZATION_LOCK_IMPL_H_
#define BASE_SYNCHRONIZATION_LOCK_IMPL_H_

#include <pthread.h>

namespace imbase {
namespace internal {

// The platform mutex under Lock: error-checking, so relocking by the owner and
// unlocking by another thread are reported by the platform itself.
class LockImpl {
 public:
  using NativeHandle = pthread_mutex_t;

  LockImpl();
  ~LockImpl();
  LockImpl(const LockImpl&) = delete;
  LockImpl& operator=(const LockImpl&) = delete;

  void Lock();
  void Unlock();

  NativeHandle* native_handle() { return &native_handle_; }

  // Priority inheritance does not mix well with glibc's condition variables,
  // so it is not used here.
  static bool PriorityInheritanceAvailable();

 private:
  NativeHandle native_handle_;
};

}  // namespace internal
}  // namespace imbase

#endif  // BASE_SYNCHRONIZATION_LOCK_IMPL_H_
