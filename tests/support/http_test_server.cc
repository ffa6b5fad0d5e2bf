/*
 * Runs an HTTP/1.1 server on the loopback interface for tests, plain or over TLS, with answers
 * that can be delayed, cut short, stalled or reset. Start binds a free port and launches the
 * accept thread, which gives each connection a thread of its own running ServeConnection. That
 * loop reads a request, records it, gets a response from Answer and writes it out, until either
 * side ends the connection. One mutex guards the scripts, the records and the counters, and a
 * condition variable wakes the waiting test. Stop wakes all these threads through an eventfd and
 * socket shutdowns, then joins them.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace jov_test {

namespace {

// Longest request head read.
constexpr size_t kMaxHeadBytes = 1024 * 1024;

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    // Any status without an entry still gets a non-empty phrase: 418 goes out as "HTTP/1.1 418
    // Status" unless the response sets its own reason.
    default:
      return "Status";
  }
}

// HTTP header names are case-insensitive, and so are the few header values compared with this,
// such as "close" and "chunked".
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos)
    return std::string();
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

// ---- Requests and responses ----

std::string HttpTestRequest::Header(const std::string& name) const {
  // The first match wins when a header is repeated. A missing header and one with an empty value
  // both give an empty string; HasHeader tells them apart.
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name))
      return value;
  }
  return std::string();
}

bool HttpTestRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (EqualsIgnoreCase(header.first, name))
      return true;
  }
  return false;
}

// static
HttpTestResponse HttpTestResponse::Text(int status, std::string body) {
  HttpTestResponse response;
  response.status = status;
  response.body = std::move(body);
  response.AddHeader("Content-Type", "text/plain");
  return response;
}

// static
HttpTestResponse HttpTestResponse::Redirect(int status,
                                            const std::string& location) {
  HttpTestResponse response = Text(status, "moved");
  response.AddHeader("Location", location);
  return response;
}

HttpTestResponse& HttpTestResponse::AddHeader(std::string name,
                                              std::string value) {
  // Appends and never replaces, so a repeated name is sent as often as it was added, in that
  // order.
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// ---- One connection's byte stream, plain or TLS ----

class HttpTestServer::Connection {
 public:
  Connection(int fd, const std::optional<TestCertificate>& identity)
      : fd_(fd), tls_(identity.has_value()) {
    // A plain connection leaves the mbedtls members uninitialised, so each use of them, the
    // destructor's included, has to be guarded by |tls_|.
    if (!tls_)
      return;
    // All contexts are initialised before any step that can fail. The destructor can then free
    // every one of them, even when the setup stops halfway.
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_x509_crt_init(&certificate_);
    mbedtls_pk_init(&key_);
    mbedtls_ssl_config_init(&config_);
    mbedtls_ssl_init(&ssl_);
    // The lengths passed below include the terminating null, which mbedtls requires in order to
    // recognise PEM text.
    const std::string& cert = identity->certificate_pem;
    const std::string& key = identity->private_key_pem;
    // Every connection parses its own copies: mbedtls objects are not
    // shared between threads here.
    ready_ =
        mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr,
                              0) == 0 &&
        mbedtls_x509_crt_parse(
            &certificate_, reinterpret_cast<const unsigned char*>(cert.c_str()),
            cert.size() + 1) == 0 &&
        mbedtls_pk_parse_key(
            &key_, reinterpret_cast<const unsigned char*>(key.c_str()),
            key.size() + 1, nullptr, 0) == 0 &&
        mbedtls_ssl_config_defaults(&config_, MBEDTLS_SSL_IS_SERVER,
                                    MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) == 0;
    if (ready_) {
      mbedtls_ssl_conf_rng(&config_, mbedtls_ctr_drbg_random, &drbg_);
      ready_ = mbedtls_ssl_conf_own_cert(&config_, &certificate_, &key_) == 0 &&
               mbedtls_ssl_setup(&ssl_, &config_) == 0;
      // mbedtls keeps |this| and passes it to both callbacks, so the object must stay at its
      // address; the deleted copy operations also rule out moves.
      mbedtls_ssl_set_bio(&ssl_, this, &Connection::SendRaw,
                          &Connection::ReceiveRaw, nullptr);
    }
  }

  ~Connection() {
    if (!tls_)
      return;
    mbedtls_ssl_free(&ssl_);
    mbedtls_ssl_config_free(&config_);
    mbedtls_pk_free(&key_);
    mbedtls_x509_crt_free(&certificate_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Nothing for plain connections.
  bool Handshake() {
    if (!tls_)
      return true;
    // A failed TLS setup surfaces here, and ServeConnection then counts it as a failed handshake.
    if (!ready_)
      return false;
    int result;
    do {
      result = mbedtls_ssl_handshake(&ssl_);
    } while (result == MBEDTLS_ERR_SSL_WANT_READ ||
             result == MBEDTLS_ERR_SSL_WANT_WRITE);
    return result == 0;
  }

  // Appends what arrives to |buffer_|; false when the stream ended.
  bool Fill() {
    char chunk[64 * 1024];
    ssize_t got;
    if (tls_) {
      do {
        got = mbedtls_ssl_read(&ssl_, reinterpret_cast<unsigned char*>(chunk),
                               sizeof(chunk));
      } while (got == MBEDTLS_ERR_SSL_WANT_READ ||
               got == MBEDTLS_ERR_SSL_WANT_WRITE);
    } else {
      do {
        got = recv(fd_, chunk, sizeof(chunk), 0);
      } while (got < 0 && errno == EINTR);
    }
    // Zero is an orderly end and a negative value an error; callers treat both as the end of the
    // stream.
    if (got <= 0)
      return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  // Reads through the first "\r\n\r\n"; false when the stream ended first.
  bool ReadHead(std::string* head) {
    for (;;) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        *head = buffer_.substr(0, end + 4);
        // Takes only the head out. Whatever arrived behind it, the start of a body or a pipelined
        // request, stays in |buffer_| for the next read.
        buffer_.erase(0, end + 4);
        return true;
      }
      // The bound is tested before each further read, so the buffer can pass it by up to one 64
      // KiB chunk. A complete head already in the buffer is accepted whatever its size.
      if (buffer_.size() > kMaxHeadBytes || !Fill())
        return false;
    }
  }

  bool ReadExactly(size_t length, std::string* out) {
    while (buffer_.size() < length) {
      if (!Fill())
        return false;
    }
    // Appends to |out| instead of replacing it, which lets the chunked reader collect a body from
    // several calls.
    out->append(buffer_, 0, length);
    buffer_.erase(0, length);
    return true;
  }

  bool ReadLine(std::string* line) {
    for (;;) {
      const size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      if (!Fill())
        return false;
    }
  }

  bool Write(const char* data, size_t length) {
    while (length > 0) {
      ssize_t sent;
      if (tls_) {
        // One call may take only part of the data, since a TLS record has a maximum size; the loop
        // sends the rest. On a WANT result |data| and |length| are left unchanged, because mbedtls
        // expects the retry to have the same arguments.
        sent = mbedtls_ssl_write(
            &ssl_, reinterpret_cast<const unsigned char*>(data), length);
        if (sent == MBEDTLS_ERR_SSL_WANT_READ ||
            sent == MBEDTLS_ERR_SSL_WANT_WRITE) {
          continue;
        }
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would end
        // the whole test process.
        sent = send(fd_, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
          continue;
      }
      if (sent <= 0)
        return false;
      data += sent;
      length -= static_cast<size_t>(sent);
    }
    return true;
  }

  bool Write(const std::string& text) {
    return Write(text.data(), text.size());
  }

  // Ends the TLS session politely; plain connections need nothing.
  void CloseNotify() {
    if (tls_)
      mbedtls_ssl_close_notify(&ssl_);
  }

 private:
  static int SendRaw(void* self, const unsigned char* data, size_t length) {
    auto* connection = static_cast<Connection*>(self);
    ssize_t sent;
    do {
      sent = send(connection->fd_, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? MBEDTLS_ERR_SSL_INTERNAL_ERROR : static_cast<int>(sent);
  }

  static int ReceiveRaw(void* self, unsigned char* data, size_t length) {
    auto* connection = static_cast<Connection*>(self);
    ssize_t got;
    do {
      got = recv(connection->fd_, data, length, 0);
    } while (got < 0 && errno == EINTR);
    // A zero from recv is passed on as it is, and mbedtls reads it as the end of the stream.
    // Interrupted calls are retried here, so they never reach mbedtls as errors.
    return got < 0 ? MBEDTLS_ERR_SSL_INTERNAL_ERROR : static_cast<int>(got);
  }

  // Borrowed: ServeConnection closes it, and the destructor frees only the TLS state.
  const int fd_;
  const bool tls_;
  bool ready_ = false;
  // Bytes received, after decryption if TLS is on, that no reader has taken yet. It outlives a
  // single request, which is what makes keep-alive and pipelining work.
  std::string buffer_;

  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_x509_crt certificate_;
  mbedtls_pk_context key_;
  mbedtls_ssl_config config_;
  mbedtls_ssl_context ssl_;
};

// ---- The server ----

HttpTestServer::HttpTestServer() = default;

HttpTestServer::HttpTestServer(TestCertificate identity)
    : tls_(std::move(identity)) {}

HttpTestServer::~HttpTestServer() {
  Stop();
}

bool HttpTestServer::Start() {
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stop_fd_ < 0 || listen_fd_ < 0)
    return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so servers in parallel tests do not collide;
  // getsockname below reads back the choice.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    return false;
  }
  port_ = ntohs(address.sin_port);
  accept_thread_ = std::thread(&HttpTestServer::AcceptLoop, this);
  return true;
}

void HttpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ || listen_fd_ < 0)
      return;
    // Set under the same lock under which AcceptLoop registers a connection. A new socket is
    // therefore either in |open_fds_| for the shutdowns below, or AcceptLoop sees the flag and
    // closes it.
    stopping_ = true;
    const uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable from here on and ends current and later
    // waits in Pause and WaitForPeerOrStop alike.
    if (write(stop_fd_, &one, sizeof(one)) < 0) {
      // The shutdowns below wake every reader anyway.
    }
    shutdown(listen_fd_, SHUT_RDWR);
    for (const auto& open : open_fds_)
      shutdown(open.first, SHUT_RDWR);
  }
  changed_.notify_all();
  // The accept thread goes first, because only it adds to |connection_threads_|; after this join
  // the list is final.
  if (accept_thread_.joinable())
    accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Swapped out so that the joins run without the lock. A connection thread takes |lock_| to
    // unregister itself and could not finish while it was held here.
    threads.swap(connection_threads_);
  }
  for (std::thread& thread : threads)
    thread.join();
  // Closed only after every thread has ended, since until then they may still accept on one
  // descriptor or poll the other.
  close(listen_fd_);
  close(stop_fd_);
}

std::string HttpTestServer::Url(const std::string& path_and_query) const {
  return std::string(tls() ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

std::string HttpTestServer::LocalhostUrl(
    const std::string& path_and_query) const {
  return std::string(tls() ? "https" : "http") +
         "://localhost:" + std::to_string(port_) + path_and_query;
}

void HttpTestServer::Serve(const std::string& path, HttpTestResponse response) {
  std::lock_guard<std::mutex> hold(lock_);
  scripted_[path] = std::move(response);
}

void HttpTestServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  handler_ = std::move(handler);
}

std::vector<HttpTestRequest> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

void HttpTestServer::ClearRequests() {
  std::lock_guard<std::mutex> hold(lock_);
  requests_.clear();
}

size_t HttpTestServer::RequestCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_.size();
}

bool HttpTestServer::WaitForRequests(size_t count,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(lock_);
  // Counts what is in the list now, so ClearRequests starts the count again. False means the
  // timeout passed first.
  return changed_.wait_for(hold, timeout,
                           [&] { return requests_.size() >= count; });
}

int HttpTestServer::ConnectionCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return connections_;
}

int HttpTestServer::FailedHandshakeCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_handshakes_;
}

bool HttpTestServer::WaitForClosedConnections(
    int count,
    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, timeout,
                           [&] { return closed_connections_ >= count; });
}

void HttpTestServer::AcceptLoop() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These two errors concern a single call or a single lost connection. Any other error ends
      // the loop, including the one caused when Stop shuts the listening socket down.
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return;
    }
    const int one = 1;
    // Without this, Nagle's algorithm could hold back small writes and blur the timing of a
    // response sent in pieces.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) {
      close(fd);
      return;
    }
    const int serial = ++connections_;
    open_fds_[fd] = serial;
    connection_threads_.emplace_back(&HttpTestServer::ServeConnection, this, fd,
                                     serial);
  }
}

bool HttpTestServer::Pause(int ms) const {
  if (ms <= 0)
    return true;
  pollfd stop = {stop_fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&stop, 1, ms);
  } while (ready < 0 && errno == EINTR);
  // True only when the full time passed. A readable eventfd means the server is stopping, and the
  // caller then gives up the connection.
  return ready == 0;
}

void HttpTestServer::WaitForPeerOrStop(int fd) const {
  // Waits without a time limit until the client sends something or closes, or the server stops.
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  int ready;
  do {
    ready = poll(fds, 2, -1);
  } while (ready < 0 && errno == EINTR);
}

HttpTestResponse HttpTestServer::Answer(const HttpTestRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Looked up by path without the query: a response served for "/a" also answers "/a?x=1". A
    // scripted path takes precedence over the handler.
    auto it = scripted_.find(request.path);
    if (it != scripted_.end())
      return it->second;
    // Copied so that it runs without the lock. A handler may therefore call Serve, Requests or
    // other locking methods of the server, and handlers of several connections can run at the same
    // time.
    handler = handler_;
  }
  if (handler)
    return handler(request);
  return HttpTestResponse::Text(404, "not found");
}

void HttpTestServer::ServeConnection(int fd, int serial) {
  Connection connection(fd, tls_);
  bool reset = false;
  if (!connection.Handshake()) {
    std::lock_guard<std::mutex> hold(lock_);
    ++failed_handshakes_;
  } else {
    for (;;) {
      std::string head;
      if (!connection.ReadHead(&head))
        break;
      HttpTestRequest request;
      request.connection = serial;
      // The request line, then one header per line.
      size_t line_end = head.find("\r\n");
      const std::string request_line = head.substr(0, line_end);
      // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
      // "/a?b=1", split below into path "/a" and query "b=1".
      const size_t first_space = request_line.find(' ');
      const size_t second_space = request_line.find(' ', first_space + 1);
      if (first_space == std::string::npos ||
          second_space == std::string::npos) {
        break;
      }
      request.method = request_line.substr(0, first_space);
      request.target =
          request_line.substr(first_space + 1, second_space - first_space - 1);
      const std::string version = request_line.substr(second_space + 1);
      const size_t question = request.target.find('?');
      request.path = request.target.substr(0, question);
      if (question != std::string::npos)
        request.query = request.target.substr(question + 1);
      size_t position = line_end + 2;
      // The head still has its closing empty line, so each find succeeds. That empty line is
      // skipped below, as is any line without a colon.
      while (position < head.size()) {
        line_end = head.find("\r\n", position);
        const std::string line = head.substr(position, line_end - position);
        position = line_end + 2;
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
          continue;
        request.headers.emplace_back(line.substr(0, colon),
                                     Trim(line.substr(colon + 1)));
      }

      // Has to come before the body is read: a client that sent this header may hold the body back
      // until it sees the interim answer.
      if (EqualsIgnoreCase(request.Header("Expect"), "100-continue") &&
          !connection.Write("HTTP/1.1 100 Continue\r\n\r\n")) {
        break;
      }
      bool body_ok = true;
      if (EqualsIgnoreCase(request.Header("Transfer-Encoding"), "chunked")) {
        for (;;) {
          std::string size_line;
          if (!connection.ReadLine(&size_line)) {
            body_ok = false;
            break;
          }
          // Parsing stops at the first character that is not a hexadecimal digit, so a chunk
          // extension is ignored: "1a;x=1" gives 26.
          const size_t size = std::stoul(size_line, nullptr, 16);
          if (size == 0) {
            std::string trailer;
            // After the zero chunk come optional trailer lines and an empty line. They are read
            // and discarded, or they would be taken for the start of the next request.
            while ((body_ok = connection.ReadLine(&trailer)) &&
                   !trailer.empty()) {
            }
            break;
          }
          std::string crlf;
          if (!connection.ReadExactly(size, &request.body) ||
              !connection.ReadExactly(2, &crlf)) {
            body_ok = false;
            break;
          }
        }
      } else if (request.HasHeader("Content-Length")) {
        body_ok = connection.ReadExactly(
            std::stoull(request.Header("Content-Length")), &request.body);
      }
      if (!body_ok)
        break;

      {
        std::lock_guard<std::mutex> hold(lock_);
        // Recorded once the body is complete and before the answer is made, so a handler already
        // finds its own request in Requests(), while a request cut off midway never appears there.
        requests_.push_back(request);
      }
      changed_.notify_all();

      const HttpTestResponse response = Answer(request);
      if (response.drop) {
        reset = true;
        break;
      }
      if (!Pause(response.head_delay_ms))
        break;

      const std::string& body = response.Body();
      const bool head_only = request.method == "HEAD";
      bool has_length = false;
      std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                        (response.reason.empty() ? ReasonPhrase(response.status)
                                                 : response.reason) +
                        "\r\n";
      for (const auto& [name, value] : response.headers) {
        // A Content-Length set by the response is sent as given and suppresses the computed one,
        // so a test can announce a length that differs from the body.
        has_length = has_length || EqualsIgnoreCase(name, "Content-Length");
        out += name + ": " + value + "\r\n";
      }
      // Cleared as well for a close-delimited response, where the end of the connection is what
      // marks the end of the body.
      bool keep_alive =
          version != "HTTP/1.0" &&
          !EqualsIgnoreCase(request.Header("Connection"), "close");
      if (response.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
      } else if (response.close_delimited) {
        keep_alive = false;
      } else if (!has_length) {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      }
      if (!keep_alive)
        out += "Connection: close\r\n";
      out += "\r\n";
      if (!connection.Write(out))
        break;
      // The headers, including the computed length, are those of the full response, but no body
      // follows. The stall and break settings below therefore have no effect on HEAD.
      if (head_only) {
        if (keep_alive)
          continue;
        break;
      }

      // Only the bytes sent are limited; the head has already announced the full length. With a
      // body of 1000 and |stall_after| 400, the client gets 400 bytes and waits for 600 more. A
      // limit of 0 sends just the head.
      size_t limit = body.size();
      if (response.stall_after)
        limit = std::min(limit, *response.stall_after);
      if (response.break_after)
        limit = std::min(limit, *response.break_after);
      size_t sent = 0;
      bool written = true;
      while (written && sent < limit) {
        if (sent > 0 && !Pause(response.piece_delay_ms)) {
          written = false;
          break;
        }
        // A piece size of 0 sends everything at once. With a limit of 10 and pieces of 4, the
        // writes are 4, 4 and 2 bytes, with a pause before the second and third.
        const size_t piece = response.piece_bytes
                                 ? std::min(response.piece_bytes, limit - sent)
                                 : limit - sent;
        if (response.chunked) {
          char size_line[32];
          // Each piece becomes one chunk, its size in hexadecimal: 26 bytes are announced as "1a".
          snprintf(size_line, sizeof(size_line), "%zx\r\n", piece);
          written = connection.Write(size_line) &&
                    connection.Write(body.data() + sent, piece) &&
                    connection.Write("\r\n");
        } else {
          written = connection.Write(body.data() + sent, piece);
        }
        sent += piece;
      }
      if (!written)
        break;
      // Tested before the stall, so with both set the connection is reset. Both cases leave before
      // the final zero chunk is written, so a chunked body stays visibly unfinished.
      if (response.break_after) {
        reset = true;
        break;
      }
      if (response.stall_after) {
        WaitForPeerOrStop(fd);
        break;
      }
      if (response.chunked && !connection.Write("0\r\n\r\n"))
        break;
      if (!keep_alive) {
        // Lets a TLS client tell a complete close-delimited body from one that was cut off.
        connection.CloseNotify();
        break;
      }
    }
  }

  {
    std::lock_guard<std::mutex> hold(lock_);
    // Must precede the close below. Once closed, the number can be reused for a new connection,
    // and Stop would then shut down, or this line erase, the wrong entry.
    open_fds_.erase(fd);
  }
  if (reset) {
    // An abortive close: the peer sees a reset, not an orderly end.
    linger abort = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  }
  close(fd);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Counted after the close, so when WaitForClosedConnections returns true the sockets it
    // counted are really closed.
    ++closed_connections_;
  }
  changed_.notify_all();
}

}  // namespace jov_test
