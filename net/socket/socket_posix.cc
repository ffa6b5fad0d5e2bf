/*
 * Runs a non-blocking stream socket on the thread's IO pump. Connect, read and write make their
 * system call first and, if it would block, arm a persistent watch and store the callback; the
 * pump's event later repeats the call, or fetches the connect result, and the callback gets the
 * outcome. Read is built on ReadIfReady, with RetryRead as the inner callback. A connect borrows
 * the write watch and write_callback_, and waiting_connect_ tells the two uses apart. Open must
 * precede Bind, Connect and transfers, and Close resets the object so that Open can be called
 * again.
 */
#include "net/socket/socket_posix.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/message_loop/message_loop_current.h"
#include "base/threading/platform_thread.h"
#include "net/base/io_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/sockaddr_storage.h"

namespace imnet {

namespace {

// Calls |call| again while it fails with EINTR, at most 100 more times.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  auto rv = call();
  // errno is consulted after a -1 result, since success may leave an old value in it. Once the
  // retries are used up, EINTR itself reaches the caller.
  for (int retries = 0; rv == -1 && errno == EINTR && retries < 100;
       ++retries) {
    rv = call();
  }
  return rv;
}

int MapConnectError(int os_error) {
  switch (os_error) {
    case EACCES:
      return ERR_NETWORK_ACCESS_DENIED;
    case EINPROGRESS:
      return ERR_IO_PENDING;
    case ETIMEDOUT:
      return ERR_CONNECTION_TIMED_OUT;
    default: {
      // An errno without its own mapping becomes a connection failure; 0 passes through as OK,
      // which ConnectCompleted needs to report success.
      const int net_error = MapSystemError(os_error);
      return net_error == ERR_FAILED ? ERR_CONNECTION_FAILED : net_error;
    }
  }
}

// The socket's pending error (0 when none), which reading clears; the
// failure's own errno when it cannot be read.
int PendingSocketError(SocketDescriptor fd) {
  int os_error = 0;
  socklen_t len = sizeof(os_error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &os_error, &len) != 0)
    return errno;
  return os_error;
}

}  // namespace

SocketPosix::SocketPosix()
    : read_socket_watcher_(FROM_HERE), write_socket_watcher_(FROM_HERE) {}

SocketPosix::~SocketPosix() {
  Close();
}

int SocketPosix::Open(int address_family) {
  CHECK(thread_checker_.CalledOnValidThread());
  CHECK_EQ(kInvalidSocket, socket_fd_);
  CHECK(address_family == AF_INET || address_family == AF_INET6 ||
        address_family == AF_UNIX);

  socket_fd_ = CreatePlatformSocket(
      address_family, SOCK_STREAM,
      address_family == AF_UNIX ? 0 : static_cast<int>(IPPROTO_TCP));
  if (socket_fd_ < 0) {
    PLOG(ERROR) << "CreatePlatformSocket() failed";
    return MapSystemError(errno);
  }

  // In blocking mode a read or write would stall the pump's thread instead of failing with EAGAIN.
  if (!imbase::SetNonBlocking(socket_fd_)) {
    // Saved first, since Close makes calls that can overwrite errno.
    const int rv = MapSystemError(errno);
    Close();
    return rv;
  }
  return OK;
}

int SocketPosix::Bind(const SockaddrStorage& address) {
  CHECK(thread_checker_.CalledOnValidThread());
  CHECK_NE(kInvalidSocket, socket_fd_);

  if (bind(socket_fd_, address.addr, address.addr_len) < 0) {
    PLOG(ERROR) << "bind() failed";
    return MapSystemError(errno);
  }
  return OK;
}

int SocketPosix::Connect(const SockaddrStorage& address,
                         CompletionOnceCallback callback) {
  CHECK(thread_checker_.CalledOnValidThread());
  CHECK_NE(kInvalidSocket, socket_fd_);
  CHECK(!waiting_connect_);
  CHECK(!callback.is_null());

  // The address stays set even if the connect fails, and setting it twice hits a CHECK, so another
  // Connect needs Close and Open first.
  SetPeerAddress(address);

  int rv = DoConnect();
  if (rv != ERR_IO_PENDING)
    return rv;

  if (!WatchForWrite()) {
    PLOG(ERROR) << "WatchFileDescriptor failed on connect";
    return MapSystemError(errno);
  }

  // A refusal may already be known: then the watch would never fire.
  rv = MapConnectError(PendingSocketError(socket_fd_));
  // OK here means that no error is recorded yet, not that the connect is done; the write event
  // settles that.
  if (rv != OK && rv != ERR_IO_PENDING) {
    write_socket_watcher_.StopWatchingFileDescriptor();
    return rv;
  }

  write_callback_ = std::move(callback);
  waiting_connect_ = true;
  return ERR_IO_PENDING;
}

