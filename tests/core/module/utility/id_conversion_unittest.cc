// The bulk id conversion of messages, every notice element kind and
// conversations, answered from the id cache (no login, so nothing is asked
// of the service).

#include <stdint.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/include/im_message_element.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/utility/module_util.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace {

constexpr uint64_t kBase = 144115188075855872ull;

uint64_t T(int i) {
  return kBase + i;
}
std::string U(int i) {
  return "u" + std::to_string(i);
}

template <typename Element>
Element* Add(Message* message) {
  auto element = std::make_unique<Element>();
  Element* raw = element.get();
  message->elements.push_back(std::move(element));
  return raw;
}

template <typename Record>
Record WithIDs(uint64_t tiny_id, const std::string& user_id) {
  Record record;
  record.tiny_id = tiny_id;
  record.user_id = user_id;
  return record;
}

// One id field of the message below, numbered i: its tiny id T(i), its
// user id U(i).
struct Field {
  int number;
  uint64_t* tiny_id;
  std::string* user_id;
  // Filled from its user id too.
  bool both_ways = true;
};

// A message that carries an id in every place one can be: numbered fields,
// and the lists and sets checked separately.
struct Carrier {
  std::shared_ptr<Message> message = std::make_shared<Message>();
  std::vector<Field> fields;
  GroupTipsElement* tips = nullptr;
  FriendshipChangeElement* friendship = nullptr;
  UserReceiveMessageOptionElement* option = nullptr;
  TextElement* text = nullptr;
  GroupAtElement* at = nullptr;

  // Every id as a tiny id (|tiny|) or as a user id.
  explicit Carrier(bool tiny) {
    Message& m = *message;
    m.message_type = MessageType::kGroup;
    m.group_at_info_list.resize(1);
    text = Add<TextElement>(&m);
    text->content = "hello";
    tips = Add<GroupTipsElement>(&m);
    tips->target_user_info_list.resize(1);
    tips->target_member_info_list.resize(1);
    tips->group_member_info_change_list.resize(1);
    tips->group_info_change_list.resize(1);
    auto* system = Add<GroupSystemElement>(&m);
    friendship = Add<FriendshipChangeElement>(&m);
    friendship->friend_update_list.resize(1);
    friendship->friend_application_add_list.resize(1);
    friendship->friend_application_del_list.resize(1);
    auto* profile = Add<FriendInfoChangeElement>(&m);
    profile->user_info_item_list.resize(1);
    auto* conversations = Add<ConversationSystemElement>(&m);
    conversations->conversation_list.resize(1);
    option = Add<UserReceiveMessageOptionElement>(&m);
    at = Add<GroupAtElement>(&m);
    at->at_from_tiny_id = T(99);

    fields = {
        {1, &m.sender_tiny_id, &m.sender_user_id},
        {2, &m.receiver_tiny_id, &m.receiver_user_id},
        {3, &m.sender_user_info.tiny_id, &m.sender_user_info.user_id},
        {4, &m.sender_group_member_info.tiny_id,
         &m.sender_group_member_info.user_id},
        {5, &m.group_at_info_list[0].tiny_id, &m.group_at_info_list[0].user_id,
         false},
        {6, &tips->operator_tiny_id, &tips->operator_user_id},
        {7, &tips->operator_user_info.tiny_id,
         &tips->operator_user_info.user_id},
        {8, &tips->operator_member_info.tiny_id,
         &tips->operator_member_info.user_id},
        {11, &tips->target_user_info_list[0].tiny_id,
         &tips->target_user_info_list[0].user_id},
        {12, &tips->target_member_info_list[0].tiny_id,
         &tips->target_member_info_list[0].user_id},
        {13, &tips->group_member_info_change_list[0].tiny_id,
         &tips->group_member_info_change_list[0].user_id},
        {14, &tips->group_info_change_list[0].owner_tiny_id,
         &tips->group_info_change_list[0].owner_user_id},
        {15, &system->operator_tiny_id, &system->operator_user_id},
        {16, &system->operator_user_info.tiny_id,
         &system->operator_user_info.user_id},
        {17, &system->operator_member_info.tiny_id,
         &system->operator_member_info.user_id},
        {22, &friendship->friend_update_list[0].friend_tiny_id,
         &friendship->friend_update_list[0].friend_user_id},
        {23, &friendship->friend_application_add_list[0].tiny_id,
         &friendship->friend_application_add_list[0].user_id},
        {24, &friendship->friend_application_del_list[0].tiny_id,
         &friendship->friend_application_del_list[0].user_id},
        {25, &profile->friend_tiny_id, &profile->friend_user_id},
        {26, &profile->user_info_item_list[0].tiny_id,
         &profile->user_info_item_list[0].user_id},
        {27, &conversations->conversation_list[0].tiny_id,
         &conversations->conversation_list[0].user_id},
    };
    for (const Field& field : fields) {
      if (tiny)
        *field.tiny_id = T(field.number);
      else
        *field.user_id = U(field.number);
    }
    if (tiny) {
      tips->target_tiny_id_list = {T(9), T(10)};
      friendship->friend_add_tiny_id_list = {T(18)};
      friendship->friend_del_tiny_id_list = {T(19)};
      friendship->blacklist_add_tiny_id_list = {T(20)};
      friendship->blacklist_del_tiny_id_list = {T(21)};
      option->tiny_id_set = {T(28), T(29)};
    } else {
      tips->target_user_id_list = {U(9), U(10)};
      friendship->friend_add_user_id_list = {U(18)};
      friendship->friend_del_user_id_list = {U(19)};
      friendship->blacklist_add_user_id_list = {U(20)};
      friendship->blacklist_del_user_id_list = {U(21)};
      option->user_id_set = {U(28), U(29)};
    }
  }
};

