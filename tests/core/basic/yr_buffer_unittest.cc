/*
 * Pins down the storage rules of two byte buffers: when they reallocate, how far they grow, which
 * bytes read as zero, and when copies share storage. The YRBuffer tests come first and set out the
 * growth and overlap rules. The YRCopyOnWriteBuffer tests then add the state without storage and
 * the sharing between copies, which they observe by comparing the pointers from cdata(). Growth
 * differs by call: some calls take headroom of half the capacity, others exactly what is needed,
 * and the tests fix which is which.
 */
#include "core/basic/yr_buffer.h"

#include <string.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace basic {
namespace {

const uint8_t kTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

std::string Bytes(const YRBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     buffer.size());
}

// A buffer without storage returns a null pointer, from which a std::string must not be built, so
// the empty case is handled apart.
std::string Bytes(const YRCopyOnWriteBuffer& buffer) {
  return buffer.empty() ? std::string()
                        : std::string(buffer.cdata<char>(), buffer.size());
}

bool AllZero(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != 0)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// YRBuffer

TEST(YRBufferTest, Construction) {
  YRBuffer sized(5);
  EXPECT_EQ(5u, sized.size());
  EXPECT_EQ(5u, sized.capacity());

  YRBuffer with_room(3, 8);
  EXPECT_EQ(3u, with_room.size());
  EXPECT_EQ(8u, with_room.capacity());
  // The whole storage, including the byte past the capacity, is zero.
  EXPECT_TRUE(AllZero(with_room.data(), 9));

  // A capacity below the size is raised to the size: 8 with 3 gives 8.
  YRBuffer capacity_below_size(8, 3);
  EXPECT_EQ(8u, capacity_below_size.size());
  EXPECT_EQ(8u, capacity_below_size.capacity());

  YRBuffer copied(kTen, 4);
  EXPECT_EQ(std::string("\0\1\2\3", 4), Bytes(copied));
  EXPECT_EQ(4u, copied.capacity());

  YRBuffer copied_with_room(kTen, 4, 10);
  EXPECT_EQ(4u, copied_with_room.size());
  EXPECT_EQ(10u, copied_with_room.capacity());
  // Seven bytes follow the four copied ones: six up to the capacity of 10 and the extra one past
  // it.
  EXPECT_TRUE(AllZero(copied_with_room.data() + 4, 7));

  const char text[] = "abc";
  YRBuffer from_chars(text, 3);
  EXPECT_EQ("abc", Bytes(from_chars));
}

// The growth rule: nothing when the capacity suffices; with headroom the
// larger of the need and one and a half times the capacity; without it
// exactly the need.
TEST(YRBufferTest, GrowthRule) {
  // Half the capacity is added and rounded down: 10 gives 15, 7 gives 10, 3 gives 4. For a
  // capacity of 1 the result is still 1, so the need of 2 wins, and from 0 the need alone decides.
  struct Case {
    size_t capacity;
    size_t need;
    bool headroom;
    size_t expected;
  } const cases[] = {
      {10, 5, true, 10},  {10, 10, true, 10},  {10, 11, true, 15},
      {10, 20, true, 20}, {10, 11, false, 11}, {0, 1, true, 1},
      {1, 2, true, 2},    {3, 4, true, 4},     {4, 5, true, 6},
      {7, 8, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " need " << c.need
                                    << " headroom " << c.headroom);
    // The size is held to the 10 bytes that kTen has, so a case with a larger capacity would not
    // read past the array.
    YRBuffer buffer(kTen, c.capacity > 10 ? 10 : c.capacity, c.capacity);
    const size_t size = buffer.size();
    buffer.EnsureCapacityWithHeadroom(c.need, c.headroom);
    EXPECT_EQ(c.expected, buffer.capacity());
    EXPECT_EQ(size, buffer.size());
    EXPECT_EQ(0, memcmp(kTen, buffer.data(), size));
    // The bytes beyond the size are zero after a reallocation.
    if (c.expected != c.capacity)
      EXPECT_TRUE(AllZero(buffer.data() + size, c.expected + 1 - size));
  }
}

