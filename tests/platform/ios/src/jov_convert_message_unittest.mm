#import "platform/ios/src/jov_convert.h"

#import <Foundation/Foundation.h>

#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/jov_message.h"
#import "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

NSData* Data(const char* bytes, size_t length) {
  return [NSData dataWithBytes:bytes length:length];
}

NSData* Data(const char* text) {
  return Data(text, strlen(text));
}

class JOVConvertMessageTest : public testing::ObjCTest {
 protected:
  // Converts |element| inside a message to the platform and back, and
  // hands out the platform record.
  template <typename Record>
  Record* ThroughMessage(std::unique_ptr<im::MessageBaseElement> element,
                         std::unique_ptr<im::MessageBaseElement>* back) {
    im::Message message;
    message.elements.push_back(std::move(element));
    JOVMessage* record = [JOVConvert convertToOCMessage:&message];
    EXPECT_EQ(1u, [record.elements count]);
    std::unique_ptr<im::Message> native =
        [JOVConvert convertToNativeMessage:record];
    EXPECT_EQ(1u, native->elements.size());
    *back = std::move(native->elements.front());
    return static_cast<Record*>([record elementAtIndex:0]);
  }

  testing::FakeEngine engine_;
};

TEST_F(JOVConvertMessageTest, ACoreMessageBecomesARecord) {
  im::Message message;
  message.message_type = im::MessageType::kGroup;
  message.message_sub_type = 9;
  message.sender_user_id = "alice";
  message.sender_tiny_id = 1001;
  message.sender_user_info.nick_name = "Alice";
  message.sender_user_info.remark = "Al";
  message.sender_user_info.face_url = "http://a";
  message.sender_group_member_info.name_card = "the host";
  message.receiver_user_id = "";
  message.receiver_tiny_id = 1002;
  message.group_id = "g1";
  message.client_time = 100;
  message.server_time = 101;
  message.sequence = 102;
  message.random = 103;
  message.SetOnlineOnly(true);
  message.message_status = im::MessageStatus::kNeedNotified;
  message.message_priority = im::MessagePriority::kLow;
  message.is_forward = true;
  message.is_message_sender = false;
  message.is_self_read = true;
  message.is_peer_read = true;
  message.local_custom_number = -4;
  message.cloud_custom_string = std::string("c\0d", 3);
  message.platform = im::Platform::kAndroid;
  message.excluded_from_unread_count = true;

  JOVMessage* record = [JOVConvert convertToOCMessage:&message];
  EXPECT_NSEQ(@"1001-100-103", record.msgID);
  EXPECT_EQ(2, record.nativeMessageType);
  EXPECT_NSEQ(@"alice", record.sender);
  EXPECT_EQ(1001u, record.senderTinyID);
  EXPECT_NSEQ(@"Alice", record.nickName);
  EXPECT_NSEQ(@"Al", record.friendRemark);
  EXPECT_NSEQ(@"http://a", record.faceURL);
  EXPECT_NSEQ(@"the host", record.nameCard);
  EXPECT_EQ(nil, record.receiver);
  EXPECT_EQ(1002u, record.receiverTinyID);
  EXPECT_NSEQ(@"g1", record.groupID);
  EXPECT_EQ(100u, record.clientTime);
  EXPECT_EQ(101u, record.serverTime);
  EXPECT_EQ(102u, record.sequence);
  EXPECT_EQ(103u, record.random);
  EXPECT_TRUE(record.IsOnlineOnly);
  EXPECT_EQ(7, record.nativeStatus);
  EXPECT_EQ(3, record.nativePriority);
  EXPECT_TRUE(record.isForward);
  EXPECT_FALSE(record.isSelf);
  EXPECT_TRUE(record.isRead);
  EXPECT_TRUE(record.isPeerRead);
  EXPECT_EQ(-4, record.localCustomInt);
  // Empty bytes give empty data, never nil; zero bytes are kept.
  EXPECT_NSEQ([NSData data], record.localCustomData);
  EXPECT_NSEQ(Data("c\0d", 3), record.cloudCustomData);
  EXPECT_TRUE(record.excludedFromUnreadCount);
  // The platform is not carried over.
  EXPECT_EQ(3, record.nativePlatform);
  // Without mentions and push settings: nil, not the empty list of init.
  EXPECT_EQ(nil, record.atUserList);
  EXPECT_EQ(nil, record.offlinePushInfo);
  ASSERT_NE(nil, record.elements);
  EXPECT_EQ(0u, [record.elements count]);

  // A locally imported message is named by its sender's user id.
  message.message_status = im::MessageStatus::kLocalImported;
  EXPECT_NSEQ(@"alice-100-103", [JOVConvert convertToOCMessage:&message].msgID);
  EXPECT_EQ(nil, [JOVConvert convertToOCMessage:nullptr]);
}

