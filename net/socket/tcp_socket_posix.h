#ifndef NET_SOCKET_TCP_SOCKET_POSIX_H_
#define NET_SOCKET_TCP_SOCKET_POSIX_H_

#include <memory>

#include "base/memory/scoped_refptr.h"
#include "net/base/address_family.h"
#include "net/base/completion_once_callback.h"
#include "net/socket/socket_tag.h"

namespace imnet {

class AddressList;
class IOBuffer;
class IPEndPoint;
class SocketPosix;

// A TCP socket in IPEndPoint terms over one SocketPosix: converts endpoints
// to platform addresses and keeps the caller's buffer alive while a read or
// write is pending. Closed until Open(); Close() drops the descriptor and
// every pending callback.
class TCPSocketPosix {
 public:
  TCPSocketPosix();
  TCPSocketPosix(const TCPSocketPosix&) = delete;
  TCPSocketPosix& operator=(const TCPSocketPosix&) = delete;
  virtual ~TCPSocketPosix();

  int Open(AddressFamily family);
  // Open and its descriptor valid.
  bool IsValid() const;

  // ERR_ADDRESS_INVALID when |address| is no platform address.
  int Bind(const IPEndPoint& address);
  int Connect(const IPEndPoint& address, CompletionOnceCallback callback);
  bool IsConnected() const;
  bool IsConnectedAndIdle() const;

  int Read(IOBuffer* buf, int buf_len, CompletionOnceCallback callback);
  int ReadIfReady(IOBuffer* buf, int buf_len, CompletionOnceCallback callback);
  int CancelReadIfReady();
  int Write(IOBuffer* buf, int buf_len, CompletionOnceCallback callback);

  // ERR_SOCKET_NOT_CONNECTED when closed.
  int GetLocalAddress(IPEndPoint* address) const;
  // ERR_SOCKET_NOT_CONNECTED unless connected.
  int GetPeerAddress(IPEndPoint* address) const;

  // No-delay on.
  void SetDefaultOptionsForClient();
  int SetReceiveBufferSize(int size);
  int SetSendBufferSize(int size);
  bool SetNoDelay(bool no_delay);
  // SO_KEEPALIVE, and with it the idle seconds before the first probe.
  bool SetKeepAlive(bool enable, int delay);

  // Bracket one Connect of a client over a list of addresses; the end reads
  // the local address of a successful connection once and logs a failure.
  void StartLoggingMultipleConnectAttempts(const AddressList& addresses);
  void EndLoggingMultipleConnectAttempts(int net_error);

  void Close();

  void ApplySocketTag(const SocketTag& tag);

 private:
  void ReadCompleted(const scoped_refptr<IOBuffer>& buf,
                     CompletionOnceCallback callback,
                     int rv);
  void ReadIfReadyCompleted(CompletionOnceCallback callback, int rv);
  void WriteCompleted(const scoped_refptr<IOBuffer>& buf,
                      CompletionOnceCallback callback,
                      int rv);

  std::unique_ptr<SocketPosix> socket_;
  bool logging_multiple_connect_attempts_ = false;
  SocketTag tag_;
};

}  // namespace imnet

#endif  // NET_SOCKET_TCP_SOCKET_POSIX_H_
