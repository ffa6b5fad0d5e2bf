/*
 * Drives a real ConversationManager with answers that a test scripts, and keeps what the manager
 * sent, asked and reported for the test to check. ConversationTest makes the manager over a
 * FakeConversationServices that it gives away but still points at, one FakeDelegates object
 * registered in all three delegate roles, and a RecordingObserver. Requests and held answers wait
 * in plain lists until a test runs them; database statements are noted and then either run on the
 * open database or failed by their prefix. Answers that come later are tasks of the loop, which
 * call TestIOLoop::Wake after the callback, so the state a test waits for is in place by then. The
 * loop therefore has to exist before the manager and go after it, which SetUp and TearDown see to.
 */
#ifndef TESTS_CORE_MODULE_CONVERSATION_CONVERSATION_TEST_SUPPORT_H_
#define TESTS_CORE_MODULE_CONVERSATION_CONVERSATION_TEST_SUPPORT_H_

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/database/database.h"
#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/include/im_conversation.h"
#include "core/include/im_delegate.h"
#include "core/include/im_observer.h"
#include "core/module/conversation/conversation_manager.h"
#include "core/module/conversation/conversation_services.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/module_test_support.h"
#include "tests/core/module/utility/wire_bytes.h"
#include "tests/support/net/test_io_loop.h"

// Stand-ins for what the conversation module reaches outside itself, so
// that its tests drive every answer: the services (requests kept until the
// test answers them, ids from a table, the user's settings in memory, the
// database forwarded to a real "im.db" with every statement recorded and
// failures on demand), the engine's three delegates (answering at once or
// when the test releases them) and a recording observer.

namespace im {
namespace conversation {
namespace test {

// Tiny ids of the users of the tests.
inline constexpr uint64_t kSelfTinyID = 20001;
// Like the id above, this one and the next lie above 9999: Ask passes over ids up to that bound,
// so a smaller one would not be looked up there.
inline constexpr uint64_t kBobTinyID = 20002;
inline constexpr uint64_t kCarolTinyID = 20003;

// The state is in public fields: a test sets what the next call is to answer and reads afterwards
// what was asked. The id conversions share |user_ids|, |unreachable_ids| and |hold_conversions|,
// and the database calls share |statements| and |failing_prefixes|.
class FakeConversationServices : public ConversationServices {
 public:
  // One request given to Send, until the test answers it.
  struct SentRequest {
    std::string command;
    std::string body;
    // Null once the request has been answered; Answer relies on that to catch a second answer.
    common::SendPacketCallback completion;
  };

  // The three users that the lookups know from the start. A test may add to or change |user_ids|
  // before it makes the manager ask.
  FakeConversationServices() {
    user_ids[kSelfTinyID] = "self";
    user_ids[kBobTinyID] = "bob";
    user_ids[kCarolTinyID] = "carol";
  }

