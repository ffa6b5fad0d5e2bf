/*
 * Tests the random and sequence number generators and the clock helpers with GoogleTest. The
 * generator tests build local instances from fixed seeds or start values, so their streams can be
 * repeated, and use the process-wide instances only for identity and relative checks. Threaded
 * tests let workers fill separate vectors, join them, and then compare the merged values with what
 * one thread would have produced. The entropy source and the sync time difference are process-wide
 * state, so tests that change them put them back before the next test runs.
 */
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/basic/qep/qep.h"
#include "core/basic/random_generator.h"
#include "core/basic/sequence_generator.h"
#include "core/basic/time_helper.h"

namespace im {
namespace basic {
namespace {

TEST(RandomGeneratorTest, ProcessInstance) {
  RandomGenerator* generator = RandomGenerator::GetInstance();
  EXPECT_EQ(generator, RandomGenerator::GetInstance());
  for (int i = 0; i < 1000; ++i)
    EXPECT_NE(0u, generator->Generate());
}

TEST(RandomGeneratorTest, NeverZeroWhateverTheSeed) {
  // Seeds of 0 and of the engine's modulus both become 1.
  for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{2147483647},
                        uint64_t{0xFFFFFFFF}, uint64_t{0x1234567800000000}}) {
    // The last seed has only zeros in its low 32 bits, so it exercises the same replacement as
    // seed 0 although the 64-bit value is not zero.
    RandomGenerator generator(seed);
    for (int i = 0; i < 10000; ++i)
      ASSERT_NE(0u, generator.Generate()) << "seed " << seed;
  }
}

TEST(RandomGeneratorTest, SeedChoosesTheStream) {
  // Only the low 32 bits of the seed count, and 0 stands for 1.
  RandomGenerator a(0x100000005ull);
  RandomGenerator b(5);
  RandomGenerator zero(0);
  RandomGenerator one(1);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(a.Generate(), b.Generate());
    EXPECT_EQ(zero.Generate(), one.Generate());
  }
  RandomGenerator c(6);
  RandomGenerator d(7);
  std::vector<uint32_t> from_c;
  std::vector<uint32_t> from_d;
  for (int i = 0; i < 20; ++i) {
    from_c.push_back(c.Generate());
    from_d.push_back(d.Generate());
  }
  // Whole streams are compared, so a chance match at one position does not fail the test.
  EXPECT_NE(from_c, from_d);
}

TEST(RandomGeneratorTest, SpreadsOverTheWholeRange) {
  RandomGenerator generator(12345);
  // Both extremes start at the opposite end of the range, so the first draw replaces them.
  uint32_t low = 0xFFFFFFFF;
  uint32_t high = 0;
  for (int i = 0; i < 10000; ++i) {
    const uint32_t value = generator.Generate();
    low = std::min(low, value);
    high = std::max(high, value);
  }
  // The bounds are the lowest and highest sixteenth of the 32-bit range. An engine whose raw
  // output stopped below 2^31 would fail the second check.
  EXPECT_LT(low, 0x10000000u);
  EXPECT_GT(high, 0xF0000000u);
}

TEST(RandomGeneratorTest, ConcurrentDrawsKeepTheStream) {
  // Draws from several threads must not corrupt the engine: together they
  // yield exactly the values one thread would have drawn, in some order.
  constexpr int kThreads = 8;
  constexpr int kDraws = 2000;
  RandomGenerator reference(99);
  // A multiset keeps repeats: a value drawn twice by the reference must also turn up twice in the
  // threads' results.
  std::multiset<uint32_t> expected;
  for (int i = 0; i < kThreads * kDraws; ++i)
    expected.insert(reference.Generate());

  RandomGenerator shared(99);
  // The outer vector gets its full size before any thread starts and each thread appends only to
  // its own element, so the generator is the only contended object.
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared, &drawn, t] {
      for (int i = 0; i < kDraws; ++i)
        drawn[t].push_back(shared.Generate());
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::multiset<uint32_t> got;
  for (const auto& values : drawn)
    got.insert(values.begin(), values.end());
  EXPECT_EQ(expected, got);
}

