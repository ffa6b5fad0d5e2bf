#include "base/memory/small_block_cache.h"

#include <string.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace imbase {
namespace internal {
namespace {

class SmallBlockCacheTest : public testing::Test {
 protected:
  ~SmallBlockCacheTest() override { cache_.ReleaseAll(); }
  SmallBlockCache cache_;
};

// Requests are served by whole 16-byte classes, so a block freed for one
// size serves any size of its class, and every byte of the class is usable.
TEST_F(SmallBlockCacheTest, BlocksAreSharedWithinASizeClass) {
  struct Case {
    size_t freed;
    size_t asked;
    bool reused;
  };
  const Case kCases[] = {
      {1, 16, true},     {16, 1, true},   {17, 32, true},  {33, 48, true},
      {48, 33, true},    {16, 17, false}, {32, 33, false}, {113, 128, true},
      {128, 112, false}, {0, 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.freed << " -> " << c.asked);
    void* block = cache_.Allocate(c.freed);
    // The whole class is writable (the sanitizers check the block's size).
    memset(block, 0xab, SmallBlockCache::BlockBytes(c.freed));
    cache_.Free(block, c.freed);
    void* again = cache_.Allocate(c.asked);
    EXPECT_EQ(c.reused, again == block);
    memset(again, 0xcd, SmallBlockCache::BlockBytes(c.asked));
    cache_.Free(again, c.asked);
    cache_.ReleaseAll();
  }
}

TEST_F(SmallBlockCacheTest, LargeBlocksBypassTheCache) {
  void* block = cache_.Allocate(129);
  memset(block, 0, 129);
  cache_.Free(block, 129);
  EXPECT_EQ(0u, cache_.cached_blocks(129));
  EXPECT_EQ(129u, SmallBlockCache::BlockBytes(129));
}

TEST_F(SmallBlockCacheTest, LastFreedIsFirstReused) {
  void* a = cache_.Allocate(24);
  void* b = cache_.Allocate(24);
  cache_.Free(a, 24);
  cache_.Free(b, 24);
  EXPECT_EQ(2u, cache_.cached_blocks(24));
  EXPECT_EQ(b, cache_.Allocate(24));
  EXPECT_EQ(a, cache_.Allocate(24));
  EXPECT_EQ(0u, cache_.cached_blocks(24));
  cache_.Free(a, 24);
  cache_.Free(b, 24);
}

// Each class keeps at most 64 KiB; the rest goes back to the allocator.
TEST_F(SmallBlockCacheTest, EachClassIsCapped) {
  for (size_t size : {size_t{16}, size_t{64}, size_t{128}}) {
    const size_t cap = SmallBlockCache::kBytesPerClass / size;
    std::vector<void*> blocks;
    for (size_t i = 0; i < cap + 10; ++i)
      blocks.push_back(cache_.Allocate(size));
    for (void* block : blocks)
      cache_.Free(block, size);
    EXPECT_EQ(cap, cache_.cached_blocks(size)) << size;
  }
  cache_.ReleaseAll();
  EXPECT_EQ(0u, cache_.cached_blocks(16));
}

TEST_F(SmallBlockCacheTest, FreeingNullDoesNothing) {
  cache_.Free(nullptr, 16);
  EXPECT_EQ(0u, cache_.cached_blocks(16));
}

// The per-thread functions: a block may be freed on another thread than the
// one that made it, and then serves that thread's next requests of its class.
// Threads that exit with cached blocks release them (the leak checker of the
// address-sanitizer build reports them otherwise).
TEST(SmallBlockTest, BlocksTravelBetweenThreads) {
  std::vector<void*> made;
  std::thread maker([&] {
    for (int i = 0; i < 100; ++i) {
      made.push_back(AllocateSmallBlock(40));
      memset(made.back(), i, 40);
    }
    // Some freed here, cached until this thread exits.
    for (int i = 0; i < 10; ++i) {
      FreeSmallBlock(made.back(), 40);
      made.pop_back();
    }
    EXPECT_EQ(10u, CachedSmallBlocksOfThisThread(40));
  });
  maker.join();
  std::thread freer([&] {
    EXPECT_EQ(0u, CachedSmallBlocksOfThisThread(40));
    for (void* block : made)
      FreeSmallBlock(block, 40);
    // The blocks of the other thread are this thread's now, the last freed
    // first, for any size of their class (33 to 48 bytes).
    EXPECT_EQ(90u, CachedSmallBlocksOfThisThread(33));
    void* reused = AllocateSmallBlock(48);
    EXPECT_EQ(made.back(), reused);
    memset(reused, 0, 48);
    void* next = AllocateSmallBlock(33);
    EXPECT_EQ(made[made.size() - 2], next);
    EXPECT_EQ(88u, CachedSmallBlocksOfThisThread(48));
    FreeSmallBlock(next, 33);
    FreeSmallBlock(reused, 48);
    EXPECT_EQ(90u, CachedSmallBlocksOfThisThread(40));
  });
  freer.join();
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SMALL_BLOCK_TEST_ASAN 1
#endif
#endif

// A block back in the cache counts as freed for AddressSanitizer.
TEST(SmallBlockDeathTest, UseOfACachedBlockIsReported) {
#if defined(SMALL_BLOCK_TEST_ASAN)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        void* block = AllocateSmallBlock(64);
        FreeSmallBlock(block, 64);
        ASSERT_EQ(1u, CachedSmallBlocksOfThisThread(64));
        static_cast<volatile char*>(block)[8] = 1;
      },
      "use-after-poison");
  // Taken out of the cache again, the block is usable.
  void* block = AllocateSmallBlock(64);
  FreeSmallBlock(block, 64);
  void* again = AllocateSmallBlock(64);
  ASSERT_EQ(block, again);
  memset(again, 1, 64);
  FreeSmallBlock(again, 64);
#else
  GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

}  // namespace
}  // namespace internal
}  // namespace imbase
