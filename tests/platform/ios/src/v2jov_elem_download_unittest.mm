#import "platform/ios/src/v2jov_elem_download.h"

#import <Foundation/Foundation.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_message.h"
#import "tests/platform/ios/support/call_outcome.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using Outcome = testing::CallOutcome;

class V2JOVElemDownloadTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    engine_ = std::make_unique<testing::FakeEngine>();
    char pattern[] = "/tmp/jov_download.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = [@(pattern) retain];
    path_ = [[dir_ stringByAppendingPathComponent:@"saved"] retain];
  }

  void TearDown() override {
    [[NSFileManager defaultManager] removeItemAtPath:dir_ error:nullptr];
    [dir_ release];
    [path_ release];
    RunMainQueue();
    engine_.reset();
    ObjCTest::TearDown();
  }

  NSArray* Files() const {
    return [[NSFileManager defaultManager] contentsOfDirectoryAtPath:dir_
                                                               error:nullptr];
  }
  NSString* Saved() const {
    return [NSString stringWithContentsOfFile:path_
                                     encoding:NSUTF8StringEncoding
                                        error:nullptr];
  }
  void Save(NSString* text) const {
    ASSERT_TRUE([text writeToFile:path_
                       atomically:NO
                         encoding:NSUTF8StringEncoding
                            error:nullptr]);
  }

  const im::DownloadParam Requested() const {
    return engine_->download_message_element.last().param;
  }

  static JOVSoundElem* Sound(int32_t flag) {
    JOVSoundElem* record = [[[JOVSoundElem alloc] init] autorelease];
    record.uuid = @"sound-uuid";
    record.url = @"http://media/sound";
    record.businessId = 2;
    record.downloadFlag = flag;
    return record;
  }

  std::unique_ptr<testing::FakeEngine> engine_;
  NSString* dir_ = nil;
  NSString* path_ = nil;
};

TEST_F(V2JOVElemDownloadTest, EachDownloadNamesItsResource) {
  JOVVideoElem* video = [[[JOVVideoElem alloc] init] autorelease];
  video.videoUUID = @"video-uuid";
  video.videoURL = @"http://media/video";
  video.videoDownloadFlag = 2;
  video.snapshotUUID = @"snap-uuid";
  video.snapshotURL = @"http://media/snap";
  video.snapshotDownloadFlag = 1;
  video.businessId = 1;
  JOVFileElem* file = [[[JOVFileElem alloc] init] autorelease];
  file.uuid = @"file-uuid";
  file.url = @"http://media/file";
  file.businessId = 2;
  file.downloadFlag = 0;
  V2JOVSoundElem* sound_view =
      [[[V2JOVSoundElem alloc] initWithElement:Sound(0)] autorelease];
  V2JOVVideoElem* video_view =
      [[[V2JOVVideoElem alloc] initWithElement:video] autorelease];
  V2JOVFileElem* file_view =
      [[[V2JOVFileElem alloc] initWithElement:file] autorelease];
  NSString* path = path_;
  struct Case {
    const char* name;
    void (^download)(void);
    const char* url;
    const char* uuid;
    int business_id;
    int flag;
    int type;
  };
  const Case cases[] = {{"sound", ^{
                             [sound_view downloadSound:path
                                              progress:nil
                                                  succ:nil
                                                  fail:nil];
}
, "http://media/sound", "sound-uuid", 2, 0, 3
}
, {"video", ^{
       [video_view downloadVideo:path progress:nil succ:nil fail:nil];
}
, "http://media/video", "video-uuid", 1, 2, 2
}
, {"snapshot", ^{
       [video_view downloadSnapshot:path progress:nil succ:nil fail:nil];
}
, "http://media/snap", "snap-uuid", 1, 1, 0
}
, {"file", ^{
       [file_view downloadFile:path progress:nil succ:nil fail:nil];
}
, "http://media/file", "file-uuid", 2, 0, 1
}
,
}
;
for (const Case& c : cases) {
  c.download();
  const im::DownloadParam param = Requested();
  EXPECT_EQ(c.url, param.url) << c.name;
  EXPECT_EQ([path_ UTF8String], param.file_path) << c.name;
  EXPECT_EQ(c.uuid, param.uuid) << c.name;
  EXPECT_EQ(c.business_id, static_cast<int>(param.business_id)) << c.name;
  EXPECT_EQ(c.flag, static_cast<int>(param.download_flag)) << c.name;
  EXPECT_EQ(c.type, static_cast<int>(param.download_type)) << c.name;
}
}

