/*
 * Maps regular files into memory and prepares a file of fixed size for such a mapping.
 * yrf_open_mmap_file first brings the path to the wanted size, then lets YRCMMapFile::open do the
 * checks and the mapping, and fills a newly created file with zeros last. YRCMMapFile owns both
 * the descriptor and the mapping until close or destruction. Each failure inside open goes through
 * Fail, which leaves the object closed and errno intact.
 */
#include "core/filelog/mmap_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files of the logger hold messages: they are private to the user.
constexpr mode_t kFileMode = 0600;

// Writes |count| zero bytes at |offset| through ordinary writes.
bool WriteZeros(int fd, off_t offset, size_t count) {
  static const char kZeros[4096] = {};
  while (count > 0) {
    const size_t chunk = count < sizeof(kZeros) ? count : sizeof(kZeros);
    // pwrite may store fewer bytes than asked, so offset and count move by what was really
    // written. An interrupted call is repeated with the same values.
    const ssize_t written = pwrite(fd, kZeros, chunk, offset);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (written == 0)
      return false;
    offset += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Brings an existing regular file to |size| bytes; bytes added are written
// as zeros so that the mapping is backed by real storage.
bool ResizeExisting(const char* path, size_t size) {
  const int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  // Checked again on the descriptor, because the entry at the path may have changed since the
  // caller looked at it.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    // The old size must be read before ftruncate, since it marks where the zeros begin. Growing
    // from 100 to 4096 bytes writes 3996 zeros at offset 100; shrinking writes none.
    const off_t old_size = st.st_size;
    ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok && old_size < static_cast<off_t>(size))
      ok = WriteZeros(fd, old_size, size - static_cast<size_t>(old_size));
  }
  // close may change errno, so the cause of a failure is kept across it.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

YRCMMapFile::YRCMMapFile() = default;

YRCMMapFile::~YRCMMapFile() {
  close();
}

void YRCMMapFile::open(const YRCMMapFileParams& params) {
  if (is_open())
    return;
  params_ = params;
  error_ = false;

  const bool read_only = params.flags == YRCMMapFileParams::kReadOnly;
  const bool read_write = params.flags == YRCMMapFileParams::kReadWrite;
  int oflags = (read_only || params.flags == YRCMMapFileParams::kPrivate)
                   ? O_RDONLY
                   : O_RDWR;
  // O_TRUNC discards the old content, so a caller that wants to keep a file's bytes must leave
  // new_file_size at 0.
  if (read_write && params.new_file_size > 0)
    oflags |= O_CREAT | O_TRUNC;
  oflags |= O_NOFOLLOW | O_CLOEXEC;

  const std::string path = params.path.str();
  fd_ = ::open(path.c_str(), oflags, kFileMode);
  if (fd_ < 0) {
    Fail();
    return;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    Fail();
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    Fail();
    return;
  }
  off_t file_size = st.st_size;
  if (read_write && params.new_file_size > 0) {
    if (ftruncate(fd_, params.new_file_size) != 0) {
      Fail();
      return;
    }
    file_size = params.new_file_size;
  }

  // An offset equal to the file size passes this test but leaves nothing available, so the length
  // check below refuses it.
  if (params.offset < 0 || params.offset > file_size) {
    errno = EINVAL;
    Fail();
    return;
  }
  // For a file of 8192 bytes and an offset of 4096, a length of -1 maps the remaining 4096 bytes,
  // while a length of 5000 is refused.
  const off_t available = file_size - params.offset;
  const off_t length = params.length < 0 ? available : params.length;
  // Touching a mapping past the end of its file raises SIGBUS: never map
  // more than the file holds.
  if (length <= 0 || length > available) {
    errno = EINVAL;
    Fail();
    return;
  }

  const int prot = read_only ? PROT_READ : PROT_READ | PROT_WRITE;
  const int share =
      params.flags == YRCMMapFileParams::kPrivate ? MAP_PRIVATE : MAP_SHARED;
  void* hint = const_cast<void*>(params.hint);
  void* data =
      mmap(hint, static_cast<size_t>(length), prot, share, fd_, params.offset);
  // The hint is only a preferred address, so a failed attempt with it is repeated with the kernel
  // free to choose.
  if (data == MAP_FAILED && hint) {
    data = mmap(nullptr, static_cast<size_t>(length), prot, share, fd_,
                params.offset);
  }
  if (data == MAP_FAILED) {
    Fail();
    return;
  }
  data_ = data;
  size_ = static_cast<size_t>(length);
}

// Resetting the fields makes a second call harmless, which the destructor relies on after an
// explicit close. The error flag is left as it was.
void YRCMMapFile::close() {
  if (data_)
    munmap(data_, size_);
  if (fd_ >= 0)
    ::close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

void YRCMMapFile::Fail() {
  const int saved = errno;
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
  error_ = true;
  errno = saved;
}

bool yrf_open_mmap_file(const char* path, size_t size, YRCMMapFile& file) {
  if (nullptr == path || 0 == strnlen(path, 128) || 0 == size)
    return false;
  if (file.is_open())
    file.close();

  struct stat st;
  const bool existed = lstat(path, &st) == 0;
  if (existed) {
    // The log directory is not trusted: a link planted here must not lead
    // the logger to map, and later zero, another file.
    if (!S_ISREG(st.st_mode))
      return false;
    // A file that already has the right size is left untouched, so the bytes in it survive into
    // the mapping.
    if (st.st_size != static_cast<off_t>(size) && !ResizeExisting(path, size))
      return false;
  }

  YRCMMapFileParams params;
  params.path = YRCPath(path);
  params.flags = YRCMMapFileParams::kReadWrite;
  params.length = static_cast<ssize_t>(size);
  // Zero for an existing file keeps open from truncating it; a missing file is created at the full
  // size.
  params.new_file_size = existed ? 0 : static_cast<off_t>(size);
  file.open(params);

  if (!existed && file.is_open()) {
    // The mapping's own descriptor is private to the class, so the zeros go through a second one.
    // ftruncate alone can leave holes, and on a full disk a store into a mapped hole raises
    // SIGBUS, whereas pwrite reports the error.
    const int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool filled = fd >= 0 && WriteZeros(fd, 0, size);
    if (fd >= 0)
      ::close(fd);
    // The file must go as well: it already has its full size, so a later call would accept it as
    // an existing file and skip the zero filling.
    if (!filled) {
      file.close();
      unlink(path);
      return false;
    }
  }
  return file.is_open();
}

void yrf_close_mmap_file(YRCMMapFile& file) {
  if (file.is_open())
    file.close();
}

bool yrf_is_mmap_file_open_success(const YRCMMapFile& file) {
  return file.is_open();
}
