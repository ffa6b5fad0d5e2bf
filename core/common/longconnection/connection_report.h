#ifndef CORE_COMMON_LONGCONNECTION_CONNECTION_REPORT_H_
#define CORE_COMMON_LONGCONNECTION_CONNECTION_REPORT_H_

#include <stdint.h>

#include <string>

namespace im {
namespace common {

// What the long connection reports to the usage and quality reports
// (DataReport), in one place. Logic thread only, like the report service.
namespace connection_report {

// A diagnostic line (an event of type 0 with code 0).
void OnlineLog(const std::string& text);
// The outcome of a connect cycle: event 3 with the reason text, and, when
// |first_push_address| is not empty, event 12 with that address.
void ConnectResult(int code,
                   const std::string& message,
                   const std::string& reason_text,
                   const std::string& first_push_address);
// One long-connection packet sample: code 0 with the round-trip time of an
// answered packet, 9520 with 0 for a time-out.
void PacketQuality(uint32_t code, uint32_t value);

}  // namespace connection_report
}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_CONNECTION_REPORT_H_
