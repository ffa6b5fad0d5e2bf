/*
 * Plays the login side of the service: it exchanges a user signature for a ticket, then serves
 * registration, heartbeats and forced-offline acknowledgements under that ticket. The exchange
 * derives a shared key, checks the signature, stores the ticket by its d2 and gives the session to
 * StandInService; later requests are matched to the ticket through that session. Registering a
 * user under a second ticket revokes the first and pushes a forced offline to its connection. One
 * mutex guards the directory, tickets, registrations and counters, and changes tests may wait for
 * are signalled under it. RunSignCommand stands apart and prints signatures on the command line.
 */
#include "tests/service/login_service.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "login.pb.h"
#include "tests/service/change_signal.h"
#include "tests/service/stand_in_cipher.h"
#include "tests/service/ticket_package.h"

namespace jov_stand_in {

namespace {

// Compared for equality with the request head in the ticket exchange; any other command number is
// refused as a bad request.
constexpr uint32_t kTicketCommandNumber = 2571;
constexpr uint32_t kTicketVersion = 2;
// Told to every client as its own address, with port 0, whatever the connection really is.
constexpr char kClientAddress[] = "127.0.0.1";
// Signatures printed by the program are valid this long by default.
constexpr uint64_t kDefaultSignSeconds = 7 * 24 * 3600;
// Used when --app-id is absent, and named in the usage text.
constexpr uint32_t kDefaultSignAppId = 1400000001;

// The code travels as an unsigned field, so a negative one wraps: -10002 is sent as 4294957294,
// and a reader gets it back by casting to a signed 32-bit integer.
std::string TicketReplyFrame(int32_t code,
                             const std::string& text,
                             const std::string& body) {
  jov::standin::TicketReplyHead head;
  head.set_result(static_cast<uint32_t>(code));
  head.set_text(text);
  return WriteTicketFrame(head.SerializeAsString(), body);
}

}  // namespace

// Everything the handlers share; kept alive by them and by the handle.
class LoginService::Core : public std::enable_shared_from_this<Core> {
 public:
  // Members are initialised in the order they are declared, so signatures_ copies the secret
  // before options_ takes the rest by move. Swapping the two declarations would read a moved-from
  // secret.
  Core(StandInService* service, Options options)
      : service_(service),
        signatures_(options.secret),
        options_(std::move(options)) {
    // Tests may supply their own clock; without one the real time is used. Filling it in here lets
    // Now() call it without a check.
    if (!options_.now)
      options_.now = &NowSeconds;
  }

  // Must run after construction: shared_from_this() works only once a shared_ptr owns the object,
  // so the constructor cannot do this itself.
  void Install() {
    auto bind = [self = shared_from_this()](
                    void (Core::*method)(const Request&, Responder&)) {
      // Each handler holds its own reference to the core, so requests can still be served after
      // the LoginService handle is gone.
      return [self, method](const Request& request, Responder& responder) {
        ((*self).*method)(request, responder);
      };
    };
    service_->RegisterHandler(kTicketExchangeCommand,
                              bind(&Core::HandleTicketExchange));
    service_->RegisterHandler(kRegisterCommand, bind(&Core::HandleRegister));
    service_->RegisterHandler(kHeartbeatCommand, bind(&Core::HandleHeartbeat));
    service_->RegisterHandler(kForceOfflineCommand,
                              bind(&Core::HandleForceOfflineAck));
  }

  const UserSignature& signatures() const { return signatures_; }
  // Takes no lock, and so may be called with the lock held, because the clock is never replaced
  // after the constructor.
  uint64_t Now() const { return options_.now(); }

  // Adds the user to the directory when it is new, unlike KnownTinyIdOf.
  uint64_t TinyIdOf(const std::string& user_id) {
    std::lock_guard<std::mutex> hold(lock_);
    return TinyIdLocked(user_id);
  }

  std::string UserIdOf(uint64_t tiny_id) const {
    std::lock_guard<std::mutex> hold(lock_);
    // The directory is keyed by user id, so the reverse lookup scans it. An unknown tiny id gives
    // an empty string.
    for (const auto& entry : tiny_ids_) {
      if (entry.second == tiny_id)
        return entry.first;
    }
    return std::string();
  }

  uint64_t KnownTinyIdOf(const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = tiny_ids_.find(user_id);
    return it == tiny_ids_.end() ? 0 : it->second;
  }

