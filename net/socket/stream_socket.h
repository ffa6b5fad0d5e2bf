#ifndef NET_SOCKET_STREAM_SOCKET_H_
#define NET_SOCKET_STREAM_SOCKET_H_

#include <stddef.h>
#include <stdint.h>

#include "net/base/completion_once_callback.h"
#include "net/socket/connection_attempts.h"
#include "net/socket/socket.h"

namespace imnet {

class IPEndPoint;
class SocketTag;

// A connected byte stream: connect, disconnect and what can be asked of the
// connection. Disconnect() and destruction drop every pending callback
// without running it.
class StreamSocket : public Socket {
 public:
  struct SocketMemoryStats {
    // Bytes held for the connection.
    size_t total_size = 0;
    // Bytes of read and write buffers among them.
    size_t buffer_size = 0;
  };

  ~StreamSocket() override = default;

  // Sets a callback run before each connection attempt; must be overridden
  // by a socket that is asked to.
  virtual void SetBeforeConnectCallback(
      const CompletionRepeatingCallback& before_connect_callback);

  // OK, an error, or ERR_IO_PENDING with the result through |callback|.
  virtual int Connect(CompletionOnceCallback callback) = 0;

  // Some streams finish a handshake after Connect; OK by default.
  virtual int ConfirmHandshake(CompletionOnceCallback callback);

  virtual void Disconnect() = 0;
  virtual bool IsConnected() const = 0;
  virtual bool IsConnectedAndIdle() const = 0;
  virtual int GetPeerAddress(IPEndPoint* address) const = 0;
  virtual int GetLocalAddress(IPEndPoint* address) const = 0;

  // Whether a read or write moved at least one byte since the connection
  // began.
  virtual bool WasEverUsed() const = 0;
  virtual bool WasAlpnNegotiated() const = 0;

  // The failed attempts of the last connect.
  virtual void GetConnectionAttempts(ConnectionAttempts* out) const = 0;
  virtual void ClearConnectionAttempts() = 0;
  // Puts |attempts| in front of the recorded ones.
  virtual void AddConnectionAttempts(const ConnectionAttempts& attempts) = 0;

  // Bytes received since the connection began.
  virtual int64_t GetTotalReceivedBytes() const = 0;

  // Nothing by default.
  virtual void DumpMemoryStats(SocketMemoryStats* stats) const;

  virtual void ApplySocketTag(const SocketTag& tag) = 0;
};

}  // namespace imnet

#endif  // NET_SOCKET_STREAM_SOCKET_H_
