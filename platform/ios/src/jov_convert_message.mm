#import "platform/ios/src/jov_convert.h"

#include <string>
#include <utility>

#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/jov_message.h"

namespace {

NSString* OC(const std::string& text) {
  return [JOVConvert convertToOCString:&text];
}

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

NSData* OCData(const std::string& bytes) {
  return [JOVConvert convertToOCData:&bytes];
}

std::string NativeData(NSData* data) {
  return [JOVConvert convertToNativeData:data];
}

// |object| when it is of |cls| (or a subclass), else nil.
template <typename T>
T* As(id object, Class cls) {
  return [object isKindOfClass:cls] ? static_cast<T*>(object) : nil;
}

// The first of a core element's download URLs.
NSString* FirstURL(const std::vector<std::string>& urls) {
  return urls.empty() ? nil : OC(urls.front());
}

// The record's one URL as the core's list: empty for no URL.
std::vector<std::string> URLList(NSString* url) {
  std::vector<std::string> urls;
  if (url.length > 0)
    urls.push_back(Native(url));
  return urls;
}

// The record of a core element, converted by the converter of its type when
// the element is of that type's class; anything else gives a plain record.
JOVElem* ElementToOC(const im::MessageBaseElement& element) {
  JOVElem* converted = nil;
  switch (element.element_type) {
    case im::ElementType::kText:
      if (auto* text = dynamic_cast<const im::TextElement*>(&element))
        converted = [JOVConvert convertToOCTextElement:text];
      break;
    case im::ElementType::kCustom:
      if (auto* custom = dynamic_cast<const im::CustomElement*>(&element))
        converted = [JOVConvert convertToOCCustomElement:custom];
      break;
    case im::ElementType::kImage:
      if (auto* image = dynamic_cast<const im::ImageElement*>(&element))
        converted = [JOVConvert convertToOCImageElement:image];
      break;
    case im::ElementType::kSound:
      if (auto* sound = dynamic_cast<const im::SoundElement*>(&element))
        converted = [JOVConvert convertToOCSoundElement:sound];
      break;
    case im::ElementType::kVideo:
      if (auto* video = dynamic_cast<const im::VideoElement*>(&element))
        converted = [JOVConvert convertToOCVideoElement:video];
      break;
    case im::ElementType::kFile:
      if (auto* file = dynamic_cast<const im::FileElement*>(&element))
        converted = [JOVConvert convertToOCFileElement:file];
      break;
    case im::ElementType::kLocation:
      if (auto* location = dynamic_cast<const im::LocationElement*>(&element))
        converted = [JOVConvert convertToOCLocationElement:location];
      break;
    case im::ElementType::kFace:
      if (auto* face = dynamic_cast<const im::FaceElement*>(&element))
        converted = [JOVConvert convertToOCFaceElement:face];
      break;
    case im::ElementType::kGroupTips:
      if (auto* tips = dynamic_cast<const im::GroupTipsElement*>(&element))
        converted = [JOVConvert convertToOCGroupTipsElement:tips];
      break;
    case im::ElementType::kRelay:
      if (auto* relay = dynamic_cast<const im::RelayElement*>(&element))
        converted = [JOVConvert convertToOCRelayElement:relay];
      break;
    default:
      break;
  }
  return converted ?: [JOVConvert convertToOCBaseElement:&element];
}

// The core element of a record, by the record's type when the record is of
// that type's class; anything else gives a plain element.
std::unique_ptr<im::MessageBaseElement> ElementToNative(id record) {
  JOVElem* element = As<JOVElem>(record, [JOVElem class]);
  switch (static_cast<im::ElementType>(element.nativeElementType)) {
    case im::ElementType::kText:
      if (auto* text = As<JOVTextElem>(element, [JOVTextElem class]))
        return [JOVConvert convertToNativeTextElement:text];
      break;
    case im::ElementType::kCustom:
      if (auto* custom = As<JOVCustomElem>(element, [JOVCustomElem class]))
        return [JOVConvert convertToNativeCustomElement:custom];
      break;
    case im::ElementType::kImage:
      if (auto* image = As<JOVImageElem>(element, [JOVImageElem class]))
        return [JOVConvert convertToNativeImageElement:image];
      break;
    case im::ElementType::kSound:
      if (auto* sound = As<JOVSoundElem>(element, [JOVSoundElem class]))
        return [JOVConvert convertToNativeSoundElement:sound];
      break;
    case im::ElementType::kVideo:
      if (auto* video = As<JOVVideoElem>(element, [JOVVideoElem class]))
        return [JOVConvert convertToNativeVideoElement:video];
      break;
    case im::ElementType::kFile:
      if (auto* file = As<JOVFileElem>(element, [JOVFileElem class]))
        return [JOVConvert convertToNativeFileElement:file];
      break;
    case im::ElementType::kLocation:
      if (auto* location =
              As<JOVLocationElem>(element, [JOVLocationElem class]))
        return [JOVConvert convertToNativeLocationElement:location];
      break;
    case im::ElementType::kFace:
      if (auto* face = As<JOVFaceElem>(element, [JOVFaceElem class]))
        return [JOVConvert convertToNativeFaceElement:face];
      break;
    case im::ElementType::kGroupTips:
      if (auto* tips = As<JOVGroupTipsElem>(element, [JOVGroupTipsElem class]))
        return [JOVConvert convertToNativeGroupTipsElement:tips];
      break;
    case im::ElementType::kRelay:
      if (auto* merger = As<JOVMergerElem>(element, [JOVMergerElem class]))
        return [JOVConvert convertToNativeRelayElement:merger];
      break;
    default:
      break;
  }
  return [JOVConvert convertToNativeBaseElement:element];
}

// A mutable array with one converted entry per item, in order.
template <typename Item, typename Convert>
NSMutableArray* ArrayOf(const std::vector<Item>& items, Convert convert) {
  NSMutableArray* array = [NSMutableArray arrayWithCapacity:items.size()];
  for (const Item& item : items)
    [array addObject:convert(item)];
  return array;
}

// The core's items of the entries of |array| that are of |cls|, in order.
template <typename Item, typename Convert>
std::vector<Item> ListOf(NSArray* array, Class cls, Convert convert) {
  std::vector<Item> items;
  for (id entry in array) {
    if ([entry isKindOfClass:cls])
      items.push_back(convert(entry));
  }
  return items;
}

}  // namespace

