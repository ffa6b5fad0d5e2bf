#ifndef CORE_COMMON_PROXY_PROXY_CLIENT_SOCKET_H_
#define CORE_COMMON_PROXY_PROXY_CLIENT_SOCKET_H_

#include <stdint.h>

#include <string>

#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "net/base/completion_once_callback.h"
#include "net/socket/tcp_client_socket.h"

namespace imnet {
class DrainableIOBuffer;
class GrowableIOBuffer;
class IOBuffer;
}  // namespace imnet

namespace im {
namespace common {

// What the SOCKS5 and the HTTP CONNECT proxy sockets share: a TCP client
// socket whose connection goes to the proxy, and whose Connect() completes
// only once the proxy has opened the tunnel to the destination. Reads and
// writes then pass through unchanged.
//
// The handshake is a state machine in the socket layer's style: each step
// completes at once and the loop goes on, or returns ERR_IO_PENDING and the
// loop resumes from the TCP socket's completion. The derived socket numbers
// its states and runs each step.
//
// Connect() follows the socket layer's rule: a result other than
// ERR_IO_PENDING is final and the callback is not run. Disconnect() and
// destruction drop the handshake and every pending callback.
//
// All calls and completions on one thread (the logic thread).
class ProxyClientSocket : public imnet::TCPClientSocket,
                          public imbase::SupportsWeakPtr<ProxyClientSocket> {
 public:
  ~ProxyClientSocket() override;

  // imnet::StreamSocket:
  int Connect(imnet::CompletionOnceCallback callback) override;
  void Disconnect() override;
  // False until the handshake has completed.
  bool IsConnected() const override;
  bool IsConnectedAndIdle() const override;
  // GetPeerAddress() and GetLocalAddress() are the TCP socket's: the peer
  // is the proxy.

  // imnet::Socket, only after the handshake. Bytes the proxy sent behind
  // its reply are read first.
  int Read(imnet::IOBuffer* buf,
           int buf_len,
           imnet::CompletionOnceCallback callback) override;
  int ReadIfReady(imnet::IOBuffer* buf,
                  int buf_len,
                  imnet::CompletionOnceCallback callback) override;
  int Write(imnet::IOBuffer* buf,
            int buf_len,
            imnet::CompletionOnceCallback callback) override;

 protected:
  // |state_none| is the derived socket's idle state, |first_state| the one
  // that connects to the proxy; replies are collected in a buffer that
  // starts at |initial_capacity| bytes and doubles up to |max_capacity|.
  ProxyClientSocket(const std::string& destination_host,
                    uint16_t destination_port,
                    const std::string& proxy_host,
                    uint16_t proxy_port,
                    const std::string& user_name,
                    const std::string& password,
                    int state_none,
                    int first_state,
                    int initial_capacity,
                    int max_capacity);

  // The derived socket's own checks of the settings, run by Connect() after
  // the shared ones; a network error stops the connect before any traffic.
  virtual int CheckSettings() const;

  // Runs the step of |state| with |result| (see the loop in the .cc).
  virtual int DoStep(int state, int result) = 0;

  // ---- Steps and helpers shared by the handshakes ----

  // Connects the TCP socket to the proxy; the completion step comes next.
  int DoProxyConnect(int complete_state);
  // A failed TCP connect ends the handshake; else |next_state| comes next.
  int DoProxyConnectComplete(int result, int next_state);

  // Writes what is left of the message being written, taking |message| as
  // the message when none is.
  int DoWriteMessage(const std::string& message, int complete_state);
  bool writing_message() const { return !!request_buffer_; }
  // Consumes |result| bytes; with bytes left |write_state| comes next, else
  // the reply buffer is emptied and |read_state| comes next.
  int DoWriteMessageComplete(int result, int write_state, int read_state);

  // Reads at most |max_bytes| of the reply into the buffer's free room.
  int DoReadReply(int complete_state, int max_bytes);
  // The rules every reply read shares: a failure ends the handshake, an end
  // of the stream fails it with ERR_SOCKS_CONNECTION_FAILED, and the bytes
  // are added (the buffer grows when full, up to its largest size).
  int AddReplyBytes(int result);
  // The reply so far.
  const char* reply() const;
  int reply_size() const;

  // Keeps bytes the proxy sent behind its reply for the first reads.
  void KeepTunnelBytes(const char* data, int size);

  void set_next_state(int state) { next_state_ = state; }
  void set_completed_handshake() { completed_handshake_ = true; }

  const std::string& destination_host() const { return destination_host_; }
  uint16_t destination_port() const { return destination_port_; }
  const std::string& user_name() const { return user_name_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const {
    return !user_name_.empty() || !password_.empty();
  }

 private:
  int DoLoop(int result);
  void OnHandleComplete(int result);
  imnet::CompletionOnceCallback HandleCompleteCallback();
  // Reads and writes are for the open tunnel only.
  void CheckTunnelOpen(const imnet::CompletionOnceCallback& callback) const;
  // Copies kept tunnel bytes into |buf|.
  int ReadTunnelBytes(imnet::IOBuffer* buf, int buf_len);

  const std::string destination_host_;
  const uint16_t destination_port_;
  const std::string user_name_;
  const std::string password_;

  const int state_none_;
  const int first_state_;
  const int initial_capacity_;
  const int max_capacity_;

  int next_state_;
  bool completed_handshake_ = false;
  imnet::CompletionOnceCallback user_callback_;

  // The handshake message being written; null between messages.
  scoped_refptr<imnet::DrainableIOBuffer> request_buffer_;
  // The proxy's replies.
  scoped_refptr<imnet::GrowableIOBuffer> read_buffer_;
  // Room offered to the read in progress.
  int read_length_ = 0;
  // Tunnel bytes that came with the reply.
  std::string tunnel_bytes_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_PROXY_PROXY_CLIENT_SOCKET_H_
