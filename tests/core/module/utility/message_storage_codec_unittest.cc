// The stored message record and its element entries, against bytes written
// by hand from the record layout.

#include "core/module/utility/message_storage_codec.h"

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/include/im_message_element.h"
#include "core/module/utility/message_element_codec.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"

namespace im {
namespace {

using basic::CPBMessageDecoder;
using basic::CPBMessageEncoder;
using Bytes = std::vector<uint8_t>;

// Bytes from hexadecimal text; blanks are ignored.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  // Holds the first digit of a pair until the second arrives, and -1 says that no digit is
  // waiting. For "4a" it becomes 4, then the 'a' gives 4 * 16 + 10 = 74 and it goes back to -1.
  // Blanks may therefore stand anywhere, even inside a pair.
  int high = -1;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  // A digit left over means a mistyped literal. This is an expectation because gtest's fatal
  // assertions can be used only in functions that return void.
  EXPECT_EQ(high, -1) << "odd number of digits in " << text;
  return bytes;
}

// The tests compare bytes through this text, so a mismatch prints readable pairs. Expected values
// pass through Hex and then through here, which evens out the spacing used to group them in the
// source.
std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty())
      text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// The element entries of |message| under the draft field (4), alone.
Bytes EncodeEntries(const Message& message) {
  CPBMessageEncoder encoder;
  // The 4 is the field number each entry is written under. With a length-delimited value its tag
  // byte is 4 * 8 + 2 = 34, or 0x22, which is why the expected entries below start with 22.
  MessageElementCodec().Encode(encoder, 4, &message);
  Bytes bytes(encoder.BytesSize());
  // A message without any stored element gives no bytes, and the encoder is then not called with
  // an empty buffer.
  if (!bytes.empty())
    EXPECT_TRUE(encoder.Encode(bytes.data(), bytes.size()));
  return bytes;
}

// Reads the entries of |bytes| (draft field 4) into a new message.
std::unique_ptr<Message> DecodeEntries(const Bytes& bytes, bool* all = nullptr) {
  // The message is returned even when some entries could not be read, so a test can look at what
  // survived. The codec's own verdict goes to the caller through the optional pointer.
  auto message = std::make_unique<Message>();
  CPBMessageDecoder decoder;
  // Checks only that the outer fields can be told apart. Damage inside an entry is left for the
  // codec call below to find.
  EXPECT_TRUE(decoder.Decode(bytes.data(), bytes.size()));
  const bool read = MessageElementCodec().Decode(decoder, 4, *message);
  if (all)
    *all = read;
  return message;
}

template <typename Element>
Element* Add(Message& message) {
  auto element = std::make_unique<Element>();
  // Taken before the move, which hands over ownership but does not move the object. The pointer
  // stays good when the vector grows, for as long as the message keeps the element.
  Element* raw = element.get();
  message.elements.push_back(std::move(element));
  return raw;
}

void AddText(Message& message, const std::string& text) {
  Add<TextElement>(message)->content = text;
}

// The fill functions use short values that differ within an element, so that two fields swapped by
// the codec change the bytes and a single field is easy to find in the hexadecimal text.
void FillCustom(Message& m) {
  CustomElement* custom = Add<CustomElement>(m);
  custom->data = "x";
  custom->description = "d";
  custom->extension = "e";
  custom->extra_data = "4";
}

void FillImage(Message& m) {
  ImageElement* image = Add<ImageElement>(m);
  image->origin_image_uuid = "u";
  image->origin_image_file_path = "p";
  image->format = ImageFormat::kPng;
  image->compress_type = ImageCompressType::kHigh;
  // Larger than 127, so the number needs more than one byte as a varint. 480 below becomes e0 03:
  // 96 from the low seven bits of e0, plus 3 * 128.
  image->origin_image_width = 640;
  image->origin_image_height = 480;
  image->thumb_image_width = 198;
  image->thumb_image_height = 148;
  image->large_image_width = 720;
  image->large_image_height = 540;
  image->origin_image_file_size = 1000;
  image->thumb_image_file_size = 20;
  image->large_image_file_size = 300;
  image->origin_image_url = "o";
  image->thumb_image_url = "t";
  image->large_image_url = "l";
}

void FillSound(Message& m) {
  SoundElement* sound = Add<SoundElement>(m);
  sound->uuid = "s";
  sound->file_path = "f";
  sound->file_size = 1000;
  sound->duration = 7;
  // BusinessID::kC2C and the direct download flag are both stored as 2, in the sound's fields 6
  // and 7.
  sound->business_id = BusinessID::kC2C;
  sound->download_flag = DownloadFlag::kDirectDownload;
  // Written as field 8 once per address, in list order.
  sound->sound_download_url = {"a", "b"};
}

