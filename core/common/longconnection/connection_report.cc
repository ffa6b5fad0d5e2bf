#include "core/common/longconnection/connection_report.h"

namespace im {
namespace common {
namespace connection_report {

// The usage-report service is not part of the build yet; these are where it
// is called once it is.
void OnlineLog(const std::string& text) {}

void ConnectResult(int code,
                   const std::string& message,
                   const std::string& reason_text,
                   const std::string& first_push_address) {}

void PacketQuality(uint32_t code, uint32_t value) {}

}  // namespace connection_report
}  // namespace common
}  // namespace im
