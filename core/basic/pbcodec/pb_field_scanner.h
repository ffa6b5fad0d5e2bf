#ifndef CORE_BASIC_PBCODEC_PB_FIELD_SCANNER_H_
#define CORE_BASIC_PBCODEC_PB_FIELD_SCANNER_H_

#include <stddef.h>
#include <stdint.h>

namespace im {
namespace basic {

// Steps over one field at |*at|, setting |*tag| to its tag; false, with
// |*at| left anywhere, when the bytes from |*at| to |end| do not start with a
// whole field of wire type 0, 1, 2 or 5. For the readers that count fields
// on the wire without decoding any.
bool SkipWireField(const uint8_t* end, const uint8_t** at, uint64_t* tag);

// One field of a message level as it stands on the wire.
struct PBScannedField {
  uint32_t number = 0;
  // 0 varint, 1 fixed 64-bit, 2 length-delimited, 5 fixed 32-bit.
  uint32_t wire_type = 0;
  // Varints and fixed values (a fixed 32-bit one widened without sign).
  uint64_t value = 0;
  // A length-delimited value: where its bytes are in the scanned input.
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Walks the fields of one message level in wire order without copying or
// keeping anything, for a reader that wants only a bounded part of a large
// input: it decodes what it keeps, and the rest costs one pass over the
// bytes. The input is well formed exactly when CPBMessageDecoder::Decode
// would take it. The input must outlive the scanner.
class PBFieldScanner {
 public:
  PBFieldScanner(const void* data, size_t length);

  // The next field, into |field|: false at the end of the input and when
  // the input is not well formed (failed() then says so; nothing more is
  // read). Null data or a length of 0 fails at once.
  bool Next(PBScannedField* field);
  bool failed() const { return failed_; }
  // Runs Next to the end; whether the whole input is well formed.
  bool SkipToEnd();

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }

  const uint8_t* const data_;
  const size_t length_;
  size_t position_ = 0;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_PBCODEC_PB_FIELD_SCANNER_H_
