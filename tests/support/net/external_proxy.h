#ifndef TESTS_SUPPORT_NET_EXTERNAL_PROXY_H_
#define TESTS_SUPPORT_NET_EXTERNAL_PROXY_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <thread>

namespace imnet {
namespace test {

// A proxy program from the system's packages (microsocks for SOCKS5,
// tinyproxy for HTTP CONNECT), run by a test on a free loopback port and
// stopped with the object. Start() fails with a reason when the program is
// missing or does not come up; a test must then fail, not skip.
class ExternalProxy {
 public:
  enum class Kind { kMicrosocks, kTinyproxy };

  explicit ExternalProxy(Kind kind);
  ExternalProxy(const ExternalProxy&) = delete;
  ExternalProxy& operator=(const ExternalProxy&) = delete;
  ~ExternalProxy();

  // Listens on 127.0.0.1; with a user name it demands these credentials
  // (microsocks: RFC 1929 user/password; tinyproxy: Basic).
  bool Start(const std::string& user,
             const std::string& password,
             std::string* error);
  // Ends the program (SIGTERM, then waits for it).
  void Stop();

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

 private:
  bool StartOnce(const std::string& user,
                 const std::string& password,
                 uint16_t port,
                 std::string* error);
  bool WaitUntilReady(int output_fd, std::string* error);
  bool Exited();

  const Kind kind_;
  const std::string host_ = "127.0.0.1";
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  // tinyproxy's configuration file.
  std::string config_path_;
  // Reads what the program writes, so that it never blocks on a full pipe.
  std::thread drain_thread_;
};

}  // namespace test
}  // namespace imnet

#endif  // TESTS_SUPPORT_NET_EXTERNAL_PROXY_H_
