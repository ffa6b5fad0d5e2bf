#ifndef CORE_MODULE_UTILITY_MESSAGE_RECORD_READER_H_
#define CORE_MODULE_UTILITY_MESSAGE_RECORD_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "core/basic/pbcodec/pb_message_decoder.h"

// Reading the nested records of a message record or of a notice content the
// same way everywhere: a record that is present counts even when it is empty
// (it reads as all defaults), and a record that does not parse is an error of
// that record alone, logged once, while its neighbours are still read.

namespace im {
namespace record_reader {

// The nested record in |field| of |parent|: null when the field is absent; a
// record without fields when the field holds no bytes; null, with one error
// line naming |name|, when the field is not a record that parses.
std::shared_ptr<const basic::CPBMessageDecoder>
Read(const basic::CPBMessageDecoder& parent, uint32_t field, const char* name);

// The same for the |index|th value of a repeated field.
std::shared_ptr<const basic::CPBMessageDecoder> ReadAt(
    const basic::CPBMessageDecoder& parent,
    uint32_t field,
    uint32_t index,
    const char* name);

// Calls |visit| with each record of the repeated |field| in wire order,
// reading each as Read does; one that does not parse is skipped.
template <typename Visit>
void ForEach(const basic::CPBMessageDecoder& parent,
             uint32_t field,
             const char* name,
             Visit&& visit) {
  const uint32_t count = parent.GetRepeatStrCount(field);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::shared_ptr<const basic::CPBMessageDecoder> record =
            ReadAt(parent, field, i, name)) {
      visit(*record);
    }
  }
}

// How many values of |field| the record |bytes| holds, counted on the wire
// without reading any of them, and counting no further than |limit| + 1 (so
// a caller bounds the work of an oversized record before doing it). Bytes
// that stop being a record end the count there; parsing them reports that.
size_t CountFieldValues(const std::string& bytes, uint32_t field, size_t limit);

// The quiet forms, for a caller that logs a whole message once: they log
// nothing and add one to |errors| for each record that cannot be read.
//
// The record |bytes| (already taken out of a repeated field): a record
// without fields when empty; null when the bytes do not parse.
std::unique_ptr<basic::CPBMessageDecoder> Parse(const std::string& bytes,
                                                uint32_t& errors);
// The nested record in |field| of |parent| as Read finds it: null, without
// an error, when the field is absent.
std::unique_ptr<basic::CPBMessageDecoder>
Parse(const basic::CPBMessageDecoder& parent, uint32_t field, uint32_t& errors);

}  // namespace record_reader
}  // namespace im

#endif  // CORE_MODULE_UTILITY_MESSAGE_RECORD_READER_H_
