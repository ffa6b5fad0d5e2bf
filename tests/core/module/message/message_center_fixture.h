/*
 * Gives message center tests a logged-in user with a real database, a loop the test drives itself,
 * and fakes for everything the center talks to. A test delivers a push, runs the loop until a
 * condition holds, then looks at what the fakes, the observer or the message table recorded. The
 * fake services, the observer and the notification spy are all handed one event log, which the
 * waiting helpers print when they fail. TearDown undoes SetUp in an order that matters, because
 * the center uses the loop's clock.
 */
#ifndef TESTS_CORE_MODULE_MESSAGE_MESSAGE_CENTER_FIXTURE_H_
#define TESTS_CORE_MODULE_MESSAGE_MESSAGE_CENTER_FIXTURE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "core/module/message/message_center.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace message {
namespace test {

// SetUp pairs each of these ids with a user name. All are non-zero, so none equals kService.
inline constexpr uint64_t kMe = 20001;
inline constexpr uint64_t kBob = 20002;
inline constexpr uint64_t kMallory = 20003;
inline constexpr uint64_t kAdmin = 20004;
inline constexpr uint64_t kCarol = 20005;
// Not a user's: the service itself.
inline constexpr uint64_t kService = 0;

// Counts the one-to-one synchronisations pushes ask for.
class RecordingCenter : public MessageCenter {
 public:
  using MessageCenter::MessageCenter;
  // The base method is not called, so the test sees the request without a synchronisation running.
  void SynchronizeC2CMessage(bool is_reconnect) override {
    ++synchronizations;
    last_incremental = is_reconnect;
  }
  // Shares the counter above, so it looks the same as SynchronizeC2CMessage(true).
  void SynchronizeC2CMessageAfterPush() override {
    ++synchronizations;
    last_incremental = true;
  }
  int synchronizations = 0;
  bool last_incremental = false;
};

// A message center over the fakes above and a real message database of
// user "me", on the test's loop.
class MessageCenterTestBase : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    // Comes first because the center is later built with this loop's clock.
    loop_ = std::make_unique<imnet::test::TestIOLoop>(
        mock_time_ ? imnet::test::TestIOLoop::TimeSource::kMockTime
                   : imnet::test::TestIOLoop::TimeSource::kSystemTime);
    // A failed assertion returns from SetUp here, leaving center_ null and database_open_ false,
    // which TearDown checks.
    ASSERT_TRUE(LogInWithDatabases(kAppId, temp_.path(), "me", kMe));
    database_open_ = true;
    auto services = std::make_unique<FakeMessageServices>(&log_);
    // Kept as a raw pointer because ownership moves into the center below; do not use it once
    // center_ is reset.
    services_ = services.get();
    services_->tiny_ids = {{"me", kMe},
                           {"bob", kBob},
                           {"mallory", kMallory},
                           {"admin", kAdmin},
                           {"carol", kCarol}};
    // Set on a process-wide instance, so TearDown has to clear it for later tests.
    common::SystemConfig::GetInstance()->SetAdministratorUserIDs({"admin"});
    center_ = std::make_unique<RecordingCenter>(std::move(services),
                                                loop_->clock());
    center_->SetRelationshipDelegate(&delegates_);
    center_->SetGroupDelegate(&delegates_);
    center_->SetConversationDelegate(&delegates_);
    observer_ = std::make_shared<RecordingObserver>(&log_);
    center_->SetObserver(observer_);
    spy_ = std::make_unique<NotificationSpy>(&log_);
    // Runs last, when the delegates and the observer are already in place.
    center_->Init();
  }

  void TearDown() override {
    common::SystemConfig::GetInstance()->SetAdministratorUserIDs({});
    // None when SetUp stopped early.
    if (center_)
      center_->Uninit();
    // The center goes before the spy, the database and the loop it was set up with.
    center_.reset();
    spy_.reset();
    if (database_open_)
      EXPECT_TRUE(im::test::LoopDatabase::Close());
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  // Waits until the module has acknowledged |count| pushes in all.
  void WaitForAcks(size_t count) {
    // A failure here returns only from this helper, so the calling test carries on.
    ASSERT_TRUE(loop_->RunUntil(
        [this, count] { return services_->Acks().size() >= count; }))
        << Events();
  }

  // Delivers |body| and waits until the module has acknowledged it.
  void DeliverAndWait(const std::string& body) {
    // Counted before delivery: with 2 acknowledgements so far, the wait is for a third, even if it
    // arrives during DeliverPush.
    const size_t acks = services_->Acks().size();
    DeliverPush(body);
    WaitForAcks(acks + 1);
  }

  std::vector<std::string> Received() const {
    std::vector<std::string> texts;
    for (const std::unique_ptr<Message>& message : observer_->received)
      texts.push_back(TextOf(*message));
    return texts;
  }

  // Matches substrings, so "hi" also counts a row containing "this". Rows without a string in the
  // column are skipped.
  size_t RowsWithText(const std::string& text) {
    size_t count = 0;
    const imbase::Value rows =
        SelectMessageRows("select element_descriptions from message;");
    for (const imbase::Value& row : rows.GetList()) {
      const std::string* descriptions =
          row.FindStringKey("element_descriptions");
      if (descriptions && descriptions->find(text) != std::string::npos)
        ++count;
    }
    return count;
  }

  // Waits for request |number| (from 1) of |command|; its index among all
  // requests.
  size_t WaitForRequest(const std::string& command, size_t number = 1) {
    EXPECT_TRUE(loop_->RunUntil([this, &command, number] {
      return services_->RequestsOf(command).size() >= number;
    })) << Events();
    // For commands A, B, A and number 2, the result is index 2. After a timeout the result is
    // requests.size(), which is not a valid index.
    size_t seen = 0;
    for (size_t i = 0; i < services_->requests.size(); ++i) {
      if (services_->requests[i].command == command && ++seen == number)
        return i;
    }
    return services_->requests.size();
  }

  void WaitForAnswer(const std::shared_ptr<Answered>& answered) {
    ASSERT_TRUE(loop_->RunUntil([&answered] { return answered->runs > 0; }))
        << Events();
  }

  std::string Events() const {
    std::string all;
    for (const std::string& event : log_.events())
      all += "\n  " + event;
    return all;
  }

  // Set before SetUp: the loop keeps mock time, which the center's timers
  // follow.
  bool mock_time_ = false;
  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  EventLog log_;
  FakeMessageServices* services_ = nullptr;
  FakeDelegates delegates_;
  std::shared_ptr<RecordingObserver> observer_;
  std::unique_ptr<NotificationSpy> spy_;
  std::unique_ptr<RecordingCenter> center_;
  bool database_open_ = false;
};

}  // namespace test
}  // namespace message
}  // namespace im

#endif  // TESTS_CORE_MODULE_MESSAGE_MESSAGE_CENTER_FIXTURE_H_
