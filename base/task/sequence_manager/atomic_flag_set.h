#ifndef BASE_TASK_SEQUENCE_MANAGER_ATOMIC_FLAG_SET_H_
#define BASE_TASK_SEQUENCE_MANAGER_ATOMIC_FLAG_SET_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/sequence_manager/associated_thread_id.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// Flags that any thread may raise cheaply and whose callbacks the owning
// thread runs later, in RunActiveCallbacks(). Flags live 64 to a group;
// allocation, release and running are owning-thread only.
class AtomicFlagSet {
 protected:
  struct Group;

 public:
  explicit AtomicFlagSet(scoped_refptr<AssociatedThreadId> associated_thread);
  AtomicFlagSet(const AtomicFlagSet&) = delete;
  AtomicFlagSet& operator=(const AtomicFlagSet&) = delete;
  // Every flag must have been released.
  ~AtomicFlagSet();

  // A handle to one flag. Released (on the owning thread) when destroyed.
  class AtomicFlag {
   public:
    AtomicFlag();
    ~AtomicFlag();
    AtomicFlag(const AtomicFlag&) = delete;
    AtomicFlag& operator=(const AtomicFlag&) = delete;
    AtomicFlag(AtomicFlag&& other);
    AtomicFlag& operator=(AtomicFlag&& other);

    // Any thread. Raising uses release order, so what the raising thread
    // wrote before is visible to the callback.
    void SetActive(bool active);

    // Owning thread; nothing when already released.
    void ReleaseAtomicFlag();

   private:
    friend class AtomicFlagSet;
    AtomicFlag(AtomicFlagSet* outer, Group* element, size_t flag_bit);

    AtomicFlagSet* outer_ = nullptr;
    Group* group_ = nullptr;
    uint64_t flag_bit_ = 0;
  };

  // Owning thread.
  AtomicFlag AddFlag(RepeatingClosure callback);

  // Runs the callback of every raised flag, lowering each before its
  // callback runs: a flag raised again meanwhile stays raised.
  void RunActiveCallbacks() const;

 protected:
  struct Group {
    Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    ~Group();

    static constexpr int kNumFlags = 64;

    std::atomic<uint64_t> flags = {0};
    uint64_t allocated_flags = 0;
    RepeatingClosure flag_callbacks[kNumFlags];
    Group* prev = nullptr;
    std::unique_ptr<Group> next;
    Group* partially_free_list_prev = nullptr;
    Group* partially_free_list_next = nullptr;

    bool IsFull() const;
    bool IsEmpty() const;

    // The lowest free slot.
    int FindFirstUnallocatedFlag() const;

    // The slot of a one-bit mask.
    static int IndexOfFirstFlagSet(size_t flag);
  };

  // For tests.
  Group* alloc_list_head() const { return alloc_list_head_.get(); }
  Group* partially_free_list_head() const { return partially_free_list_head_; }

 private:
  void AddToAllocList(std::unique_ptr<Group> element);

  // Destroys |element|.
  void RemoveFromAllocList(Group* element);

  void AddToPartiallyFreeList(Group* element);

  void RemoveFromPartiallyFreeList(Group* element);

  scoped_refptr<AssociatedThreadId> associated_thread_;
  std::unique_ptr<Group> alloc_list_head_;
  Group* partially_free_list_head_ = nullptr;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_ATOMIC_FLAG_SET_H_
