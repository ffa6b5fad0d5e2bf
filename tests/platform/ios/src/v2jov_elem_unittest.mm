#import "platform/ios/src/v2jov_elem.h"

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/jov_message.h"
#import "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;

class V2JOVElemTest : public testing::ObjCTest {
 protected:
  // A new message holding new records of |classes|, in order.
  static JOVMessage* MessageOf(std::vector<Class> classes) {
    JOVMessage* message = [[[JOVMessage alloc] init] autorelease];
    for (Class cls : classes)
      [message addElement:[[[cls alloc] init] autorelease]];
    return message;
  }

  std::vector<std::string> AppendErrors() const {
    std::vector<std::string> texts;
    for (const testing::FakeEngine::LogLine& line : engine_.log_lines()) {
      EXPECT_EQ(im::LogLevel::kError, line.level);
      EXPECT_EQ("-[V2JOVElem appendElem:]", line.function);
      texts.push_back(line.text);
    }
    return texts;
  }

  testing::FakeEngine engine_;
};

TEST_F(V2JOVElemTest, NextElemWalksTheMessageWithAViewOfEachKind) {
  JOVMessage* message = MessageOf({[JOVTextElem class],
                                   [JOVCustomElem class],
                                   [JOVImageElem class],
                                   [JOVSoundElem class],
                                   [JOVVideoElem class],
                                   [JOVFileElem class],
                                   [JOVLocationElem class],
                                   [JOVFaceElem class],
                                   [JOVGroupTipsElem class],
                                   [JOVMergerElem class],
                                   [JOVElem class]});
  std::vector<std::string> classes;
  V2JOVElem* view = [[[V2JOVTextElem alloc]
      initWithElement:[message elementAtIndex:0]] autorelease];
  for (; view; view = [view nextElem]) {
    classes.push_back([NSStringFromClass([view class]) UTF8String]);
    EXPECT_EQ([message elementAtIndex:classes.size() - 1], [view getElement]);
  }
  EXPECT_THAT(
      classes,
      ElementsAre("V2JOVTextElem", "V2JOVCustomElem", "V2JOVImageElem",
                  "V2JOVSoundElem", "V2JOVVideoElem", "V2JOVFileElem",
                  "V2JOVLocationElem", "V2JOVFaceElem", "V2JOVGroupTipsElem",
                  "V2JOVMergerElem", "V2JOVElem"));
}

TEST_F(V2JOVElemTest, NothingFollowsOnceTheMessageIsGone) {
  JOVElem* first = nil;
  @autoreleasepool {
    JOVMessage* message = [[JOVMessage alloc] init];
    first = [[JOVTextElem alloc] init];
    [message addElement:first];
    [message addElement:[[[JOVTextElem alloc] init] autorelease]];
    V2JOVElem* view =
        [[[V2JOVTextElem alloc] initWithElement:first] autorelease];
    EXPECT_NE(nil, [view nextElem]);
    [message release];
  }
  V2JOVTextElem* orphan =
      [[[V2JOVTextElem alloc] initWithElement:first] autorelease];
  EXPECT_EQ(nil, [orphan nextElem]);
  // Its own fields still work.
  orphan.text = @"kept";
  EXPECT_NSEQ(@"kept", orphan.text);
  [orphan appendElem:[[[V2JOVTextElem alloc] init] autorelease]];
  EXPECT_EQ(1u, AppendErrors().size());
  [first release];
}

TEST_F(V2JOVElemTest, AppendElemAddsTextAndCustomElementsOnly) {
  JOVMessage* message = MessageOf({[JOVImageElem class]});
  V2JOVImageElem* first = [[[V2JOVImageElem alloc]
      initWithElement:[message elementAtIndex:0]] autorelease];

  V2JOVTextElem* text = [[[V2JOVTextElem alloc] init] autorelease];
  text.text = @"caption";
  [first appendElem:text];
  V2JOVCustomElem* custom = [[[V2JOVCustomElem alloc] init] autorelease];
  [first appendElem:custom];
  ASSERT_EQ(3u, [message.elements count]);
  EXPECT_EQ([text getElement], [message elementAtIndex:1]);
  EXPECT_EQ(1u, [text getElement].elementIndex);
  EXPECT_EQ(message, [text getElement].message);
  EXPECT_EQ(2u, [custom getElement].elementIndex);
  EXPECT_TRUE(AppendErrors().empty());

  // Refused, each with one line, the message unchanged.
  [first appendElem:nil];
  [first appendElem:[[[V2JOVImageElem alloc] init] autorelease]];
  [first appendElem:[[[V2JOVElem alloc] init] autorelease]];
  V2JOVTextElem* outside = [[[V2JOVTextElem alloc] init] autorelease];
  [outside appendElem:[[[V2JOVTextElem alloc] init] autorelease]];
  EXPECT_EQ(3u, [message.elements count]);
  EXPECT_THAT(
      AppendErrors(),
      ElementsAre("elem is nil", "appendElem error, not support this elem type",
                  "appendElem error, not support this elem type",
                  "elem must from message created by createTextMessage or "
                  "createCustomMessage method"));
}

