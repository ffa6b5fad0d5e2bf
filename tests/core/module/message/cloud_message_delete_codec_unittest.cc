// The bodies of the cloud delete, against bytes written by hand from their
// field tables.

#include "core/module/message/codec/cloud_message_delete_codec.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"

namespace im {
namespace message {
namespace {

using common::testing::Buf;
using common::testing::Str;

// The bytes of a literal, zeros included.
template <size_t N>
std::string Bytes(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

MessageKey Key(uint64_t sender_tiny_id,
               uint64_t receiver_tiny_id,
               uint64_t sequence,
               uint64_t random,
               uint64_t server_time) {
  MessageKey key;
  key.sender_tiny_id = sender_tiny_id;
  key.receiver_tiny_id = receiver_tiny_id;
  key.sequence = sequence;
  key.random = random;
  key.server_time = server_time;
  return key;
}

TEST(CloudMessageDeleteCodecTest, C2CRequestHasOneEntryPerKeyInOrder) {
  const std::vector<MessageKey> keys = {
      Key(20000, 30000, 5, uint64_t{1} << 32, 1700000000),
      Key(30000, 20000, 0, 1, 0)};
  const std::string expected = Bytes(
      // 1: the first key, 22 bytes.
      "\x0a\x16"
      "\x08\xa0\x9c\x01"          // 1 sender tiny id 20000
      "\x10\xb0\xea\x01"          // 2 receiver tiny id 30000
      "\x18\x05"                  // 3 sequence 5
      "\x20\x80\x80\x80\x80\x10"  // 4 random 2^32, all 64 bits
      "\x28\x80\xe2\xcf\xaa\x06"  // 5 server time 1700000000
      // 1: the second key, 14 bytes; zeros are written too.
      "\x0a\x0e"
      "\x08\xb0\xea\x01"
      "\x10\xa0\x9c\x01"
      "\x18\x00"
      "\x20\x01"
      "\x28\x00");
  auto body =
      CloudMessageDeleteCodec().EncodeDeleteC2CCloudMessageRequest(keys);
  ASSERT_TRUE(body);
  EXPECT_EQ(Str(*body), expected);
}

TEST(CloudMessageDeleteCodecTest, C2CRequestOfNoKeyIsNull) {
  EXPECT_FALSE(CloudMessageDeleteCodec().EncodeDeleteC2CCloudMessageRequest(
      std::vector<MessageKey>()));
}

TEST(CloudMessageDeleteCodecTest, GroupRequestCarriesGroupSequencesAndSelf) {
  const std::vector<MessageKey> keys = {Key(1, 0, 7, 9, 9),
                                        Key(2, 0, 300, 9, 9)};
  // The own tiny id is added before the sequences, but the fields of a
  // record go out in the order of their numbers.
  const std::string expected = Bytes(
      "\x08\x02"            // 1 always 2
      "\x1a\x0d"            // 3 the messages, 13 bytes
      "\x0a\x02g1"          // 3.1 group id
      "\x10\x07"            // 3.2 sequence 7
      "\x10\xac\x02"        // 3.2 sequence 300
      "\x18\xa0\x9c\x01");  // 3.3 own tiny id 20000
  auto body = CloudMessageDeleteCodec().EncodeDeleteGroupCloudMessageRequest(
      "g1", 20000, keys);
  ASSERT_TRUE(body);
  EXPECT_EQ(Str(*body), expected);
  EXPECT_FALSE(CloudMessageDeleteCodec().EncodeDeleteGroupCloudMessageRequest(
      "g1", 20000, std::vector<MessageKey>()));
}

TEST(CloudMessageDeleteCodecTest, RepliesOfBothCommands) {
  const struct {
    const char* name;
    std::string body;
    uint32_t code;
    const char* message;
  } kCases[] = {
      {"empty body", "", 6001, "decode response failed"},
      {"not protobuf", Bytes("\xff"), 6001, "decode response failed"},
      {"truncated result", Bytes("\x0a\x05\x08"), 6001,
       "decode response failed"},
      {"no result", Bytes("\x10\x01"), 0, "OK"},
      {"empty result", Bytes("\x0a\x00"), 0, "OK"},
      {"result 0 with a text", Bytes("\x0a\x06\x08\x00\x12\x02no"), 0, "OK"},
      {"refused", Bytes("\x0a\x07\x08\x91\x4e\x12\x02no"), 10001, "no"},
      {"refused without text", Bytes("\x0a\x03\x08\x91\x4e"), 10001, ""},
  };
  for (const auto& c : kCases) {
    for (bool group : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (group ? " (group)" : " (c2c)"));
      CloudMessageDeleteCodec codec;
      const imbase::Value reply =
          group ? codec.DecodeDeleteGroupCloudMessageResponse(Buf(c.body))
                : codec.DecodeDeleteC2CCloudMessageResponse(Buf(c.body));
      EXPECT_EQ(reply.FindUint32Key(delete_key::kCode), c.code);
      const std::string* message =
          reply.FindStringKey(delete_key::kErrorMessage);
      ASSERT_TRUE(message);
      EXPECT_EQ(*message, c.message);
    }
  }
}

}  // namespace
}  // namespace message
}  // namespace im
