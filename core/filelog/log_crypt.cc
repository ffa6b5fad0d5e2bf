/*
 * Writes and reads the frame around a block of log payload: a header with start magic, sequence
 * number, two hours and payload length, then the payload, then an end magic. For an open block the
 * header comes first, its length grows with each addition, and end hour and tailer are set on
 * closing; CryptSyncLog builds a whole block in one call. The payload is copied unchanged,
 * whatever the method names suggest.
 */
#include "core/filelog/log_crypt.h"

#include <string.h>

#include "core/filelog/platform_hooks.h"
#include "core/filelog/yrc_assert.h"

namespace {

// Process-wide counter of compressed blocks. Used only under the appender's
// buffer lock.
uint16_t g_block_seq = 0;

// Steps before returning, so the first compressed block of a process gets 1, and the one after
// 65535 gets 1 again.
uint16_t NextSeq(bool compressed) {
  if (!compressed)
    return 0;
  ++g_block_seq;
  if (g_block_seq == 0)  // 0 marks uncompressed blocks; skip it on wrap.
    ++g_block_seq;
  return g_block_seq;
}

void PutLe16(char* at, uint16_t value) {
  at[0] = static_cast<char>(value & 0xff);
  at[1] = static_cast<char>((value >> 8) & 0xff);
}

uint16_t GetLe16(const char* at) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(at);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void PutLe32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t GetLe32(const char* at) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(at);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Fields are packed without padding after the magic in byte 0. The length fills bytes 5 to 8,
// unaligned, hence the bytewise access above.
constexpr size_t kSeqOffset = 1;
constexpr size_t kBeginHourOffset = 3;
constexpr size_t kEndHourOffset = 4;
constexpr size_t kLengthOffset = 5;
constexpr size_t kReservedOffset = 9;

}  // namespace

YRCLogCrypt::YRCLogCrypt() = default;
YRCLogCrypt::~YRCLogCrypt() = default;

void YRCLogCrypt::SetHeaderInfo(char* header, bool compressed) {
  header[0] =
      static_cast<char>(compressed ? kMagicAsyncStart : kMagicSyncStart);
  seq_ = NextSeq(compressed);
  PutLe16(header + kSeqOffset, seq_);
  const char hour = static_cast<char>(yrf_local_hour());
  header[kBeginHourOffset] = hour;
  header[kEndHourOffset] = hour;
  PutLe32(header + kLengthOffset, 0);
  PutLe32(header + kReservedOffset, 0);
}

void YRCLogCrypt::SetTailerInfo(char* at) {
  at[0] = static_cast<char>(kMagicEnd);
}

uint32_t YRCLogCrypt::GetLogLen(const char* data, size_t length) {
  if (length < kHeaderLen)
    return 0;
  const uint8_t magic = static_cast<uint8_t>(data[0]);
  if (magic != kMagicSyncStart && magic != kMagicAsyncStart)
    return 0;
  return GetLe32(data + kLengthOffset);
}

// Adds to the stored total, so SetHeaderInfo must have zeroed it first; additions of 40 and 25
// bytes leave 65.
void YRCLogCrypt::UpdateLogLen(char* header, uint32_t added) {
  PutLe32(header + kLengthOffset, GetLe32(header + kLengthOffset) + added);
}

void YRCLogCrypt::UpdateLogHour(char* header) {
  header[kEndHourOffset] = static_cast<char>(yrf_local_hour());
}

void YRCLogCrypt::CryptSyncLog(const char* data,
                               size_t length,
                               char* out,
                               size_t& out_len) {
  YRC_ASSERT(out_len >= kHeaderLen + kTailerLen);
  // A line longer than the room between header and tailer is cut: with room for 100 payload bytes,
  // 250 become the first 100.
  size_t n = out_len - kHeaderLen - kTailerLen;
  if (length < n)
    n = length;
  memcpy(out + kHeaderLen, data, n);
  SetTailerInfo(out + kHeaderLen + n);
  out[0] = static_cast<char>(kMagicSyncStart);
  PutLe16(out + kSeqOffset, 0);
  const char hour = static_cast<char>(yrf_local_hour());
  out[kBeginHourOffset] = hour;
  out[kEndHourOffset] = hour;
  PutLe32(out + kLengthOffset, static_cast<uint32_t>(n));
  out_len = n + kHeaderLen + kTailerLen;
}

void YRCLogCrypt::CryptAsyncLog(const char* data,
                                size_t length,
                                char* out,
                                size_t& out_len) {
  // The ranges may overlap: YRCLogBuffer::Write moves a chunk up two bytes within its area to make
  // room for the chunk length.
  memmove(out, data, length);
  out_len = length;
}

// Takes the payload length as recorded; the caller must check it against the area, as
// YRCLogBuffer::Fix does.
bool YRCLogCrypt::Fix(const char* area,
                      size_t length,
                      bool& compressed,
                      size_t& payload_len) {
  if (length < kHeaderLen)
    return false;
  const uint8_t magic = static_cast<uint8_t>(area[0]);
  if (magic != kMagicSyncStart && magic != kMagicAsyncStart)
    return false;
  compressed = magic != kMagicSyncStart;
  payload_len = GetLe32(area + kLengthOffset);
  seq_ = GetLe16(area + kSeqOffset);
  return true;
}
