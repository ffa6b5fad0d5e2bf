#ifndef TESTS_CORE_FILELOG_FILELOG_TEST_UTIL_H_
#define TESTS_CORE_FILELOG_FILELOG_TEST_UTIL_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace filelog_test {

// A private temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void RemoveTree(const std::string& path);

bool ReadFile(const std::string& path, std::string* out);
bool WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// lstat-based: true also for a dangling link.
bool EntryExists(const std::string& path);
mode_t FileMode(const std::string& path);
// Sets access and modification time of the entry itself (links included).
bool SetMtime(const std::string& path, time_t seconds);

// One block as laid out in a log file, read field by field.
struct Block {
  uint8_t magic = 0;
  uint16_t seq = 0;
  uint8_t begin_hour = 0;
  uint8_t end_hour = 0;
  uint32_t length = 0;
  uint32_t reserved = 0;
  std::string payload;
  uint8_t tailer = 0xff;
};

// Splits a log file into blocks. False when the data is not a clean
// concatenation of well-formed blocks (magic 3 or 5, room for the payload and
// a zero tailer).
bool ParseBlocks(const std::string& data, std::vector<Block>* blocks);

// Splits a compressed payload into its chunks; false when a length runs past
// the payload.
bool SplitChunks(const std::string& payload, std::vector<std::string>* chunks);

// Inflates the chunks of one block as one raw deflate stream, chunk by chunk.
// False on a stream error.
bool InflateChunks(const std::vector<std::string>& chunks, std::string* text);

// Text of one block: the payload of an uncompressed block, the inflated
// chunks of a compressed one.
bool BlockText(const Block& block, std::string* text);

// Text of every block of a log file, in order. Fails the current test when
// the file is malformed.
std::string FileText(const std::string& path);

// Raw deflate of |lines| the way a compressed block stores them: one
// sync-flushed chunk per line, each behind its 2-byte length. Computed with
// zlib here, independently of the code under test.
std::string ReferenceChunks(const std::vector<std::string>& lines);

// Little-endian helpers for hand-written layouts.
std::string Le16(uint16_t value);
std::string Le32(uint32_t value);

// Incompressible bytes from a fixed seed.
std::string RandomBytes(size_t length, uint32_t seed);

size_t CountOccurrences(const std::string& haystack, const std::string& needle);

}  // namespace filelog_test

#endif  // TESTS_CORE_FILELOG_FILELOG_TEST_UTIL_H_
