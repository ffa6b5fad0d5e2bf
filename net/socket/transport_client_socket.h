#ifndef NET_SOCKET_TRANSPORT_CLIENT_SOCKET_H_
#define NET_SOCKET_TRANSPORT_CLIENT_SOCKET_H_

#include "net/socket/stream_socket.h"

namespace imnet {

class IPEndPoint;

// A stream socket over a transport connection that can be bound and tuned.
class TransportClientSocket : public StreamSocket {
 public:
  ~TransportClientSocket() override = default;

  // Binds to |local_addr| before connecting.
  virtual int Bind(const IPEndPoint& local_addr) = 0;

  // Logged as not implemented and false unless overridden.
  virtual bool SetNoDelay(bool no_delay);
  virtual bool SetKeepAlive(bool enable, int delay_secs);
};

}  // namespace imnet

#endif  // NET_SOCKET_TRANSPORT_CLIENT_SOCKET_H_
