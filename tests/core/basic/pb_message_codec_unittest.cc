/*
 * Tests the protobuf message encoder and decoder against wire bytes written by hand. Many of those
 * vectors are first read by protobuf-lite through ReadWithProtobuf, so an error in a vector is
 * told apart from one in the codec. On the writing side, adders fill an encoder, BytesSize counts
 * and Encode writes the fields in number order. On the reading side, Decode stores one level of
 * fields, and nested messages are decoded when a getter asks for them. Nested encoders and
 * decoders are held by shared pointers, and several tests check that they outlive their parent.
 */
#include <stdint.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <gtest/gtest.h>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"

namespace im {
namespace basic {
namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

// Bytes from a list of hand-written byte values.
std::string B(std::initializer_list<int> bytes) {
  // Values are given as int so that bytes above 0x7F can be listed without a narrowing error; each
  // is cut to one char.
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// Allocates exactly the counted size, so an encoder that writes more or fewer bytes than it
// counted shows up in the comparison. An empty string means either that nothing was to be written
// or that Encode refused.
std::string Encode(const CPBMessageEncoder& encoder) {
  std::string out(encoder.BytesSize(), '\0');
  if (out.empty() || !encoder.Encode(out.data(), out.size()))
    return std::string();
  return out;
}

// The encoder that |fill| makes counts and writes exactly |bytes|.
void ExpectEncodes(const std::function<void(CPBMessageEncoder*)>& fill,
                   const std::string& bytes) {
  // The count is checked apart from the bytes, since a parent needs the right size of a nested
  // message before it can write the length in front of it.
  CPBMessageEncoder encoder;
  fill(&encoder);
  EXPECT_EQ(bytes.size(), encoder.BytesSize());
  EXPECT_EQ(bytes, Encode(encoder));
}

// One field as protobuf-lite's own reader sees it: the check that the
// hand-written vectors below are the wire format they claim to be.
struct ReadField {
  uint32_t field = 0;
  WireFormatLite::WireType wire_type = WireFormatLite::WIRETYPE_VARINT;
  // Filled for varint and fixed fields; a length-delimited field leaves it 0 and uses bytes
  // instead.
  uint64_t number = 0;
  std::string bytes;
};

// Appends the fields in wire order and returns whether the whole input was well formed. Fields
// read before a fault remain in the output, so the return value has to be checked first.
bool ReadWithProtobuf(const std::string& data, std::vector<ReadField>* out) {
  CodedInputStream input(reinterpret_cast<const uint8_t*>(data.data()),
                         static_cast<int>(data.size()));
  for (;;) {
    const uint32_t tag = input.ReadTag();
    // ReadTag gives 0 at the end of the input but also for a zero or unreadable tag.
    // ConsumedEntireMessage tells these apart, being true just for a proper end.
    if (tag == 0)
      return input.ConsumedEntireMessage();
    ReadField field;
    field.field = WireFormatLite::GetTagFieldNumber(tag);
    field.wire_type = WireFormatLite::GetTagWireType(tag);
    if (field.field == 0)
      return false;  // Generated parsers refuse field number 0.
    bool ok = false;
    switch (field.wire_type) {
      case WireFormatLite::WIRETYPE_VARINT:
        ok = input.ReadVarint64(&field.number);
        break;
      case WireFormatLite::WIRETYPE_FIXED64:
        ok = input.ReadLittleEndian64(&field.number);
        break;
      case WireFormatLite::WIRETYPE_FIXED32: {
        // Read into a 32-bit variable first and then widened without sign, so FF FF FF FF becomes
        // 0xFFFFFFFF and not a 64-bit minus one.
        uint32_t value = 0;
        ok = input.ReadLittleEndian32(&value);
        field.number = value;
        break;
      }
      case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
        uint32_t length = 0;
        // A length above the int range turns negative in the cast, and ReadString refuses a
        // negative size. Lengths past the end of the data fail there too.
        ok = input.ReadVarint32(&length) &&
             input.ReadString(&field.bytes, static_cast<int>(length));
        break;
      }
      // Groups (wire types 3 and 4) and the undefined types 6 and 7 end here, which matches what
      // the decoder under test must refuse.
      default:
        return false;
    }
    if (!ok)
      return false;
    out->push_back(field);
  }
}

// Gives the bit pattern by copying, since reading a double through an integer pointer would be
// undefined. A fixed64 field carries this pattern low byte first: 1.0 is 0x3FF0000000000000 and
// travels as 00 00 00 00 00 00 F0 3F.
uint64_t DoubleBits(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// ---------------------------------------------------------------------------
// Encoding: one field per case, bytes written by hand from the wire format.

struct EncodeCase {
  // One adder call, the bytes it must produce, and the field that protobuf-lite must find in those
  // bytes. Either number or payload is significant, depending on wire_type; the other keeps its
  // zero or empty default.
  const char* name;
  std::function<void(CPBMessageEncoder*)> fill;
  std::string bytes;
  uint32_t field;
  WireFormatLite::WireType wire_type;
  uint64_t number;      // for scalar fields
  std::string payload;  // for length-delimited fields
};

// A tag is (field << 3) | wire type, written as a varint: field 1 as a varint gives 08, field 2 as
// a string gives 12, and field 16 gives 128, which no longer fits seven bits and becomes 80 01.
// Lengths are varints as well: AC 02 is 0x2C + (2 << 7) = 300.
std::vector<EncodeCase> EncodeCases() {
  using W = WireFormatLite;
  // Negative int32 values are sign-extended to 64 bits before they are written, so -1 takes ten
  // varint bytes where the largest int32 takes five. Zero, false and the empty string are written
  // out too: adding a field is enough to put it on the wire.
  return {
      {"uint32 150", [](auto* e) { e->AddUInt32(1, 150); },
       B({0x08, 0x96, 0x01}), 1, W::WIRETYPE_VARINT, 150, ""},
      {"uint32 0", [](auto* e) { e->AddUInt32(1, 0); }, B({0x08, 0x00}), 1,
       W::WIRETYPE_VARINT, 0, ""},
      {"uint32 127", [](auto* e) { e->AddUInt32(1, 127); }, B({0x08, 0x7F}), 1,
       W::WIRETYPE_VARINT, 127, ""},
      {"uint32 128", [](auto* e) { e->AddUInt32(1, 128); },
       B({0x08, 0x80, 0x01}), 1, W::WIRETYPE_VARINT, 128, ""},
      {"uint32 max", [](auto* e) { e->AddUInt32(1, 0xFFFFFFFFu); },
       B({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), 1, W::WIRETYPE_VARINT,
       0xFFFFFFFFu, ""},
      {"int32 -1", [](auto* e) { e->AddInt32(2, -1); },
       B({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 2,
       W::WIRETYPE_VARINT, 0xFFFFFFFFFFFFFFFFull, ""},
      {"int32 min",
       [](auto* e) { e->AddInt32(1, std::numeric_limits<int32_t>::min()); },
       B({0x08, 0x80, 0x80, 0x80, 0x80, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 1,
       W::WIRETYPE_VARINT, 0xFFFFFFFF80000000ull, ""},
      {"int32 max",
       [](auto* e) { e->AddInt32(1, std::numeric_limits<int32_t>::max()); },
       B({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}), 1, W::WIRETYPE_VARINT,
       0x7FFFFFFF, ""},
      {"int64 -2", [](auto* e) { e->AddInt64(1, -2); },
       B({0x08, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 1,
       W::WIRETYPE_VARINT, 0xFFFFFFFFFFFFFFFEull, ""},
      {"uint64 max",
       [](auto* e) { e->AddUInt64(1, std::numeric_limits<uint64_t>::max()); },
       B({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 1,
       W::WIRETYPE_VARINT, 0xFFFFFFFFFFFFFFFFull, ""},
      {"uint64 2^35", [](auto* e) { e->AddUInt64(3, uint64_t{1} << 35); },
       B({0x18, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), 3, W::WIRETYPE_VARINT,
       uint64_t{1} << 35, ""},
      // A signed value meant for a sint64 field is zigzag-coded by the
      // caller: -2 travels as 3.
      {"zigzag -2",
       [](auto* e) { e->AddUInt64(1, WireFormatLite::ZigZagEncode64(-2)); },
       B({0x08, 0x03}), 1, W::WIRETYPE_VARINT, 3, ""},
      {"bool true", [](auto* e) { e->AddBool(4, true); }, B({0x20, 0x01}), 4,
       W::WIRETYPE_VARINT, 1, ""},
      {"bool false", [](auto* e) { e->AddBool(4, false); }, B({0x20, 0x00}), 4,
       W::WIRETYPE_VARINT, 0, ""},
      {"double 1.0", [](auto* e) { e->AddDouble(1, 1.0); },
       B({0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}), 1,
       W::WIRETYPE_FIXED64, DoubleBits(1.0), ""},
      {"double -2.5", [](auto* e) { e->AddDouble(5, -2.5); },
       B({0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}), 5,
       W::WIRETYPE_FIXED64, DoubleBits(-2.5), ""},
      {"empty string", [](auto* e) { e->AddStr(3, ""); }, B({0x1A, 0x00}), 3,
       W::WIRETYPE_LENGTH_DELIMITED, 0, ""},
      {"string abc", [](auto* e) { e->AddStr(2, "abc"); },
       B({0x12, 0x03, 0x61, 0x62, 0x63}), 2, W::WIRETYPE_LENGTH_DELIMITED, 0,
       "abc"},
      {"raw bytes with zero", [](auto* e) { e->AddBuf(2, "\x00\xFF", 2); },
       B({0x12, 0x02, 0x00, 0xFF}), 2, W::WIRETYPE_LENGTH_DELIMITED, 0,
       B({0x00, 0xFF})},
      {"300-byte string", [](auto* e) { e->AddStr(2, std::string(300, 'x')); },
       B({0x12, 0xAC, 0x02}) + std::string(300, 'x'), 2,
       W::WIRETYPE_LENGTH_DELIMITED, 0, std::string(300, 'x')},
      {"field 15 one tag byte", [](auto* e) { e->AddUInt32(15, 1); },
       B({0x78, 0x01}), 15, W::WIRETYPE_VARINT, 1, ""},
      {"field 16 two tag bytes", [](auto* e) { e->AddUInt32(16, 1); },
       B({0x80, 0x01, 0x01}), 16, W::WIRETYPE_VARINT, 1, ""},
      {"field 2048", [](auto* e) { e->AddUInt32(2048, 1); },
       B({0x80, 0x80, 0x01, 0x01}), 2048, W::WIRETYPE_VARINT, 1, ""},
      {"largest field number", [](auto* e) { e->AddUInt32(536870911, 1); },
       B({0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}), 536870911, W::WIRETYPE_VARINT,
       1, ""},
      {"nested", [](auto* e) { e->AddSubMessage(4)->AddUInt32(1, 150); },
       B({0x22, 0x03, 0x08, 0x96, 0x01}), 4, W::WIRETYPE_LENGTH_DELIMITED, 0,
       B({0x08, 0x96, 0x01})},
      {"nested twice",
       [](auto* e) { e->AddSubMessage(1)->AddSubMessage(2)->AddStr(3, "x"); },
       B({0x0A, 0x05, 0x12, 0x03, 0x1A, 0x01, 0x78}), 1,
       W::WIRETYPE_LENGTH_DELIMITED, 0, B({0x12, 0x03, 0x1A, 0x01, 0x78})},
      // The last adder decides the wire form; earlier numbers stay unwritten.
      {"last adder wins",
       [](auto* e) {
         e->AddUInt32(1, 5);
         e->AddStr(1, "a");
       },
       B({0x0A, 0x01, 0x61}), 1, W::WIRETYPE_LENGTH_DELIMITED, 0, "a"},
  };
}

TEST(PBMessageEncoderTest, KnownAnswers) {
  for (const EncodeCase& c : EncodeCases()) {
    SCOPED_TRACE(c.name);
    // The hand-written bytes are what protobuf-lite reads as the field.
    std::vector<ReadField> fields;
    // The vector is proved first, and ASSERT ends the test if it is bad, because comparing the
    // encoder with a wrong vector would mislead.
    ASSERT_TRUE(ReadWithProtobuf(c.bytes, &fields));
    ASSERT_EQ(1u, fields.size());
    EXPECT_EQ(c.field, fields[0].field);
    EXPECT_EQ(c.wire_type, fields[0].wire_type);
    EXPECT_EQ(c.number, fields[0].number);
    EXPECT_EQ(c.payload, fields[0].bytes);

    ExpectEncodes(c.fill, c.bytes);
  }
}

TEST(PBMessageEncoderTest, FieldsInNumberOrderValuesInCallOrder) {
  // Fields are added as 5, 1, 3, 3, 3 and must come out as 1, 3, 3, 3, 5. The values of field 3
  // stay 3, 4, 1, in the order of the calls and not sorted.
  CPBMessageEncoder encoder;
  encoder.AddUInt32(5, 5);
  encoder.AddStr(1, "a");
  encoder.AddUInt32(3, 3);
  encoder.AddUInt32(3, 4);
  encoder.AddUInt32(3, 1);
  const std::string expected =
      B({0x0A, 0x01, 0x61, 0x18, 0x03, 0x18, 0x04, 0x18, 0x01, 0x28, 0x05});
  std::vector<ReadField> fields;
  ASSERT_TRUE(ReadWithProtobuf(expected, &fields));
  ASSERT_EQ(5u, fields.size());
  EXPECT_EQ(expected, Encode(encoder));
}

TEST(PBMessageEncoderTest, RepeatedNestedMessages) {
  // Each AddSubMessage call starts a new element, even for the same field number. The first is
  // written as 12 02 08 01 and the third as 12 03 12 01 62, with no trace of the empty one between
  // them.
  CPBMessageEncoder encoder;
  encoder.AddSubMessage(2)->AddUInt32(1, 1);
  encoder.AddSubMessage(2);  // Left empty: not written.
  encoder.AddSubMessage(2)->AddStr(2, "b");
  EXPECT_EQ(B({0x12, 0x02, 0x08, 0x01, 0x12, 0x03, 0x12, 0x01, 0x62}),
            Encode(encoder));
}

TEST(PBMessageEncoderTest, NothingToWrite) {
  CPBMessageEncoder empty;
  uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(0u, empty.BytesSize());
  // Encode reports false when there is nothing to write, although the buffer has room, so a caller
  // cannot take false to mean a short buffer.
  EXPECT_FALSE(empty.Encode(buffer, sizeof(buffer)));

  // Only an empty nested message: nothing counted, nothing written.
  CPBMessageEncoder only_empty_nested;
  only_empty_nested.AddSubMessage(1);
  EXPECT_EQ(0u, only_empty_nested.BytesSize());
  EXPECT_FALSE(only_empty_nested.Encode(buffer, sizeof(buffer)));
  // The mark shows that not even a tag with length 0 was written for the empty nested message.
  EXPECT_EQ(0xAA, buffer[0]);

  // An empty nested message beside a field is left out.
  CPBMessageEncoder with_field;
  with_field.AddUInt32(1, 1);
  with_field.AddSubMessage(2);
  EXPECT_EQ(B({0x08, 0x01}), Encode(with_field));
}

TEST(PBMessageEncoderTest, RefusesShortBuffer) {
  CPBMessageEncoder encoder;
  encoder.AddStr(1, "abcdef");
  // One tag byte, one length byte and six letters. Offering 7 bytes below is therefore the closest
  // miss.
  ASSERT_EQ(8u, encoder.BytesSize());
  uint8_t buffer[8];
  memset(buffer, 0xAA, sizeof(buffer));
  // The size is checked before the first byte goes out, so a refused call leaves the buffer as it
  // was and not half filled.
  EXPECT_FALSE(encoder.Encode(buffer, 7));
  for (uint8_t b : buffer)
    EXPECT_EQ(0xAA, b);
  // The cast gives the null pointer a byte type, so that the call names one overload.
  EXPECT_FALSE(encoder.Encode(static_cast<uint8_t*>(nullptr), 8));
  EXPECT_TRUE(encoder.Encode(buffer, 8));
}

TEST(PBMessageEncoderTest, ReadersAnswerForWhatWasAdded) {
  // An encoder answers the same getters as a decoder. Field 70 is looked up beside field 1 to
  // cover a number above 64 as well as a small one.
  CPBMessageEncoder encoder;
  encoder.AddInt32(1, -7);
  encoder.AddStr(70, "x");
  EXPECT_TRUE(encoder.Has(1));
  EXPECT_TRUE(encoder.Has(70));
  EXPECT_FALSE(encoder.Has(2));
  EXPECT_EQ(-7, encoder.GetInt32(1));
  EXPECT_EQ("x", encoder.GetStr(70));
}

// ---------------------------------------------------------------------------
// Decoding.

bool Decode(CPBMessageDecoder* decoder, const std::string& bytes) {
  // Callers often pass a temporary string that is gone by the time the getters run, so the decoder
  // must keep its own copy of what it will return.
  return decoder->Decode(bytes.data(), bytes.size());
}

TEST(PBMessageDecoderTest, ScalarField) {
  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, B({0x08, 0x96, 0x01})));
  EXPECT_EQ(150u, decoder.GetUInt32(1));
  EXPECT_TRUE(decoder.Has(1));
  EXPECT_FALSE(decoder.Has(2));
  // Asking for the wrong kind gives the empty default, the same answer as for an absent field. Has
  // is what tells the two apart.
  EXPECT_EQ("", decoder.GetStr(1));
  EXPECT_EQ(0u, decoder.GetUInt32(2));
  EXPECT_FALSE(decoder.GetBool(2));
}

TEST(PBMessageDecoderTest, ValueKinds) {
  const std::string bytes =
      // 1: varint -1 (ten bytes)
      B({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}) +
      // 2: fixed64 1.0
      B({0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}) +
      // 3: fixed32 0xFFFFFFFF, widened without sign
      B({0x1D, 0xFF, 0xFF, 0xFF, 0xFF}) +
      // 4: fixed32 0x12345678, little-endian
      B({0x25, 0x78, 0x56, 0x34, 0x12}) +
      // 5: string "hi"
      B({0x2A, 0x02, 0x68, 0x69}) +
      // 6: bool
      B({0x30, 0x01}) +
      // 7: zigzag-coded sint64 -3 arrives raw as 5
      B({0x38, 0x05});
  std::vector<ReadField> fields;
  ASSERT_TRUE(ReadWithProtobuf(bytes, &fields));
  ASSERT_EQ(7u, fields.size());

  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, bytes));
  // The ten-byte varint holds 64 one bits. The signed getters read it as -1, and GetUInt32 keeps
  // the low 32 bits, 0xFFFFFFFF.
  EXPECT_EQ(-1, decoder.GetInt32(1));
  EXPECT_EQ(-1, decoder.GetInt64(1));
  EXPECT_EQ(0xFFFFFFFFu, decoder.GetUInt32(1));
  EXPECT_EQ(1.0, decoder.GetDouble(2));
  EXPECT_EQ(0xFFFFFFFFull, decoder.GetUInt64(3));
  EXPECT_EQ(0x12345678u, decoder.GetUInt32(4));
  EXPECT_EQ("hi", decoder.GetStr(5));
  EXPECT_TRUE(decoder.GetBool(6));
  EXPECT_EQ(5u, decoder.GetUInt64(7));
  // The decoder cannot know that a field is sint64, so undoing the zigzag is up to the caller: 5
  // is odd, and (5 >> 1) ^ -1 = -3.
  EXPECT_EQ(-3, WireFormatLite::ZigZagDecode64(decoder.GetUInt64(7)));
}

TEST(PBMessageDecoderTest, PresenceAboveAndBelow64) {
  // Field 63 (tag F8 03), field 64 (tag 80 04) and field 100 (tag A0 06).
  const std::string bytes =
      B({0xF8, 0x03, 0x01, 0x80, 0x04, 0x02, 0xA0, 0x06, 0x03});
  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, bytes));
  EXPECT_TRUE(decoder.Has(63));
  EXPECT_TRUE(decoder.Has(64));
  EXPECT_TRUE(decoder.Has(100));
  // Field 65 lies between two fields that are present, so a presence test that mixed up numbers
  // beyond 64 could answer true here.
  EXPECT_FALSE(decoder.Has(65));
  EXPECT_EQ(1u, decoder.GetUInt32(63));
  EXPECT_EQ(2u, decoder.GetUInt32(64));
  EXPECT_EQ(3u, decoder.GetUInt32(100));
}

TEST(PBMessageDecoderTest, RepeatedValues) {
  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, B({0x08, 0x01, 0x08, 0x02, 0x08, 0x03, 0x12,
                                  0x01, 0x61, 0x12, 0x01, 0x62})));
  // The 32-bit and 64-bit getters read the same stored numbers. An index equal to the count, or a
  // field never seen, gives 0 or an empty string instead of failing, so callers should loop up to
  // the count.
  ASSERT_EQ(3u, decoder.GetRepeatUInt32Count(1));
  EXPECT_EQ(3u, decoder.GetRepeatUInt64Count(1));
  EXPECT_EQ(1u, decoder.GetRepeatUInt32(1, 0));
  EXPECT_EQ(3u, decoder.GetRepeatUInt64(1, 2));
  EXPECT_EQ(0u, decoder.GetRepeatUInt32(1, 3));
  EXPECT_EQ(0u, decoder.GetRepeatUInt32Count(9));
  EXPECT_EQ(1u, decoder.GetUInt32(1));  // The first value.

  ASSERT_EQ(2u, decoder.GetRepeatStrCount(2));
  EXPECT_EQ("a", decoder.GetRepeatStr(2, 0));
  EXPECT_EQ("b", decoder.GetRepeatStr(2, 1));
  EXPECT_EQ("", decoder.GetRepeatStr(2, 2));
  EXPECT_EQ("", decoder.GetRepeatStr(9, 0));
}

TEST(PBMessageDecoderTest, PackedScalarsArriveAsOneByteString) {
  CPBMessageDecoder decoder;
  // Tag 0A is field 1 with wire type 2. The wire does not say whether such bytes are text or
  // packed numbers, so they are kept as a string, the numeric count is 0, and a caller expecting
  // packed values must split them itself.
  ASSERT_TRUE(Decode(&decoder, B({0x0A, 0x03, 0x01, 0x02, 0x03})));
  EXPECT_EQ(0u, decoder.GetRepeatUInt32Count(1));
  EXPECT_EQ(B({0x01, 0x02, 0x03}), decoder.GetStr(1));
}

TEST(PBMessageDecoderTest, FieldsAccumulateAcrossCalls) {
  // Decode adds to what is held and does not clear it. Reusing one decoder for an unrelated
  // message would therefore mix the fields of both.
  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, B({0x08, 0x01})));
  ASSERT_TRUE(Decode(&decoder, B({0x08, 0x02, 0x10, 0x07})));
  EXPECT_EQ(2u, decoder.GetRepeatUInt32Count(1));
  EXPECT_EQ(7u, decoder.GetUInt32(2));
}

// Input the decoder must refuse: it never reports a cut or damaged body as
// decoded.
TEST(PBMessageDecoderTest, RefusesTruncatedAndMalformedInput) {
  // A 64-bit varint needs at most ten bytes, so an eleventh is an error. Zero tags are refused
  // wherever more input follows, and 80 00, a zero tag spelled in two bytes, is refused even at
  // the end; a single closing 00 is the exception tested further down.
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"tag without value", B({0x08})},
      {"varint cut short", B({0x08, 0x96})},
      {"varint of eleven bytes", B({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"tag cut short", B({0x08, 0x01, 0x88})},
      {"length past the end", B({0x12, 0x05, 0x61, 0x62})},
      {"length varint cut", B({0x12, 0x80})},
      {"huge length", B({0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x61})},
      {"fixed64 cut", B({0x09, 0x01, 0x02, 0x03})},
      {"fixed32 cut", B({0x0D, 0x01, 0x02})},
      {"start group", B({0x0B, 0x08, 0x01, 0x0C})},
      {"unmatched end group", B({0x08, 0x01, 0x0C, 0x08, 0x02})},
      {"end group alone", B({0x0C})},
      {"wire type 6", B({0x0E, 0x00})},
      {"wire type 7", B({0x0F, 0x00})},
      {"field number 0", B({0x02, 0x00})},
      {"zero tag first", B({0x00, 0x08, 0x01})},
      {"zero tag in the middle", B({0x08, 0x01, 0x00, 0x08, 0x02})},
      {"over-long zero tag", B({0x08, 0x01, 0x80, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh decoder for each case, since fields from an earlier input would otherwise still be
    // held.
    CPBMessageDecoder decoder;
    EXPECT_FALSE(Decode(&decoder, c.bytes));
    // protobuf-lite agrees that these are not messages.
    std::vector<ReadField> fields;
    EXPECT_FALSE(ReadWithProtobuf(c.bytes, &fields));
  }
}

// A length or a tag is a 32-bit value: a varint holding more is refused,
// not read modulo 2^32 (which would make the length of field 1 below 5).
// A longer varint whose value fits is only an unusual spelling of it.
TEST(PBMessageDecoderTest, LengthsAndTagsMustFitThirtyTwoBits) {
  // 85 80 80 80 10 is 5 + (16 << 28) = 2^32 + 5. Cut to 32 bits it would be 5, just the length of
  // ABCDE, and the damage would pass unnoticed. The six-byte form ending in 00 adds nothing to the
  // value, so it still means 5 and is accepted.
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  } const cases[] = {
      {"length 2^32 + 5", B({0x0A, 0x85, 0x80, 0x80, 0x80, 0x10}) + "ABCDE",
       false},
      {"length 2^35 + 5",
       B({0x0A, 0x85, 0x80, 0x80, 0x80, 0x80, 0x01}) + "ABCDE", false},
      {"length 5 in six bytes",
       B({0x0A, 0x85, 0x80, 0x80, 0x80, 0x80, 0x00}) + "ABCDE", true},
      {"tag 2^32 + 8", B({0x88, 0x80, 0x80, 0x80, 0x10, 0x01}), false},
      {"tag 8 in six bytes", B({0x88, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPBMessageDecoder decoder;
    EXPECT_EQ(c.decodes, Decode(&decoder, c.bytes));
    if (c.decodes)
      EXPECT_TRUE(decoder.Has(1));
  }
}

// One level holds at most kMaxFieldValues values, whatever their shape:
// an input over it is refused whole, none of its fields kept, and a decoder
// that already holds values has that much less room.
TEST(PBMessageDecoderTest, ValuesOfOneLevelAreBounded) {
  // The halves used below rely on this bound being even: kMax / 2 pairs then make exactly kMax
  // values, and one more varint goes over it.
  constexpr uint32_t kMax = CPBMessageDecoder::kMaxFieldValues;
  // |count| copies of |field|, each one value.
  const auto times = [](const std::string& field, uint32_t count) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i)
      out += field;
    return out;
  };
  const std::string varint = B({0x08, 0x01});              // 1: 1
  const std::string other_varint = B({0x10, 0x02});        // 2: 2
  const std::string empty_string = B({0x1A, 0x00});        // 3: ""
  const std::string other_string = B({0x22, 0x00});        // 4: ""
  const std::string nested = B({0x2A, 0x02, 0x08, 0x01});  // 5: {1: 1}
  // 6: the bytes of |inner|, whose length fits three varint bytes.
  const auto in_field_6 = [](const std::string& inner) {
    // 32 is field 6 as a string. The length is split into groups of seven bits, lowest first, with
    // the top bit set on the first two bytes: 20000 becomes A0 9C 01. The last byte has no such
    // bit, so the inner text must stay below 2^21 bytes.
    const size_t n = inner.size();
    return B({0x32, static_cast<int>(0x80 | (n & 0x7F)),
              static_cast<int>(0x80 | ((n >> 7) & 0x7F)),
              static_cast<int>(n >> 14)}) +
           inner;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
    uint32_t field;
    uint32_t values;  // of |field|, when decoded
  } const cases[] = {
      {"one repeated varint at the bound", times(varint, kMax), true, 1, kMax},
      {"one repeated varint over it", times(varint, kMax + 1), false, 1, 0},
      {"alternating varints at the bound",
       times(varint + other_varint, kMax / 2), true, 2, kMax / 2},
      {"alternating varints over it",
       times(varint + other_varint, kMax / 2) + varint, false, 1, 0},
      {"alternating empty strings over it",
       times(empty_string + other_string, kMax / 2 + 1), false, 3, 0},
      {"small nested records over it", times(nested, kMax + 1), false, 5, 0},
      {"varints beyond it in a string of a level within it",
       in_field_6(times(varint, kMax + 1)), true, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPBMessageDecoder decoder;
    EXPECT_EQ(c.decodes, Decode(&decoder, c.bytes));
    // Refused before any of it is kept.
    EXPECT_EQ(c.decodes, decoder.Has(c.field));
    // A field's values are either numbers or strings here, so the sum covers both shapes. In the
    // last case field 6 counts as one value however many varints its bytes contain, because nested
    // content is not decoded yet.
    EXPECT_EQ(c.values, decoder.GetRepeatUInt32Count(c.field) +
                            decoder.GetRepeatStrCount(c.field));
  }

  // Values held count against the bound.
  CPBMessageDecoder decoder;
  // With one place left, two more values are refused together: the first is not kept even though
  // it alone would fit. The decoder stays usable, and a single value still goes in afterwards.
  ASSERT_TRUE(Decode(&decoder, times(varint, kMax - 1)));
  EXPECT_FALSE(Decode(&decoder, times(other_varint, 2)));
  EXPECT_FALSE(decoder.Has(2));
  EXPECT_TRUE(Decode(&decoder, other_varint));
  EXPECT_EQ(2u, decoder.GetUInt32(2));
  EXPECT_EQ(kMax - 1, decoder.GetRepeatUInt32Count(1));
}

TEST(PBMessageDecoderTest, FieldsBeforeAFailureStay) {
  CPBMessageDecoder decoder;
  // Field 1 is stored before the zero tag in the middle makes the call fail. After a false result
  // the getters can thus still return values, and callers must not take them for a complete
  // message.
  EXPECT_FALSE(Decode(&decoder, B({0x08, 0x01, 0x00, 0x08, 0x02})));
  EXPECT_EQ(1u, decoder.GetRepeatUInt32Count(1));
}

TEST(PBMessageDecoderTest, TrailingZeroByteEndsTheMessage) {
  // One zero byte closing the input is taken as an end mark.
  CPBMessageDecoder decoder;
  EXPECT_TRUE(Decode(&decoder, B({0x08, 0x01, 0x00})));
  EXPECT_EQ(1u, decoder.GetUInt32(1));
  CPBMessageDecoder only_zero;
  EXPECT_TRUE(Decode(&only_zero, B({0x00})));
  // The closing zero is an end mark and does not count as a field with number 0.
  EXPECT_FALSE(only_zero.Has(0));
}

TEST(PBMessageDecoderTest, RefusesNoData) {
  CPBMessageDecoder decoder;
  EXPECT_FALSE(decoder.Decode(static_cast<const uint8_t*>(nullptr), 3));
  const uint8_t byte = 0x08;
  // An input of zero bytes is refused, though protobuf itself would call it a valid empty message.
  // Callers that can receive one have to test the size first.
  EXPECT_FALSE(decoder.Decode(&byte, 0));
}

TEST(PBMessageDecoderTest, SubMessage) {
  // 4: {1: 150}, 5: 7 (a number, not a message), 6: empty message.
  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(
      &decoder, B({0x22, 0x03, 0x08, 0x96, 0x01, 0x28, 0x07, 0x32, 0x00})));
  std::shared_ptr<CPBMessageDecoder> sub = decoder.GetSubMessage(4);
  ASSERT_TRUE(sub);
  EXPECT_EQ(150u, sub->GetUInt32(1));
  // Equal pointers mean that repeated calls share one nested decoder, so the bytes are not decoded
  // again.
  EXPECT_EQ(sub, decoder.GetSubMessage(4));  // Cached.
  EXPECT_FALSE(decoder.GetSubMessage(5));
  // A nested message of length 0 also reads as null, in line with Decode refusing empty input. Has
  // or GetStr can still be asked about the field itself.
  EXPECT_FALSE(decoder.GetSubMessage(6));
  EXPECT_FALSE(decoder.GetSubMessage(7));
}

TEST(PBMessageDecoderTest, MalformedSubMessageIsNull) {
  CPBMessageDecoder decoder;
  // The outer Decode succeeds because it stores the nested value as plain bytes; the cut varint
  // inside is met only when GetSubMessage tries to decode it.
  ASSERT_TRUE(Decode(&decoder, B({0x22, 0x02, 0x08, 0x96})));
  EXPECT_FALSE(decoder.GetSubMessage(4));
}

TEST(PBMessageDecoderTest, RepeatedSubMessagesSkipMalformedOnes) {
  // Field 1 three times: {1: 1}, a cut varint, {1: 3}.
  const std::string bytes =
      B({0x0A, 0x02, 0x08, 0x01, 0x0A, 0x01, 0x08, 0x0A, 0x02, 0x08, 0x03});
  std::vector<ReadField> fields;
  ASSERT_TRUE(ReadWithProtobuf(bytes, &fields));
  ASSERT_EQ(3u, fields.size());

  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, bytes));
  // The elements are decoded by GetRepeatSubMessageCount, so it must be called before
  // GetRepeatSubMessage; until then the result is null.
  EXPECT_FALSE(decoder.GetRepeatSubMessage(1, 0));  // Count not asked yet.
  ASSERT_EQ(2u, decoder.GetRepeatSubMessageCount(1));
  // A second count must give the same answer and not append the elements to the cache once more.
  EXPECT_EQ(2u, decoder.GetRepeatSubMessageCount(1));
  EXPECT_EQ(1u, decoder.GetRepeatSubMessage(1, 0)->GetUInt32(1));
  // Index 1 is the third element on the wire, since malformed ones take no place. These indices
  // may therefore differ from those of the raw values.
  EXPECT_EQ(3u, decoder.GetRepeatSubMessage(1, 1)->GetUInt32(1));
  EXPECT_FALSE(decoder.GetRepeatSubMessage(1, 2));
  EXPECT_EQ(0u, decoder.GetRepeatSubMessageCount(9));
}

TEST(PBMessageCodecTest, RoundTrip) {
  CPBMessageEncoder encoder;
  encoder.AddUInt64(1, 1234567890123ull);
  encoder.AddStr(2, "user");
  // The returned pointer refers to the element inside the encoder, so fields added through it
  // later are part of what the parent writes.
  auto item = encoder.AddSubMessage(3);
  item->AddUInt32(1, 7);
  item->AddBool(2, true);
  encoder.AddSubMessage(3)->AddUInt32(1, 8);
  encoder.AddInt32(4, -5);
  encoder.AddDouble(5, 0.25);

  const std::string bytes = Encode(encoder);
  ASSERT_FALSE(bytes.empty());
  std::vector<ReadField> fields;
  ASSERT_TRUE(ReadWithProtobuf(bytes, &fields));
  // Fields 1, 2, 4 and 5 once each, and field 3 twice, one record for each nested message.
  EXPECT_EQ(6u, fields.size());

  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, bytes));
  EXPECT_EQ(1234567890123ull, decoder.GetUInt64(1));
  EXPECT_EQ("user", decoder.GetStr(2));
  // Asking for the count is more than a check: it decodes the elements that the next lines fetch.
  ASSERT_EQ(2u, decoder.GetRepeatSubMessageCount(3));
  EXPECT_EQ(7u, decoder.GetRepeatSubMessage(3, 0)->GetUInt32(1));
  EXPECT_TRUE(decoder.GetRepeatSubMessage(3, 0)->GetBool(2));
  EXPECT_EQ(8u, decoder.GetRepeatSubMessage(3, 1)->GetUInt32(1));
  EXPECT_EQ(-5, decoder.GetInt32(4));
  EXPECT_EQ(0.25, decoder.GetDouble(5));
}

// ---------------------------------------------------------------------------
// The store: fields kept by number whatever order they come in.

TEST(PBMessageEncoderTest, InterleavedFieldsAreGroupedByNumber) {
  struct Case {
    const char* name;
    std::function<void(CPBMessageEncoder*)> fill;
    std::string bytes;
  } const cases[] = {
      {"re-set after another field",
       [](auto* e) {
         e->AddUInt32(2, 5);
         e->AddUInt32(1, 1);
         e->AddUInt32(2, 6);
       },
       B({0x08, 0x01, 0x10, 0x05, 0x10, 0x06})},
      {"descending with repeats",
       [](auto* e) {
         // Starts at the highest number, so each new field has to go in front of those already
         // stored. The two adds after the loop then reach back to fields at both ends, and each
         // value must land behind its field's earlier one.
         for (uint32_t field = 9; field >= 1; --field)
           e->AddUInt32(field, field);
         e->AddUInt32(9, 0x7F);
         e->AddUInt32(1, 0x7E);
       },
       B({0x08, 0x01, 0x08, 0x7E, 0x10, 0x02, 0x18, 0x03, 0x20, 0x04, 0x28,
          0x05, 0x30, 0x06, 0x38, 0x07, 0x40, 0x08, 0x48, 0x09, 0x48, 0x7F})},
      {"strings and nested messages interleaved",
       [](auto* e) {
         // Two calls for field 3 with a string between them must give two separate elements,
         // written after both strings of field 1.
         e->AddSubMessage(3)->AddUInt32(1, 1);
         e->AddStr(1, "a");
         e->AddSubMessage(3)->AddUInt32(1, 2);
         e->AddStr(1, "b");
       },
       B({0x0A, 0x01, 0x61, 0x0A, 0x01, 0x62, 0x1A, 0x02, 0x08, 0x01, 0x1A,
          0x02, 0x08, 0x02})},
      {"field 100 before field 1",
       [](auto* e) {
         e->AddUInt32(100, 1);
         e->AddUInt32(1, 2);
       },
       B({0x08, 0x02, 0xA0, 0x06, 0x01})},
      // The last adder decides the wire form, also when other fields came
      // between: here the string added first is kept but not written.
      {"last adder wins across fields",
       [](auto* e) {
         e->AddStr(1, "a");
         e->AddUInt32(2, 3);
         e->AddUInt32(1, 5);
       },
       B({0x08, 0x05, 0x10, 0x03})},
      {"last adder wins, string last",
       [](auto* e) {
         e->AddUInt32(1, 5);
         e->AddUInt32(2, 3);
         e->AddStr(1, "a");
       },
       B({0x0A, 0x01, 0x61, 0x10, 0x03})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReadField> fields;
    // A sanity check of the vector alone: it proves that the bytes are well formed, and the order
    // is left to the comparison below.
    ASSERT_TRUE(ReadWithProtobuf(c.bytes, &fields));
    ExpectEncodes(c.fill, c.bytes);
  }
}

TEST(PBMessageEncoderTest, ReadersSeeInterleavedAddsInCallOrder) {
  CPBMessageEncoder encoder;
  // Numbers and strings of different fields are mixed on purpose: each getter must see its own
  // field's values in call order, wherever the other adds fell.
  encoder.AddUInt32(3, 30);
  encoder.AddStr(2, "x");
  encoder.AddUInt32(3, 31);
  encoder.AddStr(2, "y");
  encoder.AddUInt32(1, 10);
  EXPECT_EQ(2u, encoder.GetRepeatUInt32Count(3));
  EXPECT_EQ(30u, encoder.GetRepeatUInt32(3, 0));
  EXPECT_EQ(31u, encoder.GetRepeatUInt32(3, 1));
  EXPECT_EQ("x", encoder.GetRepeatStr(2, 0));
  EXPECT_EQ("y", encoder.GetRepeatStr(2, 1));
  EXPECT_EQ(10u, encoder.GetUInt32(1));
  // Adding after a read still lands in order.
  encoder.AddUInt32(3, 32);
  // Field 2 held the strings x and y until now. This number becomes its last add, so the field is
  // written as 10 14 and the strings are left out.
  encoder.AddUInt32(2, 20);
  EXPECT_EQ(3u, encoder.GetRepeatUInt32Count(3));
  EXPECT_EQ(32u, encoder.GetRepeatUInt32(3, 2));
  EXPECT_EQ(B({0x08, 0x0A, 0x10, 0x14, 0x18, 0x1E, 0x18, 0x1F, 0x18, 0x20}),
            Encode(encoder));
}

TEST(PBMessageEncoderTest, ManyFieldsAndLargeRepeatedFields) {
  // More fields and values than the stores keep inline.
  CPBMessageEncoder encoder;
  std::string expected;
  // The remainder keeps each value below 128, so it fits one varint byte and the expected text
  // stays easy to build.
  for (int i = 0; i < 1000; ++i)
    encoder.AddUInt32(1, i % 128);
  for (int i = 0; i < 300; ++i)
    encoder.AddStr(2, std::string(1, static_cast<char>('a' + i % 26)));
  // Added from 15 down to 3, while the output must run upward.
  for (int field = 15; field >= 3; --field)
    encoder.AddBool(static_cast<uint32_t>(field), true);
  // Field 1: tag 08 and a one-byte varint per value; field 2: tag 12, length
  // 01 and the letter; fields 3 to 15: tag (field << 3) and 01.
  for (int i = 0; i < 1000; ++i)
    expected += B({0x08, i % 128});
  for (int i = 0; i < 300; ++i)
    expected += B({0x12, 0x01, 'a' + i % 26});
  for (int field = 3; field <= 15; ++field)
    expected += B({field << 3, 0x01});
  // 1000 numbers of 2 bytes, 300 strings of 3 bytes and 13 bools of 2 bytes: 2,926 in all.
  EXPECT_EQ(expected.size(), encoder.BytesSize());
  EXPECT_EQ(expected, Encode(encoder));

  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, expected));
  ASSERT_EQ(1000u, decoder.GetRepeatUInt64Count(1));
  EXPECT_EQ(999u % 128, decoder.GetRepeatUInt64(1, 999));
  ASSERT_EQ(300u, decoder.GetRepeatStrCount(2));
  // 299 % 26 is 13, and the letter 13 places after a is n.
  EXPECT_EQ("n", decoder.GetRepeatStr(2, 299));
  for (uint32_t field = 3; field <= 15; ++field)
    EXPECT_TRUE(decoder.GetBool(field));
  EXPECT_FALSE(decoder.Has(16));
}

TEST(PBMessageDecoderTest, FieldsOutOfOrder) {
  // Fields 3, 1, 3, 2, 1, 200, 2: values of one field keep their order.
  const std::string bytes =
      B({0x18, 0x03, 0x08, 0x01, 0x18, 0x04, 0x12, 0x01, 0x61, 0x08, 0x05, 0xC0,
         0x0C, 0x07, 0x12, 0x01, 0x62});
  std::vector<ReadField> fields;
  ASSERT_TRUE(ReadWithProtobuf(bytes, &fields));
  ASSERT_EQ(7u, fields.size());

  // C0 0C is the tag 200 << 3 = 1600, that is 0x40 + (12 << 7). Its neighbour 199 was not sent, so
  // a lookup that lands on the nearest stored field must still answer no.
  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, bytes));
  ASSERT_EQ(2u, decoder.GetRepeatUInt32Count(1));
  EXPECT_EQ(1u, decoder.GetRepeatUInt32(1, 0));
  EXPECT_EQ(5u, decoder.GetRepeatUInt32(1, 1));
  ASSERT_EQ(2u, decoder.GetRepeatUInt32Count(3));
  EXPECT_EQ(3u, decoder.GetRepeatUInt32(3, 0));
  EXPECT_EQ(4u, decoder.GetRepeatUInt32(3, 1));
  ASSERT_EQ(2u, decoder.GetRepeatStrCount(2));
  EXPECT_EQ("a", decoder.GetStr(2));
  EXPECT_EQ("b", decoder.GetRepeatStr(2, 1));
  EXPECT_TRUE(decoder.Has(200));
  EXPECT_EQ(7u, decoder.GetUInt32(200));
  EXPECT_FALSE(decoder.Has(199));
}

