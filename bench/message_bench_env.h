#ifndef BENCH_MESSAGE_BENCH_ENV_H_
#define BENCH_MESSAGE_BENCH_ENV_H_

// What the message benchmarks share: the stand-in service in the same
// process with its login, id and message sides, the library's logic thread
// (an IO pump, as the library's own) with the long connection to the
// service, and "me" logged in through the service's ticket exchange with the
// user's databases open.

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/loopback_util.h"
#include "bench/raw_sqlite_util.h"

#include "base/bind.h"
#include "base/message_loop/message_pump_type.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "core/common/database/database.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"
#include "core/include/im_delegate.h"
#include "core/include/im_observer.h"
#include "core/module/login/codec/open_a2d2_codec.h"
#include "core/module/login/codec/open_a2d2_packer.h"
#include "tests/service/id_service.h"
#include "tests/service/login_service.h"
#include "tests/service/message_service.h"
#include "tests/service/stand_in_service.h"

namespace jov_bench {

// The message observer of a benchmark: counts the new messages it hears
// (from any thread) and ignores everything else.
class CountingMessageObserver : public im::IMMessageObserver {
 public:
  void OnReceiveNewMessage(
      std::vector<std::unique_ptr<im::Message>> messages) override {
    // Counts messages, not calls: one call with a batch of three adds 3.
    heard += messages.size();
  }
  void OnReceiveMessageReceipt(const std::vector<im::ReceiptInfo>&) override {}
  void OnReceiveMessageRevoked(const std::vector<im::MessageKey>&) override {}
  void OnReceiveMessageModified(
      std::vector<std::unique_ptr<im::Message>>) override {}
  // Nothing here resets it, so a benchmark reads it before and after its loop and compares the
  // two.
  std::atomic<size_t> heard{0};
};

// Config, login signature, ticket and database all take this one value, so that they speak of the
// same app.
inline constexpr uint32_t kMessageBenchAppId = 1400000001;

// Profiles as the relationship module answers for users it has none of.
class NoProfiles : public im::IRelationshipDelegate {
 public:
  std::map<std::string, im::BriefUserInfo> SynchronizeGetBriefUserInfo(
      const std::vector<std::string>&) override {
    // An empty map, without even blank entries for the users asked about.
    return {};
  }
  void AsynchronizeGetBriefUserInfo(const std::vector<std::string>&,
                                    bool,
                                    BriefUserInfoCallback callback) override {
    // Runs the callback before returning, on the caller's own thread, with code 0 and no profiles,
    // so a message awaiting profiles goes on at once.
    std::move(callback).Run(0, "OK", {});
  }
  // The callback is never run, so code that waits for a friend search can't be driven through this
  // stub.
  void QueryFriendInfoBySearchKey(const im::FriendSearchParam&,
                                  FriendInfoListCallback) override {}
  std::map<std::string, im::UserMessageReceiveOption>
  QueryUserReceiveMessageOption(const std::set<std::string>&) override {
    return {};
  }
};

// Works on process-wide singletons and has no teardown: nothing here stops the logic thread or
// closes the connection. Keep one instance per process, call Start() on it once, and let it live
// until the process ends.
class MessageBenchEnv {
 public:
  // Starts the service, the logic thread and the connection, and logs "me"
  // in; |name| names the temporary directory.
  void Start(const char* name) {
    im::common::Logger::GetInstance()->SetConsolePrint(false);
    // mkdtemp overwrites the six X's in place, hence a mutable string, and creates a directory of
    // its own for each run, so no database of an earlier run is found there.
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/keys");

    // The login, id and message sides take a raw pointer to the service, and the latter two also
    // use the login side, so this order matters. All are in place before the service starts.
    service_ = std::make_unique<jov_stand_in::StandInService>();
    login_ = std::make_unique<jov_stand_in::LoginService>(service_.get());
    ids_ = std::make_unique<jov_stand_in::IdService>(service_.get(),
                                                     login_.get());
    messages_ = std::make_unique<jov_stand_in::MessageService>(
        service_.get(), login_.get());
    Check(service_->Start(), "the stand-in does not start");

    logic_ = new imbase::Thread("im_logic_thread");
    Check(logic_->StartWithOptions(
              imbase::Thread::Options(imbase::MessagePumpType::IO, 0)),
          "logic thread");
    imbase::WaitableEvent connected;
    OnLogic([&] {
      im::common::SystemConfig* config =
          im::common::SystemConfig::GetInstance();
      config->SetKeyStoreDirForTesting(dir_ + "/keys");
      config->Init(kMessageBenchAppId, dir_, false);
      config->SetServerPublicKey(service_->key_pair().PublicKeyHex());
      config->SetPrivateIPList(
          {im::common::util::MakeEndPoint("127.0.0.1", service_->port())});
      im::common::LongConnection* connection =
          im::common::LongConnection::GetInstance();
      // Registered before Open(), so that the connection can't come up unheard.
      connection->AddObserver(new ConnectedObserver(&connected));
      connection->Open();
      connection->NotifySystemNetworkChange(im::NetworkStatus::kConnected);
    });
    // The event stays signalled if the connection came up first. There is no timeout: without a
    // connection, Start() doesn't return.
    connected.Wait();
    LogIn();
  }