  // A revoked ticket is still returned, with its flag set, so the caller decides what a kicked
  // user may do.
  std::optional<TicketHolder> HolderOf(const Request& request) const {
    const std::optional<Ticket> ticket = TicketOf(request);
    if (!ticket)
      return std::nullopt;
    return TicketHolder{ticket->user_id, ticket->tiny_id, ticket->app_id,
                        ticket->revoked};
  }

  void SetHeartbeatSeconds(uint32_t seconds) {
    std::lock_guard<std::mutex> hold(lock_);
    options_.heartbeat_seconds = seconds;
  }

  void SetDemandBackSignature(bool demand) {
    std::lock_guard<std::mutex> hold(lock_);
    options_.demand_back_signature = demand;
  }

  void FailNext(const std::string& command,
                int32_t code,
                const std::string& text,
                int count) {
    // Queued failures are used up one per request, oldest first, behind those already waiting for
    // the command. A count of 0 or less adds none.
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = 0; i < count; ++i)
      failures_[command].push_back({code, text});
  }

  void KickOut(const std::string& user_id) {
    // The posted task holds a weak reference, so a kick still waiting in the queue does not keep
    // the core alive and does nothing once it is gone.
    std::weak_ptr<Core> weak = shared_from_this();
    service_->Post([weak, user_id] {
      if (auto self = weak.lock())
        self->KickOutOnServiceThread(user_id);
    });
  }

  uint64_t OnlineConnectionOf(const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = online_.find(user_id);
    return it == online_.end() ? 0 : it->second.connection_id;
  }

