#include "core/basic/pbcodec/pb_message_decoder.h"

#include <limits.h>
#include <string.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "base/no_destructor.h"
#include "core/basic/pbcodec/pb_message_encoder.h"

namespace im {
namespace basic {

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

const std::string& EmptyStr() {
  static const imbase::NoDestructor<std::string> empty;
  return *empty;
}

const std::string& EmptyRepeatStr() {
  static const imbase::NoDestructor<std::string> empty;
  return *empty;
}

uint64_t FirstNumber(const TLVIterm* item) {
  if (!item || item->numbers.empty())
    return 0;
  return item->numbers.front();
}

}  // namespace

TLVIterm::TLVIterm() = default;
TLVIterm::TLVIterm(const TLVIterm& other) = default;
TLVIterm& TLVIterm::operator=(const TLVIterm& other) = default;
TLVIterm::~TLVIterm() = default;

CPBMessageDecoder::CPBMessageDecoder() = default;

CPBMessageDecoder::~CPBMessageDecoder() = default;

bool CPBMessageDecoder::Decode(const uint8_t* data, size_t length) {
  if (!data || length == 0)
    return false;
  // The coded stream counts in int.
  if (length > static_cast<size_t>(INT_MAX))
    return false;
  const int total = static_cast<int>(length);
  CodedInputStream input(data, total);

  for (;;) {
    const int position = input.CurrentPosition();
    if (position == total)
      return true;
    // A tag of 0 is not a field. A single zero byte closing the input is
    // tolerated as an end mark; anywhere else it means the body is cut or
    // damaged, so the decode fails instead of ending early with success.
    if (data[position] == 0)
      return position + 1 == total;

    const uint32_t tag = input.ReadTag();
    if (tag == 0)
      return false;  // A tag varint cut short or over-long.
    const uint32_t field = WireFormatLite::GetTagFieldNumber(tag);
    if (field == 0)
      return false;

    switch (WireFormatLite::GetTagWireType(tag)) {
      case WireFormatLite::WIRETYPE_VARINT: {
        uint64_t value = 0;
        if (!input.ReadVarint64(&value))
          return false;
        GetOrCreateItem(field).numbers.push_back(value);
        break;
      }
      case WireFormatLite::WIRETYPE_FIXED64: {
        uint64_t value = 0;
        if (!input.ReadLittleEndian64(&value))
          return false;
        GetOrCreateItem(field).numbers.push_back(value);
        break;
      }
      case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
        uint32_t size = 0;
        if (!input.ReadVarint32(&size))
          return false;
        if (size > static_cast<uint32_t>(total - input.CurrentPosition()))
          return false;
        std::string value;
        if (!input.ReadString(&value, static_cast<int>(size)))
          return false;
        GetOrCreateItem(field).strings.push_back(std::move(value));
        break;
      }
      case WireFormatLite::WIRETYPE_FIXED32: {
        uint32_t value = 0;
        if (!input.ReadLittleEndian32(&value))
          return false;
        GetOrCreateItem(field).numbers.push_back(value);
        break;
      }
      default:
        // Groups are not supported: a start-group tag, and an end-group tag
        // that no start matches, make the body malformed, as do the wire
        // types 6 and 7.
        return false;
    }
    MarkPresent(field);
  }
}

bool CPBMessageDecoder::Has(uint32_t field) const {
  if (field < 64)
    return (presence_mask_ >> field) & 1;
  return items_.find(field) != items_.end();
}

bool CPBMessageDecoder::GetBool(uint32_t field) const {
  return FirstNumber(FindItem(field)) != 0;
}

int32_t CPBMessageDecoder::GetInt32(uint32_t field) const {
  return static_cast<int32_t>(FirstNumber(FindItem(field)));
}

uint32_t CPBMessageDecoder::GetUInt32(uint32_t field) const {
  return static_cast<uint32_t>(FirstNumber(FindItem(field)));
}

int64_t CPBMessageDecoder::GetInt64(uint32_t field) const {
  return static_cast<int64_t>(FirstNumber(FindItem(field)));
}

