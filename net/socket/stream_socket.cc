/*
 * Defaults for a stream with no before-connect hook, no handshake after connecting and no memory
 * figures to report.
 */
#include "net/socket/stream_socket.h"

#include "base/logging.h"
#include "net/base/net_errors.h"

namespace imnet {

void StreamSocket::SetBeforeConnectCallback(
    const CompletionRepeatingCallback& before_connect_callback) {
  NOTREACHED();
}

int StreamSocket::ConfirmHandshake(CompletionOnceCallback callback) {
  return OK;
}

void StreamSocket::DumpMemoryStats(SocketMemoryStats* stats) const {}

}  // namespace imnet
