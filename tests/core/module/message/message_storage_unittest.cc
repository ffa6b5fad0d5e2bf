// MessageStorage over a real message database on "db_thread", answering on
// the test's loop.

#include "core/module/message/message_storage.h"

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/basic/time_helper.h"
#include "core/common/database/database.h"
#include "core/common/jov_error_code.h"
#include "core/common/systemconfig/system_config.h"
#include "core/include/im_message_element.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/utility/message_storage_codec.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/module_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace message {
namespace {

using imbase::Value;
using test::LoopDatabase;

constexpr char kSelf[] = "user";
constexpr char kPeer[] = "peer";
constexpr char kGroup[] = "group";
constexpr uint64_t kTinyBase = 144115188075900000ull;
constexpr uint64_t kLogin = 1700000000;

template <typename Result>
struct Answer {
  int runs = 0;
  int code = -1;
  std::string message;
  Result result{};
};
using ListAnswer = Answer<MessageList>;
using OneAnswer = Answer<std::shared_ptr<Message>>;
using CountAnswer = Answer<uint64_t>;
using ResultAnswer = Answer<bool>;

// How each answer passes its result: a list by reference, the others by
// value.
template <typename Result>
struct ResultArg {
  using Type = Result;
};
template <>
struct ResultArg<MessageList> {
  using Type = const MessageList&;
};

// Saves an answer into |answer| and wakes the loop.
template <typename Result>
auto Save(std::shared_ptr<Answer<Result>> answer) {
  return imbase::BindOnce(
      [](std::shared_ptr<Answer<Result>> answer, const int& code,
         const std::string& message,
         typename ResultArg<Result>::Type result) {
        ++answer->runs;
        answer->code = code;
        answer->message = message;
        answer->result = result;
        imnet::test::TestIOLoop::Wake();
      },
      answer);
}

MessageStorage::ResultCallback SaveResult(std::shared_ptr<ResultAnswer> a) {
  return imbase::BindOnce(
      [](std::shared_ptr<ResultAnswer> answer, const int& code,
         const std::string& message) {
        ++answer->runs;
        answer->code = code;
        answer->message = message;
        imnet::test::TestIOLoop::Wake();
      },
      a);
}

std::unique_ptr<Message> Make(MessageType type,
                              bool sent,
                              const std::string& conversation,
                              uint64_t time,
                              uint64_t seq,
                              uint64_t rand,
                              MessageStatus status = MessageStatus::kSuccess) {
  auto m = std::make_unique<Message>();
  m->message_type = type;
  m->is_message_sender = sent;
  if (type == MessageType::kC2C) {
    m->sender_user_id = sent ? kSelf : conversation;
    m->receiver_user_id = sent ? conversation : kSelf;
  } else {
    m->group_id = conversation;
    m->sender_user_id = sent ? kSelf : kPeer;
  }
  m->client_time = time;
  m->server_time = time;
  m->sequence = seq;
  m->random = rand;
  m->message_status = status;
  auto text = std::make_unique<TextElement>();
  text->content = "text " + std::to_string(rand);
  m->elements.push_back(std::move(text));
  return m;
}

std::unique_ptr<Message> C2C(bool sent,
                             uint64_t time,
                             uint64_t seq,
                             uint64_t rand,
                             MessageStatus status = MessageStatus::kSuccess) {
  return Make(MessageType::kC2C, sent, kPeer, time, seq, rand, status);
}

std::unique_ptr<Message> Group(uint64_t time, uint64_t seq, uint64_t rand) {
  return Make(MessageType::kGroup, false, kGroup, time, seq, rand);
}

std::vector<uint64_t> Randoms(const MessageList& messages) {
  std::vector<uint64_t> randoms;
  for (const auto& m : messages)
    randoms.push_back(m->random);
  return randoms;
}

std::string FirstText(const Message& message) {
  for (const auto& element : message.elements) {
    if (element->element_type == ElementType::kText)
      return static_cast<TextElement*>(element.get())->content;
  }
  return std::string();
}

class MessageStorageTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    UseTicket(kTinyBase, "a2", "d2", "key");
    ASSERT_TRUE(LoopDatabase::Open(temp_.path(), kAppId, kSelf));
    // The users are known to the id cache: conversions answer at once.
    IDConvertor::GetInstance()->GetStorageForTesting()->Insert(
        {{kTinyBase, kSelf}, {kTinyBase + 1, kPeer}});
    storage_ = std::make_unique<MessageStorage>();
    storage_->Init();
  }

  void TearDown() override {
    storage_.reset();
    EXPECT_TRUE(LoopDatabase::Close());
    common::SystemConfig::GetInstance()->SetLoginTimestamp(0);
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  template <typename A>
  void Wait(const std::shared_ptr<A>& answer) {
    ASSERT_TRUE(loop_->RunUntil([answer] { return answer->runs > 0; }));
    EXPECT_EQ(answer->runs, 1);
  }

  void Insert(std::vector<std::unique_ptr<Message>> messages,
              bool replace = true) {
    std::vector<const Message*> list;
    for (const auto& m : messages)
      list.push_back(m.get());
    storage_->InsertMessage(list, replace);
  }
  void Insert(std::unique_ptr<Message> message, bool replace = true) {
    storage_->InsertMessage(message.get(), replace);
  }

  std::shared_ptr<OneAnswer> Get(const MessageKey& key) {
    auto answer = std::make_shared<OneAnswer>();
    storage_->GetMessage(key, Save(answer));
    Wait(answer);
    return answer;
  }

  std::shared_ptr<ListAnswer> History(bool group,
                                      bool older,
                                      uint32_t count,
                                      const MessageKey* from = nullptr,
                                      const std::string& id = std::string()) {
    MessageListGetOption option;
    option.to_older_message = older;
    option.count = count;
    if (from)
      option.from_position = std::make_unique<MessageKey>(*from);
    auto answer = std::make_shared<ListAnswer>();
    if (group) {
      storage_->GetGroupHistoryMessageList(id.empty() ? kGroup : id, option,
                                           Save(answer));
    } else {
      storage_->GetC2CHistoryMessageList(id.empty() ? kPeer : id, option,
                                         Save(answer));
    }
    Wait(answer);
    return answer;
  }

  std::shared_ptr<ListAnswer> Search(const MessageSearchParam& param,
                                     uint32_t limit =
                                         MessageStorage::kDefaultSearchLimit) {
    auto answer = std::make_shared<ListAnswer>();
    storage_->GetMessageListBySearchKey(param, limit, Save(answer));
    Wait(answer);
    return answer;
  }

  std::shared_ptr<CountAnswer> Unread(uint64_t read_time) {
    auto answer = std::make_shared<CountAnswer>();
    storage_->GetC2CUnreadNumber(kPeer, read_time, Save(answer));
    Wait(answer);
    return answer;
  }

  // Runs a statement on the message database at once, without waiting for
  // its transaction to commit (later statements see it all the same).
  Value Raw(const std::string& sql, Value bound = Value(Value::Type::kList)) {
    auto rows = std::make_shared<Value>();
    auto done = std::make_shared<bool>(false);
    common::DataBase::GetInstance()->AdvanceSelect(
        sql, std::move(bound),
        imbase::BindOnce(
            [](std::shared_ptr<Value> out, std::shared_ptr<bool> done,
               const int& code, const std::string&, Value&& rows) {
              EXPECT_EQ(code, 0);
              *out = std::move(rows);
              *done = true;
              imnet::test::TestIOLoop::Wake();
            },
            rows, done),
        true);
    EXPECT_TRUE(loop_->RunUntil([done] { return *done; }));
    return std::move(*rows);
  }

  // Closes the user's databases and opens them again, with a new storage,
  // as the next login does. |as_an_earlier_build_left_it|: the store is
  // first marked as one that a build before the version of the message
  // rows wrote (the version its file holds is 0), so that the open upgrades
  // its rows.
  void Reopen(bool as_an_earlier_build_left_it) {
    storage_->Uninit();
    storage_.reset();
    if (as_an_earlier_build_left_it)
      Raw("PRAGMA user_version=0;");
    ASSERT_TRUE(LoopDatabase::Close());
    ASSERT_TRUE(LoopDatabase::Open(temp_.path(), kAppId, kSelf));
    storage_ = std::make_unique<MessageStorage>();
    storage_->Init();
  }

  // "<rand>:<status>" of every row, by random.
  std::string Statuses() {
    std::string text;
    const Value found = Raw("select rand, status from message order by rand;");
    for (const Value& row : found.GetList()) {
      if (!text.empty())
        text += " ";
      text += std::to_string(*row.FindUint64Key("rand")) + ":" +
              std::to_string(*row.FindUint64Key("status"));
    }
    return text;
  }

  // "<status>@<seq>@<time>" of every row, in the order written.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    const Value found =
        Raw("select status, seq, time from message order by id;");
    for (const Value& row : found.GetList()) {
      rows.push_back(std::to_string(*row.FindUint64Key("status")) + "@" +
                     std::to_string(*row.FindUint64Key("seq")) + "@" +
                     std::to_string(*row.FindUint64Key("time")));
    }
    return rows;
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  std::unique_ptr<MessageStorage> storage_;
};

