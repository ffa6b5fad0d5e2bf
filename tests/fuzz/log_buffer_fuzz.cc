// The file log's crash buffer taken over from any bytes, then lines written
// and the block flushed: every line a write accepted is in the flushed block,
// and the block's recorded length is that of its payload.

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/filelog/auto_buffer.h"
#include "core/filelog/log_buffer.h"
#include "core/filelog/log_crypt.h"

namespace {

void Check(bool condition) {
  if (!condition)
    __builtin_trap();
}

uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The text of a compressed payload: chunks of a 2-byte length and raw
// deflate bytes, inflated as one stream. False when the chunks do not add up
// or do not inflate.
bool Inflate(const unsigned char* payload, size_t length, std::string* text) {
  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return false;
  bool ok = true;
  size_t at = 0;
  std::vector<unsigned char> out(1 << 16);
  while (ok && at < length) {
    if (length - at < 2) {
      ok = false;
      break;
    }
    const size_t chunk = payload[at] | (payload[at + 1] << 8);
    at += 2;
    if (chunk > length - at) {
      ok = false;
      break;
    }
    stream.next_in = const_cast<unsigned char*>(payload + at);
    stream.avail_in = static_cast<uInt>(chunk);
    while (stream.avail_in > 0) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      const int ret = inflate(&stream, Z_SYNC_FLUSH);
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        ok = false;
        break;
      }
      text->append(reinterpret_cast<char*>(out.data()),
                   out.size() - stream.avail_out);
      if (ret == Z_BUF_ERROR && stream.avail_out != 0)
        break;
    }
    at += chunk;
  }
  inflateEnd(&stream);
  return ok;
}

// The lines a run writes, chosen by the input.
std::string Line(uint8_t choice, uint32_t seed) {
  switch (choice % 4) {
    case 0:
      return "fuzz line\n";
    case 1:
      return std::string(1 + seed % 200, static_cast<char>('a' + seed % 26));
    case 2: {
      // Barely compressible text, larger than one chunk's usual size.
      std::string text(3000 + seed % 5000, 0);
      uint32_t x = seed | 1;
      for (char& c : text) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
      }
      return text;
    }
    default:
      return "x";
  }
}

}  // namespace

// Input: one byte of flags (bit 0: compression asked for; bits 1 to 3: how
// many lines), one byte choosing the lines, then the area's bytes as a
// previous run left them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const bool compress = data[0] & 1;
  const int lines = (data[0] >> 1) & 7;
  const uint8_t choices = data[1];
  std::vector<unsigned char> area(data + 2, data + size);

  YRCLogBuffer buffer(area.data(), area.size(), compress);
  const size_t taken_over = buffer.GetData().Length();
  const bool compressed = buffer.compressed();
  std::string accepted;
  for (int i = 0; i < lines; ++i) {
    const std::string line = Line(choices >> (i % 4 * 2), size + i);
    if (buffer.Write(line.data(), line.size()))
      accepted += line;
  }
  Check(buffer.GetData().Length() <= area.size());

  YRCAutoBuffer out(128);
  buffer.Flush(out);
  Check(buffer.GetData().Length() == 0);
  for (unsigned char c : area)
    Check(c == 0);

  const unsigned char* block = static_cast<const unsigned char*>(out.Ptr(0));
  if (!block) {
    Check(accepted.empty());
    return 0;
  }
  // One whole block: header, payload of the recorded length, tailer.
  const size_t length = out.Length();
  Check(length >= YRCLogCrypt::kHeaderLen + YRCLogCrypt::kTailerLen);
  Check(block[0] == (compressed ? 5 : 3));
  const uint32_t payload = Le32(block + 5);
  Check(length == YRCLogCrypt::kHeaderLen + payload + YRCLogCrypt::kTailerLen);
  Check(block[length - 1] == 0);
  const unsigned char* text = block + YRCLogCrypt::kHeaderLen;

  if (!compressed) {
    // The accepted lines follow whatever the previous run left.
    Check(payload >= accepted.size());
    Check(memcmp(text + payload - accepted.size(), accepted.data(),
                 accepted.size()) == 0);
    if (taken_over == 0)
      Check(payload == accepted.size());
  } else if (taken_over == 0) {
    // A block of this run inflates to exactly the accepted lines.
    std::string inflated;
    Check(Inflate(text, payload, &inflated));
    Check(inflated == accepted);
  } else {
    // A block left compressed cannot be continued.
    Check(accepted.empty());
  }
  return 0;
}
