// One-to-one synchronisation over fake services and mock time: paging with
// the cookie and the sync flag, the cookie kept until everything is
// delivered, retries, announced messages from the cloud, peers and messages
// whose ids cannot be named, notice removal, and runs asked for while one
// runs.

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/message/c2c_message_synchronizer.h"
#include "gtest/gtest.h"
#include "message_fetch.pb.h"
#include "tests/core/common/log/log_collector.h"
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
constexpr uint64_t kCarol = 30003;
constexpr uint64_t kBase = 1700000000;
constexpr char kSync[] = "im_open_msg.msg_sync";
constexpr char kRemove[] = "im_open_msg.msg_remove";
constexpr char kRamble[] = "im_open_msg.c2cramble";
constexpr char kCookieKey[] = "synchronize_c2c_cookie";

class RecordingSyncObserver : public C2CMessageSynchronizer::Observer {
 public:
  void OnSynchronizeC2CUnreadInfo(
      bool incremental,
      const std::vector<C2CUnreadInfo>& infos) override {
    std::string event = incremental ? "unread incremental" : "unread";
    for (const C2CUnreadInfo& info : infos) {
      event += " " + info.user_id + ":" +
               std::to_string(info.unread_message_count) + "@" +
               std::to_string(info.message_read_timestamp);
    }
    events.push_back(event);
  }

  void OnSynchronizeC2CMessage(
      const MessageList& messages,
      C2CMessageSynchronizer::DeliveredCallback delivered) override {
    std::string event = "messages";
    for (const auto& message : messages) {
      const std::string& peer = message->is_message_sender
                                    ? message->receiver_user_id
                                    : message->sender_user_id;
      event += " " + peer + ":" + std::to_string(message->sequence);
    }
    events.push_back(event);
    if (hold)
      held.push_back(std::move(delivered));
    else
      std::move(delivered).Run(code);
  }

  // Runs the held deliveries' callbacks with |result|.
  void Deliver(int result) {
    std::vector<C2CMessageSynchronizer::DeliveredCallback> callbacks =
        std::move(held);
    held.clear();
    for (auto& callback : callbacks)
      std::move(callback).Run(result);
  }

  std::vector<std::string> events;
  bool hold = false;
  int code = 0;
  std::vector<C2CMessageSynchronizer::DeliveredCallback> held;
};

struct PeerEntry {
  uint64_t tiny_id;
  std::vector<uint32_t> seqs;  // Messages from the peer to the user.
  uint32_t announced = 0;
  uint32_t unread = 0;
  uint32_t newest_time = 0;
  uint32_t sub_type = 6;
};

std::string SyncReply(const std::string& cookie,
                      int32_t flag,
                      const std::vector<PeerEntry>& peers) {
  jov::standin::SyncReply reply;
  reply.mutable_result()->set_code(0);
  reply.set_cookie(cookie);
  reply.set_sync_flag(flag);
  for (const PeerEntry& peer : peers) {
    jov::standin::SyncPeer* entry = reply.add_peers();
    entry->set_peer_tiny_id(peer.tiny_id);
    entry->set_read_timestamp(kBase);
    entry->set_unread(peer.unread);
    entry->set_announced(peer.announced);
    if (peer.newest_time)
      entry->mutable_newest()->set_time(peer.newest_time);
    for (uint32_t seq : peer.seqs) {
      *entry->add_messages() =
          C2CRecord(peer.tiny_id, kMe, seq, seq, "", peer.sub_type);
    }
  }
  return reply.SerializeAsString();
}

class C2CMessageSynchronizerTest : public ::testing::Test {
 protected:
  C2CMessageSynchronizerTest()
      : loop_(TestIOLoop::TimeSource::kMockTime),
        services_(&log_),
        synchronizer_(&services_, loop_.clock()) {
    services_.self_user_id = "me";
    services_.self_tiny_id = kMe;
    services_.tiny_ids = {{"me", kMe}, {"bob", kBob}, {"carol", kCarol}};
    services_.user_config[kCookieKey] = "c0";
    synchronizer_.SetObserver(&observer_);
    synchronizer_.SetConversationDelegate(&delegates_);
  }

  ~C2CMessageSynchronizerTest() override { synchronizer_.Uninit(); }

  std::vector<const FakeMessageServices::Request*> Of(const char* command) {
    loop_.RunUntilIdle();
    return services_.RequestsOf(command);
  }

  jov::standin::SyncRequest SyncRequest(size_t index) {
    std::vector<const FakeMessageServices::Request*> requests = Of(kSync);
    EXPECT_LT(index, requests.size());
    if (index >= requests.size())
      return jov::standin::SyncRequest();
    return Parse<jov::standin::SyncRequest>(requests[index]->body);
  }