TEST(PBMessageDecoderTest, CallsAccumulateOutOfOrder) {
  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, B({0x10, 0x02, 0x1A, 0x01, 0x61})));
  EXPECT_EQ("a", decoder.GetStr(3));
  // The second input brings field 1, which sorts before what is already held, and further values
  // for fields 2 and 3. The read in between must not stop later values from being placed
  // correctly.
  ASSERT_TRUE(Decode(&decoder, B({0x08, 0x01, 0x10, 0x03, 0x1A, 0x01, 0x62})));
  EXPECT_EQ(1u, decoder.GetUInt32(1));
  ASSERT_EQ(2u, decoder.GetRepeatUInt32Count(2));
  EXPECT_EQ(2u, decoder.GetRepeatUInt32(2, 0));
  EXPECT_EQ(3u, decoder.GetRepeatUInt32(2, 1));
  ASSERT_EQ(2u, decoder.GetRepeatStrCount(3));
  EXPECT_EQ("a", decoder.GetRepeatStr(3, 0));
  EXPECT_EQ("b", decoder.GetRepeatStr(3, 1));
}

TEST(PBMessageDecoderTest, StringReferencesLastWhileReading) {
  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, B({0x0A, 0x01, 0x61, 0x12, 0x02, 0x08, 0x01,
                                  0x12, 0x02, 0x08, 0x02})));
  // Both references are taken before the nested getters run and are compared after them. Decoding
  // and caching nested messages must therefore not move or replace the stored strings, even for
  // field 2, whose bytes are being decoded.
  const std::string& first = decoder.GetStr(1);
  const std::string& element = decoder.GetRepeatStr(2, 1);
  ASSERT_EQ(2u, decoder.GetRepeatSubMessageCount(2));
  EXPECT_TRUE(decoder.GetSubMessage(2));
  EXPECT_EQ("", decoder.GetStr(9));
  EXPECT_EQ("a", first);
  EXPECT_EQ(B({0x08, 0x02}), element);
}

