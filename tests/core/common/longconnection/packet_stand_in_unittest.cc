// The library's frames against the stand-in service, which reads and writes
// them with code of its own: requests built by Packet are decoded and
// answered there, and the answers and pushes are decoded by Packet. The
// connection is a plain blocking socket to 127.0.0.1.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/qep/qep.h"
#include "core/basic/qep/uq_tea.h"
#include "core/common/longconnection/codec/ip_list_codec.h"
#include "core/common/longconnection/command_frozen_checker.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "probe.pb.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/service/blocking_client.h"
#include "tests/service/server_key_pair.h"
#include "tests/service/stand_in_cipher.h"
#include "tests/service/stand_in_frames.h"
#include "tests/service/stand_in_service.h"
#include "transport.pb.h"

namespace im {
namespace common {
namespace {

using basic::YRCopyOnWriteBuffer;
using jov_stand_in::BlockingClient;
using jov_stand_in::Request;
using jov_stand_in::Responder;
using jov_stand_in::StandInService;
using testing::Str;

const char kProbeCommand[] = "stand_in.key_agreement";
const char kEchoCommand[] = "stand_in.echo";

// What the library made of one frame from the service.
struct Received {
  // Stays false both when no frame could be read and when Decode refuses one, so tests check this
  // before they trust the other fields.
  bool decoded = false;
  // Taken from the frame's head before decoding, not from the decoded packet.
  bool ping = false;
  uint32_t seq = 0;
  std::string command;
  int32_t code = 0;
  std::string message;
  std::string body;
  std::string client_ip;
};

// Gives each test its own running service and one client already connected to it. Handlers can
// also be registered after the start, as the tests below do for their own commands.
class PacketStandInTest : public testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    // Returns the body unchanged and records nothing, so a test can compare the reply with what it
    // sent.
    service_.RegisterHandler(
        kEchoCommand,
        [](const Request& request, Responder& r) { r.Reply(request.body); });
    // The port is asked for only once the service has started. A fatal failure here also keeps the
    // test body from running without a connection.
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(client_.Connect(service_.port()));
  }

  // Encodes a request of |command| with |body| and sends it; its sequence
  // number.
  static uint32_t SendRequest(BlockingClient* client,
                              const std::string& command,
                              const std::string& body) {
    Packet packet;
    // The command has to be set before Encode, because the encryption type of the frame follows
    // from it.
    packet.SetCommand(command);
    packet.SetData(YRCopyOnWriteBuffer(body.data(), body.size()));
    YRCopyOnWriteBuffer frame;
    // EXPECT rather than ASSERT: the fatal form returns without a value, which does not compile in
    // a function that returns one.
    EXPECT_TRUE(packet.Encode(frame));
    EXPECT_TRUE(client->Send(Str(frame)));
    return packet.GetSeq();
  }

