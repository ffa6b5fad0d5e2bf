/*
 * Checks the MD5 functions against known digests, compared as lowercase hexadecimal text, and
 * checks that a zero byte does not end the input.
 */
#include "platform/ios/compat/md5.h"

#include <stdio.h>

#include <string>

#include "gtest/gtest.h"

namespace jov {
namespace compat {
namespace {

std::string Hex(const Md5Digest& digest) {
  std::string text;
  for (uint8_t byte : digest) {
    // Two digits and the terminating zero that snprintf writes; byte 10 gives "0a", so the text
    // keeps its leading zeros.
    char two[3];
    snprintf(two, sizeof(two), "%02x", byte);
    text += two;
  }
  return text;
}

// The test suite of RFC 1321.
TEST(Md5Test, KnownDigests) {
  const struct {
    const char* input;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901"
       "234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.digest, Hex(Md5(c.input))) << c.input;
}

TEST(Md5Test, ZeroBytesAreHashed) {
  // The explicit length keeps the embedded zero; without it the string would be just "a", the same
  // as the other input.
  const std::string with_zero("a\0b", 3);
  EXPECT_NE(Hex(Md5("a")), Hex(Md5(with_zero)));
  EXPECT_EQ(Hex(Md5(with_zero)), Hex(Md5(with_zero.data(), with_zero.size())));
}

}  // namespace
}  // namespace compat
}  // namespace jov