int SocketPosix::Read(IOBuffer* buf,
                      int buf_len,
                      CompletionOnceCallback callback) {
  CHECK(thread_checker_.CalledOnValidThread());
  CHECK(read_callback_.is_null());
  CHECK(!callback.is_null());

  // ReadIfReady checks the rest; its retry reads into |buf| once data can be
  // read.
  const int rv = ReadIfReady(
      buf, buf_len,
      imbase::BindOnce(&SocketPosix::RetryRead, imbase::Unretained(this)));
  // A read that finishes at once leaves no buffer or callback behind. Unretained holds for the
  // pending one because the retry is stored in read_if_ready_callback_, a member of this object.
  if (rv == ERR_IO_PENDING) {
    read_buf_ = buf;
    read_buf_len_ = buf_len;
    read_callback_ = std::move(callback);
  }
  return rv;
}

int SocketPosix::ReadIfReady(IOBuffer* buf,
                             int buf_len,
                             CompletionOnceCallback callback) {
  CHECK(thread_checker_.CalledOnValidThread());
  CHECK_NE(kInvalidSocket, socket_fd_);
  CHECK(!waiting_connect_);
  CHECK(read_if_ready_callback_.is_null());
  CHECK(buf);
  CHECK_LT(0, buf_len);
  CHECK(!callback.is_null());

  const int rv = DoRead(buf, buf_len);
  if (rv != ERR_IO_PENDING)
    return rv;

  if (!WatchForRead()) {
    PLOG(ERROR) << "WatchFileDescriptor failed on read";
    return MapSystemError(errno);
  }
  read_if_ready_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

int SocketPosix::CancelReadIfReady() {
  CHECK(thread_checker_.CalledOnValidThread());
  // The watch has to stop along with the reset: an event without a callback would hit the CHECK in
  // OnFileCanReadWithoutBlocking.
  read_socket_watcher_.StopWatchingFileDescriptor();
  read_if_ready_callback_.Reset();
  return OK;
}

int SocketPosix::Write(IOBuffer* buf,
                       int buf_len,
                       CompletionOnceCallback callback) {
  CHECK(thread_checker_.CalledOnValidThread());
  CHECK_NE(kInvalidSocket, socket_fd_);
  CHECK(!waiting_connect_);
  CHECK(write_callback_.is_null());
  CHECK(buf);
  CHECK_LT(0, buf_len);
  CHECK(!callback.is_null());

  const int rv = DoWrite(buf, buf_len);
  // A partial write also ends the operation: if 300 of 1000 bytes are taken, the caller gets 300
  // and must write the rest.
  if (rv != ERR_IO_PENDING)
    return rv;

  if (!WatchForWrite()) {
    PLOG(ERROR) << "WatchFileDescriptor failed on write";
    return MapSystemError(errno);
  }
  // The reference keeps the buffer alive for WriteCompleted, which sends from it after this call
  // has returned.
  write_buf_ = buf;
  write_buf_len_ = buf_len;
  write_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

bool SocketPosix::IsConnected() const {
  CHECK(thread_checker_.CalledOnValidThread());
  if (socket_fd_ == kInvalidSocket || waiting_connect_)
    return false;

  // A peer that closed reads as the end of the stream.
  char c;
  const ssize_t rv =
      RetryOnEintr([&] { return recv(socket_fd_, &c, 1, MSG_PEEK); });
  if (rv == 0)
    return false;
  if (rv == -1 && errno != EAGAIN && errno != EWOULDBLOCK)
    return false;
  return true;
}

bool SocketPosix::IsConnectedAndIdle() const {
  CHECK(thread_checker_.CalledOnValidThread());
  if (socket_fd_ == kInvalidSocket || waiting_connect_)
    return false;

  // Only a read that would block means connected with nothing unread.
  char c;
  const ssize_t rv =
      RetryOnEintr([&] { return recv(socket_fd_, &c, 1, MSG_PEEK); });
  return rv == -1 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

int SocketPosix::GetLocalAddress(SockaddrStorage* address) const {
  CHECK(thread_checker_.CalledOnValidThread());
  CHECK(address);
  // addr_len goes in as the room available and comes out as the address's size, so pass a freshly
  // constructed storage.
  if (getsockname(socket_fd_, address->addr, &address->addr_len) < 0)
    return MapSystemError(errno);
  return OK;
}

int SocketPosix::GetPeerAddress(SockaddrStorage* address) const {
  CHECK(thread_checker_.CalledOnValidThread());
  CHECK(address);
  if (!HasPeerAddress())
    return ERR_SOCKET_NOT_CONNECTED;
  *address = *peer_address_;
  return OK;
}

void SocketPosix::SetPeerAddress(const SockaddrStorage& address) {
  CHECK(thread_checker_.CalledOnValidThread());
  CHECK(!peer_address_);
  peer_address_ = std::make_unique<SockaddrStorage>(address);
}

bool SocketPosix::HasPeerAddress() const {
  CHECK(thread_checker_.CalledOnValidThread());
  return !!peer_address_;
}

void SocketPosix::Close() {
  CHECK(thread_checker_.CalledOnValidThread());

  // Watches stop before the close, since the descriptor number can be reused at once and a
  // leftover watch would report on another file.
  read_socket_watcher_.StopWatchingFileDescriptor();
  write_socket_watcher_.StopWatchingFileDescriptor();

  if (socket_fd_ != kInvalidSocket) {
    // EINTR is neither logged nor retried: on Linux the descriptor is already released, and a
    // second close could hit one that another thread has just opened.
    if (close(socket_fd_) < 0 && errno != EINTR)
      PLOG(ERROR) << "close() failed";
    socket_fd_ = kInvalidSocket;
  }

  read_buf_ = nullptr;
  read_buf_len_ = 0;
  read_callback_.Reset();
  read_if_ready_callback_.Reset();
  write_buf_ = nullptr;
  write_buf_len_ = 0;
  write_callback_.Reset();

  waiting_connect_ = false;
  // Cleared so that the next Connect passes the CHECK in SetPeerAddress.
  peer_address_.reset();
}

void SocketPosix::OnFileCanReadWithoutBlocking(int fd) {
  CHECK(!read_if_ready_callback_.is_null());
  ReadCompleted();
}

void SocketPosix::OnFileCanWriteWithoutBlocking(int fd) {
  CHECK(!write_callback_.is_null());
  if (waiting_connect_)
    ConnectCompleted();
  else
    WriteCompleted();
}

int SocketPosix::DoConnect() {
  const int rv = RetryOnEintr([&] {
    return connect(socket_fd_, peer_address_->addr, peer_address_->addr_len);
  });
  return rv == 0 ? OK : MapConnectError(errno);
}

void SocketPosix::ConnectCompleted() {
  const int rv = MapConnectError(PendingSocketError(socket_fd_));
  // Still in progress: the persistent watch stays armed and the next event asks again.
  if (rv == ERR_IO_PENDING)
    return;

  // State is cleared before the callback runs so that it can call Write at once, which checks that
  // no connect is waiting.
  write_socket_watcher_.StopWatchingFileDescriptor();
  waiting_connect_ = false;
  std::move(write_callback_).Run(rv);
}

int SocketPosix::DoRead(IOBuffer* buf, int buf_len) {
  const ssize_t rv =
      RetryOnEintr([&] { return read(socket_fd_, buf->data(), buf_len); });
  // Callers guarantee a positive buf_len, so 0 means the end of the stream; EAGAIN becomes
  // ERR_IO_PENDING.
  return rv >= 0 ? static_cast<int>(rv) : MapSystemError(errno);
}

void SocketPosix::RetryRead(int rv) {
  CHECK(!read_callback_.is_null());
  CHECK(read_buf_);
  CHECK_LT(0, read_buf_len_);

  // OK is the signal that data can be read, not a result; the read below replaces it with a byte
  // count, 0 or an error.
  if (rv == OK) {
    rv = ReadIfReady(
        read_buf_.get(), read_buf_len_,
        imbase::BindOnce(&SocketPosix::RetryRead, imbase::Unretained(this)));
    // The wake brought no data. ReadIfReady has armed the watch again, and the buffer and callback
    // stay for the next try.
    if (rv == ERR_IO_PENDING)
      return;
  }
  read_buf_ = nullptr;
  read_buf_len_ = 0;
  std::move(read_callback_).Run(rv);
}

void SocketPosix::ReadCompleted() {
  // This must precede the callback, which may call ReadIfReady and arm the watch anew; stopping
  // afterwards would cancel that one.
  read_socket_watcher_.StopWatchingFileDescriptor();
  std::move(read_if_ready_callback_).Run(OK);
}

int SocketPosix::DoWrite(IOBuffer* buf, int buf_len) {
  // MSG_NOSIGNAL: a closed peer gives EPIPE, never SIGPIPE.
  const ssize_t rv = RetryOnEintr(
      [&] { return send(socket_fd_, buf->data(), buf_len, MSG_NOSIGNAL); });
  return rv >= 0 ? static_cast<int>(rv) : MapSystemError(errno);
}

void SocketPosix::WriteCompleted() {
  // Sends from the start of the buffer, as the attempt that would have blocked took no bytes.
  const int rv = DoWrite(write_buf_.get(), write_buf_len_);
  if (rv == ERR_IO_PENDING)
    return;

  write_socket_watcher_.StopWatchingFileDescriptor();
  write_buf_ = nullptr;
  write_buf_len_ = 0;
  // Running the callback is the last step, so no member is touched here after it starts another
  // write or closes the socket.
  std::move(write_callback_).Run(rv);
}

// A persistent watch survives wakes that bring no result, so each completion has to stop it
// explicitly.
bool SocketPosix::WatchForRead() {
  return imbase::MessageLoopCurrentForIO::Get()->WatchFileDescriptor(
      socket_fd_, true, imbase::MessagePumpIOSForIO::WATCH_READ,
      &read_socket_watcher_, this);
}

bool SocketPosix::WatchForWrite() {
  return imbase::MessageLoopCurrentForIO::Get()->WatchFileDescriptor(
      socket_fd_, true, imbase::MessagePumpIOSForIO::WATCH_WRITE,
      &write_socket_watcher_, this);
}

}  // namespace imnet
