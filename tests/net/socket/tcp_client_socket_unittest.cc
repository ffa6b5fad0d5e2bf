/*
 * Checks a TCP client socket against real loopback connections, from connect through reads, writes
 * and probes to disconnect or destruction. Most tests take the fixture's own listener as the far
 * end and hold the accepted descriptor, so that they can send, stay silent or close at a chosen
 * moment; others use an echo server or a listener that stalls. An operation either returns its
 * result at once or returns ERR_IO_PENDING and reports through its callback later. GetResult
 * covers both cases, while MustNotRun stands where the callback has to stay silent.
 */
#include "net/socket/tcp_client_socket.h"

#include <signal.h>
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "net/base/address_list.h"
#include "net/base/io_buffer.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/net/test_io_loop.h"
#include "tests/support/net/threaded_server.h"

namespace imnet {
namespace {

using test::BufferWith;
using test::MustNotRun;
using test::RoundTrip;
using test::ScopedFd;
using test::TestCompletionCallback;

// Gives each test a listening port, a port whose connects are refused, and a place for the
// accepted far end. Both ports are set up afresh for each test.
class TCPClientSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    // With the default action a SIGPIPE ends the process, so a socket write that raised the signal
    // would stop the test run instead of passing unnoticed.
    signal(SIGPIPE, SIG_DFL);
    listener_ = test::ListenOnLoopback(false, &port_);
    ASSERT_TRUE(listener_.is_valid());
    // The descriptor is kept in a member so that the reservation lasts for the whole test, not
    // just for SetUp.
    refusing_ = test::ReserveRefusingPort(false, &refusing_port_);
    ASSERT_TRUE(refusing_.is_valid());
  }

  // Connects |socket| and accepts the far end into |peer_|.
  void ConnectAndAccept(TCPClientSocket* socket) {
    TestCompletionCallback callback;
    // The connect can finish before the accept below, because the kernel completes the handshake
    // for a listening socket by itself.
    ASSERT_EQ(OK, callback.GetResult(socket->Connect(callback.callback())));
    // Replaces the far end of an earlier connection, which matters to the tests that connect more
    // than once.
    peer_ = test::AcceptWithTimeout(listener_.get());
    ASSERT_TRUE(peer_.is_valid());
  }

  // Declared first and so destroyed last among the members. Sockets local to a test body go before
  // any of them, so the loop outlives each socket that uses it.
  test::TestIOLoop loop_;
  uint16_t port_ = 0;
  ScopedFd listener_;
  uint16_t refusing_port_ = 0;
  ScopedFd refusing_;
  ScopedFd peer_;
};

TEST_F(TCPClientSocketTest, ConnectsReadsAndWritesThroughAnEchoServer) {
  test::TestEchoServer echo;
  ASSERT_TRUE(echo.Start());
  TCPClientSocket socket(
      AddressList(test::LoopbackEndPoint(false, echo.port())));
  EXPECT_FALSE(socket.IsConnected());
  TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(socket.Connect(callback.callback())));
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_TRUE(socket.IsConnectedAndIdle());
  // Connecting alone does not count as use; the round trip below does.
  EXPECT_FALSE(socket.WasEverUsed());

  EXPECT_EQ("ping", RoundTrip(&socket, "ping"));
  EXPECT_TRUE(socket.WasEverUsed());
  // Only the received direction counts: four bytes went out and four came back, and the total is
  // 4, not 8.
  EXPECT_EQ(4, socket.GetTotalReceivedBytes());
  EXPECT_FALSE(socket.WasAlpnNegotiated());

  IPEndPoint peer;
  ASSERT_EQ(OK, socket.GetPeerAddress(&peer));
  EXPECT_EQ(test::LoopbackEndPoint(false, echo.port()), peer);
  IPEndPoint local;
  ASSERT_EQ(OK, socket.GetLocalAddress(&local));
  EXPECT_EQ("127.0.0.1", local.address().ToString());
  EXPECT_NE(0, local.port());

  // Asked again while connected: nothing new starts.
  EXPECT_EQ(OK, socket.Connect(MustNotRun("second connect")));
  // The server still has one connection, so the OK above came from the existing one.
  EXPECT_EQ(1, echo.accepted());
}

