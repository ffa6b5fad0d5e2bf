#include "core/module/group/group_services.h"

#include <memory>
#include <utility>

#include "core/basic/time_helper.h"
#include "core/common/datareport/data_report.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/userconfig/user_config.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace group {

GroupServices::GroupServices() = default;

GroupServices::~GroupServices() = default;

void GroupServices::Send(const std::string& command,
                         basic::YRCopyOnWriteBuffer body,
                         common::SendPacketCallback completion) {
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  packet->SetData(std::move(body));
  common::LongConnection::GetInstance()->Send(std::move(packet),
                                              std::move(completion));
}

bool GroupServices::IsLongConnectionAvailable() {
  return ::im::IsLongConnectionAvailable();
}

void GroupServices::GetTinyIDByUserID(std::set<std::string> user_ids,
                                      IDConvertor::GetTinyIDCallback callback) {
  IDConvertor::GetInstance()->GetTinyIDByUserID(std::move(user_ids),
                                                std::move(callback));
}

void GroupServices::GetUserIDByTinyID(std::set<uint64_t> tiny_ids,
                                      IDConvertor::GetUserIDCallback callback) {
  IDConvertor::GetInstance()->GetUserIDByTinyID(std::move(tiny_ids),
                                                std::move(callback));
}

LoginStatus GroupServices::GetLoginStatus() {
  return ::im::GetLoginStatus();
}

std::string GroupServices::GetSelfUserID() {
  return ::im::GetSelfUserID();
}

uint64_t GroupServices::GetSelfTinyID() {
  return ::im::GetSelfTinyID();
}

void GroupServices::ReportIMEvent(common::EventType type,
                                  int code,
                                  const std::string& message,
                                  const std::string& more_message) {
  common::DataReport::GetInstance()->ReportIMEvent(
      type, static_cast<uint32_t>(code), message, more_message, 0);
}

uint64_t GroupServices::GetSyncTimeInMS() {
  return basic::time::GetSyncTimeInMS();
}

uint32_t GroupServices::GetGroupInfoExpiredSeconds() {
  return common::SystemConfig::GetInstance()->GetGroupInfoExpiredSeconds();
}

uint32_t GroupServices::GetAvChatRoomInfoExpiredSeconds() {
  return common::SystemConfig::GetInstance()->GetAvChatRoomInfoExpiredSeconds();
}

std::vector<std::string> GroupServices::GetGroupCustomInfoKeys() {
  return common::UserConfig::GetInstance()->GerGroupCustomInfoKey();
}

void GroupServices::Execute(const std::string& sql,
                            imbase::Value bound,
                            common::DataBase::ResultCallback callback) {
  common::DataBase::GetInstance()->AdvanceExecute(sql, std::move(bound),
                                                  std::move(callback), false);
}

void GroupServices::Select(const std::string& sql,
                           imbase::Value bound,
                           common::DataBase::QueryCallback callback) {
  common::DataBase::GetInstance()->AdvanceSelect(sql, std::move(bound),
                                                 std::move(callback), false);
}

}  // namespace group
}  // namespace im
