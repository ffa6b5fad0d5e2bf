/*
 * Forwards each call to a process-wide singleton or function. Nothing is kept here, so every
 * getter asks its source again, and a caller that needs one steady value across several steps must
 * hold its own copy.
 */
#include "core/module/group/group_services.h"

#include "core/common/datareport/data_report.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/userconfig/user_config.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace group {

GroupServices::GroupServices() = default;

GroupServices::~GroupServices() = default;

UserInfo GroupServices::GetSelfUserInfo() {
  // The qualified name reaches the free function; the bare name would find this method and recurse
  // without end.
  return ::im::GetSelfUserInfo();
}

void GroupServices::ReportIMEvent(common::EventType type,
                                  int code,
                                  const std::string& message,
                                  const std::string& more_message) {
  // A negative code wraps in the cast: -1 is reported as 4294967295.
  common::DataReport::GetInstance()->ReportIMEvent(
      type, static_cast<uint32_t>(code), message, more_message, 0);
}

uint32_t GroupServices::GetGroupInfoExpiredSeconds() {
  return common::SystemConfig::GetInstance()->GetGroupInfoExpiredSeconds();
}

uint32_t GroupServices::GetAvChatRoomInfoExpiredSeconds() {
  return common::SystemConfig::GetInstance()->GetAvChatRoomInfoExpiredSeconds();
}

uint32_t GroupServices::GetGroupMemberInfoExpiredSeconds() {
  return common::SystemConfig::GetInstance()
      ->GetGroupMemberInfoExpiredSeconds();
}

// Returned by value, so changing the list does not reach the configuration.
std::vector<std::string> GroupServices::GetGroupCustomInfoKeys() {
  return common::UserConfig::GetInstance()->GerGroupCustomInfoKey();
}

std::vector<std::string> GroupServices::GetGroupMemberCustomInfoKeys() {
  return common::UserConfig::GetInstance()->GetGroupMemberCustomInfoKey();
}

uint32_t GroupServices::GetSdkAppID() {
  return common::SystemConfig::GetInstance()->GetSdkAppID();
}

}  // namespace group
}  // namespace im
