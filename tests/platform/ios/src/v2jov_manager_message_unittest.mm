#import "platform/ios/src/v2jov_manager_message.h"

#import <Foundation/Foundation.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "tests/platform/ios/support/manager_test.h"
#import "tests/platform/ios/support/recording_listener.h"

namespace jov {
namespace {

using ::testing::ElementsAre;

class V2JOVManagerMessageTest : public testing::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    char pattern[] = "/tmp/jov_message_factory.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = [@(pattern) retain];
    file_ = [[dir_ stringByAppendingPathComponent:@"media"] retain];
    ASSERT_TRUE([[NSData dataWithBytes:"x" length:1] writeToFile:file_
                                                      atomically:NO]);
    missing_ = [[dir_ stringByAppendingPathComponent:@"missing"] retain];
  }

  void TearDown() override {
    [[NSFileManager defaultManager] removeItemAtPath:dir_ error:nullptr];
    [dir_ release];
    [file_ release];
    [missing_ release];
    ManagerTest::TearDown();
  }

  std::vector<std::string> Errors() const {
    return engine_->LogTexts(im::LogLevel::kError);
  }

  static V2JOVMessage* GroupTips() {
    JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
    record.nativeStatus = 2;
    [record addElement:[[[JOVGroupTipsElem alloc] init] autorelease]];
    return [[[V2JOVMessage alloc] initWithMessage:record] autorelease];
  }

  NSString* dir_ = nil;
  NSString* file_ = nil;
  NSString* missing_ = nil;
};

