#ifndef CORE_MODULE_OFFLINEPUSH_OFFLINE_PUSH_MANAGER_H_
#define CORE_MODULE_OFFLINEPUSH_OFFLINE_PUSH_MANAGER_H_

#include <string>

#include "base/callback.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_config.h"
#include "core/module/offlinepush/codec/offline_push_codec.h"

namespace im {
namespace offlinepush {

// Offline push registration: tells the service how to reach the device
// while the library is not connected. It registers the device's push token,
// sets and reads the push sound configuration, and reports the application
// going to the background (with its unread badge count) and coming back.
// Each operation is one request on the long connection and ends in exactly
// one completion on the logic thread: 0 "OK", the transport's code and
// message, the reply's non-zero code and message, or 6001 "decode response
// failed" for a reply that does not parse.
//
// The engine owns one and calls it on the logic thread with a logged-in
// user (it answers 6014 itself otherwise). Replies are handled without the
// manager, so a completion runs even when the manager has gone. The push
// token is never logged. The operations are virtual so that tests can stand
// in for the module.
class OfflinePushManager : public OfflinePushCodec {
 public:
  template <typename... Results>
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;

  static constexpr char kSetTokenCommand[] = "im_open_status.stat_settoken";
  static constexpr char kSetConfigCommand[] =
      "im_open_status.stat_set_pushsound";
  static constexpr char kGetConfigCommand[] =
      "im_open_status.stat_get_pushsound";
  static constexpr char kEnterBackgroundCommand[] =
      "im_open_status.stat_background";
  static constexpr char kEnterForegroundCommand[] =
      "im_open_status.stat_foreground";

  OfflinePushManager();
  OfflinePushManager(const OfflinePushManager&) = delete;
  OfflinePushManager& operator=(const OfflinePushManager&) = delete;
  ~OfflinePushManager() override;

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

  // Reply handlers, with the transport's result.
  static void HandleSetTokenResponse(Callback<> callback,
                                     int code,
                                     const std::string& message,
                                     const basic::YRCopyOnWriteBuffer& body);
  static void HandleSetConfigResponse(Callback<> callback,
                                      int code,
                                      const std::string& message,
                                      const basic::YRCopyOnWriteBuffer& body);
  static void HandleGetConfigResponse(
      Callback<const OfflinePushConfig&> callback,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);
  static void HandleEnterBackgroundResponse(
      Callback<> callback,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);
  static void HandleEnterForegroundResponse(
      Callback<> callback,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

 private:
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace offlinepush
}  // namespace im

#endif  // CORE_MODULE_OFFLINEPUSH_OFFLINE_PUSH_MANAGER_H_
