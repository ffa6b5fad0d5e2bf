/*
 * Pins down the behaviour of Value, a tagged variant of twelve kinds: the kind each constructor
 * picks, the reads that widen, and what moves, clones and comparisons do. Values are built by
 * constructors or dictionary setters and read back in two ways: getters that are fatal on a wrong
 * kind, and typed finds that report a mismatch as an empty result. DictionaryValue and ListValue
 * serve as views of the same object and not as copies. ValuesPathTest shares one nested tree among
 * the dotted path lookups. The death tests at the end cover misuse that stops the process, down to
 * touching a destroyed value.
 */
#include "base/values.h"

#include <stdint.h>
#include <string.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace imbase {
namespace {

using Type = Value::Type;

// Keys of a dictionary in iteration order.
std::vector<std::string> KeysOf(const Value& dict) {
  // The view below checks the kind, so passing anything but a dictionary is fatal.
  std::vector<std::string> keys;
  for (const auto& entry : Value::AsDictionaryValue(dict))
    keys.push_back(entry.first);
  return keys;
}

// ---------------------------------------------------------------------------
// Kinds and defaults.

TEST(ValuesTest, DefaultIsNone) {
  Value value;
  EXPECT_EQ(Type::kNone, value.type());
  EXPECT_TRUE(value.is_none());
}

// The kinds are numbered 0 to 11 without gaps, and the loop depends on that. A new kind needs a
// higher bound, another predicate and another case here.
TEST(ValuesTest, EachKindHasExactlyOnePredicateAndItsEmptyDefault) {
  for (int kind = 0; kind <= 11; ++kind) {
    SCOPED_TRACE(kind);
    Value value(static_cast<Type>(kind));
    EXPECT_EQ(kind, static_cast<int>(value.type()));
    // The order has to follow the numbering of the kinds, since the index is compared with the
    // kind.
    const bool predicates[] = {
        value.is_none(),   value.is_bool(),   value.is_int(),
        value.is_uint32(), value.is_int64(),  value.is_uint64(),
        value.is_float(),  value.is_double(), value.is_string(),
        value.is_blob(),   value.is_dict(),   value.is_list(),
    };
    for (int i = 0; i <= 11; ++i)
      EXPECT_EQ(i == kind, predicates[i]) << "predicate " << i;

    switch (value.type()) {
      case Type::kNone:
        break;
      case Type::kBool:
        EXPECT_FALSE(value.GetBool());
        break;
      case Type::kInt:
        EXPECT_EQ(0, value.GetInt());
        break;
      case Type::kUint32:
        EXPECT_EQ(0u, value.GetUint32());
        break;
      // Both 64-bit kinds can be read through the signed getter, so they share a case.
      case Type::kInt64:
      case Type::kUint64:
        EXPECT_EQ(0, value.GetInt64());
        break;
      case Type::kFloat:
        EXPECT_EQ(0.0f, value.GetFloat());
        break;
      case Type::kDouble:
        EXPECT_EQ(0.0, value.GetDouble());
        break;
      case Type::kString:
        EXPECT_EQ("", value.GetString());
        break;
      case Type::kBlob:
        EXPECT_TRUE(value.GetBlob().empty());
        break;
      case Type::kDict:
        EXPECT_TRUE(value.DictEmpty());
        break;
      case Type::kList:
        EXPECT_TRUE(value.GetList().empty());
        break;
    }
  }
}

TEST(ValuesTest, ScalarConstructors) {
  EXPECT_TRUE(Value(true).GetBool());
  EXPECT_TRUE(Value(true).is_bool());
  EXPECT_EQ(-5, Value(-5).GetInt());
  // An unsigned literal gets the 32-bit unsigned kind and is not stored as an int, even where the
  // number would fit.
  EXPECT_TRUE(Value(5u).is_uint32());
  EXPECT_EQ(5u, Value(5u).GetUint32());

  // The highest and the lowest bit are both set, so cutting to 32 bits, or passing through a
  // double, would change the number.
  const uint64_t kBig = 0x8000000000000001ull;
  Value from_uint64_t(kBig);  // unsigned long on this platform.
  EXPECT_TRUE(from_uint64_t.is_uint64());
  EXPECT_EQ(kBig, from_uint64_t.GetUint64());
  // A distinct type from uint64_t even where both have 64 bits, so overload resolution treats it
  // separately; both have to end up as the same kind.
  Value from_ull(static_cast<unsigned long long>(kBig));
  EXPECT_TRUE(from_ull.is_uint64());
  EXPECT_EQ(kBig, from_ull.GetUint64());

  Value from_double(-2.5);
  EXPECT_TRUE(from_double.is_double());
  EXPECT_EQ(-2.5, from_double.GetDouble());
  // A float argument is promoted and stored as a double.
  EXPECT_TRUE(Value(1.5f).is_double());
  // The largest finite double is still accepted; only NaN and the infinities are refused.
  EXPECT_EQ(std::numeric_limits<double>::max(),
            Value(std::numeric_limits<double>::max()).GetDouble());
}

TEST(ValuesTest, StringConstructors) {
  // A pointer converts to bool more readily than to a string class, so text would become a bool if
  // no constructor took a C string directly.
  EXPECT_EQ("abc", Value("abc").GetString());
  EXPECT_TRUE(Value("abc").is_string());

  // A piece with an embedded zero byte keeps every byte.
  const char kBytes[] = {'a', '\0', 'b'};
  // The length is passed explicitly, because measuring the text would stop at the zero byte after
  // one character.
  Value from_piece(StringPiece(kBytes, 3));
  EXPECT_EQ(std::string(kBytes, 3), from_piece.GetString());

  std::string owned = "moved in";
  Value from_moved(std::move(owned));
  EXPECT_EQ("moved in", from_moved.GetString());

  const std::string lvalue = "copied";
  Value from_lvalue(lvalue);
  EXPECT_EQ("copied", from_lvalue.GetString());
  EXPECT_EQ("copied", lvalue);

  // A null C string is the empty string, not a crash.
  Value from_null(static_cast<const char*>(nullptr));
  EXPECT_TRUE(from_null.is_string());
  EXPECT_EQ("", from_null.GetString());

  // The mutable form edits the value in place.
  from_piece.GetString() = "edited";
  EXPECT_EQ("edited", from_piece.GetString());
}

TEST(ValuesTest, BlobConstructors) {
  const uint8_t kBytes[] = {0x00, 0xff, 0x10};
  // Braces are needed: with parentheses this line would declare a function that takes a span
  // parameter named kBytes.
  Value from_span{std::span<const uint8_t>(kBytes)};
  EXPECT_TRUE(from_span.is_blob());
  EXPECT_EQ(Value::BlobStorage({0x00, 0xff, 0x10}), from_span.GetBlob());

  Value::BlobStorage vector = {1, 2, 3};
  // Remembers the buffer's address before the move; finding the same address in the value proves
  // that no bytes were copied.
  const uint8_t* data = vector.data();
  Value from_moved(std::move(vector));
  EXPECT_EQ(Value::BlobStorage({1, 2, 3}), from_moved.GetBlob());
  // Taken over, not copied.
  EXPECT_EQ(data, from_moved.GetBlob().data());
}

// ---------------------------------------------------------------------------
// Widening reads.

TEST(ValuesTest, WideningReads) {
  // The source kind decides how the upper bits are filled. An int is sign-extended, so -1 read as
  // uint64 is all ones, while a uint32 is zero-extended, so 0x80000000 stays 2147483648. The int
  // minimum has the same 32 bits as that uint32, which makes the two rows differ only in the
  // extension.
  const struct {
    const char* name;
    Value value;
    uint32_t as_uint32;
    int64_t as_int64;
    uint64_t as_uint64;
  } kCases[] = {
      {"uint32 max", Value(4294967295u), 4294967295u, 4294967295ll,
       4294967295ull},
      {"int -1", Value(-1), 4294967295u, -1, 18446744073709551615ull},
      {"int min", Value(std::numeric_limits<int>::min()), 0x80000000u,
       -2147483648ll, 0xffffffff80000000ull},
      {"uint32 0x80000000", Value(0x80000000u), 0x80000000u, 2147483648ll,
       2147483648ull},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.as_uint32, c.value.GetUint32());
    EXPECT_EQ(c.as_int64, c.value.GetInt64());
    EXPECT_EQ(c.as_uint64, c.value.GetUint64());
  }
}

