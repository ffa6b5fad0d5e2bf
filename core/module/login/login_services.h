#ifndef CORE_MODULE_LOGIN_LOGIN_SERVICES_H_
#define CORE_MODULE_LOGIN_LOGIN_SERVICES_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/callback.h"
#include "core/common/datareport/report_data.h"
#include "core/common/longconnection/packet.h"
#include "core/common/longconnection/packet_proccessor.h"

namespace im {
namespace common {
class LongConnection;
}  // namespace common

namespace login {

// The services the login module reaches besides the configuration and the
// status and notification centers: the long connection, the user's
// database and usage reports. The module goes through this interface so
// that tests can answer in its place; the library's implementation forwards
// to the services. Logic thread only.
class LoginServices {
 public:
  using ResultCallback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;

  virtual ~LoginServices() = default;

  // ---- Long connection ----
  // Exactly one completion, on the logic thread.
  virtual void Send(std::unique_ptr<common::Packet> packet,
                    common::SendPacketCallback completion) = 0;
  virtual void NotifyTicketChange() = 0;

  // ---- The user's database ----
  virtual void InitDataBase(const std::string& path,
                            uint32_t sdk_app_id,
                            const std::string& user_id,
                            ResultCallback callback) = 0;
  virtual void UninitDataBase(ResultCallback callback) = 0;

  // ---- Usage reports ----
  virtual void ReportIMEvent(common::EventType type,
                             int code,
                             const std::string& message,
                             uint64_t cost_ms) = 0;
  virtual void ReportOnlineLog(const std::string& line) = 0;
};

// The library's services. |connection| (not owned) is the connection to
// use; null means the process-wide one.
std::unique_ptr<LoginServices> CreateDefaultLoginServices(
    common::LongConnection* connection = nullptr);

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_LOGIN_SERVICES_H_