// ---------------------------------------------------------------------------
// Nested messages: decoded when asked for, shared with the caller.

// Field 1 repeated |count| times, element i being {1: i} (i below 128).
std::string RepeatedElements(int count) {
  // The number i is written as a single raw byte; from 128 on it would be read as an unfinished
  // varint.
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes += B({0x0A, 0x02, 0x08, i});
  return bytes;
}

TEST(PBMessageDecoderTest, RepeatedSubMessagesOfManySizes) {
  // Runs from one element to a hundred, so the storage of decoded elements is tried both small and
  // grown, with each index checked against its own value.
  for (int count : {1, 2, 3, 5, 8, 9, 100}) {
    SCOPED_TRACE(count);
    CPBMessageDecoder decoder;
    ASSERT_TRUE(Decode(&decoder, RepeatedElements(count)));
    ASSERT_EQ(static_cast<uint32_t>(count),
              decoder.GetRepeatSubMessageCount(1));
    for (int i = 0; i < count; ++i) {
      auto element = decoder.GetRepeatSubMessage(1, i);
      ASSERT_TRUE(element);
      EXPECT_EQ(static_cast<uint32_t>(i), element->GetUInt32(1));
    }
    EXPECT_FALSE(decoder.GetRepeatSubMessage(1, count));
    // The first element is the one GetSubMessage gives.
    EXPECT_EQ(decoder.GetRepeatSubMessage(1, 0), decoder.GetSubMessage(1));
  }
}

