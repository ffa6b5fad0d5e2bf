/*
 * Connects to the first address of a list that accepts, then passes reads and writes to one
 * TCPSocketPosix. Connect() enters DoConnectLoop(), which alternates DoConnect() and
 * DoConnectComplete() until an attempt is pending, one succeeds or the list runs out;
 * DidCompleteConnect() re-enters the loop when a pending attempt ends. Connects, reads and writes
 * share one pattern: a result known at once is returned and the callback never runs, while
 * ERR_IO_PENDING stores the callback for the matching DidComplete method. One read and one write
 * may be pending at a time.
 */
#include "net/socket/tcp_client_socket.h"

#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "net/base/io_buffer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/socket/tcp_socket_posix.h"

namespace imnet {

TCPClientSocket::TCPClientSocket(const AddressList& addresses)
    : socket_(std::make_unique<TCPSocketPosix>()), addresses_(addresses) {}

TCPClientSocket::~TCPClientSocket() {
  Disconnect();
}

// An accepted address is kept in bind_address_ as well as applied, because a failed attempt closes
// the descriptor and DoConnect() must bind the next one again.
int TCPClientSocket::Bind(const IPEndPoint& address) {
  if (current_address_index_ >= 0 || bind_address_) {
    // Only before the first connect, and only once.
    NOTREACHED();
    return ERR_UNEXPECTED;
  }

  int rv = OK;
  if (!socket_->IsValid()) {
    rv = OpenSocket(address.GetFamily());
    if (rv != OK)
      return rv;
  }
  rv = socket_->Bind(address);
  if (rv != OK)
    return rv;
  bind_address_ = std::make_unique<IPEndPoint>(address);
  return OK;
}

// A closed socket gives false here, before the call that would fail the CHECK in TCPSocketPosix.
bool TCPClientSocket::SetNoDelay(bool no_delay) {
  return socket_->IsValid() && socket_->SetNoDelay(no_delay);
}

bool TCPClientSocket::SetKeepAlive(bool enable, int delay) {
  return socket_->IsValid() && socket_->SetKeepAlive(enable, delay);
}

void TCPClientSocket::SetBeforeConnectCallback(
    const CompletionRepeatingCallback& before_connect_callback) {
  CHECK_EQ(CONNECT_STATE_NONE, next_connect_state_);
  before_connect_callback_ = before_connect_callback;
}

int TCPClientSocket::Connect(CompletionOnceCallback callback) {
  CHECK(!callback.is_null());

  // Connecting or connected already.
  if (socket_->IsValid() && current_address_index_ >= 0)
    return OK;

  CHECK(read_callback_.is_null());
  CHECK(write_callback_.is_null());

  if (addresses_.empty())
    return ERR_NAME_NOT_RESOLVED;

  socket_->StartLoggingMultipleConnectAttempts(addresses_);
  next_connect_state_ = CONNECT_STATE_CONNECT;
  current_address_index_ = 0;

  const int rv = DoConnectLoop(OK);
  if (rv == ERR_IO_PENDING)
    connect_callback_ = std::move(callback);
  else
    socket_->EndLoggingMultipleConnectAttempts(rv);
  return rv;
}

// Say the first of two addresses fails at once and the second is pending: DoConnect() returns the
// error, DoConnectComplete() records it, moves the index from 0 to 1 and returns OK, then
// DoConnect() returns ERR_IO_PENDING and the loop stops.
int TCPClientSocket::DoConnectLoop(int result) {
  CHECK_NE(CONNECT_STATE_NONE, next_connect_state_);

  int rv = result;
  do {
    const ConnectState state = next_connect_state_;
    // Cleared first, so a step that sets no next state ends the loop.
    next_connect_state_ = CONNECT_STATE_NONE;
    switch (state) {
      case CONNECT_STATE_CONNECT:
        // Holds on both ways in: Connect() passes OK, and DoConnectComplete() turns a failure into
        // OK when it moves on to another address.
        CHECK_EQ(OK, rv);
        rv = DoConnect();
        break;
      case CONNECT_STATE_CONNECT_COMPLETE:
        rv = DoConnectComplete(rv);
        break;
      default:
        LOG(FATAL) << "bad state " << state;
        rv = ERR_UNEXPECTED;
        break;
    }
  } while (rv != ERR_IO_PENDING && next_connect_state_ != CONNECT_STATE_NONE);
  return rv;
}

int TCPClientSocket::DoConnect() {
  CHECK_GE(current_address_index_, 0);
  CHECK_LT(current_address_index_, static_cast<int>(addresses_.size()));

  const IPEndPoint& endpoint = addresses_[current_address_index_];

  // Cleared here rather than at disconnect, so the use flag and failed attempts of a closed
  // connection can still be read until the next connect.
  if (previously_disconnected_) {
    was_ever_used_ = false;
    connection_attempts_.clear();
    previously_disconnected_ = false;
  }

  // Every failure below is a failed attempt on this address.
  next_connect_state_ = CONNECT_STATE_CONNECT_COMPLETE;

  // A descriptor already open at this point came from Bind(), since failed attempts close theirs;
  // it is used as it is for the first address.
  if (socket_->IsValid()) {
    CHECK(bind_address_);
  } else {
    const int rv = OpenSocket(endpoint.GetFamily());
    if (rv != OK)
      return rv;
    if (bind_address_) {
      const int bind_rv = socket_->Bind(*bind_address_);
      if (bind_rv != OK) {
        socket_->Close();
        return bind_rv;
      }
    }
  }

  if (!before_connect_callback_.is_null()) {
    const int rv = before_connect_callback_.Run();
    // The hook must finish at once, as nothing here could resume the attempt after a wait.
    CHECK_NE(ERR_IO_PENDING, rv);
    if (rv != OK)
      return rv;
  }

  return ConnectInternal(endpoint);
}

int TCPClientSocket::ConnectInternal(const IPEndPoint& endpoint) {
  return socket_->Connect(endpoint,
                          imbase::BindOnce(&TCPClientSocket::DidCompleteConnect,
                                           imbase::Unretained(this)));
}

int TCPClientSocket::DoConnectComplete(int result) {
  if (result == OK)
    return OK;  // Connected.

  connection_attempts_.push_back(
      ConnectionAttempt(addresses_[current_address_index_], result));

  // Closing makes IsValid() false, which DoConnect() needs to open a descriptor of the next
  // address's family, and which lets a later Connect() start over once the list has run out.
  DoDisconnect();

  // Each failure moves on to the next address; the caller hears the last.
  if (current_address_index_ + 1 < static_cast<int>(addresses_.size())) {
    // Within one connect the failed attempts are kept for the caller; only
    // a later connect starts a fresh record.
    previously_disconnected_ = false;
    next_connect_state_ = CONNECT_STATE_CONNECT;
    ++current_address_index_;
    return OK;
  }
  return result;
}

// DoConnect() set the state before the wait, so the loop resumes by judging |result|. If a failure
// leads to another pending attempt, the caller hears nothing yet.
void TCPClientSocket::DidCompleteConnect(int result) {
  CHECK_EQ(CONNECT_STATE_CONNECT_COMPLETE, next_connect_state_);
  CHECK_NE(ERR_IO_PENDING, result);
  CHECK(!connect_callback_.is_null());

  result = DoConnectLoop(result);
  if (result == ERR_IO_PENDING)
    return;

  socket_->EndLoggingMultipleConnectAttempts(result);
  // Last, because the callback may destroy this socket.
  std::move(connect_callback_).Run(result);
}

void TCPClientSocket::Disconnect() {
  // Must come before the index is reset: DoDisconnect() reads it to tell whether a connection or
  // attempt is being dropped.
  DoDisconnect();
  current_address_index_ = -1;
  bind_address_.reset();
  next_connect_state_ = CONNECT_STATE_NONE;
  connect_callback_.Reset();
  read_callback_.Reset();
  write_callback_.Reset();
}

void TCPClientSocket::DoDisconnect() {
  total_received_bytes_ = 0;
  // Remembered so that the next connect starts a fresh record.
  previously_disconnected_ = socket_->IsValid() && current_address_index_ >= 0;
  socket_->Close();
}

bool TCPClientSocket::IsConnected() const {
  return socket_->IsConnected();
}

bool TCPClientSocket::IsConnectedAndIdle() const {
  return socket_->IsConnectedAndIdle();
}

int TCPClientSocket::GetPeerAddress(IPEndPoint* address) const {
  return socket_->GetPeerAddress(address);
}

int TCPClientSocket::GetLocalAddress(IPEndPoint* address) const {
  CHECK(address);
  // With no descriptor open, the address is reported as it was given to Bind(), so a port of 0
  // stays 0.
  if (!socket_->IsValid()) {
    if (bind_address_) {
      *address = *bind_address_;
      return OK;
    }
    return ERR_SOCKET_NOT_CONNECTED;
  }
  return socket_->GetLocalAddress(address);
}

bool TCPClientSocket::WasEverUsed() const {
  return was_ever_used_;
}

bool TCPClientSocket::WasAlpnNegotiated() const {
  return false;
}

void TCPClientSocket::GetConnectionAttempts(ConnectionAttempts* out) const {
  *out = connection_attempts_;
}

void TCPClientSocket::ClearConnectionAttempts() {
  connection_attempts_.clear();
}

void TCPClientSocket::AddConnectionAttempts(
    const ConnectionAttempts& attempts) {
  connection_attempts_.insert(connection_attempts_.begin(), attempts.begin(),
                              attempts.end());
}

int64_t TCPClientSocket::GetTotalReceivedBytes() const {
  return total_received_bytes_;
}

void TCPClientSocket::ApplySocketTag(const SocketTag& tag) {
  socket_->ApplySocketTag(tag);
}

int TCPClientSocket::Read(IOBuffer* buf,
                          int buf_len,
                          CompletionOnceCallback callback) {
  return ReadCommon(buf, buf_len, std::move(callback), false);
}

int TCPClientSocket::ReadIfReady(IOBuffer* buf,
                                 int buf_len,
                                 CompletionOnceCallback callback) {
  return ReadCommon(buf, buf_len, std::move(callback), true);
}

// Serves both kinds of read, which share read_callback_ and so can't be pending together. Only a
// positive result counts as use: 0 and errors leave the byte total alone.
int TCPClientSocket::ReadCommon(IOBuffer* buf,
                                int buf_len,
                                CompletionOnceCallback callback,
                                bool read_if_ready) {
  CHECK(read_callback_.is_null());
  CHECK(!callback.is_null());

  CompletionOnceCallback complete_read = imbase::BindOnce(
      &TCPClientSocket::DidCompleteRead, imbase::Unretained(this));
  const int rv =
      read_if_ready
          ? socket_->ReadIfReady(buf, buf_len, std::move(complete_read))
          : socket_->Read(buf, buf_len, std::move(complete_read));
  if (rv == ERR_IO_PENDING) {
    read_callback_ = std::move(callback);
  } else if (rv > 0) {
    was_ever_used_ = true;
    total_received_bytes_ += rv;
  }
  return rv;
}

// The stored callback is dropped first, which frees the slot for the next read. A closed socket
// has nothing to cancel and gives OK.
int TCPClientSocket::CancelReadIfReady() {
  read_callback_.Reset();
  if (!socket_->IsValid())
    return OK;
  return socket_->CancelReadIfReady();
}

// For ReadIfReady() |result| is 0 or an error, never a byte count, so its bytes are counted when
// the caller reads again.
void TCPClientSocket::DidCompleteRead(int result) {
  CHECK(!read_callback_.is_null());
  if (result > 0) {
    total_received_bytes_ += result;
    was_ever_used_ = true;
  }
  std::move(read_callback_).Run(result);
}

int TCPClientSocket::Write(IOBuffer* buf,
                           int buf_len,
                           CompletionOnceCallback callback) {
  CHECK(write_callback_.is_null());
  CHECK(!callback.is_null());

  const int rv =
      socket_->Write(buf, buf_len,
                     imbase::BindOnce(&TCPClientSocket::DidCompleteWrite,
                                      imbase::Unretained(this)));
  if (rv == ERR_IO_PENDING)
    write_callback_ = std::move(callback);
  else if (rv > 0)
    was_ever_used_ = true;
  return rv;
}

void TCPClientSocket::DidCompleteWrite(int result) {
  CHECK(!write_callback_.is_null());
  if (result > 0)
    was_ever_used_ = true;
  std::move(write_callback_).Run(result);
}

int TCPClientSocket::SetReceiveBufferSize(int size) {
  if (!socket_->IsValid())
    return ERR_SOCKET_NOT_CONNECTED;
  return socket_->SetReceiveBufferSize(size);
}

int TCPClientSocket::SetSendBufferSize(int size) {
  if (!socket_->IsValid())
    return ERR_SOCKET_NOT_CONNECTED;
  return socket_->SetSendBufferSize(size);
}

// Options belong to a descriptor, so the defaults are set anew on each one opened, whether for an
// attempt or by Bind().
int TCPClientSocket::OpenSocket(AddressFamily family) {
  CHECK(!socket_->IsValid());
  const int rv = socket_->Open(family);
  if (rv != OK)
    return rv;
  socket_->SetDefaultOptionsForClient();
  return OK;
}

}  // namespace imnet
