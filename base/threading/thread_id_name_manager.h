#ifndef BASE_THREADING_THREAD_ID_NAME_MANAGER_H_
#define BASE_THREADING_THREAD_ID_NAME_MANAGER_H_

#include <map>
#include <string>

#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"

namespace imbase {

template <typename T>
class NoDestructor;

// The process-wide registry of thread names shown in diagnostic lines.
// Interned names are never freed, so a name pointer stays valid for the life
// of the process.
class ThreadIdNameManager {
 public:
  static ThreadIdNameManager* GetInstance();

  ThreadIdNameManager(const ThreadIdNameManager&) = delete;
  ThreadIdNameManager& operator=(const ThreadIdNameManager&) = delete;

  // Called by a thread started through PlatformThread before its delegate.
  void RegisterThread(PlatformThreadHandle::Handle handle, PlatformThreadId id);

  // Names the calling thread.
  void SetName(const std::string& name);

  // The calling thread's name, "" when it has none; reads thread-local state
  // only.
  static const char* GetNameForCurrentThread();

  // Called by a thread started through PlatformThread after its delegate.
  void RemoveName(PlatformThreadHandle::Handle handle, PlatformThreadId id);

  // The last thread that named itself without being registered.
  const std::string* unregistered_thread_name() const;
  PlatformThreadId unregistered_thread_id() const;

 private:
  friend class NoDestructor<ThreadIdNameManager>;

  using NameToInternedNameMap = std::map<std::string, std::string*>;
  using ThreadIdToHandleMap =
      std::map<PlatformThreadId, PlatformThreadHandle::Handle>;
  using ThreadHandleToInternedNameMap =
      std::map<PlatformThreadHandle::Handle, std::string*>;

  ThreadIdNameManager();
  ~ThreadIdNameManager();

  mutable Lock lock_;
  NameToInternedNameMap name_to_interned_name_;
  ThreadIdToHandleMap thread_id_to_handle_;
  ThreadHandleToInternedNameMap thread_handle_to_interned_name_;
  std::string* unregistered_thread_name_ = nullptr;
  PlatformThreadId unregistered_thread_id_ = kInvalidThreadId;
};

}  // namespace imbase

#endif  // BASE_THREADING_THREAD_ID_NAME_MANAGER_H_