void FillVideo(Message& m) {
  VideoElement* video = Add<VideoElement>(m);
  video->video_uuid = "v";
  video->video_file_path = "p";
  video->video_type = "mp4";
  video->video_file_size = 9;
  video->video_duration = 5;
  video->video_download_flag = DownloadFlag::kDirectDownload;
  // Stored as 1, which sets it apart from the two download flags of the video, both stored as 2.
  video->business_id = BusinessID::kGroup;
  video->video_download_url = {"x"};
  video->snapshot_uuid = "s";
  video->snapshot_file_path = "q";
  video->snapshot_type = "png";
  video->snapshot_file_size = 8;
  // The snapshot has no entry of its own: its fields share the video's record. Width and height
  // are 6 and 4 but are stored in fields 7 and 6, so the bytes read 30 04 for the height and 38 06
  // for the width.
  video->snapshot_width = 6;
  video->snapshot_height = 4;
  video->snapshot_download_flag = DownloadFlag::kDirectDownload;
  video->snapshot_download_url = {"y"};
}

void FillFile(Message& m) {
  FileElement* file = Add<FileElement>(m);
  file->file_uuid = "u";
  file->file_path = "p";
  file->file_name = "n";
  file->file_size = 1000;
  file->download_flag = DownloadFlag::kDirectDownload;
  file->business_id = BusinessID::kC2C;
  file->file_download_url = {"a", "b", "c"};
}

void FillLocation(Message& m) {
  LocationElement* location = Add<LocationElement>(m);
  location->latitude = 1.5;
  // Both coordinates are exact doubles, stored as eight bytes with the lowest first. That puts the
  // c0 of -2.0 and the 3f of 1.5 at the end of their groups.
  location->longitude = -2.0;
  location->description = "d";
}

void FillFace(Message& m) {
  FaceElement* face = Add<FaceElement>(m);
  face->index = 5;
  face->data = "zz";
}

void FillRelay(Message& m) {
  RelayElement* relay = Add<RelayElement>(m);
  relay->title = "t";
  relay->relay_pb_key = "k";
  relay->relay_json_key = "j";
  relay->relay_buffer = "b";
  relay->message_number = 3;
  relay->compatible_text = "c";
  relay->layer_over_limit = true;
  relay->abstract_list = {"a1", "a2"};
  // The merged messages themselves are not part of the record.
  relay->message_list.push_back(std::make_unique<Message>());
}

// Fills the three parts that text changes need and leaves the rest at their defaults. The full
// change list writes those defaults too, which is why its entries end in runs of zero-length and
// zero fields.
GroupInfoChangeItem Change(GroupInfoChangeType type,
                           const std::string& value,
                           const std::string& key = std::string()) {
  GroupInfoChangeItem change;
  change.change_type = type;
  change.value = value;
  change.key = key;
  return change;
}

// Fills each optional part of the tips element at least once. The operator appears in three forms,
// as a plain id, a profile and a member record, and each is written to its own field.
void FillGroupTips(Message& m) {
  GroupTipsElement* tips = Add<GroupTipsElement>(m);
  tips->group_tips_type = GroupTipsType::kGroupInfoChanged;
  tips->group_id = "g";
  tips->group_name = "G";
  tips->operator_platform = "iOS";
  tips->member_count = 3;
  tips->operator_user_id = "op";
  tips->operator_user_info.user_id = "op";
  tips->operator_user_info.nick_name = "N";
  // The number map and the string map are stored as one repeated field 4 in the profile. A number
  // item uses subfield 3 and a string item subfield 2, which lets a reader put each back in the
  // right map.
  tips->operator_user_info.custom_info_number["k"] = 1;
  tips->operator_user_info.custom_info_string["s"] = "v";
  tips->operator_member_info.user_id = "op";
  tips->operator_member_info.name_card = "C";
  // The owner role is stored as 400, in bytes 90 03: 16 plus 3 * 128.
  tips->operator_member_info.role = GroupMemberRole::kOwner;
  tips->operator_member_info.message_receive_option =
      GroupMessageReceiveOption::kAutoReceive;
  tips->operator_member_info.custom_info["m"] = "x";
  tips->target_user_id_list = {"t1"};
  UserInfo target;
  target.user_id = "t1";
  target.nick_name = "T";
  target.face_url = "F";
  tips->target_user_info_list.push_back(target);
  // Has a user id but no nick name or face. On reading, these are taken from the profile of the
  // same target above.
  GroupMemberInfo member;
  member.user_id = "t1";
  tips->target_member_info_list.push_back(member);
  tips->group_info_change_list.push_back(
      Change(GroupInfoChangeType::kName, "N2"));
  // An owner change leaves value empty and names the owner in its own two fields. The compact form
  // stores value, so it holds an empty field 5 here, while the full list has 10001 (91 4e, that is
  // 17 + 78 * 128) and "o".
  GroupInfoChangeItem owner = Change(GroupInfoChangeType::kOwner, "");
  owner.owner_tiny_id = 10001;
  owner.owner_user_id = "o";
  tips->group_info_change_list.push_back(owner);
  tips->group_info_change_list.push_back(
      Change(GroupInfoChangeType::kCustom, "cv", "ck"));
  // The attribute change has no value or key either. Its content is the change type, stored as 2,
  // the number 7 and the key list in the last three fields of the full form.
  GroupInfoChangeItem attribute = Change(GroupInfoChangeType::kAttribute, "");
  attribute.attribute_change_type = GroupAttributeChangeType::kUpdate;
  attribute.attribute_number = 7;
  attribute.attribute_keys = {"a"};
  tips->group_info_change_list.push_back(attribute);
  GroupMemberInfoChangeItem mute;
  mute.user_id = "t1";
  mute.shutup_time = 60;
  tips->group_member_info_change_list.push_back(mute);
}

