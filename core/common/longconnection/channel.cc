/*
 * Takes one TCP connection through two phases on a single sequence: connect and ping, then reading
 * and writing until an error or Close. Connect leads through OnConnectCompleted, HandleWritePing
 * and the ping reading steps to NotifyConnectResult, where failures and the time-out end too.
 * After a good reply HandlePingBytes goes straight on to HandleRead, while sending starts when the
 * owner calls Write. waiting_connect_result_ marks the first phase, broken_ the end of the second,
 * and a set write_buffer_ makes Write refuse to start. The connect callback and the delegate may
 * destroy the channel, so code that continues after them checks a weak pointer first.
 */
#include "core/common/longconnection/channel.h"

#include <string.h>

#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/connection_report.h"
#include "core/common/longconnection/packet.h"
#include "core/common/proxy/client_socket_factory.h"
#include "core/common/util/common_util.h"
#include "net/base/io_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/tcp_client_socket.h"

namespace im {
namespace common {

namespace {

// A ping reply is a few dozen bytes; anything announcing more is no ping.
constexpr uint32_t kMaxPingReplyLength = 1024;

constexpr char kInterruptMessage[] = "connection has been interrupt";

}  // namespace

// static
std::atomic<unsigned> Channel::id_base_{0};

// The counter is raised before it is read, so the first id is 1 and 0 stays free to mean "no
// channel", as ChannelSwitcher uses it.
Channel::Channel(const imbase::TickClock* clock)
    : id_(++id_base_),
      clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      connect_timer_(clock_) {
  // Binds the checker to the sequence of the first checked call, not to the one that constructs
  // the channel.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

Channel::~Channel() = default;

// Set it at the latest inside the connect callback: HandlePingBytes passes on early bytes and
// starts reading as soon as that callback returns, and whatever arrives while the delegate is null
// is dropped.
void Channel::SetDelegate(IChannelDelegate* delegate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  delegate_ = delegate;
}

void Channel::Connect(const imnet::IPEndPoint& end_point,
                      ConnectCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A second Connect during an attempt would overwrite the socket and the stored callback of the
  // first, so it stops the program.
  CHECK(!waiting_connect_result_);
  JOV_LOG(kInfo,
          util::FormatString("channel connect|channel id:%u|ip address:%s", id_,
                             end_point.ToString().c_str()));
  waiting_connect_result_ = true;
  ping_buffer_ = basic::YRCopyOnWriteBuffer();
  early_bytes_ = basic::YRCopyOnWriteBuffer();
  connect_start_time_ = clock_->NowTicks();
  // A null ping start tells NotifyConnectResult that the connection never came up, so no ping time
  // is logged.
  ping_start_time_ = imbase::TimeTicks();
  connect_callback_ = std::move(callback);
  // Started before the address check and stopped only by NotifyConnectResult or Close, so one time
  // limit covers each way the attempt can go, the ping included.
  connect_timer_.Start(
      FROM_HERE, imbase::TimeDelta::FromMilliseconds(kConnectTimeoutMs),
      imbase::BindOnce(&Channel::NotifyConnectResult, AsWeakPtr(),
                       static_cast<int>(ERR_SOCKET_CONNECT_TIMEOUT),
                       std::string("socket connect timeout")));

  // An address that is no IP literal never reaches a socket.
  if (!end_point.address().IsValid()) {
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE,
        imbase::BindOnce(&Channel::OnConnectCompleted, AsWeakPtr(),
                         static_cast<int>(imnet::ERR_ADDRESS_INVALID)));
    return;
  }

  socket_ = CreateConfiguredClientSocket(end_point);

  const int result = socket_->Connect(
      imbase::BindOnce(&Channel::OnConnectCompleted, AsWeakPtr()));
  if (result != imnet::OK && result != imnet::ERR_IO_PENDING) {
    // The result is handed on from a task of its own, so the caller's
    // callback never runs inside this call.
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE,
        imbase::BindOnce(&Channel::OnConnectCompleted, AsWeakPtr(), result));
    return;
  }
  // Reached only when the attempt is pending or already connected; an immediate failure has
  // returned above.
  socket_->SetSendBufferSize(kSendBufferSize);
  socket_->SetReceiveBufferSize(kRecvBufferSize);
  socket_->SetNoDelay(true);
  if (result == imnet::OK) {
    // Connected at once: no completion follows, so the ping starts now (from
    // a task, for the same reason as above).
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE, imbase::BindOnce(&Channel::OnConnectCompleted, AsWeakPtr(),
                                    static_cast<int>(imnet::OK)));
  }
}

