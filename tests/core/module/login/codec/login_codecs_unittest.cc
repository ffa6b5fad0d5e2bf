// Known-answer tests of the bodies of online registration, heartbeat and the
// forced-offline push with its acknowledgement. Every expected byte is
// written by hand from the field layout.

#include <stdint.h>

#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/common/systemconfig/system_config.h"
#include "core/include/im_config.h"
#include "core/module/login/codec/heartbeat_codec.h"
#include "core/module/login/codec/kickout_codec.h"
#include "core/module/login/codec/online_codec.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"

namespace im {
namespace login {
namespace {

using basic::YRCopyOnWriteBuffer;
using common::testing::B;
using common::testing::Buf;
using common::testing::Str;

// Exact-byte checks of the online, heartbeat and kickout codecs, encoding and decoding. SetUp
// stores the device id "dev" and brand 1000 in SystemConfig before each test, because the encoders
// don't take them as arguments yet the expected bodies contain them. Reply decoders give their
// result in two ways: a value with code and text, which Read turns into an Answer, and output
// parameters that the tests zero before each call. An expected 0 or empty address therefore shows
// that the decoder handed nothing on.
class LoginCodecsTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    DeviceInfo device;
    device.device_id = "dev";
    device.device_brand = 1000;
    common::SystemConfig::GetInstance()->SetDeviceInfo(device);
  }
};

// The code starts at -1 so that a reply value without "error_code" cannot pass for success, which
// is 0.
struct Answer {
  int code = -1;
  std::string message;
};

Answer Read(const imbase::Value& value) {
  Answer answer;
  // The value holds the code unsigned; the cast restores the sign, so 0xFFFFFFFE reads as -2.
  if (auto code = value.FindUint32Key("error_code"))
    answer.code = static_cast<int32_t>(*code);
  if (const std::string* message = value.FindStringKey("error_message"))
    answer.message = *message;
  return answer;
}

TEST_F(LoginCodecsTest, RegistrationBodies) {
  // The field codec writes fields in the order of their numbers.
  auto expected = [](uint8_t online) {
    // A key is the field number times 8 plus the wire type, so 0x3A is field 7 with a
    // length-prefixed value. From field 16 on the key needs two bytes: 20 * 8 = 160 is A0 01.
    // Varints put the low seven bits first: 0x1234 is 0x34 with the continuation bit, B4, then
    // 0x24.
    return B({
        0x08, online,                        // 1: online or offline
        0x10, 0x00,                          // 2: 0
        0x18, 0x0B,                          // 3: 11
        0x20, 0x00,                          // 4: 0
        0x28, 0x00,                          // 5: 0
        0x30, 0x00,                          // 6: 0
        0x3A, 0x03,   'd',  'e',  'v',       // 7: device id
        0xA0, 0x01,   0xB4, 0x24,            // 20: tiny id 0x1234
        0xB0, 0x01,   0xE8, 0x07,            // 22: brand 1000
        0xBA, 0x01,   0x05, '5',  '.', '0',  // 23: version
        '.',  '0',
    });
  };
  OnlineCodec codec;
  std::unique_ptr<YRCopyOnWriteBuffer> online = codec.Encode(0x1234, true);
  ASSERT_TRUE(online);
  EXPECT_EQ(Str(*online), expected(0x01));
  // Offline is an explicit 0 in field 1, not an absent field, so both bodies have the same length.
  std::unique_ptr<YRCopyOnWriteBuffer> offline = codec.Encode(0x1234, false);
  ASSERT_TRUE(offline);
  EXPECT_EQ(Str(*offline), expected(0x00));
}

TEST_F(LoginCodecsTest, RegistrationReplies) {
  struct Case {
    const char* name;
    std::string body;
    Answer answer;
    uint32_t server_time;
    uint32_t interval;
    std::string address;
    uint32_t port;
  };
  // The first body puts field 8 before 6 and 7, so decoding must not depend on field order. On
  // success the service's own text is dropped for "OK", and a reply without a head counts as
  // success. The refused body carries interval 60, yet 0 is expected: a refusal passes on only its
  // code and text. Code 1002 is translated to the library's own code, with a text the body does
  // not contain. In the last body the head claims five bytes and one follows.
  const std::vector<Case> cases = {
      {"all fields",
       B({0x0A, 0x02, 0x08, 0x00,       // 1: head, code 0
          0x12, 0x02, 'o',  'k',        // 2: text
          0x18, 0xE8, 0x07,             // 3: time 1000
          0x40, 0x3C,                   // 8: interval 60
          0x32, 0x03, '1',  '.',  '2',  // 6: address
          0x38, 0xB9, 0x60}),           // 7: port 12345
       {0, "OK"},
       1000,
       60,
       "1.2",
       12345},
      {"no head, nothing else", B({0x12, 0x01, 'x'}), {0, "OK"}, 0, 0, "", 0},
      {"refused",
       B({0x0A, 0x02, 0x08, 0x07, 0x12, 0x03, 'b', 'a', 'd', 0x40, 0x3C}),
       {7, "bad"},
       0,
       0,
       "",
       0},
      {"kicked off",
       B({0x0A, 0x03, 0x08, 0xEA, 0x07}),  // code 1002
       {common::ERR_KICKED_OFF_BY_OTHER, "kicked off by other"},
       0,
       0,
       "",
       0},
      {"not protobuf",
       B({0x0A, 0x05, 0x08}),
       {common::ERR_DECODE_RESPONSE_FAILED, "decode response failed"},
       0,
       0,
       "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New outputs and a new codec for each case keep one case's results from hiding a failure in
    // the next.
    uint32_t server_time = 0;
    uint32_t interval = 0;
    std::string address;
    uint32_t port = 0;
    const Answer answer = Read(OnlineCodec().Decode(Buf(c.body), server_time,
                                                    interval, address, port));
    EXPECT_EQ(answer.code, c.answer.code);
    EXPECT_EQ(answer.message, c.answer.message);
    EXPECT_EQ(server_time, c.server_time);
    EXPECT_EQ(interval, c.interval);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(port, c.port);
  }
}

TEST_F(LoginCodecsTest, HeartbeatBodies) {
  // Encode takes no arguments; the device id comes from the configuration set in SetUp.
  std::unique_ptr<YRCopyOnWriteBuffer> body = HeartbeatCodec().Encode();
  ASSERT_TRUE(body);
  EXPECT_EQ(Str(*body), B({0x12, 0x03, 'd', 'e', 'v'}));  // 2: device id

  struct Case {
    const char* name;
    std::string body;
    Answer answer;
    uint32_t interval;
    std::string address;
    uint32_t port;
  };
  // Only the head and text keep their numbers from the registration reply: the interval is field 3
  // here and field 8 there. The first body has no text and still answers "OK". The refused body
  // carries interval 90, which must not reach the output. A lone 0xFF is a varint whose
  // continuation bit promises a byte that never comes.
  const std::vector<Case> cases = {
      {"all fields",
       B({0x0A, 0x02, 0x08, 0x00,  // 1: head, code 0
          0x18, 0x5A,              // 3: interval 90
          0x22, 0x02, 'i', 'p',    // 4: address
          0x28, 0x50}),            // 5: port 80
       {0, "OK"},
       90,
       "ip",
       80},
      // No translation of 1002 here.
      {"refused",
       B({0x0A, 0x03, 0x08, 0xEA, 0x07, 0x12, 0x01, 'k', 0x18, 0x5A}),
       {1002, "k"},
       0,
       "",
       0},
      {"not protobuf",
       B({0xFF}),
       {common::ERR_DECODE_RESPONSE_FAILED, "decode response failed"},
       0,
       "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t interval = 0;
    std::string address;
    uint32_t port = 0;
    const Answer answer =
        Read(HeartbeatCodec().Decode(Buf(c.body), interval, address, port));
    EXPECT_EQ(answer.code, c.answer.code);
    EXPECT_EQ(answer.message, c.answer.message);
    EXPECT_EQ(interval, c.interval);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(port, c.port);
  }
}

TEST_F(LoginCodecsTest, ForcedOfflinePushAndAcknowledgement) {
  KickoutCodec codec;
  // 300 is 2 * 128 + 44, so the varint is 0x2C with the continuation bit, AC, followed by 02.
  std::unique_ptr<YRCopyOnWriteBuffer> ack = codec.Encode(300);
  ASSERT_TRUE(ack);
  EXPECT_EQ(Str(*ack), B({0x08, 0xAC, 0x02,  // 1: sequence 300
                          0x10, 0x01}));     // 2: 1

  // Decode has no separate error result: a missing field, an empty body and a truncated one all
  // give 0, which a caller cannot tell from a sequence that really is 0.
  EXPECT_EQ(codec.Decode(Buf(B({0x08, 0xAC, 0x02}))), 300u);
  EXPECT_EQ(codec.Decode(Buf(B({0x10, 0x05}))), 0u);  // No field 1.
  EXPECT_EQ(codec.Decode(Buf(std::string())), 0u);
  EXPECT_EQ(codec.Decode(Buf(B({0x08}))), 0u);  // Truncated.
}

}  // namespace
}  // namespace login
}  // namespace im
