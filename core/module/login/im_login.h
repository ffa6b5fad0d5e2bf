#ifndef CORE_MODULE_LOGIN_IM_LOGIN_H_
#define CORE_MODULE_LOGIN_IM_LOGIN_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/ticket.h"
#include "core/include/im_def.h"
#include "core/module/login/codec/heartbeat_codec.h"
#include "core/module/login/codec/kickout_codec.h"
#include "core/module/login/codec/online_codec.h"
#include "core/module/login/codec/open_a2d2_codec.h"
#include "core/module/login/codec/open_a2d2_packer.h"
#include "core/module/login/login_request.h"
#include "core/module/login/login_services.h"

namespace im {
namespace login {

// The login module: logs a user in and out and keeps the user online. The
// engine owns one, is its single observer and calls it on the logic thread,
// except GetLoginStatus, which any thread may call.
//
// Every operation becomes a Request; requests run one at a time, and those
// that arrive meanwhile wait in a queue of 10 that is taken from at a paced
// rate (RequestQueue). Every request ends in exactly one completion: its
// result; 6017 for bad arguments (refused before anything changes);
// 6222 when a full queue drops it as the oldest; 6015 when it is an
// identical login queued behind the one that just ran; 7009 when Uninit
// interrupts it.
//
// Login: check the arguments (an automatic login needs a stored ticket),
// register the previous user offline when another user logs in, open the
// user's database (a failure fails the login), exchange the user signature
// for a ticket ("sorvane64.trans_emp", OpenA2D2Packer and OpenA2D2Codec;
// an automatic login uses the stored ticket instead), register online
// ("im_open_status.stat_reg") and start the heartbeat. The observer's
// OnLoginCompleted comes first, then the caller hears, then the observer's
// OnLoginAnswered. A failed login leaves nobody logged in: status 3, no
// current ticket, no heartbeat.
//
// Logout: close the database, register offline, forget the user's ticket
// (it is no longer current nor stored), then the observer's
// OnLogoutCompleted, then the caller.
//
// Online: the heartbeat ("im_open_status.stat_hello") runs every interval
// the server gives (never below 30 s); when the connection is lost it
// stops, and once the connection is back the user is registered online
// again (a kReOnline request); a failed re-registration is tried again
// after 2 s, 4 s, ... up to 60 s while connected, and one answered "kicked
// off" is taken as a forced offline. The forced-offline push
// ("im_open_status.stat_forceoffline") is acknowledged, and a logged-in
// user is logged out: OnLogoutCompleted, then OnKickout.
//
// Status slots written: 2003 login status (on every change), 2002 the code
// and message of the last completed request, 2001 heartbeat interval, 1005
// and 1006 the client address and port the server saw.
//
// The operations are virtual so that tests can stand in for the module.
class IMLogin {
 public:
  using Callback = Request::Callback;

  // Most requests waiting behind the running one.
  static constexpr size_t kQueueCapacity = 10;
  static constexpr uint32_t kDefaultHeartbeatSeconds = 120;
  static constexpr uint32_t kMinHeartbeatSeconds = 30;
  // Pacing of the retries of a failed re-registration.
  static constexpr int64_t kFirstReOnlineRetrySeconds = 2;
  static constexpr int64_t kMaxReOnlineRetrySeconds = 60;

  // The engine. Calls happen on the logic thread.
  class Observer {
   public:
    virtual ~Observer() = default;

    // The user was forced offline and the resulting logout has completed.
    virtual void OnKickout() = 0;
    // A login finished, before its caller hears of it; 0 is success. What
    // the caller may do in the user's name once it hears must work from
    // here on.
    virtual void OnLoginCompleted(int code, const std::string& message) = 0;
    // The caller of the login OnLoginCompleted reported has heard of it
    // (not called when the caller ended the module meanwhile).
    virtual void OnLoginAnswered(int code, const std::string& message) = 0;
    // A logout of the logged-in user (also the one a kick-out starts)
    // begins: the user's work must stop now, before the user's database
    // closes, so that nothing is written to a closed store.
    virtual void OnLogoutStarted() = 0;
    // A logout finished (before its caller hears of it), or the previous
    // user was registered offline because another user logs in.
    virtual void OnLogoutCompleted() = 0;
    // The user was registered online again after a reconnect.
    virtual void OnRegisterOnlineAfterReconnect() = 0;
  };

  // The library's services and clock.
  IMLogin();
  // |clock| (not owned; null for the real one) times the queue's pace and
  // the timers.
  IMLogin(std::unique_ptr<LoginServices> services,
          const imbase::TickClock* clock);
  IMLogin(const IMLogin&) = delete;
  IMLogin& operator=(const IMLogin&) = delete;
  virtual ~IMLogin();

  // Observes connection changes and server pushes and agrees the key of
  // the ticket exchange.
  virtual void Init();
  // Drops the login state locally (nothing is sent): status 3, no ticket,
  // timers stopped; the running and waiting requests are answered 7009.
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

  // ---- For tests ----
  uint32_t heartbeat_interval_for_testing() const {
    return heartbeat_interval_;
  }
  bool IsHeartbeatRunningForTesting() const {
    return heartbeat_timer_.IsRunning();
  }
  imbase::TimeDelta heartbeat_period_for_testing() const {
    return heartbeat_timer_.GetCurrentDelay();
  }
  bool IsReOnlineRetryPendingForTesting() const {
    return reonline_retry_timer_.IsRunning();
  }
  size_t queued_requests_for_testing() const { return queue_.size(); }
  OpenA2D2Packer* packer_for_testing() { return &packer_; }

