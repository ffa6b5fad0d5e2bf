#include "core/basic/pbcodec/pb_message_encoder.h"

#include <limits.h>
#include <string.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace im {
namespace basic {

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;

uint32_t MakeTag(uint32_t field, WireFormatLite::WireType wire_type) {
  return WireFormatLite::MakeTag(static_cast<int>(field), wire_type);
}

// The kinds kept among the numbers differ only in the wire type of their
// tag and in how one value is sized and written; these three say how.
WireFormatLite::WireType ScalarWireType(uint32_t value_type) {
  switch (value_type) {
    case kPBValueFloat:
    case kPBValueFixed32:
      return WireFormatLite::WIRETYPE_FIXED32;
    case kPBValueDouble:
      return WireFormatLite::WIRETYPE_FIXED64;
    default:
      return WireFormatLite::WIRETYPE_VARINT;
  }
}

// The length of |count| values from |values|, without their tags.
size_t ScalarValuesSize(uint32_t value_type,
                        const uint64_t* values,
                        uint32_t count) {
  size_t size = 0;
  switch (value_type) {
    case kPBValueBool:
      return count;
    case kPBValueFloat:
    case kPBValueFixed32:
      return size_t{4} * count;
    case kPBValueDouble:
      return size_t{8} * count;
    case kPBValueInt32:
      for (uint32_t i = 0; i < count; ++i) {
        size += CodedOutputStream::VarintSize32SignExtended(
            static_cast<int32_t>(values[i]));
      }
      return size;
    case kPBValueUInt32:
      for (uint32_t i = 0; i < count; ++i)
        size +=
            CodedOutputStream::VarintSize32(static_cast<uint32_t>(values[i]));
      return size;
    default:  // kPBValueInt64, kPBValueUInt64
      for (uint32_t i = 0; i < count; ++i)
        size += CodedOutputStream::VarintSize64(values[i]);
      return size;
  }
}

uint8_t* WriteScalarValue(uint32_t value_type,
                          uint64_t value,
                          uint8_t* target) {
  switch (value_type) {
    case kPBValueBool:
      *target = value ? 1 : 0;
      return target + 1;
    case kPBValueInt32:
      return CodedOutputStream::WriteVarint32SignExtendedToArray(
          static_cast<int32_t>(value), target);
    case kPBValueUInt32:
      return CodedOutputStream::WriteVarint32ToArray(
          static_cast<uint32_t>(value), target);
    case kPBValueFloat:
    case kPBValueFixed32:
      return CodedOutputStream::WriteLittleEndian32ToArray(
          static_cast<uint32_t>(value), target);
    case kPBValueDouble:
      return CodedOutputStream::WriteLittleEndian64ToArray(value, target);
    default:  // kPBValueInt64, kPBValueUInt64
      return CodedOutputStream::WriteVarint64ToArray(value, target);
  }
}

// The length of a length-delimited value of |size| bytes behind a tag of
// |tag_size| bytes.
size_t LengthDelimitedSize(size_t tag_size, size_t size) {
  return tag_size +
         CodedOutputStream::VarintSize32(static_cast<uint32_t>(size)) + size;
}

bool IsScalar(uint32_t value_type) {
  return value_type != kPBValueNone && value_type != kPBValueBytes &&
         value_type != kPBValueMessage && value_type <= kPBValueFixed32;
}

}  // namespace

CPBMessageEncoder::CPBMessageEncoder() = default;

CPBMessageEncoder::~CPBMessageEncoder() {
  // Nested encoders that callers still hold no longer report changes here.
  for (const auto& encoder : encoders_)
    encoder->parent_ = nullptr;
  Clear();
}

void CPBMessageEncoder::AddNumber(uint32_t field,
                                  uint32_t value_type,
                                  uint64_t value) {
  Changed();
  TLVIterm& item = ItemForAppend(field);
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
  if (length)
    strings_.emplace_back(static_cast<const char*>(data), length);
  else
    strings_.emplace_back();
  ++item.string_count;
  MarkPresent(field);
}

std::shared_ptr<CPBMessageEncoder> CPBMessageEncoder::AddSubMessage(
    uint32_t field) {
  Changed();
  auto encoder = std::make_shared<CPBMessageEncoder>();
  encoder->parent_ = this;
  TLVIterm& item = ItemForAppend(field);
  item.value_type = kPBValueMessage;
  encoders_.emplace_back(encoder);
  ++item.encoder_count;
  MarkPresent(field);
  return encoder;
}

uint32_t CPBMessageEncoder::BytesSize() const {
  if (size_valid_)
    return cached_size_;
  Sort();
  size_t total = 0;
  for (const TLVIterm& item : items_) {
    const uint32_t field = item.field_number;
    if (IsScalar(item.value_type)) {
      const size_t tag_size = CodedOutputStream::VarintSize32(
          MakeTag(field, ScalarWireType(item.value_type)));
      total +=
          tag_size * item.number_count +
          ScalarValuesSize(item.value_type, numbers_.data() + item.number_begin,
                           item.number_count);
    } else if (item.value_type == kPBValueBytes) {
      const size_t tag_size = CodedOutputStream::VarintSize32(
          MakeTag(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
      for (uint32_t i = 0; i < item.string_count; ++i) {
        total += LengthDelimitedSize(tag_size,
                                     strings_[item.string_begin + i].size());
      }
    } else if (item.value_type == kPBValueMessage) {
      const size_t tag_size = CodedOutputStream::VarintSize32(
          MakeTag(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
      for (uint32_t i = 0; i < item.encoder_count; ++i) {
        // A nested message left empty is not written.
        const uint32_t size = encoders_[item.encoder_begin + i]->BytesSize();
        if (size != 0)
          total += LengthDelimitedSize(tag_size, size);
      }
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
  if (size == 0 || length < size || size > static_cast<uint32_t>(INT_MAX))
    return false;
  return WriteFields(buffer) == buffer + size;
}

uint8_t* CPBMessageEncoder::WriteFields(uint8_t* target) const {
  for (const TLVIterm& item : items_) {
    const uint32_t field = item.field_number;
    if (IsScalar(item.value_type)) {
      const uint32_t tag = MakeTag(field, ScalarWireType(item.value_type));
      const uint64_t* values = numbers_.data() + item.number_begin;
      for (uint32_t i = 0; i < item.number_count; ++i) {
        target = CodedOutputStream::WriteVarint32ToArray(tag, target);
        target = WriteScalarValue(item.value_type, values[i], target);
      }
    } else if (item.value_type == kPBValueBytes) {
      const uint32_t tag =
          MakeTag(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
      for (uint32_t i = 0; i < item.string_count; ++i) {
        const std::string& bytes = strings_[item.string_begin + i];
        target = CodedOutputStream::WriteVarint32ToArray(tag, target);
        target = CodedOutputStream::WriteVarint32ToArray(
            static_cast<uint32_t>(bytes.size()), target);
        memcpy(target, bytes.data(), bytes.size());
        target += bytes.size();
      }
    } else if (item.value_type == kPBValueMessage) {
      // Nested messages are written in place, behind their counted size.
      const uint32_t tag =
          MakeTag(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
      for (uint32_t i = 0; i < item.encoder_count; ++i) {
        const CPBMessageEncoder& encoder = *encoders_[item.encoder_begin + i];
        const uint32_t size = encoder.cached_size_;
        if (size == 0)
          continue;
        target = CodedOutputStream::WriteVarint32ToArray(tag, target);
        target = CodedOutputStream::WriteVarint32ToArray(size, target);
        target = encoder.WriteFields(target);
      }
    }
  }
  return target;
}

}  // namespace basic
}  // namespace im