TEST(ValuesTest, SixtyFourBitKindsReadTheStoredBits) {
  // There is no range check between the two 64-bit kinds: all ones read as signed is -1.
  Value uint64_value(18446744073709551615ull);
  EXPECT_EQ(-1, uint64_value.GetInt64());
  EXPECT_EQ(18446744073709551615ull, uint64_value.GetUint64());

  // Made from the kind alone, which gives zero.
  Value int64_value(Type::kInt64);
  EXPECT_EQ(0, int64_value.GetInt64());
  EXPECT_EQ(0u, int64_value.GetUint64());
}

// Each int fits a double exactly, so this read loses nothing. The float and uint32 kinds are not
// accepted and are fatal instead, as the death tests show.
TEST(ValuesTest, GetDoubleAcceptsIntAndDouble) {
  EXPECT_EQ(3.0, Value(3).GetDouble());
  EXPECT_EQ(-7.0, Value(-7).GetDouble());
  EXPECT_EQ(0.25, Value(0.25).GetDouble());
}

// Turns NaN and both infinities into a none value, where the double constructor would end the
// process.
TEST(ValuesTest, FromDoubleOrNone) {
  Value finite = Value::FromDoubleOrNone(1.5);
  EXPECT_TRUE(finite.is_double());
  EXPECT_EQ(1.5, finite.GetDouble());

  const double kNonFinite[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (double d : kNonFinite) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(Value::FromDoubleOrNone(d).is_none());
  }

  // The safe way for data read from outside to land in a dictionary.
  Value dict(Type::kDict);
  dict.SetKey("d", Value::FromDoubleOrNone(std::nan("")));
  // The key exists although its value is none, so a caller has to check the kind as well as the
  // pointer.
  ASSERT_NE(nullptr, dict.FindKey("d"));
  EXPECT_TRUE(dict.FindKey("d")->is_none());
}

// ---------------------------------------------------------------------------
// Moves and clones.

TEST(ValuesTest, MoveLeavesContainerSourcesEmptyWithTheirKind) {
  // These four kinds hold a container. A move has to take the contents but leave the kind alone,
  // so that the source still answers as an empty string, blob, dictionary or list and its getters
  // don't become fatal.
  Value string_value("text");
  Value blob_value(Value::BlobStorage{1, 2});
  Value dict_value(Type::kDict);
  dict_value.SetIntKey("a", 1);
  Value list_value(Type::kList);
  list_value.Append(Value(1));

  Value string_to(std::move(string_value));
  Value blob_to(std::move(blob_value));
  Value dict_to(std::move(dict_value));
  Value list_to(std::move(list_value));

  EXPECT_EQ("text", string_to.GetString());
  EXPECT_EQ(Value::BlobStorage({1, 2}), blob_to.GetBlob());
  EXPECT_EQ(1, dict_to.FindIntKey("a"));
  EXPECT_EQ(1u, list_to.GetList().size());

  // The moved-from state is part of the contract: callers rely on it.
  EXPECT_EQ(Type::kString, string_value.type());
  EXPECT_EQ("", string_value.GetString());
  EXPECT_EQ(Type::kBlob, blob_value.type());
  EXPECT_TRUE(blob_value.GetBlob().empty());
  EXPECT_EQ(Type::kDict, dict_value.type());
  EXPECT_TRUE(dict_value.DictEmpty());
  EXPECT_EQ(Type::kList, list_value.type());
  EXPECT_TRUE(list_value.GetList().empty());
}