TEST_F(JOVConvertMessageTest, ARecordBecomesACoreMessage) {
  JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
  record.msgID = @"ignored";
  record.nativeMessageType = 1;
  record.sender = @"alice";
  record.senderTinyID = 1001;
  record.nickName = @"Alice";
  record.friendRemark = @"Al";
  record.nameCard = @"card";
  record.faceURL = @"http://a";
  record.receiver = @"bob";
  record.receiverTinyID = 1002;
  record.clientTime = 100;
  record.serverTime = 101;
  record.sequence = 102;
  record.random = 103;
  record.nativeStatus = 2;
  record.nativePriority = 1;
  record.isForward = YES;
  record.isSelf = NO;
  record.isRead = YES;
  record.isPeerRead = YES;
  record.IsOnlineOnly = YES;
  record.localCustomData = Data("l\0l", 3);
  record.localCustomInt = 8;
  record.cloudCustomData = nil;
  record.nativePlatform = 2;
  record.excludedFromUnreadCount = YES;

  std::unique_ptr<im::Message> message =
      [JOVConvert convertToNativeMessage:record];
  ASSERT_TRUE(message);
  EXPECT_EQ(im::MessageType::kC2C, message->message_type);
  EXPECT_EQ("alice", message->sender_user_id);
  EXPECT_EQ(1001u, message->sender_tiny_id);
  EXPECT_EQ("Alice", message->sender_user_info.nick_name);
  EXPECT_EQ("Al", message->sender_user_info.remark);
  EXPECT_EQ("http://a", message->sender_user_info.face_url);
  EXPECT_EQ("card", message->sender_group_member_info.name_card);
  EXPECT_EQ("bob", message->receiver_user_id);
  EXPECT_EQ(1002u, message->receiver_tiny_id);
  EXPECT_EQ("", message->group_id);
  EXPECT_EQ(100u, message->client_time);
  EXPECT_EQ(101u, message->server_time);
  EXPECT_EQ(102u, message->sequence);
  EXPECT_EQ(103u, message->random);
  EXPECT_EQ(im::MessageStatus::kSuccess, message->message_status);
  EXPECT_EQ(im::MessagePriority::kHigh, message->message_priority);
  EXPECT_TRUE(message->is_forward);
  EXPECT_FALSE(message->is_message_sender);
  EXPECT_TRUE(message->is_self_read);
  EXPECT_TRUE(message->is_peer_read);
  EXPECT_TRUE(message->IsOnlineOnly());
  EXPECT_EQ(std::string("l\0l", 3), message->local_custom_string);
  EXPECT_EQ(8, message->local_custom_number);
  EXPECT_EQ("", message->cloud_custom_string);
  EXPECT_TRUE(message->excluded_from_unread_count);
  // The core stamps the platform and derives the id itself.
  EXPECT_EQ(im::Platform{}, message->platform);
  EXPECT_FALSE(message->has_offline_push_info);
  EXPECT_TRUE(message->group_at_info_list.empty());

  // Records differing only in their id convert alike.
  record.msgID = @"another";
  std::unique_ptr<im::Message> again =
      [JOVConvert convertToNativeMessage:record];
  EXPECT_EQ(message->ToString(), again->ToString());
  EXPECT_EQ(nullptr, [JOVConvert convertToNativeMessage:nil]);
}