// The time-out or Close may have ended the attempt while this completion was on its way. The flag
// is then false and the late result is ignored.
void Channel::OnConnectCompleted(int result) {
  if (!waiting_connect_result_)
    return;
  if (result != imnet::OK) {
    NotifyConnectResult(util::ConvertSocketErrorCode(result),
                        util::ConvertSocketErrorMessage(result));
    return;
  }
  ping_start_time_ = clock_->NowTicks();
  // Made only for a connection that is up: the many attempts of a connect
  // cycle that never get this far hold no read buffer.
  if (!read_buffer_) {
    read_buffer_ =
        imbase::MakeRefCounted<imnet::IOBufferWithSize>(kRecvBufferSize);
  }
  HandleWritePing();
}

// Sends the ping and starts reading at once, without waiting for a pending write to complete. The
// reply may therefore be handled before OnPingWriteCompleted runs, which is why that method checks
// that the buffer still exists.
void Channel::HandleWritePing() {
  CHECK(!write_buffer_);
  Packet ping(true);
  ping.SetCommand(kPingCommand);
  basic::YRCopyOnWriteBuffer frame;
  if (!ping.Encode(frame)) {
    NotifyConnectResult(ERR_PACKET_ENCODE_FAILED, "ping packet encode failed");
    return;
  }
  // The frame is copied into a reference-counted buffer that outlives this call, and the drainable
  // wrapper keeps track of how much of it the socket has taken.
  auto data = imbase::MakeRefCounted<imnet::IOBuffer>(frame.size());
  memcpy(data->data(), frame.cdata(), frame.size());
  write_buffer_ =
      imbase::MakeRefCounted<imnet::DrainableIOBuffer>(data, frame.size());
  const int result = socket_->Write(
      write_buffer_.get(), write_buffer_->BytesRemaining(),
      imbase::BindOnce(&Channel::OnPingWriteCompleted, AsWeakPtr()));
  if (result < 0 && result != imnet::ERR_IO_PENDING) {
    NotifyConnectResult(util::ConvertSocketErrorCode(result),
                        util::ConvertSocketErrorMessage(result));
    return;
  }
  if (result > 0)
    write_buffer_->DidConsume(result);
  HandleReadPing();
}

// Sends what remains after a partial write and calls itself for a write that finishes at once.
// With a 60-byte frame of which 40 went out, it offers the last 20; at 0 remaining it stops. The
// drained buffer stays set until NotifyConnectResult clears it.
void Channel::OnPingWriteCompleted(int result) {
  if (!waiting_connect_result_ || !write_buffer_)
    return;
  if (result < 0) {
    NotifyConnectResult(util::ConvertSocketErrorCode(result),
                        util::ConvertSocketErrorMessage(result));
    return;
  }
  write_buffer_->DidConsume(result);
  if (write_buffer_->BytesRemaining() == 0)
    return;
  // The rest of a frame the socket took only in part.
  const int more = socket_->Write(
      write_buffer_.get(), write_buffer_->BytesRemaining(),
      imbase::BindOnce(&Channel::OnPingWriteCompleted, AsWeakPtr()));
  if (more != imnet::ERR_IO_PENDING)
    OnPingWriteCompleted(more);
}