template <typename List>
struct Converted {
  int runs = 0;
  List list;
  bool all_converted = false;
};

class IDConversionTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    // Every numbered id is known, but 50 and above.
    std::map<uint64_t, std::string> pairs;
    for (int i = 1; i < 50; ++i)
      pairs[T(i)] = U(i);
    IDConvertor::GetInstance()->GetStorageForTesting()->Insert(pairs);
  }

  void TearDown() override {
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  template <typename List, typename Convert>
  Converted<List> Run(Convert convert, List list) {
    Converted<List> converted;
    convert(std::move(list),
            imbase::BindOnce(
                [](Converted<List>* converted, List list, bool all) {
                  ++converted->runs;
                  converted->list = std::move(list);
                  converted->all_converted = all;
                },
                &converted));
    // Everything comes from memory: the answer is in before the return.
    EXPECT_EQ(converted.runs, 1);
    return converted;
  }

  Converted<MessageList> ToUserIDs(MessageList messages) {
    return Run(&ConvertMessageTinyIDToUserID, std::move(messages));
  }
  Converted<MessageList> ToTinyIDs(MessageList messages) {
    return Run(&ConvertMessageUserIDToTinyID, std::move(messages));
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
};

TEST_F(IDConversionTest, EveryIdOfEveryKindToUserIDs) {
  Carrier carrier(true);
  const Converted<MessageList> converted = ToUserIDs({carrier.message});
  ASSERT_EQ(converted.list.size(), 1u);
  EXPECT_EQ(converted.list[0], carrier.message);
  EXPECT_TRUE(converted.all_converted);
  for (const Field& field : carrier.fields) {
    EXPECT_EQ(*field.user_id, U(field.number)) << field.number;
    EXPECT_EQ(*field.tiny_id, T(field.number)) << field.number;
  }
  EXPECT_EQ(carrier.tips->target_user_id_list,
            (std::vector<std::string>{U(9), U(10)}));
  EXPECT_EQ(carrier.friendship->friend_add_user_id_list,
            std::vector<std::string>{U(18)});
  EXPECT_EQ(carrier.friendship->friend_del_user_id_list,
            std::vector<std::string>{U(19)});
  EXPECT_EQ(carrier.friendship->blacklist_add_user_id_list,
            std::vector<std::string>{U(20)});
  EXPECT_EQ(carrier.friendship->blacklist_del_user_id_list,
            std::vector<std::string>{U(21)});
  EXPECT_EQ(carrier.option->user_id_set, (std::set<std::string>{U(28), U(29)}));
  // Elements without ids are left alone.
  EXPECT_EQ(carrier.text->content, "hello");
  EXPECT_EQ(carrier.at->at_from_tiny_id, T(99));
}

TEST_F(IDConversionTest, EveryIdOfEveryKindToTinyIDs) {
  Carrier carrier(false);
  const Converted<MessageList> converted = ToTinyIDs({carrier.message});
  EXPECT_TRUE(converted.all_converted);
  for (const Field& field : carrier.fields) {
    // At-mentions keep their tiny ids in this direction.
    EXPECT_EQ(*field.tiny_id, field.both_ways ? T(field.number) : 0u)
        << field.number;
  }
  EXPECT_EQ(carrier.tips->target_tiny_id_list,
            (std::vector<uint64_t>{T(9), T(10)}));
  EXPECT_EQ(carrier.friendship->friend_add_tiny_id_list,
            std::vector<uint64_t>{T(18)});
  EXPECT_EQ(carrier.friendship->friend_del_tiny_id_list,
            std::vector<uint64_t>{T(19)});
  EXPECT_EQ(carrier.friendship->blacklist_add_tiny_id_list,
            std::vector<uint64_t>{T(20)});
  EXPECT_EQ(carrier.friendship->blacklist_del_tiny_id_list,
            std::vector<uint64_t>{T(21)});
  EXPECT_EQ(carrier.option->tiny_id_set, (std::set<uint64_t>{T(28), T(29)}));
}

// An id without a mapping never overwrites a field (but the head's user
// ids, below); lists get only what was resolved; the completion says
// something was not.
TEST_F(IDConversionTest, UnresolvedIdsLeaveTheirFieldsAlone) {
  auto message = std::make_shared<Message>();
  message->message_type = MessageType::kGroup;
  message->sender_tiny_id = T(60);
  message->sender_user_id = "known before";
  // A group message has no receiver.
  message->receiver_tiny_id = 0;
  auto* tips = Add<GroupTipsElement>(message.get());
  tips->operator_tiny_id = T(6);
  tips->operator_user_info.tiny_id = T(63);
  tips->operator_user_info.user_id = "operator before";
  tips->target_tiny_id_list = {T(9), T(61), T(10)};
  Converted<MessageList> converted = ToUserIDs({message});
  EXPECT_FALSE(converted.all_converted);
  // The head's user id was the record's word: see
  // HeadUserIDsAreWhatTheStampedTinyIDsName.
  EXPECT_EQ(message->sender_user_id, "");
  EXPECT_EQ(message->receiver_user_id, "");
  EXPECT_EQ(tips->operator_user_id, U(6));
  EXPECT_EQ(tips->operator_user_info.user_id, "operator before");
  EXPECT_EQ(tips->target_user_id_list, (std::vector<std::string>{U(9), U(10)}));

  auto outgoing = std::make_shared<Message>();
  outgoing->sender_user_id = U(1);
  outgoing->sender_tiny_id = T(1);
  outgoing->receiver_user_id = "stranger";
  outgoing->receiver_tiny_id = T(62);
  auto* option = Add<UserReceiveMessageOptionElement>(outgoing.get());
  option->user_id_set = {U(28), "stranger"};
  converted = ToTinyIDs({outgoing});
  EXPECT_FALSE(converted.all_converted);
  EXPECT_EQ(outgoing->receiver_tiny_id, T(62));
  EXPECT_EQ(option->tiny_id_set, std::set<uint64_t>{T(28)});

  // Zero ids are no ids: nothing unresolved.
  auto plain = std::make_shared<Message>();
  plain->sender_tiny_id = T(1);
  converted = ToUserIDs({plain, nullptr});
  EXPECT_TRUE(converted.all_converted);
  EXPECT_EQ(plain->sender_user_id, U(1));
  EXPECT_EQ(converted.list.size(), 2u);
}

// The user ids of a message's head are what the record wrote; the tiny
// ids are what the service stamped. Only a stamped tiny id names the user:
// when it cannot be named, the written user id goes, and the message keeps
// an unresolved user (HasUnresolvedUserID) instead of naming whoever its
// sender wrote. A reserved tiny id (the service's) names no user, so what
// the record wrote stays. Both conversions, the whole message's and the
// head's.
TEST_F(IDConversionTest, HeadUserIDsAreWhatTheStampedTinyIDsName) {
  struct Case {
    const char* name;
    uint64_t tiny_id;
    // The user id each head field holds after the conversion.
    std::string user_id;
    bool unresolved;
  } cases[] = {
      {"named", T(1), U(1), false},
      {"cannot be named", T(70), "", true},
      {"reserved", 0, "written", false},
  };
  for (bool head_only : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (head_only ? ", head" : ", whole"));
      auto message = std::make_shared<Message>();
      message->message_type = MessageType::kC2C;
      std::vector<std::pair<uint64_t*, std::string*>> fields = {
          {&message->sender_tiny_id, &message->sender_user_id},
          {&message->receiver_tiny_id, &message->receiver_user_id},
          {&message->sender_user_info.tiny_id,
           &message->sender_user_info.user_id},
          {&message->sender_group_member_info.tiny_id,
           &message->sender_group_member_info.user_id},
      };
      for (auto& [tiny_id, user_id] : fields) {
        *tiny_id = c.tiny_id;
        *user_id = "written";
      }
      if (head_only) {
        int runs = 0;
        ConvertMessageHeadTinyIDToUserID(
            {message},
            imbase::BindOnce([](int* runs, MessageList,
                                std::set<uint64_t>) { ++*runs; },
                             &runs));
        EXPECT_EQ(runs, 1);
      } else {
        EXPECT_EQ(ToUserIDs({message}).all_converted, !c.unresolved);
      }
      for (auto& [tiny_id, user_id] : fields) {
        EXPECT_EQ(*user_id, c.user_id);
        EXPECT_EQ(*tiny_id, c.tiny_id);
      }
      EXPECT_EQ(HasUnresolvedUserID(*message), c.unresolved);
    }
  }

  // The other way, a known user id still fills its tiny id, and an unknown
  // one is left as it is.
  auto outgoing = std::make_shared<Message>();
  outgoing->sender_user_id = U(1);
  outgoing->receiver_user_id = "stranger";
  ToTinyIDs({outgoing});
  EXPECT_EQ(outgoing->sender_tiny_id, T(1));
  EXPECT_EQ(outgoing->receiver_user_id, "stranger");
}

