/*
 * Starts a private nginx for a test and takes it down again. Start() makes a temporary directory,
 * binds two loopback sockets, writes a configuration that names their ports, and spawns nginx with
 * the sockets inherited; Probe() then fetches a page to show that it serves. Failures after any of
 * these steps go through Fail(), which saves the log text in error_ before Stop() ends the process
 * and deletes the directory. pid_ and directory_ record what Stop() still has to clean up.
 */
#include "tests/support/nginx_test_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace jov_test {

namespace {

// A listening socket on 127.0.0.1, port chosen by the system, that a child
// process inherits (no close-on-exec).
int ListenOnLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return -1;
  // The zeroed port asks the system for a free one. getsockname() then overwrites |address| with
  // the port really bound, which is what the caller gets.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A file that cannot be opened reads as an empty string, so Fail() simply adds no log when nginx
// never wrote one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns 0 even when remove() fails, because any other value would stop nftw() and leave the
// remaining entries behind.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

}  // namespace

NginxTestServer::NginxTestServer() = default;

NginxTestServer::~NginxTestServer() {
  Stop();
}

// static
std::string NginxTestServer::Program() {
  // An empty JOV_NGINX counts as not set.
  const char* given = getenv("JOV_NGINX");
  return given && *given ? given : "/usr/sbin/nginx";
}

// Reads the log before Stop() deletes it. The result is false in every case, so that Start() can
// return the call directly.
bool NginxTestServer::Fail(const std::string& what) {
  error_ = what;
  if (!directory_.empty()) {
    const std::string log = ReadFile(directory_ + "/error.log");
    if (!log.empty())
      error_ += "\nnginx error log:\n" + log;
  }
  Stop();
  return false;
}