// Reads for as long as the socket delivers at once. A pending read leaves the loop, and
// OnReadPingCompleted takes over from there.
void Channel::HandleReadPing() {
  for (;;) {
    // A socket that dropped between two reads ends the attempt here instead of leaving it to the
    // time-out.
    if (!waiting_connect_result_ || !socket_ || !socket_->IsConnected()) {
      NotifyConnectResult(ERR_REQUEST_INTERRUPTED, kInterruptMessage);
      return;
    }
    const int result = socket_->Read(
        read_buffer_.get(), kRecvBufferSize,
        imbase::BindOnce(&Channel::OnReadPingCompleted, AsWeakPtr()));
    if (result == imnet::ERR_IO_PENDING)
      return;
    if (result <= 0) {
      OnReadPingCompleted(result);
      return;
    }
    ping_buffer_.AppendData(read_buffer_->data(), static_cast<size_t>(result));
    // True means the result has been delivered and the channel may be gone, so nothing may touch a
    // member after it.
    if (HandlePingBytes())
      return;
  }
}

// Takes the pending reads, and from HandleReadPing the immediate ends and errors, so both are
// converted to a library error in one place.
void Channel::OnReadPingCompleted(int result) {
  if (!waiting_connect_result_)
    return;
  if (result == 0)
    result = ZeroLengthReadError();
  if (result < 0) {
    NotifyConnectResult(util::ConvertSocketErrorCode(result),
                        util::ConvertSocketErrorMessage(result));
    return;
  }
  ping_buffer_.AppendData(read_buffer_->data(), static_cast<size_t>(result));
  if (!HandlePingBytes())
    HandleReadPing();
}

// Judges the bytes collected so far. If the head announces 200 bytes, 150 collected bytes give
// false and reading goes on; with 230, the first 200 are decoded as the reply and the last 30 are
// kept as early bytes.
bool Channel::HandlePingBytes() {
  const Packet::FrameHead head =
      Packet::PeekFrame(ping_buffer_.cdata(), ping_buffer_.size());
  // Checked before completeness, so a head announcing 2000 bytes fails at once instead of waiting
  // for data that will not be accepted.
  if (head.kind == Packet::FrameKind::kInvalid ||
      head.kind == Packet::FrameKind::kSso ||
      head.length > kMaxPingReplyLength) {
    NotifyConnectResult(ERR_PING_DECODE_FAILED,
                        "decode ping response packet failed");
    return true;
  }
  if (head.kind == Packet::FrameKind::kIncomplete ||
      ping_buffer_.size() < head.length) {
    return false;
  }

  Packet reply(true);
  reply.SetData(basic::YRCopyOnWriteBuffer(ping_buffer_.cdata(), head.length));
  basic::YRCopyOnWriteBuffer unused;
  if (!reply.Decode(unused) || reply.GetCommand() != kPingCommand) {
    NotifyConnectResult(ERR_PING_DECODE_FAILED,
                        "decode ping response packet failed");
    return true;
  }
  // Must be saved before NotifyConnectResult, which empties ping_buffer_.
  if (ping_buffer_.size() > head.length) {
    early_bytes_.SetData(ping_buffer_.cdata() + head.length,
                         ping_buffer_.size() - head.length);
  }
  JOV_LOG(kInfo, util::FormatString("channel ping|channel id:%u|client ip:%s",
                                    id_, reply.GetClientIP().c_str()));

  imbase::WeakPtr<Channel> self = AsWeakPtr();
  NotifyConnectResult(0, std::string());
  // The owner may have dropped the channel while taking the result.
  if (!self || !socket_)
    return true;
  if (!early_bytes_.empty()) {
    // Moved to a local, so the bytes stay valid even if the delegate destroys the channel during
    // OnRead.
    const basic::YRCopyOnWriteBuffer early = std::move(early_bytes_);
    early_bytes_ = basic::YRCopyOnWriteBuffer();
    if (delegate_)
      delegate_->OnRead(early.cdata(), early.size());
    if (!self)
      return true;
  }
  // Comes after the early bytes to keep the stream in order. If the owner closed the channel
  // meanwhile, broken_ makes this return at once.
  HandleRead();
  return true;
}

