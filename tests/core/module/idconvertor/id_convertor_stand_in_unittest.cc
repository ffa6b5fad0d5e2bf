// IDConvertor end to end: the process-wide long connection to the stand-in
// service on loopback, a user logged in through its ticket exchange, the
// user's database on disk and the service's user directory.

#include "core/module/idconvertor/id_convertor.h"

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/notification_center.h"
#include "core/include/im_message_element.h"
#include "core/module/utility/module_util.h"
#include "gtest/gtest.h"
#include "tests/core/common/database/test_values.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/module_test_support.h"
#include "tests/service/id_service.h"

namespace im {
namespace {

using common::test::L;
using common::test::U64;
using jov_stand_in::IdService;
using jov_stand_in::kTinyIdToUserIdCommand;
using jov_stand_in::kUserIdToTinyIdCommand;
using jov_stand_in::ScriptedAnswer;
using test::LoopDatabase;

template <typename Key, typename Mapped>
struct Conversion {
  int runs = 0;
  std::map<Key, Mapped> ids;
};
using ToUserID = Conversion<uint64_t, std::string>;
using ToTinyID = Conversion<std::string, uint64_t>;

// Counts kNotifyIDServiceAnswersAgain while it lives.
class ReturnCounter {
 public:
  ReturnCounter() {
    common::NotificationCenter::GetInstance()->AddObserver(
        common::kNotifyIDServiceAnswersAgain, this,
        imbase::BindRepeating(
            [](int* count) {
              ++*count;
              imnet::test::TestIOLoop::Wake();
            },
            &count_));
  }
  ~ReturnCounter() {
    common::NotificationCenter::GetInstance()->RemoveObserver(
        common::kNotifyIDServiceAnswersAgain, this);
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

class IDConvertorStandInTest : public test::StandInModuleTest {
 protected:
  // The convertor is process-wide: its memory must not serve the next test,
  // whose database starts empty.
  void TearDown() override {
    storage()->ClearMemoryForTesting();
    StandInModuleTest::TearDown();
  }

  static IDConvertor* convertor() { return IDConvertor::GetInstance(); }
  static IDStorage* storage() { return convertor()->GetStorageForTesting(); }

  std::shared_ptr<ToUserID> StartToUserID(const std::set<uint64_t>& ids) {
    auto conversion = std::make_shared<ToUserID>();
    convertor()->GetUserIDByTinyID(
        ids, imbase::BindOnce(
                 [](std::shared_ptr<ToUserID> conversion,
                    const std::map<uint64_t, std::string>& ids) {
                   ++conversion->runs;
                   conversion->ids = ids;
                   imnet::test::TestIOLoop::Wake();
                 },
                 conversion));
    return conversion;
  }
  std::shared_ptr<ToTinyID> StartToTinyID(const std::set<std::string>& ids) {
    auto conversion = std::make_shared<ToTinyID>();
    convertor()->GetTinyIDByUserID(
        ids, imbase::BindOnce(
                 [](std::shared_ptr<ToTinyID> conversion,
                    const std::map<std::string, uint64_t>& ids) {
                   ++conversion->runs;
                   conversion->ids = ids;
                   imnet::test::TestIOLoop::Wake();
                 },
                 conversion));
    return conversion;
  }

  template <typename T>
  void Wait(const std::shared_ptr<T>& conversion) {
    ASSERT_TRUE(loop_->RunUntil([conversion] { return conversion->runs; }));
    EXPECT_EQ(conversion->runs, 1);
  }

  std::map<uint64_t, std::string> ToUserIDs(const std::set<uint64_t>& ids) {
    auto conversion = StartToUserID(ids);
    Wait(conversion);
    return conversion->ids;
  }
  std::map<std::string, uint64_t> ToTinyIDs(const std::set<std::string>& ids) {
    auto conversion = StartToTinyID(ids);
    Wait(conversion);
    return conversion->ids;
  }

  std::vector<IdService::Lookup> Lookups() const { return ids_->lookups(); }

  // The service drops the first request of each of |commands|, which then
  // waits for its time-out, the next connection or a change of ticket.
  // Counts the requests dropped.
  std::shared_ptr<std::atomic<int>> DropFirst(std::set<std::string> commands) {
    struct Drops {
      std::mutex mutex;
      std::set<std::string> commands;
    };
    auto drops = std::make_shared<Drops>();
    drops->commands = std::move(commands);
    auto dropped = std::make_shared<std::atomic<int>>(0);
    service_->SetRequestHook(
        [drops, dropped](const jov_stand_in::Request& request) {
          jov_stand_in::Action action;
          std::lock_guard<std::mutex> lock(drops->mutex);
          if (drops->commands.erase(request.command)) {
            action.kind = jov_stand_in::Action::kDrop;
            ++*dropped;
            imnet::test::TestIOLoop::Wake();
          }
          return action;
        });
    return dropped;
  }
  void WaitDropped(const std::shared_ptr<std::atomic<int>>& dropped,
                   int count) {
    ASSERT_TRUE(
        loop_->RunUntil([dropped, count] { return dropped->load() >= count; }));
  }

  // Logs the user out as the login module does: the ticket is dropped, and
  // the requests in flight are interrupted.
  void LogOut() {
    common::SystemConfig::GetInstance()->ClearLoginUserTicket();
    common::LongConnection::GetInstance()->NotifyTicketChange();
  }

  uint64_t Tiny(const std::string& user_id) {
    return login_->TinyIdOf(user_id);
  }
};

TEST_F(IDConvertorStandInTest, MemoryThenTableThenOneRequestForTheRest) {
  const uint64_t alice = Tiny("alice");
  const uint64_t bob = Tiny("bob");
  const uint64_t carol = Tiny("carol");
  const uint64_t stranger = alice + 1000;
  LogIn("me");
  storage()->Insert({{alice, "alice"}});
  ASSERT_EQ(LoopDatabase::Execute(
                "insert into idcache (user_id, tiny_id) values (?, ?);",
                L("bob", U64(bob))),
            0);

  EXPECT_EQ(ToUserIDs({alice, bob, carol, stranger}),
            (std::map<uint64_t, std::string>{
                {alice, "alice"}, {bob, "bob"}, {carol, "carol"}}));
  std::vector<IdService::Lookup> lookups = Lookups();
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].command, kTinyIdToUserIdCommand);
  EXPECT_EQ(lookups[0].user_id, "me");
  EXPECT_EQ(lookups[0].sdk_app_id, kAppId);
  EXPECT_EQ(lookups[0].tiny_ids, (std::vector<uint64_t>{carol, stranger}));

