// The long connection's timing against the stand-in service on loopback,
// on mock time: retries, time-outs, reconnects and their pacing, the connect
// time-out, the idle ping and the head start of the first pushed address.
// Sockets run in real time; only the connection's clock is mocked.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/datareport/data_report.h"
#include "core/common/jov_error_code.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/long_connection_fixture.h"
#include "tests/service/stand_in_discovery.h"

namespace im {
namespace common {
namespace {

using imbase::TimeDelta;
using jov_stand_in::Action;
using jov_stand_in::Request;
using jov_stand_in::Responder;

TimeDelta Ms(int64_t ms) {
  return TimeDelta::FromMilliseconds(ms);
}

// Adds a request hook that records what reaches the service and can leave a command's next
// requests unanswered. Tests wait for an arrival in real time, then move the mock clock to the
// edge of a limit and one millisecond past it.
class LongConnectionTimingTest : public testing::LongConnectionTestBase {
 protected:
  LongConnectionTimingTest()
      : LongConnectionTestBase(imnet::test::TestIOLoop::TimeSource::kMockTime) {
  }

  // The base class creates service_, so the hook can only be set after its SetUp.
  void SetUp() override {
    LongConnectionTestBase::SetUp();
    service_->SetRequestHook([this](const Request& request) {
      Action action;
      {
        // Released before Wake below, since the woken loop may evaluate a condition that takes
        // lock_ again through Arrivals.
        std::lock_guard<std::mutex> hold(lock_);
        // Recorded before the drop is decided, so Arrivals counts every attempt, answered or not.
        arrivals_.push_back(request);
        // The count check comes first because operator[] would add an entry for each command that
        // passes.
        if (drop_.count(request.command) && drop_[request.command] > 0) {
          --drop_[request.command];
          action.kind = Action::kDrop;
        }
      }
      imnet::test::TestIOLoop::Wake();
      return action;
    });
  }

  // The next |count| requests of |command| go unanswered.
  void Drop(const std::string& command, int count) {
    std::lock_guard<std::mutex> hold(lock_);
    // Replaces what was left of an earlier count and does not add to it. Set it before sending, or
    // the first request may slip through answered.
    drop_[command] = count;
  }

  // Hands out copies, so the caller can inspect them without the lock while more requests arrive.
  std::vector<Request> Arrivals(const std::string& command) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Request> out;
    for (const Request& request : arrivals_) {
      if (request.command == command)
        out.push_back(request);
    }
    return out;
  }

  bool WaitForArrivals(const std::string& command, size_t count) {
    return loop_->RunUntil(
        [this, command, count] { return Arrivals(command).size() >= count; });
  }

  // Writes only to the configuration; unlike NotifySystemNetworkChange on the connection, it is
  // not used here to trigger a connect.
  static void SetSystemNetworkConnected(bool connected) {
    NetworkInfo info;
    info.network_status =
        connected ? NetworkStatus::kConnected : NetworkStatus::kDisconnected;
    SystemConfig::GetInstance()->SetNetworkInfo(info);
  }

  static int64_t ConnectReasonSlot() {
    return StatusCenter::GetInstance()->GetIntValue(kStatusConnectReason);
  }