bool NginxTestServer::Start(const TestCertificate& identity) {
  const std::string program = Program();
  if (access(program.c_str(), X_OK) != 0) {
    return Fail(program +
                " is missing: install nginx-light (scripts/install_deps.sh)");
  }
  // An array and not a literal, since mkdtemp() writes the chosen name over the X characters.
  char pattern[] = "/tmp/jov_nginx_XXXXXX";
  if (!mkdtemp(pattern))
    return Fail("cannot make a directory for nginx");
  // From here on Stop() has a directory to remove, so the failures below leave nothing in /tmp.
  directory_ = pattern;
  docroot_ = directory_ + "/www";
  // The index page is the one Probe() asks for, "upload" is the target of PUT requests, and "temp"
  // is the parent of the temporary paths in the configuration.
  if (mkdir(docroot_.c_str(), 0700) != 0 ||
      mkdir((docroot_ + "/upload").c_str(), 0700) != 0 ||
      mkdir((directory_ + "/temp").c_str(), 0700) != 0 ||
      !WriteTextFile(docroot_ + "/index.html", "jov nginx\n") ||
      !WriteTextFile(directory_ + "/server.crt", identity.certificate_pem) ||
      !WriteTextFile(directory_ + "/server.key", identity.private_key_pem)) {
    return Fail("cannot prepare nginx's files");
  }

  const int http_fd = ListenOnLoopback(&http_port_);
  const int https_fd = ListenOnLoopback(&https_port_);
  // One of the two may have been bound, so each is closed on its own.
  if (http_fd < 0 || https_fd < 0) {
    if (http_fd >= 0)
      close(http_fd);
    if (https_fd >= 0)
      close(https_fd);
    return Fail("cannot listen on loopback");
  }

  // Log, pid and temporary paths all point into this directory, so that nginx needs no system
  // folder an ordinary user could not write. Fail() reads the same error.log that is named here.
  const std::string& d = directory_;
  std::ostringstream conf;
  // In the foreground with one worker. (A lone process without a master
  // cannot take inherited sockets.) Run by root, the worker stays root so
  // that it can use this directory.
  conf << "daemon off;\n"
       << "master_process on;\n"
       << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
       << "pid " << d << "/nginx.pid;\n"
       << "error_log " << d << "/error.log info;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  access_log " << d << "/access.log;\n"
       << "  client_body_temp_path " << d << "/temp/body;\n"
       << "  proxy_temp_path " << d << "/temp/proxy;\n"
       << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
       << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
       << "  scgi_temp_path " << d << "/temp/scgi;\n"
       << "  default_type application/octet-stream;\n"
       << "  sendfile on;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << http_port_ << ";\n"
       << "    listen 127.0.0.1:" << https_port_ << " ssl;\n"
       << "    ssl_certificate " << d << "/server.crt;\n"
       << "    ssl_certificate_key " << d << "/server.key;\n"
       << "    root " << docroot_ << ";\n"
       << "    client_max_body_size 0;\n"
       << "    location /upload/ {\n"
       << "      dav_methods PUT;\n"
       << "      create_full_put_path on;\n"
       << "      dav_access user:rw;\n"
       << "    }\n"
       << "  }\n"
       << "}\n";
  const std::string conf_path = d + "/nginx.conf";
  if (!WriteTextFile(conf_path, conf.str())) {
    close(http_fd);
    close(https_fd);
    return Fail("cannot write nginx.conf");
  }

  // nginx takes listening sockets listed in $NGINX instead of binding its
  // own when their addresses match the configuration.
  std::vector<std::string> environment;
  // An inherited NGINX entry is dropped so that the child finds just the one added below. The "="
  // belongs to the comparison, so a name such as NGINX_HOME is kept.
  for (char** entry = environ; *entry; ++entry) {
    if (strncmp(*entry, "NGINX=", 6) != 0)
      environment.emplace_back(*entry);
  }
  // Descriptors 5 and 6 give "NGINX=5;6;". The numbers stay valid in the child because the sockets
  // are not closed on exec.
  environment.push_back("NGINX=" + std::to_string(http_fd) + ";" +
                        std::to_string(https_fd) + ";");
  // Points into the strings of |environment|, which therefore must not change or go away before
  // the spawn. The same holds for |argv| and |args|.
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string prefix = d + "/";
  std::string error_log = d + "/error.log";
  // The -e option names the log for messages that come before the configuration is read.
  std::vector<std::string> args = {program,   "-p", prefix,   "-c",
                                   conf_path, "-e", error_log};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = d + "/output.log";
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open, so that standard error joins standard output in the same file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr,
                                  argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // nginx holds the sockets now; once it is gone, connections to them are
  // refused instead of waiting.
  close(http_fd);
  close(https_fd);
  // posix_spawn() returns the error number itself, hence strerror() on its result and not on
  // errno.
  if (spawned != 0) {
    pid_ = -1;
    return Fail(std::string("cannot start nginx: ") + strerror(spawned));
  }
  // No retry is needed: the sockets have been listening since before the spawn, so a connection
  // queues until nginx accepts it.
  if (!Probe()) {
    // The output is read while the argument is built, before Fail() removes the file.
    return Fail("nginx did not answer on 127.0.0.1:" +
                std::to_string(http_port_) + "\n" + ReadFile(output));
  }
  return true;
}

bool NginxTestServer::Probe() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  // Bounds the wait should nginx hang; a dead nginx refuses at once.
  timeval limit = {30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(http_port_);
  const std::string request =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
      "close\r\n\r\n";
  bool answered = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
          0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char reply[16] = {};
    // Waits for up to 15 bytes, enough for the 12 of "HTTP/1.1 200"; the zeroed last byte ends the
    // string. Any other status, such as 404, counts as no answer.
    answered = recv(fd, reply, sizeof(reply) - 1, MSG_WAITALL) > 0 &&
               strncmp(reply, "HTTP/1.1 200", 12) == 0;
  }
  close(fd);
  return answered;
}

void NginxTestServer::Stop() {
  if (pid_ > 0) {
    // The process is reaped before its directory is deleted, so that nginx no longer writes there.
    // A second Stop() finds pid_ and directory_ reset and does nothing.
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (!directory_.empty()) {
    nftw(directory_.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    directory_.clear();
  }
}

std::string NginxTestServer::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

std::string NginxTestServer::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

}  // namespace jov_test
