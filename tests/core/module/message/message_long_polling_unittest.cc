// Long polling of live-broadcast groups over fake services and mock time:
// the request chain of a group, the defaults, retries at the interval, the
// end on 10010, and late answers after a restart or a stop.

#include <stdint.h>

#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/message/message_long_polling.h"
#include "gtest/gtest.h"
#include "message_fetch.pb.h"
#include "tests/core/module/message/message_fetch_test_support.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace message {
namespace test {
namespace {

using imbase::TimeDelta;
using imnet::test::TestIOLoop;

constexpr uint64_t kMe = 30001;
constexpr uint64_t kBob = 30002;
constexpr char kCommand[] = "group_open_long_polling_svc.get_msg";

class RecordingPollObserver : public MessageLongPolling::Observer {
 public:
  void OnReceiveLongPollingMessage(const MessageList& messages) override {
    for (const auto& message : messages)
      received.push_back(message->group_id + ":" +
                         std::to_string(message->sequence) + ":" +
                         message->sender_user_id);
  }
  std::vector<std::string> received;
};

std::string Reply(const std::vector<uint32_t>& seqs,
                  const std::string& key,
                  uint32_t interval,
                  uint32_t next_sequence,
                  const std::string& group = "g") {
  jov::standin::LongPollingReply reply;
  reply.mutable_result()->set_code(0);
  for (uint32_t seq : seqs)
    *reply.add_messages() = GroupRecord(kBob, group, seq, seq, "");
  if (!key.empty())
    reply.set_next_key(key);
  reply.set_next_time_interval(interval);
  reply.set_next_sequence(next_sequence);
  return reply.SerializeAsString();
}

class MessageLongPollingTest : public ::testing::Test {
 protected:
  MessageLongPollingTest()
      : loop_(TestIOLoop::TimeSource::kMockTime),
        services_(&log_),
        polling_(&services_, loop_.clock()) {
    services_.self_tiny_id = kMe;
    services_.tiny_ids = {{"me", kMe}, {"bob", kBob}};
    polling_.SetObserver(&observer_);
  }

  ~MessageLongPollingTest() override { polling_.Uninit(); }

  // The long-polling requests so far, as the service reads them.
  std::vector<jov::standin::LongPollingRequest> Requests() {
    loop_.RunUntilIdle();
    std::vector<jov::standin::LongPollingRequest> found;
    for (const FakeMessageServices::Request* request :
         services_.RequestsOf(kCommand))
      found.push_back(Parse<jov::standin::LongPollingRequest>(request->body));
    return found;
  }

  // Answers long-polling request |index| and runs what is due now.
  void AnswerPoll(size_t index, const std::string& body, int code = 0) {
    std::vector<const FakeMessageServices::Request*> requests =
        services_.RequestsOf(kCommand);
    ASSERT_LT(index, requests.size());
    const size_t at = static_cast<size_t>(requests[index] - &services_.requests[0]);
    services_.Answer(at, code, code ? "transport failed" : "", body);
    loop_.RunUntilIdle();
  }

  void ExpectRequest(size_t index,
                     const std::string& key,
                     uint32_t sequence,
                     uint32_t interval) {
    std::vector<jov::standin::LongPollingRequest> requests = Requests();
    ASSERT_LT(index, requests.size());
    EXPECT_EQ(requests[index].key(), key) << index;
    EXPECT_EQ(requests[index].sequence(), sequence) << index;
    EXPECT_EQ(requests[index].time_interval(), interval) << index;
  }

