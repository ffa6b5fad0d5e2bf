// One-to-one and group history over a real message database, the real
// dispatcher (which stores the cloud pages) and a stand-in for the cloud
// fetch that answers from the service's copy of a conversation.

#include <stdint.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/jov_error_code.h"
#include "core/common/systemconfig/system_config.h"
#include "core/include/im_message_element.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/message/c2c_history_message.h"
#include "core/module/message/group_history_message.h"
#include "core/module/message/message_dispatcher.h"
#include "core/module/message/message_storage.h"
#include "core/module/message/repeat_message_checker.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/service_codes.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace message {
namespace test {
namespace {

using Messages = std::vector<std::unique_ptr<Message>>;

// SetUp gives this number and the next to the id cache and to the fake services as the numbers of
// "me" and "bob". Text stamps the same numbers on messages, so the three places must agree.
constexpr uint64_t kMeTiny = 20001;
constexpr uint64_t kBobTiny = 20002;
constexpr char kGroup[] = "group1";

// Runs |task| later on the current sequence. The fake fetch answers through it, so a completion
// runs after GetCloudMessage has returned and not inside the caller's own call.
void PostTask(imbase::OnceClosure task) {
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(FROM_HERE,
                                                     std::move(task));
}

// A text message of the conversation with bob (one-to-one) or of kGroup,
// sent by the user or by bob, with the service's time |time|.
std::unique_ptr<Message> Text(MessageType type,
                              bool sent,
                              uint64_t time,
                              uint64_t sequence,
                              uint64_t random,
                              MessageStatus status = MessageStatus::kSuccess) {
  // Fills in what the tests later compare or sort by. Tests that need a message with uneven
  // fields, such as no service time, change the result afterwards.
  auto message = std::make_unique<Message>();
  message->message_type = type;
  message->message_sub_type = static_cast<uint32_t>(MessageSubType::kNormal);
  message->is_message_sender = sent;
  message->sender_user_id = sent ? "me" : "bob";
  message->sender_tiny_id = sent ? kMeTiny : kBobTiny;
  // A one-to-one message names its receiver, the other side of the sender. A group message carries
  // the group's id instead and leaves the receiver fields at their defaults.
  if (type == MessageType::kC2C) {
    message->receiver_user_id = sent ? "bob" : "me";
    message->receiver_tiny_id = sent ? kBobTiny : kMeTiny;
  } else {
    message->group_id = kGroup;
  }
  // Both clocks start out equal. The reconciliation tests then change one of them, to tell a row
  // the service has stamped from one it has not.
  message->client_time = time;
  message->server_time = time;
  message->sequence = sequence;
  message->random = random;
  message->message_status = status;
  auto text = std::make_unique<TextElement>();
  // The content follows from the random, so random 5 reads "m5" and two copies of one message have
  // equal text.
  text->content = "m" + std::to_string(random);
  message->elements.push_back(std::move(text));
  return message;
}

// The sequence is derived from the random: random 3 gets sequence 1003. Two copies built with the
// same random therefore agree on the sequence as well, even when their times differ.
std::unique_ptr<Message> C2C(bool sent,
                             uint64_t time,
                             uint64_t random,
                             MessageStatus status = MessageStatus::kSuccess) {
  // One-to-one sequences are the sender's own; the random tells apart.
  return Text(MessageType::kC2C, sent, time, 1000 + random, random, status);
}

// The sequence is passed separately here because group pages are ordered by it. Tests can set it
// against the times, or give two copies of one message different sequences.
std::unique_ptr<Message> InGroup(
    bool sent,
    uint64_t time,
    uint64_t sequence,
    uint64_t random,
    MessageStatus status = MessageStatus::kSuccess) {
  return Text(MessageType::kGroup, sent, time, sequence, random, status);
}

// Keeps the order of the page, so comparing the result with a list of numbers checks which
// messages came, how often and in what order.
std::vector<uint64_t> Randoms(const Messages& messages) {
  std::vector<uint64_t> randoms;
  for (const std::unique_ptr<Message>& message : messages)
    randoms.push_back(message->random);
  return randoms;
}

// Looks through all elements and stops at the first of the type. A message without elements gives
// false.
bool HasElement(const Message& message, ElementType type) {
  for (const auto& element : message.elements) {
    if (element->element_type == type)
      return true;
  }
  return false;
}

// The service's side of a conversation: the cloud fetch's answers. By
// default it answers from |truth|, as the service holds the conversation:
// up to the count of messages beyond the position, newest first. Scripted
// replies go first; |hold| keeps the completions instead of answering.
class FakeCloudFetcher : public CloudMessageFetcher {
 public:
  // A scripted answer. Left at its defaults it is a success with no messages; a failure sets the
  // code and the text.
  struct Reply {
    int code = 0;
    std::string message;
    MessageList messages;
  };

  // |group| picks the order in which Page() compares messages, so it must match the kind of
  // history that will own the fetcher.
  explicit FakeCloudFetcher(bool group) : group_(group) {}

  void SetConversationDelegate(IConversationDelegate* delegate) override {}
  // Counts the call and leaves |held| alone, so a test can still run a kept completion after the
  // history was shut down.
  void Uninit() override { ++uninits; }
  void GetCloudMessage(const std::string& id,
                       const MessageListGetOption& option,
                       Callback completion) override {
    // The option is copied before the fetch is answered or held, so |requests| shows what was
    // asked even when no answer follows.
    requests.push_back(option);
    // Tests wait with RunUntil for |requests| or |held| to change, and a held fetch posts no task
    // of its own, so the loop is woken here.
    imnet::test::TestIOLoop::Wake();
    if (hold) {
      held.push_back(std::move(completion));
      return;
    }
    Reply reply;
    // A scripted reply serves one fetch and is then gone. With two fetches and one reply, the
    // second fetch is answered from |truth|.
    if (!replies.empty()) {
      reply = std::move(replies.front());
      replies.pop_front();
    } else {
      reply.messages = Page(option);
    }
    PostTask(imbase::BindOnce(std::move(completion), reply.code, reply.message,
                              std::move(reply.messages)));
  }

