#include "core/filelog/log_buffer.h"

#include <string.h>

#include <algorithm>

#include "core/filelog/yrc_assert.h"

namespace {

constexpr size_t kHeaderLen = YRCLogCrypt::kHeaderLen;
constexpr size_t kTailerLen = YRCLogCrypt::kTailerLen;
constexpr size_t kChunkLenBytes = 2;
constexpr size_t kMaxChunkLen = 0xffff;

}  // namespace

YRCLogCrypt* const YRCLogBuffer::s_log_crypt = new YRCLogCrypt();

YRCLogBuffer::YRCLogBuffer(void* area, size_t size, bool compressed)
    : is_compress_(compressed) {
  memset(&cstream_, 0, sizeof(cstream_));
  buff_.Attach(area, size);
  Fix();
}

YRCLogBuffer::~YRCLogBuffer() {
  EndStream();
}

bool YRCLogBuffer::Write(const void* data, size_t length) {
  if (nullptr == data || 0 == length)
    return false;
  if (buff_.Length() == 0) {
    if (!Reset())
      return false;
  } else if (is_compress_ && (!stream_open_ || stream_broken_)) {
    // A block taken over from a previous run (or one whose stream broke)
    // cannot be continued: its deflate history is gone. It must be flushed
    // first.
    return false;
  }

  char* area = static_cast<char*>(buff_.Ptr());
  const size_t max_len = buff_.MaxLength();
  const size_t chunk_start = buff_.Length();

  if (is_compress_) {
    const size_t reserved = kChunkLenBytes + YRCPtrBuffer::kReservedTail;
    if (chunk_start + reserved >= max_len)
      return false;
    const size_t room =
        std::min(max_len - chunk_start - reserved, kMaxChunkLen);
    cstream_.next_in = reinterpret_cast<Bytef*>(const_cast<void*>(data));
    cstream_.avail_in = static_cast<uInt>(length);
    cstream_.next_out = reinterpret_cast<Bytef*>(area + chunk_start);
    cstream_.avail_out = static_cast<uInt>(room);
    const int ret = deflate(&cstream_, Z_SYNC_FLUSH);
    const size_t produced = room - cstream_.avail_out;
    const bool complete =
        ret == Z_OK && cstream_.avail_in == 0 && cstream_.avail_out != 0;
    if (!complete) {
      // Deflate took (part of) the line but its output is not whole in the
      // area. Leave the block as it was; the stream is unusable for later
      // lines of this block.
      memset(area + chunk_start, 0, produced);
      stream_broken_ = true;
      return false;
    }
    size_t moved = 0;
    s_log_crypt->CryptAsyncLog(area + chunk_start, produced,
                               area + chunk_start + kChunkLenBytes, moved);
    area[chunk_start] = static_cast<char>(moved & 0xff);
    area[chunk_start + 1] = static_cast<char>((moved >> 8) & 0xff);
    buff_.Length(static_cast<off_t>(chunk_start + kChunkLenBytes + moved),
                 chunk_start + kChunkLenBytes + moved);
    YRCLogCrypt::UpdateLogLen(area,
                              static_cast<uint32_t>(moved + kChunkLenBytes));
    return true;
  }

  // The line must fit before the area's last 16 bytes. A block taken over
  // from a damaged crash buffer may already end inside them.
  const size_t writable = max_len > YRCPtrBuffer::kReservedTail
                              ? max_len - YRCPtrBuffer::kReservedTail
                              : 0;
  if (chunk_start > writable || length > writable - chunk_start)
    return false;
  buff_.Write(data, length);
  YRCLogCrypt::UpdateLogLen(area, static_cast<uint32_t>(length));
  return true;
}

void YRCLogBuffer::Flush(YRCAutoBuffer& out) {
  EndStream();
  if (buff_.Length() > 0 &&
      YRCLogCrypt::GetLogLen(static_cast<const char*>(buff_.Ptr()),
                             buff_.Length()) > 0) {
    FlushBlock(out);
  }
  Clear();
}

bool YRCLogBuffer::Write(const void* data,
                         size_t length,
                         void* out,
                         size_t& out_len) {
  if (nullptr == data || nullptr == out || 0 == length ||
      out_len <= kHeaderLen) {
    return false;
  }
  s_log_crypt->CryptSyncLog(static_cast<const char*>(data), length,
                            static_cast<char*>(out), out_len);
  return true;
}

bool YRCLogBuffer::Reset() {
  Clear();
  if (buff_.MaxLength() < kHeaderLen + kTailerLen + YRCPtrBuffer::kReservedTail)
    return false;
  if (is_compress_) {
    EndStream();
    memset(&cstream_, 0, sizeof(cstream_));
    if (deflateInit2(&cstream_, 9, Z_DEFLATED, -MAX_WBITS, 9,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return false;
    }
    stream_open_ = true;
    stream_broken_ = false;
  }
  s_log_crypt->SetHeaderInfo(static_cast<char*>(buff_.Ptr()), is_compress_);
  buff_.Length(kHeaderLen, kHeaderLen);
  return true;
}

void YRCLogBuffer::Fix() {
  bool compressed = false;
  size_t payload_len = 0;
  const char* area = static_cast<const char*>(buff_.Ptr());
  // The recorded payload must leave room for the tailer inside the area;
  // anything else is a damaged header and yields no block.
  if (area && buff_.MaxLength() >= kHeaderLen + kTailerLen &&
      s_log_crypt->Fix(area, buff_.Length(), compressed, payload_len) &&
      payload_len <= buff_.MaxLength() - kHeaderLen - kTailerLen) {
    is_compress_ = compressed;
    buff_.Length(static_cast<off_t>(kHeaderLen + payload_len),
                 kHeaderLen + payload_len);
    return;
  }
  buff_.Length(0, 0);
}

void YRCLogBuffer::FlushBlock(YRCAutoBuffer& out) {
  char* area = static_cast<char*>(buff_.Ptr());
  YRC_ASSERT(buff_.Length() >= kHeaderLen);
  YRCLogCrypt::UpdateLogHour(area);
  const size_t end = buff_.Length();
  YRC_ASSERT(end + kTailerLen <= buff_.MaxLength());
  s_log_crypt->SetTailerInfo(area + end);
  buff_.Length(static_cast<off_t>(end + kTailerLen), end + kTailerLen);
  // The whole block goes out, whatever the compression: a log file holds
  // only complete blocks.
  out.Write(area, buff_.Length());
}

void YRCLogBuffer::Clear() {
  if (buff_.Ptr())
    memset(buff_.Ptr(), 0, buff_.MaxLength());
  buff_.Length(0, 0);
}

void YRCLogBuffer::EndStream() {
  if (stream_open_) {
    deflateEnd(&cstream_);
    stream_open_ = false;
  }
  stream_broken_ = false;
}
