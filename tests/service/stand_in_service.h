#ifndef TESTS_SERVICE_STAND_IN_SERVICE_H_
#define TESTS_SERVICE_STAND_IN_SERVICE_H_

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/server_key_pair.h"

// A stand-in of the messaging service for end-to-end tests and manual runs:
// it listens on 127.0.0.1, answers the client's ping handshake, reads
// request frames, decrypts their bodies, hands each request to the handler
// registered for its command and writes the answers, pushes and pings back.
// Everything runs on one thread of its own over plain sockets and poll(2);
// it shares no code with the library's frames, cipher or field codec.
//
// Later modules register handlers for their commands; tests script the
// service through handlers (reply, answer with an error code or a verdict,
// push, close) and a request hook that sees every request first (serve,
// drop, close, delay), and push to one or all connections, address-list and
// freeze pushes included.

namespace jov_stand_in {

class StandInService;

// The wall clock in whole seconds since the epoch, as the service stamps
// messages, tickets and records.
inline uint64_t NowSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A login session the service knows: frames of encryption type 1 carry its
// d2 in the clear head and are encrypted with the first 16 bytes of its d2
// key; answers name the user by the decimal tiny id.
struct Session {
  uint64_t tiny_id = 0;
  std::string a2;
  std::string d2;
  std::string d2_key;
};

// One decoded request as a handler sees it.
struct Request {
  uint64_t connection_id = 0;
  uint32_t seq = 0;
  std::string command;
  std::string body;
  uint8_t encryption_type = 0;
  // The clear head: the ticket field (d2) and the user number.
  std::string ticket;
  std::string user_number;
  // The inner head.
  std::string a2;
  uint32_t kesh_app_id = 0;
  uint32_t sdk_app_id = 0;
  uint8_t network_type = 0;
  std::string device_id;
  // The session the ticket names, for type 1 requests.
  std::optional<Session> session;
  // The whole frame as received.
  std::string frame;

  // A type 1 request whose ticket names a session and whose a2 is that
  // session's: what the services for signed-in users accept.
  bool FromSignedInUser() const {
    return encryption_type == 1 && session && session->a2 == a2;
  }
};

// One server address of an address-list answer or push.
struct AddressEntry {
  std::string ip;
  uint16_t port = 0;
};

// The body of "ConfigPushSvc.PushReq" and of the address-list service's
// answer: the address-list frame around the entries and, when given, the
// cache time.
std::string AddressListBody(const std::vector<AddressEntry>& entries,
                            std::optional<uint32_t> cache_seconds);
// The body of "OverLoadPush.notify2": a freeze order for |command|.
std::string FreezeOrderBody(const std::string& command,
                            int32_t seconds,
                            int32_t error_code,
                            const std::string& error_message);

// The pushes the client's transport consumes itself.
inline constexpr char kAddressListPushCommand[] = "ConfigPushSvc.PushReq";
inline constexpr char kOverloadPushCommand[] = "OverLoadPush.notify2";

struct ReplyOptions {
  // zlib-compress the body and set flag bit 0.
  bool compress = false;
  // Write the flags word (the head may end without it).
  bool with_flags = true;
  // The encryption type of the answer; the request's when not set (a
  // service that cannot use the request's key answers in the clear).
  std::optional<uint8_t> encryption_type;
};

// Answers one request. Use it on the service thread: inside the handler, or
// later in a task given to StandInService::Post.
class Responder {
 public:
  Responder(StandInService* service, const Request& request);

  void Reply(const std::string& body, const ReplyOptions& options = {});
  void ReplyError(int32_t code,
                  const std::string& message,
                  const std::string& body = std::string(),
                  const ReplyOptions& options = {});
  // A push on the same connection.
  void Push(const std::string& command, const std::string& body);
  // Closes the connection without answering.
  void Close();

  uint64_t connection_id() const { return connection_id_; }

 private:
  friend class StandInService;

  StandInService* service_;
  uint64_t connection_id_;
  uint32_t seq_;
  std::string command_;
  uint8_t encryption_type_;
  std::optional<Session> session_;
  // The request's answer is lost on the way: Reply and ReplyError write
  // nothing (Action::kServeUnanswered).
  bool answer_lost_ = false;
};

using Handler = std::function<void(const Request&, Responder&)>;

// What the service does with a request before its handler runs.
struct Action {
  // kServeUnanswered: the handler runs and does all its work, but its
  // answer is lost on the way to the client, which then sends the request
  // again when its time-out expires.
  enum Kind { kServe, kDrop, kClose, kDelay, kServeUnanswered };
  Kind kind = kServe;
  // For kDelay: the handler runs this much later.
  std::chrono::milliseconds delay{0};
  // For kServeUnanswered: the connection is closed once the handler has
  // run, so that the client sends the request again on its next connection
  // without waiting for the time-out.
  bool close_after = false;
};
using RequestHook = std::function<Action(const Request&)>;

class StandInService {
 public:
  // Answers to commands without a handler carry this code.
  static constexpr int32_t kNoHandlerCode = 20000;
  // The longest frame either way: the longest the client takes (3 MiB). A
  // longer request closes the connection; a longer answer or push is not
  // written (see oversized_frames()), since the client would drop the
  // connection for it and be sent it again on the next.
  static constexpr uint32_t kMaxFrameLength = 3 * 1024 * 1024;

