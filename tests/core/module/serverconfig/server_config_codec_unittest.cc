// The server configuration bodies against bytes written by hand from their
// field tables.

#include "core/module/serverconfig/codec/server_config_codec.h"

#include <stdint.h>

#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"

namespace im {
namespace {

namespace k = server_config_key;
using common::testing::B;
using common::testing::Buf;
using common::testing::Str;

// Pins down the wire format of ServerConfigCodec in both directions. Requests are encoded and
// compared byte for byte, while replies and control pushes are decoded into a dictionary and read
// back through the server_config_key names. A decoded dictionary carries its own result: kCode is
// 0 on success and 6001 with an error text on failure. The two decoders treat absence differently:
// a record fills missing fields with defaults, a control push leaves their keys out. Each call
// uses a fresh codec, so no state passes between cases.
TEST(ServerConfigCodecTest, FetchRequest) {
  // Varints hold seven bits per byte, lowest group first. The version 0x100000002 becomes 82 80 80
  // 80 10: the first byte gives 2, and the last gives 16 << 28, which is 2^32. A version cut to 32
  // bits would encode as the single byte 02 and fail the comparison.
  struct Case {
    uint32_t app_id;
    uint64_t version;
    std::string body;
  } cases[] = {
      {1400000001, 0x100000002ull,
       B({0x08, 0x81, 0x9C, 0xC9, 0x9B, 0x05, 0x10, 0x82, 0x80, 0x80, 0x80,
          0x10})},
      // Zeros are written too.
      {7, 0, B({0x08, 0x07, 0x10, 0x00})},
  };
  for (const Case& c : cases) {
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
        ServerConfigCodec().EncodeServerConfigRequest(c.app_id, c.version);
    ASSERT_TRUE(body);
    EXPECT_EQ(Str(*body), c.body);
  }
}

TEST(ServerConfigCodecTest, FetchReplyAndPushedRecord) {
  // The tag bytes 08, 12, 18, 20, 2A and 30 are fields 1 to 6. A negative int32 is sign-extended
  // to 64 bits before encoding, so -5 takes ten bytes. The last value, D8 04, is 88 + 4 * 128 =
  // 600.
  const std::string full = B({0x08, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0x01,        // -5
                              0x12, 0x02, 'n',  'o',               //
                              0x18, 0x81, 0x9C, 0xC9, 0x9B, 0x05,  //
                              0x20, 0x82, 0x80, 0x80, 0x80, 0x10,  //
                              0x2A, 0x02, '{',  '}',               //
                              0x30, 0xD8, 0x04});
  std::unique_ptr<imbase::Value> record =
      ServerConfigCodec().DecodeServerConfigResponse(Buf(full));
  // kCode tells whether decoding worked, kErrorCode what the service answered. The two are
  // independent: this body decodes with 0 although it carries -5.
  EXPECT_EQ(record->FindUint32Key(k::kCode), 0u);
  EXPECT_EQ(*record->FindStringKey(k::kErrorMessage), "");
  EXPECT_EQ(record->FindIntKey(k::kErrorCode), -5);
  EXPECT_EQ(*record->FindStringKey(k::kRecordMessage), "no");
  EXPECT_EQ(record->FindUint32Key(k::kSdkAppID), 1400000001u);
  EXPECT_EQ(record->FindUint64Key(k::kVersion), 0x100000002ull);
  EXPECT_EQ(*record->FindStringKey(k::kJsonConfig), "{}");
  EXPECT_EQ(record->FindUint32Key(k::kExpiredTime), 600u);

  // Missing fields read as 0 and empty.
  record = ServerConfigCodec().DecodeServerConfigResponse(Buf(B({0x20, 0x05})));
  EXPECT_EQ(record->FindUint32Key(k::kCode), 0u);
  EXPECT_EQ(record->FindIntKey(k::kErrorCode), 0);
  EXPECT_EQ(record->FindUint64Key(k::kVersion), 5u);
  EXPECT_EQ(*record->FindStringKey(k::kJsonConfig), "");
  EXPECT_EQ(record->FindUint32Key(k::kExpiredTime), 0u);

  // Three ways to fail: no bytes at all, a tag varint whose continuation bit promises another
  // byte, and field 5 announcing five bytes with none following. An empty body would be a valid
  // protobuf message without fields, so the codec has to refuse it explicitly.
  for (const std::string& bad : {std::string(), B({0xFF}), B({0x2A, 0x05})}) {
    record = ServerConfigCodec().DecodeServerConfigResponse(Buf(bad));
    EXPECT_EQ(record->FindUint32Key(k::kCode), 6001u);
    EXPECT_EQ(*record->FindStringKey(k::kErrorMessage), "decode pb failed");
    // On failure the record keys are absent instead of 0, so a reader must look at kCode before
    // using them.
    EXPECT_FALSE(record->FindKey(k::kVersion));
  }
}

using Item = std::variant<bool, uint32_t>;

TEST(ServerConfigCodecTest, ControlPushPutsOnlyWhatItCarries) {
  // Each string is one nested record: tag, byte length, then its fields. Here 0A 06 opens field 1
  // with six bytes: switch 1, 0x3C = 60 and 0x78 = 120. Top-level fields can follow one another
  // freely, so joining the four strings gives one valid push.
  const std::string report =
      B({0x0A, 0x06, 0x08, 0x01, 0x10, 0x3C, 0x18, 0x78});
  const std::string login =
      B({0x12, 0x08, 0x08, 0x01, 0x10, 0x05, 0x18, 0x06, 0x20, 0x01});
  const std::string group = B({0x1A, 0x06, 0x08, 0x0A, 0x10, 0x14, 0x18, 0x1E});
  const std::string relationship = B({0x22, 0x04, 0x08, 0x28, 0x10, 0x32});
  struct Case {
    const char* name;
    std::string body;
    // The type held by the variant selects the getter used below, so numbers need the u suffix and
    // switches a plain bool.
    std::map<std::string, Item> items;
  } cases[] = {
      {"every record",
       report + login + group + relationship,
       {{k::kLogAutoUpload, true},
        {k::kFirstReportTime, 60u},
        {k::kReportInterval, 120u},
        {k::kUseAnycast, true},
        {k::kAnycastTimeout, 5u},
        {k::kHttpDnsTimeout, 6u},
        {k::kFirstPushIPPrior, true},
        {k::kGroupInfoExpired, 10u},
        {k::kGroupMemberInfoExpired, 20u},
        {k::kChatRoomInfoExpired, 30u},
        {k::kUserInfoExpired, 40u},
        {k::kFriendInfoExpired, 50u}}},
      {"group without chat room",
       B({0x1A, 0x04, 0x08, 0x0A, 0x10, 0x14}),
       {{k::kGroupInfoExpired, 10u}, {k::kGroupMemberInfoExpired, 20u}}},
      {"log upload only",
       B({0x0A, 0x02, 0x08, 0x01}),
       {{k::kLogAutoUpload, true}}},
      {"explicit zero interval",
       B({0x0A, 0x02, 0x18, 0x00}),
       {{k::kReportInterval, 0u}}},
      {"relationship without friend",
       B({0x22, 0x02, 0x08, 0x28}),
       {{k::kUserInfoExpired, 40u}}},
      {"unknown field only", B({0x28, 0x01}), {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<imbase::Value> control =
        ServerConfigCodec().DecodeServerConfigPushed(Buf(c.body));
    EXPECT_EQ(control->FindUint32Key(k::kCode), 0u) << c.name;
    // The two result keys and the items, nothing else.
    const imbase::DictionaryValue& dict =
        imbase::Value::AsDictionaryValue(*control);
    // The count catches keys added with a default value, which the lookups below would miss. For
    // the chat room case it must be 2 + 2 = 4; a kChatRoomInfoExpired of 0 would make it 5.
    EXPECT_EQ(static_cast<size_t>(std::distance(dict.begin(), dict.end())),
              c.items.size() + 2)
        << c.name;
    for (const auto& [key, item] : c.items) {
      if (std::holds_alternative<bool>(item))
        EXPECT_EQ(control->FindBoolKey(key), std::get<bool>(item)) << key;
      else
        EXPECT_EQ(control->FindUint32Key(key), std::get<uint32_t>(item)) << key;
    }
  }

  // As with records, an empty body is an error, whereas a body holding just an unknown field
  // decodes with code 0 and no items.
  for (const std::string& bad : {std::string(), B({0xFF, 0xFF})}) {
    std::unique_ptr<imbase::Value> control =
        ServerConfigCodec().DecodeServerConfigPushed(Buf(bad));
    EXPECT_EQ(control->FindUint32Key(k::kCode), 6001u);
    EXPECT_EQ(*control->FindStringKey(k::kErrorMessage), "decode pb failed");
  }
}

}  // namespace
}  // namespace im
