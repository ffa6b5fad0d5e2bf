/*
 * Turns the wire record of a message into a Message, in two steps joined by a Body. DecodeHead
 * settles type, sender, receiver and status, and leaves the body record and the group name in the
 * Body; DecodeBody then adds elements, texts and a possible notice, and refuses a message that
 * goes over its limits. The order matters, because the sub type from the head decides whether file
 * and sound elements are read. Decode runs both steps and answers null when either fails. The
 * conversions and element decoders keep no state: they map numbered wire fields to the fields of
 * one result, and a nested record that is absent is passed over.
 */
#include "core/module/utility/message_decoder.h"

#include <math.h>
#include <strings.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/message_record_reader.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"

namespace im {

namespace {

using basic::CPBMessageDecoder;
using Record = std::shared_ptr<const CPBMessageDecoder>;
using record_reader::ForEach;
using record_reader::Read;

// The values that field 1 of the routing head is compared with; DecodeRoutingHead maps them to
// MessageType, and another value leaves the type at its default.
constexpr uint32_t kWireC2C = 561;
constexpr uint32_t kWireGroup = 564;
constexpr uint32_t kWireMultipleSynchronize = 565;

// Keeps the low 32 bits and reads them as signed, so 4294967295 becomes -1 and 4294967301 becomes
// 5. Unsigned wire numbers pass through here on their way to signed fields and enums.
int32_t Int32Of(uint64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The values of a repeated text field without the empty ones.
std::vector<std::string> NonEmptyStrings(const CPBMessageDecoder& record,
                                         uint32_t field) {
  // The rest keep their order but not their positions: "a", "", "b" gives "a", "b", so an index
  // into the result is not a wire index.
  std::vector<std::string> texts;
  const uint32_t count = record.GetRepeatStrCount(field);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& text = record.GetRepeatStr(field, i);
    if (!text.empty())
      texts.push_back(text);
  }
  return texts;
}

// A mark other than 1 or 2, zero included, counts as success, so an unfamiliar mark does not hide
// a message.
MessageStatus StatusOfMark(uint32_t mark) {
  switch (mark) {
    case 1:
      return MessageStatus::kDeleted;
    case 2:
      return MessageStatus::kRevoked;
    default:
      return MessageStatus::kSuccess;
  }
}

// Resolves a copy from another device to the kind of chat it belongs to. It goes by group_id, so
// it gives the right answer only once DecodeContentHead has filled that in.
MessageType MessageTypeOf(const Message& message) {
  if (message.message_type != MessageType::kMultipleSynchronize)
    return message.message_type;
  return message.group_id.empty() ? MessageType::kC2C : MessageType::kGroup;
}

// A derived side: |side| capped at the limit when it is the shorter one,
// else the ratio of the two sides applied to the limit.
uint32_t DerivedSide(uint32_t side, uint32_t other, uint32_t limit) {
  // A missing side makes the result 0, which also keeps a zero out of the division below.
  if (side == 0 || other == 0)
    return 0;
  // The shorter side. With a limit of 200, 300 beside 600 gives 200, while 100 beside 400 stays
  // 100.
  if (side < other)
    return side < limit ? side : limit;
  // The shorter side already fits, so the picture is not scaled and the longer side stays as it
  // is: 600 beside 150 remains 600 under a limit of 200.
  if (other <= limit)
    return side;
  // The longer side, or one of two equal sides. For 600 beside 300 under a limit of 200 this is
  // 200 * 600 / 300 = 400, which keeps the proportions; 500 beside 500 gives 200.
  const float scaled = floorf(static_cast<float>(limit) *
                              static_cast<float>(side) /
                              static_cast<float>(other));
  // The result is below |side|; the bound guards the conversion only.
  if (scaled >= 4294967296.0f)
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(scaled);
}

// ---- Parts of the head ----

// The type and sequence from the routing head; the sequence source depends
// on which routing the content head carries.
void DecodeRoutingHead(const CPBMessageDecoder& routing,
                       bool has_c2c_routing,
                       bool has_group_routing,
                       Message* message) {
  MessageType type = MessageType{};
  uint32_t sequence = 0;
  switch (routing.GetUInt32(1)) {
    case kWireC2C:
      type = MessageType::kC2C;
      sequence = routing.GetUInt32(3);
      break;
    case kWireGroup:
      type = MessageType::kGroup;
      sequence = routing.GetUInt32(8);
      break;
    case kWireMultipleSynchronize:
      type = MessageType::kMultipleSynchronize;
      // With both routings present the one-to-one one decides, matching the choice
      // DropRoutingsNotOfType makes afterwards. With neither, the sequence stays 0.
      if (has_c2c_routing)
        sequence = routing.GetUInt32(3);
      else if (has_group_routing)
        sequence = routing.GetUInt32(8);
      break;
    default:
      break;
  }
  message->message_sub_type = routing.GetUInt32(2);
  // Overrides whatever the switch chose: a group system message takes its sequence from field 3
  // even though the group case reads field 8.
  if (message->message_sub_type == ToWire(MessageSubType::kGroupSystem))
    sequence = routing.GetUInt32(3);
  message->message_type = type;
  message->sequence = sequence;
  message->client_time = routing.GetUInt32(6);
  message->server_time = routing.GetUInt32(5);
  message->random = routing.GetUInt32(4);
}

// The number in field 3 wins over the name in field 11. Presence decides, so a number out of range
// gives the default platform and the name is not consulted.
Platform PlatformOfClientInformation(const CPBMessageDecoder& info) {
  if (info.Has(3))
    return MessageDecoder::ConvertDevicePlatform(info.GetUInt32(3));
  if (info.Has(11))
    return MessageDecoder::ConvertDevicePlatform(info.GetStr(11));
  return Platform{};
}

// Leaves in |c2c| and |group| only the routing of the content head that
// the wire type |type| names: the service stamps that one alone, while the
// sending user writes the rest of the content head, so a routing of the
// other kind names whoever the sender chose. Answers the names of the
// routings dropped, empty when none was.
std::string DropRoutingsNotOfType(MessageType type,
                                  Record* c2c,
                                  Record* group) {
  // A copy from another device holds one of them; when it holds both, the
  // one-to-one routing, which its sequence also comes from. A record of no
  // known type names nobody.
  const bool copy = type == MessageType::kMultipleSynchronize;
  // Worked cases with both routings present: a one-to-one message drops "group", a group message
  // drops "one-to-one", a copy drops "group", and a message of unknown type drops
  // "one-to-one,group". A copy with a group routing alone keeps it.
  const bool keep_c2c = type == MessageType::kC2C || copy;
  const bool keep_group =
      type == MessageType::kGroup || (copy && *c2c == nullptr);
  std::string dropped;
  if (*c2c && !keep_c2c) {
    c2c->reset();
    dropped = "one-to-one";
  }
  if (*group && !keep_group) {
    group->reset();
    dropped += dropped.empty() ? "group" : ",group";
  }
  return dropped;
}

// The sender and receiver, from the routing of the content head. Answers
// the group name, which the notices of the group take.
std::string DecodeContentHead(const CPBMessageDecoder& content,
                              const Record& c2c,
                              const Record& group,
                              Message* message) {
  // The platform sits two records deep; if either is absent, the message keeps its default
  // platform.
  if (Record client = Read(content, 1, "client record")) {
    if (Record info = Read(*client, 3, "client information"))
      message->platform = PlatformOfClientInformation(*info);
  }

  uint64_t sender_tiny_id = 0;
  uint64_t receiver_tiny_id = 0;
  std::string sender_user_id;
  std::string receiver_user_id;
  std::string face_url;
  // Only the routing of the message's type is left here.
  if (c2c && message->message_type == MessageType::kC2C) {
    // Fields 1 and 2 are the tiny ids of sender and receiver, 16 and 17 their user ids, and 15 the
    // sender's face URL.
    sender_tiny_id = c2c->GetUInt64(1);
    receiver_tiny_id = c2c->GetUInt64(2);
    sender_user_id = c2c->GetStr(16);
    face_url = c2c->GetStr(15);
    receiver_user_id = c2c->GetStr(17);
  } else if (c2c &&
             message->message_type == MessageType::kMultipleSynchronize) {
    // A copy from another device names the peer first.
    sender_tiny_id = c2c->GetUInt64(2);
    // The reverse of the case above: field 1 = 7 and field 2 = 5 give sender 5 and receiver 7. The
    // user ids stay empty here; DecodeMessageInformation can still fill the one in
    // sender_user_info.
    receiver_tiny_id = c2c->GetUInt64(1);
  }

  std::string group_name;
  // Reached for a group message, or for a copy without a one-to-one routing. The receiver stays
  // empty, since the group id takes its place.
  if (group) {
    sender_tiny_id = group->GetUInt64(1);
    sender_user_id = group->GetStr(15);
    message->group_id = group->GetStr(12);
    message->sender_user_info.nick_name = group->GetStr(5);
    face_url = group->GetStr(11);
    group_name = group->GetStr(8);
    GroupMemberInfo& member = message->sender_group_member_info;
    // The member record is optional: without it the name card, role and receive option keep their
    // defaults, while the identity below is still copied.
    if (Record record = Read(*group, 14, "sender member record")) {
      member.name_card = record->GetStr(3);
      member.role = MessageDecoder::ConvertGroupMemberRole(record->GetUInt32(2));
      member.message_receive_option =
          MessageDecoder::ConvertGroupMessageReceiveOption(
              record->GetUInt32(1));
      // Both sets of custom fields come from the member record, but field 4 describes the user and
      // goes to sender_user_info, whereas field 5 describes the membership.
      MessageDecoder::DecodeAppDefinedUserInfo(*record, 4,
                                               &message->sender_user_info);
      MessageDecoder::DecodeAppDefinedGroupMemberInfo(*record, 5, &member);
    }
    // Repeats the sender's identity in the member info, so that it can be read without the rest of
    // the message.
    member.group_id = message->group_id;
    member.user_id = sender_user_id;
    member.tiny_id = sender_tiny_id;
    member.nick_name = message->sender_user_info.nick_name;
    member.face_url = face_url;
  }

  // Assigned even when no routing was left. The sender is then 0, which DecodeHead does not take
  // for the user's own id.
  message->sender_tiny_id = sender_tiny_id;
  message->sender_user_id = sender_user_id;
  message->sender_user_info.user_id = sender_user_id;
  message->sender_user_info.tiny_id = sender_tiny_id;
  message->sender_user_info.face_url = face_url;
  message->receiver_tiny_id = receiver_tiny_id;
  message->receiver_user_id = receiver_user_id;
  return group_name;
}

// Has to run after the routing head and the content head: the online flag depends on the sub type,
// and the sender's names are filled only where the routing left them empty.
void DecodeMessageInformation(const CPBMessageDecoder& info,
                              Message* message) {
  message->message_priority =
      static_cast<MessagePriority>(Int32Of(info.GetUInt32(10)));
  message->message_status = StatusOfMark(info.GetUInt32(5));
  // A flag that was sent wins, even when it is 0. If it is absent, the sub type decides: 0 for an
  // online-only group message, 1 for the others.
  if (info.Has(2)) {
    message->online_flag = info.GetUInt32(2);
  } else {
    message->online_flag = message->message_sub_type ==
                                   ToWire(MessageSubType::kOnlineOnlyGroup)
                               ? 0
                               : 1;
  }
  FriendInfo& sender = message->sender_user_info;
  // A fallback, not an override: the routing's user id and nick name have precedence. A copy from
  // another device with a one-to-one routing brings tiny ids alone and gets its sender's names
  // here.
  if (sender.user_id.empty())
    sender.user_id = info.GetStr(11);
  if (sender.nick_name.empty())
    sender.nick_name = info.GetStr(12);
  sender.role = info.GetUInt32(19);
  sender.level = info.GetUInt32(20);
  if (Record push = Read(info, 14, "offline push information")) {
    MessageDecoder::DecodeMessageOfflinePushInfo(*push,
                                                 &message->offline_push_info);
    // Tells a message that came with push information from one whose offline_push_info just holds
    // defaults.
    message->has_offline_push_info = true;
  }
  MessageDecoder::DecodeExtraGroupAtInfos(info, 22,
                                          &message->group_at_info_list);
  Record unread = Read(info, 24, "unread mark");
  // A missing mark record, or a value other than 1, leaves the message counted as unread.
  message->excluded_from_unread_count = unread && unread->GetUInt32(1) == 1;
}

// Every element of one entry, in a fixed order of kinds.
void DecodeElementEntry(const CPBMessageDecoder& entry, Message* message) {
  // The tests are not exclusive, so one entry can give several elements. Their order is that of
  // the tests, not of the field numbers: an entry with fields 2 and 31 gives the custom element
  // before the face.
  auto& elements = message->elements;
  if (Record record = Read(entry, 1, "text element"))
    elements.push_back(MessageDecoder::DecodeTextElement(*record));
  if (Record record = Read(entry, 31, "custom element"))
    elements.push_back(MessageDecoder::DecodeCustomElement(*record));
  if (Record record = Read(entry, 4, "image element"))
    elements.push_back(MessageDecoder::DecodeImageElement(*record));
  if (Record record = Read(entry, 19, "video element"))
    elements.push_back(MessageDecoder::DecodeVideoElement(*record));
  if (Record record = Read(entry, 32, "location element"))
    elements.push_back(MessageDecoder::DecodeLocationElement(*record));
  if (Record record = Read(entry, 2, "face element"))
    elements.push_back(MessageDecoder::DecodeFaceElement(*record));
  if (Record record = Read(entry, 54, "relay element"))
    elements.push_back(MessageDecoder::DecodeRelayElement(*record));
}

void DecodeElementList(const CPBMessageDecoder& list, Message* message) {
  // Room for one element per entry plus the file and the sound. This is a hint, as an entry may
  // give more or none; DecodeBody has bounded the entry count before this allocation.
  message->elements.reserve(list.GetRepeatStrCount(2) + 2);
  const uint32_t sub_type = message->message_sub_type;
  // Only chat messages carry a file or a sound.
  if (sub_type == ToWire(MessageSubType::kNormal) ||
      sub_type == ToWire(MessageSubType::kOnlineOnlyGroup)) {
    // The element decoders see only their own record and cannot know the kind of chat, so the
    // business id is worked out here and set on the file and the sound. MessageTypeOf makes a copy
    // from another device count as the chat it belongs to.
    const BusinessID business_id = GetBusinessID(MessageTypeOf(*message));
    // File and sound go in before the entries, whatever their place on the wire, so elements
    // begins with them when they are present.
    if (Record record = Read(list, 3, "file element")) {
      std::unique_ptr<FileElement> file =
          MessageDecoder::DecodeFileElement(*record);
      file->business_id = business_id;
      message->elements.push_back(std::move(file));
    }
    if (Record record = Read(list, 4, "sound element")) {
      std::unique_ptr<SoundElement> sound =
          MessageDecoder::DecodeSoundElement(*record);
      sound->business_id = business_id;
      message->elements.push_back(std::move(sound));
    }
  }
  ForEach(list, 2, "element entry", [message](const CPBMessageDecoder& entry) {
    DecodeElementEntry(entry, message);
  });
}

}  // namespace

MessageDecoder::Body::Body() = default;
MessageDecoder::Body::Body(const Body& other) = default;
MessageDecoder::Body& MessageDecoder::Body::operator=(const Body& other) =
    default;
MessageDecoder::Body::~Body() = default;

MessageDecoder::MessageDecoder() = default;
MessageDecoder::~MessageDecoder() = default;

// static
std::shared_ptr<Message> MessageDecoder::Decode(
    const CPBMessageDecoder* record) {
  if (!record)
    return nullptr;
  // The id is used for is_message_sender alone; the rest of the result is the same for whoever is
  // logged in.
  return Decode(record, GetSelfTinyID());
}

// static
std::shared_ptr<Message> MessageDecoder::Decode(const CPBMessageDecoder* record,
                                                uint64_t self_tiny_id) {
  Body body;
  std::shared_ptr<Message> message = DecodeHead(record, self_tiny_id, &body);
  // A refused body discards the head as well. A caller that wants the head of such a message has
  // to run DecodeHead and DecodeBody itself.
  if (!message || !DecodeBody(body, message.get()))
    return nullptr;
  return message;
}

// static
std::shared_ptr<Message> MessageDecoder::DecodeHead(
    const CPBMessageDecoder* record,
    uint64_t self_tiny_id,
    Body* body) {
  *body = Body();
  // The Body has been reset by now, so a caller that reuses one does not find the previous
  // message's record in it after a null input.
  if (!record)
    return nullptr;
  auto message = std::make_shared<Message>();
  // Stands when the head has no message information; otherwise StatusOfMark replaces it.
  message->message_status = MessageStatus::kSuccess;

  if (Record head = Read(*record, 1, "head")) {
    // The routings are read ahead of the routing head, because DecodeRoutingHead needs to know
    // which of them exist to pick the sequence of a copy.
    Record content = Read(*head, 2, "content head");
    Record c2c = content ? Read(*content, 2, "one-to-one routing") : nullptr;
    Record group = content ? Read(*content, 4, "group routing") : nullptr;
    if (Record routing = Read(*head, 1, "routing head"))
      DecodeRoutingHead(*routing, c2c != nullptr, group != nullptr,
                        message.get());
    // Has to come between the two decoders: the type is known only after the routing head, and
    // DecodeContentHead takes a group routing without checking the type itself.
    const std::string dropped =
        DropRoutingsNotOfType(message->message_type, &c2c, &group);
    if (content)
      body->group_name = DecodeContentHead(*content, c2c, group, message.get());
    if (!dropped.empty()) {
      JOV_LOG(kWarn,
              common::util::FormatString(
                  "routing not of the message's type ignored|routing:%s|"
                  "message_type:%d|sub_type:%u|message_id:%s",
                  dropped.c_str(), static_cast<int>(message->message_type),
                  message->message_sub_type,
                  message->GetMessageUniqueID().c_str()));
    }
    if (Record info = Read(*head, 4, "message information"))
      DecodeMessageInformation(*info, message.get());
  }
  // Nobody is logged in: no message is the user's own.
  message->is_message_sender =
      self_tiny_id != 0 && message->sender_tiny_id == self_tiny_id;
  // Kept for DecodeBody, not decoded into the message here. It is null when the record has no
  // body.
  body->record = Read(*record, 2, "body");
  return message;
}

// static
bool MessageDecoder::DecodeBody(const Body& body, Message* message) {
  // A message without a body is valid: it keeps what the head gave and has no elements.
  if (!body.record || !message)
    return true;
  if (body.record->Has(1)) {
    // Counted on the wire before any of them is read.
    const size_t entries = record_reader::CountFieldValues(
        body.record->GetStr(1), 2, kMaxElements);
    // Exactly kMaxElements entries are still accepted. The count is of entries in field 2, so the
    // file and the sound in fields 3 and 4 are not part of it.
    if (entries > kMaxElements) {
      JOV_LOG(kError,
              common::util::FormatString(
                  "message with more than %zu elements refused|message_id:%s",
                  kMaxElements, message->GetMessageUniqueID().c_str()));
      // Nothing has been written to the message yet, so unlike the refusal further down this one
      // has nothing to clear.
      return false;
    }
    if (Record list = Read(*body.record, 1, "element list"))
      DecodeElementList(*list, message);
  }
  // Both texts are set before DecodeNotice runs, since it is given the message and the group name
  // but not the body record.
  message->message_content = body.record->GetStr(2);
  message->cloud_custom_string = body.record->GetStr(4);
  std::unique_ptr<MessageBaseElement> notice =
      DecodeNotice(*message, body.group_name);
  if (notice && CountElementTinyIDs(*notice) > kMaxNoticeTinyIDs) {
    // Each id would be converted before anything looked at the notice.
    JOV_LOG(kError, common::util::FormatString(
                        "notice naming more than %zu users refused|"
                        "sub_type:%u|message_id:%s",
                        kMaxNoticeTinyIDs, message->message_sub_type,
                        message->GetMessageUniqueID().c_str()));
    // Takes back all that this method has written, so a refused message holds only what DecodeHead
    // put there.
    message->elements.clear();
    message->message_content.clear();
    message->cloud_custom_string.clear();
    return false;
  }
  // The notice becomes the last element, behind those of the element list.
  if (notice)
    message->elements.push_back(std::move(notice));
  return true;
}

// ---- Conversions ----

// static
Platform MessageDecoder::ConvertDevicePlatform(uint32_t platform) {
  // Accepts 1 to 5; 0, 6 and above give the default. The cast relies on Platform using the same
  // numbers as the wire.
  return platform >= 1 && platform <= 5 ? static_cast<Platform>(platform)
                                        : Platform{};
}

// static
Platform MessageDecoder::ConvertDevicePlatform(const std::string& name) {
  // The position gives the value, index plus one, so the order is fixed: "ios" at index 2 becomes
  // 3. The last two names give 6 and 7, which the numeric overload does not accept.
  static constexpr const char* kNames[] = {
      "windows", "android", "ios", "mac", "simulator", "restapi", "web"};
  for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
    // strcasecmp stops at the first zero byte, so the length is compared too: a five-byte name of
    // "web", a zero byte and one more character would otherwise match "web".
    if (strcasecmp(name.c_str(), kNames[i]) == 0 &&
        name.size() == strlen(kNames[i])) {
      return static_cast<Platform>(i + 1);
    }
  }
  return Platform{};
}

