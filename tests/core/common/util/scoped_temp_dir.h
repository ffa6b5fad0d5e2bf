/*
 * Makes a uniquely named directory and deletes its tree on scope exit; an empty path_ means
 * creation failed, so there is nothing to remove.
 */
#ifndef TESTS_CORE_COMMON_UTIL_SCOPED_TEMP_DIR_H_
#define TESTS_CORE_COMMON_UTIL_SCOPED_TEMP_DIR_H_

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace im {
namespace common {
namespace testing {

// A fresh directory under /tmp, removed with its contents at destruction.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    // Must be a writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/jov_test_XXXXXX";
    if (mkdtemp(pattern))
      path_ = pattern;
  }
  ~ScopedTempDir() {
    if (!path_.empty()) {
      // FTW_DEPTH visits contents before their directory, which remove() needs empty; FTW_PHYS
      // does not follow symlinks.
      nftw(path_.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  bool valid() const { return !path_.empty(); }

 private:
  static int RemoveEntry(const char* path,
                         const struct stat*,
                         int,
                         struct FTW*) {
    remove(path);
    // Zero keeps nftw walking even when a removal fails.
    return 0;
  }

  std::string path_;
};

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_UTIL_SCOPED_TEMP_DIR_H_
