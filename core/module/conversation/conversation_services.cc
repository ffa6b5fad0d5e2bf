/*
 * Supplies the conversation module's outside needs and keeps no state here: id conversions go to
 * free functions in im, settings to the single UserConfig instance, and time to the basic time
 * helper.
 */
#include "core/module/conversation/conversation_services.h"

#include <memory>
#include <utility>

#include "core/basic/time_helper.h"

namespace im {
namespace conversation {

ConversationServices::ConversationServices() = default;
ConversationServices::~ConversationServices() = default;

void ConversationServices::ConvertMessageTinyIDToUserID(
    MessageList messages,
    ConvertMessageCallback callback) {
  // The im:: qualifier reaches the free function of the same name. Without it, lookup would find
  // this member first and the call would recurse without end.
  im::ConvertMessageTinyIDToUserID(std::move(messages), std::move(callback));
}

void ConversationServices::ConvertConversationTinyIDToUserID(
    ConversationList conversations,
    ConvertConversationCallback callback) {
  im::ConvertConversationTinyIDToUserID(std::move(conversations),
                                        std::move(callback));
}

uint64_t ConversationServices::GetSyncTime() {
  return basic::time::GetSyncTime();
}

const imbase::TickClock* ConversationServices::GetTickClock() {
  // There is no clock object to lend here, so callers must accept null.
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

}  // namespace conversation
}  // namespace im
