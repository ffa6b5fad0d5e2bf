#ifndef CORE_FILELOG_MMAP_FILE_H_
#define CORE_FILELOG_MMAP_FILE_H_

#include <stddef.h>
#include <sys/types.h>

#include "core/filelog/path.h"

struct YRCMMapFileParams {
  enum Mode {
    kReadOnly = 1,
    kReadWrite = 2,
    kPrivate = 4,  // copy-on-write mapping
  };

  YRCPath path;
  int flags = 0;
  off_t offset = 0;
  // Bytes to map; -1 maps the whole file.
  ssize_t length = -1;
  // When not 0 and read-write: create or truncate the file to this size.
  off_t new_file_size = 0;
  const void* hint = nullptr;
};

// A memory-mapped file. Symbolic links are never followed, only regular
// files are mapped and the mapping never reaches past the end of the file.
class YRCMMapFile {
 public:
  YRCMMapFile();
  ~YRCMMapFile();
  YRCMMapFile(const YRCMMapFile&) = delete;
  YRCMMapFile& operator=(const YRCMMapFile&) = delete;

  // Does nothing when already open. On failure the object stays closed and
  // error() is true.
  void open(const YRCMMapFileParams& params);
  void close();

  bool is_open() const { return data_ != nullptr && fd_ >= 0; }
  char* data() const { return static_cast<char*>(data_); }
  size_t size() const { return size_; }
  bool error() const { return error_; }
  const YRCMMapFileParams& params() const { return params_; }

 private:
  void Fail();

  YRCMMapFileParams params_;
  void* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
  bool error_ = false;
};

// Opens |path| read-write and maps exactly |size| bytes of it. A missing file
// is created (private to the user) and filled with zero bytes through an
// ordinary write, so its storage is really allocated; it is removed again if
// that fails. An existing regular file of another size is resized to |size|,
// keeping its leading bytes. A symbolic link or any other kind of entry at
// |path| is not used. False for a null or empty path or a size of 0.
bool yrf_open_mmap_file(const char* path, size_t size, YRCMMapFile& file);
void yrf_close_mmap_file(YRCMMapFile& file);
bool yrf_is_mmap_file_open_success(const YRCMMapFile& file);

#endif  // CORE_FILELOG_MMAP_FILE_H_