// One element kind and its entry, as written under field 4.
struct KindCase {
  // Names the case in the trace, so that a failure inside the shared loop tells which kind it
  // belongs to.
  const char* name;
  std::function<void(Message&)> fill;
  const char* hex;
};

// The order matters, because a later test picks the image as index 2 and the group tips as index
// 9. To read a row, take "22 06 42 04 0a 02 68 69": field 4 with 6 bytes, in it field 8 with 4
// bytes, in that field 1 with the 2 bytes of "hi". From field 16 on a tag takes two bytes, as in
// the video's 82 01.
const KindCase kKinds[] = {
    {"text", [](Message& m) { AddText(m, "hi"); },
     // entry { 8 { 1 "hi" } }
     "22 06  42 04  0a 02 68 69"},
    {"custom", FillCustom,
     // entry { 9 { 1 "x", 2 "d", 3 "e", 4 "4" } }
     "22 0e  4a 0c  0a 01 78  12 01 64  1a 01 65  22 01 34"},
    {"image", FillImage,
     // entry { 5 { 1 "u", 2 480, 3 640, 4 1000, 5 148, 6 198, 7 20, 8 540,
     //             9 720, 10 300, 11 "o", 12 "t", 13 "l", 15 1, 16 3,
     //             17 "p" } }
     "22 31  2a 2f  0a 01 75  10 e0 03  18 80 05  20 e8 07  28 94 01"
     "  30 c6 01  38 14  40 9c 04  48 d0 05  50 ac 02  5a 01 6f  62 01 74"
     "  6a 01 6c  78 01  80 01 03  8a 01 01 70"},
    {"sound", FillSound,
     // entry { 6 { 1 "s", 2 1000, 3 7, 5 "f", 6 2, 7 2, 8 "a", 8 "b" } }
     "22 17  32 15  0a 01 73  10 e8 07  18 07  2a 01 66  30 02  38 02"
     "  42 01 61  42 01 62"},
    {"video", FillVideo,
     // entry { 16 { 1 9, 2 5, 3 "mp4", 4 "v", 5 "p", 6 4, 7 6, 8 8,
     //              9 "png", 10 "s", 11 "q", 13 1, 14 2, 15 2, 16 "y",
     //              17 "x" } }
     "22 31  82 01 2e  08 09  10 05  1a 03 6d 70 34  22 01 76  2a 01 70"
     "  30 04  38 06  40 08  4a 03 70 6e 67  52 01 73  5a 01 71  68 01"
     "  70 02  78 02  82 01 01 79  8a 01 01 78"},
    {"file", FillFile,
     // entry { 7 { 1 "u", 2 "n", 3 1000, 5 "p", 6 2, 7 2, 8 "a", 8 "b",
     //             8 "c" } }
     "22 1b  3a 19  0a 01 75  12 01 6e  18 e8 07  2a 01 70  30 02  38 02"
     "  42 01 61  42 01 62  42 01 63"},
    {"location", FillLocation,
     // entry { 11 { 1 "d", 2 -2.0, 3 1.5 } }
     "22 17  5a 15  0a 01 64  11 00 00 00 00 00 00 00 c0"
     "  19 00 00 00 00 00 00 f8 3f"},
    {"face", FillFace,
     // entry { 10 { 1 5, 2 "zz" } }
     "22 08  52 06  08 05  12 02 7a 7a"},
    {"relay", FillRelay,
     // entry { 18 { 1 "k", 2 "j", 3 "b", 4 "t", 5 "a1", 5 "a2", 6 3, 8 "c",
     //              9 1 } }
     "22 1e  92 01 1b  0a 01 6b  12 01 6a  1a 01 62  22 01 74  2a 02 61 31"
     "  2a 02 61 32  30 03  42 01 63  48 01"},
    {"group tips", FillGroupTips,
     // entry { 12 { ... } }
     "22 c5 01  62 c2 01"
     // 1 tips type 6, 2 operator "op", 3 target "t1", 4 group name "G"
     "  08 06  12 02 6f 70  1a 02 74 31  22 01 47"
     // 5 compact changes { 1 "N2", 5 "" }
     "  2a 06  0a 02 4e 32  2a 00"
     // 6 member change { 1 "t1", 2 60 }
     "  32 06  0a 02 74 31  10 3c"
     // 7 group id "g"
     "  3a 01 67"
     // 9 operator profile { 1 "op", 2 "N", 3 "", 4 { 1 "k", 3 1 },
     //                      4 { 1 "s", 2 "v" }, 5 0, 6 0 }
     "  4a 1c  0a 02 6f 70  12 01 4e  1a 00  22 05 0a 01 6b 18 01"
     "  22 06 0a 01 73 12 01 76  28 00  30 00"
     // 10 operator member { 1 "op", 2 1, 3 "C", 4 400, 5 { 1 "m", 2 "x" } }
     "  52 14  0a 02 6f 70  10 01  1a 01 43  20 90 03  2a 06 0a 01 6d 12 01 78"
     // 11 target profile { 1 "t1", 2 "T", 3 "F", 5 0, 6 0 }
     "  5a 0e  0a 02 74 31  12 01 54  1a 01 46  28 00  30 00"
     // 12 target member { 1 "t1", 2 0, 3 "", 4 0 }
     "  62 0a  0a 02 74 31  10 00  1a 00  20 00"
     // 13 platform "iOS", 14 member count 3
     "  6a 03 69 4f 53  70 03"
     // 15 changes in order: name "N2"; owner 10001 "o"; custom "ck" "cv";
     // attribute update 7 ["a"]
     "  7a 10  08 01  12 02 4e 32  1a 00  20 00  2a 00  30 00  38 00"
     "  7a 10  08 05  12 00  1a 00  20 91 4e  2a 01 6f  30 00  38 00"
     "  7a 12  08 06  12 02 63 76  1a 02 63 6b  20 00  2a 00  30 00  38 00"
     "  7a 11  08 07  12 00  1a 00  20 00  2a 00  30 02  38 07  42 01 61"},
};

