// jov_peer: see peer_commands.h for what it does and its line protocol.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/include/im_engine.h"
#include "tests/peer/peer_commands.h"
#include "tests/peer/peer_events.h"
#include "tests/peer/peer_runtime.h"

namespace jov_peer {
namespace {

using jov_test::JsonObject;

constexpr uint32_t kAppId = 1400000001;

class PeerImpl : public Peer {
 public:
  explicit PeerImpl(im::IMEngine* engine) : engine_(engine) {}

  // Sets the engine up as at the start: its observers, Init and the news
  // that the network is up.
  void SetStart(std::function<void()> start) { start_ = std::move(start); }

  im::IMEngine* engine() override { return engine_; }

  void Event(const std::string& name,
             const std::string& details_json) override {
    PrintEvent(name, details_json);
    CheckWaits();
  }

  void AfterQueuedWork(std::function<void()> task) override {
    // An operation answered on the logic thread without leaving it. Without
    // a logged-in user the engine refuses it and logs the refusal.
    engine_->GetUserReceiveMessageOption(
        {}, [task = std::move(task)](
                const int&, const std::string&,
                const std::map<std::string, im::UserMessageReceiveOption>&) {
          task();
        });
  }

  void AnswerWhen(std::function<bool()> condition,
                  const Reply& reply,
                  std::function<void(const Reply&)> answer) override {
    {
      std::lock_guard<std::mutex> lock(waits_mutex_);
      waits_.push_back({std::move(condition), reply, std::move(answer)});
    }
    CheckWaits();
  }

  bool connected() const override { return connected_.load(); }
  void set_connected(bool connected) { connected_.store(connected); }

  void Reinit() override {
    engine_->Uninit();
    // The next connection is a new one.
    connected_.store(false);
    start_();
  }

  void Quit() override { quit_.store(true); }
  bool quitting() const { return quit_.load(); }

  // Logs out whoever is logged in, shuts the engine down and answers
  // whatever is still owed.
  void Stop() {
    if (engine_->GetLoginStatus() == im::LoginStatus::kLogined) {
      auto done = std::make_shared<std::promise<void>>();
      engine_->Logout([done](const int& code, const std::string& message) {
        PrintEvent(
            "peer.LoggedOut",
            JsonObject().Int("code", code).String("message", message).Text());
        done->set_value();
      });
      done->get_future().wait();
    }
    engine_->Uninit();
    // Answered once the shutdown has run on the logic thread; a dropped
    // completion breaks the promise, which ends the wait too.
    auto shut_down = std::make_shared<std::promise<void>>();
    engine_->Logout([shut_down](const int&, const std::string&) {
      shut_down->set_value();
    });
    shut_down->get_future().wait();
    AnswerOwedReplies("the peer stopped before the completion ran");
    {
      std::lock_guard<std::mutex> lock(waits_mutex_);
      waits_.clear();
    }
    PrintEvent("peer.Stopped", "{}");
  }

 private:
  struct Wait {
    std::function<bool()> condition;
    Reply reply;
    std::function<void(const Reply&)> answer;
  };

