#import "platform/ios/src/jov_conversation.h"

#import <Foundation/Foundation.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_message.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using JOVConvertConversationTest = testing::ObjCTest;

std::shared_ptr<im::Message> TextMessage(const std::string& text) {
  auto message = std::make_shared<im::Message>();
  message->message_type = im::MessageType::kC2C;
  message->sender_user_id = "bob";
  message->sender_tiny_id = 7;
  message->client_time = 100;
  message->random = 9;
  auto element = std::make_unique<im::TextElement>();
  element->content = text;
  message->elements.push_back(std::move(element));
  return message;
}

im::ConversationGroupAtInfo AtInfo(uint64_t sequence,
                                   std::vector<im::GroupAtType> types) {
  im::ConversationGroupAtInfo info;
  info.at_message_sequence = sequence;
  info.at_types = std::move(types);
  return info;
}

TEST_F(JOVConvertConversationTest, ANewRecordIsEmpty) {
  JOVConversation* record = [[[JOVConversation alloc] init] autorelease];
  EXPECT_EQ(0, record.type);
  EXPECT_EQ(nil, record.conversationID);
  EXPECT_EQ(nil, record.showName);
  EXPECT_EQ(nil, record.groupAtInfolist);  // Not an empty array.
  EXPECT_EQ(nil, record.lastMessage);
  EXPECT_EQ(nil, record.draftTimestamp);
  EXPECT_EQ(0u, record.unreadCount);
  EXPECT_FALSE(record.isPinned);
  JOVGroupAtInfo* at = [[[JOVGroupAtInfo alloc] init] autorelease];
  EXPECT_EQ(0u, at.seq);
  EXPECT_EQ(0, at.atType);
}

TEST_F(JOVConvertConversationTest, AOneToOneConversationBecomesARecord) {
  im::Conversation native;
  native.conversation_type = im::ConversationType::kC2C;
  native.c2c_user_id = "bob";
  native.c2c_remark = "Bobby";
  native.c2c_nickname = "Bob";
  native.c2c_face_url = "http://bob";
  native.group_id = "";
  native.unread_message_count = 0x100000005ull;
  native.c2c_receive_message_option = 3;
  native.group_message_receive_option = 2;
  native.SetPlaceHead(true);
  native.last_message = TextMessage("hello");
  native.draft_message = std::make_unique<im::DraftMessage>();
  native.draft_message->custom_info = "half a thought";
  native.draft_message->edit_time = 1700000000;

  JOVConversation* record = [JOVConvert convertToOCConversation:native];
  EXPECT_EQ(1, record.type);
  EXPECT_NSEQ(@"c2c_bob", record.conversationID);
  EXPECT_NSEQ(@"bob", record.userID);
  EXPECT_EQ(nil, record.groupID);
  EXPECT_NSEQ(@"Bobby", record.showName);
  EXPECT_NSEQ(@"http://bob", record.faceUrl);
  EXPECT_EQ(0x100000005ull, record.unreadCount);
  EXPECT_EQ(3, record.userRecvOpt);
  EXPECT_EQ(2, record.groupRecvOpt);
  EXPECT_TRUE(record.isPinned);
  EXPECT_EQ(nil, record.groupAtInfolist);
  ASSERT_NE(nil, record.lastMessage);
  EXPECT_NSEQ(@"7-100-9", record.lastMessage.msgID);
  EXPECT_NSEQ(
      @"hello",
      static_cast<JOVTextElem*>([record.lastMessage elementAtIndex:0]).text);
  EXPECT_NSEQ(@"half a thought", record.draftText);
  EXPECT_EQ(1700000000.0, [record.draftTimestamp timeIntervalSince1970]);
}

