#include "core/common/longconnection/packet.h"

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/basic/hash/qs_crypt.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/basic/hash/cipher_test_util.h"
#include "tests/core/common/log/log_lines.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"

namespace im {
namespace common {
namespace {

using basic::YRCopyOnWriteBuffer;
using basic::testing::ScopedScriptedRandom;
using testing::B;
using testing::Buf;
using testing::Str;

const char kSessionKey[] = "0123456789abcdef";

// The fixed key the tests set: F0 F1 ... FF.
std::string TestFixedKey() {
  std::string key;
  for (int i = 0xF0; i <= 0xFF; ++i)
    key.push_back(static_cast<char>(i));
  return key;
}

class PacketTest : public testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    SystemConfig::GetInstance()->SetFixedKey(TestFixedKey());
    // The next packet takes sequence number 7.
    Packet::SetBaseSequenceForTesting(6);
  }

  static std::string Encode(const std::string& command,
                            const std::string& body) {
    Packet packet;
    packet.SetCommand(command);
    packet.SetData(Buf(body));
    YRCopyOnWriteBuffer out;
    EXPECT_TRUE(packet.Encode(out));
    return Str(out);
  }

  // Decodes a response frame; the body is empty when decoding fails.
  static bool Decode(const std::string& frame,
                     Packet* packet,
                     std::string* body = nullptr) {
    packet->SetData(Buf(frame));
    YRCopyOnWriteBuffer out;
    const bool ok = packet->Decode(out);
    if (body)
      *body = Str(out);
    return ok;
  }

