/*
 * Gives message elements their behaviour: construction, copying, and two kinds of text. Each
 * element constructor stamps `element_type`, which is how a holder of a base pointer learns the
 * real class. `GetDescription` and `ToString` are const and cache nothing, so each call rebuilds
 * its text from the current public fields. Log texts are put together from enum names supplied by
 * `log_text`, numbers formatted with `FormatString`, and lists joined by the local helpers at the
 * top. Copying is memberwise except in `RelayElement`, which owns nested messages and has to clone
 * them.
 */
#include "core/include/im_message_element.h"

#include "core/include/im_log_text.h"
#include "core/include/im_message.h"

namespace im {

using log_text::FormatString;

namespace {

// Continuation lines of the element log texts.
std::string Indent(size_t blanks) {
  // The newline comes first, so one call both ends the current line and starts the next: Indent(8)
  // is a newline and eight blanks. Callers pass the width of their own "[tag] " prefix, which
  // lines the later fields up under the first one.
  return "\n" + std::string(blanks, ' ');
}

// Strings and numbers are listed each followed by one blank.
std::string JoinWithBlanks(const std::vector<std::string>& items) {
  // The last item gets its blank too: "a" and "b" give "a b " with a trailing blank. An empty list
  // gives an empty string, so the caller's label then stands with nothing after it.
  std::string text;
  for (const std::string& item : items)
    text += item + " ";
  return text;
}

// A template so that a std::set of ids works as well as a vector; a set comes out in ascending
// order. Items are converted to uint64_t before printing, so a negative number would show as a
// huge positive one.
template <typename Container>
std::string JoinNumbersWithBlanks(const Container& numbers) {
  std::string text;
  for (uint64_t number : numbers)
    text += std::to_string(number) + " ";
  return text;
}

// Download addresses are listed each followed by a newline.
std::string JoinUrls(const std::vector<std::string>& urls) {
  // The first address shares the line of the caller's label, and later ones start at column zero.
  // Because the result ends in a newline when it isn't empty, whatever a caller appends already
  // begins on a fresh line.
  std::string text;
  for (const std::string& url : urls)
    text += url + "\n";
  return text;
}

// Works for item types that share no base class, since `ToString` is looked up on the concrete
// type; it must be callable on a const item. Nothing separates the entries: two items give
// "<first><second>".
template <typename Item>
std::string JoinInAngleBrackets(const std::vector<Item>& items) {
  std::string text;
  for (const Item& item : items)
    text += "<" + item.ToString() + ">";
  return text;
}

}  // namespace

// Traced on "/tmp/a.jpg": the last "/" is at index 4, so the result is the text from index 5,
// "a.jpg". A bare "a.jpg" gives empty text, so callers can't count on getting the name back when
// there is no directory part.
std::string GetFileName(const std::string& path) {
  if (path.empty())
    return std::string();
  size_t separator = path.rfind('/');
  // The backslash is tried only when there is no "/" at all. In "dir/a\b.txt" the slash wins and
  // the result is "a\b.txt", while "C:\dir\b.txt" gives "b.txt".
  if (separator == std::string::npos)
    separator = path.rfind('\\');
  if (separator == std::string::npos)
    return std::string();
  // A path that ends in its separator gives empty text: for "/tmp/" this asks for the text from
  // index 5, which equals the length, and `substr` accepts that position.
  return path.substr(separator + 1);
}

// MessageBaseElement ---------------------------------------------------------

MessageBaseElement::MessageBaseElement() = default;
// Copying carries `element_type` along. Derived copies rely on this, because a copy constructor
// doesn't run the default constructor that stamps the type.
MessageBaseElement::MessageBaseElement(const MessageBaseElement& other) =
    default;
MessageBaseElement& MessageBaseElement::operator=(
    const MessageBaseElement& other) = default;
MessageBaseElement::~MessageBaseElement() = default;

// Elements without searchable text inherit this version, for example `FaceElement`,
// `GroupTipsElement` and `GroupAtElement`. A caller can therefore ask any element for its
// description and has to accept an empty answer.
std::string MessageBaseElement::GetDescription() const {
  return std::string();
}

std::string MessageBaseElement::ToString() const {
  return std::string();
}

// TextElement ----------------------------------------------------------------

TextElement::TextElement() {
  // The base part has already set the field to its zero value by now. A derived class can't name a
  // base member in its own initializer list, so the type is assigned in the body, here and in the
  // other element constructors.
  element_type = ElementType::kText;
}
TextElement::TextElement(const TextElement& other) = default;
TextElement& TextElement::operator=(const TextElement& other) = default;
TextElement::~TextElement() = default;

std::string TextElement::GetDescription() const {
  return content;
}

std::string TextElement::ToString() const {
  // Logs the length and not the text itself. The size counts bytes: in UTF-8 the single letter "é"
  // adds 2.
  return FormatString("[text] content size:%zu", content.size());
}

// CustomElement --------------------------------------------------------------

CustomElement::CustomElement() {
  element_type = ElementType::kCustom;
}
CustomElement::CustomElement(const CustomElement& other) = default;
CustomElement& CustomElement::operator=(const CustomElement& other) = default;
CustomElement::~CustomElement() = default;

std::string CustomElement::GetDescription() const {
  // The payload in `data` is opaque bytes, so search relies on the separate description; when that
  // is empty, the element has no searchable text.
  return description;
}

std::string CustomElement::ToString() const {
  // Sizes stand in for the contents of both fields. `extension` and `extra_data` don't appear in
  // the log text at all.
  return FormatString("[custom] data size:%zu|description size:%zu",
                      data.size(), description.size());
}

// ImageElement ---------------------------------------------------------------

ImageElement::ImageElement() {
  element_type = ElementType::kImage;
}
ImageElement::ImageElement(const ImageElement& other) = default;
ImageElement& ImageElement::operator=(const ImageElement& other) = default;
ImageElement::~ImageElement() = default;

std::string ImageElement::GetDescription() const {
  // Uses the local path of the original, the one path field this class has. An image known just by
  // its uuid or address therefore has an empty description.
  return GetFileName(origin_image_file_path);
}

std::string ImageElement::ToString() const {
  // Eight is the width of "[image] ", so the continuation lines start under "format:".
  const std::string in = Indent(8);
  // Two small formatters keep the long chain below readable: bytes(2048) gives "2048 bytes" and
  // number(640) gives "640".
  auto bytes = [](int32_t size) { return FormatString("%d bytes", size); };
  auto number = [](int32_t value) { return std::to_string(value); };
  return "[image] format:" + log_text::ConvertImageFormat(format) + in +
         "compress_type:" + log_text::ConvertImageCompressType(compress_type) +
         in + "origin_image_uuid:" + origin_image_uuid + in +
         "origin_image_url:" + origin_image_url + in +
         "origin_image_file_path:" + origin_image_file_path + in +
         "origin_image_file_size:" + bytes(origin_image_file_size) + in +
         "origin_image_width:" + number(origin_image_width) + in +
         "origin_image_height:" + number(origin_image_height) + in +
         "thumb_image_uuid:" + thumb_image_uuid + in +
         "thumb_image_url:" + thumb_image_url + in +
         "thumb_image_file_size:" + bytes(thumb_image_file_size) + in +
         "thumb_image_width:" + number(thumb_image_width) + in +
         "thumb_image_height:" + number(thumb_image_height) + in +
         "large_image_uuid:" + large_image_uuid + in +
         "large_image_url:" + large_image_url + in +
         "large_image_file_size:" + bytes(large_image_file_size) + in +
         "large_image_width:" + number(large_image_width) + in +
         "large_image_height:" + number(large_image_height);
}

// SoundElement ---------------------------------------------------------------

SoundElement::SoundElement() {
  element_type = ElementType::kSound;
}
SoundElement::SoundElement(const SoundElement& other) = default;
SoundElement& SoundElement::operator=(const SoundElement& other) = default;
SoundElement::~SoundElement() = default;

std::string SoundElement::GetDescription() const {
  // Built from the local path alone, so a sound that has no path yet gives empty text.
  return GetFileName(file_path);
}

std::string SoundElement::ToString() const {
  const std::string in = Indent(8);
  // The address list goes last because it brings its own newlines: with addresses the text ends in
  // a newline, without them it ends right after the label. In "%ds" the "s" is a literal suffix,
  // so a duration of 12 prints as "12s".
  return "[sound] uuid:" + uuid + in + "file_path:" + file_path + in +
         FormatString("file_size:%d bytes", file_size) + in +
         FormatString("duration:%ds", duration) + in +
         "business_id:" + log_text::ConvertBusinessID(business_id) + in +
         "download_flag:" + log_text::ConvertDownloadFlag(download_flag) + in +
         "sound_download_url:" + JoinUrls(sound_download_url);
}

// VideoElement ---------------------------------------------------------------

VideoElement::VideoElement() {
  element_type = ElementType::kVideo;
}
VideoElement::VideoElement(const VideoElement& other) = default;
VideoElement& VideoElement::operator=(const VideoElement& other) = default;
VideoElement::~VideoElement() = default;

std::string VideoElement::GetDescription() const {
  // Takes the name of the video file; the snapshot's path plays no part in search.
  return GetFileName(video_file_path);
}

std::string VideoElement::ToString() const {
  // After the video's addresses the code appends eight plain blanks instead of `in`, because each
  // address already ends its line and `in` would add an empty one. With one address,
  // "business_id:" therefore starts the next line, aligned with the other fields. With none, it
  // follows the "video_download_url:" label after eight blanks on the same line.
  const std::string in = Indent(8);
  // The business id follows the video's address list on the same line.
  return "[video] video_uuid:" + video_uuid + in + "video_type:" + video_type +
         in + "video_file_path:" + video_file_path + in +
         FormatString("video_file_size:%d bytes", video_file_size) + in +
         FormatString("video_duration:%ds", video_duration) + in +
         "video_download_flag:" +
         log_text::ConvertDownloadFlag(video_download_flag) + in +
         "video_download_url:" + JoinUrls(video_download_url) +
         std::string(8, ' ') +
         "business_id:" + log_text::ConvertBusinessID(business_id) + in +
         "snapshot_uuid:" + snapshot_uuid + in +
         "snapshot_type:" + snapshot_type + in +
         "snapshot_file_path:" + snapshot_file_path + in +
         FormatString("snapshot_file_size:%d bytes", snapshot_file_size) + in +
         FormatString("snapshot_width:%d", snapshot_width) + in +
         FormatString("snapshot_height:%d", snapshot_height) + in +
         "snapshot_download_flag:" +
         log_text::ConvertDownloadFlag(snapshot_download_flag) + in +
         "snapshot_download_url:" + JoinUrls(snapshot_download_url);
}

// FileElement ----------------------------------------------------------------

FileElement::FileElement() {
  element_type = ElementType::kFile;
}
FileElement::FileElement(const FileElement& other) = default;
FileElement& FileElement::operator=(const FileElement& other) = default;
FileElement::~FileElement() = default;

std::string FileElement::GetDescription() const {
  // The name shown to users wins, even when it differs from the file on disk: "report.pdf" stored
  // at "/tmp/x1" is described as "report.pdf". With no name set, the path gives "x1".
  return file_name.empty() ? GetFileName(file_path) : file_name;
}

std::string FileElement::ToString() const {
  // One blank fewer than for images, since "[file] " is seven characters wide.
  const std::string in = Indent(7);
  return "[file] file_uuid:" + file_uuid + in + "file_name:" + file_name + in +
         "file_path:" + file_path + in +
         FormatString("file_size:%d bytes", file_size) + in +
         "business_id:" + log_text::ConvertBusinessID(business_id) + in +
         "download_flag:" + log_text::ConvertDownloadFlag(download_flag) + in +
         "file_download_url:" + JoinUrls(file_download_url);
}

// LocationElement ------------------------------------------------------------

LocationElement::LocationElement() {
  element_type = ElementType::kLocation;
}
LocationElement::LocationElement(const LocationElement& other) = default;
LocationElement& LocationElement::operator=(const LocationElement& other) =
    default;
LocationElement::~LocationElement() = default;

std::string LocationElement::GetDescription() const {
  // Coordinates are part of the searchable text, latitude first. "%f" prints six decimals, so
  // latitude 39.9, longitude 116.4 and description "Park" give "39.900000 116.400000 Park".
  return FormatString("%f %f %s", latitude, longitude, description.c_str());
}

std::string LocationElement::ToString() const {
  const std::string in = Indent(11);
  return FormatString("[location] latitude:%f", latitude) + in +
         FormatString("longitude:%f", longitude) + in +
         "description:" + description;
}

// FaceElement ----------------------------------------------------------------

FaceElement::FaceElement() {
  element_type = ElementType::kFace;
}
FaceElement::FaceElement(const FaceElement& other) = default;
FaceElement& FaceElement::operator=(const FaceElement& other) = default;
FaceElement::~FaceElement() = default;

std::string FaceElement::ToString() const {
  // Fits on one line, with "|" between the fields: index 5 and data "smile" give "[face]
  // index:5|data:smile".
  return FormatString("[face] index:%d|data:%s", index, data.c_str());
}

// RelayElement ---------------------------------------------------------------

RelayElement::RelayElement() {
  element_type = ElementType::kRelay;
}

// Written by hand because `message_list` holds unique_ptrs, which can't be copied memberwise. A
// field added to the class must also be added here and in the assignment below, or copies will
// silently hold its default. Passing `other` to the base matters as well: without it the copy
// would lose its `element_type`.
RelayElement::RelayElement(const RelayElement& other)
    : MessageBaseElement(other),
      title(other.title),
      compatible_text(other.compatible_text),
      abstract_list(other.abstract_list),
      relay_pb_key(other.relay_pb_key),
      relay_json_key(other.relay_json_key),
      relay_buffer(other.relay_buffer),
      message_number(other.message_number),
      layer_over_limit(other.layer_over_limit) {
  // Cloning gives the copy its own messages, so changing or destroying either element leaves the
  // other's list alone. Null entries are kept as null: a list of a message, a null and a message
  // copies to three entries with the null still in the middle, so indexes match the source.
  message_list.reserve(other.message_list.size());
  for (const std::unique_ptr<Message>& message : other.message_list)
    message_list.push_back(message ? message->Clone() : nullptr);
}

RelayElement& RelayElement::operator=(const RelayElement& other) {
  // Self-assignment would still come out right without this test, but it would clone the whole
  // message list for nothing.
  if (this != &other) {
    // All cloning happens in this temporary before any member changes, so an exception during the
    // copy leaves this element as it was. It also allows `other` to live inside one of this
    // element's own nested messages: those are destroyed when `message_list` is replaced, and by
    // then `other` is no longer read.
    RelayElement copy(other);
    // A hand-written assignment doesn't assign the base part by itself; this call carries
    // `element_type` over.
    MessageBaseElement::operator=(copy);
    title = std::move(copy.title);
    compatible_text = std::move(copy.compatible_text);
    abstract_list = std::move(copy.abstract_list);
    relay_pb_key = std::move(copy.relay_pb_key);
    relay_json_key = std::move(copy.relay_json_key);
    relay_buffer = std::move(copy.relay_buffer);
    message_number = copy.message_number;
    // Hands over the clones and destroys the messages held before, so pointers into the old list
    // become invalid.
    message_list = std::move(copy.message_list);
    layer_over_limit = copy.layer_over_limit;
  }
  return *this;
}

// Defaulted here and not in the header, because destroying a unique_ptr needs the full `Message`
// type, and the header merely declares it.
RelayElement::~RelayElement() = default;

std::string RelayElement::GetDescription() const {
  // Joins the title and the abstract lines with blanks: title "Chat" with "A: hi" and "B: yo"
  // gives "Chat A: hi B: yo". The nested messages themselves aren't read, so text that appears in
  // them alone can't be found through this element.
  std::string description = title;
  for (const std::string& abstract : abstract_list)
    description += " " + abstract;
  return description;
}

std::string RelayElement::ToString() const {
  // Names the title alone, so the log text stays one line however many messages are nested. It
  // brings its own newline at the end.
  return "[relay] title:" + title + "\n";
}

// GroupTipsElement -----------------------------------------------------------

GroupTipsElement::GroupTipsElement() {
  element_type = ElementType::kGroupTips;
}
GroupTipsElement::GroupTipsElement(const GroupTipsElement& other) = default;
GroupTipsElement& GroupTipsElement::operator=(const GroupTipsElement& other) =
    default;
GroupTipsElement::~GroupTipsElement() = default;

std::string GroupTipsElement::ToString() const {
  const std::string in = Indent(13);
  // These fields are written for every kind of notice; the kind then decides which change list, if
  // any, follows. The target list ends in a blank unless it is empty.
  std::string text =
      "[group_tips] group_tips_type::" +
      log_text::ConvertGroupTipsType(group_tips_type) + in +
      "group_id:" + group_id + "|group_name:" + group_name +
      "|group_type:" + group_type + in +
      "operator_user_id:" + operator_user_id +
      "|target_user_id_list:" + JoinWithBlanks(target_user_id_list);
  switch (group_tips_type) {
    // Granting or revoking an administrator reports its details through the group's change list,
    // not through the member one.
    case GroupTipsType::kGrantAdministrator:
    case GroupTipsType::kRevokeAdministrator:
    case GroupTipsType::kGroupInfoChanged:
      text += in + "group_info_change_list:" +
              JoinInAngleBrackets(group_info_change_list);
      break;
    case GroupTipsType::kGroupMemberInfoChanged:
      text += in + "group_member_info_change_list:" +
              JoinInAngleBrackets(group_member_info_change_list);
      break;
    // Other kinds add no change list, even if one of the two lists holds entries.
    default:
      break;
  }
  // Depends on the flag and not on the kind of notice, so the count can follow any of the cases
  // above. Without the flag, `online_member_count_info` stays out of the log.
  if (has_online_member_count)
    text += in + online_member_count_info.ToString();
  return text;
}

// GroupSystemElement ---------------------------------------------------------

GroupSystemElement::GroupSystemElement() {
  element_type = ElementType::kGroupSystem;
}
GroupSystemElement::GroupSystemElement(const GroupSystemElement& other) =
    default;
GroupSystemElement& GroupSystemElement::operator=(
    const GroupSystemElement& other) = default;
GroupSystemElement::~GroupSystemElement() = default;

std::string GroupSystemElement::ToString() const {
  const std::string in = Indent(15);
  // Uses the same layout for every kind of notice. The operator appears by user id and platform;
  // the tiny id and the two operator info records are left out.
  return "[group_system] group_system_type:" +
         log_text::ConvertGroupSystemType(group_system_type) + in +
         "group_id:" + group_id + "|group_name:" + group_name + in +
         "operate_reason:" + operate_reason + "|custom_info:" + custom_info +
         in + "operator_user_id:" + operator_user_id + in +
         "operator_platform:" + operator_platform;
}

// FriendInfoUpdateItem -------------------------------------------------------

FriendInfoUpdateItem::FriendInfoUpdateItem() = default;
FriendInfoUpdateItem::FriendInfoUpdateItem(const FriendInfoUpdateItem& other) =
    default;
FriendInfoUpdateItem& FriendInfoUpdateItem::operator=(
    const FriendInfoUpdateItem& other) = default;
FriendInfoUpdateItem::~FriendInfoUpdateItem() = default;

std::string FriendInfoUpdateItem::ToString() const {
  // Has no "[tag] " prefix because items are shown inside a list. A friend "bob" with two changes
  // reads "friend_user_id:bob|user_info_item_list:<..><..>", and the change notice wraps that
  // whole text in one more pair of brackets.
  return "friend_user_id:" + friend_user_id +
         "|user_info_item_list:" + JoinInAngleBrackets(user_info_item_list);
}

// FriendshipChangeElement ----------------------------------------------------

FriendshipChangeElement::FriendshipChangeElement() {
  element_type = ElementType::kFriendshipChange;
}
FriendshipChangeElement::FriendshipChangeElement(
    const FriendshipChangeElement& other) = default;
FriendshipChangeElement& FriendshipChangeElement::operator=(
    const FriendshipChangeElement& other) = default;
FriendshipChangeElement::~FriendshipChangeElement() = default;

std::string FriendshipChangeElement::ToString() const {
  // Cuts each application down to who and which type, as in "<user_id:bob|application_type:..>".
  // The brackets match the style of the other lists, but the remaining fields of the application
  // are not shown.
  auto applications = [](const std::vector<FriendApplication>& list) {
    std::string text;
    for (const FriendApplication& application : list) {
      text +=
          "<user_id:" + application.user_id + "|application_type:" +
          log_text::ConvertFriendApplicationType(application.application_type) +
          ">";
    }
    return text;
  };

  // Holds the one list that belongs to the change type. Lists filled for another type are not
  // logged, so a new type needs its own case here before its data shows up.
  std::string list;
  switch (friendship_change_type) {
    case FriendshipChangeType::kAddToFriendList:
      list =
          "friend_add_user_id_list:" + JoinWithBlanks(friend_add_user_id_list);
      break;
    case FriendshipChangeType::kDeleteFromFriendList:
      list =
          "friend_del_user_id_list:" + JoinWithBlanks(friend_del_user_id_list);
      break;
    case FriendshipChangeType::kAddApplication:
      list = "friend_application_add_list:" +
             applications(friend_application_add_list);
      break;
    case FriendshipChangeType::kDeleteApplication:
      list = "friend_application_del_list:" +
             applications(friend_application_del_list);
      break;
    case FriendshipChangeType::kAddToBlackList:
      list = "blacklist_add_user_id_list:" +
             JoinWithBlanks(blacklist_add_user_id_list);
      break;
    case FriendshipChangeType::kDeleteFromBlackList:
      list = "blacklist_del_user_id_list:" +
             JoinWithBlanks(blacklist_del_user_id_list);
      break;
    case FriendshipChangeType::kFriendDataUpdate:
      list = "friend_update_list:" + JoinInAngleBrackets(friend_update_list);
      break;
    case FriendshipChangeType::kAddToFriendGroupList:
      list = "friend_group_add_list:" + JoinWithBlanks(friend_group_add_list);
      break;
    case FriendshipChangeType::kDeleteFromFriendGroupList:
      list = "friend_group_del_list:" + JoinWithBlanks(friend_group_del_list);
      break;
    // An unlisted type leaves `list` empty, and the text then ends with an indented but otherwise
    // blank line.
    default:
      break;
  }

  const std::string in = Indent(20);
  // "%llu" expects unsigned long long, while uint64_t is plain unsigned long on some platforms.
  // The casts make the argument match the format everywhere, as variadic arguments aren't
  // converted for the callee. The three read times are written for every change type.
  return "[friendship_change] friendship_change_type:" +
         log_text::ConvertFriendshipChangeType(friendship_change_type) + in +
         FormatString(
             "application_list_read_timestamp:%llu",
             static_cast<unsigned long long>(application_list_read_timestamp)) +
         in +
         FormatString(
             "response_list_read_timestamp:%llu",
             static_cast<unsigned long long>(response_list_read_timestamp)) +
         in +
         FormatString(
             "recommend_list_read_timestamp:%llu",
             static_cast<unsigned long long>(recommend_list_read_timestamp)) +
         in + list;
}

// FriendInfoChangeElement ----------------------------------------------------

FriendInfoChangeElement::FriendInfoChangeElement() {
  element_type = ElementType::kFriendInfoChange;
}
FriendInfoChangeElement::FriendInfoChangeElement(
    const FriendInfoChangeElement& other) = default;
FriendInfoChangeElement& FriendInfoChangeElement::operator=(
    const FriendInfoChangeElement& other) = default;
FriendInfoChangeElement::~FriendInfoChangeElement() = default;

std::string FriendInfoChangeElement::ToString() const {
  // Twenty blanks match the width of "[friendinfo_change] ". This notice covers a single friend,
  // so the changed items stand directly in it without a wrapping record.
  return "[friendinfo_change] friend_user_id:" + friend_user_id + Indent(20) +
         "user_info_item_list:" + JoinInAngleBrackets(user_info_item_list);
}

// ConversationItem -----------------------------------------------------------

ConversationItem::ConversationItem() = default;
ConversationItem::ConversationItem(const ConversationItem& other) = default;
ConversationItem& ConversationItem::operator=(const ConversationItem& other) =
    default;
ConversationItem::~ConversationItem() = default;

std::string ConversationItem::ToString() const {
  // The field is a plain int32_t, hence the cast of the enum before comparing. Every value other
  // than kC2C takes the group form below, where the user id and tiny id are not shown.
  if (conversation_type == static_cast<int32_t>(ConversationType::kC2C)) {
    return FormatString("conversation_type:c2c|user_id:%s, tiny_id:%llu",
                        user_id.c_str(),
                        static_cast<unsigned long long>(tiny_id));
  }
  return FormatString("conversation_type:group|group_id:%s", group_id.c_str());
}

// ConversationSystemElement --------------------------------------------------

ConversationSystemElement::ConversationSystemElement() {
  element_type = ElementType::kConversationSystem;
}
ConversationSystemElement::ConversationSystemElement(
    const ConversationSystemElement& other) = default;
ConversationSystemElement& ConversationSystemElement::operator=(
    const ConversationSystemElement& other) = default;
ConversationSystemElement::~ConversationSystemElement() = default;

std::string ConversationSystemElement::ToString() const {
  // Conversations run together in brackets, such as "<conversation_type:group|group_id:g1>"
  // followed directly by the next one. `conversation_system_type` is not part of the text.
  return "[converstaion_system] conversation_list_description:" +
         JoinInAngleBrackets(conversation_list);
}

// GroupAtElement -------------------------------------------------------------

GroupAtElement::GroupAtElement() {
  element_type = ElementType::kGroupAt;
}
GroupAtElement::GroupAtElement(const GroupAtElement& other) = default;
GroupAtElement& GroupAtElement::operator=(const GroupAtElement& other) =
    default;
GroupAtElement::~GroupAtElement() = default;

std::string GroupAtElement::ToString() const {
  // One notice can carry several mention types. They are turned into names one by one, since the
  // string joiner takes ready strings and not enum values, and each name is followed by a blank.
  std::string at_types;
  for (GroupAtType type : at_type)
    at_types += log_text::ConvertGroupAtType(type) + " ";
  const std::string in = Indent(11);
  return "[group_at] group_id:" + group_id + in +
         FormatString("at_from_tiny_id:%llu",
                      static_cast<unsigned long long>(at_from_tiny_id)) +
         in + FormatString("at_message_sequence:%u", at_message_sequence) + in +
         "at_type:" + at_types;
}

// UserReceiveMessageOptionElement --------------------------------------------

UserReceiveMessageOptionElement::UserReceiveMessageOptionElement() {
  element_type = ElementType::kUserReceiveMessageOption;
}
UserReceiveMessageOptionElement::UserReceiveMessageOptionElement(
    const UserReceiveMessageOptionElement& other) = default;
UserReceiveMessageOptionElement& UserReceiveMessageOptionElement::operator=(
    const UserReceiveMessageOptionElement& other) = default;
UserReceiveMessageOptionElement::~UserReceiveMessageOptionElement() = default;

std::string UserReceiveMessageOptionElement::ToString() const {
  // Joined in place because the string helper takes a vector and this is a std::set. The set's
  // order makes the output sorted, so equal sets give equal log texts.
  std::string user_ids;
  for (const std::string& user_id : user_id_set)
    user_ids += user_id + " ";
  const std::string in = Indent(18);
  // Both id lists may be empty, which leaves their labels bare. The text closes with its own
  // newline, unlike that of most other elements.
  return "[message_receive] tinyid_description:" +
         JoinNumbersWithBlanks(tiny_id_set) + in +
         "userid_description:" + user_ids + in + "receive_option:" +
         log_text::ConvertUserMessageReceiveOptionString(receive_option) + "\n";
}

}  // namespace im