// static
std::string MessageDecoder::ConvertDevicePlatform(Platform platform) {
  switch (platform) {
    case Platform::kWindows:
      return "Windows";
    case Platform::kAndroid:
      return "Android";
    case Platform::kIOS:
      return "iOS";
    case Platform::kMac:
      return "Mac";
    case Platform::kSimulator:
      return "Simulator";
    // Values outside the five cases share one text, and the lookup by name does not know "Other",
    // so converting there and back can lose the platform.
    default:
      return "Other";
  }
}

// static
GroupMemberRole MessageDecoder::ConvertGroupMemberRole(uint32_t role) {
  // The wire and the enum share these three numbers. Another value, such as 0 or 500, becomes the
  // default role instead of an enum value without a name.
  switch (role) {
    case 200:
    case 300:
    case 400:
      return static_cast<GroupMemberRole>(role);
    default:
      return GroupMemberRole{};
  }
}

// static
GroupMessageReceiveOption MessageDecoder::ConvertGroupMessageReceiveOption(
    uint32_t option) {
  return common::util::ConvertGroupMessageRecvOption(option);
}

// static
MessageType MessageDecoder::GetMessageType(
    const std::shared_ptr<Message>& message) {
  // Answers the kind of chat rather than the stored type: a copy from another device comes out as
  // one-to-one or group. A null message gives the default type.
  return message ? MessageTypeOf(*message) : MessageType{};
}

