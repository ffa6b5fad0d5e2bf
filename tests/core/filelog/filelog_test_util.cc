/*
 * Gives the log tests temporary directories, file access and a decoder for the block format.
 * FileText runs the whole path: it reads a file, cuts it into blocks, splits a compressed block
 * into chunks and inflates them into text. ReferenceChunks goes the other way, building a
 * compressed payload with zlib for comparison. The parsing helpers report malformed data through
 * their return value, while FileText turns it into a test failure.
 */
#include "tests/core/filelog/filelog_test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>

#include "gtest/gtest.h"

namespace filelog_test {

// mkdtemp replaces the X's in place, so the template must be a writable array. On failure path_
// stays empty, and the destructor then removes nothing.
TempDir::TempDir() {
  char tmpl[] = "/tmp/filelog_test_XXXXXX";
  char* made = mkdtemp(tmpl);
  EXPECT_NE(nullptr, made);
  if (made)
    path_ = made;
}

TempDir::~TempDir() {
  if (!path_.empty())
    RemoveTree(path_);
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat doesn't follow symbolic links, so a link is unlinked itself and its target tree is left
  // alone.
  if (lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    // Listing and emptying a directory needs owner read, write and search permission, which a test
    // may have taken away.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
          continue;
        RemoveTree(path + "/" + entry->d_name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
    return;
  }
  unlink(path.c_str());
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream ss;
  // An empty file sets the fail bit on ss, not on the result: the string is empty and the function
  // still returns true.
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Follows symbolic links, so a dangling link counts as missing here but as present in EntryExists.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Returns the permission bits with setuid, setgid and sticky. A missing path gives 0, the same as
// a file with no permissions.
mode_t FileMode(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return 0;
  return st.st_mode & 07777;
}

// Sets access and modification time alike, on a link itself rather than its target.
bool SetMtime(const std::string& path, time_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = 0;
  times[1].tv_sec = seconds;
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// The uint8_t casts stop bytes above 0x7f from being sign-extended. Bytes 34 12 give 0x1234. The
// caller must ensure that at + 1 is in range.
uint16_t GetLe16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}

uint32_t GetLe32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

}  // namespace

// On failure, blocks parsed before the bad one remain in the output. Empty data is valid and
// yields no blocks.
bool ParseBlocks(const std::string& data, std::vector<Block>* blocks) {
  blocks->clear();
  size_t at = 0;
  while (at < data.size()) {
    // The smallest block is 13 header bytes plus one tailer byte, with an empty payload.
    if (data.size() - at < 14)
      return false;
    Block block;
    block.magic = static_cast<uint8_t>(data[at]);
    if (block.magic != 3 && block.magic != 5)
      return false;
    block.seq = GetLe16(data, at + 1);
    block.begin_hour = static_cast<uint8_t>(data[at + 3]);
    block.end_hour = static_cast<uint8_t>(data[at + 4]);
    block.length = GetLe32(data, at + 5);
    block.reserved = GetLe32(data, at + 9);
    // Comparing against the bytes left, instead of adding to the length, keeps a huge length field
    // from wrapping around.
    if (data.size() - at - 14 < block.length)
      return false;
    block.payload = data.substr(at + 13, block.length);
    block.tailer = static_cast<uint8_t>(data[at + 13 + block.length]);
    if (block.tailer != 0)
      return false;
    blocks->push_back(block);
    at += 14 + block.length;
  }
  return true;
}

// Each chunk is a two-byte little-endian length followed by that many bytes, so 02 00 'a' 'b'
// yields "ab".
bool SplitChunks(const std::string& payload, std::vector<std::string>* chunks) {
  chunks->clear();
  size_t at = 0;
  while (at < payload.size()) {
    if (payload.size() - at < 2)
      return false;
    const size_t len = GetLe16(payload, at);
    if (payload.size() - at - 2 < len)
      return false;
    chunks->push_back(payload.substr(at + 2, len));
    at += 2 + len;
  }
  return true;
}

// One inflate stream runs through all chunks, since later ones may refer back to earlier text;
// they must be passed complete and in order.
bool InflateChunks(const std::vector<std::string>& chunks, std::string* text) {
  text->clear();
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  // Negative window bits select raw deflate data without a zlib header or checksum.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
    return false;
  bool ok = true;
  for (const std::string& chunk : chunks) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    zs.avail_in = static_cast<uInt>(chunk.size());
    while (true) {
      unsigned char out[4096];
      zs.next_out = out;
      zs.avail_out = sizeof(out);
      // The stream is never finished, so Z_STREAM_END is an error here.
      const int ret = inflate(&zs, Z_SYNC_FLUSH);
      // Z_BUF_ERROR only means no progress was possible, as when the previous round filled the
      // output exactly and nothing was left.
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        ok = false;
        break;
      }
      text->append(reinterpret_cast<char*>(out), sizeof(out) - zs.avail_out);
      // A full output buffer may hide more pending text, so the loop ends only when input is used
      // up and space remains.
      if (zs.avail_in == 0 && zs.avail_out != 0)
        break;
      // No progress with input remaining would otherwise loop forever.
      if (ret == Z_BUF_ERROR) {
        ok = false;
        break;
      }
    }
    if (!ok)
      break;
  }
  inflateEnd(&zs);
  return ok;
}