  // Each call makes new copies, as every fetch decodes its own.
  MessageList Page(const MessageListGetOption& option) const {
    // The tuples compare field by field, so the first field decides and the others break ties.
    // Groups sort by sequence and then time; one-to-one conversations sort by time and then
    // sequence. The random comes last in both.
    auto position = [this](const Message& m) {
      return group_ ? std::make_tuple(m.sequence, GetMessageTime(&m), m.random)
                    : std::make_tuple(GetMessageTime(&m), m.sequence, m.random);
    };
    // Points into |truth|, which stays unchanged while the page is made; the messages themselves
    // are copied at the end.
    std::vector<const Message*> beyond;
    for (const std::unique_ptr<Message>& message : truth) {
      if (option.from_position) {
        // The key's fields are put into a message so that both sides of the comparison go through
        // |position|. The comparison is strict, so the message at the position is not part of the
        // answer.
        Message from;
        from.message_type = message->message_type;
        from.server_time = option.from_position->server_time;
        from.client_time = option.from_position->client_time;
        from.sequence = option.from_position->sequence;
        from.random = option.from_position->random;
        const bool further = option.to_older_message
                                 ? position(*message) < position(from)
                                 : position(*message) > position(from);
        if (!further)
          continue;
      } else if (!option.to_older_message) {
        // Without a position a request starts at the newest end, and nothing is newer than that,
        // so the page stays empty.
        continue;
      }
      beyond.push_back(message.get());
    }
    // The nearest first, then newest first.
    std::sort(beyond.begin(), beyond.end(),
              [&](const Message* a, const Message* b) {
                // Sorting by nearness has to come before the cut, which keeps the front. With
                // times 101 to 105, a position at 101 and a count of 2 toward newer, the
                // candidates are 102 to 105 and the cut keeps 102 and 103. Sorted newest first
                // instead, it would keep 105 and 104.
                return option.to_older_message ? position(*a) > position(*b)
                                               : position(*a) < position(*b);
              });
    if (beyond.size() > option.count)
      beyond.resize(option.count);
    // The second sort changes the order of what survived the cut, not the choice. In the example
    // above, 102 and 103 leave as 103, 102, so a request toward newer messages gets its page in
    // the reverse of the order the caller will see.
    std::sort(beyond.begin(), beyond.end(),
              [&](const Message* a, const Message* b) {
                return position(*a) > position(*b);
              });
    // Clones keep |truth| as the test set it, whatever the dispatcher or the history does to the
    // messages of a page.
    MessageList page;
    for (const Message* message : beyond)
      page.push_back(std::shared_ptr<Message>(message->Clone()));
    return page;
  }

  // The fetcher owns these messages. Their order in the vector does not matter, since Page() sorts
  // what it takes.
  Messages truth;
  std::deque<Reply> replies;
  bool hold = false;
  // Completions kept while |hold| is set, in order of arrival. A test may run one late, or clear
  // the vector to drop them without an answer.
  std::vector<Callback> held;
  std::vector<MessageListGetOption> requests;
  int uninits = 0;

 private:
  const bool group_;
};

// The message center's part: every cloud page goes to the dispatcher.
class DispatchingObserver : public C2CHistoryMessage::Observer,
                            public GroupHistoryMessage::Observer {
 public:
  // The dispatcher is borrowed, so it has to outlive the observer; TearDown drops the observer
  // first.
  explicit DispatchingObserver(MessageDispatcher* dispatcher)
      : dispatcher_(dispatcher) {}

  void OnGetC2CCloudHistoryMessage(
      MessageList messages,
      HistoryMessage::DispatchedCallback dispatched) override {
    Dispatch(std::move(messages), MessageSource::kC2CHistoryMessageFromCloud,
             std::move(dispatched));
  }
  void OnGetGroupCloudHistoryMessage(
      MessageList messages,
      HistoryMessage::DispatchedCallback dispatched) override {
    Dispatch(std::move(messages), MessageSource::kGroupHistoryMessageFromCloud,
             std::move(dispatched));
  }

  // The size of each page handed over, in order. Tests read from it how many pages reached the
  // dispatcher and how many messages had been left out before.
  std::vector<size_t> pages;

 private:
  // The state shared by the completions of one page. Each bound completion holds a reference, so
  // it lives until the last of them is gone.
  struct Pending {
    size_t remaining = 0;
    int code = 0;
    HistoryMessage::DispatchedCallback dispatched;
  };

  // Hands on the messages one by one and answers for the page as a whole: |dispatched| runs when
  // the last message has completed. It is the messages that drive the answer, so a page must hold
  // at least one.
  void Dispatch(MessageList messages,
                MessageSource source,
                HistoryMessage::DispatchedCallback dispatched) {
    pages.push_back(messages.size());
    auto pending = std::make_shared<Pending>();
    // The full count is set before the first message goes out. If a message completed inside its
    // own Dispatch call, counting up along the way would reach zero early and answer for a page
    // that is only partly dispatched.
    pending->remaining = messages.size();
    pending->dispatched = std::move(dispatched);
    for (const std::shared_ptr<Message>& message : messages) {
      dispatcher_->Dispatch(
          message, source,
          imbase::BindOnce(
              [](std::shared_ptr<Pending> pending, int code) {
                // A success does not overwrite an earlier failure. If messages 1 and 3 of a page
                // fail, the page answers with the code of whichever completed last.
                if (code != 0)
                  pending->code = code;
                // With three messages the count goes 3, 2, 1, 0, and only the completion that
                // reaches 0 runs |dispatched|. The move uses the callback up, as a once-callback
                // requires.
                if (--pending->remaining == 0)
                  std::move(pending->dispatched).Run(pending->code);
              },
              pending));
    }
  }

  MessageDispatcher* const dispatcher_;
};

// What a request answered. |runs| counts the answers, and |code| starts at -1 so that an
// unanswered request cannot pass for a success, which is 0.
struct Page {
  int runs = 0;
  int code = -1;
  std::string message;
  Messages messages;
};

// Wires real storage, repeat checker, dispatcher and both histories together and fakes the edges:
// services, delegates and cloud fetch. A test usually sets up rows with Store and the service's
// copy with SetTruth, asks with Get, and then looks at the page, the fetcher's requests and the
// stored rows.
class HistoryMessageTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    // The loop comes before everything that may post work to it, and TearDown drops it after all
    // of that is gone.
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    ASSERT_TRUE(LogInWithDatabases(kAppId, temp_.path(), "me", kMeTiny));
    database_open_ = true;
    // The users are known to the id cache: the storage's conversions
    // answer at once.
    IDConvertor::GetInstance()->GetStorageForTesting()->Insert(
        {{kMeTiny, "me"}, {kBobTiny, "bob"}});
    services_ = std::make_unique<FakeMessageServices>(&log_);
    // The same pairs as in the id cache above, for lookups that go through the services.
    services_->tiny_ids = {{"me", kMeTiny}, {"bob", kBobTiny}};
    storage_ = std::make_shared<MessageStorage>();
    checker_ = std::make_shared<RepeatMessageChecker>();
    // The checker and the dispatcher share the one storage, so a row written by Store is seen by
    // the path that takes in cloud pages.
    checker_->SetMessageStorage(storage_);
    dispatcher_ = std::make_unique<MessageDispatcher>(services_.get());
    dispatcher_->SetMessageStorage(storage_);
    dispatcher_->SetMessageRepeatChecker(checker_);
    dispatcher_->SetRelationshipDelegate(&delegates_);
    dispatcher_->SetGroupDelegate(&delegates_);
    observer_ = std::make_unique<DispatchingObserver>(dispatcher_.get());

