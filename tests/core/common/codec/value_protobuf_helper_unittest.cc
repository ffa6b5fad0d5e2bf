/*
 * Checks the helpers that move entries between a dictionary value and protobuf fields, in both
 * directions. Scalars are copied by key and field number, while lists and nested messages go
 * through a callback that handles one item at a time. The expected results are hand-written bytes,
 * and a log observer counts the warnings for items that fail. The last tests cover the conversion
 * between encoders, buffers and decoders and the default codec.
 */
#include "core/common/codec/value_protobuf_helper.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/common/codec/codec_interface.h"
#include "core/common/log/logger.h"
#include "gtest/gtest.h"

namespace im {
namespace basic {
namespace {

// Takes ints because values above 0x7F, such as 0xC5, would be a narrowing error in a list of
// signed chars. Zero bytes are kept, as each value is appended on its own.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// No buffer becomes an empty string, so an encoder that wrote nothing can be compared like the
// others.
std::string Encoded(const CPBMessageEncoder& encoder) {
  std::unique_ptr<YRCopyOnWriteBuffer> buffer =
      CreateBufferFromEncoder(&encoder);
  if (!buffer)
    return std::string();
  return std::string(reinterpret_cast<const char*>(buffer->cdata()),
                     buffer->size());
}

// Null when the bytes cannot be decoded. The buffer here is local, so the returned decoder has to
// work after this object is gone.
std::unique_ptr<CPBMessageDecoder> DecoderOf(const std::string& bytes) {
  YRCopyOnWriteBuffer buffer(bytes.data(), bytes.size());
  return CreateDecoderFromBuffer(buffer);
}

// Collects the warnings the helpers log.
class WarningCollector : public common::Logger::Observer {
 public:
  // The logger is process-wide and keeps a plain pointer to this object, so the destructor has to
  // clear it. Create the collector before the calls whose warnings are to be counted.
  WarningCollector() {
    common::Logger::GetInstance()->SetLevel(LogLevel::kWarn);
    common::Logger::GetInstance()->SetConsolePrint(false);
    common::Logger::GetInstance()->SetObserver(this);
  }
  ~WarningCollector() override {
    common::Logger::GetInstance()->SetObserver(nullptr);
  }
  void OnLog(const LogLevel& level, const std::string& line) override {
    lines.push_back(line);
  }
  // Counts matching lines, not occurrences: a line that holds the text twice adds one.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : lines)
      n += line.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines;
};

imbase::Value Dict() {
  return imbase::Value(imbase::Value::Type::kDict);
}

TEST(ValueProtobufHelperTest, ScalarsWriteTheirKindOnly) {
  imbase::Value value = Dict();
  value.SetUint32Key("u32", 5);
  value.SetUint64Key("u64", 0x12345);
  value.SetBoolKey("b", true);
  value.SetDoubleKey("d", 1.0);
  value.SetStringKey("s", "hi");
  value.SetIntKey("int", 7);

  CPBMessageEncoder encoder;
  EXPECT_TRUE(EncodeUInt32(&value, "u32", &encoder, 1));
  EXPECT_TRUE(EncodeUInt64(&value, "u64", &encoder, 2));
  EXPECT_TRUE(EncodeBool(&value, "b", &encoder, 3));
  EXPECT_TRUE(EncodeDouble(&value, "d", &encoder, 4));
  EXPECT_TRUE(EncodeString(&value, "s", &encoder, 5));
  // Another kind, a missing entry or a missing argument writes nothing.
  EXPECT_FALSE(EncodeUInt32(&value, "int", &encoder, 6));
  EXPECT_FALSE(EncodeUInt64(&value, "u32", &encoder, 6));
  EXPECT_FALSE(EncodeString(&value, "missing", &encoder, 6));
  EXPECT_FALSE(EncodeBool(nullptr, "b", &encoder, 6));
  EXPECT_FALSE(EncodeBool(&value, "b", nullptr, 6));
  imbase::Value not_dict(imbase::Value::Type::kList);
  EXPECT_FALSE(EncodeUInt32(&not_dict, "u32", &encoder, 6));

  // 0x12345 splits into 7-bit groups, lowest first: 0x45, 0x46 and 0x04, with the high bit set on
  // all but the last, giving C5 C6 04. The double 1.0 is 0x3FF0000000000000 with its lowest byte
  // first.
  EXPECT_EQ(Encoded(encoder),
            Bytes({0x08, 0x05,                                   // 1: 5
                   0x10, 0xC5, 0xC6, 0x04,                       // 2: 0x12345
                   0x18, 0x01,                                   // 3: true
                   0x21, 0,    0,    0,    0, 0, 0, 0xF0, 0x3F,  // 4: 1.0
                   0x2A, 0x02, 'h',  'i'}));                     // 5: "hi"
}

TEST(ValueProtobufHelperTest, ScalarsDecodeIntoTheirKind) {
  std::unique_ptr<CPBMessageDecoder> decoder = DecoderOf(Bytes(
      {0x08, 0x05, 0x10, 0xC5, 0xC6, 0x04, 0x18, 0x01, 0x2A, 0x02, 'h', 'i'}));
  ASSERT_TRUE(decoder);
  imbase::Value value = Dict();
  EXPECT_TRUE(DecodeUInt32(decoder.get(), 1, &value, "u32"));
  EXPECT_TRUE(DecodeUInt64(decoder.get(), 2, &value, "u64"));
  EXPECT_TRUE(DecodeBool(decoder.get(), 3, &value, "b"));
  EXPECT_TRUE(DecodeString(decoder.get(), 5, &value, "s"));
  // A field that is not in the message returns false and leaves no entry behind, as the last check
  // confirms.
  EXPECT_FALSE(DecodeUInt32(decoder.get(), 9, &value, "absent"));
  EXPECT_FALSE(DecodeUInt32(nullptr, 1, &value, "x"));
  EXPECT_FALSE(DecodeUInt32(decoder.get(), 1, nullptr, "x"));
  EXPECT_EQ(value.FindUint32Key("u32"), 5u);
  EXPECT_EQ(value.FindUint64Key("u64"), 0x12345u);
  EXPECT_EQ(value.FindBoolKey("b"), true);
  ASSERT_TRUE(value.FindStringKey("s"));
  EXPECT_EQ(*value.FindStringKey("s"), "hi");
  EXPECT_FALSE(value.FindKey("absent"));
}

// Writes the number first and reports failure afterwards, so a failing item has already left its
// bytes in the encoder. The counter is bound as a raw pointer and must outlive the callback.
bool EncodeItem(int* calls,
                const imbase::Value& item,
                CPBMessageEncoder* encoder) {
  ++*calls;
  EncodeUInt32(&item, "n", encoder, 1);
  return !item.FindBoolKey("fail").value_or(false);
}

TEST(ValueProtobufHelperTest, ListsAndMessages) {
  WarningCollector warnings;
  imbase::Value value = Dict();
  imbase::Value list(imbase::Value::Type::kList);
  for (uint32_t n : {1u, 2u}) {
    imbase::Value item = Dict();
    item.SetUint32Key("n", n);
    if (n == 2)
      item.SetBoolKey("fail", true);
    list.Append(std::move(item));
  }
  value.SetKey("items", std::move(list));
  value.SetKey("empty", imbase::Value(imbase::Value::Type::kList));
  imbase::Value nested = Dict();
  nested.SetUint32Key("n", 3);
  value.SetKey("one", std::move(nested));

  int calls = 0;
  const EncodeCallback callback = imbase::BindRepeating(&EncodeItem, &calls);
  CPBMessageEncoder encoder;
  EXPECT_TRUE(EncodeList(&value, "items", &encoder, 1, callback));
  // An empty list counts as success but writes nothing: field 2 does not appear in the expected
  // bytes, and the callback is not run for it.
  EXPECT_TRUE(EncodeList(&value, "empty", &encoder, 2, callback));
  EXPECT_FALSE(EncodeList(&value, "one", &encoder, 2, callback));  // No list.
  EXPECT_TRUE(EncodeMessage(&value, "one", &encoder, 3, callback));
  EXPECT_FALSE(EncodeMessage(&value, "missing", &encoder, 3, callback));
  // An empty callback is refused instead of being run.
  EXPECT_FALSE(EncodeMessage(&value, "one", &encoder, 3, EncodeCallback()));
  // Two list items and one nested message; the empty list and the three refused calls add nothing.
  EXPECT_EQ(calls, 3);
  // A failed item is logged and kept as written.
  EXPECT_EQ(warnings.Count("Encode failure!Field:items"), 1u);
  EXPECT_EQ(Encoded(encoder), Bytes({0x0A, 0x02, 0x08, 0x01,     // 1: {n:1}
                                     0x0A, 0x02, 0x08, 0x02,     // 1: {n:2}
                                     0x1A, 0x02, 0x08, 0x03}));  // 3: {n:3}
}

// A missing entry makes EncodeMessage return false, but an entry of another kind ends the process.
// EXPECT_DEATH runs the call in a child process and matches the text against its error output.
TEST(ValueProtobufHelperDeathTest, NestedEntryMustBeADictionary) {
  imbase::Value value = Dict();
  value.SetUint32Key("one", 1);
  CPBMessageEncoder encoder;
  int calls = 0;
  EXPECT_DEATH(EncodeMessage(&value, "one", &encoder, 1,
                             imbase::BindRepeating(&EncodeItem, &calls)),
               "val.is_dict()");
}

// Has three outcomes: a marker dictionary for a null decoder, a none value to report failure when
// field 1 is missing, and otherwise a dictionary holding the number.
imbase::Value DecodeItem(int* nulls, const CPBMessageDecoder* decoder) {
  if (!decoder) {
    ++*nulls;
    imbase::Value marker = Dict();
    marker.SetBoolKey("null", true);
    return marker;
  }
  if (!decoder->Has(1))
    return imbase::Value();  // None: a failure.
  imbase::Value item = Dict();
  DecodeUInt32(decoder, 1, &item, "n");
  return item;
}

TEST(ValueProtobufHelperTest, DecodeListsAndMessages) {
  WarningCollector warnings;
  int nulls = 0;
  const DecodeCallback callback = imbase::BindRepeating(&DecodeItem, &nulls);
  // The items with 10 09 hold field 2 instead of field 1, so DecodeItem rejects them. Field 4 does
  // not occur at all.
  std::unique_ptr<CPBMessageDecoder> decoder = DecoderOf(Bytes({
      0x0A, 0x02, 0x08, 0x01,  // 1: {n:1}
      0x0A, 0x02, 0x10, 0x09,  // 1: no n, decoded to none
      0x0A, 0x02, 0x08, 0x02,  // 1: {n:2}
      0x12, 0x02, 0x10, 0x09,  // 2: only failures
      0x1A, 0x02, 0x08, 0x03,  // 3: {n:3}
  }));
  ASSERT_TRUE(decoder);
  imbase::Value value = Dict();
  EXPECT_TRUE(DecodeList(decoder.get(), 1, &value, "items", callback));
  // DecodeList returns true even when every item fails or the field is absent; in both cases no
  // entry is stored. Callers have to look for the key instead of trusting the return value.
  // DecodeMessage differs and returns false for an absent field.
  EXPECT_TRUE(DecodeList(decoder.get(), 2, &value, "failed", callback));
  EXPECT_TRUE(DecodeList(decoder.get(), 4, &value, "absent", callback));
  EXPECT_FALSE(DecodeList(nullptr, 1, &value, "x", callback));
  EXPECT_TRUE(DecodeMessage(decoder.get(), 3, &value, "one", callback));
  EXPECT_FALSE(DecodeMessage(decoder.get(), 4, &value, "absent", callback));

  const imbase::Value* items = value.FindListKey("items");
  ASSERT_TRUE(items);
  // The rejected middle item is skipped without a gap, and the order of the others is kept.
  ASSERT_EQ(items->GetList().size(), 2u);
  EXPECT_EQ(items->GetList()[0].FindUint32Key("n"), 1u);
  EXPECT_EQ(items->GetList()[1].FindUint32Key("n"), 2u);
  EXPECT_FALSE(value.FindKey("failed"));
  EXPECT_FALSE(value.FindKey("absent"));
  EXPECT_EQ(value.FindDictKey("one")->FindUint32Key("n"), 3u);
  // One warning for each failing item, naming the key it was meant for.
  EXPECT_EQ(warnings.Count("Decode Failure!field:items"), 1u);
  EXPECT_EQ(warnings.Count("Decode Failure!field:failed"), 1u);
}

// The bytes 0A 00 are field 1 with length 0. Such a message is present although empty, so the
// callback must run once and its value must be stored, unlike for an absent field.
TEST(ValueProtobufHelperTest, EmptyNestedMessageReachesTheCallback) {
  int nulls = 0;
  int calls = 0;
  const DecodeCallback callback = imbase::BindRepeating(
      [](int* nulls, int* calls, const CPBMessageDecoder* decoder) {
        ++*calls;
        if (!decoder)
          ++*nulls;
        imbase::Value stored = Dict();
        stored.SetBoolKey("seen", true);
        return stored;
      },
      &nulls, &calls);
  std::unique_ptr<CPBMessageDecoder> decoder =
      DecoderOf(Bytes({0x0A, 0x00, 0x10, 0x01}));
  ASSERT_TRUE(decoder);
  imbase::Value value = Dict();
  value.SetUint32Key("one", 9);  // Replaced whatever its kind.
  EXPECT_TRUE(DecodeMessage(decoder.get(), 1, &value, "one", callback));
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(value.FindDictKey("one"));
  EXPECT_EQ(value.FindDictKey("one")->FindBoolKey("seen"), true);
}

// A null encoder and one without fields both give no buffer, so a caller has a single check for
// nothing to send. The value 300 takes 3 bytes: the tag 08 and the varint AC 02.
TEST(ValueProtobufHelperTest, BufferWrappers) {
  EXPECT_FALSE(CreateBufferFromEncoder(nullptr));
  CPBMessageEncoder empty;
  EXPECT_FALSE(CreateBufferFromEncoder(&empty));
  CPBMessageEncoder one;
  one.AddUInt32(1, 300);
  std::unique_ptr<YRCopyOnWriteBuffer> buffer = CreateBufferFromEncoder(&one);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->size(), one.BytesSize());
  EXPECT_EQ(buffer->size(), 3u);

  EXPECT_FALSE(CreateDecoderFromBuffer(YRCopyOnWriteBuffer()));
  // Announces 5 bytes for field 1 but brings one, so no decoder is made from it.
  EXPECT_FALSE(DecoderOf(Bytes({0x0A, 0x05, 0x01})));  // Cut short.
  std::unique_ptr<CPBMessageDecoder> decoder = CreateDecoderFromBuffer(*buffer);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->GetUInt32(1), 300u);
}

// The interface can be created on its own, and a codec that overrides just one direction inherits
// an empty result for the other.
TEST(CodecInterfaceTest, DefaultsProduceNothing) {
  ICodec codec;
  EXPECT_FALSE(codec.Encode(imbase::Value(imbase::Value::Type::kDict)));
  EXPECT_FALSE(codec.Decode(YRCopyOnWriteBuffer()));
}

}  // namespace
}  // namespace basic
}  // namespace im