  // Reads the next frame and decodes it as its head says.
  static Received Receive(BlockingClient* client) {
    Received received;
    std::string frame;
    if (!client->ReadFrame(&frame))
      return received;
    // The head is read before the Packet exists, because whether the frame is a ping is a
    // constructor argument.
    const Packet::FrameHead head = Packet::PeekFrame(
        reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    // The length in the head counts the whole frame, its own four bytes included.
    EXPECT_EQ(head.length, frame.size());
    received.ping = head.kind == Packet::FrameKind::kPing;
    Packet packet(received.ping);
    // Here the data is the complete encoded frame, whereas SendRequest passes only the body.
    // Decode takes the body out of it into a separate buffer.
    packet.SetData(YRCopyOnWriteBuffer(frame.data(), frame.size()));
    YRCopyOnWriteBuffer body;
    received.decoded = packet.Decode(body);
    // Sequence, command and code are those of the received frame, so they are read after Decode.
    // They are copied even when it fails.
    received.seq = packet.GetSeq();
    received.command = packet.GetCommand();
    received.code = packet.GetErrorCode();
    received.message = packet.GetErrorMessage();
    received.body = Str(body);
    received.client_ip = packet.GetClientIP();
    return received;
  }

  // Members are destroyed in reverse order, so the client goes before the service it is connected
  // to.
  StandInService service_;
  BlockingClient client_;
};

// Type 2 frames can be opened on the other side only if both hold the same key. The last check
// covers the value in use under this fixture, not just the default.
TEST_F(PacketStandInTest, BothSidesShareTheFixedKeySetting) {
  EXPECT_EQ(SystemConfig::GetDefaultFixedKey().size(), 16u);
  EXPECT_EQ(SystemConfig::GetDefaultFixedKey(),
            StandInService::DefaultFixedKey());
  EXPECT_EQ(SystemConfig::GetInstance()->GetFixedKey(),
            StandInService::DefaultFixedKey());
}

TEST_F(PacketStandInTest, PingHandshake) {
  // Built by hand because SendRequest makes only ordinary packets, and the ping flag is fixed at
  // construction.
  Packet ping(true);
  ping.SetCommand("OS.Hello");
  YRCopyOnWriteBuffer frame;
  ASSERT_TRUE(ping.Encode(frame));
  ASSERT_TRUE(client_.Send(Str(frame)));
  const Received reply = Receive(&client_);
  ASSERT_TRUE(reply.decoded);
  EXPECT_TRUE(reply.ping);
  EXPECT_EQ(reply.seq, ping.GetSeq());
  EXPECT_EQ(reply.command, "OS.Hello");
  EXPECT_EQ(reply.client_ip, "127.0.0.1");
}

// The library's key exchange against the service's: the service seals a
// text under the key it derived from the library's public key, and the
// library opens it with the key it derived from the service's.
TEST_F(PacketStandInTest, KeyExchangeAgreesAcrossTheWire) {
  // Must come before the setting is read back below as the peer key for the exchange. It is kept
  // as hex, hence the FromHex there.
  SystemConfig::GetInstance()->SetServerPublicKey(
      service_.key_pair().PublicKeyHex());
  service_.RegisterHandler(kProbeCommand, [this](const Request& request,
                                                 Responder& r) {
    jov::standin::KeyAgreementProbe probe;
    std::string key;
    // A body that does not parse and a key that cannot be derived both end in code 1, whose
    // message the client's check of the code prints.
    if (!probe.ParseFromString(request.body) ||
        !service_.key_pair().DeriveSharedKey(probe.client_public_key(), &key)) {
      r.ReplyError(1, "bad probe");
      return;
    }
    jov::standin::KeyAgreementAnswer answer;
    // The text travels both clear and sealed, so the client can compare what it opens with what
    // was meant.
    answer.set_text("agreed on both sides");
    answer.set_sealed_text(jov_stand_in::SealBody(answer.text(), key));
    r.Reply(answer.SerializeAsString());
  });

  const std::string peer =
      jov_stand_in::FromHex(SystemConfig::GetInstance()->GetServerPublicKey());
  std::string own_public_key, shared_key;
  // A false result means success here. The call fills in both the library's own public key and the
  // shared key.
  ASSERT_FALSE(basic::QEP::ecdh(reinterpret_cast<const uint8_t*>(peer.data()),
                                peer.size(), own_public_key, shared_key));
  basic::CPBMessageEncoder probe;
  // Field 1 is what the service's generated class reads as the client's public key, so the two
  // numbers must stay in step.
  probe.AddBuf(1, own_public_key.data(), own_public_key.size());
  std::string body(probe.BytesSize(), '\0');
  ASSERT_TRUE(probe.Encode(body.data(), body.size()));

  const uint32_t seq = SendRequest(&client_, kProbeCommand, body);
  const Received reply = Receive(&client_);
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.seq, seq);
  ASSERT_EQ(reply.code, 0) << reply.message;

  basic::CPBMessageDecoder answer;
  ASSERT_TRUE(answer.Decode(reply.body.data(), reply.body.size()));
  const std::string& sealed = answer.GetStr(1);
  // The buffer starts at the size of the sealed text. The length goes in as that size and comes
  // back as the length of the opened text, to which the string is then cut.
  std::string opened(sealed.size(), '\0');
  int length = static_cast<int>(opened.size());
  ASSERT_TRUE(basic::UQ_uq_symmetry_decrypt2(
      reinterpret_cast<const uint8_t*>(sealed.data()),
      static_cast<int>(sealed.size()),
      reinterpret_cast<const uint8_t*>(shared_key.data()),
      reinterpret_cast<uint8_t*>(opened.data()), &length));
  opened.resize(length);
  EXPECT_EQ(opened, answer.GetStr(2));
  // Compared with the literal as well, so that two equally empty or wrong strings do not pass.
  EXPECT_EQ(opened, "agreed on both sides");
}

// Each encryption type both ways: type 0 and type 2 before login, type 1
// under the session's key after it, with the user check passing.
TEST_F(PacketStandInTest, RequestsOfEveryTypeAreAnswered) {
  std::vector<Request> seen;
  auto echo = [&seen](const Request& request, Responder& r) {
    // Recorded before the reply is sent, so once the client has the reply, the entry is there.
    seen.push_back(request);
    r.Reply("echo:" + request.body);
  };
  service_.RegisterHandler("heartbeat.alive", echo);
  service_.RegisterHandler("sorvane64.trans_emp", echo);

  DeviceInfo device;
  device.device_id = "device-7";
  // Set before the first request is encoded, since the service is expected to find this device id
  // in it.
  SystemConfig::GetInstance()->SetDeviceInfo(device);
  SendRequest(&client_, "heartbeat.alive", "beat");
  Received reply = Receive(&client_);
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.body, "echo:beat");

