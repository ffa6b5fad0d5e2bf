#import "platform/ios/src/v2jov_manager_conversation.h"

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/src/jov_conversation.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "tests/platform/ios/support/call_outcome.h"
#import "tests/platform/ios/support/dealloc_flag.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/manager_test.h"
#import "tests/platform/ios/support/objc_test.h"

@interface JOVTestConversationListener
    : JOVTestDeallocFlag <V2JOVConversationListener>
@end

@implementation JOVTestConversationListener
@end

namespace jov {
namespace {

using ::testing::ElementsAre;
using Outcome = testing::CallOutcome;
using ConversationList = std::vector<std::unique_ptr<im::Conversation>>;

std::unique_ptr<im::Conversation> C2C(const std::string& user_id,
                                      uint64_t unread) {
  auto conversation = std::make_unique<im::Conversation>();
  conversation->conversation_type = im::ConversationType::kC2C;
  conversation->c2c_user_id = user_id;
  conversation->unread_message_count = unread;
  return conversation;
}

std::unique_ptr<im::Conversation> Group(const std::string& group_id,
                                        const std::string& group_type) {
  auto conversation = std::make_unique<im::Conversation>();
  conversation->conversation_type = im::ConversationType::kGroup;
  conversation->group_id = group_id;
  conversation->group_type = group_type;
  return conversation;
}

ConversationList Conversations(std::unique_ptr<im::Conversation> first,
                               std::unique_ptr<im::Conversation> second) {
  ConversationList list;
  list.push_back(std::move(first));
  list.push_back(std::move(second));
  return list;
}

std::string KeyText(const im::ConversationKey& key) {
  return std::to_string(static_cast<int>(key.conversation_type)) + ":" +
         key.conversation_id;
}

// The ids of the conversations in |list|, in order.
std::vector<std::string> IDs(NSArray* list) {
  std::vector<std::string> ids;
  for (V2JOVConversation* conversation in list)
    ids.push_back([conversation.conversationID UTF8String]);
  return ids;
}

// What a page of the list handed to its success block.
struct Page {
  int calls = 0;
  bool on_main_thread = true;
  bool list_is_nil = false;
  std::vector<std::string> ids;
  uint64_t next_seq = 0;
  bool finished = false;
};

class V2JOVManagerConversationTest : public testing::ManagerTest {
 protected:
  // A success block of a page that writes into |page|.
  static compat::BlockHolder<void(NSArray*, uint64_t, BOOL)> PageBlock(
      Page* page) {
    return compat::BlockHolder<void(NSArray*, uint64_t, BOOL)>(
        ^(NSArray* list, uint64_t next_seq, BOOL finished) {
          ++page->calls;
          page->on_main_thread = page->on_main_thread && compat::IsMainThread();
          page->list_is_nil = list == nil;
          page->ids = IDs(list);
          page->next_seq = next_seq;
          page->finished = finished;
        });
  }
};

TEST_F(V2JOVManagerConversationTest, ConversationIDsBecomeCoreKeys) {
  struct Case {
    NSString* conversation_id;
    const char* key;
  } const cases[] = {
      {@"c2c_bob", "1:bob"},
      {@"group_g1", "2:g1"},
      {@"c2c_a_b", "1:a_b"},
      {@"group_c2c_x", "2:c2c_x"},
      {@"c2c_", "1:"},
      {@"group_", "2:"},
      {nil, "3:"},
      {@"", "3:"},
      {@"C2C_bob", "0:"},
      {@"bob", "0:"},
      {@"c2c_\u00e9", "1:\xc3\xa9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key, KeyText([manager() getConversationKey:c.conversation_id]))
        << (c.conversation_id ? [c.conversation_id UTF8String] : "nil");
  }
}

TEST_F(V2JOVManagerConversationTest, RefusedArgumentsFailAtOnce) {
  V2JOVManager* const m = manager();
  struct Case {
    const char* name;
    std::function<void(V2JOVFail fail)> call;
    const char* failure;
  } const cases[] = {
      {"get nil",
       [m](V2JOVFail fail) { [m getConversation:nil succ:nil fail:fail]; },
       "6017 conversationID is empty"},
      {"list nil",
       [m](V2JOVFail fail) { [m getConversationList:nil succ:nil fail:fail]; },
       "6017 conversationIDList cannot be empty"},
      {"list empty",
       [m](V2JOVFail fail) { [m getConversationList:@[] succ:nil fail:fail]; },
       "6017 conversationIDList cannot be empty"},
      {"delete nil",
       [m](V2JOVFail fail) { [m deleteConversation:nil succ:nil fail:fail]; },
       "6017 conversationID is empty"},
      {"delete empty",
       [m](V2JOVFail fail) { [m deleteConversation:@"" succ:nil fail:fail]; },
       "6017 conversationID is empty"},
      {"draft nil",
       [m](V2JOVFail fail) {
         [m setConversationDraft:nil draftText:@"x" succ:nil fail:fail];
       },
       "6017 conversationID is empty"},
      {"pin nil",
       [m](V2JOVFail fail) {
         [m pinConversation:nil placeHead:YES succ:nil fail:fail];
       },
       "6017 conversationID is empty"},
  };
  const size_t calls_before = engine_->calls().size();
  for (const Case& c : cases) {
    Outcome outcome;
    c.call(outcome.fail());
    // At once, on the caller's thread, before the main queue runs.
    EXPECT_THAT(outcome.failures, ElementsAre(c.failure)) << c.name;
    c.call(nil);  // Without a block, nothing to call.
  }
  EXPECT_EQ(calls_before, engine_->calls().size());
  EXPECT_EQ(0u, RunMainQueue());
}

TEST_F(V2JOVManagerConversationTest, ACountOfZeroAnswersAtOnceWithoutACall) {
  Page page;
  auto block = PageBlock(&page);
  [manager() getConversationList:77 count:0 succ:block.get() fail:nil];
  EXPECT_EQ(1, page.calls);
  EXPECT_TRUE(page.list_is_nil);
  EXPECT_EQ(0u, page.next_seq);
  EXPECT_TRUE(page.finished);
  EXPECT_EQ(0u, engine_->get_conversation_list.calls());
}

TEST_F(V2JOVManagerConversationTest, APageComesOnTheMainQueue) {
  Page page;
  auto block = PageBlock(&page);
  Outcome outcome;
  [manager() getConversationList:0x4000000000000123ull
                           count:20
                            succ:block.get()
                            fail:outcome.fail()];
  ASSERT_EQ(1u, engine_->get_conversation_list.calls());
  EXPECT_EQ(0x4000000000000123ull,
            std::get<0>(engine_->get_conversation_list.last()));
  EXPECT_EQ(20u, std::get<1>(engine_->get_conversation_list.last()));
  RunOnOtherThread([&] {
    engine_->get_conversation_list.Complete(
        0, "OK", Conversations(C2C("bob", 1), Group("g1", "Public")),
        uint64_t{555}, false);
  });
  EXPECT_EQ(0, page.calls);
  RunMainQueue();
  EXPECT_EQ(1, page.calls);
  EXPECT_TRUE(page.on_main_thread);
  EXPECT_THAT(page.ids, ElementsAre("c2c_bob", "group_g1"));
  EXPECT_EQ(555u, page.next_seq);
  EXPECT_FALSE(page.finished);
  EXPECT_TRUE(outcome.failures.empty());

  // A failure of the core reaches the failure block only.
  Page failed;
  auto failed_block = PageBlock(&failed);
  [manager() getConversationList:0
                           count:5
                            succ:failed_block.get()
                            fail:outcome.fail()];
  engine_->get_conversation_list.Complete(6014, "not login", ConversationList(),
                                          uint64_t{0}, true);
  RunMainQueue();
  EXPECT_EQ(0, failed.calls);
  EXPECT_THAT(outcome.failures, ElementsAre("6014 not login"));
  EXPECT_TRUE(outcome.on_main_thread);
}

TEST_F(V2JOVManagerConversationTest, OneConversationIsTheCoresAnswer) {
  struct Case {
    NSString* conversation_id;
    const char* key;
    int code;
    const char* text;
    bool found;
    const char* outcome;
  } const cases[] = {
      // Not stored: the core's record of the key is the answer.
      {@"c2c_bob", "1:bob", 0, "OK", false, "c2c_bob"},
      {@"group_g1", "2:g1", 0, "OK", true, "group_g1"},
      // Ids of no known kind reach the core, which refuses them.
      {@"", "3:", 6017, "invalid conversation key", false,
       "6017 invalid conversation key"},
      {@"C2C_bob", "0:", 6017, "invalid conversation key", false,
       "6017 invalid conversation key"},
  };
  for (const Case& c : cases) {
    __block std::string seen;
    compat::BlockHolder<void(V2JOVConversation*)> succ(
        ^(V2JOVConversation* conversation) {
          seen = [conversation.conversationID UTF8String];
        });
    compat::BlockHolder<void(int, NSString*)> fail(^(int code, NSString* text) {
      seen = std::to_string(code) + " " + [text UTF8String];
    });
    [manager() getConversation:c.conversation_id
                          succ:succ.get()
                          fail:fail.get()];
    EXPECT_EQ(c.key, KeyText(engine_->get_conversation_info.last()));
    std::unique_ptr<im::Conversation> answer;
    if (c.code == 0) {
      answer = c.key[0] == '1' ? C2C("bob", 0) : Group("g1", "Work");
    }
    engine_->get_conversation_info.Complete(c.code, c.text, c.found,
                                            std::move(answer));
    EXPECT_EQ("", seen);
    RunMainQueue();
    EXPECT_EQ(c.outcome, seen);
  }
}

TEST_F(V2JOVManagerConversationTest, ConversationsByIDKeepTheirOrder) {
  Outcome outcome;
  [manager() getConversationList:@[ @"c2c_bob", @"group_g1", @"c2c_bob", @"x" ]
                            succ:outcome.succ_with<NSArray*>()
                            fail:outcome.fail()];
  std::vector<std::string> keys;
  for (const im::ConversationKey& key :
       engine_->get_conversation_info_list.last())
    keys.push_back(KeyText(key));
  // Duplicates and ids of no known kind go as they are.
  EXPECT_THAT(keys, ElementsAre("1:bob", "2:g1", "1:bob", "0:"));
  RunOnOtherThread([&] {
    engine_->get_conversation_info_list.Complete(
        0, "OK", Conversations(Group("g1", "Public"), C2C("bob", 3)));
  });
  RunMainQueue();
  EXPECT_EQ(1, outcome.successes);
  EXPECT_THAT(IDs(outcome.result), ElementsAre("group_g1", "c2c_bob"));
}

TEST_F(V2JOVManagerConversationTest, AnIDThatIsNotAStringGoesAsNone) {
  // A host's list with an entry of another class raises nothing: the entry
  // reads as no id, a kind the core refuses on its own.
  [manager() getConversationList:@[ (id)@1, @"c2c_bob" ] succ:nil fail:nil];
  std::vector<std::string> keys;
  for (const im::ConversationKey& key :
       engine_->get_conversation_info_list.last())
    keys.push_back(KeyText(key));
  EXPECT_THAT(keys, ElementsAre("3:", "1:bob"));
}

TEST_F(V2JOVManagerConversationTest, DeletePinAndDraftPassTheirArguments) {
  Outcome outcome;
  [manager() deleteConversation:@"group_g1"
                           succ:outcome.succ()
                           fail:outcome.fail()];
  EXPECT_EQ("2:g1", KeyText(std::get<0>(engine_->delete_conversation.last())));
  EXPECT_TRUE(std::get<1>(engine_->delete_conversation.last()));  // Cloud too.

  [manager() pinConversation:@"c2c_bob"
                   placeHead:YES
                        succ:outcome.succ()
                        fail:outcome.fail()];
  EXPECT_EQ("1:bob", KeyText(std::get<0>(engine_->pin_conversation.last())));
  EXPECT_TRUE(std::get<1>(engine_->pin_conversation.last()));
  [manager() pinConversation:@"c2c_bob"
                   placeHead:NO
                        succ:outcome.succ()
                        fail:outcome.fail()];
  EXPECT_FALSE(std::get<1>(engine_->pin_conversation.last()));

  struct Draft {
    NSString* text;
    bool has_draft;
    const char* custom_info;
  } const drafts[] = {
      {nil, false, ""}, {@"", true, ""}, {@"soon", true, "soon"}};
  for (const Draft& d : drafts) {
    [manager() setConversationDraft:@"c2c_bob"
                          draftText:d.text
                               succ:outcome.succ()
                               fail:outcome.fail()];
    const auto& [key, draft] = engine_->set_draft_message.last();
    EXPECT_EQ("1:bob", KeyText(key));
    ASSERT_EQ(d.has_draft, draft != nullptr) << d.custom_info;
    if (draft) {
      EXPECT_EQ(d.custom_info, draft->custom_info);
      EXPECT_EQ(0u, draft->edit_time);  // The core stamps it.
      EXPECT_FALSE(draft->message);
    }
  }

  engine_->delete_conversation.Complete(0, "OK");
  engine_->pin_conversation.Complete(6004, "conversation not found");
  engine_->pin_conversation.Complete(0, "OK");
  for (int i = 0; i < 3; ++i)
    engine_->set_draft_message.Complete(i == 0 ? 6014 : 0,
                                        i == 0 ? "not login" : "OK");
  EXPECT_FALSE(outcome.done());
  RunMainQueue();
  EXPECT_EQ(4, outcome.successes);
  EXPECT_THAT(outcome.failures,
              ElementsAre("6004 conversation not found", "6014 not login"));
}

TEST_F(V2JOVManagerConversationTest, TheTotalUnreadCountComesWhole) {
  __block std::vector<uint64_t> counts;
  compat::BlockHolder<void(uint64_t)> succ(^(uint64_t count) {
    counts.push_back(count);
  });
  Outcome outcome;
  [manager() getTotalUnreadMessageCount:succ.get() fail:outcome.fail()];
  [manager() getTotalUnreadMessageCount:succ.get() fail:outcome.fail()];
  [manager() getTotalUnreadMessageCount:nil fail:nil];
  RunOnOtherThread([&] {
    engine_->get_total_unread_message_count.Complete(0, "OK",
                                                     uint64_t{1} << 40);
    engine_->get_total_unread_message_count.Complete(7012, "db", uint64_t{9});
    engine_->get_total_unread_message_count.Complete(0, "OK", uint64_t{1});
  });
  EXPECT_TRUE(counts.empty());
  RunMainQueue();
  EXPECT_THAT(counts, ElementsAre(uint64_t{1} << 40));
  EXPECT_THAT(outcome.failures, ElementsAre("7012 db"));
}

TEST_F(V2JOVManagerConversationTest, TheConversationListenerIsKeptWeakly) {
  int deallocs = 0;
  @autoreleasepool {
    JOVTestConversationListener* listener =
        [[JOVTestConversationListener alloc] init];
    listener->deallocs_ = &deallocs;
    [manager() setConversationListener:listener];
    [listener release];
  }
  EXPECT_EQ(1, deallocs);
  [manager() setConversationListener:nil];
}

// ---- The public records ----

using V2JOVConversationRecordTest = testing::ObjCTest;

TEST_F(V2JOVConversationRecordTest, ANewConversationReadsEmpty) {
  V2JOVConversation* conversation =
      [[[V2JOVConversation alloc] init] autorelease];
  EXPECT_NE(nil, [conversation getConversation]);
  EXPECT_EQ(2, conversation.type);
  EXPECT_EQ(0, conversation.unreadCount);
  EXPECT_EQ(nil, conversation.conversationID);
  EXPECT_EQ(nil, conversation.lastMessage);
  EXPECT_EQ(nil, conversation.groupAtInfolist);
  EXPECT_EQ(nil, conversation.draftText);
  EXPECT_FALSE(conversation.isPinned);
  EXPECT_EQ(0, conversation.userRecvOpt);
  EXPECT_NSEQ(@"V2JOVConversation = type:2 conversationID:(null) "
              @"userID:(null) groupID:(null) groupType:(null) "
              @"showName:(null) faceUrl:(null) unreadCount:0 userRecvOpt:0 "
              @"groupRecvOpt:0 lastMessage:(null) groupAtInfolist:(null) "
              @"draftText:(null) draftTimestamp:(null)",
              [conversation description]);
}

TEST_F(V2JOVConversationRecordTest, GroupTypesReadAsTheInterfaceNamesThem) {
  struct Case {
    NSString* stored;
    NSString* shown;
  } const cases[] = {{@"Private", @"Work"},  {@"ChatRoom", @"Meeting"},
                     {@"Public", @"Public"}, {@"AVChatRoom", @"AVChatRoom"},
                     {@"Work", @"Work"},     {nil, nil}};
  for (const Case& c : cases) {
    JOVConversation* record = [[[JOVConversation alloc] init] autorelease];
    record.groupType = c.stored;
    V2JOVConversation* conversation =
        [[[V2JOVConversation alloc] initWithConversation:record] autorelease];
    EXPECT_NSEQ(c.shown, conversation.groupType);
  }
}

TEST_F(V2JOVConversationRecordTest, NumbersAreTranslated) {
  JOVConversation* record = [[[JOVConversation alloc] init] autorelease];
  V2JOVConversation* conversation =
      [[[V2JOVConversation alloc] initWithConversation:record] autorelease];
  EXPECT_EQ(record, [conversation getConversation]);  // Not a copy.
  record.type = 1;
  record.unreadCount = 0x100000005ull;  // Truncated to 32 bits.
  record.userRecvOpt = 2;
  record.groupRecvOpt = 3;
  record.isPinned = YES;
  EXPECT_EQ(1, conversation.type);
  EXPECT_EQ(5, conversation.unreadCount);
  EXPECT_EQ(1, conversation.userRecvOpt);
  EXPECT_EQ(2, conversation.groupRecvOpt);
  EXPECT_TRUE(conversation.isPinned);
  record.type = 7;
  record.unreadCount = 0xFFFFFFFFull;
  record.userRecvOpt = 9;
  record.groupRecvOpt = 0;
  EXPECT_EQ(2, conversation.type);
  EXPECT_EQ(-1, conversation.unreadCount);
  EXPECT_EQ(0, conversation.userRecvOpt);
  EXPECT_EQ(0, conversation.groupRecvOpt);
}

TEST_F(V2JOVConversationRecordTest, MessagesMentionsAndDraftsAreViews) {
  JOVConversation* record = [[[JOVConversation alloc] init] autorelease];
  V2JOVConversation* conversation =
      [[[V2JOVConversation alloc] initWithConversation:record] autorelease];
  JOVMessage* last = [[[JOVMessage alloc] init] autorelease];
  record.lastMessage = last;
  EXPECT_EQ(last, [conversation.lastMessage getMessage]);

  record.groupAtInfolist = [NSMutableArray array];
  EXPECT_EQ(nil, conversation.groupAtInfolist);  // Empty reads as none.
  JOVGroupAtInfo* at = [[[JOVGroupAtInfo alloc] init] autorelease];
  at.seq = 12;
  at.atType = 3;
  [record.groupAtInfolist addObject:at];
  NSArray* list = conversation.groupAtInfolist;
  ASSERT_EQ(1u, [list count]);
  V2JOVGroupAtInfo* info = [list objectAtIndex:0];
  EXPECT_EQ(at, info.v1GroupAtInfo);
  EXPECT_EQ(12u, info.seq);
  EXPECT_EQ(3, info.atType);
  EXPECT_NSEQ(@"V2JOVGroupAtInfo = seq:12 atType:3", [info description]);
  EXPECT_NE(list, conversation.groupAtInfolist);  // A new array each read.
  V2JOVGroupAtInfo* empty = [[[V2JOVGroupAtInfo alloc] init] autorelease];
  EXPECT_EQ(0u, empty.seq);

  NSDate* edited = [NSDate dateWithTimeIntervalSince1970:1000];
  record.draftTimestamp = edited;
  record.draftText = @"";
  EXPECT_EQ(nil, conversation.draftText);
  EXPECT_EQ(nil, conversation.draftTimestamp);  // Not without a text.
  record.draftText = @"later";
  EXPECT_NSEQ(@"later", conversation.draftText);
  EXPECT_NSEQ(edited, conversation.draftTimestamp);
}

}  // namespace
}  // namespace jov
