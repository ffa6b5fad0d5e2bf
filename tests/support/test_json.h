#ifndef TESTS_SUPPORT_TEST_JSON_H_
#define TESTS_SUPPORT_TEST_JSON_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Strict JSON for test programs and their drivers: a writer of objects and
// arrays, and a reader that keeps strings byte for byte (nothing trimmed)
// and numbers as written, so 64-bit ids survive exactly. Not for the
// library, whose own reader is lenient on purpose.

namespace jov_test {

// The JSON string literal of |text|: quotes, backslashes and control bytes
// escaped, every other byte as it is.
std::string JsonQuote(std::string_view text);

// The text of one JSON object, member by member in the order added.
class JsonObject {
 public:
  JsonObject& String(std::string_view key, std::string_view value);
  JsonObject& Int(std::string_view key, int64_t value);
  JsonObject& Uint(std::string_view key, uint64_t value);
  JsonObject& Bool(std::string_view key, bool value);
  // |json| is already JSON text (an object, an array, ...).
  JsonObject& Raw(std::string_view key, std::string_view json);

  std::string Text() const { return "{" + body_ + "}"; }

 private:
  void Key(std::string_view key);

  std::string body_;
};

// The text of one JSON array of already written items.
std::string JsonArray(const std::vector<std::string>& items);
// The array of |items| each written by |to_json|.
template <typename Items, typename ToJson>
std::string JsonArrayOf(const Items& items, ToJson to_json) {
  std::vector<std::string> texts;
  for (const auto& item : items)
    texts.push_back(to_json(item));
  return JsonArray(texts);
}
// An array of strings.
std::string JsonStringArray(const std::vector<std::string>& items);

// |text| as a decimal integer: digits only (a '-' first for the signed one),
// in range; nothing otherwise.
std::optional<int64_t> DecimalInt(std::string_view text);
std::optional<uint64_t> DecimalUint(std::string_view text);

// A parsed JSON value.
class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  JsonValue() = default;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }

  // The string of a string, the number's text of a number; else empty.
  const std::string& text() const { return text_; }
  bool boolean() const { return kind_ == Kind::kBool && text_ == "true"; }
  // The number read as such; nothing for other kinds or numbers out of
  // range (a fraction or exponent is not an integer).
  std::optional<int64_t> Int() const;
  std::optional<uint64_t> Uint() const;
  std::optional<double> Double() const;

  const std::vector<JsonValue>& items() const { return items_; }
  const std::vector<std::pair<std::string, JsonValue>>& members() const {
    return members_;
  }
  // The first member named |key|; null when absent.
  const JsonValue* Find(std::string_view key) const;
  // The member, or a null value when absent.
  const JsonValue& operator[](std::string_view key) const;
  // The item, or a null value when out of range.
  const JsonValue& operator[](size_t index) const;

 private:
  friend class JsonParser;

  Kind kind_ = Kind::kNull;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};

// Parses one JSON value at the start of |text| (blanks before it skipped).
// With |end|, the value may be followed by more text and *end receives the
// position after it; without, only blanks may follow. Nothing for malformed
// text or nesting deeper than 64.
std::optional<JsonValue> ParseJson(std::string_view text,
                                   size_t* end = nullptr);

}  // namespace jov_test

#endif  // TESTS_SUPPORT_TEST_JSON_H_