  // Answers request |index| of |command|.
  void AnswerOf(const char* command,
                size_t index,
                const std::string& body,
                int code = 0) {
    std::vector<const FakeMessageServices::Request*> requests = Of(command);
    ASSERT_LT(index, requests.size()) << command;
    const size_t at =
        static_cast<size_t>(requests[index] - &services_.requests[0]);
    services_.Answer(at, code, code ? "transport failed" : "", body);
    loop_.RunUntilIdle();
  }

  void AnswerSync(size_t index, const std::string& body, int code = 0) {
    AnswerOf(kSync, index, body, code);
  }

  std::string Cookie() { return services_.user_config[kCookieKey]; }

  TestIOLoop loop_;
  EventLog log_;
  FakeMessageServices services_;
  FakeDelegates delegates_;
  RecordingSyncObserver observer_;
  C2CMessageSynchronizer synchronizer_;
};

TEST_F(C2CMessageSynchronizerTest, PagesUntilNothingFurtherThenOnceMore) {
  services_.read_report_enabled = true;
  observer_.hold = true;
  synchronizer_.Synchronize(false);
  jov::standin::SyncRequest first = SyncRequest(0);
  EXPECT_EQ(first.cookie(), "c0");
  EXPECT_EQ(first.sync_flag(), 0);
  EXPECT_EQ(first.incremental(), 0u);
  EXPECT_EQ(first.read_report_enabled(), 1u);
  EXPECT_EQ(first.eighth(), 3u);

  AnswerSync(0, SyncReply("c1", 0, {{kBob, {2, 1}, 0, 2}}));
  EXPECT_EQ(SyncRequest(1).cookie(), "c1");
  EXPECT_EQ(SyncRequest(1).sync_flag(), 0);
  // Nothing further: one more request, with the flag.
  AnswerSync(1, SyncReply("c2", 2, {{kBob, {3}, 0, 3}, {kCarol, {5}, 0, 1}}));
  EXPECT_EQ(SyncRequest(2).cookie(), "c2");
  EXPECT_EQ(SyncRequest(2).sync_flag(), 2);
  EXPECT_TRUE(observer_.events.empty());
  // Its answer is read like every other.
  AnswerSync(2, SyncReply("c3", 2, {{kBob, {4}, 0, 4}}));
  EXPECT_EQ(Of(kSync).size(), 3u);

  EXPECT_EQ(observer_.events,
            (std::vector<std::string>{"unread bob:4@1700000000 carol:1@1700000000",
                                      "messages bob:1 bob:2 bob:3 bob:4",
                                      "messages carol:5"}));
  // The cookie waits for every message to be dealt with.
  EXPECT_EQ(Cookie(), "c0");
  ASSERT_EQ(observer_.held.size(), 2u);
  auto first_held = std::move(observer_.held[0]);
  std::move(first_held).Run(0);
  loop_.RunUntilIdle();
  EXPECT_EQ(Cookie(), "c0");
  observer_.held.erase(observer_.held.begin());
  observer_.Deliver(0);
  loop_.RunUntilIdle();
  EXPECT_EQ(Cookie(), "c3");
  EXPECT_FALSE(synchronizer_.IsRunningForTesting());
  EXPECT_FALSE(synchronizer_.IsRetryPendingForTesting());
}

TEST_F(C2CMessageSynchronizerTest, AFailedDeliveryKeepsTheCookieAndRetries) {
  observer_.code = common::ERR_DATABASE_FAILED;
  synchronizer_.Synchronize(true);
  EXPECT_EQ(SyncRequest(0).incremental(), 1u);
  AnswerSync(0, SyncReply("c1", 2, {{kBob, {1}}}));
  AnswerSync(1, SyncReply("c1", 2, {}));
  EXPECT_EQ(observer_.events.size(), 2u);
  EXPECT_EQ(Cookie(), "c0");
  EXPECT_TRUE(synchronizer_.IsRetryPendingForTesting());

  // The retry starts over from the old cookie, and delivers again.
  observer_.code = 0;
  loop_.FastForwardBy(TimeDelta::FromSeconds(1));
  ASSERT_EQ(Of(kSync).size(), 3u);
  EXPECT_EQ(SyncRequest(2).cookie(), "c0");
  AnswerSync(2, SyncReply("c1", 2, {{kBob, {1}}}));
  AnswerSync(3, SyncReply("c1", 2, {}));
  EXPECT_EQ(Cookie(), "c1");
  EXPECT_EQ(observer_.events.back(), "messages bob:1");
}