TEST(PBMessageDecoderTest, MalformedElementLeavesNothingBehind) {
  // Elements: {1: 7, then a cut tag}, {2: 2}, {1: 1, then a cut varint},
  // {3: 3}. The failed ones' fields must not show in the decoded ones.
  const std::string bytes =
      B({0x0A, 0x03, 0x08, 0x07, 0x88, 0x0A, 0x02, 0x10, 0x02, 0x0A, 0x04, 0x08,
         0x01, 0x08, 0x80, 0x0A, 0x02, 0x18, 0x03});
  CPBMessageDecoder decoder;
  ASSERT_TRUE(Decode(&decoder, bytes));
  ASSERT_EQ(2u, decoder.GetRepeatSubMessageCount(1));
  auto first = decoder.GetRepeatSubMessage(1, 0);
  auto second = decoder.GetRepeatSubMessage(1, 1);
  // Field 1 with value 7 was read before the first element failed, and a failed decode keeps such
  // fields. A decoder reused for the next element would show it here.
  EXPECT_FALSE(first->Has(1));
  EXPECT_EQ(0u, first->GetRepeatUInt32Count(1));
  EXPECT_EQ(2u, first->GetUInt32(2));
  EXPECT_FALSE(second->Has(1));
  EXPECT_EQ(3u, second->GetUInt32(3));
  // The first element is malformed, so the field does not read as one
  // nested message, but the cache answers with the first decoded element.
  EXPECT_EQ(first, decoder.GetSubMessage(1));
}