TEST(ValuesTest, MoveKeepsScalarSourceNumbers) {
  Value int_value(42);
  // Two to the 64th minus 2: it is beyond the signed range, and a double could not hold it
  // exactly.
  Value uint64_value(18446744073709551614ull);
  Value double_value(6.5);
  Value bool_value(true);

  // For scalars a move amounts to a copy, so the source can be read as before.
  Value int_to(std::move(int_value));
  Value uint64_to(std::move(uint64_value));
  Value double_to(std::move(double_value));
  Value bool_to(std::move(bool_value));

  EXPECT_EQ(42, int_to.GetInt());
  EXPECT_EQ(18446744073709551614ull, uint64_to.GetUint64());
  EXPECT_EQ(6.5, double_to.GetDouble());
  EXPECT_TRUE(bool_to.GetBool());

  // Scalar sources keep their numbers.
  EXPECT_EQ(42, int_value.GetInt());
  EXPECT_EQ(18446744073709551614ull, uint64_value.GetUint64());
  EXPECT_EQ(6.5, double_value.GetDouble());
  EXPECT_TRUE(bool_value.GetBool());
}

TEST(ValuesTest, MoveAssignmentReplacesKindAndPayload) {
  Value target("old string");
  Value source(Type::kList);
  source.Append(Value("item"));
  // The target has to release its old string and take on the new kind together with the list.
  target = std::move(source);
  ASSERT_TRUE(target.is_list());
  ASSERT_EQ(1u, target.GetList().size());
  EXPECT_EQ("item", target.GetList()[0].GetString());
}

TEST(ValuesTest, MoveAssignmentFromOwnChildOrSelf) {
  // Assigning a value from one of its own children must not free the child
  // before it is taken over (ASan reports it if it does).
  Value tree(Type::kDict);
  // The setter returns the stored child, so it can be filled in place.
  Value* inner = tree.SetKey("inner", Value(Type::kDict));
  inner->SetStringKey("leaf", "kept");
  // The right side lives inside the left side. The inner dictionary has to be taken out before the
  // old tree is freed, after which only its own key is left.
  tree = std::move(*tree.FindKey("inner"));
  ASSERT_TRUE(tree.is_dict());
  EXPECT_EQ(std::vector<std::string>{"leaf"}, KeysOf(tree));
  EXPECT_EQ("kept", *tree.FindStringKey("leaf"));

  Value list(Type::kList);
  list.Append(Value("first"));
  // The same hazard with a list: the element sits in the storage that the assignment releases, and
  // the kind changes from list to string as well.
  list = std::move(list.GetList()[0]);
  ASSERT_TRUE(list.is_string());
  EXPECT_EQ("first", list.GetString());

  Value self("self");
  // Through this reference source and target are one object, so releasing the target first would
  // lose the text.
  Value& alias = self;
  self = std::move(alias);
  EXPECT_EQ("self", self.GetString());
}

// The tree nests a dictionary in a list in a dictionary, so a copy that shared children at any of
// these levels would show up once the copy is edited.
TEST(ValuesTest, CloneIsDeepAndIndependent) {
  Value original(Type::kDict);
  original.SetStringKey("s", "text");
  original.SetUint64Key("u", 18446744073709551615ull);
  original.SetKey("f", Value(Type::kFloat));
  original.SetKey("i64", Value(Type::kInt64));
  original.SetKey("b", Value(Value::BlobStorage{9, 8}));
  Value* list = original.SetKey("l", Value(Type::kList));
  list->Append(Value(1));
  Value nested(Type::kDict);
  nested.SetDoubleKey("d", 0.5);
  list->Append(std::move(nested));

  Value copy = original.Clone();
  EXPECT_EQ(original, copy);
  EXPECT_EQ(KeysOf(original), KeysOf(copy));
  // Float and int64 values are compared by kind too, since a clone that widened them to a more
  // common kind would still read as zero.
  EXPECT_TRUE(copy.FindKey("f")->is_float());
  EXPECT_TRUE(copy.FindKey("i64")->is_int64());

  // Changing the copy at every depth leaves the original alone.
  copy.FindStringKey("s")->assign("changed");
  // Index 1 is the nested dictionary, as the int was appended before it. Only the copy's 0.5
  // becomes 2.0.
  copy.FindListKey("l")->GetList()[1].SetDoubleKey("d", 2.0);
  copy.FindListKey("l")->Append(Value(3));
  EXPECT_EQ("text", *original.FindStringKey("s"));
  EXPECT_EQ(0.5,
            original.FindListKey("l")->GetList()[1].FindKey("d")->GetDouble());
  EXPECT_EQ(2u, original.FindListKey("l")->GetList().size());
  EXPECT_NE(original, copy);

  const Type kScalars[] = {Type::kNone,   Type::kBool,   Type::kInt,
                           Type::kUint32, Type::kUint64, Type::kDouble};
  for (Type type : kScalars) {
    Value value(type);
    Value clone = value.Clone();
    EXPECT_EQ(type, clone.type());
    EXPECT_EQ(value, clone);
  }
}

// ---------------------------------------------------------------------------
// Equality.

