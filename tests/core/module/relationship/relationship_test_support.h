#ifndef TESTS_CORE_MODULE_RELATIONSHIP_RELATIONSHIP_TEST_SUPPORT_H_
#define TESTS_CORE_MODULE_RELATIONSHIP_RELATIONSHIP_TEST_SUPPORT_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/longconnection/packet.h"
#include "core/common/notification_center.h"
#include "core/module/relationship/friend_info_storage.h"
#include "core/module/relationship/relationship_delegates.h"
#include "core/module/relationship/relationship_services.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/module_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace relationship {
namespace test {

// The services of the relationship module, answered by the test: packets
// wait for the test's answer, ids convert through a directory the test
// fills (at once, as a cached conversion does), and the clock, the login
// and the connection are what the test sets.
class FakeServices : public RelationshipServices {
 public:
  struct Sent {
    std::string command;
    std::string body;
    common::SendPacketCallback completion;
  };

  // ---- RelationshipServices ----
  void Send(std::unique_ptr<common::Packet> packet,
            common::SendPacketCallback completion) override {
    sent.push_back({packet->GetCommand(),
                    common::testing::Str(packet->GetData()),
                    std::move(completion)});
    imnet::test::TestIOLoop::Wake();
  }
  bool IsLongConnectionAvailable() override { return connected; }
  void GetTinyIDByUserID(std::set<std::string> user_ids,
                         TinyIDCallback callback) override {
    ++conversions;
    std::map<std::string, uint64_t> found;
    for (const std::string& user_id : user_ids) {
      auto it = directory.find(user_id);
      if (it != directory.end())
        found[user_id] = it->second;
    }
    std::move(callback).Run(found);
  }
  void GetUserIDByTinyID(std::set<uint64_t> tiny_ids,
                         UserIDCallback callback) override {
    ++conversions;
    std::map<uint64_t, std::string> found;
    for (uint64_t tiny_id : tiny_ids) {
      for (const auto& [user_id, tiny] : directory) {
        if (tiny == tiny_id)
          found[tiny_id] = user_id;
      }
    }
    std::move(callback).Run(found);
  }
  uint64_t GetSelfTinyID() override { return self_tiny_id; }
  std::string GetSelfUserID() override { return self_user_id; }
  LoginStatus GetLoginStatus() override { return login_status; }
  UserInfo GetLoginUserInfo() override { return login_profile; }
  void SetLoginUserInfo(const UserInfo& info) override { login_profile = info; }
  uint64_t GetSyncTimeInMS() override { return now_ms; }
  uint32_t GetUserInfoExpiredSeconds() override { return expiry_seconds; }

  // ---- Scripting ----
  // The requests of |command| not answered yet, oldest first.
  std::vector<Sent*> Waiting(const std::string& command) {
    std::vector<Sent*> found;
    for (Sent& request : sent) {
      if (request.command == command && !request.completion.is_null())
        found.push_back(&request);
    }
    return found;
  }
  size_t Count(const std::string& command) const {
    size_t count = 0;
    for (const Sent& request : sent)
      count += request.command == command;
    return count;
  }
  // Answers the oldest waiting request of |command|; false without one.
  bool Reply(const std::string& command,
             const std::string& body,
             int code = 0,
             const std::string& message = std::string()) {
    std::vector<Sent*> waiting = Waiting(command);
    if (waiting.empty()) {
      ADD_FAILURE() << "no request of " << command << " waits";
      return false;
    }
    std::move(waiting.front()->completion)
        .Run(code, message, common::testing::Buf(body));
    return true;
  }

  std::vector<Sent> sent;
  int conversions = 0;
  std::map<std::string, uint64_t> directory;
  bool connected = true;
  uint64_t self_tiny_id = 7;
  std::string self_user_id = "me";
  LoginStatus login_status = LoginStatus::kLogined;
  UserInfo login_profile;
  uint64_t now_ms = 1'000'000'000;
  uint32_t expiry_seconds = 180;
};

// The profile lookups of the friend fetchers, answered by the test.
class FakeUserInfoDelegate : public UserInfoDelegate {
 public:
  struct Lookup {
    std::vector<std::string> user_ids;
    bool force_update = false;
    bool store = false;
  };

