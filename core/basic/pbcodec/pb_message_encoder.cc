#include "core/basic/pbcodec/pb_message_encoder.h"

#include <limits.h>
#include <string.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

namespace im {
namespace basic {

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::ArrayOutputStream;
using google::protobuf::io::CodedOutputStream;

size_t TagSize(uint32_t field, WireFormatLite::WireType wire_type) {
  return CodedOutputStream::VarintSize32(
      WireFormatLite::MakeTag(static_cast<int>(field), wire_type));
}

// The kinds kept in TLVIterm::numbers differ only in the wire type of their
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

// The length of one value, without its tag.
size_t ScalarValueSize(uint32_t value_type, uint64_t value) {
  switch (value_type) {
    case kPBValueBool:
      return 1;
    case kPBValueInt32:
      return CodedOutputStream::VarintSize32SignExtended(
          static_cast<int32_t>(value));
    case kPBValueUInt32:
      return CodedOutputStream::VarintSize32(static_cast<uint32_t>(value));
    case kPBValueFloat:
    case kPBValueFixed32:
      return 4;
    case kPBValueDouble:
      return 8;
    default:  // kPBValueInt64, kPBValueUInt64
      return CodedOutputStream::VarintSize64(value);
  }
}

void WriteScalarValue(uint32_t value_type,
                      uint64_t value,
                      CodedOutputStream* output) {
  switch (value_type) {
    case kPBValueBool:
      output->WriteVarint32(value ? 1 : 0);
      break;
    case kPBValueInt32:
      output->WriteVarint32SignExtended(static_cast<int32_t>(value));
      break;
    case kPBValueUInt32:
      output->WriteVarint32(static_cast<uint32_t>(value));
      break;
    case kPBValueFloat:
    case kPBValueFixed32:
      output->WriteLittleEndian32(static_cast<uint32_t>(value));
      break;
    case kPBValueDouble:
      output->WriteLittleEndian64(value);
      break;
    default:  // kPBValueInt64, kPBValueUInt64
      output->WriteVarint64(value);
      break;
  }
}

// The length of a length-delimited field holding |size| bytes.
size_t LengthDelimitedSize(uint32_t field, size_t size) {
  return TagSize(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED) +
         CodedOutputStream::VarintSize32(static_cast<uint32_t>(size)) + size;
}

// The tag and length that go before |size| bytes of a length-delimited field.
void WriteLengthPrefix(int number, uint32_t size, CodedOutputStream* output) {
  WireFormatLite::WriteTag(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED,
                           output);
  output->WriteVarint32(size);
}

}  // namespace

CPBMessageEncoder::CPBMessageEncoder() = default;

CPBMessageEncoder::~CPBMessageEncoder() {
  items_.clear();
}

TLVIterm& CPBMessageEncoder::ItemForAdd(uint32_t field, uint32_t value_type) {
  TLVIterm& item = GetOrCreateItem(field);
  item.value_type = value_type;
  MarkPresent(field);
  return item;
}

void CPBMessageEncoder::AddBool(uint32_t field, bool value) {
  ItemForAdd(field, kPBValueBool).numbers.push_back(value ? 1 : 0);
}

void CPBMessageEncoder::AddInt32(uint32_t field, int32_t value) {
  // Kept sign-extended, as a decoder would read the ten-byte varint.
  ItemForAdd(field, kPBValueInt32)
      .numbers.push_back(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

void CPBMessageEncoder::AddUInt32(uint32_t field, uint32_t value) {
  ItemForAdd(field, kPBValueUInt32).numbers.push_back(value);
}

void CPBMessageEncoder::AddInt64(uint32_t field, int64_t value) {
  ItemForAdd(field, kPBValueInt64)
      .numbers.push_back(static_cast<uint64_t>(value));
}

void CPBMessageEncoder::AddUInt64(uint32_t field, uint64_t value) {
  ItemForAdd(field, kPBValueUInt64).numbers.push_back(value);
}

void CPBMessageEncoder::AddDouble(uint32_t field, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof(bits));
  ItemForAdd(field, kPBValueDouble).numbers.push_back(bits);
}

void CPBMessageEncoder::AddStr(uint32_t field, const std::string& value) {
  ItemForAdd(field, kPBValueBytes).strings.push_back(value);
}

void CPBMessageEncoder::AddBuf(uint32_t field,
                               const void* data,
                               size_t length) {
  AddStr(field, length ? std::string(static_cast<const char*>(data), length)
                       : std::string());
}

std::shared_ptr<CPBMessageEncoder> CPBMessageEncoder::AddSubMessage(
    uint32_t field) {
  auto encoder = std::make_shared<CPBMessageEncoder>();
  ItemForAdd(field, kPBValueMessage).encoders.push_back(encoder);
  return encoder;
}

uint32_t CPBMessageEncoder::BytesSize() const {
  size_t total = 0;
  for (const auto& [field, item] : items_) {
    switch (item.value_type) {
      case kPBValueBool:
      case kPBValueInt32:
      case kPBValueUInt32:
      case kPBValueInt64:
      case kPBValueUInt64:
      case kPBValueFloat:
      case kPBValueFixed32:
      case kPBValueDouble: {
        const size_t tag_size = TagSize(field, ScalarWireType(item.value_type));
        for (uint64_t value : item.numbers)
          total += tag_size + ScalarValueSize(item.value_type, value);
        break;
      }
      case kPBValueBytes:
        for (const std::string& bytes : item.strings)
          total += LengthDelimitedSize(field, bytes.size());
        break;
      case kPBValueMessage:
        for (const auto& encoder : item.encoders) {
          const uint32_t size = encoder ? encoder->BytesSize() : 0;
          if (size != 0)
            total += LengthDelimitedSize(field, size);
        }
        break;
      default:
        break;
    }
  }
  return static_cast<uint32_t>(total);
}

bool CPBMessageEncoder::Encode(uint8_t* buffer, size_t length) const {
  if (items_.empty() || !buffer)
    return false;
  const uint32_t size = BytesSize();
  if (size == 0 || length < size || size > static_cast<uint32_t>(INT_MAX))
    return false;
  ArrayOutputStream stream(buffer, static_cast<int>(size));
  CodedOutputStream output(&stream);
  WriteFields(&output);
  output.Trim();
  return !output.HadError() && output.ByteCount() == static_cast<int>(size);
}

void CPBMessageEncoder::WriteFields(CodedOutputStream* output) const {
  for (const auto& [field, item] : items_) {
    const int number = static_cast<int>(field);
    switch (item.value_type) {
      case kPBValueBool:
      case kPBValueInt32:
      case kPBValueUInt32:
      case kPBValueInt64:
      case kPBValueUInt64:
      case kPBValueFloat:
      case kPBValueFixed32:
      case kPBValueDouble: {
        const WireFormatLite::WireType wire_type =
            ScalarWireType(item.value_type);
        for (uint64_t value : item.numbers) {
          WireFormatLite::WriteTag(number, wire_type, output);
          WriteScalarValue(item.value_type, value, output);
        }
        break;
      }
      case kPBValueBytes:
        for (const std::string& bytes : item.strings) {
          WriteLengthPrefix(number, static_cast<uint32_t>(bytes.size()),
                            output);
          output->WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
        }
        break;
      case kPBValueMessage:
        // Nested messages are written in place, behind their counted size,
        // rather than through a scratch buffer: the bytes are the same.
        for (const auto& encoder : item.encoders) {
          const uint32_t size = encoder ? encoder->BytesSize() : 0;
          if (size == 0)
            continue;
          WriteLengthPrefix(number, size, output);
          encoder->WriteFields(output);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace basic
}  // namespace im
