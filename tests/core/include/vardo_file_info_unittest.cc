#include "core/include/vardo_file_info.h"

#include "gtest/gtest.h"

namespace im {
namespace {

// An upload result that nobody filled in must not pass for an image: the
// file type and image format start at "other" (255), not at 0 or 1.
TEST(VardoFileInfoTest, DefaultsAndIndependentCopies) {
  VardoFileInfo info;
  EXPECT_EQ("", info.url);
  EXPECT_EQ("", info.uuid);
  EXPECT_EQ(0u, info.size);
  EXPECT_EQ(255, static_cast<int32_t>(info.file_type));
  EXPECT_EQ(0, info.image_type);
  EXPECT_EQ(255, static_cast<int32_t>(info.image_format));
  EXPECT_EQ(0, info.width);
  EXPECT_EQ(0, info.height);

  EXPECT_EQ(1, VardoFileInfo::kImageTypeOrigin);
  EXPECT_EQ(2, VardoFileInfo::kImageTypeThumbnail);
  EXPECT_EQ(4, VardoFileInfo::kImageTypeLarge);

  info.url = "http://127.0.0.1/a";
  info.uuid = "1400000_alice_md5.png";
  info.size = 5000000000ull;
  info.file_type = FileType::kImage;
  info.image_type = VardoFileInfo::kImageTypeThumbnail;
  info.image_format = ImageFormat::kPng;
  info.width = 65535;
  info.height = 198;

  VardoFileInfo copy(info);
  VardoFileInfo assigned;
  assigned = info;
  info.url.clear();
  info.width = 1;
  for (const VardoFileInfo* c : {&copy, &assigned}) {
    EXPECT_EQ("http://127.0.0.1/a", c->url);
    EXPECT_EQ("1400000_alice_md5.png", c->uuid);
    EXPECT_EQ(5000000000ull, c->size);
    EXPECT_EQ(FileType::kImage, c->file_type);
    EXPECT_EQ(2, c->image_type);
    EXPECT_EQ(ImageFormat::kPng, c->image_format);
    EXPECT_EQ(65535, c->width);
    EXPECT_EQ(198, c->height);
  }
}

}  // namespace
}  // namespace im
