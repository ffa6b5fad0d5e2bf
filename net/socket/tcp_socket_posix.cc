/*
 * Turns calls in IPEndPoint terms into calls on one SocketPosix. Open() creates that object and
 * Close() destroys it, so between calls a non-null socket_ means an opened socket, and the calls
 * that need one CHECK for it. Endpoints pass through SockaddrStorage on the way in and out. Reads
 * and writes wrap the caller's callback in a completion method of this class, which for Read() and
 * Write() also carries a reference to the buffer.
 */
#include "net/socket/tcp_socket_posix.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/strings/safe_strerror.h"
#include "net/base/address_list.h"
#include "net/base/io_buffer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/base/sockaddr_storage.h"
#include "net/socket/socket_options.h"
#include "net/socket/socket_posix.h"

namespace imnet {

namespace {

// Turning it on takes two options: a |delay| of 45 sets SO_KEEPALIVE to 1, then the idle time to
// 45 seconds. Turning it off ignores |delay|. If the second option fails, the result is false
// although keep-alive is already on.
bool SetTCPKeepAlive(int fd, bool enable, int delay) {
  const int on = enable ? 1 : 0;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on))) {
    PLOG(ERROR) << "Failed to set SO_KEEPALIVE on fd: " << fd;
    return false;
  }
  if (!enable)
    return true;
  // TCP_KEEPIDLE is this platform's name for the idle time before the first
  // probe.
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &delay, sizeof(delay))) {
    PLOG(ERROR) << "Failed to set TCP_KEEPALIVE on fd: " << fd;
    return false;
  }
  return true;
}

}  // namespace

TCPSocketPosix::TCPSocketPosix() = default;

TCPSocketPosix::~TCPSocketPosix() {
  Close();
}

int TCPSocketPosix::Open(AddressFamily family) {
  CHECK(!socket_);
  socket_ = std::make_unique<SocketPosix>();
  const int rv = socket_->Open(ConvertAddressFamily(family));
  // A failed open leaves socket_ null, so Open() may be called again.
  if (rv != OK)
    socket_.reset();
  return rv;
}

bool TCPSocketPosix::IsValid() const {
  return socket_ && socket_->socket_fd() != kInvalidSocket;
}

int TCPSocketPosix::Bind(const IPEndPoint& address) {
  CHECK(socket_);
  SockaddrStorage storage;
  if (!address.ToSockAddr(storage.addr, &storage.addr_len))
    return ERR_ADDRESS_INVALID;
  return socket_->Bind(storage);
}

int TCPSocketPosix::Connect(const IPEndPoint& address,
                            CompletionOnceCallback callback) {
  CHECK(socket_);
  SockaddrStorage storage;
  if (!address.ToSockAddr(storage.addr, &storage.addr_len))
    return ERR_ADDRESS_INVALID;
  return socket_->Connect(storage, std::move(callback));
}

bool TCPSocketPosix::IsConnected() const {
  return socket_ && socket_->IsConnected();
}

bool TCPSocketPosix::IsConnectedAndIdle() const {
  return socket_ && socket_->IsConnectedAndIdle();
}

int TCPSocketPosix::Read(IOBuffer* buf,
                         int buf_len,
                         CompletionOnceCallback callback) {
  CHECK(socket_);
  CHECK(!callback.is_null());
  // The completion holds |buf| until it runs.
  return socket_->Read(
      buf, buf_len,
      imbase::BindOnce(&TCPSocketPosix::ReadCompleted, imbase::Unretained(this),
                       imbase::WrapRefCounted(buf), std::move(callback)));
}

// Holds no reference to |buf|, unlike Read(): the completion only tells that a read can be tried
// again, and the data then goes into the buffer of that later call.
int TCPSocketPosix::ReadIfReady(IOBuffer* buf,
                                int buf_len,
                                CompletionOnceCallback callback) {
  CHECK(socket_);
  CHECK(!callback.is_null());
  return socket_->ReadIfReady(
      buf, buf_len,
      imbase::BindOnce(&TCPSocketPosix::ReadIfReadyCompleted,
                       imbase::Unretained(this), std::move(callback)));
}

int TCPSocketPosix::CancelReadIfReady() {
  CHECK(socket_);
  return socket_->CancelReadIfReady();
}

// |buf| is referenced so its bytes stay in place until the pending write has finished, even if the
// caller lets go of its own reference.
int TCPSocketPosix::Write(IOBuffer* buf,
                          int buf_len,
                          CompletionOnceCallback callback) {
  CHECK(socket_);
  CHECK(!callback.is_null());
  return socket_->Write(
      buf, buf_len,
      imbase::BindOnce(&TCPSocketPosix::WriteCompleted,
                       imbase::Unretained(this), imbase::WrapRefCounted(buf),
                       std::move(callback)));
}