    auto c2c_fetcher = std::make_unique<FakeCloudFetcher>(false);
    // The raw pointer is taken before ownership moves to the history. It is good only as long as
    // |c2c_| lives; the same holds for |group_fetcher_| and |group_|.
    c2c_fetcher_ = c2c_fetcher.get();
    c2c_ = std::make_unique<C2CHistoryMessage>(services_.get(),
                                               std::move(c2c_fetcher));
    c2c_->SetObserver(observer_.get());
    auto group_fetcher = std::make_unique<FakeCloudFetcher>(true);
    group_fetcher_ = group_fetcher.get();
    group_ = std::make_unique<GroupHistoryMessage>(services_.get(),
                                                   std::move(group_fetcher));
    group_->SetObserver(observer_.get());
    // From here on both kinds are set up through their common base. Only the constructors and the
    // observers differ.
    for (HistoryMessage* history : Histories()) {
      history->SetConversationDelegate(&delegates_);
      history->SetRelationshipDelegate(&delegates_);
      history->SetMessageStorage(storage_);
    }

    // Started from the bottom up: storage, then the checker and the dispatcher that use it, then
    // the histories. TearDown shuts down in the opposite order.
    storage_->Init();
    checker_->Init();
    dispatcher_->Init();
    for (HistoryMessage* history : Histories())
      history->Init();
  }

