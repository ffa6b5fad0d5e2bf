/*
 * Drives a peer program from a test through lines of text on its standard input and output.
 * Commands go out with an id, and a reader thread turns each output line into an answer stored
 * under that id, an event appended to a list, or a bad line. mutex_ guards these stores, and the
 * waiting methods sleep on changed_ until the reader brings what they need or the output ends.
 * Stop() closes the input, waits for the exit, joins the reader and reports bad lines as test
 * failures. Start() must come before any command.
 */
#include "tests/support/peer_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

extern char** environ;

namespace jov_test {

namespace {

// Limits for the output quoted in failure messages; the standard output lines are also held in
// memory, so their number is capped as they arrive.
constexpr size_t kRecentLines = 40;
constexpr size_t kRecentStderrLines = 60;

bool NeedsQuoting(const std::string& arg) {
  // An empty argument would vanish between two blanks, and a leading quote would look like the
  // start of a quoted one. A quote further in, as in a"b, needs no quoting.
  if (arg.empty() || arg[0] == '"')
    return true;
  for (const char c : arg) {
    // The cast keeps the bytes of UTF-8 text above 0x7f; as negative values of a signed char they
    // would count as control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
      return true;
  }
  return false;
}

// The last |count| lines of a file.
std::string TailOf(const std::string& path, size_t count) {
  // A file that cannot be opened gives no lines and so an empty string. At most |count| lines stay
  // in memory, however long the file is.
  std::ifstream in(path);
  std::deque<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
    if (lines.size() > count)
      lines.pop_front();
  }
  std::string out;
  for (const std::string& kept : lines)
    out += "  " + kept + "\n";
  return out;
}

// Takes a pointer so that it can set the descriptor to -1, which makes a repeated call do nothing.
void CloseFd(int* fd) {
  if (*fd >= 0)
    close(*fd);
  *fd = -1;
}

// The line of a command.
std::string CommandLine(const std::string& id,
                        const std::string& name,
                        const std::vector<std::string>& args) {
  // Id 3, name "login" and the arguments "bob" and "" give: 3 login bob "". Quoting also keeps a
  // line break inside an argument from ending the command early.
  std::string line = id + " " + name;
  for (const std::string& arg : args)
    line += " " + (NeedsQuoting(arg) ? JsonQuote(arg) : arg);
  return line;
}

}  // namespace

PeerProcess::PeerProcess(std::string label,
                         uint16_t port,
                         std::string public_key)
    : label_(std::move(label)),
      port_(port),
      public_key_(std::move(public_key)) {}

PeerProcess::~PeerProcess() {
  // Runs first because it can add failures of its own, which decide below whether the folder is
  // kept, and because the peer must be gone before its files are removed.
  Stop();
  if (work_dir_.empty())
    return;
  if (::testing::Test::HasFailure()) {
    fprintf(stderr, "[peer %s] kept %s\n", label_.c_str(), work_dir_.c_str());
    return;
  }
  // The overload with an error code does not throw on a failed removal, which matters in a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(work_dir_, ignored);
}

std::string PeerProcess::ProgramPath() {
  // A given path is used as it is. Otherwise the peer is expected next to the running test
  // program, found through /proc.
  if (const char* given = getenv("JOV_PEER"))
    return given;
  char self[PATH_MAX];
  // readlink() does not terminate the string, so the path is built from |length|.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0)
    return "jov_peer";
  return (std::filesystem::path(std::string(self, length)).parent_path() /
          "jov_peer")
      .string();
}

