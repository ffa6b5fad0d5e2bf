/*
 * Packs custom information and ignored unread sequences into byte blobs for database columns, and
 * unpacks them again. Encoders return early on empty input and otherwise serialise through Finish;
 * decoders parse through Open and add what they find to the caller's container. An encoding
 * failure shows as an empty blob, the same value that stands for no data, while a decoding failure
 * shows as false.
 */
#include "core/module/group/codec/group_blob_codec.h"

#include <memory>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/group/codec/group_codec_util.h"

namespace im {
namespace group {

namespace {

std::vector<uint8_t> Finish(const basic::CPBMessageEncoder& encoder) {
  // The buffer is sized from BytesSize before encoding, so the encoder must not change between the
  // two calls.
  std::vector<uint8_t> blob(encoder.BytesSize());
  if (!encoder.Encode(blob.data(), blob.size())) {
    JOV_LOG(kError, "encode buffer failed");
    return std::vector<uint8_t>();
  }
  return blob;
}

// The parsed blob, or null for an empty one or one that does not parse
// (|ok| false and logged).
std::unique_ptr<basic::CPBMessageDecoder> Open(const std::vector<uint8_t>& blob,
                                               bool* ok) {
  *ok = true;
  // Null with ok still true: nothing stored is a valid state, so callers must test ok, not the
  // pointer, to detect a broken blob.
  if (blob.empty())
    return nullptr;
  auto decoder = std::make_unique<basic::CPBMessageDecoder>();
  if (!decoder->Decode(blob.data(), blob.size())) {
    JOV_LOG(kError, "decode buffer failed");
    *ok = false;
    return nullptr;
  }
  return decoder;
}

}  // namespace

std::vector<uint8_t> EncodeCustomInfoBlob(
    const std::map<std::string, std::string>& custom_info) {
  if (custom_info.empty())
    return std::vector<uint8_t>();
  basic::CPBMessageEncoder encoder;
  AddKeyValues(&encoder, 1, custom_info);
  std::vector<uint8_t> blob = Finish(encoder);
  // The map has entries at this point, so an empty blob means Finish failed, and it is logged
  // again with size 0. A blob of 10240 bytes passes quietly; 10241 is logged.
  if (blob.empty() || blob.size() > kMaxCustomInfoBlobSize) {
    JOV_LOG(kError,
            common::util::FormatString("invalid byte_size:%u",
                                       static_cast<unsigned>(blob.size())));
  }
  return blob;
}

bool DecodeCustomInfoBlob(const std::vector<uint8_t>& blob,
                          std::map<std::string, std::string>* custom_info) {
  bool ok = false;
  std::unique_ptr<basic::CPBMessageDecoder> decoder = Open(blob, &ok);
  if (decoder)
    ReadKeyValues(*decoder, 1, custom_info);
  return ok;
}

std::vector<uint8_t> EncodeSequenceBlob(const std::set<uint64_t>& sequences) {
  if (sequences.empty())
    return std::vector<uint8_t>();
  basic::CPBMessageEncoder encoder;
  // A std::set iterates in ascending order, so equal sets add their values in the same order.
  for (uint64_t sequence : sequences)
    encoder.AddUInt64(1, sequence);
  return Finish(encoder);
}

bool DecodeSequenceBlob(const std::vector<uint8_t>& blob,
                        std::set<uint64_t>* sequences) {
  bool ok = false;
  std::unique_ptr<basic::CPBMessageDecoder> decoder = Open(blob, &ok);
  if (!decoder)
    return ok;
  // Values join those already in the set and duplicates collapse: {3} with a blob of 3 and 5
  // becomes {3, 5}. Clear the set first to get the blob's content alone.
  const uint32_t count = decoder->GetRepeatUInt64Count(1);
  for (uint32_t i = 0; i < count; ++i)
    sequences->insert(decoder->GetRepeatUInt64(1, i));
  return true;
}

}  // namespace group
}  // namespace im
