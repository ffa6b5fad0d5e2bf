/*
 * Checks the exact text produced by StringFormat and by the two error text functions,
 * safe_strerror and safe_strerror_r. The formatting tests compare known outputs and a range of
 * lengths. The error tests also plant a value in errno and guard bytes behind the buffer, to show
 * that a call disturbs neither. Expected texts such as "(nil)" and "Success" follow glibc.
 */
#include "base/strings/string_format.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/safe_strerror.h"

namespace imbase {
namespace {

TEST(StringFormatTest, KnownTexts) {
  EXPECT_EQ(" (-2)", StringFormat(" (%d)", -2));
  EXPECT_EQ(" (61)", StringFormat(" (%d)", 61));
  EXPECT_EQ(" (-2147483648)", StringFormat(" (%d)", INT_MIN));
  // The field is padded to eight digits, so 0x1000 gets four leading zeros, while -1 has all 32
  // bits set and fills it.
  EXPECT_EQ(" (0x00001000)", StringFormat(" (0x%08x)", 0x1000));
  EXPECT_EQ(" (0xffffffff)", StringFormat(" (0x%08x)", -1));
  EXPECT_EQ("pc:0x1234",
            StringFormat("pc:%p", reinterpret_cast<const void*>(0x1234)));
  EXPECT_EQ("pc:(nil)",
            StringFormat("pc:%p", static_cast<const void*>(nullptr)));
  EXPECT_EQ("100%", StringFormat("%d%%", 100));
  EXPECT_EQ("", StringFormat(""));
  EXPECT_EQ("no arguments", StringFormat("no arguments"));
}

// The text has exactly the formatted length, with no terminator and no cut,
// at sizes around the usual fixed buffers.
TEST(StringFormatTest, ResultHasExactlyTheFormattedSize) {
  const size_t sizes[] = {0,   1,    15,   16,   255,   256,
                          257, 1023, 1024, 4096, 100000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    // The last character differs from the rest, so a text that lost or repeated its end would not
    // compare equal. Size 0 has no last character to change.
    std::string body(size, 'x');
    if (size > 0)
      body.back() = 'y';
    std::string result = StringFormat("[%s]", body.c_str());
    EXPECT_EQ(size + 2, result.size());
    EXPECT_EQ("[" + body + "]", result);
    EXPECT_EQ(size + 2, strlen(result.c_str()));
  }
  // A width of 301 leaves 300 spaces in front of the single digit.
  EXPECT_EQ(std::string(300, ' ') + "7", StringFormat("%301d", 7));
}

TEST(SafeStrerrorTest, KnownAndUnknownCodes) {
  struct Case {
    int error;
    const char* expected;
  } cases[] = {
      {0, "Success"},
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ETIMEDOUT, "Connection timed out"},
      {99999, "Unknown error 99999"},
      {-1, "Unknown error -1"},
      {INT_MIN, "Unknown error -2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // An arbitrary value that the call must leave in place, even for unknown codes.
    errno = 42;
    EXPECT_EQ(c.expected, safe_strerror(c.error));
    EXPECT_EQ(42, errno);
  }
}

// Whatever the buffer length, the text is cut to fit, always terminated, a
// prefix of the full text, and nothing past the buffer is touched.
TEST(SafeStrerrorTest, BufferIsAlwaysTerminated) {
  const int errors[] = {ENOENT, 99999, -1, INT_MIN};
  // The ENOENT text has 25 characters, so a length of 25 holds 24 of them and the terminator, one
  // short of the full text. A length of 1 leaves room for the terminator alone.
  const size_t lengths[] = {1, 2, 5, 8, 16, 25, 256};
  constexpr size_t kGuard = 16;
  for (int error : errors) {
    const std::string full = safe_strerror(error);
    for (size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << error << " in " << length);
      std::vector<char> buffer(length + kGuard, 'X');
      errno = 7;
      safe_strerror_r(error, buffer.data(), length);
      EXPECT_EQ(7, errno);
      const void* terminator = memchr(buffer.data(), '\0', length);
      // Stops the test here if there is no terminator, because the string built below reads up to
      // one.
      ASSERT_NE(nullptr, terminator);
      const std::string text(buffer.data());
      EXPECT_EQ(full.substr(0, text.size()), text);
      EXPECT_EQ(std::min(full.size(), length - 1), text.size());
      for (size_t i = length; i < buffer.size(); ++i)
        ASSERT_EQ('X', buffer[i]) << "written past the buffer at " << i;
    }
  }
}

// With length 0 not even a terminator may be written, and a null buffer is ignored although a
// length is given.
TEST(SafeStrerrorTest, NoBufferIsLeftAlone) {
  char untouched[4] = {'X', 'X', 'X', 'X'};
  safe_strerror_r(ENOENT, untouched, 0);
  EXPECT_EQ('X', untouched[0]);
  safe_strerror_r(ENOENT, nullptr, 16);
}

TEST(SafeStrerrorTest, ConcurrentCallsKeepTheirOwnText) {
  const int errors[] = {ENOENT, EACCES, 99999, EINTR};
  std::vector<std::thread> threads;
  for (int error : errors) {
    threads.emplace_back([error] {
      // Each thread compares against its own first result, so text from another thread's code, as
      // a shared buffer could produce, would show up as a mismatch.
      const std::string expected = safe_strerror(error);
      for (int i = 0; i < 500; ++i)
        ASSERT_EQ(expected, safe_strerror(error));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
}

}  // namespace
}  // namespace imbase