@implementation JOVConvert (Message)

// ---- Messages ----

+ (JOVMessage*)convertToOCMessage:(const im::Message*)message {
  if (!message)
    return nil;
  JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
  record.msgID = OC(message->GetMessageUniqueID());
  record.nativeMessageType = static_cast<int32_t>(message->message_type);
  record.sequence = message->sequence;
  record.random = message->random;
  record.clientTime = message->client_time;
  record.serverTime = message->server_time;
  record.sender = OC(message->sender_user_id);
  record.senderTinyID = message->sender_tiny_id;
  record.nickName = OC(message->sender_user_info.nick_name);
  record.friendRemark = OC(message->sender_user_info.remark);
  record.nameCard = OC(message->sender_group_member_info.name_card);
  record.faceURL = OC(message->sender_user_info.face_url);
  record.receiver = OC(message->receiver_user_id);
  record.receiverTinyID = message->receiver_tiny_id;
  record.groupID = OC(message->group_id);
  record.nativeStatus = static_cast<int32_t>(message->message_status);
  record.nativePriority = static_cast<int32_t>(message->message_priority);
  record.isForward = message->is_forward;
  record.isSelf = message->is_message_sender;
  record.isRead = message->is_self_read;
  record.isPeerRead = message->is_peer_read;
  record.IsOnlineOnly = message->IsOnlineOnly();
  for (const std::unique_ptr<im::MessageBaseElement>& element :
       message->elements) {
    if (element)
      [record addElement:ElementToOC(*element)];
  }
  record.localCustomData = OCData(message->local_custom_string);
  record.localCustomInt = message->local_custom_number;
  record.cloudCustomData = OCData(message->cloud_custom_string);
  record.excludedFromUnreadCount = message->excluded_from_unread_count;
  if (message->has_offline_push_info) {
    record.offlinePushInfo =
        [self convertToOCOfflinePushInfo:&message->offline_push_info];
  }
  record.atUserList = [self convertToOCGroupAtInfo:message->group_at_info_list];
  return record;
}