bool PeerProcess::Start() {
  if (pid_ >= 0) {
    ADD_FAILURE() << "peer " << label_ << " started twice";
    return false;
  }
  const std::string program = ProgramPath();
  // Checked before anything is created, so a missing program leaves no folder behind.
  if (access(program.c_str(), X_OK) != 0) {
    ADD_FAILURE() << "no peer program at " << program
                  << " (build jov_peer, or set JOV_PEER)";
    return false;
  }
  char pattern[] = "/tmp/jov_peer.XXXXXX";
  if (!mkdtemp(pattern)) {
    ADD_FAILURE() << "cannot make a folder for peer " << label_;
    return false;
  }
  work_dir_ = pattern;
  // A settings folder that was given lets the peer's settings live outside work_dir_, which the
  // destructor removes.
  settings_dir_ = given_settings_dir_.empty() ? work_dir_ + "/settings"
                                              : given_settings_dir_;
  stderr_path_ = work_dir_ + "/stderr";

  // The parent's ends are closed on exec, so that no other child holds them
  // and the peer sees the end of its input when this object closes it. The
  // input is a socket: a write to a peer that is gone fails instead of
  // raising SIGPIPE in the test program.
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  int error_fd = -1;
  // Closes whatever is still held here. Descriptors moved into members are set to -1 first, so on
  // success it closes just the child's ends and the error file.
  auto close_all = [&] {
    CloseFd(&input[0]);
    CloseFd(&input[1]);
    CloseFd(&output[0]);
    CloseFd(&output[1]);
    CloseFd(&error_fd);
  };
  error_fd = open(stderr_path_.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 ||
      pipe2(output, O_CLOEXEC) != 0 || error_fd < 0) {
    close_all();
    ADD_FAILURE() << "cannot make the pipes of peer " << label_;
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 stay open across exec although the originals do not, so the child gets
  // these three as its standard streams.
  posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
  const std::string server = "127.0.0.1:" + std::to_string(port_);
  std::vector<std::string> arguments = {program, server, settings_dir_,
                                        public_key_};
  // Holds pointers into |arguments|, which must stay unchanged until the spawn is done.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                  argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    close_all();
    ADD_FAILURE() << "cannot start " << program << ": " << strerror(spawned);
    return false;
  }
  pid_ = pid;
  stdin_fd_ = input[0];
  stdout_fd_ = output[0];
  input[0] = output[0] = -1;
  // The child's ends must be closed here: an output end still held would keep read() from ever
  // seeing the end, and an input end would let Send() succeed with no peer left.
  close_all();
  // A pidfd becomes readable when the process exits, which lets Stop() wait with a time limit that
  // waitpid() does not offer.
  pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // Started last, since the thread reads stdout_fd_ from its first step.
  reader_ = std::thread([this] { ReadOutput(); });
  return true;
}

void PeerProcess::ReadOutput() {
  std::string pending;
  char buffer[4096];
  while (true) {
    const ssize_t count = read(stdout_fd_, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      break;
    // A read can end in the middle of a line. After "event a {}\nans" the first line is taken and
    // "ans" stays in |pending| until the next read completes it.
    pending.append(buffer, count);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos;
         start = end + 1) {
      TakeLine(pending.substr(start, end - start));
    }
    pending.erase(0, start);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Text without a final line break is never parsed; it is kept as a bad line for Stop() to
  // report.
  if (!pending.empty())
    bad_lines_.push_back(pending + " (no line end)");
  // Releases the waiting methods at once, so that a peer that has died does not cost them their
  // whole timeout.
  output_ended_ = true;
  changed_.notify_all();
}

void PeerProcess::TakeLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  recent_lines_.push_back(line);
  if (recent_lines_.size() > kRecentLines)
    recent_lines_.pop_front();
  // Notifying before the line is stored works because mutex_ is held until the return: a woken
  // waiter can look at the stores just after that.
  changed_.notify_all();

  const std::string_view text(line);
  if (text.substr(0, 6) == "event ") {
    // In "event peer.Ready {}" the blank is at 16, so the name is the 10 characters from 6 and the
    // details start at 17.
    const size_t blank = text.find(' ', 6);
    if (blank != std::string_view::npos) {
      PeerEvent event;
      event.name = std::string(text.substr(6, blank - 6));
      event.details_text = std::string(text.substr(blank + 1));
      std::optional<JsonValue> details = ParseJson(event.details_text);
      if (details && details->kind() == JsonValue::Kind::kObject) {
        // Equals the position in events_, which only grows, so a caller can pass index + 1 as
        // |from| to look behind this event.
        event.index = events_.size();
        event.details = std::move(*details);
        event.line = line;
        events_.push_back(std::move(event));
        return;
      }
    }
  } else if (text.substr(0, 7) == "answer ") {
    // answer <id> <code> <message> [<result>]
    const size_t id_end = line.find(' ', 7);
    // A missing first blank is passed on as npos, because npos + 1 would wrap to 0 and search from
    // the start of the line.
    const size_t code_end =
        id_end == std::string::npos ? id_end : line.find(' ', id_end + 1);
    if (code_end != std::string::npos) {
      const std::string id = line.substr(7, id_end - 7);
      const std::string code = line.substr(id_end + 1, code_end - id_end - 1);
      const std::string rest = line.substr(code_end + 1);
      char* code_rest = nullptr;
      const long code_value = strtol(code.c_str(), &code_rest, 10);
      size_t end = 0;
      // The message is a JSON string and may hold blanks, so its end comes from the parser. For
      // answer 7 0 "ok" {"a":1} the rest begins at the quote, |end| is 4 and the result starts at
      // 5.
      std::optional<JsonValue> message = ParseJson(rest, &end);
      // The code must be a number to its last character, so "12x" is refused. A second answer with
      // a known id fails here too: the first is kept and the repeated line becomes a bad one.
      if (!id.empty() && !code.empty() && !*code_rest && message &&
          message->kind() == JsonValue::Kind::kString &&
          (end == rest.size() || rest[end] == ' ') && !answers_.count(id)) {
        PeerAnswer answer;
        answer.answered = true;
        answer.code = static_cast<int>(code_value);
        answer.message = message->text();
        const size_t result_start = rest.find_first_not_of(' ', end);
        // Without a result the answer keeps a default JsonValue. A result that is there but does
        // not parse empties the optional, and the line is then bad.
        std::optional<JsonValue> result = JsonValue();
        if (result_start != std::string::npos) {
          answer.result_text = rest.substr(result_start);
          result = ParseJson(answer.result_text);
        }
        if (result) {
          answer.result = std::move(*result);
          answers_.emplace(id, std::move(answer));
          return;
        }
      }
    }
  }
  // Reached by lines of an unknown kind and by events or answers that failed a check above. Stop()
  // turns each into a test failure.
  bad_lines_.push_back(line);
}