TEST_F(TCPClientSocketTest, ConnectsOverIPv6) {
  test::TestEchoServer echo;
  ASSERT_TRUE(echo.Start(/*ipv6=*/true));
  TCPClientSocket socket(
      AddressList(test::LoopbackEndPoint(true, echo.port())));
  TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(socket.Connect(callback.callback())));
  EXPECT_EQ("six", RoundTrip(&socket, "six"));
}

TEST_F(TCPClientSocketTest, RefusedAddressFallsThroughToTheNext) {
  AddressList addresses;
  addresses.push_back(test::LoopbackEndPoint(false, refusing_port_));
  addresses.push_back(test::LoopbackEndPoint(false, port_));
  TCPClientSocket socket(addresses);
  // Expects OK, so the refusal of the first address must not reach the caller as the result.
  ConnectAndAccept(&socket);
  EXPECT_TRUE(socket.IsConnected());

  ConnectionAttempts attempts;
  socket.GetConnectionAttempts(&attempts);
  // Two addresses were tried but only the failure is recorded; the attempt that succeeded leaves
  // no entry.
  ASSERT_EQ(1u, attempts.size());
  EXPECT_EQ(test::LoopbackEndPoint(false, refusing_port_),
            attempts[0].endpoint);
  EXPECT_EQ(ERR_CONNECTION_REFUSED, attempts[0].result);

  IPEndPoint peer;
  ASSERT_EQ(OK, socket.GetPeerAddress(&peer));
  EXPECT_EQ(port_, peer.port());
}

TEST_F(TCPClientSocketTest, EveryAddressFailingGivesTheLastError) {
  uint16_t other_port = 0;
  ScopedFd other = test::ReserveRefusingPort(true, &other_port);
  ASSERT_TRUE(other.is_valid());
  AddressList addresses;
  addresses.push_back(test::LoopbackEndPoint(false, refusing_port_));
  addresses.push_back(test::LoopbackEndPoint(true, other_port));
  // The first address again: a duplicate is tried and recorded like any other, which gives the
  // three attempts below.
  addresses.push_back(test::LoopbackEndPoint(false, refusing_port_));
  TCPClientSocket socket(addresses);
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_CONNECTION_REFUSED,
            callback.GetResult(socket.Connect(callback.callback())));
  ConnectionAttempts attempts;
  socket.GetConnectionAttempts(&attempts);
  ASSERT_EQ(3u, attempts.size());
  // The IPv6 entry in the middle is the one that can be told apart, so it shows that the record
  // keeps the order of the list.
  EXPECT_EQ(test::LoopbackEndPoint(true, other_port), attempts[1].endpoint);
  for (const ConnectionAttempt& attempt : attempts)
    EXPECT_EQ(ERR_CONNECTION_REFUSED, attempt.result);
  EXPECT_FALSE(socket.IsConnected());

  // A later connect starts from the first address again, with a fresh
  // record.
  EXPECT_EQ(ERR_CONNECTION_REFUSED,
            callback.GetResult(socket.Connect(callback.callback())));
  socket.GetConnectionAttempts(&attempts);
  // Still 3; it would be 6 if the second connect added to the record of the first.
  EXPECT_EQ(3u, attempts.size());
}

TEST_F(TCPClientSocketTest, EmptyAddressListIsNotResolved) {
  // The braces are needed: with parentheses this line would declare a function instead of a
  // socket.
  TCPClientSocket socket{AddressList()};
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, socket.Connect(MustNotRun("connect")));
  EXPECT_FALSE(socket.IsConnected());
}