TEST_F(MessageStorageTest, RowMappingOfEveryStatus) {
  const struct {
    MessageStatus stored;
    uint64_t client_time;
    uint64_t login_time;
    MessageStatus read;
  } kCases[] = {
      // Sending, before any login: still sending.
      {MessageStatus::kSending, kLogin - 10, 0, MessageStatus::kSending},
      // Sending, from before the current login: its sending ended.
      {MessageStatus::kSending, kLogin - 10, kLogin, MessageStatus::kSendFailed},
      // Sending, during the current login.
      {MessageStatus::kSending, kLogin, kLogin, MessageStatus::kSending},
      {MessageStatus::kSuccess, kLogin - 10, kLogin, MessageStatus::kSuccess},
      {MessageStatus::kSendFailed, kLogin, kLogin, MessageStatus::kSendFailed},
      {MessageStatus::kDeleted, kLogin, kLogin, MessageStatus::kDeleted},
      {MessageStatus::kLocalImported, kLogin, kLogin,
       MessageStatus::kLocalImported},
      {MessageStatus::kRevoked, kLogin, kLogin, MessageStatus::kRevoked},
      {MessageStatus::kNeedNotified, kLogin, kLogin, MessageStatus::kSuccess},
  };
  uint64_t rand = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.stored));
    common::SystemConfig::GetInstance()->SetLoginTimestamp(c.login_time);
    std::unique_ptr<Message> m = C2C(true, 0, 1, rand++, c.stored);
    m->client_time = c.client_time;
    m->server_time = c.stored == MessageStatus::kSending ? 0 : c.client_time;
    const MessageKey key = m->GetMessageKey();
    Insert(std::move(m));
    std::shared_ptr<OneAnswer> answer = Get(key);
    ASSERT_EQ(answer->code, 0);
    EXPECT_EQ(answer->result->message_status, c.read);
  }
}

TEST_F(MessageStorageTest, ColumnsReadBackAsStored) {
  std::unique_ptr<Message> sent = C2C(true, 100, 1, 11);
  sent->is_self_read = true;
  std::unique_ptr<Message> received = C2C(false, 101, 2, 12);
  std::unique_ptr<Message> group = Group(102, 3, 13);
  // A service copy without a client time keeps it 0.
  std::unique_ptr<Message> no_client_time = Group(103, 4, 14);
  no_client_time->client_time = 0;
  std::vector<MessageKey> keys = {sent->GetMessageKey(),
                                  received->GetMessageKey(),
                                  group->GetMessageKey(),
                                  no_client_time->GetMessageKey()};
  std::vector<std::unique_ptr<Message>> list;
  list.push_back(std::move(sent));
  list.push_back(std::move(received));
  list.push_back(std::move(group));
  list.push_back(std::move(no_client_time));
  Insert(std::move(list));

  for (const MessageKey& key : keys) {
    SCOPED_TRACE(key.ToString());
    std::shared_ptr<OneAnswer> answer = Get(key);
    ASSERT_EQ(answer->code, 0) << answer->message;
    EXPECT_EQ(answer->message, "");
    const Message& m = *answer->result;
    EXPECT_EQ(m.GetMessageKey(), key);
    EXPECT_EQ(FirstText(m), "text " + std::to_string(key.random));
  }
  const std::shared_ptr<Message> sent_read = Get(keys[0])->result;
  EXPECT_TRUE(sent_read->is_self_read);
  EXPECT_EQ(sent_read->receiver_user_id, kPeer);
  EXPECT_EQ(sent_read->sender_tiny_id, kTinyBase);
  EXPECT_EQ(sent_read->receiver_tiny_id, kTinyBase + 1);
  // A received one-to-one message names the logged-in user as receiver.
  const std::shared_ptr<Message> received_read = Get(keys[1])->result;
  EXPECT_EQ(received_read->sender_user_id, kPeer);
  EXPECT_EQ(received_read->receiver_user_id, kSelf);
  EXPECT_FALSE(received_read->is_message_sender);
  EXPECT_EQ(Get(keys[2])->result->group_id, kGroup);

  MessageKey missing = keys[0];
  missing.random = 999;
  std::shared_ptr<OneAnswer> not_found = Get(missing);
  EXPECT_EQ(not_found->code, common::ERR_NOT_FOUND);
  EXPECT_EQ(not_found->message, "not found");
  EXPECT_EQ(not_found->result, nullptr);
}

TEST_F(MessageStorageTest, MessageWithoutServerTimeKeepsItsKey) {
  // Stored while sending: no server time yet.
  std::unique_ptr<Message> m = C2C(true, 0, 7, 70, MessageStatus::kSending);
  m->client_time = kLogin;
  const MessageKey sent_key = m->GetMessageKey();
  Insert(std::move(m));

  std::shared_ptr<OneAnswer> own = Get(sent_key);
  ASSERT_EQ(own->code, 0);
  EXPECT_EQ(own->result->server_time, 0u);
  EXPECT_EQ(own->result->GetMessageKey(), sent_key);

  // The service's copy carries a server time; its key finds the stored copy
  // and the answer compares equal to it.
  MessageKey cloud_key = sent_key;
  cloud_key.server_time = kLogin + 5;
  std::shared_ptr<OneAnswer> by_cloud = Get(cloud_key);
  ASSERT_EQ(by_cloud->code, 0);
  EXPECT_EQ(by_cloud->result->GetMessageKey(), cloud_key);
  auto list = std::make_shared<ListAnswer>();
  storage_->GetMessageListByMessageKey({cloud_key}, Save(list));
  Wait(list);
  ASSERT_EQ(list->code, 0);
  ASSERT_EQ(list->result.size(), 1u);
  EXPECT_EQ(list->result[0]->GetMessageKey(), cloud_key);
  EXPECT_EQ(list->result[0]->message_status, MessageStatus::kSending);

  // Once the server time is written it is the row's.
  Value fields(Value::Type::kDict);
  fields.SetKey("status", Value(static_cast<int>(MessageStatus::kSuccess)));
  fields.SetKey("time", Value(cloud_key.server_time));
  storage_->UpdateMessage(sent_key, std::move(fields));
  std::shared_ptr<OneAnswer> updated = Get(sent_key);
  ASSERT_EQ(updated->code, 0);
  EXPECT_EQ(updated->result->GetMessageKey(), cloud_key);
  EXPECT_EQ(updated->result->message_status, MessageStatus::kSuccess);
  // A server time of 0 is not written over it.
  Value zero(Value::Type::kDict);
  zero.SetKey("time", Value(uint64_t{0}));
  storage_->UpdateMessage(sent_key, std::move(zero));
  EXPECT_EQ(Get(cloud_key)->result->server_time, cloud_key.server_time);
}