bool PeerProcess::Send(const std::string& line) {
  // No input is open before Start() or after Stop().
  if (stdin_fd_ < 0)
    return false;
  const std::string data = line + "\n";
  size_t sent = 0;
  // send() may take just a part of the line, so the rest is sent in further rounds. MSG_NOSIGNAL
  // turns a vanished peer into an error return instead of SIGPIPE.
  while (sent < data.size()) {
    const ssize_t count =
        send(stdin_fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    sent += count;
  }
  return true;
}

PeerAnswer PeerProcess::Command(const std::string& name,
                                const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout) {
  const std::string id = std::to_string(next_id_++);
  return RawCommand(id, CommandLine(id, name, args), timeout);
}

// Does not wait, so several commands can be under way at once. AnswerTo() collects the answer by
// the id returned here, which is returned even when sending failed.
std::string PeerProcess::Post(const std::string& name,
                              const std::vector<std::string>& args) {
  const std::string id = std::to_string(next_id_++);
  const std::string line = CommandLine(id, name, args);
  if (!Send(line)) {
    ADD_FAILURE() << "peer " << label_ << " does not take \"" << line << "\"\n"
                  << RecentOutput();
  }
  return id;
}

PeerAnswer PeerProcess::AnswerTo(const std::string& id,
                                 std::chrono::milliseconds timeout) {
  return AwaitAnswer(id, "command " + id, timeout);
}

PeerAnswer PeerProcess::RawCommand(const std::string& id,
                                   const std::string& line,
                                   std::chrono::milliseconds timeout) {
  // |id| must be the one written in |line|, since the answer is looked up by it. When nothing
  // could be sent, the default answer comes back without waiting.
  if (!Send(line)) {
    ADD_FAILURE() << "peer " << label_ << " does not take \"" << line << "\"\n"
                  << RecentOutput();
    return PeerAnswer();
  }
  return AwaitAnswer(id, line, timeout);
}

PeerAnswer PeerProcess::AwaitAnswer(const std::string& id,
                                    const std::string& what,
                                    std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout,
                      [&] { return answers_.count(id) || output_ended_; });
    // Looked up whatever ended the wait, so an answer that came just before the output ended still
    // counts. It stays stored and can be asked for again.
    const auto found = answers_.find(id);
    if (found != answers_.end())
      return found->second;
  }
  // The lock is released by now; RecentOutput() takes it itself and would block forever otherwise.
  ADD_FAILURE() << "peer " << label_ << " gave no answer to \"" << what
                << "\"\n"
                << RecentOutput();
  return PeerAnswer();
}

bool PeerProcess::Login(const std::string& user_id,
                        const std::string& user_sig) {
  const PeerAnswer connected = Command("wait-connected");
  EXPECT_EQ(connected.code, 0) << label_ << ": " << connected.message;
  // EXPECT_EQ records a failure but goes on, so the return is explicit. |answered| is tested as
  // well as the code, to tell a real 0 from an answer that never came.
  if (!connected.answered || connected.code != 0)
    return false;
  const PeerAnswer login = Command("login", {user_id, user_sig});
  EXPECT_EQ(login.code, 0) << label_ << ": login " << user_id << ": "
                           << login.message;
  return login.answered && login.code == 0;
}

std::optional<PeerEvent> PeerProcess::WaitForEvent(
    const std::function<bool(const PeerEvent&)>& match,
    size_t from,
    std::chrono::milliseconds timeout) {
  return AwaitEvent(match, "the event waited for", from, timeout);
}

