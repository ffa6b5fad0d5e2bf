/*
 * Defines the data carriers for message content and notices, with public fields that callers fill
 * and read directly. Nothing here checks one field against another, so keeping `element_type`, the
 * flags and the lists consistent is up to the code that fills them. A constructor sets the type,
 * the caller fills the fields, and the const virtual methods then derive search and log text from
 * them. `FriendInfoUpdateItem` and `ConversationItem` stand outside the element hierarchy and
 * serve as list entries of two notices.
 */
#ifndef CORE_INCLUDE_IM_MESSAGE_ELEMENT_H_
#define CORE_INCLUDE_IM_MESSAGE_ELEMENT_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/include/im_def.h"
#include "core/include/im_group.h"
#include "core/include/im_relationship.h"

// The elements a message carries: the content a user sends and the notices
// the service pushes inside messages. Each element is a class derived from
// `MessageBaseElement`, owned through a base pointer and told apart by its
// `element_type`.

namespace im {

// A declaration is enough because `RelayElement` holds messages through unique_ptr. Code that
// destroys or clones them needs the full type, so those members are defined in the source file.
class Message;

// The file name of a path: the part after the last "/", else the part after
// the last "\"; empty when the path holds neither separator.
std::string GetFileName(const std::string& path);

// Can be created by itself, as none of its methods is pure virtual. Copying through a base
// reference keeps just the base part, so code that copies an element must first pick the derived
// class from `element_type`.
class MessageBaseElement {
 public:
  MessageBaseElement();
  // Copy operations are declared and move operations are not, here and in the derived classes.
  // Moving an element therefore compiles but makes a copy.
  MessageBaseElement(const MessageBaseElement& other);
  MessageBaseElement& operator=(const MessageBaseElement& other);
  // Must stay virtual: elements are deleted through base pointers, and the strings and lists of
  // the derived class have to be released too.
  virtual ~MessageBaseElement();

  // The searchable text of the element (empty for the base).
  virtual std::string GetDescription() const;
  // The log text of the element (empty for the base).
  virtual std::string ToString() const;

  // Starts at the zero value and is overwritten by each derived constructor. It is a public field,
  // so code that changes it later must keep it matched to the real class, or a cast based on it
  // would be wrong.
  ElementType element_type = ElementType{};
};

// Text is searchable in full, while the log text shows nothing but its size.
class TextElement : public MessageBaseElement {
 public:
  TextElement();
  TextElement(const TextElement& other);
  TextElement& operator=(const TextElement& other);
  ~TextElement() override;

  std::string GetDescription() const override;
  std::string ToString() const override;

  std::string content;
};

class CustomElement : public MessageBaseElement {
 public:
  CustomElement();
  CustomElement(const CustomElement& other);
  CustomElement& operator=(const CustomElement& other);
  ~CustomElement() override;

  std::string GetDescription() const override;
  std::string ToString() const override;

  std::string data;  // The application's payload (bytes).
  // What search sees of this element; the payload is never returned as description.
  std::string description;
  std::string extension;
  std::string extra_data;  // Carried on the wire and in storage (bytes).
};

// Describes one picture in three sizes: the original, a thumbnail and a large version. Each has
// its own uuid, address, byte size and dimensions, and the original alone also has a local path.
class ImageElement : public MessageBaseElement {
 public:
  ImageElement();
  ImageElement(const ImageElement& other);
  ImageElement& operator=(const ImageElement& other);
  ~ImageElement() override;

  std::string GetDescription() const override;
  std::string ToString() const override;

  // Holds the enum's zero value until it is set, whereas `compress_type` below names its starting
  // value outright.
  ImageFormat format = ImageFormat{};
  ImageCompressType compress_type = ImageCompressType::kOrigin;
  std::string origin_image_uuid;
  std::string origin_image_url;
  // The description is the file name taken from this path, so it is empty while the path is.
  std::string origin_image_file_path;
  int32_t origin_image_file_size = 0;
  int32_t origin_image_width = 0;
  int32_t origin_image_height = 0;
  std::string thumb_image_uuid;
  std::string thumb_image_url;
  int32_t thumb_image_file_size = 0;
  int32_t thumb_image_width = 0;
  int32_t thumb_image_height = 0;
  std::string large_image_uuid;
  std::string large_image_url;
  int32_t large_image_file_size = 0;
  int32_t large_image_width = 0;
  int32_t large_image_height = 0;
};

class SoundElement : public MessageBaseElement {
 public:
  SoundElement();
  SoundElement(const SoundElement& other);
  SoundElement& operator=(const SoundElement& other);
  ~SoundElement() override;