  // Guards arrivals_ and drop_, which the service's hook changes while the test reads or sets
  // them.
  std::mutex lock_;
  std::vector<Request> arrivals_;
  std::map<std::string, int> drop_;
};

TEST_F(LongConnectionTimingTest, RetriesResendTheIdenticalFrame) {
  const char kSend[] = "im_open_msg.msg_send";  // 5 s, three attempts
  service_->RegisterHandler(kSend, [](const Request& request, Responder& r) {
    r.Reply("sent:" + request.body);
  });
  // Attempts at 0 ms and 5000 ms are dropped, so the third, at 10000 ms, is the one that gets the
  // answer.
  Drop(kSend, 2);
  ASSERT_TRUE(OpenAndConnect());
  auto result = Send(kSend, "message");
  // The frame travels in real time. Moving the clock before it has arrived would mix the time-out
  // with the sending.
  ASSERT_TRUE(WaitForArrivals(kSend, 1));
  // At 4999 ms there must still be one arrival; the next millisecond brings the resend. This pins
  // the time-out from both sides.
  loop_->FastForwardBy(Ms(4999));
  EXPECT_EQ(1u, Arrivals(kSend).size());
  loop_->FastForwardBy(Ms(1));
  ASSERT_TRUE(WaitForArrivals(kSend, 2));
  loop_->FastForwardBy(Ms(5000));
  ASSERT_TRUE(WaitForArrivals(kSend, 3));
  ASSERT_TRUE(WaitForResult(result));
  EXPECT_EQ(0, result->code);
  EXPECT_EQ("sent:message", result->body);

  const std::vector<Request> frames = Arrivals(kSend);
  ASSERT_EQ(3u, frames.size());
  // Compares the whole frame and not just the body, so a resend that was encoded anew would be
  // noticed.
  EXPECT_EQ(frames[0].frame, frames[1].frame);
  EXPECT_EQ(frames[0].frame, frames[2].frame);
  EXPECT_EQ(1, result->runs);
  // Time-outs answered by the probe pings do not reconnect.
  EXPECT_EQ(1u, service_->accepted_connections());
}

TEST_F(LongConnectionTimingTest, TimesOutAfterItsRetriesAndDropsTheLateAnswer) {
  struct Case {
    const char* name;
    bool network_connected;
    int code;
  };
  // Both cases time out after 15 s with the same message; the network status in the configuration
  // alone decides the code.
  const Case kCases[] = {
      {"network connected", true, ERR_WAIT_ACK_TIMEOUT},
      {"network down", false, ERR_WAIT_ACK_TIMEOUT_NO_NETWORK},
  };
  std::mutex lock;
  std::vector<Responder> held;
  // Keeps the responder without replying, so that the test can answer after the request has timed
  // out.
  service_->RegisterHandler("test.slow", [&](const Request&, Responder& r) {
    std::lock_guard<std::mutex> hold(lock);
    held.push_back(r);
  });
  ASSERT_TRUE(OpenAndConnect());
  // The quality counts are process-wide: what earlier tests added stays.
  const QualityStatistics* quality =
      DataReport::GetInstance()->GetStatisticsForTesting(
          QualityType::kLongConnectionRequest);
  ASSERT_TRUE(quality);
  // Failures are total minus successes. With 10 samples and 8 successes beforehand the base is 2,
  // and the first round must raise it to 3.
  const uint64_t failed_before = quality->total_count - quality->success_count;
  size_t round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ++round;
    SetSystemNetworkConnected(c.network_connected);
    auto result = Send("test.slow");
    ASSERT_TRUE(WaitForArrivals("test.slow", round));
    loop_->FastForwardBy(Ms(14999));
    EXPECT_EQ(0, result->runs);
    loop_->FastForwardBy(Ms(1));
    // Checked without waiting: the completion has to run within the fast-forward itself.
    ASSERT_EQ(1, result->runs);
    EXPECT_EQ(c.code, result->code);
    EXPECT_EQ("waiting for ack timeout", result->message);
    // The time-out is a failed sample of the connection's quality.
    EXPECT_EQ(failed_before + round,
              quality->total_count - quality->success_count);

    // The answer comes after all: it is dropped, not handed on as a push.
    Responder late = [&] {
      std::lock_guard<std::mutex> hold(lock);
      return held.back();
    }();
    // The late answer goes out ahead of the marker on the same connection, so once the marker's
    // push is seen the answer has been dealt with. Without the marker, the absence of a push would
    // prove nothing.
    service_->Post([late]() mutable { late.Reply("too late"); });
    service_->PushToAll("test.marker", "");
    ASSERT_TRUE(WaitForEvent("push", static_cast<int>(round)));
    // One marker per round and nothing else; a late answer handed on as a push would make this one
    // too many.
    ASSERT_EQ(round, observer_.pushes.size());
    EXPECT_EQ("test.marker", observer_.pushes.back().command);
    EXPECT_EQ(1, result->runs);
  }
}

// Answers nobody waits for are dropped, not handed on as pushes. Only a late
// answer, which a caller waited for in vain, is worth a warning; the answer
// to a request sent without a completion (an acknowledgement, say) is the
// normal course and logged at info level.
TEST_F(LongConnectionTimingTest, DroppedAnswersWarnOnlyWhenACallerWaited) {
  // Created before any traffic, so that it catches the lines about both answers.
  test::LogCollector log;
  std::mutex lock;
  std::vector<Responder> held;
  service_->RegisterHandler("test.slow", [&](const Request&, Responder& r) {
    std::lock_guard<std::mutex> hold(lock);
    held.push_back(r);
  });
  service_->RegisterHandler(
      "test.ack", [](const Request&, Responder& r) { r.Reply("noted"); });
  ASSERT_TRUE(OpenAndConnect());

  // Built by hand because the fixture's Send attaches a completion to each request, and this one
  // must go out with none.
  auto ack = std::make_unique<Packet>();
  ack->SetCommand("test.ack");
  const uint32_t ack_seq = ack->GetSeq();
  connection_->Send(std::move(ack), SendPacketCallback());
  uint32_t slow_seq = 0;
  auto slow = Send("test.slow", std::string(), &slow_seq);
  // Also covers the acknowledgement, which was sent earlier on the same connection; its answer
  // needs no wait of its own.
  ASSERT_TRUE(WaitForArrivals("test.slow", 1));
  loop_->FastForwardBy(Ms(15000));
  ASSERT_EQ(1, slow->runs);
  Responder late = [&] {
    std::lock_guard<std::mutex> hold(lock);
    return held.back();
  }();
  service_->Post([late]() mutable { late.Reply("too late"); });
  service_->PushToAll("test.marker", "");
  ASSERT_TRUE(WaitForEvent("push", 1));
  ASSERT_EQ(1u, observer_.pushes.size());
  EXPECT_EQ("test.marker", observer_.pushes[0].command);

  // Builds the text looked for in the log: sequence 7 of test.ack gives "drop answer that nobody
  // waits for|sequence:7|command:test.ack".
  auto dropped = [](uint32_t seq, const std::string& command) {
    return "drop answer that nobody waits for|sequence:" +
           std::to_string(seq) + "|command:" + command;
  };
  EXPECT_EQ(LogLevel::kInfo, log.LevelOf(dropped(ack_seq, "test.ack")))
      << log.All();
  EXPECT_EQ(LogLevel::kWarn, log.LevelOf(dropped(slow_seq, "test.slow")))
      << log.All();
}

TEST_F(LongConnectionTimingTest, ThreeTimeOutsInARowReconnect) {
  Drop("test.silent", 3);
  ASSERT_TRUE(OpenAndConnect());
  std::vector<std::shared_ptr<testing::SendResult>> results;
  for (int i = 0; i < 3; ++i)
    results.push_back(Send("test.silent"));
  // All three must be with the service before the clock moves, so that they expire together.
  ASSERT_TRUE(WaitForArrivals("test.silent", 3));
  // All three expire at once, before any probe ping can answer.
  loop_->FastForwardBy(Ms(15000));
  for (const auto& result : results)
    EXPECT_EQ(1, result->runs);
  // The first "connected" came from OpenAndConnect, so the second is the reconnect.
  ASSERT_TRUE(WaitForEvent("connected", 2));
  EXPECT_EQ(static_cast<int64_t>(ConnectReason::kPacketSendTimeout),
            ConnectReasonSlot());
  EXPECT_EQ(2u, service_->accepted_connections());
}

// The second is counted from the connect result, not from the trigger: with the trigger at 300 ms,
// nothing starts at 999 ms and the connect begins at 1000 ms.
TEST_F(LongConnectionTimingTest, ReconnectsComeASecondAfterTheLastResult) {
  struct Case {
    const char* name;
    // What the stand-in does 300 ms after the connect.
    bool close;
    ConnectReason reason;
  };
  const Case kCases[] = {
      {"peer closes", true, ConnectReason::kSocketCloseByPeer},
      {"overload verdict in a push", false, ConnectReason::kServerOverload},
  };
  ASSERT_TRUE(OpenAndConnect());
  int connects = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    loop_->FastForwardBy(Ms(300));
    const std::vector<uint64_t> ids = service_->ConnectionIds();
    ASSERT_EQ(1u, ids.size());
    if (c.close)
      service_->CloseConnection(ids[0]);
    else
      service_->PushToAll("test.note", "", -10114);
    // The close or push arrives in real time and no observer event tells of the pending reconnect,
    // so it is polled while the mock clock stays at 300 ms.
    ASSERT_TRUE(RunUntilPolled([this] {
      return connection_->monitor_for_testing()->IsReconnectPendingForTesting();
    }));
    // A second request in between changes nothing.
    connection_->monitor_for_testing()->NotifyServerOverload();
    loop_->FastForwardBy(Ms(699));
    EXPECT_EQ(connects, observer_.Count("connecting"));
    loop_->FastForwardBy(Ms(1));
    EXPECT_EQ(connects + 1, observer_.Count("connecting"));
    // The first trigger's reason stands: in the peer-close case the overload notice that followed
    // has not replaced it.
    EXPECT_EQ(static_cast<int64_t>(c.reason), ConnectReasonSlot());
    ++connects;
    ASSERT_TRUE(WaitForEvent("connected", connects));
    // The next round expects exactly one connection id, so the service must have let go of the old
    // connection first.
    ASSERT_TRUE(RunUntilPolled(
        [this] { return service_->ConnectionIds().size() == 1; }));
  }
}