  // What the service answered is cached: memory now answers inside the call.
  auto again = StartToUserID({alice, bob, carol});
  EXPECT_EQ(again->runs, 1);
  EXPECT_EQ(again->ids.size(), 3u);
  EXPECT_EQ(storage()->GetMemoryUserIDForTesting(carol), "carol");
  EXPECT_EQ(Lookups().size(), 1u);

  // The other direction, the same way.
  const uint64_t erin = Tiny("erin");
  const uint64_t frank = Tiny("frank");
  ASSERT_EQ(LoopDatabase::Execute(
                "insert into idcache (user_id, tiny_id) values (?, ?);",
                L("erin", U64(erin))),
            0);
  EXPECT_EQ(ToTinyIDs({"frank", "alice", "erin", "ghost"}),
            (std::map<std::string, uint64_t>{
                {"alice", alice}, {"erin", erin}, {"frank", frank}}));
  lookups = Lookups();
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[1].command, kUserIdToTinyIdCommand);
  EXPECT_EQ(lookups[1].sdk_app_id, kAppId);
  EXPECT_EQ(lookups[1].user_ids, (std::vector<std::string>{"frank", "ghost"}));
  EXPECT_EQ(storage()->GetMemoryTinyIDForTesting("frank"), frank);
  EXPECT_EQ(storage()->GetMemoryTinyIDForTesting("ghost"), 0u);
}

TEST_F(IDConvertorStandInTest, InvalidIdsAnswerAtOnceWithoutARequest) {
  LogIn("me");
  common::test::LogCollector log;
  auto none = StartToUserID({0, 1, 9999});
  EXPECT_EQ(none->runs, 1);
  EXPECT_TRUE(none->ids.empty());
  EXPECT_TRUE(log.Has("no valid tinyid"));
  auto empty = StartToTinyID({""});
  EXPECT_EQ(empty->runs, 1);
  EXPECT_TRUE(empty->ids.empty());
  EXPECT_TRUE(log.Has("no valid userid"));
  EXPECT_EQ(log.LevelOf("no valid"), LogLevel::kWarn);
  // Nothing asked (an empty list) is normal, not worth a warning.
  common::test::LogCollector quiet;
  EXPECT_EQ(StartToUserID({})->runs, 1);
  EXPECT_EQ(StartToTinyID({})->runs, 1);
  EXPECT_EQ(quiet.LevelOf("no valid"), LogLevel::kInfo);
  EXPECT_TRUE(Lookups().empty());

  // 10000 is the smallest valid tiny id; invalid ones beside it are dropped.
  EXPECT_TRUE(ToUserIDs({9999, 10000}).empty());
  ASSERT_EQ(Lookups().size(), 1u);
  EXPECT_EQ(Lookups()[0].tiny_ids, std::vector<uint64_t>{10000});
}

// Of the pairs an answer holds, only those for ids the request named, with
// both sides valid, are taken and cached.
TEST_F(IDConvertorStandInTest, PartialAnswersAndPairsNobodyAskedFor) {
  const uint64_t alice = Tiny("alice");
  const uint64_t bob = Tiny("bob");
  const uint64_t carol = Tiny("carol");
  const uint64_t mallory = Tiny("mallory");
  LogIn("me");
  common::test::LogCollector log;
  ids_->SetExtraPairs({{"mallory", mallory},
                       {"bob", alice + 5000},
                       {"zero", 42},
                       {"", alice + 5001}});

  EXPECT_EQ(ToUserIDs({alice, bob, carol, alice + 100, alice + 101}),
            (std::map<uint64_t, std::string>{
                {alice, "alice"}, {bob, "bob"}, {carol, "carol"}}));
  EXPECT_TRUE(log.Has("unrequested userid:mallory or tinyid:"));
  EXPECT_TRUE(log.Has("wrong userid:zero or tinyid:42"));
  EXPECT_EQ(storage()->GetMemoryTinyIDForTesting("mallory"), 0u);
  EXPECT_EQ(storage()->GetMemoryTinyIDForTesting("bob"), bob);
  // Nothing is asked again: an id the service did not resolve stays absent.
  EXPECT_EQ(Lookups().size(), 1u);

  EXPECT_EQ(ToTinyIDs({"dave", "erin"}).size(), 0u);
  EXPECT_EQ(ToTinyIDs({"mallory"}),
            (std::map<std::string, uint64_t>{{"mallory", mallory}}));
  // Nothing unasked reached the table either.
  const imbase::Value rows =
      LoopDatabase::Select("select user_id from idcache;");
  std::set<std::string> stored;
  for (const imbase::Value& row : rows.GetList())
    stored.insert(*row.FindStringKey("user_id"));
  EXPECT_EQ(stored,
            (std::set<std::string>{"alice", "bob", "carol", "mallory"}));
}

TEST_F(IDConvertorStandInTest, AFailedRequestDeliversWhatTheCacheKnew) {
  const uint64_t alice = Tiny("alice");
  LogIn("me");
  storage()->Insert({{alice, "alice"}});
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string log;
  } cases[] = {
      {"result code",
       {ScriptedAnswer::kResultHead, 70, "busy"},
       "error code:70|error message:busy"},
      {"transport code",
       {ScriptedAnswer::kTransport, 9520, "timeout"},
       "error code:9520|error message:timeout"},
      {"empty body",
       {ScriptedAnswer::kRawBody, 0, "", ""},
       "response null id list"},
      {"not a message",
       {ScriptedAnswer::kRawBody, 0, "", "\xFF"},
       "error code:6001|error message:decode pb failed"},
  };
  int request = 0;
  for (const Case& c : cases) {
    common::test::LogCollector log;
    const std::string user = "user" + std::to_string(++request);
    const uint64_t tiny = Tiny(user);
    ids_->Script(kTinyIdToUserIdCommand, c.answer);
    EXPECT_EQ(ToUserIDs({alice, tiny}),
              (std::map<uint64_t, std::string>{{alice, "alice"}}))
        << c.name;
    EXPECT_TRUE(log.Has(c.log)) << c.name << log.All();
    EXPECT_EQ(storage()->GetMemoryUserIDForTesting(tiny), "") << c.name;
    // Nothing is retried; the next conversion asks again.
    EXPECT_EQ(Lookups().size(), static_cast<size_t>(request)) << c.name;
  }
  EXPECT_EQ(ToUserIDs({Tiny("user1")}).size(), 1u);
}

