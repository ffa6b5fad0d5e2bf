/*
 * Drives the protocol-independent part of a proxy handshake over a TCP connection to the proxy.
 * Connect() checks the settings, resets the buffers and enters DoLoop(), which hands each state to
 * the derived DoStep(); the steps use the helpers here to start one TCP operation and name the
 * state that takes its result. When an operation pends, OnHandleComplete() re-enters the loop
 * later and, once the loop has ended, runs the caller's callback. After the derived socket has
 * marked the handshake complete, reads and writes go to the TCP socket, except that bytes kept
 * from behind the reply are read first.
 */
#include "core/common/proxy/proxy_client_socket.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "net/base/io_buffer.h"
#include "net/base/net_errors.h"

namespace im {
namespace common {

namespace {

// User names and passwords travel with a one-byte length.
constexpr size_t kMaxCredentialSize = 255;

}  // namespace

ProxyClientSocket::ProxyClientSocket(const std::string& destination_host,
                                     uint16_t destination_port,
                                     const std::string& proxy_host,
                                     uint16_t proxy_port,
                                     const std::string& user_name,
                                     const std::string& password,
                                     int state_none,
                                     int first_state,
                                     int initial_capacity,
                                     int max_capacity)
    : imnet::TCPClientSocket(util::MakeAddressList(proxy_host, proxy_port)),
      destination_host_(destination_host),
      destination_port_(destination_port),
      user_name_(user_name),
      password_(password),
      state_none_(state_none),
      first_state_(first_state),
      initial_capacity_(initial_capacity),
      max_capacity_(max_capacity),
      next_state_(state_none),
      read_buffer_(imbase::MakeRefCounted<imnet::GrowableIOBuffer>()) {
  // The checker binds at the next checked call, so the socket may be built on a different sequence
  // from the one that then uses it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

ProxyClientSocket::~ProxyClientSocket() {
  // The derived part is already gone here, so this runs the Disconnect() of this class.
  Disconnect();
}

int ProxyClientSocket::Connect(imnet::CompletionOnceCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(!callback.is_null()) << "callback";
  // Connecting again while a handshake is pending stops the process; it is not reported as an
  // error.
  CHECK_EQ(state_none_, next_state_);
  CHECK(user_callback_.is_null());

  // A size of 255 passes; 256 would turn into 0 in a one-byte length field.
  if (user_name_.size() > kMaxCredentialSize) {
    JOV_LOG(kError,
            util::FormatString("invalid username size:%zu, must less than 255",
                               user_name_.size()));
    return imnet::ERR_MALFORMED_IDENTITY;
  }
  if (password_.size() > kMaxCredentialSize) {
    JOV_LOG(kError,
            util::FormatString("invalid password size:%zu, must less than 255",
                               password_.size()));
    return imnet::ERR_MALFORMED_IDENTITY;
  }
  if (destination_host_.empty()) {
    JOV_LOG(kError, "destination host is empty");
    return imnet::ERR_INVALID_ARGUMENT;
  }
  const int checked = CheckSettings();
  if (checked != imnet::OK)
    return checked;

  if (completed_handshake_) {
    // The tunnel is open: the connect is over at once, and by the socket
    // layer's rule its callback does not run.
    JOV_LOG(kWarn, "proxy connection has been established");
    return imnet::OK;
  }

  next_state_ = first_state_;
  request_buffer_ = nullptr;
  // An earlier handshake may have grown the buffer and left its reply in it, since Disconnect()
  // does not touch it.
  read_buffer_->SetCapacity(initial_capacity_);
  read_buffer_->set_offset(0);
  tunnel_bytes_.clear();

  // The callback is stored only after the loop has returned ERR_IO_PENDING. TCP completions arrive
  // later, not from inside this call, so OnHandleComplete() finds it set.
  const int rv = DoLoop(imnet::OK);
  if (rv == imnet::ERR_IO_PENDING)
    user_callback_ = std::move(callback);
  return rv;
}

void ProxyClientSocket::Disconnect() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  completed_handshake_ = false;
  imnet::TCPClientSocket::Disconnect();
  next_state_ = state_none_;
  user_callback_.Reset();
  request_buffer_ = nullptr;
  tunnel_bytes_.clear();
}

bool ProxyClientSocket::IsConnected() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The TCP socket alone would report true as soon as the proxy is reached, while the handshake is
  // still running.
  return completed_handshake_ && imnet::TCPClientSocket::IsConnected();
}

bool ProxyClientSocket::IsConnectedAndIdle() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Kept tunnel bytes are unread data, so the socket is not idle even when the TCP socket has
  // nothing waiting.
  return completed_handshake_ && tunnel_bytes_.empty() &&
         imnet::TCPClientSocket::IsConnectedAndIdle();
}