TEST_F(IDConversionTest, ListsWithoutIds) {
  common::test::LogCollector log;
  Converted<MessageList> converted = ToUserIDs({});
  EXPECT_TRUE(converted.list.empty());
  EXPECT_TRUE(converted.all_converted);
  converted = ToTinyIDs({});
  EXPECT_TRUE(converted.list.empty());
  EXPECT_FALSE(log.Has("null"));

  auto message = std::make_shared<Message>();
  message->sender_tiny_id = T(5);
  converted = ToTinyIDs({message});
  EXPECT_TRUE(log.Has("null userid set"));
  EXPECT_EQ(converted.list[0]->sender_tiny_id, T(5));

  // Only zeros: the convertor has no valid id to look up.
  converted = ToUserIDs({std::make_shared<Message>()});
  EXPECT_TRUE(log.Has("no valid tinyid"));
  EXPECT_TRUE(converted.all_converted);

  // A notice of the service names no user (no sender, receiver or operator
  // tiny id): nothing to convert, which is no fault, in both forms.
  common::test::LogCollector notices;
  auto notice = std::make_shared<Message>();
  notice->message_type = MessageType::kGroup;
  notice->group_id = "g";
  Add<GroupSystemElement>(notice.get())->operator_user_id = "owner";
  converted = ToUserIDs({notice});
  EXPECT_TRUE(converted.all_converted);
  int runs = 0;
  ConvertMessageHeadTinyIDToUserID(
      {notice},
      imbase::BindOnce(
          [](int* runs, MessageList messages, std::set<uint64_t> unknown) {
            ++*runs;
            EXPECT_EQ(messages.size(), 1u);
            EXPECT_TRUE(unknown.empty());
          },
          &runs));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(notices.Count("no valid tinyid"), 2u);
  EXPECT_EQ(notices.LevelOf("no valid tinyid"), LogLevel::kInfo)
      << notices.All();
  EXPECT_EQ(notice->elements.size(), 1u);
  EXPECT_EQ(static_cast<GroupSystemElement*>(notice->elements[0].get())
                ->operator_user_id,
            "owner");

  // An empty completion makes the call do nothing.
  ConvertMessageTinyIDToUserID({message}, ConvertMessageCallback());
}