 protected:
  Observer* observer() const { return observer_; }

 private:
  // ---- Requests ----
  void AppendRequest(std::unique_ptr<Request> request);
  void ExecuteRequest();
  // Ends the current request (which must be |serial|; a late answer for
  // another finds nothing to end) and takes the next one.
  void OnExecutionDone(uint64_t serial, int code, const std::string& message);
  // Logs the failure of a step of the current request |serial| and ends it
  // with that failure.
  void FailExecution(uint64_t serial, int code, const std::string& message);
  void DoNextRequest();
  void DoNextRequestInternal();
  // Answers a request that never ran or is dropped, posted so that the
  // caller never runs inside the module.
  static void AnswerDropped(std::unique_ptr<Request> request,
                            int code,
                            const std::string& message);
  bool IsCurrent(uint64_t serial) const;
  uint64_t NowMs() const;
  void LogRequestBegin(const Request& request);
  void LogRequestEnd(const Request& request,
                     int code,
                     const std::string& message);

  // ---- Login chain ----
  // Resolves an automatic login's ticket; false with the message when the
  // arguments cannot log in.
  bool CheckLoginParam(Request* request, std::string* message) const;
  scoped_refptr<common::Ticket> FindStoredTicket(const Request& request) const;
  void LoginInternal();
  void InitDatabase();
  void OnInitDatabase(uint64_t serial,
                      const int& code,
                      const std::string& message);
  void NormalLoginInternal();
  void AutoLoginInternal();
  void RequestA2D2();
  void HandleA2D2Response(uint64_t serial,
                          int code,
                          const std::string& message,
                          const basic::YRCopyOnWriteBuffer& body);
  void RequestOnline();
  void HandleOnlineResponse(uint64_t serial,
                            int code,
                            const std::string& message,
                            const basic::YRCopyOnWriteBuffer& body);

  // ---- Logout chain ----
  void UninitDatabase();
  void OnUninitDatabase(uint64_t serial,
                        const int& code,
                        const std::string& message);
  void LogoutInternal();
  // |switch_user|: the previous user makes way for another login.
  void RequestOffline(bool switch_user);
  void HandleOfflineResponse(uint64_t serial,
                             bool switch_user,
                             int code,
                             const std::string& message,
                             const basic::YRCopyOnWriteBuffer& body);

  // ---- Ticket and state ----
  void SetStatus(LoginStatus status);
  // No ticket is current any more; the connection drops what it queued
  // under the old one.
  void DropCurrentTicket();

  // ---- Heartbeat, reconnection and forced offline ----
  void StartHeartbeat(uint32_t seconds);
  void StopHeartbeat();
  void RequestHeartbeat();
  void HandleHeartbeatResponse(int code,
                               const std::string& message,
                               const basic::YRCopyOnWriteBuffer& body);
  // Stores a server-given interval (raised to the minimum) in the module
  // and slot 2001, the client address in slots 1005 and 1006; answers the
  // interval.
  uint32_t ApplyHeartbeatInterval(uint32_t interval,
                                  const std::string& client_address,
                                  uint32_t client_port);
  void OnNetworkConnectionChange(bool connected);
  void OnReceiveS2CPacket(const std::string& command,
                          const basic::YRCopyOnWriteBuffer& body);
  void RegisterOnline();
  void OnRegisterOnlineCompleted(const int& code, const std::string& message);
  void StopReOnlineRetry();
  void OnReOnlineRetry();
  void HandleKickoutNotify(uint32_t sequence);
  // Appends the logout of a forced offline.
  void AppendKickoutLogout();
  void OnHandleKickoutCompleted(LoginStatus status_at_push,
                                const int& code,
                                const std::string& message);

  void Send(const std::string& command,
            std::unique_ptr<basic::YRCopyOnWriteBuffer> body,
            common::SendPacketCallback completion);

  Observer* observer_ = nullptr;
  const std::unique_ptr<LoginServices> services_;
  const imbase::TickClock* const clock_;
  OpenA2D2Packer packer_;
  OpenA2D2Codec ticket_codec_;
  OnlineCodec online_codec_;
  HeartbeatCodec heartbeat_codec_;
  KickoutCodec kickout_codec_;
  imbase::RepeatingTimer heartbeat_timer_;
  uint32_t heartbeat_interval_ = kDefaultHeartbeatSeconds;
  RequestQueue queue_;
  std::unique_ptr<Request> current_;
  uint64_t next_serial_ = 1;
  imbase::OneShotTimer delay_timer_;
  imbase::OneShotTimer reonline_retry_timer_;
  int reonline_failures_ = 0;
  // From the last connection change: the connection is up.
  bool connected_ = false;
  // A forced offline's logout is queued or running.
  bool kickout_pending_ = false;
  bool inited_ = false;
  std::atomic<LoginStatus> status_{LoginStatus::kUnLogined};
  // Never null; the module's own copy, never shared with the configuration.
  scoped_refptr<common::Ticket> ticket_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Everything bound to this module; invalidated by Uninit, so that no
  // reply of before reaches the module again.
  imbase::WeakPtrFactory<IMLogin> weak_factory_{this};
};

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_IM_LOGIN_H_