  std::vector<Ack> acks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return acks_;
  }

  int heartbeats(const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = heartbeats_.find(user_id);
    return it == heartbeats_.end() ? 0 : it->second;
  }

  // Tickets are never removed, revoked ones included, so this counts every successful exchange.
  int issued_tickets() const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(tickets_.size());
  }

  int clear_key_packages() const {
    std::lock_guard<std::mutex> hold(lock_);
    return clear_key_packages_;
  }

  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout) {
    return signal_.WaitUntil(lock_, condition, timeout);
  }

 private:
  // A ticket handed out by the exchange.
  struct Ticket {
    std::string user_id;
    uint64_t tiny_id = 0;
    uint32_t app_id = 0;
    std::string a2;
    bool revoked = false;
  };
  // A user has at most one registration. The d2 tells a reconnect under the same ticket from a
  // login under another.
  struct Online {
    uint64_t connection_id = 0;
    // The d2 of the ticket it registered with.
    std::string d2;
  };
  struct Failure {
    int32_t code;
    std::string text;
  };

  // Lock held.
  uint64_t TinyIdLocked(const std::string& user_id) {
    auto it = tiny_ids_.find(user_id);
    if (it != tiny_ids_.end())
      return it->second;
    // Ids are handed out in sequence: the first user gets kFirstTinyId, the third kFirstTinyId +
    // 2. They stay unique because entries are never removed. The size is read before the insertion
    // below, which would raise it by one.
    const uint64_t tiny_id = kFirstTinyId + tiny_ids_.size();
    tiny_ids_[user_id] = tiny_id;
    return tiny_id;
  }

  // Lock held.
  void ChangedLocked() { signal_.ChangedLocked(); }

  // Takes the lock itself, so it must be called without it; the mutex is not recursive.
  bool TakeFailure(const std::string& command, Failure* failure) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = failures_.find(command);
    if (it == failures_.end() || it->second.empty())
      return false;
    *failure = it->second.front();
    it->second.erase(it->second.begin());
    return true;
  }

  // Until the shared key is known and the package opens, refusals go out through ReplyError. From
  // then on they are sealed under that key, with the code inside the ticket frame.
  void HandleTicketExchange(const Request& request, Responder& responder) {
    TicketPackage package;
    std::string why;
    if (!ReadTicketPackage(request.body, &package, &why)) {
      responder.ReplyError(kBadRequestCode, "bad login package: " + why);
      return;
    }
    if (package.key_mode != kKeyExchangeMode) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        // Counted before the refusal is sent, so a test that sees the refusal also finds it in
        // clear_key_packages().
        ++clear_key_packages_;
        ChangedLocked();
      }
      responder.ReplyError(kBadRequestCode,
                           "key mode refused: the plain part must be sealed "
                           "with the exchanged key");
      return;
    }
    std::string shared_key;
    if (!service_->key_pair().DeriveSharedKey(package.client_public_key,
                                              &shared_key)) {
      responder.ReplyError(kBadRequestCode, "bad client public key");
      return;
    }
    std::string plain;
    TicketPlainPart part;
    std::string head_bytes;
    std::string body_bytes;
    jov::standin::TicketRequestHead head;
    jov::standin::TicketRequestBody body;
    if (!OpenBody(package.sealed, shared_key, &plain)) {
      responder.ReplyError(kBadRequestCode,
                           "package does not open under the exchanged key");
      return;
    }
    // The order matters: each step reads what the one before it produced, and the first failure
    // stops the chain.
    if (!ReadTicketPlainPart(plain, &part, &why) ||
        !ReadTicketFrame(part.frame, &head_bytes, &body_bytes) ||
        !head.ParseFromString(head_bytes) ||
        !body.ParseFromString(body_bytes) ||
        head.command() != kTicketCommandNumber ||
        head.version() != kTicketVersion) {
      responder.ReplyError(kBadRequestCode, "bad login request: " + why);
      return;
    }
    auto reply = [&](uint8_t status, const std::string& data) {
      responder.Reply(WriteTicketReply(status, data, shared_key));
    };

    Failure failure;
    // Scripted failures come after the package has been opened, so a malformed login does not use
    // one up, and before the signature check, so they apply to valid logins too.
    if (TakeFailure(kTicketExchangeCommand, &failure)) {
      reply(0, TicketReplyFrame(failure.code, failure.text, std::string()));
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A client without a known back signature is given one and has to repeat the exchange with
      // it. This comes before the user signature is checked, so even a forged one is asked for a
      // back signature first. An issued back signature stays accepted for later exchanges.
      if (options_.demand_back_signature &&
          !back_signatures_.count(part.back_signature)) {
        const std::string back_signature = ToHex(RandomBytes(16));
        back_signatures_.insert(back_signature);
        ChangedLocked();
        reply(kBackSignatureStatus, BackSignatureData(back_signature));
        return;
      }
    }
    switch (signatures_.Check(body.user_sig(), body.sdk_app_id(),
                              body.user_id(), Now())) {
      case UserSignature::Verdict::kExpired:
        reply(0, TicketReplyFrame(kUserSigExpiredCode, "user sig expired",
                                  std::string()));
        return;
      case UserSignature::Verdict::kForged:
        reply(0, TicketReplyFrame(kUserSigInvalidCode, "user sig invalid",
                                  std::string()));
        return;
      case UserSignature::Verdict::kValid:
        break;
    }

    Session session;
    Ticket ticket;
    ticket.user_id = body.user_id();
    ticket.app_id = body.sdk_app_id();
    // The a2 is kept in both the ticket and the session. TicketOf later compares the ticket's copy
    // with the one a request carries.
    ticket.a2 = RandomBytes(32);
    session.a2 = ticket.a2;
    session.d2 = RandomBytes(32);
    session.d2_key = RandomBytes(16);
    {
      // The user enters the directory here at the latest, so a later login of the same user gets
      // the same tiny id under a new d2.
      std::lock_guard<std::mutex> hold(lock_);
      ticket.tiny_id = session.tiny_id = TinyIdLocked(ticket.user_id);
      tickets_[session.d2] = ticket;
      ChangedLocked();
    }
    // The session and the ticket are in place before the reply leaves, since the client may use
    // the new d2 as soon as it has read the answer.
    service_->AddSession(session);
    jov::standin::TicketReplyBody issued;
    issued.set_tiny_id(session.tiny_id);
    issued.set_a2(session.a2);
    issued.set_d2(session.d2);
    issued.set_d2_key(session.d2_key);
    reply(0, TicketReplyFrame(0, "OK", issued.SerializeAsString()));
  }

  // The issued ticket a type 1 request names, with its a2 and application
  // id.
  std::optional<Ticket> TicketOf(const Request& request) const {
    // Other encryption types and requests without a session name no ticket, whatever a2 they
    // carry.
    if (request.encryption_type != 1 || !request.session)
      return std::nullopt;
    std::lock_guard<std::mutex> hold(lock_);
    auto it = tickets_.find(request.session->d2);
    // The d2 alone is not enough: a request whose a2 or application id differs from the issued
    // ticket is treated as having none.
    if (it != tickets_.end() && it->second.a2 == request.a2 &&
        it->second.app_id == request.sdk_app_id) {
      return it->second;
    }
    return std::nullopt;
  }

  // The ticket of a type 1 request, or null after answering the refusal.
  std::optional<Ticket> CheckTicket(const Request& request,
                                    Responder& responder) {
    std::optional<Ticket> ticket = TicketOf(request);
    if (!ticket)
      responder.ReplyError(kTicketRefusedCode, "no valid ticket");
    return ticket;
  }

  using Refuse = std::function<void(int32_t code, const std::string& text)>;

  // The start every request under a ticket shares: the ticket checked, the
  // body parsed and a scripted failure answered through |refuse|. The ticket
  // when the handler goes on.
  template <typename Body>
  std::optional<Ticket> Open(const Request& request,
                             Responder& responder,
                             Body* body,
                             const Refuse& refuse) {
    std::optional<Ticket> ticket = CheckTicket(request, responder);
    if (!ticket)
      return std::nullopt;
    if (!body->ParseFromString(request.body)) {
      responder.ReplyError(kBadRequestCode, "bad body of " + request.command);
      return std::nullopt;
    }
    // Taken last, so a request with a bad ticket or body leaves the scripted failure for the next
    // one.
    Failure failure;
    if (TakeFailure(request.command, &failure)) {
      refuse(failure.code, failure.text);
      return std::nullopt;
    }
    return ticket;
  }

  void HandleRegister(const Request& request, Responder& responder) {
    jov::standin::RegisterRequest registration;
    jov::standin::RegisterReply answer;
    const std::optional<Ticket> ticket =
        Open(request, responder, &registration,
             [&](int32_t code, const std::string& text) {
               ReplyWithHead(&answer, code, text, responder);
             });
    if (!ticket)
      return;
    const std::string& d2 = request.session->d2;
    // Going offline removes the registration only if this ticket made it. After ticket B has
    // replaced ticket A, a late sign-off under A leaves B online. The answer is OK either way, and
    // the ticket itself stays usable.
    if (registration.online() == 0) {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = online_.find(ticket->user_id);
      if (it != online_.end() && it->second.d2 == d2) {
        online_.erase(it);
        ChangedLocked();
      }
    } else {
      // A revoked ticket cannot come back online; the client has to go through the exchange for a
      // new one.
      if (ticket->revoked) {
        ReplyWithHead(&answer, kKickedOffCode, "kicked off by other",
                      responder);
        return;
      }
      if (registration.tiny_id() != ticket->tiny_id) {
        ReplyWithHead(&answer, kTicketRefusedCode,
                      "tiny id does not match the ticket", responder);
        return;
      }
      // Called before the lock below is taken, because Register locks the same mutex.
      Register(ticket->user_id, request.connection_id, d2);
      std::lock_guard<std::mutex> hold(lock_);
      answer.set_server_time(static_cast<uint32_t>(Now()));
      answer.set_heartbeat_interval(options_.heartbeat_seconds);
      answer.set_client_ip(kClientAddress);
      answer.set_client_port(0);
    }
    ReplyWithHead(&answer, 0, "OK", responder);
  }

  // Makes |connection_id| the user's, forcing an earlier registration under
  // another ticket offline.
  void Register(const std::string& user_id,
                uint64_t connection_id,
                const std::string& d2) {
    // 0 stands for no connection to notify.
    uint64_t kicked_connection = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = online_.find(user_id);
      // The same d2 means a reconnect, which moves the registration without revoking anything.
      // With ticket A on connection 5, ticket B registering from connection 8 revokes A and pushes
      // to 5; B registering from 5 revokes A without a push, as that connection now belongs to B.
      if (it != online_.end() && it->second.d2 != d2) {
        tickets_[it->second.d2].revoked = true;
        if (it->second.connection_id != connection_id)
          kicked_connection = it->second.connection_id;
      }
      online_[user_id] = Online{connection_id, d2};
      ChangedLocked();
    }
    // Sent after the block has released the lock, since PushForceOffline takes it again for the
    // sequence.
    if (kicked_connection)
      PushForceOffline(kicked_connection);
  }

  // Unlike a second login, nothing replaces the registration: the user is offline until it
  // registers with a new ticket. A user who is not online is left alone, and the ticket it may
  // hold stays valid.
  void KickOutOnServiceThread(const std::string& user_id) {
    uint64_t connection_id = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = online_.find(user_id);
      if (it == online_.end())
        return;
      tickets_[it->second.d2].revoked = true;
      connection_id = it->second.connection_id;
      online_.erase(it);
      ChangedLocked();
    }
    PushForceOffline(connection_id);
  }

  void PushForceOffline(uint64_t connection_id) {
    // One sequence runs across all users, from 1. The client's acknowledgement carries a sequence
    // too, which acks() shows to tests.
    uint32_t sequence;
    {
      std::lock_guard<std::mutex> hold(lock_);
      sequence = next_kick_sequence_++;
    }
    service_->SendPush(connection_id, kForceOfflineCommand,
                       LoginService::ForceOfflineBody(sequence));
  }

  void HandleHeartbeat(const Request& request, Responder& responder) {
    jov::standin::HeartbeatRequest beat;
    jov::standin::HeartbeatReply answer;
    const std::optional<Ticket> ticket = Open(
        request, responder, &beat, [&](int32_t code, const std::string& text) {
          ReplyWithHead(&answer, code, text, responder);
        });
    if (!ticket)
      return;
    // A revoked ticket learns of the kick from its next heartbeat too, even if the push never
    // reached it.
    if (ticket->revoked) {
      ReplyWithHead(&answer, kKickedOffCode, "kicked off by other", responder);
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Counted per user and for accepted heartbeats only. The registration is not consulted, so a
      // user with a valid ticket who never registered counts as well.
      ++heartbeats_[ticket->user_id];
      ChangedLocked();
      answer.set_heartbeat_interval(options_.heartbeat_seconds);
    }
    answer.set_client_ip(kClientAddress);
    answer.set_client_port(0);
    ReplyWithHead(&answer, 0, "OK", responder);
  }

  void HandleForceOfflineAck(const Request& request, Responder& responder) {
    jov::standin::ForceOfflineAck ack;
    // The revoked flag is deliberately not checked: a client acknowledging its own kick holds a
    // ticket that has already been revoked. This answer has no message with a head, so scripted
    // failures go through ReplyError.
    if (!Open(request, responder, &ack,
              [&](int32_t code, const std::string& text) {
                responder.ReplyError(code, text);
              })) {
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      acks_.push_back(Ack{request.connection_id, ack.sequence(), ack.value()});
      ChangedLocked();
    }
    responder.Reply(std::string());
  }

  // Fits replies that carry the code in their head but the text in the message itself.
  template <typename Reply>
  static void ReplyWithHead(Reply* reply,
                            int32_t code,
                            const std::string& text,
                            Responder& responder) {
    reply->mutable_head()->set_code(static_cast<uint32_t>(code));
    reply->set_text(text);
    responder.Reply(reply->SerializeAsString());
  }

  StandInService* const service_;
  const UserSignature signatures_;

  // Guards the members below it, apart from the clock in options_, which does not change.
  mutable std::mutex lock_;
  ChangeSignal signal_;
  Options options_;
  std::map<std::string, uint64_t> tiny_ids_;
  // By d2.
  std::map<std::string, Ticket> tickets_;
  // By user id.
  std::map<std::string, Online> online_;
  std::map<std::string, std::vector<Failure>> failures_;
  // Grows with each demand and is never emptied.
  std::set<std::string> back_signatures_;
  std::vector<Ack> acks_;
  std::map<std::string, int> heartbeats_;
  int clear_key_packages_ = 0;
  uint32_t next_kick_sequence_ = 1;
};