// static
uint32_t MessageDecoder::GetImageWidth(uint32_t width,
                                       uint32_t height,
                                       uint32_t limit) {
  return DerivedSide(width, height, limit);
}

// static
uint32_t MessageDecoder::GetImageHeight(uint32_t width,
                                        uint32_t height,
                                        uint32_t limit) {
  // The same rule as for the width with the sides exchanged, so the pair keeps its proportions:
  // 1200 by 600 under a limit of 200 gives width 400 and height 200.
  return DerivedSide(height, width, limit);
}

// ---- Elements ----

// static
std::unique_ptr<TextElement> MessageDecoder::DecodeTextElement(
    const CPBMessageDecoder& record) {
  auto text = std::make_unique<TextElement>();
  text->content = record.GetStr(1);
  return text;
}

// static
std::unique_ptr<CustomElement> MessageDecoder::DecodeCustomElement(
    const CPBMessageDecoder& record) {
  auto custom = std::make_unique<CustomElement>();
  custom->description = record.GetStr(1);
  custom->data = record.GetStr(2);
  custom->extension = record.GetStr(4);
  custom->extra_data = record.GetStr(5);
  return custom;
}

// static
std::unique_ptr<ImageElement> MessageDecoder::DecodeImageElement(
    const CPBMessageDecoder& record) {
  auto image = std::make_unique<ImageElement>();
  // Mind the order: the width is field 9 and the height field 8. Both stay unsigned until the
  // derived sizes are computed, because DerivedSide compares them as unsigned numbers.
  const uint32_t width = record.GetUInt32(9);
  const uint32_t height = record.GetUInt32(8);
  // The cast does not check that the number has an enumerator, so code that switches on the format
  // or the compress type needs a default case.
  image->format = static_cast<ImageFormat>(Int32Of(record.GetUInt32(5)));
  image->compress_type =
      static_cast<ImageCompressType>(Int32Of(record.GetUInt32(13)));
  // The wire has one uuid for the picture, and the three sizes share it; their URLs are what tells
  // them apart.
  const std::string& uuid = record.GetStr(10);
  image->origin_image_uuid = uuid;
  image->thumb_image_uuid = uuid;
  image->large_image_uuid = uuid;

  image->origin_image_url = record.GetStr(15);
  image->origin_image_file_size = Int32Of(record.GetUInt32(2));
  image->origin_image_width = Int32Of(width);
  image->origin_image_height = Int32Of(height);

  image->thumb_image_url = record.GetStr(12);
  image->thumb_image_file_size = Int32Of(record.GetUInt32(24));
  uint32_t thumb_width = record.GetUInt32(21);
  uint32_t thumb_height = record.GetUInt32(22);
  // A size sent by the service wins. Each side is tested alone, so a missing height is derived
  // from the original even when the width was sent.
  if (thumb_width == 0)
    thumb_width = GetImageWidth(width, height, kThumbImageLimit);
  if (thumb_height == 0)
    thumb_height = GetImageHeight(width, height, kThumbImageLimit);
  image->thumb_image_width = Int32Of(thumb_width);
  image->thumb_image_height = Int32Of(thumb_height);

  image->large_image_url = record.GetStr(14);
  image->large_image_file_size = Int32Of(record.GetUInt32(25));
  // No size for the large picture is read from the wire, so it is always derived. An original
  // whose shorter side is within kLargeImageLimit keeps its size, and one with an unknown side
  // gets 0 for both.
  image->large_image_width =
      Int32Of(GetImageWidth(width, height, kLargeImageLimit));
  image->large_image_height =
      Int32Of(GetImageHeight(width, height, kLargeImageLimit));
  return image;
}