  std::string GetDescription() const override;
  std::string ToString() const override;

  std::string uuid;
  std::string file_path;
  int32_t file_size = 0;
  int32_t duration = 0;  // Seconds.
  BusinessID business_id = BusinessID::kDefault;
  DownloadFlag download_flag = DownloadFlag::kDirectDownload;
  // Logged one address per line, in the order of the vector.
  std::vector<std::string> sound_download_url;
};

// Covers two files, the video and its snapshot image. Each has its own uuid, type, path, size,
// download flag and address list, while a single `business_id` serves both.
class VideoElement : public MessageBaseElement {
 public:
  VideoElement();
  VideoElement(const VideoElement& other);
  VideoElement& operator=(const VideoElement& other);
  ~VideoElement() override;

  std::string GetDescription() const override;
  std::string ToString() const override;

  std::string video_uuid;
  std::string video_type;
  // Source of the searchable name; `snapshot_file_path` is logged but not searched.
  std::string video_file_path;
  int32_t video_file_size = 0;
  int32_t video_duration = 0;  // Seconds.
  DownloadFlag video_download_flag = DownloadFlag::kDirectDownload;
  std::vector<std::string> video_download_url;
  std::string snapshot_uuid;
  std::string snapshot_type;
  std::string snapshot_file_path;
  int32_t snapshot_file_size = 0;
  int32_t snapshot_width = 0;
  int32_t snapshot_height = 0;
  DownloadFlag snapshot_download_flag = DownloadFlag::kDirectDownload;
  std::vector<std::string> snapshot_download_url;
  BusinessID business_id = BusinessID::kDefault;
};

class FileElement : public MessageBaseElement {
 public:
  FileElement();
  FileElement(const FileElement& other);
  FileElement& operator=(const FileElement& other);
  ~FileElement() override;

  std::string GetDescription() const override;
  std::string ToString() const override;

  std::string file_uuid;
  std::string file_name;  // As shown to users.
  // Supplies the description when `file_name` is empty, and then needs a separator in it to give
  // any text.
  std::string file_path;
  int32_t file_size = 0;
  BusinessID business_id = BusinessID::kDefault;
  DownloadFlag download_flag = DownloadFlag::kDirectDownload;
  std::vector<std::string> file_download_url;
};

class LocationElement : public MessageBaseElement {
 public:
  LocationElement();
  LocationElement(const LocationElement& other);
  LocationElement& operator=(const LocationElement& other);
  ~LocationElement() override;

  std::string GetDescription() const override;
  std::string ToString() const override;

  std::string description;
  // Declared before the latitude, although both texts print the latitude first; take care when
  // matching values to fields by position.
  double longitude = 0;  // Degrees.
  double latitude = 0;
};

// Has no `GetDescription` of its own, so a face is never found by text search.
class FaceElement : public MessageBaseElement {
 public:
  FaceElement();
  FaceElement(const FaceElement& other);
  FaceElement& operator=(const FaceElement& other);
  ~FaceElement() override;

  std::string ToString() const override;

  int32_t index = 0;
  std::string data;  // Bytes.
};

// A merged forward of several messages. Copies own deep copies of the
// nested messages, to any depth.
class RelayElement : public MessageBaseElement {
 public:
  RelayElement();
  // Clones every nested message, so the cost grows with the whole tree. As there is no move
  // constructor, even a move from a relay element pays this price.
  RelayElement(const RelayElement& other);
  RelayElement& operator=(const RelayElement& other);
  ~RelayElement() override;

  std::string GetDescription() const override;
  std::string ToString() const override;

