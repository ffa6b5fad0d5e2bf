#ifndef TESTS_CORE_MODULE_MODULE_TEST_SUPPORT_H_
#define TESTS_CORE_MODULE_MODULE_TEST_SUPPORT_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/bind.h"
#include "base/memory/scoped_refptr.h"
#include "base/values.h"
#include "core/common/database/database.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/long_connection_observer.h"
#include "core/common/longconnection/packet.h"
#include "core/common/notification_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/module/login/codec/open_a2d2_codec.h"
#include "core/module/login/codec/open_a2d2_packer.h"
#include "core/module/utility/pending_completions.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/long_connection_fixture.h"
#include "tests/service/config_service.h"
#include "tests/service/id_service.h"
#include "tests/service/login_service.h"
#include "tests/service/push_registration_service.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace test {

// One completion's answers: how often it ran and the last code, message and
// results.
template <typename... Results>
struct Answer {
  int runs = 0;
  int code = -1;
  std::string message;
  std::tuple<std::remove_cvref_t<Results>...> results;

  const auto& value() const { return std::get<0>(results); }
};

// A completion that records into |answer| and wakes the test's loop.
template <typename... Results>
ModuleCompletion<Results...> Record(std::shared_ptr<Answer<Results...>> answer) {
  return imbase::BindOnce(
      [](std::shared_ptr<Answer<Results...>> answer, const int& code,
         const std::string& message, Results... results) {
        ++answer->runs;
        answer->code = code;
        answer->message = message;
        answer->results = std::make_tuple(
            std::remove_cvref_t<Results>(std::forward<Results>(results))...);
        imnet::test::TestIOLoop::Wake();
      },
      std::move(answer));
}

// A completion that records into a new Answer and wakes the test's loop.
template <typename... Results>
std::pair<std::shared_ptr<Answer<Results...>>, ModuleCompletion<Results...>>
Record() {
  auto answer = std::make_shared<Answer<Results...>>();
  return {answer, Record(answer)};
}

// The user's databases on the test's loop, which receives every answer of
// the database layer. The database service answers one sequence; while no
// database is open, the loop of the test that opens one becomes it, so the
// tests of one process each use their own loop. A test closes what it opened
// (Close, in its TearDown).
class LoopDatabase {
 public:
  static bool Open(const std::string& path,
                   uint32_t app_id,
                   const std::string& user_id) {
    Loop();
    if (!common::DataBase::GetInstance()->TakeReplyRunnerForTesting()) {
      ADD_FAILURE() << "the database is still open from another loop: a test "
                       "before this one did not close it (LoopDatabase::Close)";
      return false;
    }
    auto code = std::make_shared<int>(-1);
    common::DataBase::GetInstance()->Init(
        path, app_id, user_id,
        imbase::BindOnce(
            [](std::shared_ptr<int> code, const int& result,
               const std::string&) {
              *code = result;
              imnet::test::TestIOLoop::Wake();
            },
            code));
    return Loop()->RunUntil([code] { return *code != -1; }) && *code == 0;
  }

  static bool Close() {
    auto done = std::make_shared<bool>(false);
    common::DataBase::GetInstance()->Uninit(imbase::BindOnce(
        [](std::shared_ptr<bool> done, const int&, const std::string&) {
          *done = true;
          imnet::test::TestIOLoop::Wake();
        },
        done));
    return Loop()->RunUntil([done] { return *done; });
  }

  // Runs a statement on "im.db"; its code.
  static int Execute(const std::string& sql, imbase::Value bound) {
    auto code = std::make_shared<int>(-1);
    common::DataBase::GetInstance()->AdvanceExecute(
        sql, std::move(bound),
        imbase::BindOnce(
            [](std::shared_ptr<int> code, const int& result,
               const std::string&) {
              *code = result;
              imnet::test::TestIOLoop::Wake();
            },
            code),
        false);
    Loop()->RunUntil([code] { return *code != -1; });
    return *code;
  }

  // The rows of a query on "im.db".
  static imbase::Value Select(const std::string& sql) {
    auto rows = std::make_shared<imbase::Value>();
    auto done = std::make_shared<bool>(false);
    common::DataBase::GetInstance()->AdvanceSelect(
        sql, imbase::Value(imbase::Value::Type::kList),
        imbase::BindOnce(
            [](std::shared_ptr<imbase::Value> out, std::shared_ptr<bool> done,
               const int&, const std::string&, imbase::Value&& rows) {
              *out = std::move(rows);
              *done = true;
              imnet::test::TestIOLoop::Wake();
            },
            rows, done),
        false);
    Loop()->RunUntil([done] { return *done; });
    return std::move(*rows);
  }

 private:
  static imnet::test::TestIOLoop* Loop() {
    imnet::test::TestIOLoop* loop = imnet::test::TestIOLoop::Current();
    CHECK(loop);
    return loop;
  }
};

// What the engine does with the long connection's events here: the pushes
// go to the notification center as event 10002.
class PushBridge : public common::ILongConnectionObserver {
 public:
  void OnConnecting() override {
    if (on_connecting)
      on_connecting();
  }
  void OnConnectFailed(int code, const std::string& message) override {
    ++failed;
    imnet::test::TestIOLoop::Wake();
  }
  void OnConnected() override {
    ++connected;
    imnet::test::TestIOLoop::Wake();
  }
  void OnRecvS2CPacket(const std::string& command,
                       const basic::YRCopyOnWriteBuffer& body) override {
    ++pushes;
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyReceiveS2CPacket, command, body);
    imnet::test::TestIOLoop::Wake();
  }

  int connected = 0;
  int failed = 0;
  int pushes = 0;
  // Runs inside every connecting event, while the connection is connecting.
  std::function<void()> on_connecting;
};

