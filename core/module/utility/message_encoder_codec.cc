/*
 * Builds the protobuf record the service takes for one message, and the body of a removal request
 * from a list of message keys. MessageEncoderCodec::Encode checks its input, then opens the head
 * and body sub-records in the caller's encoder and hands them to the helpers above it, which fill
 * them; turning the result into bytes is left to the caller. The full flag, passed down to the
 * helpers whose output depends on it, chooses between the send form and the merged-forward form.
 * MessageRemoveCodec::Encode uses an encoder of its own and returns a finished buffer. Nothing is
 * kept between calls, but the client information is taken from the SystemConfig singleton.
 */
#include "core/module/utility/message_encoder_codec.h"

#include <stdint.h>

#include <string>

#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/utility/message_sub_type.h"

namespace im {

namespace {

using basic::CPBMessageEncoder;
using Encoder = std::shared_ptr<CPBMessageEncoder>;

constexpr uint32_t kWireC2C = 561;
constexpr uint32_t kWireGroup = 564;
// Written in the routing records; never read back.
constexpr int32_t kRoutingConstant = 5;

// Keeps the lower half of a 64-bit number for a 32-bit field: 0x100000005 goes out as 5.
uint32_t Low32(uint64_t value) {
  return static_cast<uint32_t>(value);
}

void AddBytes(CPBMessageEncoder* encoder,
              uint32_t field,
              const std::string& bytes) {
  encoder->AddBuf(field, bytes.data(), bytes.size());
}

void AddStrings(CPBMessageEncoder* encoder,
                uint32_t field,
                const std::vector<std::string>& texts) {
  for (const std::string& text : texts)
    encoder->AddStr(field, text);
}

void EncodeRoutingHead(CPBMessageEncoder* routing,
                       const Message& message,
                       bool group,
                       bool full) {
  routing->AddUInt32(1, group ? kWireGroup : kWireC2C);
  // Only a group message shows online-only in its sub type. An online-only one-to-one message
  // keeps the normal sub type and is marked by field 2 of the message information alone.
  routing->AddUInt32(2, group && message.IsOnlineOnly()
                            ? ToWire(MessageSubType::kOnlineOnlyGroup)
                            : ToWire(MessageSubType::kNormal));
  routing->AddUInt32(3, Low32(message.sequence));
  routing->AddUInt32(4, Low32(message.random));
  routing->AddUInt32(6, Low32(message.client_time));
  // In the full form a group message has its sequence twice, in 3 and in 8; a send request has it
  // in 3 alone.
  if (full) {
    routing->AddUInt32(5, Low32(message.server_time));
    if (group)
      routing->AddUInt32(8, Low32(message.sequence));
  }
}

void EncodeClientInformation(CPBMessageEncoder* info) {
  const uint32_t service_app_id = common::util::GetKeshAppID();
  info->AddUInt32(1, common::util::GetKeshBid());
  info->AddUInt32(2, service_app_id);
  info->AddUInt32(6, service_app_id);
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  info->AddUInt32(5, config->GetSdkAppID());
  // Kept signed so that the range check also drops negative values: for 0, -1 or 6 field 3 is left
  // out and the rest of the record still goes out.
  const int32_t platform = static_cast<int32_t>(config->GetDevicePlatform());
  if (platform >= 1 && platform <= 5)
    info->AddUInt32(3, static_cast<uint32_t>(platform));
}

void EncodeOfflinePushInfo(CPBMessageEncoder* push,
                           const MessageOfflinePushInfo& info) {
  push->AddStr(1, info.description);
  push->AddStr(2, info.extension);
  push->AddStr(3, info.sound_file_path);
  push->AddUInt32(4, static_cast<uint32_t>(info.push_flag));
  push->AddUInt32(7, info.android_config.notify_mode);
  push->AddStr(8, info.title);
  // The platform sub-records have numberings of their own: the title is 8 in the common part, 4
  // here and 5 for Android, so numbers cannot be carried over from one to another. Android's
  // notify mode sits in the common part, not in its sub-record.
  Encoder apns = push->AddSubMessage(9);
  apns->AddStr(1, info.apns_config.sound_file_path);
  apns->AddUInt32(2, static_cast<uint32_t>(info.apns_config.badge_mode));
  apns->AddStr(4, info.apns_config.title);
  apns->AddStr(6, info.apns_config.description);
  Encoder android = push->AddSubMessage(10);
  android->AddStr(1, info.android_config.sound_file_path);
  android->AddStr(3, info.android_config.description);
  android->AddStr(5, info.android_config.title);
  android->AddStr(7, info.android_config.oppo_channel_id);
}

void EncodeMessageInformation(CPBMessageEncoder* info,
                              const Message& message,
                              bool full) {
  info->AddUInt32(10, static_cast<uint32_t>(message.message_priority));
  // The field is added with the value 0 for an online-only message and not added for any other, so
  // this must stay conditional.
  if (message.IsOnlineOnly())
    info->AddUInt32(2, 0);
  info->AddStr(11, message.sender_user_id);
  info->AddStr(12, message.sender_user_info.nick_name);
  if (message.has_offline_push_info && !full)
    EncodeOfflinePushInfo(info->AddSubMessage(14).get(),
                          message.offline_push_info);
  AddStrings(info, 18, message.extra_string_list);
  for (const MessageGroupAtInfo& at : message.group_at_info_list) {
    Encoder entry = info->AddSubMessage(22);
    // Mentioning everyone and then tiny id 77 gives two entries: the first has field 2 = 1 and no
    // id, the second field 2 = 0 and field 1 = 77.
    if (at.is_at_all) {
      entry->AddUInt32(2, 1);
    } else {
      entry->AddUInt32(2, 0);
      entry->AddUInt64(1, at.tiny_id);
    }
  }
  info->AddSubMessage(24)->AddUInt32(
      1, message.excluded_from_unread_count ? 1 : 0);
}

// ---- Elements ----

void EncodeFile(CPBMessageEncoder* record, const FileElement& file) {
  record->AddStr(3, file.file_uuid);
  record->AddStr(5, file.file_name);
  // The element's signed 32-bit size goes out sign-extended.
  record->AddUInt64(6, static_cast<uint64_t>(static_cast<int64_t>(
                           file.file_size)));
  AddStrings(record, 11, file.file_download_url);
  record->AddUInt32(12, static_cast<uint32_t>(file.download_flag));
}

void EncodeSound(CPBMessageEncoder* record, const SoundElement& sound) {
  record->AddStr(3, sound.uuid);
  record->AddUInt32(6, static_cast<uint32_t>(sound.file_size));
  record->AddUInt32(8, static_cast<uint32_t>(sound.duration));
  AddStrings(record, 31, sound.sound_download_url);
  record->AddUInt32(32, static_cast<uint32_t>(sound.download_flag));
}

// The original, thumbnail and large picture share one flat record. Height comes before width for
// the original (8, 9) but after it for the thumbnail (21, 22), so the two pairs must not be made
// to look alike. The large picture has a URL and a size but no dimensions.
void EncodeImage(CPBMessageEncoder* record, const ImageElement& image) {
  record->AddUInt32(2, static_cast<uint32_t>(image.origin_image_file_size));
  record->AddUInt32(5, static_cast<uint32_t>(image.format));
  record->AddUInt32(8, static_cast<uint32_t>(image.origin_image_height));
  record->AddUInt32(9, static_cast<uint32_t>(image.origin_image_width));
  // One uuid names all three sizes.
  record->AddStr(10, image.origin_image_uuid);
  record->AddStr(12, image.thumb_image_url);
  record->AddUInt32(13, static_cast<uint32_t>(image.compress_type));
  record->AddStr(14, image.large_image_url);
  record->AddStr(15, image.origin_image_url);
  record->AddUInt32(21, static_cast<uint32_t>(image.thumb_image_width));
  record->AddUInt32(22, static_cast<uint32_t>(image.thumb_image_height));
  record->AddUInt32(24, static_cast<uint32_t>(image.thumb_image_file_size));
  record->AddUInt32(25, static_cast<uint32_t>(image.large_image_file_size));
}

// Fields 7 to 11, 20 and 22 describe the snapshot, the others the video itself. Width (7) comes
// before height (8), the reverse of the original image's order.
void EncodeVideo(CPBMessageEncoder* record, const VideoElement& video) {
  record->AddStr(2, video.video_type);
  record->AddStr(3, video.video_uuid);
  record->AddUInt32(5, static_cast<uint32_t>(video.video_duration));
  record->AddUInt32(6, static_cast<uint32_t>(video.video_file_size));
  record->AddUInt32(7, static_cast<uint32_t>(video.snapshot_width));
  record->AddUInt32(8, static_cast<uint32_t>(video.snapshot_height));
  record->AddStr(9, video.snapshot_uuid);
  record->AddStr(10, video.snapshot_type);
  record->AddUInt32(11, static_cast<uint32_t>(video.snapshot_file_size));
  AddStrings(record, 20, video.snapshot_download_url);
  AddStrings(record, 21, video.video_download_url);
  record->AddUInt32(22, static_cast<uint32_t>(video.snapshot_download_flag));
  record->AddUInt32(23, static_cast<uint32_t>(video.video_download_flag));
}

void EncodeRelay(CPBMessageEncoder* record, const RelayElement& relay) {
  // The two keys and the buffer are each added only when set; the fields after them are handed
  // over whatever they hold.
  if (!relay.relay_pb_key.empty())
    record->AddStr(1, relay.relay_pb_key);
  if (!relay.relay_json_key.empty())
    record->AddStr(2, relay.relay_json_key);
  if (!relay.relay_buffer.empty())
    AddBytes(record, 3, relay.relay_buffer);
  record->AddStr(4, relay.title);
  AddStrings(record, 5, relay.abstract_list);
  record->AddUInt32(6, static_cast<uint32_t>(relay.message_number));
  record->AddStr(8, relay.compatible_text);
}

// Fills one element entry; an element of any other kind leaves it empty.
void EncodeElementEntry(CPBMessageEncoder* entry,
                        const MessageBaseElement* element) {
  // The kinds are tried in turn and the first match fills the entry, so it holds at most one
  // sub-record. The numbers are those of the service's record, not of the local element codec:
  // text is 1 here and 8 there, custom 31 here and 9 there.
  if (auto* text = dynamic_cast<const TextElement*>(element)) {
    entry->AddSubMessage(1)->AddStr(1, text->content);
  } else if (auto* custom = dynamic_cast<const CustomElement*>(element)) {
    Encoder record = entry->AddSubMessage(31);
    record->AddStr(1, custom->description);
    AddBytes(record.get(), 2, custom->data);
    record->AddStr(4, custom->extension);
    AddBytes(record.get(), 5, custom->extra_data);
  } else if (auto* image = dynamic_cast<const ImageElement*>(element)) {
    EncodeImage(entry->AddSubMessage(4).get(), *image);
  } else if (auto* video = dynamic_cast<const VideoElement*>(element)) {
    EncodeVideo(entry->AddSubMessage(19).get(), *video);
  } else if (auto* location = dynamic_cast<const LocationElement*>(element)) {
    Encoder record = entry->AddSubMessage(32);
    record->AddDouble(1, location->longitude);
    record->AddDouble(2, location->latitude);
    record->AddStr(3, location->description);
  } else if (auto* face = dynamic_cast<const FaceElement*>(element)) {
    Encoder record = entry->AddSubMessage(2);
    record->AddUInt32(1, static_cast<uint32_t>(face->index));
    AddBytes(record.get(), 11, face->data);
  } else if (auto* relay = dynamic_cast<const RelayElement*>(element)) {
    EncodeRelay(entry->AddSubMessage(54).get(), *relay);
  }
}

// Goes through the elements twice, because files and sounds have places of their own beside the
// entries. For text, file A, sound, file B, image, the first pass writes file A and the sound and
// drops file B; the second writes two entries, text and then image. Where a file or sound stood
// among the other elements is not recorded.
void EncodeElements(CPBMessageEncoder* list, const Message& message) {
  // The record has one place for a file and one for a sound: the first of
  // each takes it, later ones are left out.
  bool has_file = false;
  bool has_sound = false;
  for (const std::unique_ptr<MessageBaseElement>& element : message.elements) {
    if (auto* file = dynamic_cast<const FileElement*>(element.get())) {
      if (!has_file)
        EncodeFile(list->AddSubMessage(3).get(), *file);
      has_file = true;
    } else if (auto* sound = dynamic_cast<const SoundElement*>(element.get())) {
      if (!has_sound)
        EncodeSound(list->AddSubMessage(4).get(), *sound);
      has_sound = true;
    }
  }
  for (const std::unique_ptr<MessageBaseElement>& element : message.elements) {
    // A null element fails both casts of the first pass, but here it would open an entry, so it is
    // tested first. Files and sounds are passed over even when the first pass left them out.
    if (!element || dynamic_cast<const FileElement*>(element.get()) ||
        dynamic_cast<const SoundElement*>(element.get())) {
      continue;
    }
    EncodeElementEntry(list->AddSubMessage(2).get(), element.get());
  }
}

}  // namespace

MessageEncoderCodec::MessageEncoderCodec() = default;
MessageEncoderCodec::~MessageEncoderCodec() = default;

// static
void MessageEncoderCodec::Encode(CPBMessageEncoder* encoder,
                                 const Message* message,
                                 bool full) {
  // The checks all stand before the first AddSubMessage, so a rejected message cannot leave a
  // half-built record with the caller. A null encoder is the one case that is not logged.
  if (!encoder)
    return;
  if (!message) {
    JOV_LOG(kError, "encode message failed, message is null");
    return;
  }
  const bool group = message->message_type == MessageType::kGroup;
  if (!group && message->message_type != MessageType::kC2C) {
    JOV_LOG(kError,
            common::util::FormatString(
                "encode message failed, invalid message_type:%d",
                static_cast<int>(message->message_type)));
    return;
  }

  Encoder head = encoder->AddSubMessage(1);
  // The temporary shared_ptr lives until the end of the full expression, so the raw pointer is
  // valid throughout the call; a helper must not keep it.
  EncodeRoutingHead(head->AddSubMessage(1).get(), *message, group, full);
  Encoder content = head->AddSubMessage(2);
  EncodeClientInformation(content->AddSubMessage(1)->AddSubMessage(3).get());
  // The two routings number their fields differently. They also differ in content: a group
  // sender's face URL goes out only in the full form, a one-to-one sender's in both forms.
  if (group) {
    Encoder routing = content->AddSubMessage(4);
    routing->AddInt32(3, kRoutingConstant);
    routing->AddUInt64(1, message->sender_tiny_id);
    routing->AddStr(12, message->group_id);
    if (full) {
      routing->AddStr(15, message->sender_user_id);
      routing->AddStr(11, message->sender_user_info.face_url);
    }
  } else {
    Encoder routing = content->AddSubMessage(2);
    routing->AddInt32(5, kRoutingConstant);
    routing->AddUInt64(1, message->sender_tiny_id);
    routing->AddInt32(6, kRoutingConstant);
    routing->AddUInt64(2, message->receiver_tiny_id);
    routing->AddStr(15, message->sender_user_info.face_url);
    if (full) {
      routing->AddStr(16, message->sender_user_id);
      routing->AddStr(17, message->receiver_user_id);
    }
  }
  EncodeMessageInformation(head->AddSubMessage(4).get(), *message, full);

  Encoder body = encoder->AddSubMessage(2);
  EncodeElements(body->AddSubMessage(1).get(), *message);
  AddBytes(body.get(), 4, message->cloud_custom_string);
}

MessageRemoveCodec::MessageRemoveCodec() = default;
MessageRemoveCodec::~MessageRemoveCodec() = default;

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer> MessageRemoveCodec::Encode(
    const std::vector<MessageKey>& keys) {
  CPBMessageEncoder encoder;
  // A key listed twice gives two records; nothing is merged or sorted.
  for (const MessageKey& key : keys) {
    Encoder record = encoder.AddSubMessage(1);
    record->AddUInt64(1, key.sender_tiny_id);
    record->AddUInt64(2, key.receiver_tiny_id);
    record->AddUInt32(3, Low32(key.sequence));
    record->AddUInt32(4, Low32(key.random));
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

}  // namespace im
