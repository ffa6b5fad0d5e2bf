/*
 * Checks, down to single bytes, how log lines become blocks. Write() puts lines into an area owned
 * by the caller, which holds the header and payload as they grow; Flush() copies the block out,
 * adds a zero tailer byte and clears the area; the constructor takes over a block it finds there.
 * Expected bytes are spelled out by hand or computed with zlib in the test helpers. Two things are
 * shared by the whole process: the hour source, which the fixture replaces, and the counter of
 * compressed blocks, which tests needing an exact number first wind to a known value.
 */
#include "core/filelog/log_buffer.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/filelog/auto_buffer.h"
#include "core/filelog/log_crypt.h"
#include "core/filelog/platform_hooks.h"
#include "gtest/gtest.h"
#include "tests/core/filelog/filelog_test_util.h"

namespace {

using filelog_test::Block;
using filelog_test::Le16;
using filelog_test::Le32;
using filelog_test::ParseBlocks;
using filelog_test::RandomBytes;
using filelog_test::ReferenceChunks;

int g_hour = 0;
int FakeHour() {
  return g_hour;
}

// Takes ints so that values such as 0xff can be listed without a narrowing error, and builds the
// string byte by byte so that zeroes do not end it.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

std::string ToString(const YRCAutoBuffer& buf) {
  // Ptr(0) is null when a flush produced nothing, and a std::string must not be built from a null
  // pointer.
  if (!buf.Ptr(0))
    return std::string();
  return std::string(static_cast<const char*>(buf.Ptr(0)), buf.Length());
}

// Moves the process-wide block counter so that the next compressed block is
// numbered 1.
void WrapSequence() {
  char header[YRCLogCrypt::kHeaderLen];
  YRCLogCrypt crypt;
  // Each call takes the next number, so at most 65535 calls are needed, even if the counter
  // already stands at 65535. Testing after the call makes seq() report a number just taken.
  do {
    crypt.SetHeaderInfo(header, true);
  } while (crypt.seq() != 65535);
}

// Fixes the hour at 9, which is why both hour bytes in most expected headers are 9, and restores
// the real source afterwards.
class LogBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    g_hour = 9;
    yrf_set_local_hour_func(&FakeHour);
  }
  void TearDown() override { yrf_set_local_hour_func(nullptr); }
};