// Ends the connect phase for success, failure and time-out alike. The flag and the ping's write
// buffer are cleared before the callback runs, so the owner can call Write from inside it. A
// failed socket is left for the owner to close.
void Channel::NotifyConnectResult(int code, const std::string& message) {
  connect_timer_.Stop();
  waiting_connect_result_ = false;
  write_buffer_ = nullptr;
  ping_buffer_ = basic::YRCopyOnWriteBuffer();

  const imbase::TimeTicks now = clock_->NowTicks();
  const long long connect_cost =
      static_cast<long long>((now - connect_start_time_).InMilliseconds());
  const std::string peer_ip = GetPeerIP();
  const uint16_t peer_port = GetPeerPort();
  // Connect cost runs from Connect and so includes the ping. A connection up after 120 ms with its
  // reply at 180 ms logs a connect cost of 180 and a ping cost of 60.
  if (ping_start_time_.is_null()) {
    JOV_LOG(kInfo, util::FormatString(
                       "channel connect completed|channel id:%u|address:%s:%hu|"
                       "connect cost time:%lldms|error code:%d|error msg:%s",
                       id_, peer_ip.c_str(), peer_port, connect_cost, code,
                       message.c_str()));
  } else {
    const long long ping_cost =
        static_cast<long long>((now - ping_start_time_).InMilliseconds());
    JOV_LOG(kInfo, util::FormatString(
                       "channel connect completed|channel id:%u|address:%s:%hu|"
                       "connect cost time:%lldms|ping cost time:%lldms|error "
                       "code:%d|error msg:%s",
                       id_, peer_ip.c_str(), peer_port, connect_cost, ping_cost,
                       code, message.c_str()));
  }

  if (connect_callback_.is_null()) {
    return;  // A second delivery, e.g. a time-out racing a completion.
  }
  // Moved out before running, so a later delivery finds the member null and stops above.
  ConnectCallback callback = std::move(connect_callback_);
  // May destroy this channel.
  std::move(callback).Run(id_, code, message);
}

// Returning during a write loses nothing: once that write completes, HandleWrite asks the delegate
// for more by itself.
void Channel::Write() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (write_buffer_ || waiting_connect_result_ || broken_)
    return;
  HandleWrite();
}

void Channel::HandleWrite() {
  imbase::WeakPtr<Channel> self = AsWeakPtr();
  while (socket_ && socket_->IsConnected() && !broken_) {
    // A partly sent buffer is finished before the delegate is asked for the next, since mixing the
    // two would break the byte stream. Once the delegate returns null the loop ends, and new data
    // needs another Write call.
    if (!write_buffer_ && delegate_)
      write_buffer_ = delegate_->OnCanWrite();
    if (!write_buffer_)
      return;
    const int result = socket_->Write(
        write_buffer_.get(), write_buffer_->BytesRemaining(),
        imbase::BindOnce(&Channel::OnAsyncWriteCompleted, AsWeakPtr()));
    if (result == imnet::ERR_IO_PENDING)
      return;
    if (!AfterWrite(result) || !self)
      return;
  }
}

void Channel::OnAsyncWriteCompleted(int result) {
  imbase::WeakPtr<Channel> self = AsWeakPtr();
  if (AfterWrite(result) && self)
    HandleWrite();
}

// Accounts for one write. If the socket takes 600 of 1000 bytes, the buffer stays with 400 left
// and the delegate hears 600; the next 400 release the buffer.
bool Channel::AfterWrite(int result) {
  if (result < 0) {
    write_buffer_ = nullptr;
    NotifyReadWriteError(util::ConvertSocketErrorCode(result),
                         util::ConvertSocketErrorMessage(result));
    return false;
  }
  // Close released the buffer while the write was pending, so there is nothing left to count.
  if (!write_buffer_)
    return false;
  imbase::WeakPtr<Channel> self = AsWeakPtr();
  scoped_refptr<imnet::DrainableIOBuffer> buffer = write_buffer_;
  buffer->DidConsume(result);
  if (buffer->BytesRemaining() == 0)
    write_buffer_ = nullptr;
  if (delegate_)
    delegate_->OnWrite(static_cast<size_t>(result));
  return !!self;
}