TEST_F(V2JOVElemDownloadTest, AnImageIsFetchedOverHttps) {
  struct Case {
    NSString* url;
    const char* requested;
  } const cases[] = {
      {@"http://media/image", "https://media/image"},
      {@"HTTP://media/image", "HTTP://media/image"},
      {@"https://media/image", "https://media/image"},
      {nil, ""},
  };
  for (const Case& c : cases) {
    JOVImage* record = [[[JOVImage alloc] init] autorelease];
    record.url = c.url;
    record.uuid = @"image-uuid";
    V2JOVImage* image = [[[V2JOVImage alloc] initWithImage:record] autorelease];
    [image downloadImage:path_ progress:nil succ:nil fail:nil];
    const im::DownloadParam param = Requested();
    EXPECT_EQ(c.requested, param.url);
    EXPECT_EQ("image-uuid", param.uuid);
    EXPECT_EQ(im::DownloadFlag::kDirectDownload, param.download_flag);
    EXPECT_EQ(im::FileType::kOther, param.download_type);
    // The record keeps its URL.
    EXPECT_NSEQ(c.url, record.url);
  }
}

TEST_F(V2JOVElemDownloadTest, ProgressComesBeforeTheOneOutcome) {
  V2JOVSoundElem* sound =
      [[[V2JOVSoundElem alloc] initWithElement:Sound(2)] autorelease];
  __block std::vector<std::string> seen;
  Outcome outcome;
  [sound downloadSound:path_
      progress:^(int64_t current, int64_t total) {
        seen.push_back(std::to_string(current) + "/" + std::to_string(total));
      }
      succ:^{
        seen.push_back("succ");
      }
      fail:outcome.fail()];
  const im::DownloadProgress progress =
      engine_->download_message_element.last().progress;
  RunOnOtherThread([&] {
    // Files over 4 GiB count on past 32 bits.
    progress(0, "", 1024, 6000000000u);
    progress(0, "", 6000000000u, 6000000000u);
    engine_->download_message_element.Complete(0, "OK");
  });
  EXPECT_TRUE(seen.empty());
  RunMainQueue();
  EXPECT_THAT(seen,
              ElementsAre("1024/6000000000", "6000000000/6000000000", "succ"));
  EXPECT_FALSE(outcome.done());

  // A failure, with the core's text or nil for none; nil blocks are fine.
  [sound downloadSound:path_ progress:nil succ:nil fail:outcome.fail()];
  engine_->download_message_element.last().progress(0, "", 1, 2);
  engine_->download_message_element.Complete(6014, "not login");
  [sound downloadSound:path_ progress:nil succ:nil fail:outcome.fail()];
  engine_->download_message_element.Complete(6222, "");
  [sound downloadSound:path_ progress:nil succ:nil fail:nil];
  engine_->download_message_element.Complete(500, "server error");
  RunMainQueue();
  EXPECT_THAT(outcome.failures, ElementsAre("6014 not login", "6222 (nil)"));
  EXPECT_TRUE(outcome.on_main_thread);
}

