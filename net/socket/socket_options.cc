/*
 * Sets integer socket options through one helper that turns a setsockopt failure into a network
 * error code.
 */
#include "net/socket/socket_options.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/base/net_errors.h"

namespace imnet {

namespace {

// The errno is mapped at once, before another call can change it; a descriptor that is not open
// gives EBADF, hence ERR_INVALID_HANDLE.
int SetIntOption(SocketDescriptor fd, int level, int name, int value) {
  if (setsockopt(fd, level, name, &value, sizeof(value)) != 0)
    return MapSystemError(errno);
  return OK;
}

}  // namespace

int SetTCPNoDelay(SocketDescriptor fd, bool no_delay) {
  return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, no_delay ? 1 : 0);
}

int SetSocketReceiveBufferSize(SocketDescriptor fd, int size) {
  return SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, size);
}

int SetSocketSendBufferSize(SocketDescriptor fd, int size) {
  return SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, size);
}

}  // namespace imnet