// Reads until the socket has nothing ready; OnAsyncReadCompleted then resumes the loop. broken_ is
// tested on each round because the delegate may call Close inside OnRead, which leaves the object
// alive and AfterRead returning true.
void Channel::HandleRead() {
  imbase::WeakPtr<Channel> self = AsWeakPtr();
  for (;;) {
    if (broken_)
      return;
    if (!socket_ || !socket_->IsConnected()) {
      // Gone between two reads (reset by the peer, say): the loop must not
      // end without a word.
      NotifyReadWriteError(
          util::ConvertSocketErrorCode(imnet::ERR_CONNECTION_CLOSED),
          util::ConvertSocketErrorMessage(imnet::ERR_CONNECTION_CLOSED));
      return;
    }
    const int result = socket_->Read(
        read_buffer_.get(), kRecvBufferSize,
        imbase::BindOnce(&Channel::OnAsyncReadCompleted, AsWeakPtr()));
    if (result == imnet::ERR_IO_PENDING)
      return;
    if (!AfterRead(result) || !self)
      return;
  }
}

void Channel::OnAsyncReadCompleted(int result) {
  imbase::WeakPtr<Channel> self = AsWeakPtr();
  if (AfterRead(result) && self)
    HandleRead();
}

// Hands the bytes over directly from read_buffer_, which the next read overwrites.
bool Channel::AfterRead(int result) {
  if (result == 0)
    result = ZeroLengthReadError();
  if (result < 0) {
    NotifyReadWriteError(util::ConvertSocketErrorCode(result),
                         util::ConvertSocketErrorMessage(result));
    return false;
  }
  imbase::WeakPtr<Channel> self = AsWeakPtr();
  if (delegate_) {
    delegate_->OnRead(reinterpret_cast<const uint8_t*>(read_buffer_->data()),
                      static_cast<size_t>(result));
  }
  return !!self;
}

// Turns the end of the stream into a negative code, since 0 would pass the callers' error test as
// a read without bytes. The same code is given whether or not a proxy is in use.
int Channel::ZeroLengthReadError() const {
  JOV_LOG(kError,
          "receive 0-length datagram because of disconnected by operator "
          "system or router or server");
  return imnet::ERR_SOCKS_CONNECTION_FAILED;
}

void Channel::NotifyReadWriteError(int code, const std::string& message) {
  // Reported once; the channel stays quiet until its owner closes it.
  if (broken_)
    return;
  // Set before the delegate is told, so a failure met during that call is not reported again. The
  // delegate call comes last because it may destroy the channel.
  broken_ = true;
  const std::string text = util::FormatString(
      "channel read or write error|channel id:%u|error code:%d|error msg:%s",
      id_, code, message.c_str());
  JOV_LOG(kError, text);
  connection_report::OnlineLog(text);
  if (delegate_)
    delegate_->OnReadWriteError(code, message);
}

// Ends an attempt without running its callback: the timer is stopped and the cleared flag makes
// late completions return. broken_ is not reset anywhere, so a closed channel does not write or
// read again and a new connection needs a new channel.
void Channel::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (socket_) {
    JOV_LOG(kInfo, util::FormatString("channel close|channel id:%u", id_));
    socket_->Disconnect();
  }
  connect_timer_.Stop();
  waiting_connect_result_ = false;
  broken_ = true;
  delegate_ = nullptr;
  write_buffer_ = nullptr;
}

bool Channel::IsConnected() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return socket_ && socket_->IsConnected();
}

// Empty when no socket was made, as after an invalid address; the connect log then shows an empty
// address and port 0.
std::string Channel::GetPeerIP() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  imnet::IPEndPoint peer;
  if (!socket_ || socket_->GetPeerAddress(&peer) != imnet::OK)
    return std::string();
  return peer.address().ToString();
}

uint16_t Channel::GetPeerPort() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  imnet::IPEndPoint peer;
  if (!socket_ || socket_->GetPeerAddress(&peer) != imnet::OK)
    return 0;
  return peer.port();
}

}  // namespace common
}  // namespace im