TEST_F(JOVConvertConversationTest, TheShowNameIsTheFirstNameThatIsSet) {
  struct Case {
    im::ConversationType type;
    const char* remark_or_group_name;
    const char* nickname;
    const char* show_name;
  } const cases[] = {
      {im::ConversationType::kC2C, "Bobby", "Bob", "Bobby"},
      {im::ConversationType::kC2C, "", "Bob", "Bob"},
      {im::ConversationType::kC2C, "", "", "bob"},
      {im::ConversationType::kGroup, "Friends", "", "Friends"},
      {im::ConversationType::kGroup, "", "", "g1"},
  };
  for (const Case& c : cases) {
    im::Conversation native;
    native.conversation_type = c.type;
    native.c2c_user_id = "bob";
    native.c2c_nickname = c.nickname;
    native.group_id = "g1";
    if (c.type == im::ConversationType::kC2C)
      native.c2c_remark = c.remark_or_group_name;
    else
      native.group_name = c.remark_or_group_name;
    JOVConversation* record = [JOVConvert convertToOCConversation:native];
    EXPECT_NSEQ(@(c.show_name), record.showName) << c.show_name;
  }
}

TEST_F(JOVConvertConversationTest, AGroupConversationBecomesARecord) {
  im::Conversation native;
  native.conversation_type = im::ConversationType::kGroup;
  native.c2c_user_id = "";
  native.group_id = "g1";
  native.group_name = "Friends";
  native.group_type = "Private";
  native.group_face_url = "http://g1";
  native.c2c_face_url = "http://not-this";
  native.group_at_info_list = {AtInfo(5, {im::GroupAtType::kAtMe}),
                               AtInfo(6, {im::GroupAtType::kAtAll})};

  JOVConversation* record = [JOVConvert convertToOCConversation:native];
  EXPECT_EQ(2, record.type);
  EXPECT_NSEQ(@"group_g1", record.conversationID);
  EXPECT_NSEQ(@"g1", record.groupID);
  EXPECT_NSEQ(@"Private", record.groupType);  // Kept as the core names it.
  EXPECT_NSEQ(@"http://g1", record.faceUrl);
  EXPECT_EQ(nil, record.userID);
  EXPECT_FALSE(record.isPinned);
  EXPECT_EQ(nil, record.lastMessage);
  ASSERT_EQ(2u, [record.groupAtInfolist count]);
  EXPECT_EQ(5u, [[record.groupAtInfolist objectAtIndex:0] seq]);
  EXPECT_EQ(6u, [[record.groupAtInfolist objectAtIndex:1] seq]);
}

TEST_F(JOVConvertConversationTest, AConversationOfNoKnownTypeHasAnEmptyID) {
  im::Conversation native;
  native.conversation_type = static_cast<im::ConversationType>(0);
  native.c2c_user_id = "bob";
  native.group_id = "g1";
  native.group_name = "Friends";
  JOVConversation* record = [JOVConvert convertToOCConversation:native];
  EXPECT_NSEQ(@"", record.conversationID);
  EXPECT_EQ(nil, record.showName);
  EXPECT_EQ(nil, record.faceUrl);
}

TEST_F(JOVConvertConversationTest, ADraftCountsOnlyWithText) {
  im::Conversation native;
  native.conversation_type = im::ConversationType::kC2C;
  native.c2c_user_id = "bob";
  native.draft_message = std::make_unique<im::DraftMessage>();
  native.draft_message->edit_time = 1700000000;
  native.draft_message->message = TextMessage("not the draft's text")->Clone();
  JOVConversation* record = [JOVConvert convertToOCConversation:native];
  EXPECT_EQ(nil, record.draftText);
  EXPECT_EQ(nil, record.draftTimestamp);
}

TEST_F(JOVConvertConversationTest, MentionTypesCombine) {
  struct Case {
    std::vector<im::GroupAtType> types;
    int64_t at_type;
  } const cases[] = {
      {{im::GroupAtType::kAtMe}, 1},
      {{im::GroupAtType::kAtAll}, 2},
      {{im::GroupAtType::kAtMe, im::GroupAtType::kAtAll}, 3},
      {{im::GroupAtType::kAtAll, im::GroupAtType::kAtMe,
        im::GroupAtType::kAtAll},
       3},
      {{}, 0},
      {{static_cast<im::GroupAtType>(9)}, 0},
  };
  for (const Case& c : cases) {
    NSMutableArray* list =
        [JOVConvert convertToOCGroupAtInfoList:{AtInfo(42, c.types)}];
    ASSERT_EQ(1u, [list count]);
    EXPECT_EQ(42u, [[list objectAtIndex:0] seq]);
    EXPECT_EQ(c.at_type, [[list objectAtIndex:0] atType]) << c.at_type;
  }
  EXPECT_EQ(nil, [JOVConvert convertToOCGroupAtInfoList:{}]);
}

