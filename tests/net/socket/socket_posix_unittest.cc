/*
 * Drives a non-blocking socket against real kernel sockets on the loopback interface and checks
 * its completion contract. An operation either returns its result at once, and its callback never
 * runs, or returns ERR_IO_PENDING and reports through the callback from the event loop. The
 * fixture supplies the loop, a listener and, on request, a connected pair whose far end is a plain
 * descriptor that the test writes to, drains or closes. Tests that cancel, close or destroy then
 * trigger the awaited event and run the loop, so that a callback which should be gone would have
 * its chance to run.
 */
#include "net/socket/socket_posix.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "net/base/io_buffer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/base/sockaddr_storage.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/net/test_io_loop.h"

namespace imnet {
namespace {

using test::BufferWith;
using test::MustNotRun;
using test::ScopedFd;
using test::TestCompletionCallback;

// The length passed in is the capacity and comes back as the size used. Returning by value relies
// on a copied SockaddrStorage pointing at its own buffer.
SockaddrStorage LoopbackAddress(bool ipv6, uint16_t port) {
  SockaddrStorage storage;
  EXPECT_TRUE(test::LoopbackEndPoint(ipv6, port)
                  .ToSockAddr(storage.addr, &storage.addr_len));
  return storage;
}

class SocketPosixTest : public testing::Test {
 protected:
  void SetUp() override {
    // A write to a closed peer must never raise SIGPIPE: with the default
    // disposition the signal would end this test program.
    signal(SIGPIPE, SIG_DFL);
    // The listener's port is stored in port_, which later connects need; this one is IPv4 only.
    listener_ = test::ListenOnLoopback(false, &port_);
    ASSERT_TRUE(listener_.is_valid());
  }

  // Connects |socket_| to the listener and accepts the far end.
  void ConnectAndAccept() {
    socket_ = std::make_unique<SocketPosix>();
    ASSERT_EQ(OK, socket_->Open(AF_INET));
    TestCompletionCallback callback;
    const int rv =
        socket_->Connect(LoopbackAddress(false, port_), callback.callback());
    // Accepts both outcomes, a result returned at once or one delivered by the callback. The
    // connect can complete before accept is called, because the kernel finishes the handshake for
    // the listener's queue.
    ASSERT_EQ(OK, callback.GetResult(rv));
    peer_ = test::AcceptWithTimeout(listener_.get());
    ASSERT_TRUE(peer_.is_valid());
  }