  // ---- Long connection ----
  void Send(const std::string& command,
            basic::YRCopyOnWriteBuffer body,
            common::SendPacketCallback completion) override {
    // The body is copied by its size and not as a C string, so zero bytes in the packed request
    // are kept.
    sent.push_back(
        {command,
         std::string(reinterpret_cast<const char*>(body.cdata()), body.size()),
         std::move(completion)});
    // Comes after the push, so that a test waiting for this request finds it in |sent| when it
    // looks.
    imnet::test::TestIOLoop::Wake();
  }
  // Answers the request at |index| (of those sent so far).
  void Answer(size_t index,
              int code,
              const std::string& message,
              const std::string& body = std::string()) {
    // A failed ASSERT leaves Answer and marks the test as failed, but the calling test goes on
    // with its next line.
    ASSERT_LT(index, sent.size());
    ASSERT_FALSE(sent[index].completion.is_null()) << "answered twice";
    // Moving the completion out to run it leaves the entry in |sent| with a null callback. The
    // entry itself stays, so the indexes of the other requests do not shift.
    std::move(sent[index].completion)
        .Run(code, message,
             basic::YRCopyOnWriteBuffer(
                 reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  }
  // Counts answered requests as well as open ones, since Answer does not remove them.
  size_t CountSent(const std::string& command) const {
    size_t count = 0;
    for (const SentRequest& request : sent)
      count += request.command == command ? 1 : 0;
    return count;
  }

  // ---- Identity ----
  void GetTinyIDByUserID(std::set<std::string> ids,
                         IDConvertor::GetTinyIDCallback callback) override {
    // Searches |user_ids| backwards, from name to tiny id, and runs the callback before returning,
    // whatever |hold_conversions| says. Names without an entry are left out of the answer. Should
    // two tiny ids share a name, the larger wins, because the map is walked in ascending order.
    std::map<std::string, uint64_t> found;
    for (const std::string& id : ids) {
      for (const auto& [tiny_id, user_id] : user_ids) {
        if (user_id == id)
          found[id] = tiny_id;
      }
    }
    std::move(callback).Run(found);
  }
  // Writes the names into the messages during the call and hands the same message objects to the
  // callback. Holding the conversion delays the callback alone: the messages already carry their
  // names while it waits.
  void ConvertMessageTinyIDToUserID(MessageList messages,
                                    ConvertMessageCallback callback) override {
    std::set<uint64_t> asked;
    for (const std::shared_ptr<Message>& message : messages)
      AddUnnamedUsers(*message, &asked);
    // One ask covers the users of the whole list, so a single unreachable user among them marks
    // the id service as unavailable for this call.
    const std::map<uint64_t, std::string> found = Ask(asked);
    for (const std::shared_ptr<Message>& message : messages) {
      // Overwrites whatever name was there: a sender who is unreachable or not in the table ends
      // up with an empty user id.
      message->sender_user_id = UserID(message->sender_tiny_id);
      message->receiver_user_id = UserID(message->receiver_tiny_id);
      NameUnnamedUsers(found, message.get());
    }
    Convert(imbase::BindOnce(std::move(callback), std::move(messages), true));
  }
  void ConvertConversationTinyIDToUserID(
      ConversationList conversations,
      ConvertConversationCallback callback) override {
    // Works in place, as for messages, but touches one-to-one conversations with a tiny id and
    // leaves the names of the rest as they are.
    std::set<uint64_t> asked;
    for (const std::shared_ptr<Conversation>& conversation : conversations) {
      if (conversation->conversation_type == ConversationType::kC2C &&
          conversation->c2c_tiny_id != 0) {
        asked.insert(conversation->c2c_tiny_id);
        conversation->c2c_user_id = UserID(conversation->c2c_tiny_id);
      }
    }
    // The result is dropped because UserID has already filled in the names. The call is made for
    // its effect on |id_service_unavailable| and the notification that may follow.
    Ask(asked);
    Convert(
        imbase::BindOnce(std::move(callback), std::move(conversations), true));
  }
  // Runs the held conversion at |index| of those still held.
  void ReleaseConversion(size_t index) {
    ASSERT_LT(index, held_conversions.size());
    // Taken out and erased before it runs, because the callback may start another conversion that
    // adds to |held_conversions|. Later entries move down by one: after releasing 0, the one that
    // was at 1 is at 0.
    imbase::OnceClosure answer = std::move(held_conversions[index]);
    held_conversions.erase(held_conversions.begin() + index);
    std::move(answer).Run();
  }
  LoginStatus GetLoginStatus() override { return login_status; }
  std::string GetSelfUserID() override { return self_user_id; }
  uint64_t GetSelfTinyID() override { return self_tiny_id; }

  // ---- Clock ----
  uint64_t GetSyncTime() override { return now_ms.load() / 1000; }
  // Both clock reads come from |now_ms|; the one in seconds drops the remainder, so 1700000000999
  // ms reads as 1700000000 s.
  uint64_t GetSyncTimeInMS() override { return now_ms.load(); }
  const imbase::TickClock* GetTickClock() override { return tick_clock; }

  // ---- Settings ----
  void GetNumberValue(const std::string& key,
                      common::UserConfig::NumberCallback callback) override {
    // The code and the value are settled here, at the time of the call. A SetNumberValue made
    // before the posted task runs does not change this answer. A nonzero |number_read_code| takes
    // precedence over the table, and a key that was not stored gives ERR_NOT_FOUND with the value
    // 0.
    int code = number_read_code;
    uint64_t value = 0;
    auto it = numbers.find(key);
    if (code == 0) {
      if (it == numbers.end())
        code = common::ERR_NOT_FOUND;
      else
        value = it->second;
    }
    // Settings answer later, from the database thread.
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE, imbase::BindOnce(
                       [](common::UserConfig::NumberCallback callback, int code,
                          uint64_t value) {
                         std::move(callback).Run(
                             code, code == 0 ? "" : "failed", value);
                         imnet::test::TestIOLoop::Wake();
                       },
                       std::move(callback), code, value));
  }
  // Takes effect at once, unlike the read, and |number_writes| goes up even when the value is the
  // same as before.
  void SetNumberValue(const std::string& key, uint64_t value) override {
    numbers[key] = value;
    ++number_writes;
  }

  // ---- Database ----
  void Execute(const std::string& sql,
               imbase::Value bound,
               common::DataBase::ResultCallback callback) override {
    // Noted before the check for failure, so a statement made to fail is counted like one that
    // ran.
    statements.push_back(sql);
    if (Fails(sql)) {
      // The failure is posted, so the caller hears of it after this call has returned. The
      // statement does not reach the database, whose rows stay as they were.
      PostFailure(imbase::BindOnce(
          [](common::DataBase::ResultCallback callback) {
            std::move(callback).Run(common::ERR_DATABASE_FAILED,
                                    "exec sql failed!");
          },
          std::move(callback)));
      return;
    }
    common::DataBase::GetInstance()->AdvanceExecute(
        sql, std::move(bound), WakeAfter(std::move(callback)), false);
  }
  void Select(const std::string& sql,
              imbase::Value bound,
              common::DataBase::QueryCallback callback) override {
    statements.push_back(sql);
    if (Fails(sql)) {
      PostFailure(imbase::BindOnce(
          [](common::DataBase::QueryCallback callback) {
            // A failed read still hands over a value of list type, here an empty one, so code that
            // looks at the rows as a list finds none.
            std::move(callback).Run(common::ERR_DATABASE_FAILED,
                                    "exec sql failed!",
                                    imbase::Value(imbase::Value::Type::kList));
          },
          std::move(callback)));
      return;
    }
    common::DataBase::GetInstance()->AdvanceSelect(
        sql, std::move(bound), WakeAfter(std::move(callback)), false);
  }
  void SelectRows(const std::string& sql,
                  imbase::Value bound,
                  common::DataBase::RowsCallback callback) override {
    statements.push_back(sql);
    if (Fails(sql)) {
      PostFailure(imbase::BindOnce(
          [](common::DataBase::RowsCallback callback) {
            // The failed answer carries a RowSet made by its default constructor, in place of the
            // list Value used by Select.
            std::move(callback).Run(common::ERR_DATABASE_FAILED,
                                    "exec sql failed!", common::RowSet());
          },
          std::move(callback)));
      return;
    }
    common::DataBase::GetInstance()->AdvanceSelectRows(
        sql, std::move(bound), WakeAfter(std::move(callback)), false);
  }
  // The statements run so far that start with |prefix|.
  size_t CountStatements(const std::string& prefix) const {
    // rfind with position 0 can match at the very start and nowhere else: "insert" counts "insert
    // into session(...)" but not a statement with the word further on. Case matters.
    size_t count = 0;
    for (const std::string& sql : statements)
      count += sql.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  // Gives an empty string both for a user who cannot be asked about and for one not in the table.
  // Callers that must tell the two apart look at |unreachable_ids| themselves.
  std::string UserID(uint64_t tiny_id) const {
    if (unreachable_ids.count(tiny_id) != 0)
      return std::string();
    auto it = user_ids.find(tiny_id);
    return it == user_ids.end() ? std::string() : it->second;
  }
  // Answers as the id service: the users it names, and those of the others
  // it does not know (not those it could not be asked about).
  void GetUserIDByTinyIDReportingUnknown(
      std::set<uint64_t> tiny_ids,
      IDConvertor::GetUserIDReportingUnknownCallback callback) override {
    // Asked for 20002, 20009 and 20010 with 20010 in |unreachable_ids| and the default table, this
    // finds "bob" for 20002, reports 20009 as unknown and puts 20010 in neither set. An id up to
    // 9999 is reported as unknown, unless it is listed as unreachable, since Ask does not look it
    // up.
    std::map<uint64_t, std::string> found = Ask(tiny_ids);
    std::set<uint64_t> unknown;
    for (uint64_t tiny_id : tiny_ids) {
      if (found.count(tiny_id) == 0 && unreachable_ids.count(tiny_id) == 0)
        unknown.insert(tiny_id);
    }
    Convert(imbase::BindOnce(std::move(callback), std::move(found),
                             std::move(unknown)));
  }

  bool IsIDServiceUnavailable() override { return id_service_unavailable; }

  // In the order of Send. Answered requests remain, so an index noted by a test stays good.
  std::vector<SentRequest> sent;
  std::map<uint64_t, std::string> user_ids;
  // Users the id service cannot be asked about (it is down, say): they are
  // not named, nor answered as unknown.
  std::set<uint64_t> unreachable_ids;
  // As the id convertor tells: an ask left users unasked, and the service
  // has not answered since. An ask answered after that tells, once, that
  // the service answers again (posted, as the convertor does).
  bool id_service_unavailable = false;
  // Goes up during the ask that finds the service back, before the posted notification has run.
  size_t answers_again = 0;
  // Id conversions answer at once, unless held until the test runs them.
  bool hold_conversions = false;
  // Oldest first; ReleaseConversion removes the entry it runs.
  std::vector<imbase::OnceClosure> held_conversions;
  LoginStatus login_status = LoginStatus::kLogined;
  std::string self_user_id = "self";
  uint64_t self_tiny_id = kSelfTinyID;
  std::atomic<uint64_t> now_ms{1700000000000ull};
  // Null until the fixture sets it to the loop's mock clock.
  const imbase::TickClock* tick_clock = nullptr;
  std::map<std::string, uint64_t> numbers;
  // Any value other than 0 makes the reads of GetNumberValue answer with that code, for stored
  // keys too.
  int number_read_code = 0;
  int number_writes = 0;
  // In the order issued, failed ones included. Statements of the fixture's Settle also land here,
  // as they go through Select.
  std::vector<std::string> statements;
  // Statements starting with one of these fail (7010).
  std::vector<std::string> failing_prefixes;

 private:
  // The users of |tiny_ids| the id service names, as an ask of it; no ask
  // when none is a user.
  std::map<uint64_t, std::string> Ask(const std::set<uint64_t>& tiny_ids) {
    // Works out the names and also keeps the service's up or down state. |asked| means that at
    // least one id above 9999 was given, |unasked| that one of those was unreachable.
    std::map<uint64_t, std::string> found;
    bool asked = false;
    bool unasked = false;
    for (uint64_t tiny_id : tiny_ids) {
      // Skips 0 as well, which is what a message or conversation without a tiny id would give.
      if (tiny_id <= 9999)
        continue;
      asked = true;
      if (unreachable_ids.count(tiny_id) != 0) {
        unasked = true;
        continue;
      }
      const std::string user_id = UserID(tiny_id);
      if (!user_id.empty())
        found[tiny_id] = user_id;
    }
    // One unreachable user is enough to set the flag, even if the others were named. Clearing it
    // takes an ask with a real user and no unreachable one; it need not find a name. An ask of
    // small ids alone changes nothing.
    if (unasked) {
      id_service_unavailable = true;
    } else if (asked && id_service_unavailable) {
      id_service_unavailable = false;
      ++answers_again;
      // Posted, so the listeners run after the present task, at a time when
      // |id_service_unavailable| already reads false. Notifying from here would call them in the
      // middle of a conversion.
      imbase::SequencedTaskRunnerHandle::Get()->PostTask(
          FROM_HERE, imbase::BindOnce([] {
            common::NotificationCenter::GetInstance()->Notify(
                common::kNotifyIDServiceAnswersAgain);
            imnet::test::TestIOLoop::Wake();
          }));
    }
    return found;
  }
  // Wakes the loop when it holds the answer, so that a test can wait for |held_conversions| to
  // fill. Otherwise the answer runs inside the caller's own call.
  void Convert(imbase::OnceClosure answer) {
    if (hold_conversions) {
      held_conversions.push_back(std::move(answer));
      imnet::test::TestIOLoop::Wake();
    } else {
      std::move(answer).Run();
    }
  }
  // Matches from the first character on. An empty prefix would match, and so fail, each statement.
  bool Fails(const std::string& sql) const {
    for (const std::string& prefix : failing_prefixes) {
      if (sql.rfind(prefix, 0) == 0)
        return true;
    }
    return false;
  }
  static void PostFailure(imbase::OnceClosure answer) {
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE, imbase::BindOnce(
                       [](imbase::OnceClosure answer) {
                         std::move(answer).Run();
                         imnet::test::TestIOLoop::Wake();
                       },
                       std::move(answer)));
  }
  // Wraps a callback of any parameter list, with Args deduced from its type, so one helper serves
  // Execute, Select and SelectRows.
  template <typename... Args>
  static imbase::OnceCallback<void(Args...)> WakeAfter(
      imbase::OnceCallback<void(Args...)> callback) {
    return imbase::BindOnce(
        [](imbase::OnceCallback<void(Args...)> callback, Args... args) {
          // The callback goes first: it changes the state that the test waits for, and a wake
          // ahead of it would come too early. Forwarding passes references on as references and
          // moves values, such as the rows, without a copy.
          std::move(callback).Run(std::forward<Args>(args)...);
          imnet::test::TestIOLoop::Wake();
        },
        std::move(callback));
  }
};

// The engine's three delegates. Answers come at once, unless |hold| is set:
// then they wait in |held| until the test runs them, in any order.
class FakeDelegates : public IRelationshipDelegate,
                      public IGroupDelegate,
                      public IMessageDelegate {
 public:
  // Answers with no users whatever is in |users|, and does not add to |user_queries|. Tests that
  // need user details get them through the asynchronous call.
  std::map<std::string, BriefUserInfo> SynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids) override {
    return {};
  }
  void AsynchronizeGetBriefUserInfo(const std::vector<std::string>& user_ids,
                                    bool is_friend,
                                    BriefUserInfoCallback callback) override {
    // Counts calls and not ids: one call for three users adds 1.
    ++user_queries;
    std::map<std::string, BriefUserInfo> found;
    for (const std::string& id : user_ids) {
      auto it = users.find(id);
      if (it != users.end())
        found[id] = it->second;
    }
    // |found| is fixed at this point, so changing |users| while the answer is held does not alter
    // it. Users without an entry are missing from the map, yet the code is still 0.
    Deliver(imbase::BindOnce(std::move(callback), 0, std::string(), found));
  }
  void QueryFriendInfoBySearchKey(const FriendSearchParam& param,
                                  FriendInfoListCallback callback) override {}
  // Returns its answer directly, so |hold| has no effect on it. Users without an entry in
  // |receive_options| are left out.
  std::map<std::string, UserMessageReceiveOption> QueryUserReceiveMessageOption(
      const std::set<std::string>& user_ids) override {
    std::map<std::string, UserMessageReceiveOption> found;
    for (const std::string& id : user_ids) {
      auto it = receive_options.find(id);
      if (it != receive_options.end())
        found[id] = it->second;
    }
    return found;
  }
  void GetBriefGroupInfo(const std::vector<std::string>& group_ids,
                         bool flag,
                         BriefGroupInfoCallback callback) override {
    // Same pattern as the user query: one count per call, the groups looked up now, the answer
    // delivered now or held.
    ++group_queries;
    std::map<std::string, BriefGroupInfo> found;
    for (const std::string& id : group_ids) {
      auto it = groups.find(id);
      if (it != groups.end())
        found[id] = it->second;
    }
    Deliver(imbase::BindOnce(std::move(callback), 0, std::string(), found));
  }
  void QueryGroupInfoBySearchKey(const GroupSearchParam& param,
                                 GroupInfoListCallback callback) override {}
  void IsGroupOwnerOrAdministrator(
      const std::string&,
      const std::string&,
      imbase::OnceCallback<void(bool)> callback) override {
    // Answers false for any group and user; the answer can be held like the others.
    Deliver(imbase::BindOnce(std::move(callback), false));
  }
  void GetC2CLastLocalMessage(const std::string& user_id,
                              LastMessageCallback callback) override {
    // Builds the key used in |last_messages|: "bob" becomes "c2c_bob", and the group call below
    // turns "g1" into "group_g1".
    DeliverLast("c2c_" + user_id, std::move(callback));
  }
  void GetGroupLastLocalMessage(const std::string& group_id,
                                LastMessageCallback callback) override {
    DeliverLast("group_" + group_id, std::move(callback));
  }