  // The plain inner part of a response: head length, sequence, code,
  // message, command, further string, optional flags, body.
  static std::string ResponseInner(uint32_t seq,
                                   int32_t code,
                                   const std::string& message,
                                   const std::string& command,
                                   const uint32_t* flags,
                                   const std::string& body) {
    auto u32 = [](uint32_t v) {
      return B({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
    };
    std::string head = u32(seq) + u32(static_cast<uint32_t>(code)) +
                       u32(message.size() + 4) + message +
                       u32(command.size() + 4) + command + u32(4);
    if (flags)
      head += u32(*flags);
    return u32(head.size() + 4) + head + u32(body.size() + 4) + body;
  }

  // A response frame of type 0 (the inner part in clear).
  static std::string PlainResponse(const std::string& user,
                                   const std::string& inner) {
    const size_t total = 14 + user.size() + inner.size();
    return B({static_cast<int>(total >> 24),
              static_cast<int>(total >> 16) & 0xFF,
              static_cast<int>(total >> 8) & 0xFF,
              static_cast<int>(total & 0xFF), 0x00, 0x00, 0x0F, 0xA0, 0x00,
              0x00, 0, 0, 0, static_cast<int>(user.size()) + 4}) +
           user + inner;
  }
};

// ---- Request frames ----

// Type 0, no ticket: every byte from the tables.
TEST_F(PacketTest, PlainRequestWithoutTicket) {
  const std::string expected =
      B({0x00, 0x00, 0x00, 0x67,  // total length 103
         0x00, 0x00, 0x0F, 0xA0,  // head tag 4000
         0x00,                    // encryption type 0
         0x00, 0x00, 0x00, 0x04,  // ticket field, empty
         0x14,                    // constant 20
         0x00, 0x00, 0x00, 0x04,  // user number, empty
         0x00, 0x00, 0x00, 0x04,  // spare string
         0x00, 0x00, 0x00, 0x03,  // trailing constant
         // Inner part, in clear.
         0x00, 0x00, 0x00, 0x47,           // head length 32 + 16 + 15 + 3 + 5
         0x00, 0x00, 0x00, 0x07,           // sequence
         0x20, 0x02, 0xBE, 0xE6,           // framework id 537050854
         0x53, 0x72, 0x4E, 0x01,           // app id 1400000001
         0xFF,                             // network type unknown
         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // reserved
         0x00, 0x00, 0x00, 0x04,           // a2, empty
         0x00, 0x00, 0x00, 0x13}) +        // command
      "heartbeat.alive" +
      B({0x00, 0x00, 0x00, 0x04,     // further string
         0x00, 0x00, 0x00, 0x07}) +  // device id
      "dev" +
      B({0x00, 0x00, 0x00, 0x04,  // last string
         0x00, 0x05}) +           // tail marker length + 2
      "||A" +
      B({0x00, 0x00, 0x00, 0x06,  // body length + 4
         0x08, 0x01});
  EXPECT_EQ(Encode("heartbeat.alive", B({0x08, 0x01})), expected);
}

// Type 0 in other letter case, with a ticket: the clear head carries d2
// and the tiny id, the inner head a2.
TEST_F(PacketTest, PlainRequestWithTicket) {
  UseTicket(12345, "A2", "D2x", kSessionKey);
  const std::string expected =
      B({0x00, 0x00, 0x00, 0x6F,                   // total length 111
         0x00, 0x00, 0x0F, 0xA0, 0x00,             // tag, type 0
         0x00, 0x00, 0x00, 0x07, 'D',  '2',  'x',  // ticket field
         0x14,                                     // constant 20
         0x00, 0x00, 0x00, 0x09, '1',  '2',  '3',  '4',  '5',  // user number
         0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
         0x00, 0x49,  // head length 32 + 2 + 16 + 15 + 3 + 5
         0x00, 0x00, 0x00, 0x07, 0x20, 0x02, 0xBE, 0xE6, 0x53, 0x72,
         0x4E, 0x01, 0xFF, 0,    0,    0,    0,    0,    0,    0,
         0,    0,    0,    0,    0x00, 0x00, 0x00, 0x06, 'A',  '2',  // a2
         0x00, 0x00, 0x00, 0x13}) +
      "HeartBeat.Alive" + B({0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07}) +
      "dev" + B({0x00, 0x00, 0x00, 0x04, 0x00, 0x05}) + "||A" +
      B({0x00, 0x00, 0x00, 0x04});  // an empty body still has its length
  EXPECT_EQ(Encode("HeartBeat.Alive", ""), expected);
}

// Type 1 under the session key and type 2 under the fixed key. The clear
// heads are written from the table; the encrypted inner parts were made by
// hand from the cipher's layout with the scripted filler bytes.
TEST_F(PacketTest, EncryptedRequests) {
  ScopedScriptedRandom scripted;
  UseTicket(12345, "A2", "D2x", std::string(kSessionKey) + "ignored");
  const std::string type1 = B(
      {0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x0F, 0xA0, 0x01,  // type 1
       0x00, 0x00, 0x00, 0x07, 'D', '2', 'x', 0x14, 0x00, 0x00, 0x00, 0x09, '1',
       '2', '3', '4', '5', 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03,
       // 96 bytes: the inner part (head length 78, a2 "A2", command
       // "im_open_msg.msg_send", device "dev", body 08 96 01).
       0x17, 0xC5, 0xB2, 0x6C, 0x0D, 0x19, 0x83, 0x67, 0xA9, 0xD2, 0x81, 0x4F,
       0x67, 0x15, 0xF2, 0x46, 0xD1, 0x0A, 0x4A, 0xF2, 0xDF, 0xF2, 0x76, 0xD7,
       0x49, 0x3C, 0xC4, 0x41, 0x41, 0x1B, 0x5D, 0x48, 0x35, 0xAF, 0xA0, 0x80,
       0x90, 0x2D, 0xEB, 0xF7, 0xB9, 0xAE, 0x8C, 0x2C, 0xB5, 0x8A, 0xBA, 0xB4,
       0x69, 0x9C, 0x0C, 0x37, 0x97, 0xFD, 0x82, 0x75, 0x0C, 0x45, 0x5D, 0xC7,
       0x5B, 0x3E, 0x89, 0x1A, 0x55, 0xE6, 0x3C, 0x4C, 0xDB, 0x96, 0x52, 0x42,
       0xF1, 0x65, 0xF7, 0xD4, 0x15, 0x72, 0x5C, 0xEB, 0xAF, 0x7D, 0x47, 0x4E,
       0xAE, 0x45, 0x19, 0x9B, 0x31, 0xD1, 0x2C, 0xDD, 0x4C, 0xBC, 0x7B, 0x51});
  EXPECT_EQ(Encode("im_open_msg.msg_send", B({0x08, 0x96, 0x01})), type1);

  SystemConfig::GetInstance()->ClearTicketsForTesting();
  scripted.Rewind();
  const std::string type2 = B(
      {0x00, 0x00, 0x00, 0x7A, 0x00, 0x00, 0x0F, 0xA0, 0x02,  // type 2
       0x00, 0x00, 0x00, 0x04, 0x14, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
       0x04, 0x00, 0x00, 0x00, 0x03,
       // 96 bytes: the inner part (sequence 7, head length 75, no a2,
       // command "sorvane64.trans_emp", device "dev", body "login").
       0x3D, 0x0C, 0x0E, 0xED, 0x30, 0x36, 0x33, 0xBC, 0xA0, 0x81, 0xD9, 0x06,
       0x62, 0xAE, 0x95, 0x9F, 0x94, 0x09, 0x73, 0xC9, 0xED, 0x6A, 0xD3, 0xFE,
       0x6D, 0xF5, 0xDD, 0xB7, 0xC9, 0x07, 0x89, 0x05, 0xFA, 0x18, 0x53, 0xFA,
       0x94, 0x64, 0x98, 0xF9, 0x43, 0xB4, 0xE3, 0x7E, 0x04, 0x91, 0x85, 0x22,
       0xC1, 0x0C, 0x5A, 0x1D, 0x32, 0xF1, 0xE2, 0x01, 0x7C, 0xD5, 0x4C, 0x2F,
       0xCA, 0x05, 0x68, 0xB1, 0xC5, 0xD5, 0x4A, 0x8D, 0x1A, 0x53, 0xDA, 0xA3,
       0x6B, 0xE8, 0x59, 0x32, 0xEE, 0x0F, 0xF6, 0xC3, 0x4D, 0x24, 0xF1, 0x0D,
       0x84, 0x4A, 0x3C, 0x9A, 0xFB, 0xF8, 0x9F, 0x7D, 0x75, 0x28, 0x00, 0xE9});
  Packet::SetBaseSequenceForTesting(6);
  EXPECT_EQ(Encode("sorvane64.trans_emp", "login"), type2);
}

// Without a ticket, type 1 uses sixteen zero bytes as its key.
TEST_F(PacketTest, TypeOneWithoutTicketUsesZeroKey) {
  const std::string frame = Encode("im_open_msg.msg_send", "x");
  ASSERT_EQ(frame[8], 1);
  basic::QSCrypt crypt;
  const std::string zeros(16, '\0');
  crypt.SetKey(reinterpret_cast<const uint8_t*>(zeros.data()), 16);
  crypt.SetArith(0, 0);
  std::string inner(frame.size(), '\0');
  size_t length = inner.size();
  // The clear head without ticket is 26 bytes.
  ASSERT_TRUE(crypt.Decrypt(reinterpret_cast<const uint8_t*>(frame.data()) + 26,
                            frame.size() - 26,
                            reinterpret_cast<uint8_t*>(inner.data()), length));
  inner.resize(length);
  EXPECT_EQ(inner.substr(inner.size() - 5), B({0, 0, 0, 5, 'x'}));
}

TEST_F(PacketTest, EncryptionTypeFollowsTheCommand) {
  const struct {
    const char* command;
    uint8_t type;
  } cases[] = {
      {"heartbeat.alive", 0},           {"HEARTBEAT.ALIVE", 0},
      {"sorvane64.trans_emp", 2},       {"Sorvane64.Trans_Emp_Test", 2},
      {"sorvane64.trans_emp_other", 1}, {"OS.Hello", 1},
      {"im_open_msg.msg_send", 1},      {"", 1},
  };
  for (const auto& c : cases) {
    Packet packet;
    packet.SetCommand(c.command);
    EXPECT_EQ(packet.GetEncryptionType(), c.type) << c.command;
    EXPECT_EQ(packet.GetCommand(), c.command);
  }
}

// ---- Response frames ----

TEST_F(PacketTest, PlainResponsesWithAndWithoutFlags) {
  const uint32_t no_flags = 0;
  const std::string with_flags =
      PlainResponse("", ResponseInner(0x01020304, -10001, "sig expired", "a.b",
                                      &no_flags, B({0x08, 0x01})));
  // The same by hand: the head ends with the flags word.
  ASSERT_EQ(with_flags,
            B({0,    0,    0,    0x3E, 0x00, 0x00, 0x0F, 0xA0, 0x00, 0x00,
               0,    0,    0,    4,    0,    0,    0,    0x2A, 0x01, 0x02,
               0x03, 0x04, 0xFF, 0xFF, 0xD8, 0xEF, 0,    0,    0,    15}) +
                "sig expired" + B({0, 0, 0, 7}) + "a.b" +
                B({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 6, 0x08, 0x01}));
  const std::string without_flags = PlainResponse(
      "", ResponseInner(9, 0, "", "a.b", nullptr, B({0x08, 0x02})));

  Packet first;
  std::string body;
  ASSERT_TRUE(Decode(with_flags, &first, &body));
  EXPECT_EQ(first.GetSeq(), 0x01020304u);
  EXPECT_EQ(first.GetErrorCode(), -10001);
  EXPECT_EQ(first.GetErrorMessage(), "sig expired");
  EXPECT_EQ(first.GetCommand(), "a.b");
  EXPECT_EQ(body, B({0x08, 0x01}));

  Packet second;
  ASSERT_TRUE(Decode(without_flags, &second, &body));
  EXPECT_EQ(second.GetSeq(), 9u);
  EXPECT_FALSE(second.req_head()->IsCompressed());
  EXPECT_EQ(body, B({0x08, 0x02}));
}

// Encrypted by hand like the requests above.
TEST_F(PacketTest, EncryptedResponses) {
  UseTicket(12345, "A2", "D2x", kSessionKey);
  const std::string type1 =
      B({0x00, 0x00, 0x00, 0x5B, 0x00, 0x00, 0x0F, 0xA0, 0x01, 0x00, 0x00, 0x00,
         0x00, 0x09, 0x31, 0x32, 0x33, 0x34, 0x35, 0xC1, 0x8D, 0xAD, 0xC9, 0xDB,
         0xAD, 0x1E, 0x91, 0xCB, 0x98, 0xF4, 0x4C, 0x9C, 0xAE, 0x7B, 0x56, 0x4B,
         0x38, 0xAC, 0x31, 0x30, 0x7E, 0x6C, 0xBA, 0x96, 0x1A, 0xD1, 0x52, 0x59,
         0xCF, 0x5B, 0xDE, 0x66, 0xDD, 0x03, 0x72, 0xD3, 0xC4, 0x62, 0x5A, 0xE1,
         0x4A, 0x45, 0x85, 0x02, 0x4E, 0xE6, 0x20, 0x67, 0xD1, 0x6D, 0xB4, 0xF9,
         0x00, 0x86, 0x72, 0x6E, 0x4A, 0xCB, 0x8D, 0x68, 0xED, 0x61, 0x84, 0x8F,
         0xCC, 0x9D, 0xDE, 0x7E, 0x63, 0x1C, 0x50});
  Packet packet;
  std::string body;
  ASSERT_TRUE(Decode(type1, &packet, &body));
  EXPECT_EQ(packet.GetSeq(), 7u);
  EXPECT_EQ(packet.GetErrorCode(), 0);
  EXPECT_EQ(packet.GetCommand(), "im_open_msg.msg_send");
  EXPECT_EQ(body, B({0x08, 0x96, 0x01}));

  // Type 2: no user check, no flags word, code -5 "busy".
  const std::string type2 =
      B({0x00, 0x00, 0x00, 0x4E, 0x00, 0x00, 0x0F, 0xA0, 0x02, 0x00, 0x00, 0x00,
         0x00, 0x04, 0x52, 0x79, 0xE6, 0x9B, 0x47, 0x1C, 0x92, 0xC6, 0xF7, 0xE0,
         0x73, 0xF2, 0xFB, 0x62, 0x9E, 0x3F, 0xFC, 0xB9, 0xDC, 0x81, 0x94, 0x8D,
         0x81, 0x45, 0x8A, 0xCD, 0x1D, 0x30, 0x5D, 0x34, 0x0D, 0xD6, 0xA5, 0xB6,
         0x56, 0x8B, 0x3D, 0x1C, 0x37, 0xF4, 0x05, 0xAC, 0x5E, 0x05, 0x7C, 0x69,
         0xF0, 0x7D, 0x1B, 0xC3, 0xDF, 0x4D, 0xF0, 0x3F, 0x9A, 0x38, 0x0D, 0x64,
         0xEB, 0x56, 0x41, 0x26, 0x85, 0xC2});
  Packet second;
  ASSERT_TRUE(Decode(type2, &second, &body));
  EXPECT_EQ(second.GetSeq(), 0x01020304u);
  EXPECT_EQ(second.GetErrorCode(), -5);
  EXPECT_EQ(second.GetErrorMessage(), "busy");
  EXPECT_EQ(second.GetCommand(), "sorvane64.trans_emp");
  EXPECT_EQ(body, "ok");

  // Another user's type 1 answer is refused.
  UseTicket(54321, "A2", "D2x", kSessionKey);
  Packet other;
  EXPECT_FALSE(Decode(type1, &other));
}

// A type 1 answer addressed to "0" passes only while no user (or tiny id
// 0) is logged in.
TEST_F(PacketTest, TypeOneUserZero) {
  auto type1_to_zero = [] {
    const std::string inner = ResponseInner(3, 0, "", "c.d", nullptr, "body");
    std::string sealed(basic::QSCrypt().FindEncryptSize(inner.size()), '\0');
    basic::QSCrypt crypt;
    crypt.SetKey(reinterpret_cast<const uint8_t*>(std::string(16, '\0').data()),
                 16);
    crypt.SetArith(0, 0);
    size_t length = 0;
    crypt.Encrypt(reinterpret_cast<const uint8_t*>(inner.data()), inner.size(),
                  reinterpret_cast<uint8_t*>(sealed.data()), length);
    std::string frame = PlainResponse("0", sealed);
    frame[8] = 1;
    return frame;
  };
  Packet without_ticket;
  std::string body;
  EXPECT_TRUE(Decode(type1_to_zero(), &without_ticket, &body));
  EXPECT_EQ(body, "body");

  UseTicket(0, "", "", "");
  Packet tiny_zero;
  EXPECT_TRUE(Decode(type1_to_zero(), &tiny_zero));

  UseTicket(12345, "", "", "");
  Packet logged_in;
  EXPECT_FALSE(Decode(type1_to_zero(), &logged_in));
}

TEST_F(PacketTest, MalformedResponsesAreRefused) {
  const std::string good = PlainResponse(
      "", ResponseInner(1, 0, "", "a.b", nullptr, B({0x08, 0x01})));
  auto with_byte = [&good](size_t at, int value) {
    std::string frame = good;
    frame[at] = static_cast<char>(value);
    return frame;
  };
  // The inner part of |good| starts at 14; its head fields at 14 + 12.
  const struct {
    const char* what;
    std::string frame;
  } cases[] = {
      {"empty", ""},
      {"three bytes", B({0, 0, 0})},
      {"length one more than the frame", with_byte(3, good.size() + 1)},
      {"length one less than the frame", with_byte(3, good.size() - 1)},
      {"user number past the end", with_byte(13, 0x40)},
      {"user number field below its width", with_byte(13, 3)},
      {"nothing after the outer head",
       B({0, 0, 0, 14, 0, 0, 0x0F, 0xA0, 0, 0, 0, 0, 0, 4})},
      {"unknown encryption type", with_byte(8, 3)},
      {"type 2 that does not decrypt", with_byte(8, 2)},
      {"message length past the end", with_byte(14 + 12 + 3, 0x7F)},
      {"message length below its width", with_byte(14 + 12 + 3, 2)},
      {"truncated inner head",
       PlainResponse(
           "", ResponseInner(1, 0, "", "a.b", nullptr, "").substr(0, 20))},
      {"body length below its width", with_byte(good.size() - 3, 3)},
      {"body length past the end", with_byte(good.size() - 3, 7)},
  };
  for (const auto& c : cases) {
    Packet packet;
    EXPECT_FALSE(Decode(c.frame, &packet)) << c.what;
  }
}

// ---- Compressed bodies ----

std::string Deflate(const std::string& data, int level = 9) {
  uLongf length = compressBound(data.size());
  std::string out(length, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(),
                      level),
            Z_OK);
  out.resize(length);
  return out;
}

class CompressedBodyTest : public PacketTest {
 protected:
  // Decodes a plain response with the compressed flag and |body|.
  static bool DecodeCompressed(const std::string& body,
                               int32_t code,
                               Packet* packet,
                               std::string* out) {
    const uint32_t compressed = 1;
    return Decode(
        PlainResponse("", ResponseInner(5, code, code ? "service says no" : "",
                                        "a.b", &compressed, body)),
        packet, out);
  }
};

// Sixteen letters drawn by a fixed generator: about two to one.
std::string Letters(size_t size) {
  std::string text(size, '\0');
  uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + ((state >> 16) & 0x0F));
  }
  return text;
}