TEST_F(V2JOVElemTest, TheImageListHoldsTheImagesWithAURL) {
  V2JOVImageElem* empty = [[[V2JOVImageElem alloc] init] autorelease];
  EXPECT_EQ(0u, [empty.imageList count]);

  JOVImageElem* record = [[[JOVImageElem alloc] init] autorelease];
  record.originImageFilePath = @"/tmp/o.png";
  record.originImageUuid = @"o";
  record.originImageUrl = @"http://o";
  record.originImageFileSize = 1;
  record.originImageWidth = 2;
  record.originImageHeight = 3;
  record.thumbImageUuid = @"t";  // No URL: left out.
  record.thumbImageUrl = @"";
  record.largeImageUuid = @"l";
  record.largeImageUrl = @"http://l";
  record.largeImageFileSize = 7;
  V2JOVImageElem* image =
      [[[V2JOVImageElem alloc] initWithElement:record] autorelease];
  EXPECT_NSEQ(@"/tmp/o.png", image.path);
  NSArray* list = image.imageList;
  ASSERT_EQ(2u, [list count]);
  V2JOVImage* origin = [list objectAtIndex:0];
  EXPECT_EQ(V2JOV_IMAGE_TYPE_ORIGIN, origin.type);
  EXPECT_NSEQ(@"o", origin.uuid);
  EXPECT_NSEQ(@"http://o", origin.url);
  EXPECT_EQ(1, origin.size);
  EXPECT_EQ(2, origin.width);
  EXPECT_EQ(3, origin.height);
  V2JOVImage* large = [list objectAtIndex:1];
  EXPECT_EQ(V2JOV_IMAGE_TYPE_LARGE, large.type);
  EXPECT_NSEQ(@"l", large.uuid);
  EXPECT_EQ(7, large.size);
  // A new list on every call.
  EXPECT_NE(list, image.imageList);
}

TEST_F(V2JOVElemTest, GroupTipsNeverReportAnUnknownChangeAsAJoin) {
  struct Case {
    int32_t core;
    NSInteger shown;
  } const cases[] = {
      {0, V2JOV_GROUP_TIPS_TYPE_UNKNOWN},
      {1, V2JOV_GROUP_TIPS_TYPE_JOIN},
      {2, V2JOV_GROUP_TIPS_TYPE_QUIT},
      {3, V2JOV_GROUP_TIPS_TYPE_KICKED},
      {4, V2JOV_GROUP_TIPS_TYPE_SET_ADMIN},
      {5, V2JOV_GROUP_TIPS_TYPE_CANCEL_ADMIN},
      {6, V2JOV_GROUP_TIPS_TYPE_GROUP_INFO_CHANGE},
      {7, V2JOV_GROUP_TIPS_TYPE_MEMBER_INFO_CHANGE},
      {8, V2JOV_GROUP_TIPS_TYPE_UNKNOWN},
      {-1, V2JOV_GROUP_TIPS_TYPE_UNKNOWN},
  };
  for (const Case& c : cases) {
    JOVGroupTipsElem* record = [[[JOVGroupTipsElem alloc] init] autorelease];
    record.nativeType = c.core;
    EXPECT_EQ(
        c.shown,
        [[[V2JOVGroupTipsElem alloc] initWithElement:record] autorelease].type)
        << c.core;
  }
}