  void GetUsersInfo(const std::vector<std::string>& user_ids,
                    bool force_update,
                    bool store,
                    Callback callback) override {
    lookups.push_back({user_ids, force_update, store});
    if (hold) {
      held.push_back(std::move(callback));
      return;
    }
    Answer(user_ids, std::move(callback));
  }

  // Answers the held lookups, oldest first, as they would have been.
  void Release() {
    std::vector<Callback> waiting;
    waiting.swap(held);
    for (size_t i = 0; i < waiting.size(); ++i) {
      const size_t lookup = lookups.size() - waiting.size() + i;
      Answer(lookups[lookup].user_ids, std::move(waiting[i]));
    }
  }

  std::vector<Lookup> lookups;
  std::map<std::string, UserInfo> profiles;
  int code = 0;
  // Lookups wait for Release.
  bool hold = false;
  std::vector<Callback> held;

 private:
  void Answer(const std::vector<std::string>& user_ids, Callback callback) {
    std::vector<UserInfo> found;
    for (const std::string& user_id : user_ids) {
      auto it = profiles.find(user_id);
      if (it != profiles.end())
        found.push_back(it->second);
    }
    std::move(callback).Run(code, code ? "lookup failed" : "", found);
  }
};

// The friend records lookups, answered by the test: from |friends| with
// |code|, at once, or when released.
class FakeFriendInfoDelegate : public FriendInfoDelegate {
 public:
  void GetFriendsInfo(const std::vector<std::string>& user_ids,
                      Callback callback) override {
    lookups.push_back(user_ids);
    if (hold) {
      held.push_back(std::move(callback));
      return;
    }
    Answer(user_ids, std::move(callback));
  }

  void Release() {
    std::vector<Callback> waiting;
    waiting.swap(held);
    for (size_t i = 0; i < waiting.size(); ++i)
      Answer(lookups[lookups.size() - waiting.size() + i],
             std::move(waiting[i]));
  }

  std::vector<std::vector<std::string>> lookups;
  std::map<std::string, FriendInfo> friends;
  int code = 0;
  bool hold = false;
  std::vector<Callback> held;

 private:
  void Answer(const std::vector<std::string>& user_ids, Callback callback) {
    // As the friend information logic answers an empty list.
    if (user_ids.empty()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "empty user_id_list", std::vector<FriendInfo>());
      return;
    }
    std::vector<FriendInfo> found;
    for (const std::string& user_id : user_ids) {
      auto it = friends.find(user_id);
      if (it != friends.end())
        found.push_back(it->second);
    }
    std::move(callback).Run(code, code ? "lookup failed" : "", found);
  }
};

// Event 10014 (profile fields changed) as "<user> <item>..." per event,
// recorded while the object lives.
class UserInfoEvents {
 public:
  UserInfoEvents() {
    common::NotificationCenter::GetInstance()->AddObserver(
        common::kNotifyUpdateUserInfo, this,
        imbase::BindRepeating(&UserInfoEvents::Add, imbase::Unretained(this)));
  }
  ~UserInfoEvents() {
    common::NotificationCenter::GetInstance()->RemoveObserver(
        common::kNotifyUpdateUserInfo, this);
  }
  UserInfoEvents(const UserInfoEvents&) = delete;
  UserInfoEvents& operator=(const UserInfoEvents&) = delete;

  const std::vector<std::string>& events() const { return events_; }

 private:
  void Add(const std::string& user_id, const std::vector<UserInfoItem>& items) {
    std::string event = user_id;
    for (const UserInfoItem& item : items)
      event += " " + item.ToString();
    events_.push_back(event);
  }

  std::vector<std::string> events_;
};

// The one answer of an operation: the module tests' shared Answer, whose
// results the operation passes by reference.
template <typename... Results>
using Outcome = im::test::Answer<const Results&...>;