+ (std::unique_ptr<im::Message>)convertToNativeMessage:(JOVMessage*)record {
  if (!record)
    return nullptr;
  auto message = std::make_unique<im::Message>();
  message->message_type =
      static_cast<im::MessageType>(record.nativeMessageType);
  message->sequence = record.sequence;
  message->random = record.random;
  message->client_time = record.clientTime;
  message->server_time = record.serverTime;
  message->sender_user_id = Native(record.sender);
  message->sender_tiny_id = record.senderTinyID;
  message->sender_user_info.nick_name = Native(record.nickName);
  message->sender_user_info.remark = Native(record.friendRemark);
  message->sender_group_member_info.name_card = Native(record.nameCard);
  message->sender_user_info.face_url = Native(record.faceURL);
  message->receiver_user_id = Native(record.receiver);
  message->receiver_tiny_id = record.receiverTinyID;
  message->group_id = Native(record.groupID);
  message->message_status = static_cast<im::MessageStatus>(record.nativeStatus);
  message->message_priority =
      static_cast<im::MessagePriority>(record.nativePriority);
  message->is_forward = record.isForward;
  message->is_message_sender = record.isSelf;
  message->is_self_read = record.isRead;
  message->is_peer_read = record.isPeerRead;
  message->SetOnlineOnly(record.IsOnlineOnly);
  // The count is read on every pass.
  for (NSUInteger i = 0; i < [record.elements count]; ++i)
    message->elements.push_back(ElementToNative([record elementAtIndex:i]));
  message->local_custom_string = NativeData(record.localCustomData);
  message->local_custom_number = record.localCustomInt;
  message->cloud_custom_string = NativeData(record.cloudCustomData);
  message->excluded_from_unread_count = record.excludedFromUnreadCount;
  if (record.offlinePushInfo) {
    message->has_offline_push_info = true;
    message->offline_push_info =
        [self convertToNativeOfflinePushInfo:record.offlinePushInfo];
  }
  message->group_at_info_list =
      [self onvertToNativeGroupAtInfo:record.atUserList];
  return message;
}

// ---- Elements ----

+ (JOVElem*)convertToOCBaseElement:(const im::MessageBaseElement*)element {
  return [[[JOVElem alloc] init] autorelease];
}

+ (std::unique_ptr<im::MessageBaseElement>)convertToNativeBaseElement:
    (JOVElem*)element {
  return std::make_unique<im::MessageBaseElement>();
}

+ (JOVTextElem*)convertToOCTextElement:(const im::TextElement*)element {
  JOVTextElem* record = [[[JOVTextElem alloc] init] autorelease];
  if (element)
    record.text = OC(element->content);
  return record;
}

+ (std::unique_ptr<im::TextElement>)convertToNativeTextElement:
    (JOVTextElem*)record {
  auto element = std::make_unique<im::TextElement>();
  element->content = Native(record.text);
  return element;
}

+ (JOVCustomElem*)convertToOCCustomElement:(const im::CustomElement*)element {
  JOVCustomElem* record = [[[JOVCustomElem alloc] init] autorelease];
  if (!element)
    return record;
  record.data = OCData(element->data);
  record.desc = OC(element->description);
  record.extension = OC(element->extension);
  return record;
}

+ (std::unique_ptr<im::CustomElement>)convertToNativeCustomElement:
    (JOVCustomElem*)record {
  auto element = std::make_unique<im::CustomElement>();
  element->data = NativeData(record.data);
  element->description = Native(record.desc);
  element->extension = Native(record.extension);
  return element;
}

