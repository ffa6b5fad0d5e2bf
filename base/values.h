#ifndef BASE_VALUES_H_
#define BASE_VALUES_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/strings/string_slice.h"

namespace imbase {

class DictionaryValue;
class ListValue;

// The tagged tree value of the core: the record type of database rows and of
// the configuration and report codecs. A value holds exactly one of twelve
// kinds. Values are move-only; Clone() makes an explicit deep copy.
//
// Dictionaries are sorted vectors of (key, owned child) pairs, ordered by
// byte-wise comparison of the keys (memcmp over the common length, the shorter
// key first on a tie). Children are owned through pointers, so a pointer to a
// child stays valid while other keys are inserted. Lists hold their items
// inline.
//
// Reading or searching a value of the wrong kind is a broken invariant and
// stops the process through a fatal check.
class Value {
 public:
  using BlobStorage = std::vector<uint8_t>;
  using DictStorage =
      std::vector<std::pair<std::string, std::unique_ptr<Value>>>;
  using ListStorage = std::vector<Value>;

  // The kind numbers are fixed; 12 marks a destroyed value and is never the
  // kind of a live one.
  enum class Type : unsigned char {
    kNone = 0,
    kBool = 1,
    kInt = 2,
    kUint32 = 3,
    kInt64 = 4,
    kUint64 = 5,
    kFloat = 6,
    kDouble = 7,
    kString = 8,
    kBlob = 9,
    kDict = 10,
    kList = 11,
  };

  // The 64 bits of an int64 or uint64 kept in two 32-bit words, so that the
  // number needs no more than 4-byte alignment. Moved in and out whole by bit
  // copy.
  class Int64Storage {
   public:
    Int64Storage() = default;
    explicit Int64Storage(uint64_t value);
    uint64_t get() const;

   private:
    uint32_t words_[2];
  };

  // The 64 bits of a double kept in two 32-bit words, as above.
  class DoubleStorage {
   public:
    DoubleStorage() = default;
    explicit DoubleStorage(double value);
    double get() const;

   private:
    uint32_t words_[2];
  };

  // Kind 0.
  Value() noexcept;
  // The kind with its empty default (false, 0, 0.0, or an empty string, blob,
  // dictionary or list). A kind of 12 or above is a fatal check.
  explicit Value(Type type);
  explicit Value(bool value);
  explicit Value(int value);
  explicit Value(unsigned int value);
  // Both make a uint64 value; uint64_t is unsigned long on LP64 Linux, so
  // accepting only unsigned long long would make uint64_t arguments
  // ambiguous.
  explicit Value(unsigned long value);
  explicit Value(unsigned long long value);
  // A number that is not finite is a fatal check: use FromDoubleOrNone() for
  // numbers that come from outside (files, the wire).
  explicit Value(double value);
  explicit Value(const char* value);
  explicit Value(StringPiece value);
  explicit Value(std::string&& value) noexcept;
  explicit Value(std::span<const uint8_t> value);
  explicit Value(BlobStorage&& value) noexcept;

  // Takes over the kind and the payload. The source keeps its kind: an emptied
  // string, blob, dictionary or list, or its number for a scalar.
  Value(Value&& that) noexcept;
  Value& operator=(Value&& that) noexcept;

  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  ~Value();

  // A double value when `value` is finite, otherwise a value of kind none.
  // For callers that read doubles from data that may be damaged, where the
  // non-finite check of Value(double) must not stop the process.
  static Value FromDoubleOrNone(double value);

  // The same object viewed as a dictionary or a list; a value of another kind
  // is a fatal check.
  static DictionaryValue& AsDictionaryValue(Value& val);
  static const DictionaryValue& AsDictionaryValue(const Value& val);
  static ListValue& AsListValue(Value& val);
  static const ListValue& AsListValue(const Value& val);

  // An explicit deep copy.
  Value Clone() const;

  Type type() const { return type_; }

  bool is_none() const { return type_ == Type::kNone; }
  bool is_bool() const { return type_ == Type::kBool; }
  bool is_int() const { return type_ == Type::kInt; }
  bool is_uint32() const { return type_ == Type::kUint32; }
  bool is_int64() const { return type_ == Type::kInt64; }
  bool is_uint64() const { return type_ == Type::kUint64; }
  bool is_float() const { return type_ == Type::kFloat; }
  bool is_double() const { return type_ == Type::kDouble; }
  bool is_string() const { return type_ == Type::kString; }
  bool is_blob() const { return type_ == Type::kBlob; }
  bool is_dict() const { return type_ == Type::kDict; }
  bool is_list() const { return type_ == Type::kList; }

  // Typed reads.
  bool GetBool() const;
  int GetInt() const;
  // An int or a uint32 value; an int gives its 32 bits.
  uint32_t GetUint32() const;
  // An int (widened with its sign), a uint32 (widened without sign), or an
  // int64 or uint64 (the 64 bits as stored).
  int64_t GetInt64() const;
  // GetInt64() read as unsigned.
  uint64_t GetUint64() const;
  float GetFloat() const;
  // A double, or an int converted to double.
  double GetDouble() const;
  const std::string& GetString() const;
  std::string& GetString();
  const BlobStorage& GetBlob() const;
  ListStorage& GetList();
  const ListStorage& GetList() const;