TEST_F(C2CMessageSynchronizerTest, BusyRepliesAreRetriedThreeTimesInARow) {
  const std::string busy =
      FailureReply<jov::standin::SyncReply>(20005, "busy");
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    bool completes;
  } cases[] = {
      {"three busy replies", {busy, busy, busy, SyncReply("c1", 2, {}),
                              SyncReply("c1", 2, {})}, true},
      {"four busy replies end the run", {busy, busy, busy, busy}, false},
      {"a success in between resets the count",
       {busy, busy, SyncReply("c1", 0, {}), busy, busy, busy,
        SyncReply("c2", 2, {}), SyncReply("c2", 2, {})},
       true},
  };
  for (const Case& c : cases) {
    synchronizer_.Uninit();
    services_.requests.clear();
    services_.user_config[kCookieKey] = "c0";
    synchronizer_.Synchronize(false);
    for (size_t i = 0; i < c.replies.size(); ++i) {
      ASSERT_EQ(Of(kSync).size(), i + 1) << c.name;
      AnswerSync(i, c.replies[i]);
    }
    EXPECT_EQ(Of(kSync).size(), c.replies.size()) << c.name;
    EXPECT_EQ(synchronizer_.IsRunningForTesting(), false) << c.name;
    EXPECT_EQ(Cookie() != "c0", c.completes) << c.name;
    EXPECT_EQ(synchronizer_.IsRetryPendingForTesting(), !c.completes)
        << c.name;
  }
  // A busy reply repeats the same request.
  EXPECT_EQ(SyncRequest(3).cookie(), "c1");
  EXPECT_EQ(SyncRequest(4).cookie(), "c1");
}

TEST_F(C2CMessageSynchronizerTest, FailuresEndTheRunWithTheOldCookie) {
  struct Case {
    const char* name;
    int transport_code;
    std::string body;
  } cases[] = {
      {"transport", common::ERR_WAIT_ACK_TIMEOUT, ""},
      {"empty reply", 0, ""},
      {"unreadable reply", 0, "\x22\x09"},
      {"service code", 0,
       FailureReply<jov::standin::SyncReply>(20001, "refused")},
  };
  for (const Case& c : cases) {
    synchronizer_.Uninit();
    services_.requests.clear();
    synchronizer_.Synchronize(false);
    AnswerSync(0, SyncReply("c1", 0, {{kBob, {1}}}));
    AnswerSync(1, c.body, c.transport_code);
    EXPECT_FALSE(synchronizer_.IsRunningForTesting()) << c.name;
    EXPECT_TRUE(synchronizer_.IsRetryPendingForTesting()) << c.name;
    EXPECT_EQ(Cookie(), "c0") << c.name;
    EXPECT_TRUE(observer_.events.empty()) << c.name;
  }
}

// The wait before a retry is half the time spent failing, from a second up
// to a minute: it grows with the time, not with the runs. A push's request
// while the retry waits joins it; the engine's runs at once, and its
// failure does not lengthen the next wait either.
TEST_F(C2CMessageSynchronizerTest, RetriesWaitHalfTheTimeSpentFailing) {
  synchronizer_.Synchronize(false);
  size_t sent = 1;
  // Failing since the first run: 0, 1, 2, 3, 4.5, 6.75 s.
  for (int64_t ms : {1000, 1000, 1000, 1500, 2250, 3375}) {
    SCOPED_TRACE(ms);
    AnswerSync(sent - 1, "", common::ERR_WAIT_ACK_TIMEOUT);
    EXPECT_EQ(synchronizer_.RetryDelayForTesting(),
              TimeDelta::FromMilliseconds(ms));
    loop_.FastForwardBy(TimeDelta::FromMilliseconds(ms - 1));
    for (int i = 0; i < 3; ++i)
      synchronizer_.RequestSynchronization();
    EXPECT_EQ(Of(kSync).size(), sent);
    loop_.FastForwardBy(TimeDelta::FromMilliseconds(1));
    ASSERT_EQ(Of(kSync).size(), sent + 1);
    ++sent;
  }
  // Failing for 10.125 s: the wait is 5.0625 s. The engine's request a
  // second into it runs at once, fails, and waits half of 11.125 s.
  AnswerSync(sent - 1, "", common::ERR_WAIT_ACK_TIMEOUT);
  loop_.FastForwardBy(TimeDelta::FromSeconds(1));
  synchronizer_.Synchronize(true);
  ASSERT_EQ(Of(kSync).size(), sent + 1);
  ++sent;
  AnswerSync(sent - 1, "", common::ERR_WAIT_ACK_TIMEOUT);
  EXPECT_EQ(synchronizer_.RetryDelayForTesting(),
            TimeDelta::FromMicroseconds(5562500));

  // However long it fails, a minute at most.
  for (int run = 0; run < 10; ++run) {
    loop_.FastForwardBy(
        TimeDelta::FromSeconds(C2CMessageSynchronizer::kMaxRetryDelaySeconds));
    ASSERT_EQ(Of(kSync).size(), sent + 1);
    ++sent;
    AnswerSync(sent - 1, "", common::ERR_WAIT_ACK_TIMEOUT);
  }
  EXPECT_EQ(
      synchronizer_.RetryDelayForTesting(),
      TimeDelta::FromSeconds(C2CMessageSynchronizer::kMaxRetryDelaySeconds));

  // A run that ends well starts the wait over.
  loop_.FastForwardBy(
      TimeDelta::FromSeconds(C2CMessageSynchronizer::kMaxRetryDelaySeconds));
  AnswerSync(sent, SyncReply("c1", 2, {}));
  AnswerSync(sent + 1, SyncReply("c1", 2, {}));
  sent += 2;
  EXPECT_EQ(Cookie(), "c1");
  synchronizer_.Synchronize(true);
  AnswerSync(sent, "", common::ERR_WAIT_ACK_TIMEOUT);
  EXPECT_EQ(synchronizer_.RetryDelayForTesting(), TimeDelta::FromSeconds(1));
}