+ (JOVImageElem*)convertToOCImageElement:(const im::ImageElement*)element {
  JOVImageElem* record = [[[JOVImageElem alloc] init] autorelease];
  if (!element)
    return record;
  record.originImageUuid = OC(element->origin_image_uuid);
  record.originImageUrl = OC(element->origin_image_url);
  record.originImageFilePath = OC(element->origin_image_file_path);
  record.originImageFileSize = element->origin_image_file_size;
  record.originImageWidth = element->origin_image_width;
  record.originImageHeight = element->origin_image_height;
  record.thumbImageUuid = OC(element->thumb_image_uuid);
  record.thumbImageUrl = OC(element->thumb_image_url);
  record.thumbImageFileSize = element->thumb_image_file_size;
  record.thumbImageWidth = element->thumb_image_width;
  record.thumbImageHeight = element->thumb_image_height;
  record.largeImageUuid = OC(element->large_image_uuid);
  record.largeImageUrl = OC(element->large_image_url);
  record.largeImageFileSize = element->large_image_file_size;
  record.largeImageWidth = element->large_image_width;
  record.largeImageHeight = element->large_image_height;
  return record;
}

+ (std::unique_ptr<im::ImageElement>)convertToNativeImageElement:
    (JOVImageElem*)record {
  auto element = std::make_unique<im::ImageElement>();
  element->origin_image_uuid = Native(record.originImageUuid);
  element->origin_image_url = Native(record.originImageUrl);
  element->origin_image_file_path = Native(record.originImageFilePath);
  element->origin_image_file_size = record.originImageFileSize;
  element->origin_image_width = record.originImageWidth;
  element->origin_image_height = record.originImageHeight;
  element->thumb_image_uuid = Native(record.thumbImageUuid);
  element->thumb_image_url = Native(record.thumbImageUrl);
  element->thumb_image_file_size = record.thumbImageFileSize;
  element->thumb_image_width = record.thumbImageWidth;
  element->thumb_image_height = record.thumbImageHeight;
  element->large_image_uuid = Native(record.largeImageUuid);
  element->large_image_url = Native(record.largeImageUrl);
  element->large_image_file_size = record.largeImageFileSize;
  element->large_image_width = record.largeImageWidth;
  element->large_image_height = record.largeImageHeight;
  return element;
}

+ (JOVSoundElem*)convertToOCSoundElement:(const im::SoundElement*)element {
  JOVSoundElem* record = [[[JOVSoundElem alloc] init] autorelease];
  if (!element)
    return record;
  record.path = OC(element->file_path);
  record.uuid = OC(element->uuid);
  record.url = FirstURL(element->sound_download_url);
  record.dataSize = element->file_size;
  record.duration = element->duration;
  record.businessId = static_cast<int32_t>(element->business_id);
  record.downloadFlag = static_cast<int32_t>(element->download_flag);
  return record;
}

+ (std::unique_ptr<im::SoundElement>)convertToNativeSoundElement:
    (JOVSoundElem*)record {
  auto element = std::make_unique<im::SoundElement>();
  if (!record)
    return element;
  element->file_path = Native(record.path);
  element->uuid = Native(record.uuid);
  element->sound_download_url = URLList(record.url);
  element->file_size = record.dataSize;
  element->duration = record.duration;
  element->business_id = static_cast<im::BusinessID>(record.businessId);
  element->download_flag = static_cast<im::DownloadFlag>(record.downloadFlag);
  return element;
}

+ (JOVVideoElem*)convertToOCVideoElement:(const im::VideoElement*)element {
  JOVVideoElem* record = [[[JOVVideoElem alloc] init] autorelease];
  if (!element)
    return record;
  record.videoPath = OC(element->video_file_path);
  record.videoUUID = OC(element->video_uuid);
  record.videoURL = FirstURL(element->video_download_url);
  record.videoSize = element->video_file_size;
  record.videoType = OC(element->video_type);
  record.duration = element->video_duration;
  record.videoDownloadFlag = static_cast<int32_t>(element->video_download_flag);
  record.snapshotPath = OC(element->snapshot_file_path);
  record.snapshotUUID = OC(element->snapshot_uuid);
  record.snapshotURL = FirstURL(element->snapshot_download_url);
  record.snapshotSize = element->snapshot_file_size;
  record.snapshotWidth = element->snapshot_width;
  record.snapshotHeight = element->snapshot_height;
  record.snapshotDownloadFlag =
      static_cast<int32_t>(element->snapshot_download_flag);
  record.businessId = static_cast<int32_t>(element->business_id);
  return record;
}

