#ifndef NET_SOCKET_TCP_CLIENT_SOCKET_H_
#define NET_SOCKET_TCP_CLIENT_SOCKET_H_

#include <stdint.h>

#include <memory>

#include "net/base/address_list.h"
#include "net/base/completion_once_callback.h"
#include "net/socket/connection_attempts.h"
#include "net/socket/transport_client_socket.h"

namespace imnet {

class IOBuffer;
class IPEndPoint;
class SocketTag;
class TCPSocketPosix;

// The TCP stream of the transport: Connect() tries the addresses of its list
// in order until one connects, and reports the last address's error when
// none does (the failed attempts stay available). Reads and writes then go
// straight to the connection.
//
// All calls on one thread that runs an IO pump. Disconnect() and the
// destructor drop every pending callback without running it.
class TCPClientSocket : public TransportClientSocket {
 public:
  explicit TCPClientSocket(const AddressList& addresses);
  TCPClientSocket(const TCPClientSocket&) = delete;
  TCPClientSocket& operator=(const TCPClientSocket&) = delete;
  // Disconnects.
  ~TCPClientSocket() override;

  // TransportClientSocket:
  int Bind(const IPEndPoint& address) override;
  bool SetNoDelay(bool no_delay) override;
  bool SetKeepAlive(bool enable, int delay) override;

  // StreamSocket:
  void SetBeforeConnectCallback(
      const CompletionRepeatingCallback& before_connect_callback) override;
  // OK at once, starting nothing, while connecting or connected. An empty
  // address list (a host that did not resolve) gives ERR_NAME_NOT_RESOLVED.
  int Connect(CompletionOnceCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndIdle() const override;
  int GetPeerAddress(IPEndPoint* address) const override;
  int GetLocalAddress(IPEndPoint* address) const override;
  bool WasEverUsed() const override;
  bool WasAlpnNegotiated() const override;
  void GetConnectionAttempts(ConnectionAttempts* out) const override;
  void ClearConnectionAttempts() override;
  void AddConnectionAttempts(const ConnectionAttempts& attempts) override;
  int64_t GetTotalReceivedBytes() const override;
  void ApplySocketTag(const SocketTag& tag) override;

  // Socket:
  int Read(IOBuffer* buf,
           int buf_len,
           CompletionOnceCallback callback) override;
  int ReadIfReady(IOBuffer* buf,
                  int buf_len,
                  CompletionOnceCallback callback) override;
  int CancelReadIfReady() override;
  int Write(IOBuffer* buf,
            int buf_len,
            CompletionOnceCallback callback) override;
  int SetReceiveBufferSize(int size) override;
  int SetSendBufferSize(int size) override;

  // Starts one connection attempt to |endpoint| on the open socket.
  virtual int ConnectInternal(const IPEndPoint& endpoint);

 private:
  enum ConnectState {
    CONNECT_STATE_CONNECT,
    CONNECT_STATE_CONNECT_COMPLETE,
    CONNECT_STATE_NONE,
  };

  int DoConnectLoop(int result);
  int DoConnect();
  int DoConnectComplete(int result);
  // Closes this attempt's descriptor.
  void DoDisconnect();

  int OpenSocket(AddressFamily family);

  void DidCompleteConnect(int result);
  void DidCompleteRead(int result);
  void DidCompleteWrite(int result);
  int ReadCommon(IOBuffer* buf,
                 int buf_len,
                 CompletionOnceCallback callback,
                 bool read_if_ready);

  std::unique_ptr<TCPSocketPosix> socket_;
  // Bound to before each attempt when set.
  std::unique_ptr<IPEndPoint> bind_address_;
  const AddressList addresses_;
  // The address being tried or connected; -1 while idle.
  int current_address_index_ = -1;

  CompletionOnceCallback connect_callback_;
  CompletionOnceCallback read_callback_;
  CompletionOnceCallback write_callback_;

  ConnectState next_connect_state_ = CONNECT_STATE_NONE;

  // The socket was connecting or connected when last disconnected.
  bool previously_disconnected_ = false;

  ConnectionAttempts connection_attempts_;
  int64_t total_received_bytes_ = 0;
  CompletionRepeatingCallback before_connect_callback_;
  bool was_ever_used_ = false;
};

}  // namespace imnet

#endif  // NET_SOCKET_TCP_CLIENT_SOCKET_H_
