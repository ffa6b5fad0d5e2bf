/*
 * Checks two byte buffers: YRCPtrBuffer, a view over memory the caller supplies, and
 * YRCAutoBuffer, which allocates and grows its own. Both track a position and a length; a plain
 * Write lands at the position and moves it, while a write at an explicit offset leaves it alone.
 * The tests cover contents, clamping and size limits, and the death tests match the text of a
 * failed check, so rewording those checks breaks them.
 */
#include <string.h>

#include <string>

#include "core/filelog/auto_buffer.h"
#include "core/filelog/ptr_buffer.h"
#include "gtest/gtest.h"

namespace {

TEST(YRCPtrBufferTest, WriteAdvancesPositionAndLength) {
  char area[64] = {0};
  // The second argument is the starting length and the third the maximum, so this view begins
  // empty.
  YRCPtrBuffer buf(area, 0, sizeof(area));
  buf.Write("abc", 3);
  buf.Write("de");
  EXPECT_EQ(5u, buf.Length());
  EXPECT_EQ(5, buf.Pos());
  EXPECT_EQ(0, memcmp(area, "abcde", 5));
  EXPECT_EQ(area + 5, buf.PosPtr());
}

TEST(YRCPtrBufferTest, WriteAtKeepsPositionAndExtendsLength) {
  char area[64] = {0};
  YRCPtrBuffer buf(area, 0, sizeof(area));
  buf.Write("abcdef", 6);
  buf.Write("XY", 2, 1);
  EXPECT_EQ(0, memcmp(area, "aXYdef", 6));
  EXPECT_EQ(6u, buf.Length());
  EXPECT_EQ(6, buf.Pos());
  // Three bytes at offset 5 end at 8, past the old length of 6, so the length grows and the final
  // 'f' is overwritten.
  buf.Write("123", 3, 5);
  EXPECT_EQ(8u, buf.Length());
  EXPECT_EQ(0, memcmp(area, "aXYde123", 8));
}

// The last 16 bytes of a view are never written.
TEST(YRCPtrBufferTest, WriteNeverTouchesTheLast16Bytes) {
  struct Case {
    size_t at;
    size_t len;
    size_t expected_copy;
  };
  const Case cases[] = {
      {0, 48, 48},  // exactly the writable part
      {0, 60, 48},  // cut at the reserved tail
      {40, 20, 8},  // partly into the tail
      {48, 4, 0},   // starts at the tail
      {54, 4, 0},   // 10 bytes before the maximum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at << " len " << c.len);
    char area[64];
    memset(area, '.', sizeof(area));
    // The length starts at c.at because a write offset beyond the length stops the process.
    YRCPtrBuffer buf(area, c.at, sizeof(area));
    const std::string data(c.len, 'x');
    buf.Write(data.data(), data.size(), static_cast<off_t>(c.at));
    // The length counts only bytes really copied: for 20 bytes at 40, the writable part ends at 64
    // - 16 = 48, so 8 are copied and the length becomes 48.
    EXPECT_EQ(c.at + c.expected_copy, buf.Length());
    // Scanning the whole area also catches stray writes before the offset or inside the reserved
    // tail.
    for (size_t i = 0; i < sizeof(area); ++i) {
      const bool written = i >= c.at && i < c.at + c.expected_copy;
      EXPECT_EQ(written ? 'x' : '.', area[i]) << "byte " << i;
    }
  }
}

TEST(YRCPtrBufferTest, SeekClampsToLength) {
  char area[32] = {0};
  YRCPtrBuffer buf(area, 10, sizeof(area));
  buf.Seek(4, YRCPtrBuffer::kSeekStart);
  EXPECT_EQ(4, buf.Pos());
  buf.Seek(3, YRCPtrBuffer::kSeekCur);
  EXPECT_EQ(7, buf.Pos());
  buf.Seek(-2, YRCPtrBuffer::kSeekEnd);
  EXPECT_EQ(8, buf.Pos());
  // 8 + 100 is past the end and stops at the length, 10, not at the maximum of 32.
  buf.Seek(100, YRCPtrBuffer::kSeekCur);
  EXPECT_EQ(10, buf.Pos());
  buf.Seek(-100, YRCPtrBuffer::kSeekCur);
  EXPECT_EQ(0, buf.Pos());
}

TEST(YRCPtrBufferTest, LengthIsCappedAtMaximum) {
  char area[32] = {0};
  YRCPtrBuffer buf(area, 0, sizeof(area));
  // The first argument sets the position and the second the length, which is cut from 100 to 32.
  buf.Length(5, 100);
  EXPECT_EQ(32u, buf.Length());
  EXPECT_EQ(5, buf.Pos());
}

TEST(YRCPtrBufferTest, AttachAndReset) {
  char area[32] = {0};
  YRCPtrBuffer buf;
  EXPECT_EQ(nullptr, buf.Ptr());
  // The single size becomes both length and maximum.
  buf.Attach(area, 20);
  EXPECT_EQ(20u, buf.Length());
  EXPECT_EQ(20u, buf.MaxLength());
  EXPECT_EQ(0, buf.Pos());
  buf.Reset();
  EXPECT_EQ(nullptr, buf.Ptr());
  EXPECT_EQ(0u, buf.Length());
  EXPECT_EQ(0u, buf.MaxLength());
}

TEST(YRCPtrBufferDeathTest, LengthAboveMaximumStops) {
  // This style runs the child by executing the test binary again, so it doesn't depend on threads
  // alive at the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char area[8];
  EXPECT_DEATH(YRCPtrBuffer(area, 9, 8), "length_ <= max_length_");
}

TEST(YRCPtrBufferDeathTest, WriteBeyondLengthStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char area[64];
  YRCPtrBuffer buf(area, 4, sizeof(area));
  // Offset 5 is one past the length of 4; an offset equal to the length is accepted. The
  // parentheses are escaped because the text is a regular expression.
  EXPECT_DEATH(buf.Write("x", 1, 5),
               "Check failed: \\(unsigned int\\) _nPos <= Length\\(\\)\n");
}

TEST(YRCAutoBufferTest, NothingWrittenMeansNullPointer) {
  // The 128 is the growth unit, not an initial allocation: capacity stays 0 until something is
  // written.
  YRCAutoBuffer buf(128);
  EXPECT_EQ(nullptr, buf.Ptr(0));
  EXPECT_EQ(0u, buf.Length());
  EXPECT_EQ(0u, buf.Capacity());
}

TEST(YRCAutoBufferTest, GrowsInWholeUnitsWithZeroedTail) {
  YRCAutoBuffer buf(128);
  buf.Write("abc", 3);
  EXPECT_EQ(128u, buf.Capacity());
  EXPECT_EQ(3u, buf.Length());
  EXPECT_EQ(3, buf.Pos());
  const char* p = static_cast<const char*>(buf.Ptr(0));
  for (size_t i = 3; i < buf.Capacity(); ++i)
    ASSERT_EQ(0, p[i]) << i;

  const std::string big(200, 'z');
  buf.Write(big.data(), big.size());
  // 3 + 200 = 203 bytes round up to two units of 128.
  EXPECT_EQ(256u, buf.Capacity());
  EXPECT_EQ(203u, buf.Length());
  // Growing may move the storage, so the earlier pointer can't be reused.
  p = static_cast<const char*>(buf.Ptr(0));
  EXPECT_EQ(0, memcmp(p, "abc", 3));
  EXPECT_EQ('z', p[202]);
  for (size_t i = 203; i < buf.Capacity(); ++i)
    ASSERT_EQ(0, p[i]) << i;
  EXPECT_EQ(p + 10, buf.Ptr(10));
}

TEST(YRCAutoBufferTest, WriteAtAndSeek) {
  YRCAutoBuffer buf(16);
  buf.Write("hello world", 11);
  // Here the offset comes first, unlike in YRCPtrBuffer. Six bytes at 6 extend the length to 12
  // while the position stays at 11.
  buf.Write(6, "WORLD!", 6);
  EXPECT_EQ(12u, buf.Length());
  EXPECT_EQ(11, buf.Pos());
  EXPECT_EQ(0, memcmp(buf.Ptr(0), "hello WORLD!", 12));
  buf.Seek(0, YRCAutoBuffer::kSeekStart);
  buf.Write("J", 1);
  EXPECT_EQ(0, memcmp(buf.Ptr(0), "Jello WORLD!", 12));
  buf.Seek(100, YRCAutoBuffer::kSeekEnd);
  EXPECT_EQ(12, buf.Pos());
  buf.Seek(-100, YRCAutoBuffer::kSeekCur);
  EXPECT_EQ(0, buf.Pos());
}

TEST(YRCAutoBufferTest, ResetFreesEverything) {
  YRCAutoBuffer buf(128);
  buf.Write("abc", 3);
  buf.Reset();
  EXPECT_EQ(nullptr, buf.Ptr(0));
  EXPECT_EQ(0u, buf.Length());
  EXPECT_EQ(0, buf.Pos());
  EXPECT_EQ(0u, buf.Capacity());
}

TEST(YRCAutoBufferTest, GrowsUpToTenMebibytes) {
  YRCAutoBuffer buf(128);
  // One mebibyte is a multiple of 128, so capacity equals length exactly, and the tenth write
  // shows that the limit itself is allowed.
  const std::string chunk(1024 * 1024, 'q');
  for (int i = 0; i < 10; ++i)
    buf.Write(chunk.data(), chunk.size());
  EXPECT_EQ(10u * 1024 * 1024, buf.Length());
  EXPECT_EQ(10u * 1024 * 1024, buf.Capacity());
}

TEST(YRCAutoBufferDeathTest, WriteBeyondLengthStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  YRCAutoBuffer buf(128);
  buf.Write("abcd", 4);
  EXPECT_DEATH(buf.Write(5, "x", 1),
               "Check failed: \\(unsigned int\\) _nPos <= Length\\(\\)\n");
}

TEST(YRCAutoBufferDeathTest, GrowingPastTenMebibytesStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  YRCAutoBuffer buf(128);
  // One byte over the limit is enough to trip the check.
  const std::string chunk(10 * 1024 * 1024 + 1, 'q');
  EXPECT_DEATH(buf.Write(chunk.data(), chunk.size()),
               "_len <= 10 \\* 1024 \\* 1024");
}

}  // namespace