  SendRequest(&client_, "sorvane64.trans_emp", "login");
  reply = Receive(&client_);
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.command, "sorvane64.trans_emp");
  EXPECT_EQ(reply.body, "echo:login");

  jov_stand_in::Session session;
  session.tiny_id = 144115188075855873ull;
  // The explicit length keeps all four bytes; built from the bare literal, the string would end at
  // the zero byte, after "a2".
  session.a2 = std::string("a2\0\xff", 4);
  session.d2 = "d2-of-the-session";
  // At 23 characters this is longer than the 16 of the other tickets. Both sides get the same
  // string and must arrive at the same key from it.
  session.d2_key = "0123456789ABCDEF-longer";
  service_.AddSession(session);
  UseTicket(session.tiny_id, session.a2, session.d2, session.d2_key);
  // More than 65535 bytes, so a 16-bit length could not describe it.
  const std::string body(70000, 'b');
  const uint32_t seq = SendRequest(&client_, kEchoCommand, body);
  reply = Receive(&client_);
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.seq, seq);
  // Compared inside EXPECT_TRUE so that a failure does not print 70000 characters.
  EXPECT_TRUE(reply.body == body);

  // Two, not three: the last request went to the handler from SetUp, which does not add to this
  // list.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].encryption_type, 0);
  EXPECT_EQ(seen[0].device_id, "device-7");
  EXPECT_EQ(seen[0].sdk_app_id, kAppId);
  EXPECT_EQ(seen[0].kesh_app_id, 537050854u);
  EXPECT_EQ(seen[0].network_type, 0xFF);
  EXPECT_EQ(seen[1].encryption_type, 2);
  // The login request was encoded before UseTicket, so it had no a2 to carry.
  EXPECT_TRUE(seen[1].a2.empty());
}

TEST_F(PacketStandInTest, ErrorsAndCompressedAnswers) {
  service_.RegisterHandler("stand_in.refuse", [](const Request&, Responder& r) {
    r.ReplyError(-10001, "user sig expired");
  });
  // Text that deflates about two to one (far more would pass the limit).
  std::string big(200000, '\0');
  // A fixed start value gives the same text on every run. Bits 16 to 19 of the state pick one of
  // 16 letters, 'a' to 'p': the first state is 3429651764, those bits are 12, and the letter is
  // 'm'. Four random bits per byte are what limits the compression to about half.
  uint32_t state = 7;
  for (char& c : big) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + ((state >> 16) & 0x0F));
  }
  service_.RegisterHandler("stand_in.big",
                           [&big](const Request&, Responder& r) {
                             jov_stand_in::ReplyOptions options;
                             options.compress = true;
                             r.Reply(big, options);
                           });
  service_.RegisterHandler("stand_in.no_flags",
                           [](const Request&, Responder& r) {
                             jov_stand_in::ReplyOptions options;
                             options.with_flags = false;
                             r.Reply("short head", options);
                           });

  SendRequest(&client_, "stand_in.refuse", "");
  Received reply = Receive(&client_);
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.code, -10001);
  EXPECT_EQ(reply.message, "user sig expired");

  SendRequest(&client_, "stand_in.big", "");
  reply = Receive(&client_);
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.code, 0);
  EXPECT_TRUE(reply.body == big);

  SendRequest(&client_, "stand_in.no_flags", "");
  reply = Receive(&client_);
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.body, "short head");

  // No handler is registered for this command; the service still answers, with a code of its own,
  // so the read gets a frame.
  SendRequest(&client_, "stand_in.nobody", "");
  reply = Receive(&client_);
  ASSERT_TRUE(reply.decoded);
  EXPECT_EQ(reply.code, StandInService::kNoHandlerCode);
}