// A pending connect that finishes later completes through its callback,
// exactly once.
TEST_F(TCPClientSocketTest, PendingConnectCompletesOnceItIsAccepted) {
  test::StalledListener stalled;
  ASSERT_TRUE(stalled.Start());
  TCPClientSocket socket(
      AddressList(test::LoopbackEndPoint(false, stalled.port())));
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, socket.Connect(callback.callback()));
  EXPECT_FALSE(socket.IsConnected());
  // Asked again while connecting: nothing new starts.
  EXPECT_EQ(OK, socket.Connect(MustNotRun("second connect")));
  ASSERT_TRUE(stalled.Unstall());
  EXPECT_EQ(OK, callback.WaitForResult());
  EXPECT_EQ(1, callback.run_count());
  EXPECT_TRUE(socket.IsConnected());
}

TEST_F(TCPClientSocketTest, DisconnectWhileConnectingDropsTheCallback) {
  test::StalledListener stalled;
  ASSERT_TRUE(stalled.Start());
  TCPClientSocket socket(
      AddressList(test::LoopbackEndPoint(false, stalled.port())));
  ASSERT_EQ(ERR_IO_PENDING, socket.Connect(MustNotRun("connect")));
  // Comes before Unstall, so the connect is dropped while it is still pending. Running the loop
  // afterwards gives a leftover watch the chance to fire and trip MustNotRun.
  socket.Disconnect();
  EXPECT_FALSE(socket.IsConnected());
  IPEndPoint local;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, socket.GetLocalAddress(&local));
  ASSERT_TRUE(stalled.Unstall());
  loop_.RunUntilIdle();
}

TEST_F(TCPClientSocketTest, DestroyingWhileConnectingDropsTheCallback) {
  test::StalledListener stalled;
  ASSERT_TRUE(stalled.Start());
  auto socket = std::make_unique<TCPClientSocket>(
      AddressList(test::LoopbackEndPoint(false, stalled.port())));
  ASSERT_EQ(ERR_IO_PENDING, socket->Connect(MustNotRun("connect")));
  // As with Disconnect, but here a watch that survived would also reach into a freed object.
  socket.reset();
  ASSERT_TRUE(stalled.Unstall());
  loop_.RunUntilIdle();
}

// Disconnecting or destroying with a read and a write pending: neither
// callback runs, whatever the peer does afterwards.
TEST_F(TCPClientSocketTest, DisconnectAndDestroyDropPendingReadAndWrite) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "disconnect");
    auto socket = std::make_unique<TCPClientSocket>(
        AddressList(test::LoopbackEndPoint(false, port_)));
    ConnectAndAccept(socket.get());
    // A small send buffer lets the writes below fill up soon and become pending.
    ASSERT_EQ(OK, socket->SetSendBufferSize(4096));
    auto in = imbase::MakeRefCounted<IOBuffer>(16);
    // Stays pending because the peer has sent nothing yet.
    ASSERT_EQ(ERR_IO_PENDING, socket->Read(in.get(), 16, MustNotRun("read")));
    auto out = BufferWith(std::string(1 << 20, 'w'));
    int rv;
    // A write may take only part of the 1048576 bytes and return that count. The peer does not
    // read, so repeating it fills the buffers until a write has to wait.
    while ((rv = socket->Write(out.get(), 1 << 20, MustNotRun("write"))) > 0) {
    }
    ASSERT_EQ(ERR_IO_PENDING, rv);

    if (destroy) {
      socket.reset();
    } else {
      socket->Disconnect();
      EXPECT_FALSE(socket->IsConnected());
      EXPECT_EQ(0, socket->GetTotalReceivedBytes());
    }
    test::WriteAll(peer_.get(), "late");
    std::string drained;
    // Draining the peer makes room again, which would wake a write that was still being watched.
    test::ReadToEnd(peer_.get(), &drained);
    loop_.RunUntilIdle();
    // Only the test's own reference is left, so the dropped operations have let go of their
    // buffers.
    EXPECT_TRUE(in->HasOneRef());
    EXPECT_TRUE(out->HasOneRef());
  }
}

