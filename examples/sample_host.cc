// A small host of the library: it initialises the engine with a settings
// directory, registers every observer and prints what it hears, logs users
// in, tries a few operations, logs out and shuts the engine down again.
//
//   jov_sample_host [settings directory [server address:port]] [options]
//
// The options are those of sample_host_options.h; the operations tried
// after the logins are the conversation list, a text sent to the user
// themselves and the friend list.
// With the messaging options it sends messages of a text, a picture or a
// file, waits for messages and prints each, downloads the files they carry
// and answers the first sender.
//
// The directory is made when missing; without one the host works in a fresh
// one under /tmp, which it removes at the end. With a server (the stand-in
// service, say) the host tells the engine that the network is up, so that the
// long connection connects to that server, and waits until it has connected
// or failed; without one it makes no connection at all. Without --login
// nobody logs in, and the operations, which need a login, are left out. A
// user still logged in at the end is logged out. Everything the
// engine reports arrives on its logic thread; the host prints it from there
// and waits for each answer before it goes on.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/include/im_engine.h"
#include "core/include/im_message_element.h"
#include "sample_host_options.h"

namespace {

// Prints one line at a time from whichever thread reports.
void Print(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The answer of one operation, waited for by the host's thread.
class Waiter {
 public:
  // A completion that prints the answer under |name| and wakes Wait.
  template <typename... Results>
  im::IMCallback<Results...> Completion(const std::string& name) {
    return
        [this, name](const int& code, const std::string& message, Results...) {
          Print(name + " answered " + std::to_string(code) + " \"" + message +
                "\"");
          std::lock_guard<std::mutex> lock(mutex_);
          last_code_ = code;
          ++answers_;
          changed_.notify_all();
        };
  }

  // Wakes Wait without an answer to print.
  void Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++answers_;
    changed_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return answers_ > waited_; });
    ++waited_;
  }

  // The code of the last answer printed; 0 before any.
  int last_code() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_code_;
  }

  // Wait, for at most |seconds|; false when nothing came.
  bool WaitFor(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(seconds),
                           [this] { return answers_ > waited_; })) {
      return false;
    }
    ++waited_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int answers_ = 0;
  int waited_ = 0;
  int last_code_ = 0;
};

