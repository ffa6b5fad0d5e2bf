#include "base/threading/platform_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "base/logging.h"
#include "base/threading/thread_id_name_manager.h"

namespace imbase {
namespace {

std::atomic<bool> g_use_thread_priorities(true);

// The calling thread's kernel id, 0 until first asked for. A forked child's
// only thread is the one that forked, under a new id, so the child forgets
// the parent's value.
thread_local PlatformThreadId g_current_thread_id = 0;

void ForgetCurrentThreadIdInChild() {
  g_current_thread_id = 0;
}

struct ThreadParams {
  PlatformThread::Delegate* delegate = nullptr;
  bool joinable = false;
  ThreadPriority priority = ThreadPriority::NORMAL;
};

void* ThreadFunc(void* params) {
  PlatformThread::Delegate* delegate = nullptr;
  {
    std::unique_ptr<ThreadParams> thread_params(
        static_cast<ThreadParams*>(params));
    delegate = thread_params->delegate;
    PlatformThread::SetCurrentThreadPriority(thread_params->priority);
  }

  ThreadIdNameManager::GetInstance()->RegisterThread(
      PlatformThread::CurrentHandle().platform_handle(),
      PlatformThread::CurrentId());

  delegate->ThreadMain();

  ThreadIdNameManager::GetInstance()->RemoveName(
      PlatformThread::CurrentHandle().platform_handle(),
      PlatformThread::CurrentId());

  internal::TerminateOnThread();
  return nullptr;
}

bool CreateThread(size_t stack_size,
                  bool joinable,
                  PlatformThread::Delegate* delegate,
                  PlatformThreadHandle* thread_handle,
                  ThreadPriority priority) {
  CHECK(thread_handle);
  internal::InitThreading();

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (!joinable)
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stack_size == 0)
    stack_size = internal::GetDefaultThreadStackSize(attributes);
  if (stack_size > 0)
    pthread_attr_setstacksize(&attributes, stack_size);

  std::unique_ptr<ThreadParams> params(new ThreadParams);
  params->delegate = delegate;
  params->joinable = joinable;
  params->priority = priority;

  pthread_t handle;
  int err = pthread_create(&handle, &attributes, ThreadFunc, params.get());
  bool success = !err;
  if (success) {
    // The new thread owns the parameters now.
    (void)params.release();
  } else {
    handle = 0;
    errno = err;
    PLOG(ERROR) << "pthread_create";
  }
  *thread_handle = PlatformThreadHandle(handle);

  pthread_attr_destroy(&attributes);
  return success;
}

}  // namespace

namespace internal {

void InitThreading() {}

void TerminateOnThread() {}

size_t GetDefaultThreadStackSize(const pthread_attr_t& attributes) {
  return 0;
}

}  // namespace internal

// static
PlatformThreadId PlatformThread::CurrentId() {
  PlatformThreadId id = g_current_thread_id;
  if (id != 0)
    return id;
  // The fork handler is in place before any thread keeps a value, so no
  // child can inherit a stale one.
  static const bool fork_handler_registered = [] {
    CHECK(0 == pthread_atfork(nullptr, nullptr, &ForgetCurrentThreadIdInChild));
    return true;
  }();
  (void)fork_handler_registered;
  id = static_cast<PlatformThreadId>(syscall(SYS_gettid));
  g_current_thread_id = id;
  return id;
}

// static
PlatformThreadHandle PlatformThread::CurrentHandle() {
  return PlatformThreadHandle(pthread_self());
}

// static
bool PlatformThread::IsMainThread() {
  return CurrentId() == getpid();
}

// static
void PlatformThread::SetName(const std::string& name) {
  ThreadIdNameManager::GetInstance()->SetName(name);
  // The system keeps at most 15 bytes; the full name stays in the registry
  // for the library's own log lines. The result is not looked at.
  std::string shortened_name = name.substr(0, kMaxSystemThreadNameLength);
  pthread_setname_np(pthread_self(), shortened_name.c_str());
}

// static
const char* PlatformThread::GetName() {
  return ThreadIdNameManager::GetInstance()->GetNameForCurrentThread();
}

// static
bool PlatformThread::CreateWithPriority(size_t stack_size,
                                        Delegate* delegate,
                                        PlatformThreadHandle* thread_handle,
                                        ThreadPriority priority) {
  return CreateThread(stack_size, true, delegate, thread_handle, priority);
}

// static
bool PlatformThread::CreateNonJoinableWithPriority(size_t stack_size,
                                                   Delegate* delegate,
                                                   ThreadPriority priority) {
  PlatformThreadHandle unused;
  return CreateThread(stack_size, false, delegate, &unused, priority);
}

// static
void PlatformThread::Join(PlatformThreadHandle thread_handle) {
  CHECK(0 == pthread_join(thread_handle.platform_handle(), nullptr));
}

// static
void PlatformThread::SetCurrentThreadPriority(ThreadPriority priority) {
  if (!g_use_thread_priorities.load(std::memory_order_relaxed))
    return;
  // Every thread of the library runs at the normal priority, which is what
  // the system gives a new thread; nothing to change.
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1)
    return false;
  if (flags & O_NONBLOCK)
    return true;
  int rv = fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  for (int retries = 0; rv == -1 && errno == EINTR && retries < 100;
       ++retries) {
    rv = fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  return rv != -1;
}

}  // namespace imbase
