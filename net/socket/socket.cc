/*
 * Answers the optional ready-read calls with a fixed error for sockets that do not override them;
 * the callback is not run.
 */
#include "net/socket/socket.h"

#include "net/base/net_errors.h"

namespace imnet {

int Socket::ReadIfReady(IOBuffer* buf,
                        int buf_len,
                        CompletionOnceCallback callback) {
  return ERR_READ_IF_READY_NOT_IMPLEMENTED;
}

int Socket::CancelReadIfReady() {
  return ERR_READ_IF_READY_NOT_IMPLEMENTED;
}

}  // namespace imnet
