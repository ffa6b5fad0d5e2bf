#include "base/threading/thread_id_name_manager.h"

#include <atomic>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local_storage.h"

namespace imbase {
namespace {

static const char kDefaultName[] = "";
static std::string* g_default_name;

// Published once the name slot exists. Reading a name never creates the
// slot: a diagnostic line written while slots run out must not recurse into
// allocating one.
std::atomic<ThreadLocalStorage::Slot*> g_thread_name_tls{nullptr};

ThreadLocalStorage::Slot& GetThreadNameTLS() {
  static NoDestructor<ThreadLocalStorage::Slot> thread_name_tls;
  g_thread_name_tls.store(thread_name_tls.get(), std::memory_order_release);
  return *thread_name_tls;
}

}  // namespace

ThreadIdNameManager::ThreadIdNameManager() {
  g_default_name = new std::string(kDefaultName);
  AutoLock locked(lock_);
  name_to_interned_name_[kDefaultName] = g_default_name;
}

ThreadIdNameManager::~ThreadIdNameManager() = default;

ThreadIdNameManager* ThreadIdNameManager::GetInstance() {
  static NoDestructor<ThreadIdNameManager> instance;
  return instance.get();
}

void ThreadIdNameManager::RegisterThread(PlatformThreadHandle::Handle handle,
                                         PlatformThreadId id) {
  AutoLock locked(lock_);
  thread_id_to_handle_[id] = handle;
  thread_handle_to_interned_name_[handle] =
      name_to_interned_name_[kDefaultName];
}

void ThreadIdNameManager::SetName(const std::string& name) {
  PlatformThreadId id = PlatformThread::CurrentId();
  std::string* leaked_str = nullptr;
  {
    AutoLock locked(lock_);
    auto iter = name_to_interned_name_.find(name);
    if (iter != name_to_interned_name_.end()) {
      leaked_str = iter->second;
    } else {
      leaked_str = new std::string(name);
      name_to_interned_name_[name] = leaked_str;
    }

    auto id_to_handle_iter = thread_id_to_handle_.find(id);

    GetThreadNameTLS().Set(const_cast<char*>(leaked_str->c_str()));

    // The main thread, and any thread not started through PlatformThread, is
    // not registered; remember its name on the side.
    if (id_to_handle_iter == thread_id_to_handle_.end()) {
      unregistered_thread_name_ = leaked_str;
      unregistered_thread_id_ = id;
      return;
    }
    thread_handle_to_interned_name_[id_to_handle_iter->second] = leaked_str;
  }
}

const char* ThreadIdNameManager::GetNameForCurrentThread() {
  ThreadLocalStorage::Slot* slot =
      g_thread_name_tls.load(std::memory_order_acquire);
  if (!slot)
    return kDefaultName;
  const char* name = reinterpret_cast<const char*>(slot->Get());
  return name ? name : kDefaultName;
}

void ThreadIdNameManager::RemoveName(PlatformThreadHandle::Handle handle,
                                     PlatformThreadId id) {
  AutoLock locked(lock_);
  auto handle_to_name_iter = thread_handle_to_interned_name_.find(handle);

  CHECK(handle_to_name_iter != thread_handle_to_interned_name_.end());
  thread_handle_to_interned_name_.erase(handle_to_name_iter);

  auto id_to_handle_iter = thread_id_to_handle_.find(id);
  // The condition's spelling is its failure text, which is matched verbatim.
  // clang-format off
  CHECK((id_to_handle_iter!= thread_id_to_handle_.end()));
  // clang-format on
  // A recycled id may already belong to a newer thread; leave that entry.
  if (id_to_handle_iter->second == handle)
    thread_id_to_handle_.erase(id_to_handle_iter);
}

const std::string* ThreadIdNameManager::unregistered_thread_name() const {
  AutoLock locked(lock_);
  return unregistered_thread_name_;
}

PlatformThreadId ThreadIdNameManager::unregistered_thread_id() const {
  AutoLock locked(lock_);
  return unregistered_thread_id_;
}

}  // namespace imbase