LoginService::Options::Options() = default;
LoginService::Options::Options(const Options& other) = default;
LoginService::Options::~Options() = default;

LoginService::LoginService(StandInService* service, Options options)
    : core_(std::make_shared<Core>(service, std::move(options))) {
  core_->Install();
}

// Drops the handle's reference only; the registered handlers hold their own.
LoginService::~LoginService() = default;

std::string LoginService::Sign(uint32_t app_id,
                               const std::string& user_id,
                               uint64_t valid_seconds) const {
  // The expiry is counted on the service's clock, the one the exchange checks against, so a test
  // that sets the clock can make a signature expire.
  return core_->signatures().Issue(app_id, user_id,
                                   core_->Now() + valid_seconds);
}

const UserSignature& LoginService::signatures() const {
  return core_->signatures();
}

uint64_t LoginService::TinyIdOf(const std::string& user_id) {
  return core_->TinyIdOf(user_id);
}

std::string LoginService::UserIdOf(uint64_t tiny_id) const {
  return core_->UserIdOf(tiny_id);
}

uint64_t LoginService::KnownTinyIdOf(const std::string& user_id) const {
  return core_->KnownTinyIdOf(user_id);
}

std::optional<LoginService::TicketHolder> LoginService::HolderOf(
    const Request& request) const {
  return core_->HolderOf(request);
}

