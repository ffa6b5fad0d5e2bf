// The ticket exchange of OpenA2D2Packer and OpenA2D2Codec against the
// stand-in service's login side, which implements the server's half from
// the layout on its own, followed by the requests a logged-in connection
// makes: online registration, heartbeat, and the forced-offline push with
// its acknowledgement when the same user logs in elsewhere. Frames go over
// plain blocking sockets to 127.0.0.1 through the library's Packet.

#include <stdint.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/module/login/codec/open_a2d2_codec.h"
#include "core/module/login/codec/open_a2d2_packer.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/service/blocking_client.h"
#include "tests/service/login_service.h"
#include "tests/service/stand_in_service.h"
#include "tests/service/user_signature.h"

namespace im {
namespace login {
namespace {

using basic::CPBMessageDecoder;
using basic::CPBMessageEncoder;
using basic::YRCopyOnWriteBuffer;
using common::Packet;
using common::testing::B;
using common::testing::Buf;
using common::testing::Str;
using jov_stand_in::BlockingClient;
using jov_stand_in::LoginService;
using jov_stand_in::StandInService;

constexpr auto kWait = std::chrono::seconds(10);

// One frame from the service as the library decodes it.
struct Received {
  bool decoded = false;
  std::string command;
  int32_t code = 0;
  std::string message;
  std::string body;
};

// The outcome of one ticket exchange.
struct Exchange {
  int32_t transport_code = 0;
  std::string transport_message;
  int unpack = 0;
  std::string unpack_message;
  int32_t code = -1;
  std::string message;
  uint64_t tiny_id = 0;
  std::string a2;
  std::string d2;
  std::string d2_key;
};

std::string Encode(const CPBMessageEncoder& encoder) {
  std::string body(encoder.BytesSize(), '\0');
  EXPECT_TRUE(encoder.Encode(body.data(), body.size()));
  return body;
}

class TicketExchangeStandInTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    ASSERT_TRUE(service_.Start());
    common::SystemConfig::GetInstance()->SetServerPublicKey(
        service_.key_pair().PublicKeyHex());
    ASSERT_TRUE(packer_.Init());
  }

  void TearDown() override {
    service_.Stop();
    SystemConfigFixture::TearDown();
  }

  // A connected client and the service's id of its connection.
  std::unique_ptr<BlockingClient> Connect(uint64_t* connection_id) {
    const std::vector<uint64_t> before = service_.ConnectionIds();
    auto client = std::make_unique<BlockingClient>();
    EXPECT_TRUE(client->Connect(service_.port()));
    EXPECT_TRUE(service_.WaitForConnections(before.size() + 1, kWait));
    for (uint64_t id : service_.ConnectionIds()) {
      bool known = false;
      for (uint64_t old : before)
        known = known || old == id;
      if (!known)
        *connection_id = id;
    }
    return client;
  }

  static void Send(BlockingClient* client,
                   const std::string& command,
                   const std::string& body) {
    Packet packet;
    packet.SetCommand(command);
    packet.SetData(Buf(body));
    YRCopyOnWriteBuffer frame;
    ASSERT_TRUE(packet.Encode(frame));
    ASSERT_TRUE(client->Send(Str(frame)));
  }

  // The next frame, decoded with the ticket current now.
  static Received Receive(BlockingClient* client) {
    Received received;
    std::string frame;
    if (!client->ReadFrame(&frame))
      return received;
    Packet packet;
    packet.SetData(Buf(frame));
    YRCopyOnWriteBuffer body;
    received.decoded = packet.Decode(body);
    received.command = packet.GetCommand();
    received.code = packet.GetErrorCode();
    received.message = packet.GetErrorMessage();
    received.body = Str(body);
    return received;
  }

  static Received Call(BlockingClient* client,
                       const std::string& command,
                       const std::string& body) {
    Send(client, command, body);
    return Receive(client);
  }