  std::string title;
  std::string compatible_text;  // For receivers that cannot show merges.
  // Short lines that follow the title in the searchable text, in this order.
  std::vector<std::string> abstract_list;
  std::string relay_pb_key;    // Service key of a list too large to inline.
  std::string relay_json_key;  // Key of a list in the other encoding.
  std::string relay_buffer;    // The encoded list when inline (bytes).
  // Copied as a plain value and not worked out from `message_list`, so the two can differ.
  int32_t message_number = 0;
  // Owns the nested messages. Entries may be null, and copies keep them so; check each one before
  // use.
  std::vector<std::unique_ptr<Message>> message_list;
  bool layer_over_limit = false;  // Nested too deep; cannot be opened.
};

// Tells of a change in a group: who did it, to whom, and what changed. `group_tips_type` decides
// which of the two change lists the log text shows.
class GroupTipsElement : public MessageBaseElement {
 public:
  GroupTipsElement();
  GroupTipsElement(const GroupTipsElement& other);
  GroupTipsElement& operator=(const GroupTipsElement& other);
  ~GroupTipsElement() override;

  std::string ToString() const override;

  GroupTipsType group_tips_type = GroupTipsType::kNone;
  std::string group_id;
  std::string group_name;
  std::string group_type;
  std::string operator_user_id;
  uint64_t operator_tiny_id = 0;
  // The full records of the operator and the targets, and the tiny ids, stay out of the log text,
  // which names people by user id alone.
  UserInfo operator_user_info;
  GroupMemberInfo operator_member_info;
  std::vector<std::string> target_user_id_list;
  std::vector<uint64_t> target_tiny_id_list;
  std::vector<UserInfo> target_user_info_list;
  std::vector<GroupMemberInfo> target_member_info_list;
  std::vector<GroupInfoChangeItem> group_info_change_list;
  std::vector<GroupMemberInfoChangeItem> group_member_info_change_list;
  // Tells whether `online_member_count_info` is to be used; the log text skips that record while
  // this is false.
  bool has_online_member_count = false;
  GroupOnlineMemberCountInfo online_member_count_info;
  uint32_t member_count = 0;
  std::string operator_platform;
};

// A group notice addressed to one user.
class GroupSystemElement : public MessageBaseElement {
 public:
  GroupSystemElement();
  GroupSystemElement(const GroupSystemElement& other);
  GroupSystemElement& operator=(const GroupSystemElement& other);
  ~GroupSystemElement() override;

  std::string ToString() const override;

  // Starts as kNone; set it together with the fields, since the log text prints the kind next to
  // them.
  GroupSystemType group_system_type = GroupSystemType::kNone;
  std::string group_id;
  std::string group_name;
  std::string operate_reason;
  std::string custom_info;  // The application's data (bytes).
  std::string operator_user_id;
  uint64_t operator_tiny_id = 0;
  UserInfo operator_user_info;
  GroupMemberInfo operator_member_info;
  std::string operator_platform;
};

// One changed friend record of a friendship notice.
class FriendInfoUpdateItem {
 public:
  FriendInfoUpdateItem();
  FriendInfoUpdateItem(const FriendInfoUpdateItem& other);
  FriendInfoUpdateItem& operator=(const FriendInfoUpdateItem& other);
  virtual ~FriendInfoUpdateItem();

  // Not virtual and not an override: the bracket joiner calls it directly on the list's item type.
  std::string ToString() const;

  std::string friend_user_id;
  uint64_t friend_tiny_id = 0;
  std::vector<UserInfoItem> user_info_item_list;
};

// One class serves all kinds of friendship change. `friendship_change_type` selects the one list
// that `ToString` prints, so filling a list without setting the matching type leaves it out of the
// log.
class FriendshipChangeElement : public MessageBaseElement {
 public:
  FriendshipChangeElement();
  FriendshipChangeElement(const FriendshipChangeElement& other);
  FriendshipChangeElement& operator=(const FriendshipChangeElement& other);
  ~FriendshipChangeElement() override;

  std::string ToString() const override;