int TCPSocketPosix::GetLocalAddress(IPEndPoint* address) const {
  CHECK(address);
  if (!socket_)
    return ERR_SOCKET_NOT_CONNECTED;
  SockaddrStorage storage;
  const int rv = socket_->GetLocalAddress(&storage);
  if (rv != OK)
    return rv;
  if (!address->FromSockAddr(storage.addr, storage.addr_len))
    return ERR_ADDRESS_INVALID;
  return OK;
}

int TCPSocketPosix::GetPeerAddress(IPEndPoint* address) const {
  CHECK(address);
  // IsConnected() is false for a null socket_ too, so the call below is never made on one.
  if (!IsConnected())
    return ERR_SOCKET_NOT_CONNECTED;
  SockaddrStorage storage;
  const int rv = socket_->GetPeerAddress(&storage);
  if (rv != OK)
    return rv;
  if (!address->FromSockAddr(storage.addr, storage.addr_len))
    return ERR_ADDRESS_INVALID;
  return OK;
}

// No-delay turns off Nagle's algorithm, so small writes aren't held back to be merged. The result
// is ignored: a socket on which it fails stays open.
void TCPSocketPosix::SetDefaultOptionsForClient() {
  CHECK(socket_);
  SetTCPNoDelay(socket_->socket_fd(), true);
}

int TCPSocketPosix::SetReceiveBufferSize(int size) {
  CHECK(socket_);
  return SetSocketReceiveBufferSize(socket_->socket_fd(), size);
}

int TCPSocketPosix::SetSendBufferSize(int size) {
  CHECK(socket_);
  return SetSocketSendBufferSize(socket_->socket_fd(), size);
}

bool TCPSocketPosix::SetNoDelay(bool no_delay) {
  CHECK(socket_);
  return SetTCPNoDelay(socket_->socket_fd(), no_delay) == OK;
}

bool TCPSocketPosix::SetKeepAlive(bool enable, int delay) {
  CHECK(socket_);
  return SetTCPKeepAlive(socket_->socket_fd(), enable, delay);
}

// The flag survives Close(), so one bracket spans attempts that each open a new descriptor.
// Brackets can't nest.
void TCPSocketPosix::StartLoggingMultipleConnectAttempts(
    const AddressList& addresses) {
  CHECK(!logging_multiple_connect_attempts_);
  logging_multiple_connect_attempts_ = true;
}

void TCPSocketPosix::EndLoggingMultipleConnectAttempts(int net_error) {
  CHECK(logging_multiple_connect_attempts_);
  // The local address is read only after a successful connect. A failure to read it is logged and
  // doesn't change the connect's result.
  if (net_error == OK) {
    SockaddrStorage storage;
    const int rv = socket_ ? socket_->GetLocalAddress(&storage)
                           : static_cast<int>(ERR_SOCKET_NOT_CONNECTED);
    if (rv != OK) {
      LOG(ERROR) << "GetLocalAddress() [rv: " << rv
                 << "] error: " << imbase::safe_strerror(errno);
    }
  }
  logging_multiple_connect_attempts_ = false;
}

// Does nothing when already closed, which lets the destructor call it in either case.
void TCPSocketPosix::Close() {
  socket_.reset();
}

void TCPSocketPosix::ApplySocketTag(const SocketTag& tag) {
  // All tags are equal on this platform, so nothing is ever applied.
  if (tag_ == tag)
    return;
  tag_ = tag;
}

// |buf| isn't used in the body; being bound here is what keeps the buffer alive until |callback|
// has run.
void TCPSocketPosix::ReadCompleted(const scoped_refptr<IOBuffer>& buf,
                                   CompletionOnceCallback callback,
                                   int rv) {
  CHECK_NE(ERR_IO_PENDING, rv);
  std::move(callback).Run(rv);
}

void TCPSocketPosix::ReadIfReadyCompleted(CompletionOnceCallback callback,
                                          int rv) {
  CHECK_NE(ERR_IO_PENDING, rv);
  // Readiness carries no byte count, so |rv| is OK or a negative error; a count such as 5 would
  // fail the check.
  CHECK_GE(OK, rv);
  std::move(callback).Run(rv);
}

void TCPSocketPosix::WriteCompleted(const scoped_refptr<IOBuffer>& buf,
                                    CompletionOnceCallback callback,
                                    int rv) {
  CHECK_NE(ERR_IO_PENDING, rv);
  std::move(callback).Run(rv);
}

}  // namespace imnet