  void TearDown() override {
    for (HistoryMessage* history : Histories()) {
      // UninitAnswersWaitingRequestsOnce destroys |c2c_| itself, so the list may hold a null here.
      if (history)
        history->Uninit();
    }
    dispatcher_->Uninit();
    checker_->Uninit();
    storage_->Uninit();
    // The objects go in the order of their raw pointers: the histories point to the observer, and
    // the observer points to the dispatcher, so each user goes before what it uses.
    c2c_.reset();
    group_.reset();
    observer_.reset();
    dispatcher_.reset();
    checker_.reset();
    storage_.reset();
    if (database_open_)
      EXPECT_TRUE(im::test::LoopDatabase::Close());
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  // Forgets both conversations, here and at the service, for the next case.
  void ResetConversations() {
    // Tests that loop over cases in one database call this between cases. The clears must be
    // finished before the next Store, hence the wait; otherwise rows of two cases could mix.
    storage_->ClearC2CMessage("bob");
    storage_->ClearGroupMessage(kGroup);
    WaitForWrites();
    // The cases reuse the same randoms and times, so the checker is restarted as well and does not
    // carry messages over from the case before.
    checker_->Uninit();
    checker_->Init();
    // |hold|, |held| and |uninits| are left as they are; a case that changes them has to put them
    // back itself.
    for (FakeCloudFetcher* fetcher : {c2c_fetcher_, group_fetcher_}) {
      fetcher->truth.clear();
      fetcher->replies.clear();
      fetcher->requests.clear();
    }
    observer_->pages.clear();
  }

  std::vector<HistoryMessage*> Histories() {
    return {c2c_.get(), group_.get()};
  }

  HistoryMessage* History(bool group) {
    // The two pointers have different types, so one branch is cast to the base; the other then
    // converts to it by itself.
    return group ? static_cast<HistoryMessage*>(group_.get()) : c2c_.get();
  }
  FakeCloudFetcher* Fetcher(bool group) {
    return group ? group_fetcher_ : c2c_fetcher_;
  }

  // Writes the messages as rows and returns once the writes are done, so a request made next finds
  // them. The caller keeps the messages; only pointers are passed, and they must stay valid
  // through the insert.
  void Store(const Messages& messages) {
    std::vector<const Message*> rows;
    for (const std::unique_ptr<Message>& message : messages)
      rows.push_back(message.get());
    storage_->InsertMessage(rows, true);
    WaitForWrites();
  }

  // Sets the service's copy of the conversation.
  void SetTruth(bool group, const Messages& messages) {
    // Replaces what was there and keeps clones, so the test can go on using its own messages, for
    // instance as start positions.
    Fetcher(group)->truth.clear();
    for (const std::unique_ptr<Message>& message : messages)
      Fetcher(group)->truth.push_back(message->Clone());
  }

  // By default a request goes toward older messages, from the newest end, with the cloud allowed.
  static MessageListGetOption Option(uint32_t count,
                                     bool older = true,
                                     const Message* from = nullptr,
                                     bool cloud = true) {
    MessageListGetOption option;
    option.count = count;
    option.to_older_message = older;
    option.get_cloud_message = cloud;
    // Only the key of |from| is kept, so the message need not outlive the option. Without |from|
    // the position stays null, which is how a request from the newest end is told from one with a
    // start.
    if (from)
      option.from_position =
          std::make_unique<MessageKey>(from->GetMessageKey());
    return option;
  }

  // |id| null: bob, or kGroup.
  std::shared_ptr<Page> Start(bool group,
                              const MessageListGetOption& option,
                              const char* id = nullptr) {
    // The page is shared with the callback. A second or late answer still has a place to land and
    // shows up in |runs|, even if the test has let go of its own reference.
    auto page = std::make_shared<Page>();
    // Null and empty ids differ here: null picks the default conversation, while "" is passed on
    // as it is, which the refused requests rely on.
    History(group)->GetHistoryMessageList(
        id ? id : (group ? kGroup : "bob"), option,
        imbase::BindOnce(
            [](std::shared_ptr<Page> page, const int& code,
               const std::string& message, Messages messages) {
              ++page->runs;
              page->code = code;
              page->message = message;
              page->messages = std::move(messages);
              // Get and other callers wait for |runs| with RunUntil, so the loop is woken once the
              // page is filled in.
              imnet::test::TestIOLoop::Wake();
            },
            page));
    return page;
  }

  // Asks for a page and waits for the answer and the writes it made.
  std::shared_ptr<Page> Get(bool group, const MessageListGetOption& option) {
    std::shared_ptr<Page> page = Start(group, option);
    EXPECT_TRUE(loop_->RunUntil([page] { return page->runs > 0; }));
    WaitForWrites();
    // Checked after the writes too, so a second answer that arrives while they finish fails the
    // test.
    EXPECT_EQ(page->runs, 1);
    return page;
  }

  // The stored rows of |random|: "<status>@<time>", in row order.
  std::vector<std::string> Rows(uint64_t random) {
    // The rows are looked up by random, which the tests give to one message only. Two entries in
    // the result therefore mean that one message was stored twice.
    std::vector<std::string> rows;
    const imbase::Value found = SelectMessageRows(
        "select status, time, flag from message where rand = " +
        std::to_string(random) + " order by seq;");
    for (const imbase::Value& row : found.GetList()) {
      // Rows whose message had no service time are marked by this flag; a missing flag column
      // counts as 0, which means the time is real.
      const bool no_server_time = (row.FindUint64Key("flag").value_or(0) &
                                   MessageStorage::kFlagNoServerTime) != 0;
      // A sent message with service time 112 reads "2@112". One still sending and without a
      // service time reads "1@-", so an own clock value in the time column cannot be mistaken for
      // the service's.
      rows.push_back(
          std::to_string(row.FindUint64Key("status").value_or(0)) + "@" +
          (no_server_time
               ? std::string("-")
               : std::to_string(row.FindUint64Key("time").value_or(0))));
    }
    return rows;
  }

  // Reads one message back through the storage, elements included, where Rows sees only columns.
  // The result stays null if the storage hands back no message.
  std::shared_ptr<Message> StoredMessage(const Message& message) {
    std::shared_ptr<Message> found;
    bool done = false;
    // The callback writes through pointers to the locals above, so this function must not return
    // before it has run; that is what the wait is for.
    storage_->GetMessage(
        message.GetMessageKey(),
        imbase::BindOnce(
            [](std::shared_ptr<Message>* out, bool* done, const int&,
               const std::string&, std::shared_ptr<Message> message) {
              *out = std::move(message);
              *done = true;
              imnet::test::TestIOLoop::Wake();
            },
            &found, &done));
    EXPECT_TRUE(loop_->RunUntil([&done] { return done; }));
    return found;
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  EventLog log_;
  std::unique_ptr<FakeMessageServices> services_;
  FakeDelegates delegates_;
  // Shared because the checker, the dispatcher and the histories are all given it; the histories
  // take it as a weak pointer.
  std::shared_ptr<MessageStorage> storage_;
  std::shared_ptr<RepeatMessageChecker> checker_;
  std::unique_ptr<MessageDispatcher> dispatcher_;
  std::unique_ptr<DispatchingObserver> observer_;
  // Owned by the histories below, not by the fixture.
  FakeCloudFetcher* c2c_fetcher_ = nullptr;
  FakeCloudFetcher* group_fetcher_ = nullptr;
  std::unique_ptr<C2CHistoryMessage> c2c_;
  std::unique_ptr<GroupHistoryMessage> group_;
  // Set once the login has opened the databases; TearDown closes them only then.
  bool database_open_ = false;
};

// ---- Requests refused at once ----

TEST_F(HistoryMessageTest, RefusedRequestsTouchNeitherStorageNorService) {
  // An empty id is an error with its own text for each kind. A count of 0 is a success with an
  // empty text, unlike the "OK" of pages that were really looked up.
  const struct {
    bool group;
    std::string id;
    uint32_t count;
    int code;
    std::string message;
  } cases[] = {
      {false, "", 5, common::ERR_INVALID_PARAMETERS, "userID empty"},
      {true, "", 5, common::ERR_INVALID_PARAMETERS, "groupID empty"},
      {false, "bob", 0, 0, ""},
      {true, kGroup, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + (c.group ? " group" : " c2c"));
    // Comparing the storage's statement count before and after shows that the refusal came before
    // any database work.
    const size_t statements = storage_->GetStatementCountForTesting();
    std::shared_ptr<Page> page = Start(c.group, Option(c.count), c.id.c_str());
    // Answered before the call returns.
    EXPECT_EQ(page->runs, 1);
    EXPECT_EQ(page->code, c.code);
    EXPECT_EQ(page->message, c.message);
    EXPECT_TRUE(page->messages.empty());
    EXPECT_EQ(storage_->GetStatementCountForTesting(), statements);
    EXPECT_TRUE(Fetcher(c.group)->requests.empty());
  }
  // Without a completion there is no one to answer: nothing is done.
  c2c_->GetHistoryMessageList("bob", Option(5),
                              HistoryMessage::HistoryCallback());
  // Reaching this line also shows that a null completion is not run.
  EXPECT_TRUE(c2c_fetcher_->requests.empty());
}

// ---- Local pages ----

TEST_F(HistoryMessageTest, LocalPagesInBothDirections) {
  // One-to-one by time; group by sequence (times run against it here).
  Messages c2c;
  Messages group;
  // Index k of either vector holds i = k + 1. One-to-one times rise from 110 to 160, while group
  // times fall from 199 to 194 as the sequences rise from 1 to 6. A group page sorted by time
  // would come out reversed.
  for (uint64_t i = 1; i <= 6; ++i) {
    c2c.push_back(C2C(i % 2 == 0, 100 + i * 10, i));
    group.push_back(InGroup(i % 2 == 0, 200 - i, i, 10 + i));
  }
  Store(c2c);
  Store(group);
  // Start at index 3 and go older: the start is random 4, so the page is 3, 2, 1, without the
  // start itself. From index 1 toward newer with a count of 2 the page is 3, 4: the nearest two,
  // oldest first. Without a start, going newer finds nothing.
  const struct {
    bool group;
    int from;  // index of the start message, -1 for none
    bool older;
    uint32_t count;
    std::vector<uint64_t> randoms;
  } cases[] = {
      {false, -1, true, 3, {6, 5, 4}},   {false, 3, true, 10, {3, 2, 1}},
      {false, 1, false, 2, {3, 4}},      {false, 4, false, 10, {6}},
      {false, -1, false, 10, {}},        {true, -1, true, 3, {16, 15, 14}},
      {true, 3, true, 10, {13, 12, 11}}, {true, 1, false, 2, {13, 14}},
      {true, -1, false, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.group ? "group" : "c2c") << " from " << c.from
                 << " older " << c.older << " count " << c.count);
    const Messages& stored = c.group ? group : c2c;
    std::shared_ptr<Page> page =
        Get(c.group, Option(c.count, c.older,
                            c.from < 0 ? nullptr : stored[c.from].get(),
                            /*cloud=*/false));
    EXPECT_EQ(page->code, 0);
    EXPECT_EQ(page->message, "OK");
    EXPECT_EQ(Randoms(page->messages), c.randoms);
  }
  // Every case above turned the cloud off, so neither fetcher may have been asked.
  EXPECT_TRUE(c2c_fetcher_->requests.empty());
  EXPECT_TRUE(group_fetcher_->requests.empty());
}

TEST_F(HistoryMessageTest, CloudIsNotAskedWhileTheNetworkIsDown) {
  Messages stored;
  stored.push_back(C2C(false, 100, 1));
  Store(stored);
  // The service does hold a message, so the empty request list below comes from the missing
  // connection and not from a lack of anything to fetch.
  SetTruth(false, stored);
  services_->connection_available = false;
  std::shared_ptr<Page> page = Get(false, Option(5));
  EXPECT_EQ(Randoms(page->messages), std::vector<uint64_t>({1}));
  EXPECT_TRUE(c2c_fetcher_->requests.empty());

  // Nothing stored and nothing to ask: an empty page without a lookup.
  std::shared_ptr<Page> empty = Get(true, Option(5));
  EXPECT_EQ(empty->code, 0);
  EXPECT_EQ(empty->message, "OK");
  EXPECT_TRUE(empty->messages.empty());
  // The one lookup belongs to bob's page above, which had a message; the empty group page added
  // none.
  EXPECT_EQ(delegates_.conversation_lookups, 1);
  EXPECT_TRUE(group_fetcher_->requests.empty());
}

// ---- Cloud pages ----

TEST_F(HistoryMessageTest, CloudOnlyPagesAreStoredBeforeTheyAreAnswered) {
  // Nothing is stored at first, so whatever the page shows must have come from the service, by way
  // of the dispatcher.
  Messages truth;
  for (uint64_t i = 1; i <= 5; ++i)
    truth.push_back(C2C(i == 3, 100 + i, i));
  SetTruth(false, truth);

  std::shared_ptr<Page> page = Get(false, Option(3));
  EXPECT_EQ(page->code, 0);
  EXPECT_EQ(Randoms(page->messages), std::vector<uint64_t>({5, 4, 3}));
  ASSERT_EQ(observer_->pages, std::vector<size_t>({3}));
  // The dispatcher stored the page, so the caller may act on it at once.
  for (uint64_t random : {5, 4, 3})
    EXPECT_EQ(Rows(random),
              std::vector<std::string>({"2@" + std::to_string(100 + random)}));
  // Message 2 lies beyond the three that were asked for, so it was not fetched and has no row.
  EXPECT_TRUE(Rows(2).empty());

  // Toward newer messages from the oldest: oldest first.
  std::shared_ptr<Page> newer = Get(false, Option(2, false, truth[0].get()));
  EXPECT_EQ(Randoms(newer->messages), std::vector<uint64_t>({2, 3}));
}

TEST_F(HistoryMessageTest, MergedPagesHoldOneCopyOfEachMessage) {
  const struct { bool group; } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group ? "group" : "c2c");
    ResetConversations();
    // Builds message i the same way for both sides, so the stored and the service's copy of it
    // match in every key field. Its random is 20 + i.
    auto make = [&c](uint64_t i) {
      return c.group ? InGroup(i % 2 == 1, 100 + i * 10, i, 20 + i)
                     : C2C(i % 2 == 1, 100 + i * 10, 20 + i);
    };
    // Stored: 1, 2, 3 (marked, to tell the stored copies); the service:
    // 2 to 5.
    Messages stored;
    for (uint64_t i = 1; i <= 3; ++i) {
      stored.push_back(make(i));
      stored.back()->local_custom_number = 7;
    }
    Store(stored);
    Messages truth;
    for (uint64_t i = 2; i <= 5; ++i)
      truth.push_back(make(i));
    SetTruth(c.group, truth);