Value MakeDict(std::vector<std::pair<const char*, int>> entries) {
  // Inserts in the order given, which lets a case build the same dictionary in two ways.
  Value dict(Type::kDict);
  for (const auto& entry : entries)
    dict.SetIntKey(entry.first, entry.second);
  return dict;
}

Value MakeList(std::vector<int> items) {
  Value list(Type::kList);
  for (int item : items)
    list.Append(Value(item));
  return list;
}

// Kinds have to match before contents are looked at, so 7 and 7u differ, and so do an empty
// dictionary and an empty list. Doubles compare as numbers and not as bits, which makes 0.0 equal
// to -0.0. Dictionaries ignore insertion order, while lists do not.
TEST(ValuesTest, Equality) {
  const struct {
    const char* name;
    Value a;
    Value b;
    bool equal;
  } kCases[] = {
      {"none", Value(), Value(), true},
      {"bool", Value(true), Value(true), true},
      {"bool differs", Value(true), Value(false), false},
      {"int", Value(7), Value(7), true},
      {"int vs uint32", Value(7), Value(7u), false},
      {"int vs uint64", Value(1), Value(1ull), false},
      {"int vs double", Value(1), Value(1.0), false},
      {"int64 vs uint64 zero", Value(Type::kInt64), Value(Type::kUint64),
       false},
      {"uint64", Value(5ull), Value(5ull), true},
      {"double", Value(0.5), Value(0.5), true},
      {"double zero signs", Value(0.0), Value(-0.0), true},
      {"string", Value("x"), Value("x"), true},
      {"string differs", Value("x"), Value("y"), false},
      {"string vs blob", Value(""), Value(Type::kBlob), false},
      {"blob", Value(Value::BlobStorage{1}), Value(Value::BlobStorage{1}),
       true},
      {"blob differs", Value(Value::BlobStorage{1}),
       Value(Value::BlobStorage{1, 0}), false},
      {"dict any insert order", MakeDict({{"a", 1}, {"b", 2}}),
       MakeDict({{"b", 2}, {"a", 1}}), true},
      {"dict value differs", MakeDict({{"a", 1}}), MakeDict({{"a", 2}}), false},
      {"dict key differs", MakeDict({{"a", 1}}), MakeDict({{"b", 1}}), false},
      {"dict extra key", MakeDict({{"a", 1}}), MakeDict({{"a", 1}, {"b", 1}}),
       false},
      {"empty dict vs empty list", Value(Type::kDict), Value(Type::kList),
       false},
      {"list", MakeList({1, 2}), MakeList({1, 2}), true},
      {"list order", MakeList({1, 2}), MakeList({2, 1}), false},
      {"list length", MakeList({1}), MakeList({1, 1}), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.equal, c.a == c.b);
    // Tried in both directions, because a comparison that walks only the left side would call {a}
    // equal to {a, b} but not the other way round.
    EXPECT_EQ(c.equal, c.b == c.a);
    EXPECT_EQ(!c.equal, c.a != c.b);
  }
}

