#ifndef CORE_COMMON_BIGDATACHANNEL_BIG_DATA_SOCKET_H_
#define CORE_COMMON_BIGDATACHANNEL_BIG_DATA_SOCKET_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "net/base/ip_endpoint.h"

namespace imnet {
class DrainableIOBuffer;
class IOBufferWithSize;
class TCPClientSocket;
}  // namespace imnet

namespace im {
namespace common {

// One request and one answer on a fresh TCP connection to a big-data server
// (directly, or through the configured HTTP CONNECT or SOCKS5 proxy): it
// writes a prepared frame, reads the answer and reports once. One time-out
// of 15 s covers connecting, writing and reading.
//
// An answer framed as the apply exchange's frames are ("(" and a big-endian
// head length) is read until the whole frame is in, however many reads that
// takes, up to kMaxAnswerBytes; any other answer is what the first read
// brought.
//
// Logic thread (its IO pump watches the connection). The completion may
// destroy the socket; nothing touches it afterwards.
class BigDataSocket : public imbase::SupportsWeakPtr<BigDataSocket> {
 public:
  // (code, message, answer; empty unless the code is 0).
  using Callback = imbase::OnceCallback<
      void(int, const std::string&, const basic::YRCopyOnWriteBuffer&)>;

  static constexpr int64_t kTimeoutMs = 15000;
  static constexpr int kBufferSize = 16384;
  // Framed answers announcing more are refused.
  static constexpr size_t kMaxAnswerBytes = 16384;

  // Times the exchange with |clock| (not owned; the real clock when null).
  explicit BigDataSocket(const imbase::TickClock* clock = nullptr);
  BigDataSocket(const BigDataSocket&) = delete;
  BigDataSocket& operator=(const BigDataSocket&) = delete;
  virtual ~BigDataSocket();

  // Starts the exchange. An invalid address, no completion, an empty frame
  // or an exchange already started are programming errors.
  void Send(const imnet::IPEndPoint& end_point,
            const basic::YRCopyOnWriteBuffer& frame,
            Callback completion);
  // Disconnects and stops the timer.
  void Close();

 private:
  void OnTimeout();
  // The exchange has been reported: late completions change nothing.
  bool IsReported() const;
  void OnConnectCompleted(int result);
  void HandleWrite();
  void OnAsyncWriteCompleted(int result);
  void HandleRead();
  void OnAsyncReadCompleted(int result);
  // Takes |bytes| read; true when the answer is complete (or refused) and
  // reported.
  bool TakeAnswerBytes(int bytes);
  void NotifyError(int result);
  void NotifyResult(int code,
                    const std::string& message,
                    const basic::YRCopyOnWriteBuffer& answer);

  const imbase::TickClock* clock_;
  std::unique_ptr<imnet::TCPClientSocket> socket_;
  imbase::OneShotTimer timer_;
  Callback completion_;
  scoped_refptr<imnet::DrainableIOBuffer> write_buffer_;
  scoped_refptr<imnet::IOBufferWithSize> read_buffer_;
  basic::YRCopyOnWriteBuffer answer_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_BIGDATACHANNEL_BIG_DATA_SOCKET_H_
