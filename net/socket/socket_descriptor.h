#ifndef NET_SOCKET_SOCKET_DESCRIPTOR_H_
#define NET_SOCKET_SOCKET_DESCRIPTOR_H_

namespace imnet {

using SocketDescriptor = int;
constexpr SocketDescriptor kInvalidSocket = -1;

// socket(family, type, protocol), closed on exec so that a process this one
// starts never holds a copy of a connection. -1 with errno on failure.
//
// The platform has no per-socket switch against SIGPIPE: every write on a
// socket of this layer passes MSG_NOSIGNAL instead, so a write to a closed
// peer fails with EPIPE and the process-wide signal disposition is left
// alone.
SocketDescriptor CreatePlatformSocket(int family, int type, int protocol);

}  // namespace imnet

#endif  // NET_SOCKET_SOCKET_DESCRIPTOR_H_