// static
std::unique_ptr<SoundElement> MessageDecoder::DecodeSoundElement(
    const CPBMessageDecoder& record) {
  // Leaves business_id unset; DecodeElementList adds it after this returns.
  auto sound = std::make_unique<SoundElement>();
  sound->uuid = record.GetStr(3);
  sound->file_size = Int32Of(record.GetUInt32(6));
  sound->duration = Int32Of(record.GetUInt32(8));
  sound->sound_download_url = NonEmptyStrings(record, 31);
  sound->download_flag =
      static_cast<DownloadFlag>(Int32Of(record.GetUInt32(32)));
  return sound;
}

// static
std::unique_ptr<VideoElement> MessageDecoder::DecodeVideoElement(
    const CPBMessageDecoder& record) {
  auto video = std::make_unique<VideoElement>();
  video->video_type = record.GetStr(2);
  video->video_uuid = record.GetStr(3);
  video->video_duration = Int32Of(record.GetUInt32(5));
  video->video_file_size = Int32Of(record.GetUInt32(6));
  video->snapshot_width = Int32Of(record.GetUInt32(7));
  video->snapshot_height = Int32Of(record.GetUInt32(8));
  video->snapshot_uuid = record.GetStr(9);
  video->snapshot_type = record.GetStr(10);
  video->snapshot_file_size = Int32Of(record.GetUInt32(11));
  // Snapshot and video are downloaded separately, each with its own URLs and flag: fields 20 and
  // 22 belong to the snapshot, 21 and 23 to the video.
  video->snapshot_download_url = NonEmptyStrings(record, 20);
  video->video_download_url = NonEmptyStrings(record, 21);
  video->snapshot_download_flag =
      static_cast<DownloadFlag>(Int32Of(record.GetUInt32(22)));
  video->video_download_flag =
      static_cast<DownloadFlag>(Int32Of(record.GetUInt32(23)));
  return video;
}

