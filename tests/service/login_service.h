#ifndef TESTS_SERVICE_LOGIN_SERVICE_H_
#define TESTS_SERVICE_LOGIN_SERVICE_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/stand_in_service.h"
#include "tests/service/user_signature.h"

namespace jov_stand_in {

inline constexpr char kTicketExchangeCommand[] = "sorvane64.trans_emp";
inline constexpr char kRegisterCommand[] = "im_open_status.stat_reg";
inline constexpr char kHeartbeatCommand[] = "im_open_status.stat_hello";
inline constexpr char kForceOfflineCommand[] =
    "im_open_status.stat_forceoffline";

// The login side of the stand-in service. Made over a StandInService, it
// registers the handlers of four commands:
//
// "sorvane64.trans_emp": opens the login package with the service's key
//   pair (the client's compressed public key, ECDH on secp192k1, MD5 of the
//   shared x coordinate), checks the user signature of the request frame
//   (see UserSignature) and answers, sealed under the same shared key, with
//   a ticket: the user's tiny id from the user directory and fresh a2, d2
//   and d2 key. The ticket's session is added to the service, so that the
//   client's type 1 frames decrypt. A package in back-signature key mode
//   (whose plain part is sealed under a key sent in the clear) is refused.
//   Refusals of the login go in the reply frame's head (result and text):
//     kUserSigExpiredCode "user sig expired": a signature past its expiry;
//     kUserSigInvalidCode "user sig invalid": any other signature that does
//       not check out (not of the format, another secret, application id
//       or user id).
//   With back signatures demanded, a package that carries none of those
//   handed out is answered with status 0xB4 and a new back signature.
// "im_open_status.stat_reg", "im_open_status.stat_hello" and the
//   acknowledgement "im_open_status.stat_forceoffline": each must come in a
//   type 1 frame under a ticket this service issued, with its a2 and
//   application id in the inner head; anything else is answered with the
//   transport code kTicketRefusedCode. An online registration makes its
//   connection the user's: a registration under another ticket of the same
//   user pushes "im_open_status.stat_forceoffline" {1: sequence} to the
//   connection registered before (none when it is the same connection) and
//   revokes the old ticket; a revoked ticket is answered 1002 (kicked off)
//   by online registrations and heartbeats, while its acknowledgement and
//   offline registration are still served. Registration and heartbeat
//   replies carry the heartbeat interval and the client address 127.0.0.1
//   (the service listens on loopback only) with port 0 (the port is not
//   known to handlers).
//
// Malformed packages and bodies are answered with the transport code
// kBadRequestCode. State lives as long as any handler does, so the object
// may go before the service; set-up, scripting and observation are
// thread-safe.
class LoginService {
 public:
  // Result codes in reply heads.
  static constexpr int32_t kUserSigExpiredCode = -10001;
  static constexpr int32_t kUserSigInvalidCode = -10002;
  static constexpr int32_t kKickedOffCode = 1002;
  // Transport codes (the response head).
  static constexpr int32_t kBadRequestCode = 20001;
  static constexpr int32_t kTicketRefusedCode = 20002;

  static constexpr uint32_t kDefaultHeartbeatSeconds = 60;
  // Tiny ids are handed out from here upwards, in order of first sight.
  static constexpr uint64_t kFirstTinyId = 144115188075855873ull;

  struct Options {
    Options();
    Options(const Options& other);
    ~Options();

    // The secret of the user signatures.
    std::string secret = UserSignature::DefaultSecret();
    // Seconds since 1970: signature expiry and the server time of
    // registrations. The system clock by default.
    std::function<uint64_t()> now;
    uint32_t heartbeat_seconds = kDefaultHeartbeatSeconds;
    bool demand_back_signature = false;
  };

  // Who made a request under a ticket.
  struct TicketHolder {
    std::string user_id;
    uint64_t tiny_id = 0;
    uint32_t app_id = 0;
    // Replaced by a later login of the same user, or kicked out.
    bool revoked = false;
  };

  // One acknowledgement of a forced-offline push.
  struct Ack {
    uint64_t connection_id = 0;
    uint32_t sequence = 0;
    uint32_t value = 0;
  };

  explicit LoginService(StandInService* service, Options options = Options());
  ~LoginService();
  LoginService(const LoginService&) = delete;
  LoginService& operator=(const LoginService&) = delete;

  // A signature for |user_id| valid for |valid_seconds| from now.
  std::string Sign(uint32_t app_id,
                   const std::string& user_id,
                   uint64_t valid_seconds) const;
  const UserSignature& signatures() const;

  // ---- User directory ----
  // The user's tiny id, handed out on first sight.
  uint64_t TinyIdOf(const std::string& user_id);
  // Empty for a tiny id never handed out.
  std::string UserIdOf(uint64_t tiny_id) const;
  // 0 for a user never seen, without handing one out.
  uint64_t KnownTinyIdOf(const std::string& user_id) const;

  // ---- Tickets, for the handlers of other commands ----
  // The holder of the ticket |request| came under: a type 1 frame naming a
  // ticket this service issued, with that ticket's a2 and application id in
  // its inner head. Nothing otherwise.
  std::optional<TicketHolder> HolderOf(const Request& request) const;

  // ---- Scripting ----
  void SetHeartbeatSeconds(uint32_t seconds);
  void SetDemandBackSignature(bool demand);
  // The next |count| requests of |command| (one of the four) are answered
  // with |code| and |text| in their reply head (the transport head for the
  // acknowledgement), and do nothing else.
  void FailNext(const std::string& command,
                int32_t code,
                const std::string& text,
                int count = 1);
  // Forces |user_id| offline as a login elsewhere would: the push to its
  // registered connection and the ticket revoked.
  void KickOut(const std::string& user_id);

  // ---- Observation ----
  // The connection of the user's online registration; 0 when offline.
  uint64_t OnlineConnectionOf(const std::string& user_id) const;
  std::vector<Ack> acks() const;
  int heartbeats(const std::string& user_id) const;
  int issued_tickets() const;
  // Packages refused for sealing the plain part under a key sent in clear.
  int clear_key_packages() const;
  // Waits until |condition| holds; it is checked at once and after every
  // change of the service's state. False on the time-out.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

  // The body of the forced-offline push of |sequence|.
  static std::string ForceOfflineBody(uint32_t sequence);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

// The program's "sign" command: "sign <user> [--app-id N]
// [--expire-seconds S] [--secret TEXT]" prints one signature line. Returns
// the exit status; |args| starts after "sign".
int RunSignCommand(const std::vector<std::string>& args);

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_LOGIN_SERVICE_H_