// Checks both directions against the same bytes: the filled message must encode to them, and the
// message decoded from them must encode to them again. The second comparison covers the stored
// fields without naming each one, but it cannot notice a field that was never stored.
TEST(MessageElementCodecTest, EachKindHasItsEntry) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    Message message;
    c.fill(message);
    const Bytes golden = Hex(c.hex);
    EXPECT_EQ(ToHex(EncodeEntries(message)), ToHex(golden));
    // Read back and written again, nothing stored is lost or changed.
    bool all = false;
    std::unique_ptr<Message> decoded = DecodeEntries(golden, &all);
    EXPECT_TRUE(all);
    // Stops the test before index 0 is used if the entry gave no element.
    ASSERT_EQ(decoded->elements.size(), 1u);
    EXPECT_EQ(decoded->elements[0]->element_type,
              message.elements[0]->element_type);
    EXPECT_EQ(ToHex(EncodeEntries(*decoded)), ToHex(golden));
  }
}

TEST(MessageElementCodecTest, ReadsFieldsTheEntryDoesNotRepeat) {
  // The unique_ptr has to stay in a variable, since the raw pointer taken on the next line leads
  // into the message it owns.
  std::unique_ptr<Message> image = DecodeEntries(Hex(kKinds[2].hex));
  auto* read = static_cast<ImageElement*>(image->elements[0].get());
  // One uuid names every size.
  EXPECT_EQ(read->thumb_image_uuid, "u");
  EXPECT_EQ(read->large_image_uuid, "u");

  std::unique_ptr<Message> tips = DecodeEntries(Hex(kKinds[9].hex));
  auto* group_tips = static_cast<GroupTipsElement*>(tips->elements[0].get());
  // A target's member record takes the nick name and face of its profile.
  ASSERT_EQ(group_tips->target_member_info_list.size(), 1u);
  EXPECT_EQ(group_tips->target_member_info_list[0].nick_name, "T");
  EXPECT_EQ(group_tips->target_member_info_list[0].face_url, "F");
  // Every kind of group information change survives, in order.
  const auto& changes = group_tips->group_info_change_list;
  // The bytes also hold the compact form of the name and owner changes, yet four changes come out
  // and not six: where the full list is present, the compact one adds nothing.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].change_type, GroupInfoChangeType::kName);
  EXPECT_EQ(changes[0].value, "N2");
  EXPECT_EQ(changes[1].change_type, GroupInfoChangeType::kOwner);
  EXPECT_EQ(changes[1].owner_user_id, "o");
  EXPECT_EQ(changes[1].owner_tiny_id, 10001u);
  EXPECT_EQ(changes[2].change_type, GroupInfoChangeType::kCustom);
  EXPECT_EQ(changes[2].key, "ck");
  EXPECT_EQ(changes[2].value, "cv");
  EXPECT_EQ(changes[3].change_type, GroupInfoChangeType::kAttribute);
  EXPECT_EQ(changes[3].attribute_change_type, GroupAttributeChangeType::kUpdate);
  EXPECT_EQ(changes[3].attribute_number, 7u);
  EXPECT_EQ(changes[3].attribute_keys, std::vector<std::string>{"a"});
}