// Every observer interface of the engine, printing each event.
class Printer : public im::IMLogObserver,
                public im::IMConnectionObserver,
                public im::IMUserStatusObserver,
                public im::IMRelationshipObserver,
                public im::IMGroupObserver,
                public im::IMConversationObserver,
                public im::IMMessageObserver {
 public:
  // Log lines at warning level and above.
  void OnLogCallback(const int& level, const std::string& text) override {
    if (level >= static_cast<int>(im::LogLevel::kWarn))
      Print("log: " + text.substr(0, text.find_last_not_of('\n') + 1));
  }

  void OnConnecting() override { Print("connection: connecting"); }
  void OnConnected() override {
    Print("connection: connected");
    connection_settled.Done();
  }
  void OnConnectFailed(unsigned int code, const std::string& message) override {
    Print("connection: failed " + std::to_string(code) + " " + message);
    connection_settled.Done();
  }
  void OnDisconnected() override { Print("connection: disconnected"); }

  void OnForceOffline() override {
    Print("user: forced offline");
    forced_offline.Done();
  }
  void OnUserSigExpired() override { Print("user: signature expired"); }

  void OnSelfInfoUpdated(const im::UserInfo& info) override {
    Print("relationship: own profile updated");
  }
  void OnFriendInfoChanged(const std::vector<im::FriendInfo>& infos) override {
    Print("relationship: " + std::to_string(infos.size()) + " friends changed");
  }
  void OnFriendListAdded(const std::vector<im::FriendInfo>& infos) override {
    Print("relationship: " + std::to_string(infos.size()) + " friends added");
  }
  void OnFriendListDeleted(const std::vector<std::string>& user_ids) override {
    Print("relationship: " + std::to_string(user_ids.size()) +
          " friends deleted");
  }
  void OnBlackListAdded(const std::vector<im::FriendInfo>& infos) override {
    Print("relationship: black list added");
  }
  void OnBlackListDeleted(const std::vector<std::string>& user_ids) override {
    Print("relationship: black list deleted");
  }
  void OnFriendApplicationListAdded(
      const std::vector<im::FriendApplication>& applications) override {
    Print("relationship: friend applications added");
  }
  void OnFriendApplicationListDeleted(
      const std::vector<std::string>& user_ids) override {
    Print("relationship: friend applications deleted");
  }
  void OnFriendApplicationListRead() override {
    Print("relationship: friend applications read");
  }

  void OnMemberEnter(const std::string& group_id,
                     const std::vector<im::GroupMemberInfo>& members) override {
    Print("group " + group_id + ": members entered");
  }
  void OnMemberLeave(const std::string& group_id,
                     const std::vector<im::GroupMemberInfo>& members) override {
    Print("group " + group_id + ": members left");
  }
  void OnMemberInvited(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override {
    Print("group " + group_id + ": members invited");
  }
  void OnMemberKicked(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override {
    Print("group " + group_id + ": members kicked");
  }
  void OnGroupInfoChanged(
      const std::string& group_id,
      const std::vector<im::GroupInfoChangeItem>& items) override {
    Print("group " + group_id + ": profile changed");
  }
  void OnGroupAttributeChanged(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes) override {
    Print("group " + group_id + ": attributes changed");
  }
  void OnGroupMemberInfoChanged(
      const std::string& group_id,
      const std::vector<im::GroupMemberInfoChangeItem>& items) override {
    Print("group " + group_id + ": member profiles changed");
  }
  void OnReceiveGroupJoinRequest(const std::string& group_id,
                                 const im::GroupMemberInfo& member,
                                 const std::string& reason) override {
    Print("group " + group_id + ": join request");
  }
  void OnReceiveGroupJoinResponse(const std::string& group_id,
                                  const im::GroupMemberInfo& op_user,
                                  const im::GroupResponseType& type,
                                  const std::string& reason) override {
    Print("group " + group_id + ": join response");
  }
  void OnReceiveGroupInviteRequest(const std::string& group_id,
                                   const im::GroupMemberInfo& op_user,
                                   const std::string& reason) override {
    Print("group " + group_id + ": invitation");
  }
  void OnReceiveGroupInviteResponse(const std::string& group_id,
                                    const im::GroupMemberInfo& op_user,
                                    const im::GroupResponseType& type,
                                    const std::string& reason) override {
    Print("group " + group_id + ": invitation answered");
  }
  void OnGrantGroupAdministrator(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override {
    Print("group " + group_id + ": administrators granted");
  }
  void OnRevokeGroupAdministrator(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override {
    Print("group " + group_id + ": administrators revoked");
  }
  void OnNewGroupCreated(const std::string& group_id) override {
    Print("group " + group_id + ": created");
  }
  void OnQuitFromGroup(const std::string& group_id) override {
    Print("group " + group_id + ": left");
  }
  void OnGroupDismissed(const std::string& group_id,
                        const im::GroupMemberInfo& op_user) override {
    Print("group " + group_id + ": dismissed");
  }
  void OnGroupRecycled(const std::string& group_id,
                       const im::GroupMemberInfo& op_user) override {
    Print("group " + group_id + ": recycled");
  }
  void OnReceiveCustomData(const std::string& group_id,
                           const std::string& data) override {
    Print("group " + group_id + ": custom data");
  }
  void OnReceiveGroupTipsNotify(std::unique_ptr<im::Message> message) override {
    Print("group: tips");
  }

  void OnSyncConversationListStart() override {
    Print("conversations: synchronising");
  }
  void OnSyncConversationListFinished(const int& code,
                                      const std::string& message) override {
    if (code == 0)
      Print("conversations: synchronised");
    else
      Print("conversations: synchronisation failed (" + std::to_string(code) +
            " " + message + ")");
  }
  void OnNewConversation(const std::vector<std::unique_ptr<im::Conversation>>&
                             conversations) override {
    Print("conversations: " + std::to_string(conversations.size()) + " new");
  }
  void OnConversationChanged(
      const std::vector<std::unique_ptr<im::Conversation>>& conversations)
      override {
    Print("conversations: " + std::to_string(conversations.size()) +
          " changed");
  }
  void OnDeleteConversation(const im::ConversationKey& key) override {
    Print("conversations: deleted " + key.ToString());
  }
  void OnTotalUnreadMessageCountChanged(
      const unsigned long long& count) override {
    Print("conversations: " + std::to_string(count) + " unread");
  }

  void OnReceiveNewMessage(
      std::vector<std::unique_ptr<im::Message>> messages) override {
    for (std::unique_ptr<im::Message>& message : messages) {
      for (const auto& element : message->elements)
        Print("received from " + message->sender_user_id + ": " +
              Describe(*element));
      std::lock_guard<std::mutex> lock(received_mutex_);
      received_.push_back(std::move(message));
      received_changed_.notify_all();
    }
  }

  // The next message received, waiting up to |seconds| for it; null when
  // none came.
  std::unique_ptr<im::Message> NextReceived(int seconds) {
    std::unique_lock<std::mutex> lock(received_mutex_);
    if (!received_changed_.wait_for(lock, std::chrono::seconds(seconds),
                                    [this] { return !received_.empty(); })) {
      return nullptr;
    }
    std::unique_ptr<im::Message> message = std::move(received_.front());
    received_.pop_front();
    return message;
  }
  void OnReceiveMessageReceipt(
      const std::vector<im::ReceiptInfo>& receipts) override {
    Print("messages: " + std::to_string(receipts.size()) + " receipts");
  }
  void OnReceiveMessageRevoked(
      const std::vector<im::MessageKey>& keys) override {
    Print("messages: " + std::to_string(keys.size()) + " revoked");
  }
  void OnReceiveMessageModified(
      std::vector<std::unique_ptr<im::Message>> messages) override {
    Print("messages: " + std::to_string(messages.size()) + " modified");
  }

  // Done once the first connect has connected or failed.
  Waiter connection_settled;
  // Done when the user is forced offline.
  Waiter forced_offline;

 private:
  static std::string Describe(const im::MessageBaseElement& element) {
    switch (element.element_type) {
      case im::ElementType::kText:
        return "text \"" +
               static_cast<const im::TextElement&>(element).content + "\"";
      case im::ElementType::kImage: {
        const auto& image = static_cast<const im::ImageElement&>(element);
        return "image " + std::to_string(image.origin_image_width) + "x" +
               std::to_string(image.origin_image_height) + " at " +
               image.origin_image_url;
      }
      case im::ElementType::kFile: {
        const auto& file = static_cast<const im::FileElement&>(element);
        return "file " + file.file_name + " of " +
               std::to_string(file.file_size) + " bytes";
      }
      default:
        return "an element of type " +
               std::to_string(static_cast<int>(element.element_type));
    }
  }

  std::mutex received_mutex_;
  std::condition_variable received_changed_;
  std::deque<std::unique_ptr<im::Message>> received_;
};

std::string StatusName(im::LoginStatus status) {
  switch (status) {
    case im::LoginStatus::kLogined:
      return "logged in";
    case im::LoginStatus::kLogining:
      return "logging in";
    case im::LoginStatus::kUnLogined:
      return "not logged in";
    case im::LoginStatus::kLogouting:
      return "logging out";
  }
  return "unknown";
}

void PrintLoginState(im::IMEngine* engine) {
  Print("login status: " + StatusName(engine->GetLoginStatus()));
}

// Operations of a logged-in user; each answer is printed. The text goes to
// the user themselves, the one receiver the host knows to exist. With nobody
// logged in they are left out: the library would refuse each with 6014 "not
// login".
void TryOperations(im::IMEngine* engine, Waiter* waiter) {
  if (engine->GetLoginStatus() != im::LoginStatus::kLogined) {
    Print("nobody is logged in: the operations are left out");
    return;
  }
  engine->GetConversationList(
      0, 20,
      waiter->Completion<std::vector<std::unique_ptr<im::Conversation>>,
                         const uint64_t&, const bool&>("conversation list"));
  waiter->Wait();

  auto message = std::make_unique<im::Message>();
  message->message_type = im::MessageType::kC2C;
  message->receiver_user_id = engine->GetLoginUserID();
  auto text = std::make_unique<im::TextElement>();
  text->content = "hello";
  message->elements.push_back(std::move(text));
  const im::MessageResult result =
      engine->SendMessage(std::move(message), nullptr,
                          waiter->Completion<std::unique_ptr<im::Message>>(
                              "send text to " + engine->GetLoginUserID()));
  Print("message id " + result.message_key.GetMessageUniqueID());
  waiter->Wait();

  engine->GetFriendList(
      waiter->Completion<const std::vector<im::FriendInfo>&>("friend list"));
  waiter->Wait();
}

// A one-to-one message to |to| holding one element of |kind|.
std::unique_ptr<im::Message> MakeMessage(const sample::Outgoing& outgoing) {
  auto message = std::make_unique<im::Message>();
  message->message_type = im::MessageType::kC2C;
  message->receiver_user_id = outgoing.to;
  if (outgoing.kind == "text") {
    auto text = std::make_unique<im::TextElement>();
    text->content = outgoing.content;
    message->elements.push_back(std::move(text));
  } else if (outgoing.kind == "image") {
    auto image = std::make_unique<im::ImageElement>();
    image->origin_image_file_path = outgoing.content;
    message->elements.push_back(std::move(image));
  } else {
    auto file = std::make_unique<im::FileElement>();
    file->file_path = outgoing.content;
    file->file_name = outgoing.content.substr(outgoing.content.rfind('/') + 1);
    message->elements.push_back(std::move(file));
  }
  return message;
}

void SendMessages(im::IMEngine* engine,
                  const std::vector<sample::Outgoing>& sends,
                  Waiter* waiter) {
  for (const sample::Outgoing& outgoing : sends) {
    Print("sending " + outgoing.to +
          (outgoing.kind == "image" ? " an " : " a ") + outgoing.kind + ": " +
          outgoing.content);
    engine->SendMessage(MakeMessage(outgoing), nullptr,
                        waiter->Completion<std::unique_ptr<im::Message>>(
                            "send " + outgoing.kind + " to " + outgoing.to));
    waiter->Wait();
  }
}

// Downloads the files |message| carries into |directory| and checks their
// size against the one the message gives.
void DownloadFiles(im::IMEngine* engine,
                   const im::Message& message,
                   const std::string& directory,
                   Waiter* waiter) {
  for (const auto& element : message.elements) {
    if (element->element_type != im::ElementType::kFile)
      continue;
    const auto& file = static_cast<const im::FileElement&>(*element);
    if (file.file_download_url.empty())
      continue;
    im::DownloadParam param;
    param.download_flag = im::DownloadFlag::kDirectDownload;
    param.url = file.file_download_url.front();
    param.file_path = directory + "/downloaded_" + file.file_name;
    engine->DownloadMessageElement(
        param, nullptr, waiter->Completion<>("download " + file.file_name));
    waiter->Wait();
    struct stat info;
    const bool found = stat(param.file_path.c_str(), &info) == 0;
    Print("downloaded " + param.file_path + ": " +
          (found && info.st_size == file.file_size
               ? std::to_string(info.st_size) + " bytes, as sent"
               : std::string("not the file that was sent")));
  }
}

// Waits for |count| messages, downloads their files and, with a reply
// text, answers the sender of the first.
bool ReceiveMessages(im::IMEngine* engine,
                     Printer* printer,
                     const sample::Options& options,
                     const std::string& directory,
                     Waiter* waiter) {
  Print("waiting for " + std::to_string(options.receive) +
        (options.receive == 1 ? " message" : " messages"));
  std::string first_sender;
  for (int i = 0; i < options.receive; ++i) {
    std::unique_ptr<im::Message> message = printer->NextReceived(60);
    if (!message) {
      Print("no message within 60 s");
      return false;
    }
    if (first_sender.empty())
      first_sender = message->sender_user_id;
    DownloadFiles(engine, *message, directory, waiter);
  }
  if (!options.reply.empty() && !first_sender.empty())
    SendMessages(engine, {{"text", first_sender, options.reply}}, waiter);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sample::Options options;
  if (!sample::ParseOptions(argc, argv, Print, &options)) {
    std::fputs(sample::Usage(argv[0]).c_str(), stderr);
    return 2;
  }
  if (options.help) {
    std::fputs(sample::Usage(argv[0]).c_str(), stdout);
    return 0;
  }
  bool temporary = false;
  const std::string directory = sample::SettingsDirectory(
      options.directory, "jov_sample_host", &temporary);
  if (directory.empty()) {
    Print("cannot make a temporary settings directory");
    return 1;
  }
  Print("settings directory: " + directory);

  im::IMEngine* engine = im::IMEngine::GetInstance();
  Print("library version " + engine->GetSDKVersion());

  auto printer = std::make_shared<Printer>();
  engine->SetLogObserver(printer);
  engine->SetConnectionObserver(printer);
  engine->SetUserStatusObserver(printer);
  engine->SetRelationshipObserver(printer);
  engine->SetGroupObserver(printer);
  engine->SetConversationObserver(printer);
  engine->SetMessageObserver(printer);

  im::SDKConfig config;
  config.sdk_app_id = 1400000001;
  config.sdk_init_path = directory;
  config.ui_platform = "sample host";
  config.log_setting.log_file_path = directory + "/log";
  config.log_setting.log_level = im::LogLevel::kInfo;
  config.log_setting.enable_console_log = false;
  im::ServerAddress server;
  server.ip = options.server_ip;
  server.port = options.server_port;
  if (!server.ip.empty())
    config.privatization_info.server_address_list = {server};
  config.privatization_info.server_public_key = options.public_key;
  engine->Init(config);

  if (!server.ip.empty()) {
    im::NetworkInfo network;
    network.network_type = im::NetworkType::kWifi;
    network.network_status = im::NetworkStatus::kConnected;
    engine->NotifySystemNetworkChange(network);
    printer->connection_settled.Wait();
  }

  // A failed login makes the exit status 1; the host goes on with the
  // rest, which then shows what a user who is not logged in gets.
  int status = 0;
  Waiter waiter;
  for (const auto& [user_id, user_sig] : options.logins) {
    Print("logging in " + user_id);
    engine->Login(user_id, user_sig, waiter.Completion<>("login " + user_id));
    waiter.Wait();
    if (waiter.last_code() != 0)
      status = 1;
    PrintLoginState(engine);
  }

  if (options.operations)
    TryOperations(engine, &waiter);

  SendMessages(engine, options.sends, &waiter);
  if (options.receive > 0 &&
      !ReceiveMessages(engine, printer.get(), options, directory, &waiter)) {
    status = 1;
  }

  if (options.wait_kickout_seconds > 0) {
    Print("waiting to be forced offline by a login elsewhere");
    if (!printer->forced_offline.WaitFor(options.wait_kickout_seconds)) {
      Print("not forced offline within " +
            std::to_string(options.wait_kickout_seconds) + " s");
      status = 1;
    }
    PrintLoginState(engine);
  }

  if (engine->GetLoginStatus() == im::LoginStatus::kLogined) {
    Print("logging out " + engine->GetLoginUserID());
    engine->Logout(waiter.Completion<>("logout"));
    waiter.Wait();
    PrintLoginState(engine);
  }

  // Returns once the shutdown has run on the logic thread, the settings
  // written.
  engine->Uninit();
  Print("engine shut down");
  if (temporary)
    sample::RemoveTemporaryDirectory(directory, Print);
  Print("done");
  return status;
}