TEST_F(TCPClientSocketTest, ReadIfReadyAndCancel) {
  TCPClientSocket socket(AddressList(test::LoopbackEndPoint(false, port_)));
  ConnectAndAccept(&socket);
  auto buffer = imbase::MakeRefCounted<IOBuffer>(16);

  TestCompletionCallback ready;
  ASSERT_EQ(ERR_IO_PENDING,
            socket.ReadIfReady(buffer.get(), 16, ready.callback()));
  ASSERT_TRUE(test::WriteAll(peer_.get(), "abc"));
  // The callback reports OK, not a byte count: it only tells that data is there, and the caller
  // has to ask again to get the 3 bytes.
  EXPECT_EQ(OK, ready.WaitForResult());
  EXPECT_EQ(3, socket.ReadIfReady(buffer.get(), 16, MustNotRun("read")));
  EXPECT_EQ(3, socket.GetTotalReceivedBytes());

  // The 3 bytes have been consumed, so this call has to wait again and leaves something to cancel.
  ASSERT_EQ(ERR_IO_PENDING,
            socket.ReadIfReady(buffer.get(), 16, MustNotRun("cancelled")));
  EXPECT_EQ(OK, socket.CancelReadIfReady());
  ASSERT_TRUE(test::WriteAll(peer_.get(), "de"));
  loop_.RunUntilIdle();
  TestCompletionCallback read;
  // The cancelled wait consumed nothing, so "de" is still there for an ordinary read.
  EXPECT_EQ(2, read.GetResult(socket.Read(buffer.get(), 16, read.callback())));
}

// Bytes of reads that finished at once and later both count; a disconnect
// starts the count again. Use survives a disconnect until the next connect.
TEST_F(TCPClientSocketTest, ReceivedBytesAndUseAcrossReconnects) {
  TCPClientSocket socket(AddressList(test::LoopbackEndPoint(false, port_)));
  ConnectAndAccept(&socket);
  auto buffer = imbase::MakeRefCounted<IOBuffer>(64);
  ASSERT_TRUE(test::WriteAll(peer_.get(), "12345"));
  EXPECT_EQ(5, socket.Read(buffer.get(), 64, MustNotRun("read")));
  TestCompletionCallback later;
  ASSERT_EQ(ERR_IO_PENDING, socket.Read(buffer.get(), 64, later.callback()));
  ASSERT_TRUE(test::WriteAll(peer_.get(), "678"));
  EXPECT_EQ(3, later.WaitForResult());
  // 5 bytes from the read that returned at once plus 3 from the one that waited.
  EXPECT_EQ(8, socket.GetTotalReceivedBytes());
  EXPECT_TRUE(socket.WasEverUsed());

  socket.Disconnect();
  EXPECT_EQ(0, socket.GetTotalReceivedBytes());
  EXPECT_TRUE(socket.WasEverUsed());
  ConnectAndAccept(&socket);
  // The new connection clears the mark that the disconnect had left in place.
  EXPECT_FALSE(socket.WasEverUsed());
}

TEST_F(TCPClientSocketTest, WriteToClosedPeerIsAReset) {
  TCPClientSocket socket(AddressList(test::LoopbackEndPoint(false, port_)));
  ConnectAndAccept(&socket);
  peer_.reset();
  auto buffer = BufferWith("data");
  int rv = OK;
  // The first writes after the close may still succeed, since the kernel takes the data before the
  // peer's reset arrives. The loop therefore repeats until an error shows, with 100 rounds as the
  // bound.
  for (int i = 0; i < 100 && rv >= 0; ++i) {
    TestCompletionCallback callback;
    rv = callback.GetResult(socket.Write(buffer.get(), 4, callback.callback()));
  }
  EXPECT_EQ(ERR_CONNECTION_RESET, rv);
  EXPECT_FALSE(socket.IsConnected());
}

