#include "core/module/conversation/conversation_services.h"

#include <memory>
#include <utility>

#include "core/basic/time_helper.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"

namespace im {
namespace conversation {

ConversationServices::ConversationServices() = default;
ConversationServices::~ConversationServices() = default;

void ConversationServices::Send(const std::string& command,
                                basic::YRCopyOnWriteBuffer body,
                                common::SendPacketCallback completion) {
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  packet->SetData(std::move(body));
  common::LongConnection::GetInstance()->Send(std::move(packet),
                                              std::move(completion));
}

void ConversationServices::GetTinyIDByUserID(
    std::set<std::string> user_ids,
    IDConvertor::GetTinyIDCallback callback) {
  IDConvertor::GetInstance()->GetTinyIDByUserID(std::move(user_ids),
                                                std::move(callback));
}

void ConversationServices::ConvertMessageTinyIDToUserID(
    MessageList messages,
    ConvertMessageCallback callback) {
  im::ConvertMessageTinyIDToUserID(std::move(messages), std::move(callback));
}

void ConversationServices::ConvertConversationTinyIDToUserID(
    ConversationList conversations,
    ConvertConversationCallback callback) {
  im::ConvertConversationTinyIDToUserID(std::move(conversations),
                                        std::move(callback));
}

LoginStatus ConversationServices::GetLoginStatus() {
  return im::GetLoginStatus();
}

std::string ConversationServices::GetSelfUserID() {
  return im::GetSelfUserID();
}

uint64_t ConversationServices::GetSelfTinyID() {
  return im::GetSelfTinyID();
}

uint64_t ConversationServices::GetSyncTime() {
  return basic::time::GetSyncTime();
}

uint64_t ConversationServices::GetSyncTimeInMS() {
  return basic::time::GetSyncTimeInMS();
}

const imbase::TickClock* ConversationServices::GetTickClock() {
  return nullptr;
}

void ConversationServices::GetNumberValue(
    const std::string& key,
    common::UserConfig::NumberCallback callback) {
  common::UserConfig::GetInstance()->GetNumberValue(key, std::move(callback));
}

void ConversationServices::SetNumberValue(const std::string& key,
                                          uint64_t value) {
  common::UserConfig::GetInstance()->SetNumberValue(key, value);
}

void ConversationServices::Execute(const std::string& sql,
                                   imbase::Value bound,
                                   common::DataBase::ResultCallback callback) {
  common::DataBase::GetInstance()->AdvanceExecute(sql, std::move(bound),
                                                  std::move(callback), false);
}

void ConversationServices::Select(const std::string& sql,
                                  imbase::Value bound,
                                  common::DataBase::QueryCallback callback) {
  common::DataBase::GetInstance()->AdvanceSelect(sql, std::move(bound),
                                                 std::move(callback), false);
}

}  // namespace conversation
}  // namespace im
