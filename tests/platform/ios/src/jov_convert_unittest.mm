#import "platform/ios/src/jov_convert.h"

#import <Foundation/Foundation.h>

#include <string>

#include "gtest/gtest.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using JOVConvertTest = testing::ObjCTest;

NSString* LoneSurrogateInMutableString() {
  NSString* emoji = [NSString stringWithUTF8String:"\xf0\x9f\x98\x80"];
  NSMutableString* text = [NSMutableString stringWithString:@"x"];
  [text appendString:[emoji substringToIndex:1]];
  return text;
}

// ---- Text ----

TEST_F(JOVConvertTest, CoreTextToString) {
  const struct {
    const char* label;
    std::string text;
    NSString* expected;  // nil: no string.
  } kCases[] = {
      {"empty", std::string(), nil},
      {"ascii", "hello", @"hello"},
      {"two-byte", "caf\xc3\xa9", [NSString stringWithFormat:@"caf%C", 0xe9]},
      {"four-byte", "\xf0\x9f\x98\x80",
       [NSString stringWithFormat:@"%C%C", 0xd83d, 0xde00]},
      {"cut at the first zero byte", std::string("ab\0cd", 5), @"ab"},
      {"zero byte first", std::string("\0ab", 3), @""},
      {"invalid byte", "ok\xff", nil},
      {"truncated sequence", "\xe2\x82", nil},
      {"overlong encoding", "\xc0\xaf", nil},
      {"encoded surrogate", "\xed\xa0\x80", nil},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", nil},
  };
  for (const auto& c : kCases)
    EXPECT_NSEQ(c.expected, [JOVConvert convertToOCString:&c.text]) << c.label;
  EXPECT_EQ(nil, [JOVConvert convertToOCString:nullptr]);
}

TEST_F(JOVConvertTest, StringToCoreText) {
  unichar lone_high = 0xd800;
  NSString* emoji = [NSString stringWithUTF8String:"a\xf0\x9f\x98\x80"];
  const struct {
    const char* label;
    NSString* text;
    std::string expected;
  } kCases[] = {
      {"nil", nil, std::string()},
      {"empty", @"", std::string()},
      {"ascii", @"hello", "hello"},
      {"non-ascii", [NSString stringWithFormat:@"caf%C", 0xe9], "caf\xc3\xa9"},
      {"surrogate pair", emoji, "a\xf0\x9f\x98\x80"},
      {"cut at the first zero character",
       [NSString stringWithFormat:@"ab%Ccd", 0], "ab"},
      // A pair cut in half, as a cut to a length in UTF-16 units leaves it:
      // no UTF-8 form (GNUstep raises), so nothing.
      {"lone high surrogate at the end", [emoji substringToIndex:2],
       std::string()},
      {"lone low surrogate first", [emoji substringFromIndex:2], std::string()},
      {"lone surrogate in a mutable string", LoneSurrogateInMutableString(),
       std::string()},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.expected, [JOVConvert convertToNativeString:c.text]) << c.label;
  // GNUstep refuses to make a string of a lone surrogate at all.
  EXPECT_EQ(std::string(),
            [JOVConvert
                convertToNativeString:[NSString stringWithCharacters:&lone_high
                                                              length:1]]);
}

TEST_F(JOVConvertTest, TextRoundTrips) {
  for (const std::string& text :
       {std::string("plain"), std::string("\xe4\xbd\xa0\xe5\xa5\xbd"),
        std::string("mixed \xf0\x9f\x98\x80 text")}) {
    EXPECT_EQ(text,
              [JOVConvert
                  convertToNativeString:[JOVConvert convertToOCString:&text]]);
  }
}

// ---- Bytes ----

TEST_F(JOVConvertTest, BytesKeepEveryByte) {
  const std::string empty;
  NSData* none = [JOVConvert convertToOCData:&empty];
  ASSERT_NE(nil, none);
  EXPECT_EQ(0u, [none length]);
  ASSERT_NE(nil, [JOVConvert convertToOCData:nullptr]);

  const std::string bytes("\x00\x01\xff\x00z", 5);
  NSData* data = [JOVConvert convertToOCData:&bytes];
  ASSERT_EQ(5u, [data length]);
  EXPECT_EQ(0, memcmp("\x00\x01\xff\x00z", [data bytes], 5));

  EXPECT_EQ(bytes, [JOVConvert convertToNativeData:data]);
  EXPECT_EQ(std::string(), [JOVConvert convertToNativeData:nil]);
  EXPECT_EQ(std::string(), [JOVConvert convertToNativeData:[NSData data]]);
}

// ---- Numbers ----

TEST_F(JOVConvertTest, ElementTypes) {
  for (int32_t type = 1; type <= 10; ++type) {
    EXPECT_EQ(
        type,
        [JOVConvert convertToOCElementType:static_cast<im::ElementType>(type)]);
    EXPECT_EQ(static_cast<im::ElementType>(type),
              [JOVConvert convertToNativeElementType:type]);
  }
  // Group system, friendship change, friend information change,
  // conversation system, group mention, user receive option, and values no
  // element has.
  for (int32_t type : {0, 11, 15, 16, 17, 18, 19, 20, 21, -1}) {
    EXPECT_EQ(0, [JOVConvert
                     convertToOCElementType:static_cast<im::ElementType>(type)])
        << type;
    EXPECT_EQ(im::ElementType{}, [JOVConvert convertToNativeElementType:type])
        << type;
  }
}

TEST_F(JOVConvertTest, LogLevels) {
  const struct {
    NSInteger level;
    im::LogLevel expected;
  } kCases[] = {
      {0, im::LogLevel::kNone},  {1, im::LogLevel::kNone},
      {2, im::LogLevel::kNone},  {3, im::LogLevel::kDebug},
      {4, im::LogLevel::kInfo},  {5, im::LogLevel::kWarn},
      {6, im::LogLevel::kError}, {7, im::LogLevel::kNone},
      {-1, im::LogLevel::kNone}, {100, im::LogLevel::kNone},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, [JOVConvert convertToNativeLogLevel:c.level])
        << c.level;
  }
}

TEST_F(JOVConvertTest, LoginStates) {
  const struct {
    int32_t status;
    NSInteger expected;
  } kCases[] = {
      {1, 1}, {2, 2}, {3, 3}, {4, 3}, {0, 3}, {5, 3}, {-1, 3},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.expected, [JOVConvert convertToOCLoginStatus:c.status])
        << c.status;
}

}  // namespace
}  // namespace jov
