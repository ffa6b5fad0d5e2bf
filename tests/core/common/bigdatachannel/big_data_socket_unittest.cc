/*
 * Runs the socket against a scripted loopback server and checks what its callback reports. Each
 * test sets the server's script, calls Send and then drives the IO loop until the callback has
 * filled a shared Result, while the server handles the connection and records the request it read.
 * The script decides whether the server answers whole, in pieces, closes or stays silent. Two
 * tests use mock time to reach the time-out without waiting for it.
 */
#include "core/common/bigdatachannel/big_data_socket.h"

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "gtest/gtest.h"
#include "tests/core/common/bigdatachannel/apply_frame.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/test_io_loop.h"
#include "tests/support/net/test_socks5_proxy.h"
#include "tests/support/net/threaded_server.h"

namespace im {
namespace common {
namespace {

using testing::ApplyFrame;

using imnet::test::TestIOLoop;

// The last test moves the clock by this constant, while the silent-server test spells out 15000
// ms, so a changed constant shows up there.
constexpr int64_t kTimeoutMs = BigDataSocket::kTimeoutMs;

// How the server answers a connection.
struct AnswerScript {
  // kClose hangs up once the request is read; kSilent keeps the connection open without answering,
  // which leaves the client to its time-out.
  enum class Kind { kAnswer, kClose, kSilent };
  Kind kind = Kind::kAnswer;
  // Sent as it stands, with no frame added, so a script can also send broken or unframed bytes.
  std::string answer;
  // Later pieces wait at the server's gate.
  std::vector<size_t> split_at;
  // Closes once the answer is out, instead of waiting for the client.
  bool close_after = false;
};

struct AnswerRecord {
  std::string request;
};

// A big-data server as far as the socket can tell: it reads one frame and
// answers after the script.
class AnswerServer
    : public imnet::test::ScriptedServer<AnswerScript, AnswerRecord> {
 public:
  // Stops here rather than leaving it to the base class: once the base destructor runs, calls to
  // HandleConnection no longer reach this class and its members are gone.
  ~AnswerServer() override { Stop(); }

 protected:
  // Reads one request frame, records it and then follows the script. Returning early is how it
  // gives up on a connection.
  void HandleConnection(int fd) override {
    size_t index = 0;
    const AnswerScript script = StartRecord(&index);
    std::string head;
    if (!imnet::test::ReadExactly(fd, 5, &head))
      return;
    // Big-endian length of the message. After the 5 bytes already read come 4 bytes of second
    // length, the message and 1 closing byte, hence length + 5 below.
    const size_t length = (static_cast<uint8_t>(head[1]) << 24) |
                          (static_cast<uint8_t>(head[2]) << 16) |
                          (static_cast<uint8_t>(head[3]) << 8) |
                          static_cast<uint8_t>(head[4]);
    std::string rest;
    if (!imnet::test::ReadExactly(fd, length + 5, &rest))
      return;
    // The request is stored in one step after the whole frame has arrived, so a test sees either
    // an empty request or a complete one.
    UpdateRecord(index,
                 [&](AnswerRecord* record) { record->request = head + rest; });
    if (script.kind == AnswerScript::Kind::kClose)
      return;
    if (script.kind == AnswerScript::Kind::kAnswer)
      AnswerAndRelay(fd, script.answer, script.split_at, false,
                     imnet::test::ScopedFd());
    if (script.close_after)
      return;
    // Open until the client is done.
    std::string ignored;
    imnet::test::ReadToEnd(fd, &ignored);
  }
};

// What the callback reported. Counting the runs, rather than setting a flag, lets the tests catch
// a second report for the same exchange.
struct Result {
  int runs = 0;
  int code = 0;
  std::string message;
  std::string answer;
};

class BigDataSocketTest : public testing::SystemConfigFixture {
 protected:
  // The time source is a constructor argument because the loop is built in SetUp, before a derived
  // test's body could choose one.
  explicit BigDataSocketTest(
      TestIOLoop::TimeSource time = TestIOLoop::TimeSource::kSystemTime)
      : time_(time) {}