  // One ticket exchange as the login module makes it.
  Exchange ExchangeTicket(BlockingClient* client,
                          const std::string& user_id,
                          const std::string& user_sig) {
    Exchange result;
    auto frame = OpenA2D2Codec().Encode(kAppId, user_id, user_sig);
    auto package = frame ? packer_.Pack(*frame) : nullptr;
    if (!package) {
      ADD_FAILURE() << "no package";
      return result;
    }
    const Received reply =
        Call(client, jov_stand_in::kTicketExchangeCommand, Str(*package));
    EXPECT_TRUE(reply.decoded);
    result.transport_code = reply.code;
    result.transport_message = reply.message;
    if (reply.code != 0)
      return result;
    YRCopyOnWriteBuffer plain;
    result.unpack =
        packer_.Unpack(Buf(reply.body), plain, result.unpack_message);
    if (result.unpack != 0)
      return result;
    const imbase::Value answer = OpenA2D2Codec().Decode(
        plain, result.tiny_id, result.a2, result.d2, result.d2_key);
    result.code = static_cast<int32_t>(
        answer.FindUint32Key("error_code").value_or(0xFFFFFFFF));
    result.message = *answer.FindStringKey("error_message");
    return result;
  }

  // Logs |user_id| in on |client| and makes the ticket current.
  Exchange LogIn(BlockingClient* client, const std::string& user_id) {
    const Exchange ticket =
        ExchangeTicket(client, user_id, login_.Sign(kAppId, user_id, 3600));
    EXPECT_EQ(ticket.code, 0) << ticket.message;
    Use(ticket);
    return ticket;
  }

  // Logs in and registers online.
  Exchange LogInOnline(BlockingClient* client, const std::string& user_id) {
    const Exchange ticket = LogIn(client, user_id);
    EXPECT_EQ(Register(client, ticket.tiny_id, true), 0);
    return ticket;
  }

  static void Use(const Exchange& ticket) {
    UseTicket(ticket.tiny_id, ticket.a2, ticket.d2, ticket.d2_key);
  }

  // The register body of the field table: online 1 or offline 0.
  static std::string RegisterBody(uint64_t tiny_id, bool online) {
    CPBMessageEncoder body;
    body.AddUInt64(20, tiny_id);
    body.AddUInt64(1, online ? 1 : 0);
    body.AddUInt32(2, 0);
    body.AddUInt32(3, 11);
    body.AddUInt32(4, 0);
    body.AddUInt32(5, 0);
    body.AddUInt32(6, 0);
    body.AddStr(7, "dev");
    body.AddUInt32(22, 0);
    body.AddStr(23, "5.0.0");
    return Encode(body);
  }

  static std::string HeartbeatBody() {
    CPBMessageEncoder body;
    body.AddStr(2, "dev");
    return Encode(body);
  }

  // The result code in field 1.1 of a registration or heartbeat reply.
  static int32_t ResultOf(const Received& reply) {
    CPBMessageDecoder decoder;
    if (!reply.decoded || reply.code != 0 ||
        !decoder.Decode(reply.body.data(), reply.body.size()) ||
        !decoder.GetSubMessage(1)) {
      return -1;
    }
    return static_cast<int32_t>(decoder.GetSubMessage(1)->GetUInt32(1));
  }

  // The result codes of a registration and a heartbeat.
  static int32_t Register(BlockingClient* client,
                          uint64_t tiny_id,
                          bool online) {
    return ResultOf(Call(client, jov_stand_in::kRegisterCommand,
                         RegisterBody(tiny_id, online)));
  }
  static int32_t Beat(BlockingClient* client) {
    return ResultOf(
        Call(client, jov_stand_in::kHeartbeatCommand, HeartbeatBody()));
  }

