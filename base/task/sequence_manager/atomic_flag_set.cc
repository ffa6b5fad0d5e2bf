/*
 * Hands out flags from 64-slot groups and runs the callbacks of raised flags on the owning thread.
 * Every group sits in an allocation list that owns it, and a group with a free slot is also linked
 * into a partially free list, from which AddFlag() takes its head. Raising or lowering a flag
 * touches just the group's atomic word, while the slot mask, callbacks and list links are changed
 * without a lock and rely on the thread checks. Releasing a group's last flag destroys the group.
 */
#include "base/task/sequence_manager/atomic_flag_set.h"

#include <utility>

#include "base/logging.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

AtomicFlagSet::AtomicFlagSet(
    scoped_refptr<AssociatedThreadId> associated_thread)
    : associated_thread_(std::move(associated_thread)) {}

AtomicFlagSet::~AtomicFlagSet() {
  // A group stays in the allocation list until its last flag is released, so a handle still
  // holding a flag trips this check.
  CHECK(!alloc_list_head_);
  CHECK(!partially_free_list_head_);
}

AtomicFlagSet::AtomicFlag::AtomicFlag() = default;

AtomicFlagSet::AtomicFlag::~AtomicFlag() {
  ReleaseAtomicFlag();
}

AtomicFlagSet::AtomicFlag::AtomicFlag(AtomicFlagSet* outer,
                                      Group* group,
                                      size_t flag_bit)
    : outer_(outer), group_(group), flag_bit_(flag_bit) {}

AtomicFlagSet::AtomicFlag::AtomicFlag(AtomicFlag&& other)
    : outer_(other.outer_), group_(other.group_), flag_bit_(other.flag_bit_) {
  // A null group marks the source as released, so its destructor leaves the flag to the new
  // handle.
  other.outer_ = nullptr;
  other.group_ = nullptr;
}

AtomicFlagSet::AtomicFlag& AtomicFlagSet::AtomicFlag::operator=(
    AtomicFlag&& other) {
  if (this != &other) {
    ReleaseAtomicFlag();
    outer_ = other.outer_;
    group_ = other.group_;
    flag_bit_ = other.flag_bit_;
    other.outer_ = nullptr;
    other.group_ = nullptr;
  }
  return *this;
}

void AtomicFlagSet::AtomicFlag::SetActive(bool active) {
  CHECK(group_);
  if (active) {
    // Release order: what the poster wrote before raising the flag is seen
    // by the callback.
    group_->flags.fetch_or(flag_bit_, std::memory_order_release);
  } else {
    // Lowering publishes no data to the callback, so relaxed order is enough.
    group_->flags.fetch_and(~flag_bit_, std::memory_order_relaxed);
  }
}

void AtomicFlagSet::AtomicFlag::ReleaseAtomicFlag() {
  if (!group_)
    return;

  CHECK((outer_->associated_thread_->thread_checker).CalledOnValidThread());
  // Lowered before the slot is given up, so that its next user does not inherit a raised flag.
  SetActive(false);

  // A full group gets a free slot now.
  if (group_->IsFull())
    outer_->AddToPartiallyFreeList(group_);

  int index = Group::IndexOfFirstFlagSet(flag_bit_);
  CHECK(!group_->flag_callbacks[index].is_null());
  group_->flag_callbacks[index] = RepeatingClosure();
  // Cleared only after the IsFull() test above, which could not recognise a full group once this
  // bit is gone.
  group_->allocated_flags &= ~flag_bit_;

  // An empty group is freed.
  if (group_->IsEmpty()) {
    // The group is in the partially free list here, since it either had a free slot already or was
    // added above. It must leave that list first: removal from the allocation list destroys it,
    // and its destructor checks that these links are null.
    outer_->RemoveFromPartiallyFreeList(group_);
    outer_->RemoveFromAllocList(group_);
  }

  outer_ = nullptr;
  group_ = nullptr;
}

