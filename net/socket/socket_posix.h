#ifndef NET_SOCKET_SOCKET_POSIX_H_
#define NET_SOCKET_SOCKET_POSIX_H_

#include <memory>

#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump_io_ios.h"
#include "base/threading/thread_checker.h"
#include "net/base/completion_once_callback.h"
#include "net/socket/socket_descriptor.h"

namespace imnet {

class IOBuffer;
struct SockaddrStorage;

// A non-blocking stream socket on the IO pump of the thread that uses it.
// Connect, read and write are tried at once; when one would block, the
// descriptor is watched and the operation finishes later from the pump's
// readiness event, through its callback.
//
// Every operation returns a network error code (or a byte count): a value
// other than ERR_IO_PENDING ends the operation and its callback is not run;
// ERR_IO_PENDING means the callback runs exactly once later on this thread.
// Close() and the destructor drop every pending callback without running it.
//
// One read (Read or ReadIfReady) and one write may be pending together; a
// connect excludes both. All calls on the thread that first uses the socket,
// which must run an IO pump.
class SocketPosix : public imbase::WatchableIOMessagePumpPosix::FdWatcher {
 public:
  SocketPosix();
  SocketPosix(const SocketPosix&) = delete;
  SocketPosix& operator=(const SocketPosix&) = delete;
  // Closes the socket.
  ~SocketPosix() override;

  // Creates a non-blocking stream socket of |address_family| (AF_INET,
  // AF_INET6 or AF_UNIX).
  int Open(int address_family);

  int Bind(const SockaddrStorage& address);

  // OK, an error, or ERR_IO_PENDING with the result through |callback|. A
  // connect that succeeds at once returns OK and never runs |callback|.
  int Connect(const SockaddrStorage& address, CompletionOnceCallback callback);

  // Bytes read (> 0), 0 at the end of the stream, an error, or
  // ERR_IO_PENDING; then |callback| gets the bytes, 0 or an error, and |buf|
  // is kept until then.
  int Read(IOBuffer* buf, int buf_len, CompletionOnceCallback callback);
  // As Read when the answer is known at once; when pending, |buf| is not
  // kept and |callback| gets OK once data can be read, and the caller reads
  // again.
  int ReadIfReady(IOBuffer* buf, int buf_len, CompletionOnceCallback callback);
  // Stops a pending ReadIfReady without running its callback; OK.
  int CancelReadIfReady();
  // Bytes written (possibly fewer than |buf_len|), an error, or
  // ERR_IO_PENDING; then |callback| gets the bytes written or an error.
  int Write(IOBuffer* buf, int buf_len, CompletionOnceCallback callback);

  // Liveness probes on one peeked byte; both false without a descriptor and
  // while connecting. Connected: the peer has not closed (data may wait).
  bool IsConnected() const;
  // Connected with nothing unread.
  bool IsConnectedAndIdle() const;

  int GetLocalAddress(SockaddrStorage* address) const;
  // The address given to Connect; ERR_SOCKET_NOT_CONNECTED without one.
  int GetPeerAddress(SockaddrStorage* address) const;
  void SetPeerAddress(const SockaddrStorage& address);
  bool HasPeerAddress() const;

  SocketDescriptor socket_fd() const { return socket_fd_; }

  // Stops both watches, closes the descriptor and drops every pending
  // callback and buffer unrun.
  void Close();

 private:
  // imbase::WatchableIOMessagePumpPosix::FdWatcher:
  void OnFileCanReadWithoutBlocking(int fd) override;
  void OnFileCanWriteWithoutBlocking(int fd) override;

  int DoConnect();
  void ConnectCompleted();

  int DoRead(IOBuffer* buf, int buf_len);
  void RetryRead(int rv);
  void ReadCompleted();

  int DoWrite(IOBuffer* buf, int buf_len);
  void WriteCompleted();

  // Persistent watches; false, with errno, when the pump refuses.
  bool WatchForRead();
  bool WatchForWrite();

  SocketDescriptor socket_fd_ = kInvalidSocket;

  imbase::MessagePumpIOSForIO::FdWatchController read_socket_watcher_;
  // The buffer of a pending Read, kept for the retry.
  scoped_refptr<IOBuffer> read_buf_;
  int read_buf_len_ = 0;
  // The caller's callback of a pending Read.
  CompletionOnceCallback read_callback_;
  // The callback of a pending ReadIfReady (a pending Read's retry included).
  CompletionOnceCallback read_if_ready_callback_;

  imbase::MessagePumpIOSForIO::FdWatchController write_socket_watcher_;
  scoped_refptr<IOBuffer> write_buf_;
  int write_buf_len_ = 0;
  // The callback of a pending Write, or of a pending connect.
  CompletionOnceCallback write_callback_;

  // A connect is in progress; |write_callback_| belongs to it.
  bool waiting_connect_ = false;

  std::unique_ptr<SockaddrStorage> peer_address_;

  imbase::ThreadChecker thread_checker_;
};

}  // namespace imnet

#endif  // NET_SOCKET_SOCKET_POSIX_H_
