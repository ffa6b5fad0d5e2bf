#ifndef CORE_MODULE_LOGIN_IM_LOGIN_H_
#define CORE_MODULE_LOGIN_IM_LOGIN_H_

#include <string>

#include "base/callback.h"
#include "core/include/im_def.h"

namespace im {
namespace login {

// The login module: logs a user in and out and keeps the user online. The
// engine owns one, is its single observer and calls it on the logic thread,
// except GetLoginStatus, which any thread may call.
//
// The login protocol is not part of the library yet: Login, AutoLogin and
// Logout answer once, on the logic thread, with 7013 "feature not
// available", nobody is ever logged in, and the observer is never called.
// The operations are virtual so that tests can stand in for the module.
class IMLogin {
 public:
  using Callback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;

  // The engine. Calls happen on the logic thread.
  class Observer {
   public:
    virtual ~Observer() = default;

    // The user was forced offline and the resulting logout has completed.
    virtual void OnKickout() = 0;
    // A login finished (after its caller heard of it); 0 is success.
    virtual void OnLoginCompleted(int code, const std::string& message) = 0;
    // A logout finished (before its caller hears of it), or the previous
    // user was registered offline because another user logs in.
    virtual void OnLogoutCompleted() = 0;
    // The user was registered online again after a reconnect.
    virtual void OnRegisterOnlineAfterReconnect() = 0;
  };

  IMLogin();
  IMLogin(const IMLogin&) = delete;
  IMLogin& operator=(const IMLogin&) = delete;
  virtual ~IMLogin();

  virtual void Init();
  virtual void Uninit();
  // |observer| is not owned; null detaches it.
  virtual void SetObserver(Observer* observer);

  virtual void Login(const std::string& user_id,
                     const std::string& user_sig,
                     Callback callback);
  // Logs in with the stored ticket of |user_id| (empty: the last user).
  virtual void AutoLogin(const std::string& user_id, Callback callback);
  virtual void Logout(Callback callback);

  // Any thread.
  virtual LoginStatus GetLoginStatus() const;
  // Empty while nobody is logged in.
  virtual std::string GetLoginUserID() const;

 protected:
  Observer* observer() const { return observer_; }

 private:
  Observer* observer_ = nullptr;
};

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_IM_LOGIN_H_
