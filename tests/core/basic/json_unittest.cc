/*
 * Checks the JSON reader and the Value type it produces. Text goes into Deserialize, which returns
 * an object or array, or a null value when the input is refused, so a failed parse is recognised
 * by its type. The tests then read members and elements through the To... views, which give zero
 * or an empty result for a kind that lacks them. Several cases pin down lenient behaviour that
 * callers can meet, such as trimmed strings, dropped array nulls and blanks inside numbers.
 */
#include "core/basic/json/json.h"

#include <stdint.h>

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace json {
namespace {

// The member |key| of the object |text| parses to.
Value Member(const std::string& text, const std::string& key) {
  // The checks are EXPECT because gtest's ASSERT macros need a function returning void. After a
  // failed check the function goes on, and a missing key gives the null value that operator[]
  // inserts.
  Value root = Deserialize(text);
  EXPECT_EQ(ObjectVal, root.GetType()) << text;
  Object object = root.ToObject();
  EXPECT_TRUE(object.HasKey(key)) << text;
  return object[key];
}

TEST(JsonTest, UploadAnswer) {
  Value root = Deserialize(
      "{\"code\":0,\"error\":\"\",\"format\":\"png\",\"width\":\"120\","
      "\"height\":\"80\"}");
  ASSERT_EQ(ObjectVal, root.GetType());
  Object object = root.ToObject();
  EXPECT_EQ(IntVal, object["code"].GetType());
  EXPECT_EQ(0, object["code"].ToInt());
  EXPECT_EQ("png", object["format"].ToString());
  // Numbers sent in quotes stay strings; the reader does not convert them.
  EXPECT_EQ("120", object["width"].ToString());
  EXPECT_EQ("80", object["height"].ToString());
  EXPECT_EQ("", object["error"].ToString());
  EXPECT_TRUE(object.HasKey("error"));
  // This has to come before the operator[] below, which creates the member it looks up.
  EXPECT_FALSE(object.HasKey("missing"));
  // Member access inserts a null member.
  EXPECT_EQ(NULLVal, object["missing"].GetType());
  EXPECT_TRUE(object.HasKey("missing"));
}

TEST(JsonTest, ArrayDropsNullsAndEmptyElements) {
  Value root = Deserialize("  [1, null, 2]  ");
  ASSERT_EQ(ArrayVal, root.GetType());
  Array array = root.ToArray();
  // The null takes no slot, so the element written third is found at index 1. Positions in the
  // text and in the Array can therefore differ.
  ASSERT_EQ(2u, array.size());
  EXPECT_EQ(1, array[0].ToInt());
  EXPECT_EQ(2, array[1].ToInt());

  // Empty places are dropped too, including the one after a closing comma. Objects are stricter:
  // {"a":1,} is among the malformed inputs below.
  Array sparse = Deserialize("[1,,2,]").ToArray();
  EXPECT_EQ(2u, sparse.size());
  EXPECT_EQ(ArrayVal, Deserialize("[]").GetType());
  EXPECT_EQ(0u, Deserialize("[ ]").ToArray().size());
  EXPECT_EQ(ObjectVal, Deserialize("{}").GetType());
}

TEST(JsonTest, Scalars) {
  // int_view is what ToInt returns whatever the type: 0 for a bool, even a true one, and a double
  // cut toward zero, so -2.5 reads as -2. The text 1 2 becomes 12 because the blank inside the
  // number is dropped.
  struct Case {
    const char* value;
    ValueType type;
    int int_view;
  } const cases[] = {
      {"TRUE", BoolVal, 0},
      {"false", BoolVal, 0},
      {"FaLsE", BoolVal, 0},
      {"1 2", IntVal, 12},
      {"-17", IntVal, -17},
      {"null", NULLVal, 0},
      {"NULL", NULLVal, 0},
      {"1e3", DoubleVal, 1000},
      {"2.5", DoubleVal, 2},
      {"-2.5", DoubleVal, -2},
      {"1E2", DoubleVal, 100},
      {"2147483647", IntVal, 2147483647},
      {"-2147483648", IntVal, std::numeric_limits<int>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Value value = Member(std::string("{\"v\":") + c.value + "}", "v");
    EXPECT_EQ(c.type, value.GetType());
    EXPECT_EQ(c.int_view, value.ToInt());
  }
  EXPECT_TRUE(Member("{\"v\":TRUE}", "v").ToBool());
  EXPECT_FALSE(Member("{\"v\":false}", "v").ToBool());
  EXPECT_DOUBLE_EQ(1000.0, Member("{\"v\":1e3}", "v").ToDouble());
}

TEST(JsonTest, IntegersBeyond32Bits) {
  // Above the signed 32-bit range: unsigned 64-bit, int view the low bits.
  Value big = Member("{\"v\":4294967298}", "v");
  EXPECT_EQ(ULongVal, big.GetType());
  // 4294967298 is 2^32 + 2: the 64-bit view keeps it whole, while the int view keeps the low 32
  // bits and reads 2.
  EXPECT_EQ(4294967298ull, big.ToUInt64());
  EXPECT_EQ(2, big.ToInt());

  Value above_int = Member("{\"v\":2147483648}", "v");
  EXPECT_EQ(ULongVal, above_int.GetType());
  // 2147483648 is 0x80000000, which as a signed 32-bit pattern is the smallest int.
  EXPECT_EQ(std::numeric_limits<int>::min(), above_int.ToInt());

  // Below it: the two's-complement bits.
  Value negative = Member("{\"v\":-4294967296}", "v");
  EXPECT_EQ(ULongVal, negative.GetType());
  EXPECT_EQ(static_cast<uint64_t>(int64_t{-4294967296}), negative.ToUInt64());

  // Past the signed 64-bit range, up to the unsigned maximum.
  Value max = Member("{\"v\":18446744073709551615}", "v");
  EXPECT_EQ(ULongVal, max.GetType());
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), max.ToUInt64());
  // One past the unsigned maximum refuses the whole document, not just this member; hence the
  // check on the root.
  EXPECT_EQ(NULLVal, Deserialize("{\"v\":18446744073709551616}").GetType());
}

TEST(JsonTest, Strings) {
  // Escapes, and the trimming of every string.
  struct Case {
    const char* json_string;  // As written between the quotes.
    // Four hex digits become UTF-8, and a surrogate pair is joined first: D83D and DE00 give
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate becomes U+FFFD, the bytes EF BF
    // BD. With too few digits the backslash and the u vanish, and the characters after them stay
    // as text.
    std::string expected;
  } const cases[] = {
      {" x ", "x"},
      {"a\\\"b", "a\"b"},
      {"a\\/b\\\\c", "a/b\\c"},
      {"\\b\\f\\n\\r\\tx", "\b\f\n\r\tx"},
      {"a\\qb", "ab"},  // An unknown escape is dropped.
      {"\\u0041", "A"},
      {"\\u00e9", "\xC3\xA9"},
      {"\\u00E9", "\xC3\xA9"},
      {"\\u4e2d", "\xE4\xB8\xAD"},
      {"\\u07FF\\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},  // A surrogate pair.
      {"\\uDBFF\\uDFFF", "\xF4\x8F\xBF\xBF"},  // The last code point.
      {"\\ud83dx", "\xEF\xBF\xBDx"},           // A lone high surrogate.
      {"\\ude00", "\xEF\xBF\xBD"},             // A lone low surrogate.
      {"\\ud83d\\u0041",
       "\xEF\xBF\xBD"
       "A"},            // High, then no low.
      {"\\u12", "12"},  // Too few hex digits.
      {"\\u12G4", "12G4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json_string);
    Value value = Member(std::string("{\"v\":\"") + c.json_string + "\"}", "v");
    EXPECT_EQ(StringVal, value.GetType());
    EXPECT_EQ(c.expected, value.ToString());
  }
}

TEST(JsonTest, KeysKeepTheirEscapes) {
  // The stored key is the raw text between the quotes, backslash included, so a lookup must spell
  // the escape as the document does. String values, in contrast, are unescaped.
  Value root = Deserialize("{\"a\\\"b\":1}");
  ASSERT_EQ(ObjectVal, root.GetType());
  EXPECT_TRUE(root.ToObject().HasKey("a\\\"b"));
}

TEST(JsonTest, Nesting) {
  // The string x]} holds closing brackets that must not end the array or object around it; a
  // reader counting brackets has to skip quoted text.
  Value root = Deserialize(
      "{\"a\":{\"b\":[1,{\"c\":\"x]}\"},[2,3]],\"d\":true},\"e\":\"y\"}");
  ASSERT_EQ(ObjectVal, root.GetType());
  Object a = root.ToObject()["a"].ToObject();
  EXPECT_TRUE(a["d"].ToBool());
  Array b = a["b"].ToArray();
  ASSERT_EQ(3u, b.size());
  EXPECT_EQ(1, b[0].ToInt());
  EXPECT_EQ("x]}", b[1].ToObject()["c"].ToString());
  EXPECT_EQ(2u, b[2].ToArray().size());
  EXPECT_EQ("y", root.ToObject()["e"].ToString());

  // A nested string ending in an escaped backslash closes properly.
  Value escaped = Deserialize("{\"a\":[\"x\\\\\"],\"b\":1}");
  // The string's last two characters are an escaped backslash, so the quote after them does close
  // it. Looking back just one character would take that quote for an escaped one.
  ASSERT_EQ(ObjectVal, escaped.GetType());
  EXPECT_EQ("x\\", escaped.ToObject()["a"].ToArray()[0].ToString());
  EXPECT_EQ(1, escaped.ToObject()["b"].ToInt());

  // Whitespace around members.
  Value spaced = Deserialize("{ \"a\" : \"x\" , \"b\" : [ 1 ] }");
  ASSERT_EQ(ObjectVal, spaced.GetType());
  EXPECT_EQ("x", spaced.ToObject()["a"].ToString());
}

TEST(JsonTest, RepeatedKeyReplaces) {
  // A key given twice leaves one member, and the later value wins.
  EXPECT_EQ(2, Member("{\"k\":1,\"k\":2}", "k").ToInt());
}

TEST(JsonTest, MalformedInputIsNull) {
  // One fault anywhere refuses the entire input. The list also fixes limits of this reader that go
  // beyond JSON's own rules: a bare scalar at the top, an empty key, and a comma or bracket inside
  // a string that is a direct array element are refused as well.
  const char* const cases[] = {
      "",
      "   ",
      "42",
      "\"text\"",
      "true",
      "{\"v\":.5}",
      "[\"a,b\"]",
      "[\"a]b\"]",
      "{\"\":1}",
      "{\"a\"}",
      "{\"a\":1,}",
      "{\"a\":\"unterminated}",
      "{\"a\":[1,2}",    // A bracket never closed.
      "{\"a\":[1,2}]}",  // Brackets of the wrong kind.
      "{\"a\":{\"b\":1}}}",
      "[1,[2,3]",
      "{\"a\":1e3e4}",
      "{\"a\":none}",
      "{\"a\":1.2.3}",
      "{\"a\":12abc}",
      "{\"a\":1e999}",
      "{\"a\":-}",
      "{\"a\":[1,{]}",
      "[1 {}]",
      "{\"a\":[1,[2,{\"x\":.1}]]}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NULLVal, Deserialize(text).GetType());
  }
}

// NestedArrays(2) is [[1]]: depth counts the brackets, not the number inside.
std::string NestedArrays(int depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// NestedObjects(2) is {"a":{"a":1}}, the object counterpart of NestedArrays.
std::string NestedObjects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(JsonTest, NestingLimit) {
  // The limit itself is still accepted and one level more is refused, for arrays and objects
  // alike.
  EXPECT_EQ(ArrayVal, Deserialize(NestedArrays(kMaxNestingDepth)).GetType());
  EXPECT_EQ(NULLVal, Deserialize(NestedArrays(kMaxNestingDepth + 1)).GetType());
  EXPECT_EQ(ObjectVal, Deserialize(NestedObjects(kMaxNestingDepth)).GetType());
  EXPECT_EQ(NULLVal,
            Deserialize(NestedObjects(kMaxNestingDepth + 1)).GetType());

  // Hostile depths are refused without exhausting the stack.
  EXPECT_EQ(NULLVal, Deserialize(NestedArrays(20000)).GetType());
  EXPECT_EQ(NULLVal, Deserialize(NestedObjects(5000)).GetType());
  EXPECT_EQ(NULLVal, Deserialize(std::string(100000, '[')).GetType());
}

// Long answers keep every member and element: 4,000 members of each kind of
// value, then an array of as many objects.
TEST(JsonTest, LongObjectsAndArrays) {
  constexpr int kCount = 4000;
  std::string text = "{";
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    // Each round adds three members: a number, a string with blanks around its colon and comma,
    // and a two-element array. The comma at the end is always right because the list member
    // follows.
    text += "\"i" + n + "\":" + n + ",\"s" + n + "\" : \"v" + n + "\" ,\"a" +
            n + "\":[" + n + ",\"" + n + "\"],";
  }
  text += "\"list\":[";
  for (int i = 0; i < kCount; ++i)
    text += std::string(i ? "," : "") + "{\"n\":" + std::to_string(i) + "}";
  text += "]}";

  Value root = Deserialize(text);
  ASSERT_EQ(ObjectVal, root.GetType());
  Object object = root.ToObject();
  // Three members for each of the 4,000 rounds and the list make 12,001; fewer would mean lost or
  // merged keys.
  ASSERT_EQ(3u * kCount + 1, object.size());
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    // ASSERT stops at the first mismatch, where EXPECT could report thousands of them.
    ASSERT_EQ(i, object["i" + n].ToInt()) << n;
    ASSERT_EQ("v" + n, object["s" + n].ToString()) << n;
    Array pair = object["a" + n].ToArray();
    ASSERT_EQ(2u, pair.size()) << n;
    ASSERT_EQ(i, pair[0].ToInt()) << n;
    ASSERT_EQ(n, pair[1].ToString()) << n;
  }
  Array list = object["list"].ToArray();
  ASSERT_EQ(static_cast<size_t>(kCount), list.size());
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(i, list[i].ToObject()["n"].ToInt()) << i;
}

TEST(JsonTest, ValueViews) {
  Value negative(-5);
  EXPECT_EQ(IntVal, negative.GetType());
  EXPECT_EQ(-5.0, negative.ToDouble());
  EXPECT_EQ(-5.0f, negative.ToFloat());
  // An integer keeps its bits when read as unsigned, so -5 becomes 2^64 - 5. A negative double,
  // further down, reads as 0 instead.
  EXPECT_EQ(static_cast<uint64_t>(-5), negative.ToUInt64());

  Value real(2.9);
  EXPECT_EQ(2, real.ToInt());
  EXPECT_EQ(2u, real.ToUInt64());
  Value negative_real(-2.9);
  EXPECT_EQ(-2, negative_real.ToInt());
  EXPECT_EQ(0u, negative_real.ToUInt64());
  Value huge(1e20);
  // 1e20 exceeds both integer ranges. The views stop at the nearest limit, which avoids a C++
  // conversion that is undefined for values out of range.
  EXPECT_EQ(std::numeric_limits<int>::max(), huge.ToInt());
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), huge.ToUInt64());
  EXPECT_EQ(std::numeric_limits<int>::min(), Value(-1e20).ToInt());

  Value wide(0x100000005ull);
  EXPECT_EQ(ULongVal, wide.GetType());
  EXPECT_EQ(5, wide.ToInt());
  EXPECT_EQ(4294967301.0, wide.ToDouble());

  // Views a kind does not have read as zero or empty.
  Value text("abc");
  EXPECT_EQ(StringVal, text.GetType());
  EXPECT_EQ(0, text.ToInt());
  EXPECT_EQ("", Value(3).ToString());
  EXPECT_EQ(0u, Value(3).ToObject().size());

  Value copy;
  copy = wide;
  EXPECT_EQ(ULongVal, copy.GetType());
  EXPECT_EQ(0x100000005ull, copy.ToUInt64());
  // Assigning through a reference to the same object makes this a self-assignment, after which the
  // value must be intact.
  Value& alias = copy;
  copy = alias;
  EXPECT_EQ(0x100000005ull, copy.ToUInt64());
}

}  // namespace
}  // namespace json
