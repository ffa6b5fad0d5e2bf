#include "core/module/offlinepush/offline_push_manager.h"

#include <utility>

#include "core/common/util/feature_not_available.h"

namespace im {
namespace offlinepush {

OfflinePushManager::OfflinePushManager() = default;

OfflinePushManager::~OfflinePushManager() = default;

void OfflinePushManager::Init() {}

void OfflinePushManager::Uninit() {}

void OfflinePushManager::SetOfflinePushToken(const OfflinePushToken& token,
                                             Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void OfflinePushManager::SetOfflinePushConfig(const OfflinePushConfig& config,
                                              Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void OfflinePushManager::GetOfflinePushConfig(
    Callback<const OfflinePushConfig&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void OfflinePushManager::EnterBackground(const EnterBackgroundParam& param,
                                         Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void OfflinePushManager::EnterForeground(const EnterForegroundParam& param,
                                         Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

}  // namespace offlinepush
}  // namespace im