TEST_F(JOVConvertMessageTest,
       ElementsKeepTheirOrderAndUnmodelledKindsArePlain) {
  im::Message message;
  message.sender_user_id = "alice";
  message.client_time = 5;
  message.elements.push_back(std::make_unique<im::GroupSystemElement>());
  auto text = std::make_unique<im::TextElement>();
  text->content = "hello";
  message.elements.push_back(std::move(text));
  message.elements.push_back(std::make_unique<im::GroupAtElement>());
  // A type that does not match its class, and types no class has.
  auto mislabelled = std::make_unique<im::MessageBaseElement>();
  mislabelled->element_type = im::ElementType::kText;
  message.elements.push_back(std::move(mislabelled));
  for (int32_t type : {0, 11, 21, 99, -1}) {
    auto unknown = std::make_unique<im::MessageBaseElement>();
    unknown->element_type = static_cast<im::ElementType>(type);
    message.elements.push_back(std::move(unknown));
  }
  message.elements.push_back(nullptr);

  JOVMessage* record = [JOVConvert convertToOCMessage:&message];
  ASSERT_EQ(9u, [record.elements count]);
  for (NSUInteger i = 0; i < 9; ++i) {
    JOVElem* element = [record elementAtIndex:i];
    EXPECT_EQ(i, element.elementIndex);
    EXPECT_EQ(record, element.message);
    EXPECT_EQ("alice", element.messageKey.sender_user_id);
    EXPECT_EQ(5u, element.messageKey.client_time);
    if (i == 1) {
      ASSERT_TRUE([element isKindOfClass:[JOVTextElem class]]);
      EXPECT_NSEQ(@"hello", static_cast<JOVTextElem*>(element).text);
    } else {
      EXPECT_TRUE([element isMemberOfClass:[JOVElem class]]) << i;
      EXPECT_EQ(0, element.nativeElementType) << i;
    }
  }

  // Back: a plain record gives a plain core element; an object the host
  // put in the list that is no element gives one too.
  [record.elements addObject:@"not an element"];
  std::unique_ptr<im::Message> back =
      [JOVConvert convertToNativeMessage:record];
  ASSERT_EQ(10u, back->elements.size());
  EXPECT_EQ(im::ElementType::kText, back->elements[1]->element_type);
  EXPECT_EQ("hello",
            static_cast<im::TextElement*>(back->elements[1].get())->content);
  for (size_t i : {0u, 2u, 3u, 9u})
    EXPECT_EQ(im::ElementType{}, back->elements[i]->element_type) << i;
}

TEST_F(JOVConvertMessageTest, TextCustomLocationAndFaceBothWays) {
  std::unique_ptr<im::MessageBaseElement> back;

  auto text = std::make_unique<im::TextElement>();
  text->content = "caf\xc3\xa9";
  JOVTextElem* text_record =
      ThroughMessage<JOVTextElem>(std::move(text), &back);
  EXPECT_NSEQ(@"caf\u00e9", text_record.text);
  EXPECT_EQ("caf\xc3\xa9", static_cast<im::TextElement&>(*back).content);

  // Not UTF-8: nil, then empty.
  auto bad = std::make_unique<im::TextElement>();
  bad->content = "\xff\xfe";
  EXPECT_EQ(nil, ThroughMessage<JOVTextElem>(std::move(bad), &back).text);
  EXPECT_EQ("", static_cast<im::TextElement&>(*back).content);

  auto custom = std::make_unique<im::CustomElement>();
  custom->data = std::string("\0\1", 2);
  custom->description = "desc";
  custom->extension = "ext";
  custom->extra_data = "not carried";
  JOVCustomElem* custom_record =
      ThroughMessage<JOVCustomElem>(std::move(custom), &back);
  EXPECT_NSEQ(Data("\0\1", 2), custom_record.data);
  EXPECT_NSEQ(@"desc", custom_record.desc);
  EXPECT_NSEQ(@"ext", custom_record.extension);
  const auto& custom_back = static_cast<im::CustomElement&>(*back);
  EXPECT_EQ(std::string("\0\1", 2), custom_back.data);
  EXPECT_EQ("desc", custom_back.description);
  EXPECT_EQ("ext", custom_back.extension);
  EXPECT_EQ("", custom_back.extra_data);

  // Empty custom data is empty data, not nil.
  EXPECT_NSEQ([NSData data], ThroughMessage<JOVCustomElem>(
                                 std::make_unique<im::CustomElement>(), &back)
                                 .data);

  auto location = std::make_unique<im::LocationElement>();
  location->description = "here";
  location->longitude = -122.25;
  location->latitude = 37.5;
  JOVLocationElem* location_record =
      ThroughMessage<JOVLocationElem>(std::move(location), &back);
  EXPECT_NSEQ(@"here", location_record.desc);
  EXPECT_EQ(-122.25, location_record.longitude);
  EXPECT_EQ(37.5, location_record.latitude);
  const auto& location_back = static_cast<im::LocationElement&>(*back);
  EXPECT_EQ("here", location_back.description);
  EXPECT_EQ(-122.25, location_back.longitude);
  EXPECT_EQ(37.5, location_back.latitude);

  auto face = std::make_unique<im::FaceElement>();
  face->index = 12;
  face->data = "smile";
  JOVFaceElem* face_record =
      ThroughMessage<JOVFaceElem>(std::move(face), &back);
  EXPECT_EQ(12, face_record.index);
  EXPECT_NSEQ(Data("smile"), face_record.data);
  EXPECT_EQ(12, static_cast<im::FaceElement&>(*back).index);
  EXPECT_EQ("smile", static_cast<im::FaceElement&>(*back).data);
}