int ProxyClientSocket::Read(imnet::IOBuffer* buf,
                            int buf_len,
                            imnet::CompletionOnceCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CheckTunnelOpen(callback);
  // Kept bytes are returned at once and the callback is dropped unrun; one read does not mix them
  // with bytes from the TCP socket.
  if (!tunnel_bytes_.empty())
    return ReadTunnelBytes(buf, buf_len);
  return imnet::TCPClientSocket::Read(buf, buf_len, std::move(callback));
}

int ProxyClientSocket::ReadIfReady(imnet::IOBuffer* buf,
                                   int buf_len,
                                   imnet::CompletionOnceCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CheckTunnelOpen(callback);
  if (!tunnel_bytes_.empty())
    return ReadTunnelBytes(buf, buf_len);
  return imnet::TCPClientSocket::ReadIfReady(buf, buf_len, std::move(callback));
}

int ProxyClientSocket::Write(imnet::IOBuffer* buf,
                             int buf_len,
                             imnet::CompletionOnceCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CheckTunnelOpen(callback);
  return imnet::TCPClientSocket::Write(buf, buf_len, std::move(callback));
}

// Use before the handshake has completed, or after Disconnect(), stops the process instead of
// returning an error.
void ProxyClientSocket::CheckTunnelOpen(
    const imnet::CompletionOnceCallback& callback) const {
  CHECK(completed_handshake_);
  CHECK_EQ(state_none_, next_state_);
  CHECK(user_callback_.is_null());
  CHECK(!callback.is_null());
}

int ProxyClientSocket::CheckSettings() const {
  return imnet::OK;
}

// The handshake loop: runs the step of the next state, again and again,
// until a step waits for the TCP socket (ERR_IO_PENDING) or sets no next
// state (the handshake is over, with its result).
int ProxyClientSocket::DoLoop(int result) {
  CHECK_NE(state_none_, next_state_);
  int rv = result;
  do {
    const int state = next_state_;
    // Cleared before the step runs, so a step that returns without naming a next state, as the
    // failing ones do, ends the loop.
    next_state_ = state_none_;
    // Each result feeds the next step: a write that finishes at once with 3 bytes hands 3 to its
    // completion step.
    rv = DoStep(state, rv);
  } while (rv != imnet::ERR_IO_PENDING && next_state_ != state_none_);
  return rv;
}

// While an operation is pending, next_state_ names its completion step, which receives |result|: a
// connect status, a byte count or an error.
void ProxyClientSocket::OnHandleComplete(int result) {
  CHECK_NE(state_none_, next_state_);
  const int rv = DoLoop(result);
  if (rv != imnet::ERR_IO_PENDING) {
    // Running the callback as an rvalue empties user_callback_ first, so the caller may start a
    // Read() or Write() from inside it and still pass CheckTunnelOpen().
    CHECK(!user_callback_.is_null());
    // May destroy this socket.
    std::move(user_callback_).Run(rv);
  }
}

imnet::CompletionOnceCallback ProxyClientSocket::HandleCompleteCallback() {
  // The weak pointer turns a completion that arrives after destruction into a no-op.
  return imbase::BindOnce(&ProxyClientSocket::OnHandleComplete, AsWeakPtr());
}

int ProxyClientSocket::DoProxyConnect(int complete_state) {
  // Set before the TCP call, so that an immediate result and a pending one reach the same
  // completion step.
  next_state_ = complete_state;
  return imnet::TCPClientSocket::Connect(HandleCompleteCallback());
}