  // The longest a frame carrying a push of |command| with a body of
  // |body_length| bytes can be (an answer to a signed-in user, the longest
  // user number, the most padding).
  static size_t PushFrameLength(const std::string& command,
                                size_t body_length);

  struct Options {
    Options();
    // 0 picks a free port.
    uint16_t port = 0;
    // The 16-byte key of type 2 frames; the build's shared default.
    std::string fixed_key;
    // 48 hexadecimal digits of the key-exchange private key; empty makes a
    // fresh pair.
    std::string private_key_hex;
  };

  // The build's default key of type 2 frames (16 bytes).
  static std::string DefaultFixedKey();

  explicit StandInService(Options options = Options());
  ~StandInService();
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  // Binds 127.0.0.1:port and starts the service thread. False when the
  // socket cannot be bound or the key pair cannot be made.
  bool Start();
  // Closes every connection and joins the thread. Idempotent.
  void Stop();
  uint16_t port() const { return port_; }

  // The key-exchange pair; its public key (uncompressed, hexadecimal) is
  // what the client is configured with.
  const ServerKeyPair& key_pair() const { return *key_pair_; }

  // ---- Set-up; any thread ----
  // Replaces the handler of |command| (exact match).
  void RegisterHandler(const std::string& command, Handler handler);
  void SetRequestHook(RequestHook hook);
  void AddSession(const Session& session);

  // ---- Work on the service thread, from any thread ----
  // Runs |task| on the service thread, |delay| from now.
  void Post(std::function<void()> task,
            std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Pushes |command| with |body| to every open connection; |code| goes in
  // the push's head (a verdict such as -10114).
  void PushToAll(const std::string& command,
                 const std::string& body,
                 int32_t code = 0);
  void Push(uint64_t connection_id,
            const std::string& command,
            const std::string& body,
            int32_t code = 0);
  // An address-list push to every connection.
  void PushAddressList(const std::vector<AddressEntry>& entries,
                       std::optional<uint32_t> cache_seconds = std::nullopt);
  // A freeze order to every connection.
  void PushOverload(const std::string& command,
                    int32_t seconds,
                    int32_t error_code,
                    const std::string& error_message);
  void CloseConnection(uint64_t connection_id);
  // Writes |bytes| as they are (a broken frame, say).
  void WriteRaw(uint64_t connection_id, const std::string& bytes);

  // ---- Observation; any thread ----
  // Whether a handler serves |command|.
  bool HasHandler(const std::string& command) const;
  std::vector<uint64_t> ConnectionIds() const;
  // Waits until at least |count| connections are open.
  bool WaitForConnections(size_t count, std::chrono::milliseconds timeout);
  // Frames that could not be read (bad length, head or decryption).
  uint64_t bad_frames() const { return bad_frames_.load(); }
  // Answers and pushes not written because they were longer than
  // kMaxFrameLength.
  uint64_t oversized_frames() const { return oversized_frames_.load(); }
  // Connections accepted and pings answered since the start.
  uint64_t accepted_connections() const { return accepted_.load(); }
  uint64_t pings() const { return pings_.load(); }

  // ---- Service thread only (for Responder) ----
  void SendResponse(uint64_t connection_id,
                    uint32_t seq,
                    const std::string& command,
                    uint8_t encryption_type,
                    const std::optional<Session>& session,
                    int32_t code,
                    const std::string& message,
                    const std::string& body,
                    const ReplyOptions& options);
  void SendPush(uint64_t connection_id,
                const std::string& command,
                const std::string& body,
                int32_t code = 0);
  void CloseOnServiceThread(uint64_t connection_id);

 private:
  struct Connection;
  struct Timer {
    std::chrono::steady_clock::time_point due;
    uint64_t order;
    std::function<void()> task;
  };

  void Run();
  void Wake();
  void Accept();
  // False when the connection was closed.
  bool ReadFrom(Connection* connection);
  bool FlushTo(Connection* connection);
  // False when the stream is broken and the connection must close.
  bool HandleFrames(Connection* connection);
  bool HandlePing(Connection* connection, const std::string& frame);
  bool HandleRequest(Connection* connection, const std::string& frame);
  void Dispatch(const Request& request);
  void Serve(const Request& request, bool answer_lost = false);
  void Write(uint64_t connection_id, const std::string& bytes);
  std::optional<Session> FindSession(const std::string& d2) const;
  void RunDueTimers();
  int PollTimeoutMs() const;

  Options options_;
  std::unique_ptr<ServerKeyPair> key_pair_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> bad_frames_{0};
  std::atomic<uint64_t> oversized_frames_{0};
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> pings_{0};

  // Service thread only.
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  uint64_t next_connection_id_ = 1;
  uint32_t next_push_seq_ = 1;
  std::vector<Timer> timers_;
  uint64_t next_timer_order_ = 0;

  // Guards what other threads hand over or read.
  mutable std::mutex lock_;
  std::condition_variable connections_changed_;
  std::vector<Timer> incoming_;
  std::vector<uint64_t> open_ids_;
  std::map<std::string, Handler> handlers_;
  RequestHook hook_;
  std::map<std::string, Session> sessions_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_STAND_IN_SERVICE_H_