TEST_F(JOVConvertMessageTest, ImagesBothWaysWithoutFormatOrCompression) {
  auto image = std::make_unique<im::ImageElement>();
  image->format = im::ImageFormat::kPng;
  image->compress_type = im::ImageCompressType::kHigh;
  image->origin_image_uuid = "o";
  image->origin_image_url = "http://o";
  image->origin_image_file_path = "/tmp/o.png";
  image->origin_image_file_size = 1;
  image->origin_image_width = 2;
  image->origin_image_height = 3;
  image->thumb_image_uuid = "t";
  image->thumb_image_url = "http://t";
  image->thumb_image_file_size = 4;
  image->thumb_image_width = 5;
  image->thumb_image_height = 6;
  image->large_image_uuid = "l";
  image->large_image_url = "http://l";
  image->large_image_file_size = 7;
  image->large_image_width = 8;
  image->large_image_height = 9;
  std::unique_ptr<im::MessageBaseElement> back;
  JOVImageElem* record = ThroughMessage<JOVImageElem>(std::move(image), &back);
  EXPECT_NSEQ(@"o", record.originImageUuid);
  EXPECT_NSEQ(@"http://o", record.originImageUrl);
  EXPECT_NSEQ(@"/tmp/o.png", record.originImageFilePath);
  EXPECT_EQ(1, record.originImageFileSize);
  EXPECT_EQ(3, record.originImageHeight);
  EXPECT_NSEQ(@"http://t", record.thumbImageUrl);
  EXPECT_EQ(5, record.thumbImageWidth);
  EXPECT_NSEQ(@"l", record.largeImageUuid);
  EXPECT_EQ(7, record.largeImageFileSize);

  const auto& image_back = static_cast<im::ImageElement&>(*back);
  EXPECT_EQ(im::ImageFormat{}, image_back.format);
  EXPECT_EQ(im::ImageCompressType::kOrigin, image_back.compress_type);
  EXPECT_EQ("o", image_back.origin_image_uuid);
  EXPECT_EQ("http://o", image_back.origin_image_url);
  EXPECT_EQ("/tmp/o.png", image_back.origin_image_file_path);
  EXPECT_EQ(1, image_back.origin_image_file_size);
  EXPECT_EQ(2, image_back.origin_image_width);
  EXPECT_EQ(3, image_back.origin_image_height);
  EXPECT_EQ("t", image_back.thumb_image_uuid);
  EXPECT_EQ("http://t", image_back.thumb_image_url);
  EXPECT_EQ(4, image_back.thumb_image_file_size);
  EXPECT_EQ(5, image_back.thumb_image_width);
  EXPECT_EQ(6, image_back.thumb_image_height);
  EXPECT_EQ("l", image_back.large_image_uuid);
  EXPECT_EQ("http://l", image_back.large_image_url);
  EXPECT_EQ(7, image_back.large_image_file_size);
  EXPECT_EQ(8, image_back.large_image_width);
  EXPECT_EQ(9, image_back.large_image_height);
}