AtomicFlagSet::AtomicFlag AtomicFlagSet::AddFlag(RepeatingClosure callback) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  // Make a new group when none has a free slot.
  if (!partially_free_list_head_) {
    AddToAllocList(std::make_unique<Group>());
    AddToPartiallyFreeList(alloc_list_head_.get());
  }

  CHECK(partially_free_list_head_);
  Group* group = partially_free_list_head_;
  // With allocated_flags ending in binary 1011, the lowest free index is 2, the flag bit is 4 and
  // the mask then ends in 1111.
  size_t first_unoccupied_index =
      static_cast<size_t>(group->FindFirstUnallocatedFlag());
  CHECK(!group->flag_callbacks[first_unoccupied_index]);
  group->flag_callbacks[first_unoccupied_index] = std::move(callback);

  size_t flag_bit = size_t{1} << first_unoccupied_index;
  group->allocated_flags |= flag_bit;

  // A full group must leave the list, because AddFlag() takes the head without looking for another
  // group.
  if (group->IsFull())
    RemoveFromPartiallyFreeList(group);

  return AtomicFlag(this, group, flag_bit);
}

void AtomicFlagSet::RunActiveCallbacks() const {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  for (Group* iter = alloc_list_head_.get(); iter; iter = iter->next.get()) {
    // A group with no raised flag is skipped without a write: a flag raised
    // after this load is found by the next call, as it would be had it been
    // raised just after the exchange.
    if (iter->flags.load(std::memory_order_relaxed) == 0)
      continue;
    // Acquire order pairs with the release of SetActive.
    uint64_t active_flags = iter->flags.exchange(0, std::memory_order_acquire);
    // Lowest flag first.
    while (active_flags) {
      // For active_flags of binary 101, index 0 runs first, the XOR leaves 100, and index 2 runs
      // next.
      int index = Group::IndexOfFirstFlagSet(active_flags);
      // Clear the flag.
      active_flags ^= uint64_t{1} << index;
      iter->flag_callbacks[index].Run();
    }
  }
}

AtomicFlagSet::Group::Group() = default;

AtomicFlagSet::Group::~Group() {
  CHECK_EQ(allocated_flags, 0u);
  CHECK(!partially_free_list_prev);
  CHECK(!partially_free_list_next);
}

bool AtomicFlagSet::Group::IsFull() const {
  return (~allocated_flags) == 0u;
}

bool AtomicFlagSet::Group::IsEmpty() const {
  return allocated_flags == 0u;
}

int AtomicFlagSet::Group::FindFirstUnallocatedFlag() const {
  uint64_t unallocated_flags = ~allocated_flags;
  // The count of trailing zeros is undefined for zero, so a full group has to stop here.
  CHECK_NE(unallocated_flags, 0u);
  int index = __builtin_ctzll(unallocated_flags);
  CHECK_LT(index, kNumFlags);
  return index;
}

// static
int AtomicFlagSet::Group::IndexOfFirstFlagSet(size_t flag) {
  CHECK_NE(flag, 0u);
  return __builtin_ctzll(flag);
}

void AtomicFlagSet::AddToAllocList(std::unique_ptr<Group> group) {
  // The back link is set while |group| still holds the pointer; the moves below empty it.
  if (alloc_list_head_)
    alloc_list_head_->prev = group.get();

  group->next = std::move(alloc_list_head_);
  alloc_list_head_ = std::move(group);
}

void AtomicFlagSet::RemoveFromAllocList(Group* group) {
  if (group->next)
    group->next->prev = group->prev;

  if (group->prev) {
    // The predecessor owns |group|; this destroys it.
    group->prev->next = std::move(group->next);
  } else {
    // The head owned |group|, so replacing it with the successor destroys |group|.
    alloc_list_head_ = std::move(group->next);
  }
}

void AtomicFlagSet::AddToPartiallyFreeList(Group* group) {
  CHECK_NE(partially_free_list_head_, group);
  CHECK(!group->partially_free_list_prev);
  CHECK(!group->partially_free_list_next);
  if (partially_free_list_head_)
    partially_free_list_head_->partially_free_list_prev = group;

  group->partially_free_list_next = partially_free_list_head_;
  partially_free_list_head_ = group;
}

void AtomicFlagSet::RemoveFromPartiallyFreeList(Group* group) {
  CHECK(partially_free_list_head_);
  // The group must be in the list.
  CHECK(partially_free_list_head_ == group || group->partially_free_list_prev);
  if (group->partially_free_list_next) {
    group->partially_free_list_next->partially_free_list_prev =
        group->partially_free_list_prev;
  }

  if (group->partially_free_list_prev) {
    group->partially_free_list_prev->partially_free_list_next =
        group->partially_free_list_next;
  } else {
    partially_free_list_head_ = group->partially_free_list_next;
  }

  // AddToPartiallyFreeList() and the group's destructor both require null links.
  group->partially_free_list_prev = nullptr;
  group->partially_free_list_next = nullptr;
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