// Only a successful answer tells which ids the service does not know, and
// counts as the service answering; a request that fails, in any way, tells
// nothing of the ids it asked for. Ids known already ask nothing.
TEST_F(IDConvertorStandInTest, OnlyASuccessfulAnswerNamesTheUnknown) {
  const uint64_t alice = Tiny("alice");
  const uint64_t bob = Tiny("bob");
  const uint64_t stranger = alice + 1000;
  LogIn("me");
  storage()->Insert({{alice, "alice"}});
  struct Case {
    const char* name;
    std::optional<ScriptedAnswer> answer;
    std::map<uint64_t, std::string> ids;
    std::set<uint64_t> unknown;
  } cases[] = {
      {"result code",
       ScriptedAnswer{ScriptedAnswer::kResultHead, 70, "busy"},
       {{alice, "alice"}},
       {}},
      {"transport code",
       ScriptedAnswer{ScriptedAnswer::kTransport, 9520, "timeout"},
       {{alice, "alice"}},
       {}},
      {"empty body",
       ScriptedAnswer{ScriptedAnswer::kRawBody, 0, "", ""},
       {{alice, "alice"}},
       {}},
      {"answered", std::nullopt, {{alice, "alice"}, {bob, "bob"}}, {stranger}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer)
      ids_->Script(kTinyIdToUserIdCommand, *c.answer);
    const uint64_t answered = convertor()->GetNewestAnsweredRequestForTesting();
    struct Answer {
      int runs = 0;
      std::map<uint64_t, std::string> ids;
      std::set<uint64_t> unknown;
    };
    auto answer = std::make_shared<Answer>();
    convertor()->GetUserIDByTinyIDReportingUnknown(
        {alice, bob, stranger},
        imbase::BindOnce(
            [](std::shared_ptr<Answer> answer,
               const std::map<uint64_t, std::string>& ids,
               const std::set<uint64_t>& unknown) {
              ++answer->runs;
              answer->ids = ids;
              answer->unknown = unknown;
              imnet::test::TestIOLoop::Wake();
            },
            answer));
    ASSERT_TRUE(loop_->RunUntil([answer] { return answer->runs; }));
    EXPECT_EQ(answer->ids, c.ids);
    EXPECT_EQ(answer->unknown, c.unknown);
    EXPECT_EQ(convertor()->GetNewestAnsweredRequestForTesting() > answered,
              !c.answer.has_value());
  }
  const uint64_t answered = convertor()->GetNewestAnsweredRequestForTesting();
  EXPECT_EQ(ToUserIDs({alice, bob}).size(), 2u);
  EXPECT_EQ(convertor()->GetNewestAnsweredRequestForTesting(), answered);

  // The same through the conversion of messages.
  auto message = std::make_shared<Message>();
  message->sender_tiny_id = stranger + 1;
  message->receiver_tiny_id = alice;
  auto converted = std::make_shared<std::set<uint64_t>>();
  bool done = false;
  ConvertMessageHeadTinyIDToUserID(
      {message}, imbase::BindOnce(
                     [](std::shared_ptr<std::set<uint64_t>> converted,
                        bool* done, MessageList, std::set<uint64_t> unknown) {
                       *converted = std::move(unknown);
                       *done = true;
                       imnet::test::TestIOLoop::Wake();
                     },
                     converted, &done));
  ASSERT_TRUE(loop_->RunUntil([&done] { return done; }));
  EXPECT_EQ(*converted, std::set<uint64_t>{stranger + 1});
  EXPECT_EQ(message->receiver_user_id, "alice");
  EXPECT_TRUE(message->sender_user_id.empty());
}