  // Declared first and therefore destroyed last, so the loop is still there when socket_ is torn
  // down.
  test::TestIOLoop loop_;
  uint16_t port_ = 0;
  ScopedFd listener_;
  std::unique_ptr<SocketPosix> socket_;
  ScopedFd peer_;
};

TEST_F(SocketPosixTest, ConnectsThroughTheCallbackWhenPending) {
  socket_ = std::make_unique<SocketPosix>();
  ASSERT_EQ(OK, socket_->Open(AF_INET));
  TestCompletionCallback callback;
  // TCP connects never finish inside the call here, even on loopback.
  ASSERT_EQ(ERR_IO_PENDING, socket_->Connect(LoopbackAddress(false, port_),
                                             callback.callback()));
  // The loop has not run since the connect began, so the completion cannot have been delivered
  // yet.
  EXPECT_FALSE(socket_->IsConnected());
  EXPECT_EQ(OK, callback.WaitForResult());
  EXPECT_EQ(1, callback.run_count());
  EXPECT_TRUE(socket_->IsConnected());
  EXPECT_TRUE(socket_->IsConnectedAndIdle());

  SockaddrStorage local;
  ASSERT_EQ(OK, socket_->GetLocalAddress(&local));
  IPEndPoint local_endpoint;
  ASSERT_TRUE(local_endpoint.FromSockAddr(local.addr, local.addr_len));
  EXPECT_EQ("127.0.0.1", local_endpoint.address().ToString());
  SockaddrStorage peer;
  ASSERT_EQ(OK, socket_->GetPeerAddress(&peer));
  IPEndPoint peer_endpoint;
  ASSERT_TRUE(peer_endpoint.FromSockAddr(peer.addr, peer.addr_len));
  // The peer's port must be the listener's, whereas the local port is picked by the kernel and so
  // is not checked.
  EXPECT_EQ(port_, peer_endpoint.port());
}

// A stream socket of the local family connects inside the call: the result
// is OK at once and the callback never runs.
TEST_F(SocketPosixTest, ImmediateConnectReturnsOkAndNeverRunsTheCallback) {
  // mkdtemp replaces the X characters in place, so this must be a writable array. The fresh
  // directory also ensures that the socket path does not exist yet, since bind would fail on an
  // existing one.
  char directory[] = "/tmp/jov-socket-XXXXXX";
  ASSERT_TRUE(mkdtemp(directory));
  const std::string path = std::string(directory) + "/s";
  SockaddrStorage address;
  auto* un = reinterpret_cast<sockaddr_un*>(address.addr);
  memset(un, 0, sizeof(*un));
  un->sun_family = AF_UNIX;
  // Copies at most one byte less than the field; together with the memset above this keeps the
  // path terminated.
  strncpy(un->sun_path, path.c_str(), sizeof(un->sun_path) - 1);
  address.addr_len = sizeof(sockaddr_un);
  ScopedFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(0, bind(listener.get(), address.addr, address.addr_len));
  // Listening is enough: a local stream connect completes once it is queued, with no accept
  // needed.
  ASSERT_EQ(0, listen(listener.get(), 4));

  SocketPosix socket;
  ASSERT_EQ(OK, socket.Open(AF_UNIX));
  EXPECT_EQ(OK, socket.Connect(address, MustNotRun("connect callback")));
  // Gives a wrongly queued callback the chance to run and be noticed.
  loop_.RunUntilIdle();
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_TRUE(socket.HasPeerAddress());

  // Closing a local socket does not remove its file, and rmdir works only on an empty directory,
  // so the file goes first.
  unlink(path.c_str());
  rmdir(directory);
}

TEST_F(SocketPosixTest, RefusedConnect) {
  uint16_t refusing_port = 0;
  // The descriptor is kept until the end of the test so that the port stays reserved while the
  // connect is tried.
  ScopedFd reserved = test::ReserveRefusingPort(false, &refusing_port);
  ASSERT_TRUE(reserved.is_valid());
  SocketPosix socket;
  ASSERT_EQ(OK, socket.Open(AF_INET));
  TestCompletionCallback callback;
  const int rv = socket.Connect(LoopbackAddress(false, refusing_port),
                                callback.callback());
  // The refusal may arrive at once or through the callback; both must give the same code.
  EXPECT_EQ(ERR_CONNECTION_REFUSED, callback.GetResult(rv));
  EXPECT_FALSE(socket.IsConnected());
}

TEST_F(SocketPosixTest, ReadReturnsWaitingDataAtOnceAndLaterDataByCallback) {
  ConnectAndAccept();
  ASSERT_TRUE(test::WriteAll(peer_.get(), "hello"));
  auto buffer = imbase::MakeRefCounted<IOBuffer>(64);
  TestCompletionCallback callback;
  // The bytes are already in the kernel once the blocking send returned.
  ASSERT_EQ(5, socket_->Read(buffer.get(), 64, callback.callback()));
  EXPECT_EQ("hello", std::string(buffer->data(), 5));

  // The first read took all five bytes, so nothing is waiting and this one has to pend. The buffer
  // is filled before the callback reports the count.
  ASSERT_EQ(ERR_IO_PENDING,
            socket_->Read(buffer.get(), 64, callback.callback()));
  ASSERT_TRUE(test::WriteAll(peer_.get(), "world!"));
  EXPECT_EQ(6, callback.WaitForResult());
  EXPECT_EQ("world!", std::string(buffer->data(), 6));
}

TEST_F(SocketPosixTest, ReadAtEndOfStream) {
  ConnectAndAccept();
  auto buffer = imbase::MakeRefCounted<IOBuffer>(16);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING,
            socket_->Read(buffer.get(), 16, callback.callback()));
  peer_.reset();
  // End of stream is reported as 0, the same number as OK; for a read it means that no more bytes
  // will come.
  EXPECT_EQ(0, callback.WaitForResult());
  // Closed: a new read ends at once, and the probes see it.
  EXPECT_EQ(0, socket_->Read(buffer.get(), 16, MustNotRun("read")));
  EXPECT_FALSE(socket_->IsConnected());
  EXPECT_FALSE(socket_->IsConnectedAndIdle());
}

// Unlike Read, a pending ReadIfReady does not fill the buffer for the caller. Its callback only
// says that trying again is worthwhile, and the second call fetches the bytes.
TEST_F(SocketPosixTest, ReadIfReadyReportsReadinessThenReadsAtOnce) {
  ConnectAndAccept();
  auto buffer = imbase::MakeRefCounted<IOBuffer>(16);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING,
            socket_->ReadIfReady(buffer.get(), 16, callback.callback()));
  ASSERT_TRUE(test::WriteAll(peer_.get(), "abc"));
  // Readiness, not a count.
  EXPECT_EQ(OK, callback.WaitForResult());
  EXPECT_EQ(3, socket_->ReadIfReady(buffer.get(), 16, MustNotRun("read")));
  EXPECT_EQ("abc", std::string(buffer->data(), 3));
}