TEST_F(V2JOVElemTest, GroupTipsShowTheirMembersAndChanges) {
  JOVGroupTipsElem* record = [[[JOVGroupTipsElem alloc] init] autorelease];
  record.groupID = @"g1";
  record.nativeType = 6;
  JOVGroupMemberFullInfo* owner =
      [[[JOVGroupMemberFullInfo alloc] init] autorelease];
  owner.userID = @"queen";
  record.opMember = owner;
  JOVGroupMemberFullInfo* target =
      [[[JOVGroupMemberFullInfo alloc] init] autorelease];
  target.userID = @"alice";
  record.memberList = @[ target ];
  JOVGroupChangeInfo* change = [[[JOVGroupChangeInfo alloc] init] autorelease];
  change.nativeType = 5;
  change.value = @"alice";
  record.groupChangeInfoList = @[ change ];
  JOVGroupMemberChangeInfo* mute =
      [[[JOVGroupMemberChangeInfo alloc] init] autorelease];
  mute.userID = @"bob";
  mute.muteTime = 600;
  record.memberChangeInfoList = @[ mute ];
  record.memberCount = 12;

  V2JOVGroupTipsElem* tips =
      [[[V2JOVGroupTipsElem alloc] initWithElement:record] autorelease];
  EXPECT_NSEQ(@"g1", tips.groupID);
  EXPECT_EQ(V2JOV_GROUP_TIPS_TYPE_GROUP_INFO_CHANGE, tips.type);
  EXPECT_NSEQ(@"queen", tips.opMember.userID);
  EXPECT_EQ(owner, [tips.opMember getGroupMemberInfo]);
  ASSERT_EQ(1u, [tips.memberList count]);
  EXPECT_NSEQ(@"alice", [[tips.memberList firstObject] userID]);
  ASSERT_EQ(1u, [tips.groupChangeInfoList count]);
  V2JOVGroupChangeInfo* owner_change = [tips.groupChangeInfoList firstObject];
  EXPECT_EQ(V2JOV_GROUP_INFO_CHANGE_TYPE_OWNER, owner_change.type);
  EXPECT_NSEQ(@"alice", owner_change.value);
  ASSERT_EQ(1u, [tips.memberChangeInfoList count]);
  V2JOVGroupMemberChangeInfo* muted = [tips.memberChangeInfoList firstObject];
  EXPECT_NSEQ(@"bob", muted.userID);
  EXPECT_EQ(600u, muted.muteTime);
  EXPECT_EQ(12u, tips.memberCount);

  // Without an operator: a member view of nothing.
  record.opMember = nil;
  EXPECT_NE(nil, tips.opMember);
  EXPECT_EQ(nil, tips.opMember.userID);

  // The library's setters write through.
  [owner_change setType:1];
  [owner_change setValue:@"new name"];
  [owner_change setKey:@"k"];
  EXPECT_EQ(1, change.nativeType);
  EXPECT_NSEQ(@"new name", change.value);
  EXPECT_NSEQ(@"k", change.key);
  [muted setUserID:@"carol"];
  [muted setMuteTime:5];
  EXPECT_NSEQ(@"carol", mute.userID);
  EXPECT_EQ(5u, mute.muteTime);
}

