/*
 * Loads a whole archive into memory by stepping minizip's current-entry cursor from first to last
 * and decompressing each entry in turn.
 */
#ifndef TESTS_SUPPORT_ZIP_READER_H_
#define TESTS_SUPPORT_ZIP_READER_H_

#include <minizip/unzip.h>

#include <map>
#include <string>

namespace im {
namespace common {
namespace testing {

// Entry names and contents of a zip archive, read back with minizip.
inline std::map<std::string, std::string> ReadZip(const std::string& path) {
  std::map<std::string, std::string> entries;
  unzFile zf = unzOpen(path.c_str());
  // An archive that cannot be opened gives the same empty map as one without entries.
  if (!zf)
    return entries;
  for (int rc = unzGoToFirstFile(zf); rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
    char name[256];
    unz_file_info info;
    if (unzGetCurrentFileInfo(zf, &info, name, sizeof(name), nullptr, 0,
                              nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zf) != UNZ_OK) {
      break;
    }
    std::string data;
    char buffer[8192];
    int got;
    // Each call returns at most 8192 bytes, so a 20000-byte entry arrives as 8192, 8192 and 3616,
    // then 0 ends the loop.
    while ((got = unzReadCurrentFile(zf, buffer, sizeof(buffer))) > 0)
      data.append(buffer, got);
    unzCloseCurrentFile(zf);
    // For a repeated name, the later entry replaces the earlier one.
    entries[name] = data;
  }
  unzClose(zf);
  return entries;
}

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_SUPPORT_ZIP_READER_H_