TEST(PBMessageDecoderTest, NestedMessagesAreDecodedOnlyWhenAskedFor) {
  // 1: {1: 5, 2: {1: 6}}; 2 holds bytes that are no message.
  const std::string bytes = B(
      {0x0A, 0x06, 0x08, 0x05, 0x12, 0x02, 0x08, 0x06, 0x12, 0x02, 0xFF, 0xFF});
  CPBMessageDecoder decoder;
  // The malformed nested value does not fail the outer message.
  ASSERT_TRUE(Decode(&decoder, bytes));
  // The raw bytes can be read as a string whether or not they form a message, so a caller can
  // still fall back to them when GetSubMessage returns null.
  EXPECT_EQ(B({0xFF, 0xFF}), decoder.GetStr(2));
  EXPECT_FALSE(decoder.GetSubMessage(2));
  auto outer = decoder.GetSubMessage(1);
  ASSERT_TRUE(outer);
  EXPECT_EQ(5u, outer->GetUInt32(1));
  // Each level is decoded by its own parent: the outer nested decoder holds field 2 as bytes until
  // this call.
  auto inner = outer->GetSubMessage(2);
  ASSERT_TRUE(inner);
  EXPECT_EQ(6u, inner->GetUInt32(1));
  // Asking for the count after the single message answers from the cache.
  EXPECT_EQ(1u, decoder.GetRepeatSubMessageCount(1));
}

