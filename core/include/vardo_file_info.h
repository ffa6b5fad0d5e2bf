#ifndef CORE_INCLUDE_VARDO_FILE_INFO_H_
#define CORE_INCLUDE_VARDO_FILE_INFO_H_

#include <stdint.h>

#include <string>

#include "core/include/im_def.h"

namespace im {

// One object stored by an upload, as the upload's completion hands it on.
class VardoFileInfo {
 public:
  // Which picture of an image upload the record is.
  enum ImageType : int32_t {
    kImageTypeOrigin = 1,
    kImageTypeThumbnail = 2,
    kImageTypeLarge = 4,
  };

  VardoFileInfo();
  VardoFileInfo(const VardoFileInfo& other);
  VardoFileInfo& operator=(const VardoFileInfo& other);
  virtual ~VardoFileInfo();

  std::string url;
  // "<application id>_<user id>_<object name>".
  std::string uuid;
  uint64_t size = 0;  // Bytes.
  FileType file_type = FileType::kOther;
  int32_t image_type = 0;  // Set only in image results.
  ImageFormat image_format = ImageFormat::kUnknown;
  uint16_t width = 0;  // Pixels.
  uint16_t height = 0;
};

}  // namespace im

#endif  // CORE_INCLUDE_VARDO_FILE_INFO_H_
