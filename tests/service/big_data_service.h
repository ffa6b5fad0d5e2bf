#ifndef TESTS_SERVICE_BIG_DATA_SERVICE_H_
#define TESTS_SERVICE_BIG_DATA_SERVICE_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kDownloadKeyCommand[] = "IMBRENTH.GetKeyAndIp";
inline constexpr char kApplyDownloadCommand[] = "IMBRENTH.ApplyDownload";

// The big-data side of the stand-in service. Made over a StandInService, it
// registers "IMBRENTH.GetKeyAndIp": a request in a type 1 frame under a
// session the service knows is answered with a fresh download ticket, a
// fresh 16-byte download key and the server list (by default one server of
// type 1 whose first address of kind 1 is this service's big-data socket,
// and one server of type 4 with extra fields); anything else with the
// transport code kTicketRefusedCode.
//
// It also runs the big-data socket server on 127.0.0.1 (a port of the
// system's choosing), one thread per connection: it reads one apply frame
//   "(" | uint32 head length | uint32 0 | head | ")"
// checks that the head names a ticket it issued, with the tiny id and a2 of
// the session it was issued to, opens the apply body with that ticket's key
// (the stand-in's own cipher) and answers in a frame of the same shape with
// the URL of the resource the body's UUID names (SetResource), sealed under
// the key; or with a result code: kUnknownTicketResult, kRefusedResult,
// kBadRequestResult, kNoResourceResult, or one a test scripted. Tests can
// have it answer in two parts, close without answering, or keep silent.
//
// The service's addresses travel as the client reads them: the IPv4
// address with its lowest-order byte first and the port byte-swapped in the
// low 16 bits (WireAddress, WirePort).
class BigDataService {
 public:
  static constexpr int32_t kTicketRefusedCode = 20002;
  static constexpr uint32_t kBadRequestResult = 1000;
  static constexpr uint32_t kUnknownTicketResult = 1001;
  static constexpr uint32_t kRefusedResult = 1002;
  static constexpr uint32_t kNoResourceResult = 1003;
  // Apply frames longer than this close the connection.
  static constexpr size_t kMaxFrameBytes = 64 * 1024;

  struct Address {
    uint32_t kind = 1;
    // As sent (see WireAddress, WirePort).
    uint32_t ip = 0;
    uint32_t port = 0;
  };
  struct Server {
    uint32_t service_type = 0;
    std::vector<Address> addresses;
    bool has_extra = false;
    uint32_t extra_first = 0;
    std::string extra_data;
    uint32_t extra_second = 0;
  };

  // One key request as the service decoded it.
  struct KeyQuery {
    uint64_t session_tiny_id = 0;
    std::string tiny_id;
    uint64_t type = 0;
    uint64_t sdk_app_id = 0;
    std::string a2;
    bool a2_matches_session = false;
    uint32_t fourth = 0;
    std::vector<uint32_t> service_types;
    uint32_t kesh_app_id = 0;
  };

  // One apply request as the socket server read it.
  struct Apply {
    // The frame as received.
    std::string frame;
    bool framed = false;
    uint32_t zero_field = 0;
    bool head_decoded = false;
    uint32_t sdk_app_id = 0;
    std::string tiny_id;
    std::string command;
    uint32_t fifth = 0;
    std::string version;
    std::string a2;
    uint32_t eighth = 0;
    std::string ticket;
    uint32_t platform = 0;
    bool body_opened = false;
    uint64_t nonce = 0;
    uint64_t business_id = 0;
    uint32_t second = 0;
    uint32_t download_type = 0;
    std::string uuid;
    bool has_extra_first = false;
    uint32_t extra_first = 0;
    std::string extra_data;
    uint32_t extra_ip = 0;
    // The result it was answered with.
    uint32_t result = 0;
  };

  enum class Answering { kWhole, kInTwoParts, kClose, kSilent };

  // The wire forms of an IPv4 literal and a port.
  static uint32_t WireAddress(const std::string& ipv4);
  static uint32_t WirePort(uint16_t port);

  explicit BigDataService(StandInService* service);
  ~BigDataService();
  BigDataService(const BigDataService&) = delete;
  BigDataService& operator=(const BigDataService&) = delete;

  // Starts the socket server. False when it cannot listen.
  bool Start();
  // Closes every connection and joins the threads. Idempotent.
  void Stop();
  uint16_t port() const { return port_; }

  // ---- Scripting; any thread ----
  void SetResource(const std::string& uuid, const std::string& url);
  // The server list of later key answers; the default list is restored by
  // an empty one.
  void SetServers(std::vector<Server> servers);
  // The default list: type 1 at this service's socket, type 4 with extras.
  std::vector<Server> DefaultServers() const;
  // The next key request is answered with this transport code.
  void FailNextKey(int32_t code, const std::string& message);
  // How later applies are answered.
  void SetAnswering(Answering answering);
  // The next apply is answered with |result| and |message|.
  void FailNextApply(uint32_t result, const std::string& message);

  // ---- Observation; any thread ----
  std::vector<KeyQuery> key_queries() const;
  std::vector<Apply> applies() const;
  int accepted() const { return accepted_.load(); }
  // The tickets and keys handed out, in order.
  std::vector<std::pair<std::string, std::string>> issued() const;
  // Runs on a serving thread after each key request and apply (a test's
  // loop wake-up).
  void SetOnChange(std::function<void()> on_change);

 private:
  class Core;

  void AcceptLoop();
  void ServeConnection(int fd);

  std::shared_ptr<Core> core_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread accept_thread_;
  std::mutex threads_lock_;
  bool stopping_ = false;
  std::set<int> open_fds_;
  std::vector<std::thread> threads_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_BIG_DATA_SERVICE_H_