TEST(PBMessageDecoderTest, NestedMessagesOutliveTheirParent) {
  // Declared outside the block so that they remain when the decoder and the input string are gone.
  // The reads after the block work only if each nested decoder owns its values.
  std::shared_ptr<CPBMessageDecoder> single;
  std::shared_ptr<CPBMessageDecoder> element;
  {
    CPBMessageDecoder decoder;
    ASSERT_TRUE(
        Decode(&decoder, RepeatedElements(3) + B({0x12, 0x02, 0x08, 0x09})));
    ASSERT_EQ(3u, decoder.GetRepeatSubMessageCount(1));
    element = decoder.GetRepeatSubMessage(1, 2);
    single = decoder.GetSubMessage(2);
  }
  ASSERT_TRUE(element);
  ASSERT_TRUE(single);
  EXPECT_EQ(2u, element->GetUInt32(1));
  EXPECT_EQ(9u, single->GetUInt32(1));
}

// ---------------------------------------------------------------------------
// Counted sizes follow changes made through nested encoders.

TEST(PBMessageEncoderTest, SizeFollowsChangesToNestedEncoders) {
  CPBMessageEncoder encoder;
  auto outer = encoder.AddSubMessage(1);
  auto inner = outer->AddSubMessage(1);
  inner->AddUInt32(1, 1);
  EXPECT_EQ(B({0x0A, 0x04, 0x0A, 0x02, 0x08, 0x01}), Encode(encoder));
  // A change two levels down after the sizes were counted.
  inner->AddUInt32(2, 2);
  // The inner message has grown from 2 to 4 bytes, which makes its record 6 and the outer record
  // 8. A size remembered from the first Encode would still say 6.
  EXPECT_EQ(8u, encoder.BytesSize());
  EXPECT_EQ(B({0x0A, 0x06, 0x0A, 0x04, 0x08, 0x01, 0x10, 0x02}),
            Encode(encoder));
  // A nested encoder counted on its own, then changed.
  EXPECT_EQ(4u, inner->BytesSize());
  inner->AddStr(3, "z");
  EXPECT_EQ(
      B({0x0A, 0x09, 0x0A, 0x07, 0x08, 0x01, 0x10, 0x02, 0x1A, 0x01, 0x7A}),
      Encode(encoder));
  // An empty nested message that gets a field is written from then on.
  auto late = encoder.AddSubMessage(2);
  // Still the 11 bytes of field 1, as an empty nested message counts for nothing.
  EXPECT_EQ(11u, encoder.BytesSize());
  late->AddBool(1, true);
  // The bool takes 2 bytes, and the tag and length of field 2, now needed, take 2 more.
  EXPECT_EQ(15u, encoder.BytesSize());
  // Decoding into an encoder changes what it writes too.
  ASSERT_TRUE(late->Decode(B({0x08, 0x00}).data(), 2));
  EXPECT_EQ(B({0x0A, 0x09, 0x0A, 0x07, 0x08, 0x01, 0x10, 0x02, 0x1A, 0x01, 0x7A,
               0x12, 0x04, 0x08, 0x01, 0x08, 0x00}),
            Encode(encoder));
}

