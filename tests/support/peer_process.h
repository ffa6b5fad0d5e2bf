#ifndef TESTS_SUPPORT_PEER_PROCESS_H_
#define TESTS_SUPPORT_PEER_PROCESS_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_json.h"

namespace jov_test {

// One answer of the peer program ("answer <id> <code> <message> [<result>]").
struct PeerAnswer {
  // False when none came (time-out or the peer ended); the test has failed.
  bool answered = false;
  int code = 0;
  std::string message;
  // The result's JSON text; empty when the command has none.
  std::string result_text;
  // The result parsed; null when there is none.
  JsonValue result;
};

// One event of the peer program ("event <name> <details>").
struct PeerEvent {
  // Its place among the peer's events, from 0.
  size_t index = 0;
  // "<interface>.<method>", e.g. "user.OnForceOffline".
  std::string name;
  std::string details_text;
  JsonValue details;
  // The whole line.
  std::string line;
};

// Runs the peer program jov_peer (tests/peer) in a child process: one user
// of the library, driven by commands on its stdin, answering and reporting
// events on its stdout (the line protocol is in tests/peer/peer_commands.h).
// The program is looked for in $JOV_PEER, else beside the test program.
//
// Each peer gets a fresh settings directory under a temporary folder that
// also keeps its stderr (the library's log lines); both go when the object
// does. Whatever fails (no start, no answer in time, a malformed line, a
// completion answered twice or never, an exit status other than 0) fails
// the running test with the peer's recent output. Commands, waits and Stop
// are for the test's thread; the object never leaves a process behind.
class PeerProcess {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{60};

  // |label| names the peer in failure messages ("alice", "second alice").
  PeerProcess(std::string label, uint16_t port, std::string public_key);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Before Start: the peer runs on |dir| (say, the settings directory of an
  // earlier peer that has ended) instead of a fresh one; this object does
  // not remove it.
  void UseSettingsDir(std::string dir) { given_settings_dir_ = std::move(dir); }
  // Starts the program; false (and the test fails) when it cannot be.
  bool Start();

  // Sends "<id> <name> <args>" with a fresh id (arguments quoted when they
  // need it) and waits for its answer.
  PeerAnswer Command(const std::string& name,
                     const std::vector<std::string>& args = {},
                     std::chrono::milliseconds timeout = kDefaultTimeout);
  // Sends "<id> <name> <args>" as Command does without waiting for its
  // answer, so that the command is still under way when the next one goes;
  // its id.
  std::string Post(const std::string& name,
                   const std::vector<std::string>& args = {});
  // Waits for the answer to the command Post sent under |id|.
  PeerAnswer AnswerTo(const std::string& id,
                      std::chrono::milliseconds timeout = kDefaultTimeout);
  // Sends a line as it is, for malformed commands; waits for the answer to
  // |id|.
  PeerAnswer RawCommand(const std::string& id,
                        const std::string& line,
                        std::chrono::milliseconds timeout = kDefaultTimeout);
  // wait-connected, then login; true when both answered 0.
  bool Login(const std::string& user_id, const std::string& user_sig);

  // The first event from |from| on (those seen already included) that
  // |match| accepts; nothing, and the test fails, when none came in time
  // or the peer ended.
  std::optional<PeerEvent> WaitForEvent(
      const std::function<bool(const PeerEvent&)>& match,
      size_t from = 0,
      std::chrono::milliseconds timeout = kDefaultTimeout);
  // The first event named |name|.
  std::optional<PeerEvent> WaitForEvent(
      const std::string& name,
      size_t from = 0,
      std::chrono::milliseconds timeout = kDefaultTimeout);
  // The first event whose whole line |pattern| matches in part.
  std::optional<PeerEvent> WaitForEventMatching(
      const std::regex& pattern,
      size_t from = 0,
      std::chrono::milliseconds timeout = kDefaultTimeout);
  // The events so far.
  std::vector<PeerEvent> Events() const;
  size_t EventCount() const;

  // Closes stdin and waits for the peer to log out and exit (killing it
  // after the time-out); its exit status, or -1 when it was killed or never
  // started. Idempotent.
  int Stop(std::chrono::milliseconds timeout = kDefaultTimeout);

  // The last lines of stdout and of stderr, for messages.
  std::string RecentOutput() const;
  const std::string& settings_dir() const { return settings_dir_; }
  const std::string& label() const { return label_; }

 private:
  // The program to run.
  static std::string ProgramPath();
  void ReadOutput();
  void TakeLine(const std::string& line);
  bool Send(const std::string& line);
  std::optional<PeerEvent> AwaitEvent(
      const std::function<bool(const PeerEvent&)>& match,
      const std::string& what,
      size_t from,
      std::chrono::milliseconds timeout);
  PeerAnswer AwaitAnswer(const std::string& id,
                         const std::string& what,
                         std::chrono::milliseconds timeout);
  void Kill();

  const std::string label_;
  const uint16_t port_;
  const std::string public_key_;
  std::string work_dir_;
  std::string given_settings_dir_;
  std::string settings_dir_;
  std::string stderr_path_;
  pid_t pid_ = -1;
  int pid_fd_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int next_id_ = 1;
  std::optional<int> exit_status_;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, PeerAnswer> answers_;
  std::vector<PeerEvent> events_;
  std::deque<std::string> recent_lines_;
  // Lines that are neither answers nor events, or do not parse.
  std::vector<std::string> bad_lines_;
  bool output_ended_ = false;
};

}  // namespace jov_test

#endif  // TESTS_SUPPORT_PEER_PROCESS_H_
