// The receiver over fake services and a test clock: a push whose users
// cannot be named is left for a later delivery, but only for a few
// deliveries or seconds; then it is acknowledged, so that the pushes behind
// it go on. The counts are bounded and belong to one login.

#include "core/module/message/message_receiver.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/base/test/mock_time_message_pump.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/message/message_center_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace message {
namespace {

using imbase::TimeDelta;
using jov::standin::MessageRecord;
using test::C2CRecord;
using test::GroupRecord;
using test::kBob;
using test::kCarol;
using test::kMe;
using test::PushBody;

// Searched for in the collected logs, so both texts must match what the receiver writes.
constexpr char kLeft[] = "push left for a later delivery";
constexpr char kAcknowledged[] =
    "users of pushed message cannot be named, acknowledged";

// Takes every message as stored.
class StoringObserver : public MessageReceiver::Observer {
 public:
  void OnReceiveS2CMessage(bool synchronize,
                           std::shared_ptr<Message> message,
                           MessageDispatcher::BodyReader read_body,
                           MessageReceiver::HandledCallback handled) override {
    received.push_back(std::move(message));
    // Reports 0 before returning, so a named push can be acknowledged within the same Deliver()
    // call.
    std::move(handled).Run(0);
  }
  void OnS2CMessageLeftToSynchronization(
      bool synchronize,
      std::shared_ptr<Message> message) override {
    // There is no callback to run here: the acknowledgement the tests see on this path does not
    // wait for the observer.
    left.push_back(std::move(message));
  }

  std::vector<std::shared_ptr<Message>> received;
  // Left to the synchronisation.
  std::vector<std::shared_ptr<Message>> left;
};

class MessageReceiverTest : public ::testing::Test {
 protected:
  MessageReceiverTest() : services_(&log_), receiver_(&services_, &clock_) {
    services_.self_user_id = "me";
    services_.self_tiny_id = kMe;
    services_.tiny_ids = {{"me", kMe}, {"bob", kBob}, {"carol", kCarol}};
    // Set before Init(), so the observer is in place before any push is delivered.
    receiver_.SetObserver(&observer_);
    receiver_.Init();
  }

  // Runs while all the members are still alive. A test that calls Uninit() itself calls Init()
  // again, which keeps the two paired.
  ~MessageReceiverTest() override { receiver_.Uninit(); }

  // Delivers |body| and lets the id conversion answer.
  void Deliver(const std::string& body) {
    test::DeliverPush(body);
    // The answer to the id conversion arrives through the loop; without this the expectations
    // would run before the push is settled.
    loop_.RunUntilIdle();
  }