  // Runs the held answer at |index| of those still held.
  void Release(size_t index) {
    ASSERT_LT(index, held.size());
    // Removed from |held| before it runs, since the callback may ask a delegate again and so add
    // to the list. The entries behind it move down by one.
    imbase::OnceClosure answer = std::move(held[index]);
    held.erase(held.begin() + index);
    std::move(answer).Run();
  }
  // Runs the oldest first and goes on until the list is empty, so answers that get held while it
  // runs are released too.
  void ReleaseAll() {
    while (!held.empty())
      Release(0);
  }

  std::map<std::string, BriefUserInfo> users;
  std::map<std::string, UserMessageReceiveOption> receive_options;
  std::map<std::string, BriefGroupInfo> groups;
  // By conversation key text ("c2c_bob", "group_g1").
  std::map<std::string, std::shared_ptr<Message>> last_messages;
  // The code the last-message reads answer with.
  int last_message_code = 0;
  // Read when an answer is about to be delivered. Clearing it does not release what is already in
  // |held|; that takes Release or ReleaseAll.
  bool hold = false;
  std::vector<imbase::OnceClosure> held;
  int user_queries = 0;
  int group_queries = 0;

 private:
  void Deliver(imbase::OnceClosure answer) {
    if (hold)
      held.push_back(std::move(answer));
    else
      std::move(answer).Run();
  }
  void DeliverLast(const std::string& key, LastMessageCallback callback) {
    // Stays null when the conversation has no entry, so "no last message" arrives as a null
    // message with code 0. Otherwise the callback gets the very object stored in |last_messages|,
    // not a copy.
    std::shared_ptr<Message> found;
    auto it = last_messages.find(key);
    if (it != last_messages.end())
      found = it->second;
    // A nonzero |last_message_code| changes the code and the text to "failed"; a message that was
    // found is still passed along.
    Deliver(imbase::BindOnce(std::move(callback), last_message_code,
                             std::string(last_message_code ? "failed" : ""),
                             found));
  }
};

// What the engine's conversation observer heard.
class RecordingObserver : public IMConversationObserver {
 public:
  // One call of the observer. Fields that a call does not fill keep their defaults, so |code| has
  // a meaning for "finished" and |total| for "total".
  struct Event {
    std::string name;
    // The keys of the records, in order, or the deleted key.
    std::vector<std::string> keys;
    // Clones, at the same indexes as |keys|. The list given to the observer belongs to its caller,
    // so the records have to be copied to be looked at later. Empty for events other than "new"
    // and "changed".
    std::vector<std::shared_ptr<Conversation>> records;
    int code = 0;
    uint64_t total = 0;
  };