// The process-wide generator's values come from the system's entropy, not
// from the clock: with the entropy source replaced by fixed bytes, two
// generators made at different times draw the same stream, and other bytes
// give another stream.
class EntropySeededRandomGeneratorTest : public testing::Test {
 protected:
  // Runs even when an assertion has failed, so fixed bytes never leak into later tests.
  void TearDown() override { QEP::SetEntropySourceForTesting(nullptr); }

  static int Fill(unsigned char* out, size_t length, unsigned char byte) {
    memset(out, byte, length);
    return 0;
  }
  static int EntropyA(void*, unsigned char* out, size_t length) {
    return Fill(out, length, 0xA5);
  }
  static int EntropyB(void*, unsigned char* out, size_t length) {
    return Fill(out, length, 0x5A);
  }
  static int NoEntropy(void*, unsigned char*, size_t) {
    return -0x003C;  // The collector's "no sources" code.
  }

  // Installs the source before creating the generator, so that seeding uses it. The source stays
  // installed until the next Draw or TearDown.
  static std::vector<uint32_t> Draw(QEP::EntropySource source) {
    QEP::SetEntropySourceForTesting(source);
    std::unique_ptr<RandomGenerator> generator =
        RandomGenerator::CreateEntropySeeded();
    std::vector<uint32_t> values;
    for (int i = 0; i < 50; ++i)
      values.push_back(generator->Generate());
    return values;
  }
};

TEST_F(EntropySeededRandomGeneratorTest, TheStreamFollowsTheEntropy) {
  const std::vector<uint32_t> first = Draw(&EntropyA);
  EXPECT_EQ(first, Draw(&EntropyA));
  EXPECT_NE(first, Draw(&EntropyB));
  EXPECT_EQ(std::count(first.begin(), first.end(), 0u), 0);
  // More than 45 distinct values among 50 draws leaves room for at most four repeats, but rejects
  // a stuck or short-cycled stream.
  EXPECT_GT(std::set<uint32_t>(first.begin(), first.end()).size(), 45u);
}

// A failing source must still yield a usable generator, since Draw calls Generate on whatever it
// gets back.
TEST_F(EntropySeededRandomGeneratorTest, NoEntropyStillDrawsNonZero) {
  for (uint32_t value : Draw(&NoEntropy))
    EXPECT_NE(0u, value);
}

TEST(SequenceGeneratorTest, ConsecutiveValues) {
  SequenceGenerator* generator = SequenceGenerator::GetInstance();
  EXPECT_EQ(generator, SequenceGenerator::GetInstance());
  // The shared instance may already have been used, so only the step between two calls is checked.
  // If first is 0xFFFFFFFF, the expected next value is 0.
  const uint32_t first = generator->Generate();
  EXPECT_EQ(static_cast<uint32_t>(first + 1), generator->Generate());
}

TEST(SequenceGeneratorTest, StartsAfterItsStartValue) {
  SequenceGenerator generator(41);
  EXPECT_EQ(42u, generator.Generate());
  EXPECT_EQ(43u, generator.Generate());
}

TEST(SequenceGeneratorTest, WrapsFromMaxToZero) {
  SequenceGenerator generator(0xFFFFFFFEu);
  EXPECT_EQ(0xFFFFFFFFu, generator.Generate());
  EXPECT_EQ(0u, generator.Generate());
  EXPECT_EQ(1u, generator.Generate());
}

TEST(SequenceGeneratorTest, ConcurrentCallersGetDistinctValues) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 1000;
  SequenceGenerator generator(100);
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&generator, &got, t] {
      for (int i = 0; i < kCalls; ++i)
        got[t].push_back(generator.Generate());
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::set<uint32_t> all;
  for (const auto& values : got)
    all.insert(values.begin(), values.end());
  // The set collapses duplicates, so a lost update makes it smaller than 8000. With that size, a
  // minimum of 101 and a maximum of 8100 also prove that no value was skipped.
  EXPECT_EQ(static_cast<size_t>(kThreads * kCalls), all.size());
  EXPECT_EQ(101u, *all.begin());
  EXPECT_EQ(100u + kThreads * kCalls, *all.rbegin());
}

