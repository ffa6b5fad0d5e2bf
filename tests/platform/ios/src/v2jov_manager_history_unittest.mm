#import "platform/ios/src/v2jov_manager_history.h"

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "tests/platform/ios/support/call_outcome.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/manager_test.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Outcome = testing::CallOutcome;
using MessageList = std::vector<std::unique_ptr<im::Message>>;

std::unique_ptr<im::Message> Stored(const std::string& sender,
                                    uint64_t client_time) {
  auto message = std::make_unique<im::Message>();
  message->message_type = im::MessageType::kC2C;
  message->sender_user_id = sender;
  message->client_time = client_time;
  message->random = 1;
  return message;
}

MessageList Messages(std::unique_ptr<im::Message> first,
                     std::unique_ptr<im::Message> second) {
  MessageList list;
  list.push_back(std::move(first));
  list.push_back(std::move(second));
  return list;
}

std::vector<std::string> IDs(NSArray* messages) {
  std::vector<std::string> ids;
  for (V2JOVMessage* message in messages)
    ids.push_back([message.msgID UTF8String]);
  return ids;
}

// A message the host holds, with a known key.
V2JOVMessage* Held() {
  JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
  record.nativeMessageType = 1;
  record.sender = @"bob";
  record.receiver = @"alice";
  record.clientTime = 100;
  record.serverTime = 101;
  record.sequence = 7;
  record.random = 9;
  return [[[V2JOVMessage alloc] initWithMessage:record] autorelease];
}

V2JOVMessageListGetOption* Option(NSInteger get_type,
                                  NSString* user_id,
                                  NSString* group_id,
                                  NSUInteger count) {
  V2JOVMessageListGetOption* option =
      [[[V2JOVMessageListGetOption alloc] init] autorelease];
  option.getType = get_type;
  option.userID = user_id;
  option.groupID = group_id;
  option.count = count;
  return option;
}

V2JOVMessageSearchParam* Search(NSArray* keywords, NSArray* senders) {
  V2JOVMessageSearchParam* param =
      [[[V2JOVMessageSearchParam alloc] init] autorelease];
  param.keywordList = keywords;
  param.senderList = senders;
  param.searchFieldList = @[ V2JOV_MESSAGE_SEARCH_FIELD_CONTENT ];
  return param;
}

using V2JOVManagerHistoryTest = testing::ManagerTest;