TEST(YRBufferTest, AppendGrowsWithHeadroom) {
  YRBuffer buffer(kTen, 10);
  buffer.AppendData(kTen, 1);
  EXPECT_EQ(11u, buffer.size());
  // The need is 11, but one and a half times 10 is larger, so the capacity becomes 15.
  EXPECT_EQ(15u, buffer.capacity());
  // The escapes are octal, so \10 and \11 are the bytes 8 and 9. The explicit length is needed
  // because the text contains zero bytes.
  EXPECT_EQ(std::string("\0\1\2\3\4\5\6\7\10\11\0", 11), Bytes(buffer));
}

TEST(YRBufferTest, EnsureCapacityIsExact) {
  YRBuffer buffer(kTen, 10);
  buffer.EnsureCapacity(12);
  EXPECT_EQ(12u, buffer.capacity());
  // A request below the capacity does not shrink the storage.
  buffer.EnsureCapacity(4);
  EXPECT_EQ(12u, buffer.capacity());
  EXPECT_EQ(10u, buffer.size());
}

TEST(YRBufferTest, SetSize) {
  YRBuffer buffer(kTen, 10);
  // Shrinking keeps the storage; growing back within the capacity shows the
  // bytes the storage held.
  buffer.SetSize(2);
  EXPECT_EQ(10u, buffer.capacity());
  buffer.SetSize(4);
  EXPECT_EQ(std::string("\0\1\2\3", 4), Bytes(buffer));
  // Growing past the capacity reallocates with headroom and zero bytes.
  buffer.SetSize(11);
  EXPECT_EQ(15u, buffer.capacity());
  // The old storage still held 4 to 9 after the four live bytes. They read as zero now because the
  // reallocation carries over just the bytes within the size.
  EXPECT_EQ(std::string("\0\1\2\3", 4) + std::string(7, '\0'), Bytes(buffer));
}

TEST(YRBufferTest, SetDataReplaces) {
  YRBuffer buffer(kTen, 10);
  buffer.SetData("xy", 2);
  EXPECT_EQ("xy", Bytes(buffer));
  EXPECT_EQ(10u, buffer.capacity());
  // Setting nothing is a valid call that empties the buffer.
  buffer.SetData(kTen, 0);
  EXPECT_EQ(0u, buffer.size());
}

// A buffer may be given its own bytes: a parser drops a consumed header by
// setting the rest as the new contents, or a buffer is appended to itself.
// The bytes must be read before the storage they lie in is reused or moved.
TEST(YRBufferTest, OwnBytesAsInput) {
  YRBuffer tail(kTen, 10);
  // Six bytes move from offset 4 to offset 0, so source and target overlap at bytes 4 and 5. A
  // copy has to allow for overlap here.
  tail.SetData(tail.data() + 4, 6);
  EXPECT_EQ(std::string("\4\5\6\7\10\11", 6), Bytes(tail));

  YRBuffer twice(kTen, 10);
  // The need of 20 exceeds the capacity of 10, so the storage is replaced while the source pointer
  // still refers to the old one. Releasing it before the copy would leave that pointer dangling.
  twice.AppendData(twice.data(), twice.size());  // Grows while reading.
  EXPECT_EQ(20u, twice.size());
  EXPECT_EQ(Bytes(YRBuffer(kTen, 10)) + Bytes(YRBuffer(kTen, 10)),
            Bytes(twice));

  YRBuffer middle(kTen, 10);
  middle.AppendData(middle.data() + 8, 2);
  EXPECT_EQ(std::string("\0\1\2\3\4\5\6\7\10\11\10\11", 12), Bytes(middle));
}

// ---------------------------------------------------------------------------
// YRCopyOnWriteBuffer

