// The engine's operations on conversations, offline push and the
// application's background state.

#include <utility>

#include "core/module/conversation/conversation_manager.h"
#include "core/module/engine/im_engine_impl.h"
#include "core/module/engine/im_engine_impl_internal.h"
#include "core/module/message/message_center.h"
#include "core/module/offlinepush/offline_push_manager.h"

namespace im {

namespace {

using common::util::ConvertBool;
using common::util::FormatString;

constexpr char kInvalidConversationMessage[] = "invalid conversation";

}  // namespace

// ---- Offline push and background ----

void IMEngineImpl::SetOfflinePushToken(const OfflinePushToken& token,
                                       IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetOfflinePushToken, token,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, token.ToString());
  offline_push_manager_->SetOfflinePushToken(
      token, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::SetOfflinePushConfig(const OfflinePushConfig& config,
                                        IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetOfflinePushConfig, config,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, config.ToString());
  offline_push_manager_->SetOfflinePushConfig(
      config, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::GetOfflinePushConfig(
    IMCallback<const OfflinePushConfig&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetOfflinePushConfig,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  offline_push_manager_->GetOfflinePushConfig(
      ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::DoEnterBackground(const EnterBackgroundParam& param,
                                     IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DoEnterBackground, param,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, "app enter background");
  offline_push_manager_->EnterBackground(
      param, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::DoEnterForeground(const EnterForegroundParam& param,
                                     IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DoEnterForeground, param,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, "app enter foreground");
  offline_push_manager_->EnterForeground(
      param, ConvertToBaseOnceCallback(std::move(completion)));
}

// ---- Conversations ----

void IMEngineImpl::GetConversationList(
    const uint64_t& next_seq,
    const uint32_t& count,
    IMCallback<std::vector<std::unique_ptr<Conversation>>,
               const uint64_t&,
               const bool&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetConversationList, next_seq, count,
                                     std::move(completion));
  JOV_LOG(kInfo,
          FormatString("last_sequence:%llu|count:%u",
                       static_cast<unsigned long long>(next_seq), count));
  conversation_manager_->GetConversationList(
      next_seq, count, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::GetConversationInfoList(
    const std::vector<ConversationKey>& keys,
    IMCallback<std::vector<std::unique_ptr<Conversation>>> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetConversationInfoList, keys,
                                     std::move(completion));
  conversation_manager_->GetConversations(
      keys, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::GetConversationInfo(
    const ConversationKey& key,
    IMCallback<bool, std::unique_ptr<Conversation>> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetConversationInfo, key,
                                     std::move(completion));
  conversation_manager_->GetConversation(
      key, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::SetDraftMessage(const ConversationKey& key,
                                   std::unique_ptr<DraftMessage> draft,
                                   IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetDraftMessage, key, std::move(draft),
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, FormatString("conversation_key:%s|%s", key.ToString().c_str(),
                              draft ? draft->ToString().c_str() : "null"));
  conversation_manager_->SetDraftMessage(
      key, std::move(draft), ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::PinConversation(const ConversationKey& key,
                                   bool is_place_head,
                                   IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(PinConversation, key, is_place_head,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, FormatString("conversation_key:%s|is_place_head:%s",
                              key.ToString().c_str(),
                              ConvertBool(is_place_head).c_str()));
  conversation_manager_->PinConversation(
      key, is_place_head, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::DeleteConversation(const ConversationKey& key,
                                      bool clear_cloud_message,
                                      IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(
      DeleteConversation, key, clear_cloud_message, std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, FormatString("conversation_key:%s|clear_cloud_message:%s",
                              key.ToString().c_str(),
                              ConvertBool(clear_cloud_message).c_str()));
  // The conversation module must never be asked to delete a conversation
  // without an id.
  const bool valid_type = key.conversation_type == ConversationType::kC2C ||
                          key.conversation_type == ConversationType::kGroup;
  if (!valid_type || key.conversation_id.empty()) {
    if (completion)
      completion(common::ERR_INVALID_PARAMETERS, kInvalidConversationMessage);
    return;
  }
  auto continuation = imbase::BindOnce(
      &IMEngineImpl::InternalDeleteConversation, imbase::Unretained(this), key,
      clear_cloud_message, std::move(completion));
  if (key.conversation_type == ConversationType::kC2C) {
    message_center_->SetC2CMessageRead(key.conversation_id, 0,
                                       std::move(continuation));
  } else {
    message_center_->SetGroupMessageRead(key.conversation_id, 0,
                                         std::move(continuation));
  }
}

void IMEngineImpl::InternalDeleteConversation(const ConversationKey& key,
                                              bool clear_cloud_message,
                                              IMCallback<> completion,
                                              const int& code,
                                              const std::string& message) {
  // Neither the read mark's answer nor the local clear's reaches the
  // caller, whose answer is the deletion's.
  if (key.conversation_type == ConversationType::kC2C) {
    message_center_->ClearC2CLocalMessage(
        key.conversation_id,
        imbase::BindOnce([](const int&, const std::string&) {}));
  } else {
    message_center_->ClearGroupLocalMessage(
        key.conversation_id,
        imbase::BindOnce([](const int&, const std::string&) {}));
  }
  conversation_manager_->DeleteConversation(
      key, clear_cloud_message,
      ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::GetTotalUnreadMessageCount(
    IMCallback<const uint64_t&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetTotalUnreadMessageCount,
                                     std::move(completion));
  conversation_manager_->GetTotalUnreadMessageCount(
      ConvertToBaseOnceCallback(std::move(completion)));
}

}  // namespace im