// static
std::unique_ptr<FileElement> MessageDecoder::DecodeFileElement(
    const CPBMessageDecoder& record) {
  // As with the sound, business_id is left for DecodeElementList to set.
  auto file = std::make_unique<FileElement>();
  file->file_uuid = record.GetStr(3);
  file->file_name = record.GetStr(5);
  // The wire's 64-bit size, cut to the element's 32 bits.
  file->file_size = Int32Of(record.GetUInt64(6));
  file->file_download_url = NonEmptyStrings(record, 11);
  file->download_flag =
      static_cast<DownloadFlag>(Int32Of(record.GetUInt32(12)));
  return file;
}

// static
std::unique_ptr<LocationElement> MessageDecoder::DecodeLocationElement(
    const CPBMessageDecoder& record) {
  auto location = std::make_unique<LocationElement>();
  // Longitude comes first on the wire. The coordinates are taken over without a range check.
  location->longitude = record.GetDouble(1);
  location->latitude = record.GetDouble(2);
  location->description = record.GetStr(3);
  return location;
}

// static
std::unique_ptr<FaceElement> MessageDecoder::DecodeFaceElement(
    const CPBMessageDecoder& record) {
  auto face = std::make_unique<FaceElement>();
  face->index = Int32Of(record.GetUInt32(1));
  face->data = record.GetStr(11);
  return face;
}