// Many misses go out in requests of at most kMaxIDsPerRequest ids, one after
// another; a failure ends the conversion with what was resolved.
TEST_F(IDConvertorStandInTest, ManyMissesGoOutInBoundedRequests) {
  std::set<std::string> users;
  for (int i = 0; i < 250; ++i) {
    const std::string user = "u" + std::to_string(1000 + i);
    users.insert(user);
    Tiny(user);
  }
  LogIn("me");
  const std::map<std::string, uint64_t> resolved = ToTinyIDs(users);
  EXPECT_EQ(resolved.size(), 250u);
  std::vector<IdService::Lookup> lookups = Lookups();
  ASSERT_EQ(lookups.size(), 3u);
  EXPECT_EQ(lookups[0].user_ids.size(), 100u);
  EXPECT_EQ(lookups[1].user_ids.size(), 100u);
  EXPECT_EQ(lookups[2].user_ids.size(), 50u);
  EXPECT_EQ(lookups[0].user_ids.front(), "u1000");
  EXPECT_EQ(lookups[1].user_ids.front(), "u1100");
  EXPECT_EQ(lookups[2].user_ids.back(), "u1249");

  std::set<uint64_t> tiny_ids;
  for (int i = 0; i < 250; ++i)
    tiny_ids.insert(Tiny("v" + std::to_string(i)));
  ids_->Script(kTinyIdToUserIdCommand,
               {ScriptedAnswer::kTransport, 9520, "timeout"});
  EXPECT_TRUE(ToUserIDs(tiny_ids).empty());
  EXPECT_EQ(Lookups().size(), 4u);
}