TEST(PBMessageEncoderTest, ManyNestedMessages) {
  // Forty elements {1: i}, each written as 0A 02 08 i; some are kept by the
  // caller and changed after the parent counted its size.
  std::vector<std::shared_ptr<CPBMessageEncoder>> kept;
  std::string expected;
  {
    CPBMessageEncoder encoder;
    for (int i = 0; i < 40; ++i) {
      auto element = encoder.AddSubMessage(1);
      element->AddUInt32(1, i);
      // Picks elements 0, 13, 26 and 39, four in all, spread from the first to the last.
      if (i % 13 == 0)
        kept.push_back(element);
    }
    EXPECT_EQ(160u, encoder.BytesSize());
    // The parent has just counted 160 bytes. This adds 2 to one element, so Encode must use a
    // fresh length for it while the other 39 stay as they were.
    kept.back()->AddUInt32(2, 1);  // element 39 becomes 0A 04 08 27 10 01
    for (int i = 0; i < 39; ++i)
      expected += B({0x0A, 0x02, 0x08, i});
    expected += B({0x0A, 0x04, 0x08, 39, 0x10, 0x01});
    EXPECT_EQ(expected, Encode(encoder));
  }
  // The kept elements live on without their parent.
  ASSERT_EQ(4u, kept.size());
  // kept[1] is element 13. It must accept a new field after its parent has been destroyed, without
  // touching anything the parent owned.
  kept[1]->AddUInt32(3, 3);
  EXPECT_EQ(B({0x08, 13, 0x18, 0x03}), Encode(*kept[1]));
  EXPECT_EQ(B({0x08, 0x00}), Encode(*kept[0]));
}

TEST(PBMessageEncoderTest, NestedEncoderOutlivesItsParent) {
  std::shared_ptr<CPBMessageEncoder> nested;
  {
    CPBMessageEncoder encoder;
    nested = encoder.AddSubMessage(1);
    nested->AddUInt32(1, 1);
    // The count comes before the parent goes away, so any size the two keep in step has been set
    // up by then. The add after the block must not try to reach the destroyed parent.
    EXPECT_EQ(4u, encoder.BytesSize());
  }
  nested->AddUInt32(2, 2);
  EXPECT_EQ(B({0x08, 0x01, 0x10, 0x02}), Encode(*nested));
}

}  // namespace
}  // namespace basic
}  // namespace im
