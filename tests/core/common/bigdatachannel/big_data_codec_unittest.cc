/*
 * Checks the bytes the codec writes for the key request and the download-URL request, and what it
 * makes of the answers. The key exchange is bare protobuf, so it is compared with hand-written
 * bytes. The URL exchange adds a frame around the message and seals the inner body with a 16-byte
 * key, so those tests open or build the sealed part themselves. Encoding the URL request also
 * reads process-wide state, which is why the ticket and device info are set up before the call.
 * The closing tests cover platform codes and the byte order of stored server addresses.
 */
#include "core/common/bigdatachannel/big_data_codec.h"

#include <string>

#include "core/basic/time_helper.h"
#include "core/common/bigdatachannel/big_data_channel.h"
#include "core/common/jov_error_code.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "storage.pb.h"
#include "tests/core/common/bigdatachannel/apply_frame.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/service/stand_in_cipher.h"

namespace im {
namespace common {
namespace {

using testing::Buf;
using testing::Str;

using testing::ApplyFrame;

// A result without a code yields -12345, which no case expects, so a missing code cannot pass for
// 0 or for an error.
int Code(const imbase::Value& result) {
  return result.FindIntKey("error_code").value_or(-12345);
}

// The marker keeps a missing message apart from one that is present but empty.
std::string Message(const imbase::Value& result) {
  const std::string* text = result.FindStringKey("error_message");
  return text ? *text : "<none>";
}

// Exactly 16 bytes, the length the codec accepts; a test below shows that 15 are refused. The same
// key goes into the record, the ticket and the sealed replies, so both sides can open each other's
// bodies.
const std::string kKey = "0123456789abcdef";

// Builds on the system config fixture because the URL request takes its ticket and device data
// from process-wide state rather than from arguments.
class BigDataCodecTest : public testing::SystemConfigFixture {
 protected:
  // A record as a key answer leaves it: a type 1 server and a type 4 server
  // with extras.
  static DownloadKeyAndAddress Record() {
    DownloadKeyAndAddress record;
    record.ticket = "download-ticket";
    record.key = kKey;
    ServerAddress apply;
    apply.service_type = 1;
    // The order is kind, port, ip. Both numbers are held lowest byte first: 0x5000 is port 80 and
    // 0x0100007F is 127.0.0.1.
    apply.addresses.push_back({1, 0x5000, 0x0100007F});
    ServerAddress extra;
    extra.service_type = 4;
    extra.extra1 = 7;
    extra.extra_data = "0102ab";
    // The kind 2 address stands first on purpose: an encoder that simply took the first address
    // would send 0x01010101 instead of the kind 1 address behind it.
    extra.addresses.push_back({2, 0, 0x01010101});
    extra.addresses.push_back({1, 0, 0x0400000A});
    record.servers = {apply, extra};
    return record;
  }