// Two connections at once; each gets the push meant for it, written by the
// service's generated classes and read by the library's codecs.
TEST_F(PacketStandInTest, PushesToOneConnectionOrAll) {
  BlockingClient second;
  ASSERT_TRUE(second.Connect(service_.port()));
  // Connect can return before the service has accepted the connection. Without this wait the list
  // of ids could be short and the push to all could miss a client.
  ASSERT_TRUE(service_.WaitForConnections(2, std::chrono::seconds(10)));
  // The service numbers connections in the order it accepts them.
  const std::vector<uint64_t> ids = service_.ConnectionIds();
  ASSERT_EQ(ids.size(), 2u);

  jov::standin::FreezeOrder order;
  order.set_command("im_open_msg.msg_send");
  order.set_seconds(3600);
  order.set_error_code(80001);
  order.set_error_message("server overload");
  service_.PushToAll("OverLoadPush.notify2", order.SerializeAsString());

  jov::standin::AddressListAnswer addresses;
  auto* entry = addresses.add_entries();
  entry->set_ip("127.0.0.1");
  // The value is 73536, and the library is expected to keep the low 16 bits: 73536 - 65536 = 8000,
  // the port checked below.
  entry->set_port(0x10000 + 8000);
  addresses.set_cache_seconds(120);
  // Sent after the push to all, so the client that gets it reads the overload push first.
  service_.Push(ids[1], "ConfigPushSvc.PushReq",
                jov_stand_in::WrapAddressList(addresses.SerializeAsString()));

  for (BlockingClient* client : {&client_, &second}) {
    const Received push = Receive(client);
    ASSERT_TRUE(push.decoded);
    EXPECT_FALSE(push.ping);
    EXPECT_EQ(push.command, "OverLoadPush.notify2");
    // A new checker for each client, so each received push must freeze the command by itself.
    // Check returns true for a frozen command and fills in the code and message of the order.
    CommandFrozenChecker checker;
    checker.Receive(YRCopyOnWriteBuffer(push.body.data(), push.body.size()));
    int code = 0;
    std::string message;
    EXPECT_TRUE(checker.Check("im_open_msg.msg_send", code, message));
    EXPECT_EQ(code, 80001);
    EXPECT_EQ(message, "server overload");
  }

  // Which client is the second accepted is not fixed; one of them has the
  // address list next, the other nothing but the answer to a ping.
  int lists = 0;
  for (BlockingClient* client : {&client_, &second}) {
    // The ping puts an end to the reading: a client without the address list would otherwise wait
    // for a frame that never comes. The list was pushed earlier, so it arrives ahead of the ping's
    // answer.
    Packet ping(true);
    ping.SetCommand("OS.Hello");
    YRCopyOnWriteBuffer frame;
    ASSERT_TRUE(ping.Encode(frame));
    ASSERT_TRUE(client->Send(Str(frame)));
    Received next = Receive(client);
    if (!next.ping) {
      ++lists;
      EXPECT_EQ(next.command, "ConfigPushSvc.PushReq");
      unsigned cache = 0;
      const auto list = IPListCodec().Decode(
          YRCopyOnWriteBuffer(next.body.data(), next.body.size()), cache);
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].ToString(), "127.0.0.1:8000");
      EXPECT_EQ(cache, 120u);
      next = Receive(client);
    }
    EXPECT_TRUE(next.ping);
  }
  // Exactly one: a list sent to both clients would make it two, a lost one zero.
  EXPECT_EQ(lists, 1);
}

// After a type 1 request the connection's pushes are type 1 too, addressed
// to the user.
TEST_F(PacketStandInTest, PushesOfASessionAreForItsUser) {
  jov_stand_in::Session session;
  session.tiny_id = 99;
  session.d2 = "d2";
  session.d2_key = "fedcba9876543210";
  service_.AddSession(session);
  UseTicket(99, "a2", "d2", "fedcba9876543210");
  service_.RegisterHandler("stand_in.subscribe",
                           [](const Request&, Responder& r) {
                             // The reply goes out before the push, and the client below reads them
                             // in that order.
                             r.Reply("");
                             r.Push("stand_in.news", "fresh");
                           });
  SendRequest(&client_, "stand_in.subscribe", "");
  ASSERT_TRUE(Receive(&client_).decoded);
  const Received push = Receive(&client_);
  ASSERT_TRUE(push.decoded);
  EXPECT_EQ(push.command, "stand_in.news");
  EXPECT_EQ(push.body, "fresh");

  // Addressed to another user, the same push is refused.
  service_.Push(service_.ConnectionIds()[0], "stand_in.news", "again");
  // Only the user changes, from 99 to 100, while the key stays the same, so the refusal comes from
  // the address and not from a failed decryption. The current user is looked at when the frame is
  // decoded, so changing it after the push was sent is enough.
  UseTicket(100, "a2", "d2", "fedcba9876543210");
  EXPECT_FALSE(Receive(&client_).decoded);
}

}  // namespace
}  // namespace common
}  // namespace im
