#ifndef CORE_BASIC_JSON_JSON_H_
#define CORE_BASIC_JSON_JSON_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// A small, lenient JSON reader for short server answers. There is no writer.
namespace json {

class Value;

// Type tags of a Value.
enum ValueType : int {
  NULLVal = 0,
  StringVal = 1,
  IntVal = 2,
  FloatVal = 3,  // never produced by the reader
  DoubleVal = 4,
  ObjectVal = 5,
  ArrayVal = 6,
  BoolVal = 7,
  ULongVal = 8,
};

// The kind of an open bracket on the nesting stack.
enum StackDepthType : int {
  InObject = 0,
  InArray = 1,
};

// Members by key, in ascending byte order of the keys.
class Object {
 public:
  using ValueMap = std::map<std::string, Value>;

  Object();
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  // The member under |key|; a null member is inserted when absent.
  Value& operator[](const std::string& key);
  Value& operator[](const char* key);

  bool HasKey(const std::string& key) const;
  ValueMap::const_iterator find(const std::string& key) const;
  ValueMap::const_iterator begin() const;
  ValueMap::const_iterator end() const;
  size_t size() const;
  void Clear();

 private:
  ValueMap values_;
};

class Array {
 public:
  Array();
  Array(const Array& other);
  Array(Array&& other) noexcept;
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array();

  void push_back(const Value& value);
  const Value& operator[](size_t index) const;
  std::vector<Value>::const_iterator begin() const;
  std::vector<Value>::const_iterator end() const;
  size_t size() const;
  void Clear();

 private:
  std::vector<Value> values_;
};

// One JSON value. A number keeps every view its kind has (int, float,
// double, unsigned 64-bit); the views a kind does not have read as zero.
class Value {
 public:
  Value();
  explicit Value(bool value);
  explicit Value(int value);
  explicit Value(unsigned long long value);
  explicit Value(double value);
  explicit Value(const std::string& value);
  explicit Value(const char* value);
  explicit Value(const Object& value);
  explicit Value(const Array& value);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  ValueType GetType() const { return type_; }
  bool IsNull() const { return type_ == NULLVal; }

  int ToInt() const { return int_value_; }
  float ToFloat() const { return float_value_; }
  double ToDouble() const { return double_value_; }
  uint64_t ToUInt64() const { return unsigned_value_; }
  bool ToBool() const { return bool_value_; }
  // Empty unless the value is a string.
  const std::string& ToString() const { return string_value_; }
  // Empty unless the value is an object.
  Object ToObject() const { return object_value_; }
  // Empty unless the value is an array.
  Array ToArray() const { return array_value_; }

 private:
  ValueType type_ = NULLVal;
  int int_value_ = 0;
  float float_value_ = 0;
  double double_value_ = 0;
  uint64_t unsigned_value_ = 0;
  std::string string_value_;
  Object object_value_;
  Array array_value_;
  bool bool_value_ = false;
};

// The deepest nesting of objects and arrays the reader accepts; deeper text
// is refused, so hostile input cannot exhaust the stack.
inline constexpr int kMaxNestingDepth = 64;

// Parses a JSON object or array. Any malformed input, a bare scalar at the
// top level, or nesting deeper than kMaxNestingDepth gives a null value.
Value Deserialize(const std::string& text);

}  // namespace json

#endif  // CORE_BASIC_JSON_JSON_H_
