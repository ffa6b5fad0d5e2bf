#ifndef NET_SOCKET_SOCKET_H_
#define NET_SOCKET_SOCKET_H_

#include "net/base/completion_once_callback.h"

namespace imnet {

class IOBuffer;

// A byte stream's reads and writes. Results follow the socket layer's rule:
// a byte count or error code ends the operation and its callback is not run;
// ERR_IO_PENDING means the callback runs exactly once later, on the same
// thread. A pending operation keeps its own reference to the buffer.
class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  virtual ~Socket() = default;

  // Bytes read (> 0), 0 at the end of the stream, an error, or
  // ERR_IO_PENDING.
  virtual int Read(IOBuffer* buf,
                   int buf_len,
                   CompletionOnceCallback callback) = 0;

  // Like Read, but a pending call keeps no buffer: |callback| gets OK when
  // data can be read and the caller reads again. Sockets that cannot do this
  // answer ERR_READ_IF_READY_NOT_IMPLEMENTED.
  virtual int ReadIfReady(IOBuffer* buf,
                          int buf_len,
                          CompletionOnceCallback callback);
  // Drops a pending ReadIfReady without running its callback.
  virtual int CancelReadIfReady();

  // Bytes written (> 0, possibly fewer than |buf_len|), an error, or
  // ERR_IO_PENDING.
  virtual int Write(IOBuffer* buf,
                    int buf_len,
                    CompletionOnceCallback callback) = 0;

  virtual int SetReceiveBufferSize(int size) = 0;
  virtual int SetSendBufferSize(int size) = 0;
};

}  // namespace imnet

#endif  // NET_SOCKET_SOCKET_H_