  // Callers capture locals by reference and read the results right afterwards, so they rely on
  // RunOn() returning only once the task has run.
  template <typename Task>
  void OnLogic(Task task) {
    RunOn(logic_, std::move(task));
  }

  // One request on the process-wide connection, answered on the logic
  // thread.
  std::string Exchange(const std::string& command, const std::string& body) {
    // The callback writes to these two locals through pointers, so the function must not return
    // before answered.Wait() does. Don't call it on the logic thread: the wait would block the
    // thread that has to deliver the answer.
    std::string reply;
    imbase::WaitableEvent answered;
    OnLogic([&] {
      auto packet = std::make_unique<im::common::Packet>();
      packet->SetCommand(command);
      packet->SetData(
          im::basic::YRCopyOnWriteBuffer(body.data(), body.size()));
      im::common::LongConnection::GetInstance()->Send(
          std::move(packet),
          imbase::BindOnce(
              [](std::string* reply, imbase::WaitableEvent* answered, int code,
                 const std::string&,
                 const im::basic::YRCopyOnWriteBuffer& body) {
                Check(code == 0, "a request of the setup failed");
                // Copied with an explicit length, as the bytes are binary and may contain zeros,
                // and before Signal(), which lets the waiting thread read them.
                reply->assign(body.cdata<char>(), body.size());
                answered->Signal();
              },
              &reply, &answered));
    });
    answered.Wait();
    return reply;
  }

  const std::string& dir() const { return dir_; }
  imbase::Thread* logic() const { return logic_; }
  jov_stand_in::StandInService* service() const { return service_.get(); }
  jov_stand_in::LoginService* login() const { return login_.get(); }
  jov_stand_in::MessageService* messages() const { return messages_.get(); }
  uint64_t self_tiny_id() const { return self_tiny_id_; }

 private:
  // Logs "me" in through the service's ticket exchange, as the login module
  // does, and opens the user's databases.
  void LogIn() {
    // One packer serves the whole exchange: the instance that packs the request also unpacks the
    // reply.
    im::login::OpenA2D2Packer packer;
    Check(packer.Init(), "packer");
    auto frame = im::login::OpenA2D2Codec().Encode(
        kMessageBenchAppId, "me",
        login_->Sign(kMessageBenchAppId, "me", 3600));
    Check(frame != nullptr, "login frame");
    auto package = packer.Pack(*frame);
    Check(package != nullptr, "login package");
    const std::string reply =
        Exchange(jov_stand_in::kTicketExchangeCommand,
                 std::string(package->cdata<char>(), package->size()));
    im::basic::YRCopyOnWriteBuffer plain;
    std::string unpack_message;
    Check(packer.Unpack(
              im::basic::YRCopyOnWriteBuffer(reply.data(), reply.size()),
              plain, unpack_message) == 0,
          "login reply");
    auto ticket = imbase::MakeRefCounted<im::common::Ticket>();
    // Decode() fills the id and the key fields from the reply; the app id and user id are added by
    // hand below, before the ticket is shared with the logic thread.
    im::login::OpenA2D2Codec().Decode(plain, ticket->tiny_id, ticket->a2,
                                      ticket->d2, ticket->d2_key);
    ticket->sdk_app_id = kMessageBenchAppId;
    ticket->user_id = "me";
    self_tiny_id_ = ticket->tiny_id;
    Countdown opened(1);
    OnLogic([&] {
      // The ticket is installed before the connection is told of the change, so that it finds the
      // new one.
      im::common::SystemConfig::GetInstance()->SetLoginUserTicket(ticket);
      im::common::LongConnection::GetInstance()->NotifyTicketChange();
      // Opening finishes later, through the callback; opened.Wait() keeps the Countdown on the
      // stack alive until then, which Unretained() requires.
      im::common::DataBase::GetInstance()->Init(
          dir_, kMessageBenchAppId, "me",
          imbase::BindOnce([](Countdown* c, const int& code,
                              const std::string&) { c->Done(code); },
                           imbase::Unretained(&opened)));
    });
    opened.Wait();
  }

  std::string dir_;
  // Declared ahead of the sides that point to it, since members are destroyed in reverse order.
  std::unique_ptr<jov_stand_in::StandInService> service_;
  std::unique_ptr<jov_stand_in::LoginService> login_;
  std::unique_ptr<jov_stand_in::IdService> ids_;
  std::unique_ptr<jov_stand_in::MessageService> messages_;
  imbase::Thread* logic_ = nullptr;
  // 0 until LogIn() has decoded the ticket; benchmarks address their pushes to it.
  uint64_t self_tiny_id_ = 0;
};

}  // namespace jov_bench

#endif  // BENCH_MESSAGE_BENCH_ENV_H_