TEST_F(V2JOVManagerMessageTest, FactoriesBuildOneElementOfTheirKind) {
  NSData* data = [NSData dataWithBytes:"\0d" length:2];
  NSMutableArray* mentioned = [NSMutableArray arrayWithObject:@"bob"];

  V2JOVMessage* text = [manager() createTextMessage:@"h"];
  EXPECT_EQ(V2JOV_ELEM_TYPE_TEXT, text.elemType);
  EXPECT_NSEQ(@"h", text.textElem.text);

  V2JOVMessage* at = [manager() createTextAtMessage:@"hi" atUserList:mentioned];
  EXPECT_NSEQ(@"hi", at.textElem.text);
  EXPECT_EQ(mentioned, [at getMessage].atUserList);  // The list itself.

  V2JOVMessage* custom = [manager() createCustomMessage:data];
  EXPECT_NSEQ(data, custom.customElem.data);
  EXPECT_EQ(nil, custom.customElem.desc);
  V2JOVMessage* described = [manager() createCustomMessage:data
                                                      desc:@"d"
                                                 extension:nil];
  EXPECT_NSEQ(@"d", described.customElem.desc);
  EXPECT_EQ(nil, described.customElem.extension);

  V2JOVMessage* image = [manager() createImageMessage:file_];
  EXPECT_NSEQ(file_, image.imageElem.path);

  V2JOVMessage* sound = [manager() createSoundMessage:file_ duration:7];
  EXPECT_NSEQ(file_, sound.soundElem.path);
  EXPECT_EQ(7, sound.soundElem.duration);

  V2JOVMessage* video = [manager() createVideoMessage:file_
                                                 type:@"mp4"
                                             duration:12
                                         snapshotPath:file_];
  EXPECT_NSEQ(file_, video.videoElem.videoPath);
  EXPECT_NSEQ(@"mp4", video.videoElem.videoType);
  EXPECT_EQ(12, video.videoElem.duration);
  EXPECT_NSEQ(file_, video.videoElem.snapshotPath);

  V2JOVMessage* file = [manager() createFileMessage:file_ fileName:@"a.pdf"];
  EXPECT_NSEQ(file_, file.fileElem.path);
  EXPECT_NSEQ(@"a.pdf", file.fileElem.filename);

  V2JOVMessage* location = [manager() createLocationMessage:nil
                                                  longitude:113.5
                                                   latitude:22.25];
  EXPECT_EQ(nil, location.locationElem.desc);
  EXPECT_EQ(113.5, location.locationElem.longitude);
  EXPECT_EQ(22.25, location.locationElem.latitude);

  V2JOVMessage* face = [manager() createFaceMessage:3 data:nil];
  EXPECT_EQ(3, face.faceElem.index);

  for (V2JOVMessage* message : {text, at, custom, described, image, sound,
                                video, file, location, face}) {
    JOVMessage* record = [message getMessage];
    ASSERT_EQ(1u, [record.elements count])
        << [[message description] UTF8String];
    EXPECT_EQ(record, [record elementAtIndex:0].message);
    EXPECT_FALSE(record.isForward);
    EXPECT_EQ(0, record.nativeStatus);
    EXPECT_EQ(nil, record.receiver);
    EXPECT_EQ(nil, record.groupID);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(V2JOVManagerMessageTest, RefusedArgumentsAreLoggedAndGiveNil) {
  NSString* file = file_;
  NSString* missing = missing_;
  NSMutableArray* nobody = [NSMutableArray array];
  struct Case {
    const char* name;
    V2JOVMessage* (^create)(void);
    std::string log;
  };
  const std::string missing_path = [missing_ UTF8String];
  const Case cases[] = {{"nil text", ^{
                             return [manager() createTextMessage:nil];
}
, "text is empty"
}
, {"empty text", ^{
       return [manager() createTextMessage:@""];
}
, "text is empty"
}
, {"text checked before the list", ^{
       return [manager() createTextAtMessage:@"" atUserList:nobody];
}
, "text is empty"
}
, {"empty mention list", ^{
       return [manager() createTextAtMessage:@"hi" atUserList:nobody];
}
, "atUserList is empty"
}
, {"nil data", ^{
       return [manager() createCustomMessage:nil];
}
, "data is empty"
}
, {"empty data", ^{
       return [manager() createCustomMessage:[NSData data]
                                        desc:@"d"
                                   extension:@"e"];
}
, "data is empty"
}
, {"missing image", ^{
       return [manager() createImageMessage:missing];
}
, "imagePath invalid:" + missing_path
}
, {"nil image", ^{
       return [manager() createImageMessage:nil];
}
, "imagePath invalid:(null)"
}
, {"missing sound", ^{
       return [manager() createSoundMessage:missing duration:1];
}
, "audioFilePath invalid:" + missing_path
}
, {"missing video", ^{
       return [manager() createVideoMessage:missing
                                       type:@"mp4"
                                   duration:1
                               snapshotPath:file];
}
, "videoFilePath invalid:" + missing_path
}
, {"type checked before the snapshot", ^{
       return [manager() createVideoMessage:file
                                       type:@""
                                   duration:1
                               snapshotPath:missing];
}
, "type is empty"
}
, {"missing snapshot", ^{
       return [manager() createVideoMessage:file
                                       type:@"mp4"
                                   duration:1
                               snapshotPath:missing];
}
, "snapshotPath invalid:" + missing_path
}
, {"missing file", ^{
       return [manager() createFileMessage:missing fileName:@"a"];
}
, "filePath invalid:" + missing_path
}
, {"empty file name", ^{
       return [manager() createFileMessage:file fileName:nil];
}
, "fileName is empty"
}
,
}
;
size_t logged = 0;
for (const Case& c : cases) {
  EXPECT_EQ(nil, c.create()) << c.name;
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(++logged, errors.size()) << c.name;
  EXPECT_EQ(c.log, errors.back()) << c.name;
}
// Under the method's own name.
[manager() createTextMessage:nil];
EXPECT_EQ("-[V2JOVManager(Message) createTextMessage:]",
          engine_->log_lines().back().function);
}

TEST_F(V2JOVManagerMessageTest, AMergedForwardHoldsItsMessagesAndAbstracts) {
  V2JOVMessage* first = FromBob(@"one", 2);
  V2JOVMessage* second = FromBob(@"two", 2);
  NSString* long_line = [@"" stringByPaddingToLength:150
                                          withString:@"a"
                                     startingAtIndex:0];
  // An emoji (two units) across the cut is left out whole.
  NSString* emoji_line = [[@"" stringByPaddingToLength:99
                                            withString:@"b"
                                       startingAtIndex:0]
      stringByAppendingString:@"\U0001F600 tail"];
  // Entries that are not text are passed over.
  NSArray* abstracts = [NSArray
      arrayWithObjects:long_line, emoji_line, @"", [NSNumber numberWithInt:7],
                       @"four", @"five", @"six", @"seven", nil];
  V2JOVMessage* merged = [manager() createMergerMessage:@[ first, second ]
                                                  title:@"chat"
                                           abstractList:abstracts
                                         compatibleText:@"update to read"];
  ASSERT_NE(nil, merged);
  JOVMessage* record = [merged getMessage];
  EXPECT_TRUE(record.isForward);
  EXPECT_EQ(V2JOV_ELEM_TYPE_MERGER, merged.elemType);
  JOVMergerElem* element =
      static_cast<JOVMergerElem*>([record elementAtIndex:0]);
  EXPECT_NSEQ(@"chat", element.title);
  EXPECT_NSEQ(@"update to read", element.compatibleText);
  ASSERT_EQ(5u, [element.abstractList count]);
  EXPECT_EQ(100u, [[element.abstractList objectAtIndex:0] length]);
  EXPECT_NSEQ([emoji_line substringToIndex:99],
              [element.abstractList objectAtIndex:1]);
  EXPECT_NSEQ(@"", [element.abstractList objectAtIndex:2]);
  EXPECT_NSEQ(@"five", [element.abstractList objectAtIndex:4]);
  // The very records of the listed messages.
  ASSERT_EQ(2u, [element.messageList count]);
  EXPECT_EQ([first getMessage], [element.messageList objectAtIndex:0]);
  EXPECT_EQ([second getMessage], [element.messageList objectAtIndex:1]);

  // Empty title and compatible text stay unset; no abstracts, none listed.
  V2JOVMessage* bare = [manager() createMergerMessage:@[ first ]
                                                title:@""
                                         abstractList:nil
                                       compatibleText:@""];
  JOVMergerElem* bare_element =
      static_cast<JOVMergerElem*>([[bare getMessage] elementAtIndex:0]);
  EXPECT_EQ(nil, bare_element.title);
  EXPECT_EQ(nil, bare_element.compatibleText);
  EXPECT_NSEQ(@[], bare_element.abstractList);

  NSMutableArray* full = [NSMutableArray array];
  for (int i = 0; i < 300; ++i)
    [full addObject:first];
  EXPECT_NE(nil, [manager() createMergerMessage:full
                                          title:nil
                                   abstractList:nil
                                 compatibleText:@""]);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(V2JOVManagerMessageTest, AMergedForwardRefusesWhatCannotBeMerged) {
  V2JOVMessage* sent = FromBob(@"ok", 2);
  NSMutableArray* too_many = [NSMutableArray array];
  for (int i = 0; i < 301; ++i)
    [too_many addObject:sent];
  struct Case {
    const char* name;
    NSArray* list;
    NSString* compatible;
    const char* log;
  } const cases[] = {
      {"none", @[], @"",
       "messageList invalid, the number of messageList must "
       "be between 1 and 300"},
      {"nil list", nil, @"",
       "messageList invalid, the number of messageList "
       "must be between 1 and 300"},
      {"301", too_many, @"",
       "messageList invalid, the number of messageList "
       "must be between 1 and 300"},
      {"a failed send before good ones", @[ FromBob(@"x", 3), sent ], @"",
       "message status must be V2JOV_MSG_STATUS_SEND_SUCC"},
      {"not a message", @[ sent, @"text" ], @"",
       "message status must be V2JOV_MSG_STATUS_SEND_SUCC"},
      {"group tips", @[ sent, GroupTips() ], @"",
       "group tips message is not support"},
      {"nil compatible text", @[ sent ], nil,
       "compatibleText invalid, compatibleText cannot be nil"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nil, [manager() createMergerMessage:c.list
                                            title:@"t"
                                     abstractList:nil
                                   compatibleText:c.compatible])
        << c.name;
    EXPECT_EQ(c.log, Errors().back()) << c.name;
  }
}

TEST_F(V2JOVManagerMessageTest, AForwardCopiesTheElementsOfItsSource) {
  V2JOVMessage* source = FromBob(@"pass it on", 2);
  JOVMessage* source_record = [source getMessage];
  V2JOVTextElem* extra = [[[V2JOVTextElem alloc] init] autorelease];
  extra.text = @"second";
  [source.textElem appendElem:extra];
  JOVElem* source_element = [source_record elementAtIndex:0];

  V2JOVMessage* forward = nil;
  @autoreleasepool {
    forward = [[manager() createForwardMessage:source] retain];
  }
  JOVMessage* record = [forward getMessage];
  EXPECT_TRUE(record.isForward);
  EXPECT_EQ(nil, record.sender);
  EXPECT_EQ(nil, record.cloudCustomData);
  ASSERT_EQ(2u, [record.elements count]);
  JOVElem* copy = [record elementAtIndex:0];
  EXPECT_NE(source_element, copy);
  EXPECT_EQ(record, copy.message);
  EXPECT_NSEQ(@"pass it on", static_cast<JOVTextElem*>(copy).text);
  // Each copy keeps its source's key and place.
  EXPECT_EQ(1690000000u, copy.messageKey.client_time);
  EXPECT_EQ("bob", copy.messageKey.sender_user_id);
  EXPECT_EQ(1u, [record elementAtIndex:1].elementIndex);
  EXPECT_NSEQ(@"second",
              static_cast<V2JOVTextElem*>([forward.textElem nextElem]).text);

  // The source keeps its elements, also once the forward is gone.
  [forward release];
  EXPECT_EQ(source_record, source_element.message);
  EXPECT_NE(source_record.elements, record.elements);
  EXPECT_NSEQ(@"second",
              static_cast<V2JOVTextElem*>([source.textElem nextElem]).text);
}

TEST_F(V2JOVManagerMessageTest, AForwardRefusesWhatCannotBeForwarded) {
  struct Case {
    const char* name;
    V2JOVMessage* message;
    const char* log;
  } const cases[] = {
      {"nil", nil, "message is nil"},
      {"sending", FromBob(@"x", 1),
       "message status must be V2JOV_MSG_STATUS_SEND_SUCC"},
      {"imported", FromBob(@"x", 5),
       "message status must be V2JOV_MSG_STATUS_SEND_SUCC"},
      {"group tips", GroupTips(), "group tips message is not support"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nil, [manager() createForwardMessage:c.message]) << c.name;
    EXPECT_EQ(c.log, Errors().back()) << c.name;
  }
}

TEST_F(V2JOVManagerMessageTest, AdvancedListenersChangeOnTheMainQueue) {
  JOVRecordingListener* listener =
      [[[JOVRecordingListener alloc] init] autorelease];
  std::shared_ptr<JOVEngineObserver> bridge = [manager() engineObserver];
  auto walk = [&] {
    __block int reached = 0;
    bridge->ForEachAdvanceMessageListener(^(id) {
      ++reached;
    });
    return reached;
  };
  [manager() addAdvancedMsgListener:listener];
  [manager() addAdvancedMsgListener:listener];
  EXPECT_EQ(0, walk());
  RunMainQueue();
  EXPECT_EQ(2, walk());
  [manager() removeAdvancedMsgListener:listener];
  RunMainQueue();
  EXPECT_EQ(1, walk());
}

}  // namespace
}  // namespace jov