  StandInService service_;
  LoginService login_{&service_};
  OpenA2D2Packer packer_;
};

TEST_F(TicketExchangeStandInTest, ASignatureItIssuedGetsATicket) {
  uint64_t connection = 0;
  auto client = Connect(&connection);
  const Exchange ticket =
      ExchangeTicket(client.get(), "alice", login_.Sign(kAppId, "alice", 3600));
  EXPECT_EQ(ticket.transport_code, 0) << ticket.transport_message;
  EXPECT_EQ(ticket.unpack, 0);
  EXPECT_EQ(ticket.unpack_message, "success");
  EXPECT_EQ(ticket.code, 0);
  EXPECT_EQ(ticket.message, "OK");
  EXPECT_EQ(ticket.tiny_id, login_.TinyIdOf("alice"));
  EXPECT_GT(ticket.tiny_id, 9999u);
  EXPECT_EQ(login_.UserIdOf(ticket.tiny_id), "alice");
  EXPECT_FALSE(ticket.a2.empty());
  EXPECT_FALSE(ticket.d2.empty());
  EXPECT_EQ(ticket.d2_key.size(), 16u);
  EXPECT_EQ(login_.issued_tickets(), 1);

  // Another user gets another tiny id; the same user keeps hers.
  const Exchange bob =
      ExchangeTicket(client.get(), "bob", login_.Sign(kAppId, "bob", 60));
  EXPECT_EQ(bob.code, 0);
  EXPECT_NE(bob.tiny_id, ticket.tiny_id);
  EXPECT_NE(bob.d2, ticket.d2);
  EXPECT_EQ(LogIn(client.get(), "alice").tiny_id, ticket.tiny_id);
}

TEST_F(TicketExchangeStandInTest, SignaturesThatDoNotCheckOutAreRefused) {
  uint64_t connection = 0;
  auto client = Connect(&connection);
  const jov_stand_in::UserSignature signatures;
  const uint64_t now = static_cast<uint64_t>(time(nullptr));
  std::string tampered = login_.Sign(kAppId, "alice", 3600);
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string signature;
    int32_t code;
    std::string message;
  } cases[] = {
      {"expired", signatures.Issue(kAppId, "alice", now - 5), -10001,
       "user sig expired"},
      {"another user's", login_.Sign(kAppId, "bob", 3600), -10002,
       "user sig invalid"},
      {"another application's", login_.Sign(kAppId + 1, "alice", 3600), -10002,
       "user sig invalid"},
      {"another secret's",
       jov_stand_in::UserSignature("guess").Issue(kAppId, "alice", now + 60),
       -10002, "user sig invalid"},
      {"tampered", tampered, -10002, "user sig invalid"},
      {"not a signature", "letmein", -10002, "user sig invalid"},
  };
  for (const Case& c : cases) {
    const Exchange refused = ExchangeTicket(client.get(), "alice", c.signature);
    EXPECT_EQ(refused.transport_code, 0) << c.name;
    EXPECT_EQ(refused.unpack, 0) << c.name;
    EXPECT_EQ(refused.code, c.code) << c.name;
    EXPECT_EQ(refused.message, c.message) << c.name;
    EXPECT_EQ(refused.tiny_id, 0u) << c.name;
    EXPECT_TRUE(refused.d2.empty()) << c.name;
  }
  EXPECT_EQ(login_.issued_tickets(), 0);
}

// A service that demands a back signature answers 0xB4 first; the packer
// keeps the value and the next exchange, still sealed under the exchanged
// key, gets the ticket.
TEST_F(TicketExchangeStandInTest, BackSignatureRoundTrip) {
  login_.SetDemandBackSignature(true);
  uint64_t connection = 0;
  auto client = Connect(&connection);
  const std::string signature = login_.Sign(kAppId, "alice", 3600);
  const Exchange first = ExchangeTicket(client.get(), "alice", signature);
  EXPECT_EQ(first.transport_code, 0);
  EXPECT_EQ(first.unpack, 180);
  EXPECT_EQ(first.unpack_message, "rollback");
  EXPECT_FALSE(packer_.back_signature().empty());

  const Exchange second = ExchangeTicket(client.get(), "alice", signature);
  EXPECT_EQ(second.unpack, 0);
  EXPECT_EQ(second.code, 0) << second.message;
  EXPECT_EQ(second.tiny_id, login_.TinyIdOf("alice"));
  EXPECT_EQ(login_.clear_key_packages(), 0);
}

// The back-signature key mode seals the signature under the random key,
// which is written in the clear; the service refuses such a package.
TEST_F(TicketExchangeStandInTest, AClearKeyPackageIsRefused) {
  uint64_t connection = 0;
  auto client = Connect(&connection);
  auto frame = OpenA2D2Codec().Encode(kAppId, "alice",
                                      login_.Sign(kAppId, "alice", 3600));
  auto package = packer_.Pack(*frame);
  ASSERT_TRUE(package);
  std::string bytes = Str(*package);
  bytes[33] = 0x03;  // key mode: back signature
  const Received reply =
      Call(client.get(), jov_stand_in::kTicketExchangeCommand, bytes);
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.code, LoginService::kBadRequestCode);
  EXPECT_EQ(login_.clear_key_packages(), 1);
  EXPECT_EQ(login_.issued_tickets(), 0);
}

