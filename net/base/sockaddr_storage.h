#ifndef NET_BASE_SOCKADDR_STORAGE_H_
#define NET_BASE_SOCKADDR_STORAGE_H_

#include <sys/socket.h>
#include <sys/types.h>

namespace imnet {

// Room for any platform socket address, the length in use and a pointer to
// the room viewed as a generic address. The room is not cleared.
struct SockaddrStorage {
  SockaddrStorage();
  SockaddrStorage(const SockaddrStorage& other);
  SockaddrStorage& operator=(const SockaddrStorage& other);

  struct sockaddr_storage addr_storage;
  socklen_t addr_len;
  struct sockaddr* const addr;
};

}  // namespace imnet

#endif  // NET_BASE_SOCKADDR_STORAGE_H_