  // Lists: moves `value` to the end.
  void Append(Value&& value);

  // Dictionaries. Each of these requires kind dictionary.
  Value* FindKey(StringPiece key);
  const Value* FindKey(StringPiece key) const;
  // The child only when it has exactly `type`.
  Value* FindKeyOfType(StringPiece key, Type type);
  const Value* FindKeyOfType(StringPiece key, Type type) const;

  // Set only when the child has exactly the matching kind (FindUint32Key does
  // not accept an int child).
  std::optional<bool> FindBoolKey(StringPiece key) const;
  std::optional<int> FindIntKey(StringPiece key) const;
  std::optional<uint32_t> FindUint32Key(StringPiece key) const;
  // Set for int, uint32, int64 and uint64 children, widened as GetInt64().
  std::optional<int64_t> FindInt64Key(StringPiece key) const;
  std::optional<uint64_t> FindUint64Key(StringPiece key) const;

  const std::string* FindStringKey(StringPiece key) const;
  std::string* FindStringKey(StringPiece key);
  const BlobStorage* FindBlobKey(StringPiece key) const;
  const Value* FindDictKey(StringPiece key) const;
  Value* FindDictKey(StringPiece key);
  const Value* FindListKey(StringPiece key) const;
  Value* FindListKey(StringPiece key);

  // Stores `value` under `key`: inserted at its sorted place, or replacing the
  // child of an existing key. Returns the stored child.
  Value* SetKey(StringPiece key, Value&& value);
  Value* SetBoolKey(StringPiece key, bool value);
  Value* SetIntKey(StringPiece key, int value);
  Value* SetUint32Key(StringPiece key, uint32_t value);
  Value* SetUint64Key(StringPiece key, uint64_t value);
  // Inherits the non-finite check of Value(double).
  Value* SetDoubleKey(StringPiece key, double value);
  Value* SetStringKey(StringPiece key, StringPiece value);
  Value* SetStringKey(StringPiece key, const char* value);
  Value* SetStringKey(StringPiece key, std::string&& value);

  // Walks a dotted path ("a.b.c") from this dictionary. There is no escaping;
  // a trailing dot ends the path, two dots in a row look up the empty key, and
  // an empty path yields this dictionary. Null when a step is missing or is
  // not a dictionary.
  const Value* FindPath(StringPiece path) const;
  Value* FindPath(StringPiece path);
  // The string found by FindPath(), or null when it is not a string.
  const std::string* FindStringPath(StringPiece path) const;
  std::string* FindStringPath(StringPiece path);

  bool DictEmpty() const;

  // Deep equality: the same kind and equal payloads (an int 1 and a uint64 1
  // differ). Dictionaries compare their pairs in order, lists their items.
  friend bool operator==(const Value& lhs, const Value& rhs);
  friend bool operator!=(const Value& lhs, const Value& rhs) {
    return !(lhs == rhs);
  }

 protected:
  // The pair of `key`, or dict_.end() when absent.
  DictStorage::const_iterator FindDictEntry(StringPiece key) const;

  Type type_;
  union {
    bool bool_value_;
    int32_t int_value_;
    uint32_t uint32_value_;
    float float_value_;
    Int64Storage int64_value_;  // Both int64 and uint64.
    DoubleStorage double_value_;
    std::string string_value_;
    BlobStorage blob_value_;
    DictStorage dict_;
    ListStorage list_;
  };

 private:
  void InternalMoveConstructFrom(Value&& that);
  void InternalCleanup();
};

// A view of a value of kind dictionary; adds no data.
class DictionaryValue : public Value {
 public:
  using const_iterator = DictStorage::const_iterator;
  using iterator = DictStorage::iterator;

  // An empty dictionary.
  DictionaryValue();

  bool HasKey(StringPiece key) const;

  // The (key, owned child) pairs in ascending key order.
  iterator begin() { return dict_.begin(); }
  iterator end() { return dict_.end(); }
  const_iterator begin() const { return dict_.begin(); }
  const_iterator end() const { return dict_.end(); }
};

// A view of a value of kind list; adds no data.
class ListValue : public Value {
 public:
  using const_iterator = ListStorage::const_iterator;
  using iterator = ListStorage::iterator;

  // An empty list.
  ListValue();

  size_t GetSize() const { return list_.size(); }

  iterator begin() { return list_.begin(); }
  iterator end() { return list_.end(); }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }

  // False when `index` is not below the size; otherwise stores a pointer to
  // the item into `out_value` when it is given and returns true.
  bool Get(size_t index, const Value** out_value) const;
  bool Get(size_t index, Value** out_value);

  // As Get(), and false also when the item is not a dictionary.
  bool GetDictionary(size_t index, const DictionaryValue** out_value) const;
  bool GetDictionary(size_t index, DictionaryValue** out_value);
};

}  // namespace imbase

#endif  // BASE_VALUES_H_