TEST_F(V2JOVElemTest, ViewsReadAndWriteTheirRecord) {
  JOVTextElem* text_record = [[[JOVTextElem alloc] init] autorelease];
  V2JOVTextElem* one =
      [[[V2JOVTextElem alloc] initWithElement:text_record] autorelease];
  V2JOVTextElem* other =
      [[[V2JOVTextElem alloc] initWithElement:text_record] autorelease];
  one.text = @"shared";
  EXPECT_NSEQ(@"shared", other.text);
  EXPECT_NSEQ(@"shared", text_record.text);

  V2JOVCustomElem* custom = [[[V2JOVCustomElem alloc] init] autorelease];
  custom.data = [NSData dataWithBytes:"x" length:1];
  custom.desc = @"d";
  custom.extension = @"e";
  JOVCustomElem* custom_record =
      static_cast<JOVCustomElem*>([custom getElement]);
  EXPECT_EQ(2, custom_record.nativeElementType);
  EXPECT_NSEQ(@"d", custom_record.desc);
  EXPECT_NSEQ(@"e", custom_record.extension);

  JOVSoundElem* sound = [[[JOVSoundElem alloc] init] autorelease];
  sound.path = @"/s";
  sound.uuid = @"su";
  sound.dataSize = 3;
  sound.duration = 4;
  V2JOVSoundElem* sound_view =
      [[[V2JOVSoundElem alloc] initWithElement:sound] autorelease];
  EXPECT_NSEQ(@"/s", sound_view.path);
  EXPECT_NSEQ(@"su", sound_view.uuid);
  EXPECT_EQ(3, sound_view.dataSize);
  EXPECT_EQ(4, sound_view.duration);

  JOVVideoElem* video = [[[JOVVideoElem alloc] init] autorelease];
  video.videoPath = @"/v";
  video.videoUUID = @"vu";
  video.videoSize = 5;
  video.videoType = @"mp4";
  video.duration = 6;
  video.snapshotPath = @"/p";
  video.snapshotUUID = @"pu";
  video.snapshotSize = 7;
  video.snapshotWidth = 8;
  video.snapshotHeight = 9;
  V2JOVVideoElem* video_view =
      [[[V2JOVVideoElem alloc] initWithElement:video] autorelease];
  EXPECT_NSEQ(@"/v", video_view.videoPath);
  EXPECT_NSEQ(@"vu", video_view.videoUUID);
  EXPECT_EQ(5, video_view.videoSize);
  EXPECT_NSEQ(@"mp4", video_view.videoType);
  EXPECT_EQ(6, video_view.duration);
  EXPECT_NSEQ(@"/p", video_view.snapshotPath);
  EXPECT_NSEQ(@"pu", video_view.snapshotUUID);
  EXPECT_EQ(7, video_view.snapshotSize);
  EXPECT_EQ(8, video_view.snapshotWidth);
  EXPECT_EQ(9, video_view.snapshotHeight);

  JOVFileElem* file = [[[JOVFileElem alloc] init] autorelease];
  file.path = @"/f";
  file.uuid = @"fu";
  file.filename = @"f.txt";
  file.fileSize = 10;
  V2JOVFileElem* file_view =
      [[[V2JOVFileElem alloc] initWithElement:file] autorelease];
  EXPECT_NSEQ(@"/f", file_view.path);
  EXPECT_NSEQ(@"fu", file_view.uuid);
  EXPECT_NSEQ(@"f.txt", file_view.filename);
  EXPECT_EQ(10, file_view.fileSize);

  JOVLocationElem* location = [[[JOVLocationElem alloc] init] autorelease];
  location.desc = @"here";
  location.longitude = 1.5;
  location.latitude = -2.5;
  V2JOVLocationElem* location_view =
      [[[V2JOVLocationElem alloc] initWithElement:location] autorelease];
  EXPECT_NSEQ(@"here", location_view.desc);
  EXPECT_EQ(1.5, location_view.longitude);
  EXPECT_EQ(-2.5, location_view.latitude);

  JOVFaceElem* face = [[[JOVFaceElem alloc] init] autorelease];
  face.index = 11;
  face.data = [NSData dataWithBytes:"f" length:1];
  V2JOVFaceElem* face_view =
      [[[V2JOVFaceElem alloc] initWithElement:face] autorelease];
  EXPECT_EQ(11, face_view.index);
  EXPECT_NSEQ(face.data, face_view.data);

  JOVMergerElem* merger = [[[JOVMergerElem alloc] init] autorelease];
  merger.title = @"chat";
  merger.layerOverLimit = YES;
  merger.abstractList = [NSMutableArray arrayWithObject:@"a: hi"];
  V2JOVMergerElem* merger_view =
      [[[V2JOVMergerElem alloc] initWithElement:merger] autorelease];
  EXPECT_TRUE(merger_view.layersOverLimit);
  EXPECT_NSEQ(@"chat", merger_view.title);
  EXPECT_EQ(merger.abstractList, merger_view.abstractList);
}