TEST_F(JOVConvertConversationTest, ARecordBecomesACoreConversation) {
  JOVConversation* record = [[[JOVConversation alloc] init] autorelease];
  record.type = 2;
  record.conversationID = @"group_other";  // Not read.
  record.userID = @"bob";
  record.groupID = @"g1";
  record.groupType = @"Public";
  record.showName = @"Friends";  // Not read.
  record.unreadCount = 12;
  record.userRecvOpt = 1;
  record.groupRecvOpt = 3;
  record.isPinned = YES;  // Not read.
  JOVMessage* last = [[[JOVMessage alloc] init] autorelease];
  last.nativeMessageType = 2;
  last.groupID = @"g1";
  record.lastMessage = last;
  record.draftText = @"later";
  record.draftTimestamp = [NSDate dateWithTimeIntervalSince1970:1000.75];

  std::unique_ptr<im::Conversation> native =
      [JOVConvert convertToNativeConversation:record];
  EXPECT_EQ(im::ConversationType::kGroup, native->conversation_type);
  EXPECT_EQ("bob", native->c2c_user_id);
  EXPECT_EQ("g1", native->group_id);
  EXPECT_EQ("Public", native->group_type);
  EXPECT_EQ("", native->group_name);
  EXPECT_EQ(12u, native->unread_message_count);
  EXPECT_EQ(1, native->c2c_receive_message_option);
  EXPECT_EQ(3, native->group_message_receive_option);
  EXPECT_FALSE(native->IsPlaceHead());
  ASSERT_TRUE(native->last_message);
  EXPECT_EQ("g1", native->last_message->group_id);
  ASSERT_TRUE(native->draft_message);
  EXPECT_EQ("later", native->draft_message->custom_info);
  EXPECT_EQ(1000u, native->draft_message->edit_time);
  EXPECT_FALSE(native->draft_message->message);
}

TEST_F(JOVConvertConversationTest, DraftTimesTowardsTheCore) {
  struct Case {
    const char* name;
    NSString* text;
    NSDate* time;
    bool has_draft;
    uint64_t edit_time;
  } const cases[] = {
      {"no text", nil, [NSDate dateWithTimeIntervalSince1970:5], false, 0},
      {"empty text, no time", @"", nil, true, 0},
      {"before 1970", @"x", [NSDate dateWithTimeIntervalSince1970:-5], true, 0},
      {"far future", @"x", [NSDate dateWithTimeIntervalSince1970:1e30], true,
       0},
  };
  for (const Case& c : cases) {
    JOVConversation* record = [[[JOVConversation alloc] init] autorelease];
    record.draftText = c.text;
    record.draftTimestamp = c.time;
    std::unique_ptr<im::Conversation> native =
        [JOVConvert convertToNativeConversation:record];
    EXPECT_FALSE(native->last_message) << c.name;
    ASSERT_EQ(c.has_draft, native->draft_message != nullptr) << c.name;
    if (c.has_draft)
      EXPECT_EQ(c.edit_time, native->draft_message->edit_time) << c.name;
  }
}

TEST_F(JOVConvertConversationTest, ConversationTypes) {
  struct Case {
    int32_t core;
    int64_t public_type;
  } const cases[] = {{1, 1}, {2, 2}, {0, 2}, {3, 2}, {-1, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(c.public_type, [JOVConvert convertToOCConversationType:c.core])
        << c.core;
  struct Back {
    int64_t public_type;
    im::ConversationType core;
  } const backs[] = {{1, im::ConversationType::kC2C},
                     {2, im::ConversationType::kGroup},
                     {0, im::ConversationType::kGroup},
                     {7, im::ConversationType::kGroup}};
  for (const Back& b : backs)
    EXPECT_EQ(b.core,
              [JOVConvert convertToNativeConversationType:b.public_type])
        << b.public_type;
}

}  // namespace
}  // namespace jov
