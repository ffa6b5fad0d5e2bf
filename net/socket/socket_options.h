#ifndef NET_SOCKET_SOCKET_OPTIONS_H_
#define NET_SOCKET_SOCKET_OPTIONS_H_

#include "net/socket/socket_descriptor.h"

namespace imnet {

// Each answers OK or the mapped errno of setsockopt.

// TCP_NODELAY on (1) or off (0).
int SetTCPNoDelay(SocketDescriptor fd, bool no_delay);
// SO_RCVBUF.
int SetSocketReceiveBufferSize(SocketDescriptor fd, int size);
// SO_SNDBUF.
int SetSocketSendBufferSize(SocketDescriptor fd, int size);

}  // namespace imnet

#endif  // NET_SOCKET_SOCKET_OPTIONS_H_