  void OnSyncConversationListStart() override { Add({"start"}); }
  void OnSyncConversationListFinished(const int& code,
                                      const std::string& message) override {
    // Keeps the code and leaves the text out.
    Event event{"finished"};
    event.code = code;
    Add(std::move(event));
  }
  void OnNewConversation(
      const std::vector<std::unique_ptr<Conversation>>& list) override {
    Add(Records("new", list));
  }
  void OnConversationChanged(
      const std::vector<std::unique_ptr<Conversation>>& list) override {
    Add(Records("changed", list));
  }
  void OnDeleteConversation(const ConversationKey& key) override {
    Event event{"deleted"};
    event.keys.push_back(key.ToString());
    Add(std::move(event));
  }
  void OnTotalUnreadMessageCountChanged(
      const unsigned long long& count) override {
    Event event{"total"};
    event.total = count;
    Add(std::move(event));
  }

  size_t Count(const std::string& name) const {
    size_t count = 0;
    for (const Event& event : events)
      count += event.name == name ? 1 : 0;
    return count;
  }
  // The last event named |name|; null when none.
  const Event* Last(const std::string& name) const {
    // Walks from the newest event back. The pointer leads into |events| and may dangle once
    // another event is added, so use it before running the loop again.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == name)
        return &*it;
    }
    return nullptr;
  }
  // The names in order of arrival, which lets a test compare a whole sequence at once.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Event& event : events)
      names.push_back(event.name);
    return names;
  }