TEST_F(IDConvertorStandInTest, ConcurrentConversionsAreIndependent) {
  const uint64_t alice = Tiny("alice");
  LogIn("me");
  auto first = StartToUserID({alice});
  auto second = StartToUserID({alice});
  Wait(first);
  Wait(second);
  EXPECT_EQ(first->ids, (std::map<uint64_t, std::string>{{alice, "alice"}}));
  EXPECT_EQ(second->ids, first->ids);
  EXPECT_EQ(Lookups().size(), 2u);
}

TEST_F(IDConvertorStandInTest, NothingIsAskedWithoutALogin) {
  const uint64_t alice = Tiny("alice");
  common::test::LogCollector log;
  storage()->Insert({{alice, "alice"}});
  auto conversion = StartToUserID({alice, Tiny("bob")});
  EXPECT_EQ(conversion->runs, 1);
  EXPECT_EQ(conversion->ids,
            (std::map<uint64_t, std::string>{{alice, "alice"}}));
  EXPECT_TRUE(log.Has("not login"));
  EXPECT_TRUE(Lookups().empty());
}

// While the network is reported disconnected nothing is asked; while the
// connection is merely connecting, the request goes out.
TEST_F(IDConvertorStandInTest, NothingIsAskedWhileDisconnected) {
  const uint64_t alice = Tiny("alice");
  const uint64_t bob = Tiny("bob");
  // Without a database, conversions finish inside the call.
  LogIn("me", false);
  storage()->Insert({{alice, "alice"}});

  UsePrivateList({Loopback(dead_port_)});
  for (uint64_t id : service_->ConnectionIds())
    service_->CloseConnection(id);
  ASSERT_TRUE(loop_->RunUntil([this] { return bridge_.failed > 0; }));
  ASSERT_FALSE(common::LongConnection::GetInstance()->IsAvailable());
  auto offline = StartToUserID({alice, bob});
  EXPECT_EQ(offline->runs, 1);
  EXPECT_EQ(offline->ids, (std::map<uint64_t, std::string>{{alice, "alice"}}));
  EXPECT_TRUE(Lookups().empty());
  // Bob could not be asked about.
  EXPECT_TRUE(convertor()->IsServiceUnavailable());

  std::shared_ptr<ToUserID> connecting;
  bridge_.on_connecting = [&] {
    if (!connecting)
      connecting = StartToUserID({alice, bob});
  };
  UsePrivateList({Loopback(service_->port())});
  common::LongConnection::GetInstance()->NotifySystemNetworkChange(
      NetworkStatus::kConnected);
  ASSERT_TRUE(loop_->RunUntil([&] { return connecting && connecting->runs; }));
  EXPECT_EQ(connecting->ids,
            (std::map<uint64_t, std::string>{{alice, "alice"}, {bob, "bob"}}));
  EXPECT_EQ(Lookups().size(), 1u);
  EXPECT_FALSE(convertor()->IsServiceUnavailable());
}