TEST_F(LogBufferTest, SingleUncompressedBlocks) {
  struct Case {
    const char* name;
    std::string data;
    size_t out_size;
    bool ok;
    std::string expected;
  };
  // A header is 13 bytes: magic, two bytes of number, begin hour, end hour, four bytes of length
  // and four reserved, with low bytes first. One more byte goes to the tailer. An output of 16
  // bytes therefore leaves 16 - 13 - 1 = 2 for text and "hello" becomes "he"; 14 leaves none but
  // still gives a block, and 13 is refused.
  const Case cases[] = {
      {"hello", "hello", 64, true,
       Bytes({3, 0, 0, 9, 9, 5, 0, 0, 0, 0, 0, 0, 0}) + "hello" + Bytes({0})},
      {"cut to the room of 16 bytes", "hello", 16, true,
       Bytes({3, 0, 0, 9, 9, 2, 0, 0, 0, 0, 0, 0, 0}) + "he" + Bytes({0})},
      {"room for no text", "hello", 14, true,
       Bytes({3, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"no room for a block", "hello", 13, false, ""},
      {"empty line", "", 64, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out(c.out_size, '\0');
    // Passed in as the room available and, on success, returned as the length of the block.
    size_t out_len = out.size();
    const bool ok =
        YRCLogBuffer::Write(c.data.data(), c.data.size(), out.data(), out_len);
    EXPECT_EQ(c.ok, ok);
    if (ok)
      EXPECT_EQ(c.expected, out.substr(0, out_len));
  }
  size_t out_len = 64;
  char out[64] = {0};
  EXPECT_FALSE(YRCLogBuffer::Write(nullptr, 3, out, out_len));
  EXPECT_FALSE(YRCLogBuffer::Write("abc", 3, nullptr, out_len));
}

TEST_F(LogBufferTest, HeaderFieldHelpers) {
  // The length starts at offset 5, low byte first, so 10 20 30 40 reads as 0x40302010.
  const std::string header =
      Bytes({5, 1, 0, 9, 9, 0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0});
  EXPECT_EQ(0x40302010u, YRCLogCrypt::GetLogLen(header.data(), header.size()));
  // One byte short of a header reads as length 0, the same answer an unknown magic gets below.
  EXPECT_EQ(0u, YRCLogCrypt::GetLogLen(header.data(), 12));
  std::string bad = header;
  bad[0] = 4;
  EXPECT_EQ(0u, YRCLogCrypt::GetLogLen(bad.data(), bad.size()));
  std::string sync = header;
  sync[0] = 3;
  EXPECT_EQ(0x40302010u, YRCLogCrypt::GetLogLen(sync.data(), sync.size()));

  // UpdateLogLen() adds to the stored length without a ceiling: 0xffffffff plus 2 wraps to 1.
  // Keeping the sum in range is up to the caller.
  std::string wrap = Bytes({5, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
  YRCLogCrypt::UpdateLogLen(wrap.data(), 2);
  EXPECT_EQ(Le32(1), wrap.substr(5, 4));

  g_hour = 17;
  // Only the end hour at offset 4 changes; the begin hour at offset 3 keeps its value.
  YRCLogCrypt::UpdateLogHour(wrap.data());
  EXPECT_EQ(0, wrap[3]);
  EXPECT_EQ(17, wrap[4]);
}

TEST_F(LogBufferTest, FixRecognisesBlocks) {
  YRCLogCrypt crypt;
  bool compressed = false;
  size_t len = 0;
  const std::string async =
      Bytes({5, 0x34, 0x12, 1, 1, 100, 0, 0, 0, 0, 0, 0, 0});
  // Fix() accepts a recorded length of 100 although only the 13 header bytes are passed in, so it
  // does not compare the length with the data. Whoever uses the result has to do that; the tests
  // of taken-over areas below cover the buffer's own check.
  EXPECT_TRUE(crypt.Fix(async.data(), async.size(), compressed, len));
  EXPECT_TRUE(compressed);
  EXPECT_EQ(100u, len);
  EXPECT_EQ(0x1234, crypt.seq());

  const std::string sync = Bytes({3, 0, 0, 1, 1, 7, 0, 0, 0, 0, 0, 0, 0});
  // For an uncompressed block only the kind and the length are checked; its number field is 0.
  EXPECT_TRUE(crypt.Fix(sync.data(), sync.size(), compressed, len));
  EXPECT_FALSE(compressed);
  EXPECT_EQ(7u, len);

  EXPECT_FALSE(crypt.Fix(sync.data(), 12, compressed, len));
  const std::string other = Bytes({6, 0, 0, 1, 1, 7, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(crypt.Fix(other.data(), other.size(), compressed, len));
}

TEST_F(LogBufferTest, FirstCompressedBlockOfAProcessIsNumberOne) {
  // In this style the child runs the test binary anew. A merely forked child would inherit a
  // counter that earlier tests may have moved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: the child starts the counter from scratch.
  EXPECT_EXIT(
      {
        char header[13] = {0};
        YRCLogCrypt crypt;
        crypt.SetHeaderInfo(header, true);
        const bool first = header[1] == 1 && header[2] == 0;
        crypt.SetHeaderInfo(header, true);
        const bool second = header[1] == 2 && header[2] == 0;
        exit(first && second ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(LogBufferTest, SequenceWrapsFrom65535ToOneAndSkipsUncompressed) {
  char header[13] = {0};
  YRCLogCrypt crypt;
  // Stops one short of the maximum, so that the next header shows 65535 and the one after the wrap
  // can be observed.
  do {
    crypt.SetHeaderInfo(header, true);
  } while (crypt.seq() != 65534);
  crypt.SetHeaderInfo(header, true);
  EXPECT_EQ(Bytes({0xff, 0xff}), std::string(header + 1, 2));
  // Uncompressed blocks carry 0 and leave the counter alone.
  crypt.SetHeaderInfo(header, false);
  EXPECT_EQ(3, header[0]);
  EXPECT_EQ(Bytes({0, 0}), std::string(header + 1, 2));
  // After 65535 comes 1 and not 0, because 0 is what uncompressed blocks carry.
  crypt.SetHeaderInfo(header, true);
  EXPECT_EQ(5, header[0]);
  EXPECT_EQ(Bytes({1, 0}), std::string(header + 1, 2));
  crypt.SetHeaderInfo(header, true);
  EXPECT_EQ(Bytes({2, 0}), std::string(header + 1, 2));
}

TEST_F(LogBufferTest, CompressedBlockOfTwoLinesIsByteExact) {
  // Without this the number in the header would depend on which tests ran before.
  WrapSequence();
  std::vector<char> area(4096, 0);
  YRCLogBuffer buffer(area.data(), area.size(), true);
  const std::vector<std::string> lines = {"first line of the log\n",
                                          "second line, first line again\n"};
  for (const std::string& line : lines)
    ASSERT_TRUE(buffer.Write(line.data(), line.size()));

  // While open, the area already holds the header and the chunks; the
  // length field counts the 2-byte chunk lengths.
  const std::string chunks = ReferenceChunks(lines);
  const std::string header = Bytes({5, 1, 0, 9, 9}) +
                             Le32(static_cast<uint32_t>(chunks.size())) +
                             Bytes({0, 0, 0, 0});
  EXPECT_EQ(header + chunks, std::string(area.data(), 13 + chunks.size()));
  // The tailer is not counted while the block is open; it appears only in the flushed copy.
  EXPECT_EQ(13 + chunks.size(), buffer.GetData().Length());

  YRCAutoBuffer out(128);
  buffer.Flush(out);
  EXPECT_EQ(header + chunks + Bytes({0}), ToString(out));

  // The area is empty again, and the next block takes the next number.
  EXPECT_EQ(0u, buffer.GetData().Length());
  // Every byte must be cleared, since a header left behind would be taken over as a block by the
  // next buffer laid on this area.
  for (char c : area)
    ASSERT_EQ(0, c);
  // The header, with its number, shows up with the first line of a block and not at the flush
  // before it.
  ASSERT_TRUE(buffer.Write("x", 1));
  EXPECT_EQ(Bytes({5, 2, 0}), std::string(area.data(), 3));
}

TEST_F(LogBufferTest, ChunksInflateLineByLine) {
  std::vector<char> area(8192, 0);
  YRCLogBuffer buffer(area.data(), area.size(), true);
  const std::vector<std::string> lines = {"alpha\n", "beta beta beta\n",
                                          "alpha beta gamma\n"};
  for (const std::string& line : lines)
    ASSERT_TRUE(buffer.Write(line.data(), line.size()));
  YRCAutoBuffer out(128);
  buffer.Flush(out);

  std::vector<Block> blocks;
  ASSERT_TRUE(ParseBlocks(ToString(out), &blocks));
  ASSERT_EQ(1u, blocks.size());
  std::vector<std::string> chunks;
  ASSERT_TRUE(filelog_test::SplitChunks(blocks[0].payload, &chunks));
  ASSERT_EQ(3u, chunks.size());
  // Each chunk ends at a sync point: inflating a prefix of the chunks gives
  // exactly the lines so far.
  std::string expected;
  // Later chunks may refer back to text in earlier ones, so chunks are inflated from the first
  // onward: one chunk gives "alpha\n", two give "alpha\nbeta beta beta\n". Lines written before a
  // sudden stop are thus readable without the rest.
  for (size_t i = 0; i < chunks.size(); ++i) {
    expected += lines[i];
    std::string text;
    ASSERT_TRUE(filelog_test::InflateChunks(
        std::vector<std::string>(chunks.begin(), chunks.begin() + i + 1),
        &text));
    EXPECT_EQ(expected, text);
  }
}

TEST_F(LogBufferTest, HourBytesOfABlockSpanningMidnight) {
  std::vector<char> area(1024, 0);
  YRCLogBuffer buffer(area.data(), area.size(), true);
  g_hour = 23;
  ASSERT_TRUE(buffer.Write("late\n", 5));
  // The begin hour stays that of the first line while the end hour moves on, so the end can be the
  // smaller number: 23 and 0 here. Code reading a block must not expect them in ascending order.
  g_hour = 0;
  ASSERT_TRUE(buffer.Write("early\n", 6));
  YRCAutoBuffer out(128);
  buffer.Flush(out);
  const std::string block = ToString(out);
  // A header and tailer alone take 14 bytes; the check keeps the indexing below within the block.
  ASSERT_GE(block.size(), 14u);
  EXPECT_EQ(23, block[3]);
  EXPECT_EQ(0, block[4]);
}

TEST_F(LogBufferTest, LargeIncompressibleLineIsStoredWhole) {
  std::vector<char> area(64 * 1024, 0);
  YRCLogBuffer buffer(area.data(), area.size(), true);
  // Random bytes hardly shrink, so the compressed line stays near 16000 bytes and must still come
  // out as a single chunk.
  const std::string line = RandomBytes(16000, 7);
  ASSERT_TRUE(buffer.Write(line.data(), line.size()));
  YRCAutoBuffer out(128);
  buffer.Flush(out);
  std::vector<Block> blocks;
  ASSERT_TRUE(ParseBlocks(ToString(out), &blocks));
  ASSERT_EQ(1u, blocks.size());
  std::vector<std::string> chunks;
  ASSERT_TRUE(filelog_test::SplitChunks(blocks[0].payload, &chunks));
  ASSERT_EQ(1u, chunks.size());
  EXPECT_GT(chunks[0].size(), 4096u);
  std::string text;
  ASSERT_TRUE(filelog_test::InflateChunks(chunks, &text));
  EXPECT_EQ(line, text);
}

// A full area refuses lines; what it holds stays a block that inflates, and
// nothing lands in the last 16 bytes.
TEST_F(LogBufferTest, FullAreaRefusesLinesAndKeepsBlockSound) {
  std::vector<char> area(2048, 0);
  YRCLogBuffer buffer(area.data(), area.size(), true);
  std::string accepted;
  int refused = 0;
  // Forty lines of 150 random bytes make 6000, while the payload has 2048 - 16 - 13 = 2019 bytes,
  // so some lines must be refused.
  for (int i = 0; i < 40; ++i) {
    const std::string line = RandomBytes(150, 100 + i);
    if (buffer.Write(line.data(), line.size()))
      accepted += line;
    else
      ++refused;
  }
  EXPECT_GT(refused, 0);
  ASSERT_FALSE(accepted.empty());
  // This length includes the header, so the limit covers the whole open block.
  EXPECT_LE(buffer.GetData().Length(), area.size() - 16);
  for (size_t i = area.size() - 16; i < area.size(); ++i)
    ASSERT_EQ(0, area[i]) << i;

  YRCAutoBuffer out(128);
  buffer.Flush(out);
  std::vector<Block> blocks;
  ASSERT_TRUE(ParseBlocks(ToString(out), &blocks));
  ASSERT_EQ(1u, blocks.size());
  std::string text;
  ASSERT_TRUE(filelog_test::BlockText(blocks[0], &text));
  // Equality with the accepted lines alone shows that a refused line leaves neither bytes in the
  // block nor a trace in the deflate stream that would spoil later lines.
  EXPECT_EQ(accepted, text);

  // After the flush a new block takes lines again.
  EXPECT_TRUE(buffer.Write("again\n", 6));
}

// An uncompressed buffer flushes a complete block, header included.
TEST_F(LogBufferTest, UncompressedBufferFlushesWholeBlock) {
  std::vector<char> area(256, 0);
  YRCLogBuffer buffer(area.data(), area.size(), false);
  EXPECT_FALSE(buffer.compressed());
  // Both writes extend one block: the length becomes 3 + 2 = 5, and uncompressed text has no chunk
  // lengths in between.
  ASSERT_TRUE(buffer.Write("abc", 3));
  ASSERT_TRUE(buffer.Write("de", 2));
  YRCAutoBuffer out(128);
  buffer.Flush(out);
  EXPECT_EQ(
      Bytes({3, 0, 0, 9, 9, 5, 0, 0, 0, 0, 0, 0, 0}) + "abcde" + Bytes({0}),
      ToString(out));
}

TEST_F(LogBufferTest, UncompressedLineMustFitTheWritablePart) {
  std::vector<char> area(64, 0);
  YRCLogBuffer buffer(area.data(), area.size(), false);
  // 64 bytes minus the 16 reserved at the end minus the 13-byte header.
  EXPECT_FALSE(buffer.Write(std::string(36, 'a').data(), 36));
  EXPECT_TRUE(buffer.Write(std::string(35, 'a').data(), 35));
  // The 35 bytes filled the area up to byte 48, so not even one more fits.
  EXPECT_FALSE(buffer.Write("b", 1));
}

TEST_F(LogBufferTest, NullOrEmptyLineIsRefused) {
  std::vector<char> area(256, 0);
  YRCLogBuffer buffer(area.data(), area.size(), true);
  EXPECT_FALSE(buffer.Write(nullptr, 3));
  EXPECT_FALSE(buffer.Write("abc", 0));
  // A refused line must not open a block either, so not even a header is present.
  EXPECT_EQ(0u, buffer.GetData().Length());
}

TEST_F(LogBufferTest, BlockLeftInAreaIsTakenOver) {
  std::vector<char> area(1024, 0);
  const std::string header = Bytes({5, 7, 0, 2, 2, 100, 0, 0, 0, 0, 0, 0, 0});
  const std::string payload(100, 'p');
  memcpy(area.data(), header.data(), header.size());
  memcpy(area.data() + 13, payload.data(), payload.size());

  YRCLogBuffer buffer(area.data(), area.size(), false);
  // The block found in the area decides the mode: its magic is 5, so the buffer is compressed
  // although the constructor was given false.
  EXPECT_TRUE(buffer.compressed());
  EXPECT_EQ(113u, buffer.GetData().Length());
  // The number comes from the block found, not from the counter, and the flushed copy below still
  // carries it.
  EXPECT_EQ(7, YRCLogBuffer::s_log_crypt->seq());
  // Its deflate history is gone: it takes no line before it was flushed.
  EXPECT_FALSE(buffer.Write("more", 4));

  g_hour = 11;
  YRCAutoBuffer out(128);
  // Flushing stamps the current hour as the end hour, so byte 4 becomes 11, while the number 7 and
  // the begin hour 2 stay as recorded.
  buffer.Flush(out);
  EXPECT_EQ(
      Bytes({5, 7, 0, 2, 11, 100, 0, 0, 0, 0, 0, 0, 0}) + payload + Bytes({0}),
      ToString(out));
  for (char c : area)
    ASSERT_EQ(0, c);
  // The flush ended the taken-over block, so a fresh one can be started.
  EXPECT_TRUE(buffer.Write("more", 4));
}

// An uncompressed block taken over from a damaged crash buffer may end inside
// the area's last 16 bytes, where nothing is ever written: a line must then be
// refused, not counted in the payload without its bytes.
TEST_F(LogBufferTest, TakenOverBlockEndingInTheReservedTailRefusesLines) {
  // With 64 bytes the reserved tail starts at 64 - 16 = 48, which the lengths below are chosen
  // around.
  const size_t kSize = 64;
  struct Case {
    int payload;  // recorded length; the block ends at 13 + payload
    bool takes_one_byte;
  };
  const Case cases[] = {
      {34, true},   // ends at 47: one byte still fits before byte 48
      {35, false},  // ends at 48, the first reserved byte
      {40, false},  // inside the reserved bytes
      {50, false},  // ends at 63, the last byte left for the tailer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    std::vector<char> area(kSize, 0);
    const std::string header =
        Bytes({3, 0, 0, 4, 4, c.payload, 0, 0, 0, 0, 0, 0, 0});
    memcpy(area.data(), header.data(), header.size());
    memset(area.data() + 13, 'p', c.payload);

    YRCLogBuffer buffer(area.data(), area.size(), true);
    // Magic 3 in the header overrides the compressed mode asked for.
    ASSERT_FALSE(buffer.compressed());
    ASSERT_EQ(13u + c.payload, buffer.GetData().Length());
    EXPECT_EQ(c.takes_one_byte, buffer.Write("x", 1));
    // Two bytes fit in no case: the first block has just reached byte 48 by taking "x", and the
    // others already ended there or beyond.
    EXPECT_FALSE(buffer.Write("yz", 2));

    YRCAutoBuffer out(128);
    buffer.Flush(out);
    // The recorded length may grow only by the byte really stored: 34 becomes 35, while 35, 40 and
    // 50 stay.
    const int stored = c.payload + (c.takes_one_byte ? 1 : 0);
    const std::string expected =
        Bytes({3, 0, 0, 4, 9, stored, 0, 0, 0, 0, 0, 0, 0}) +
        std::string(c.payload, 'p') + (c.takes_one_byte ? "x" : "") +
        Bytes({0});
    EXPECT_EQ(expected, ToString(out));
  }
}

TEST_F(LogBufferTest, DamagedOrEmptyAreasHoldNoBlock) {
  struct Case {
    const char* name;
    std::string head;
    size_t expected_length;  // after construction
  };
  const size_t kSize = 256;
  // A block is accepted only if header, payload and tailer fit in the area. With 256 bytes, a
  // length of 243 ends at 13 + 243 = 256 and leaves no room for the tailer, while 242 ends at 255
  // and just fits. Both values are below 256, so one length byte is enough to hold them.
  const Case cases[] = {
      {"zeroed area", "", 0},
      {"unknown magic", Bytes({6, 1, 0, 1, 1, 10, 0, 0, 0, 0, 0, 0, 0}), 0},
      {"length leaves no room for the tailer",
       Bytes(
           {5, 1, 0, 1, 1, static_cast<int>(kSize - 13), 0, 0, 0, 0, 0, 0, 0}),
       0},
      {"huge length", Bytes({5, 1, 0, 1, 1, 0, 0, 0, 0x80, 0, 0, 0, 0}), 0},
      {"length that just fits",
       Bytes(
           {5, 1, 0, 1, 1, static_cast<int>(kSize - 14), 0, 0, 0, 0, 0, 0, 0}),
       kSize - 1},
      {"header without payload", Bytes({5, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
       13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> area(kSize, 0);
    memcpy(area.data(), c.head.data(), c.head.size());
    YRCLogBuffer buffer(area.data(), area.size(), true);
    EXPECT_EQ(c.expected_length, buffer.GetData().Length());
    YRCAutoBuffer out(128);
    buffer.Flush(out);
    // A header without payload counts as 13 bytes of data but flushes to nothing. The block that
    // just fits gives 255 + 1 = 256 bytes.
    if (c.expected_length > 13)
      EXPECT_EQ(c.expected_length + 1, out.Length());
    else
      EXPECT_EQ(nullptr, out.Ptr(0));
    // Whether or not a block was recognised, the area ends up zeroed, so a rejected header is not
    // met again by the next buffer.
    for (char ch : area)
      ASSERT_EQ(0, ch);
  }
}

}  // namespace
