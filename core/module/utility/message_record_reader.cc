#include "core/module/utility/message_record_reader.h"

#include <string>

#include "core/basic/pbcodec/pb_field_scanner.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace record_reader {

namespace {

void LogBadRecord(const char* name, size_t size) {
  JOV_LOG(kError, common::util::FormatString(
                      "decode record failed|record:%s|size:%zu", name, size));
}

}  // namespace

std::shared_ptr<const basic::CPBMessageDecoder>
Read(const basic::CPBMessageDecoder& parent, uint32_t field, const char* name) {
  if (!parent.Has(field))
    return nullptr;
  if (parent.GetRepeatStrCount(field) == 0) {
    // A number where a record belongs.
    LogBadRecord(name, 0);
    return nullptr;
  }
  return ReadAt(parent, field, 0, name);
}

std::shared_ptr<const basic::CPBMessageDecoder> ReadAt(
    const basic::CPBMessageDecoder& parent,
    uint32_t field,
    uint32_t index,
    const char* name) {
  if (index >= parent.GetRepeatStrCount(field))
    return nullptr;
  const std::string& bytes = parent.GetRepeatStr(field, index);
  auto record = std::make_shared<basic::CPBMessageDecoder>();
  if (bytes.empty())
    return record;
  if (!record->Decode(bytes.data(), bytes.size())) {
    LogBadRecord(name, bytes.size());
    return nullptr;
  }
  return record;
}

size_t CountFieldValues(const std::string& bytes,
                        uint32_t field,
                        size_t limit) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = at + bytes.size();
  size_t count = 0;
  while (at < end && count <= limit) {
    uint64_t tag = 0;
    if (!basic::ReadWireVarint(end, &at, &tag))
      break;
    uint64_t skip = 0;
    switch (tag & 7) {
      case 0: {  // varint
        uint64_t ignored = 0;
        if (!basic::ReadWireVarint(end, &at, &ignored))
          return count;
        break;
      }
      case 1:  // 64 bits
        skip = 8;
        break;
      case 2:  // length-delimited
        if (!basic::ReadWireVarint(end, &at, &skip))
          return count;
        break;
      case 5:  // 32 bits
        skip = 4;
        break;
      default:
        return count;
    }
    if (skip > static_cast<uint64_t>(end - at))
      return count;
    at += skip;
    if ((tag >> 3) == field)
      ++count;
  }
  return count;
}

std::unique_ptr<basic::CPBMessageDecoder> Parse(const std::string& bytes,
                                                uint32_t& errors) {
  auto record = std::make_unique<basic::CPBMessageDecoder>();
  if (!bytes.empty() && !record->Decode(bytes.data(), bytes.size())) {
    ++errors;
    return nullptr;
  }
  return record;
}

std::unique_ptr<basic::CPBMessageDecoder> Parse(
    const basic::CPBMessageDecoder& parent,
    uint32_t field,
    uint32_t& errors) {
  if (!parent.Has(field))
    return nullptr;
  if (parent.GetRepeatStrCount(field) == 0) {
    // A number where a record belongs.
    ++errors;
    return nullptr;
  }
  return Parse(parent.GetStr(field), errors);
}

}  // namespace record_reader
}  // namespace im
