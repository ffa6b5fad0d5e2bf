/*
 * Forwards each service call to a process-wide singleton or a free function and keeps no state of
 * its own, so separate objects of the class reach the same connection, id convertor and database.
 * Arguments taken by value are moved onward. Requests, id conversions and database work hand their
 * results to the callback, while status, identity and clock queries return theirs directly.
 */
#include "core/module/utility/module_services.h"

#include <memory>
#include <utility>

#include "core/basic/time_helper.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/module/utility/module_util.h"

namespace im {

ModuleServices::ModuleServices() = default;

ModuleServices::~ModuleServices() = default;

void ModuleServices::Send(const std::string& command,
                          basic::YRCopyOnWriteBuffer body,
                          common::SendPacketCallback completion) {
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  packet->SetData(std::move(body));
  // The packet must be filled before this call: the move gives up ownership and leaves the local
  // pointer null.
  common::LongConnection::GetInstance()->Send(std::move(packet),
                                              std::move(completion));
}

bool ModuleServices::IsLongConnectionAvailable() {
  // The leading :: is needed: the member hides the free function of the same name, so an
  // unqualified call would recurse without end.
  return ::im::IsLongConnectionAvailable();
}

void ModuleServices::GetTinyIDByUserID(
    std::set<std::string> user_ids,
    IDConvertor::GetTinyIDCallback callback) {
  IDConvertor::GetInstance()->GetTinyIDByUserID(std::move(user_ids),
                                                std::move(callback));
}

void ModuleServices::GetUserIDByTinyID(
    std::set<uint64_t> tiny_ids,
    IDConvertor::GetUserIDCallback callback) {
  IDConvertor::GetInstance()->GetUserIDByTinyID(std::move(tiny_ids),
                                                std::move(callback));
}

void ModuleServices::GetUserIDByTinyIDReportingUnknown(
    std::set<uint64_t> tiny_ids,
    IDConvertor::GetUserIDReportingUnknownCallback callback) {
  // This callback takes two arguments, the map of names found and the set of unknown ids, so a
  // caller can tell an unknown user from a failed lookup.
  IDConvertor::GetInstance()->GetUserIDByTinyIDReportingUnknown(
      std::move(tiny_ids), std::move(callback));
}

bool ModuleServices::IsIDServiceUnavailable() {
  return IDConvertor::GetInstance()->IsServiceUnavailable();
}

LoginStatus ModuleServices::GetLoginStatus() {
  return ::im::GetLoginStatus();
}

std::string ModuleServices::GetSelfUserID() {
  // Empty when there is no login ticket, as after a logout.
  return ::im::GetSelfUserID();
}

uint64_t ModuleServices::GetSelfTinyID() {
  // Gives 0 without a login ticket, so check for 0 before comparing it with a sender's id.
  return ::im::GetSelfTinyID();
}

uint64_t ModuleServices::GetSyncTimeInMS() {
  return basic::time::GetSyncTimeInMS();
}

void ModuleServices::Execute(const std::string& sql,
                             imbase::Value bound,
                             common::DataBase::ResultCallback callback) {
  common::DataBase::GetInstance()->AdvanceExecute(sql, std::move(bound),
                                                  std::move(callback), false);
}

void ModuleServices::Select(const std::string& sql,
                            imbase::Value bound,
                            common::DataBase::QueryCallback callback) {
  common::DataBase::GetInstance()->AdvanceSelect(sql, std::move(bound),
                                                 std::move(callback), false);
}

void ModuleServices::SelectRows(const std::string& sql,
                                imbase::Value bound,
                                common::DataBase::RowsCallback callback) {
  common::DataBase::GetInstance()->AdvanceSelectRows(
      sql, std::move(bound), std::move(callback), false);
}

}  // namespace im