  FriendshipChangeType friendship_change_type = FriendshipChangeType::kNone;
  // The three read times are logged whatever the change type is, and show 0 when not set.
  uint64_t application_list_read_timestamp = 0;
  uint64_t response_list_read_timestamp = 0;
  uint64_t recommend_list_read_timestamp = 0;
  // The tiny id lists sit beside the user id lists but are not logged. Nothing in the class keeps
  // the two in step, so code that pairs them by index must fill both in the same order.
  std::vector<uint64_t> friend_add_tiny_id_list;
  std::vector<std::string> friend_add_user_id_list;
  std::vector<uint64_t> friend_del_tiny_id_list;
  std::vector<std::string> friend_del_user_id_list;
  std::vector<uint64_t> blacklist_add_tiny_id_list;
  std::vector<std::string> blacklist_add_user_id_list;
  std::vector<uint64_t> blacklist_del_tiny_id_list;
  std::vector<std::string> blacklist_del_user_id_list;
  std::vector<FriendInfoUpdateItem> friend_update_list;
  std::vector<FriendApplication> friend_application_add_list;
  std::vector<FriendApplication> friend_application_del_list;
  std::vector<std::string> friend_group_add_list;
  std::vector<std::string> friend_group_del_list;
};

// Reports changed items for a single friend, whereas `friend_update_list` above can hold several
// friends, each with its own items.
class FriendInfoChangeElement : public MessageBaseElement {
 public:
  FriendInfoChangeElement();
  FriendInfoChangeElement(const FriendInfoChangeElement& other);
  FriendInfoChangeElement& operator=(const FriendInfoChangeElement& other);
  ~FriendInfoChangeElement() override;

  std::string ToString() const override;

  std::string friend_user_id;
  uint64_t friend_tiny_id = 0;
  std::vector<UserInfoItem> user_info_item_list;
};

// One conversation of a conversation change notice.
class ConversationItem {
 public:
  ConversationItem();
  ConversationItem(const ConversationItem& other);
  ConversationItem& operator=(const ConversationItem& other);
  virtual ~ConversationItem();

  std::string ToString() const;

  // Selects which id counts: type 1 is logged with `user_id` and `tiny_id`, any other value with
  // `group_id`.
  int32_t conversation_type = 0;  // 1 one-to-one, 2 group.
  std::string user_id;            // The peer of a one-to-one conversation.
  uint64_t tiny_id = 0;
  std::string group_id;
};

class ConversationSystemElement : public MessageBaseElement {
 public:
  ConversationSystemElement();
  ConversationSystemElement(const ConversationSystemElement& other);
  ConversationSystemElement& operator=(const ConversationSystemElement& other);
  ~ConversationSystemElement() override;

  std::string ToString() const override;

  // A `ConversationSystemType` number: 1 deleted, 2 pinned, 3 unpinned.
  int32_t conversation_system_type = 0;
  // Held by value, so copying the notice copies every entry.
  std::vector<ConversationItem> conversation_list;
};

class GroupAtElement : public MessageBaseElement {
 public:
  GroupAtElement();
  GroupAtElement(const GroupAtElement& other);
  GroupAtElement& operator=(const GroupAtElement& other);
  ~GroupAtElement() override;

  std::string ToString() const override;

  std::string group_id;
  uint64_t at_from_tiny_id = 0;      // Who mentioned.
  uint32_t at_message_sequence = 0;  // Group sequence of the mention.
  // A list because one message can mention in more than one way at once; the log prints all of
  // them in order.
  std::vector<GroupAtType> at_type;
};

class UserReceiveMessageOptionElement : public MessageBaseElement {
 public:
  UserReceiveMessageOptionElement();
  UserReceiveMessageOptionElement(const UserReceiveMessageOptionElement& other);
  UserReceiveMessageOptionElement& operator=(
      const UserReceiveMessageOptionElement& other);
  ~UserReceiveMessageOptionElement() override;

  std::string ToString() const override;

  // Sets drop duplicate ids and keep them sorted, so the order in which users were added is lost.
  // The option below applies to both sets as a whole, not to single users.
  std::set<uint64_t> tiny_id_set;
  std::set<std::string> user_id_set;
  UserMessageReceiveOption receive_option = UserMessageReceiveOption{};
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_MESSAGE_ELEMENT_H_