TEST(YRCopyOnWriteBufferTest, EmptyForms) {
  // Without storage the pointers are null and both size and capacity are 0. This differs from an
  // empty buffer that has storage, so empty() does not tell whether cdata() is null.
  YRCopyOnWriteBuffer empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(0u, empty.size());
  EXPECT_EQ(0u, empty.capacity());
  EXPECT_EQ(nullptr, empty.cdata());
  EXPECT_EQ(nullptr, empty.data());

  EXPECT_EQ(nullptr, YRCopyOnWriteBuffer(0).cdata());
  EXPECT_EQ(nullptr, YRCopyOnWriteBuffer(0, 0).cdata());
  EXPECT_EQ(nullptr, YRCopyOnWriteBuffer(kTen, 0).cdata());
  // A capacity alone makes a storage.
  YRCopyOnWriteBuffer room(0, 4);
  EXPECT_NE(nullptr, room.cdata());
  EXPECT_EQ(0u, room.size());
  EXPECT_EQ(4u, room.capacity());
}

TEST(YRCopyOnWriteBufferTest, SizeAndCapacityConstruction) {
  YRCopyOnWriteBuffer buffer(5, 8);
  EXPECT_EQ(std::string(5, '\0'), Bytes(buffer));
  EXPECT_EQ(8u, buffer.capacity());

  YRCopyOnWriteBuffer copied(kTen, 3);
  EXPECT_EQ(std::string("\0\1\2", 3), Bytes(copied));
  EXPECT_EQ(3u, copied.capacity());
}

TEST(YRCopyOnWriteBufferTest, CopiesShareUntilWritten) {
  // Copying and assigning share one storage, which shows as equal cdata() pointers.
  YRCopyOnWriteBuffer a(kTen, 10);
  YRCopyOnWriteBuffer b(a);
  YRCopyOnWriteBuffer c;
  c = a;
  EXPECT_EQ(a.cdata(), b.cdata());
  EXPECT_EQ(a.cdata(), c.cdata());

  // Writing through SetData gives b its own storage, with no less capacity than before, and leaves
  // the other two holders on the old one.
  b.SetData("new", 3);
  EXPECT_NE(a.cdata(), b.cdata());
  EXPECT_EQ("new", Bytes(b));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kTen), 10), Bytes(a));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kTen), 10), Bytes(c));
  EXPECT_GE(b.capacity(), a.capacity());
  // a and c still share.
  EXPECT_EQ(a.cdata(), c.cdata());
}

TEST(YRCopyOnWriteBufferTest, WriteThroughDataDoesNotUnshare) {
  YRCopyOnWriteBuffer a(kTen, 10);
  YRCopyOnWriteBuffer b = a;
  // data() hands out the shared storage without cloning it, so the write shows in every holder. A
  // caller who wants a private write must first call CloneDataIfReferenced.
  b.data()[0] = 0x7F;
  EXPECT_EQ(0x7F, a.cdata()[0]);
}

TEST(YRCopyOnWriteBufferTest, SetDataHeldAloneReusesStorage) {
  YRCopyOnWriteBuffer buffer(kTen, 10);
  const uint8_t* storage = buffer.cdata();
  // With a single holder, setting nothing keeps the storage and resets the size, so the next
  // SetData needs no allocation.
  buffer.SetData(kTen, 0);
  EXPECT_EQ(storage, buffer.cdata());
  EXPECT_EQ(0u, buffer.size());
  EXPECT_TRUE(buffer.empty());
  buffer.SetData("abc", 3);
  EXPECT_EQ(storage, buffer.cdata());
  EXPECT_EQ("abc", Bytes(buffer));
}

TEST(YRCopyOnWriteBufferTest, SetDataOnEmpty) {
  YRCopyOnWriteBuffer buffer;
  // Setting nothing on a buffer without storage does not create one.
  buffer.SetData(kTen, 0);
  EXPECT_EQ(nullptr, buffer.cdata());
  buffer.SetData(kTen, 2);
  EXPECT_EQ(std::string("\0\1", 2), Bytes(buffer));
  EXPECT_EQ(2u, buffer.capacity());
}

TEST(YRCopyOnWriteBufferTest, AppendToEmpty) {
  YRCopyOnWriteBuffer nothing;
  // Appending nothing does create a storage, unlike SetData with a length of 0, so cdata() is no
  // longer null although the size stays 0.
  nothing.AppendData(kTen, 0);
  EXPECT_NE(nullptr, nothing.cdata());
  EXPECT_EQ(0u, nothing.size());

  YRCopyOnWriteBuffer some;
  some.AppendData("ab", 2);
  EXPECT_EQ("ab", Bytes(some));
}