+ (std::unique_ptr<im::VideoElement>)convertToNativeVideoElement:
    (JOVVideoElem*)record {
  auto element = std::make_unique<im::VideoElement>();
  if (!record)
    return element;
  element->video_file_path = Native(record.videoPath);
  element->video_uuid = Native(record.videoUUID);
  element->video_download_url = URLList(record.videoURL);
  element->video_file_size = record.videoSize;
  element->video_type = Native(record.videoType);
  element->video_duration = record.duration;
  element->video_download_flag =
      static_cast<im::DownloadFlag>(record.videoDownloadFlag);
  element->snapshot_file_path = Native(record.snapshotPath);
  element->snapshot_uuid = Native(record.snapshotUUID);
  element->snapshot_download_url = URLList(record.snapshotURL);
  element->snapshot_file_size = record.snapshotSize;
  element->snapshot_width = record.snapshotWidth;
  element->snapshot_height = record.snapshotHeight;
  element->snapshot_download_flag =
      static_cast<im::DownloadFlag>(record.snapshotDownloadFlag);
  element->business_id = static_cast<im::BusinessID>(record.businessId);
  return element;
}

+ (JOVFileElem*)convertToOCFileElement:(const im::FileElement*)element {
  JOVFileElem* record = [[[JOVFileElem alloc] init] autorelease];
  if (!element)
    return record;
  record.path = OC(element->file_path);
  record.uuid = OC(element->file_uuid);
  record.url = FirstURL(element->file_download_url);
  record.filename = OC(element->file_name);
  record.fileSize = element->file_size;
  record.businessId = static_cast<int32_t>(element->business_id);
  record.downloadFlag = static_cast<int32_t>(element->download_flag);
  return record;
}

+ (std::unique_ptr<im::FileElement>)convertToNativeFileElement:
    (JOVFileElem*)record {
  auto element = std::make_unique<im::FileElement>();
  if (!record)
    return element;
  element->file_path = Native(record.path);
  element->file_uuid = Native(record.uuid);
  element->file_download_url = URLList(record.url);
  element->file_name = Native(record.filename);
  element->file_size = record.fileSize;
  element->business_id = static_cast<im::BusinessID>(record.businessId);
  element->download_flag = static_cast<im::DownloadFlag>(record.downloadFlag);
  return element;
}

+ (JOVLocationElem*)convertToOCLocationElement:
    (const im::LocationElement*)element {
  JOVLocationElem* record = [[[JOVLocationElem alloc] init] autorelease];
  if (!element)
    return record;
  record.desc = OC(element->description);
  record.longitude = element->longitude;
  record.latitude = element->latitude;
  return record;
}

+ (std::unique_ptr<im::LocationElement>)convertToNativeLocationElement:
    (JOVLocationElem*)record {
  auto element = std::make_unique<im::LocationElement>();
  // Not read from nil: a floating-point answer of nil is not 0 on every
  // runtime.
  if (!record)
    return element;
  element->description = Native(record.desc);
  element->longitude = record.longitude;
  element->latitude = record.latitude;
  return element;
}

+ (JOVFaceElem*)convertToOCFaceElement:(const im::FaceElement*)element {
  JOVFaceElem* record = [[[JOVFaceElem alloc] init] autorelease];
  if (!element)
    return record;
  record.index = element->index;
  record.data = OCData(element->data);
  return record;
}

+ (std::unique_ptr<im::FaceElement>)convertToNativeFaceElement:
    (JOVFaceElem*)record {
  auto element = std::make_unique<im::FaceElement>();
  element->index = record.index;
  element->data = NativeData(record.data);
  return element;
}