TEST_F(V2JOVElemDownloadTest, AFileInTheWayIsReplacedOnlyBySuccess) {
  V2JOVSoundElem* sound =
      [[[V2JOVSoundElem alloc] initWithElement:Sound(2)] autorelease];
  struct Case {
    const char* name;
    int code;
    bool core_writes;
    NSString* saved;
  } const cases[] = {
      {"failed", 9001, false, @"old"},
      {"aborted", 6222, false, @"old"},
      {"succeeded", 0, true, @"new"},
  };
  for (const Case& c : cases) {
    Save(@"old");
    Outcome outcome;
    [sound downloadSound:path_
                progress:nil
                    succ:outcome.succ()
                    fail:outcome.fail()];
    // Gone from the path before the core starts.
    EXPECT_FALSE([[NSFileManager defaultManager] fileExistsAtPath:path_])
        << c.name;
    if (c.core_writes)
      Save(@"new");
    RunOnOtherThread(
        [&] { engine_->download_message_element.Complete(c.code, ""); });
    RunMainQueue();
    EXPECT_TRUE(outcome.done()) << c.name;
    EXPECT_NSEQ(c.saved, Saved());
    // Nothing is left beside it.
    EXPECT_NSEQ(@[ @"saved" ], Files());
  }

  // Without a file in the way, nothing is moved.
  [[NSFileManager defaultManager] removeItemAtPath:path_ error:nullptr];
  [sound downloadSound:path_ progress:nil succ:nil fail:nil];
  engine_->download_message_element.Complete(9001, "");
  EXPECT_NSEQ(@[], Files());
}

TEST_F(V2JOVElemDownloadTest, ADirectUrlIsReadFromTheRecordWhenItIsAnswered) {
  JOVSoundElem* record = Sound(2);
  V2JOVSoundElem* sound =
      [[[V2JOVSoundElem alloc] initWithElement:record] autorelease];
  __block NSString* url = nil;
  [sound getUrl:^(NSString* answer) {
    url = [answer retain];
  }];
  record.url = @"http://media/later";
  RunMainQueue();
  EXPECT_NSEQ(@"http://media/later", url);
  [url release];
  [sound getUrl:nil];
  EXPECT_EQ(0u, engine_->get_download_url.calls());
  EXPECT_EQ(0u, RunMainQueue());
}

TEST_F(V2JOVElemDownloadTest, OtherUrlsAreAskedOfTheCore) {
  JOVVideoElem* video = [[[JOVVideoElem alloc] init] autorelease];
  video.videoUUID = @"video-uuid";
  video.snapshotUUID = @"snap-uuid";
  video.businessId = 1;
  JOVFileElem* file = [[[JOVFileElem alloc] init] autorelease];
  file.uuid = @"file-uuid";
  V2JOVVideoElem* video_view =
      [[[V2JOVVideoElem alloc] initWithElement:video] autorelease];
  V2JOVFileElem* file_view =
      [[[V2JOVFileElem alloc] initWithElement:file] autorelease];
  V2JOVSoundElem* sound_view =
      [[[V2JOVSoundElem alloc] initWithElement:Sound(0)] autorelease];
  __block std::vector<std::string> urls;
  V2JOVUrlCallback record = ^(NSString* url) {
    urls.push_back(url ? [url UTF8String] : "(nil)");
  };
  struct Case {
    void (^ask)(void);
    const char* uuid;
    int type;
    int code;
    const char* url;
  };
  const Case cases[] = {{^{
      [video_view getVideoUrl:record];
}
, "video-uuid", 2, 0, "https://media/v"
}
, {^{
      [video_view getSnapshotUrl:record];
}
, "snap-uuid", 0, 0, "https://media/s"
}
, {^{
      [file_view getUrl:record];
}
, "file-uuid", 1, 0, ""
}
,
    // A failure is never answered with a URL.
    {^{
        [sound_view getUrl:record];
}
, "sound-uuid", 3, 6014, "https://stale"
}
,
}
;
for (const Case& c : cases) {
  c.ask();
  const im::DownloadParam param = engine_->get_download_url.last();
  EXPECT_EQ(c.uuid, param.uuid);
  EXPECT_EQ(c.type, static_cast<int>(param.download_type));
  RunOnOtherThread(
      [&] { engine_->get_download_url.Complete(c.code, "", c.url); });
}
EXPECT_EQ(1,
          static_cast<int>(engine_->get_download_url.last().business_id ==
                           im::BusinessID{2}));
EXPECT_TRUE(urls.empty());
RunMainQueue();
EXPECT_THAT(
    urls,
    ElementsAre("https://media/v", "https://media/s", "(nil)", "(nil)"));
}

