/*
 * Packs custom profile fields and friend group names into byte blobs and unpacks them again. Both
 * encoders fill a message from a sorted container and pass it to Finish, which sizes and writes
 * the bytes. Both decoders start with Open and leave the caller's containers alone when it returns
 * null. No state is shared between calls, and a blob carries no marker of its kind, so the caller
 * must pair each decoder with its own encoder.
 */
#include "core/module/relationship/codec/user_info_blob_codec.h"

#include <memory>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace relationship {

namespace {

// The first two number the blob's outer lists and the next two the parts of an entry, so the value
// 1 means a number entry outside and a key inside.
constexpr uint32_t kNumberField = 1;
constexpr uint32_t kTextField = 2;
constexpr uint32_t kKeyField = 1;
constexpr uint32_t kValueField = 2;
constexpr uint32_t kGroupNameField = 1;

// Nothing to hold encodes to the empty blob, the normal value of a profile
// without custom fields or a friend in no group; only an oversized blob is
// worth a line.
std::vector<uint8_t> Finish(const basic::CPBMessageEncoder& encoder) {
  const uint32_t size = encoder.BytesSize();
  // The limit triggers a log line and nothing more: 10240 bytes pass silently, 10241 are logged,
  // and both are still encoded.
  if (size > kMaxBlobSize) {
    JOV_LOG(kError, common::util::FormatString("invalid byte_size:%u", size));
  }
  std::vector<uint8_t> blob(size);
  // Encoding is skipped at size zero, where there is no storage to write to. If it fails, the blob
  // is emptied so that a partly written buffer is never returned.
  if (size != 0 && !encoder.Encode(blob.data(), blob.size()))
    blob.clear();
  return blob;
}

// A decoder over the blob; null (logged when the blob is not empty) when
// there is nothing to read.
std::unique_ptr<basic::CPBMessageDecoder> Open(const uint8_t* data,
                                               size_t size) {
  // An empty blob is an ordinary value, so it returns without a log line, unlike bytes that fail
  // to parse below.
  if (!data || size == 0)
    return nullptr;
  auto decoder = std::make_unique<basic::CPBMessageDecoder>();
  if (!decoder->Decode(data, size)) {
    JOV_LOG(kError, "decode buffer failed");
    return nullptr;
  }
  return decoder;
}

}  // namespace

std::vector<uint8_t> EncodeCustomInfo(
    const std::map<std::string, uint64_t>& numbers,
    const std::map<std::string, std::string>& texts) {
  basic::CPBMessageEncoder encoder;
  // Numbers and texts go to separate lists, so one key may appear in both and come back in both.
  // Map order makes equal contents produce their entries in the same sequence.
  for (const auto& [key, value] : numbers) {
    std::shared_ptr<basic::CPBMessageEncoder> entry =
        encoder.AddSubMessage(kNumberField);
    entry->AddStr(kKeyField, key);
    entry->AddUInt64(kValueField, value);
  }
  for (const auto& [key, value] : texts) {
    std::shared_ptr<basic::CPBMessageEncoder> entry =
        encoder.AddSubMessage(kTextField);
    entry->AddStr(kKeyField, key);
    entry->AddStr(kValueField, value);
  }
  return Finish(encoder);
}

void DecodeCustomInfo(const uint8_t* data,
                      size_t size,
                      std::map<std::string, uint64_t>* numbers,
                      std::map<std::string, std::string>* texts) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder = Open(data, size);
  if (!decoder)
    return;
  const uint32_t number_count = decoder->GetRepeatSubMessageCount(kNumberField);
  for (uint32_t i = 0; i < number_count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder->GetRepeatSubMessage(kNumberField, i);
    // Using emplace means a key that is already present wins, including one the caller put there
    // before the call: entries "a" = 1 and "a" = 2 leave 1. A caller wanting just the blob's
    // contents must pass empty maps.
    if (entry)
      numbers->emplace(entry->GetStr(kKeyField), entry->GetUInt64(kValueField));
  }
  const uint32_t text_count = decoder->GetRepeatSubMessageCount(kTextField);
  for (uint32_t i = 0; i < text_count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder->GetRepeatSubMessage(kTextField, i);
    if (entry)
      texts->emplace(entry->GetStr(kKeyField), entry->GetStr(kValueField));
  }
}

std::vector<uint8_t> EncodeFriendGroups(const std::set<std::string>& groups) {
  basic::CPBMessageEncoder encoder;
  for (const std::string& group : groups)
    encoder.AddStr(kGroupNameField, group);
  return Finish(encoder);
}

void DecodeFriendGroups(const uint8_t* data,
                        size_t size,
                        std::set<std::string>* groups) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder = Open(data, size);
  if (!decoder)
    return;
  const uint32_t count = decoder->GetRepeatStrCount(kGroupNameField);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& name = decoder->GetRepeatStr(kGroupNameField, i);
    // The set also merges repeated names and names the caller already had.
    if (!name.empty())
      groups->insert(name);
  }
}

}  // namespace relationship
}  // namespace im
