#ifndef TESTS_CORE_COMMON_LOG_LOG_FILE_READER_H_
#define TESTS_CORE_COMMON_LOG_LOG_FILE_READER_H_

#include <dirent.h>
#include <stdint.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace im {
namespace common {
namespace testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// Inflates one block payload: 2-byte little-endian chunk lengths, each chunk
// a sync-flushed piece of one raw deflate stream. Empty on a malformed block.
inline bool InflateChunks(const std::string& payload, std::string* out) {
  z_stream stream = {};
  if (inflateInit2(&stream, -15) != Z_OK)
    return false;
  size_t pos = 0;
  bool ok = true;
  while (ok && pos < payload.size()) {
    if (pos + 2 > payload.size()) {
      ok = false;
      break;
    }
    const size_t length = static_cast<uint8_t>(payload[pos]) |
                          (static_cast<uint8_t>(payload[pos + 1]) << 8);
    pos += 2;
    if (pos + length > payload.size()) {
      ok = false;
      break;
    }
    stream.next_in =
        reinterpret_cast<Bytef*>(const_cast<char*>(payload.data() + pos));
    stream.avail_in = static_cast<uInt>(length);
    do {
      char buffer[4096];
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof(buffer);
      const int rc = inflate(&stream, Z_SYNC_FLUSH);
      if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
        ok = false;
        break;
      }
      out->append(buffer, sizeof(buffer) - stream.avail_out);
    } while (stream.avail_out == 0);
    pos += length;
  }
  inflateEnd(&stream);
  return ok;
}

// The text of a log file: every block in order, compressed blocks (magic 5)
// inflated, plain blocks (magic 3) as they are. Stops at the first block that
// does not parse; |complete| tells whether the whole file parsed.
inline std::string DecodeLogFile(const std::string& path,
                                 bool* complete = nullptr) {
  const std::string data = ReadWholeFile(path);
  std::string text;
  size_t pos = 0;
  bool ok = true;
  while (pos < data.size()) {
    if (pos + 13 > data.size()) {
      ok = false;
      break;
    }
    const uint8_t magic = static_cast<uint8_t>(data[pos]);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
      length |= static_cast<uint32_t>(static_cast<uint8_t>(data[pos + 5 + i]))
                << (8 * i);
    if ((magic != 3 && magic != 5) || pos + 13 + length + 1 > data.size() ||
        data[pos + 13 + length] != 0) {
      ok = false;
      break;
    }
    const std::string payload = data.substr(pos + 13, length);
    if (magic == 3) {
      text += payload;
    } else if (!InflateChunks(payload, &text)) {
      ok = false;
      break;
    }
    pos += 13 + length + 1;
  }
  if (complete)
    *complete = ok;
  return text;
}

// Paths of the log files ("pelix_C_<date>.vorrel") in |dir|.
inline std::vector<std::string> ListLogFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* handle = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(handle)) {
      const std::string name = entry->d_name;
      if (name.rfind("pelix_C_", 0) == 0 && name.size() > 7 &&
          name.compare(name.size() - 7, 7, ".vorrel") == 0) {
        files.push_back(dir + "/" + name);
      }
    }
    closedir(handle);
  }
  return files;
}

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_LOG_LOG_FILE_READER_H_
