// The strict JSON of the peer program and its driver: what the peer writes
// must read back byte for byte, ids of 64 bits exactly.

#include "tests/support/test_json.h"

#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

namespace jov_test {
namespace {

TEST(TestJsonTest, QuotesEscapeWhatJsonForbids) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The row with the NUL passes its length, 6, because a plain literal would end at the NUL and
  // keep just "nul". JSON allows 0x7f unescaped, but JsonQuote() escapes it.
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nend\r\ttab", "\"line\\nend\\r\\ttab\""},
      {std::string("nul\0\x1f\x7f", 6), "\"nul\\u0000\\u001f\\u007f\""},
      // Bytes above 0x7f go as they are.
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(JsonQuote(c.text), c.quoted);
    // Reading the quoted form back shows that the writer and the parser agree, not only that the
    // text looks right.
    const std::optional<JsonValue> read = ParseJson(c.quoted);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind(), JsonValue::Kind::kString);
    EXPECT_EQ(read->text(), c.text);
  }
}

TEST(TestJsonTest, ReadsObjectsArraysAndExactNumbers) {
  const std::optional<JsonValue> value = ParseJson(
      " {\"id\":18446744073709551615,\"n\":-9223372036854775808,"
      "\"f\":1.5e2,\"list\":[true,false,null,\"\\u00e9\\ud83d\\ude00\"],"
      "\"empty\":{},\"text\":\"  kept  \"} ");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->kind(), JsonValue::Kind::kObject);
  EXPECT_EQ(value->members().size(), 6u);
  EXPECT_EQ((*value)["id"].Uint(), UINT64_MAX);
  // A number outside the asked type gives nullopt, not a wrapped value such as -1.
  EXPECT_EQ((*value)["id"].Int(), std::nullopt);
  EXPECT_EQ((*value)["n"].Int(), INT64_MIN);
  EXPECT_EQ((*value)["n"].Uint(), std::nullopt);
  EXPECT_EQ((*value)["f"].Double(), 150.0);
  // 1.5e2 equals 150, but written with a fraction and exponent it is not taken as an integer.
  EXPECT_EQ((*value)["f"].Int(), std::nullopt);
  const JsonValue& list = (*value)["list"];
  ASSERT_EQ(list.items().size(), 4u);
  EXPECT_TRUE(list[0].boolean());
  EXPECT_FALSE(list[1].boolean());
  EXPECT_TRUE(list[2].is_null());
  // The surrogate pair d83d de00 joins to U+1F600, four bytes in UTF-8.
  EXPECT_EQ(list[3].text(), "\xc3\xa9\xf0\x9f\x98\x80");
  // An index past the end, like an absent key below, yields a null value, so lookups can be
  // chained.
  EXPECT_TRUE(list[4].is_null());
  EXPECT_EQ((*value)["empty"].kind(), JsonValue::Kind::kObject);
  EXPECT_EQ((*value)["text"].text(), "  kept  ");
  EXPECT_TRUE((*value)["absent"].is_null());

  // With an end, a value may be followed by more text.
  size_t end = 0;
  const std::optional<JsonValue> head = ParseJson("\"a b\" rest", &end);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->text(), "a b");
  // The quoted string takes 5 characters with its quotes, so end points at the space after it.
  EXPECT_EQ(end, 5u);
}

TEST(TestJsonTest, RefusesMalformedText) {
  // "1 2" is refused because no end is passed: the value must then fill the whole text.
  const char* const cases[] = {
      "",
      "{",
      "[1,]",
      "{\"a\" 1}",
      "{a:1}",
      "01",
      "1.",
      "-",
      "\"unterminated",
      "\"raw\ncontrol\"",
      "\"bad \\x escape\"",
      "\"lone \\udc00 surrogate\"",
      "\"high \\ud83d alone\"",
      "tru",
      "1 2",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseJson(text));
  }
  // Nesting is limited: 64 levels are read, 65 refused.
  EXPECT_TRUE(ParseJson(std::string(64, '[') + std::string(64, ']')));
  EXPECT_FALSE(ParseJson(std::string(65, '[') + std::string(65, ']')));
}

}  // namespace
}  // namespace jov_test
