/*
 * Forwards the login module's service calls to the long connection, the database and the usage
 * reports. The adapter keeps only an optional connection pointer; callbacks are moved straight on
 * to the service, so results do not pass back through it. The database and the reports are looked
 * up as process-wide instances on each call, and so is the connection unless one was given.
 */
#include "core/module/login/login_services.h"

#include <utility>

#include "core/common/database/database.h"
#include "core/common/datareport/data_report.h"
#include "core/common/longconnection/long_connection.h"

namespace im {
namespace login {

namespace {

class DefaultLoginServices : public LoginServices {
 public:
  explicit DefaultLoginServices(common::LongConnection* connection)
      : connection_(connection) {}
  ~DefaultLoginServices() override = default;

  void Send(std::unique_ptr<common::Packet> packet,
            common::SendPacketCallback completion) override {
    connection()->Send(std::move(packet), std::move(completion));
  }
  void NotifyTicketChange() override { connection()->NotifyTicketChange(); }

  void InitDataBase(const std::string& path,
                    uint32_t sdk_app_id,
                    const std::string& user_id,
                    ResultCallback callback) override {
    common::DataBase::GetInstance()->Init(path, sdk_app_id, user_id,
                                          std::move(callback));
  }
  void UninitDataBase(ResultCallback callback) override {
    common::DataBase::GetInstance()->Uninit(std::move(callback));
  }

  void ReportIMEvent(common::EventType type,
                     int code,
                     const std::string& message,
                     uint64_t cost_ms) override {
    // The cast wraps a negative code modulo 2^32, so -1 is reported as 4294967295.
    common::DataReport::GetInstance()->ReportIMEvent(
        type, static_cast<uint32_t>(code), message, std::string(), cost_ms);
  }
  void ReportOnlineLog(const std::string& line) override {
    common::DataReport::GetInstance()->ReportOnlineLog(line);
  }

 private:
  // Made on first use, so that making the module starts nothing.
  common::LongConnection* connection() {
    return connection_ ? connection_ : common::LongConnection::GetInstance();
  }

  // Not owned: a connection given here must outlive this object, since later calls go through the
  // stored pointer.
  common::LongConnection* const connection_;
};

}  // namespace

std::unique_ptr<LoginServices> CreateDefaultLoginServices(
    common::LongConnection* connection) {
  return std::make_unique<DefaultLoginServices>(connection);
}

}  // namespace login
}  // namespace im