// static
std::unique_ptr<RelayElement> MessageDecoder::DecodeRelayElement(
    const CPBMessageDecoder& record) {
  auto relay = std::make_unique<RelayElement>();
  relay->relay_pb_key = record.GetStr(1);
  relay->relay_json_key = record.GetStr(2);
  relay->relay_buffer = record.GetStr(3);
  relay->title = record.GetStr(4);
  // Empty lines are kept here, unlike in the URL lists, so the positions in abstract_list match
  // those on the wire.
  const uint32_t lines = record.GetRepeatStrCount(5);
  for (uint32_t i = 0; i < lines; ++i)
    relay->abstract_list.push_back(record.GetRepeatStr(5, i));
  relay->message_number = Int32Of(record.GetUInt32(6));
  relay->compatible_text = record.GetStr(8);
  // Any value but 0 means true, not just 1.
  relay->layer_over_limit = record.GetUInt32(9) != 0;
  return relay;
}

// ---- Parts of the record ----

// static
void MessageDecoder::DecodeMessageOfflinePushInfo(
    const CPBMessageDecoder& record,
    MessageOfflinePushInfo* info) {
  info->description = record.GetStr(1);
  info->extension = record.GetStr(2);
  info->sound_file_path = record.GetStr(3);
  info->push_flag = static_cast<OfflinePushFlag>(Int32Of(record.GetUInt32(4)));
  // The notify mode is in the common part of the record, not in the Android part, so it is set
  // even when field 10 is absent.
  info->android_config.notify_mode = record.GetUInt32(7);
  info->title = record.GetStr(8);
  // The texts for each platform are stored beside the common ones and do not replace them. If the
  // record is absent, apns_config stays as the caller passed it.
  if (Record apns = Read(record, 9, "apns push information")) {
    info->apns_config.sound_file_path = apns->GetStr(1);
    info->apns_config.badge_mode =
        static_cast<BadgeMode>(Int32Of(apns->GetUInt32(2)));
    info->apns_config.title = apns->GetStr(4);
    info->apns_config.description = apns->GetStr(6);
  }
  if (Record android = Read(record, 10, "android push information")) {
    info->android_config.sound_file_path = android->GetStr(1);
    info->android_config.description = android->GetStr(3);
    info->android_config.title = android->GetStr(5);
    info->android_config.oppo_channel_id = android->GetStr(7);
  }
}