TEST(ValuesTest, EqualityIsDeep) {
  Value a(Type::kDict);
  a.SetKey("child", MakeDict({{"x", 1}}));
  Value b(Type::kDict);
  b.SetKey("child", MakeDict({{"x", 1}}));
  EXPECT_EQ(a, b);
  // Edits the child inside b only. The result turns unequal, so children are compared by content
  // and not just by key.
  b.FindDictKey("child")->SetIntKey("x", 2);
  EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------
// Dictionary order and setters.

TEST(ValuesTest, DictionaryKeysIterateInByteOrder) {
  // Keys compare byte by byte over their full length, and a key that is a prefix of another comes
  // first. So "10" precedes "9" because '1' is less than '9', and "a" precedes "a" plus a zero
  // byte, which precedes "a" plus a byte of 1.
  const struct {
    const char* name;
    std::vector<std::string> inserted;
    std::vector<std::string> expected;
  } kCases[] = {
      {"prefix first", {"b", "ab", "a"}, {"a", "ab", "b"}},
      {"upper case before lower", {"a", "B"}, {"B", "a"}},
      {"empty key first", {"x", ""}, {"", "x"}},
      // Bytes above 0x7f compare as unsigned: after every ASCII letter.
      {"high bytes last", {"\xc3\xa9", "z", "A"}, {"A", "z", "\xc3\xa9"}},
      {"digits", {"10", "9", "1"}, {"1", "10", "9"}},
      {"embedded zero byte",
       {std::string("a\x01", 2), std::string("a\0", 2), "a"},
       {"a", std::string("a\0", 2), std::string("a\x01", 2)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Value dict(Type::kDict);
    for (const std::string& key : c.inserted)
      dict.SetIntKey(key, 0);
    EXPECT_EQ(c.expected, KeysOf(dict));
    // Lookup has to agree with the insertion order rules, or a key placed correctly could still
    // not be found.
    for (const std::string& key : c.inserted)
      EXPECT_NE(nullptr, dict.FindKey(key)) << key;
  }
}

TEST(ValuesTest, SettingAnExistingKeyReplacesInPlace) {
  Value dict(Type::kDict);
  dict.SetIntKey("a", 1);
  dict.SetIntKey("b", 2);
  dict.SetIntKey("c", 3);
  // Replaces an int by a string under the same key: the kind may change, but no second entry
  // appears and the key keeps its place.
  Value* stored = dict.SetStringKey("b", "two");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), KeysOf(dict));
  EXPECT_EQ(stored, dict.FindKey("b"));
  EXPECT_EQ("two", *dict.FindStringKey("b"));
}

TEST(ValuesTest, SettersStoreTheMatchingKind) {
  Value dict(Type::kDict);
  std::string moved = "moved";
  // The rows are evaluated from top to bottom, so building this table is what fills the
  // dictionary. The pointers of the first rows are read only after the later inserts, so they rely
  // on children keeping their addresses.
  const struct {
    const char* name;
    Value* stored;
    Type type;
  } kCases[] = {
      {"bool", dict.SetBoolKey("bool", true), Type::kBool},
      {"int", dict.SetIntKey("int", -3), Type::kInt},
      {"uint32", dict.SetUint32Key("uint32", 3u), Type::kUint32},
      {"uint64", dict.SetUint64Key("uint64", 1ull << 40), Type::kUint64},
      {"double", dict.SetDoubleKey("double", 1.25), Type::kDouble},
      {"piece", dict.SetStringKey("piece", StringPiece("p")), Type::kString},
      {"c string", dict.SetStringKey("cstr", "c"), Type::kString},
      {"moved string", dict.SetStringKey("moved", std::move(moved)),
       Type::kString},
      {"any", dict.SetKey("any", Value(Type::kList)), Type::kList},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(nullptr, c.stored);
    EXPECT_EQ(c.type, c.stored->type());
  }
  // The scalar finds return optionals. Comparing one with a plain value fails when it is empty, so
  // no separate presence check is needed.
  EXPECT_EQ(true, dict.FindBoolKey("bool"));
  EXPECT_EQ(-3, dict.FindIntKey("int"));
  EXPECT_EQ(3u, dict.FindUint32Key("uint32"));
  EXPECT_EQ(1ull << 40, dict.FindUint64Key("uint64"));
  EXPECT_EQ(1.25, dict.FindKey("double")->GetDouble());
  EXPECT_EQ("p", *dict.FindStringKey("piece"));
  EXPECT_EQ("c", *dict.FindStringKey("cstr"));
  EXPECT_EQ("moved", *dict.FindStringKey("moved"));
  // One key for each row, so no setter overwrote the entry of another.
  EXPECT_EQ(9u, KeysOf(dict).size());
}

TEST(ValuesTest, ChildPointersSurviveLaterInserts) {
  Value dict(Type::kDict);
  Value* first = dict.SetStringKey("m", "middle");
  // Enough inserts on both sides to move the pairs and grow the vector.
  for (int i = 0; i < 100; ++i) {
    dict.SetIntKey("a" + std::to_string(i), i);
    dict.SetIntKey("z" + std::to_string(i), i);
  }
  // Keys starting with "a" sort before "m" and those with "z" after it, so the entry was shifted
  // repeatedly. The child itself must not move, since callers keep the pointers that setters
  // return.
  EXPECT_EQ(first, dict.FindKey("m"));
  EXPECT_EQ("middle", first->GetString());
}

TEST(ValuesTest, SetKeyWithTheChildItReplaces) {
  Value dict(Type::kDict);
  dict.SetStringKey("k", "payload");
  // The argument refers to the very child being replaced, so its text has to be taken before the
  // old child is cleared or freed.
  Value* stored = dict.SetKey("k", std::move(*dict.FindKey("k")));
  EXPECT_EQ("payload", stored->GetString());
  EXPECT_EQ(stored, dict.FindKey("k"));
}

TEST(ValuesTest, DictEmptyAndHasKey) {
  DictionaryValue dict;
  EXPECT_TRUE(dict.is_dict());
  EXPECT_TRUE(dict.DictEmpty());
  EXPECT_FALSE(dict.HasKey("a"));
  dict.SetKey("a", Value());
  EXPECT_FALSE(dict.DictEmpty());
  // A none child is still present.
  EXPECT_TRUE(dict.HasKey("a"));
  // A stored key that is only a prefix of the requested one is no match.
  EXPECT_FALSE(dict.HasKey("ab"));
  EXPECT_FALSE(dict.HasKey(""));
}

// ---------------------------------------------------------------------------
// Typed finds.

TEST(ValuesTest, TypedFindsMatchOnlyTheirKinds) {
  // One child per kind, with numbers at the edge of their range, so that the widening finds can be
  // checked below with the same dictionary.
  Value dict(Type::kDict);
  dict.SetBoolKey("bool", true);
  dict.SetIntKey("int", -2);
  dict.SetUint32Key("uint32", 4294967295u);
  dict.SetKey("int64", Value(Type::kInt64));
  dict.SetUint64Key("uint64", 18446744073709551615ull);
  dict.SetKey("float", Value(Type::kFloat));
  dict.SetDoubleKey("double", 1.0);
  dict.SetStringKey("string", "s");
  dict.SetKey("blob", Value(Value::BlobStorage{1}));
  dict.SetKey("dict", Value(Type::kDict));
  dict.SetKey("list", Value(Type::kList));
  dict.SetKey("none", Value());

  const struct {
    const char* key;
    // The int64 column stands for both 64-bit finds, which accept all four integer kinds. The
    // 32-bit finds take only their own kind, although the getter GetUint32 would also read an int.
    // Float and double children match none of the finds in this table.
    bool has_bool, has_int, has_uint32, has_int64, has_string, has_blob,
        has_dict, has_list;
  } kCases[] = {
      // clang-format off
      // key       bool   int    u32    i64    str    blob   dict   list
      {"bool",     true,  false, false, false, false, false, false, false},
      {"int",      false, true,  false, true,  false, false, false, false},
      {"uint32",   false, false, true,  true,  false, false, false, false},
      {"int64",    false, false, false, true,  false, false, false, false},
      {"uint64",   false, false, false, true,  false, false, false, false},
      {"float",    false, false, false, false, false, false, false, false},
      {"double",   false, false, false, false, false, false, false, false},
      {"string",   false, false, false, false, true,  false, false, false},
      {"blob",     false, false, false, false, false, true,  false, false},
      {"dict",     false, false, false, false, false, false, true,  false},
      {"list",     false, false, false, false, false, false, false, true},
      {"none",     false, false, false, false, false, false, false, false},
      {"missing",  false, false, false, false, false, false, false, false},
      // clang-format on
  };
  // A const reference selects the const overloads, which have to agree with the mutable ones.
  const Value& cdict = dict;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.has_bool, dict.FindBoolKey(c.key).has_value());
    EXPECT_EQ(c.has_int, dict.FindIntKey(c.key).has_value());
    EXPECT_EQ(c.has_uint32, dict.FindUint32Key(c.key).has_value());
    EXPECT_EQ(c.has_int64, dict.FindInt64Key(c.key).has_value());
    EXPECT_EQ(c.has_int64, dict.FindUint64Key(c.key).has_value());
    // Finds for strings, blobs and containers signal a miss with a null pointer, the scalar ones
    // with an empty optional.
    EXPECT_EQ(c.has_string, dict.FindStringKey(c.key) != nullptr);
    EXPECT_EQ(c.has_string, cdict.FindStringKey(c.key) != nullptr);
    EXPECT_EQ(c.has_blob, dict.FindBlobKey(c.key) != nullptr);
    EXPECT_EQ(c.has_dict, dict.FindDictKey(c.key) != nullptr);
    EXPECT_EQ(c.has_dict, cdict.FindDictKey(c.key) != nullptr);
    EXPECT_EQ(c.has_list, dict.FindListKey(c.key) != nullptr);
    EXPECT_EQ(c.has_list, cdict.FindListKey(c.key) != nullptr);
    // The untyped find sees every child, the none one included; only the absent key gives null.
    EXPECT_EQ(strcmp(c.key, "missing") != 0, dict.FindKey(c.key) != nullptr);
  }

  // The widened numbers.
  EXPECT_EQ(-2, dict.FindInt64Key("int"));
  // The int -2 is sign-extended to 64 bits, which read as unsigned is two to the 64th minus 2.
  EXPECT_EQ(18446744073709551614ull, dict.FindUint64Key("int"));
  EXPECT_EQ(4294967295, dict.FindInt64Key("uint32"));
  EXPECT_EQ(4294967295u, dict.FindUint64Key("uint32"));
  EXPECT_EQ(-1, dict.FindInt64Key("uint64"));
  EXPECT_EQ(18446744073709551615ull, dict.FindUint64Key("uint64"));
  EXPECT_EQ(std::vector<uint8_t>{1}, *dict.FindBlobKey("blob"));
}