TEST_F(JOVConvertMessageTest, MediaKeepTheFirstDownloadURL) {
  std::unique_ptr<im::MessageBaseElement> back;

  auto sound = std::make_unique<im::SoundElement>();
  sound->uuid = "s";
  sound->file_path = "/tmp/s.m4a";
  sound->file_size = 10;
  sound->duration = 11;
  sound->business_id = im::BusinessID::kC2C;
  sound->download_flag = im::DownloadFlag::kFromVardo;
  sound->sound_download_url = {"http://s1", "http://s2"};
  JOVSoundElem* sound_record =
      ThroughMessage<JOVSoundElem>(std::move(sound), &back);
  EXPECT_NSEQ(@"s", sound_record.uuid);
  EXPECT_NSEQ(@"/tmp/s.m4a", sound_record.path);
  EXPECT_NSEQ(@"http://s1", sound_record.url);
  EXPECT_EQ(10, sound_record.dataSize);
  EXPECT_EQ(11, sound_record.duration);
  EXPECT_EQ(2, sound_record.businessId);
  EXPECT_EQ(1, sound_record.downloadFlag);
  const auto& sound_back = static_cast<im::SoundElement&>(*back);
  EXPECT_EQ(std::vector<std::string>{"http://s1"},
            sound_back.sound_download_url);
  EXPECT_EQ("s", sound_back.uuid);
  EXPECT_EQ("/tmp/s.m4a", sound_back.file_path);
  EXPECT_EQ(10, sound_back.file_size);
  EXPECT_EQ(11, sound_back.duration);
  EXPECT_EQ(im::BusinessID::kC2C, sound_back.business_id);
  EXPECT_EQ(im::DownloadFlag::kFromVardo, sound_back.download_flag);

  // No URL: nil, then an empty list.
  JOVSoundElem* no_url =
      ThroughMessage<JOVSoundElem>(std::make_unique<im::SoundElement>(), &back);
  EXPECT_EQ(nil, no_url.url);
  EXPECT_TRUE(static_cast<im::SoundElement&>(*back).sound_download_url.empty());

  auto video = std::make_unique<im::VideoElement>();
  video->video_uuid = "v";
  video->video_type = "mp4";
  video->video_file_path = "/tmp/v.mp4";
  video->video_file_size = 20;
  video->video_duration = 21;
  video->video_download_flag = im::DownloadFlag::kFromDownloadService;
  video->video_download_url = {"http://v"};
  video->snapshot_uuid = "p";
  video->snapshot_type = "not carried";
  video->snapshot_file_path = "/tmp/p.jpg";
  video->snapshot_file_size = 22;
  video->snapshot_width = 23;
  video->snapshot_height = 24;
  video->snapshot_download_flag = im::DownloadFlag::kFromVardo;
  video->business_id = im::BusinessID::kGroup;
  JOVVideoElem* video_record =
      ThroughMessage<JOVVideoElem>(std::move(video), &back);
  EXPECT_NSEQ(@"v", video_record.videoUUID);
  EXPECT_NSEQ(@"mp4", video_record.videoType);
  EXPECT_NSEQ(@"http://v", video_record.videoURL);
  EXPECT_EQ(nil, video_record.snapshotURL);
  EXPECT_EQ(0, video_record.videoDownloadFlag);
  EXPECT_EQ(1, video_record.snapshotDownloadFlag);
  EXPECT_EQ(1, video_record.businessId);
  const auto& video_back = static_cast<im::VideoElement&>(*back);
  EXPECT_EQ("v", video_back.video_uuid);
  EXPECT_EQ("mp4", video_back.video_type);
  EXPECT_EQ("/tmp/v.mp4", video_back.video_file_path);
  EXPECT_EQ(20, video_back.video_file_size);
  EXPECT_EQ(21, video_back.video_duration);
  EXPECT_EQ(im::DownloadFlag::kFromDownloadService,
            video_back.video_download_flag);
  EXPECT_EQ(std::vector<std::string>{"http://v"},
            video_back.video_download_url);
  EXPECT_EQ("p", video_back.snapshot_uuid);
  EXPECT_EQ("", video_back.snapshot_type);
  EXPECT_EQ("/tmp/p.jpg", video_back.snapshot_file_path);
  EXPECT_EQ(22, video_back.snapshot_file_size);
  EXPECT_EQ(23, video_back.snapshot_width);
  EXPECT_EQ(24, video_back.snapshot_height);
  EXPECT_EQ(im::DownloadFlag::kFromVardo, video_back.snapshot_download_flag);
  EXPECT_TRUE(video_back.snapshot_download_url.empty());
  EXPECT_EQ(im::BusinessID::kGroup, video_back.business_id);

  auto file = std::make_unique<im::FileElement>();
  file->file_uuid = "f";
  file->file_name = "report.pdf";
  file->file_path = "/tmp/report.pdf";
  file->file_size = 30;
  file->business_id = im::BusinessID::kC2C;
  file->download_flag = im::DownloadFlag::kDirectDownload;
  file->file_download_url = {"http://f", "http://g"};
  JOVFileElem* file_record =
      ThroughMessage<JOVFileElem>(std::move(file), &back);
  EXPECT_NSEQ(@"f", file_record.uuid);
  EXPECT_NSEQ(@"report.pdf", file_record.filename);
  EXPECT_NSEQ(@"http://f", file_record.url);
  EXPECT_EQ(30, file_record.fileSize);
  EXPECT_EQ(2, file_record.downloadFlag);
  const auto& file_back = static_cast<im::FileElement&>(*back);
  EXPECT_EQ("f", file_back.file_uuid);
  EXPECT_EQ("report.pdf", file_back.file_name);
  EXPECT_EQ("/tmp/report.pdf", file_back.file_path);
  EXPECT_EQ(30, file_back.file_size);
  EXPECT_EQ(im::BusinessID::kC2C, file_back.business_id);
  EXPECT_EQ(std::vector<std::string>{"http://f"}, file_back.file_download_url);
}

