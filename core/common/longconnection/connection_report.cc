/*
 * Forwards the long connection's events to the DataReport singleton, choosing the event or quality
 * type for each and keeping no state of its own.
 */
#include "core/common/longconnection/connection_report.h"

#include "core/common/datareport/data_report.h"
#include "core/common/datareport/report_data.h"

namespace im {
namespace common {
namespace connection_report {

void OnlineLog(const std::string& text) {
  DataReport::GetInstance()->ReportOnlineLog(text);
}

void ConnectResult(int code,
                   const std::string& message,
                   const std::string& reason_text,
                   const std::string& first_push_address) {
  // The connect event is sent for success and failure alike; the statistics event follows only
  // with an address, which takes the place of the reason text. A negative code wraps in the cast:
  // -1 is reported as 4294967295.
  DataReport* report = DataReport::GetInstance();
  report->ReportIMEvent(EventType::kConnect, static_cast<uint32_t>(code),
                        message, reason_text, 0);
  if (!first_push_address.empty()) {
    report->ReportIMEvent(EventType::kConnectStatistics,
                          static_cast<uint32_t>(code), message,
                          first_push_address, 0);
  }
}

void PacketQuality(uint32_t code, uint32_t value) {
  DataReport::GetInstance()->ReportQuality(QualityType::kLongConnectionRequest,
                                           code, value);
}

}  // namespace connection_report
}  // namespace common
}  // namespace im