TEST_F(V2JOVElemTest, ViewsOfTheWrongRecordAndHostMadeMergersAnswerEmpty) {
  // A merger view the host made holds a merger record.
  V2JOVMergerElem* merger = [[[V2JOVMergerElem alloc] init] autorelease];
  EXPECT_EQ(10, [merger getElement].nativeElementType);
  EXPECT_FALSE(merger.layersOverLimit);
  EXPECT_EQ(nil, merger.title);
  EXPECT_EQ(nil, merger.abstractList);

  // Views around a record of another kind answer nil and 0.
  JOVImageElem* image = [[[JOVImageElem alloc] init] autorelease];
  V2JOVTextElem* text =
      [[[V2JOVTextElem alloc] initWithElement:image] autorelease];
  EXPECT_EQ(nil, text.text);
  text.text = @"dropped";
  V2JOVLocationElem* location =
      [[[V2JOVLocationElem alloc] initWithElement:image] autorelease];
  EXPECT_EQ(0, location.longitude);
  EXPECT_EQ(0, location.latitude);
  V2JOVGroupTipsElem* tips =
      [[[V2JOVGroupTipsElem alloc] initWithElement:nil] autorelease];
  EXPECT_EQ(0u, [tips.memberList count]);
  EXPECT_EQ(V2JOV_GROUP_TIPS_TYPE_UNKNOWN, tips.type);
}

TEST_F(V2JOVElemTest, Descriptions) {
  V2JOVTextElem* text = [[[V2JOVTextElem alloc] init] autorelease];
  text.text = @"hi";
  EXPECT_NSEQ(@"V2JOVTextElem = text:hi", [text description]);

  JOVSoundElem* sound = [[[JOVSoundElem alloc] init] autorelease];
  sound.path = @"/s";
  sound.dataSize = 3;
  sound.duration = 4;
  EXPECT_NSEQ(@"V2JOVSoundElem = path:/s uuid:(null) dataSize:3 duration:4 ",
              [[[[V2JOVSoundElem alloc] initWithElement:sound] autorelease]
                  description]);

  JOVVideoElem* video = [[[JOVVideoElem alloc] init] autorelease];
  video.videoType = @"mp4";
  NSString* described = [[[[V2JOVVideoElem alloc] initWithElement:video]
      autorelease] description];
  EXPECT_NE(std::string::npos,
            std::string([described UTF8String])
                .find("videoSize:0 videoType\xef\xbc\x9amp4 duration:0"));

  JOVFileElem* file = [[[JOVFileElem alloc] init] autorelease];
  file.filename = @"f.txt";
  file.fileSize = 9;
  EXPECT_NSEQ(
      @"V2JOVFileElem = path:(null) uuid:(null) filename:f.txt "
      @"fileSize:9",
      [[[[V2JOVFileElem alloc] initWithElement:file] autorelease] description]);

  JOVLocationElem* location = [[[JOVLocationElem alloc] init] autorelease];
  location.desc = @"here";
  location.longitude = 1.5;
  EXPECT_NSEQ(@"V2JOVLocationElem = desc:here longitude:1.500000 "
              @"latitude:0.000000",
              [[[[V2JOVLocationElem alloc] initWithElement:location]
                  autorelease] description]);

  JOVImage* image = [[[JOVImage alloc] init] autorelease];
  image.uuid = @"u";
  image.size = 1;
  EXPECT_NSEQ(
      @"V2JOVImage = uuid:u type:1 size:1 width:0 height:0",
      [[[[V2JOVImage alloc] initWithImage:image] autorelease] description]);

  JOVGroupChangeInfo* change = [[[JOVGroupChangeInfo alloc] init] autorelease];
  change.nativeType = 5;
  change.value = @"alice";
  EXPECT_NSEQ(@"V2JOVGroupChangeInfo = type:5 value:alice key:(null)",
              [[[[V2JOVGroupChangeInfo alloc] initWithGroupChangeInfo:change]
                  autorelease] description]);

  JOVGroupMemberChangeInfo* mute =
      [[[JOVGroupMemberChangeInfo alloc] init] autorelease];
  mute.userID = @"bob";
  mute.muteTime = 4000000000u;
  EXPECT_NSEQ(
      @"V2JOVGroupMemberChangeInfo = userID:bob muteTime:4000000000",
      [[[[V2JOVGroupMemberChangeInfo alloc] initWithGroupMemberChangeInfo:mute]
          autorelease] description]);

  EXPECT_NSEQ(@"V2JOVMergerElem = layersOverLimit:0 title:(null) "
              @"abstractList:(null)",
              [[[[V2JOVMergerElem alloc] init] autorelease] description]);
}

}  // namespace
}  // namespace jov