+ (JOVMergerElem*)convertToOCRelayElement:(const im::RelayElement*)element {
  JOVMergerElem* record = [[[JOVMergerElem alloc] init] autorelease];
  if (!element)
    return record;
  record.title = OC(element->title);
  record.compatibleText = OC(element->compatible_text);
  NSMutableArray* abstracts =
      [NSMutableArray arrayWithCapacity:element->abstract_list.size()];
  for (const std::string& line : element->abstract_list) {
    if (NSString* text = OC(line))
      [abstracts addObject:text];
  }
  record.abstractList = abstracts;
  record.relayPbKey = OC(element->relay_pb_key);
  record.relayJsonKey = OC(element->relay_json_key);
  if (!element->relay_buffer.empty())
    record.relayBuffer = OCData(element->relay_buffer);
  record.messageNumber = static_cast<uint32_t>(element->message_number);
  NSMutableArray* messages =
      [NSMutableArray arrayWithCapacity:element->message_list.size()];
  for (const std::unique_ptr<im::Message>& message : element->message_list) {
    if (JOVMessage* converted = [self convertToOCMessage:message.get()])
      [messages addObject:converted];
  }
  record.messageList = messages;
  record.layerOverLimit = element->layer_over_limit;
  return record;
}

+ (std::unique_ptr<im::RelayElement>)convertToNativeRelayElement:
    (JOVMergerElem*)record {
  auto element = std::make_unique<im::RelayElement>();
  element->title = Native(record.title);
  element->compatible_text = Native(record.compatibleText);
  element->abstract_list =
      ListOf<std::string>(record.abstractList, [NSString class],
                          [](NSString* line) { return Native(line); });
  element->relay_pb_key = Native(record.relayPbKey);
  element->relay_json_key = Native(record.relayJsonKey);
  if (record.relayBuffer.length > 0)
    element->relay_buffer = NativeData(record.relayBuffer);
  for (id message in record.messageList) {
    if ([message isKindOfClass:[JOVMessage class]])
      element->message_list.push_back([self convertToNativeMessage:message]);
  }
  element->message_number = static_cast<int32_t>(element->message_list.size());
  element->layer_over_limit = record.layerOverLimit;
  return element;
}

+ (JOVGroupTipsElem*)convertToOCGroupTipsElement:
    (const im::GroupTipsElement*)element {
  JOVGroupTipsElem* record = [[[JOVGroupTipsElem alloc] init] autorelease];
  if (!element)
    return record;
  record.groupID = OC(element->group_id);
  record.nativeType = static_cast<int32_t>(element->group_tips_type);
  record.opMember =
      [self convertToOCGroupMemberInfo:element->operator_member_info];
  record.memberList = ArrayOf(element->target_member_info_list,
                              [self](const im::GroupMemberInfo& m) {
                                return [self convertToOCGroupMemberInfo:m];
                              });
  record.groupChangeInfoList =
      ArrayOf(element->group_info_change_list,
              [self](const im::GroupInfoChangeItem& item) {
                return [self convertToOCGroupChangeInfo:item];
              });
  record.memberChangeInfoList =
      ArrayOf(element->group_member_info_change_list,
              [self](const im::GroupMemberInfoChangeItem& item) {
                return [self convertToOCGroupMemberChangeInfo:item];
              });
  record.memberCount = element->member_count;
  return record;
}

+ (std::unique_ptr<im::GroupTipsElement>)convertToNativeGroupTipsElement:
    (JOVGroupTipsElem*)record {
  auto element = std::make_unique<im::GroupTipsElement>();
  element->group_id = Native(record.groupID);
  element->group_tips_type = static_cast<im::GroupTipsType>(record.nativeType);
  element->operator_member_info =
      [self convertToNativeGroupMemberInfo:As<JOVGroupMemberFullInfo>(
                                               record.opMember,
                                               [JOVGroupMemberFullInfo class])];
  element->target_member_info_list = ListOf<im::GroupMemberInfo>(
      record.memberList, [JOVGroupMemberFullInfo class],
      [self](JOVGroupMemberFullInfo* member) {
        return [self convertToNativeGroupMemberInfo:member];
      });
  element->group_info_change_list = ListOf<im::GroupInfoChangeItem>(
      record.groupChangeInfoList, [JOVGroupChangeInfo class],
      [self](JOVGroupChangeInfo* info) {
        return [self convertToNativeGroupChangeInfo:info];
      });
  element->group_member_info_change_list =
      ListOf<im::GroupMemberInfoChangeItem>(
          record.memberChangeInfoList, [JOVGroupMemberChangeInfo class],
          [self](JOVGroupMemberChangeInfo* info) {
            return [self convertToNativeGroupMemberChangeInfo:info];
          });
  element->member_count = record.memberCount;
  return element;
}