// static
void MessageDecoder::DecodeExtraGroupAtInfos(
    const CPBMessageDecoder& record,
    uint32_t field,
    std::vector<MessageGroupAtInfo>* list) {
  // Too many at-mentions shorten the list, whereas too many element entries make DecodeBody refuse
  // the message.
  const uint32_t count = record.GetRepeatStrCount(field);
  if (count > kMaxGroupAtInfos) {
    JOV_LOG(kWarn, common::util::FormatString(
                       "at-mention info beyond %zu entries left out|"
                       "entries:%u",
                       kMaxGroupAtInfos, count));
  }
  // The minimum is taken as size_t because the two operands differ in type. It cannot exceed
  // count, so the cast back loses nothing.
  const uint32_t kept =
      static_cast<uint32_t>(std::min<size_t>(count, kMaxGroupAtInfos));
  for (uint32_t i = 0; i < kept; ++i) {
    // An entry for which no record is returned is skipped, so the list can grow by fewer than
    // kept.
    if (std::shared_ptr<const CPBMessageDecoder> entry =
            record_reader::ReadAt(record, field, i, "at-mention info")) {
      MessageGroupAtInfo at;
      at.tiny_id = entry->GetUInt64(1);
      at.is_at_all = entry->GetUInt32(2) != 0;
      list->push_back(at);
    }
  }
}

// static
void MessageDecoder::DecodeAppDefinedUserInfo(const CPBMessageDecoder& record,
                                              uint32_t field,
                                              UserInfo* info) {
  ForEach(record, field, "user field", [info](const CPBMessageDecoder& entry) {
    const std::string& key = entry.GetStr(1);
    // The presence of field 3 decides the kind, not its value, so a number sent as 0 is still
    // stored as a number. If a key repeats within one kind, the last value wins.
    if (entry.Has(3))
      info->custom_info_number[key] = entry.GetUInt64(3);
    else
      info->custom_info_string[key] = entry.GetStr(2);
  });
}

// static
void MessageDecoder::DecodeAppDefinedGroupMemberInfo(
    const CPBMessageDecoder& record,
    uint32_t field,
    GroupMemberInfo* info) {
  ForEach(record, field, "member field",
          [info](const CPBMessageDecoder& entry) {
            // Member fields are text only, so there is no test for a number here. A repeated key
            // keeps its last value.
            info->custom_info[entry.GetStr(1)] = entry.GetStr(2);
          });
}

}  // namespace im