TEST(YRCopyOnWriteBufferTest, AppendGrowsExactly) {
  // The same storage shape grows to 15 through YRBuffer::AppendData (see
  // above) but exactly to the need through the copy-on-write buffer.
  YRCopyOnWriteBuffer alone(kTen, 10);
  alone.AppendData(kTen, 1);
  EXPECT_EQ(11u, alone.capacity());
  EXPECT_EQ(11u, alone.size());

  YRCopyOnWriteBuffer shared(kTen, 10);
  YRCopyOnWriteBuffer other = shared;
  // The append cannot write into storage that other also holds, so shared moves to a new one of
  // exactly 10 + 1 bytes, and other keeps its size of 10.
  shared.AppendData("z", 1);
  EXPECT_EQ(11u, shared.capacity());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kTen), 10) + "z",
            Bytes(shared));
  EXPECT_EQ(10u, other.size());
  EXPECT_NE(shared.cdata(), other.cdata());
}

TEST(YRCopyOnWriteBufferTest, AppendWithinCapacityKeepsStorage) {
  // Size 4 with capacity 16 leaves room for 12 more bytes. The three new ones go after the four
  // zeros, not to the start of the storage.
  YRCopyOnWriteBuffer buffer(4, 16);
  const uint8_t* storage = buffer.cdata();
  buffer.AppendData("abc", 3);
  EXPECT_EQ(storage, buffer.cdata());
  EXPECT_EQ(16u, buffer.capacity());
  EXPECT_EQ(std::string(4, '\0') + "abc", Bytes(buffer));
}

TEST(YRCopyOnWriteBufferTest, OwnBytesAsInput) {
  const std::string ten(reinterpret_cast<const char*>(kTen), 10);

  YRCopyOnWriteBuffer tail(kTen, 10);
  tail.SetData(tail.cdata() + 4, 6);
  EXPECT_EQ(ten.substr(4), Bytes(tail));

  // Held alone: the append grows the storage it reads from.
  YRCopyOnWriteBuffer twice(kTen, 10);
  // The source is the very storage that must grow from 10 to 20, so its bytes have to be copied
  // before it is released.
  twice.AppendData(twice.cdata(), twice.size());
  EXPECT_EQ(ten + ten, Bytes(twice));

  // Shared: the other holder keeps the original bytes.
  YRCopyOnWriteBuffer shared(kTen, 10);
  YRCopyOnWriteBuffer other = shared;
  shared.AppendData(shared.cdata() + 5, 5);
  EXPECT_EQ(ten + ten.substr(5), Bytes(shared));
  EXPECT_EQ(ten, Bytes(other));

  YRCopyOnWriteBuffer shared_tail(kTen, 10);
  YRCopyOnWriteBuffer keeper = shared_tail;
  // The source lies in storage that keeper also holds. The three bytes must reach a new storage,
  // since moving them in place would change what keeper sees.
  shared_tail.SetData(shared_tail.cdata() + 2, 3);
  EXPECT_EQ(ten.substr(2, 3), Bytes(shared_tail));
  EXPECT_EQ(ten, Bytes(keeper));
}

TEST(YRCopyOnWriteBufferTest, SetSize) {
  YRCopyOnWriteBuffer empty;
  empty.SetSize(0);
  EXPECT_EQ(nullptr, empty.cdata());
  empty.SetSize(3);
  EXPECT_EQ(std::string(3, '\0'), Bytes(empty));

  YRCopyOnWriteBuffer a(kTen, 10);
  YRCopyOnWriteBuffer b = a;
  // Even shrinking unshares, because the size belongs to the shared storage: without a clone a
  // would shrink too. The clone keeps the capacity of 10.
  b.SetSize(3);
  EXPECT_NE(a.cdata(), b.cdata());
  EXPECT_EQ(10u, a.size());
  EXPECT_EQ(std::string("\0\1\2", 3), Bytes(b));
  EXPECT_EQ(10u, b.capacity());
  // Growing past the capacity uses headroom.
  b.SetSize(11);
  EXPECT_EQ(15u, b.capacity());
  // Three bytes survive the shrink to 3 and the growth to 11; the other eight are zero, not the
  // old values 3 to 9.
  EXPECT_EQ(std::string("\0\1\2", 3) + std::string(8, '\0'), Bytes(b));
}