std::optional<PeerEvent> PeerProcess::AwaitEvent(
    const std::function<bool(const PeerEvent&)>& match,
    const std::string& what,
    size_t from,
    std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Kept across wakeups so that no event is matched twice: from 3 with 5 events stored, the
    // first check leaves it at 5 and the next one looks only at newer events.
    size_t next = from;
    std::optional<PeerEvent> found;
    changed_.wait_for(lock, timeout, [&] {
      for (; next < events_.size(); ++next) {
        // Runs with mutex_ held, so |match| must not call methods that take it, such as Events()
        // or EventCount().
        if (match(events_[next])) {
          found = events_[next];
          return true;
        }
      }
      // Ends the wait with |found| still empty, which is reported as a failure below.
      return output_ended_;
    });
    if (found)
      return found;
  }
  ADD_FAILURE() << "peer " << label_ << " did not report " << what << "\n"
                << RecentOutput();
  return std::nullopt;
}

std::optional<PeerEvent> PeerProcess::WaitForEvent(
    const std::string& name,
    size_t from,
    std::chrono::milliseconds timeout) {
  return AwaitEvent([&](const PeerEvent& event) { return event.name == name; },
                    "the event " + name, from, timeout);
}

std::optional<PeerEvent> PeerProcess::WaitForEventMatching(
    const std::regex& pattern,
    size_t from,
    std::chrono::milliseconds timeout) {
  return AwaitEvent(
      [&](const PeerEvent& event) {
        // Searches the whole line, with the "event " prefix and the details as sent; a match of
        // any part is enough.
        return std::regex_search(event.line, pattern);
      },
      "an event matching the pattern", from, timeout);
}

std::vector<PeerEvent> PeerProcess::Events() const {
  // Returns a copy made under the lock, as the reader may append while the caller goes through the
  // list.
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Taken before an action and passed as |from|, the count limits a later wait to events reported
// since.
size_t PeerProcess::EventCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

void PeerProcess::Kill() {
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so the wait has no time limit. It also reaps the process, after
  // which Stop() resets pid_.
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

int PeerProcess::Stop(std::chrono::milliseconds timeout) {
  // Not running: gives the status of an earlier stop, or -1 when there was none.
  if (pid_ < 0)
    return exit_status_.value_or(-1);
  // The end of its input: the peer logs out, shuts down and exits.
  CloseFd(&stdin_fd_);
  bool exited = false;
  if (pid_fd_ >= 0) {
    pollfd wait_for_exit = {pid_fd_, POLLIN, 0};
    int ready;
    while ((ready = poll(&wait_for_exit, 1, timeout.count())) < 0 &&
           errno == EINTR) {
    }
    exited = ready > 0;
  }
  int status = 0;
  if (exited && waitpid(pid_, &status, 0) == pid_) {
    // A peer ended by a signal gets 128 plus its number, so 11 gives 139. That is above 0 and is
    // reported below like any failing exit code.
    exit_status_ =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    ADD_FAILURE() << "peer " << label_ << " did not exit in time; killed\n"
                  << RecentOutput();
    Kill();
    exit_status_ = -1;
  }
  pid_ = -1;
  CloseFd(&pid_fd_);
  // The exit of the peer ends its output, which lets the reader finish. It is joined before
  // stdout_fd_ is closed, because it reads from that descriptor.
  if (reader_.joinable())
    reader_.join();
  CloseFd(&stdout_fd_);

  // The value -1 is left out, as the kill was already reported above.
  if (*exit_status_ > 0) {
    ADD_FAILURE() << "peer " << label_ << " exited with status "
                  << *exit_status_ << "\n"
                  << RecentOutput();
  }
  std::vector<std::string> faults;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    faults = bad_lines_;
    for (const PeerEvent& event : events_) {
      // The peer reports these two about its own answers; they parse as normal events but count as
      // faults here.
      if (event.name == "peer.AnsweredTwice" ||
          event.name == "peer.NeverAnswered") {
        faults.push_back(event.line);
      }
    }
  }
  for (const std::string& fault : faults)
    ADD_FAILURE() << "peer " << label_ << ": " << fault;
  return *exit_status_;
}

// Takes mutex_, so no caller may hold it. It works while the peer runs as well as after its end,
// since standard error is read back from its file.
std::string PeerProcess::RecentOutput() const {
  std::string out = "--- last lines of peer " + label_ + " (stdout) ---\n";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : recent_lines_)
      out += "  " + line + "\n";
  }
  out += "--- its stderr (" + stderr_path_ + ") ---\n";
  out += TailOf(stderr_path_, kRecentStderrLines);
  return out;
}

}  // namespace jov_test