uint64_t CPBMessageDecoder::GetUInt64(uint32_t field) const {
  return FirstNumber(FindItem(field));
}

double CPBMessageDecoder::GetDouble(uint32_t field) const {
  const uint64_t bits = FirstNumber(FindItem(field));
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

const std::string& CPBMessageDecoder::GetStr(uint32_t field) const {
  const TLVIterm* item = FindItem(field);
  if (!item || item->strings.empty())
    return EmptyStr();
  return item->strings.front();
}

uint32_t CPBMessageDecoder::GetRepeatUInt32Count(uint32_t field) const {
  const TLVIterm* item = FindItem(field);
  return item ? static_cast<uint32_t>(item->numbers.size()) : 0;
}

uint32_t CPBMessageDecoder::GetRepeatUInt32(uint32_t field,
                                            uint32_t index) const {
  return static_cast<uint32_t>(GetRepeatUInt64(field, index));
}

uint32_t CPBMessageDecoder::GetRepeatUInt64Count(uint32_t field) const {
  return GetRepeatUInt32Count(field);
}

uint64_t CPBMessageDecoder::GetRepeatUInt64(uint32_t field,
                                            uint32_t index) const {
  const TLVIterm* item = FindItem(field);
  if (!item || index >= item->numbers.size())
    return 0;
  return item->numbers[index];
}

uint32_t CPBMessageDecoder::GetRepeatStrCount(uint32_t field) const {
  const TLVIterm* item = FindItem(field);
  return item ? static_cast<uint32_t>(item->strings.size()) : 0;
}

const std::string& CPBMessageDecoder::GetRepeatStr(uint32_t field,
                                                   uint32_t index) const {
  const TLVIterm* item = FindItem(field);
  if (!item || index >= item->strings.size())
    return EmptyRepeatStr();
  return item->strings[index];
}

std::shared_ptr<CPBMessageDecoder> CPBMessageDecoder::GetSubMessage(
    uint32_t field) const {
  if (!Has(field))
    return nullptr;
  auto it = items_.find(field);
  if (it == items_.end() || it->second.strings.empty())
    return nullptr;
  TLVIterm& item = it->second;
  if (!item.decoders.empty())
    return item.decoders.front();
  const std::string& bytes = item.strings.front();
  auto decoder = std::make_shared<CPBMessageDecoder>();
  if (!decoder->Decode(bytes.data(), bytes.size()))
    return nullptr;
  item.decoders.push_back(decoder);
  return decoder;
}

uint32_t CPBMessageDecoder::GetRepeatSubMessageCount(uint32_t field) const {
  auto it = items_.find(field);
  if (it == items_.end())
    return 0;
  TLVIterm& item = it->second;
  if (item.decoders.empty()) {
    for (const std::string& bytes : item.strings) {
      auto decoder = std::make_shared<CPBMessageDecoder>();
      if (decoder->Decode(bytes.data(), bytes.size()))
        item.decoders.push_back(std::move(decoder));
    }
  }
  return static_cast<uint32_t>(item.decoders.size());
}

std::shared_ptr<CPBMessageDecoder> CPBMessageDecoder::GetRepeatSubMessage(
    uint32_t field,
    uint32_t index) const {
  const TLVIterm* item = FindItem(field);
  if (!item || index >= item->decoders.size())
    return nullptr;
  return item->decoders[index];
}

const TLVIterm* CPBMessageDecoder::FindItem(uint32_t field) const {
  auto it = items_.find(field);
  return it == items_.end() ? nullptr : &it->second;
}

TLVIterm& CPBMessageDecoder::GetOrCreateItem(uint32_t field) {
  TLVIterm& item = items_[field];
  item.field_number = field;
  return item;
}

void CPBMessageDecoder::MarkPresent(uint32_t field) {
  if (field < 64)
    presence_mask_ |= uint64_t{1} << field;
}

}  // namespace basic
}  // namespace im
