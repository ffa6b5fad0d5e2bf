#ifndef CORE_BASIC_PBCODEC_PB_MESSAGE_ENCODER_H_
#define CORE_BASIC_PBCODEC_PB_MESSAGE_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "core/basic/pbcodec/pb_message_decoder.h"

namespace im {
namespace basic {

// Builds protobuf wire data by field number. Fields are written in ascending
// field-number order; the values of one field in the order they were added,
// one tag per value (repeated scalars are not packed). Every adder appends,
// so adding twice to a field makes it repeated. A field is written with the
// wire form of its last adder.
class CPBMessageEncoder : public CPBMessageDecoder {
 public:
  CPBMessageEncoder();
  ~CPBMessageEncoder() override;

  void AddBool(uint32_t field, bool value);
  void AddInt32(uint32_t field, int32_t value);
  void AddUInt32(uint32_t field, uint32_t value);
  void AddInt64(uint32_t field, int64_t value);
  void AddUInt64(uint32_t field, uint64_t value);
  void AddDouble(uint32_t field, double value);
  void AddStr(uint32_t field, const std::string& value);
  void AddBuf(uint32_t field, const void* data, size_t length);
  // Appends a nested message and returns its encoder for the caller to fill.
  // A nested message left empty is not written.
  std::shared_ptr<CPBMessageEncoder> AddSubMessage(uint32_t field);

  // The exact length of the encoding. Counted once and kept, with the sizes
  // of the nested messages, until this encoder or one it holds changes.
  uint32_t BytesSize() const;
  // Writes the encoding into |buffer|. False, writing nothing, when the
  // encoder holds nothing to write or |length| is below BytesSize().
  bool Encode(uint8_t* buffer, size_t length) const;
  bool Encode(char* buffer, size_t length) const {
    return Encode(reinterpret_cast<uint8_t*>(buffer), length);
  }

 private:
  void AddNumber(uint32_t field, uint32_t value_type, uint64_t value);
  // A fresh nested encoder from the current block, starting a new block when
  // that one is used up.
  std::shared_ptr<CPBMessageEncoder> TakeNestedEncoder();
  // Writes the fields at |target| and returns the end; the sizes of the
  // nested messages must have been counted.
  uint8_t* WriteFields(uint8_t* target) const;

  // Nested encoders are made in blocks of growing size that share one
  // allocation, each block owned through the pointer to its first encoder.
  internal::InlineVector<std::shared_ptr<CPBMessageEncoder>, 1> blocks_;
  uint32_t block_used_ = 0;
  uint32_t block_size_ = 0;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_PBCODEC_PB_MESSAGE_ENCODER_H_
