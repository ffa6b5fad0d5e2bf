/*
 * Opens nested protobuf records so that callers can tell an absent record from an empty one and
 * from one that does not parse. Read and ReadAt log a bad record by name, while the Parse forms
 * add to a caller's counter instead; CountFieldValues walks the raw bytes without building a
 * decoder.
 */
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
  // If the field occurs several times, the first value is read.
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
  // Null stands for absent or unreadable, so an empty record must come back as a decoder without
  // fields.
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
  uint64_t tag = 0;
  // The low three bits of a tag are the wire type: tag 18 is field 2, type 2. With a limit of 2
  // the loop stops once the count reaches 3, enough to show that the limit is exceeded.
  while (at < end && count <= limit && basic::SkipWireField(end, &at, &tag)) {
    if ((tag >> 3) == field)
      ++count;
  }
  return count;
}

std::unique_ptr<basic::CPBMessageDecoder> Parse(const std::string& bytes,
                                                uint32_t& errors) {
  auto record = std::make_unique<basic::CPBMessageDecoder>();
  if (!bytes.empty() && !record->Decode(bytes.data(), bytes.size())) {
    // Added to, never reset, so one counter can serve many calls.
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
