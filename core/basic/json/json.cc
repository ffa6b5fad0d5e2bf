/*
 * Builds a tree of Value objects from the text of a JSON object or array, and defines how those
 * values are copied, moved and converted between number types. Deserialize checks the outer
 * brackets, then the object and array readers strip them and hand the contents to
 * DeserializeValue, which calls back into those readers for nested brackets. One ParseState passes
 * by pointer through the whole descent and carries the open brackets and the depth. Failure
 * travels upward as a null Value; where null is also a legal result, a separate error flag tells
 * the two apart. One bad member therefore makes the whole parse null, never a partial tree.
 */
#include "core/basic/json/json.h"

#include <errno.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string_view>

namespace json {

// ---------------------------------------------------------------------------
// Object and Array.

Object::Object() = default;
Object::Object(const Object& other) = default;
Object& Object::operator=(const Object& other) {
  if (&other != this) {
    values_.clear();
    values_ = other.values_;
  }
  return *this;
}
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

Value& Object::operator[](const std::string& key) {
  return values_[key];
}
Value& Object::operator[](const char* key) {
  // The key is turned into a std::string first, so it must not be a null pointer.
  return values_[std::string(key)];
}
// A member whose value is null still counts as present, since the object reader stores nulls. Use
// this or find to test for a key, because operator[] would insert it.
bool Object::HasKey(const std::string& key) const {
  return values_.find(key) != values_.end();
}
Object::ValueMap::const_iterator Object::find(const std::string& key) const {
  return values_.find(key);
}
Object::ValueMap::const_iterator Object::begin() const {
  return values_.begin();
}
Object::ValueMap::const_iterator Object::end() const {
  return values_.end();
}
size_t Object::size() const {
  return values_.size();
}
void Object::Clear() {
  values_.clear();
}

Array::Array() = default;
Array::Array(const Array& other) = default;
Array& Array::operator=(const Array& other) {
  if (&other != this) {
    values_.clear();
    values_ = other.values_;
  }
  return *this;
}
Array::Array(Array&& other) noexcept = default;
Array& Array::operator=(Array&& other) noexcept = default;
Array::~Array() = default;

void Array::push_back(const Value& value) {
  values_.push_back(value);
}
const Value& Array::operator[](size_t index) const {
  // The index is checked by at, which throws std::out_of_range instead of reading past the end.
  return values_.at(index);
}
std::vector<Value>::const_iterator Array::begin() const {
  return values_.begin();
}
std::vector<Value>::const_iterator Array::end() const {
  return values_.end();
}
size_t Array::size() const {
  return values_.size();
}
void Array::Clear() {
  values_.clear();
}

// ---------------------------------------------------------------------------
// Value.

namespace {

// Converting a double outside the int range is undefined in C++, so the limits are tested before
// the cast. NaN compares false with both limits and needs its own test. 3e9 gives 2147483647, and
// -2.7 is cut toward zero to -2.
int SaturatedInt(double x) {
  if (std::isnan(x))
    return 0;
  if (x <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  if (x >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  return static_cast<int>(x);
}

uint64_t SaturatedUInt64(double x) {
  if (std::isnan(x) || x <= 0)
    return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (x >= 18446744073709551616.0)
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

}  // namespace

Value::Value() = default;

// The number views stay at zero, so ToInt on a true value gives 0; read it with ToBool.
Value::Value(bool value) : type_(BoolVal), bool_value_(value) {}

// The unsigned view is sign-extended through int64_t, so -1 reads there as 18446744073709551615.
Value::Value(int value)
    : type_(IntVal),
      int_value_(value),
      float_value_(static_cast<float>(value)),
      double_value_(value),
      unsigned_value_(static_cast<uint64_t>(static_cast<int64_t>(value))) {}

// The int view keeps the low 32 bits and does not saturate as the double constructor does:
// 5000000000 reads as 705032704 through ToInt.
Value::Value(unsigned long long value)
    : type_(ULongVal),
      int_value_(static_cast<int>(static_cast<uint32_t>(value))),
      float_value_(static_cast<float>(value)),
      double_value_(static_cast<double>(value)),
      unsigned_value_(value) {}

Value::Value(double value)
    : type_(DoubleVal),
      int_value_(SaturatedInt(value)),
      float_value_(static_cast<float>(value)),
      double_value_(value),
      unsigned_value_(SaturatedUInt64(value)) {}

Value::Value(const std::string& value)
    : type_(StringVal), string_value_(value) {}

// A null pointer gives an empty string value, not a null Value.
Value::Value(const char* value)
    : type_(StringVal), string_value_(value ? value : "") {}

Value::Value(const Object& value) : type_(ObjectVal), object_value_(value) {}

Value::Value(const Array& value) : type_(ArrayVal), array_value_(value) {}

Value::Value(const Value& other) = default;

// Members are copied by hand, so a field added to Value must be added here too; the defaulted copy
// constructor and move operations pick it up by themselves.
Value& Value::operator=(const Value& other) {
  if (&other == this)
    return *this;
  type_ = other.type_;
  int_value_ = other.int_value_;
  float_value_ = other.float_value_;
  double_value_ = other.double_value_;
  unsigned_value_ = other.unsigned_value_;
  string_value_ = other.string_value_;
  object_value_ = other.object_value_;
  array_value_ = other.array_value_;
  bool_value_ = other.bool_value_;
  return *this;
}

// A move copies the type tag and the numbers, so the source keeps its old type and does not turn
// null.
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

// ---------------------------------------------------------------------------
// Reader.
//
// The reader works on views of the text, recursively: an object or array is
// cut out of the text by bracket matching and parsed on its own. Every step
// moves a view forward instead of copying what is left, so a parse takes
// time linear in the text (times the bounded nesting depth). A stack of open
// bracket kinds is shared by one parse; the recursion depth is counted
// separately and bounded.

namespace {

constexpr char kWhitespace[] = " \t\n\v\f\r";

struct ParseState {
  // Holds brackets that are open at the current point. GetEndOfArrayOrObj works relative to the
  // size it finds, so entries of outer levels may lie below.
  std::vector<StackDepthType> stack;
  // Counts the object and array readers now active; each raises it on entry and lowers it on its
  // way out.
  int depth = 0;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhitespace);
  // Text of whitespace alone must leave here, because substr with npos as its start would throw.
  if (first == std::string_view::npos)
    return std::string_view();
  const size_t last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool PopIfTop(std::vector<StackDepthType>* stack, StackDepthType kind) {
  if (stack->empty() || stack->back() != kind)
    return false;
  stack->pop_back();
  return true;
}

// The first double quote at or after |start| that no backslash escapes; a
// backslash escapes exactly the next character.
size_t GetQuotePos(std::string_view text, size_t start) {
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Together with the loop's own step this passes over the escaped character. In a\"b" the
      // quote at index 2 is skipped and 4 is returned.
      ++i;
      continue;
    }
    if (text[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

// Writes one to four bytes by the size of the code point: 0x20AC becomes E2 82 AC. Surrogates are
// not checked here; UnescapeJSONString pairs or replaces them before calling.
void AppendUTF8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Reads the four hex digits after "\u" at |pos| (the backslash); -1 when
// they are not there.
int32_t ReadUnicodeEscape(std::string_view text, size_t pos) {
  // The length test comes first, so callers may pass a position at or beyond the end, as the
  // search for a low surrogate does.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
    return -1;
  int32_t value = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0)
      return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Replaces escapes by the characters they stand for, then trims. A \u escape
// becomes the UTF-8 form of its code point; a surrogate pair becomes one
// four-byte character, and a surrogate without its partner becomes U+FFFD.
std::string UnescapeJSONString(std::string_view text) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      // A backslash at the very end is kept.
      out.push_back(c);
      continue;
    }
    const char next = text[i + 1];
    switch (next) {
      case '"':
        out.push_back('"');
        break;
      case '/':
        out.push_back('/');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        const int32_t unit = ReadUnicodeEscape(text, i);
        if (unit < 0)
          break;  // Not four hex digits: the backslash and u are dropped.
        // Moves i to the third hex digit, so that i + 2 is the first character after this escape.
        // The two increments that follow the switch then land on that same character.
        i += 4;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int32_t low = ReadUnicodeEscape(text, i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            AppendUTF8(0x10000 +
                           ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
                           (static_cast<uint32_t>(low) - 0xDC00),
                       &out);
            i += 6;
          } else {
            // What follows the lone high surrogate is not consumed; the loop reads it next as
            // ordinary text or as an escape of its own.
            AppendUTF8(kReplacement, &out);
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          AppendUTF8(kReplacement, &out);
        } else {
          AppendUTF8(static_cast<uint32_t>(unit), &out);
        }
        break;
      }
      default:
        // Any other escaped character is dropped with its backslash.
        break;
    }
    ++i;
  }
  // Trimming comes after unescaping, so whitespace written as an escape is removed at the ends
  // too: a value of " a\n" becomes "a".
  return std::string(Trim(out));
}

constexpr size_t kMismatch = std::string_view::npos;

// The position of the bracket that closes the one at |text|[0], whose kind
// the caller has pushed. Brackets inside strings do not count. A close of the
// wrong kind is a mismatch; when the text ends first, its length.
size_t GetEndOfArrayOrObj(std::string_view text,
                          std::vector<StackDepthType>* stack) {
  // The caller's bracket is already counted, so the close that finds the stack at this size is the
  // matching one. In [[1],2] the inner pair raises the stack by one and lowers it again, and the
  // last bracket returns 6.
  const size_t depth = stack->size();
  bool in_string = false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // The escaped character never ends the string.
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
        stack->push_back(InArray);
        break;
      case '{':
        stack->push_back(InObject);
        break;
      case ']':
      case '}': {
        const size_t size_before = stack->size();
        if (!PopIfTop(stack, c == ']' ? InArray : InObject))
          return kMismatch;
        if (size_before == depth)
          return i;
        break;
      }
      default:
        break;
    }
  }
  return text.size();
}

Value DeserializeInternal(std::string_view text, ParseState* state);
Value DeserializeArray(std::string_view text, ParseState* state);

// Converts a scalar token: a bool, a real, null or an integer. Sets |error|
// when the token is not one of them.
Value ConvertScalar(const std::string& token, bool is_real, bool* error) {
  // Words are compared in lower case, so TRUE and Null are accepted as well.
  const std::string lower = ToLower(token);
  if (lower == "true")
    return Value(true);
  if (lower == "false")
    return Value(false);
  if (is_real) {
    // strtod sets errno on failure but does not clear it on success, so an old ERANGE has to be
    // wiped first. With the check below, 1e999 is refused instead of becoming infinity, and 1.5x
    // is refused because the end is not reached.
    errno = 0;
    char* end = nullptr;
    const double value = strtod(token.c_str(), &end);
    if (errno == ERANGE || end != token.c_str() + token.size()) {
      *error = true;
      return Value();
    }
    return Value(value);
  }
  if (lower == "null")
    return Value();
  // Reached when a member's value is missing before a comma: {"a":,"b":1} gives a the integer 0.
  // With nothing after the colon, as in {"a":}, DeserializeValue returns null earlier.
  if (token.empty())
    return Value(0);

  errno = 0;
  char* end = nullptr;
  const long long value = strtoll(token.c_str(), &end, 10);
  const bool whole = end == token.c_str() + token.size();
  if (errno != ERANGE) {
    if (!whole) {
      *error = true;
      return Value();
    }
    // The smallest fitting kind is chosen: 42 becomes an IntVal, while 3000000000 exceeds int and
    // becomes a ULongVal.
    if (value >= std::numeric_limits<int>::min() &&
        value <= std::numeric_limits<int>::max()) {
      return Value(static_cast<int>(value));
    }
    return Value(static_cast<unsigned long long>(value));
  }
  // Outside the signed 64-bit range.
  errno = 0;
  end = nullptr;
  // Second attempt for numbers such as 18446744073709551615, which strtoll reports as out of
  // range. The end is tested again because the ERANGE path skipped that test.
  const unsigned long long unsigned_value = strtoull(token.c_str(), &end, 10);
  if (errno == ERANGE || end != token.c_str() + token.size()) {
    *error = true;
    return Value();
  }
  return Value(unsigned_value);
}

// Consumes one value from the front of |text| (trimmed first) and leaves
// what follows it in |text|.
Value DeserializeValue(std::string_view* text, bool* error, ParseState* state) {
  *text = Trim(*text);
  // Nothing to read is null without an error: an object stores it as a null member, and an array
  // drops it.
  if (text->empty())
    return Value();

  const char first = (*text)[0];
  if (first == '[' || first == '{') {
    const bool is_array = first == '[';
    // GetEndOfArrayOrObj expects the opening bracket on the stack and pops it on a match, so the
    // stack is back to its former size before the nested parse starts.
    state->stack.push_back(is_array ? InArray : InObject);
    const size_t end = GetEndOfArrayOrObj(*text, &state->stack);
    if (end == kMismatch || end >= text->size()) {
      // A bracket that is never closed is as malformed as a mismatched one.
      *error = true;
      return Value();
    }
    const std::string_view part = text->substr(0, end + 1);
    *text = text->substr(end + 1);
    Value value = is_array ? DeserializeArray(part, state)
                           : DeserializeInternal(part, state);
    // An empty object or array still has its own type, so null here can only mean that the nested
    // parse failed.
    if (value.IsNull())
      *error = true;
    return value;
  }

  if (first == '"') {
    const size_t close = GetQuotePos(*text, 1);
    if (close == std::string_view::npos) {
      *error = true;
      return Value();
    }
    Value value(UnescapeJSONString(text->substr(1, close - 1)));
    *text = text->substr(close + 1);
    return value;
  }

  // A scalar token, up to the first comma (which stays in the rest).
  const size_t comma = text->find(',');
  const std::string_view raw = text->substr(0, comma);
  *text = comma == std::string_view::npos ? std::string_view()
                                          : text->substr(comma);

  std::string token;
  bool is_real = false;
  bool seen_exponent = false;
  for (char c : raw) {
    // Whitespace is dropped inside the token as well as around it, so 1 2 reads as 12.
    if (std::string_view(kWhitespace).find(c) != std::string_view::npos)
      continue;
    const bool after_digit = !token.empty() && IsDigit(token.back());
    // A point needs a digit before it, so .5 and -.5 are refused. A second point passes this test,
    // but strtod stops at it and 1.2.3 fails there.
    if (c == '.') {
      if (!after_digit) {
        *error = true;
        return Value();
      }
      is_real = true;
    } else if (c == 'e' || c == 'E') {
      // The letter e is either the end of true or false, or one exponent mark directly after a
      // digit. 1e3 thus becomes a DoubleVal, even though its value is whole.
      const std::string lower = ToLower(token);
      if (lower == "tru" || lower == "fals") {
        // Part of the words true and false.
      } else if (after_digit && !seen_exponent) {
        seen_exponent = true;
        is_real = true;
      } else {
        *error = true;
        return Value();
      }
    } else if (c == ']' || c == '}') {
      // The token is refused either way: a close that does not match the stack top fails here, and
      // one that does stays in the token, which ConvertScalar cannot read.
      if (!PopIfTop(&state->stack, c == ']' ? InArray : InObject)) {
        *error = true;
        return Value();
      }
    } else if (c == '[' || c == '{') {
      *error = true;
      return Value();
    }
    token.push_back(c);
  }
  return ConvertScalar(token, is_real, error);
}

Value DeserializeObj(std::string_view text, ParseState* state) {
  // Tested before the increment, so this return needs no decrement: 64 levels pass and the 65th
  // gives null. Later exits must leave the loop by break to reach the decrement.
  if (state->depth >= kMaxNestingDepth)
    return Value();
  ++state->depth;
  std::string_view rest = Trim(text);
  // Relies on DeserializeInternal having checked that the trimmed text has both braces; on shorter
  // text the size would wrap around.
  rest = rest.substr(1, rest.size() - 2);
  Object object;
  Value result;
  for (;;) {
    // Whitespace left after a member counts as nothing.
    if (rest.find_first_not_of(kWhitespace) == std::string_view::npos) {
      // The result is set only once all members are read, so each other break leaves it null.
      result = Value(object);
      break;
    }
    // The search also steps over the comma left by the previous member. After a trailing comma, as
    // in {"a":1,}, no quote is found and the object is refused.
    const size_t open = GetQuotePos(rest, 0);
    if (open == std::string_view::npos)
      break;
    const size_t close = GetQuotePos(rest, open + 1);
    if (close == std::string_view::npos)
      break;
    const size_t colon = rest.find(':', close + 1);
    if (colon == std::string_view::npos)
      break;
    // The key is taken byte for byte: unlike string values it is neither unescaped nor trimmed, so
    // lookups must use the spelling in the text.
    const std::string key(rest.substr(open + 1, close - open - 1));
    if (key.empty())
      break;
    rest = rest.substr(colon + 1);
    bool error = false;
    Value value = DeserializeValue(&rest, &error, state);
    if (error)
      break;
    // A repeated key overwrites the earlier member, so the last one wins.
    object[key] = std::move(value);
  }
  --state->depth;
  return result;
}

Value DeserializeArray(std::string_view text, ParseState* state) {
  std::string_view rest = Trim(text);
  // DeserializeValue calls this directly, without the checks in DeserializeInternal, so the
  // brackets are tested here again.
  if (rest.size() < 2 || rest.front() != '[' || rest.back() != ']')
    return Value();
  if (state->depth >= kMaxNestingDepth)
    return Value();
  ++state->depth;
  rest = rest.substr(1, rest.size() - 2);
  Array array;
  Value result;
  for (;;) {
    if (rest.empty()) {
      result = Value(array);
      break;
    }
    bool error = false;
    Value element;
    const size_t mark = rest.find_first_of("{[,]");
    if (mark != std::string_view::npos &&
        (rest[mark] == '{' || rest[mark] == '[')) {
      // A nested value must be read from the whole rest, since its own commas do not end it. The
      // comma after it stays behind: for [1],2 the next round sees ,2 and takes an empty element,
      // which is dropped, and the round after reads 2.
      element = DeserializeValue(&rest, &error, state);
    } else {
      std::string_view part = rest.substr(0, mark);
      rest = mark == std::string_view::npos ? std::string_view()
                                            : rest.substr(mark + 1);
      element = DeserializeValue(&part, &error, state);
    }
    if (error)
      break;
    // Dropping nulls removes those empty elements, but real ones too: [1,null,2] has size 2, with
    // 2 at index 1. It also lets a trailing comma pass, as in [1,].
    if (!element.IsNull())
      array.push_back(std::move(element));
  }
  --state->depth;
  return result;
}

Value DeserializeInternal(std::string_view text, ParseState* state) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.size() < 2)
    return Value();
  const bool is_object = trimmed.front() == '{' && trimmed.back() == '}';
  const bool is_array = trimmed.front() == '[' && trimmed.back() == ']';
  if (!is_object && !is_array)
    return Value();
  const StackDepthType kind = is_object ? InObject : InArray;
  state->stack.push_back(kind);
  Value result = is_object ? DeserializeObj(trimmed, state)
                           : DeserializeArray(trimmed, state);
  // On failure the entry may stay on the stack; the null result ends the whole parse, so nothing
  // reads it afterwards.
  if (!result.IsNull() && !state->stack.empty() && state->stack.back() == kind)
    state->stack.pop_back();
  return result;
}

}  // namespace

Value Deserialize(const std::string& text) {
  // Fresh state for each call, so parses share no brackets or depth. The views point into the
  // caller's text while parsing, but the returned Value holds its own strings.
  ParseState state;
  return DeserializeInternal(text, &state);
}

}  // namespace json