    // The sides together hold five messages, 1 to 5, with 2 and 3 on both. One copy each and a cut
    // to four leaves 5, 4, 3, 2.
    std::shared_ptr<Page> page = Get(c.group, Option(4));
    EXPECT_EQ(Randoms(page->messages), std::vector<uint64_t>({25, 24, 23, 22}));
    std::vector<int32_t> marks;
    for (const auto& message : page->messages)
      marks.push_back(message->local_custom_number);
    // Messages 5 and 4 came from the service and carry no mark. Messages 3 and 2 were on both
    // sides, and the 7 shows that what was kept locally is still in the page.
    EXPECT_EQ(marks, std::vector<int32_t>({0, 0, 7, 7}));

    // Toward newer messages: both pages are cut to the count together.
    std::shared_ptr<Page> newer =
        Get(c.group, Option(3, false, stored[0].get()));
    EXPECT_EQ(Randoms(newer->messages), std::vector<uint64_t>({22, 23, 24}));
  }
}

// ---- Reconciliation with the stored rows ----

TEST_F(HistoryMessageTest, StoredRowsAreReconciledWithTheServiceCopies) {
  // Each case: the stored row and the service's copy of random 1, between
  // two plain messages both sides hold.
  auto relay = [](std::unique_ptr<Message> message) {
    // Swaps the text for a merged forward and leaves the key fields alone, so the message is the
    // same one with different content.
    message->elements.clear();
    auto element = std::make_unique<RelayElement>();
    element->title = "merged";
    element->message_number = 2;
    message->elements.push_back(std::move(element));
    return message;
  };
  // Makes the local form of a message the service has not confirmed; its stored row then shows "-"
  // for the time.
  auto unsent = [](std::unique_ptr<Message> message) {
    message->server_time = 0;
    return message;
  };
  // In the numbers below, 1 is sending, 2 sent, 4 deleted and 6 revoked. The cases show which side
  // wins: a local deletion beats the service, a revocation on either side stays, a failed send
  // takes the service's result, and a row still sending is left as it is.
  const struct {
    const char* name;
    std::function<std::unique_ptr<Message>()> stored;
    std::function<std::unique_ptr<Message>()> cloud;
    // The page's copy of random 1: its status, or 0 when it is left out.
    int page_status;
    bool page_relay;
    // What Rows(1) must give afterwards. One entry per case means that reconciling changed the row
    // in place of adding a second one.
    std::vector<std::string> rows;
  } cases[] = {
      {"deleted here",
       [] { return C2C(false, 110, 1, MessageStatus::kDeleted); },
       [] { return C2C(false, 110, 1); },
       0,
       false,
       {"4@110"}},
      {"deleted here and revoked by the service",
       [] { return C2C(false, 110, 1, MessageStatus::kDeleted); },
       [] { return C2C(false, 110, 1, MessageStatus::kRevoked); },
       0,
       false,
       {"4@110"}},
      {"revoked by the service",
       [] { return C2C(false, 110, 1); },
       [] { return C2C(false, 110, 1, MessageStatus::kRevoked); },
       6,
       false,
       {"6@110"}},
      {"revoked here",
       [] { return C2C(true, 110, 1, MessageStatus::kRevoked); },
       [] { return C2C(true, 110, 1); },
       6,
       false,
       {"6@110"}},
      {"failed here and sent by the service",
       [&unsent] {
         return unsent(C2C(true, 110, 1, MessageStatus::kSendFailed));
       },
       [] { return C2C(true, 112, 1); },
       2,
       false,
       {"2@112"}},
      {"sending here and sent by the service",
       [&unsent] { return unsent(C2C(true, 110, 1, MessageStatus::kSending)); },
       [] { return C2C(true, 112, 1); },
       1,
       false,
       {"1@-"}},
      {"a merged forward at the service",
       [] { return C2C(false, 110, 1); },
       [&relay] { return relay(C2C(false, 110, 1)); },
       2,
       true,
       {"2@110"}},
  };
  // The login began before these messages: a row sending now is sending.
  common::SystemConfig::GetInstance()->SetLoginTimestamp(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetConversations();
    Messages stored;
    stored.push_back(C2C(false, 100, 2));
    stored.push_back(c.stored());
    stored.push_back(C2C(true, 120, 3));
    Store(stored);
    Messages truth;
    truth.push_back(C2C(false, 100, 2));
    std::unique_ptr<Message> cloud = c.cloud();
    // The service's copy may have the later service time 112, but it keeps the client time 110 of
    // the stored row. With the same sender, sequence and random, the two copies then describe one
    // message.
    cloud->client_time = 110;
    truth.push_back(std::move(cloud));
    truth.push_back(C2C(true, 120, 3));
    SetTruth(false, truth);

    std::shared_ptr<Page> page = Get(false, Option(10));
    ASSERT_EQ(page->code, 0);
    // Newest first: 120, then random 1 at 110 or 112, then 100. Random 1 is thus at index 1
    // whenever it is in the page, which the checks below use.
    std::vector<uint64_t> expected = {3, 1, 2};
    if (c.page_status == 0)
      expected = {3, 2};
    EXPECT_EQ(Randoms(page->messages), expected);
    if (c.page_status != 0) {
      const Message& message = *page->messages[1];
      EXPECT_EQ(static_cast<int>(message.message_status), c.page_status);
      EXPECT_EQ(HasElement(message, ElementType::kRelay), c.page_relay);
      EXPECT_EQ(HasElement(message, ElementType::kText), !c.page_relay);
    }
    EXPECT_EQ(Rows(1), c.rows);
    if (c.page_relay) {
      // The row must have taken over the content too, not just the page; the status and time in
      // Rows would look the same either way.
      std::shared_ptr<Message> row = StoredMessage(*truth[1]);
      ASSERT_TRUE(row);
      EXPECT_TRUE(HasElement(*row, ElementType::kRelay));
    }
    // What was deleted here stays out of later pages, local ones too.
    std::shared_ptr<Page> local = Get(false, Option(10, true, nullptr, false));
    EXPECT_EQ(Randoms(local->messages), expected);
  }
  // The configuration is a single shared instance, so the value is put back for whatever runs
  // next.
  common::SystemConfig::GetInstance()->SetLoginTimestamp(0);
}