// ---- Push settings, receipts and mentions ----

+ (JOVOfflinePushInfo*)convertToOCOfflinePushInfo:
    (const im::MessageOfflinePushInfo*)info {
  JOVOfflinePushInfo* record = [[[JOVOfflinePushInfo alloc] init] autorelease];
  if (!info)
    return record;
  record.title = OC(info->title);
  record.desc = OC(info->description);
  record.ext = OC(info->extension);
  record.disablePush = info->push_flag == im::OfflinePushFlag::kNoPush;
  record.iOSSound = OC(info->apns_config.sound_file_path);
  record.ignoreIOSBadge =
      info->apns_config.badge_mode == im::BadgeMode::kIgnore;
  record.AndroidOPPOChannelID = OC(info->android_config.oppo_channel_id);
  return record;
}

+ (im::MessageOfflinePushInfo)convertToNativeOfflinePushInfo:
    (JOVOfflinePushInfo*)record {
  im::MessageOfflinePushInfo info;
  info.title = Native(record.title);
  info.description = Native(record.desc);
  info.extension = Native(record.ext);
  info.push_flag = record.disablePush ? im::OfflinePushFlag::kNoPush
                                      : im::OfflinePushFlag::kDefault;
  info.apns_config.sound_file_path = Native(record.iOSSound);
  info.apns_config.badge_mode =
      record.ignoreIOSBadge ? im::BadgeMode::kIgnore : im::BadgeMode::kDefault;
  info.android_config.oppo_channel_id = Native(record.AndroidOPPOChannelID);
  return info;
}

+ (JOVMessageReceipt*)convertToOCReceiptInfo:(const im::ReceiptInfo*)receipt {
  JOVMessageReceipt* record = [[[JOVMessageReceipt alloc] init] autorelease];
  if (!receipt)
    return record;
  record.userID = OC(receipt->user_id);
  record.timestamp = static_cast<int64_t>(receipt->receipt_timestamp);
  return record;
}

+ (im::ReceiptInfo)convertToNativeReceiptInfo:(JOVMessageReceipt*)record {
  im::ReceiptInfo receipt;
  receipt.user_id = Native(record.userID);
  receipt.receipt_timestamp = static_cast<uint64_t>(record.timestamp);
  return receipt;
}

+ (NSMutableArray*)convertToOCGroupAtInfo:
    (const std::vector<im::MessageGroupAtInfo>&)list {
  if (list.empty())
    return nil;
  NSMutableArray* users = [NSMutableArray arrayWithCapacity:list.size()];
  for (const im::MessageGroupAtInfo& entry : list) {
    if (entry.is_at_all)
      [users addObject:kPelix_MesssageAtALL];
    else if (NSString* user_id = OC(entry.user_id))
      [users addObject:user_id];
  }
  return [users count] > 0 ? users : nil;
}

+ (std::vector<im::MessageGroupAtInfo>)onvertToNativeGroupAtInfo:
    (NSArray*)list {
  std::vector<im::MessageGroupAtInfo> entries;
  for (id user in list) {
    if (![user isKindOfClass:[NSString class]])
      continue;
    im::MessageGroupAtInfo entry;
    if ([user isEqualToString:kPelix_MesssageAtALL]) {
      entry.is_at_all = true;
    } else if ([user length] > 0) {
      entry.user_id = Native(user);
    } else {
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

@end
