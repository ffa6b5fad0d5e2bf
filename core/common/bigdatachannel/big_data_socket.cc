/*
 * Runs one exchange as a chain of steps: Send connects, HandleWrite drains the frame, HandleRead
 * collects bytes until TakeAnswerBytes finds the answer complete. Each step takes either an
 * immediate result or ERR_IO_PENDING, after which a callback resumes the chain. Success, error and
 * time-out all end in NotifyResult, which uses up completion_; a null completion_ then tells late
 * callbacks that the exchange is over. The callbacks hold weak pointers, so they do nothing once
 * the object is destroyed.
 */
#include "core/common/bigdatachannel/big_data_socket.h"

#include <string.h>

#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/bigdatachannel/big_data_codec.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/proxy/client_socket_factory.h"
#include "core/common/util/common_util.h"
#include "net/base/io_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/tcp_client_socket.h"

namespace im {
namespace common {

BigDataSocket::BigDataSocket(const imbase::TickClock* clock)
    : clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      timer_(clock_) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

BigDataSocket::~BigDataSocket() {
  Close();
}

void BigDataSocket::Send(const imnet::IPEndPoint& end_point,
                         const basic::YRCopyOnWriteBuffer& frame,
                         Callback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(end_point.address().IsValid());
  CHECK(!completion.is_null());
  CHECK(!frame.empty());
  // Set from here until NotifyResult, write_buffer_ marks an exchange under way. Close does not
  // clear it.
  CHECK(!write_buffer_);
  JOV_LOG(kTest,
          util::FormatString("ip address:%s", end_point.ToString().c_str()));

  // The bytes are copied into a reference-counted buffer, since a pending write needs them after
  // Send has returned.
  auto data = imbase::MakeRefCounted<imnet::IOBuffer>(frame.size());
  memcpy(data->data(), frame.cdata(), frame.size());
  write_buffer_ =
      imbase::MakeRefCounted<imnet::DrainableIOBuffer>(data, frame.size());
  completion_ = std::move(completion);
  answer_ = basic::YRCopyOnWriteBuffer();
  timer_.Start(FROM_HERE, imbase::TimeDelta::FromMilliseconds(kTimeoutMs),
               imbase::BindOnce(&BigDataSocket::OnTimeout, AsWeakPtr()));

  socket_ = CreateConfiguredClientSocket(end_point);
  read_buffer_ = imbase::MakeRefCounted<imnet::IOBufferWithSize>(kBufferSize);

  const int result = socket_->Connect(
      imbase::BindOnce(&BigDataSocket::OnConnectCompleted, AsWeakPtr()));
  if (result == imnet::OK || result == imnet::ERR_IO_PENDING) {
    socket_->SetSendBufferSize(kBufferSize);
    socket_->SetReceiveBufferSize(kBufferSize);
    socket_->SetNoDelay(true);
  }
  if (result != imnet::ERR_IO_PENDING) {
    // Connected, or failed, at once: no completion follows. Carried on from a
    // task of its own, so the caller never hears back inside this call.
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE, imbase::BindOnce(&BigDataSocket::OnConnectCompleted,
                                    AsWeakPtr(), result));
  }
}

// Reports nothing: a completion still waiting is not run, so a caller that closes early gets no
// answer.
void BigDataSocket::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (socket_) {
    JOV_LOG(kInfo, "closing");
    socket_->Disconnect();
  }
  timer_.Stop();
}

void BigDataSocket::OnTimeout() {
  // A connect, write or read may still be under way: the connection goes,
  // and with it every completion it still owes, so none of them runs on
  // an exchange that has ended.
  if (socket_)
    socket_->Disconnect();
  NotifyResult(ERR_SOCKET_CONNECT_TIMEOUT, "socket connect timeout",
               basic::YRCopyOnWriteBuffer());
}

bool BigDataSocket::IsReported() const {
  return completion_.is_null();
}

// The check matters for the task Send posts: it does not belong to socket_, so the Disconnect in
// OnTimeout cannot cancel it and it may arrive after the report.
void BigDataSocket::OnConnectCompleted(int result) {
  if (IsReported())
    return;
  if (result != imnet::OK) {
    NotifyError(result);
    return;
  }
  HandleWrite();
}

