/*
 * Pins down how the reference-counted I/O buffers expose memory: a plain block, a view that
 * advances through a block it shares, and a block that can be resized. The tests compare data()
 * pointers as well as bytes, since for both moving kinds data() must equal the block's start plus
 * the current offset. The last test expects out-of-range sizes and offsets to end the process.
 */
#include "net/base/io_buffer.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace imnet {
namespace {

TEST(IOBufferTest, Kinds) {
  auto none = imbase::MakeRefCounted<IOBuffer>();
  EXPECT_EQ(nullptr, none->data());

  // Size zero still gives a non-null pointer, unlike the default-constructed buffer above.
  auto zero = imbase::MakeRefCounted<IOBuffer>(0);
  EXPECT_NE(nullptr, zero->data());
  auto zero_sized = imbase::MakeRefCounted<IOBufferWithSize>(0);
  EXPECT_EQ(0, zero_sized->size());

  auto sized = imbase::MakeRefCounted<IOBufferWithSize>(size_t{16});
  EXPECT_EQ(16, sized->size());
  memset(sized->data(), 'x', 16);
  EXPECT_TRUE(sized->HasOneRef());
}

TEST(DrainableIOBufferTest, ConsumesInPieces) {
  auto base = imbase::MakeRefCounted<IOBuffer>(10);
  memcpy(base->data(), "0123456789", 10);
  auto drainable = imbase::MakeRefCounted<DrainableIOBuffer>(base, 10);
  EXPECT_EQ(base->data(), drainable->data());
  EXPECT_EQ(10, drainable->BytesRemaining());

  // After 4 of 10 bytes, 6 remain and data() points at the byte '4'.
  drainable->DidConsume(4);
  EXPECT_EQ(6, drainable->BytesRemaining());
  EXPECT_EQ(4, drainable->BytesConsumed());
  EXPECT_EQ('4', drainable->data()[0]);
  drainable->DidConsume(6);
  EXPECT_EQ(0, drainable->BytesRemaining());
  // A fully drained view points one past the end, so data() must not be read here.
  EXPECT_EQ(base->data() + 10, drainable->data());

  // SetOffset takes an absolute position, while DidConsume adds to the current one; going back to
  // 0 makes all ten bytes available again.
  drainable->SetOffset(0);
  EXPECT_EQ(base->data(), drainable->data());
  EXPECT_EQ(10, drainable->BytesRemaining());
}

TEST(DrainableIOBufferTest, KeepsItsBaseAlive) {
  auto base = imbase::MakeRefCounted<IOBuffer>(4);
  memcpy(base->data(), "abcd", 4);
  auto drainable = imbase::MakeRefCounted<DrainableIOBuffer>(base, 4);
  EXPECT_FALSE(base->HasOneRef());

  // Dropping the view releases only its reference.
  drainable = nullptr;
  EXPECT_TRUE(base->HasOneRef());
  EXPECT_EQ(0, memcmp(base->data(), "abcd", 4));

  // The view alone keeps the block.
  auto only_view = imbase::MakeRefCounted<DrainableIOBuffer>(
      imbase::MakeRefCounted<IOBuffer>(3), 3);
  memcpy(only_view->data(), "xyz", 3);
  only_view->DidConsume(2);
  EXPECT_EQ('z', only_view->data()[0]);
}

TEST(GrowableIOBufferTest, AccumulatesReads) {
  auto buffer = imbase::MakeRefCounted<GrowableIOBuffer>();
  EXPECT_EQ(0, buffer->capacity());
  EXPECT_EQ(0, buffer->offset());
  EXPECT_EQ(0, buffer->RemainingCapacity());

  buffer->SetCapacity(4);
  memcpy(buffer->data(), "abc", 3);
  // Copying bytes in doesn't move the offset; the caller records them, leaving 4 - 3 = 1 byte
  // free.
  buffer->set_offset(3);
  EXPECT_EQ(1, buffer->RemainingCapacity());
  EXPECT_EQ(buffer->StartOfBuffer() + 3, buffer->data());

  // Growing keeps the bytes before the offset and data() follows the block.
  buffer->SetCapacity(1024);
  EXPECT_EQ(3, buffer->offset());
  // StartOfBuffer() is fetched again because a pointer taken before the resize may be stale.
  EXPECT_EQ(buffer->StartOfBuffer() + 3, buffer->data());
  EXPECT_EQ(0, memcmp(buffer->StartOfBuffer(), "abc", 3));
  EXPECT_EQ(1021, buffer->RemainingCapacity());
}

TEST(GrowableIOBufferTest, ShrinkingPullsTheOffsetDown) {
  auto buffer = imbase::MakeRefCounted<GrowableIOBuffer>();
  buffer->SetCapacity(10);
  memcpy(buffer->StartOfBuffer(), "0123456789", 10);
  buffer->set_offset(8);
  // Offset 8 lies beyond the new capacity of 5, so it drops to 5 and no room remains.
  buffer->SetCapacity(5);
  EXPECT_EQ(5, buffer->offset());
  EXPECT_EQ(0, buffer->RemainingCapacity());
  EXPECT_EQ(buffer->StartOfBuffer() + 5, buffer->data());
  EXPECT_EQ(0, memcmp(buffer->StartOfBuffer(), "01234", 5));

  buffer->SetCapacity(0);
  EXPECT_EQ(0, buffer->offset());
  EXPECT_EQ(0, buffer->capacity());
}

TEST(IOBufferDeathTest, InvariantChecks) {
  EXPECT_DEATH(imbase::MakeRefCounted<IOBuffer>(-1), "Check failed: size >= 0");
  // 0x80000000 is one more than a 32-bit int can hold.
  EXPECT_DEATH(imbase::MakeRefCounted<IOBuffer>(size_t{0x80000000}),
               "Check failed");

  auto drainable = imbase::MakeRefCounted<DrainableIOBuffer>(
      imbase::MakeRefCounted<IOBuffer>(4), 4);
  // EXPECT_DEATH runs its statement in a child process, so the view here still has offset 0 for
  // the next check.
  EXPECT_DEATH(drainable->DidConsume(5), "Check failed: bytes <= size_");
  EXPECT_DEATH(drainable->SetOffset(-1), "Check failed: bytes >= 0");

  auto growable = imbase::MakeRefCounted<GrowableIOBuffer>();
  growable->SetCapacity(4);
  EXPECT_DEATH(growable->SetCapacity(-1), "Check failed: capacity >= 0");
  EXPECT_DEATH(growable->set_offset(5), "Check failed: offset <= capacity_");
  EXPECT_DEATH(growable->set_offset(-1), "Check failed: offset >= 0");
}

}  // namespace
}  // namespace imnet
