#ifndef BASE_THREADING_PLATFORM_THREAD_H_
#define BASE_THREADING_PLATFORM_THREAD_H_

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>

namespace imbase {

// The kernel's id of a thread (gettid()).
using PlatformThreadId = pid_t;

// Identifies a thread for ownership checks; null is 0.
class PlatformThreadRef {
 public:
  using RefType = pthread_t;

  constexpr PlatformThreadRef() : id_(0) {}
  explicit constexpr PlatformThreadRef(RefType id) : id_(id) {}

  bool operator==(PlatformThreadRef other) const {
    return pthread_equal(id_, other.id_) != 0 || (id_ == 0 && other.id_ == 0);
  }
  bool operator!=(PlatformThreadRef other) const { return !(*this == other); }
  bool is_null() const { return id_ == 0; }
  // Both refer to the same thread, and neither is null.
  bool SameAs(PlatformThreadRef other) const {
    return id_ == other.id_ && id_ != 0;
  }

 private:
  RefType id_;
};

class PlatformThreadHandle {
 public:
  using Handle = pthread_t;

  constexpr PlatformThreadHandle() : handle_(0) {}
  explicit constexpr PlatformThreadHandle(Handle handle) : handle_(handle) {}

  bool is_equal(const PlatformThreadHandle& other) const {
    return handle_ == other.handle_;
  }
  bool is_null() const { return !handle_; }
  Handle platform_handle() const { return handle_; }

 private:
  Handle handle_;
};

const PlatformThreadId kInvalidThreadId(0);

namespace internal {
// The calling thread's pthread_t once asked for, 0 before. Checkers compare
// it on every task, so it is read inline. A forked child's thread keeps its
// parent's pthread_t, so no reset is needed.
inline constinit thread_local pthread_t g_current_thread_ref = 0;
}  // namespace internal

// 1 is the priority of every thread the library makes; on this platform only
// real-time (3) would change scheduling, and the library never asks for it.
enum class ThreadPriority : int {
  BACKGROUND = 0,
  NORMAL = 1,
  DISPLAY = 2,
  REALTIME_AUDIO = 3,
};

class PlatformThread {
 public:
  class Delegate {
   public:
    virtual void ThreadMain() = 0;

   protected:
    virtual ~Delegate() = default;
  };

  PlatformThread() = delete;

  static PlatformThreadId CurrentId();
  // The calling thread's reference if this thread has asked for it before,
  // else null. For fast comparisons: a null answer only sends the caller to
  // its slow path, which calls CurrentRef().
  static PlatformThreadRef CurrentRefIfKnown() {
    return PlatformThreadRef(internal::g_current_thread_ref);
  }

  static PlatformThreadRef CurrentRef() {
    pthread_t self = internal::g_current_thread_ref;
    if (__builtin_expect(self == 0, 0)) {
      self = pthread_self();
      internal::g_current_thread_ref = self;
    }
    return PlatformThreadRef(self);
  }
  static PlatformThreadHandle CurrentHandle();

  // Names the calling thread: the full name for the library's log lines, the
  // first 15 bytes for the system, which allows no more.
  static void SetName(const std::string& name);
  static const char* GetName();

  static bool Create(size_t stack_size,
                     Delegate* delegate,
                     PlatformThreadHandle* thread_handle) {
    return CreateWithPriority(stack_size, delegate, thread_handle,
                              ThreadPriority::NORMAL);
  }
  static bool CreateWithPriority(size_t stack_size,
                                 Delegate* delegate,
                                 PlatformThreadHandle* thread_handle,
                                 ThreadPriority priority);
  static bool CreateNonJoinable(size_t stack_size, Delegate* delegate) {
    return CreateNonJoinableWithPriority(stack_size, delegate,
                                         ThreadPriority::NORMAL);
  }
  static bool CreateNonJoinableWithPriority(size_t stack_size,
                                            Delegate* delegate,
                                            ThreadPriority priority);

  static void Join(PlatformThreadHandle thread_handle);

  static void SetCurrentThreadPriority(ThreadPriority priority);

  static bool IsMainThread();

  // The longest name the system keeps, without the terminator.
  static constexpr size_t kMaxSystemThreadNameLength = 15;
};

namespace internal {
void InitThreading();
void TerminateOnThread();
size_t GetDefaultThreadStackSize(const pthread_attr_t& attributes);
}  // namespace internal

// Makes a descriptor non-blocking; true when it is.
bool SetNonBlocking(int fd);

}  // namespace imbase

#endif  // BASE_THREADING_PLATFORM_THREAD_H_
