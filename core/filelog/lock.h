#ifndef CORE_FILELOG_LOCK_H_
#define CORE_FILELOG_LOCK_H_

#include <pthread.h>

#include <atomic>
#include <condition_variable>

// A plain or recursive lock held on the heap.
class YRCMutex {
 public:
  explicit YRCMutex(bool recursive = false);
  ~YRCMutex();
  YRCMutex(const YRCMutex&) = delete;
  YRCMutex& operator=(const YRCMutex&) = delete;

  void lock();
  void unlock();
  bool try_lock();

  bool recursive() const { return recursive_; }

 private:
  const bool recursive_;
  pthread_mutex_t* mutex_;
};

// Holds a YRCMutex for its lifetime.
class YRCScopedLock {
 public:
  explicit YRCScopedLock(YRCMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~YRCScopedLock() { mutex_.unlock(); }
  YRCScopedLock(const YRCScopedLock&) = delete;
  YRCScopedLock& operator=(const YRCScopedLock&) = delete;

 private:
  YRCMutex& mutex_;
};

// A condition with millisecond waits and a lock of its own.
class YRCCondition {
 public:
  YRCCondition();
  ~YRCCondition();
  YRCCondition(const YRCCondition&) = delete;
  YRCCondition& operator=(const YRCCondition&) = delete;

  // Waits on the condition's own lock until notified (true) or until
  // |milliseconds| have passed (false). Returns false at once, clearing the
  // flag, when a notifyAll(true) found nobody waiting.
  bool wait(long milliseconds);
  // The same with a lock that the caller holds. notifyAll does not take
  // that lock, so a wake-up sent between the caller's own check of its state
  // and this wait can be missed; the form above has no such gap.
  bool wait(YRCMutex& lock, long milliseconds);

  // Wakes every waiter. With |anyway| true the wake-up is kept for the next
  // wait when nobody waits now. The notification is sent under the
  // condition's own lock, so it cannot fall between a waiter's look at the
  // flag and the start of its wait.
  void notifyAll(bool anyway = false);

 private:
  bool WaitLocked(YRCMutex& lock, long milliseconds);

  std::condition_variable_any condition_;
  YRCMutex mutex_;
  std::atomic<bool> anyway_notify_{false};
};

// One thread-local slot; |cleanup| runs at thread exit for a non-null value.
class YRCThreadLocalStore {
 public:
  using CleanupFunc = void (*)(void*);

  explicit YRCThreadLocalStore(CleanupFunc cleanup = nullptr);
  ~YRCThreadLocalStore();
  YRCThreadLocalStore(const YRCThreadLocalStore&) = delete;
  YRCThreadLocalStore& operator=(const YRCThreadLocalStore&) = delete;

  void* get() const;
  void set(void* value);

 private:
  pthread_key_t key_;
};

// Adds one to the calling thread's counter in |store| for its lifetime.
class YRCScopeRecursionLimit {
 public:
  explicit YRCScopeRecursionLimit(YRCThreadLocalStore* store);
  ~YRCScopeRecursionLimit();
  YRCScopeRecursionLimit(const YRCScopeRecursionLimit&) = delete;
  YRCScopeRecursionLimit& operator=(const YRCScopeRecursionLimit&) = delete;

  intptr_t Get() const;

 private:
  YRCThreadLocalStore* const store_;
};

#endif  // CORE_FILELOG_LOCK_H_
