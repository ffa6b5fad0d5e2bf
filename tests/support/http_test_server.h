#ifndef TESTS_SUPPORT_HTTP_TEST_SERVER_H_
#define TESTS_SUPPORT_HTTP_TEST_SERVER_H_

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_certificates.h"

namespace jov_test {

// One request as the server read it.
struct HttpTestRequest {
  std::string method;
  // As on the request line, then split at the first '?'.
  std::string target;
  std::string path;
  std::string query;
  // In the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // Without any chunked framing.
  std::string body;
  // Serial number (from 1) of the connection it came on.
  int connection = 0;

  // The first value of |name|, matched ignoring case; empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// How the server answers one request.
struct HttpTestResponse {
  int status = 200;
  // Empty for the usual phrase of the status.
  std::string reason;
  // Sent in this order, after the status line.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A large body shared between answers without copying; sent instead of
  // |body| when set.
  std::shared_ptr<const std::string> shared_body;

  // The body's framing: "Content-Length" (unless the headers give one),
  // chunked, or neither, the end of the body then being the connection's.
  bool chunked = false;
  bool close_delimited = false;

  // Pacing: wait this long before the head; send the body in pieces of
  // |piece_bytes| (0: at once) with |piece_delay_ms| between them.
  int head_delay_ms = 0;
  size_t piece_bytes = 0;
  int piece_delay_ms = 0;

  // Faults. After |stall_after| body bytes nothing more is sent, the
  // connection staying open until the client closes it or the server stops.
  // After |break_after| body bytes the connection is reset. |drop| resets
  // it without any answer.
  std::optional<size_t> stall_after;
  std::optional<size_t> break_after;
  bool drop = false;

  static HttpTestResponse Text(int status, std::string body);
  static HttpTestResponse Redirect(int status, const std::string& location);
  HttpTestResponse& AddHeader(std::string name, std::string value);
  const std::string& Body() const { return shared_body ? *shared_body : body; }
};

// A loopback HTTP/1.1 server for tests, optionally over TLS (mbedtls, with a
// certificate made by TestCertificateAuthority). It listens on 127.0.0.1 on
// a port of the system's choosing, serves each connection on a thread of
// its own with keep-alive, answers "Expect: 100-continue", reads
// Content-Length and chunked bodies, and records every request before
// answering it. Answers are scripted per path (Serve) or computed by a
// handler that sees the whole request; anything else gets 404.
class HttpTestServer {
 public:
  using Handler = std::function<HttpTestResponse(const HttpTestRequest&)>;

  // Plain HTTP.
  HttpTestServer();
  // HTTPS with |identity| (a certificate chain and its key, PEM).
  explicit HttpTestServer(TestCertificate identity);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Binds and starts accepting; false when the socket cannot be made.
  bool Start();
  // Closes every connection (releasing stalled ones) and joins the threads.
  // The destructor calls it.
  void Stop();

  uint16_t port() const { return port_; }
  bool tls() const { return tls_.has_value(); }
  // "http://127.0.0.1:<port>" or "https://...", then |path_and_query|.
  std::string Url(const std::string& path_and_query = "/") const;
  // The same with the name "localhost" in place of the address.
  std::string LocalhostUrl(const std::string& path_and_query = "/") const;

  // Answers every request for |path| (the target without its query) with
  // |response|, whatever the method.
  void Serve(const std::string& path, HttpTestResponse response);
  // Used for paths not given to Serve.
  void SetHandler(Handler handler);

  std::vector<HttpTestRequest> Requests() const;
  size_t RequestCount() const;
  // Forgets the requests recorded so far (large bodies, say).
  void ClearRequests();
  // Waits until |count| requests have been read; false on time-out.
  bool WaitForRequests(
      size_t count,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Connections accepted, and of those, TLS handshakes that failed.
  int ConnectionCount() const;
  int FailedHandshakeCount() const;
  // Waits until |count| connections have ended (closed by either side);
  // false on time-out.
  bool WaitForClosedConnections(
      int count,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  class Connection;

  void AcceptLoop();
  void ServeConnection(int fd, int serial);
  HttpTestResponse Answer(const HttpTestRequest& request);
  // Waits |ms| or until the server stops; false when it stopped.
  bool Pause(int ms) const;
  // Waits until |fd| is readable or closed, or the server stops.
  void WaitForPeerOrStop(int fd) const;

  std::optional<TestCertificate> tls_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  // Written once by Stop() to wake every wait.
  int stop_fd_ = -1;
  std::thread accept_thread_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, HttpTestResponse> scripted_;
  Handler handler_;
  std::vector<HttpTestRequest> requests_;
  int connections_ = 0;
  int closed_connections_ = 0;
  int failed_handshakes_ = 0;
  std::map<int, int> open_fds_;
  std::vector<std::thread> connection_threads_;
};

}  // namespace jov_test

#endif  // TESTS_SUPPORT_HTTP_TEST_SERVER_H_