// ---------------------------------------------------------------------------
// Time helpers.

TEST(TimeHelperTest, TickCountSpan) {
  const uint64_t start = time::GetTickCount();
  const uint64_t span = time::GetTickCountSpan(start);
  EXPECT_LE(span, time::GetTickCount() - start);
  // A start in the future wraps: the span is the distance modulo 2^64.
  const uint64_t now = time::GetTickCount();
  // If e ticks pass between the two calls, the span is e - 1000 modulo 2^64. With e = 0 that is
  // the maximum minus 999, the lower bound below, which holds while e stays under 1000.
  const uint64_t wrapped = time::GetTickCountSpan(now + 1000);
  EXPECT_GE(wrapped, std::numeric_limits<uint64_t>::max() - 999);
}

TEST(TimeHelperTest, UTCTimeIsMilliseconds) {
  // Some day after 2020-01-01 and before 2200-01-01, in milliseconds.
  const uint64_t now = time::GetUTCTime();
  EXPECT_GT(now, 1577836800000ull);
  EXPECT_LT(now, 7258118400000ull);
}

TEST(TimeHelperTest, SyncTimeCorrection) {
  // Without a difference the corrected time is the local time.
  time::SetSyncTimeDiff(0);
  uint64_t before = time::GetUTCTime();
  uint64_t synced = time::GetSyncTimeInMS();
  uint64_t after = time::GetUTCTime();
  EXPECT_LE(before, synced);
  EXPECT_LE(synced, after);

  struct Case {
    int64_t diff_seconds;
  } const cases[] = {{-30}, {30}, {86400}, {-1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diff_seconds);
    time::SetSyncTimeDiff(c.diff_seconds);
    // The corrected readings are taken between two plain ones, so they must lie in that window
    // moved by the difference, however long the calls take.
    before = time::GetUTCTime();
    synced = time::GetSyncTimeInMS();
    const uint64_t synced_seconds = time::GetSyncTime();
    after = time::GetUTCTime();
    // Signed arithmetic lets the shift be negative: -30 seconds gives -30000 ms.
    const int64_t shift_ms = c.diff_seconds * 1000;
    EXPECT_LE(static_cast<int64_t>(before) + shift_ms,
              static_cast<int64_t>(synced));
    EXPECT_LE(static_cast<int64_t>(synced),
              static_cast<int64_t>(after) + shift_ms);
    // The shift is a whole number of seconds, so dividing by 1000 before adding it gives the same
    // result as dividing afterwards.
    EXPECT_LE(static_cast<int64_t>(before / 1000) + c.diff_seconds,
              static_cast<int64_t>(synced_seconds));
    EXPECT_LE(static_cast<int64_t>(synced_seconds),
              static_cast<int64_t>(after / 1000) + c.diff_seconds);
  }
  time::SetSyncTimeDiff(0);
}

TEST(TimeHelperTest, DifferenceReadFromOtherThreads) {
  // One writer, several readers: every reader sees one of the written
  // differences, never a torn value.
  constexpr int64_t kA = -30;
  // The two values differ in both 32-bit halves: the upper half of -30 is all ones, that of
  // 1000000 all zeros. A mix of halves would therefore match neither.
  constexpr int64_t kB = 1000000;
  // Set before the readers start, so they cannot observe a difference left from elsewhere.
  time::SetSyncTimeDiff(kA);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const int64_t before = static_cast<int64_t>(time::GetUTCTime() / 1000);
        const int64_t synced = static_cast<int64_t>(time::GetSyncTime());
        const int64_t after = static_cast<int64_t>(time::GetUTCTime() / 1000);
        auto matches = [&](int64_t diff) {
          return before + diff <= synced && synced <= after + diff;
        };
        if (!matches(kA) && !matches(kB))
          bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i)
    time::SetSyncTimeDiff(i % 2 ? kA : kB);
  stop.store(true);
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(0, bad.load());
  // Reset only after the joins: a reader still running would see 0, which matches neither value,
  // and count it as bad.
  time::SetSyncTimeDiff(0);
}

}  // namespace
}  // namespace basic
}  // namespace im
