#ifndef NET_SOCKET_SOCKET_TAG_H_
#define NET_SOCKET_SOCKET_TAG_H_

namespace imnet {

// A traffic tag for a socket. This platform has none to apply, so every tag
// equals every other and code that applies a tag only when it changes never
// does.
class SocketTag {
 public:
  bool operator==(const SocketTag& other) const { return true; }
  bool operator!=(const SocketTag& other) const { return false; }
};

}  // namespace imnet

#endif  // NET_SOCKET_SOCKET_TAG_H_