TEST_F(V2JOVElemDownloadTest, AMergedMessageIsOpenedAlsoWhenItIsGone) {
  V2JOVMergerElem* view = nil;
  @autoreleasepool {
    JOVMessage* message = [[[JOVMessage alloc] init] autorelease];
    message.nativeMessageType = 2;
    message.groupID = @"tea";
    message.sender = @"bob";
    message.random = 77;
    JOVMergerElem* merger = [[[JOVMergerElem alloc] init] autorelease];
    merger.relayPbKey = @"relay-key";
    [message addElement:merger];
    view = [[V2JOVMergerElem alloc] initWithElement:merger];

    Outcome living;
    [view downloadMergerMessage:living.succ_with<NSArray*>()
                           fail:living.fail()];
    const im::Message& asked = *engine_->download_relay_message_list.last();
    EXPECT_EQ("tea", asked.group_id);
    ASSERT_EQ(1u, asked.elements.size());
    engine_->download_relay_message_list.Complete(
        7012, "invalid relay key", std::vector<std::unique_ptr<im::Message>>());
    RunMainQueue();
    EXPECT_THAT(living.failures, ElementsAre("7012 invalid relay key"));
  }
  ASSERT_EQ(nil, [view getElement].message);

  Outcome outcome;
  [view downloadMergerMessage:outcome.succ_with<NSArray*>()
                         fail:outcome.fail()];
  const im::Message& asked = *engine_->download_relay_message_list.last();
  EXPECT_EQ(im::MessageType::kGroup, asked.message_type);
  EXPECT_EQ("tea", asked.group_id);
  EXPECT_EQ(77u, asked.random);
  ASSERT_EQ(1u, asked.elements.size());
  EXPECT_EQ(
      "relay-key",
      static_cast<const im::RelayElement&>(*asked.elements[0]).relay_pb_key);
  // The record itself still belongs to no message.
  EXPECT_EQ(nil, [view getElement].message);

  std::vector<std::unique_ptr<im::Message>> list;
  for (const char* text : {"first", "second"}) {
    auto item = std::make_unique<im::Message>();
    auto element = std::make_unique<im::TextElement>();
    element->content = text;
    item->elements.push_back(std::move(element));
    list.push_back(std::move(item));
  }
  RunOnOtherThread([&] {
    engine_->download_relay_message_list.Complete(0, "OK", std::move(list));
  });
  RunMainQueue();
  ASSERT_EQ(1, outcome.successes);
  NSArray* messages = outcome.result;
  ASSERT_EQ(2u, [messages count]);
  EXPECT_NSEQ(@"first", [[messages objectAtIndex:0] textElem].text);
  EXPECT_NSEQ(@"second", [[messages objectAtIndex:1] textElem].text);

  Outcome failed;
  [view downloadMergerMessage:failed.succ_with<NSArray*>() fail:failed.fail()];
  engine_->download_relay_message_list.Complete(
      8005, "merger message layers over limit",
      std::vector<std::unique_ptr<im::Message>>());
  RunMainQueue();
  EXPECT_THAT(failed.failures,
              ElementsAre("8005 merger message layers over limit"));
  [view release];

  // A view that holds no merger record cannot be opened.
  V2JOVMergerElem* wrong = [[[V2JOVMergerElem alloc]
      initWithElement:[[[JOVTextElem alloc] init] autorelease]] autorelease];
  Outcome refused;
  [wrong downloadMergerMessage:refused.succ_with<NSArray*>()
                          fail:refused.fail()];
  EXPECT_THAT(refused.failures, ElementsAre("6017 message is invalid"));
  EXPECT_EQ(3u, engine_->download_relay_message_list.calls());
}

}  // namespace
}  // namespace jov
