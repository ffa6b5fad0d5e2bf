#ifndef CORE_MODULE_OFFLINEPUSH_OFFLINE_PUSH_MANAGER_H_
#define CORE_MODULE_OFFLINEPUSH_OFFLINE_PUSH_MANAGER_H_

#include <string>

#include "base/callback.h"
#include "core/include/im_config.h"

namespace im {
namespace offlinepush {

// Offline push registration: the device's push token, the push sound
// configuration, and the reports of the application going to the
// background and coming back. The engine owns one and calls it on the logic
// thread with a logged-in user; every operation answers its callback
// exactly once, on the logic thread.
//
// The module is not part of the library yet: every operation answers 7013
// "feature not available" (with a default configuration for the get). The
// operations are virtual so that tests can stand in for the module.
class OfflinePushManager {
 public:
  template <typename... Results>
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;

  OfflinePushManager();
  OfflinePushManager(const OfflinePushManager&) = delete;
  OfflinePushManager& operator=(const OfflinePushManager&) = delete;
  virtual ~OfflinePushManager();

  // Both do nothing.
  virtual void Init();
  virtual void Uninit();

  virtual void SetOfflinePushToken(const OfflinePushToken& token,
                                   Callback<> callback);
  virtual void SetOfflinePushConfig(const OfflinePushConfig& config,
                                    Callback<> callback);
  virtual void GetOfflinePushConfig(
      Callback<const OfflinePushConfig&> callback);
  virtual void EnterBackground(const EnterBackgroundParam& param,
                               Callback<> callback);
  virtual void EnterForeground(const EnterForegroundParam& param,
                               Callback<> callback);
};

}  // namespace offlinepush
}  // namespace im

#endif  // CORE_MODULE_OFFLINEPUSH_OFFLINE_PUSH_MANAGER_H_
