/*
 * Multiplexes many per-thread pointers over a single pthread key. Each thread stores one tagged
 * word, a vector pointer plus a state, which reads take from a thread_local copy. A slot claims an
 * index in the process-wide metadata table under the lock, while its values go unlocked into the
 * calling thread's own vector, which is built when first needed. At thread exit pthread hands the
 * tagged word to OnThreadExit, which runs the slot destructors and then steps the state through
 * kDestroyed back to kUninitialized.
 */
#include "base/threading/thread_local_storage.h"

#include <string.h>

#include <atomic>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/synchronization/lock.h"

using imbase::internal::PlatformThreadLocalStorage;

namespace imbase {
namespace {

// The one native key, published once by compare-and-swap.
std::atomic<PlatformThreadLocalStorage::TLSKey> g_native_tls_key{
    PlatformThreadLocalStorage::TLS_KEY_OUT_OF_INDEXES};

// The state of a thread's vector, kept in the two low bits of the value
// stored under the native key.
enum class TlsVectorState : uintptr_t {
  // Must be 0: together with a null pointer it makes a null native value, for which pthread calls
  // no exit handler.
  kUninitialized = 0,
  kRunningDestructors = 1,
  kDestroyed = 2,
  kActive = 3,
};
// The tag fits because an entry starts with a pointer member, so the address of a vector is a
// multiple of at least 4 and its two low bits are zero.
constexpr uintptr_t kVectorStateBitMask = 3;

constexpr int kThreadLocalStorageSize = 256;
// Passes of slot destructors at thread exit before giving up.
constexpr int kMaxDestructorIterations = kThreadLocalStorageSize;

enum class TlsStatus { FREE, IN_USE };

struct TlsMetadata {
  TlsStatus status;
  ThreadLocalStorage::TLSDestructorFunc destructor;
  uint32_t version;
};

// An entry counts as set only while its version equals that of the slot reading it; otherwise
// Get() reports null and thread exit skips it.
struct TlsVectorEntry {
  void* data;
  uint32_t version;
};

// Built on first use and never destroyed, so slots can be created during static initialisation and
// threads can still exit during shutdown.
Lock* GetTLSMetadataLock() {
  static NoDestructor<Lock> lock;
  return lock.get();
}
TlsMetadata g_tls_metadata[kThreadLocalStorageSize];
size_t g_last_assigned_slot = 0;

// A copy of the value stored under the native key, kept by every write
// below, so reads need no pthread_getspecific call. The platform clears the
// native value only right before it calls our exit handler, which writes the
// copy again at once.
constinit thread_local uintptr_t t_tls_vector_and_state = 0;

TlsVectorState GetTlsVectorStateAndValue(PlatformThreadLocalStorage::TLSKey,
                                         TlsVectorEntry** entry = nullptr) {
  const uintptr_t tls_vector_and_state = t_tls_vector_and_state;
  if (entry) {
    *entry = reinterpret_cast<TlsVectorEntry*>(tls_vector_and_state &
                                               ~kVectorStateBitMask);
  }
  return static_cast<TlsVectorState>(tls_vector_and_state &
                                     kVectorStateBitMask);
}

void SetTlsVectorValue(PlatformThreadLocalStorage::TLSKey key,
                       TlsVectorEntry* tls_data,
                       TlsVectorState state) {
  // Only the two states without a vector may carry null. An active null would make Get() and Set()
  // see no vector while the state claims one.
  CHECK(tls_data || (state == TlsVectorState::kUninitialized) ||
        (state == TlsVectorState::kDestroyed));
  const uintptr_t value =
      reinterpret_cast<uintptr_t>(tls_data) | static_cast<uintptr_t>(state);
  PlatformThreadLocalStorage::SetTLSValue(key, reinterpret_cast<void*>(value));
  t_tls_vector_and_state = value;
}

// Makes the calling thread's vector. A zeroed vector on the stack is stored
// first, so allocating the heap vector may itself use thread-local storage.
TlsVectorEntry* ConstructTlsVector() {
  // Several threads can get here at once before a key exists. Each allocates its own, one wins the
  // exchange, and the others free theirs and adopt the winner's.
  PlatformThreadLocalStorage::TLSKey key =
      g_native_tls_key.load(std::memory_order_relaxed);
  if (key == PlatformThreadLocalStorage::TLS_KEY_OUT_OF_INDEXES) {
    CHECK(PlatformThreadLocalStorage::AllocTLS(&key));

    // The sentinel value must never be a real key.
    if (key == PlatformThreadLocalStorage::TLS_KEY_OUT_OF_INDEXES) {
      PlatformThreadLocalStorage::TLSKey tmp = key;
      // The second key is allocated while the first is still held, so the platform cannot hand out
      // the same value again.
      CHECK(PlatformThreadLocalStorage::AllocTLS(&key) &&
            key != PlatformThreadLocalStorage::TLS_KEY_OUT_OF_INDEXES);
      PlatformThreadLocalStorage::FreeTLS(tmp);
    }
    PlatformThreadLocalStorage::TLSKey expected =
        PlatformThreadLocalStorage::TLS_KEY_OUT_OF_INDEXES;
    if (!g_native_tls_key.compare_exchange_strong(expected, key,
                                                  std::memory_order_relaxed,
                                                  std::memory_order_relaxed)) {
      // Another thread published a key first; use that one.
      PlatformThreadLocalStorage::FreeTLS(key);
      key = g_native_tls_key.load(std::memory_order_relaxed);
    }
  }
  CHECK_EQ(GetTlsVectorStateAndValue(key), TlsVectorState::kUninitialized);

  TlsVectorEntry stack_allocated_tls_data[kThreadLocalStorageSize];
  memset(stack_allocated_tls_data, 0, sizeof(stack_allocated_tls_data));
  SetTlsVectorValue(key, stack_allocated_tls_data, TlsVectorState::kActive);

  TlsVectorEntry* tls_data = new TlsVectorEntry[kThreadLocalStorageSize];
  // Carries over whatever slots were set during the allocation. The heap vector must replace the
  // stack one before returning, as the stack array ends with this function.
  memcpy(tls_data, stack_allocated_tls_data, sizeof(stack_allocated_tls_data));
  SetTlsVectorValue(key, tls_data, TlsVectorState::kActive);
  return tls_data;
}

// Takes ownership of the heap vector. The stack copy has to be installed before the vector is
// deleted, since freeing memory may itself read or set slots.
void OnThreadExitInternal(TlsVectorEntry* tls_data) {
  CHECK(tls_data);
  // Work on a stack copy; destructors may set slots again, which then land in
  // the copy and get another pass.
  TlsVectorEntry stack_allocated_tls_data[kThreadLocalStorageSize];
  memcpy(stack_allocated_tls_data, tls_data, sizeof(stack_allocated_tls_data));
  PlatformThreadLocalStorage::TLSKey key =
      g_native_tls_key.load(std::memory_order_relaxed);
  SetTlsVectorValue(key, stack_allocated_tls_data,
                    TlsVectorState::kRunningDestructors);
  delete[] tls_data;

  // Destructors run against this snapshot with the lock released, so one of them may create a
  // Slot, which takes the same lock. A slot claimed after the snapshot still reads as FREE here.
  TlsMetadata tls_metadata[kThreadLocalStorageSize];
  {
    AutoLock auto_lock(*GetTLSMetadataLock());
    memcpy(tls_metadata, g_tls_metadata, sizeof(g_tls_metadata));
  }

  int remaining_attempts = kMaxDestructorIterations;
  bool need_to_scan_destructors = true;
  while (need_to_scan_destructors) {
    need_to_scan_destructors = false;
    for (int slot = 0; slot < kThreadLocalStorageSize; ++slot) {
      void* tls_value = stack_allocated_tls_data[slot].data;
      if (!tls_value || tls_metadata[slot].status == TlsStatus::FREE ||
          stack_allocated_tls_data[slot].version != tls_metadata[slot].version)
        continue;

      ThreadLocalStorage::TLSDestructorFunc destructor =
          tls_metadata[slot].destructor;
      if (!destructor)
        continue;
      // Cleared before the call, so the destructor sees null in its own slot and a value is not
      // passed twice. If it sets the slot again, the next pass finds the new value.
      stack_allocated_tls_data[slot].data = nullptr;
      destructor(tls_value);
      // The destructor may have set other slots.
      need_to_scan_destructors = true;
    }
    // A pass that calls no destructor ends the loop. If the 256th pass still called one, the loop
    // gives up and leaves the remaining values as they are.
    if (--remaining_attempts <= 0 && need_to_scan_destructors) {
      NOTREACHED();  // Destructors keep filling slots again.
      break;
    }
  }

  // Drops the pointer to the stack copy before it goes out of scope. The stored word is now 2, not
  // null, so pthread calls OnThreadExit again.
  SetTlsVectorValue(key, nullptr, TlsVectorState::kDestroyed);
}

}  // namespace

namespace internal {

bool PlatformThreadLocalStorage::AllocTLS(TLSKey* key) {
  // pthread_key_create returns 0 on success, hence the negation. Registering OnThreadExit here is
  // what ties vector cleanup to thread exit.
  return !pthread_key_create(key, &PlatformThreadLocalStorage::OnThreadExit);
}

void PlatformThreadLocalStorage::FreeTLS(TLSKey key) {
  int ret = pthread_key_delete(key);
  CHECK_EQ(ret, 0);
}

void PlatformThreadLocalStorage::SetTLSValue(TLSKey key, void* value) {
  int ret = pthread_setspecific(key, value);
  CHECK_EQ(ret, 0);
}

// Works from the value passed in, because pthread has already set the key to null. A usual exit
// sees pointer|3 first, then 2, and then stores 0, which ends the calls.
void PlatformThreadLocalStorage::OnThreadExit(void* value) {
  const uintptr_t tls_vector_and_state = reinterpret_cast<uintptr_t>(value);
  const TlsVectorState state =
      static_cast<TlsVectorState>(tls_vector_and_state & kVectorStateBitMask);
  // The platform calls again after the destructors re-set the key.
  if (state == TlsVectorState::kDestroyed) {
    PlatformThreadLocalStorage::TLSKey key =
        g_native_tls_key.load(std::memory_order_relaxed);
    // From here on the thread looks as if it never had a vector, so a later Set() of a non-null
    // value would build a new one.
    SetTlsVectorValue(key, nullptr, TlsVectorState::kUninitialized);
    return;
  }
  OnThreadExitInternal(reinterpret_cast<TlsVectorEntry*>(
      tls_vector_and_state & ~kVectorStateBitMask));
}

}  // namespace internal

bool ThreadLocalStorage::HasBeenDestroyed() {
  PlatformThreadLocalStorage::TLSKey key =
      g_native_tls_key.load(std::memory_order_relaxed);
  if (key == PlatformThreadLocalStorage::TLS_KEY_OUT_OF_INDEXES)
    return false;
  const TlsVectorState state = GetTlsVectorStateAndValue(key);
  return state == TlsVectorState::kRunningDestructors ||
         state == TlsVectorState::kDestroyed;
}

void ThreadLocalStorage::Slot::Initialize(TLSDestructorFunc destructor) {
  PlatformThreadLocalStorage::TLSKey key =
      g_native_tls_key.load(std::memory_order_relaxed);
  if (key == PlatformThreadLocalStorage::TLS_KEY_OUT_OF_INDEXES ||
      GetTlsVectorStateAndValue(key) == TlsVectorState::kUninitialized) {
    // Done before taking the metadata lock, because the allocation inside may enter this code
    // again.
    ConstructTlsVector();
  }

  {
    AutoLock auto_lock(*GetTLSMetadataLock());
    for (int i = 0; i < kThreadLocalStorageSize; ++i) {
      // The search starts after the last assigned slot and wraps. With g_last_assigned_slot at 0
      // the first slot handed out is 1, and index 0 is tried last: (0 + 1 + 255) % 256 = 0.
      const size_t slot_candidate =
          (g_last_assigned_slot + 1 + static_cast<size_t>(i)) %
          kThreadLocalStorageSize;
      if (g_tls_metadata[slot_candidate].status == TlsStatus::FREE) {
        g_tls_metadata[slot_candidate].status = TlsStatus::IN_USE;
        g_tls_metadata[slot_candidate].destructor = destructor;
        g_last_assigned_slot = slot_candidate;
        // A Slot may be initialised only once; a second call would lose its first index.
        CHECK_EQ(kInvalidSlotValue, slot_);
        slot_ = static_cast<int>(slot_candidate);
        version_ = g_tls_metadata[slot_candidate].version;
        break;
      }
    }
  }
  // Fails when all 256 slots are in use, as the loop then leaves slot_ at -1.
  CHECK_NE(slot_, kInvalidSlotValue);
  CHECK_LT(slot_, kThreadLocalStorageSize);
}

ThreadLocalStorage::Slot::Slot(TLSDestructorFunc destructor) {
  Initialize(destructor);
}

ThreadLocalStorage::Slot::~Slot() = default;

void* ThreadLocalStorage::Slot::Get() const {
  TlsVectorEntry* tls_data = nullptr;
  const TlsVectorState state = GetTlsVectorStateAndValue(
      g_native_tls_key.load(std::memory_order_relaxed), &tls_data);
  // Reading is still allowed while destructors run, when the vector is the stack copy in
  // OnThreadExitInternal.
  CHECK_NE(state, TlsVectorState::kDestroyed);
  if (!tls_data)
    return nullptr;
  CHECK_NE(slot_, kInvalidSlotValue);
  CHECK_LT(slot_, kThreadLocalStorageSize);
  if (tls_data[slot_].version != version_)
    return nullptr;
  return tls_data[slot_].data;
}

void ThreadLocalStorage::Slot::Set(void* value) {
  TlsVectorEntry* tls_data = nullptr;
  const TlsVectorState state = GetTlsVectorStateAndValue(
      g_native_tls_key.load(std::memory_order_relaxed), &tls_data);
  CHECK_NE(state, TlsVectorState::kDestroyed);
  if (!tls_data) {
    // Storing null needs no vector, since Get() already returns null without one.
    if (!value)
      return;
    tls_data = ConstructTlsVector();
  }
  CHECK_NE(slot_, kInvalidSlotValue);
  CHECK_LT(slot_, kThreadLocalStorageSize);
  tls_data[slot_].data = value;
  // Stamping the version makes the entry visible to Get() and to the destructor pass.
  tls_data[slot_].version = version_;
}

}  // namespace imbase