TEST_F(TicketExchangeStandInTest, RegistrationAndHeartbeatUnderTheTicket) {
  login_.SetHeartbeatSeconds(45);
  uint64_t connection = 0;
  auto client = Connect(&connection);
  const Exchange ticket = LogIn(client.get(), "alice");

  Received reply = Call(client.get(), jov_stand_in::kRegisterCommand,
                        RegisterBody(ticket.tiny_id, true));
  ASSERT_TRUE(reply.decoded);
  ASSERT_EQ(ResultOf(reply), 0) << reply.message;
  CPBMessageDecoder registered;
  ASSERT_TRUE(registered.Decode(reply.body.data(), reply.body.size()));
  EXPECT_EQ(registered.GetStr(2), "OK");
  EXPECT_EQ(registered.GetUInt32(8), 45u);
  EXPECT_NEAR(registered.GetUInt32(3), static_cast<double>(time(nullptr)), 5);
  EXPECT_EQ(registered.GetStr(6), "127.0.0.1");
  EXPECT_EQ(login_.OnlineConnectionOf("alice"), connection);

  reply = Call(client.get(), jov_stand_in::kHeartbeatCommand, HeartbeatBody());
  ASSERT_EQ(ResultOf(reply), 0);
  CPBMessageDecoder beat;
  ASSERT_TRUE(beat.Decode(reply.body.data(), reply.body.size()));
  EXPECT_EQ(beat.GetUInt32(3), 45u);
  EXPECT_EQ(beat.GetStr(4), "127.0.0.1");
  EXPECT_EQ(login_.heartbeats("alice"), 1);

  // Scripted failures answer in the reply head and change nothing.
  login_.FailNext(jov_stand_in::kHeartbeatCommand, 70, "busy");
  reply = Call(client.get(), jov_stand_in::kHeartbeatCommand, HeartbeatBody());
  EXPECT_EQ(ResultOf(reply), 70);
  EXPECT_EQ(login_.heartbeats("alice"), 1);

  // A registration for another tiny id than the ticket's is refused.
  reply = Call(client.get(), jov_stand_in::kRegisterCommand,
               RegisterBody(ticket.tiny_id + 1, true));
  EXPECT_EQ(ResultOf(reply), LoginService::kTicketRefusedCode);

  // Registering offline ends the registration.
  reply = Call(client.get(), jov_stand_in::kRegisterCommand,
               RegisterBody(ticket.tiny_id, false));
  EXPECT_EQ(ResultOf(reply), 0);
  EXPECT_EQ(login_.OnlineConnectionOf("alice"), 0u);
}

// Every request after the exchange is checked against the tickets the
// service issued: a ticket it never issued, or one whose a2 differs, is
// refused.
TEST_F(TicketExchangeStandInTest, RequestsWithoutAnIssuedTicketAreRefused) {
  uint64_t connection = 0;
  auto client = Connect(&connection);
  const Exchange ticket = LogIn(client.get(), "alice");

  jov_stand_in::Session stranger;
  stranger.tiny_id = ticket.tiny_id;
  stranger.a2 = "a2";
  stranger.d2 = "not-from-the-login-service";
  stranger.d2_key = "fedcba9876543210";
  service_.AddSession(stranger);
  UseTicket(stranger.tiny_id, stranger.a2, stranger.d2, stranger.d2_key);
  Received reply = Call(client.get(), jov_stand_in::kRegisterCommand,
                        RegisterBody(ticket.tiny_id, true));
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.code, LoginService::kTicketRefusedCode);

  UseTicket(ticket.tiny_id, "another a2", ticket.d2, ticket.d2_key);
  reply = Call(client.get(), jov_stand_in::kHeartbeatCommand, HeartbeatBody());
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.code, LoginService::kTicketRefusedCode);

  // Without a ticket the frame is not even of the session's type.
  common::SystemConfig::GetInstance()->ClearTicketsForTesting();
  reply = Call(client.get(), jov_stand_in::kRegisterCommand,
               RegisterBody(ticket.tiny_id, true));
  EXPECT_EQ(reply.code, LoginService::kTicketRefusedCode);
  EXPECT_EQ(login_.OnlineConnectionOf("alice"), 0u);
}