  TestIOLoop loop_;
  EventLog log_;
  FakeMessageServices services_;
  RecordingPollObserver observer_;
  MessageLongPolling polling_;
};

TEST_F(MessageLongPollingTest, AsksAgainAtOnceAfterEachReply) {
  polling_.StartLongPollingTask("g", "k1");
  ASSERT_EQ(Requests().size(), 1u);
  ExpectRequest(0, "k1", 0, 5000);

  AnswerPoll(0, Reply({4, 5}, "k2", 3000, 5));
  ASSERT_EQ(Requests().size(), 2u);
  ExpectRequest(1, "k2", 5, 3000);
  EXPECT_EQ(observer_.received,
            (std::vector<std::string>{"g:4:bob", "g:5:bob"}));

  // A reply without messages still moves the chain on; one without a key
  // or with an interval of 0 keeps the key and takes the default interval.
  AnswerPoll(1, Reply({}, "", 0, 6));
  ExpectRequest(2, "k2", 6, 5000);
  EXPECT_EQ(observer_.received.size(), 2u);
}

// A message whose sender cannot be named never reaches the observer, the
// others of its reply do, and the chain moves on all the same.
TEST_F(MessageLongPollingTest, MessagesFromUnnamedSendersAreDropped) {
  constexpr uint64_t kCarol = 30003;
  services_.unresolvable = {kCarol};
  jov::standin::LongPollingReply reply;
  reply.mutable_result()->set_code(0);
  *reply.add_messages() = GroupRecord(kBob, "g", 4, 4, "");
  *reply.add_messages() = GroupRecord(kCarol, "g", 5, 5, "");
  reply.set_next_key("k2");
  reply.set_next_time_interval(1000);
  reply.set_next_sequence(6);
  polling_.StartLongPollingTask("g", "k1");
  AnswerPoll(0, reply.SerializeAsString());
  EXPECT_EQ(observer_.received, std::vector<std::string>{"g:4:bob"});
  ExpectRequest(1, "k2", 6, 1000);
}

TEST_F(MessageLongPollingTest, FailuresAreRetriedAfterTheInterval) {
  struct Case {
    const char* name;
    int transport_code;
    std::string body;
    size_t reports;
  } cases[] = {
      {"transport", common::ERR_WAIT_ACK_TIMEOUT, "", 0},
      {"service code", 0,
       FailureReply<jov::standin::LongPollingReply>(20001, "busy"), 1},
      {"empty body", 0, "", 1},
      {"unreadable body", 0, "\x12\x08", 1},
  };
  polling_.StartLongPollingTask("g", "k");
  AnswerPoll(0, Reply({}, "k", 3000, 1));
  size_t answered = 1;
  for (const Case& c : cases) {
    services_.reports.clear();
    AnswerPoll(answered, c.body, c.transport_code);
    EXPECT_EQ(services_.reports.size(), c.reports) << c.name;
    loop_.FastForwardBy(TimeDelta::FromMilliseconds(2999));
    EXPECT_EQ(Requests().size(), answered + 1) << c.name;
    loop_.FastForwardBy(TimeDelta::FromMilliseconds(1));
    ASSERT_EQ(Requests().size(), answered + 2) << c.name;
    ExpectRequest(answered + 1, "k", 1, 3000);
    ++answered;
  }
}

TEST_F(MessageLongPollingTest, FailuresWaitAtLeastOneSecond) {
  // The service names an interval below the floor: a failure is still not
  // asked again sooner than 1 s.
  polling_.StartLongPollingTask("g", "k");
  AnswerPoll(0, Reply({}, "k", 10, 1));
  ASSERT_EQ(Requests().size(), 2u);
  ExpectRequest(1, "k", 1, 10);
  AnswerPoll(1, "", common::ERR_WAIT_ACK_TIMEOUT);
  loop_.FastForwardBy(TimeDelta::FromMilliseconds(999));
  EXPECT_EQ(Requests().size(), 2u);
  loop_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(MessageLongPollingTest, GroupGoneEndsOnlyItsOwnPolling) {
  polling_.StartLongPollingTask("g1", "k1");
  polling_.StartLongPollingTask("g2", "k2");
  ASSERT_EQ(Requests().size(), 2u);
  AnswerPoll(0, FailureReply<jov::standin::LongPollingReply>(10010, "gone"));
  AnswerPoll(1, Reply({}, "k2", 1000, 1, "g2"));
  loop_.FastForwardBy(TimeDelta::FromSeconds(60));
  std::vector<jov::standin::LongPollingRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].key(), "k2");
  EXPECT_FALSE(polling_.IsPollingForTesting("g1"));
  EXPECT_TRUE(polling_.IsPollingForTesting("g2"));
}

TEST_F(MessageLongPollingTest, ARestartDropsTheAnswerOfTheEarlierRequest) {
  polling_.StartLongPollingTask("g", "old");
  polling_.StartLongPollingTask("g", "new");
  ASSERT_EQ(Requests().size(), 2u);
  ExpectRequest(1, "new", 0, 5000);

  // The earlier request's answer comes late: it neither delivers nor asks
  // again, so the group keeps one chain of requests.
  AnswerPoll(0, Reply({7}, "old2", 1000, 7));
  loop_.FastForwardBy(TimeDelta::FromSeconds(10));
  EXPECT_EQ(Requests().size(), 2u);
  EXPECT_TRUE(observer_.received.empty());

  AnswerPoll(1, Reply({8}, "new2", 1000, 8));
  ASSERT_EQ(Requests().size(), 3u);
  ExpectRequest(2, "new2", 8, 1000);
  EXPECT_EQ(observer_.received, std::vector<std::string>{"g:8:bob"});
}

TEST_F(MessageLongPollingTest, NothingReachesTheObserverAfterAStop) {
  struct Case {
    const char* name;
    bool uninit;
  } cases[] = {{"stop", false}, {"uninit", true}};
  for (const Case& c : cases) {
    services_.requests.clear();
    polling_.StartLongPollingTask("g", "k");
    ASSERT_EQ(Requests().size(), 1u) << c.name;
    // The reply's messages are being converted when the stop comes.
    services_.Answer(0, 0, "", Reply({1}, "k", 1000, 1));
    if (c.uninit)
      polling_.Uninit();
    else
      polling_.StopLongPollingTask("g");
    loop_.RunUntilIdle();
    loop_.FastForwardBy(TimeDelta::FromSeconds(10));
    EXPECT_EQ(Requests().size(), 1u) << c.name;

    // A request still out when its group is stopped is answered late.
    polling_.StartLongPollingTask("g", "k");
    ASSERT_EQ(Requests().size(), 2u) << c.name;
    polling_.StopLongPollingTask("g");
    AnswerPoll(1, Reply({2}, "k", 1000, 2));
    loop_.FastForwardBy(TimeDelta::FromSeconds(10));
    EXPECT_EQ(Requests().size(), 2u) << c.name;
    EXPECT_TRUE(observer_.received.empty()) << c.name;
  }
}

TEST_F(MessageLongPollingTest, StartNeedsAGroupAndAKey) {
  polling_.StartLongPollingTask("", "k");
  polling_.StartLongPollingTask("g", "");
  EXPECT_TRUE(Requests().empty());
  EXPECT_FALSE(polling_.IsPollingForTesting("g"));
}

}  // namespace
}  // namespace test
}  // namespace message
}  // namespace im
