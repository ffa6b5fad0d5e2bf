/*
 * Translates a message's elements to and from nested tagged records, the form in which a list of
 * elements is stored inside a larger record. On writing, each element gets one entry under the
 * caller's field, and the entry holds at most one sub-record whose field number tells the kind. On
 * reading, each entry is probed for the kinds in a fixed order and the elements found are appended
 * to the message. A nested record that does not parse is counted and left out while reading goes
 * on, and the count travels by reference through the readers up to the final result. The field
 * numbers in an encoder and its matching decoder form one contract, so they have to change
 * together.
 */
#include "core/module/utility/message_element_codec.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/utility/message_record_reader.h"

namespace im {

namespace {

using basic::CPBMessageDecoder;
using basic::CPBMessageEncoder;

// Sub-record field of each element kind inside an entry.
enum SubRecord : uint32_t {
  // These numbers are written into the data itself: EncodeElement creates the sub-record under
  // them and DecodeElements looks for it there. Renumbering a kind would leave entries written
  // before the change unreadable, or read as another kind.
  kImageRecord = 5,
  kSoundRecord = 6,
  kFileRecord = 7,
  kTextRecord = 8,
  kCustomRecord = 9,
  kFaceRecord = 10,
  kLocationRecord = 11,
  kGroupTipsRecord = 12,
  kVideoRecord = 16,
  kRelayRecord = 18,
};

// The order in which the sub-records of one entry are looked for.
constexpr SubRecord kReadOrder[] = {
    kTextRecord, kCustomRecord,   kImageRecord, kSoundRecord, kVideoRecord,
    kFileRecord, kLocationRecord, kFaceRecord,  kRelayRecord, kGroupTipsRecord,
};

// The group tips' compact record of information changes: one text per
// change kind.
constexpr struct {
  // Field number in the compact record, not the numeric value of the change kind.
  uint32_t field;
  // Kind this field stands for; EncodeGroupTips searches the table by it, DecodeInfoChanges goes
  // from field to kind.
  GroupInfoChangeType type;
} kCompactChangeFields[] = {
    // Read in this order.
    {1, GroupInfoChangeType::kName},
    {4, GroupInfoChangeType::kFaceUrl},
    {3, GroupInfoChangeType::kIntroduction},
    {2, GroupInfoChangeType::kNotification},
    {5, GroupInfoChangeType::kOwner},
};

// Adds one occurrence of the field per value, keeping the order of the list. An empty list adds
// nothing, and GetStrings then reads it back as an empty list.
void AddStrings(CPBMessageEncoder& encoder,
                uint32_t field,
                const std::vector<std::string>& values) {
  for (const std::string& value : values)
    encoder.AddStr(field, value);
}

// Collects each occurrence of a repeated length-delimited field, in order. It serves plain texts
// such as URLs and also repeated nested records, whose raw bytes the caller then hands to
// record_reader::Parse one by one.
std::vector<std::string> GetStrings(const CPBMessageDecoder& decoder,
                                    uint32_t field) {
  std::vector<std::string> values;
  const uint32_t count = decoder.GetRepeatStrCount(field);
  values.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    values.push_back(decoder.GetRepeatStr(field, i));
  return values;
}

// Every record adds its fields in ascending field order, the order they are
// written in, so that the encoder has nothing to sort.

// ---- Profiles and member records of group tips ----

void EncodeUserInfo(CPBMessageEncoder& encoder, const UserInfo& info) {
  encoder.AddStr(1, info.user_id);
  encoder.AddStr(2, info.nick_name);
  encoder.AddStr(3, info.face_url);
  // Numeric and text values share the repeated field 4, and the field that holds the value tells
  // them apart: 3 for a number, 2 for a text. A key "score" with number 7 becomes {1: "score", 3:
  // 7}, while the text "high" would give {1: "score", 2: "high"}.
  for (const auto& [key, value] : info.custom_info_number) {
    std::shared_ptr<CPBMessageEncoder> custom = encoder.AddSubMessage(4);
    custom->AddStr(1, key);
    custom->AddUInt64(3, value);
  }
  for (const auto& [key, value] : info.custom_info_string) {
    std::shared_ptr<CPBMessageEncoder> custom = encoder.AddSubMessage(4);
    custom->AddStr(1, key);
    custom->AddStr(2, value);
  }
  encoder.AddUInt32(5, info.level);
  encoder.AddUInt32(6, info.role);
}

// Fills the profile from the layout EncodeUserInfo writes. Only the custom entries are nested, so
// they alone can add to the error count here.
void DecodeUserInfo(const CPBMessageDecoder& decoder,
                    UserInfo& info,
                    uint32_t& errors) {
  info.user_id = decoder.GetStr(1);
  info.nick_name = decoder.GetStr(2);
  info.face_url = decoder.GetStr(3);
  info.level = decoder.GetUInt32(5);
  info.role = decoder.GetUInt32(6);
  // A custom entry that does not parse is skipped on its own; the remaining entries and the plain
  // fields of the profile are kept.
  for (const std::string& bytes : GetStrings(decoder, 4)) {
    std::unique_ptr<CPBMessageDecoder> custom =
        record_reader::Parse(bytes, errors);
    if (!custom)
      continue;
    // The fields present decide the map: an entry with field 3 is numeric even if it also has
    // field 2, and an entry with neither is dropped without being counted as an error.
    const std::string& key = custom->GetStr(1);
    // The first value of a key wins.
    if (custom->Has(3))
      info.custom_info_number.emplace(key, custom->GetUInt64(3));
    else if (custom->Has(2))
      info.custom_info_string.emplace(key, custom->GetStr(2));
  }
}

// Nick name and face are not part of this record. DecodeGroupTips restores them for target members
// from the profile with the same user id.
void EncodeGroupMemberInfo(CPBMessageEncoder& encoder,
                           const GroupMemberInfo& info) {
  encoder.AddStr(1, info.user_id);
  // The enum goes through a signed 64-bit value first so that a negative one would be
  // sign-extended, the way protobuf writes a negative int32: -1 becomes 0xFFFFFFFFFFFFFFFF, whose
  // low 32 bits are -1 again for the GetInt32 on the reading side.
  encoder.AddUInt64(2, static_cast<uint64_t>(
                           static_cast<int64_t>(info.message_receive_option)));
  encoder.AddStr(3, info.name_card);
  // Written with the same sign extension as the receive option above.
  encoder.AddUInt64(4, static_cast<uint64_t>(static_cast<int64_t>(info.role)));
  for (const auto& [key, value] : info.custom_info) {
    std::shared_ptr<CPBMessageEncoder> custom = encoder.AddSubMessage(5);
    custom->AddStr(1, key);
    custom->AddStr(2, value);
  }
}

// Reads what EncodeGroupMemberInfo writes. The two enum values are cast from their numbers without
// a check against the named constants, so code that switches on them needs to cope with an
// unlisted number.
void DecodeGroupMemberInfo(const CPBMessageDecoder& decoder,
                           GroupMemberInfo& info,
                           uint32_t& errors) {
  info.user_id = decoder.GetStr(1);
  info.name_card = decoder.GetStr(3);
  info.role = static_cast<GroupMemberRole>(decoder.GetInt32(4));
  info.message_receive_option =
      static_cast<GroupMessageReceiveOption>(decoder.GetInt32(2));
  // As with profiles, an entry that does not parse is counted and skipped, and emplace keeps the
  // first value when a key occurs twice.
  for (const std::string& bytes : GetStrings(decoder, 5)) {
    std::unique_ptr<CPBMessageDecoder> custom =
        record_reader::Parse(bytes, errors);
    if (custom)
      info.custom_info.emplace(custom->GetStr(1), custom->GetStr(2));
  }
}

// ---- Writing the sub-records ----

void EncodeImage(CPBMessageEncoder& record, const ImageElement& image) {
  // Only the origin uuid is stored. The thumb and large uuids are not written, and DecodeImage
  // gives both the origin's value, so an image whose sizes had different uuids would not come back
  // the same.
  record.AddStr(1, image.origin_image_uuid);
  // Height comes before width for each of the three sizes (2 and 3, 5 and 6, 8 and 9). DecodeImage
  // reads width first, so the numbers there look swapped but match.
  record.AddInt32(2, image.origin_image_height);
  record.AddInt32(3, image.origin_image_width);
  record.AddInt32(4, image.origin_image_file_size);
  record.AddInt32(5, image.thumb_image_height);
  record.AddInt32(6, image.thumb_image_width);
  record.AddInt32(7, image.thumb_image_file_size);
  record.AddInt32(8, image.large_image_height);
  record.AddInt32(9, image.large_image_width);
  record.AddInt32(10, image.large_image_file_size);
  record.AddStr(11, image.origin_image_url);
  record.AddStr(12, image.thumb_image_url);
  record.AddStr(13, image.large_image_url);
  record.AddInt32(15, static_cast<int32_t>(image.compress_type));
  record.AddInt32(16, static_cast<int32_t>(image.format));
  record.AddStr(17, image.origin_image_file_path);
}

void EncodeSound(CPBMessageEncoder& record, const SoundElement& sound) {
  record.AddStr(1, sound.uuid);
  record.AddInt32(2, sound.file_size);
  record.AddInt32(3, sound.duration);
  record.AddStr(5, sound.file_path);
  record.AddInt32(6, static_cast<int32_t>(sound.business_id));
  record.AddInt32(7, static_cast<int32_t>(sound.download_flag));
  AddStrings(record, 8, sound.sound_download_url);
}

// Video and snapshot fields are interleaved by number, not grouped by subject; the single business
// id in field 13 covers both the video and its snapshot.
void EncodeVideo(CPBMessageEncoder& record, const VideoElement& video) {
  record.AddInt32(1, video.video_file_size);
  record.AddInt32(2, video.video_duration);
  record.AddStr(3, video.video_type);
  record.AddStr(4, video.video_uuid);
  record.AddStr(5, video.video_file_path);
  record.AddInt32(6, video.snapshot_height);
  record.AddInt32(7, video.snapshot_width);
  record.AddInt32(8, video.snapshot_file_size);
  record.AddStr(9, video.snapshot_type);
  record.AddStr(10, video.snapshot_uuid);
  record.AddStr(11, video.snapshot_file_path);
  record.AddInt32(13, static_cast<int32_t>(video.business_id));
  record.AddInt32(14, static_cast<int32_t>(video.snapshot_download_flag));
  record.AddInt32(15, static_cast<int32_t>(video.video_download_flag));
  AddStrings(record, 16, video.snapshot_download_url);
  AddStrings(record, 17, video.video_download_url);
}

void EncodeFile(CPBMessageEncoder& record, const FileElement& file) {
  record.AddStr(1, file.file_uuid);
  record.AddStr(2, file.file_name);
  // The size takes a 64-bit field here, unlike the other elements' sizes; DecodeFile reads it as
  // 64 bits and narrows it to 32.
  record.AddInt64(3, file.file_size);
  record.AddStr(5, file.file_path);
  record.AddInt32(6, static_cast<int32_t>(file.business_id));
  record.AddInt32(7, static_cast<int32_t>(file.download_flag));
  AddStrings(record, 8, file.file_download_url);
}

void EncodeRelay(CPBMessageEncoder& record, const RelayElement& relay) {
  record.AddStr(1, relay.relay_pb_key);
  record.AddStr(2, relay.relay_json_key);
  record.AddStr(3, relay.relay_buffer);
  record.AddStr(4, relay.title);
  AddStrings(record, 5, relay.abstract_list);
  // The count passes through an unsigned field and DecodeRelay casts it back, so the bits survive:
  // -1 is written as 4294967295 and read as -1.
  record.AddUInt32(6, static_cast<uint32_t>(relay.message_number));
  record.AddStr(8, relay.compatible_text);
  // Written as 1 or 0; DecodeRelay takes any number other than 0 as true.
  record.AddUInt32(9, relay.layer_over_limit ? 1 : 0);
}

// The full record of one group-information change.
void EncodeInfoChange(CPBMessageEncoder& record,
                      const GroupInfoChangeItem& change) {
  // Unlike the compact record, which keeps just a text per kind, this one also carries the key,
  // the owner's two ids and the attribute details, so a change of any kind can be rebuilt from it.
  record.AddUInt32(1, static_cast<uint32_t>(change.change_type));
  record.AddStr(2, change.value);
  record.AddStr(3, change.key);
  record.AddUInt64(4, change.owner_tiny_id);
  record.AddStr(5, change.owner_user_id);
  record.AddUInt32(6, static_cast<uint32_t>(change.attribute_change_type));
  record.AddUInt64(7, change.attribute_number);
  AddStrings(record, 8, change.attribute_keys);
}

// Writes information changes twice: a compact summary in field 5 and the full list at the end.
// DecodeInfoChanges uses the full list when there is one and falls back on the summary otherwise,
// so both have to be kept in step when a change kind is added.
void EncodeGroupTips(CPBMessageEncoder& record, const GroupTipsElement& tips) {
  record.AddInt32(1, static_cast<int32_t>(tips.group_tips_type));
  record.AddStr(2, tips.operator_user_id);
  AddStrings(record, 3, tips.target_user_id_list);
  record.AddStr(4, tips.group_name);
  if (!tips.group_info_change_list.empty()) {
    std::shared_ptr<CPBMessageEncoder> compact = record.AddSubMessage(5);
    for (const GroupInfoChangeItem& change : tips.group_info_change_list) {
      // Maps the change kind to its field in the compact record. A rename to "Team" is stored as
      // {1: "Team"}; a kind that the table does not list adds nothing here and survives only in
      // the full list.
      for (const auto& entry : kCompactChangeFields) {
        if (entry.type == change.change_type)
          compact->AddStr(entry.field, change.value);
      }
    }
  }
  // Each changed member becomes its own record of user id and shut-up time, which DecodeGroupTips
  // reads back from field 6 as its last step.
  for (const GroupMemberInfoChangeItem& change :
       tips.group_member_info_change_list) {
    std::shared_ptr<CPBMessageEncoder> item = record.AddSubMessage(6);
    item->AddStr(1, change.user_id);
    item->AddUInt32(2, change.shutup_time);
  }
  record.AddStr(7, tips.group_id);
  // The operator's profile and member records are added without a condition, even when the tips
  // name no operator, whereas the target records below appear once per list item.
  EncodeUserInfo(*record.AddSubMessage(9), tips.operator_user_info);
  EncodeGroupMemberInfo(*record.AddSubMessage(10), tips.operator_member_info);
  for (const UserInfo& info : tips.target_user_info_list)
    EncodeUserInfo(*record.AddSubMessage(11), info);
  for (const GroupMemberInfo& info : tips.target_member_info_list)
    EncodeGroupMemberInfo(*record.AddSubMessage(12), info);
  record.AddStr(13, tips.operator_platform);
  record.AddUInt32(14, tips.member_count);
  // This covers the whole change list, including the changes already summarised in field 5,
  // because the summary loses everything except the kind and the value.
  for (const GroupInfoChangeItem& change : tips.group_info_change_list) {
    EncodeInfoChange(*record.AddSubMessage(
                         MessageElementCodec::kGroupTipsInfoChangeListField),
                     change);
  }
}

// Adds to the entry the one sub-record that matches the element's kind. The static casts trust
// element_type, so it has to agree with the object's real class; a mismatch would read the object
// as the wrong type.
void EncodeElement(CPBMessageEncoder& entry,
                   const MessageBaseElement& element) {
  switch (element.element_type) {
    case ElementType::kText:
      entry.AddSubMessage(kTextRecord)
          ->AddStr(1, static_cast<const TextElement&>(element).content);
      break;
    case ElementType::kCustom: {
      const auto& custom = static_cast<const CustomElement&>(element);
      std::shared_ptr<CPBMessageEncoder> record =
          entry.AddSubMessage(kCustomRecord);
      record->AddStr(1, custom.data);
      record->AddStr(2, custom.description);
      record->AddStr(3, custom.extension);
      record->AddStr(4, custom.extra_data);
      break;
    }
    case ElementType::kImage:
      EncodeImage(*entry.AddSubMessage(kImageRecord),
                  static_cast<const ImageElement&>(element));
      break;
    case ElementType::kSound:
      EncodeSound(*entry.AddSubMessage(kSoundRecord),
                  static_cast<const SoundElement&>(element));
      break;
    case ElementType::kVideo:
      EncodeVideo(*entry.AddSubMessage(kVideoRecord),
                  static_cast<const VideoElement&>(element));
      break;
    case ElementType::kFile:
      EncodeFile(*entry.AddSubMessage(kFileRecord),
                 static_cast<const FileElement&>(element));
      break;
    case ElementType::kLocation: {
      const auto& location = static_cast<const LocationElement&>(element);
      std::shared_ptr<CPBMessageEncoder> record =
          entry.AddSubMessage(kLocationRecord);
      record->AddStr(1, location.description);
      record->AddDouble(2, location.longitude);
      record->AddDouble(3, location.latitude);
      break;
    }
    case ElementType::kFace: {
      const auto& face = static_cast<const FaceElement&>(element);
      std::shared_ptr<CPBMessageEncoder> record =
          entry.AddSubMessage(kFaceRecord);
      record->AddInt32(1, face.index);
      record->AddStr(2, face.data);
      break;
    }
    case ElementType::kRelay:
      EncodeRelay(*entry.AddSubMessage(kRelayRecord),
                  static_cast<const RelayElement&>(element));
      break;
    case ElementType::kGroupTips:
      EncodeGroupTips(*entry.AddSubMessage(kGroupTipsRecord),
                      static_cast<const GroupTipsElement&>(element));
      break;
    default:
      // Notices have no stored form: the entry stays empty.
      break;
  }
}

// ---- Reading the sub-records ----

std::unique_ptr<MessageBaseElement> DecodeText(const CPBMessageDecoder& r) {
  auto text = std::make_unique<TextElement>();
  text->content = r.GetStr(1);
  return text;
}

std::unique_ptr<MessageBaseElement> DecodeCustom(const CPBMessageDecoder& r) {
  auto custom = std::make_unique<CustomElement>();
  custom->description = r.GetStr(2);
  custom->extension = r.GetStr(3);
  custom->data = r.GetStr(1);
  custom->extra_data = r.GetStr(4);
  return custom;
}

// Fills every size from one record. The thumb and large uuids are derived here because EncodeImage
// stores only the origin's.
std::unique_ptr<MessageBaseElement> DecodeImage(const CPBMessageDecoder& r) {
  auto image = std::make_unique<ImageElement>();
  // One uuid names all three sizes.
  image->origin_image_uuid = r.GetStr(1);
  image->thumb_image_uuid = image->origin_image_uuid;
  image->large_image_uuid = image->origin_image_uuid;
  image->origin_image_file_path = r.GetStr(17);
  image->format = static_cast<ImageFormat>(r.GetInt32(16));
  image->compress_type = static_cast<ImageCompressType>(r.GetInt32(15));
  image->origin_image_width = r.GetInt32(3);
  image->origin_image_height = r.GetInt32(2);
  image->thumb_image_width = r.GetInt32(6);
  image->thumb_image_height = r.GetInt32(5);
  image->large_image_width = r.GetInt32(9);
  image->large_image_height = r.GetInt32(8);
  image->origin_image_file_size = r.GetInt32(4);
  image->thumb_image_file_size = r.GetInt32(7);
  image->large_image_file_size = r.GetInt32(10);
  image->origin_image_url = r.GetStr(11);
  image->thumb_image_url = r.GetStr(12);
  image->large_image_url = r.GetStr(13);
  return image;
}

std::unique_ptr<MessageBaseElement> DecodeSound(const CPBMessageDecoder& r) {
  auto sound = std::make_unique<SoundElement>();
  sound->uuid = r.GetStr(1);
  sound->file_path = r.GetStr(5);
  sound->file_size = r.GetInt32(2);
  sound->duration = r.GetInt32(3);
  sound->download_flag = static_cast<DownloadFlag>(r.GetInt32(7));
  sound->business_id = static_cast<BusinessID>(r.GetInt32(6));
  sound->sound_download_url = GetStrings(r, 8);
  return sound;
}

std::unique_ptr<MessageBaseElement> DecodeVideo(const CPBMessageDecoder& r) {
  auto video = std::make_unique<VideoElement>();
  video->video_uuid = r.GetStr(4);
  video->video_file_path = r.GetStr(5);
  video->video_type = r.GetStr(3);
  video->video_file_size = r.GetInt32(1);
  video->video_duration = r.GetInt32(2);
  video->video_download_flag = static_cast<DownloadFlag>(r.GetInt32(15));
  video->business_id = static_cast<BusinessID>(r.GetInt32(13));
  video->video_download_url = GetStrings(r, 17);
  video->snapshot_uuid = r.GetStr(10);
  video->snapshot_file_path = r.GetStr(11);
  video->snapshot_type = r.GetStr(9);
  video->snapshot_file_size = r.GetInt32(8);
  video->snapshot_width = r.GetInt32(7);
  video->snapshot_height = r.GetInt32(6);
  video->snapshot_download_flag = static_cast<DownloadFlag>(r.GetInt32(14));
  video->snapshot_download_url = GetStrings(r, 16);
  return video;
}

std::unique_ptr<MessageBaseElement> DecodeFile(const CPBMessageDecoder& r) {
  auto file = std::make_unique<FileElement>();
  file->file_uuid = r.GetStr(1);
  file->file_path = r.GetStr(5);
  file->file_name = r.GetStr(2);
  // Narrows the stored 64-bit number to the 32 bits used for sizes in the element.
  file->file_size = static_cast<int32_t>(r.GetInt64(3));
  file->download_flag = static_cast<DownloadFlag>(r.GetInt32(7));
  file->business_id = static_cast<BusinessID>(r.GetInt32(6));
  file->file_download_url = GetStrings(r, 8);
  return file;
}

std::unique_ptr<MessageBaseElement> DecodeLocation(const CPBMessageDecoder& r) {
  auto location = std::make_unique<LocationElement>();
  location->latitude = r.GetDouble(3);
  location->longitude = r.GetDouble(2);
  location->description = r.GetStr(1);
  return location;
}

std::unique_ptr<MessageBaseElement> DecodeFace(const CPBMessageDecoder& r) {
  auto face = std::make_unique<FaceElement>();
  face->index = r.GetInt32(1);
  face->data = r.GetStr(2);
  return face;
}

std::unique_ptr<MessageBaseElement> DecodeRelay(const CPBMessageDecoder& r) {
  auto relay = std::make_unique<RelayElement>();
  relay->title = r.GetStr(4);
  relay->relay_pb_key = r.GetStr(1);
  relay->relay_json_key = r.GetStr(2);
  relay->relay_buffer = r.GetStr(3);
  relay->message_number = static_cast<int32_t>(r.GetUInt32(6));
  relay->compatible_text = r.GetStr(8);
  relay->layer_over_limit = r.GetUInt32(9) != 0;
  relay->abstract_list = GetStrings(r, 5);
  return relay;
}

// Restores the information changes from one of the two forms that EncodeGroupTips writes, never
// from both. The full list wins as soon as it has a single entry, even if none of its entries can
// be parsed.
void DecodeInfoChanges(const CPBMessageDecoder& r,
                       GroupTipsElement& tips,
                       uint32_t& errors) {
  const uint32_t field = MessageElementCodec::kGroupTipsInfoChangeListField;
  if (r.GetRepeatStrCount(field) > 0) {
    for (const std::string& bytes : GetStrings(r, field)) {
      std::unique_ptr<CPBMessageDecoder> record =
          record_reader::Parse(bytes, errors);
      if (!record)
        continue;
      GroupInfoChangeItem change;
      change.change_type =
          static_cast<GroupInfoChangeType>(record->GetInt32(1));
      change.value = record->GetStr(2);
      change.key = record->GetStr(3);
      change.owner_tiny_id = record->GetUInt64(4);
      change.owner_user_id = record->GetStr(5);
      change.attribute_change_type =
          static_cast<GroupAttributeChangeType>(record->GetInt32(6));
      change.attribute_number = record->GetUInt64(7);
      change.attribute_keys = GetStrings(*record, 8);
      tips.group_info_change_list.push_back(std::move(change));
    }
    // Returning here keeps the compact record from adding the same changes a second time, since
    // the writer stores both forms.
    return;
  }
  std::unique_ptr<CPBMessageDecoder> compact =
      record_reader::Parse(r, 5, errors);
  if (!compact)
    return;
  // Changes come out in table order, not in the order they were written. A compact record {1:
  // "Team", 5: "bob"} gives a kName change with "Team", then a kOwner change with "bob"; key,
  // owner ids and attribute fields keep their defaults.
  for (const auto& entry : kCompactChangeFields) {
    if (!compact->Has(entry.field))
      continue;
    GroupInfoChangeItem change;
    change.change_type = entry.type;
    change.value = compact->GetStr(entry.field);
    tips.group_info_change_list.push_back(std::move(change));
  }
}

// Reads the plain fields, then the nested records in an order that matters: target profiles before
// target members, because the members borrow nick name and face from the profiles. Broken nested
// records are counted and left out, and the element is returned in every case.
std::unique_ptr<MessageBaseElement> DecodeGroupTips(const CPBMessageDecoder& r,
                                                    uint32_t& errors) {
  auto tips = std::make_unique<GroupTipsElement>();
  tips->group_tips_type = static_cast<GroupTipsType>(r.GetInt32(1));
  tips->group_id = r.GetStr(7);
  tips->group_name = r.GetStr(4);
  tips->operator_platform = r.GetStr(13);
  tips->member_count = r.GetUInt32(14);
  tips->operator_user_id = r.GetStr(2);
  if (std::unique_ptr<CPBMessageDecoder> info =
          record_reader::Parse(r, 9, errors)) {
    DecodeUserInfo(*info, tips->operator_user_info, errors);
  }
  if (std::unique_ptr<CPBMessageDecoder> info =
          record_reader::Parse(r, 10, errors)) {
    DecodeGroupMemberInfo(*info, tips->operator_member_info, errors);
  }
  tips->target_user_id_list = GetStrings(r, 3);
  // Member records take the nick name and face of the profile with the same
  // user id.
  std::map<std::string, const UserInfo*> profiles;
  // Only collects the profiles. The lookup by user id waits until the list is complete, since
  // appending to the vector can move its items and leave pointers into it dangling.
  for (const std::string& bytes : GetStrings(r, 11)) {
    std::unique_ptr<CPBMessageDecoder> record =
        record_reader::Parse(bytes, errors);
    if (!record)
      continue;
    UserInfo info;
    DecodeUserInfo(*record, info, errors);
    tips->target_user_info_list.push_back(std::move(info));
  }
  // The list does not change after this point, so the map can hold pointers into it. When two
  // profiles share a user id the later one is used, because the assignment replaces the earlier
  // pointer. Profiles without an id stay in the list but are not indexed.
  for (const UserInfo& info : tips->target_user_info_list) {
    if (!info.user_id.empty())
      profiles[info.user_id] = &info;
  }
  for (const std::string& bytes : GetStrings(r, 12)) {
    std::unique_ptr<CPBMessageDecoder> record =
        record_reader::Parse(bytes, errors);
    if (!record)
      continue;
    GroupMemberInfo info;
    DecodeGroupMemberInfo(*record, info, errors);
    // A member with no user id, or with no profile of that id, is still added to the list; its
    // nick name and face then keep their defaults.
    if (!info.user_id.empty()) {
      auto profile = profiles.find(info.user_id);
      if (profile != profiles.end()) {
        info.nick_name = profile->second->nick_name;
        info.face_url = profile->second->face_url;
      }
    }
    tips->target_member_info_list.push_back(std::move(info));
  }
  DecodeInfoChanges(r, *tips, errors);
  for (const std::string& bytes : GetStrings(r, 6)) {
    std::unique_ptr<CPBMessageDecoder> record =
        record_reader::Parse(bytes, errors);
    if (!record)
      continue;
    GroupMemberInfoChangeItem change;
    change.user_id = record->GetStr(1);
    change.shutup_time = record->GetUInt32(2);
    tips->group_member_info_change_list.push_back(std::move(change));
  }
  return tips;
}

// Picks the reader for a sub-record already found under that kind's field. Only group tips contain
// further nested records, so only that reader takes the error count.
std::unique_ptr<MessageBaseElement> DecodeSubRecord(SubRecord kind,
                                                    const CPBMessageDecoder& r,
                                                    uint32_t& errors) {
  switch (kind) {
    case kTextRecord:
      return DecodeText(r);
    case kCustomRecord:
      return DecodeCustom(r);
    case kImageRecord:
      return DecodeImage(r);
    case kSoundRecord:
      return DecodeSound(r);
    case kVideoRecord:
      return DecodeVideo(r);
    case kFileRecord:
      return DecodeFile(r);
    case kLocationRecord:
      return DecodeLocation(r);
    case kFaceRecord:
      return DecodeFace(r);
    case kRelayRecord:
      return DecodeRelay(r);
    case kGroupTipsRecord:
      return DecodeGroupTips(r, errors);
  }
  // Reached only for a value outside the enumerators. The switch has no default label, which lets
  // compilers warn when a new kind is added without a case.
  return nullptr;
}

}  // namespace

// Appends one entry under the given field for each element, in list order, and writes nothing for
// a null message.
void MessageElementCodec::Encode(CPBMessageEncoder& encoder,
                                 uint32_t field,
                                 const Message* message) const {
  if (!message)
    return;
  for (const std::unique_ptr<MessageBaseElement>& element : message->elements) {
    // The entry is added before the element is looked at, so a null element or one without a
    // stored form leaves an empty entry. DecodeElements skips such entries, so the list read back
    // can be shorter than the one written.
    std::shared_ptr<CPBMessageEncoder> entry = encoder.AddSubMessage(field);
    if (element)
      EncodeElement(*entry, *element);
  }
}

// Wraps DecodeElements with a yes or no answer and a single log line for all the problems found.
// False does not mean that nothing was read: the elements that could be decoded stay in the
// message.
bool MessageElementCodec::Decode(const CPBMessageDecoder& decoder,
                                 uint32_t field,
                                 Message& message) const {
  const uint32_t unreadable = DecodeElements(decoder, field, message);
  if (unreadable == 0)
    return true;
  // The second number is the size of the message's whole element list, which includes elements it
  // held before the call.
  JOV_LOG(kError, common::util::FormatString(
                      "element entries unreadable|field:%u|count:%u|"
                      "elements read:%zu",
                      field, unreadable, message.elements.size()));
  return false;
}

// Appends the readable elements to the message without clearing its list, and returns how many
// parts could not be read. The count is of problems, not entries: group tips with two broken
// member records add 2 and are still appended.
uint32_t MessageElementCodec::DecodeElements(const CPBMessageDecoder& decoder,
                                             uint32_t field,
                                             Message& message) const {
  uint32_t errors = 0;
  // A number where an entry belongs.
  errors += decoder.GetRepeatUInt64Count(field);
  // Entries are length-delimited values, so they are counted and fetched as strings; numbers
  // stored under the same field were added to the errors above.
  const uint32_t count = decoder.GetRepeatStrCount(field);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& bytes = decoder.GetRepeatStr(field, i);
    if (bytes.empty())
      continue;  // An element without a stored form.
    CPBMessageDecoder entry;
    // A broken entry costs only itself: it adds one error and the loop goes on with the next.
    if (!entry.Decode(bytes.data(), bytes.size())) {
      ++errors;
      continue;
    }
    // The search does not stop at the first match. An entry holding both an image (field 5) and a
    // text (field 8) yields two elements, the text first, because kReadOrder decides the order and
    // not the field numbers.
    for (SubRecord kind : kReadOrder) {
      std::unique_ptr<CPBMessageDecoder> record =
          record_reader::Parse(entry, kind, errors);
      if (!record)
        continue;
      std::unique_ptr<MessageBaseElement> element =
          DecodeSubRecord(kind, *record, errors);
      if (element)
        message.elements.push_back(std::move(element));
    }
  }
  return errors;
}

}  // namespace im