TEST_F(HistoryMessageTest, GroupMessageStoredUnderAGuessedSequenceShowsOnce) {
  // The user's message failed here, stored under the sequence it guessed
  // (8); the service kept it as 9, after bob's 8.
  Messages stored;
  stored.push_back(InGroup(false, 100, 7, 7));
  std::unique_ptr<Message> mine =
      InGroup(true, 110, 8, 50, MessageStatus::kSendFailed);
  // The send failed, so the row has no service time, only the client time 110.
  mine->server_time = 0;
  stored.push_back(std::move(mine));
  Store(stored);
  Messages truth;
  truth.push_back(InGroup(false, 100, 7, 7));
  truth.push_back(InGroup(false, 105, 8, 8));
  std::unique_ptr<Message> kept = InGroup(true, 111, 9, 50);
  // The two copies agree on sender, random and client time but not on the sequence, 8 against 9.
  // Matching by sequence alone would show the message twice, or take bob's 8 for it.
  kept->client_time = 110;
  truth.push_back(std::move(kept));
  SetTruth(true, truth);

  std::shared_ptr<Page> page = Get(true, Option(10));
  EXPECT_EQ(Randoms(page->messages), std::vector<uint64_t>({50, 8, 7}));
  EXPECT_EQ(page->messages[0]->sequence, 9u);
  EXPECT_EQ(page->messages[0]->message_status, MessageStatus::kSuccess);
  // The stale row went; the service's copy is the message's row.
  EXPECT_EQ(Rows(50), std::vector<std::string>({"2@111"}));
  std::shared_ptr<Page> local = Get(true, Option(10, true, nullptr, false));
  EXPECT_EQ(Randoms(local->messages), std::vector<uint64_t>({50, 8, 7}));
}

// ---- Fetching what deleted messages left short ----

TEST_F(HistoryMessageTest, ShortCloudPagesAreFetchedOnFromTheFarthestMessage) {
  // 6 messages at the service; 5 and 4 were deleted here.
  Messages truth;
  for (uint64_t i = 1; i <= 6; ++i)
    truth.push_back(C2C(false, 100 + i, i));
  SetTruth(false, truth);
  Messages stored;
  stored.push_back(C2C(false, 105, 5, MessageStatus::kDeleted));
  stored.push_back(C2C(false, 104, 4, MessageStatus::kDeleted));
  Store(stored);

  // The first fetch brings 6, 5 and 4, of which only 6 may be shown, so two are still wanted. The
  // second goes on from 4 and brings 3 and 2.
  std::shared_ptr<Page> page = Get(false, Option(3));
  EXPECT_EQ(Randoms(page->messages), std::vector<uint64_t>({6, 3, 2}));
  ASSERT_EQ(c2c_fetcher_->requests.size(), 2u);
  const MessageListGetOption& second = c2c_fetcher_->requests[1];
  // Asks for what is still missing, 3 - 1 = 2, and not for the full count again.
  EXPECT_EQ(second.count, 2u);
  EXPECT_TRUE(second.to_older_message);
  ASSERT_TRUE(second.from_position);
  // The start is the farthest message fetched, although it was deleted here. Starting from 6, the
  // last one kept, would bring 5 and 4 again.
  EXPECT_EQ(second.from_position->random, 4u);
  // Seeing the service's copy has not brought the deleted row back.
  EXPECT_EQ(Rows(5), std::vector<std::string>({"4@105"}));
}

// A message the service holds whose sender or receiver cannot be named
// (the fetch answers it with that user id empty) is neither stored nor
// answered, and the page goes on past it.
TEST_F(HistoryMessageTest, UnnamedCloudMessagesAreNeitherStoredNorAnswered) {
  const struct {
    const char* name;
    bool group;
    bool sent;
    // Whether the receiver, not the sender, of random 3 is unnamed.
    bool receiver;
  } cases[] = {
      {"one-to-one sender", false, false, false},
      {"one-to-one receiver", false, true, true},
      {"group sender", true, false, false},
  };
  // The first fetch brings 5, 4 and 3. Message 3 has a name missing and is dropped, so one more is
  // fetched from beyond it, which is 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetConversations();
    Messages truth;
    for (uint64_t i = 1; i <= 5; ++i) {
      truth.push_back(c.group ? InGroup(c.sent, 100 + i, i, i)
                              : C2C(c.sent, 100 + i, i));
    }
    // The farthest message of the first page.
    (c.receiver ? truth[2]->receiver_user_id : truth[2]->sender_user_id)
        .clear();
    SetTruth(c.group, truth);

    std::shared_ptr<Page> page = Get(c.group, Option(3));
    EXPECT_EQ(page->code, 0);
    EXPECT_EQ(Randoms(page->messages), std::vector<uint64_t>({5, 4, 2}));
    // The observer saw two messages and then one: the unnamed message was taken out before the
    // page was handed over.
    EXPECT_EQ(observer_->pages, std::vector<size_t>({2, 1}));
    EXPECT_TRUE(Rows(3).empty());
    // The next fetch starts from the farthest message the service gave,
    // kept or not.
    const std::vector<MessageListGetOption>& requests =
        Fetcher(c.group)->requests;
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(requests[1].from_position);
    EXPECT_EQ(requests[1].from_position->random, 3u);
    EXPECT_EQ(requests[1].count, 1u);
  }

  // A page of which nothing can be named hands nothing on; the fetch goes
  // on past it.
  ResetConversations();
  Messages truth;
  truth.push_back(C2C(false, 100, 9));
  for (uint64_t i = 1; i <= 4; ++i) {
    truth.push_back(C2C(false, 100 + i, i));
    truth.back()->sender_user_id.clear();
  }
  SetTruth(false, truth);
  // With a count of 2 the service gives 4, 3 and then 2, 1, all unnamed, and only the third fetch
  // reaches 9. The single entry in |pages| shows that the first two pages were not handed on, not
  // even as empty ones.
  std::shared_ptr<Page> page = Get(false, Option(2));
  EXPECT_EQ(page->code, 0);
  EXPECT_EQ(Randoms(page->messages), std::vector<uint64_t>({9}));
  EXPECT_EQ(observer_->pages, std::vector<size_t>({1}));
  for (uint64_t random : {1, 2, 3, 4})
    EXPECT_TRUE(Rows(random).empty()) << random;
}

