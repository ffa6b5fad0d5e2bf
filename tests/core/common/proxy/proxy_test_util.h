#ifndef TESTS_CORE_COMMON_PROXY_PROXY_TEST_UTIL_H_
#define TESTS_CORE_COMMON_PROXY_PROXY_TEST_UTIL_H_

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/log/logger.h"
#include "net/base/net_errors.h"
#include "net/socket/stream_socket.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/net/test_io_loop.h"
#include "tests/support/net/threaded_server.h"

namespace im {
namespace common {
namespace test {

// An IO loop, an echo server as the destination and the log.
class ProxySocketTest : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(echo_.Start());
  }

  // Connect()'s result, waiting for the callback when it is pending.
  static int Connect(imnet::StreamSocket* socket) {
    imnet::test::TestCompletionCallback callback;
    return callback.GetResult(socket->Connect(callback.callback()));
  }

  // Connects |socket| while the proxy's answer is held at |gate| |holds|
  // times (before it and between its pieces): the connect stays pending,
  // and not connected, at every hold; after the last the tunnel opens with
  // one run of the callback.
  void ExpectConnectWaitsAtEveryHold(imnet::StreamSocket* socket,
                                     imnet::test::Gate* gate,
                                     int holds) {
    imnet::test::TestCompletionCallback callback;
    ASSERT_EQ(imnet::ERR_IO_PENDING, socket->Connect(callback.callback()));
    const int first = gate->arrivals();
    for (int hold = 1; hold <= holds; ++hold) {
      SCOPED_TRACE(hold);
      ASSERT_TRUE(gate->RunUntilArrived(first + hold));
      loop_.RunUntilIdle();
      EXPECT_FALSE(callback.have_result());
      EXPECT_FALSE(socket->IsConnected());
      gate->Release();
    }
    EXPECT_EQ(imnet::OK, callback.WaitForResult());
    EXPECT_EQ(1, callback.run_count());
    EXPECT_TRUE(socket->IsConnected());
  }

  // Starts |socket|'s connect while the proxy holds its answer at |gate|,
  // then disconnects or destroys the socket and lets the answer go: the
  // callback must never run.
  void ExpectNoCallbackAfterDisconnect(
      std::unique_ptr<imnet::StreamSocket> socket,
      imnet::test::Gate* gate,
      bool destroy) {
    const int arrivals = gate->arrivals();
    ASSERT_EQ(imnet::ERR_IO_PENDING,
              socket->Connect(imnet::test::MustNotRun("connect")));
    ASSERT_TRUE(gate->RunUntilArrived(arrivals + 1));
    if (destroy) {
      socket.reset();
    } else {
      socket->Disconnect();
      EXPECT_FALSE(socket->IsConnected());
    }
    gate->Release();
    loop_.RunUntilIdle();
  }

  imnet::test::TestIOLoop loop_;
  LogCollector log_;
  imnet::test::TestEchoServer echo_;
};

// The fixture with a scripted loopback proxy of type |Proxy| (answering as
// its |Script| says) started, and sockets of type |Socket| through it.
template <typename Socket, typename Proxy, typename Script>
class ScriptedProxySocketTest : public ProxySocketTest {
 protected:
  void SetUp() override {
    ProxySocketTest::SetUp();
    ASSERT_TRUE(proxy_.Start());
  }

  // A socket to the echo server through the proxy.
  std::unique_ptr<Socket> MakeSocket(
      const std::string& user = std::string(),
      const std::string& password = std::string()) {
    return MakeSocketTo("127.0.0.1", user, password);
  }
  std::unique_ptr<Socket> MakeSocketTo(
      const std::string& destination,
      const std::string& user = std::string(),
      const std::string& password = std::string()) {
    return std::make_unique<Socket>(destination, echo_.port(), proxy_.host(),
                                    proxy_.port(), user, password);
  }

  // Disconnects, then destroys, a socket during the handshake, with the
  // proxy holding its answer: neither time does the callback run.
  void ExpectNoCallbackAfterDisconnectOrDestroy() {
    for (bool destroy : {false, true}) {
      SCOPED_TRACE(destroy ? "destroy" : "disconnect");
      Script script;
      script.hold_reply = true;
      proxy_.set_script(script);
      ExpectNoCallbackAfterDisconnect(MakeSocket(), &proxy_.gate(), destroy);
    }
  }

  Proxy proxy_;
};

}  // namespace test
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_PROXY_PROXY_TEST_UTIL_H_
