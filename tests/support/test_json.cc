/*
 * Writes JSON text and reads it back into JsonValue trees. The JsonObject setters append one
 * member each to body_ through Key and return the object for chaining, while the array helpers
 * join finished JSON texts. ParseJson runs a JsonParser, whose Value picks a reader by the first
 * character and recurses for objects and arrays, all of them moving one shared position forward.
 * Numbers stay as source text until Int, Uint or Double converts them, and a lookup that finds
 * nothing gives null rather than failing.
 */
#include "tests/support/test_json.h"

#include <errno.h>
#include <stdlib.h>

namespace jov_test {

std::string JsonQuote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, because a signed char above 0x7f would be negative and pass the < 0x20 test below.
    // Bytes from 0x80 up go out unchanged, which keeps UTF-8 intact.
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void JsonObject::Key(std::string_view key) {
  // An empty body_ marks the first member; later ones get a comma in front. String("a", "x") and
  // then Int("b", 2) leave "a":"x","b":2.
  if (!body_.empty())
    body_ += ',';
  body_ += JsonQuote(key);
  body_ += ':';
}

JsonObject& JsonObject::String(std::string_view key, std::string_view value) {
  Key(key);
  body_ += JsonQuote(value);
  return *this;
}

JsonObject& JsonObject::Int(std::string_view key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Uint(std::string_view key, uint64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

// |json| goes in as it is, so it must be one complete JSON value, such as the result of JsonArray.
JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  Key(key);
  body_ += json;
  return *this;
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += ',';
    out += items[i];
  }
  return out + "]";
}

std::string JsonStringArray(const std::vector<std::string>& items) {
  return JsonArrayOf(items, [](const std::string& s) { return JsonQuote(s); });
}

std::optional<int64_t> DecimalInt(std::string_view text) {
  // Index of the first digit: 1 after a minus sign, else 0. A lone "-" is refused because its size
  // equals that index.
  const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits ||
      text.find_first_not_of("0123456789", digits) != text.npos) {
    return std::nullopt;
  }
  // strtoll needs a terminating NUL, which a string_view does not promise. Overflow shows in
  // errno, which a success leaves as it was, hence the zero first; 9223372036854775808 gives
  // nothing.
  const std::string copy(text);
  errno = 0;
  const long long value = strtoll(copy.c_str(), nullptr, 10);
  if (errno)
    return std::nullopt;
  return value;
}

std::optional<uint64_t> DecimalUint(std::string_view text) {
  // The minus sign must be refused here, as strtoull would accept "-1" and wrap it to the largest
  // value.
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  const std::string copy(text);
  errno = 0;
  const unsigned long long value = strtoull(copy.c_str(), nullptr, 10);
  if (errno)
    return std::nullopt;
  return value;
}

std::optional<int64_t> JsonValue::Int() const {
  if (kind_ != Kind::kNumber)
    return std::nullopt;
  // A number written with a fraction or exponent, such as 1.0 or 1e3, gives nothing here, though
  // Double reads it.
  return DecimalInt(text_);
}

std::optional<uint64_t> JsonValue::Uint() const {
  if (kind_ != Kind::kNumber)
    return std::nullopt;
  return DecimalUint(text_);
}

std::optional<double> JsonValue::Double() const {
  if (kind_ != Kind::kNumber)
    return std::nullopt;
  return strtod(text_.c_str(), nullptr);
}

// Searches in stored order, so the first of duplicate keys wins. The pointer leads into this value
// and must not outlive it.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const auto& [name, value] : members_) {
    if (name == key)
      return &value;
  }
  return nullptr;
}

const JsonValue& JsonValue::operator[](std::string_view key) const {
  // One shared null stands in for a missing member, so chained lookups such as v["a"]["b"] need no
  // checks in between.
  static const JsonValue kNull;
  const JsonValue* found = Find(key);
  return found ? *found : kNull;
}

const JsonValue& JsonValue::operator[](size_t index) const {
  static const JsonValue kNull;
  return index < items_.size() ? items_[index] : kNull;
}

// A recursive-descent reader over one text.
class JsonParser {
 public:
  // text_ is a view, so the caller's text must outlive the parser.
  explicit JsonParser(std::string_view text) : text_(text) {}

