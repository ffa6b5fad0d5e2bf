#ifndef CORE_COMMON_CODEC_VALUE_PROTOBUF_HELPER_H_
#define CORE_COMMON_CODEC_VALUE_PROTOBUF_HELPER_H_

#include <stdint.h>

#include <memory>

#include "base/callback.h"
#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"

// Helpers between named entries of a dictionary value and protobuf fields.
// A codec walks its own table of (name, field, kind) and calls one helper per
// entry: absent entries, and entries of another kind, are skipped (the helper
// returns false and writes nothing). Nested messages and lists of them go
// through the codec's own callbacks.

namespace im {
namespace basic {

// Fills |encoder| from one dictionary; false when the item could not be
// encoded (logged, and what was written stays).
using EncodeCallback =
    imbase::RepeatingCallback<bool(const imbase::Value&, CPBMessageEncoder*)>;
// Makes a value from one nested message; |decoder| may be null (a nested
// message that does not decode). A none result counts as a failure.
using DecodeCallback =
    imbase::RepeatingCallback<imbase::Value(const CPBMessageDecoder*)>;

// The encoding of |encoder| in a buffer of exactly its size; null when the
// encoder is null, empty, or fails.
std::unique_ptr<YRCopyOnWriteBuffer> CreateBufferFromEncoder(
    const CPBMessageEncoder* encoder);
// A decoder over the whole of |buffer|; null when it is empty or malformed.
std::unique_ptr<CPBMessageDecoder> CreateDecoderFromBuffer(
    const YRCopyOnWriteBuffer& buffer);

// ---- Entry to field ----

bool EncodeUInt32(const imbase::Value* value,
                  const char* name,
                  CPBMessageEncoder* encoder,
                  uint32_t field);
bool EncodeUInt64(const imbase::Value* value,
                  const char* name,
                  CPBMessageEncoder* encoder,
                  uint32_t field);
bool EncodeBool(const imbase::Value* value,
                const char* name,
                CPBMessageEncoder* encoder,
                uint32_t field);
bool EncodeDouble(const imbase::Value* value,
                  const char* name,
                  CPBMessageEncoder* encoder,
                  uint32_t field);
bool EncodeString(const imbase::Value* value,
                  const char* name,
                  CPBMessageEncoder* encoder,
                  uint32_t field);
// The entry must be a dictionary; it becomes one nested message.
bool EncodeMessage(const imbase::Value* value,
                   const char* name,
                   CPBMessageEncoder* encoder,
                   uint32_t field,
                   const EncodeCallback& callback);
// Each item of the list entry becomes one nested message; true also for an
// empty list.
bool EncodeList(const imbase::Value* value,
                const char* name,
                CPBMessageEncoder* encoder,
                uint32_t field,
                const EncodeCallback& callback);

// ---- Field to entry ----

bool DecodeUInt32(const CPBMessageDecoder* decoder,
                  uint32_t field,
                  imbase::Value* value,
                  const char* name);
bool DecodeUInt64(const CPBMessageDecoder* decoder,
                  uint32_t field,
                  imbase::Value* value,
                  const char* name);
bool DecodeBool(const CPBMessageDecoder* decoder,
                uint32_t field,
                imbase::Value* value,
                const char* name);
bool DecodeString(const CPBMessageDecoder* decoder,
                  uint32_t field,
                  imbase::Value* value,
                  const char* name);
// Stores the callback's result for the nested message, whatever its kind.
bool DecodeMessage(const CPBMessageDecoder* decoder,
                   uint32_t field,
                   imbase::Value* value,
                   const char* name,
                   const DecodeCallback& callback);
// Stores a list of the callback's results (none results are skipped) when it
// holds at least one item; true also when the field is absent.
bool DecodeList(const CPBMessageDecoder* decoder,
                uint32_t field,
                imbase::Value* value,
                const char* name,
                const DecodeCallback& callback);

}  // namespace basic
}  // namespace im

#endif  // CORE_COMMON_CODEC_VALUE_PROTOBUF_HELPER_H_