// What a run that fails leaves behind: a push's request made during it
// waits for the retry, which brings what the push left as well; the
// engine's (a reconnect may have mended the failure) follows at once.
TEST_F(C2CMessageSynchronizerTest, AfterAFailedRunOnlyTheEnginesRequestRuns) {
  struct Case {
    const char* name;
    bool engine;
  } cases[] = {{"push", false}, {"engine", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synchronizer_.Uninit();
    services_.requests.clear();
    synchronizer_.Synchronize(false);
    ASSERT_EQ(Of(kSync).size(), 1u);
    if (c.engine)
      synchronizer_.Synchronize(true);
    else
      synchronizer_.RequestSynchronization();
    AnswerSync(0, "", common::ERR_WAIT_ACK_TIMEOUT);
    EXPECT_EQ(Of(kSync).size(), c.engine ? 2u : 1u);
    EXPECT_EQ(synchronizer_.IsRetryPendingForTesting(), !c.engine);
    if (c.engine)
      continue;
    loop_.FastForwardBy(TimeDelta::FromSeconds(1));
    ASSERT_EQ(Of(kSync).size(), 2u);
    EXPECT_EQ(SyncRequest(1).incremental(), 1u);
  }
}

// A retry that waits because the id service could not be asked runs as
// soon as the service answers again; one that waits for another failure,
// or for users the service answered it does not know, keeps its time.
TEST_F(C2CMessageSynchronizerTest, AWaitForTheIdServiceEndsWhenItAnswers) {
  struct Case {
    const char* name;
    bool unanswered;
    bool transport_failure;
    bool runs_at_once;
  } cases[] = {
      {"the id service could not be asked", true, false, true},
      {"the id service does not know the peer", false, false, false},
      {"the request failed", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synchronizer_.Uninit();
    services_.requests.clear();
    services_.unanswered.clear();
    services_.unresolvable.clear();
    if (c.unanswered)
      services_.unanswered = {kCarol};
    else if (!c.transport_failure)
      services_.unresolvable = {kCarol};
    synchronizer_.Synchronize(false);
    size_t sent = 0;
    // One run that fails as the case says.
    const auto fail_run = [&] {
      if (c.transport_failure) {
        AnswerSync(sent, "", common::ERR_WAIT_ACK_TIMEOUT);
        ++sent;
      } else {
        AnswerSync(sent, SyncReply("c1", 2, {{kCarol, {1}, 0, 1}}));
        AnswerSync(sent + 1, SyncReply("c1", 2, {}));
        sent += 2;
      }
    };
    // Failing for a while: the retry waits several seconds.
    for (int run = 0; run < 5; ++run) {
      fail_run();
      ASSERT_TRUE(synchronizer_.IsRetryPendingForTesting());
      loop_.FastForwardBy(synchronizer_.RetryDelayForTesting());
    }
    fail_run();
    ASSERT_GT(synchronizer_.RetryDelayForTesting(), TimeDelta::FromSeconds(2));
    // The id service answers again.
    services_.unanswered.clear();
    synchronizer_.OnIDServiceAnswersAgain();
    EXPECT_EQ(Of(kSync).size(), c.runs_at_once ? sent + 1 : sent);
    EXPECT_EQ(synchronizer_.IsRetryPendingForTesting(), !c.runs_at_once);
  }
}

// The id service could not be asked about carol, then answered another
// while the run went on: nothing will tell the synchronisation of it, so
// the run that failed is retried as soon as it ends.
TEST_F(C2CMessageSynchronizerTest, TheIdServiceAnsweringDuringTheRunEndsNoWait) {
  services_.unanswered = {kCarol};
  const std::string cookie = Cookie();
  synchronizer_.Synchronize(false);
  AnswerSync(0, SyncReply("c1", 2, {{kCarol, {1}, 0, 1}}));
  // The last page: the run asks about carol, and the service answers
  // another before that answer comes.
  ASSERT_EQ(Of(kSync).size(), 2u);
  services_.Answer(static_cast<size_t>(Of(kSync)[1] - &services_.requests[0]),
                   0, "", SyncReply("c1", 2, {}));
  ASSERT_TRUE(services_.id_service_unavailable);
  services_.unanswered.clear();
  services_.AnswersAgain();
  loop_.RunUntilIdle();
  ASSERT_EQ(Of(kSync).size(), 3u);
  EXPECT_TRUE(synchronizer_.IsRunningForTesting());
  EXPECT_EQ(Cookie(), cookie) << "the failed run keeps the old cookie";
}

// A partial outage: the id service is never asked about carol, and answers
// other asks. Each answer after a failed ask tells its return: every
// second, or during every run. A wait is cut short once at most, the
// back-off going on as if it had not been, and a run that the service
// answered during is followed at once by one more at most.
class C2CPartialOutageTest : public C2CMessageSynchronizerTest {
 protected:
  // Answers the run asked for, if one was: a page with a message of
  // carol's, then the one more. With |answered_during|, the service answers
  // another ask while the run asks about carol. Gives whether there was
  // one.
  bool AnswerRun(bool answered_during) {
    if (Of(kSync).size() <= sent_)
      return false;
    services_.others_answered_meanwhile = answered_during;
    AnswerSync(sent_, SyncReply("c1", 2, {{kCarol, {1}, 0, 1}}));
    AnswerSync(sent_ + 1, SyncReply("c1", 2, {}));
    sent_ += 2;
    ++runs_;
    return true;
  }

  size_t sent_ = 0;
  size_t runs_ = 0;
};

TEST_F(C2CPartialOutageTest, ReturnsToldEverySecondBringAtMostOneRunAWait) {
  services_.unanswered = {kCarol};
  synchronizer_.Synchronize(false);
  ASSERT_TRUE(AnswerRun(false));
  // The runs of the back-off alone: every retry comes after half the time
  // spent failing, from 1 s.
  size_t timed = 1;
  for (TimeDelta at = TimeDelta::FromSeconds(1); at <= TimeDelta::FromSeconds(60);
       at += std::clamp(TimeDelta::FromMicroseconds(at.InMicroseconds() / 2),
                        TimeDelta::FromSeconds(1),
                        TimeDelta::FromSeconds(64))) {
    ++timed;
  }
  for (int second = 1; second <= 60; ++second) {
    loop_.FastForwardBy(TimeDelta::FromSeconds(1));
    while (AnswerRun(false)) {
    }
    // Told only after a failed ask, as the id convertor tells it.
    if (!services_.id_service_unavailable)
      continue;
    services_.id_service_unavailable = false;
    synchronizer_.OnIDServiceAnswersAgain();
    while (AnswerRun(false)) {
    }
  }
  EXPECT_LE(runs_, 20u) << timed << " timed";
  EXPECT_GE(runs_, timed) << "the back-off goes on";
  EXPECT_EQ(Cookie(), "c0");
}

TEST_F(C2CPartialOutageTest, AnAnswerDuringEveryRunBringsOneMoreRunAtMost) {
  services_.unanswered = {kCarol};
  synchronizer_.Synchronize(false);
  // No time passes.
  for (int run = 0; run < 100 && AnswerRun(true); ++run) {
  }
  EXPECT_LE(runs_, 5u);
  EXPECT_EQ(runs_, 2u);
  EXPECT_TRUE(synchronizer_.IsRetryPendingForTesting());
  // The wait goes on to its end.
  loop_.FastForwardBy(synchronizer_.RetryDelayForTesting());
  EXPECT_TRUE(AnswerRun(true));
}

TEST_F(C2CMessageSynchronizerTest, AnnouncedMessagesComeFromTheCloud) {
  synchronizer_.Synchronize(false);
  // Bob: two messages delivered, five older announced. Carol: none
  // delivered, three announced before her newest message.
  AnswerSync(0, SyncReply("c1", 2,
                          {{kBob, {11, 10}, 5, 7},
                           {kCarol, {}, 3, 3, kBase + 40}}));
  AnswerSync(1, SyncReply("c1", 2, {}));
  std::vector<const FakeMessageServices::Request*> fetches = Of(kRamble);
  ASSERT_EQ(fetches.size(), 2u);
  const RambleRequestParts bob = ParseRamble(fetches[0]->body);
  EXPECT_EQ(bob.head.route().peer_tiny_id(), kBob);
  EXPECT_EQ(bob.body.range().count(), 5u);
  EXPECT_EQ(bob.body.range().position().sequence(), 10u);
  EXPECT_EQ(bob.body.range().position().time(), kBase + 10);
  EXPECT_EQ(bob.body.direction().direction().direction(), 2);
  const RambleRequestParts carol = ParseRamble(fetches[1]->body);
  EXPECT_EQ(carol.head.route().peer_tiny_id(), kCarol);
  EXPECT_EQ(carol.body.range().count(), 3u);
  EXPECT_EQ(carol.body.range().position().sequence(), 0u);
  EXPECT_EQ(carol.body.range().position().time(), kBase + 41);

  std::vector<MessageRecord> older;
  for (uint32_t seq : {5, 6, 7, 8, 9})
    older.push_back(C2CRecord(kBob, kMe, seq, seq, ""));
  AnswerOf(kRamble, 0, RambleReply(older, false));
  AnswerOf(kRamble, 1,
           RambleReply({C2CRecord(kCarol, kMe, 38, 38, ""),
                        C2CRecord(kCarol, kMe, 39, 39, ""),
                        C2CRecord(kCarol, kMe, 40, 40, "")},
                       true));
  EXPECT_EQ(observer_.events,
            (std::vector<std::string>{
                "unread bob:7@1700000000 carol:3@1700000000",
                "messages bob:5 bob:6 bob:7 bob:8 bob:9 bob:10 bob:11",
                "messages carol:38 carol:39 carol:40"}));
  EXPECT_EQ(Cookie(), "c1");
}

TEST_F(C2CMessageSynchronizerTest, AnnouncedCountIsBounded) {
  // A page may announce any count for a peer: at most 10,000 are asked for.
  synchronizer_.Synchronize(false);
  AnswerSync(0, SyncReply("c1", 2, {{kBob, {}, 4000000000u, 1, kBase + 40}}));
  AnswerSync(1, SyncReply("c1", 2, {}));
  std::vector<const FakeMessageServices::Request*> fetches = Of(kRamble);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(ParseRamble(fetches[0]->body).body.range().count(), 10000u);
}

TEST_F(C2CMessageSynchronizerTest, AnnouncementsOfEveryPageAreFetched) {
  synchronizer_.Synchronize(false);
  AnswerSync(0, SyncReply("c1", 0, {{kBob, {4}, 2}}));
  AnswerSync(1, SyncReply("c2", 2, {{kBob, {9}, 3}}));
  AnswerSync(2, SyncReply("c2", 2, {}));
  std::vector<const FakeMessageServices::Request*> fetches = Of(kRamble);
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(ParseRamble(fetches[0]->body).body.range().position().sequence(),
            4u);
  EXPECT_EQ(ParseRamble(fetches[0]->body).body.range().count(), 2u);
  EXPECT_EQ(ParseRamble(fetches[1]->body).body.range().position().sequence(),
            9u);
  EXPECT_EQ(ParseRamble(fetches[1]->body).body.range().count(), 3u);
  AnswerOf(kRamble, 0,
           RambleReply({C2CRecord(kBob, kMe, 2, 2, ""),
                        C2CRecord(kBob, kMe, 3, 3, "")},
                       false));
  EXPECT_EQ(observer_.events.size(), 1u);  // Waits for the second fetch.
  // A fetch that fails leaves the cookie; what came is delivered.
  AnswerOf(kRamble, 1, "", common::ERR_WAIT_ACK_TIMEOUT);
  EXPECT_EQ(observer_.events.back(), "messages bob:2 bob:3 bob:4 bob:9");
  EXPECT_EQ(Cookie(), "c0");
  EXPECT_TRUE(synchronizer_.IsRetryPendingForTesting());
}

TEST_F(C2CMessageSynchronizerTest, WhatCannotBeNamedIsKeptForALaterRun) {
  services_.unresolvable = {kCarol};
  synchronizer_.Synchronize(false);
  AnswerSync(0, SyncReply("c1", 2, {{kBob, {1}, 0, 1}, {kCarol, {2}, 0, 1}}));
  AnswerSync(1, SyncReply("c1", 2, {}));
  EXPECT_EQ(observer_.events,
            (std::vector<std::string>{"unread bob:1@1700000000",
                                      "messages bob:1"}));
  EXPECT_EQ(Cookie(), "c0");
  EXPECT_TRUE(synchronizer_.IsRetryPendingForTesting());

  // Carol can be named now, but one of bob's messages names a user who
  // cannot: bob's other messages go, that one stays.
  services_.unresolvable = {};
  jov::standin::SyncReply reply;
  reply.ParseFromString(SyncReply("c1", 2, {{kBob, {3}, 0, 1}, {kCarol, {2}, 0, 1}}));
  *reply.mutable_peers(0)->add_messages() = C2CRecord(kBob, 30009, 4, 4, "");
  loop_.FastForwardBy(TimeDelta::FromSeconds(1));
  AnswerSync(2, reply.SerializeAsString());
  AnswerSync(3, SyncReply("c1", 2, {}));
  EXPECT_EQ(observer_.events.back(), "messages carol:2");
  EXPECT_EQ(observer_.events[observer_.events.size() - 2], "messages bob:3");
  EXPECT_EQ(Cookie(), "c0");

  // Everything named: the cookie moves.
  loop_.FastForwardBy(TimeDelta::FromSeconds(2));
  AnswerSync(4, SyncReply("c1", 2, {{kCarol, {2}, 0, 1}}));
  AnswerSync(5, SyncReply("c1", 2, {}));
  EXPECT_EQ(Cookie(), "c1");
}

// Carol's account is gone: her id never converts, and one of bob's
// messages names a user whose id never converts either.
std::string ReplyNamingTheUnnamed() {
  jov::standin::SyncReply reply;
  reply.ParseFromString(
      SyncReply("c1", 2, {{kBob, {1}, 0, 1}, {kCarol, {2}, 0, 1}}));
  *reply.mutable_peers(0)->add_messages() = C2CRecord(kBob, 30009, 4, 4, "");
  return reply.SerializeAsString();
}

TEST_F(C2CMessageSynchronizerTest, WhatIsNeverNamedIsGivenUpAfterSomeRuns) {
  common::test::LogCollector logs;
  // The id service answers that it does not know them.
  services_.unresolvable = {kCarol, 30009};
  const std::string reply = ReplyNamingTheUnnamed();
  size_t sent = 0;
  auto run = [&] {
    AnswerSync(sent, reply);
    AnswerSync(sent + 1, SyncReply("c1", 2, {}));
    sent += 2;
    EXPECT_EQ(observer_.events.back(), "messages bob:1");
  };
  // Runs asked for during a run follow it at once: the runs are there in
  // no time, but what was not named is not given up before ten minutes.
  synchronizer_.Synchronize(false);
  for (uint32_t i = 1; i <= C2CMessageSynchronizer::kMaxUnresolvedRuns; ++i) {
    SCOPED_TRACE(i);
    if (i < C2CMessageSynchronizer::kMaxUnresolvedRuns)
      synchronizer_.Synchronize(true);
    run();
    EXPECT_EQ(Cookie(), "c0");
    EXPECT_EQ(logs.Count("given up"), 0u);
  }
  ASSERT_TRUE(synchronizer_.IsRetryPendingForTesting());
  // The retry comes after a second; its answer just before ten minutes.
  loop_.FastForwardBy(TimeDelta::FromSeconds(
      C2CMessageSynchronizer::kMinUnresolvedSeconds - 1));
  run();
  EXPECT_EQ(Cookie(), "c0");
  EXPECT_EQ(logs.Count("given up"), 0u);
  loop_.FastForwardBy(synchronizer_.RetryDelayForTesting());
  run();
  // Given up: each message is logged with its key, and the cookie moves.
  EXPECT_EQ(Cookie(), "c1");
  EXPECT_FALSE(synchronizer_.IsRetryPendingForTesting());
  EXPECT_EQ(logs.Count("users of message cannot be named, given up"), 2u);
  EXPECT_EQ(logs.LevelOf("given up"), LogLevel::kError);
  EXPECT_TRUE(logs.Has("sender_tiny_id:30003|receiver_user_id:|"
                       "receiver_tiny_id:30001"));
  EXPECT_TRUE(logs.Has("receiver_tiny_id:30009"));
}

// An outage of the id service names nobody, and says nothing of whom it
// does not know: however many runs and minutes it lasts, nothing is given
// up, and everything is delivered once the service answers again.
TEST_F(C2CMessageSynchronizerTest, AnOutageOfTheIdServiceGivesNothingUp) {
  common::test::LogCollector logs;
  services_.unanswered = {kCarol, 30009};
  const std::string reply = ReplyNamingTheUnnamed();
  synchronizer_.Synchronize(false);
  size_t sent = 0;
  for (int run = 1; run <= 20; ++run) {
    SCOPED_TRACE(run);
    AnswerSync(sent, reply);
    AnswerSync(sent + 1, SyncReply("c1", 2, {}));
    sent += 2;
    EXPECT_EQ(observer_.events.back(), "messages bob:1");
    EXPECT_EQ(Cookie(), "c0");
    ASSERT_TRUE(synchronizer_.IsRetryPendingForTesting());
    loop_.FastForwardBy(
        TimeDelta::FromSeconds(C2CMessageSynchronizer::kMaxRetryDelaySeconds));
  }
  EXPECT_EQ(logs.Count("given up"), 0u);

  services_.unanswered.clear();
  services_.tiny_ids["dave"] = 30009;
  AnswerSync(sent, reply);
  AnswerSync(sent + 1, SyncReply("c1", 2, {}));
  EXPECT_EQ(observer_.events.back(), "messages carol:2");
  EXPECT_EQ(observer_.events[observer_.events.size() - 2],
            "messages bob:1 bob:4");
  EXPECT_EQ(Cookie(), "c1");
  EXPECT_FALSE(synchronizer_.IsRetryPendingForTesting());
  EXPECT_EQ(logs.Count("given up"), 0u);
}

TEST_F(C2CMessageSynchronizerTest, NoticesLeaveTheServiceOnceDelivered) {
  struct Case {
    const char* name;
    int delivered;
    size_t removals;
  } cases[] = {{"delivered", 0, 1}, {"not stored", 7010, 0}};
  for (const Case& c : cases) {
    synchronizer_.Uninit();
    services_.requests.clear();
    observer_.code = c.delivered;
    synchronizer_.Synchronize(false);
    AnswerSync(0, SyncReply("c1", 2,
                            {{kBob, {1}, 0, 0, 0, 20},
                             {kBob, {2}, 0, 0, 0, 92},
                             {kBob, {3}, 0, 0, 0, 6}}));
    AnswerSync(1, SyncReply("c1", 2, {}));
    std::vector<const FakeMessageServices::Request*> removals = Of(kRemove);
    ASSERT_EQ(removals.size(), c.removals) << c.name;
    if (c.removals == 0)
      continue;
    const auto body = Parse<jov::standin::RemoveRequest>(removals[0]->body);
    ASSERT_EQ(body.keys_size(), 2) << c.name;
    EXPECT_EQ(body.keys(0).sequence(), 1u);
    EXPECT_EQ(body.keys(0).sender_tiny_id(), kBob);
    EXPECT_EQ(body.keys(0).receiver_tiny_id(), kMe);
    EXPECT_EQ(body.keys(1).sequence(), 2u);
  }
}

TEST_F(C2CMessageSynchronizerTest, ARunAskedForDuringARunFollowsItOnce) {
  synchronizer_.Synchronize(true);
  ASSERT_EQ(Of(kSync).size(), 1u);
  synchronizer_.Synchronize(true);
  synchronizer_.Synchronize(false);
  synchronizer_.Synchronize(true);
  EXPECT_EQ(Of(kSync).size(), 1u);
  AnswerSync(0, SyncReply("c1", 2, {}));
  AnswerSync(1, SyncReply("c1", 2, {}));
  // One more run; a login's request among those waiting makes it one.
  ASSERT_EQ(Of(kSync).size(), 3u);
  EXPECT_EQ(SyncRequest(2).cookie(), "c1");
  EXPECT_EQ(SyncRequest(2).incremental(), 0u);
  AnswerSync(2, SyncReply("c1", 2, {}));
  AnswerSync(3, SyncReply("c1", 2, {}));
  loop_.FastForwardBy(TimeDelta::FromSeconds(100));
  EXPECT_EQ(Of(kSync).size(), 4u);
}

TEST_F(C2CMessageSynchronizerTest, QuietRuns) {
  // A store that holds nothing: the cookie is stored, nobody is told.
  synchronizer_.Synchronize(false);
  AnswerSync(0, SyncReply("c1", 2, {}));
  AnswerSync(1, SyncReply("c2", 2, {}));
  EXPECT_EQ(Cookie(), "c2");
  EXPECT_TRUE(observer_.events.empty());

  // Not logged in: no request, the cookie stays, no retry.
  services_.login_status = LoginStatus::kUnLogined;
  synchronizer_.Synchronize(true);
  loop_.FastForwardBy(TimeDelta::FromSeconds(100));
  EXPECT_EQ(Of(kSync).size(), 2u);
  EXPECT_EQ(Cookie(), "c2");
  EXPECT_FALSE(synchronizer_.IsRunningForTesting());

  // Without a stored cookie the run starts from the beginning.
  services_.login_status = LoginStatus::kLogined;
  services_.user_config.clear();
  synchronizer_.Synchronize(true);
  EXPECT_EQ(SyncRequest(2).cookie(), "");
}

TEST_F(C2CMessageSynchronizerTest, ALongStoreIsTakenInRuns) {
  synchronizer_.Synchronize(false);
  for (size_t page = 0; page < C2CMessageSynchronizer::kMaxPagesPerRun;
       ++page) {
    const uint32_t seq = static_cast<uint32_t>(page + 1);
    AnswerSync(page, SyncReply("c" + std::to_string(seq), 0, {{kBob, {seq}}}));
  }
  // The run stops at its page limit, keeps what it delivered and goes on.
  EXPECT_EQ(Cookie(), "c100");
  ASSERT_EQ(Of(kSync).size(), C2CMessageSynchronizer::kMaxPagesPerRun + 1);
  EXPECT_EQ(SyncRequest(C2CMessageSynchronizer::kMaxPagesPerRun).cookie(),
            "c100");
  EXPECT_EQ(observer_.events.size(), 2u);
}

TEST_F(C2CMessageSynchronizerTest, UninitDropsTheRun) {
  synchronizer_.Synchronize(false);
  AnswerSync(0, SyncReply("c1", 2, {{kBob, {1}}}));
  synchronizer_.Synchronize(true);
  synchronizer_.Uninit();
  AnswerSync(1, SyncReply("c1", 2, {}));
  loop_.FastForwardBy(TimeDelta::FromSeconds(100));
  EXPECT_TRUE(observer_.events.empty());
  EXPECT_EQ(Of(kSync).size(), 2u);
  EXPECT_EQ(Cookie(), "c0");
  synchronizer_.Synchronize(false);
  EXPECT_EQ(Of(kSync).size(), 3u);
}

}  // namespace
}  // namespace test
}  // namespace message
}  // namespace im