  // Order matters: members are destroyed in reverse, so the receiver goes first, before the
  // observer, services and clock it was given pointers to, and the loop goes last.
  imnet::test::TestIOLoop loop_;
  imbase::test::TestTickClock clock_;
  test::EventLog log_;
  test::FakeMessageServices services_;
  StoringObserver observer_;
  MessageReceiver receiver_;
};

// The clock never advances here, so only the number of deliveries can end the waiting.
TEST_F(MessageReceiverTest, APushWhoseUsersCannotBeNamedIsLeftOnlySoOften) {
  struct Case {
    const char* name;
    MessageRecord record;
    // The id service answers it does not know carol, or is not reached.
    bool unknown;
  } cases[] = {
      {"one-to-one, unknown", C2CRecord(kCarol, kMe, 5, 5, "c2c"), true},
      {"group, unknown", GroupRecord(kCarol, "g1", 6, 6, "group"), true},
      {"one-to-one, no answer", C2CRecord(kCarol, kMe, 7, 7, "c2c"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::test::LogCollector logs;
    // One receiver and one set of fakes serve all the cases, so what the previous case recorded or
    // set up is cleared first.
    services_.requests.clear();
    services_.unresolvable.clear();
    services_.unanswered.clear();
    observer_.left.clear();
    (c.unknown ? services_.unresolvable : services_.unanswered).insert(kCarol);
    // The case name doubles as the id of the push, which is what Acks() is compared with below.
    const std::string body = PushBody(c.record, c.name);
    // Stops one short of the limit: were it 3, deliveries 1 and 2 would be left and the one after
    // the loop would be the third.
    for (uint32_t delivery = 1;
         delivery < MessageReceiver::kMaxUnresolvedPushDeliveries; ++delivery) {
      Deliver(body);
      EXPECT_EQ(logs.Count(kLeft), delivery);
      EXPECT_TRUE(services_.Acks().empty());
      EXPECT_TRUE(observer_.left.empty());
    }
    // Repeated deliveries of one push share a single entry.
    EXPECT_EQ(receiver_.UnresolvedPushesTrackedForTesting(), 1u);
    Deliver(body);
    EXPECT_EQ(services_.Acks(), std::vector<std::string>{c.name});
    // Acknowledged, it is left to the synchronisation, which starts now.
    ASSERT_EQ(observer_.left.size(), 1u);
    EXPECT_EQ(observer_.left[0]->sender_tiny_id, kCarol);
    EXPECT_EQ(logs.Count(kAcknowledged), 1u);
    EXPECT_EQ(logs.LevelOf(kAcknowledged), LogLevel::kError);
    EXPECT_TRUE(logs.Has("sender_tiny_id:20005|")) << logs.All();
    EXPECT_TRUE(observer_.received.empty());
    // The entry goes with the acknowledgement, so the next case starts from none.
    EXPECT_EQ(receiver_.UnresolvedPushesTrackedForTesting(), 0u);
  }
}

TEST_F(MessageReceiverTest,
       APushLeftLongEnoughIsAcknowledgedOnItsNextDelivery) {
  services_.unresolvable = {kCarol};
  const TimeDelta bound =
      TimeDelta::FromSeconds(MessageReceiver::kMaxUnresolvedPushSeconds);
  const std::string first = PushBody(C2CRecord(kCarol, kMe, 5, 5, "a"), "s1");
  Deliver(first);
  // One millisecond short of the bound, the push is still left. This needs a delivery limit above
  // two, or the count would end the waiting first.
  clock_.Advance(bound - TimeDelta::FromMilliseconds(1));
  Deliver(first);
  EXPECT_TRUE(services_.Acks().empty());

  const std::string second = PushBody(C2CRecord(kCarol, kMe, 6, 6, "b"), "s2");
  Deliver(second);
  // Exactly the bound is enough. The first push is by now older still, yet stays unacknowledged
  // because it is not delivered again: age is looked at on a delivery, not by a timer.
  clock_.Advance(bound);
  Deliver(second);
  EXPECT_EQ(services_.Acks(), std::vector<std::string>{"s2"});
}

TEST_F(MessageReceiverTest, DeliveriesAreCountedAgainOnceNamedOrInANewLogin) {
  services_.unresolvable = {kCarol};
  const std::string body = PushBody(C2CRecord(kCarol, kMe, 5, 5, "a"), "s1");
  // Leaves the push one delivery short of being acknowledged, so any count carried over from
  // before would show as an early acknowledgement.
  auto deliver_all_but_last = [&] {
    for (uint32_t delivery = 1;
         delivery < MessageReceiver::kMaxUnresolvedPushDeliveries; ++delivery)
      Deliver(body);
  };
  deliver_all_but_last();
  // A new login starts over.
  receiver_.Uninit();
  EXPECT_EQ(receiver_.UnresolvedPushesTrackedForTesting(), 0u);
  receiver_.Init();
  deliver_all_but_last();
  EXPECT_TRUE(services_.Acks().empty());

  // Named once: stored and acknowledged; what it was counted goes.
  services_.unresolvable.clear();
  // This delivery would reach the limit, but the sender can now be named, so the message goes to
  // received, not to left.
  Deliver(body);
  EXPECT_EQ(services_.Acks(), std::vector<std::string>{"s1"});
  ASSERT_EQ(observer_.received.size(), 1u);
  EXPECT_EQ(observer_.received[0]->sender_user_id, "carol");
  EXPECT_EQ(receiver_.UnresolvedPushesTrackedForTesting(), 0u);
  services_.unresolvable = {kCarol};
  deliver_all_but_last();
  // Still only the acknowledgement from the named delivery; had the old count survived, this round
  // would have added a second.
  EXPECT_EQ(services_.Acks().size(), 1u);
}

TEST_F(MessageReceiverTest, TheCountsKeptAreBounded) {
  services_.unresolvable = {kCarol};
  // The inclusive end delivers one distinct push more than may be tracked, each with its own
  // sequence and id.
  for (uint32_t i = 0; i <= MessageReceiver::kMaxUnresolvedPushesTracked; ++i) {
    Deliver(PushBody(C2CRecord(kCarol, kMe, 100 + i, 100 + i, "x"),
                     "s" + std::to_string(i)));
    ASSERT_LE(receiver_.UnresolvedPushesTrackedForTesting(),
              MessageReceiver::kMaxUnresolvedPushesTracked);
  }
  // Going past the bound must not acknowledge a push: each was delivered just once, with no time
  // passing.
  EXPECT_TRUE(services_.Acks().empty());
}

}  // namespace
}  // namespace message
}  // namespace im
