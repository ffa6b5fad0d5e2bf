#include "base/memory/small_block_cache.h"

#include <new>

#include "base/no_destructor.h"
#include "base/threading/thread_local_storage.h"

namespace imbase {
namespace internal {

void SmallBlockCache::ReleaseAll() {
  for (size_t size_class = 0; size_class < kClasses; ++size_class) {
    FreeBlock* block = heads_[size_class];
    while (block) {
      FreeBlock* next = block->next;
      ::operator delete(block);
      block = next;
    }
    heads_[size_class] = nullptr;
    counts_[size_class] = 0;
  }
}

void* SmallBlockCache::Allocate(size_t size) {
  if (size > kLargestBlock)
    return ::operator new(size);
  const size_t size_class = ClassOf(size);
  FreeBlock* block = heads_[size_class];
  if (block) {
    heads_[size_class] = block->next;
    --counts_[size_class];
    return block;
  }
  return ::operator new(ClassBytes(size_class));
}

void SmallBlockCache::Free(void* block, size_t size) {
  if (!block)
    return;
  if (size > kLargestBlock) {
    ::operator delete(block);
    return;
  }
  const size_t size_class = ClassOf(size);
  if (counts_[size_class] * ClassBytes(size_class) >= kBytesPerClass) {
    ::operator delete(block);
    return;
  }
  FreeBlock* free_block = static_cast<FreeBlock*>(block);
  free_block->next = heads_[size_class];
  heads_[size_class] = free_block;
  ++counts_[size_class];
}

size_t SmallBlockCache::cached_blocks(size_t size) const {
  return size > kLargestBlock ? 0 : counts_[ClassOf(size)];
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define IMBASE_SMALL_BLOCK_CACHE_OFF 1
#endif
#endif

#if defined(IMBASE_SMALL_BLOCK_CACHE_OFF)

void* AllocateSmallBlock(size_t size) {
  return ::operator new(size);
}

void FreeSmallBlock(void* block, size_t size) {
  ::operator delete(block);
}

#else

namespace {

enum class CacheState : uint8_t { kUnused, kInUse, kReleased };

constinit thread_local SmallBlockCache t_cache;
constinit thread_local CacheState t_state = CacheState::kUnused;

// Releases the thread's blocks when the thread's storage is torn down.
// Blocks freed after that (by later thread-exit destructors) go straight to
// the global allocator.
void ReleaseCacheAtThreadExit(void*) {
  t_cache.ReleaseAll();
  t_state = CacheState::kReleased;
}

ThreadLocalStorage::Slot& CacheReleaseSlot() {
  static NoDestructor<ThreadLocalStorage::Slot> slot(
      &ReleaseCacheAtThreadExit);
  return *slot;
}

}  // namespace

void* AllocateSmallBlock(size_t size) {
  if (__builtin_expect(t_state != CacheState::kInUse, 0))
    return ::operator new(SmallBlockCache::BlockBytes(size));
  return t_cache.Allocate(size);
}

void FreeSmallBlock(void* block, size_t size) {
  if (__builtin_expect(t_state != CacheState::kInUse, 0)) {
    if (t_state == CacheState::kReleased ||
        ThreadLocalStorage::HasBeenDestroyed()) {
      ::operator delete(block);
      return;
    }
    // First use on this thread: arrange the release at thread exit. Any
    // non-null value makes the slot's destructor run.
    CacheReleaseSlot().Set(&t_cache);
    t_state = CacheState::kInUse;
  }
  t_cache.Free(block, size);
}

#endif

}  // namespace internal
}  // namespace imbase