TEST_F(CompressedBodyTest, InflatesWhatTheLimitAllows) {
  const std::string cases[] = {std::string(1, 'a'), std::string(5000, 'b'),
                               Letters(300000)};
  for (const std::string& plain : cases) {
    Packet packet;
    std::string body;
    ASSERT_TRUE(DecodeCompressed(Deflate(plain), 0, &packet, &body));
    EXPECT_EQ(packet.GetErrorCode(), 0);
    EXPECT_TRUE(body == plain) << plain.size();
  }
}

// What cannot be inflated fails the request with an error instead of
// completing as an empty success.
TEST_F(CompressedBodyTest, FailuresAreErrorsNotEmptySuccess) {
  std::string cut = Deflate(std::string(5000, 'x'));
  cut.resize(cut.size() / 2);
  // 1 MiB of one byte deflates to about 1 KiB: beyond 200 times.
  const std::string too_expanding = Deflate(std::string(1 << 20, 'y'));
  const std::string cases[] = {"not zlib at all", cut, too_expanding, ""};
  for (const std::string& data : cases) {
    Packet packet;
    std::string body = "stale";
    ASSERT_TRUE(DecodeCompressed(data, 0, &packet, &body));
    EXPECT_EQ(packet.GetErrorCode(), Packet::kUncompressFailedCode);
    EXPECT_EQ(packet.GetErrorMessage(), Packet::kUncompressFailedMessage);
    EXPECT_TRUE(body.empty());
  }
  // The service's own error stays.
  Packet refused;
  std::string body;
  ASSERT_TRUE(DecodeCompressed("junk", -10003, &refused, &body));
  EXPECT_EQ(refused.GetErrorCode(), -10003);
  EXPECT_EQ(refused.GetErrorMessage(), "service says no");
}