  // An apply reply frame whose answer the test builds.
  static basic::YRCopyOnWriteBuffer Reply(
      const jov::standin::ApplyReply& reply) {
    // Serializes the reply and wraps it in a frame, the form in which the decoder expects it from
    // the network.
    return Buf(ApplyFrame(reply.SerializeAsString()));
  }
};

TEST_F(BigDataCodecTest, TheKeyRequestFollowsTheFieldTable) {
  const basic::YRCopyOnWriteBuffer body =
      BigDataCodec().EncodeGetDownloadKeyRequest(300, "A2", 5);
  // The literals are split because a hex escape swallows every hex digit that follows: "\x015"
  // would be one escape, not a length byte and the character 5. The nested length 9 is 2 + 3 + 4
  // bytes, and 300 is the varint ac 02 (0x2c + 2 * 128).
  const std::string expected(
      "\x0a\x01"
      "5"             // 1: tiny id in decimal
      "\x1a\x09"      // 3: {
      "\x08\x23"      //   1: 35
      "\x10\xac\x02"  //   2: application id 300
      "\x1a\x02"
      "A2"                         //   3: a2 }
      "\x20\x03"                   // 4: 3
      "\x28\x01\x28\x02\x28\x04"   // 5: 1, 2, 4
      "\x30\xe6\xfd\x8a\x80\x02",  // 6: 537050854
      28);
  EXPECT_EQ(expected, Str(body));
}

TEST_F(BigDataCodecTest, AKeyAnswerReplacesTheWholeRecord) {
  // The first server's length 0x1a is 26: 2 bytes of type, 13 of address and 11 of extras. The ip
  // varint ff 80 80 08 reads as 0x7f + (8 << 21) = 0x0100007f, and the port varint 80 a0 01 as
  // (0x20 << 7) + (1 << 14) = 0x5000.
  const std::string reply(
      "\x0a\x01"
      "T"  // 1: ticket
      "\x12\x10"
      "KKKKKKKKKKKKKKKK"      // 2: key
      "\x1a\x1a"              // 3: server {
      "\x08\x01"              //   1: type 1
      "\x12\x0b"              //   2: address {
      "\x08\x01"              //     1: kind 1
      "\x10\xff\x80\x80\x08"  // 2: 0x0100007f
      "\x18\x80\xa0\x01"      // 3: 0x5000 }
      "\x22\x09"              //   4: extra {
      "\x08\x07"              //     1: 7
      "\x12\x03\x01\x02\xab"  //     2: bytes
      "\x18\x09"              //     3: 9 } }
      "\x1a\x02\x08\x04",     // 3: server { 1: type 4 }
      53);
  DownloadKeyAndAddress record = Record();
  // Starts with more servers than the answer holds, so that a decoder which appended or overwrote
  // in place would leave a count other than 2.
  record.servers.resize(5);
  const imbase::Value result =
      BigDataCodec().DecodeGetDownloadKeyRequest(Buf(reply), record);
  EXPECT_EQ(0, Code(result));
  EXPECT_EQ("OK", Message(result));
  EXPECT_EQ("T", record.ticket);
  EXPECT_EQ(std::string(16, 'K'), record.key);
  ASSERT_EQ(2u, record.servers.size());
  const ServerAddress& first = record.servers[0];
  EXPECT_EQ(1u, first.service_type);
  ASSERT_EQ(1u, first.addresses.size());
  EXPECT_EQ(1u, first.addresses[0].kind);
  EXPECT_EQ(0x0100007Fu, first.addresses[0].ip);
  EXPECT_EQ(0x5000u, first.addresses[0].port);
  EXPECT_EQ(7u, first.extra1);
  // The raw bytes 01 02 ab are stored as lowercase hex text, two digits per byte.
  EXPECT_EQ("0102ab", first.extra_data);
  EXPECT_EQ(9u, first.extra2);
  EXPECT_EQ(4u, record.servers[1].service_type);
  EXPECT_TRUE(record.servers[1].addresses.empty());
}

// Covers an empty answer and one cut short: field 3 announces 5 bytes but a single byte follows.
// Both must fail before the record is touched, so the earlier ticket and servers stay usable.
TEST_F(BigDataCodecTest, AnUndecodableKeyAnswerLeavesTheRecord) {
  DownloadKeyAndAddress record = Record();
  for (const std::string& reply :
       {std::string(), std::string("\x1a\x05\x08", 3)}) {
    const imbase::Value result =
        BigDataCodec().DecodeGetDownloadKeyRequest(Buf(reply), record);
    EXPECT_EQ(ERR_DECODE_RESPONSE_FAILED, Code(result));
    EXPECT_EQ("decode response failed", Message(result));
    EXPECT_EQ("download-ticket", record.ticket);
    EXPECT_EQ(2u, record.servers.size());
  }
}

TEST_F(BigDataCodecTest, TheApplyFrameCarriesTheSealedBody) {
  // Comes before the encoding, since the tiny id 5 and the "A2" checked in the head below come
  // from here and not from the parameters.
  UseTicket(5, "A2", "D2", kKey);
  DeviceInfo device;
  device.platform = Platform::kIOS;
  SystemConfig::GetInstance()->SetDeviceInfo(device);
  DownloadParam param;
  param.business_id = static_cast<BusinessID>(3);
  param.uuid = "resource-uuid";
  param.download_type = FileType::kVideo;
  // The clock the codec reads: time() may lag it by a tick at a second's
  // turn.
  const uint64_t before = basic::time::GetUTCTime() / 1000;
  const std::string frame =
      Str(BigDataCodec().EncodeGetDownloadUrlRequest(param, Record()));
  // Dividing by 1000 gives seconds. Taking the clock on both sides of the call brackets the
  // codec's own reading, even when the second changes in between.
  const uint64_t after = basic::time::GetUTCTime() / 1000;

  // Ten bytes around the head, the second length field 0.
  ASSERT_GT(frame.size(), 10u);
  EXPECT_EQ('\x28', frame.front());
  EXPECT_EQ('\x29', frame.back());
  // The head length is big-endian in bytes 1 to 4. The second length fills bytes 5 to 8, the head
  // starts at byte 9 and 0x29 closes the frame, so the framing costs 1 + 4 + 4 + 1 = 10 bytes.
  const uint32_t head_length = (static_cast<uint8_t>(frame[1]) << 24) |
                               (static_cast<uint8_t>(frame[2]) << 16) |
                               (static_cast<uint8_t>(frame[3]) << 8) |
                               static_cast<uint8_t>(frame[4]);
  EXPECT_EQ(frame.size() - 10, head_length);
  EXPECT_EQ(std::string(4, '\0'), frame.substr(5, 4));

  jov::standin::ApplyHead head;
  ASSERT_TRUE(head.ParseFromString(frame.substr(9, head_length)));
  EXPECT_EQ(kAppId, head.common().sdk_app_id());
  EXPECT_EQ("5", head.common().tiny_id());
  EXPECT_EQ("IMBRENTH.ApplyDownload", head.common().command());
  EXPECT_EQ(3u, head.common().fifth());
  EXPECT_EQ("5.0.0", head.common().version());
  EXPECT_EQ("A2", head.common().a2());
  EXPECT_EQ(1u, head.common().eighth());
  EXPECT_EQ("download-ticket", head.apply().ticket());
  EXPECT_EQ(2u, head.apply().platform());

  std::string plain;
  // Opening the body with kKey proves it was sealed with that key; the protobuf inside can be
  // parsed only after that.
  ASSERT_TRUE(jov_stand_in::OpenBody(head.apply().body(), kKey, &plain));
  jov::standin::ApplyBody body;
  ASSERT_TRUE(body.ParseFromString(plain));
  // The lower 32 bits of the nonce hold the time in seconds. The upper half is not checked.
  const uint64_t seconds = body.nonce() & 0xFFFFFFFFu;
  EXPECT_GE(seconds, before & 0xFFFFFFFFu);
  EXPECT_LE(seconds, after & 0xFFFFFFFFu);
  EXPECT_EQ(3u, body.resource().business_id());
  // The field has to be on the wire even though its value is 0, so presence is checked apart from
  // the value.
  EXPECT_TRUE(body.resource().has_second());
  EXPECT_EQ(0u, body.resource().second());
  EXPECT_EQ(2u, body.resource().download_type());
  EXPECT_EQ("resource-uuid", body.resource().uuid());
  // From the type 4 server: its extras and its first address of kind 1.
  EXPECT_EQ(7u, body.resource().extra_first());
  EXPECT_EQ("0102ab", body.resource().extra_data());
  EXPECT_EQ(0x0400000Au, body.resource().extra_ip());
}

// In both cases the codec hands back an empty buffer instead of a frame. The first call runs
// before UseTicket; the second has a ticket but a record key one byte short of 16.
TEST_F(BigDataCodecTest, NoApplyFrameWithoutATicketOrAWholeKey) {
  DownloadParam param;
  EXPECT_TRUE(
      BigDataCodec().EncodeGetDownloadUrlRequest(param, Record()).empty());
  UseTicket(5, "A2", "D2", kKey);
  DownloadKeyAndAddress short_key = Record();
  short_key.key = "15 bytes only..";
  ASSERT_EQ(15u, short_key.key.size());
  EXPECT_TRUE(
      BigDataCodec().EncodeGetDownloadUrlRequest(param, short_key).empty());
}

TEST_F(BigDataCodecTest, ApplyReplies) {
  // Serializes one entry per string. An empty string gives an entry whose URL field is not set at
  // all, which is how the cases below describe an entry without a URL.
  auto info = [](std::vector<std::string> urls) {
    jov::standin::DownloadInfo download;
    for (const std::string& url : urls) {
      auto* entry = download.add_entries();
      if (!url.empty())
        entry->set_url(url);
    }
    return download.SerializeAsString();
  };
  // Builds a whole reply frame. With an empty sealed argument the information field is left out,
  // as in the case where the service reports a failure.
  auto answer = [](uint32_t result, const std::string& message,
                   const std::string& sealed) {
    jov::standin::ApplyReply reply;
    reply.mutable_answer()->set_result(result);
    reply.mutable_answer()->set_message(message);
    if (!sealed.empty())
      reply.mutable_answer()->set_info(sealed);
    return Reply(reply);
  };
  jov::standin::ApplyReply no_answer;
  no_answer.mutable_answer();
  struct Case {
    const char* name;
    basic::YRCopyOnWriteBuffer reply;
    int code;
    std::string message;
    std::string url;
  };
  // The cases follow the decoding steps: frame size, outer protobuf, answer field, service result,
  // sealed information, URL. Nine bytes are one fewer than the framing alone needs. The bytes 08
  // 01 parse but hold no answer, while ff ff ff is a tag that never ends. A non-zero service
  // result such as 1003 is passed on with its own message.
  const Case kCases[] = {
      {"nine bytes", Buf(std::string("\x28\0\0\0\0\0\0\0\0", 9)),
       ERR_DECODE_RESPONSE_FAILED, "invalid buffer size", ""},
      {"no answer field", Buf(ApplyFrame(std::string("\x08\x01", 2))),
       ERR_DECODE_RESPONSE_FAILED, "decode msg_apply_download_rsp failed", ""},
      {"no protobuf", Buf(ApplyFrame("\xff\xff\xff")),
       ERR_DECODE_RESPONSE_FAILED, "decode response failed", ""},
      {"the service's result", answer(1003, "no such resource", ""), 1003,
       "no such resource", ""},
      {"information under another key",
       answer(0, "OK",
              jov_stand_in::SealBody(info({"http://x/y"}), "fedcba9876543210")),
       ERR_DECODE_RESPONSE_FAILED, "decode download info failed", ""},
      {"information too long to be one",
       answer(0, "OK",
              jov_stand_in::SealBody(info({std::string(1100, 'u')}), kKey)),
       ERR_DECODE_RESPONSE_FAILED, "decode download info failed", ""},
      {"the first entry with a URL counts",
       answer(0, "OK",
              jov_stand_in::SealBody(info({"", "http://a/1", "http://b/2"}),
                                     kKey)),
       0, "OK", "http://a/1"},
      {"no URL at all",
       answer(0, "OK", jov_stand_in::SealBody(info({""}), kKey)), 0, "OK", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so that the case without a URL proves the decoder overwrites it with an
    // empty string. After a failure the value is left unchecked.
    std::string url = "unchanged";
    const imbase::Value result =
        BigDataCodec().DecodeGetDownloadUrlResponse(c.reply, Record(), url);
    EXPECT_EQ(c.code, Code(result));
    EXPECT_EQ(c.message, Message(result));
    if (c.code == 0)
      EXPECT_EQ(c.url, url);
  }
}

// iOS and Mac share code 2, and platform value 0 maps to 10 rather than to 0.
TEST(BigDataEncodingTest, PlatformCodes) {
  const std::pair<int32_t, uint32_t> kCases[] = {
      {0, 10},
      {static_cast<int32_t>(Platform::kAndroid), 1},
      {static_cast<int32_t>(Platform::kWindows), 3},
      {static_cast<int32_t>(Platform::kIOS), 2},
      {static_cast<int32_t>(Platform::kMac), 2},
  };
  for (const auto& [platform, code] : kCases) {
    EXPECT_EQ(code, BigDataCodec::PlatformCode(static_cast<Platform>(platform)))
        << platform;
  }
}

// The lowest byte of the ip is the first part of the address: 0x0100000A gives 10.0.0.1. The port
// is the low 16 bits with its bytes swapped, so 0x901F becomes 0x1F90 = 8080, and 0x12345000 loses
// its upper half and becomes 0x0050 = 80.
TEST(BigDataEncodingTest, StoredAddressesReadLowestByteFirst) {
  struct Case {
    uint32_t ip;
    uint32_t port;
    const char* address;
    uint16_t decoded_port;
  };
  const Case kCases[] = {
      {0x0100007F, 0x5000, "127.0.0.1", 80},
      {0x0100000A, 0x901F, "10.0.0.1", 8080},
      {0xFFFFFFFF, 0x12345000, "255.255.255.255", 80},
  };
  for (const Case& c : kCases) {
    const imnet::IPEndPoint end_point =
        BigDataChannel::EndPointOf({1, c.port, c.ip});
    EXPECT_EQ(c.address, end_point.address().ToString());
    EXPECT_EQ(c.decoded_port, end_point.port());
  }
}

}  // namespace
}  // namespace common
}  // namespace im