TEST_F(V2JOVManagerHistoryTest, RefusedArgumentsFailAtOnce) {
  V2JOVManager* const m = manager();
  V2JOVMessageSearchParam* by_unknown_id = Search(@[ @"hi" ], nil);
  by_unknown_id.conversationID = @"bob";
  V2JOVMessageSearchParam* by_upper_case_id = Search(@[ @"hi" ], nil);
  by_upper_case_id.conversationID = @"C2C_bob";
  struct Case {
    const char* name;
    std::function<void(V2JOVFail fail)> call;
    const char* failure;
  } const cases[] = {
      {"c2c without user",
       [m](V2JOVFail fail) {
         [m getC2CHistoryMessageList:nil
                               count:5
                             lastMsg:nil
                                succ:nil
                                fail:fail];
       },
       "6017 userID is empty"},
      {"c2c user checked first",
       [m](V2JOVFail fail) {
         [m getC2CHistoryMessageList:@""
                               count:0
                             lastMsg:nil
                                succ:nil
                                fail:fail];
       },
       "6017 userID is empty"},
      {"c2c count 0",
       [m](V2JOVFail fail) {
         [m getC2CHistoryMessageList:@"bob"
                               count:0
                             lastMsg:nil
                                succ:nil
                                fail:fail];
       },
       "6017 count less than 0"},
      {"c2c count -1",
       [m](V2JOVFail fail) {
         [m getC2CHistoryMessageList:@"bob"
                               count:-1
                             lastMsg:nil
                                succ:nil
                                fail:fail];
       },
       "6017 count less than 0"},
      {"group without group",
       [m](V2JOVFail fail) {
         [m getGroupHistoryMessageList:@""
                                 count:5
                               lastMsg:nil
                                  succ:nil
                                  fail:fail];
       },
       "6017 groupID is empty"},
      {"group count 0",
       [m](V2JOVFail fail) {
         [m getGroupHistoryMessageList:@"g1"
                                 count:0
                               lastMsg:nil
                                  succ:nil
                                  fail:fail];
       },
       "6017 count less than 0"},
      {"option nil",
       [m](V2JOVFail fail) {
         [m getHistoryMessageList:nil succ:nil fail:fail];
       },
       "6017 groupID and userID cannot be nil at the same time"},
      {"option without ids, whatever the count",
       [m](V2JOVFail fail) {
         [m getHistoryMessageList:Option(1, @"", nil, 0) succ:nil fail:fail];
       },
       "6017 groupID and userID cannot be nil at the same time"},
      {"option with both ids",
       [m](V2JOVFail fail) {
         [m getHistoryMessageList:Option(1, @"bob", @"g1", 5)
                             succ:nil
                             fail:fail];
       },
       "6017 userID and groupID cannot set at the same time"},
      {"option count 0",
       [m](V2JOVFail fail) {
         [m getHistoryMessageList:Option(1, @"bob", nil, 0) succ:nil fail:fail];
       },
       "6017 count less than 0"},
      {"option get type 5",
       [m](V2JOVFail fail) {
         [m getHistoryMessageList:Option(5, @"bob", nil, 5) succ:nil fail:fail];
       },
       "6017 getType is invalid"},
      {"option get type 0",
       [m](V2JOVFail fail) {
         [m getHistoryMessageList:Option(0, nil, @"g1", 5) succ:nil fail:fail];
       },
       "6017 getType is invalid"},
      {"find nil",
       [m](V2JOVFail fail) { [m findMessages:nil succ:nil fail:fail]; },
       "6017 messageIDList is empty"},
      {"find empty",
       [m](V2JOVFail fail) { [m findMessages:@[] succ:nil fail:fail]; },
       "6017 messageIDList is empty"},
      {"search nil",
       [m](V2JOVFail fail) { [m searchMessages:nil succ:nil fail:fail]; },
       "6017 searchKeyList and senderList are empty"},
      {"search without keywords or senders",
       [m](V2JOVFail fail) {
         [m searchMessages:Search(@[], nil) succ:nil fail:fail];
       },
       "6017 searchKeyList and senderList are empty"},
      {"search in an unknown conversation",
       [m, by_unknown_id](V2JOVFail fail) {
         [m searchMessages:by_unknown_id succ:nil fail:fail];
       },
       "6017 invalid conversationID"},
      {"search with an upper-case prefix",
       [m, by_upper_case_id](V2JOVFail fail) {
         [m searchMessages:by_upper_case_id succ:nil fail:fail];
       },
       "6017 invalid conversationID"},
  };
  const size_t calls_before = engine_->calls().size();
  for (const Case& c : cases) {
    Outcome outcome;
    c.call(outcome.fail());
    EXPECT_THAT(outcome.failures, ElementsAre(c.failure)) << c.name;
    c.call(nil);
  }
  EXPECT_EQ(calls_before, engine_->calls().size());
  EXPECT_EQ(0u, RunMainQueue());
}

TEST_F(V2JOVManagerHistoryTest, PagesOfOneConversationGoTowardsOlderMessages) {
  Outcome c2c;
  Outcome group;
  [manager() getC2CHistoryMessageList:@"bob"
                                count:20
                              lastMsg:nil
                                 succ:c2c.succ_with<NSArray*>()
                                 fail:c2c.fail()];
  [manager() getGroupHistoryMessageList:@"g1"
                                  count:3
                                lastMsg:Held()
                                   succ:group.succ_with<NSArray*>()
                                   fail:group.fail()];
  const auto& [user_id, c2c_option] =
      engine_->get_c2c_history_message_list.last();
  EXPECT_EQ("bob", user_id);
  EXPECT_TRUE(c2c_option.to_older_message);
  EXPECT_TRUE(c2c_option.get_cloud_message);
  EXPECT_EQ(20u, c2c_option.count);
  EXPECT_FALSE(c2c_option.from_position);

  const auto& [group_id, group_option] =
      engine_->get_group_history_message_list.last();
  EXPECT_EQ("g1", group_id);
  EXPECT_EQ(3u, group_option.count);
  ASSERT_TRUE(group_option.from_position);
  // The page starts after the held message's key.
  EXPECT_EQ("bob", group_option.from_position->sender_user_id);
  EXPECT_EQ(100u, group_option.from_position->client_time);
  EXPECT_EQ(101u, group_option.from_position->server_time);
  EXPECT_EQ(7u, group_option.from_position->sequence);
  EXPECT_EQ(9u, group_option.from_position->random);

  RunOnOtherThread([&] {
    engine_->get_c2c_history_message_list.Complete(
        0, "OK", Messages(Stored("bob", 300), Stored("alice", 200)));
    engine_->get_group_history_message_list.Complete(7012, "db closed",
                                                     MessageList());
  });
  EXPECT_FALSE(c2c.done());
  RunMainQueue();
  EXPECT_EQ(1, c2c.successes);
  EXPECT_TRUE(c2c.on_main_thread);
  EXPECT_THAT(IDs(c2c.result), ElementsAre("bob-300-1", "alice-200-1"));
  EXPECT_THAT(group.failures, ElementsAre("7012 db closed"));
  EXPECT_EQ(0, group.successes);
}