bool BlockText(const Block& block, std::string* text) {
  if (block.magic == 3) {
    *text = block.payload;
    return true;
  }
  std::vector<std::string> chunks;
  if (!SplitChunks(block.payload, &chunks))
    return false;
  return InflateChunks(chunks, text);
}

// Returns an empty string on error, but also records a failure, so it can't pass for an empty log.
std::string FileText(const std::string& path) {
  std::string data;
  if (!ReadFile(path, &data)) {
    ADD_FAILURE() << "cannot read " << path;
    return std::string();
  }
  std::vector<Block> blocks;
  if (!ParseBlocks(data, &blocks)) {
    ADD_FAILURE() << "malformed log file " << path;
    return std::string();
  }
  std::string all;
  for (const Block& block : blocks) {
    std::string text;
    if (!BlockText(block, &text)) {
      ADD_FAILURE() << "block does not inflate in " << path;
      return std::string();
    }
    all += text;
  }
  return all;
}

// Compresses all lines in one raw deflate stream, so each chunk depends on those before it. The
// sync flush ends each line's output on a byte boundary, letting it be decoded as soon as it
// arrives.
std::string ReferenceChunks(const std::vector<std::string>& lines) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  EXPECT_EQ(Z_OK, deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9,
                               Z_DEFAULT_STRATEGY));
  std::string payload;
  for (const std::string& line : lines) {
    // The extra 1024 bytes leave room for short or incompressible lines that grow; the avail_in
    // check confirms the line was consumed.
    std::string out(line.size() + 1024, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(line.data()));
    zs.avail_in = static_cast<uInt>(line.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_OK, deflate(&zs, Z_SYNC_FLUSH));
    EXPECT_EQ(0u, zs.avail_in);
    out.resize(out.size() - zs.avail_out);
    // The prefix has 16 bits, so a compressed line must not exceed 65535 bytes.
    payload += Le16(static_cast<uint16_t>(out.size()));
    payload += out;
  }
  deflateEnd(&zs);
  return payload;
}

std::string Le16(uint16_t value) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(value & 0xff);
  s[1] = static_cast<char>(value >> 8);
  return s;
}

std::string Le32(uint32_t value) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return s;
}

// The same seed gives the same bytes, which keeps tests repeatable.
std::string RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(length, '\0');
  for (char& c : s)
    c = static_cast<char>(gen() & 0xff);
  return s;
}

// Counts matches that don't overlap: "aa" occurs twice in "aaaa". The needle must not be empty, or
// the search position would not advance.
size_t CountOccurrences(const std::string& haystack,
                        const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace filelog_test