TEST_F(LongConnectionTimingTest, SilentServerFailsSixCyclesThenTellsObservers) {
  // Accepts connections (through its backlog) and never answers the ping.
  uint16_t port = 0;
  imnet::test::ScopedFd silent = imnet::test::ListenOnLoopback(false, &port);
  ASSERT_TRUE(silent.is_valid());
  UsePrivateList({Loopback(port)});
  connection_->Open();
  connection_->NotifySystemNetworkChange(NetworkStatus::kConnected);
  // Each cycle lasts the full 10 s connect time-out. The first five only raise the retry count;
  // the sixth, at 60 s in all, reports the failure.
  for (int cycle = 1; cycle < 6; ++cycle) {
    loop_->FastForwardBy(Ms(10000));
    EXPECT_EQ(0, observer_.Count("failed"));
    EXPECT_EQ(static_cast<unsigned>(cycle),
              connection_->switcher_for_testing()->GetRetryCountForTesting());
  }
  loop_->FastForwardBy(Ms(10000));
  EXPECT_EQ(1, observer_.Count("failed"));
  EXPECT_EQ(ERR_SOCKET_CONNECT_TIMEOUT, observer_.last_failure);
  EXPECT_FALSE(connection_->IsAvailable());
  // The count starts afresh, so a later trigger has a full set of cycles again.
  EXPECT_EQ(0u, connection_->switcher_for_testing()->GetRetryCountForTesting());

  // Nothing retries by itself; the next trigger does, paced.
  loop_->FastForwardBy(Ms(5000));
  // Still one: observers hear "connecting" once for all six cycles, not once per cycle.
  EXPECT_EQ(1, observer_.Count("connecting"));
  UsePrivateList({Loopback(service_->port())});
  // The failure is 5 s old, past the one-second pacing, so this trigger has no delay left to sit
  // out.
  connection_->NotifySystemNetworkChange(NetworkStatus::kConnected);
  ASSERT_TRUE(WaitForEvent("connected", 1));
  EXPECT_EQ(static_cast<int64_t>(ConnectReason::kSystemNetworkChange),
            ConnectReasonSlot());
}

