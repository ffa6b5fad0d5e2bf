/*
 * Opens sockets with close-on-exec set atomically, leaving no gap before a fork.
 */
#include "net/socket/socket_descriptor.h"

#include <sys/socket.h>

namespace imnet {

SocketDescriptor CreatePlatformSocket(int family, int type, int protocol) {
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace imnet