TEST(MessageElementCodecTest, ReadsCompactGroupInfoChanges) {
  // A tips record with only the compact changes { 1 "n", 2 "a", 3 "i",
  // 4 "f", 5 "o" }: one change per field, in the order name, face,
  // introduction, notification, owner.
  std::unique_ptr<Message> message = DecodeEntries(
      Hex("22 13  62 11  2a 0f  0a 01 6e  12 01 61  1a 01 69  22 01 66"
          "  2a 01 6f"));
  ASSERT_EQ(message->elements.size(), 1u);
  const auto& changes =
      static_cast<GroupTipsElement*>(message->elements[0].get())
          ->group_info_change_list;
  // The expected order is not that of the field numbers: the face from field 4 comes second and
  // the notification from field 2 comes fourth. The owner arrives in value here, whereas the full
  // form uses the owner's own fields.
  const std::pair<GroupInfoChangeType, const char*> kExpected[] = {
      {GroupInfoChangeType::kName, "n"},
      {GroupInfoChangeType::kFaceUrl, "f"},
      {GroupInfoChangeType::kIntroduction, "i"},
      {GroupInfoChangeType::kNotification, "a"},
      {GroupInfoChangeType::kOwner, "o"},
  };
  ASSERT_EQ(changes.size(), std::size(kExpected));
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].change_type, kExpected[i].first);
    EXPECT_EQ(changes[i].value, kExpected[i].second);
  }
}

// The two notices stand between texts, so the check also shows that they leave no gap: not even an
// empty entry is written for them, and the texts follow each other directly.
TEST(MessageElementCodecTest, NoticesHaveNoEntry) {
  Message message;
  AddText(message, "a");
  Add<GroupAtElement>(message)->group_id = "g";
  Add<GroupSystemElement>(message);
  AddText(message, "b");
  EXPECT_EQ(ToHex(EncodeEntries(message)),
            ToHex(Hex("22 05 42 03 0a 01 61  22 05 42 03 0a 01 62")));
  // An empty entry reads as nothing.
  std::unique_ptr<Message> read = DecodeEntries(Hex("22 00  22 05 42 03 0a 01 61"));
  ASSERT_EQ(read->elements.size(), 1u);
  EXPECT_EQ(static_cast<TextElement*>(read->elements[0].get())->content, "a");
}

TEST(MessageElementCodecTest, EntryWithSeveralRecordsMakesOneElementEach) {
  // entry { 6 { 1 "s" }, 8 { 1 "t" } }: text first, then sound.
  std::unique_ptr<Message> read =
      DecodeEntries(Hex("22 0a  32 03 0a 01 73  42 03 0a 01 74"));
  ASSERT_EQ(read->elements.size(), 2u);
  // In the bytes the sound (field 6) stands before the text (field 8). The order of the elements
  // is thus set by the decoder's own sequence of kinds and not by the position in the entry.
  EXPECT_EQ(read->elements[0]->element_type, ElementType::kText);
  EXPECT_EQ(read->elements[1]->element_type, ElementType::kSound);
}