TEST_F(V2JOVManagerHistoryTest, TheOptionChoosesDirectionAndSource) {
  struct Case {
    NSInteger get_type;
    NSString* user_id;
    NSString* group_id;
    bool to_older;
    bool from_cloud;
  } const cases[] = {
      {1, @"bob", nil, true, true},
      {2, @"bob", @"", false, true},
      {3, nil, @"g1", true, false},
      {4, @"", @"g1", false, false},
  };
  for (const Case& c : cases) {
    V2JOVMessageListGetOption* option =
        Option(c.get_type, c.user_id, c.group_id, 15);
    option.lastMsg = Held();
    [manager() getHistoryMessageList:option succ:nil fail:nil];
    const bool c2c = c.user_id.length > 0;
    const auto& [id, query] =
        c2c ? engine_->get_c2c_history_message_list.last()
            : engine_->get_group_history_message_list.last();
    EXPECT_EQ(c2c ? "bob" : "g1", id) << c.get_type;
    EXPECT_EQ(c.to_older, query.to_older_message) << c.get_type;
    EXPECT_EQ(c.from_cloud, query.get_cloud_message) << c.get_type;
    EXPECT_EQ(15u, query.count) << c.get_type;
    ASSERT_TRUE(query.from_position) << c.get_type;
    EXPECT_EQ(7u, query.from_position->sequence) << c.get_type;
  }
  EXPECT_EQ(2u, engine_->get_c2c_history_message_list.calls());
  EXPECT_EQ(2u, engine_->get_group_history_message_list.calls());
}