TEST_F(JOVConvertMessageTest, MergedForwardsCarryTheirMessages) {
  auto relay = std::make_unique<im::RelayElement>();
  relay->title = "chat";
  relay->compatible_text = "update to see";
  relay->abstract_list = {"alice: hi", "", "bob: hello"};
  relay->relay_pb_key = "pb";
  relay->relay_json_key = "json";
  relay->message_number = 7;
  relay->layer_over_limit = true;
  for (const char* text : {"one", "two", "three"}) {
    auto message = std::make_unique<im::Message>();
    message->sender_user_id = "alice";
    auto element = std::make_unique<im::TextElement>();
    element->content = text;
    message->elements.push_back(std::move(element));
    relay->message_list.push_back(std::move(message));
  }
  std::unique_ptr<im::MessageBaseElement> back;
  JOVMergerElem* record =
      ThroughMessage<JOVMergerElem>(std::move(relay), &back);
  EXPECT_NSEQ(@"chat", record.title);
  EXPECT_NSEQ(@"update to see", record.compatibleText);
  EXPECT_NSEQ((@[ @"alice: hi", @"bob: hello" ]), record.abstractList);
  EXPECT_NSEQ(@"pb", record.relayPbKey);
  EXPECT_NSEQ(@"json", record.relayJsonKey);
  EXPECT_EQ(nil, record.relayBuffer);  // An empty buffer is no buffer.
  EXPECT_EQ(7u, record.messageNumber);
  EXPECT_TRUE(record.layerOverLimit);
  ASSERT_EQ(3u, [record.messageList count]);
  JOVMessage* second = [record.messageList objectAtIndex:1];
  EXPECT_NSEQ(@"two",
              static_cast<JOVTextElem*>([second elementAtIndex:0]).text);

  // Back: the number is the count of the list.
  const auto& relay_back = static_cast<im::RelayElement&>(*back);
  EXPECT_EQ("chat", relay_back.title);
  EXPECT_EQ("update to see", relay_back.compatible_text);
  EXPECT_EQ((std::vector<std::string>{"alice: hi", "bob: hello"}),
            relay_back.abstract_list);
  EXPECT_EQ("pb", relay_back.relay_pb_key);
  EXPECT_EQ("json", relay_back.relay_json_key);
  EXPECT_EQ("", relay_back.relay_buffer);
  EXPECT_EQ(3, relay_back.message_number);
  EXPECT_TRUE(relay_back.layer_over_limit);
  ASSERT_EQ(3u, relay_back.message_list.size());
  EXPECT_EQ("three", static_cast<im::TextElement*>(
                         relay_back.message_list[2]->elements[0].get())
                         ->content);

  // An inline list, and entries of the wrong kind, which are left out.
  JOVMergerElem* inline_list = [[[JOVMergerElem alloc] init] autorelease];
  inline_list.relayBuffer = Data("\x0a\x00", 2);
  inline_list.messageNumber = 9;
  inline_list.abstractList = [NSMutableArray arrayWithObjects:@"a", @1, nil];
  inline_list.messageList = [NSMutableArray arrayWithObject:@"no message"];
  std::unique_ptr<im::RelayElement> native =
      [JOVConvert convertToNativeRelayElement:inline_list];
  EXPECT_EQ(std::string("\x0a\x00", 2), native->relay_buffer);
  EXPECT_EQ(std::vector<std::string>{"a"}, native->abstract_list);
  EXPECT_EQ(0, native->message_number);
  EXPECT_TRUE(native->message_list.empty());
}

