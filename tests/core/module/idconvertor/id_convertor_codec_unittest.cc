// The bodies of the two id commands against bytes written by hand from
// their field tables.

#include "core/module/idconvertor/codec/id_convertor_codec.h"

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"

namespace im {
namespace {

using common::testing::B;
using common::testing::Buf;
using common::testing::Str;

// Field 1: {1: 1400000001}.
const std::string kHead = B({0x0A, 0x06, 0x08, 0x81, 0x9C, 0xC9, 0x9B, 0x05});

// The larger id is passed first, yet 10000 must come first in the bytes. Each id repeats the tag
// 0x10 (field 2, varint); the list is not packed.
TEST(IDConvertorCodecTest, TinyIDRequestNamesEveryIdInAscendingOrder) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      IDConvertorCodec().EncodeFromTinyID(1400000001,
                                          {144115188075855873ull, 10000});
  ASSERT_TRUE(body);
  // Varints carry seven bits a byte, lowest first: 0x90 0x4E is 16 + 78 * 128 = 10000. In the
  // nine-byte id the last byte is 2 << 56 = 2^57, and 0x81 adds the 1.
  EXPECT_EQ(Str(*body), kHead + B({0x10, 0x90, 0x4E,  // 2: 10000
                                   0x10, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80,
                                   0x80, 0x80, 0x02}));  // 2: 2^57 + 1
}

// Each user id sits as field 3 in a message of its own, so the outer length is the id's plus 2: 7
// for "alice", 5 for "bob".
TEST(IDConvertorCodecTest, UserIDRequestNamesEveryIdInAscendingByteOrder) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      IDConvertorCodec().EncodeFromUserID(1400000001, {"bob", "alice"});
  ASSERT_TRUE(body);
  EXPECT_EQ(Str(*body),
            kHead + B({0x12, 0x07, 0x1A, 0x05, 'a', 'l', 'i', 'c', 'e',  //
                       0x12, 0x05, 0x1A, 0x03, 'b', 'o', 'b'}));

  // Bytes compare unsigned: "Z" (0x5A) < "z" (0x7A) < "\xC3\xA9".
  body = IDConvertorCodec().EncodeFromUserID(7, {"\xC3\xA9", "z", "Z"});
  ASSERT_TRUE(body);
  // As signed chars 0xC3 would be -61 and sort before 'Z'; here it must come last.
  EXPECT_EQ(Str(*body), B({0x0A, 0x02, 0x08, 0x07,       //
                           0x12, 0x03, 0x1A, 0x01, 'Z',  //
                           0x12, 0x03, 0x1A, 0x01, 'z',  //
                           0x12, 0x04, 0x1A, 0x02, 0xC3, 0xA9}));
}

struct Pair {
  uint64_t tiny_id;
  std::string user_id;
};

TEST(IDConvertorCodecTest, RepliesOfBothCommands) {
  // {3: "alice", 4: 10000} and {3: "bob", 4: 2^57 + 1}.
  const std::string alice =
      B({0x12, 0x0A, 0x1A, 0x05, 'a', 'l', 'i', 'c', 'e', 0x20, 0x90, 0x4E});
  const std::string bob = B({0x12, 0x0F, 0x1A, 0x03, 'b', 'o', 'b', 0x20, 0x81,
                             0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02});
  // Success is expected to yield an empty message although this head says "OK"; an error keeps its
  // text, as "busy" does.
  const std::string ok_head = B({0x0A, 0x06, 0x08, 0x00, 0x12, 0x02, 'O', 'K'});
  const std::string busy_head =
      B({0x0A, 0x08, 0x08, 0x46, 0x12, 0x04, 'b', 'u', 's', 'y'});
  struct Case {
    const char* name;
    std::string body;
    uint32_t code;
    std::string message;
    // nullopt means the list key must be absent, an empty vector that it is present with no
    // entries. A bare head gives the empty list; an empty body, a decoding failure or an error
    // code gives none, even with a pair in the body.
    std::optional<std::vector<Pair>> pairs;
  } cases[] = {
      {"empty body", "", 0, "", std::nullopt},
      {"not a message", B({0xFF}), 6001, "decode pb failed", std::nullopt},
      {"truncated", ok_head.substr(0, 5), 6001, "decode pb failed",
       std::nullopt},
      {"two pairs", ok_head + alice + bob, 0, "",
       std::vector<Pair>{{10000, "alice"}, {144115188075855873ull, "bob"}}},
      {"without head", bob + alice, 0, "",
       std::vector<Pair>{{144115188075855873ull, "bob"}, {10000, "alice"}}},
      {"head only", ok_head, 0, "", std::vector<Pair>{}},
      {"error code", busy_head + alice, 70, "busy", std::nullopt},
      {"pair without tiny id", B({0x12, 0x05, 0x1A, 0x03, 'b', 'o', 'b'}), 0,
       "", std::vector<Pair>{{0, "bob"}}},
      {"pair without user id", B({0x12, 0x03, 0x20, 0x90, 0x4E}), 0, "",
       std::vector<Pair>{{10000, ""}}},
  };
  for (const Case& c : cases) {
    // Both decoders must give the same result for the same bytes, under the same keys.
    for (int direction = 0; direction < 2; ++direction) {
      IDConvertorCodec codec;
      std::unique_ptr<imbase::Value> reply =
          direction == 0 ? codec.DecodeToUserID(Buf(c.body))
                         : codec.DecodeToTinyID(Buf(c.body));
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->FindUint32Key("uint32_code"), c.code) << c.name;
      ASSERT_TRUE(reply->FindStringKey("bytes_err_msg")) << c.name;
      EXPECT_EQ(*reply->FindStringKey("bytes_err_msg"), c.message) << c.name;
      const imbase::Value* list = reply->FindListKey("rpt_msg_jov_user_id");
      // Fatal, because past the check below |c.pairs| is dereferenced and must hold a value.
      ASSERT_EQ(list != nullptr, c.pairs.has_value()) << c.name;
      if (!list)
        continue;
      ASSERT_EQ(list->GetList().size(), c.pairs->size()) << c.name;
      // Compared by index, so pairs must keep their order in the body. A missing field is expected
      // as 0 or "", not as a dropped pair.
      for (size_t i = 0; i < c.pairs->size(); ++i) {
        const imbase::Value& pair = list->GetList()[i];
        EXPECT_EQ(pair.FindUint64Key("uint64_tiny_id"), (*c.pairs)[i].tiny_id)
            << c.name;
        ASSERT_TRUE(pair.FindStringKey("bytes_open_id")) << c.name;
        EXPECT_EQ(*pair.FindStringKey("bytes_open_id"), (*c.pairs)[i].user_id)
            << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace im