  void SetUp() override {
    SystemConfigFixture::SetUp();
    loop_ = std::make_unique<TestIOLoop>(time_);
    ASSERT_TRUE(server_.Start());
  }

  // The order matters. The socket goes first because it uses the loop's clock. The gate is opened
  // before the server stops, so that a handler waiting there can finish. The proxy setting is
  // cleared because SystemConfig is shared by the whole process and would steer later tests.
  void TearDown() override {
    socket_.reset();
    server_.gate().OpenForGood();
    server_.Stop();
    loop_.reset();
    SystemConfig::GetInstance()->SetProxyInfo(ProxyInfo());
    SystemConfigFixture::TearDown();
  }

  // Starts an exchange and returns before it has ended; the caller has to run the loop. The
  // callback shares ownership of the result, so a late run still finds a live object. A further
  // call replaces the previous socket, so there is one exchange at a time.
  std::shared_ptr<Result> Send(uint16_t port, const std::string& frame) {
    auto result = std::make_shared<Result>();
    socket_ = std::make_unique<BigDataSocket>(loop_->clock());
    socket_->Send(util::MakeEndPoint("127.0.0.1", port),
                  basic::YRCopyOnWriteBuffer(frame.data(), frame.size()),
                  imbase::BindOnce(
                      [](std::shared_ptr<Result> result, int code,
                         const std::string& message,
                         const basic::YRCopyOnWriteBuffer& answer) {
                        ++result->runs;
                        result->code = code;
                        result->message = message;
                        // An empty buffer may have no data pointer, and std::string::assign must
                        // not be given a null pointer, even with length 0.
                        result->answer.assign(
                            answer.cdata<char>() ? answer.cdata<char>() : "",
                            answer.size());
                        // Makes RunUntil look at its condition again now that the result has
                        // changed.
                        TestIOLoop::Wake();
                      },
                      result));
    return result;
  }

  bool WaitFor(const std::shared_ptr<Result>& result) {
    return loop_->RunUntil([result] { return result->runs > 0; });
  }

  // A record appears when the connection is accepted but stays empty until the frame has been
  // read, so both conditions are needed.
  bool WaitForRequest() {
    return loop_->RunUntil([this] {
      return !server_.records().empty() &&
             !server_.records()[0].request.empty();
    });
  }

