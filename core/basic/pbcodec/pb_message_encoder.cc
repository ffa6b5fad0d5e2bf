/*
 * Builds protobuf wire messages in two passes. The adders append values to the flat stores
 * inherited from CPBMessageDecoder and record a value type for each field; nothing is encoded at
 * that point. Encode then runs BytesSize, which sorts the items and counts every nested level, and
 * WriteFields, which writes front to back into the caller's buffer using the sizes just counted.
 * The two passes must treat each value type alike, or lengths and bytes disagree. Counted sizes
 * are cached, and a change to a nested encoder drops the cached sizes of the encoders holding it
 * through parent_.
 */
#include "core/basic/pbcodec/pb_message_encoder.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "core/basic/pbcodec/shared_block.h"

namespace im {
namespace basic {

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;

// A tag is the field number shifted left by three with the wire type in the low bits: field 1,
// length-delimited, gives (1 << 3) | 2 = 10.
uint32_t MakeTag(uint32_t field, WireFormatLite::WireType wire_type) {
  return WireFormatLite::MakeTag(static_cast<int>(field), wire_type);
}

constexpr auto kVarint = WireFormatLite::WIRETYPE_VARINT;
constexpr auto kFixed32 = WireFormatLite::WIRETYPE_FIXED32;
constexpr auto kFixed64 = WireFormatLite::WIRETYPE_FIXED64;
constexpr auto kLengthDelimited = WireFormatLite::WIRETYPE_LENGTH_DELIMITED;

// The wire type never changes the length. Fields 1 to 15 give tags of at most 127 and take one
// byte; field 16 starts at 128 and takes two.
size_t TagSize(uint32_t field, WireFormatLite::WireType wire_type) {
  return CodedOutputStream::VarintSize32(MakeTag(field, wire_type));
}

// The length of |count| varints from |values|, each sized by |value_size|.
template <typename ValueSize>
size_t VarintsSize(const uint64_t* values,
                   uint32_t count,
                   ValueSize value_size) {
  size_t size = 0;
  for (uint32_t i = 0; i < count; ++i)
    size += value_size(values[i]);
  return size;
}

// Writes |count| values from |values|, each behind |tag|, with |write|.
template <typename Write>
uint8_t* WriteScalars(uint32_t tag,
                      const uint64_t* values,
                      uint32_t count,
                      uint8_t* target,
                      Write write) {
  // No bounds are checked per value: target must already have room for the whole size that
  // BytesSize counted.
  for (uint32_t i = 0; i < count; ++i) {
    target = CodedOutputStream::WriteVarint32ToArray(tag, target);
    target = write(values[i], target);
  }
  return target;
}

// The length of a length-delimited value of |size| bytes behind a tag of
// |tag_size| bytes.
size_t LengthDelimitedSize(size_t tag_size, size_t size) {
  // The length prefix is itself a varint, so its own size depends on the value: 300 bytes behind a
  // one-byte tag take 1 + 2 + 300 = 303.
  return tag_size +
         CodedOutputStream::VarintSize32(static_cast<uint32_t>(size)) + size;
}

}  // namespace

CPBMessageEncoder::CPBMessageEncoder() = default;

CPBMessageEncoder::~CPBMessageEncoder() {
  // Nested encoders that callers still hold no longer report changes here.
  for (CPBMessageEncoder* encoder : encoders_)
    encoder->parent_ = nullptr;
  // The parent links are cut before this because Clear empties encoders_, the only list the loop
  // can reach the nested encoders by.
  Clear();
}

void CPBMessageEncoder::AddNumber(uint32_t field,
                                  uint32_t value_type,
                                  uint64_t value) {
  // Drops the counted size here and in the encoders above. That walk stops at the first size
  // already invalid, which works because BytesSize marks a holder valid only after the nested
  // messages it counted.
  Changed();
  TLVIterm& item = ItemForAppend(field);
  // The type belongs to the field, not to the value, so the last adder decides how the whole field
  // is written. AddUInt32(3, 5) followed by AddStr(3, "a") writes only the string, since the bytes
  // case looks at strings alone.
  item.value_type = value_type;
  numbers_.emplace_back(value);
  ++item.number_count;
  MarkPresent(field);
}

void CPBMessageEncoder::AddBool(uint32_t field, bool value) {
  AddNumber(field, kPBValueBool, value ? 1 : 0);
}

void CPBMessageEncoder::AddInt32(uint32_t field, int32_t value) {
  // Kept sign-extended, as a decoder would read the ten-byte varint.
  AddNumber(field, kPBValueInt32,
            static_cast<uint64_t>(static_cast<int64_t>(value)));
}

void CPBMessageEncoder::AddUInt32(uint32_t field, uint32_t value) {
  AddNumber(field, kPBValueUInt32, value);
}

void CPBMessageEncoder::AddInt64(uint32_t field, int64_t value) {
  AddNumber(field, kPBValueInt64, static_cast<uint64_t>(value));
}

void CPBMessageEncoder::AddUInt64(uint32_t field, uint64_t value) {
  AddNumber(field, kPBValueUInt64, value);
}

void CPBMessageEncoder::AddDouble(uint32_t field, double value) {
  uint64_t bits;
  // The bits are kept unconverted; GetDouble reverses this copy, and the writer emits them as a
  // fixed 64-bit value.
  memcpy(&bits, &value, sizeof(bits));
  AddNumber(field, kPBValueDouble, bits);
}

void CPBMessageEncoder::AddStr(uint32_t field, const std::string& value) {
  AddBuf(field, value.data(), value.size());
}

void CPBMessageEncoder::AddBuf(uint32_t field,
                               const void* data,
                               size_t length) {
  Changed();
  TLVIterm& item = ItemForAppend(field);
  item.value_type = kPBValueBytes;
  // With a length of 0 the pointer is not used, so it may be null. The empty value is still stored
  // and later written as a tag and a zero length, unlike an empty nested message.
  if (length)
    strings_.emplace_back(static_cast<const char*>(data), length);
  else
    strings_.emplace_back();
  ++item.string_count;
  MarkPresent(field);
}

std::shared_ptr<CPBMessageEncoder> CPBMessageEncoder::AddSubMessage(
    uint32_t field) {
  // Adding a nested message changes this one even before it is filled. The caller can go on
  // filling the returned encoder, as its contents are read only when sizes are counted and bytes
  // written.
  Changed();
  std::shared_ptr<CPBMessageEncoder> encoder = TakeNestedEncoder();
  encoder->parent_ = this;
  TLVIterm& item = ItemForAppend(field);
  item.value_type = kPBValueMessage;
  encoders_.emplace_back(encoder.get());
  ++item.encoder_count;
  MarkPresent(field);
  return encoder;
}

std::shared_ptr<CPBMessageEncoder> CPBMessageEncoder::TakeNestedEncoder() {
  if (block_used_ == block_size_) {
    // Two, then four, eight and sixteen at a time: a message with one or two
    // nested messages pays one allocation, a long list one per sixteen.
    block_size_ = block_size_ ? std::min<uint32_t>(block_size_ * 2, 16) : 2;
    // A full block is never enlarged; a new one is added beside it. The raw pointers in encoders_
    // therefore stay good: requests 1 and 2 come from the first block, 3 to 6 from the second, 7
    // to 14 from the third.
    blocks_.emplace_back(
        internal::MakeSharedObjects<CPBMessageEncoder>(block_size_));
    block_used_ = 0;
  }
  const std::shared_ptr<CPBMessageEncoder>& block = blocks_.back();
  // The returned pointer shares ownership of the whole block while pointing at one element, so a
  // caller holding one nested encoder keeps all its neighbours alive.
  return std::shared_ptr<CPBMessageEncoder>(block, block.get() + block_used_++);
}

uint32_t CPBMessageEncoder::BytesSize() const {
  if (size_valid_)
    return cached_size_;
  // Merges the runs into one item per field, ascending. WriteFields relies on this order and does
  // not sort, so fields go out by number whatever order they were added in.
  Sort();
  size_t total = 0;
  for (const TLVIterm& item : items_) {
    const uint32_t field = item.field_number;
    const uint64_t* numbers = numbers_.data() + item.number_begin;
    const uint32_t count = item.number_count;
    switch (item.value_type) {
      case kPBValueBool:
        // Each bool is one byte behind its tag: three of them in field 2 take (1 + 1) * 3 = 6.
        total += (TagSize(field, kVarint) + 1) * count;
        break;
      case kPBValueInt32:
        total += TagSize(field, kVarint) * count +
                 VarintsSize(numbers, count, [](uint64_t value) {
                   // Negative values are sign-extended to 64 bits and take ten bytes, so -1 in
                   // field 1 counts 1 + 10 = 11. The writer has to use the matching sign-extended
                   // call.
                   return CodedOutputStream::VarintSize32SignExtended(
                       static_cast<int32_t>(value));
                 });
        break;
      case kPBValueUInt32:
        total += TagSize(field, kVarint) * count +
                 VarintsSize(numbers, count, [](uint64_t value) {
                   return CodedOutputStream::VarintSize32(
                       static_cast<uint32_t>(value));
                 });
        break;
      case kPBValueInt64:
      case kPBValueUInt64:
        total += TagSize(field, kVarint) * count +
                 VarintsSize(numbers, count, [](uint64_t value) {
                   return CodedOutputStream::VarintSize64(value);
                 });
        break;
      case kPBValueFloat:
      case kPBValueFixed32:
        total += (TagSize(field, kFixed32) + 4) * count;
        break;
      case kPBValueDouble:
        total += (TagSize(field, kFixed64) + 8) * count;
        break;
      case kPBValueBytes: {
        const size_t tag_size = TagSize(field, kLengthDelimited);
        for (uint32_t i = 0; i < item.string_count; ++i) {
          total += LengthDelimitedSize(tag_size,
                                       strings_[item.string_begin + i].size());
        }
        break;
      }
      case kPBValueMessage: {
        // The recursion also leaves each nested encoder's cached_size_ filled, which WriteFields
        // later reads as the length prefix.
        const size_t tag_size = TagSize(field, kLengthDelimited);
        for (uint32_t i = 0; i < item.encoder_count; ++i) {
          // A nested message left empty is not written.
          const uint32_t size = encoders_[item.encoder_begin + i]->BytesSize();
          if (size != 0)
            total += LengthDelimitedSize(tag_size, size);
        }
        break;
      }
      // Items without an adder's type, such as decoded ones, count nothing here and are skipped by
      // WriteFields too.
      default:
        break;
    }
  }
  cached_size_ = static_cast<uint32_t>(total);
  size_valid_ = true;
  return cached_size_;
}

bool CPBMessageEncoder::Encode(uint8_t* buffer, size_t length) const {
  if (items_.empty() || !buffer)
    return false;
  const uint32_t size = BytesSize();
  // A size of 0 arises when the only fields are nested messages left empty; that fails just as a
  // message without fields does. A buffer longer than needed is accepted, and BytesSize tells how
  // much of it was used.
  if (size == 0 || length < size || size > static_cast<uint32_t>(INT_MAX))
    return false;
  // Compares the two passes: the end reached by writing must be the end that was counted.
  return WriteFields(buffer) == buffer + size;
}

// Requires a preceding BytesSize on the outermost message with no change since, for the sorted
// items and the nested sizes. Returns the position after the last byte, where the enclosing level
// continues.
uint8_t* CPBMessageEncoder::WriteFields(uint8_t* target) const {
  for (const TLVIterm& item : items_) {
    const uint32_t field = item.field_number;
    const uint64_t* numbers = numbers_.data() + item.number_begin;
    const uint32_t count = item.number_count;
    switch (item.value_type) {
      case kPBValueBool:
        target = WriteScalars(MakeTag(field, kVarint), numbers, count, target,
                              [](uint64_t value, uint8_t* out) {
                                *out = value ? 1 : 0;
                                return out + 1;
                              });
        break;
      case kPBValueInt32:
        target = WriteScalars(
            MakeTag(field, kVarint), numbers, count, target,
            [](uint64_t value, uint8_t* out) {
              return CodedOutputStream::WriteVarint32SignExtendedToArray(
                  static_cast<int32_t>(value), out);
            });
        break;
      case kPBValueUInt32:
        target = WriteScalars(MakeTag(field, kVarint), numbers, count, target,
                              [](uint64_t value, uint8_t* out) {
                                return CodedOutputStream::WriteVarint32ToArray(
                                    static_cast<uint32_t>(value), out);
                              });
        break;
      case kPBValueInt64:
      case kPBValueUInt64:
        target = WriteScalars(MakeTag(field, kVarint), numbers, count, target,
                              [](uint64_t value, uint8_t* out) {
                                return CodedOutputStream::WriteVarint64ToArray(
                                    value, out);
                              });
        break;
      case kPBValueFloat:
      case kPBValueFixed32:
        target =
            WriteScalars(MakeTag(field, kFixed32), numbers, count, target,
                         [](uint64_t value, uint8_t* out) {
                           return CodedOutputStream::WriteLittleEndian32ToArray(
                               static_cast<uint32_t>(value), out);
                         });
        break;
      case kPBValueDouble:
        target = WriteScalars(
            MakeTag(field, kFixed64), numbers, count, target,
            [](uint64_t value, uint8_t* out) {
              return CodedOutputStream::WriteLittleEndian64ToArray(value, out);
            });
        break;
      case kPBValueBytes: {
        const uint32_t tag = MakeTag(field, kLengthDelimited);
        for (uint32_t i = 0; i < item.string_count; ++i) {
          const std::string& bytes = strings_[item.string_begin + i];
          target = CodedOutputStream::WriteVarint32ToArray(tag, target);
          target = CodedOutputStream::WriteVarint32ToArray(
              static_cast<uint32_t>(bytes.size()), target);
          memcpy(target, bytes.data(), bytes.size());
          target += bytes.size();
        }
        break;
      }
      case kPBValueMessage: {
        // Nested messages are written in place, behind their counted size.
        const uint32_t tag = MakeTag(field, kLengthDelimited);
        for (uint32_t i = 0; i < item.encoder_count; ++i) {
          const CPBMessageEncoder& encoder = *encoders_[item.encoder_begin + i];
          // Read directly instead of counted again, since the holder's BytesSize has just visited
          // this encoder. Skipping 0 mirrors the counting pass.
          const uint32_t size = encoder.cached_size_;
          if (size == 0)
            continue;
          target = CodedOutputStream::WriteVarint32ToArray(tag, target);
          target = CodedOutputStream::WriteVarint32ToArray(size, target);
          // A nested message holding only the unsigned value 5 in field 1, itself added as field
          // 2, comes out as the bytes 18, 2, 8, 5: outer tag, length, inner tag, value.
          target = encoder.WriteFields(target);
        }
        break;
      }
      default:
        break;
    }
  }
  return target;
}

}  // namespace basic
}  // namespace im