// Whoever waits for users the id service could not be asked about hears of
// its return once: the first answer after a conversion that could not ask,
// whoever asked and in either direction, is told after its pairs are
// cached. An answer while the service answers tells nothing, nor does a
// conversion the cache answers; a request that fails after the service
// answered one sent later says nothing of the service now.
TEST_F(IDConvertorStandInTest, TheServicesReturnIsToldOnce) {
  const uint64_t alice = Tiny("alice");
  const uint64_t carol = Tiny("carol");
  for (const char* user : {"bob", "dave", "erin", "frank", "grace"})
    Tiny(user);
  LogIn("me");
  // Whatever an earlier test of this process left: the service answers.
  ToUserIDs({alice});
  loop_->RunUntilIdle();
  ASSERT_FALSE(convertor()->IsServiceUnavailable());

  struct Told {
    int count = 0;
    // Carol's pair as the cache held it when the return was told.
    std::string carol_cached;
  };
  auto told = std::make_shared<Told>();
  common::NotificationCenter* center = common::NotificationCenter::GetInstance();
  center->AddObserver(common::kNotifyIDServiceAnswersAgain, told.get(),
                      imbase::BindRepeating(
                          [](std::shared_ptr<Told> told, uint64_t carol) {
                            ++told->count;
                            told->carol_cached =
                                storage()->GetMemoryUserIDForTesting(carol);
                            imnet::test::TestIOLoop::Wake();
                          },
                          told, carol));

  // Answered while the service answers.
  EXPECT_EQ(ToTinyIDs({"bob"}).size(), 1u);
  loop_->RunUntilIdle();
  EXPECT_EQ(told->count, 0);

  // A request fails: the service could not be asked about carol.
  ids_->Script(kTinyIdToUserIdCommand,
               ScriptedAnswer{ScriptedAnswer::kTransport, 9520, "timeout"});
  EXPECT_TRUE(ToUserIDs({carol}).empty());
  EXPECT_TRUE(convertor()->IsServiceUnavailable());
  // The cache answers: that says nothing of the service.
  const size_t lookups = Lookups().size();
  EXPECT_EQ(ToUserIDs({alice}).size(), 1u);
  loop_->RunUntilIdle();
  EXPECT_EQ(Lookups().size(), lookups);
  EXPECT_TRUE(convertor()->IsServiceUnavailable());
  EXPECT_EQ(told->count, 0);

  // Another's ask, the other way, is answered: told once, carol cached.
  EXPECT_EQ(ToTinyIDs({"carol"}).size(), 1u);
  ASSERT_TRUE(loop_->RunUntil([told] { return told->count > 0; }));
  EXPECT_EQ(told->carol_cached, "carol");
  EXPECT_FALSE(convertor()->IsServiceUnavailable());
  EXPECT_EQ(ToUserIDs({Tiny("dave")}).size(), 1u);
  loop_->RunUntilIdle();
  EXPECT_EQ(told->count, 1);

  // Down again; an ask goes unanswered, another is answered after it was
  // sent, then the first fails.
  ids_->Script(kTinyIdToUserIdCommand,
               ScriptedAnswer{ScriptedAnswer::kTransport, 9520, "timeout"});
  EXPECT_TRUE(ToUserIDs({Tiny("erin")}).empty());
  EXPECT_EQ(told->count, 1);
  ASSERT_TRUE(convertor()->IsServiceUnavailable());
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  service_->SetRequestHook([dropped](const jov_stand_in::Request& request) {
    jov_stand_in::Action action;
    if (request.command == kTinyIdToUserIdCommand && !dropped->exchange(true)) {
      action.kind = jov_stand_in::Action::kDrop;
      imnet::test::TestIOLoop::Wake();
    }
    return action;
  });
  auto unanswered = StartToUserID({Tiny("frank")});
  ASSERT_TRUE(loop_->RunUntil([dropped] { return dropped->load(); }));
  EXPECT_EQ(ToTinyIDs({"grace"}).size(), 1u);
  ASSERT_TRUE(loop_->RunUntil([told] { return told->count > 1; }));
  EXPECT_EQ(unanswered->runs, 0);
  // Sent again on the next connection, where it fails.
  ids_->Script(kTinyIdToUserIdCommand,
               ScriptedAnswer{ScriptedAnswer::kTransport, 9520, "timeout"});
  for (uint64_t id : service_->ConnectionIds())
    service_->CloseConnection(id);
  Wait(unanswered);
  EXPECT_TRUE(unanswered->ids.empty());
  EXPECT_FALSE(convertor()->IsServiceUnavailable());
  loop_->RunUntilIdle();
  EXPECT_EQ(told->count, 2);
  service_->SetRequestHook(nullptr);
  center->RemoveObserver(common::kNotifyIDServiceAnswersAgain, told.get());
}

