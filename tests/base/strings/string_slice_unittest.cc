/*
 * Checks StringPiece, a view of characters it does not own, from construction through searching,
 * slicing, comparing and shortening to streaming. Most tests are tables whose rows hold an input
 * and its expected result, with SCOPED_TRACE naming the row that failed. Several compare data
 * pointers as well as text, to show that a view shares its source's storage. In searches npos as a
 * result means that nothing was found; as a count or a backward start it means as far as the text
 * goes.
 */
#include "base/strings/string_slice.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace imbase {
namespace {

constexpr size_t npos = StringPiece::npos;

TEST(StringPieceTest, Construction) {
  const char* null_text = nullptr;
  // A null C string gives an empty view, and the searches below report npos on it.
  StringPiece from_null(null_text);
  EXPECT_TRUE(from_null.empty());
  EXPECT_EQ(0u, from_null.size());
  EXPECT_EQ(npos, from_null.find('a'));
  EXPECT_EQ(npos, from_null.rfind('a'));
  EXPECT_EQ("", from_null.as_string());

  StringPiece default_piece;
  EXPECT_TRUE(default_piece.empty());
  EXPECT_EQ(default_piece.begin(), default_piece.end());

  const char* c_text = "hello";
  StringPiece from_c(c_text);
  EXPECT_EQ(c_text, from_c.data());
  EXPECT_EQ(5u, from_c.size());
  EXPECT_EQ(5u, from_c.length());

  // A text keeps its embedded terminators; the view does not stop at them.
  const std::string with_nul("a\0b", 3);
  StringPiece from_string(with_nul);
  EXPECT_EQ(with_nul.data(), from_string.data());
  EXPECT_EQ(3u, from_string.size());
  EXPECT_EQ('b', from_string[2]);

  // A view made from a pointer and a length has no terminator of its own: the byte after "ell" is
  // still 'o', so readers must go by size().
  StringPiece from_pointer(c_text + 1, 3);
  EXPECT_EQ("ell", from_pointer.as_string());
  EXPECT_EQ("ell", static_cast<std::string>(from_pointer));
  EXPECT_EQ(std::string("ell"),
            std::string(from_pointer.begin(), from_pointer.end()));
}

// The character at pos is part of the search: in "abcabc", 'b' is found at 1 from position 1 and
// at 4 from position 2. A start at or past the length, npos included, finds nothing.
TEST(StringPieceTest, Find) {
  struct Case {
    const char* text;
    char c;
    size_t pos;
    size_t expected;
  } cases[] = {
      {"abcabc", 'b', 0, 1},    {"abcabc", 'b', 1, 1},
      {"abcabc", 'b', 2, 4},    {"abcabc", 'c', 5, 5},
      {"abcabc", 'b', 6, npos}, {"abcabc", 'b', npos, npos},
      {"abcabc", 'z', 0, npos}, {"", 'a', 0, npos},
      {"a", 'a', 0, 0},         {"\xff\x01", '\xff', 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.c << " " << c.pos);
    EXPECT_EQ(c.expected, StringPiece(c.text).find(c.c, c.pos));
  }
  EXPECT_EQ(1u, StringPiece("abc").find('b'));
}

// Here pos is the last index looked at, and it is cut down to the final character if it lies
// beyond. In "a/b/c" position 3 gives 3, position 2 gives 1, and position 0 sees only 'a'. An
// empty text gives npos for any start.
TEST(StringPieceTest, ReverseFind) {
  struct Case {
    const char* text;
    char c;
    size_t pos;
    size_t expected;
  } cases[] = {
      {"a/b/c", '/', npos, 3}, {"a/b/c", '/', 3, 3},     {"a/b/c", '/', 2, 1},
      {"a/b/c", '/', 0, npos}, {"/", '/', 0, 0},         {"/", '/', npos, 0},
      {"abc", 'a', 100, 0},    {"abc", 'z', npos, npos}, {"", '/', npos, npos},
      {"", '/', 0, npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.c << " " << c.pos);
    EXPECT_EQ(c.expected, StringPiece(c.text).rfind(c.c, c.pos));
  }
  EXPECT_EQ(3u, StringPiece("a/b/c").rfind('/'));
}

// Looks backwards from pos for a character that is in the set, whatever the set's order; an empty
// set matches nothing. Two literals in the table are split because a 'b' right after a hex escape
// would be read as another hex digit.
TEST(StringPieceTest, FindLastOf) {
  struct Case {
    const char* text;
    const char* set;
    size_t pos;
    size_t expected;
  } cases[] = {
      {"a\\b/c", "\\/", npos, 3},
      {"a\\b/c", "\\/", 2, 1},
      {"a\\b/c", "/\\", 0, npos},
      {"dir/sub\\name", "\\/", npos, 7},
      {"abc", "xyz", npos, npos},
      {"abc", "", npos, npos},
      {"", "\\/", npos, npos},
      {"abc", "a", npos, 0},
      {"abc", "c", 1, npos},
      {"abc", "cb", 100, 2},
      // Byte values above 127 index the table as unsigned.
      {"a\xff"
       "b",
       "\xff\x80", npos, 1},
      {"a\x80"
       "b",
       "\xff", npos, npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.text << " [" << c.set << "] " << c.pos);
    EXPECT_EQ(c.expected, StringPiece(c.text).find_last_of(c.set, c.pos));
  }
  EXPECT_EQ(3u, StringPiece("a\\b/c").find_last_of("\\/"));
}

// Both arguments are clamped to the text of length 4: position 10 gives an empty view at offset 4,
// and 100 characters from position 1 give the three that are left. With npos for both, the sum of
// position and count must not wrap around.
TEST(StringPieceTest, Substr) {
  const char* text = "abcd";
  StringPiece piece(text);
  struct Case {
    size_t pos;
    size_t n;
    const char* expected;
    // Where the result must start within the original text, checked even for empty results.
    size_t expected_offset;
  } cases[] = {
      {10, 5, "", 4}, {1, 100, "bcd", 1},  {0, npos, "abcd", 0},
      {4, 1, "", 4},  {1, 2, "bc", 1},     {3, npos, "d", 3},
      {0, 0, "", 0},  {npos, npos, "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << " " << c.n);
    StringPiece sub = piece.substr(c.pos, c.n);
    EXPECT_EQ(c.expected, sub.as_string());
    // The result views the same characters; nothing is copied.
    EXPECT_EQ(text + c.expected_offset, sub.data());
  }
  EXPECT_EQ("cd", piece.substr(2).as_string());
}

TEST(StringPieceTest, CompareAndEquality) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "abcd", -1},
      {"abcd", "abc", 1},
      {"abd", "abc", 1},
      {"abc", "abd", -1},
      {"abc", "abc", 0},
      {"", "", 0},
      {"", "a", -1},
      {"a", "", 1},
      // Bytes compare as unsigned values.
      {"\xff", "a", 1},
      {"a", "\x80", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.a << "] vs [" << c.b << "]");
    const int result = StringPiece(c.a).compare(StringPiece(c.b));
    // Reduces the result to -1, 0 or 1, since the table fixes only the sign.
    EXPECT_EQ(c.sign, (result > 0) - (result < 0));
    // The operators are held to the same expected sign, so they cannot disagree with compare().
    EXPECT_EQ(c.sign == 0, StringPiece(c.a) == StringPiece(c.b));
    EXPECT_EQ(c.sign != 0, StringPiece(c.a) != StringPiece(c.b));
    EXPECT_EQ(c.sign < 0, StringPiece(c.a) < StringPiece(c.b));
  }
  // A prefix compares exactly -1 and a longer text exactly 1.
  EXPECT_EQ(-1, StringPiece("abc").compare("abcd"));
  EXPECT_EQ(1, StringPiece("abcd").compare("abc"));
  // Equal bytes in different storage are equal; a null view equals "".
  const std::string copy = "abc";
  // The std::string has storage of its own, so equality has to come from the bytes and not from
  // the pointers.
  EXPECT_TRUE(StringPiece(copy) == StringPiece("abc"));
  EXPECT_TRUE(StringPiece() == StringPiece(""));
  // Different lengths with an equal prefix are never equal.
  EXPECT_FALSE(StringPiece("ab\0", 3) == StringPiece("ab"));
}

