#ifndef CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_OBSERVER_H_
#define CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_OBSERVER_H_

#include <string>

#include "base/observer_list_types.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace common {

// The events of the long connection, told on the logic thread in the order
// the observers were added. Every operation does nothing by default.
class ILongConnectionObserver : public imbase::CheckedObserver {
 public:
  // A connect or reconnect has started.
  virtual void OnConnecting() {}
  // A channel is connected and now carries the traffic.
  virtual void OnConnected() {}
  // A connect cycle was given up.
  virtual void OnConnectFailed(int code, const std::string& message) {}
  // The connection was closed by Close() (a dropped channel is followed by
  // OnConnecting of its reconnect instead).
  virtual void OnDisconnected() {}
  // A response head carried -10001, -10003 or -10004.
  virtual void OnUserSigExpired() {}
  // A server push other than the address-list and freeze pushes.
  virtual void OnRecvS2CPacket(const std::string& command,
                               const basic::YRCopyOnWriteBuffer& body) {}

 protected:
  ~ILongConnectionObserver() override = default;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_OBSERVER_H_