TEST_F(MessageStorageTest, ReplaceOrKeepOnTheUniqueColumns) {
  std::unique_ptr<Message> first = C2C(false, 100, 1, 5);
  const MessageKey key = first->GetMessageKey();
  Insert(std::move(first));
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    std::unique_ptr<Message> again = C2C(false, 100, 1, 5);
    static_cast<TextElement*>(again->elements[0].get())->content =
        replace ? "replaced" : "ignored";
    Insert(std::move(again), replace);
    EXPECT_EQ(FirstText(*Get(key)->result), replace ? "replaced" : "text 5");
  }
}

TEST_F(MessageStorageTest, HistoryPagesAtTheEdges) {
  // One-to-one: ordered by time, then sequence, then random. The randoms
  // name the messages: 1 oldest .. 6 newest.
  std::vector<std::unique_ptr<Message>> c2c;
  c2c.push_back(C2C(false, 100, 1, 1));
  c2c.push_back(C2C(true, 100, 2, 2));
  c2c.push_back(C2C(false, 100, 3, 3));
  c2c.push_back(C2C(false, 100, 3, 4));
  c2c.push_back(C2C(false, 200, 1, 5));
  c2c.push_back(C2C(true, 300, 1, 6));
  c2c.push_back(C2C(false, 250, 1, 99, MessageStatus::kDeleted));
  c2c.push_back(Make(MessageType::kC2C, false, "other", 150, 1, 98));
  c2c.push_back(Make(MessageType::kGroup, false, kPeer, 150, 1, 97));
  // Group: ordered by sequence, then time, then random: 11, 16, 12, 13, 14,
  // 15.
  std::vector<std::unique_ptr<Message>> group;
  group.push_back(Group(500, 1, 11));
  group.push_back(Group(300, 2, 16));
  group.push_back(Group(400, 2, 12));
  group.push_back(Group(400, 2, 13));
  group.push_back(Group(450, 2, 14));
  group.push_back(Group(100, 3, 15));
  group.push_back(Make(MessageType::kGroup, false, kGroup, 50, 4, 96,
                       MessageStatus::kDeleted));
  std::map<uint64_t, MessageKey> keys;
  for (const auto& m : c2c)
    keys[m->random] = m->GetMessageKey();
  for (const auto& m : group)
    keys[m->random] = m->GetMessageKey();
  Insert(std::move(c2c));
  Insert(std::move(group));

  const struct {
    bool group;
    bool older;
    uint32_t count;
    uint64_t from;  // 0: no position
    std::vector<uint64_t> expected;  // empty: 7011
  } kCases[] = {
      {false, true, 10, 0, {6, 5, 4, 3, 2, 1}},
      {false, true, 2, 0, {6, 5}},
      {false, true, 10, 6, {5, 4, 3, 2, 1}},
      {false, true, 2, 4, {3, 2}},
      {false, true, 10, 1, {}},
      {false, false, 10, 1, {2, 3, 4, 5, 6}},
      {false, false, 2, 2, {3, 4}},
      {false, false, 10, 6, {}},
      {false, false, 10, 0, {}},
      {true, true, 10, 0, {15, 14, 13, 12, 16, 11}},
      {true, true, 2, 14, {13, 12}},
      {true, true, 10, 12, {16, 11}},
      {true, true, 10, 11, {}},
      {true, false, 10, 11, {16, 12, 13, 14, 15}},
      {true, false, 1, 13, {14}},
      {true, false, 10, 15, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.group ? "group" : "c2c") << (c.older ? " older" : " newer")
                 << " count " << c.count << " from " << c.from);
    std::shared_ptr<ListAnswer> page =
        History(c.group, c.older, c.count, c.from ? &keys[c.from] : nullptr);
    if (c.expected.empty()) {
      EXPECT_EQ(page->code, common::ERR_NOT_FOUND);
      EXPECT_EQ(page->message, "not found");
    } else {
      EXPECT_EQ(page->code, 0);
      EXPECT_EQ(page->message, "OK");
    }
    EXPECT_EQ(Randoms(page->result), c.expected);
  }

  for (bool group : {false, true})
    EXPECT_EQ(History(group, true, 0)->code, common::ERR_INVALID_PARAMETERS);
  MessageListGetOption option;
  option.count = 5;
  auto invalid = std::make_shared<ListAnswer>();
  storage_->GetC2CHistoryMessageList("", option, Save(invalid));
  EXPECT_EQ(invalid->runs, 1);
  EXPECT_EQ(invalid->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(invalid->message, "invalid params");
}