TEST_F(LongConnectionTimingTest, AnIdleConnectionIsProbedBeforeTheNextRequest) {
  struct Case {
    const char* name;
    int64_t heartbeat_seconds;
    int64_t idle_seconds;
    bool probed;
  };
  // The limit is the heartbeat interval but at least 60 s. A heartbeat of 30 s gives 60, so 61 s
  // idle is probed and 59 s is not; one of 180 s gives 180, so 120 s is not probed and 181 s is.
  const Case kCases[] = {
      {"short heartbeat: 60 s at least", 30, 61, true},
      {"short heartbeat, not yet", 30, 59, false},
      {"long heartbeat", 180, 120, false},
      {"long heartbeat passed", 180, 181, true},
  };
  ASSERT_TRUE(OpenAndConnect());
  // Connecting has already cost a ping, so the cases compare against this base and not against
  // zero.
  uint64_t pings = service_->pings();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StatusCenter::GetInstance()->SetIntValue(kStatusHeartbeatInterval,
                                             c.heartbeat_seconds);
    loop_->FastForwardBy(TimeDelta::FromSeconds(c.idle_seconds));
    // This exchange also restarts the idle time, so the pauses of successive cases do not add up.
    auto result = Send(kEcho, "after a pause");
    ASSERT_TRUE(WaitForResult(result));
    EXPECT_EQ(0, result->code);
    if (c.probed)
      ASSERT_TRUE(RunUntilPolled([&] { return service_->pings() > pings; }));
    // Exact in both directions: a probe is a single ping, and without one the count has not moved
    // although the echo is already back.
    EXPECT_EQ(c.probed ? pings + 1 : pings, service_->pings());
    pings = service_->pings();
  }
  // The slot is process-wide; the last case's 180 s would otherwise stay for later tests.
  StatusCenter::GetInstance()->SetIntValue(kStatusHeartbeatInterval, 0);
}

