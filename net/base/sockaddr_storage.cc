/*
 * Copies socket addresses while keeping each object's pointer on its own storage, where a
 * memberwise copy would point into the source.
 */
#include "net/base/sockaddr_storage.h"

#include <string.h>

namespace imnet {

// The length starts at full capacity, which getsockname needs as its input.
SockaddrStorage::SockaddrStorage()
    : addr_len(sizeof(addr_storage)),
      addr(reinterpret_cast<struct sockaddr*>(&addr_storage)) {}

SockaddrStorage::SockaddrStorage(const SockaddrStorage& other)
    : addr_len(other.addr_len),
      addr(reinterpret_cast<struct sockaddr*>(&addr_storage)) {
  memcpy(addr, other.addr, addr_len);
}

SockaddrStorage& SockaddrStorage::operator=(const SockaddrStorage& other) {
  if (&other == this)
    return *this;
  addr_len = other.addr_len;
  memcpy(addr, other.addr, addr_len);
  return *this;
}

}  // namespace imnet