// The process-wide long connection, which the modules use, connected to
// the stand-in service on loopback with its login, id, configuration and
// push registration sides. LogIn() logs a user in through the service's
// ticket exchange, as the login module does, and opens the user's
// databases.
class StandInModuleTest : public common::testing::LongConnectionTestBase {
 protected:
  StandInModuleTest()
      : LongConnectionTestBase(
            imnet::test::TestIOLoop::TimeSource::kSystemTime) {}

  void SetUp() override {
    LongConnectionTestBase::SetUp();
    login_ = std::make_unique<jov_stand_in::LoginService>(service_.get());
    ids_ =
        std::make_unique<jov_stand_in::IdService>(service_.get(), login_.get());
    configs_ = std::make_unique<jov_stand_in::ConfigService>(service_.get(),
                                                             login_.get());
    pushes_ = std::make_unique<jov_stand_in::PushRegistrationService>(
        service_.get(), login_.get());
    common::SystemConfig::GetInstance()->SetServerPublicKey(
        service_->key_pair().PublicKeyHex());
    UsePrivateList({Loopback(service_->port())});
    common::LongConnection* connection = common::LongConnection::GetInstance();
    connection->SetServerAddressSettings(DeadEndSettings());
    connection->AddObserver(&bridge_);
    connection->Open();
    connection->NotifySystemNetworkChange(NetworkStatus::kConnected);
    ASSERT_TRUE(loop_->RunUntil([this] { return bridge_.connected > 0; }));
  }

  void TearDown() override {
    common::LongConnection* connection = common::LongConnection::GetInstance();
    connection->RemoveObserver(&bridge_);
    connection->Close();
    if (database_open_)
      EXPECT_TRUE(LoopDatabase::Close());
    // The handlers use the login side until the service stops.
    service_->Stop();
    pushes_.reset();
    configs_.reset();
    ids_.reset();
    login_.reset();
    LongConnectionTestBase::TearDown();
  }

  // One request on the process-wide connection and its answer.
  std::shared_ptr<common::testing::SendResult> SendAndWait(
      const std::string& command,
      const std::string& body) {
    auto packet = std::make_unique<common::Packet>();
    packet->SetCommand(command);
    packet->SetData(common::testing::Buf(body));
    auto result = std::make_shared<common::testing::SendResult>();
    common::LongConnection::GetInstance()->Send(
        std::move(packet),
        imbase::BindOnce(
            [](std::shared_ptr<common::testing::SendResult> result, int code,
               const std::string& message,
               const basic::YRCopyOnWriteBuffer& body) {
              ++result->runs;
              result->code = code;
              result->message = message;
              result->body = common::testing::Str(body);
              imnet::test::TestIOLoop::Wake();
            },
            result));
    EXPECT_TRUE(loop_->RunUntil([result] { return result->runs > 0; }));
    return result;
  }

  // Logs |user_id| in; the ticket becomes current and, with
  // |open_database|, the user's databases are opened.
  void LogIn(const std::string& user_id, bool open_database = true) {
    login::OpenA2D2Packer packer;
    ASSERT_TRUE(packer.Init());
    auto frame = login::OpenA2D2Codec().Encode(
        kAppId, user_id, login_->Sign(kAppId, user_id, 3600));
    ASSERT_TRUE(frame);
    auto package = packer.Pack(*frame);
    ASSERT_TRUE(package);
    auto reply = SendAndWait(jov_stand_in::kTicketExchangeCommand,
                             common::testing::Str(*package));
    ASSERT_EQ(reply->code, 0) << reply->message;
    basic::YRCopyOnWriteBuffer plain;
    std::string unpack_message;
    ASSERT_EQ(
        packer.Unpack(common::testing::Buf(reply->body), plain, unpack_message),
        0)
        << unpack_message;
    auto ticket = imbase::MakeRefCounted<common::Ticket>();
    const imbase::Value answer = login::OpenA2D2Codec().Decode(
        plain, ticket->tiny_id, ticket->a2, ticket->d2, ticket->d2_key);
    ASSERT_EQ(answer.FindUint32Key("error_code"), 0u);
    ticket->sdk_app_id = kAppId;
    ticket->user_id = user_id;
    common::SystemConfig::GetInstance()->SetLoginUserTicket(ticket);
    common::LongConnection::GetInstance()->NotifyTicketChange();
    if (open_database) {
      ASSERT_TRUE(LoopDatabase::Open(temp_.path(), kAppId, user_id));
      database_open_ = true;
    }
  }

  std::unique_ptr<jov_stand_in::LoginService> login_;
  std::unique_ptr<jov_stand_in::IdService> ids_;
  std::unique_ptr<jov_stand_in::ConfigService> configs_;
  std::unique_ptr<jov_stand_in::PushRegistrationService> pushes_;
  PushBridge bridge_;
  bool database_open_ = false;
};

}  // namespace test
}  // namespace im

#endif  // TESTS_CORE_MODULE_MODULE_TEST_SUPPORT_H_
