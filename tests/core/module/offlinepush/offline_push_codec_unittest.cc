// The offline push bodies against bytes written by hand from their field
// tables.

#include "core/module/offlinepush/codec/offline_push_codec.h"

#include <stdint.h>

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/module/offlinepush/offline_push_test_util.h"

namespace im {
namespace offlinepush {
namespace {

using common::testing::B;
using common::testing::Buf;
using common::testing::Str;

using ::im::test::MakeOfflinePushConfig;

// The loop numbers must give no wire value, so neither iOS nor Android can have one of them as its
// enumerator.
TEST(OfflinePushCodecTest, WirePlatform) {
  EXPECT_EQ(OfflinePushCodec::WirePlatform(Platform::kIOS), 1u);
  EXPECT_EQ(OfflinePushCodec::WirePlatform(Platform::kAndroid), 2u);
  for (int other : {0, 1, 4, 5, 6, 7, 8}) {
    EXPECT_EQ(OfflinePushCodec::WirePlatform(static_cast<Platform>(other)),
              std::nullopt)
        << other;
  }
}

// A tag byte is the field number times 8 plus the wire type: 0x60 is field 12 as a varint, 0x72 is
// field 14 with a length in front.
TEST(OfflinePushCodecTest, SetTokenRequest) {
  OfflinePushToken token;
  token.business_id = 12345;
  // 0xFF is not valid UTF-8, so the token has to travel as raw bytes, not as text.
  token.device_token = B({0x01, 0x02, 0xFF});
  token.device_brand = 1000;
  // Varints hold seven bits per byte, lowest first: 12345 is 96 * 128 + 57, giving 0xB9 (57 with
  // the continuation bit) and 0x60. Field 1 is written even though it is empty.
  EXPECT_EQ(Str(OfflinePushCodec().EncodeSetTokenRequest(1400000001, token)),
            B({0x0A, 0x00,                          // 1: ""
               0x18, 0x01,                          // 3: 1
               0x30, 0x81, 0x9C, 0xC9, 0x9B, 0x05,  // 6: app id
               0x60, 0xB9, 0x60,                    // 12: 12345
               0x68, 0xE8, 0x07,                    // 13: 1000
               0x72, 0x03, 0x01, 0x02, 0xFF}));     // 14: token
}

// The settings are a nested record in field 2, here 8 bytes long for iOS: flag in 1, sounds in 2,
// 3 and 4. A zero flag and empty sounds are left out, and with nothing left the whole record goes
// too. The platform in field 1 is dropped independently, so web with no settings gives an empty
// body.
TEST(OfflinePushCodecTest, SetConfigRequest) {
  struct Case {
    const char* name;
    Platform platform;
    OfflinePushConfig config;
    std::string body;
  } cases[] = {
      {"iOS, flag, first and third sound", Platform::kIOS,
       MakeOfflinePushConfig(1, "a", "", "c"),
       B({0x08, 0x01, 0x12, 0x08, 0x08, 0x01, 0x12, 0x01, 'a', 0x22, 0x01,
          'c'})},
      {"Android, nothing to set", Platform::kAndroid,
       MakeOfflinePushConfig(0, "", "", ""), B({0x08, 0x02})},
      {"Windows, second sound", Platform::kWindows,
       MakeOfflinePushConfig(0, "", "s", ""), B({0x12, 0x03, 0x1A, 0x01, 's'})},
      {"web, nothing to set", Platform::kWeb,
       MakeOfflinePushConfig(0, "", "", ""), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        Str(OfflinePushCodec().EncodeSetConfigRequest(c.platform, c.config)),
        c.body)
        << c.name;
  }
}

TEST(OfflinePushCodecTest, GetConfigBackgroundAndForegroundRequests) {
  OfflinePushCodec codec;
  // The id is 2^57 + 1: 0x81 carries the low 1 and the final 0x02 is shifted by 56 bits. Cutting
  // it to 32 bits or passing it through a double would lose part of it.
  EXPECT_EQ(
      Str(codec.EncodeGetConfigRequest(144115188075855873ull, Platform::kIOS)),
      B({0x08, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x10,
         0x01}));
  EXPECT_EQ(Str(codec.EncodeGetConfigRequest(std::nullopt, Platform::kAndroid)),
            B({0x10, 0x02}));
  // Without an id or a platform with a wire value, both fields are absent and the body is empty.
  EXPECT_EQ(Str(codec.EncodeGetConfigRequest(std::nullopt, Platform::kMac)),
            "");

  EnterBackgroundParam background;
  background.unread_count = 5;
  // Zeros are written here, unlike in the settings record, so all three fields are present.
  EXPECT_EQ(Str(codec.EncodeEnterBackgroundRequest(background)),
            B({0x08, 0x05, 0x10, 0x00, 0x28, 0x00}));
  // Different values show the crossing: the first reserved number goes to field 5 and the second
  // to field 2.
  background.reserved_number_1 = 7;
  background.reserved_number_2 = 9;
  EXPECT_EQ(Str(codec.EncodeEnterBackgroundRequest(background)),
            B({0x08, 0x05, 0x10, 0x09, 0x28, 0x07}));

  EnterForegroundParam foreground;
  EXPECT_EQ(Str(codec.EncodeEnterForegroundRequest(foreground)),
            B({0x08, 0x00}));
}

// An empty body is a failure, yet a body that parses without a head is a success. In the error
// head 0x46 is code 70, followed by a two-byte message; a lone 0xFF is a varint cut short.
TEST(OfflinePushCodecTest, Replies) {
  struct Case {
    const char* name;
    std::string body;
    int code;
    std::string message;
  } cases[] = {
      {"empty", "", 6001, "decode response failed"},
      {"not a message", B({0xFF}), 6001, "decode response failed"},
      {"error head", B({0x0A, 0x06, 0x08, 0x46, 0x12, 0x02, 'n', 'o'}), 70,
       "no"},
      {"success head", B({0x0A, 0x02, 0x08, 0x00}), 0, ""},
      {"no head", B({0x10, 0x01}), 0, ""},
  };
  for (const Case& c : cases) {
    // The list deduces a single pointer type, so these decoders must keep one signature. The
    // configuration decoder has an extra output and is called separately below.
    for (auto decode : {&OfflinePushCodec::DecodeSetTokenResponse,
                        &OfflinePushCodec::DecodeEnterBackgroundResponse,
                        &OfflinePushCodec::DecodeEnterForegroundResponse}) {
      const OfflinePushCodec::Result result = decode(Buf(c.body));
      EXPECT_EQ(result.code, c.code) << c.name;
      EXPECT_EQ(result.message, c.message) << c.name;
    }
    OfflinePushConfig config;
    const OfflinePushCodec::Result result =
        OfflinePushCodec::DecodeGetConfigResponse(Buf(c.body), &config);
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
}

TEST(OfflinePushCodecTest, GetConfigReplySettings) {
  const std::string ok = B({0x0A, 0x02, 0x08, 0x00});
  // Field 3 holds 11 bytes: 2 for the flag and 3 for each sound. Encoded fields can simply be
  // joined, so head plus settings is one valid reply.
  const std::string settings = B({0x1A, 0x0B, 0x08, 0x01, 0x12, 0x01, 'a', 0x1A,
                                  0x01, 'b', 0x22, 0x01, 'c'});
  OfflinePushConfig config;
  OfflinePushCodec::Result result =
      OfflinePushCodec::DecodeGetConfigResponse(Buf(ok + settings), &config);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(config.open_offline_push, 1);
  EXPECT_EQ(config.push_sound_1, "a");
  EXPECT_EQ(config.push_sound_2, "b");
  EXPECT_EQ(config.push_sound_3, "c");

  // Missing sub-fields read as 0 and empty.
  config = MakeOfflinePushConfig(1, "x", "y", "z");
  // The outer 0x1A is field 3 of the reply and the inner one is field 3 of the record, the second
  // sound. The old x, y and z must all be replaced.
  result = OfflinePushCodec::DecodeGetConfigResponse(
      Buf(ok + B({0x1A, 0x03, 0x1A, 0x01, 'b'})), &config);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(config.open_offline_push, 0);
  EXPECT_EQ(config.push_sound_1, "");
  EXPECT_EQ(config.push_sound_2, "b");
  EXPECT_EQ(config.push_sound_3, "");

  // No record, or a failure: the configuration is left alone.
  config = OfflinePushConfig();
  result = OfflinePushCodec::DecodeGetConfigResponse(Buf(ok), &config);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(config.open_offline_push, 0);
  EXPECT_EQ(config.push_sound_1, "");
  // Code 70 comes with a full record, so an empty first sound shows that the record was ignored.
  result = OfflinePushCodec::DecodeGetConfigResponse(
      Buf(B({0x0A, 0x02, 0x08, 0x46}) + settings), &config);
  EXPECT_EQ(result.code, 70);
  EXPECT_EQ(config.push_sound_1, "");
}

}  // namespace
}  // namespace offlinepush
}  // namespace im