// No widening here: an int child is not found as kInt64, although FindInt64Key would return its
// number.
TEST(ValuesTest, FindKeyOfTypeNeedsTheExactKind) {
  Value dict(Type::kDict);
  dict.SetIntKey("n", 1);
  EXPECT_NE(nullptr, dict.FindKeyOfType("n", Type::kInt));
  EXPECT_EQ(nullptr, dict.FindKeyOfType("n", Type::kUint32));
  EXPECT_EQ(nullptr, dict.FindKeyOfType("n", Type::kInt64));
  EXPECT_EQ(nullptr, dict.FindKeyOfType("missing", Type::kInt));
}

TEST(ValuesTest, MutableFindsEditTheChild) {
  Value dict(Type::kDict);
  dict.SetStringKey("s", "a");
  dict.SetKey("l", Value(Type::kList));
  dict.FindStringKey("s")->append("b");
  dict.FindListKey("l")->Append(Value(1));
  // Reaches the same list as the line above through the untyped find, so both items end up in one
  // child.
  dict.FindKey("l")->Append(Value(2));
  EXPECT_EQ("ab", *dict.FindStringKey("s"));
  EXPECT_EQ(2u, dict.FindListKey("l")->GetList().size());
}

// ---------------------------------------------------------------------------
// Dotted paths.

class ValuesPathTest : public testing::Test {
 protected:
  // root: { "": {"x": 5},
  //         "a": {"b": 1, "": {"c": "deep"}, "s": "text"},
  //         "n": 1,
  //         "s": "top" }
  void SetUp() override {
    // An empty key is a legal key. It is used at two levels so that the path tests can tell an
    // empty step from the end of a path.
    Value* empty = root_.SetKey("", Value(Type::kDict));
    empty->SetIntKey("x", 5);
    Value* a = root_.SetKey("a", Value(Type::kDict));
    a->SetIntKey("b", 1);
    // Works on the returned child, so the inner dictionary is filled after it has been stored.
    a->SetKey("", Value(Type::kDict))->SetStringKey("c", "deep");
    a->SetStringKey("s", "text");
    root_.SetIntKey("n", 1);
    root_.SetStringKey("s", "top");
  }

  Value root_{Type::kDict};
};

