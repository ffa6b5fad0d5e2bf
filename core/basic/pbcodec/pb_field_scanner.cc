#include "core/basic/pbcodec/pb_field_scanner.h"

#include <limits.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace im {
namespace basic {

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

}  // namespace

PBFieldScanner::PBFieldScanner(const void* data, size_t length)
    : data_(static_cast<const uint8_t*>(data)), length_(length) {
  // The same refusals as the decoder's: nothing to read, or more than the
  // coded stream counts.
  if (!data_ || length_ == 0 || length_ > static_cast<size_t>(INT_MAX))
    failed_ = true;
}

bool PBFieldScanner::Next(PBScannedField* field) {
  if (failed_ || done_)
    return false;
  if (position_ == length_) {
    done_ = true;
    return false;
  }
  // As the decoder: a single zero byte closing the input is an end mark,
  // one anywhere else a cut or damaged body.
  if (data_[position_] == 0) {
    if (position_ + 1 != length_)
      return Fail();
    done_ = true;
    return false;
  }
  const int rest = static_cast<int>(length_ - position_);
  CodedInputStream input(data_ + position_, rest);
  uint64_t wide_tag = 0;
  if (!input.ReadVarint64(&wide_tag) || wide_tag == 0 || wide_tag > UINT32_MAX)
    return Fail();
  const uint32_t tag = static_cast<uint32_t>(wide_tag);
  *field = PBScannedField();
  field->number = WireFormatLite::GetTagFieldNumber(tag);
  if (field->number == 0)
    return Fail();
  field->wire_type = WireFormatLite::GetTagWireType(tag);
  switch (field->wire_type) {
    case WireFormatLite::WIRETYPE_VARINT:
      if (!input.ReadVarint64(&field->value))
        return Fail();
      break;
    case WireFormatLite::WIRETYPE_FIXED64:
      if (!input.ReadLittleEndian64(&field->value))
        return Fail();
      break;
    case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
      uint64_t size = 0;
      if (!input.ReadVarint64(&size))
        return Fail();
      const int start = input.CurrentPosition();
      if (size > static_cast<uint64_t>(rest - start))
        return Fail();
      field->data = data_ + position_ + start;
      field->size = static_cast<size_t>(size);
      input.Skip(static_cast<int>(size));
      break;
    }
    case WireFormatLite::WIRETYPE_FIXED32: {
      uint32_t value = 0;
      if (!input.ReadLittleEndian32(&value))
        return Fail();
      field->value = value;
      break;
    }
    default:
      // Groups and the wire types 6 and 7 are not taken.
      return Fail();
  }
  position_ += static_cast<size_t>(input.CurrentPosition());
  return true;
}

bool PBFieldScanner::SkipToEnd() {
  PBScannedField field;
  while (Next(&field)) {
  }
  return !failed_;
}

namespace {

// Reads a varint at |*at|, moving past it; false when it runs past |end| or
// 10 bytes.
bool ReadWireVarint(const uint8_t* end, const uint8_t** at, uint64_t* value) {
  uint64_t result = 0;
  for (int shift = 0; shift < 70 && *at < end; shift += 7) {
    const uint8_t byte = *(*at)++;
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

}  // namespace

bool SkipWireField(const uint8_t* end, const uint8_t** at, uint64_t* tag) {
  if (!ReadWireVarint(end, at, tag))
    return false;
  uint64_t skip = 0;
  switch (*tag & 7) {
    case 0: {  // varint
      uint64_t ignored = 0;
      return ReadWireVarint(end, at, &ignored);
    }
    case 1:  // 64 bits
      skip = 8;
      break;
    case 2:  // length-delimited
      if (!ReadWireVarint(end, at, &skip))
        return false;
      break;
    case 5:  // 32 bits
      skip = 4;
      break;
    default:
      return false;
  }
  if (skip > static_cast<uint64_t>(end - *at))
    return false;
  *at += skip;
  return true;
}

}  // namespace basic
}  // namespace im