void LoginService::SetHeartbeatSeconds(uint32_t seconds) {
  core_->SetHeartbeatSeconds(seconds);
}

void LoginService::SetDemandBackSignature(bool demand) {
  core_->SetDemandBackSignature(demand);
}

void LoginService::FailNext(const std::string& command,
                            int32_t code,
                            const std::string& text,
                            int count) {
  core_->FailNext(command, code, text, count);
}

void LoginService::KickOut(const std::string& user_id) {
  core_->KickOut(user_id);
}

uint64_t LoginService::OnlineConnectionOf(const std::string& user_id) const {
  return core_->OnlineConnectionOf(user_id);
}

std::vector<LoginService::Ack> LoginService::acks() const {
  return core_->acks();
}

int LoginService::heartbeats(const std::string& user_id) const {
  return core_->heartbeats(user_id);
}

int LoginService::issued_tickets() const {
  return core_->issued_tickets();
}

int LoginService::clear_key_packages() const {
  return core_->clear_key_packages();
}

bool LoginService::WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

// static
std::string LoginService::ForceOfflineBody(uint32_t sequence) {
  jov::standin::ForceOffline push;
  push.set_sequence(sequence);
  return push.SerializeAsString();
}

int RunSignCommand(const std::vector<std::string>& args) {
  auto usage = [] {
    fprintf(stderr,
            "usage: jov_stand_in sign <user> [--app-id N] "
            "[--expire-seconds S] [--secret TEXT]\n"
            "  --app-id N  the application id the host initialises with "
            "(default %u)\n",
            kDefaultSignAppId);
    // The exit status for wrong usage; success returns 0.
    return 2;
  };
  // A leading dash is refused so that an option given first is not signed as a user name.
  if (args.empty() || args[0].empty() || args[0][0] == '-')
    return usage();
  const std::string user_id = args[0];
  uint32_t app_id = kDefaultSignAppId;
  uint64_t seconds = kDefaultSignSeconds;
  std::string secret = UserSignature::DefaultSecret();
  // Options come in pairs of name and value, hence the step of two; a name without a value ends in
  // the usage text. When an option is repeated, the last one wins.
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size())
      return usage();
    const std::string& value = args[i + 1];
    char* end = nullptr;
    if (args[i] == "--app-id") {
      const unsigned long long number = strtoull(value.c_str(), &end, 10);
      // strtoull takes a minus sign and wraps the number, so the sign is tested by hand. A
      // character left at the end, as in "12x", is refused. A number too big for 64 bits comes
      // back as the largest value and fails the range test.
      if (value.empty() || *end || value[0] == '-' || number > UINT32_MAX)
        return usage();
      app_id = static_cast<uint32_t>(number);
    } else if (args[i] == "--expire-seconds") {
      const unsigned long long number = strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end || value[0] == '-')
        return usage();
      seconds = number;
    } else if (args[i] == "--secret") {
      if (value.empty())
        return usage();
      secret = value;
    } else {
      return usage();
    }
  }
  const UserSignature signatures(secret);
  // Here the expiry is counted from the real time, since no service with its own clock is
  // involved. By default it lies 604800 seconds ahead.
  printf("%s\n",
         signatures.Issue(app_id, user_id, NowSeconds() + seconds).c_str());
  // On stderr, so that a script keeps the signature alone from stdout: a
  // host initialised with another application id is refused with -10002.
  fprintf(stderr, "signed %s for application id %u\n", user_id.c_str(), app_id);
  return 0;
}

}  // namespace jov_stand_in