// Write may take only part of the frame. If 100 bytes remain and it takes 60, DidConsume leaves 40
// for the next pass; when a write is pending, OnAsyncWriteCompleted carries on. Reading starts
// once nothing remains.
void BigDataSocket::HandleWrite() {
  imbase::WeakPtr<BigDataSocket> self = AsWeakPtr();
  while (self && write_buffer_ && write_buffer_->BytesRemaining() > 0) {
    if (!socket_ || !socket_->IsConnected())
      return;  // The timer ends the exchange.
    const int result = socket_->Write(
        write_buffer_.get(), write_buffer_->BytesRemaining(),
        imbase::BindOnce(&BigDataSocket::OnAsyncWriteCompleted, AsWeakPtr()));
    if (result == imnet::ERR_IO_PENDING)
      return;
    if (result <= 0) {
      // A result of 0 equals imnet::OK, so a real error code replaces it before the conversion.
      NotifyError(result == 0 ? imnet::ERR_SOCKS_CONNECTION_FAILED : result);
      return;
    }
    write_buffer_->DidConsume(result);
  }
  if (self && write_buffer_)
    HandleRead();
}

void BigDataSocket::OnAsyncWriteCompleted(int result) {
  if (IsReported() || !write_buffer_)
    return;
  if (result <= 0) {
    NotifyError(result == 0 ? imnet::ERR_SOCKS_CONNECTION_FAILED : result);
    return;
  }
  write_buffer_->DidConsume(result);
  if (write_buffer_->BytesRemaining() > 0)
    HandleWrite();
  else
    HandleRead();
}

void BigDataSocket::HandleRead() {
  for (;;) {
    if (!socket_)
      return;
    const int result = socket_->Read(
        read_buffer_.get(), kBufferSize,
        imbase::BindOnce(&BigDataSocket::OnAsyncReadCompleted, AsWeakPtr()));
    if (result == imnet::ERR_IO_PENDING)
      return;
    if (result <= 0) {
      OnAsyncReadCompleted(result);
      return;
    }
    // True means the completion has run and may have destroyed this object, so no member may be
    // touched from here on.
    if (TakeAnswerBytes(result))
      return;
  }
}

void BigDataSocket::OnAsyncReadCompleted(int result) {
  if (IsReported())
    return;
  if (result == 0) {
    JOV_LOG(kError,
            "receive 0-length datagram because of disconnected by operator "
            "system or router or server");
    NotifyError(imnet::ERR_SOCKS_CONNECTION_FAILED);
    return;
  }
  if (result < 0) {
    NotifyError(result);
    return;
  }
  if (!TakeAnswerBytes(result))
    HandleRead();
}

bool BigDataSocket::TakeAnswerBytes(int bytes) {
  answer_.AppendData(read_buffer_->data(), static_cast<size_t>(bytes));
  const uint8_t* data = answer_.cdata<uint8_t>();
  if (data[0] != BigDataCodec::kFrameStart) {
    // Not a frame: nothing tells where it ends, so the first read is all.
    const basic::YRCopyOnWriteBuffer answer = answer_;
    NotifyResult(0, std::string(), answer);
    return true;
  }
  if (answer_.size() < 5)
    return false;
  // Each byte is widened before its shift, as 0x80 or more shifted by 24 would overflow int. Bytes
  // 28 00 00 00 0A give a head of 10 and so a frame of 20 bytes.
  const size_t head_length = (static_cast<size_t>(data[1]) << 24) |
                             (static_cast<size_t>(data[2]) << 16) |
                             (static_cast<size_t>(data[3]) << 8) |
                             static_cast<size_t>(data[4]);
  const size_t frame_length = head_length + BigDataCodec::kFrameOverhead;
  // Refused as soon as the length is known, before more is collected: a head of 16374 bytes makes
  // exactly 16384 and passes, 16375 does not.
  if (frame_length > kMaxAnswerBytes) {
    JOV_LOG(kError,
            util::FormatString("big data answer too large:%zu", frame_length));
    NotifyResult(ERR_PACKET_TOO_LARGE, "answer too large",
                 basic::YRCopyOnWriteBuffer());
    return true;
  }
  if (answer_.size() < frame_length)
    return false;
  // Bytes after the frame are not part of the answer.
  const basic::YRCopyOnWriteBuffer answer(data, frame_length);
  // What is passed on is a separate object, not answer_, because the completion may destroy the
  // socket while still using the answer.
  NotifyResult(0, std::string(), answer);
  return true;
}

void BigDataSocket::NotifyError(int result) {
  NotifyResult(util::ConvertSocketErrorCode(result),
               util::ConvertSocketErrorMessage(result),
               basic::YRCopyOnWriteBuffer());
}

void BigDataSocket::NotifyResult(int code,
                                 const std::string& message,
                                 const basic::YRCopyOnWriteBuffer& answer) {
  // Timer and buffer are settled before the completion runs, as the members may be gone
  // afterwards. Running it leaves completion_ null, so a second report does nothing.
  timer_.Stop();
  write_buffer_ = nullptr;
  if (completion_.is_null())
    return;
  // May destroy this socket.
  std::move(completion_).Run(code, message, answer);
}

}  // namespace common
}  // namespace im