// A later lookup, once the id service answers, gives a list that lacks
// users what the conversion gives once it knows them: the users in the
// order of their tiny ids, a user named twice named twice, and the names
// the list held kept, also when the lookup answers only for the users the
// list lacks. A user still without a name (T(60)) and a reserved id (7) are
// left out, as the conversion leaves them out; the list then still lacks
// users.
TEST_F(IDConversionTest, ALaterLookupFillsAListAsTheConversionDoes) {
  const struct {
    const char* name;
    std::vector<uint64_t> tiny_ids;
    // What an earlier conversion named, before some users could be.
    std::vector<std::string> before;
    std::vector<std::string> after;
    bool still_lacking;
  } cases[] = {
      {"in order", {T(1), T(2), T(3)}, {U(1), U(3)}, {U(1), U(2), U(3)}, false},
      {"a user named twice, named before",
       {T(1), T(2), T(1)},
       {U(2)},
       {U(1), U(2), U(1)},
       false},
      {"a user named twice, unnamed before",
       {T(2), T(1), T(2)},
       {U(1)},
       {U(2), U(1), U(2)},
       false},
      {"another user named twice",
       {T(1), T(2), T(1)},
       {U(1), U(1)},
       {U(1), U(2), U(1)},
       false},
      {"a user still unnamed",
       {T(1), T(60), 7, T(2)},
       {U(1)},
       {U(1), U(2)},
       true},
      {"nothing lacking", {T(1), T(2)}, {U(1), U(2)}, {U(1), U(2)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The conversion, knowing every name the cache knows.
    auto converted = std::make_shared<Message>();
    GroupTipsElement* full = Add<GroupTipsElement>(converted.get());
    full->target_tiny_id_list = c.tiny_ids;
    ToUserIDs({converted});
    EXPECT_EQ(full->target_user_id_list, c.after);

    for (bool only_what_lacks : {false, true}) {
      SCOPED_TRACE(only_what_lacks ? "answered for what the list lacks"
                                   : "answered for every user");
      Message message;
      GroupTipsElement* tips = Add<GroupTipsElement>(&message);
      tips->target_tiny_id_list = c.tiny_ids;
      tips->target_user_id_list = c.before;
      std::set<uint64_t> unnamed;
      AddUnnamedUsers(message, &unnamed);
      std::map<uint64_t, std::string> ids;
      IDConvertor::GetInstance()->GetUserIDByTinyID(
          unnamed, imbase::BindOnce(
                       [](std::map<uint64_t, std::string>* ids,
                          const std::map<uint64_t, std::string>& found) {
                         *ids = found;
                       },
                       &ids));
      if (only_what_lacks) {
        std::erase_if(ids, [&c](const auto& pair) {
          return std::count(c.before.begin(), c.before.end(), pair.second);
        });
      }
      NameUnnamedUsers(ids, &message);
      EXPECT_EQ(tips->target_user_id_list, c.after);
      unnamed.clear();
      AddUnnamedUsers(message, &unnamed);
      EXPECT_EQ(!unnamed.empty(), c.still_lacking);
    }
  }
}

TEST_F(IDConversionTest, ConversationPeers) {
  auto known = std::make_shared<Conversation>();
  known->conversation_type = ConversationType::kC2C;
  known->c2c_tiny_id = T(7);
  auto unknown = std::make_shared<Conversation>();
  unknown->conversation_type = ConversationType::kC2C;
  unknown->c2c_tiny_id = T(70);
  unknown->c2c_user_id = "known before";
  auto group = std::make_shared<Conversation>();
  group->conversation_type = ConversationType::kGroup;
  group->group_id = "g";

  Converted<ConversationList> converted =
      Run(&ConvertConversationTinyIDToUserID,
          ConversationList{known, unknown, group});
  EXPECT_FALSE(converted.all_converted);
  EXPECT_EQ(known->c2c_user_id, U(7));
  EXPECT_EQ(unknown->c2c_user_id, "known before");
  EXPECT_EQ(group->c2c_user_id, "");
  EXPECT_EQ(converted.list.size(), 3u);

  // A list of group conversations has nothing to convert, which is no
  // failure.
  common::test::LogCollector log;
  converted = Run(&ConvertConversationTinyIDToUserID, ConversationList{group});
  EXPECT_EQ(log.LevelOf("null tinyid set"), LogLevel::kInfo);
  EXPECT_TRUE(converted.all_converted);
  EXPECT_EQ(converted.list[0], group);
  converted = Run(&ConvertConversationTinyIDToUserID, ConversationList{});
  EXPECT_TRUE(converted.list.empty());
}

}  // namespace
}  // namespace im