using im::test::Record;

template <typename... Results>
std::shared_ptr<Outcome<Results...>> MakeOutcome() {
  return std::make_shared<Outcome<Results...>>();
}

// The answer of a friend application list read.
struct ApplicationOutcome {
  int runs = 0;
  int code = -1;
  std::string message;
  uint64_t unread_count = 0;
  std::vector<FriendApplication> applications;
};

inline imbase::OnceCallback<void(const int&,
                                 const std::string&,
                                 uint64_t,
                                 const std::vector<FriendApplication>&)>
RecordApplications(std::shared_ptr<ApplicationOutcome> outcome) {
  return imbase::BindOnce(
      [](std::shared_ptr<ApplicationOutcome> outcome, const int& code,
         const std::string& message, uint64_t unread_count,
         const std::vector<FriendApplication>& applications) {
        ++outcome->runs;
        outcome->code = code;
        outcome->message = message;
        outcome->unread_count = unread_count;
        outcome->applications = applications;
        imnet::test::TestIOLoop::Wake();
      },
      std::move(outcome));
}

// A reply of one result per (tiny id, code) of a friendship, friend group
// or black list command: {1: tiny id, 2: code, 3: "OK" or "failed"}.
inline std::string ResultsReply(
    const std::vector<std::pair<uint64_t, uint64_t>>& results) {
  jov::standin::SnsResultReply reply;
  reply.set_error_code(0);
  for (const auto& [tiny_id, code] : results) {
    auto* result = reply.add_results();
    result->set_tiny_id(tiny_id);
    result->set_result_code(code);
    result->set_result_info(code ? "failed" : "OK");
  }
  return reply.SerializeAsString();
}

// A reply of a "Sns." command with the server error 30001 "refused".
inline std::string ServiceErrorReply() {
  jov::standin::SnsErrorOnly reply;
  reply.set_error_code(30001);
  reply.set_error_message("refused");
  return reply.SerializeAsString();
}

inline UserInfoItem TextItem(const std::string& key, const std::string& text) {
  UserInfoItem item;
  item.key = key;
  item.value_type = UserInfoItem::kValueTypeString;
  item.value_string = text;
  return item;
}

inline UserInfoItem NumberItem(const std::string& key, uint64_t number) {
  UserInfoItem item;
  item.key = key;
  item.value_type = UserInfoItem::kValueTypeNumber;
  item.value_number = number;
  return item;
}

inline UserInfoItem ListItem(const std::string& key,
                             std::vector<std::string> texts) {
  UserInfoItem item;
  item.key = key;
  item.value_type = UserInfoItem::kValueTypeStringList;
  item.value_string_list = std::move(texts);
  return item;
}

// The logged-in user's database on the test's loop, for the storage and the
// logic over it.
class DatabaseTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    ASSERT_TRUE(im::test::LoopDatabase::Open(temp_.path(), kAppId, "me"));
  }

  void TearDown() override {
    // Answers still on their way arrive while the database closes.
    EXPECT_TRUE(im::test::LoopDatabase::Close());
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  template <typename Outcome>
  void Wait(const std::shared_ptr<Outcome>& outcome) {
    ASSERT_TRUE(loop_->RunUntil([outcome] { return outcome->runs > 0; }));
    loop_->RunUntilIdle();
    EXPECT_EQ(outcome->runs, 1);
  }

  // The stored record of |user_id| in |storage|, or none.
  std::optional<FriendInfo> StoredFriend(FriendInfoStorage* storage,
                                         const std::string& user_id) {
    auto outcome = MakeOutcome<std::vector<FriendInfo>>();
    storage->GetFriendInfoList({user_id}, Record(outcome));
    Wait(outcome);
    if (outcome->value().empty())
      return std::nullopt;
    return outcome->value().front();
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
};

}  // namespace test
}  // namespace relationship
}  // namespace im

#endif  // TESTS_CORE_MODULE_RELATIONSHIP_RELATIONSHIP_TEST_SUPPORT_H_
