/*
 * Checks how Location keeps a call site and turns it into text. With a function and a file name
 * ToString() gives function@file:line, and without a file name it falls back to the program
 * counter.
 */
#include "base/location.h"

#include <string.h>

#include <gtest/gtest.h>

namespace imbase {
namespace {

TEST(LocationTest, DefaultHasNoSourceInfoAndPrintsProgramCounter) {
  Location location;
  EXPECT_FALSE(location.has_source_info());
  EXPECT_EQ(-1, location.line_number());
  EXPECT_EQ(nullptr, location.program_counter());
  char expected[64];
  // The expected text is made with %p as well, since the C library decides how a null pointer
  // looks.
  snprintf(expected, sizeof(expected), "pc:%p", static_cast<const void*>(nullptr));
  EXPECT_EQ(expected, location.ToString());
}

TEST(LocationTest, FunctionWithoutFileHasNoSourceInfo) {
  int marker = 0;
  Location location("Run", nullptr, 12, &marker);
  EXPECT_FALSE(location.has_source_info());
  char expected[64];
  snprintf(expected, sizeof(expected), "pc:%p", static_cast<const void*>(&marker));
  EXPECT_EQ(expected, location.ToString());
}

TEST(LocationTest, ToStringWithSourceInfo) {
  struct Case {
    int line;
    const char* expected;
  } cases[] = {
      {42, "StopSoon@thread.cc:42"},
      {0, "StopSoon@thread.cc:0"},
      {-1, "StopSoon@thread.cc:-1"},
  };
  for (const auto& c : cases) {
    Location location("StopSoon", "thread.cc", c.line, nullptr);
    EXPECT_TRUE(location.has_source_info());
    EXPECT_EQ(c.expected, location.ToString());
  }
}

TEST(LocationTest, CreateFromHereRecordsTheCallSite) {
  Location a = Location::CreateFromHere("F", "f.cc", 1);
  // The text arguments equal those of the call above, so only the program counter can tell the two
  // sites apart.
  Location b = Location::CreateFromHere("F", "f.cc", 1);
  EXPECT_NE(nullptr, a.program_counter());
  EXPECT_NE(a.program_counter(), b.program_counter());
  Location here = FROM_HERE;
  // gtest places the body of a test in a method called TestBody.
  EXPECT_STREQ("TestBody", here.function_name());
  EXPECT_NE(nullptr, strstr(here.file_name(), "location_unittest.cc"));
}

TEST(LocationTest, CopyKeepsTheTextPointers) {
  static const char kFunction[] = "Post";
  static const char kFile[] = "runner.cc";
  Location original(kFunction, kFile, 7, nullptr);
  Location copy(original);
  // EXPECT_EQ compares these as addresses, so a copy of the text would fail.
  EXPECT_EQ(kFunction, copy.function_name());
  EXPECT_EQ(kFile, copy.file_name());
}

}  // namespace
}  // namespace imbase
