#ifndef BASE_THREADING_THREAD_LOCAL_H_
#define BASE_THREADING_THREAD_LOCAL_H_

#include <memory>

#include "base/logging.h"
#include "base/threading/thread_local_storage.h"

namespace imbase {

// A plain pointer per thread; null on a thread that never set it.
template <typename Type>
class ThreadLocalPointer {
 public:
  ThreadLocalPointer() = default;
  ThreadLocalPointer(const ThreadLocalPointer&) = delete;
  ThreadLocalPointer& operator=(const ThreadLocalPointer&) = delete;
  ~ThreadLocalPointer() = default;

  Type* Get() const { return static_cast<Type*>(slot_.Get()); }
  void Set(Type* ptr) {
    slot_.Set(const_cast<void*>(static_cast<const void*>(ptr)));
  }

 private:
  ThreadLocalStorage::Slot slot_;
};

// A flag per thread: true is stored as the wrapper's own address.
class ThreadLocalBoolean {
 public:
  ThreadLocalBoolean() = default;
  ThreadLocalBoolean(const ThreadLocalBoolean&) = delete;
  ThreadLocalBoolean& operator=(const ThreadLocalBoolean&) = delete;
  ~ThreadLocalBoolean() = default;

  bool Get() const { return tlp_.Get() != nullptr; }
  void Set(bool val) { tlp_.Set(val ? this : nullptr); }

 private:
  ThreadLocalPointer<void> tlp_;
};

namespace internal {

// An owned object per thread, deleted when it is replaced or when the thread
// ends.
template <typename T>
class CheckedThreadLocalOwnedPointer {
 public:
  CheckedThreadLocalOwnedPointer() = default;
  CheckedThreadLocalOwnedPointer(const CheckedThreadLocalOwnedPointer&) =
      delete;
  CheckedThreadLocalOwnedPointer& operator=(
      const CheckedThreadLocalOwnedPointer&) = delete;
  ~CheckedThreadLocalOwnedPointer() = default;

  T* Get() const {
    PtrTracker* const ptr_tracker = static_cast<PtrTracker*>(slot_.Get());
    return ptr_tracker ? ptr_tracker->ptr_.get() : nullptr;
  }

  void Set(std::unique_ptr<T> ptr) {
    delete static_cast<PtrTracker*>(slot_.Get());
    if (ptr)
      slot_.Set(new PtrTracker(this, std::move(ptr)));
    else
      slot_.Set(nullptr);
  }

 private:
  struct PtrTracker {
   public:
    PtrTracker(CheckedThreadLocalOwnedPointer<T>* outer, std::unique_ptr<T> ptr)
        : outer_(outer), ptr_(std::move(ptr)) {}

    CheckedThreadLocalOwnedPointer<T>* const outer_;
    std::unique_ptr<T> ptr_;
  };

  static void DeleteTlsPtr(void* ptr) { delete static_cast<PtrTracker*>(ptr); }

  ThreadLocalStorage::Slot slot_{&DeleteTlsPtr};
};

}  // namespace internal
}  // namespace imbase

#endif  // BASE_THREADING_THREAD_LOCAL_H_