TEST_F(HistoryMessageTest, AtMostFourCloudFetchesPerRequest) {
  // Every message the service holds was deleted here.
  Messages truth;
  Messages stored;
  // Thirty messages are far more than the allowed fetches of three can pass, so it is the limit
  // that ends the request and not the end of the conversation.
  for (uint64_t i = 1; i <= 30; ++i) {
    truth.push_back(C2C(false, 100 + i, i));
    stored.push_back(C2C(false, 100 + i, i, MessageStatus::kDeleted));
  }
  SetTruth(false, truth);
  Store(stored);

  std::shared_ptr<Page> page = Get(false, Option(3));
  // Reaching the limit is a success with a short page, here an empty one, and not an error.
  EXPECT_EQ(page->code, 0);
  EXPECT_EQ(page->message, "OK");
  EXPECT_TRUE(page->messages.empty());
  ASSERT_EQ(c2c_fetcher_->requests.size(), HistoryMessage::kMaxCloudFetches);
  // Each fetch goes on from where the one before ended.
  for (size_t i = 1; i < c2c_fetcher_->requests.size(); ++i) {
    ASSERT_TRUE(c2c_fetcher_->requests[i].from_position);
    // The first fetch ends at 28, the third message from 30 down, so fetch 1 starts from 30 - 3 +
    // 1 = 28, fetch 2 from 25 and fetch 3 from 22. The count stays 3 because no message was kept.
    EXPECT_EQ(c2c_fetcher_->requests[i].from_position->random, 30 - 3 * i + 1);
    EXPECT_EQ(c2c_fetcher_->requests[i].count, 3u);
  }
}

// ---- Failures ----

TEST_F(HistoryMessageTest, CloudFailuresAreTheAnswerExceptNotAMember) {
  Messages c2c;
  c2c.push_back(C2C(false, 100, 1));
  Messages group;
  group.push_back(InGroup(false, 100, 1, 1));
  Store(c2c);
  Store(group);
  // Both conversations have a stored message. For the first two cases it is held back and the
  // failure is the whole answer; for a user who is not a member, the stored message is answered
  // with "OK", as if the cloud had not been asked.
  const struct {
    bool group;
    int code;
    std::string message;
    int answer;
    std::string answer_message;
    std::vector<uint64_t> randoms;
  } cases[] = {
      {false,
       common::ERR_GET_TINY_ID_FAILED,
       "get tinyid by userid failed",
       common::ERR_GET_TINY_ID_FAILED,
       "get tinyid by userid failed",
       {}},
      {true, 10010, "group not found", 10010, "group not found", {}},
      {true,
       kServerNotGroupMember,
       "not a member",
       0,
       "OK",
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FakeCloudFetcher::Reply reply;
    reply.code = c.code;
    reply.message = c.message;
    // Each case queues one failure and its request uses it up, so the cases do not affect each
    // other.
    Fetcher(c.group)->replies.push_back(std::move(reply));
    std::shared_ptr<Page> page = Get(c.group, Option(5));
    EXPECT_EQ(page->code, c.answer);
    EXPECT_EQ(page->message, c.answer_message);
    EXPECT_EQ(Randoms(page->messages), c.randoms);
  }
}

TEST_F(HistoryMessageTest, MissingCollaboratorsAnswer7012) {
  Messages stored;
  stored.push_back(C2C(false, 100, 1));
  Store(stored);

  // The lookup's own code is not passed on: a database failure here reaches the caller as an
  // internal error with a fixed text.
  delegates_.conversation_failure = common::ERR_DATABASE_FAILED;
  std::shared_ptr<Page> page = Get(false, Option(5));
  EXPECT_EQ(page->code, common::ERR_INTERNAL_ERROR);
  EXPECT_EQ(page->message, "get conversation info failed");
  delegates_.conversation_failure.reset();

  // A missing delegate gives the same code as a failed lookup; only the text tells the two apart.
  c2c_->SetConversationDelegate(nullptr);
  page = Get(false, Option(5));
  EXPECT_EQ(page->code, common::ERR_INTERNAL_ERROR);
  EXPECT_EQ(page->message, "invalid conversation_delegate_");
  c2c_->SetConversationDelegate(&delegates_);

  // Without profiles the page still comes.
  c2c_->SetRelationshipDelegate(nullptr);
  // The cloud is turned off so that the page depends on the stored row alone.
  page = Get(false, Option(5, true, nullptr, false));
  EXPECT_EQ(page->code, 0);
  EXPECT_EQ(Randoms(page->messages), std::vector<uint64_t>({1}));

  // An empty weak pointer stands for a storage that is already gone. The request still gets its
  // answer, with an error and no messages.
  c2c_->SetMessageStorage(std::weak_ptr<MessageStorage>());
  page = Get(false, Option(5));
  EXPECT_EQ(page->code, common::ERR_INTERNAL_ERROR);
  EXPECT_EQ(page->message, "invalid message_storage_");
  EXPECT_TRUE(page->messages.empty());
}

// ---- Read flags and profiles ----

TEST_F(HistoryMessageTest, ReadFlagsComeFromTheConversationRecord) {
  Conversation* bob = delegates_.StoreConversation(ConversationType::kC2C, "bob");
  // Both marks include their own time: 110 counts as read here and 111 does not, 115 counts as
  // read by bob and 116 does not. The group's mark works the same way on sequences, with 5 read
  // and 6 not.
  bob->c2c_read_timestamp = 110;
  bob->c2c_receipt_timestamp = 115;
  delegates_.StoreConversation(ConversationType::kGroup, kGroup)
      ->group_read_sequence = 5;
  Messages stored;
  stored.push_back(C2C(false, 110, 1));  // read here
  stored.push_back(C2C(false, 111, 2));  // not read here
  stored.push_back(C2C(true, 115, 3));   // read by bob
  stored.push_back(C2C(true, 116, 4));   // not read by bob
  stored.push_back(InGroup(false, 100, 5, 5));
  stored.push_back(InGroup(false, 101, 6, 6));
  stored.push_back(InGroup(true, 102, 7, 7));
  Store(stored);
  std::vector<std::pair<bool, bool>> c2c;
  std::shared_ptr<Page> page = Get(false, Option(10, true, nullptr, false));
  for (const auto& m : page->messages)
    c2c.emplace_back(m->is_self_read, m->is_peer_read);
  // The page runs from random 4 down to 1, each pair being read here and read by the peer. The
  // user's own messages count as read here, and bob's as read by the peer, so the marks decide
  // only the other half of each pair.
  EXPECT_EQ(c2c,
            (std::vector<std::pair<bool, bool>>{
                {true, false}, {true, true}, {false, true}, {true, true}}));
  std::vector<bool> group;
  page = Get(true, Option(10, true, nullptr, false));
  for (const auto& m : page->messages)
    group.push_back(m->is_self_read);
  // In page order 7, 6, 5: the user's own message counts as read although it lies past the mark at
  // 5.
  EXPECT_EQ(group, std::vector<bool>({true, false, true}));
}

TEST_F(HistoryMessageTest, SendersNamesAndFacesAreFilledIn) {
  BriefUserInfo bob;
  bob.user_id = "bob";
  bob.nick_name = "Bob";
  bob.face_url = "https://faces/bob";
  // Only bob has a profile. The user's own message in the same page shows that a sender without
  // one keeps an empty name and the page is still answered.
  delegates_.profiles["bob"] = bob;
  Messages truth;
  truth.push_back(C2C(false, 100, 1));
  truth.push_back(C2C(true, 101, 2));
  SetTruth(false, truth);
  std::shared_ptr<Page> page = Get(false, Option(5));
  // An assertion, since the checks below index into the page.
  ASSERT_EQ(Randoms(page->messages), std::vector<uint64_t>({2, 1}));
  EXPECT_EQ(page->messages[0]->sender_user_info.nick_name, "");
  EXPECT_EQ(page->messages[1]->sender_user_info.nick_name, "Bob");
  EXPECT_EQ(page->messages[1]->sender_user_info.face_url, "https://faces/bob");
}

// ---- Ends of a conversation, and paging through it ----

TEST_F(HistoryMessageTest, PagesBeyondTheFirstAndTheLastMessageAreEmpty) {
  for (bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "c2c");
    ResetConversations();
    Messages messages;
    for (uint64_t i = 1; i <= 3; ++i) {
      messages.push_back(group ? InGroup(false, 100 + i, i, i)
                               : C2C(false, 100 + i, i));
    }
    Store(messages);
    // Both sides hold the same three messages, so the empty pages hold for the storage and the
    // service together.
    SetTruth(group, messages);
    std::shared_ptr<Page> before_first =
        Get(group, Option(5, true, messages.front().get()));
    EXPECT_EQ(before_first->code, 0);
    EXPECT_EQ(before_first->message, "OK");
    EXPECT_TRUE(before_first->messages.empty());
    std::shared_ptr<Page> after_last =
        Get(group, Option(5, false, messages.back().get()));
    EXPECT_EQ(after_last->code, 0);
    EXPECT_TRUE(after_last->messages.empty());
    // The first and the last message themselves, from their neighbours.
    EXPECT_EQ(Randoms(Get(group, Option(5, true, messages[1].get()))->messages),
              std::vector<uint64_t>({1}));
    EXPECT_EQ(
        Randoms(Get(group, Option(5, false, messages[1].get()))->messages),
        std::vector<uint64_t>({3}));
  }
}