TEST_F(LongConnectionTimingTest, TheFirstPushedAddressStartsASecondAhead) {
  // HTTP-DNS names another live service; the pushed list names this one.
  // With the head start the pushed address wins before the others start.
  jov_stand_in::StandInService other;
  jov_stand_in::StandInDiscovery discovery;
  ASSERT_NO_FATAL_FAILURE(UseOtherServiceBehindHttpDns(&other, &discovery));
  SystemConfig* config = SystemConfig::GetInstance();
  // Stored under the current network's id, since pushed addresses are kept per network.
  config->SetPushIPList(config->GetNetworkID(), {Loopback(service_->port())});
  config->SetFirstPushIPPrior(true);

  connection_->Open();
  connection_->NotifySystemNetworkChange(NetworkStatus::kConnected);
  // The clock is not moved by the test, so the second that holds back the other addresses does not
  // run out before the pushed one connects.
  ASSERT_TRUE(WaitForEvent("connected", 1));
  // HTTP-DNS was still asked: the head start delays connecting to its addresses, not the lookup.
  EXPECT_EQ(1u, discovery.http_dns_names().size());
  EXPECT_EQ(1u, service_->accepted_connections());
  EXPECT_EQ(0u, other.accepted_connections());
  EXPECT_EQ("http dns+server push",
            StatusCenter::GetInstance()->GetStrValue(kStatusSsoIPSource));
  // The addresses that were held back are given up once the pushed one has won.
  EXPECT_EQ(0u,
            connection_->switcher_for_testing()->GetAttemptCountForTesting());
  // The fixture's own TearDown resets the head-start flag but not this list, so the test empties
  // it.
  config->SetPushIPList(config->GetNetworkID(), {});
}

}  // namespace
}  // namespace common
}  // namespace im
