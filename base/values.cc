/*
 * Implements a tree value as a tagged union: the kind byte says which union member is alive, and
 * the code must keep the two in step by hand. Constructors set the kind and build the matching
 * payload; moves, move assignment and destruction share one routine that builds a payload from
 * another value and one that ends it. Dictionary access rests on a binary search over pairs sorted
 * by key, which the insertion code keeps in order, and the typed finders and the dotted path walk
 * are layered on that search. Getters treat a wrong kind as fatal, while finders report a missing
 * or mismatched child as null or an empty optional. Copying, comparing and destroying recurse
 * through children, so their stack use grows with the depth of the tree.
 */
#include "base/values.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "base/logging.h"

namespace imbase {

namespace {

// The kind byte of a destroyed value.
constexpr unsigned char kDestroyedMark = 12;

// Ordering for std::lower_bound(), which compares a stored pair with a bare key. Lookup and
// insertion must both use it: a search under a different order than the one the pairs were
// inserted in would miss keys that are present.
bool KeyLess(const Value::DictStorage::value_type& entry, StringPiece key) {
  return StringPiece(entry.first).compare(key) < 0;
}

}  // namespace

Value::Int64Storage::Int64Storage(uint64_t value) {
  static_assert(sizeof(words_) == sizeof(value), "two words hold 64 bits");
  // memcpy() carries the bits across without reading the words through a pointer to a 64-bit type,
  // which would break the aliasing and alignment rules.
  memcpy(words_, &value, sizeof(value));
}

uint64_t Value::Int64Storage::get() const {
  uint64_t value;
  memcpy(&value, words_, sizeof(value));
  return value;
}

Value::DoubleStorage::DoubleStorage(double value) {
  static_assert(sizeof(words_) == sizeof(value), "two words hold 64 bits");
  // Bits are copied, not converted, so get() returns exactly the number given, including the sign
  // of a zero.
  memcpy(words_, &value, sizeof(value));
}

double Value::DoubleStorage::get() const {
  double value;
  memcpy(&value, words_, sizeof(value));
  return value;
}

Value::Value() noexcept : type_(Type::kNone) {}

// The kind is set before the switch, and no union member is alive yet. String, blob, dictionary
// and list payloads therefore need placement new; assigning to them would run operator= on an
// object that was never constructed.
Value::Value(Type type) : type_(type) {
  switch (type_) {
    case Type::kNone:
      return;
    case Type::kBool:
      bool_value_ = false;
      return;
    case Type::kInt:
      int_value_ = 0;
      return;
    case Type::kUint32:
      uint32_value_ = 0;
      return;
    case Type::kInt64:
    case Type::kUint64:
      new (&int64_value_) Int64Storage(0);
      return;
    case Type::kFloat:
      float_value_ = 0;
      return;
    case Type::kDouble:
      new (&double_value_) DoubleStorage(0.0);
      return;
    case Type::kString:
      new (&string_value_) std::string();
      return;
    case Type::kBlob:
      new (&blob_value_) BlobStorage();
      return;
    case Type::kDict:
      new (&dict_) DictStorage();
      return;
    case Type::kList:
      new (&list_) ListStorage();
      return;
  }
  // A kind of 12 or above. Leave a kind that the destructor accepts, in case
  // the check ever returns.
  type_ = Type::kNone;
  CHECK(false);
}

Value::Value(bool value) : type_(Type::kBool), bool_value_(value) {}

Value::Value(int value) : type_(Type::kInt), int_value_(value) {}

Value::Value(unsigned int value) : type_(Type::kUint32), uint32_value_(value) {}

Value::Value(unsigned long value)
    : type_(Type::kUint64), int64_value_(static_cast<uint64_t>(value)) {}

Value::Value(unsigned long long value)
    : type_(Type::kUint64), int64_value_(static_cast<uint64_t>(value)) {}

Value::Value(double value) : type_(Type::kDouble), double_value_(value) {
  if (!std::isfinite(value)) {
    NOTREACHED() << "Non-finite (i.e. NaN or positive/negative infinity) "
                    "values cannot be represented in JSON";
  }
}

// Without this overload a string literal would become a bool value: the built-in pointer-to-bool
// conversion is preferred over a conversion through a string class.
Value::Value(const char* value) : Value(StringPiece(value)) {}

// Copies the characters into a string of its own, so the value does not depend on the buffer
// behind the slice.
Value::Value(StringPiece value) : Value(value.as_string()) {}

Value::Value(std::string&& value) noexcept
    : type_(Type::kString), string_value_(std::move(value)) {}

Value::Value(std::span<const uint8_t> value)
    : type_(Type::kBlob), blob_value_(value.begin(), value.end()) {}

Value::Value(BlobStorage&& value) noexcept
    : type_(Type::kBlob), blob_value_(std::move(value)) {}

Value::Value(Value&& that) noexcept {
  // The kind byte is still uninitialized here; the call sets both it and the payload, so there is
  // nothing to clean up first.
  InternalMoveConstructFrom(std::move(that));
}

Value& Value::operator=(Value&& that) noexcept {
  if (this == &that)
    return *this;
  // Take the payload out first: `that` may live inside this value (a child
  // or an item), and cleaning up this value would destroy it.
  Value taken(std::move(that));
  // Cleanup leaves this value marked as destroyed, and the next call must overwrite that mark with
  // a live kind. If the value were left between the two steps, its destructor would hit the fatal
  // check.
  InternalCleanup();
  InternalMoveConstructFrom(std::move(taken));
  return *this;
}

Value::~Value() {
  InternalCleanup();
}

// static
Value Value::FromDoubleOrNone(double value) {
  if (!std::isfinite(value))
    return Value();
  return Value(value);
}

// static
DictionaryValue& Value::AsDictionaryValue(Value& val) {
  // The check must come first, since static_cast does not test the kind and the dictionary view
  // reads the dictionary payload without a check of its own.
  CHECK(val.is_dict());
  return static_cast<DictionaryValue&>(val);
}

// static
const DictionaryValue& Value::AsDictionaryValue(const Value& val) {
  CHECK(val.is_dict());
  return static_cast<const DictionaryValue&>(val);
}

// static
ListValue& Value::AsListValue(Value& val) {
  CHECK(val.is_list());
  return static_cast<ListValue&>(val);
}

// static
const ListValue& Value::AsListValue(const Value& val) {
  CHECK(val.is_list());
  return static_cast<const ListValue&>(val);
}

Value Value::Clone() const {
  switch (type_) {
    case Type::kNone:
      return Value();
    case Type::kBool:
      return Value(bool_value_);
    case Type::kInt:
      return Value(int_value_);
    case Type::kUint32:
      return Value(uint32_value_);
    case Type::kInt64:
    case Type::kUint64: {
      // Built from the kind, not from the number: the constructors that take a 64-bit number make
      // a uint64 value, so an int64 would change kind and no longer equal its source.
      Value copy(type_);
      copy.int64_value_ = int64_value_;
      return copy;
    }
    case Type::kFloat: {
      // There is no constructor for float. Value(float_value_) would promote the number and give a
      // value of kind double.
      Value copy(Type::kFloat);
      copy.float_value_ = float_value_;
      return copy;
    }
    case Type::kDouble: {
      // Bit copy: the number was checked when this value was made.
      Value copy(Type::kDouble);
      copy.double_value_ = double_value_;
      return copy;
    }
    case Type::kString:
      return Value(StringPiece(string_value_));
    case Type::kBlob:
      return Value(std::span<const uint8_t>(blob_value_));
    case Type::kDict: {
      Value copy(Type::kDict);
      // Pairs are appended in the source's order, which is already sorted, so the copy needs no
      // search per key. Each child is cloned into a new allocation, leaving no storage shared
      // between the two trees.
      copy.dict_.reserve(dict_.size());
      for (const auto& entry : dict_) {
        copy.dict_.emplace_back(entry.first,
                                std::make_unique<Value>(entry.second->Clone()));
      }
      return copy;
    }
    case Type::kList: {
      Value copy(Type::kList);
      copy.list_.reserve(list_.size());
      for (const Value& item : list_)
        copy.list_.push_back(item.Clone());
      return copy;
    }
  }
  // Reached only when the kind byte is none of the twelve listed, as in a value already destroyed.
  CHECK(false);
  return Value();
}

bool Value::GetBool() const {
  CHECK(is_bool());
  return bool_value_;
}

int Value::GetInt() const {
  CHECK(is_int());
  return int_value_;
}

uint32_t Value::GetUint32() const {
  CHECK(is_int() || is_uint32());
  // A negative int wraps: -1 is returned as 4294967295.
  return is_int() ? static_cast<uint32_t>(int_value_) : uint32_value_;
}

int64_t Value::GetInt64() const {
  switch (type_) {
    case Type::kInt:
      return static_cast<int64_t>(int_value_);
    case Type::kUint32:
      return static_cast<int64_t>(uint32_value_);
    case Type::kInt64:
    case Type::kUint64:
      // A uint64 above the int64 maximum comes out negative: 18446744073709551615 is returned as
      // -1. GetUint64() turns it back without loss.
      return static_cast<int64_t>(int64_value_.get());
    default:
      CHECK(false);
      return 0;
  }
}

uint64_t Value::GetUint64() const {
  // Sign extension happens first, so an int of -1 gives 18446744073709551615 here, while
  // GetUint32() gives 4294967295 for the same value.
  return static_cast<uint64_t>(GetInt64());
}

float Value::GetFloat() const {
  CHECK(is_float());
  return float_value_;
}

// Only double and int are accepted. A float, uint32 or 64-bit value is fatal here even though it
// holds a number.
double Value::GetDouble() const {
  if (is_double())
    return double_value_.get();
  if (is_int())
    return static_cast<double>(int_value_);
  CHECK(false);
  return 0.0;
}

const std::string& Value::GetString() const {
  CHECK(is_string());
  return string_value_;
}

std::string& Value::GetString() {
  CHECK(is_string());
  return string_value_;
}

const Value::BlobStorage& Value::GetBlob() const {
  CHECK(is_blob());
  return blob_value_;
}

Value::ListStorage& Value::GetList() {
  CHECK(is_list());
  return list_;
}

const Value::ListStorage& Value::GetList() const {
  CHECK(is_list());
  return list_;
}

void Value::Append(Value&& value) {
  CHECK(is_list());
  // Take the value over before growing the vector: it may be one of the
  // items, which a reallocation would move.
  Value item(std::move(value));
  // When the argument is an item of this same list, its old slot stays in place with an emptied
  // payload (or its old number), and the list still grows by one. Growth may reallocate, so
  // pointers to items obtained earlier must not be used afterwards.
  list_.push_back(std::move(item));
}

Value::DictStorage::const_iterator Value::FindDictEntry(StringPiece key) const {
  CHECK(is_dict());
  // The search yields the first pair whose key is not less than `key`, which need not be a match.
  // With keys "a" and "c", looking for "b" stops at "c", so the equality test below is what
  // reports it absent; looking for "d" gives end(), which must be tested before it is
  // dereferenced.
  auto it = std::lower_bound(dict_.begin(), dict_.end(), key, &KeyLess);
  if (it == dict_.end() || StringPiece(it->first) != key)
    return dict_.end();
  return it;
}

const Value* Value::FindKey(StringPiece key) const {
  auto it = FindDictEntry(key);
  return it == dict_.end() ? nullptr : it->second.get();
}

Value* Value::FindKey(StringPiece key) {
  // Runs the const search and drops the const again, which is allowed because this object was
  // reached through a non-const path. The other non-const finders do the same.
  return const_cast<Value*>(std::as_const(*this).FindKey(key));
}

const Value* Value::FindKeyOfType(StringPiece key, Type type) const {
  const Value* result = FindKey(key);
  // A missing key and a child of another kind both give null, so callers cannot tell the two
  // apart. A matching kind is also what lets the typed finders below read the union member
  // directly.
  if (!result || result->type() != type)
    return nullptr;
  return result;
}

Value* Value::FindKeyOfType(StringPiece key, Type type) {
  return const_cast<Value*>(std::as_const(*this).FindKeyOfType(key, type));
}

std::optional<bool> Value::FindBoolKey(StringPiece key) const {
  const Value* result = FindKeyOfType(key, Type::kBool);
  return result ? std::make_optional(result->bool_value_) : std::nullopt;
}

std::optional<int> Value::FindIntKey(StringPiece key) const {
  const Value* result = FindKeyOfType(key, Type::kInt);
  return result ? std::make_optional(result->int_value_) : std::nullopt;
}

std::optional<uint32_t> Value::FindUint32Key(StringPiece key) const {
  const Value* result = FindKeyOfType(key, Type::kUint32);
  return result ? std::make_optional(result->uint32_value_) : std::nullopt;
}

std::optional<int64_t> Value::FindInt64Key(StringPiece key) const {
  const Value* result = FindKey(key);
  if (!result)
    return std::nullopt;
  // The kind is tested here because GetInt64() is fatal for other kinds, while a finder must only
  // report that nothing suitable was found.
  switch (result->type()) {
    case Type::kInt:
    case Type::kUint32:
    case Type::kInt64:
    case Type::kUint64:
      return result->GetInt64();
    default:
      return std::nullopt;
  }
}

std::optional<uint64_t> Value::FindUint64Key(StringPiece key) const {
  // Shares the kinds and widening of FindInt64Key(), so an int child of -1 is found and returned
  // as 18446744073709551615 rather than rejected.
  std::optional<int64_t> result = FindInt64Key(key);
  if (!result)
    return std::nullopt;
  return static_cast<uint64_t>(*result);
}

const std::string* Value::FindStringKey(StringPiece key) const {
  const Value* result = FindKeyOfType(key, Type::kString);
  return result ? &result->string_value_ : nullptr;
}

std::string* Value::FindStringKey(StringPiece key) {
  return const_cast<std::string*>(std::as_const(*this).FindStringKey(key));
}

const Value::BlobStorage* Value::FindBlobKey(StringPiece key) const {
  const Value* result = FindKeyOfType(key, Type::kBlob);
  return result ? &result->blob_value_ : nullptr;
}

const Value* Value::FindDictKey(StringPiece key) const {
  return FindKeyOfType(key, Type::kDict);
}

Value* Value::FindDictKey(StringPiece key) {
  return FindKeyOfType(key, Type::kDict);
}

const Value* Value::FindListKey(StringPiece key) const {
  return FindKeyOfType(key, Type::kList);
}

Value* Value::FindListKey(StringPiece key) {
  return FindKeyOfType(key, Type::kList);
}

Value* Value::SetKey(StringPiece key, Value&& value) {
  CHECK(is_dict());
  // Make the new child before touching the map: `value` may be the child it
  // replaces.
  auto child = std::make_unique<Value>(std::move(value));
  // Taken now because `child` is null once ownership moves into the map. The pointer stays good
  // while other keys are inserted, but a later SetKey() on the same key destroys the child it
  // points to.
  Value* stored = child.get();
  // One search serves both cases: the position is either the existing pair or the place where a
  // new pair keeps the keys sorted and unique. Replacing leaves the stored key alone and frees the
  // old child.
  auto it = std::lower_bound(dict_.begin(), dict_.end(), key, &KeyLess);
  if (it != dict_.end() && StringPiece(it->first) == key)
    it->second = std::move(child);
  else
    dict_.emplace(it, key.as_string(), std::move(child));
  return stored;
}

Value* Value::SetBoolKey(StringPiece key, bool value) {
  return SetKey(key, Value(value));
}

Value* Value::SetIntKey(StringPiece key, int value) {
  return SetKey(key, Value(value));
}

Value* Value::SetUint32Key(StringPiece key, uint32_t value) {
  return SetKey(key, Value(value));
}

Value* Value::SetUint64Key(StringPiece key, uint64_t value) {
  return SetKey(key, Value(value));
}

Value* Value::SetDoubleKey(StringPiece key, double value) {
  return SetKey(key, Value(value));
}

Value* Value::SetStringKey(StringPiece key, StringPiece value) {
  return SetKey(key, Value(value));
}

Value* Value::SetStringKey(StringPiece key, const char* value) {
  return SetKey(key, Value(value));
}

Value* Value::SetStringKey(StringPiece key, std::string&& value) {
  return SetKey(key, Value(std::move(value)));
}

// Each pass looks up the piece between `start` and the next dot. For "a.b." the pieces are "a"
// (start 0, dot 1) and "b" (start 2, dot 3); start then becomes 4, the size, and the loop ends.
// For "a..b" the second pass has start 2 and dot 2, so it looks up the empty key.
const Value* Value::FindPath(StringPiece path) const {
  CHECK(is_dict());
  const Value* current = this;
  size_t start = 0;
  while (start < path.size()) {
    size_t dot = path.find('.', start);
    if (dot == StringPiece::npos)
      dot = path.size();
    // FindKey() is fatal on anything but a dictionary, so a path that runs through a scalar or a
    // list must be turned away here.
    if (!current->is_dict())
      return nullptr;
    current = current->FindKey(path.substr(start, dot - start));
    if (!current)
      return nullptr;
    // Steps over the dot. After the last piece of a path with no trailing dot this is size + 1,
    // which is why the loop tests with less-than.
    start = dot + 1;
  }
  return current;
}

Value* Value::FindPath(StringPiece path) {
  return const_cast<Value*>(std::as_const(*this).FindPath(path));
}

const std::string* Value::FindStringPath(StringPiece path) const {
  const Value* result = FindPath(path);
  // An empty path lands here too: FindPath() returns the dictionary itself, which is not a string,
  // so the result is null.
  if (!result || !result->is_string())
    return nullptr;
  return &result->string_value_;
}

std::string* Value::FindStringPath(StringPiece path) {
  return const_cast<std::string*>(std::as_const(*this).FindStringPath(path));
}

bool Value::DictEmpty() const {
  CHECK(is_dict());
  return dict_.empty();
}

bool operator==(const Value& lhs, const Value& rhs) {
  if (lhs.type_ != rhs.type_)
    return false;
  switch (lhs.type_) {
    case Value::Type::kNone:
      return true;
    case Value::Type::kBool:
      return lhs.bool_value_ == rhs.bool_value_;
    case Value::Type::kInt:
      return lhs.int_value_ == rhs.int_value_;
    case Value::Type::kUint32:
      return lhs.uint32_value_ == rhs.uint32_value_;
    case Value::Type::kInt64:
    case Value::Type::kUint64:
      return lhs.int64_value_.get() == rhs.int64_value_.get();
    case Value::Type::kFloat:
      return lhs.float_value_ == rhs.float_value_;
    case Value::Type::kDouble:
      // Compared as numbers rather than as stored words, so 0.0 equals -0.0 although their bits
      // differ.
      return lhs.double_value_.get() == rhs.double_value_.get();
    case Value::Type::kString:
      return lhs.string_value_ == rhs.string_value_;
    case Value::Type::kBlob:
      return lhs.blob_value_ == rhs.blob_value_;
    case Value::Type::kDict:
      // Passing both end iterators makes dictionaries of different sizes unequal instead of
      // reading past the shorter one. Sorted keys line the pairs up whatever order they were
      // inserted in, and the children are dereferenced so that contents are compared, not
      // addresses.
      return std::equal(lhs.dict_.begin(), lhs.dict_.end(), rhs.dict_.begin(),
                        rhs.dict_.end(), [](const auto& a, const auto& b) {
                          return a.first == b.first && *a.second == *b.second;
                        });
    case Value::Type::kList:
      return lhs.list_ == rhs.list_;
  }
  CHECK(false);
  return false;
}

// Builds the payload in raw storage and does not release what this value held. It may be called
// only on a value under construction or just after InternalCleanup(); otherwise a live string or
// container would leak.
void Value::InternalMoveConstructFrom(Value&& that) {
  type_ = that.type_;
  switch (type_) {
    case Type::kNone:
      return;
    case Type::kBool:
      bool_value_ = that.bool_value_;
      return;
    case Type::kInt:
      int_value_ = that.int_value_;
      return;
    case Type::kUint32:
      uint32_value_ = that.uint32_value_;
      return;
    case Type::kInt64:
    case Type::kUint64:
      new (&int64_value_) Int64Storage(that.int64_value_);
      return;
    case Type::kFloat:
      float_value_ = that.float_value_;
      return;
    case Type::kDouble:
      new (&double_value_) DoubleStorage(that.double_value_);
      return;
    case Type::kString:
      new (&string_value_) std::string(std::move(that.string_value_));
      // The standard leaves a moved-from string valid but with unspecified contents. Clearing it
      // ensures that the source really is empty while it keeps its kind; the containers below are
      // treated the same way.
      that.string_value_.clear();
      return;
    case Type::kBlob:
      new (&blob_value_) BlobStorage(std::move(that.blob_value_));
      that.blob_value_.clear();
      return;
    case Type::kDict:
      new (&dict_) DictStorage(std::move(that.dict_));
      that.dict_.clear();
      return;
    case Type::kList:
      new (&list_) ListStorage(std::move(that.list_));
      that.list_.clear();
      return;
  }
  // Moving from a destroyed value.
  type_ = Type::kNone;
  CHECK(false);
}

// Ends the payload's lifetime by hand, since a union does not run its members' destructors.
// Destroying a dictionary or list destroys its children, which come back through this routine. The
// kind left behind is not a live one, so a second call, or a move from this value, ends in a fatal
// check.
void Value::InternalCleanup() {
  switch (type_) {
    case Type::kNone:
    case Type::kBool:
    case Type::kInt:
    case Type::kUint32:
    case Type::kInt64:
    case Type::kUint64:
    case Type::kFloat:
    case Type::kDouble:
      break;
    case Type::kString:
      string_value_.~basic_string();
      break;
    case Type::kBlob:
      blob_value_.~BlobStorage();
      break;
    case Type::kDict:
      dict_.~DictStorage();
      break;
    case Type::kList:
      list_.~ListStorage();
      break;
    default:
      // Destroying a value that is already destroyed.
      CHECK(false);
  }
  // A volatile store, so that the mark survives even where the compiler
  // would treat a store in a destructor as dead.
  *reinterpret_cast<volatile unsigned char*>(&type_) = kDestroyedMark;
}

DictionaryValue::DictionaryValue() : Value(Type::kDict) {}

bool DictionaryValue::HasKey(StringPiece key) const {
  auto current_entry = FindDictEntry(key);
  // A pair must own a child: lookups and comparison rely on it, and a null child would make
  // FindKey() report a present key as missing.
  CHECK((current_entry == dict_.end()) || current_entry->second);
  return current_entry != dict_.end();
}

ListValue::ListValue() : Value(Type::kList) {}

// `out_value` may be null, which makes this a plain bounds test, and it is left untouched on
// failure. The pointer handed out refers to the item inside the vector, so it lasts only until the
// list is reallocated or the item removed.
bool ListValue::Get(size_t index, const Value** out_value) const {
  if (index >= list_.size())
    return false;
  if (out_value)
    *out_value = &list_[index];
  return true;
}

bool ListValue::Get(size_t index, Value** out_value) {
  // The cast is needed because C++ does not convert Value** to const Value** implicitly. The
  // pointer written through it refers to an item of this non-const list, so the caller may modify
  // the item.
  return std::as_const(*this).Get(index, const_cast<const Value**>(out_value));
}

bool ListValue::GetDictionary(size_t index,
                              const DictionaryValue** out_value) const {
  const Value* value;
  // The order matters: `value` is uninitialized until Get() succeeds, and the short circuit keeps
  // it from being read when the index is out of range.
  if (!Get(index, &value) || !value->is_dict())
    return false;
  if (out_value)
    *out_value = static_cast<const DictionaryValue*>(value);
  return true;
}

bool ListValue::GetDictionary(size_t index, DictionaryValue** out_value) {
  return std::as_const(*this).GetDictionary(
      index, const_cast<const DictionaryValue**>(out_value));
}

}  // namespace imbase
