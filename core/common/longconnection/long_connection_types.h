#ifndef CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_TYPES_H_
#define CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_TYPES_H_

#include <stdint.h>

namespace im {
namespace common {

// Why the long connection connects; the log texts come from
// util::ConvertConnectReason.
enum class ConnectReason : int32_t {
  kFirstConnect = 0,
  kSystemNetworkChange = 1,
  kPacketSendTimeout = 2,
  kServerOverload = 3,
  kSocketCloseByPeer = 4,
};

// Where a list of server addresses came from; the log texts come from
// util::ConvertIPSource.
enum class IPSource : int32_t {
  kHttpDns = 0,
  kAnycast = 1,
  kLocalDns = 2,
  kServerPush = 3,
  kHardCode = 4,
  kTest = 5,
  kPrivateCloud = 6,
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_TYPES_H_