TEST_F(SocketPosixTest, CancelReadIfReadyDropsTheCallback) {
  ConnectAndAccept();
  auto buffer = imbase::MakeRefCounted<IOBuffer>(16);
  ASSERT_EQ(ERR_IO_PENDING,
            socket_->ReadIfReady(buffer.get(), 16, MustNotRun("ReadIfReady")));
  // The cancel must come before the peer writes, as the data would otherwise complete the request.
  EXPECT_EQ(OK, socket_->CancelReadIfReady());
  ASSERT_TRUE(test::WriteAll(peer_.get(), "abc"));
  loop_.RunUntilIdle();
  // The data waits for the next read.
  EXPECT_EQ(3, socket_->Read(buffer.get(), 16, MustNotRun("read")));
}

TEST_F(SocketPosixTest, ShortWriteThenPendingWriteCompletesByCallback) {
  ConnectAndAccept();
  // A small send buffer makes the kernel take only part of a write.
  const int small = 4096;
  // Linux doubles the requested size, but that is still far below the 1 MiB written next.
  ASSERT_EQ(0, setsockopt(socket_->socket_fd(), SOL_SOCKET, SO_SNDBUF, &small,
                          sizeof(small)));
  const int total = 1024 * 1024;
  std::string message(total, '\0');
  // The low byte of i * 7 is kept, so i = 37 gives 259 and stores 3. Neighbouring bytes differ,
  // which makes shifted or misplaced data visible in the final comparison.
  for (int i = 0; i < total; ++i)
    message[i] = static_cast<char>(i * 7);
  auto buffer = BufferWith(message);
  // Keeps the position within the message: DidConsume moves the start forward, so the same object
  // can be passed to the next Write.
  auto drainable = imbase::MakeRefCounted<DrainableIOBuffer>(buffer, total);

  // A partial write is a finished operation. It returns its count at once and must not call back
  // later for the rest.
  const int first =
      socket_->Write(drainable.get(), total, MustNotRun("first write"));
  ASSERT_GT(first, 0);
  ASSERT_LT(first, total);
  drainable->DidConsume(first);

  // The rest blocks until the peer reads, which it does on a thread of its
  // own; each pending write completes with its own count.
  std::string received;
  // The thread fills received while this one writes, so the string must not be looked at before
  // the join.
  std::thread reader([&] {
    test::ReadExactly(peer_.get(), message.size(), &received,
                      test::TestTimeoutMs());
  });
  bool saw_pending = false;
  while (drainable->BytesRemaining() > 0) {
    TestCompletionCallback callback;
    int rv = socket_->Write(drainable.get(), drainable->BytesRemaining(),
                            callback.callback());
    if (rv == ERR_IO_PENDING) {
      saw_pending = true;
      rv = callback.WaitForResult();
    }
    ASSERT_GT(rv, 0);
    // Each count refers to its own write and can never exceed what was offered.
    ASSERT_LE(rv, drainable->BytesRemaining());
    drainable->DidConsume(rv);
  }
  reader.join();
  // Makes sure the waiting path was really taken, not just a series of immediate short writes.
  EXPECT_TRUE(saw_pending);
  // Comparing inside EXPECT_TRUE avoids printing a megabyte of bytes if the contents differ.
  EXPECT_TRUE(received == message);
}

TEST_F(SocketPosixTest, WriteToClosedPeerIsAResetNotASignal) {
  ConnectAndAccept();
  peer_.reset();
  auto buffer = BufferWith("data");
  // The first write may still be taken; the peer's reset makes a later one
  // fail.
  int rv = OK;
  // Stops at the first error; the limit of 100 keeps a socket that never fails from looping
  // forever. EPIPE and ECONNRESET both map to ERR_CONNECTION_RESET, so it does not matter which
  // one the kernel reports.
  for (int i = 0; i < 100 && rv >= 0; ++i) {
    TestCompletionCallback callback;
    rv = callback.GetResult(
        socket_->Write(buffer.get(), 4, callback.callback()));
  }
  EXPECT_EQ(ERR_CONNECTION_RESET, rv);
}

TEST_F(SocketPosixTest, ProbesTellIdleFromWaitingDataAndClosed) {
  SocketPosix unopened;
  EXPECT_FALSE(unopened.IsConnected());
  EXPECT_FALSE(unopened.IsConnectedAndIdle());

  ConnectAndAccept();
  EXPECT_TRUE(socket_->IsConnected());
  EXPECT_TRUE(socket_->IsConnectedAndIdle());

  ASSERT_TRUE(test::WriteAll(peer_.get(), "x"));
  EXPECT_TRUE(socket_->IsConnected());
  // Unread data makes a connected socket not idle, which is the one difference between the two
  // probes here.
  EXPECT_FALSE(socket_->IsConnectedAndIdle());

  // The peeked byte is still there for a read.
  auto buffer = imbase::MakeRefCounted<IOBuffer>(4);
  EXPECT_EQ(1, socket_->Read(buffer.get(), 4, MustNotRun("read")));
  // Closed only after the waiting byte was read, so the probe meets the end of the stream and not
  // leftover data.
  peer_.reset();
  EXPECT_FALSE(socket_->IsConnected());
}

