/*
 * Checks the bytes of the upload signature exchange and how its URLs are printed. The codec tests
 * compare an encoded request with a hand-written protobuf message, then decode hand-written
 * replies and read the result by key from an imbase::Value. The remaining tests turn SignatureInfo
 * and single URLs into text, both in full and with the signatures cut out for the log.
 */
#include "core/common/vardohelper/upload_signature.h"

#include <string>

#include "core/common/jov_error_code.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"

namespace im {
namespace common {
namespace {

using testing::Buf;
using testing::Str;

class UploadSignatureCodecTest : public testing::SystemConfigFixture {};

TEST_F(UploadSignatureCodecTest, TheRequestFollowsTheFieldTable) {
  DeviceInfo device;
  device.platform = Platform::kIOS;
  // EncodeSignatureRequest takes no platform argument, so the 3 expected in field 3 comes from
  // this singleton, which must be set before the call.
  SystemConfig::GetInstance()->SetDeviceInfo(device);
  const basic::YRCopyOnWriteBuffer body =
      UploadSignatureCodec().EncodeSignatureRequest(300, "alice",
                                                    FileType::kImage, "n.png");
  // Varints put the low seven bits first: 900 is 7 * 128 + 4, hence 84 07. The literal is split
  // before "alice" because its a would be read as another hex digit of \x05. The length is passed
  // because the message ends in a zero byte, which a plain C string would lose.
  const std::string expected(
      "\x08\x84\x07"  // 1: 900
      "\x10\x02"      // 2: 2
      "\x18\x03"      // 3: platform 3
      "\x20\xac\x02"  // 4: application id 300
      "\x2a\x05"
      "alice"     // 5: user id
      "\x30\x01"  // 6: file type 1
      "\x3a\x05"
      "n.png"      // 7: object name
      "\x40\x00",  // 8: 0
      28);
  EXPECT_EQ(expected, Str(body));
}

TEST_F(UploadSignatureCodecTest, ASuccessfulReplyGivesEveryUrl) {
  // The second byte is zero, so the length must be explicit: two fields of 2 bytes and seven of 3
  // give 25.
  const std::string reply(
      "\x08\x00"  // 1: 0
      "\x18\x64"  // 3: expiry 100
      "\x22\x01"
      "h"  // 4
      "\x2a\x01"
      "u"  // 5
      "\x32\x01"
      "d"  // 6
      "\x3a\x01"
      "c"  // 7
      "\x42\x01"
      "r"  // 8
      "\x4a\x01"
      "n"  // 9
      "\x52\x01"
      "k",  // 10
      25);
  const imbase::Value value =
      UploadSignatureCodec().DecodeSignatureResponse(Buf(reply));
  // The fallback 99 differs from the expected 0, so an absent key fails instead of passing as
  // success.
  EXPECT_EQ(0u, value.FindUint32Key("error_code").value_or(99));
  EXPECT_EQ("OK", *value.FindStringKey("error_message"));
  EXPECT_EQ(100u, value.FindUint32Key("expired_time").value_or(0));
  const std::pair<const char*, const char*> kStrings[] = {
      {"head_url", "h"},    {"upload_url", "u"}, {"down_url", "d"},
      {"ci_url", "c"},      {"request_id", "r"}, {"renewal_url", "n"},
      {"renewal_key", "k"},
  };
  for (const auto& [key, text] : kStrings) {
    ASSERT_TRUE(value.FindStringKey(key)) << key;
    EXPECT_EQ(text, *value.FindStringKey(key)) << key;
  }
}

TEST_F(UploadSignatureCodecTest, AnErrorReplyHoldsOnlyItsCodeAndMessage) {
  // The reply also carries field 4, yet with code 7 the decoder leaves head_url out of the result.
  const std::string reply(
      "\x08\x07\x12\x03"
      "bad"
      "\x22\x01"
      "h",
      10);
  const imbase::Value value =
      UploadSignatureCodec().DecodeSignatureResponse(Buf(reply));
  EXPECT_EQ(7u, value.FindUint32Key("error_code").value_or(0));
  EXPECT_EQ("bad", *value.FindStringKey("error_message"));
  EXPECT_FALSE(value.FindStringKey("head_url"));
}

TEST_F(UploadSignatureCodecTest, AnUndecodableReplyIs6001) {
  // In turn: an empty reply, a varint whose continuation bit never clears, and a string that
  // announces 5 bytes but holds 1.
  for (const std::string& reply : {std::string(), std::string("\xff\xff", 2),
                                   std::string("\x22\x05h", 3)}) {
    const imbase::Value value =
        UploadSignatureCodec().DecodeSignatureResponse(Buf(reply));
    EXPECT_EQ(static_cast<uint32_t>(ERR_DECODE_RESPONSE_FAILED),
              value.FindUint32Key("error_code").value_or(0));
    EXPECT_EQ("decode response failed", *value.FindStringKey("error_message"));
  }
}

TEST(UploadSignatureTest, ToStringListsEveryField) {
  SignatureInfo info{"h", "u", "d", "c", "r", "k", "id"};
  EXPECT_EQ(
      "head_url:h, upload_url:u, download_url:d, ci_url:c, renewal_url:r, "
      "renewal_key:k, request_id:id",
      info.ToString());
}

TEST(UploadSignatureTest, LoggedUrlsLoseWhatCarriesSignatures) {
  const std::pair<const char*, const char*> kCases[] = {
      {"http://127.0.0.1:8080/objects/a.png?sign=secret",
       "http://127.0.0.1:8080/objects/a.png..."},
      {"https://user:pw@host/p#fragment", "https://host/p..."},
      {"https://host", "https://host"},
      {"https://host?q=1", "https://host..."},
      {"http://host/a/b", "http://host/a/b"},
      {"", ""},
      {"no scheme?sign=secret", "..."},
      // A "://" only in the query or path is no scheme.
      {"host/o?sign=secret&from=http://x/y", "..."},
      {"bucket/a#sign=secret://x", "..."},
      {"u:pw@host://x", "..."},
      {"svn+ssh://host/p?q", "svn+ssh://host/p..."},
  };
  for (const auto& [url, logged] : kCases)
    EXPECT_EQ(logged, RedactUrlForLog(url)) << url;

  SignatureInfo info{
      "http://h/o?sign=1", "http://h/o?sign=2", "http://h/o", "http://h/o",
      "http://h/o?sign=3", "bucket/o",          "req"};
  const std::string logged = info.ToLogString();
  EXPECT_EQ(std::string::npos, logged.find("sign="));
  EXPECT_EQ(std::string::npos, logged.find("bucket/o"));
  EXPECT_NE(std::string::npos, logged.find("request_id:req"));
}

}  // namespace
}  // namespace common
}  // namespace im