  const TestIOLoop::TimeSource time_;
  std::unique_ptr<TestIOLoop> loop_;
  AnswerServer server_;
  std::unique_ptr<BigDataSocket> socket_;
  const std::string request_ = ApplyFrame("the apply request");
};

TEST_F(BigDataSocketTest, WritesTheFrameAndReadsTheAnswer) {
  AnswerScript script;
  script.answer = ApplyFrame("the answer");
  server_.set_script(script);
  auto result = Send(server_.port(), request_);
  // Send must not run the callback from within the call itself; the result arrives once the loop
  // runs.
  EXPECT_EQ(0, result->runs);
  ASSERT_TRUE(WaitFor(result));
  EXPECT_EQ(0, result->code);
  EXPECT_EQ("", result->message);
  EXPECT_EQ(ApplyFrame("the answer"), result->answer);
  ASSERT_EQ(1u, server_.records().size());
  EXPECT_EQ(request_, server_.records()[0].request);
}

TEST_F(BigDataSocketTest, AnAnswerInPartsIsReadWhole) {
  AnswerScript script;
  script.answer = ApplyFrame(std::string(3000, 'a'));
  // The first two cuts fall inside the frame's header: 3 bytes end in the middle of the first
  // length and 7 in the middle of the second. The cut at 1500 falls inside the message. Three cuts
  // make four pieces, so the server stops at its gate three times.
  script.split_at = {3, 7, 1500};
  server_.set_script(script);
  auto result = Send(server_.port(), request_);
  for (int piece = 1; piece <= 3; ++piece) {
    // The server waits before each later piece; what came so far is read and
    // is not the answer yet.
    ASSERT_TRUE(server_.gate().RunUntilArrived(piece));
    // Lets the socket take in the piece that has arrived before the check that nothing was
    // reported.
    loop_->RunUntilIdle();
    EXPECT_EQ(0, result->runs);
    server_.gate().Release();
  }
  ASSERT_TRUE(WaitFor(result));
  EXPECT_EQ(0, result->code);
  EXPECT_EQ(script.answer, result->answer);
}

// The end of the answer follows from the length in its header, not from what a read happens to
// bring, so the 8 extra bytes are dropped.
TEST_F(BigDataSocketTest, BytesBehindTheFrameAreNotPartOfTheAnswer) {
  AnswerScript script;
  script.answer = ApplyFrame("answer") + "trailing";
  server_.set_script(script);
  auto result = Send(server_.port(), request_);
  ASSERT_TRUE(WaitFor(result));
  EXPECT_EQ(ApplyFrame("answer"), result->answer);
}

// The first byte is not 0x28, so there is no length to wait for. The bytes are passed on with code
// 0, and judging them is left to the decoder.
TEST_F(BigDataSocketTest, AnAnswerThatIsNoFrameIsWhatTheFirstReadBrought) {
  AnswerScript script;
  script.answer = "plain words";
  server_.set_script(script);
  auto result = Send(server_.port(), request_);
  ASSERT_TRUE(WaitFor(result));
  EXPECT_EQ(0, result->code);
  EXPECT_EQ("plain words", result->answer);
}

TEST_F(BigDataSocketTest, FailuresEndTheExchangeOnce) {
  uint16_t refusing_port = 0;
  // Stays in scope for the whole test, which keeps the port reserved and refusing.
  imnet::test::ScopedFd refusing =
      imnet::test::ReserveRefusingPort(false, &refusing_port);
  ASSERT_TRUE(refusing.is_valid());
  struct Case {
    const char* name;
    AnswerScript::Kind kind;
    std::string answer;
    bool refused;
    int code;
    std::string message;
  };
  // The halfway case sends 8 bytes, not even a full header. The oversized case sends 9 bytes
  // announcing 0x4000 = 16384, so it must fail on the length alone, before a message arrives. The
  // explicit 9 keeps the zero bytes in the string.
  const Case kCases[] = {
      {"closed without answering", AnswerScript::Kind::kClose, "", false,
       ERR_SOCKET_ERROR, "ERR_SOCKS_CONNECTION_FAILED"},
      {"closed halfway through the answer", AnswerScript::Kind::kAnswer,
       ApplyFrame("cut off").substr(0, 8), false, ERR_SOCKET_ERROR,
       "ERR_SOCKS_CONNECTION_FAILED"},
      {"connection refused", AnswerScript::Kind::kAnswer, "", true,
       ERR_SOCKET_CONNECTION_REFUSED, "ERR_CONNECTION_REFUSED"},
      {"an answer announcing more than the bound", AnswerScript::Kind::kAnswer,
       std::string("\x28\x00\x00\x40\x00\x00\x00\x00\x00", 9), false,
       ERR_PACKET_TOO_LARGE, "answer too large"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AnswerScript script;
    script.kind = c.kind;
    script.answer = c.answer;
    // Without this the server would hold the connection open after a partial answer, and the
    // exchange would end by time-out instead of by the close.
    script.close_after = true;
    server_.set_script(script);
    auto result = Send(c.refused ? refusing_port : server_.port(), request_);
    ASSERT_TRUE(WaitFor(result));
    EXPECT_EQ(c.code, result->code);
    EXPECT_EQ(c.message, result->message);
    EXPECT_TRUE(result->answer.empty());
    // Closing an exchange that has already failed must not report again, so the count is checked
    // after the loop has gone idle.
    socket_->Close();
    loop_->RunUntilIdle();
    EXPECT_EQ(1, result->runs);
  }
}

TEST_F(BigDataSocketTest, GoesThroughTheSocks5Proxy) {
  imnet::test::TestSocks5Proxy proxy;
  ASSERT_TRUE(proxy.Start());
  ProxyInfo info;
  info.type = 2;
  info.host = "127.0.0.1";
  info.port = proxy.port();
  // Has to be set before Send, as the exchange starts there.
  SystemConfig::GetInstance()->SetProxyInfo(info);
  AnswerScript script;
  script.answer = ApplyFrame("proxied");
  server_.set_script(script);
  auto result = Send(server_.port(), request_);
  ASSERT_TRUE(WaitFor(result));
  EXPECT_EQ(0, result->code);
  EXPECT_EQ(ApplyFrame("proxied"), result->answer);
  ASSERT_EQ(1u, proxy.records().size());
  // The proxy saw the server's own address as the destination, which shows that the connection
  // really took the detour.
  EXPECT_EQ(server_.port(), proxy.records()[0].destination_port);
  EXPECT_EQ("127.0.0.1", proxy.records()[0].destination_host);
  proxy.Stop();
}

// Same fixture on a mock clock, so fifteen seconds pass by fast-forward.
class BigDataSocketTimeTest : public BigDataSocketTest {
 protected:
  BigDataSocketTimeTest()
      : BigDataSocketTest(TestIOLoop::TimeSource::kMockTime) {}
};

TEST_F(BigDataSocketTimeTest, ASilentServerTimesOutAfterFifteenSeconds) {
  AnswerScript script;
  script.kind = AnswerScript::Kind::kSilent;
  server_.set_script(script);
  auto result = Send(server_.port(), request_);
  // Waits until the request has arrived, so that the time-out hits the wait for the answer and not
  // the connecting or writing.
  ASSERT_TRUE(WaitForRequest());
  // 14999 ms must not be enough and one more must be, which pins the limit to exactly 15000 ms.
  loop_->FastForwardBy(imbase::TimeDelta::FromMilliseconds(14999));
  EXPECT_EQ(0, result->runs);
  loop_->FastForwardBy(imbase::TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(1, result->runs);
  EXPECT_EQ(ERR_SOCKET_CONNECT_TIMEOUT, result->code);
  EXPECT_EQ("socket connect timeout", result->message);
  EXPECT_TRUE(result->answer.empty());
}

// The time-out ends an exchange whose frame is still being written (a
// server that takes the connection but reads nothing): the write that was
// under way never completes on the ended exchange, and the server sees the
// connection close.
TEST_F(BigDataSocketTimeTest, ATimeOutDuringTheWriteEndsTheExchangeOnce) {
  uint16_t port = 0;
  imnet::test::ScopedFd listener = imnet::test::ListenOnLoopback(false, &port);
  ASSERT_TRUE(listener.is_valid());
  // Far more than the socket buffers of both ends hold.
  const std::string large = ApplyFrame(std::string(8 * 1024 * 1024, 'w'));
  auto result = Send(port, large);
  imnet::test::ScopedFd accepted =
      imnet::test::AcceptWithTimeout(listener.get());
  ASSERT_TRUE(accepted.is_valid());
  // Lets the socket write until the buffers are full; the rest of the 8 MiB stays pending when the
  // clock jumps.
  loop_->RunUntilIdle();
  loop_->FastForwardBy(imbase::TimeDelta::FromMilliseconds(kTimeoutMs));
  ASSERT_EQ(1, result->runs);
  EXPECT_EQ(ERR_SOCKET_CONNECT_TIMEOUT, result->code);

  // The owner keeps the socket; the server now reads what was sent.
  std::atomic<bool> ended{false};
  // Written by the reader thread alone and looked at after join, so it needs no lock. The flag is
  // atomic because the loop polls it while the thread runs.
  std::string received;
  std::thread reader([&] {
    imnet::test::ReadToEnd(accepted.get(), &received);
    ended = true;
    TestIOLoop::Wake();
  });
  // Keeps the loop running while the server drains the connection, so a write that wrongly
  // completed now would show up as a second run.
  EXPECT_TRUE(loop_->RunUntil([&ended] { return ended.load(); }));
  reader.join();
  // Receiving less than the whole frame shows that the unsent rest was dropped at the time-out.
  EXPECT_LT(received.size(), large.size());
  EXPECT_EQ(1, result->runs);
}

}  // namespace
}  // namespace common
}  // namespace im
