#ifndef CORE_COMMON_LONGCONNECTION_CHANNEL_H_
#define CORE_COMMON_LONGCONNECTION_CHANNEL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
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

// The receiver of an open channel's traffic (the packet processor).
class IChannelDelegate {
 public:
  virtual ~IChannelDelegate() = default;

  // The next bytes to send, or null when nothing waits.
  virtual scoped_refptr<imnet::DrainableIOBuffer> OnCanWrite() = 0;
  // That many bytes of the current buffer went to the socket.
  virtual void OnWrite(size_t bytes) = 0;
  // Bytes received; |data| is valid only during the call.
  virtual void OnRead(const uint8_t* data, size_t length) = 0;
  // The open connection failed; |code| is a library error code.
  virtual void OnReadWriteError(int code, const std::string& message) = 0;
};

// One attempt to reach one server address and, once it succeeded, the open
// connection itself. The socket is a plain TCP client socket, or a SOCKS5 or
// HTTP CONNECT proxy socket when the system configuration names a proxy. A
// connect succeeds only after the "OS.Hello" ping exchange; connect and ping
// together must finish within kConnectTimeoutMs.
//
// Logic thread only. Socket completions and the time-out are bound through
// weak pointers, so destroying the channel drops them.
class Channel : public imbase::SupportsWeakPtr<Channel> {
 public:
  using ConnectCallback =
      imbase::OnceCallback<void(unsigned id, int code, const std::string&)>;

  static constexpr int64_t kConnectTimeoutMs = 10000;
  static constexpr int kRecvBufferSize = 65536;
  static constexpr int kSendBufferSize = 49152;
  static constexpr char kPingCommand[] = "OS.Hello";

  // |clock| (not owned, null for the real clock) times the connect.
  explicit Channel(const imbase::TickClock* clock = nullptr);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  virtual ~Channel();

  void SetDelegate(IChannelDelegate* delegate);

  // Starts the attempt; |callback| runs once, later, with (id, code,
  // message), code 0 meaning connected and pinged. It does not run when the
  // channel is closed or destroyed first. An end point without a valid
  // address fails with 9516 instead of connecting.
  void Connect(const imnet::IPEndPoint& end_point, ConnectCallback callback);

  // Pulls bytes from the delegate and writes them; nothing while a write
  // is under way or before the connect result.
  void Write();

  // Disconnects the socket and detaches the delegate.
  void Close();

  bool IsConnected() const;
  unsigned GetID() const { return id_; }
  bool HasReadBufferForTesting() const { return !!read_buffer_; }
  // The socket's peer (the proxy, through a proxy); empty and 0 without one.
  std::string GetPeerIP() const;
  uint16_t GetPeerPort() const;

 private:
  void OnConnectCompleted(int result);
  void HandleWritePing();
  void OnPingWriteCompleted(int result);
  void HandleReadPing();
  void OnReadPingCompleted(int result);
  // True once the collected bytes hold the whole reply (handled then).
  bool HandlePingBytes();
  void NotifyConnectResult(int code, const std::string& message);

  void HandleWrite();
  void OnAsyncWriteCompleted(int result);
  // False when the loop must stop (nothing more, error, or gone).
  bool AfterWrite(int result);
  void HandleRead();
  void OnAsyncReadCompleted(int result);
  // False when the loop must stop.
  bool AfterRead(int result);
  void NotifyReadWriteError(int code, const std::string& message);
  // Logs a zero-length read and gives the error it stands for.
  int ZeroLengthReadError() const;

  static std::atomic<unsigned> id_base_;

  const unsigned id_;
  const imbase::TickClock* const clock_;
  IChannelDelegate* delegate_ = nullptr;
  std::unique_ptr<imnet::TCPClientSocket> socket_;
  bool waiting_connect_result_ = false;
  // A read or write failed and was reported: the loops have stopped.
  bool broken_ = false;
  imbase::OneShotTimer connect_timer_;
  imbase::TimeTicks connect_start_time_;
  imbase::TimeTicks ping_start_time_;
  basic::YRCopyOnWriteBuffer ping_buffer_;
  // Bytes that followed the ping reply in the same read; handed to the
  // delegate before the first read of the open connection.
  basic::YRCopyOnWriteBuffer early_bytes_;
  ConnectCallback connect_callback_;
  scoped_refptr<imnet::DrainableIOBuffer> write_buffer_;
  // kRecvBufferSize bytes, made once the socket has connected.
  scoped_refptr<imnet::IOBufferWithSize> read_buffer_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_CHANNEL_H_
