// The inner frame of the ticket exchange, against bytes written by hand
// from its layout.

#include "core/module/login/codec/open_a2d2_codec.h"

#include <stdint.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"

namespace im {
namespace login {
namespace {

using common::testing::B;
using common::testing::Buf;
using common::testing::Str;

// Builds ticket-exchange frames by hand and compares them with what OpenA2D2Codec writes, or feeds
// them to it and checks what it reads. Decode collects the answer value and the four output
// parameters in one Decoded. The outputs start as 7 and "old-..." rather than empty, so a test can
// tell an output that was left alone from one that was overwritten.
struct Decoded {
  uint32_t code = 0;
  std::string message;
  uint64_t tiny_id = 7;
  std::string a2 = "old-a2";
  std::string d2 = "old-d2";
  std::string d2_key = "old-key";
};

Decoded Decode(const std::string& frame) {
  Decoded d;
  const imbase::Value answer =
      OpenA2D2Codec().Decode(Buf(frame), d.tiny_id, d.a2, d.d2, d.d2_key);
  EXPECT_TRUE(answer.is_dict());
  d.code = answer.FindUint32Key("error_code").value_or(0xDEAD);
  const std::string* message = answer.FindStringKey("error_message");
  d.message = message ? *message : "<none>";
  return d;
}

// '(' | head length | body length | head | body | ')'.
std::string Frame(const std::string& head, const std::string& body) {
  // Both lengths are four bytes, high byte first, but only the last is filled in, so head and body
  // must each stay below 256 bytes.
  return B({'(', 0, 0, 0, static_cast<int>(head.size()), 0, 0, 0,
            static_cast<int>(body.size())}) +
         head + body + ")";
}

// {7: 0, 8: "ok"}.
std::string SuccessHead() {
  return B({0x38, 0x00, 0x42, 0x02}) + "ok";
}

TEST(OpenA2D2CodecTest, EncodesTheRequestFrame) {
  auto frame = OpenA2D2Codec().Encode(1400000001, "alice", "sig-1");
  ASSERT_TRUE(frame);
  const std::string head = B({0x10, 0x8B, 0x14,  // 2: 2571
                              0x18, 0x02});      // 3: 2
  const std::string body =
      B({0x08, 0x81, 0x9C, 0xC9, 0x9B, 0x05,  // 1: 1400000001
         0x1A, 0x05}) +
      "alice" + B({0x22, 0x05}) + "sig-1";
  EXPECT_EQ(Str(*frame), Frame(head, body));
  // The 10 is the two parentheses plus two four-byte lengths.
  EXPECT_EQ(frame->size(), 10 + head.size() + body.size());
}

// Zero and empty values keep their keys, so the body is six bytes long, not empty.
TEST(OpenA2D2CodecTest, EmptyTextsAreStillWritten) {
  auto frame = OpenA2D2Codec().Encode(0, "", "");
  ASSERT_TRUE(frame);
  EXPECT_EQ(Str(*frame), Frame(B({0x10, 0x8B, 0x14, 0x18, 0x02}),
                               B({0x08, 0x00, 0x1A, 0x00, 0x22, 0x00})));
}

TEST(OpenA2D2CodecTest, DecodesATicket) {
  // The nine-byte varint gives 1 from its first byte and 2 << 56 from its last, together 2^57 + 1.
  // The a2 value holds a zero byte, so its string is built with an explicit length; the plain
  // literal would end after "a".
  const std::string body =
      B({0x08, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
         0x02,  // 1: 144115188075855873
         0x12, 0x03}) +
      std::string("a\0b", 3) + B({0x1A, 0x02}) + "d2" + B({0x22, 0x10}) +
      "0123456789abcdef";
  const Decoded d = Decode(Frame(SuccessHead(), body));
  EXPECT_EQ(d.code, 0u);
  EXPECT_EQ(d.message, "OK");
  EXPECT_EQ(d.tiny_id, 144115188075855873ull);
  EXPECT_EQ(d.a2, std::string("a\0b", 3));
  EXPECT_EQ(d.d2, "d2");
  EXPECT_EQ(d.d2_key, "0123456789abcdef");
}

// A refusal in the head is answered with its code and text; the body is not
// read. A negative service code travels as its 32-bit pattern.
TEST(OpenA2D2CodecTest, AResultCodeInTheHeadIsAnswered) {
  // -10001 is 0xFFFFD8EF as 32 bits, which takes five varint bytes; sign-extended to 64 bits it
  // would take ten.
  const std::string head = B({0x38, 0xEF, 0xB1, 0xFF, 0xFF, 0x0F,  // -10001
                              0x42, 0x10}) +
                           "user sig expired";
  // This body would set the tiny id to 5 if it were read; the 7 below shows that it was not.
  const Decoded d = Decode(Frame(head, B({0x08, 0x05})));
  EXPECT_EQ(static_cast<int32_t>(d.code), -10001);
  EXPECT_EQ(d.message, "user sig expired");
  EXPECT_EQ(d.tiny_id, 7u);
  EXPECT_EQ(d.a2, "old-a2");
}

TEST(OpenA2D2CodecTest, MalformedFramesAnswer6001) {
  // The first frame is nine bytes, one short of the smallest possible. A trailing "!" also upsets
  // the total length, but the delimiter error is the one reported. The first length case claims 4
  // + 3 bytes where 6 + 2 follow. An empty head or body is an error too, although plain protobuf
  // would accept zero bytes as a message without fields.
  struct Case {
    std::string frame;
    std::string message;
  } cases[] = {
      {B({'(', 0, 0, 0, 0, 0, 0, 0, ')'}), "invalid buffer"},
      {"", "invalid buffer"},
      {"[" + Frame(SuccessHead(), B({0x08, 0x01})).substr(1),
       "invalid STX or ETX"},
      {Frame(SuccessHead(), B({0x08, 0x01})) + "!", "invalid STX or ETX"},
      {B({'(', 0, 0, 0, 4, 0, 0, 0, 3}) + SuccessHead() + B({0x08, 0x01}) + ")",
       "invalid buffer length"},
      {B({'(', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 12, ')'}),
       "invalid buffer length"},
      {Frame(B({0x38}), B({0x08, 0x01})), "decode head failed"},
      {Frame("", B({0x08, 0x01})), "decode head failed"},
      // The head says success, the body does not parse.
      {Frame(SuccessHead(), B({0x0A, 0x05, 0x01})), "decode body failed"},
      {Frame(SuccessHead(), ""), "decode body failed"},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.frame);
    EXPECT_EQ(d.code, 6001u) << c.message;
    EXPECT_EQ(d.message, c.message);
    // The outputs must stay untouched even in the last two cases, where the head has already
    // decoded as a success.
    EXPECT_EQ(d.tiny_id, 7u);
    EXPECT_EQ(d.d2_key, "old-key");
  }
}

}  // namespace
}  // namespace login
}  // namespace im