  void CheckWaits() {
    std::vector<Wait> ready;
    {
      std::lock_guard<std::mutex> lock(waits_mutex_);
      for (auto it = waits_.begin(); it != waits_.end();) {
        if (it->condition()) {
          ready.push_back(std::move(*it));
          it = waits_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const Wait& wait : ready)
      wait.answer(wait.reply);
  }

  im::IMEngine* const engine_;
  std::function<void()> start_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> quit_{false};
  std::mutex waits_mutex_;
  std::vector<Wait> waits_;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Splits a command line from |pos| on into tokens: bare ones, and JSON
// string literals decoded. False, with |error| set, for a malformed literal.
bool Tokenize(const std::string& line,
              size_t pos,
              std::vector<std::string>* tokens,
              std::string* error) {
  while (true) {
    while (pos < line.size() && IsBlank(line[pos]))
      ++pos;
    if (pos == line.size())
      return true;
    if (line[pos] != '"') {
      const size_t start = pos;
      while (pos < line.size() && !IsBlank(line[pos]))
        ++pos;
      tokens->push_back(line.substr(start, pos - start));
      continue;
    }
    size_t length = 0;
    const std::optional<jov_test::JsonValue> literal =
        jov_test::ParseJson(std::string_view(line).substr(pos), &length);
    if (!literal ||
        (pos + length < line.size() && !IsBlank(line[pos + length]))) {
      *error = "malformed string argument at column " + std::to_string(pos + 1);
      return false;
    }
    tokens->push_back(literal->text());
    pos += length;
  }
}

void RunLine(PeerImpl* peer, const std::string& line) {
  std::vector<std::string> tokens;
  std::string error;
  // The id is the first bare token, whatever follows.
  const size_t id_start = line.find_first_not_of(" \t\r");
  if (id_start == std::string::npos)
    return;
  const size_t id_end = line.find_first_of(" \t\r", id_start);
  const std::string id = line.substr(id_start, id_end - id_start);
  if (!Tokenize(line, id_end == std::string::npos ? line.size() : id_end,
                &tokens, &error)) {
    NewReply(id, "", "")(kBadArguments, error);
    return;
  }
  if (tokens.empty()) {
    NewReply(id, "", "")(kUnknownCommand, "no command after the id");
    return;
  }
  const std::string name = tokens.front();
  const CommandEntry* command = FindCommand(name);
  if (!command) {
    NewReply(id, name, "")(kUnknownCommand, "unknown command " + name);
    return;
  }
  tokens.erase(tokens.begin());
  const Reply reply = NewReply(id, name, command->usage);
  command->run(*peer, Args(std::move(tokens)), reply);
}

// "ip:port" of an IP literal.
bool ServerFromText(const std::string& text, im::ServerAddress* server) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return false;
  std::string ip = text.substr(0, colon);
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']')
    ip = ip.substr(1, ip.size() - 2);
  char* rest = nullptr;
  const long port = strtol(text.c_str() + colon + 1, &rest, 10);
  in6_addr address;
  if ((inet_pton(AF_INET, ip.c_str(), &address) != 1 &&
       inet_pton(AF_INET6, ip.c_str(), &address) != 1) ||
      *rest || port <= 0 || port > 65535) {
    return false;
  }
  server->ip = ip;
  server->port = static_cast<uint16_t>(port);
  return true;
}

int Main(int argc, char** argv) {
  // A driver that is gone must not kill the peer in the middle of a line.
  signal(SIGPIPE, SIG_IGN);
  if (argc != 4) {
    fprintf(stderr,
            "usage: jov_peer <server ip:port> <settings directory> "
            "<server public key hex>\n");
    return 2;
  }
  const std::vector<std::string> duplicates = DuplicateCommandNames();
  for (const std::string& name : duplicates)
    fprintf(stderr, "jov_peer: command %s is registered twice\n", name.c_str());
  if (!duplicates.empty())
    return 2;
  im::ServerAddress server;
  if (!ServerFromText(argv[1], &server)) {
    fprintf(stderr, "jov_peer: the server must be ip:port, got %s\n", argv[1]);
    return 2;
  }
  const std::string directory = argv[2];
  struct stat info;
  if (mkdir(directory.c_str(), 0700) != 0 &&
      (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    fprintf(stderr, "jov_peer: cannot make the directory %s\n", argv[2]);
    return 2;
  }

  im::IMEngine* engine = im::IMEngine::GetInstance();
  // Both live as long as the process: the engine is never destroyed and may
  // still report from its threads while main returns.
  static PeerImpl* const peer = new PeerImpl(engine);
  static const std::shared_ptr<EventPrinter>* const printer =
      new std::shared_ptr<EventPrinter>(std::make_shared<EventPrinter>(
          peer, [](bool up) { peer->set_connected(up); }));
  im::SDKConfig config;
  config.sdk_app_id = kAppId;
  config.sdk_init_path = directory;
  config.ui_platform = "jov_peer";
  config.log_setting.log_file_path = directory + "/log";
  config.log_setting.log_level = im::LogLevel::kInfo;
  config.log_setting.enable_console_log = false;
  config.privatization_info.server_address_list = {server};
  config.privatization_info.server_public_key = argv[3];
  // The engine's Uninit lets go of its observers.
  const std::function<void()> start = [engine, config] {
    engine->SetLogObserver(*printer);
    engine->SetConnectionObserver(*printer);
    engine->SetUserStatusObserver(*printer);
    engine->SetRelationshipObserver(*printer);
    engine->SetGroupObserver(*printer);
    engine->SetConversationObserver(*printer);
    engine->SetMessageObserver(*printer);
    engine->Init(config);
    im::NetworkInfo network;
    network.network_type = im::NetworkType::kWifi;
    network.network_status = im::NetworkStatus::kConnected;
    engine->NotifySystemNetworkChange(network);
  };
  peer->SetStart(start);
  start();
  PrintEvent("peer.Ready", JsonObject()
                               .String("version", engine->GetSDKVersion())
                               .String("settings_dir", directory)
                               .Text());

  std::string line;
  while (!peer->quitting() && std::getline(std::cin, line))
    RunLine(peer, line);
  peer->Stop();
  return 0;
}

}  // namespace
}  // namespace jov_peer

int main(int argc, char** argv) {
  return jov_peer::Main(argc, argv);
}