TEST_F(V2JOVManagerHistoryTest, ACountBeyond32BitsAsksForAll) {
  struct Case {
    NSUInteger count;
    uint32_t asked;
  } const cases[] = {
      {1, 1},
      {0xFFFFFFFFull, 0xFFFFFFFFu},
      {0x100000000ull, 0xFFFFFFFFu},
      {0x100000005ull, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    [manager() getHistoryMessageList:Option(1, @"bob", nil, c.count)
                                succ:nil
                                fail:nil];
    EXPECT_EQ(c.asked,
              std::get<1>(engine_->get_c2c_history_message_list.last()).count);
  }
}

TEST_F(V2JOVManagerHistoryTest, FindPassesTheIDsThatAreSet) {
  Outcome found;
  [manager() findMessages:[NSArray arrayWithObjects:@"", @"bob-300-1", @5,
                                                    @"alice-200-1", nil]
                     succ:found.succ_with<NSArray*>()
                     fail:found.fail()];
  EXPECT_THAT(engine_->query_local_message_by_message_id.last(),
              ElementsAre("bob-300-1", "alice-200-1"));
  RunOnOtherThread([&] {
    engine_->query_local_message_by_message_id.Complete(
        0, "OK", Messages(Stored("alice", 200), nullptr));
  });
  RunMainQueue();
  EXPECT_THAT(IDs(found.result), ElementsAre("alice-200-1"));

  // Only empty ids: the core has none and says so.
  Outcome none;
  [manager() findMessages:@[ @"", @"" ]
                     succ:none.succ_with<NSArray*>()
                     fail:none.fail()];
  EXPECT_THAT(engine_->query_local_message_by_message_id.last(), IsEmpty());
  engine_->query_local_message_by_message_id.Complete(
      6017, "message_id_list is empty", MessageList());
  EXPECT_FALSE(none.done());
  RunMainQueue();
  EXPECT_THAT(none.failures, ElementsAre("6017 message_id_list is empty"));
}

TEST_F(V2JOVManagerHistoryTest, ASearchQueryTakesWhatIsSet) {
  V2JOVMessageSearchParam* param =
      Search([NSArray arrayWithObjects:@"hello", @"", @3, @" world ", nil],
             @[ @"bob", @"" ]);
  param.searchFieldList = [NSArray
      arrayWithObjects:V2JOV_MESSAGE_SEARCH_FIELD_CONTENT,
                       V2JOV_MESSAGE_SEARCH_FIELD_SENDER_USER_ID, @"3", nil];
  param.messageTypeList = @[ @1, @10 ];
  param.conversationID = @"c2c_bob";
  param.searchTimePosition = 1000;
  param.searchTimePeriod = 100;
  [manager() searchMessages:param succ:nil fail:nil];
  const im::MessageSearchParam query =
      engine_->query_local_message_by_search_key.last();
  // Trimming is the core's.
  EXPECT_THAT(query.keyword_list, ElementsAre("hello", " world "));
  EXPECT_THAT(query.sender_list, ElementsAre("bob"));
  EXPECT_THAT(query.search_field_list, ElementsAre(1u, 2u));
  EXPECT_THAT(query.message_type_list, ElementsAre(1u, 10u));
  ASSERT_TRUE(query.conversation_key);
  EXPECT_EQ(im::ConversationType::kC2C,
            query.conversation_key->conversation_type);
  EXPECT_EQ("bob", query.conversation_key->conversation_id);
  EXPECT_EQ(1000u, query.search_time_position);
  EXPECT_EQ(100u, query.search_time_period);

  struct Case {
    NSString* conversation_id;
    const char* key;
  } const cases[] = {{@"group_g1", "2:g1"},
                     {@"c2c_", "none"},
                     {@"group_", "none"},
                     {@"", "none"},
                     {nil, "none"}};
  for (const Case& c : cases) {
    V2JOVMessageSearchParam* senders_only = Search(nil, @[ @"bob" ]);
    senders_only.conversationID = c.conversation_id;
    [manager() searchMessages:senders_only succ:nil fail:nil];
    const im::MessageSearchParam asked =
        engine_->query_local_message_by_search_key.last();
    const std::string key =
        asked.conversation_key
            ? std::to_string(
                  static_cast<int>(asked.conversation_key->conversation_type)) +
                  ":" + asked.conversation_key->conversation_id
            : "none";
    EXPECT_EQ(c.key, key);
    EXPECT_THAT(asked.keyword_list, IsEmpty());
  }
}

TEST_F(V2JOVManagerHistoryTest, SearchResultsNameTheirConversations) {
  Outcome found;
  [manager() searchMessages:Search(@[ @"hi" ], nil)
                       succ:found.succ_with<NSArray*>()
                       fail:found.fail()];
  std::vector<im::MessageSearchResult> results(3);
  results[0].conversation_type = 2;
  results[0].conversation_id = "g1";
  results[0].message_id_list = {"bob-300-1", "", "alice-200-1"};
  results[1].conversation_type = 1;
  results[1].conversation_id = "bob";
  results[1].message_id_list = {"bob-100-4"};
  results[2].conversation_type = 0;
  results[2].conversation_id = "odd";
  RunOnOtherThread([&] {
    engine_->query_local_message_by_search_key.Complete(0, "OK", results);
  });
  RunMainQueue();
  NSArray* list = found.result;
  ASSERT_EQ(3u, [list count]);
  EXPECT_FALSE([list isKindOfClass:[NSMutableArray class]]);
  V2JOVMessageSearchResult* group = [list objectAtIndex:0];
  EXPECT_NSEQ(@"group_g1", group.conversationID);
  EXPECT_NSEQ((@[ @"bob-300-1", @"alice-200-1" ]), group.messageIDList);
  EXPECT_FALSE([group.messageIDList isKindOfClass:[NSMutableArray class]]);
  EXPECT_NSEQ(@"c2c_bob", [[list objectAtIndex:1] conversationID]);
  EXPECT_NSEQ(@"odd", [[list objectAtIndex:2] conversationID]);
  EXPECT_NSEQ(@[], [[list objectAtIndex:2] messageIDList]);

  // Nothing found is an empty list; the core's refusals pass through.
  Outcome empty;
  Outcome refused;
  [manager() searchMessages:Search(@[ @"x" ], nil)
                       succ:empty.succ_with<NSArray*>()
                       fail:empty.fail()];
  V2JOVMessageSearchParam* no_fields = Search(@[ @"x" ], nil);
  no_fields.searchFieldList = nil;
  [manager() searchMessages:no_fields
                       succ:refused.succ_with<NSArray*>()
                       fail:refused.fail()];
  EXPECT_THAT(
      engine_->query_local_message_by_search_key.last().search_field_list,
      IsEmpty());
  engine_->query_local_message_by_search_key.Complete(
      0, "OK", std::vector<im::MessageSearchResult>());
  engine_->query_local_message_by_search_key.Complete(
      6017, "search field is invalid", std::vector<im::MessageSearchResult>());
  RunMainQueue();
  EXPECT_NSEQ(@[], empty.result);
  EXPECT_THAT(refused.failures, ElementsAre("6017 search field is invalid"));
}

}  // namespace
}  // namespace jov