// A zlib stream written by hand in stored (uncompressed) blocks of at most
// 65535 bytes: header 78 01; per block one byte (1 on the last, else 0), the
// length and its complement, both little-endian, and the bytes; then the
// Adler-32 of the data, big-endian. The stream is the data plus 6 bytes
// plus 5 per block.
std::string StoredStream(const std::string& data) {
  std::string stream = B({0x78, 0x01});
  size_t at = 0;
  do {
    const size_t length = std::min<size_t>(65535, data.size() - at);
    const bool last = at + length == data.size();
    stream +=
        B({last ? 1 : 0, static_cast<int>(length & 0xFF),
           static_cast<int>(length >> 8), static_cast<int>(~length & 0xFF),
           static_cast<int>((~length >> 8) & 0xFF)});
    stream.append(data, at, length);
    at += length;
  } while (at < data.size());
  const uLong sum =
      adler32(adler32(0, nullptr, 0),
              reinterpret_cast<const Bytef*>(data.data()), data.size());
  return stream +
         B({static_cast<int>(sum >> 24), static_cast<int>(sum >> 16) & 0xFF,
            static_cast<int>(sum >> 8) & 0xFF, static_cast<int>(sum & 0xFF)});
}

// A stream of exactly 1 MiB is inflated; one byte longer is not. Sixteen
// blocks: 2 + 16 * 5 + 4 bytes around 1048490 bytes of data.
TEST_F(CompressedBodyTest, InputLimitIsOneMebibyte) {
  const std::string data = Letters(1048490);
  const std::string at_limit = StoredStream(data);
  ASSERT_EQ(at_limit.size(), Packet::kMaxCompressedBodyLength);
  Packet accepted;
  std::string body;
  ASSERT_TRUE(DecodeCompressed(at_limit, 0, &accepted, &body));
  EXPECT_EQ(accepted.GetErrorCode(), 0);
  EXPECT_TRUE(body == data);

  const std::string over = StoredStream(data + "z");
  ASSERT_EQ(over.size(), Packet::kMaxCompressedBodyLength + 1);
  Packet refused;
  ASSERT_TRUE(DecodeCompressed(over, 0, &refused, &body));
  EXPECT_EQ(refused.GetErrorCode(), Packet::kUncompressFailedCode);
  EXPECT_TRUE(body.empty());
}