int ProxyClientSocket::DoProxyConnectComplete(int result, int next_state) {
  if (result < 0)
    return result;
  next_state_ = next_state;
  return imnet::OK;
}

int ProxyClientSocket::DoWriteMessage(const std::string& message,
                                      int complete_state) {
  // After a short write the buffer is still set: |message| is ignored and writing goes on where it
  // stopped.
  if (!request_buffer_) {
    auto buffer = imbase::MakeRefCounted<imnet::IOBuffer>(message.size());
    memcpy(buffer->data(), message.data(), message.size());
    request_buffer_ = imbase::MakeRefCounted<imnet::DrainableIOBuffer>(
        std::move(buffer), message.size());
  }
  next_state_ = complete_state;
  return imnet::TCPClientSocket::Write(request_buffer_.get(),
                                       request_buffer_->BytesRemaining(),
                                       HandleCompleteCallback());
}

int ProxyClientSocket::DoWriteMessageComplete(int result,
                                              int write_state,
                                              int read_state) {
  if (result < 0)
    return result;
  // If 4 of 10 bytes went out, 6 remain and |write_state| runs again. OK is returned in place of
  // the count, because write and read steps expect OK.
  request_buffer_->DidConsume(result);
  if (request_buffer_->BytesRemaining() > 0) {
    next_state_ = write_state;
    return imnet::OK;
  }
  request_buffer_ = nullptr;
  // Drops the previous reply, so reply_size() counts only the answer to this message.
  read_buffer_->set_offset(0);
  next_state_ = read_state;
  return imnet::OK;
}

int ProxyClientSocket::DoReadReply(int complete_state, int max_bytes) {
  next_state_ = complete_state;
  read_length_ = std::min(read_buffer_->RemainingCapacity(), max_bytes);
  // The derived socket must finish or fail before the buffer is full at max_capacity_, or this
  // check stops the process.
  CHECK_GT(read_length_, 0);
  return imnet::TCPClientSocket::Read(read_buffer_.get(), read_length_,
                                      HandleCompleteCallback());
}

int ProxyClientSocket::AddReplyBytes(int result) {
  if (result < 0)
    return result;
  if (result == 0) {
    JOV_LOG(kError,
            "receive 0-length datagram because of disconnected by operator "
            "system or router or server");
    return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  if (result > read_length_) {
    JOV_LOG(kError, util::FormatString(
                        "receive datagram size:%d large than read buffer "
                        "size:%d",
                        result, read_length_));
    return imnet::ERR_UNEXPECTED;
  }
  // The offset is both the reply's size and the place where the next read appends.
  read_buffer_->set_offset(read_buffer_->offset() + result);
  // Grows only between reads, so no pending read holds the old block.
  if (read_buffer_->RemainingCapacity() == 0 &&
      read_buffer_->capacity() < max_capacity_) {
    read_buffer_->SetCapacity(
        std::min(read_buffer_->capacity() * 2, max_capacity_));
  }
  return imnet::OK;
}

const char* ProxyClientSocket::reply() const {
  // data() would point behind the received bytes. The pointer is good only until the buffer next
  // changes its capacity.
  return read_buffer_->StartOfBuffer();
}

int ProxyClientSocket::reply_size() const {
  return read_buffer_->offset();
}

void ProxyClientSocket::KeepTunnelBytes(const char* data, int size) {
  // Copies the bytes, so |data| may point into the reply buffer.
  tunnel_bytes_.assign(data, size);
}

int ProxyClientSocket::ReadTunnelBytes(imnet::IOBuffer* buf, int buf_len) {
  CHECK_GT(buf_len, 0);
  // With 10 bytes kept and room for 4, successive reads return 4, 4 and 2; the next one goes to
  // the TCP socket.
  const int count = std::min(buf_len, static_cast<int>(tunnel_bytes_.size()));
  memcpy(buf->data(), tunnel_bytes_.data(), count);
  tunnel_bytes_.erase(0, count);
  return count;
}

}  // namespace common
}  // namespace im
