#include "base/memory/small_block_cache.h"

#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMBASE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define IMBASE_ADDRESS_SANITIZER 1
#endif
#if defined(IMBASE_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

#include "base/no_destructor.h"
#include "base/threading/thread_local_storage.h"

namespace imbase {
namespace internal {

namespace {

#if defined(IMBASE_ADDRESS_SANITIZER)
// Under AddressSanitizer a free block is poisoned whole: to the sanitizer it
// is as good as freed, so a use after free is reported although the memory
// stays with the cache. Its link then lives in one more granule after the
// class bytes, which stays readable while the block is free (the leak checker
// follows the list through it) and is poisoned while the block is in use.
constexpr size_t kLinkBytes = SmallBlockCache::kGranule;

void Poison(void* begin, size_t bytes) {
  ASAN_POISON_MEMORY_REGION(begin, bytes);
}
void Unpoison(void* begin, size_t bytes) {
  ASAN_UNPOISON_MEMORY_REGION(begin, bytes);
}
#else
// Otherwise the link is the block's first word.
constexpr size_t kLinkBytes = 0;

void Poison(void*, size_t) {}
void Unpoison(void*, size_t) {}
#endif

}  // namespace

// static
void*& SmallBlockCache::Link(void* block, size_t size_class) {
  char* at =
      static_cast<char*>(block) + (kLinkBytes ? ClassBytes(size_class) : 0);
  return *reinterpret_cast<void**>(at);
}

// static
void* SmallBlockCache::NewBlock(size_t size) {
  if (size > kLargestBlock)
    return ::operator new(size);
  const size_t bytes = ClassBytes(ClassOf(size));
  char* block = static_cast<char*>(::operator new(bytes + kLinkBytes));
  Poison(block + bytes, kLinkBytes);
  return block;
}

void SmallBlockCache::ReleaseAll() {
  for (size_t size_class = 0; size_class < kClasses; ++size_class) {
    void* block = heads_[size_class];
    while (block) {
      void* next = Link(block, size_class);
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
  void* block = heads_[size_class];
  if (!block)
    return NewBlock(size);
  const size_t bytes = ClassBytes(size_class);
  heads_[size_class] = Link(block, size_class);
  --counts_[size_class];
  Unpoison(block, bytes);
  Poison(static_cast<char*>(block) + bytes, kLinkBytes);
  return block;
}

void SmallBlockCache::Free(void* block, size_t size) {
  if (!block)
    return;
  if (size > kLargestBlock) {
    ::operator delete(block);
    return;
  }
  const size_t size_class = ClassOf(size);
  const size_t bytes = ClassBytes(size_class);
  if (counts_[size_class] * bytes >= kBytesPerClass) {
    ::operator delete(block);
    return;
  }
  Unpoison(static_cast<char*>(block) + bytes, kLinkBytes);
  Link(block, size_class) = heads_[size_class];
  heads_[size_class] = block;
  ++counts_[size_class];
  Poison(block, bytes);
}

size_t SmallBlockCache::cached_blocks(size_t size) const {
  return size > kLargestBlock ? 0 : counts_[ClassOf(size)];
}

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
  static NoDestructor<ThreadLocalStorage::Slot> slot(&ReleaseCacheAtThreadExit);
  return *slot;
}

}  // namespace

void* AllocateSmallBlock(size_t size) {
  if (__builtin_expect(t_state != CacheState::kInUse, 0))
    return SmallBlockCache::NewBlock(size);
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

size_t CachedSmallBlocksOfThisThread(size_t size) {
  return t_state == CacheState::kInUse ? t_cache.cached_blocks(size) : 0;
}

}  // namespace internal
}  // namespace imbase