  std::vector<Event> events;

 private:
  // Turns a list into one event, however many conversations it has: three changed conversations in
  // one call count as 1 in Count("changed").
  static Event Records(const char* name,
                       const std::vector<std::unique_ptr<Conversation>>& list) {
    Event event{name};
    for (const std::unique_ptr<Conversation>& conversation : list) {
      event.keys.push_back(conversation->GetConversationKey().ToString());
      event.records.push_back(conversation->Clone());
    }
    return event;
  }
  void Add(Event event) {
    // Stored before the wake, so that a condition on |events| holds when the waiting test checks
    // it.
    events.push_back(std::move(event));
    imnet::test::TestIOLoop::Wake();
  }
};

// Completion recorders shared by the module tests.
using im::test::Answer;
using im::test::Record;

// A conversation record of |type| and |id|.
inline std::shared_ptr<Conversation> MakeConversation(ConversationType type,
                                                      const std::string& id) {
  auto conversation = std::make_shared<Conversation>();
  conversation->SetConversationKey(ConversationKey(type, id));
  return conversation;
}

inline ConversationKey C2CKey(const std::string& id) {
  return ConversationKey(ConversationType::kC2C, id);
}
inline ConversationKey GroupKey(const std::string& id) {
  return ConversationKey(ConversationType::kGroup, id);
}

// A received or sent message of a conversation.
inline std::shared_ptr<Message> MakeMessage(const ConversationKey& key,
                                            uint64_t time,
                                            uint64_t sequence,
                                            bool sent_by_self = false) {
  auto message = std::make_shared<Message>();
  message->message_status = MessageStatus::kSuccess;
  message->server_time = time;
  message->sequence = sequence;
  // Follows |sequence|, so messages with different sequences differ in both fields, and two made
  // with the same sequence share both.
  message->random = sequence;
  message->is_message_sender = sent_by_self;
  // For C2CKey("bob") a received message goes from "bob" to "self" and a sent one from "self" to
  // "bob". Only the user ids are set here, not the tiny ids.
  if (key.conversation_type == ConversationType::kC2C) {
    message->message_type = MessageType::kC2C;
    message->sender_user_id = sent_by_self ? "self" : key.conversation_id;
    message->receiver_user_id = sent_by_self ? key.conversation_id : "self";
  } else {
    message->message_type = MessageType::kGroup;
    message->group_id = key.conversation_id;
    // A received group message comes from "bob", whatever the group; a test that needs another
    // sender changes the field afterwards.
    message->sender_user_id = sent_by_self ? "self" : "bob";
  }
  return message;
}

// ---- Bytes of the service ----

// A one-to-one message record from |from| to |to| at |time|.
inline std::string C2CRecord(uint64_t from, uint64_t to, uint32_t time) {
  using im::test::wire::M;
  using im::test::wire::V;
  // |time| is written twice, under 5 and under 6. The other leading values are fixed, so records
  // between the same two users differ by |time| alone.
  return M(
      1, {M(1, {V(1, 561), V(2, 6), V(3, 1), V(4, 7), V(5, time), V(6, time)}),
          M(2, {M(2, {V(1, from), V(2, to)})})});
}

// A group message record in |group| from |from| (bob by default) with
// |sequence|.
inline std::string GroupRecord(const std::string& group,
                               uint32_t sequence,
                               uint64_t from = kBobTinyID) {
  using im::test::wire::M;
  using im::test::wire::S;
  using im::test::wire::V;
  // Takes no time: records of one group and one sender are told apart by |sequence|.
  return M(1, {M(1, {V(1, 564), V(2, 6), V(4, 3), V(5, 50), V(8, sequence)}),
               M(2, {M(4, {V(1, from), S(12, group)})})});
}

// Copies by size, so that bytes of a body compare exactly, zeros included. Buf goes the other way.
inline std::string Str(const basic::YRCopyOnWriteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.cdata()),
                     buffer.size());
}