// Only a request that failed, or none possible, while the user who asked
// is logged in tells that the service could not be asked: a conversion
// that the end of its login cut short says nothing of the service, and the
// next login hears of no return.
TEST_F(IDConvertorStandInTest, TheEndOfALoginIsNoOutage) {
  enum class End { kBeforeTheRequest, kDuringTheRequest, kSwitchDuring };
  const struct {
    const char* name;
    End end;
  } cases[] = {
      {"logged out before the request", End::kBeforeTheRequest},
      {"logged out while the request is in flight", End::kDuringTheRequest},
      {"another user logged in meanwhile", End::kSwitchDuring},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(++round);
    const uint64_t asked = Tiny("asked" + suffix);
    const uint64_t next = Tiny("next" + suffix);
    LogIn("me", false);
    ASSERT_EQ(ToUserIDs({Tiny("start" + suffix)}).size(), 1u);
    ASSERT_FALSE(convertor()->IsServiceUnavailable());
    ReturnCounter returns;

    std::shared_ptr<ToUserID> cut;
    if (c.end == End::kBeforeTheRequest) {
      LogOut();
      cut = StartToUserID({asked});
    } else {
      auto dropped = DropFirst({kTinyIdToUserIdCommand});
      cut = StartToUserID({asked});
      WaitDropped(dropped, 1);
      if (c.end == End::kDuringTheRequest)
        LogOut();
      else
        LogIn("you", false);
    }
    Wait(cut);
    service_->SetRequestHook(nullptr);
    EXPECT_TRUE(cut->ids.empty());
    EXPECT_FALSE(convertor()->IsServiceUnavailable());

    if (c.end != End::kSwitchDuring)
      LogIn("you", false);
    EXPECT_EQ(ToUserIDs({next}).size(), 1u);
    loop_->RunUntilIdle();
    EXPECT_EQ(returns.count(), 0);
    LogOut();
  }
}