// Each dot ends one key, and an empty key between dots is looked up like any other: "a..c" goes
// through a, then "", then c. A dot at the very end adds no step, so "a." is a itself and not its
// "" child, and "a.b." reaches the int without stepping into it. A missing key or a step through
// something other than a dictionary gives null and is not fatal.
TEST_F(ValuesPathTest, FindPath) {
  const Value* a = root_.FindKey("a");
  const Value* empty = root_.FindKey("");
  const struct {
    const char* path;
    const Value* expected;
  } kCases[] = {
      {"", &root_},
      {"a", a},
      {"a.b", a->FindKey("b")},
      {"a.", a},  // A trailing dot ends the path.
      {".", empty},
      {".x", empty->FindKey("x")},
      {"a..c", a->FindKey("")->FindKey("c")},
      {"a.missing", nullptr},
      {"missing.b", nullptr},
      {"n.b", nullptr},    // Step through an int.
      {"a.b.c", nullptr},  // Step through an int at the second level.
      {"s.x", nullptr},    // Step through a string.
      {"a.b.", a->FindKey("b")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // Compares addresses, so finding an equal value elsewhere in the tree would not pass.
    EXPECT_EQ(c.expected, root_.FindPath(c.path));
    EXPECT_EQ(c.expected, std::as_const(root_).FindPath(c.path));
  }
  EXPECT_EQ(1, root_.FindPath("a.b")->GetInt());
}

TEST_F(ValuesPathTest, FindStringPath) {
  // The empty path names the root, which is a dictionary and no string, so the result is null. The
  // int at "a.b" fails for the same reason.
  EXPECT_EQ(nullptr, root_.FindStringPath(""));
  EXPECT_EQ(nullptr, root_.FindStringPath("a.b"));
  EXPECT_EQ(nullptr, root_.FindStringPath("a.missing"));
  ASSERT_NE(nullptr, root_.FindStringPath("a..c"));
  EXPECT_EQ("deep", *root_.FindStringPath("a..c"));
  // A path without a dot is a key lookup.
  EXPECT_EQ(root_.FindStringKey("s"), root_.FindStringPath("s"));

  // The returned pointer leads into the tree, so the edit is seen by the const lookup that
  // follows.
  root_.FindStringPath("a.s")->assign("changed");
  EXPECT_EQ("changed", *std::as_const(root_).FindStringPath("a.s"));
}

// ---------------------------------------------------------------------------
// Lists and views.

TEST(ValuesTest, ListAppendIterateAndGet) {
  ListValue list;
  EXPECT_TRUE(list.is_list());
  EXPECT_EQ(0u, list.GetSize());
  list.Append(Value(1));
  list.Append(Value("two"));
  list.Append(MakeDict({{"k", 3}}));
  EXPECT_EQ(3u, list.GetSize());

  std::vector<Type> kinds;
  for (const Value& item : list)
    kinds.push_back(item.type());
  EXPECT_EQ((std::vector<Type>{Type::kInt, Type::kString, Type::kDict}), kinds);

  const Value* item = nullptr;
  EXPECT_TRUE(list.Get(1, &item));
  EXPECT_EQ("two", item->GetString());
  // The out pointer may be null, which turns the call into a plain bounds check. The cast picks
  // the overload, as a bare nullptr would fit both the const and the mutable form.
  EXPECT_TRUE(list.Get(2, static_cast<const Value**>(nullptr)));

  // An index equal to the size fails and leaves the out pointer untouched.
  const Value kSentinel;
  // Starts at a recognisable address, since a null start could not tell an untouched pointer from
  // one that was reset to null.
  const Value* out = &kSentinel;
  EXPECT_FALSE(list.Get(3, &out));
  EXPECT_EQ(&kSentinel, out);
  // The largest possible index. A bounds check that added one to it would wrap to 0 and accept it.
  EXPECT_FALSE(list.Get(static_cast<size_t>(-1), &out));
  EXPECT_EQ(&kSentinel, out);

  Value* mutable_item = nullptr;
  ASSERT_TRUE(list.Get(0, &mutable_item));
  *mutable_item = Value(10);
  EXPECT_EQ(10, list.GetList()[0].GetInt());
}

TEST(ValuesTest, ListGetDictionary) {
  ListValue list;
  list.Append(Value(1));
  list.Append(MakeDict({{"k", 3}}));

  const DictionaryValue* dict = nullptr;
  // An item of another kind is an ordinary failure here, the same as an index past the end at 2,
  // and neither touches the out pointer.
  EXPECT_FALSE(list.GetDictionary(0, &dict));
  EXPECT_EQ(nullptr, dict);
  EXPECT_FALSE(list.GetDictionary(2, &dict));
  EXPECT_EQ(nullptr, dict);
  ASSERT_TRUE(list.GetDictionary(1, &dict));
  EXPECT_EQ(3, dict->FindIntKey("k"));

  DictionaryValue* mutable_dict = nullptr;
  ASSERT_TRUE(list.GetDictionary(1, &mutable_dict));
  // The pointer leads to the item in the list and not to a copy, so the list shows the new number.
  mutable_dict->SetIntKey("k", 4);
  EXPECT_EQ(4, list.GetList()[1].FindIntKey("k"));
}

TEST(ValuesTest, AsViewsAreTheSameObject) {
  Value dict(Type::kDict);
  dict.SetIntKey("a", 1);
  DictionaryValue& dict_view = Value::AsDictionaryValue(dict);
  // Equal addresses prove that the view is the value itself, so it is valid only as long as that
  // value lives.
  EXPECT_EQ(static_cast<Value*>(&dict_view), &dict);
  EXPECT_TRUE(dict_view.HasKey("a"));

  Value list(Type::kList);
  list.Append(Value(1));
  const ListValue& list_view = Value::AsListValue(std::as_const(list));
  EXPECT_EQ(static_cast<const Value*>(&list_view), &list);
  EXPECT_EQ(1u, list_view.GetSize());
}

TEST(ValuesTest, DestructorMarksTheKind) {
  // Placement into a local buffer lets the test end the value's lifetime by hand while its bytes
  // remain.
  alignas(Value) unsigned char storage[sizeof(Value)];
  Value* value = new (storage) Value("x");
  value->~Value();
  // Storage outlives the value, so the kind byte can still be read.
  EXPECT_EQ(12, static_cast<int>(value->type()));
}

// ---------------------------------------------------------------------------
// Fatal checks.

class ValuesDeathTest : public testing::Test {
 protected:
  // In this style the child process starts the test binary afresh and runs the test again up to
  // the death statement, so any code ahead of that statement is executed in the child too.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ValuesDeathTest, WrongKindReadsAreFatal) {
  const struct {
    const char* name;
    // Wraps each faulty call so that it runs only inside the death statement; evaluated while the
    // table was built, it would kill the test itself.
    std::function<void()> statement;
    // Getters for a single kind name their predicate in the message, and GetUint32 names both
    // kinds it takes. GetDouble and the 64-bit getters end in a plain failed check once no
    // accepted kind matched, so their text is just "false".
    const char* expected;
  } kCases[] = {
      {"GetBool", [] { Value(1).GetBool(); },
       "Check failed: is_bool\\(\\)\\. "},
      {"GetInt", [] { Value(1u).GetInt(); }, "Check failed: is_int\\(\\)\\. "},
      {"GetUint32 on uint64", [] { Value(1ull).GetUint32(); },
       "Check failed: is_int\\(\\) \\|\\| is_uint32\\(\\)\\. "},
      {"GetInt64 on string", [] { Value("1").GetInt64(); },
       "Check failed: false\\. "},
      {"GetInt64 on bool", [] { Value(true).GetInt64(); },
       "Check failed: false\\. "},
      {"GetUint64 on double", [] { Value(1.0).GetUint64(); },
       "Check failed: false\\. "},
      {"GetFloat", [] { Value(1.0).GetFloat(); },
       "Check failed: is_float\\(\\)\\. "},
      {"GetDouble on float", [] { Value(Type::kFloat).GetDouble(); },
       "Check failed: false\\. "},
      {"GetDouble on uint32", [] { Value(1u).GetDouble(); },
       "Check failed: false\\. "},
      {"GetString", [] { Value(1).GetString(); },
       "Check failed: is_string\\(\\)\\. "},
      {"GetBlob", [] { Value("b").GetBlob(); },
       "Check failed: is_blob\\(\\)\\. "},
      {"GetList", [] { Value(Type::kDict).GetList(); },
       "Check failed: is_list\\(\\)\\. "},
      {"Append", [] { Value(Type::kDict).Append(Value()); },
       "Check failed: is_list\\(\\)\\. "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.statement(), c.expected);
  }
}

// All of these fail on the same check, whichever operation was called. FindPath with an empty path
// belongs here too: it would only return the value itself, but the kind is checked all the same.
TEST_F(ValuesDeathTest, DictionaryOperationsOnOtherKindsAreFatal) {
  const char kIsDict[] = "Check failed: is_dict\\(\\)\\. ";
  const struct {
    const char* name;
    std::function<void()> statement;
  } kCases[] = {
      {"FindKey", [] { Value(Type::kList).FindKey("a"); }},
      {"FindIntKey", [] { Value().FindIntKey("a"); }},
      {"FindUint64Key", [] { Value(1).FindUint64Key("a"); }},
      {"FindStringKey", [] { Value("s").FindStringKey("a"); }},
      {"SetKey", [] { Value(Type::kList).SetKey("a", Value()); }},
      {"SetIntKey", [] { Value(Type::kList).SetIntKey("a", 1); }},
      {"FindPath", [] { Value(Type::kList).FindPath("a.b"); }},
      {"FindPath empty", [] { Value(1).FindPath(""); }},
      {"DictEmpty", [] { Value().DictEmpty(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.statement(), kIsDict);
  }
}

// The kind is checked when the view is made, so a view never stands for a value of another kind.
TEST_F(ValuesDeathTest, ViewsOfOtherKindsAreFatal) {
  Value list(Type::kList);
  Value dict(Type::kDict);
  EXPECT_DEATH(Value::AsDictionaryValue(list),
               "Check failed: val\\.is_dict\\(\\)\\. ");
  EXPECT_DEATH(Value::AsListValue(std::as_const(dict)),
               "Check failed: val\\.is_list\\(\\)\\. ");
}

TEST_F(ValuesDeathTest, NonFiniteDoublesAreFatal) {
  // The wildcard leaves room for the text of the failed condition, which comes before the message.
  const char kText[] =
      "Check failed: .*Non-finite \\(i\\.e\\. NaN or positive/negative "
      "infinity\\) values cannot be represented in JSON";
  const double kNonFinite[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (double d : kNonFinite) {
    SCOPED_TRACE(d);
    // Braces matter: with parentheses the statement would declare a new variable d, a none value,
    // and nothing would die.
    EXPECT_DEATH(Value{d}, kText);
    // The setter has to refuse the number as well and must not store it.
    EXPECT_DEATH(Value(Type::kDict).SetDoubleKey("d", d), kText);
  }
}

TEST_F(ValuesDeathTest, KindOutOfRangeIsFatal) {
  // Twelve is the first number past the valid kinds and 255 the largest a byte can hold.
  EXPECT_DEATH(Value(static_cast<Type>(12)), "Check failed: false\\. ");
  EXPECT_DEATH(Value(static_cast<Type>(255)), "Check failed: false\\. ");
}

TEST_F(ValuesDeathTest, UseOfADestroyedValueIsFatal) {
  // A value destroyed in place keeps its storage, so the mark can be seen.
  alignas(Value) static unsigned char storage[sizeof(Value)];
  // The value is destroyed once in the parent process. Each death statement below runs in a child,
  // so all of them start from that same state.
  Value* value = new (storage) Value(7);
  value->~Value();
  // A second destruction finds the mark left by the first one and stops, and so does moving from
  // the value.
  EXPECT_DEATH(value->~Value(), "Check failed: false\\. ");
  EXPECT_DEATH(Value moved(std::move(*value)), "Check failed: false\\. ");
  // The read needs no check of its own for destroyed values: the mark is not the int kind, so the
  // usual predicate fails.
  EXPECT_DEATH(value->GetInt(), "Check failed: is_int\\(\\)\\. ");
}

}  // namespace
}  // namespace imbase
