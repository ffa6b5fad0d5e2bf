#ifndef BASE_THREADING_THREAD_LOCAL_STORAGE_H_
#define BASE_THREADING_THREAD_LOCAL_STORAGE_H_

#include <pthread.h>
#include <stdint.h>

namespace imbase {

namespace internal {

// The native layer: one POSIX thread-specific key.
class PlatformThreadLocalStorage {
 public:
  using TLSKey = pthread_key_t;
  // No key exists yet.
  static constexpr TLSKey TLS_KEY_OUT_OF_INDEXES = 0x7FFFFFFF;

  static bool AllocTLS(TLSKey* key);
  static void FreeTLS(TLSKey key);
  static void SetTLSValue(TLSKey key, void* value);
  static void* GetTLSValue(TLSKey key) { return pthread_getspecific(key); }

  // Called by the platform when a thread that has a value ends.
  static void OnThreadExit(void* value);
};

}  // namespace internal

// Per-thread values in numbered slots behind the one native key. Each thread
// has a vector of 256 entries; slot destructors run in passes at thread exit.
class ThreadLocalStorage {
 public:
  using TLSDestructorFunc = void (*)(void* value);

  // True while the calling thread's slot destructors run, or after they ran.
  static bool HasBeenDestroyed();

  class Slot {
   public:
    explicit Slot(TLSDestructorFunc destructor = nullptr);
    // Slots live in never-destroyed holders; a destroyed one is not freed.
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void* Get() const;
    void Set(void* value);

   private:
    void Initialize(TLSDestructorFunc destructor);

    static constexpr int kInvalidSlotValue = -1;
    int slot_ = kInvalidSlotValue;
    uint32_t version_ = 0;
  };
};

}  // namespace imbase

#endif  // BASE_THREADING_THREAD_LOCAL_STORAGE_H_