// Three ways for a middle entry to be unreadable. In "ff ff" a varint never ends, "0a 05"
// announces five bytes with none following, and 40 is the tag of field 8 holding a number instead
// of a record. In each case the outer fields still parse, so the damage is confined to one entry.
TEST(MessageElementCodecTest, UnreadableEntriesAreSkippedOnce) {
  common::test::LogCollector log;
  const struct {
    const char* name;
    const char* hex;
  } kCases[] = {
      // entry 2 is not a record
      {"entry", "22 02 42 00  22 02 ff ff  22 02 42 00"},
      // entry 2's text record is cut
      {"sub-record", "22 02 42 00  22 04 42 02 0a 05  22 02 42 00"},
      // entry 2 holds a number where the text record belongs
      {"number", "22 02 42 00  22 02 40 01  22 02 42 00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The collector lives through all three cases, so its count keeps growing. Each case compares
    // with the count from just before its own decode.
    const size_t before = log.Count("element entries unreadable");
    // Starts as true so that the false expected below must have been set by the decode.
    bool all = true;
    std::unique_ptr<Message> read = DecodeEntries(Hex(c.hex), &all);
    EXPECT_FALSE(all);
    // Both neighbours survive; entries 1 and 3 are empty texts.
    ASSERT_EQ(read->elements.size(), 2u);
    EXPECT_EQ(read->elements[0]->element_type, ElementType::kText);
    EXPECT_EQ(read->elements[1]->element_type, ElementType::kText);
    EXPECT_EQ(log.Count("element entries unreadable"), before + 1);
  }
}

// ---- The stored record ----

std::unique_ptr<Message> FullMessage() {
  auto m = std::make_unique<Message>();
  // A negative number is extended to 64 bits before it is written, so -1 takes the ten bytes of
  // the longest varint: nine ff and a final 01.
  m->local_custom_number = -1;
  m->local_custom_string = "L";
  m->cloud_custom_string = "C";
  m->sender_user_info.user_id = "s";
  m->sender_user_info.nick_name = "n";
  m->sender_user_info.face_url = "f";
  m->sender_user_info.role = 2;
  m->sender_user_info.level = 3;
  // Not written to the stored sender profile, and neither is the push title below. Both are set
  // here to show that leaving them out does not disturb the fields around them.
  m->sender_user_info.custom_info_string["not"] = "kept";
  m->sender_group_member_info.user_id = "s";
  m->sender_group_member_info.name_card = "c";
  m->sender_group_member_info.message_receive_option =
      GroupMessageReceiveOption::kReceiveWithNoOfflinePush;
  // Stored as 300, in bytes ac 02: 44 plus 2 * 128.
  m->sender_group_member_info.role = GroupMemberRole::kAdministrator;
  m->has_offline_push_info = true;
  m->offline_push_info.title = "T";
  m->offline_push_info.description = "d";
  m->offline_push_info.extension = "e";
  MessageGroupAtInfo at;
  at.user_id = "a";
  at.tiny_id = 10001;
  m->group_at_info_list.push_back(at);
  // The mention of everyone has no ids, yet the record still writes them as an empty string and a
  // zero ahead of the flag.
  MessageGroupAtInfo all;
  all.is_at_all = true;
  m->group_at_info_list.push_back(all);
  m->excluded_from_unread_count = true;
  // The stored record has no place for this flag. The reading test relies on that when it expects
  // a decoded message not to be online-only.
  m->SetOnlineOnly(true);
  AddText(*m, "hi");
  return m;
}

// Used by the writing and the reading test alike, so that the two directions cannot drift apart
// together. A change to the layout that is made in both would still fail against these bytes.
constexpr char kFullRecord[] =
    // 1 entry { 8 { 1 "hi" } }
    "0a 06 42 04 0a 02 68 69"
    // 2 local custom number -1
    "  10 ff ff ff ff ff ff ff ff ff 01"
    // 3 local custom data "L"
    "  1a 01 4c"
    // 4 sender profile { 1 "s", 2 "n", 3 "f", 5 3, 6 2 }
    "  22 0d  0a 01 73  12 01 6e  1a 01 66  28 03  30 02"
    // 5 member record { 1 "s", 2 3, 3 "c", 4 300 }
    "  2a 0b  0a 01 73  10 03  1a 01 63  20 ac 02"
    // 6 offline push { 1 "d", 2 "e" }
    "  32 06  0a 01 64  12 01 65"
    // 7 at-mentions { 1 "a", 2 10001, 3 0 } { 1 "", 2 0, 3 1 }
    "  3a 08  0a 01 61  10 91 4e  18 00"
    "  3a 06  0a 00  10 00  18 01"
    // 8 cloud custom data "C"
    "  42 01 43"
    // 9 { 1 excluded from unread: 1 }
    "  4a 02  08 01";

TEST(MessageStorageCodecTest, WritesTheRecord) {
  Bytes out;
  // FullMessage returns a temporary that lives until the end of this statement, so the raw pointer
  // is good for the whole call.
  ASSERT_TRUE(MessageStorageCodec().Encode(FullMessage().get(), out));
  EXPECT_EQ(ToHex(out), ToHex(Hex(kFullRecord)));

  // Nothing but the defaults.
  Message plain;
  // The vector still holds the full record from above. The exact comparison below shows that
  // Encode replaces what is there and does not append. Plain fields, the profile and the member
  // record are written even at their defaults, 32 bytes in all, while elements, push information
  // and mentions leave no trace.
  ASSERT_TRUE(MessageStorageCodec().Encode(&plain, out));
  EXPECT_EQ(ToHex(out),
            ToHex(Hex("10 00  1a 00  22 0a 0a 00 12 00 1a 00 28 00 30 00"
                      "  2a 08 0a 00 10 00 1a 00 20 00  42 00  4a 02 08 00")));

  // A null message is refused with false instead of being written as an empty record.
  EXPECT_FALSE(MessageStorageCodec().Encode(nullptr, out));
}

TEST(MessageStorageCodecTest, ReadsTheRecord) {
  Message read;
  // Set beforehand so that the check after decoding means something: Decode has to clear the mark
  // itself, since a fresh message might not carry it anyway.
  read.SetOnlineOnly(true);
  ASSERT_TRUE(MessageStorageCodec().Decode(Hex(kFullRecord), read));
  EXPECT_FALSE(read.IsOnlineOnly());
  EXPECT_EQ(read.local_custom_number, -1);
  EXPECT_EQ(read.local_custom_string, "L");
  EXPECT_EQ(read.cloud_custom_string, "C");
  EXPECT_EQ(read.sender_user_info.user_id, "s");
  EXPECT_EQ(read.sender_user_info.nick_name, "n");
  EXPECT_EQ(read.sender_user_info.face_url, "f");
  EXPECT_EQ(read.sender_user_info.role, 2u);
  EXPECT_EQ(read.sender_user_info.level, 3u);
  EXPECT_EQ(read.sender_group_member_info.name_card, "c");
  EXPECT_EQ(read.sender_group_member_info.message_receive_option,
            GroupMessageReceiveOption::kReceiveWithNoOfflinePush);
  EXPECT_EQ(read.sender_group_member_info.role,
            GroupMemberRole::kAdministrator);
  // Follows from field 6 being in the record, as the writer leaves that field out when there is no
  // push information. The title stays empty because it is not stored.
  EXPECT_TRUE(read.has_offline_push_info);
  EXPECT_EQ(read.offline_push_info.title, "");
  EXPECT_EQ(read.offline_push_info.description, "d");
  EXPECT_EQ(read.offline_push_info.extension, "e");
  ASSERT_EQ(read.group_at_info_list.size(), 2u);
  EXPECT_EQ(read.group_at_info_list[0].user_id, "a");
  EXPECT_EQ(read.group_at_info_list[0].tiny_id, 10001u);
  EXPECT_FALSE(read.group_at_info_list[0].is_at_all);
  EXPECT_TRUE(read.group_at_info_list[1].is_at_all);
  EXPECT_TRUE(read.excluded_from_unread_count);
  ASSERT_EQ(read.elements.size(), 1u);
  EXPECT_EQ(static_cast<TextElement*>(read.elements[0].get())->content, "hi");
}

TEST(MessageStorageCodecTest, EveryKindRoundTripsInOrder) {
  // Two sounds and two files among the others: the elements keep their
  // order, and each its content.
  Message message;
  FillSound(message);
  AddText(message, "between");
  FillFile(message);
  FillImage(message);
  FillSound(message);
  FillVideo(message);
  FillCustom(message);
  FillFile(message);
  FillLocation(message);
  FillFace(message);
  FillRelay(message);
  FillGroupTips(message);
  // Placed last because it has no stored entry. The decoded list is then one shorter, 12 against
  // 13, and the indices of the others still match one to one.
  Add<GroupAtElement>(message);
  // Index 7 is the second file, counting from the sound at 0. A negative size must come back as -1
  // and not as a huge positive number.
  static_cast<FileElement*>(message.elements[7].get())->file_size = -1;

  MessageStorageCodec codec;
  Bytes first;
  ASSERT_TRUE(codec.Encode(&message, first));
  Message read;
  ASSERT_TRUE(codec.Decode(first, read));
  ASSERT_EQ(read.elements.size(), message.elements.size() - 1);
  for (size_t i = 0; i < read.elements.size(); ++i)
    EXPECT_EQ(read.elements[i]->element_type, message.elements[i]->element_type)
        << i;
  EXPECT_EQ(static_cast<FileElement*>(read.elements[7].get())->file_size, -1);
  // Encoding the decoded message again covers the contents that the loop above does not look at,
  // since it compares only the kinds.
  Bytes second;
  ASSERT_TRUE(codec.Encode(&read, second));
  EXPECT_EQ(ToHex(second), ToHex(first));
}

TEST(MessageStorageCodecTest, LargeRecordsAreKeptWhole) {
  MessageStorageCodec codec;
  // A record of 102401 bytes, once dropped, is written and read whole.
  Message large;
  AddText(large, std::string(102401, 'a'));
  Bytes out;
  ASSERT_TRUE(codec.Encode(&large, out));
  Message read;
  ASSERT_TRUE(codec.Decode(out, read));
  ASSERT_EQ(read.elements.size(), 1u);
  EXPECT_EQ(static_cast<TextElement*>(read.elements[0].get())->content.size(),
            102401u);

  // The bound: a text of n bytes makes a record of n + 47 (a default record
  // of 32 bytes, and 15 bytes of tags and lengths around the text).
  constexpr size_t kText = MessageStorageCodec::kMaxRecordSize - 47;
  Message at_limit;
  AddText(at_limit, std::string(kText, 'b'));
  ASSERT_TRUE(codec.Encode(&at_limit, out));
  // The limit itself is still allowed. One more byte in the text makes the record 16777217 bytes
  // long, which is refused and logged with that size.
  EXPECT_EQ(out.size(), MessageStorageCodec::kMaxRecordSize);
  Message over;
  AddText(over, std::string(kText + 1, 'b'));
  common::test::LogCollector log;
  EXPECT_FALSE(codec.Encode(&over, out));
  EXPECT_TRUE(log.Has("invalid byte_size:16777217"));
}

TEST(MessageStorageCodecTest, DamageStaysInItsPart) {
  common::test::LogCollector log;
  MessageStorageCodec codec;

  // Not a record: nothing changes.
  for (const char* hex : {"", "ff", "0a 06 42 04 0a 02"}) {
    SCOPED_TRACE(hex);
    Message read;
    // A marker that shows Decode leaves the message as it was when it returns false, and does not
    // clear it first.
    read.local_custom_string = "kept";
    EXPECT_FALSE(codec.Decode(Hex(hex), read));
    EXPECT_EQ(read.local_custom_string, "kept");
    EXPECT_TRUE(read.elements.empty());
  }

  // A record whose profile, one at-mention and one element entry do not
  // parse: the rest is read, and the message is logged once.
  Message read;
  // Success is expected in spite of the damage, because the outer fields can still be told apart.
  // False is kept for input that is not a record at all.
  ASSERT_TRUE(codec.Decode(
      Hex("0a 02 42 00  0a 02 ff ff  0a 02 42 00"  // 3 entries
          "  1a 01 4c"                                    // local data "L"
          "  22 02 ff ff"                                 // profile
          "  3a 02 ff ff  3a 03 0a 01 61"                 // at-mentions
          "  4a 02 08 01"),                               // flags
      read));
  EXPECT_EQ(read.local_custom_string, "L");
  EXPECT_EQ(read.sender_user_info.user_id, "");
  // The damaged mention is dropped, not kept as an empty one, so the good mention moves up to
  // index 0.
  ASSERT_EQ(read.group_at_info_list.size(), 1u);
  EXPECT_EQ(read.group_at_info_list[0].user_id, "a");
  EXPECT_TRUE(read.excluded_from_unread_count);
  // Entries 1 and 3 are empty texts and still count as elements. Only the damaged one between them
  // is missing.
  EXPECT_EQ(read.elements.size(), 2u);
  // The three parts are the entry, the profile and the mention. They are added up into one log
  // line for the message, and the element codec's own line, seen when it is used alone, must not
  // appear beside it.
  EXPECT_EQ(log.Count("stored message partly unreadable|parts skipped:3"), 1u);
  EXPECT_FALSE(log.Has("element entries unreadable"));
}

}  // namespace
}  // namespace im