TEST_F(JOVConvertMessageTest, GroupTipsBothWays) {
  auto tips = std::make_unique<im::GroupTipsElement>();
  tips->group_id = "g1";
  tips->group_tips_type = im::GroupTipsType::kMemberKicked;
  tips->group_name = "not carried";
  tips->operator_member_info.user_id = "owner";
  tips->operator_member_info.role = im::GroupMemberRole::kOwner;
  im::GroupMemberInfo kicked;
  kicked.user_id = "carol";
  tips->target_member_info_list = {kicked};
  im::GroupInfoChangeItem change;
  change.change_type = im::GroupInfoChangeType::kName;
  change.value = "new name";
  tips->group_info_change_list = {change};
  im::GroupMemberInfoChangeItem mute;
  mute.user_id = "dave";
  mute.shutup_time = 60;
  tips->group_member_info_change_list = {mute, mute};
  tips->member_count = 41;
  std::unique_ptr<im::MessageBaseElement> back;
  JOVGroupTipsElem* record =
      ThroughMessage<JOVGroupTipsElem>(std::move(tips), &back);
  EXPECT_NSEQ(@"g1", record.groupID);
  EXPECT_EQ(3, record.nativeType);
  EXPECT_NSEQ(@"owner", record.opMember.userID);
  EXPECT_EQ(400, record.opMember.role);
  ASSERT_EQ(1u, [record.memberList count]);
  EXPECT_NSEQ(@"carol", [[record.memberList firstObject] userID]);
  ASSERT_EQ(1u, [record.groupChangeInfoList count]);
  EXPECT_NSEQ(@"new name", [[record.groupChangeInfoList firstObject] value]);
  ASSERT_EQ(2u, [record.memberChangeInfoList count]);
  EXPECT_EQ(60u, [[record.memberChangeInfoList lastObject] muteTime]);
  EXPECT_EQ(41u, record.memberCount);

  const auto& tips_back = static_cast<im::GroupTipsElement&>(*back);
  EXPECT_EQ("g1", tips_back.group_id);
  EXPECT_EQ(im::GroupTipsType::kMemberKicked, tips_back.group_tips_type);
  EXPECT_EQ("", tips_back.group_name);
  EXPECT_EQ("owner", tips_back.operator_member_info.user_id);
  ASSERT_EQ(1u, tips_back.target_member_info_list.size());
  EXPECT_EQ("carol", tips_back.target_member_info_list[0].user_id);
  ASSERT_EQ(1u, tips_back.group_info_change_list.size());
  EXPECT_EQ(im::GroupInfoChangeType::kName,
            tips_back.group_info_change_list[0].change_type);
  EXPECT_EQ("new name", tips_back.group_info_change_list[0].value);
  ASSERT_EQ(2u, tips_back.group_member_info_change_list.size());
  EXPECT_EQ(60u, tips_back.group_member_info_change_list[1].shutup_time);
  EXPECT_EQ(41u, tips_back.member_count);

  // A type the core does not know stays the number it was; records of the
  // wrong kind in the lists are left out.
  JOVGroupTipsElem* odd = [[[JOVGroupTipsElem alloc] init] autorelease];
  odd.nativeType = 42;
  odd.memberList = @[ @"carol" ];
  odd.opMember = static_cast<JOVGroupMemberFullInfo*>(static_cast<id>(@"x"));
  std::unique_ptr<im::GroupTipsElement> native =
      [JOVConvert convertToNativeGroupTipsElement:odd];
  EXPECT_EQ(42, static_cast<int32_t>(native->group_tips_type));
  EXPECT_TRUE(native->target_member_info_list.empty());
  EXPECT_EQ("", native->operator_member_info.user_id);
}

TEST_F(JOVConvertMessageTest, OfflinePushSettingsBothWays) {
  im::Message message;
  message.has_offline_push_info = true;
  message.offline_push_info.title = "title";
  message.offline_push_info.description = "desc";
  message.offline_push_info.extension = "ext";
  message.offline_push_info.sound_file_path = "not carried";
  message.offline_push_info.push_flag = im::OfflinePushFlag::kNoPush;
  message.offline_push_info.apns_config.sound_file_path = "ding.caf";
  message.offline_push_info.apns_config.badge_mode = im::BadgeMode::kIgnore;
  message.offline_push_info.android_config.oppo_channel_id = "channel";
  message.offline_push_info.android_config.notify_mode = 3;

  JOVOfflinePushInfo* record =
      [JOVConvert convertToOCMessage:&message].offlinePushInfo;
  ASSERT_NE(nil, record);
  EXPECT_NSEQ(@"title", record.title);
  EXPECT_NSEQ(@"desc", record.desc);
  EXPECT_NSEQ(@"ext", record.ext);
  EXPECT_TRUE(record.disablePush);
  EXPECT_NSEQ(@"ding.caf", record.iOSSound);
  EXPECT_TRUE(record.ignoreIOSBadge);
  EXPECT_NSEQ(@"channel", record.AndroidOPPOChannelID);
  EXPECT_EQ(0, record.nativeElementType);

  JOVMessage* carrier = [[[JOVMessage alloc] init] autorelease];
  carrier.offlinePushInfo = record;
  std::unique_ptr<im::Message> back =
      [JOVConvert convertToNativeMessage:carrier];
  ASSERT_TRUE(back->has_offline_push_info);
  const im::MessageOfflinePushInfo& info = back->offline_push_info;
  EXPECT_EQ("title", info.title);
  EXPECT_EQ("desc", info.description);
  EXPECT_EQ("ext", info.extension);
  EXPECT_EQ("", info.sound_file_path);
  EXPECT_EQ(im::OfflinePushFlag::kNoPush, info.push_flag);
  EXPECT_EQ("ding.caf", info.apns_config.sound_file_path);
  EXPECT_EQ(im::BadgeMode::kIgnore, info.apns_config.badge_mode);
  EXPECT_EQ("channel", info.android_config.oppo_channel_id);
  EXPECT_EQ(0u, info.android_config.notify_mode);

  // Flags other than "no push" and "ignore" read as the defaults.
  im::MessageOfflinePushInfo odd;
  odd.push_flag = static_cast<im::OfflinePushFlag>(5);
  odd.apns_config.badge_mode = static_cast<im::BadgeMode>(-1);
  JOVOfflinePushInfo* odd_record = [JOVConvert convertToOCOfflinePushInfo:&odd];
  EXPECT_FALSE(odd_record.disablePush);
  EXPECT_FALSE(odd_record.ignoreIOSBadge);
  const im::MessageOfflinePushInfo defaults =
      [JOVConvert convertToNativeOfflinePushInfo:odd_record];
  EXPECT_EQ(im::OfflinePushFlag::kDefault, defaults.push_flag);
  EXPECT_EQ(im::BadgeMode::kDefault, defaults.apns_config.badge_mode);
}

