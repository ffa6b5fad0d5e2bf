#ifndef BASE_MEMORY_SMALL_BLOCK_CACHE_H_
#define BASE_MEMORY_SMALL_BLOCK_CACHE_H_

#include <stddef.h>
#include <stdint.h>

namespace imbase {
namespace internal {

// Keeps freed small blocks for reuse, one list per 16-byte size class up to
// 128 bytes, each list holding at most 64 KiB. Blocks come from and go back
// to the global operator new/delete; a block of a class is interchangeable
// with any other of that class. Not thread-safe: each thread has its own
// (see AllocateSmallBlock).
class SmallBlockCache {
 public:
  static constexpr size_t kGranule = 16;
  static constexpr size_t kClasses = 8;
  static constexpr size_t kLargestBlock = kGranule * kClasses;
  static constexpr size_t kBytesPerClass = 64 * 1024;

  constexpr SmallBlockCache() = default;
  SmallBlockCache(const SmallBlockCache&) = delete;
  SmallBlockCache& operator=(const SmallBlockCache&) = delete;
  // Not a destructor: the per-thread caches are trivially destructible and
  // released explicitly at thread exit.
  void ReleaseAll();

  // A block of at least |size| bytes (any size; larger ones bypass the
  // cache).
  void* Allocate(size_t size);
  // Takes back a block from Allocate(|size|) or NewBlock(|size|), made by
  // this or any other cache.
  void Free(void* block, size_t size);

  size_t cached_blocks(size_t size) const;

  // The bytes usable in a block for a request of |size|: the whole size
  // class, so that any block of a class can serve any request of it.
  static size_t BlockBytes(size_t size) {
    return size > kLargestBlock ? size : ClassBytes(ClassOf(size));
  }

  // A block for a request of |size| straight from the global allocator, made
  // like the cache's own so that it may join a cache when freed. It goes
  // back with the global operator delete.
  static void* NewBlock(size_t size);

 private:
  // A request of 0 bytes is served as one of 1.
  static size_t ClassOf(size_t size) {
    return size == 0 ? 0 : (size - 1) / kGranule;
  }
  static size_t ClassBytes(size_t size_class) {
    return (size_class + 1) * kGranule;
  }

  // Where a free block of a class keeps the next free block of its list.
  static void*& Link(void* block, size_t size_class);

  void* heads_[kClasses] = {};
  uint32_t counts_[kClasses] = {};
};

// The calling thread's cache, for blocks made and freed once per posted task
// (bound callback states). It spares the general allocator, whose shared
// bins cost atomic operations when many blocks are in flight. Once the
// thread's cache has been released at thread exit, these fall through to the
// global operator new/delete. Sanitizer builds use the cache too; under
// AddressSanitizer its free blocks are poisoned, so that a use after free is
// still reported.
void* AllocateSmallBlock(size_t size);
void FreeSmallBlock(void* block, size_t size);

// How many free blocks for |size| the calling thread's cache holds.
size_t CachedSmallBlocksOfThisThread(size_t size);

}  // namespace internal
}  // namespace imbase

#endif  // BASE_MEMORY_SMALL_BLOCK_CACHE_H_