TEST_F(MessageStorageTest, BatchedLookupOf120Keys) {
  std::vector<std::unique_ptr<Message>> list;
  std::vector<MessageKey> keys;
  std::vector<MessageKey> ids;
  for (uint64_t i = 1; i <= 120; ++i) {
    std::unique_ptr<Message> m = C2C(i % 2 == 0, 1000 + i, i, 5000 + i);
    keys.push_back(m->GetMessageKey());
    MessageKey id;
    id.sender_user_id = m->sender_user_id;
    id.client_time = m->client_time;
    id.random = m->random;
    ids.push_back(id);
    list.push_back(std::move(m));
  }
  Insert(std::move(list));

  for (bool by_id : {false, true}) {
    SCOPED_TRACE(by_id ? "by message id" : "by key");
    const size_t before = storage_->GetStatementCountForTesting();
    auto answer = std::make_shared<ListAnswer>();
    if (by_id)
      storage_->GetMessageListByMessageID(ids, Save(answer));
    else
      storage_->GetMessageListByMessageKey(keys, Save(answer));
    // One statement at a time: the next follows the answer.
    EXPECT_EQ(storage_->GetStatementCountForTesting(), before + 1);
    Wait(answer);
    EXPECT_EQ(storage_->GetStatementCountForTesting(), before + 3);
    EXPECT_EQ(answer->code, 0);
    EXPECT_EQ(answer->message, "OK");
    ASSERT_EQ(answer->result.size(), 120u);
    std::set<uint64_t> randoms;
    for (const auto& m : answer->result)
      randoms.insert(m->random);
    EXPECT_EQ(randoms.size(), 120u);
  }

  // A key that matches nothing does not fail the lookup.
  MessageKey unknown = keys[0];
  unknown.random = 1;
  auto none = std::make_shared<ListAnswer>();
  storage_->GetMessageListByMessageKey({unknown}, Save(none));
  Wait(none);
  EXPECT_EQ(none->code, 0);
  EXPECT_TRUE(none->result.empty());
  auto empty = std::make_shared<ListAnswer>();
  storage_->GetMessageListByMessageKey({}, Save(empty));
  EXPECT_EQ(empty->runs, 1);
  EXPECT_EQ(empty->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(empty->message, "empty message_key_list");
}

TEST_F(MessageStorageTest, FailedStatementsFailTheCaller) {
  Insert(C2C(false, 100, 1, 1));
  const MessageKey key = C2C(false, 100, 1, 1)->GetMessageKey();
  ASSERT_TRUE(LoopDatabase::Close());
  auto page = History(false, true, 10);
  EXPECT_EQ(page->code, common::ERR_DATABASE_FAILED);
  auto lookup = std::make_shared<ListAnswer>();
  storage_->GetMessageListByMessageKey({key}, Save(lookup));
  Wait(lookup);
  EXPECT_EQ(lookup->code, common::ERR_DATABASE_FAILED);
  auto count = Unread(0);
  EXPECT_EQ(count->code, common::ERR_DATABASE_FAILED);
  MessageSearchParam param;
  param.keyword_list = {"text"};
  param.search_field_list = {1};
  EXPECT_EQ(Search(param)->code, common::ERR_DATABASE_FAILED);
  auto write = std::make_shared<ResultAnswer>();
  storage_->DeleteMessage(key, SaveResult(write));
  Wait(write);
  EXPECT_EQ(write->code, common::ERR_DATABASE_FAILED);
  ASSERT_TRUE(LoopDatabase::Open(temp_.path(), kAppId, kSelf));
}

TEST_F(MessageStorageTest, SearchMatchesHostileKeywordsLiterally) {
  const char* const kTexts[] = {"100% sure", "a_b", "back\\slash", "it's",
                                "plain ab", "a%b_c\\d"};
  std::vector<std::unique_ptr<Message>> list;
  uint64_t rand = 1;
  for (const char* text : kTexts) {
    std::unique_ptr<Message> m = C2C(false, 100 + rand, rand, rand);
    static_cast<TextElement*>(m->elements[0].get())->content = text;
    list.push_back(std::move(m));
    ++rand;
  }
  Insert(std::move(list));

  const struct {
    const char* keyword;
    std::vector<uint64_t> expected;  // newest first; empty: 7011
  } kCases[] = {
      {"%", {6, 1}},
      {"_", {6, 2}},
      {"\\", {6, 3}},
      {"'", {4}},
      {"a%b", {6}},
      {"%b_c\\", {6}},
      {"A_B", {2}},  // ASCII letters in any case
      {"'; drop table message; --", {}},
      {"\"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.keyword);
    MessageSearchParam param;
    param.keyword_list = {c.keyword};
    param.search_field_list = {1};
    std::shared_ptr<ListAnswer> answer = Search(param);
    EXPECT_EQ(answer->code, c.expected.empty() ? common::ERR_NOT_FOUND : 0);
    EXPECT_EQ(Randoms(answer->result), c.expected);
  }
  // Senders are patterns too: "_" is not any character.
  MessageSearchParam by_sender;
  by_sender.sender_list = {"p_er"};
  EXPECT_EQ(Search(by_sender)->code, common::ERR_NOT_FOUND);
  by_sender.sender_list = {"ee"};
  EXPECT_EQ(Search(by_sender)->result.size(), 6u);
  // The table is intact.
  const Value count = Raw("select count(*) as n from message;");
  EXPECT_EQ(count.GetList()[0].FindUint64Key("n"), 6u);
}

TEST_F(MessageStorageTest, SearchConditions) {
  const uint64_t now = basic::time::GetSyncTime();
  std::vector<std::unique_ptr<Message>> list;
  // 1: text from the peer, recent.
  list.push_back(C2C(false, now - 10, 1, 1));
  // 2: merged forward sent by the user, recent.
  std::unique_ptr<Message> relay = C2C(true, now - 20, 2, 2);
  auto element = std::make_unique<RelayElement>();
  element->title = "text forwarded";
  relay->elements.push_back(std::move(element));
  list.push_back(std::move(relay));
  // 3: text in a group, old.
  list.push_back(Group(now - 5000, 3, 3));
  // 4, 5: deleted and revoked.
  list.push_back(C2C(false, now - 30, 4, 4, MessageStatus::kDeleted));
  list.push_back(C2C(false, now - 40, 5, 5, MessageStatus::kRevoked));
  // 6: the same row text from another peer.
  list.push_back(Make(MessageType::kC2C, false, "other", now - 50, 6, 6));
  Insert(std::move(list));

  auto param = [] {
    MessageSearchParam p;
    p.keyword_list = {"text"};
    p.search_field_list = {1};
    return p;
  };
  const struct {
    const char* name;
    std::function<void(MessageSearchParam&)> adjust;
    uint32_t limit;
    std::vector<uint64_t> expected;
  } kCases[] = {
      {"all", [](MessageSearchParam&) {}, 100, {1, 2, 6, 3}},
      {"limit", [](MessageSearchParam&) {}, 2, {1, 2}},
      {"merged forwards by type",
       [](MessageSearchParam& p) { p.message_type_list = {10}; }, 100, {2}},
      {"texts by type",
       [](MessageSearchParam& p) { p.message_type_list = {1}; }, 100,
       {1, 2, 6, 3}},
      {"images by type",
       [](MessageSearchParam& p) { p.message_type_list = {3}; }, 100, {}},
      {"conversation",
       [](MessageSearchParam& p) {
         p.conversation_key =
             std::make_unique<ConversationKey>(ConversationType::kC2C, kPeer);
       },
       100, {1, 2}},
      {"period back from now",
       [](MessageSearchParam& p) { p.search_time_period = 1000; }, 100,
       {1, 2, 6}},
      {"position and period",
       [now](MessageSearchParam& p) {
         p.search_time_position = static_cast<uint32_t>(now - 15);
         p.search_time_period = 40;
       },
       100, {2, 6}},
      {"senders",
       [](MessageSearchParam& p) {
         p.keyword_list.clear();
         p.sender_list = {kSelf, "othe"};
       },
       100, {2, 6}},
      {"keyword in the sender",
       [](MessageSearchParam& p) {
         p.keyword_list = {"peer"};
         p.search_field_list = {1, 2};
       },
       100, {1, 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageSearchParam p = param();
    c.adjust(p);
    std::shared_ptr<ListAnswer> answer = Search(p, c.limit);
    EXPECT_EQ(answer->code, c.expected.empty() ? common::ERR_NOT_FOUND : 0);
    EXPECT_EQ(Randoms(answer->result), c.expected);
  }
}

TEST_F(MessageStorageTest, UnreadCountSkipsDeletedAndRevoked) {
  std::vector<std::unique_ptr<Message>> list;
  for (uint64_t i = 1; i <= 5; ++i)
    list.push_back(C2C(false, 100 + i, i, i));
  list.push_back(C2C(true, 200, 6, 6));           // sent by the user
  list.push_back(C2C(false, 100, 7, 7));          // at the read time
  list.push_back(Make(MessageType::kC2C, false, "other", 300, 8, 8));
  std::vector<MessageKey> keys;
  for (const auto& m : list)
    keys.push_back(m->GetMessageKey());
  Insert(std::move(list));
  EXPECT_EQ(Unread(100)->result, 5u);

  storage_->MarkMessageAsDeleted(keys[0]);
  Value revoked(Value::Type::kDict);
  revoked.SetKey("status", Value(static_cast<int>(MessageStatus::kRevoked)));
  storage_->UpdateMessage(keys[1], std::move(revoked));
  std::shared_ptr<CountAnswer> count = Unread(100);
  EXPECT_EQ(count->code, 0);
  EXPECT_EQ(count->result, 3u);
  storage_->DeleteMessage(keys[2]);
  EXPECT_EQ(Unread(100)->result, 2u);
}

TEST_F(MessageStorageTest, LastMessageExistenceAndNewestTimes) {
  std::vector<std::unique_ptr<Message>> list;
  list.push_back(C2C(false, 100, 1, 1));
  list.push_back(C2C(false, 300, 1, 2, MessageStatus::kDeleted));
  list.push_back(C2C(false, 200, 1, 3, MessageStatus::kRevoked));
  list.push_back(C2C(false, 200, 0, 4));
  list.push_back(Group(100, 9, 5));
  list.push_back(Group(900, 8, 6));
  std::unique_ptr<Message> notified = Group(5000, 1, 7);
  notified->message_status = MessageStatus::kNeedNotified;
  const MessageKey notified_key = notified->GetMessageKey();
  list.push_back(std::move(notified));
  Insert(std::move(list));

  auto c2c = std::make_shared<OneAnswer>();
  storage_->GetC2CLastMessage(kPeer, Save(c2c));
  Wait(c2c);
  ASSERT_EQ(c2c->code, 0);
  EXPECT_EQ(c2c->result->random, 3u);  // the revoked one is still shown
  auto group = std::make_shared<OneAnswer>();
  storage_->GetGroupLastMessage(kGroup, Save(group));
  Wait(group);
  ASSERT_EQ(group->code, 0);
  EXPECT_EQ(group->result->random, 5u);  // the highest sequence
  auto none = std::make_shared<OneAnswer>();
  storage_->GetGroupLastMessage("nobody", Save(none));
  Wait(none);
  EXPECT_EQ(none->code, common::ERR_NOT_FOUND);

  auto exists = std::make_shared<Answer<bool>>();
  storage_->IsMessageExist(C2C(false, 100, 1, 1)->GetMessageKey(),
                           Save(exists));
  Wait(exists);
  EXPECT_TRUE(exists->result);
  auto shown_only = std::make_shared<Answer<bool>>();
  storage_->IsMessageExist(notified_key, Save(shown_only));
  Wait(shown_only);
  EXPECT_EQ(shown_only->code, 0);
  EXPECT_FALSE(shown_only->result);

  struct Times {
    int runs = 0;
    uint64_t client = 0;
    uint64_t server = 0;
  };
  auto times = std::make_shared<Times>();
  storage_->GetNewestMessageTime(imbase::BindOnce(
      [](std::shared_ptr<Times> times, const int& code, const std::string&,
         uint64_t client, uint64_t server) {
        ++times->runs;
        times->client = client;
        times->server = server;
        imnet::test::TestIOLoop::Wake();
      },
      times));
  ASSERT_TRUE(loop_->RunUntil([times] { return times->runs > 0; }));
  EXPECT_EQ(times->client, 900u);
  EXPECT_EQ(times->server, 900u);
}

// Earlier builds kept a group's last message for the conversation list even
// when its sender could not be named. Such a row, found in a store of an
// earlier build, is removed when the store opens; the service's own notices,
// which name no sender, and real rows are read as they are.
TEST_F(MessageStorageTest, ALastMessageKeptWithoutItsSenderIsLeftOut) {
  std::vector<std::unique_ptr<Message>> list;
  list.push_back(Group(100, 1, 1));
  std::unique_ptr<Message> notice = Group(200, 2, 2);
  notice->sender_user_id.clear();
  notice->elements.clear();
  notice->elements.push_back(std::make_unique<GroupTipsElement>());
  notice->message_status = MessageStatus::kNeedNotified;
  list.push_back(std::move(notice));
  std::unique_ptr<Message> unnamed = Group(300, 3, 3);
  unnamed->sender_user_id.clear();
  unnamed->message_status = MessageStatus::kNeedNotified;
  list.push_back(std::move(unnamed));
  Insert(std::move(list));
  Reopen(/*as_an_earlier_build_left_it=*/true);

  auto last = std::make_shared<OneAnswer>();
  storage_->GetGroupLastMessage(kGroup, Save(last));
  Wait(last);
  EXPECT_TRUE(last->code != 0 || !last->result || last->result->random != 3)
      << "a message without its sender";
  std::shared_ptr<ListAnswer> page = History(true, true, 10);
  ASSERT_EQ(page->code, 0);
  EXPECT_EQ(Randoms(page->result), (std::vector<uint64_t>{2, 1}));

  // Once the group's messages bring it named, it is read.
  Insert(Group(300, 3, 3));
  page = History(true, true, 10);
  ASSERT_EQ(page->code, 0);
  EXPECT_EQ(Randoms(page->result), (std::vector<uint64_t>{3, 2, 1}));
}

// A group's newest row is kept only for display and names no sender, with
// a real message (sequence 1) behind it. Left by an earlier build (a user's
// message whose sender could not be named), the row is gone once the store
// has opened, and every read with a limit finds the real message in its
// place. Kept by this build (a message the service itself sent), it is read
// as it was kept, at this open and at every later one: the store's rows
// are upgraded once.
TEST_F(MessageStorageTest, ARowKeptForDisplayWithoutASenderHidesNoMessage) {
  const struct {
    const char* group;
    bool earlier_build;
    // The sequence of every read below: the last message, pages of one and
    // two messages, a search for one message.
    uint64_t last;
    std::vector<uint64_t> one_page;
    std::vector<uint64_t> two_pages;
    std::vector<uint64_t> search;
    // The code of the lookup of the row kept for display.
    int lookup;
  } kCases[] = {
      {"left by an earlier build",
       true,
       1,
       {1},
       {1},
       {1},
       common::ERR_NOT_FOUND},
      {"kept by this build", false, 3, {3}, {3, 1}, {3}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.group);
    std::unique_ptr<Message> real =
        Make(MessageType::kGroup, false, c.group, 100, 1, 1);
    std::unique_ptr<Message> shown =
        Make(MessageType::kGroup, false, c.group, 300, 3, 3,
             MessageStatus::kNeedNotified);
    shown->sender_user_id.clear();
    const MessageKey shown_key = shown->GetMessageKey();
    std::vector<std::unique_ptr<Message>> rows;
    rows.push_back(std::move(real));
    rows.push_back(std::move(shown));
    Insert(std::move(rows));
    Reopen(c.earlier_build);

    auto last = std::make_shared<OneAnswer>();
    storage_->GetGroupLastMessage(c.group, Save(last));
    Wait(last);
    EXPECT_EQ(last->code, 0);
    EXPECT_TRUE(last->result);
    if (last->result) {
      EXPECT_EQ(last->result->sequence, c.last);
      EXPECT_EQ(last->result->message_status, MessageStatus::kSuccess);
      EXPECT_EQ(last->result->sender_user_id, c.last == 3 ? "" : kPeer);
      EXPECT_EQ(FirstText(*last->result), "text " + std::to_string(c.last));
    }

    for (const auto& [count, expected] :
         {std::make_pair(1u, c.one_page), std::make_pair(2u, c.two_pages)}) {
      std::shared_ptr<ListAnswer> page =
          History(true, true, count, nullptr, c.group);
      EXPECT_EQ(page->code, 0) << count;
      EXPECT_EQ(Randoms(page->result), expected) << count;
    }

    MessageSearchParam param;
    param.conversation_key = std::make_unique<ConversationKey>();
    param.conversation_key->conversation_type = ConversationType::kGroup;
    param.conversation_key->conversation_id = c.group;
    std::shared_ptr<ListAnswer> found = Search(param, 1);
    EXPECT_EQ(found->code, 0);
    EXPECT_EQ(Randoms(found->result), c.search);

    std::shared_ptr<OneAnswer> lookup = Get(shown_key);
    EXPECT_EQ(lookup->code, c.lookup);
  }

  // Opened once more, the store keeps the row this build kept.
  Reopen(false);
  std::shared_ptr<ListAnswer> page =
      History(true, true, 10, nullptr, kCases[1].group);
  EXPECT_EQ(page->code, 0);
  EXPECT_EQ(Randoms(page->result), (std::vector<uint64_t>{3, 1}));
}

TEST_F(MessageStorageTest, ContentIsStoredWhole) {
  std::unique_ptr<Message> large = C2C(false, 100, 1, 1);
  static_cast<TextElement*>(large->elements[0].get())->content =
      std::string(200 * 1024, 'x');
  const MessageKey large_key = large->GetMessageKey();
  Insert(std::move(large));
  std::shared_ptr<OneAnswer> read = Get(large_key);
  ASSERT_EQ(read->code, 0);
  EXPECT_EQ(FirstText(*read->result).size(), 200u * 1024);

  // Beyond the bound of a row the message is refused, not stored empty.
  std::unique_ptr<Message> huge = C2C(false, 100, 2, 2);
  static_cast<TextElement*>(huge->elements[0].get())->content =
      std::string(MessageStorageCodec::kMaxRecordSize, 'y');
  const MessageKey huge_key = huge->GetMessageKey();
  auto refused = std::make_shared<ResultAnswer>();
  std::vector<const Message*> both = {huge.get(), nullptr};
  std::unique_ptr<Message> small = C2C(false, 100, 3, 3);
  both.push_back(small.get());
  storage_->InsertMessage(both, true, SaveResult(refused));
  EXPECT_EQ(Get(huge_key)->code, common::ERR_NOT_FOUND);
  EXPECT_EQ(Get(small->GetMessageKey())->code, 0);
  Wait(refused);
  EXPECT_EQ(refused->code, common::ERR_INVALID_PARAMETERS);
}

TEST_F(MessageStorageTest, UnreadableContentKeepsTheColumns) {
  common::test::LogCollector log;
  Insert(C2C(false, 100, 1, 1));
  Insert(C2C(false, 101, 2, 2));
  Raw("update message set content=? where rand=1;",
      [] {
        Value bound(Value::Type::kList);
        bound.Append(Value(Value::BlobStorage{0xff, 0xff}));
        return bound;
      }());
  std::shared_ptr<ListAnswer> page = History(false, true, 10);
  ASSERT_EQ(page->code, 0);
  ASSERT_EQ(page->result.size(), 2u);
  EXPECT_EQ(FirstText(*page->result[0]), "text 2");
  EXPECT_EQ(page->result[1]->random, 1u);
  EXPECT_EQ(page->result[1]->sender_user_id, kPeer);
  EXPECT_TRUE(page->result[1]->elements.empty());
  EXPECT_EQ(log.Count("stored message content unreadable"), 1u);
}

TEST_F(MessageStorageTest, ContentUpdatesReachTheSearch) {
  std::unique_ptr<Message> m = C2C(false, 100, 1, 1);
  const MessageKey key = m->GetMessageKey();
  Insert(std::move(m));
  Message edited;
  auto text = std::make_unique<TextElement>();
  text->content = "edited words";
  edited.elements.push_back(std::move(text));
  Value::BlobStorage blob;
  ASSERT_TRUE(MessageStorageCodec().Encode(&edited, blob));
  Value fields(Value::Type::kDict);
  fields.SetKey("content", Value(std::move(blob)));
  storage_->UpdateMessage(key, std::move(fields));

  MessageSearchParam param;
  param.search_field_list = {1};
  param.keyword_list = {"edited"};
  EXPECT_EQ(Randoms(Search(param)->result), std::vector<uint64_t>{1});
  param.keyword_list = {"text 1"};
  EXPECT_EQ(Search(param)->code, common::ERR_NOT_FOUND);

  auto unknown = std::make_shared<ResultAnswer>();
  Value bad(Value::Type::kDict);
  bad.SetKey("status = 4, sid", Value(1));
  storage_->UpdateMessage(key, std::move(bad), SaveResult(unknown));
  EXPECT_EQ(unknown->runs, 1);
  EXPECT_EQ(unknown->code, common::ERR_INVALID_PARAMETERS);
}

TEST_F(MessageStorageTest, ClearRemovesOneConversation) {
  std::vector<std::unique_ptr<Message>> list;
  list.push_back(C2C(false, 100, 1, 1));
  list.push_back(Make(MessageType::kC2C, false, "other", 100, 2, 2));
  list.push_back(Make(MessageType::kGroup, false, kPeer, 100, 3, 3));
  list.push_back(Group(100, 4, 4));
  Insert(std::move(list));
  storage_->ClearC2CMessage(kPeer);
  storage_->ClearGroupMessage(kGroup);
  std::vector<uint64_t> left;
  const Value rows = Raw("select rand from message order by rand;");
  for (const Value& row : rows.GetList())
    left.push_back(*row.FindUint64Key("rand"));
  EXPECT_EQ(left, (std::vector<uint64_t>{2, 3}));
}

// The rows a send left sending, with an earlier login or before a crash,
// are failed once the user's store opens again; no other row changes.
TEST_F(MessageStorageTest, RowsLeftSendingFailWhenTheStoreOpens) {
  // Sent in the second the current login began: read back as it is stored.
  common::SystemConfig::GetInstance()->SetLoginTimestamp(kLogin);
  std::vector<std::unique_ptr<Message>> rows;
  rows.push_back(C2C(true, kLogin, 1, 1, MessageStatus::kSending));
  rows.push_back(C2C(true, kLogin, 2, 2, MessageStatus::kSuccess));
  rows.push_back(C2C(true, kLogin, 3, 3, MessageStatus::kSendFailed));
  rows.push_back(Make(MessageType::kGroup, true, kGroup, kLogin, 4, 4,
                      MessageStatus::kSending));
  for (std::unique_ptr<Message>& row : rows)
    row->server_time = 0;
  Insert(std::move(rows));
  EXPECT_EQ(Statuses(), "1:1 2:2 3:3 4:1");

  storage_->Uninit();
  storage_->Init();
  EXPECT_EQ(Statuses(), "1:3 2:2 3:3 4:3");
}

// The service's copy of the user's own message takes the place of the row
// its send left: one message is one row, whatever sequence and time the
// send stored it under. Each case: the row stored first, then the copy
// stored as a new message (InsertServiceCopy) or as one already known
// (ReplaceFailedSend); the rows left, "<status>@<seq>@<time>".
TEST_F(MessageStorageTest, TheServicesCopyOfAnOwnMessageTakesTheSendsPlace) {
  constexpr uint64_t kSent = kLogin + 5;
  auto send_row = [](MessageType type, uint64_t seq, MessageStatus status) {
    std::unique_ptr<Message> row =
        Make(type, true, type == MessageType::kGroup ? kGroup : kPeer, kLogin,
             seq, 7, status);
    row->server_time = 0;
    return row;
  };
  auto copy = [](MessageType type, uint64_t seq, bool own = true) {
    std::unique_ptr<Message> row =
        Make(type, own, type == MessageType::kGroup ? kGroup : kPeer, kLogin,
             seq, 7);
    row->server_time = kSent;
    return row;
  };
  const std::string kCopyRow = "2@45@" + std::to_string(kSent);
  const std::string kC2CCopyRow = "2@40@" + std::to_string(kSent);
  const std::string kFailedRow = "3@41@" + std::to_string(kLogin);
  const std::string kSendingRow = "1@41@" + std::to_string(kLogin);
  struct Case {
    const char* name;
    std::unique_ptr<Message> stored;
    bool as_new;
    std::unique_ptr<Message> arrives;
    std::vector<std::string> rows;
    // A row stored after |stored|.
    std::unique_ptr<Message> also_stored = nullptr;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"group failed, stored as new",
       send_row(MessageType::kGroup, 41, MessageStatus::kSendFailed),
       true,
       copy(MessageType::kGroup, 45),
       {kCopyRow}});
  cases.push_back({"group sending, stored as new",
                   send_row(MessageType::kGroup, 41, MessageStatus::kSending),
                   true,
                   copy(MessageType::kGroup, 45),
                   {kCopyRow}});
  cases.push_back(
      {"group failed, known",
       send_row(MessageType::kGroup, 45, MessageStatus::kSendFailed),
       false,
       copy(MessageType::kGroup, 45),
       {kCopyRow}});
  cases.push_back(
      {"group failed, known under another sequence",
       send_row(MessageType::kGroup, 41, MessageStatus::kSendFailed),
       false,
       copy(MessageType::kGroup, 45),
       {kCopyRow}});
  cases.push_back(
      {"group failed twice, known",
       send_row(MessageType::kGroup, 41, MessageStatus::kSendFailed),
       false,
       copy(MessageType::kGroup, 45),
       {kCopyRow},
       send_row(MessageType::kGroup, 42, MessageStatus::kSendFailed)});
  // The copy takes the place of the row that holds its key, as it would as
  // a new message.
  cases.push_back(
      {"group failed, known, its key held by a finished row",
       send_row(MessageType::kGroup, 41, MessageStatus::kSendFailed),
       false,
       copy(MessageType::kGroup, 45),
       {kCopyRow},
       copy(MessageType::kGroup, 45)});
  cases.push_back({"one-to-one failed, known",
                   send_row(MessageType::kC2C, 40, MessageStatus::kSendFailed),
                   false,
                   copy(MessageType::kC2C, 40),
                   {kC2CCopyRow}});
  cases.push_back({"one-to-one failed, stored as new",
                   send_row(MessageType::kC2C, 40, MessageStatus::kSendFailed),
                   true,
                   copy(MessageType::kC2C, 40),
                   {kC2CCopyRow}});
  // A send under way writes its own row.
  cases.push_back({"group sending, known",
                   send_row(MessageType::kGroup, 41, MessageStatus::kSending),
                   false,
                   copy(MessageType::kGroup, 45),
                   {kSendingRow}});
  // The row of a send that finished (or of an earlier copy) holds it: the
  // sending row goes.
  cases.push_back({"group sending, known, held by a finished row",
                   send_row(MessageType::kGroup, 41, MessageStatus::kSending),
                   false,
                   copy(MessageType::kGroup, 45),
                   {kCopyRow},
                   copy(MessageType::kGroup, 45)});
  // What the user deleted here is not brought back.
  cases.push_back(
      {"no row, known", nullptr, false, copy(MessageType::kGroup, 45), {}});
  // Another user's message of the same random and time is another message.
  cases.push_back(
      {"another sender's message",
       send_row(MessageType::kGroup, 41, MessageStatus::kSendFailed),
       true,
       copy(MessageType::kGroup, 45, false),
       {kFailedRow, "2@45@" + std::to_string(kSent)}});
  // A one-to-one message of another sequence is another message.
  cases.push_back({"one-to-one of another sequence",
                   send_row(MessageType::kC2C, 41, MessageStatus::kSendFailed),
                   true,
                   copy(MessageType::kC2C, 40),
                   {kFailedRow, kC2CCopyRow}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_->ClearC2CMessage(kPeer);
    storage_->ClearGroupMessage(kGroup);
    if (c.stored)
      Insert(std::move(c.stored));
    if (c.also_stored)
      Insert(std::move(c.also_stored));
    if (c.as_new)
      storage_->InsertServiceCopy(c.arrives.get());
    else
      storage_->ReplaceFailedSend(*c.arrives);
    EXPECT_EQ(Rows(), c.rows);
  }
}

// The statements that look for the rows a send left (at the open, and for
// each service's copy of the user's own message) reach them through their
// partial index, and the row that holds the message through the unique
// index with its sequence: none reads a whole conversation, or the table.
TEST_F(MessageStorageTest, SendRowStatementsSeekTheirRows) {
  for (const std::string& sql : MessageStorage::SendRowStatementsForTesting()) {
    SCOPED_TRACE(sql);
    std::vector<std::string> steps;
    std::string plan;
    const Value rows = Raw("explain query plan " + sql);
    for (const Value& row : rows.GetList()) {
      const std::string* detail = row.FindStringKey("detail");
      ASSERT_TRUE(detail);
      steps.push_back(*detail);
      plan += *detail + "; ";
    }
    EXPECT_NE(plan.find("USING INDEX message_send_rows ("), std::string::npos)
        << plan;
    for (const std::string& step : steps) {
      EXPECT_TRUE(step.rfind("SCAN ", 0) != 0 || step == "SCAN CONSTANT ROW")
          << plan;
      EXPECT_EQ(step.find("(type=? AND sid=?)"), std::string::npos) << plan;
    }
  }
}

// A send's completion writes one row: the row the send wrote, or, when the
// service's copy took its place, that copy; UpdateMessage writes every row
// of the key. Each case: the rows stored first, the fields written under
// the send's key (its own, without a server time), then the answer and the
// rows left, "<status>@<seq>@<time>" in the order written, for each.
TEST_F(MessageStorageTest, ASendsCompletionWritesOneRowOfItsKey) {
  constexpr uint64_t kSent = kLogin + 5;
  constexpr uint64_t kPeersTime = kLogin + 9;
  auto row = [](MessageType type, bool own, uint64_t seq, uint64_t server_time,
                MessageStatus status) {
    std::unique_ptr<Message> m =
        Make(type, own, type == MessageType::kGroup ? kGroup : kPeer, kLogin,
             seq, 7, status);
    m->server_time = server_time;
    return m;
  };
  auto send_row = [&](MessageType type, uint64_t seq) {
    return row(type, true, seq, 0, MessageStatus::kSending);
  };
  auto sent = [](std::optional<uint64_t> seq = std::nullopt) {
    Value fields(Value::Type::kDict);
    fields.SetKey("status", Value(static_cast<int>(MessageStatus::kSuccess)));
    fields.SetKey("time", Value(kSent));
    if (seq)
      fields.SetKey("seq", Value(*seq));
    return fields;
  };
  auto failed = [] {
    Value fields(Value::Type::kDict);
    fields.SetKey("status",
                  Value(static_cast<int>(MessageStatus::kSendFailed)));
    return fields;
  };
  auto at = [](int status, uint64_t seq, uint64_t time) {
    return std::to_string(status) + "@" + std::to_string(seq) + "@" +
           std::to_string(time);
  };
  struct Outcome {
    bool written;
    std::vector<std::string> rows;
  };
  struct Case {
    const char* name;
    MessageType type;
    std::vector<std::unique_ptr<Message>> stored;
    Value fields;
    Outcome by_update_message;
    Outcome by_update_send_row;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, MessageType type,
                 std::vector<std::unique_ptr<Message>> stored, Value fields,
                 Outcome by_update_message, Outcome by_update_send_row) {
    cases.push_back({name, type, std::move(stored), std::move(fields),
                     std::move(by_update_message),
                     std::move(by_update_send_row)});
  };
  auto rows = [](auto... made) {
    std::vector<std::unique_ptr<Message>> list;
    (list.push_back(std::move(made)), ...);
    return list;
  };

  add("sent", MessageType::kC2C, rows(send_row(MessageType::kC2C, 40)),
      sent(), {true, {at(2, 40, kSent)}}, {true, {at(2, 40, kSent)}});
  add("failed", MessageType::kC2C, rows(send_row(MessageType::kC2C, 40)),
      failed(), {true, {at(3, 40, kLogin)}}, {true, {at(3, 40, kLogin)}});
  add("group message sent under the service's sequence", MessageType::kGroup,
      rows(send_row(MessageType::kGroup, 0)), sent(45),
      {true, {at(2, 45, kSent)}}, {true, {at(2, 45, kSent)}});
  add("no row", MessageType::kC2C, rows(), sent(), {true, {}}, {true, {}});
  // The service's copy came first and the send's row gave way to it.
  add("the copy in its place", MessageType::kC2C,
      rows(row(MessageType::kC2C, true, 40, kSent, MessageStatus::kSuccess)),
      failed(), {true, {at(3, 40, kSent)}}, {true, {at(3, 40, kSent)}});
  // Another user's message under the same key is another message.
  add("a peer's message of the same key", MessageType::kC2C,
      rows(send_row(MessageType::kC2C, 40),
           row(MessageType::kC2C, false, 40, kPeersTime,
               MessageStatus::kSuccess)),
      sent(), {true, {at(2, 40, kSent), at(2, 40, kSent)}},
      {true, {at(2, 40, kSent), at(2, 40, kPeersTime)}});
  // A row of the user's kept for display under the server time: the send's
  // own row is the one written...
  add("a row kept for display, failed", MessageType::kC2C,
      rows(send_row(MessageType::kC2C, 40),
           row(MessageType::kC2C, true, 40, kSent,
               MessageStatus::kNeedNotified)),
      failed(), {true, {at(3, 40, kLogin), at(3, 40, kSent)}},
      {true, {at(3, 40, kLogin), at(7, 40, kSent)}});
  // ... and its server time is that row's: UpdateMessage fails, as a
  // whole, and the send's row takes the place of the row kept for display.
  add("a row kept for display, sent", MessageType::kC2C,
      rows(send_row(MessageType::kC2C, 40),
           row(MessageType::kC2C, true, 40, kSent,
               MessageStatus::kNeedNotified)),
      sent(), {false, {at(1, 40, kLogin), at(7, 40, kSent)}},
      {true, {at(2, 40, kSent)}});
  // A row of another message of the user's, kept for display at the same
  // time, is left alone.
  add("another message kept for display, sent", MessageType::kC2C,
      rows(send_row(MessageType::kC2C, 40),
           row(MessageType::kC2C, true, 41, kSent,
               MessageStatus::kNeedNotified)),
      sent(), {true, {at(2, 40, kSent), at(7, 41, kSent)}},
      {true, {at(2, 40, kSent), at(7, 41, kSent)}});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageKey key =
        send_row(c.type, c.type == MessageType::kGroup ? 0 : 40)
            ->GetMessageKey();
    for (bool send : {false, true}) {
      SCOPED_TRACE(send ? "UpdateSendRow" : "UpdateMessage");
      storage_->ClearC2CMessage(kPeer);
      storage_->ClearGroupMessage(kGroup);
      std::vector<const Message*> stored;
      for (const auto& m : c.stored)
        stored.push_back(m.get());
      if (!stored.empty())
        storage_->InsertMessage(stored, true);
      auto answer = std::make_shared<ResultAnswer>();
      Value fields = c.fields.Clone();
      if (send)
        storage_->UpdateSendRow(key, std::move(fields), SaveResult(answer));
      else
        storage_->UpdateMessage(key, std::move(fields), SaveResult(answer));
      Wait(answer);
      const Outcome& expected =
          send ? c.by_update_send_row : c.by_update_message;
      EXPECT_EQ(answer->code == 0, expected.written) << answer->message;
      EXPECT_EQ(Rows(), expected.rows);
    }
  }
}

// The case of a one-to-one message whose conversation the list brought
// with the message as its last one before the send was answered, and of
// the service's copy stored beside the send's row: the send's completion
// takes the other row's place. The message is one row, sent, shown once in
// history, and still sent once the store has opened again.
TEST_F(MessageStorageTest, ASendsCompletionWinsOverAnotherRowOfItsMessage) {
  constexpr uint64_t kSent = kLogin + 5;
  common::SystemConfig::GetInstance()->SetLoginTimestamp(kLogin);
  const std::string kSentRow = "2@40@" + std::to_string(kSent);
  struct Case {
    const char* name;
    MessageStatus status;
    // As the message center keeps a last message (an existing row stays),
    // or as a copy is stored.
    bool replace;
  } cases[] = {
      {"kept for the conversation list", MessageStatus::kNeedNotified, false},
      {"the service's copy", MessageStatus::kSuccess, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_->ClearC2CMessage(kPeer);
    std::unique_ptr<Message> sending =
        C2C(true, kLogin, 40, 7, MessageStatus::kSending);
    sending->server_time = 0;
    const MessageKey key = sending->GetMessageKey();
    Insert(std::move(sending));
    std::unique_ptr<Message> other = C2C(true, kLogin, 40, 7, c.status);
    other->server_time = kSent;
    Insert(std::move(other), c.replace);

    Value fields(Value::Type::kDict);
    fields.SetKey("status", Value(static_cast<int>(MessageStatus::kSuccess)));
    fields.SetKey("time", Value(kSent));
    auto answer = std::make_shared<ResultAnswer>();
    storage_->UpdateSendRow(key, std::move(fields), SaveResult(answer));
    Wait(answer);
    EXPECT_EQ(answer->code, 0) << answer->message;
    EXPECT_EQ(Rows(), std::vector<std::string>{kSentRow});

    for (bool reopened : {false, true}) {
      SCOPED_TRACE(reopened ? "after the store opened again" : "at once");
      if (reopened)
        Reopen(false);
      std::shared_ptr<ListAnswer> page = History(false, true, 20);
      ASSERT_EQ(page->code, 0) << page->message;
      std::vector<int> statuses;
      for (const auto& m : page->result)
        statuses.push_back(static_cast<int>(m->message_status));
      EXPECT_EQ(statuses, std::vector<int>{2});
      std::shared_ptr<OneAnswer> found = Get(key);
      ASSERT_EQ(found->code, 0) << found->message;
      EXPECT_EQ(found->result->message_status, MessageStatus::kSuccess);
      EXPECT_EQ(found->result->server_time, kSent);
    }
  }
}

// The statements run for every message sent, and for every service's copy
// of the user's own message, write as they read: SQLite keeps no list of
// their rows in a temporary table (whose page cache, allocated and freed
// at every message, is a block of about 85 KB), and the updates find their
// one row by id, which needs no statement journal either. That holds for a
// send's completion too, which replaces a row of its message that holds the
// key it writes (the table has no trigger and no foreign key that would make
// the replacement a write of several rows).
TEST_F(MessageStorageTest, PerMessageStatementsNeedNoTemporaryTable) {
  std::vector<std::string> statements;
  for (const std::vector<std::string>& columns :
       std::vector<std::vector<std::string>>{
           {"status"},
           {"status", "time", "flag"},
           {"status", "time", "seq", "flag"},
           {"status", "time", "flag", "content", "element_types",
            "element_descriptions"}}) {
    statements.push_back(MessageStorage::UpdateSendRowSqlForTesting(columns));
  }
  // Those of the service's copies; Init's runs once a login.
  const std::vector<std::string> send_rows =
      MessageStorage::SendRowStatementsForTesting();
  ASSERT_EQ(send_rows.size(), 3u);
  statements.insert(statements.end(), send_rows.begin() + 1, send_rows.end());
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    std::string opcodes;
    const Value program = Raw("explain " + sql);
    for (const Value& step : program.GetList()) {
      const std::string* opcode = step.FindStringKey("opcode");
      ASSERT_TRUE(opcode);
      opcodes += *opcode + " ";
    }
    EXPECT_EQ(opcodes.find("OpenEphemeral"), std::string::npos) << opcodes;
    if (sql.rfind("update ", 0) != 0)
      continue;
    const Value plan = Raw("explain query plan " + sql);
    ASSERT_FALSE(plan.GetList().empty());
    const std::string* first = plan.GetList()[0].FindStringKey("detail");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "SEARCH message USING INTEGER PRIMARY KEY (rowid=?)");
  }
  // What would make a send's replacing write one of several rows.
  EXPECT_TRUE(Raw("select name from sqlite_master where type='trigger';")
                  .GetList()
                  .empty());
  EXPECT_TRUE(Raw("pragma foreign_key_list(message);").GetList().empty());
}

TEST_F(MessageStorageTest, AnswersAfterUninitAreAborted) {
  Insert(C2C(false, 100, 1, 1));
  auto page = std::make_shared<ListAnswer>();
  MessageListGetOption option;
  option.count = 5;
  storage_->GetC2CHistoryMessageList(kPeer, option, Save(page));
  storage_->Uninit();
  Wait(page);
  EXPECT_EQ(page->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_TRUE(page->result.empty());

  // Destroyed with a lookup in flight: it is still answered, once.
  auto lookup = std::make_shared<ListAnswer>();
  storage_->GetMessageListByMessageKey({C2C(false, 100, 1, 1)->GetMessageKey()},
                                       Save(lookup));
  storage_.reset();
  Wait(lookup);
  EXPECT_EQ(lookup->code, common::ERR_PENDING_REQUEST_ABORTED);
}

}  // namespace
}  // namespace message
}  // namespace im
