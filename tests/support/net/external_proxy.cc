/*
 * Runs microsocks or tinyproxy as a child process for a test and reports when it is ready to take
 * connections. Start() picks a port and hands it to StartOnce(), which builds the command line,
 * spawns the program with its output on a pipe and waits in WaitUntilReady(). After that a thread
 * keeps emptying the pipe until the program ends. A failed attempt goes through Stop(), which
 * clears process, thread and configuration file before the next port is tried.
 */
#include "tests/support/net/external_proxy.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/support/net/loopback.h"

extern char** environ;

namespace imnet {
namespace test {

namespace {

// How long to wait between two probes of a program that announces nothing.
constexpr int kProbeIntervalMs = 10;
// Tries with another port when a program cannot bind the one it was given.
constexpr int kStartAttempts = 5;

// A port nothing listens on right now.
uint16_t FreeLoopbackPort() {
  uint16_t port = 0;
  ScopedFd reserved = ReserveRefusingPort(false, &port);
  // The reservation ends on return, so another process can still take the port before the proxy
  // binds it; Start() then tries a new one.
  return reserved.is_valid() ? port : 0;
}

// Whether a SOCKS5 server listens on |port|: it answers a greeting with
// version 5.
bool AnswersSocksGreeting(uint16_t port) {
  ScopedFd probe = ConnectToLoopback(false, port);
  std::string answer;
  // The greeting offers one method, 0 (no authentication). A server that demands a password
  // refuses it with 05 FF, which still starts with 5, so the probe needs no credentials. The
  // explicit length 3 keeps the trailing zero byte in the string.
  return probe.is_valid() &&
         WriteAll(probe.get(), std::string("\x05\x01\x00", 3)) &&
         ReadExactly(probe.get(), 2, &answer, TestTimeoutMs()) &&
         answer[0] == 0x05;
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "w");
  if (!file)
    return false;
  const bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose() comes first so that the file is closed even after a short write; it also reports
  // errors from flushing buffered text.
  return fclose(file) == 0 && ok;
}

}  // namespace

ExternalProxy::ExternalProxy(Kind kind) : kind_(kind) {}

ExternalProxy::~ExternalProxy() {
  Stop();
}

bool ExternalProxy::Start(const std::string& user,
                          const std::string& password,
                          std::string* error) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    const uint16_t port = FreeLoopbackPort();
    if (port == 0) {
      *error = "no free loopback port";
      return false;
    }
    // Set before StartOnce() because the readiness probe connects to port_.
    port_ = port;
    if (StartOnce(user, password, port, error))
      return true;
    // Joins the drain thread too: assigning a new std::thread over a joinable one would terminate
    // the test.
    Stop();
    port_ = 0;
  }
  return false;
}

bool ExternalProxy::StartOnce(const std::string& user,
                              const std::string& password,
                              uint16_t port,
                              std::string* error) {
  std::vector<std::string> args;
  if (kind_ == Kind::kMicrosocks) {
    args = {"microsocks", "-i", host_, "-p", std::to_string(port)};
    if (!user.empty())
      args.insert(args.end(), {"-u", user, "-P", password});
  } else {
    char path[] = "/tmp/jov-tinyproxy-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
      *error = "cannot make a configuration file";
      return false;
    }
    close(fd);
    // Recorded before the file is written, so that Stop() removes it even if a later step fails.
    config_path_ = path;
    std::string config = "Port " + std::to_string(port) + "\nListen " + host_ +
                         "\nTimeout 60\nMaxClients 32\nLogLevel Info\n"
                         "DisableViaHeader Yes\n";
    if (!user.empty())
      config += "BasicAuth " + user + " " + password + "\n";
    if (!WriteFile(config_path_, config)) {
      *error = "cannot write " + config_path_;
      return false;
    }
    args = {"tinyproxy", "-d", "-c", config_path_};
  }

  // The program's output comes back through a pipe: tinyproxy says when it
  // accepts connections, and both say why they could not start.
  int output[2];
  // Close-on-exec keeps the child from inheriting these two descriptors; the copies made on 1 and
  // 2 stay open in it.
  if (pipe2(output, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rv =
      posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the reader would never see end of file and Stop() would
  // hang in join().
  close(output[1]);
  if (rv != 0) {
    pid_ = -1;
    close(output[0]);
    *error = std::string("cannot run ") + argv[0] +
             " (is it installed by scripts/install_deps.sh?)";
    return false;
  }

  const bool ready = WaitUntilReady(output[0], error);
  const int read_end = output[0];
  // Started even when the program is not ready, since this thread owns the read end and closes it.
  drain_thread_ = std::thread([read_end] {
    char chunk[4096];
    while (read(read_end, chunk, sizeof(chunk)) > 0 || errno == EINTR) {
    }
    close(read_end);
  });
  return ready;
}

bool ExternalProxy::WaitUntilReady(int output_fd, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(TestTimeoutMs());
  std::string output;
  while (std::chrono::steady_clock::now() < deadline) {
    // Output accumulates across reads, as the announcement may arrive in two pieces. For
    // microsocks, the Exited() check rejects an answer from some other server on the port.
    if (kind_ == Kind::kTinyproxy) {
      // tinyproxy announces the start of its accept loop.
      if (WaitReadable(output_fd, kProbeIntervalMs)) {
        char chunk[4096];
        const ssize_t got = read(output_fd, chunk, sizeof(chunk));
        if (got > 0)
          output.append(chunk, static_cast<size_t>(got));
        if (output.find("Accepting connections") != std::string::npos)
          return true;
      }
    } else {
      // microsocks announces nothing: it is ready once it answers a
      // greeting on its port.
      if (AnswersSocksGreeting(port_) && !Exited())
        return true;
      WaitReadable(output_fd, kProbeIntervalMs);
    }
    if (Exited()) {
      *error = "the proxy program exited: " + output;
      return false;
    }
  }
  *error = "the proxy program did not come up: " + output;
  return false;
}

bool ExternalProxy::Exited() {
  if (pid_ < 0)
    return true;
  int status = 0;
  // WNOHANG gives 0 while the child runs. Once it is reaped its pid may be reused, so pid_ is
  // cleared and Stop() signals nobody.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return true;
  }
  return false;
}

void ExternalProxy::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  // The program's end closes the pipe, which ends the drain.
  if (drain_thread_.joinable())
    drain_thread_.join();
  if (!config_path_.empty()) {
    unlink(config_path_.c_str());
    config_path_.clear();
  }
}

}  // namespace test
}  // namespace imnet