TEST(YRCopyOnWriteBufferTest, EnsureCapacity) {
  YRCopyOnWriteBuffer empty;
  empty.EnsureCapacity(0);
  EXPECT_EQ(nullptr, empty.cdata());
  empty.EnsureCapacity(6);
  EXPECT_EQ(6u, empty.capacity());
  EXPECT_EQ(0u, empty.size());

  YRCopyOnWriteBuffer a(kTen, 10);
  YRCopyOnWriteBuffer b = a;
  // Enough room already: still shared.
  b.EnsureCapacity(8);
  EXPECT_EQ(a.cdata(), b.cdata());
  // Growth unshares, exactly.
  b.EnsureCapacity(12);
  EXPECT_NE(a.cdata(), b.cdata());
  EXPECT_EQ(12u, b.capacity());
  EXPECT_EQ(10u, a.capacity());
  EXPECT_EQ(Bytes(a), Bytes(b));
}

TEST(YRCopyOnWriteBufferTest, CloneDataIfReferenced) {
  YRCopyOnWriteBuffer empty;
  empty.CloneDataIfReferenced(0);
  EXPECT_EQ(nullptr, empty.cdata());
  // Without storage the argument becomes the capacity of a new one.
  empty.CloneDataIfReferenced(5);
  EXPECT_EQ(5u, empty.capacity());

  YRCopyOnWriteBuffer alone(kTen, 10);
  const uint8_t* storage = alone.cdata();
  // A single holder needs no clone, so the storage pointer stays the same.
  alone.CloneDataIfReferenced(4);
  EXPECT_EQ(storage, alone.cdata());

  YRCopyOnWriteBuffer a(kTen, 10);
  YRCopyOnWriteBuffer b = a;
  // The requested 4 is below the present 10, and the clone keeps the larger capacity, so no bytes
  // are lost.
  b.CloneDataIfReferenced(4);
  EXPECT_NE(a.cdata(), b.cdata());
  EXPECT_EQ(Bytes(a), Bytes(b));
  EXPECT_EQ(10u, b.capacity());
  // After the clone a write through data() stays private, in contrast to the same write on storage
  // that is still shared.
  b.data()[0] = 0x55;
  EXPECT_EQ(0, a.cdata()[0]);
}

TEST(YRCopyOnWriteBufferTest, MovesTakeStorage) {
  YRCopyOnWriteBuffer a(kTen, 10);
  const uint8_t* storage = a.cdata();
  YRCopyOnWriteBuffer b(std::move(a));
  EXPECT_EQ(storage, b.cdata());
  // The source of a move ends up without storage, as if default constructed, so it stays usable as
  // an empty buffer.
  EXPECT_EQ(nullptr, a.cdata());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(a.empty());         // NOLINT(bugprone-use-after-move)

  YRCopyOnWriteBuffer c;
  c = std::move(b);
  EXPECT_EQ(storage, c.cdata());
  EXPECT_EQ(nullptr, b.cdata());  // NOLINT(bugprone-use-after-move)
}

TEST(YRCopyOnWriteBufferTest, SelfAssignmentChangesNothing) {
  YRCopyOnWriteBuffer a(kTen, 10);
  const uint8_t* storage = a.cdata();
  YRCopyOnWriteBuffer& alias = a;
  a = alias;
  EXPECT_EQ(storage, a.cdata());
  // Moving a buffer onto itself must keep the storage. Clearing the source after taking its
  // pointer would otherwise empty the very buffer that was just filled.
  a = std::move(alias);
  EXPECT_EQ(storage, a.cdata());
  EXPECT_EQ(10u, a.size());
}

}  // namespace
}  // namespace basic
}  // namespace im