// Nothing may follow the zlib stream: padding would count as input and let
// the stream grow beyond 200 times its own bytes.
TEST_F(CompressedBodyTest, BytesAfterTheStreamAreRefused) {
  const std::string stream = Deflate("small body");
  const std::string cases[] = {stream + B({0}), stream + "junk",
                               stream + stream};
  for (const std::string& data : cases) {
    Packet packet;
    std::string body = "stale";
    ASSERT_TRUE(DecodeCompressed(data, 0, &packet, &body));
    EXPECT_EQ(packet.GetErrorCode(), Packet::kUncompressFailedCode);
    EXPECT_TRUE(body.empty());
  }
}

// Runs of eight of the sixteen letters: about ten to one, well within the
// growth allowed, so only the absolute limit on the output can refuse it.
std::string LetterRuns(size_t size) {
  const std::string letters = Letters((size + 7) / 8);
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i)
    text.push_back(letters[i / 8]);
  return text;
}

// The output may be at most 3 MiB, the largest frame the connection takes,
// however well the body compresses.
TEST_F(CompressedBodyTest, OutputLimitIsThreeMebibytes) {
  const struct {
    size_t size;
    bool accepted;
  } cases[] = {
      {Packet::kMaxInflatedBodyLength, true},
      {Packet::kMaxInflatedBodyLength + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string plain = LetterRuns(c.size);
    const std::string data = Deflate(plain, 1);
    // Within the input limit and the growth allowed.
    ASSERT_LE(data.size(), Packet::kMaxCompressedBodyLength);
    ASSERT_LT(plain.size(), data.size() * 200);
    Packet packet;
    std::string body;
    ASSERT_TRUE(DecodeCompressed(data, 0, &packet, &body));
    if (c.accepted) {
      EXPECT_EQ(packet.GetErrorCode(), 0);
      EXPECT_TRUE(body == plain);
    } else {
      EXPECT_EQ(packet.GetErrorCode(), Packet::kUncompressFailedCode);
      EXPECT_TRUE(body.empty());
    }
  }
}

// ---- Ping frames ----

TEST_F(PacketTest, PingFrames) {
  Packet ping(true);
  ping.SetCommand("OS.Hello");
  YRCopyOnWriteBuffer out;
  ASSERT_TRUE(ping.Encode(out));
  EXPECT_EQ(Str(out), B({0x00, 0x00, 0x00, 0x1A, 0x01, 0x34, 0x61, 0xCD, 0x00,
                         0x00, 0x00, 0x07, 0x09}) +
                          "OS.Hello" + B({0x01, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ping.GetErrorCode(), 0);
  EXPECT_EQ(ping.GetClientIP(), "0.0.0.0");

  // A reply of more than 32 bytes, with a second string, from 192.168.1.200.
  const std::string reply = B({0x00, 0x00, 0x00, 0x2A, 0x01, 0x34, 0x61, 0xCD,
                               0x00, 0x00, 0x00, 0x07, 0x09}) +
                            "OS.Hello" + B({0x11}) + "sixteen bytes..." +
                            B({0xC0, 0xA8, 0x01, 0xC8});
  Packet answer(true);
  answer.SetData(Buf(reply));
  YRCopyOnWriteBuffer unused;
  ASSERT_TRUE(answer.Decode(unused));
  EXPECT_EQ(answer.GetSeq(), 7u);
  EXPECT_EQ(answer.GetCommand(), "OS.Hello");
  EXPECT_EQ(answer.GetClientIP(), "192.168.1.200");

  const std::string bad[] = {
      "",
      B({0, 0, 0}),
      reply.substr(0, reply.size() - 1),
      // A string length byte of 0.
      B({0x00, 0x00, 0x00, 0x12, 0x01, 0x34, 0x61, 0xCD, 0, 0, 0, 1, 0x00, 0x01,
         0, 0, 0, 0}),
  };
  for (const std::string& frame : bad) {
    Packet packet(true);
    packet.SetData(Buf(frame));
    EXPECT_FALSE(packet.Decode(unused)) << frame.size();
  }
  Packet too_long(true);
  too_long.SetCommand(std::string(255, 'c'));
  EXPECT_FALSE(too_long.Encode(out));
}

// ---- Numbering and frame heads ----

TEST_F(PacketTest, SequenceNumbersAreConsecutiveAndWrap) {
  Packet::SetBaseSequenceForTesting(0xFFFFFFFE);
  Packet a;
  Packet b(true);
  Packet c;
  EXPECT_EQ(a.GetSeq(), 0xFFFFFFFFu);
  EXPECT_EQ(b.GetSeq(), 0u);
  EXPECT_EQ(c.GetSeq(), 1u);
}

// Pings and SSO frames are told apart by their heads, whatever their size;
// a length below the smallest frame is a protocol error.
TEST(PacketFrameHeadTest, Classification) {
  using Kind = Packet::FrameKind;
  const std::string ping_magic = B({0x01, 0x34, 0x61, 0xCD});
  const std::string tag = B({0x00, 0x00, 0x0F, 0xA0});
  const struct {
    const char* what;
    std::string bytes;
    Kind kind;
    uint32_t length;
  } cases[] = {
      {"nothing", "", Kind::kIncomplete, 0},
      {"three bytes", B({0, 0, 0}), Kind::kIncomplete, 0},
      {"length 0", B({0, 0, 0, 0}), Kind::kInvalid, 0},
      {"length 4", B({0, 0, 0, 4}), Kind::kInvalid, 4},
      {"length 14", B({0, 0, 0, 14, 0, 0, 0x0F, 0xA0}), Kind::kInvalid, 14},
      {"length 15, no head yet", B({0, 0, 0, 15, 0}), Kind::kIncomplete, 15},
      {"short SSO frame", B({0, 0, 0, 20}) + tag, Kind::kSso, 20},
      {"ping below its smallest", B({0, 0, 0, 17}) + ping_magic, Kind::kInvalid,
       17},
      {"ping of 18", B({0, 0, 0, 18}) + ping_magic, Kind::kPing, 18},
      {"ping over 32 bytes", B({0, 0, 0, 40}) + ping_magic, Kind::kPing, 40},
      {"SSO of 30 bytes", B({0, 0, 0, 30}) + tag, Kind::kSso, 30},
  };
  for (const auto& c : cases) {
    const Packet::FrameHead head = Packet::PeekFrame(
        reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(head.kind, c.kind) << c.what;
    EXPECT_EQ(head.length, c.length) << c.what;
  }
}

// ---- Secrets ----

TEST_F(PacketTest, SecretsStayOutOfTheLog) {
  testing::LogLines log(LogLevel::kTest);
  UseTicket(12345, "SECRET-A2", "SECRET-D2", "SECRET-D2-KEY-16");
  SystemConfig::GetInstance()->SetFixedKey("SECRET-FIXED-KEY");
  SystemConfig::GetInstance()->SetFixedKey("SECRET-SHORT");
  for (const char* command :
       {"heartbeat.alive", "sorvane64.trans_emp", "im_open_msg.msg_send"}) {
    const std::string frame = Encode(command, "body");
    Packet decoded;
    Decode(frame, &decoded);
  }
  const uint32_t compressed = 1;
  Packet bad;
  Decode(PlainResponse("", ResponseInner(1, 0, "", "a.b", &compressed, "zz")),
         &bad);
  for (const std::string& line : log.lines)
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

}  // namespace
}  // namespace common
}  // namespace im