TEST_F(HistoryMessageTest, PagingVisitsEveryMessageOnceInPageOrder) {
  // In the group, times run against the sequences: a page is still in
  // sequence order, the order the next page goes on from.
  for (bool group : {false, true}) {
    for (bool older : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << (group ? "group" : "c2c") << " older " << older);
      ResetConversations();
      Messages stored;
      Messages truth;
      for (uint64_t i = 1; i <= 9; ++i) {
        // The group times jump about: (i * 3) % 7 gives 3, 6, 2 for i = 1, 2, 3, so the times are
        // 197, 194, 198. Messages 1 and 8 even share 197. Paging by time would skip or repeat
        // messages.
        std::unique_ptr<Message> m =
            group ? InGroup(i % 3 == 0, 200 - i * 3 % 7, i, i)
                  : C2C(i % 3 == 0, 100 + i, i);
        // Only the even messages are stored, so a page of two has to be put together from both
        // sides.
        if (i % 2 == 0)
          stored.push_back(m->Clone());
        truth.push_back(std::move(m));
      }
      Store(stored);
      SetTruth(group, truth);
      std::vector<uint64_t> seen;
      std::unique_ptr<MessageKey> from;
      if (!older) {
        // From before the first message.
        Message start;
        start.message_type = group ? MessageType::kGroup : MessageType::kC2C;
        from = std::make_unique<MessageKey>(start.GetMessageKey());
      }
      // Nine messages at two a page take five pages, and an empty sixth ends the loop. The bound
      // keeps a position that fails to move on from looping for ever.
      for (int pages = 0; pages < 10; ++pages) {
        MessageListGetOption option = Option(2, older);
        if (from)
          option.from_position = std::make_unique<MessageKey>(*from);
        std::shared_ptr<Page> page = Get(group, option);
        ASSERT_EQ(page->code, 0);
        if (page->messages.empty())
          break;
        for (const auto& m : page->messages)
          seen.push_back(m->random);
        // The last message is the farthest one in both directions, as older pages run newest first
        // and newer pages oldest first. The next page therefore goes on from there.
        from = std::make_unique<MessageKey>(
            page->messages.back()->GetMessageKey());
      }
      std::vector<uint64_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9};
      if (older)
        std::reverse(expected.begin(), expected.end());
      // A message left out or repeated at the seam between two pages shows up here as a gap or a
      // double.
      EXPECT_EQ(seen, expected);
    }
  }
}

// ---- Every request answers once ----

TEST_F(HistoryMessageTest, UninitAnswersWaitingRequestsOnce) {
  c2c_fetcher_->hold = true;
  std::shared_ptr<Page> page = Start(false, Option(5));
  // Waits until the request has got as far as the cloud, so the shutdown below meets it in the
  // middle of a fetch.
  ASSERT_TRUE(
      loop_->RunUntil([this] { return !c2c_fetcher_->requests.empty(); }));
  c2c_->Uninit();
  // Checked without running the loop: Uninit gives the answer before it returns.
  EXPECT_EQ(page->runs, 1);
  EXPECT_EQ(page->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(c2c_fetcher_->uninits, 1);
  // The fetch's late answer changes nothing.
  std::move(c2c_fetcher_->held.front()).Run(0, "", MessageList());
  loop_->RunUntilIdle();
  EXPECT_EQ(page->runs, 1);

  // A fetch dropped without an answer: the request still answers.
  c2c_->Init();
  std::shared_ptr<Page> dropped = Start(false, Option(5));
  // The completion run above was moved from but still has its place in the vector, so the new one
  // makes the size 2.
  ASSERT_TRUE(
      loop_->RunUntil([this] { return c2c_fetcher_->held.size() == 2; }));
  // Destroys the completions without running them. The waiting request must notice this and answer
  // by itself, or its caller would wait for ever.
  c2c_fetcher_->held.clear();
  ASSERT_TRUE(loop_->RunUntil([dropped] { return dropped->runs > 0; }));
  EXPECT_EQ(dropped->code, common::ERR_PENDING_REQUEST_ABORTED);

  // The component's end answers too.
  std::shared_ptr<Page> ended = Start(false, Option(5));
  ASSERT_TRUE(
      loop_->RunUntil([this] { return c2c_fetcher_->held.size() == 1; }));
  // Destroyed without Uninit, and the answer is there as soon as reset returns. This also destroys
  // the fetcher, so |c2c_fetcher_| must not be used from here on.
  c2c_.reset();
  EXPECT_EQ(ended->runs, 1);
  EXPECT_EQ(ended->code, common::ERR_PENDING_REQUEST_ABORTED);
}

}  // namespace
}  // namespace test
}  // namespace message
}  // namespace im