// The same user logging in on a second connection: the first gets the
// forced-offline push, acknowledges it, and its ticket no longer registers.
TEST_F(TicketExchangeStandInTest, ASecondLoginForcesTheFirstOffline) {
  uint64_t first_id = 0;
  uint64_t second_id = 0;
  auto first = Connect(&first_id);
  auto second = Connect(&second_id);
  ASSERT_NE(first_id, second_id);

  const Exchange old_ticket = LogInOnline(first.get(), "alice");
  const Exchange new_ticket = LogInOnline(second.get(), "alice");
  EXPECT_EQ(login_.OnlineConnectionOf("alice"), second_id);

  // The push is sealed for the first connection's session.
  Use(old_ticket);
  const Received push = Receive(first.get());
  ASSERT_TRUE(push.decoded);
  EXPECT_EQ(push.command, jov_stand_in::kForceOfflineCommand);
  CPBMessageDecoder kick;
  ASSERT_TRUE(kick.Decode(push.body.data(), push.body.size()));
  const uint32_t sequence = kick.GetUInt32(1);
  EXPECT_GT(sequence, 0u);

  CPBMessageEncoder ack;
  ack.AddUInt32(1, sequence);
  ack.AddUInt32(2, 1);
  const Received acked =
      Call(first.get(), jov_stand_in::kForceOfflineCommand, Encode(ack));
  ASSERT_TRUE(acked.decoded);
  EXPECT_EQ(acked.code, 0);
  const std::vector<LoginService::Ack> acks = login_.acks();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].connection_id, first_id);
  EXPECT_EQ(acks[0].sequence, sequence);
  EXPECT_EQ(acks[0].value, 1u);

  // The old ticket is kicked off; its offline registration is still served
  // and leaves the second connection's registration alone.
  EXPECT_EQ(Register(first.get(), old_ticket.tiny_id, true),
            LoginService::kKickedOffCode);
  EXPECT_EQ(Beat(first.get()), LoginService::kKickedOffCode);
  EXPECT_EQ(Register(first.get(), old_ticket.tiny_id, false), 0);
  EXPECT_EQ(login_.OnlineConnectionOf("alice"), second_id);

  // The second connection heard nothing but its own answers.
  Use(new_ticket);
  EXPECT_EQ(Beat(second.get()), 0);
}

// Registering again under the same ticket (after a reconnect) moves the
// registration without a push; a new ticket on the same connection replaces
// the old one without a push.
TEST_F(TicketExchangeStandInTest, ReRegistrationAndReloginDoNotKick) {
  uint64_t first_id = 0;
  auto first = Connect(&first_id);
  const Exchange ticket = LogInOnline(first.get(), "alice");

  uint64_t again_id = 0;
  auto again = Connect(&again_id);
  ASSERT_EQ(Register(again.get(), ticket.tiny_id, true), 0);
  EXPECT_EQ(login_.OnlineConnectionOf("alice"), again_id);

  LogInOnline(again.get(), "alice");
  EXPECT_EQ(Beat(again.get()), 0);
  EXPECT_TRUE(login_.acks().empty());

  // The replaced ticket is no longer served online; the first connection
  // got no push: the next frame it reads answers its own request.
  Use(ticket);
  const Received next = Call(first.get(), jov_stand_in::kRegisterCommand,
                             RegisterBody(ticket.tiny_id, true));
  EXPECT_EQ(next.command, jov_stand_in::kRegisterCommand);
  EXPECT_EQ(ResultOf(next), LoginService::kKickedOffCode);
}

TEST_F(TicketExchangeStandInTest, KickOutPushesToTheRegisteredConnection) {
  uint64_t connection = 0;
  auto client = Connect(&connection);
  LogInOnline(client.get(), "alice");
  login_.KickOut("alice");
  const Received push = Receive(client.get());
  ASSERT_TRUE(push.decoded);
  EXPECT_EQ(push.command, jov_stand_in::kForceOfflineCommand);
  EXPECT_TRUE(login_.WaitUntil(
      [this] { return login_.OnlineConnectionOf("alice") == 0; }, kWait));
}

}  // namespace
}  // namespace login
}  // namespace im