TEST_F(JOVConvertMessageTest, MentionsBothWays) {
  struct Case {
    const char* name;
    std::vector<im::MessageGroupAtInfo> native;
    NSArray* platform;  // nil: no list.
  };
  auto at = [](const std::string& user_id, bool all) {
    im::MessageGroupAtInfo info;
    info.user_id = user_id;
    info.tiny_id = 7;
    info.is_at_all = all;
    return info;
  };
  const Case cases[] = {
      {"none", {}, nil},
      {"only nobody", {at("", false)}, nil},
      {"everyone and a user",
       {at("", true), at("", false), at("bob", false)},
       @[ kPelix_MesssageAtALL, @"bob" ]},
      {"everyone wins over the id",
       {at("carol", true)},
       @[ kPelix_MesssageAtALL ]},
  };
  for (const Case& c : cases) {
    EXPECT_NSEQ(c.platform, [JOVConvert convertToOCGroupAtInfo:c.native])
        << c.name;
  }

  NSArray* users = @[ kPelix_MesssageAtALL, @"", @3, @"bob" ];
  const std::vector<im::MessageGroupAtInfo> native =
      [JOVConvert onvertToNativeGroupAtInfo:users];
  ASSERT_EQ(2u, native.size());
  EXPECT_TRUE(native[0].is_at_all);
  EXPECT_EQ("", native[0].user_id);
  EXPECT_FALSE(native[1].is_at_all);
  EXPECT_EQ("bob", native[1].user_id);
  EXPECT_EQ(0u, native[1].tiny_id);
  EXPECT_NSEQ((@[ kPelix_MesssageAtALL, @"bob" ]),
              [JOVConvert convertToOCGroupAtInfo:native]);
  EXPECT_TRUE([JOVConvert onvertToNativeGroupAtInfo:nil].empty());
}

TEST_F(JOVConvertMessageTest, ReceiptsBothWays) {
  im::ReceiptInfo receipt;
  receipt.user_id = "bob";
  receipt.tiny_id = 5;
  receipt.receipt_timestamp = 1700000000;
  JOVMessageReceipt* record = [JOVConvert convertToOCReceiptInfo:&receipt];
  EXPECT_NSEQ(@"bob", record.userID);
  EXPECT_EQ(1700000000, record.timestamp);
  const im::ReceiptInfo back = [JOVConvert convertToNativeReceiptInfo:record];
  EXPECT_EQ("bob", back.user_id);
  EXPECT_EQ(0u, back.tiny_id);
  EXPECT_EQ(1700000000u, back.receipt_timestamp);
}

TEST_F(JOVConvertMessageTest, NilRecordsGiveEmptyCoreElements) {
  EXPECT_EQ("", [JOVConvert convertToNativeTextElement:nil]->content);
  EXPECT_EQ("", [JOVConvert convertToNativeCustomElement:nil]->data);
  EXPECT_EQ(
      0, [JOVConvert convertToNativeImageElement:nil]->origin_image_file_size);
  EXPECT_EQ(im::DownloadFlag::kDirectDownload,
            [JOVConvert convertToNativeSoundElement:nil]->download_flag);
  EXPECT_TRUE(
      [JOVConvert convertToNativeVideoElement:nil]->video_download_url.empty());
  EXPECT_EQ("", [JOVConvert convertToNativeFileElement:nil]->file_name);
  EXPECT_EQ(0, [JOVConvert convertToNativeLocationElement:nil]->longitude);
  EXPECT_EQ(0, [JOVConvert convertToNativeFaceElement:nil]->index);
  EXPECT_EQ(0, [JOVConvert convertToNativeRelayElement:nil]->message_number);
  EXPECT_EQ(im::GroupTipsType::kNone,
            [JOVConvert convertToNativeGroupTipsElement:nil]->group_tips_type);
  EXPECT_EQ(im::OfflinePushFlag::kDefault,
            [JOVConvert convertToNativeOfflinePushInfo:nil].push_flag);
  EXPECT_EQ("", [JOVConvert convertToNativeReceiptInfo:nil].user_id);
}

}  // namespace
}  // namespace jov
