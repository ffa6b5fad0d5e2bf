/*
 * Checks the message element classes: the type number each one carries after construction, the
 * defaults of the media fields, the path helper, and the two texts an element offers.
 * GetDescription gives a short text for display, while ToString gives the log text with a tag and
 * labelled fields. The tests fill public fields directly and mostly compare whole strings, so
 * field order, separators, trailing spaces and indentation are all fixed here. A change to any
 * ToString layout therefore has to be made together with the strings below.
 */
#include "core/include/im_message_element.h"

#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace im {
namespace {

// The base class reports 0 and the concrete classes 1 to 10 and 16 to 21; no class in the table
// has a number from 11 to 15.
TEST(MessageElementTest, EachClassHasItsType) {
  const struct {
    // Each factory turns a pointer to a derived class into one to the base class. The element is
    // later destroyed through that base pointer, so MessageBaseElement needs a virtual destructor.
    std::function<std::unique_ptr<MessageBaseElement>()> make;
    // A plain number instead of an enumerator, so that renumbering the enumeration cannot change
    // both sides of the comparison at once.
    int32_t type;
  } kCases[] = {
      {[] { return std::make_unique<MessageBaseElement>(); }, 0},
      {[] { return std::make_unique<TextElement>(); }, 1},
      {[] { return std::make_unique<CustomElement>(); }, 2},
      {[] { return std::make_unique<ImageElement>(); }, 3},
      {[] { return std::make_unique<SoundElement>(); }, 4},
      {[] { return std::make_unique<VideoElement>(); }, 5},
      {[] { return std::make_unique<FileElement>(); }, 6},
      {[] { return std::make_unique<LocationElement>(); }, 7},
      {[] { return std::make_unique<FaceElement>(); }, 8},
      {[] { return std::make_unique<GroupTipsElement>(); }, 9},
      {[] { return std::make_unique<RelayElement>(); }, 10},
      {[] { return std::make_unique<GroupSystemElement>(); }, 16},
      {[] { return std::make_unique<FriendshipChangeElement>(); }, 17},
      {[] { return std::make_unique<FriendInfoChangeElement>(); }, 18},
      {[] { return std::make_unique<ConversationSystemElement>(); }, 19},
      {[] { return std::make_unique<GroupAtElement>(); }, 20},
      {[] { return std::make_unique<UserReceiveMessageOptionElement>(); }, 21},
  };
  for (const auto& c : kCases) {
    // The type is read through the base pointer, so it has to be a member of the base class that
    // construction of the derived object fills in.
    std::unique_ptr<MessageBaseElement> element = c.make();
    EXPECT_EQ(c.type, static_cast<int32_t>(element->element_type));
  }
}

// A new media element has download flag 2, which is DownloadFlag::kDirectDownload, and business id
// 0 before a caller sets anything.
TEST(MessageElementTest, MediaDefaultsFetchDirectly) {
  // Declared without braces, so nothing zeroes the members here: the numbers checked below have to
  // come from the classes themselves.
  SoundElement sound;
  FileElement file;
  VideoElement video;
  ImageElement image;
  const struct {
    // Printed on a mismatch, since the values 0 and 2 repeat and would not tell which field was
    // wrong.
    const char* name;
    int32_t value;
    int32_t expected;
  } kCases[] = {
      {"sound.download_flag", static_cast<int32_t>(sound.download_flag), 2},
      {"sound.business_id", static_cast<int32_t>(sound.business_id), 0},
      {"file.download_flag", static_cast<int32_t>(file.download_flag), 2},
      {"file.business_id", static_cast<int32_t>(file.business_id), 0},
      {"video.video_download_flag",
       static_cast<int32_t>(video.video_download_flag), 2},
      {"video.snapshot_download_flag",
       static_cast<int32_t>(video.snapshot_download_flag), 2},
      {"video.business_id", static_cast<int32_t>(video.business_id), 0},
      {"image.format", static_cast<int32_t>(image.format), 0},
      {"image.compress_type", static_cast<int32_t>(image.compress_type), 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.expected, c.value) << c.name;
}

// The name is what follows the last "/", or the last backslash when there is no "/". A path with
// neither separator gives an empty string and not the input itself, so "photo.jpg" gives "". A
// path that ends in a separator, such as "dir/", gives "" as well.
TEST(MessageElementTest, GetFileName) {
  const struct {
    const char* path;
    const char* expected;
  } kCases[] = {
      {"", ""},
      {"photo.jpg", ""},
      {"/var/mobile/photo.jpg", "photo.jpg"},
      {"dir/", ""},
      {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
      {"\\photo.jpg", "photo.jpg"},
      // The last "/" wins over any backslash.
      {"a\\b/c\\d.jpg", "c\\d.jpg"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.expected, GetFileName(c.path)) << c.path;
}

TEST(MessageElementTest, Descriptions) {
  auto text = std::make_unique<TextElement>();
  text->content = "hello";
  // Both strings are set to show that the description is returned and the payload is not.
  auto custom = std::make_unique<CustomElement>();
  custom->data = "payload";
  custom->description = "desc";
  // The path has no separator, so no name is found in it, just as with GetFileName, and the
  // description is empty rather than "photo.jpg".
  auto bare_image = std::make_unique<ImageElement>();
  bare_image->origin_image_file_path = "photo.jpg";
  auto image = std::make_unique<ImageElement>();
  image->origin_image_file_path = "/tmp/photo.jpg";
  auto windows_image = std::make_unique<ImageElement>();
  windows_image->origin_image_file_path = "C:\\pics\\cat.png";
  auto sound = std::make_unique<SoundElement>();
  sound->file_path = "/a/voice.amr";
  // With both paths set, the name of the video file is the description; the snapshot does not
  // appear.
  auto video = std::make_unique<VideoElement>();
  video->video_file_path = "/v/clip.mp4";
  video->snapshot_file_path = "/v/snap.jpg";
  // An explicit file_name wins over the path, even when the path ends in a different name. Only an
  // empty file_name falls back to the last part of file_path, which is how unnamed_file comes to
  // "other.pdf".
  auto named_file = std::make_unique<FileElement>();
  named_file->file_name = "report.pdf";
  named_file->file_path = "/d/other.pdf";
  auto unnamed_file = std::make_unique<FileElement>();
  unnamed_file->file_path = "/d/other.pdf";
  // Both coordinates are printed with six decimals, latitude first, and the description follows
  // after a space: 22.5 and 114 become "22.500000 114.000000 X".
  auto location = std::make_unique<LocationElement>();
  location->latitude = 22.5;
  location->longitude = 114;
  location->description = "X";
  // Without a description the space before it stays, so the text ends in a blank: "-33.868800
  // 151.209300 ".
  auto negative_location = std::make_unique<LocationElement>();
  negative_location->latitude = -33.8688;
  negative_location->longitude = 151.2093;
  // The data is filled in, yet a face still describes itself as an empty string.
  auto face = std::make_unique<FaceElement>();
  face->data = "smile";
  // The title comes first and each abstract entry is preceded by a space, giving "T a b". With no
  // entries nothing is added, so bare_relay gives "T" without a trailing space.
  auto relay = std::make_unique<RelayElement>();
  relay->title = "T";
  relay->abstract_list = {"a", "b"};
  auto bare_relay = std::make_unique<RelayElement>();
  bare_relay->title = "T";
  // Group tips and group-at elements have an empty description even when their fields are filled.
  auto tips = std::make_unique<GroupTipsElement>();
  tips->group_name = "G";
  auto group_at = std::make_unique<GroupAtElement>();
  group_at->group_id = "g";

  // The table only borrows the elements; the unique_ptrs above own them and have to outlive the
  // loop.
  const struct {
    const MessageBaseElement* element;
    const char* expected;
  } kCases[] = {
      {text.get(), "hello"},
      {custom.get(), "desc"},
      {bare_image.get(), ""},
      {image.get(), "photo.jpg"},
      {windows_image.get(), "cat.png"},
      {sound.get(), "voice.amr"},
      {video.get(), "clip.mp4"},
      {named_file.get(), "report.pdf"},
      {unnamed_file.get(), "other.pdf"},
      {location.get(), "22.500000 114.000000 X"},
      {negative_location.get(), "-33.868800 151.209300 "},
      {face.get(), ""},
      {relay.get(), "T a b"},
      {bare_relay.get(), "T"},
      {tips.get(), ""},
      {group_at.get(), ""},
  };
  for (const auto& c : kCases) {
    // Called through the base class, so the text has to follow the element's real class. The
    // streamed type number narrows a failure down to the class, though some classes have two or
    // three entries.
    EXPECT_EQ(c.expected, c.element->GetDescription())
        << static_cast<int32_t>(c.element->element_type);
  }
  // Notices must describe themselves as empty, because a message joins the non-empty descriptions
  // of its elements and a notice would otherwise show up among the user's text.
  EXPECT_EQ("", GroupSystemElement().GetDescription());
  EXPECT_EQ("", FriendshipChangeElement().GetDescription());
  EXPECT_EQ("", FriendInfoChangeElement().GetDescription());
  EXPECT_EQ("", ConversationSystemElement().GetDescription());
  EXPECT_EQ("", UserReceiveMessageOptionElement().GetDescription());
  EXPECT_EQ("", MessageBaseElement().GetDescription());
}

// Line breaks followed by the indentation of continuation lines, named after the number of spaces.
// The number equals the length of the tag with its trailing space, so the fields line up below the
// first one: "[file] " has 7 characters, "[image] " 8, "[location] " 11, "[group_tips] " 13,
// "[group_system] " 15, "[message_receive] " 18 and "[friendship_change] " 20. Renaming a tag
// means choosing the matching indentation.
const std::string kIn7 = "\n       ";
const std::string kIn8 = "\n        ";
const std::string kIn11 = "\n           ";
const std::string kIn13 = "\n             ";
const std::string kIn15 = "\n               ";
const std::string kIn18 = "\n                  ";
const std::string kIn20 = "\n                    ";

TEST(MessageElementTextTest, ContentElements) {
  TextElement text;
  text.content = "hello";
  // The log shows the size of the content and not the content itself: "hello" appears as 5.
  EXPECT_EQ("[text] content size:5", text.ToString());

  CustomElement custom;
  custom.data = "abc";
  custom.description = "desc";
  // Both strings of a custom element are logged by size, "abc" as 3 and "desc" as 4, although
  // GetDescription would return "desc" itself.
  EXPECT_EQ("[custom] data size:3|description size:4", custom.ToString());

  // The nine numbers are all different, so two fields printed in each other's place make the
  // comparison fail. Sizes carry the unit "bytes"; widths and heights have none.
  ImageElement image;
  image.format = ImageFormat::kJpeg;
  image.compress_type = ImageCompressType::kHigh;
  image.origin_image_uuid = "ou";
  image.origin_image_url = "ourl";
  image.origin_image_file_path = "/p/o.jpg";
  image.origin_image_file_size = 100;
  image.origin_image_width = 10;
  image.origin_image_height = 20;
  image.thumb_image_uuid = "tu";
  image.thumb_image_url = "turl";
  image.thumb_image_file_size = 30;
  image.thumb_image_width = 40;
  image.thumb_image_height = 50;
  image.large_image_uuid = "lu";
  image.large_image_url = "lurl";
  image.large_image_file_size = 60;
  image.large_image_width = 70;
  image.large_image_height = 80;
  // Format and compression are printed by name, and a file path is given for the origin image
  // alone, not for the thumb or the large one.
  EXPECT_EQ("[image] format:jpg" + kIn8 + "compress_type:high" + kIn8 +
                "origin_image_uuid:ou" + kIn8 + "origin_image_url:ourl" + kIn8 +
                "origin_image_file_path:/p/o.jpg" + kIn8 +
                "origin_image_file_size:100 bytes" + kIn8 +
                "origin_image_width:10" + kIn8 + "origin_image_height:20" +
                kIn8 + "thumb_image_uuid:tu" + kIn8 + "thumb_image_url:turl" +
                kIn8 + "thumb_image_file_size:30 bytes" + kIn8 +
                "thumb_image_width:40" + kIn8 + "thumb_image_height:50" + kIn8 +
                "large_image_uuid:lu" + kIn8 + "large_image_url:lurl" + kIn8 +
                "large_image_file_size:60 bytes" + kIn8 +
                "large_image_width:70" + kIn8 + "large_image_height:80",
            image.ToString());

  // download_flag is not set, so the text shows its default, "direct download".
  SoundElement sound;
  sound.uuid = "su";
  sound.file_path = "/a/s.amr";
  sound.file_size = 9;
  sound.duration = 3;
  sound.business_id = BusinessID::kC2C;
  // Each address is followed by a newline, the last one included, so the text of a sound with
  // addresses ends in "\n".
  sound.sound_download_url = {"u1", "u2"};
  EXPECT_EQ("[sound] uuid:su" + kIn8 + "file_path:/a/s.amr" + kIn8 +
                "file_size:9 bytes" + kIn8 + "duration:3s" + kIn8 +
                "business_id:c2c" + kIn8 + "download_flag:direct download" +
                kIn8 + "sound_download_url:u1\nu2\n",
            sound.ToString());

  // The business id follows the video's address list without a newline of
  // its own.
  VideoElement video;
  video.video_uuid = "vu";
  video.video_type = "mp4";
  video.video_file_path = "/v.mp4";
  video.video_file_size = 1;
  video.video_duration = 2;
  // The video's flag is changed while the snapshot's keeps its default. The two labels therefore
  // show different names, and a mix-up of the flags would be noticed.
  video.video_download_flag = DownloadFlag::kFromVardo;
  video.video_download_url = {"v1"};
  video.snapshot_uuid = "su";
  video.snapshot_type = "jpg";
  video.snapshot_file_path = "/s.jpg";
  video.snapshot_file_size = 3;
  video.snapshot_width = 4;
  video.snapshot_height = 5;
  video.business_id = BusinessID::kGroup;
  // The business id stands between the video's fields and the snapshot's. The snapshot has no
  // addresses here, so the text stops right after the label, without a newline.
  EXPECT_EQ("[video] video_uuid:vu" + kIn8 + "video_type:mp4" + kIn8 +
                "video_file_path:/v.mp4" + kIn8 + "video_file_size:1 bytes" +
                kIn8 + "video_duration:2s" + kIn8 +
                "video_download_flag:request from vardo" + kIn8 +
                "video_download_url:v1\n        business_id:group" + kIn8 +
                "snapshot_uuid:su" + kIn8 + "snapshot_type:jpg" + kIn8 +
                "snapshot_file_path:/s.jpg" + kIn8 +
                "snapshot_file_size:3 bytes" + kIn8 + "snapshot_width:4" +
                kIn8 + "snapshot_height:5" + kIn8 +
                "snapshot_download_flag:direct download" + kIn8 +
                "snapshot_download_url:",
            video.ToString());

  // business_id is left alone and prints as "default". With the sound and the video above, three
  // download flag names are covered.
  FileElement file;
  file.file_uuid = "fu";
  file.file_name = "doc.pdf";
  file.file_path = "/d/doc.pdf";
  file.file_size = 12;
  file.download_flag = DownloadFlag::kFromDownloadService;
  file.file_download_url = {"f1"};
  EXPECT_EQ("[file] file_uuid:fu" + kIn7 + "file_name:doc.pdf" + kIn7 +
                "file_path:/d/doc.pdf" + kIn7 + "file_size:12 bytes" + kIn7 +
                "business_id:default" + kIn7 +
                "download_flag:request from internal download service" + kIn7 +
                "file_download_url:f1\n",
            file.ToString());

  LocationElement location;
  location.latitude = 22.5;
  location.longitude = 114;
  location.description = "X";
  EXPECT_EQ("[location] latitude:22.500000" + kIn11 + "longitude:114.000000" +
                kIn11 + "description:X",
            location.ToString());

  // Unlike text content, the data of a face is printed as it is.
  FaceElement face;
  face.index = 3;
  face.data = "smile";
  EXPECT_EQ("[face] index:3|data:smile", face.ToString());

  // Only the title is logged, followed by a newline; the abstract that GetDescription shows is
  // left out.
  RelayElement relay;
  relay.title = "T";
  relay.abstract_list = {"a"};
  EXPECT_EQ("[relay] title:T\n", relay.ToString());

  // A bare base element has no tag either, so its log text is empty.
  EXPECT_EQ("", MessageBaseElement().ToString());
}

// The type decides which list ends the text: group changes for kGroupInfoChanged and
// kGrantAdministrator, member changes for kGroupMemberInfoChanged, and neither for kMemberJoin.
// The lines with the type, the group and the user ids come first in each case.
TEST(MessageElementTextTest, GroupTips) {
  GroupTipsElement tips;
  tips.group_tips_type = GroupTipsType::kGroupInfoChanged;
  tips.group_id = "g";
  tips.group_name = "G";
  tips.group_type = "Public";
  tips.operator_user_id = "op";
  // Each id is followed by a space, so the list prints as "t1 t2 " with a blank at the end.
  tips.target_user_id_list = {"t1", "t2"};
  GroupInfoChangeItem name;
  name.change_type = GroupInfoChangeType::kName;
  name.value = "n";
  // A custom change needs its key as well, so key and value get brackets of their own:
  // "<custom:<k:v>>" next to the plain "<name:n>".
  GroupInfoChangeItem custom;
  custom.change_type = GroupInfoChangeType::kCustom;
  custom.key = "k";
  custom.value = "v";
  tips.group_info_change_list = {name, custom};
  // The online count is printed only when this flag is set. expired_time is not assigned in the
  // test, so the 60 in the expected text is its default.
  tips.has_online_member_count = true;
  tips.online_member_count_info.online_member_count = 5;
  EXPECT_EQ("[group_tips] group_tips_type::group info changed" + kIn13 +
                "group_id:g|group_name:G|group_type:Public" + kIn13 +
                "operator_user_id:op|target_user_id_list:t1 t2 " + kIn13 +
                "group_info_change_list:<name:n><custom:<k:v>>" + kIn13 +
                "online_member_count:5|expired_time:60",
            tips.ToString());

  // Granting and revoking administrators list the profile changes too.
  tips.group_tips_type = GroupTipsType::kGrantAdministrator;
  // online_member_count_info still holds 5 from above; clearing the flag alone has to remove the
  // count from the text.
  tips.has_online_member_count = false;
  tips.group_info_change_list = {name};
  EXPECT_EQ("[group_tips] group_tips_type::grant administrator" + kIn13 +
                "group_id:g|group_name:G|group_type:Public" + kIn13 +
                "operator_user_id:op|target_user_id_list:t1 t2 " + kIn13 +
                "group_info_change_list:<name:n>",
            tips.ToString());

  // A new element with no ids or names: the labels stay in the text with nothing after them.
  GroupTipsElement members;
  members.group_tips_type = GroupTipsType::kGroupMemberInfoChanged;
  GroupMemberInfoChangeItem mute;
  mute.user_id = "u";
  mute.shutup_time = 60;
  members.group_member_info_change_list = {mute};
  // Filled in although the expected text lacks it, to show that this type lists the member changes
  // and ignores the group changes.
  members.group_info_change_list = {name};
  EXPECT_EQ("[group_tips] group_tips_type::group member info changed" + kIn13 +
                "group_id:|group_name:|group_type:" + kIn13 +
                "operator_user_id:|target_user_id_list:" + kIn13 +
                "group_member_info_change_list:<user_id:u|shutup_time:60>",
            members.ToString());

  // The group change is present but not printed, and the text ends after the target ids.
  GroupTipsElement join;
  join.group_tips_type = GroupTipsType::kMemberJoin;
  join.group_info_change_list = {name};
  EXPECT_EQ("[group_tips] group_tips_type::member join" + kIn13 +
                "group_id:|group_name:|group_type:" + kIn13 +
                "operator_user_id:|target_user_id_list:",
            join.ToString());

  join.group_tips_type = static_cast<GroupTipsType>(9);
  // A result of 0 means the text starts with this string; what follows is not compared. The
  // newline right after 9 shows that a type without a name is written as its number and nothing
  // more.
  EXPECT_EQ(0u, join.ToString().find("[group_tips] group_tips_type::9\n"));
}

// Fields such as the reason and the custom info are each printed under their own label. The
// operator's platform is a string here and is printed unchanged, not converted from the Platform
// enumeration.
TEST(MessageElementTextTest, GroupSystem) {
  GroupSystemElement system;
  system.group_system_type = GroupSystemType::kKickedFromGroup;
  system.group_id = "g";
  system.group_name = "G";
  system.operate_reason = "r";
  system.custom_info = "c";
  system.operator_user_id = "op";
  system.operator_platform = "iOS";
  EXPECT_EQ("[group_system] group_system_type:kicked from group" + kIn15 +
                "group_id:g|group_name:G" + kIn15 +
                "operate_reason:r|custom_info:c" + kIn15 +
                "operator_user_id:op" + kIn15 + "operator_platform:iOS",
            system.ToString());
  // No name belongs to 99, so the number itself is expected. Friendship changes differ: they print
  // "unknown" in that situation.
  system.group_system_type = static_cast<GroupSystemType>(99);
  EXPECT_EQ(0u,
            system.ToString().find("[group_system] group_system_type:99\n"));
}

// One element has its lists filled all at once and is printed for one type after another. A case
// therefore fails when its own list is missing and also when the list of another type slips in.
// The three read timestamps are part of each text.
TEST(MessageElementTextTest, FriendshipChangeListsTheListOfItsType) {
  FriendshipChangeElement change;
  change.application_list_read_timestamp = 1;
  change.response_list_read_timestamp = 2;
  change.recommend_list_read_timestamp = 3;
  // The ids a to e differ from list to list, so the output shows which list was used.
  change.friend_add_user_id_list = {"a", "b"};
  change.friend_del_user_id_list = {"c"};
  change.blacklist_add_user_id_list = {"d"};
  change.blacklist_del_user_id_list = {"e"};
  FriendApplication known;
  known.user_id = "x";
  known.application_type = FriendApplicationType::kComeIn;
  // application_type keeps its default, which prints as "unknown"; the entry is still listed.
  FriendApplication unknown;
  unknown.user_id = "y";
  change.friend_application_add_list = {known, unknown};
  change.friend_application_del_list = {known};
  FriendInfoUpdateItem update;
  update.friend_user_id = "f";
  UserInfoItem remark;
  remark.key = "Tag_SNS_IM_Remark";
  // value_type selects the value that is printed: 2 takes value_string, so the item reads
  // "<Tag_SNS_IM_Remark:r>". The Notices test below has a number item with value_type 1.
  remark.value_type = 2;
  remark.value_string = "r";
  update.user_info_item_list = {remark};
  change.friend_update_list = {update};
  change.friend_group_add_list = {"g1"};
  change.friend_group_del_list = {"g2", "g3"};

  // The head ends in a line break and twenty spaces. Types 7 and 15 print no list, so their texts
  // end in exactly that blank indentation.
  const std::string head = kIn20 + "application_list_read_timestamp:1" + kIn20 +
                           "response_list_read_timestamp:2" + kIn20 +
                           "recommend_list_read_timestamp:3" + kIn20;
  const struct {
    // A raw number, because the table also needs 15, which prints as "unknown".
    int32_t type;
    std::string expected;
  } kCases[] = {
      {1, "add to friend list" + head + "friend_add_user_id_list:a b "},
      {2, "delete from friend list" + head + "friend_del_user_id_list:c "},
      {3, "add application for friend list" + head +
              "friend_application_add_list:<user_id:x|application_type:come "
              "in><user_id:y|application_type:unknown>"},
      {4, "delete application for friend list" + head +
              "friend_application_del_list:<user_id:x|application_type:come "
              "in>"},
      {5, "add to black list" + head + "blacklist_add_user_id_list:d "},
      {6, "delete from black list" + head + "blacklist_del_user_id_list:e "},
      {7, "read application for friend list" + head},
      {8, "friend data update" + head +
              "friend_update_list:<friend_user_id:f|user_info_item_list:"
              "<Tag_SNS_IM_Remark:r>>"},
      {15, "unknown" + head},
      {16, "add to friend group list" + head + "friend_group_add_list:g1 "},
      {17,
       "delete from friend group list" + head + "friend_group_del_list:g2 g3 "},
  };
  for (const auto& c : kCases) {
    // Only the type changes between rounds; the lists stay as they are, so the output depends on
    // the type alone.
    change.friendship_change_type = static_cast<FriendshipChangeType>(c.type);
    EXPECT_EQ("[friendship_change] friendship_change_type:" + c.expected,
              change.ToString())
        << c.type;
  }
}

TEST(MessageElementTextTest, Notices) {
  FriendInfoChangeElement friend_change;
  friend_change.friend_user_id = "f";
  UserInfoItem nick;
  nick.key = "Tag_Profile_IM_Nick";
  nick.value_type = 2;
  nick.value_string = "n";
  // With value_type 1 the item prints value_number, here "<k:1>".
  UserInfoItem number;
  number.key = "k";
  number.value_type = 1;
  number.value_number = 1;
  friend_change.user_info_item_list = {nick, number};
  EXPECT_EQ("[friendinfo_change] friend_user_id:f" + kIn20 +
                "user_info_item_list:<Tag_Profile_IM_Nick:n><k:1>",
            friend_change.ToString());

  ConversationSystemElement conversations;
  ConversationItem c2c;
  // Type 1 prints as "c2c" with the user id and the tiny id, while type 2 prints as "group" with
  // the group id only.
  c2c.conversation_type = 1;
  c2c.user_id = "u";
  c2c.tiny_id = 5;
  ConversationItem group;
  group.conversation_type = 2;
  group.group_id = "g";
  // conversation_type is left at its default and the item comes out in the group form. Group is
  // thus the fallback, not a form reserved for type 2.
  ConversationItem other;
  other.group_id = "h";
  conversations.conversation_list = {c2c, group, other};
  EXPECT_EQ(
      "[converstaion_system] conversation_list_description:"
      "<conversation_type:c2c|user_id:u, tiny_id:5>"
      "<conversation_type:group|group_id:g>"
      "<conversation_type:group|group_id:h>",
      conversations.ToString());

  GroupAtElement at;
  at.group_id = "g";
  at.at_from_tiny_id = 8;
  at.at_message_sequence = 9;
  // Each entry is followed by a space, so the text ends in "at all " with a blank.
  at.at_type = {GroupAtType::kAtMe, GroupAtType::kAtAll};
  EXPECT_EQ("[group_at] group_id:g" + kIn11 + "at_from_tiny_id:8" + kIn11 +
                "at_message_sequence:9" + kIn11 + "at_type:at me at all ",
            at.ToString());

  UserReceiveMessageOptionElement option;
  // Both sets are given in descending order and expected in ascending order, which makes the log
  // text independent of the order of insertion.
  option.tiny_id_set = {2, 1};
  option.user_id_set = {"b", "a"};
  option.receive_option = UserMessageReceiveOption::kNotReceive;
  EXPECT_EQ("[message_receive] tinyid_description:1 2 " + kIn18 +
                "userid_description:a b " + kIn18 +
                "receive_option:not receive\n",
            option.ToString());
}

// Copying an element must carry over the base's element_type and the nested user data, and must
// give the copy containers of its own. Clearing the lists of the copy would otherwise empty the
// source too.
TEST(MessageElementTest, CopiesAreIndependent) {
  GroupTipsElement tips;
  tips.group_tips_type = GroupTipsType::kMemberKicked;
  tips.operator_user_info.nick_name = "op";
  // This entry sits inside the member info inside the element, so it checks that the copy goes
  // deeper than the element's direct members.
  tips.operator_member_info.custom_info = {{"k", "v"}};
  // The two members are default ones; only their number matters for the check at the end.
  tips.target_member_info_list.resize(2);
  GroupTipsElement copy(tips);
  copy.operator_member_info.custom_info.clear();
  copy.target_member_info_list.clear();
  EXPECT_EQ(ElementType::kGroupTips, copy.element_type);
  EXPECT_EQ(GroupTipsType::kMemberKicked, copy.group_tips_type);
  EXPECT_EQ("op", copy.operator_user_info.nick_name);
  EXPECT_EQ(1u, tips.operator_member_info.custom_info.size());
  EXPECT_EQ(2u, tips.target_member_info_list.size());
}

}  // namespace
}  // namespace im