  // Reads one value and leaves pos_ just after it. |out| must be fresh, since the readers append
  // to it, and may be half filled on false. |depth| is 0 for the outermost value and grows by one
  // per container; the limit bounds the recursion.
  bool Value(JsonValue* out, int depth) {
    SkipBlanks();
    if (pos_ >= text_.size() || depth >= kMaxDepth)
      return false;
    const char c = text_[pos_];
    if (c == '{')
      return Object(out, depth);
    if (c == '[')
      return Array(out, depth);
    if (c == '"') {
      out->kind_ = JsonValue::Kind::kString;
      return String(&out->text_);
    }
    if (c == '-' || (c >= '0' && c <= '9'))
      return Number(out);
    for (const char* word : {"true", "false", "null"}) {
      const std::string_view literal(word);
      // substr stops at the end of the text, so a cut-off word fails to match. Characters after
      // the word are left for the caller to judge.
      if (text_.substr(pos_, literal.size()) == literal) {
        pos_ += literal.size();
        out->kind_ =
            literal == "null" ? JsonValue::Kind::kNull : JsonValue::Kind::kBool;
        out->text_ = literal == "null" ? "" : word;
        return true;
      }
    }
    return false;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
            text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  size_t pos() const { return pos_; }

 private:
  static constexpr int kMaxDepth = 64;

  bool Eat(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Object(JsonValue* out, int depth) {
    out->kind_ = JsonValue::Kind::kObject;
    ++pos_;
    if (Eat('}'))
      return true;
    // A comma commits to another member, so {"a":1,} is refused.
    do {
      SkipBlanks();
      std::string key;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !String(&key) ||
          !Eat(':')) {
        return false;
      }
      JsonValue value;
      if (!Value(&value, depth + 1))
        return false;
      out->members_.emplace_back(std::move(key), std::move(value));
    } while (Eat(','));
    return Eat('}');
  }

  bool Array(JsonValue* out, int depth) {
    out->kind_ = JsonValue::Kind::kArray;
    ++pos_;
    if (Eat(']'))
      return true;
    do {
      JsonValue value;
      if (!Value(&value, depth + 1))
        return false;
      out->items_.push_back(std::move(value));
    } while (Eat(','));
    return Eat(']');
  }

  bool Digits() {
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
      ++pos_;
    return pos_ > start;
  }

  bool Number(JsonValue* out) {
    const size_t start = pos_;
    if (text_[pos_] == '-')
      ++pos_;
    // A leading 0 stands alone: in [01] the 0 is read and the 1 is left, where Array then wants a
    // comma or bracket and fails.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!Digits())
        return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
        ++pos_;
      if (!Digits())
        return false;
    }
    out->kind_ = JsonValue::Kind::kNumber;
    // The spelling is kept, so integers too long for a double lose nothing before conversion.
    out->text_ = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  // Four hexadecimal digits at pos_; -1 when they are not there.
  int Hex4() {
    if (pos_ + 4 > text_.size())
      return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + i];
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return -1;
      // For 00e9 value goes 0, 0, 14, 233. pos_ moves once all four digits are good.
      value = value * 16 + digit;
    }
    pos_ += 4;
    return value;
  }

  static void AppendUtf8(uint32_t code, std::string* out) {
    // The lead byte's high bits give the sequence length and each later byte carries six bits:
    // 0xE9 becomes c3 a9, and 0x20AC becomes e2 82 ac.
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // The string literal at pos_ (its opening quote).
  bool String(std::string* out) {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"')
        return true;
      if (static_cast<unsigned char>(c) < 0x20)
        return false;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= text_.size())
        return false;
      const char escaped = text_[pos_++];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          out->push_back(escaped);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          const int unit = Hex4();
          if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u")
              return false;
            pos_ += 2;
            const int low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF)
              return false;
            AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
          } else {
            AppendUtf8(unit, out);
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// With |end|, other text may follow the value and *end is the offset just past it: "1 x" gives 1.
// Without it only blanks may follow, so "1 x" is refused. A failed parse leaves *end alone.
std::optional<JsonValue> ParseJson(std::string_view text, size_t* end) {
  JsonParser parser(text);
  JsonValue value;
  if (!parser.Value(&value, 0))
    return std::nullopt;
  if (end) {
    *end = parser.pos();
  } else {
    parser.SkipBlanks();
    if (parser.pos() != text.size())
      return std::nullopt;
  }
  return value;
}

}  // namespace jov_test
