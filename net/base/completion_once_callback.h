#ifndef NET_BASE_COMPLETION_ONCE_CALLBACK_H_
#define NET_BASE_COMPLETION_ONCE_CALLBACK_H_

#include "base/callback.h"

namespace imnet {

// The completion of a socket operation that returned ERR_IO_PENDING: runs
// once, on the socket's thread, with a network error code or a byte count.
using CompletionOnceCallback = imbase::OnceCallback<void(int)>;

// The callback a stream socket runs before each connection attempt.
using CompletionRepeatingCallback = imbase::RepeatingCallback<int()>;

}  // namespace imnet

#endif  // NET_BASE_COMPLETION_ONCE_CALLBACK_H_