// The empty suffix matches any text, including an empty one. A suffix longer than the text must be
// turned down before any offset is computed: 2 minus 3 would wrap around as size_t.
TEST(StringPieceTest, EndsWith) {
  struct Case {
    const char* text;
    const char* suffix;
    bool expected;
  } cases[] = {
      {"abc", "bc", true}, {"abc", "abc", true},     {"abc", "", true},
      {"", "", true},      {"bc", "abc", false},     {"abc", "ab", false},
      {"", "a", false},    {"name.cc", ".cc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.suffix);
    EXPECT_EQ(c.expected, StringPiece(c.text).ends_with(c.suffix));
  }
}

TEST(StringPieceTest, ShorteningAndAppending) {
  StringPiece piece("abcdef");
  piece.remove_prefix(2);
  EXPECT_EQ("cdef", piece.as_string());
  piece.remove_suffix(1);
  EXPECT_EQ("cde", piece.as_string());
  // Removing exactly the remaining three characters is allowed and leaves an empty view; one more
  // would fail a check.
  piece.remove_prefix(3);
  EXPECT_TRUE(piece.empty());
  piece.remove_suffix(0);
  EXPECT_TRUE(piece.empty());

  std::string target = "x";
  StringPiece("yz").AppendToString(&target);
  EXPECT_EQ("xyz", target);
  // Empty views append nothing, even when their data pointer is null.
  StringPiece().AppendToString(&target);
  StringPiece(nullptr, 0).AppendToString(&target);
  EXPECT_EQ("xyz", target);
}

TEST(StringPieceTest, StreamWritesTheBytesAsTheyAre) {
  std::ostringstream os;
  // The stream gets size() bytes from each view: three with the embedded terminator, none, then
  // only the first two of "xyz", five in total.
  os << StringPiece("a\0b", 3) << StringPiece() << StringPiece("xyz", 2);
  EXPECT_EQ(std::string("a\0bxy", 5), os.str());
}

// An index equal to the length is already out of range, while a removal may go up to the length:
// for "abc", index 3 fails but removal fails only from 4. Each statement dies in its own child
// process, so piece is still "abc" for the next one.
TEST(StringPieceDeathTest, IndexAndLengthChecks) {
  StringPiece piece("abc");
  EXPECT_DEATH((void)piece[3], "Check failed: i < length_\\. ");
  EXPECT_DEATH((void)StringPiece()[0], "Check failed: i < length_\\. ");
  EXPECT_DEATH(piece.remove_prefix(4), "Check failed: n <= length_\\. ");
  EXPECT_DEATH(piece.remove_suffix(4), "Check failed: n <= length_\\. ");
}

}  // namespace
}  // namespace imbase