// Closing with an operation pending drops its callback for good, even when
// the event it waited for happens afterwards.
TEST_F(SocketPosixTest, CloseDropsPendingReadAndWrite) {
  ConnectAndAccept();
  auto read_buffer = imbase::MakeRefCounted<IOBuffer>(16);
  ASSERT_EQ(ERR_IO_PENDING,
            socket_->Read(read_buffer.get(), 16, MustNotRun("read")));
  // Fill the send buffer until a write pends.
  const int small = 4096;
  ASSERT_EQ(0, setsockopt(socket_->socket_fd(), SOL_SOCKET, SO_SNDBUF, &small,
                          sizeof(small)));
  auto write_buffer = BufferWith(std::string(1 << 20, 'w'));
  int rv;
  // Return values are counts that the loop ignores, since the content does not matter. It ends
  // when the send buffer is full and Write gives ERR_IO_PENDING, leaving a read and a write
  // pending together.
  while ((rv = socket_->Write(write_buffer.get(), 1 << 20,
                              MustNotRun("write"))) > 0) {
  }
  ASSERT_EQ(ERR_IO_PENDING, rv);

  socket_->Close();
  EXPECT_EQ(kInvalidSocket, socket_->socket_fd());
  SockaddrStorage peer;
  // Close also forgets the peer address, so the socket answers as if it had never been connected.
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, socket_->GetPeerAddress(&peer));
  // The peer both writes and drains: nothing may reach the dropped
  // callbacks.
  test::WriteAll(peer_.get(), "late");
  std::string drained;
  // Draining frees the space the dropped write was waiting for, and it ends because Close shut the
  // far side.
  test::ReadToEnd(peer_.get(), &drained);
  loop_.RunUntilIdle();
}

TEST_F(SocketPosixTest, CloseDropsPendingConnect) {
  test::StalledListener stalled;
  ASSERT_TRUE(stalled.Start());
  auto socket = std::make_unique<SocketPosix>();
  ASSERT_EQ(OK, socket->Open(AF_INET));
  // The stalled listener holds the handshake open, so the connect is sure to be still pending when
  // Close is called.
  ASSERT_EQ(ERR_IO_PENDING,
            socket->Connect(LoopbackAddress(false, stalled.port()),
                            MustNotRun("connect")));
  EXPECT_FALSE(socket->IsConnected());
  socket->Close();
  SockaddrStorage peer;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, socket->GetPeerAddress(&peer));
  // Lets connections through only after the close, so the awaited event comes too late for the
  // dropped callback.
  ASSERT_TRUE(stalled.Unstall());
  loop_.RunUntilIdle();
}

TEST_F(SocketPosixTest, DestroyingDropsPendingRead) {
  ConnectAndAccept();
  auto buffer = imbase::MakeRefCounted<IOBuffer>(16);
  ASSERT_EQ(ERR_IO_PENDING,
            socket_->Read(buffer.get(), 16, MustNotRun("read")));
  // Destruction without a prior Close must drop the pending read in the same way and release the
  // reference to its buffer.
  socket_.reset();
  test::WriteAll(peer_.get(), "late");
  loop_.RunUntilIdle();
  // The buffer outlived the socket: only the caller holds it now.
  EXPECT_TRUE(buffer->HasOneRef());
}

TEST_F(SocketPosixTest, ConnectsOverIPv6) {
  uint16_t port = 0;
  // The fixture's listener is bound to IPv4, so this test needs one of its own, with the socket
  // opened for AF_INET6 to match.
  ScopedFd listener = test::ListenOnLoopback(true, &port);
  ASSERT_TRUE(listener.is_valid());
  SocketPosix socket;
  ASSERT_EQ(OK, socket.Open(AF_INET6));
  TestCompletionCallback callback;
  EXPECT_EQ(OK, callback.GetResult(socket.Connect(LoopbackAddress(true, port),
                                                  callback.callback())));
  ScopedFd peer = test::AcceptWithTimeout(listener.get());
  ASSERT_TRUE(peer.is_valid());
  ASSERT_TRUE(test::WriteAll(peer.get(), "six"));
  auto buffer = imbase::MakeRefCounted<IOBuffer>(8);
  // The read gets its own callback object, which keeps its result apart from that of the connect.
  TestCompletionCallback read;
  EXPECT_EQ(3, read.GetResult(socket.Read(buffer.get(), 8, read.callback())));
}

}  // namespace
}  // namespace imnet
