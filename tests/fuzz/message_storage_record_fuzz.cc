// The stored message record (the `content` blob of table message) and the
// element entries of a conversation draft. The first input byte picks the
// reader: even bytes the stored record, odd bytes the element entries under
// the draft's field 4; the rest is the blob. Checked: whatever is read
// writes a record that reads back to the same record, with the same
// elements in the same order.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message.h"
#include "core/module/utility/message_element_codec.h"
#include "core/module/utility/message_storage_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::Message;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDraftField = 4;

void CheckSameElements(const Message& a, const Message& b) {
  if (a.elements.size() != b.elements.size())
    __builtin_trap();
  for (size_t i = 0; i < a.elements.size(); ++i) {
    if (a.elements[i]->element_type != b.elements[i]->element_type)
      __builtin_trap();
  }
}

void StoredRecord(const Bytes& blob) {
  im::MessageStorageCodec codec;
  Message first;
  if (!codec.Decode(blob, first))
    return;
  Bytes written;
  if (!codec.Encode(&first, written))
    __builtin_trap();
  Message second;
  if (!codec.Decode(written, second))
    __builtin_trap();
  CheckSameElements(first, second);
  Bytes again;
  if (!codec.Encode(&second, again) || again != written)
    __builtin_trap();
}

Bytes WriteEntries(const Message& message) {
  im::basic::CPBMessageEncoder encoder;
  im::MessageElementCodec().Encode(encoder, kDraftField, &message);
  Bytes bytes(encoder.BytesSize());
  if (!bytes.empty() && !encoder.Encode(bytes.data(), bytes.size()))
    __builtin_trap();
  return bytes;
}

void DraftEntries(const Bytes& blob) {
  im::basic::CPBMessageDecoder decoder;
  if (blob.empty() || !decoder.Decode(blob.data(), blob.size()))
    return;
  Message first;
  im::MessageElementCodec().Decode(decoder, kDraftField, first);
  const Bytes written = WriteEntries(first);
  Message second;
  if (!written.empty()) {
    im::basic::CPBMessageDecoder reader;
    if (!reader.Decode(written.data(), written.size()) ||
        !im::MessageElementCodec().Decode(reader, kDraftField, second)) {
      __builtin_trap();
    }
  }
  CheckSameElements(first, second);
  if (WriteEntries(second) != written)
    __builtin_trap();
}

void Feed(uint8_t form, const im::basic::YRCopyOnWriteBuffer& body) {
  const Bytes blob(body.cdata<uint8_t>(), body.cdata<uint8_t>() + body.size());
  if (form & 1)
    DraftEntries(blob);
  else
    StoredRecord(blob);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