// Each login starts with the service taken as available: what an earlier
// login could not ask tells the next one nothing, and its first answer is
// no return.
TEST_F(IDConvertorStandInTest, EachLoginStartsWithTheServiceAvailable) {
  const struct {
    const char* name;
    const char* next_user;
    bool log_out_first;
  } cases[] = {
      {"the same user again", "me", true},
      {"another user", "you", true},
      {"a switch of user", "you", false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(++round);
    LogIn("me", false);
    ids_->Script(kTinyIdToUserIdCommand,
                 ScriptedAnswer{ScriptedAnswer::kTransport, 9520, "timeout"});
    EXPECT_TRUE(ToUserIDs({Tiny("failed" + suffix)}).empty());
    ASSERT_TRUE(convertor()->IsServiceUnavailable());
    ReturnCounter returns;

    if (c.log_out_first)
      LogOut();
    LogIn(c.next_user, false);
    EXPECT_FALSE(convertor()->IsServiceUnavailable());
    EXPECT_EQ(ToUserIDs({Tiny("answered" + suffix)}).size(), 1u);
    loop_->RunUntilIdle();
    EXPECT_EQ(returns.count(), 0);
    EXPECT_FALSE(convertor()->IsServiceUnavailable());
    LogOut();
  }
}

// A failed request tells the service could not be asked unless the service
// has answered a request sent after it: an answer to one sent before it
// does not make the failure old news.
TEST_F(IDConvertorStandInTest, AFailureIsOldNewsOnlyAfterALaterRequestsAnswer) {
  const struct {
    const char* name;
    // The request that fails was sent before the one answered.
    bool failing_sent_first;
    bool unavailable;
  } cases[] = {
      {"the request answered was sent later", true, false},
      {"the request answered was sent first", false, true},
  };
  LogIn("me", false);
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(++round);
    const uint64_t failing_id = Tiny("failing" + suffix);
    const std::string answered_id = "answered" + suffix;
    Tiny(answered_id);
    ASSERT_EQ(ToUserIDs({Tiny("start" + suffix)}).size(), 1u);
    ASSERT_FALSE(convertor()->IsServiceUnavailable());

    // Held requests wait for the next connection, where they are sent again
    // in the order they were first sent; the failing one fails there.
    std::shared_ptr<ToUserID> failing;
    std::shared_ptr<ToTinyID> answered;
    if (c.failing_sent_first) {
      auto dropped = DropFirst({kTinyIdToUserIdCommand});
      failing = StartToUserID({failing_id});
      WaitDropped(dropped, 1);
      answered = StartToTinyID({answered_id});
      Wait(answered);
    } else {
      auto dropped =
          DropFirst({kUserIdToTinyIdCommand, kTinyIdToUserIdCommand});
      answered = StartToTinyID({answered_id});
      WaitDropped(dropped, 1);
      failing = StartToUserID({failing_id});
      WaitDropped(dropped, 2);
    }
    ids_->Script(kTinyIdToUserIdCommand,
                 ScriptedAnswer{ScriptedAnswer::kTransport, 9520, "timeout"});
    for (uint64_t id : service_->ConnectionIds())
      service_->CloseConnection(id);
    Wait(answered);
    Wait(failing);
    service_->SetRequestHook(nullptr);
    EXPECT_EQ(answered->ids.size(), 1u);
    EXPECT_TRUE(failing->ids.empty());
    EXPECT_EQ(convertor()->IsServiceUnavailable(), c.unavailable);
  }
}

// The stand-in's own checks: a request needs a ticket it issued and a body
// it can read.
TEST_F(IDConvertorStandInTest, TheServiceRefusesRequestsWithoutATicket) {
  auto refused = SendAndWait(kTinyIdToUserIdCommand, std::string());
  EXPECT_EQ(refused->code, jov_stand_in::LoginService::kTicketRefusedCode);
  LogIn("me", false);
  auto unreadable = SendAndWait(kUserIdToTinyIdCommand, "\xFF");
  EXPECT_EQ(unreadable->code, jov_stand_in::LoginService::kBadRequestCode);
  EXPECT_TRUE(Lookups().empty());
}

// A pushed group notice converted through memory and the service in one
// request.
TEST_F(IDConvertorStandInTest, AMessageConvertsThroughTheService) {
  const uint64_t alice = Tiny("alice");
  const uint64_t bob = Tiny("bob");
  const uint64_t carol = Tiny("carol");
  LogIn("me");
  storage()->Insert({{alice, "alice"}});
  auto message = std::make_shared<Message>();
  message->message_type = MessageType::kGroup;
  message->sender_tiny_id = alice;
  auto tips = std::make_unique<GroupTipsElement>();
  tips->operator_tiny_id = alice;
  tips->target_tiny_id_list = {bob, carol, alice + 777};
  GroupTipsElement* raw = tips.get();
  message->elements.push_back(std::move(tips));

  int runs = 0;
  bool all = true;
  ConvertMessageTinyIDToUserID(
      {message}, imbase::BindOnce(
                     [](int* runs, bool* all, MessageList, bool converted) {
                       ++*runs;
                       *all = converted;
                       imnet::test::TestIOLoop::Wake();
                     },
                     &runs, &all));
  ASSERT_TRUE(loop_->RunUntil([&runs] { return runs > 0; }));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(all);
  EXPECT_EQ(message->sender_user_id, "alice");
  EXPECT_EQ(raw->operator_user_id, "alice");
  EXPECT_EQ(raw->target_user_id_list,
            (std::vector<std::string>{"bob", "carol"}));
  ASSERT_EQ(Lookups().size(), 1u);
  EXPECT_EQ(Lookups()[0].tiny_ids,
            (std::vector<uint64_t>{bob, carol, alice + 777}));
}

}  // namespace
}  // namespace im