inline basic::YRCopyOnWriteBuffer Buf(const std::string& bytes) {
  return basic::YRCopyOnWriteBuffer(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The fixture of the module's tests: a user's real "im.db" on a loop with
// mock time, the fake services and delegates, and a manager made over them
// and initialised (|manager_|), with |observer_| registered.
class ConversationTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    // First, because the database below is opened under the base fixture's |temp_|.
    SystemConfigFixture::SetUp();
    // Made before the services, which take its clock and post their later answers to the current
    // task runner.
    loop_ = std::make_unique<imnet::test::TestIOLoop>(
        imnet::test::TestIOLoop::TimeSource::kMockTime);
    // If this fails, SetUp returns with |manager_| still null. The test body is then skipped but
    // TearDown runs. The user is the one that |self_user_id| names by default.
    ASSERT_TRUE(im::test::LoopDatabase::Open(temp_.path(), kAppId, "self"));
    auto services = std::make_unique<FakeConversationServices>();
    services->tick_clock = loop_->clock();
    // Taken before the ownership moves to the manager on the next line; afterwards this pointer is
    // the fixture's one way to the fake.
    services_ = services.get();
    manager_ = std::make_unique<ConversationManager>(std::move(services));
    // Delegates and observer are set ahead of Init, so that whatever it asks or reports already
    // reaches them.
    manager_->SetRelationshipDelegate(&delegates_);
    manager_->SetGroupDelegate(&delegates_);
    manager_->SetMessageDelegate(&delegates_);
    observer_ = std::make_shared<RecordingObserver>();
    manager_->SetObserver(observer_);
    manager_->Init();
  }

  void TearDown() override {
    // Null if SetUp stopped early or the test destroyed the manager itself.
    if (manager_)
      manager_->Uninit();
    // Destroys the fake services too, so |services_| must not be used from here on. It happens
    // while the loop still exists, since the services hold a pointer to the loop's clock.
    manager_.reset();
    // An EXPECT, so that the loop and the base fixture are still taken down when closing fails.
    EXPECT_TRUE(im::test::LoopDatabase::Close());
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  // Runs the loop until |done| holds (real time for the database's
  // answers; timers move only with Advance).
  bool RunUntil(std::function<bool()> done) { return loop_->RunUntil(done); }
  // Lets every answer that is on its way come in.
  void Settle() {
    // A statement that asks nothing back: once it answers, everything
    // issued before it has answered too.
    auto done = std::make_shared<bool>(false);
    // Goes through the fake and is therefore noted in |statements|: a CountStatements("select")
    // taken after Settle includes it. The answer's code is ignored, as its arrival is what
    // matters.
    services_->Select("select 1", imbase::Value(imbase::Value::Type::kList),
                      imbase::BindOnce([](std::shared_ptr<bool> done,
                                          const int&, const std::string&,
                                          imbase::Value&&) { *done = true; },
                                       done));
    ASSERT_TRUE(RunUntil([done] { return *done; }));
    // Runs the tasks that those answers posted in their turn. Timers that are not yet due stay
    // pending, because mock time does not move here.
    loop_->RunUntilIdle();
  }
  // Moves the loop's mock time and its timers. |now_ms| of the services stays put; a test that
  // needs the server time to move sets it separately.
  void Advance(int64_t ms) {
    loop_->FastForwardBy(imbase::TimeDelta::FromMilliseconds(ms));
  }

  // Inserts rows into `session` directly.
  void InsertRow(ConversationType type,
                 const std::string& id,
                 uint64_t active_time,
                 uint64_t unread = 0) {
    // Appended in the order of the question marks in the statement: type, sid, active_time,
    // msg_unread.
    imbase::Value bound(imbase::Value::Type::kList);
    bound.Append(imbase::Value(static_cast<int>(type)));
    bound.Append(imbase::Value(id));
    bound.Append(imbase::Value(static_cast<unsigned long long>(active_time)));
    bound.Append(imbase::Value(static_cast<unsigned long long>(unread)));
    // Goes past the fake services: the insert is not noted in |statements|, |failing_prefixes|
    // cannot fail it, and the manager is not told of the new row.
    ASSERT_EQ(im::test::LoopDatabase::Execute(
                  "insert into session(type, sid, active_time, msg_unread) "
                  "values(?, ?, ?, ?)",
                  std::move(bound)),
              0);
  }

  // The stored conversation of |key|, read through the engine's operation.
  std::unique_ptr<Conversation> Load(const ConversationKey& key,
                                     bool* found = nullptr) {
    // Shared with the callback, so an answer that comes after a wait that failed still has
    // somewhere to write.
    auto answer =
        std::make_shared<Answer<bool, std::unique_ptr<Conversation>>>();
    manager_->GetConversation(key, Record(answer));
    EXPECT_TRUE(RunUntil([answer] { return answer->runs > 0; }));
    EXPECT_EQ(answer->code, 0) << answer->message;
    if (found)
      *found = std::get<0>(answer->results);
    // Moved out to the caller. The checks above do not stop the function, so after a failed read
    // this may be null.
    return std::move(std::get<1>(answer->results));
  }

  // The shared record of |key| through the components' road.
  std::shared_ptr<Conversation> Shared(const ConversationKey& key,
                                       bool* exists = nullptr) {
    // The code starts at -1, which stands for "no answer yet"; the wait below ends when the
    // callback has replaced it.
    auto result =
        std::make_shared<std::pair<int, std::shared_ptr<Conversation>>>(
            -1, nullptr);
    auto stored = std::make_shared<bool>(false);
    // The cast selects the GetConversation of ConversationDelegate, which answers with a shared
    // record and a flag, where the one used in Load hands over a unique_ptr.
    static_cast<ConversationDelegate*>(manager_.get())
        ->GetConversation(
            key,
            imbase::BindOnce(
                [](decltype(result) result, std::shared_ptr<bool> stored,
                   const int& code, const std::string&,
                   std::shared_ptr<Conversation> conversation, bool exists) {
                  result->first = code;
                  result->second = std::move(conversation);
                  *stored = exists;
                },
                result, stored));
    EXPECT_TRUE(RunUntil([result] { return result->first != -1; }));
    if (exists)
      *exists = *stored;
    return result->second;
  }

  // The rows of `session`: (key text) to the row.
  std::map<std::string, imbase::Value> Rows() {
    // Reads the table directly, so it shows what is stored and not what the manager holds in
    // memory, and leaves no trace in |statements|.
    imbase::Value rows =
        im::test::LoopDatabase::Select("select * from session");
    std::map<std::string, imbase::Value> by_key;
    for (imbase::Value& row : rows.GetList()) {
      const uint64_t type = row.FindUint64Key("type").value_or(0);
      const std::string* sid = row.FindStringKey("sid");
      // Type 1 with sid "bob" gives "c2c_bob"; any other type, or a missing one read as 0, gives
      // the "group_" prefix. |sid| points into the row, so the key has to be built before the row
      // is moved away. A second row with the same key would replace the first.
      by_key[(type == 1 ? "c2c_" : "group_") + (sid ? *sid : "")] =
          std::move(row);
    }
    return by_key;
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  // Owned by |manager_| and valid as long as that lives.
  FakeConversationServices* services_ = nullptr;
  // The manager holds plain pointers to this object, so it must outlive the manager; TearDown
  // destroys the manager while the fixture still stands.
  FakeDelegates delegates_;
  std::shared_ptr<RecordingObserver> observer_;
  std::unique_ptr<ConversationManager> manager_;
};

}  // namespace test
}  // namespace conversation
}  // namespace im

#endif  // TESTS_CORE_MODULE_CONVERSATION_CONVERSATION_TEST_SUPPORT_H_