TEST_F(TCPClientSocketTest, ProbesAndOptions) {
  TCPClientSocket socket(AddressList(test::LoopbackEndPoint(false, port_)));
  // Nothing open yet.
  EXPECT_FALSE(socket.IsConnectedAndIdle());
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, socket.SetReceiveBufferSize(65536));
  EXPECT_FALSE(socket.SetNoDelay(true));
  IPEndPoint peer;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, socket.GetPeerAddress(&peer));

  ConnectAndAccept(&socket);
  EXPECT_EQ(OK, socket.SetReceiveBufferSize(65536));
  EXPECT_EQ(OK, socket.SetSendBufferSize(49152));
  EXPECT_TRUE(socket.SetNoDelay(true));
  EXPECT_TRUE(socket.SetKeepAlive(true, 60));
  EXPECT_TRUE(socket.SetKeepAlive(false, 0));
  EXPECT_TRUE(socket.IsConnectedAndIdle());
  ASSERT_TRUE(test::WriteAll(peer_.get(), "x"));
  EXPECT_TRUE(socket.IsConnected());
  // One unread byte is enough: the socket remains connected but no longer counts as idle.
  EXPECT_FALSE(socket.IsConnectedAndIdle());
}

TEST_F(TCPClientSocketTest, BoundSocketConnectsFromItsAddress) {
  TCPClientSocket socket(AddressList(test::LoopbackEndPoint(false, port_)));
  // Port 0 leaves the choice of port to the system. The local address can be read before any
  // connect, since binding already needs an open socket.
  ASSERT_EQ(OK, socket.Bind(test::LoopbackEndPoint(false, 0)));
  IPEndPoint local;
  ASSERT_EQ(OK, socket.GetLocalAddress(&local));
  EXPECT_EQ("127.0.0.1", local.address().ToString());
  ConnectAndAccept(&socket);
  EXPECT_TRUE(socket.IsConnected());
}

TEST_F(TCPClientSocketTest, BeforeConnectCallbackCanRefuseAnAttempt) {
  AddressList addresses;
  addresses.push_back(test::LoopbackEndPoint(false, port_));
  addresses.push_back(test::LoopbackEndPoint(false, port_));
  TCPClientSocket socket(addresses);
  int calls = 0;
  // Call 1 returns ERR_ACCESS_DENIED and call 2 returns OK, so the first address is refused and
  // the second goes ahead. The callback holds a plain pointer to the counter, which therefore has
  // to outlive its calls.
  socket.SetBeforeConnectCallback(imbase::BindRepeating(
      [](int* calls) { return ++*calls == 1 ? int{ERR_ACCESS_DENIED} : OK; },
      &calls));
  ConnectAndAccept(&socket);
  EXPECT_EQ(2, calls);
  ConnectionAttempts attempts;
  socket.GetConnectionAttempts(&attempts);
  // The refusal is recorded as a failed attempt with the callback's own error code.
  ASSERT_EQ(1u, attempts.size());
  EXPECT_EQ(ERR_ACCESS_DENIED, attempts[0].result);
}

TEST_F(TCPClientSocketTest, AddedAttemptsGoFirst) {
  TCPClientSocket socket(
      AddressList(test::LoopbackEndPoint(false, refusing_port_)));
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_CONNECTION_REFUSED,
            callback.GetResult(socket.Connect(callback.callback())));
  // Added after the connect has already failed, yet listed before its entry: the record becomes
  // timed out, then refused.
  socket.AddConnectionAttempts(
      {ConnectionAttempt(test::LoopbackEndPoint(false, 1), ERR_TIMED_OUT)});
  ConnectionAttempts attempts;
  socket.GetConnectionAttempts(&attempts);
  ASSERT_EQ(2u, attempts.size());
  EXPECT_EQ(ERR_TIMED_OUT, attempts[0].result);
  EXPECT_EQ(ERR_CONNECTION_REFUSED, attempts[1].result);
  socket.ClearConnectionAttempts();
  socket.GetConnectionAttempts(&attempts);
  EXPECT_TRUE(attempts.empty());
}

}  // namespace
}  // namespace imnet
