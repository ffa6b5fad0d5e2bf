#include "core/common/longconnection/codec/ip_list_codec.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/core/common/log/log_lines.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/service/stand_in_frames.h"
#include "transport.pb.h"

namespace im {
namespace common {
namespace {

using testing::B;
using testing::Buf;
using testing::Str;

// The request frame from the tables: markers, total length, three zero
// fields, and the body in field-number order.
TEST(IPListCodecTest, RequestKnownAnswer) {
  const std::string body = B({0x08, 0x14,                    // 1: 20
                              0x12, 0x01, '0',               // 2: "0"
                              0x1A, 0x00,                    // 3: ""
                              0x20, 0x01,                    // 4: WIFI
                              0x28, 0x81, 0x9C, 0xC9, 0x9B,  // 5: app id
                              0x05, 0x32, 0x00});            // 6: ""
  const std::string expected =
      B({0x02, 0x00, 0x00, 0x00, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}) + body +
      B({0x03});
  EXPECT_EQ(Str(IPListCodec().Encode(1400000001, 0, NetworkType::kWifi)),
            expected);
}

// Read back by the service's generated classes: an unknown network is
// written as its 32-bit pattern, the number as decimal text.
TEST(IPListCodecTest, RequestReadsWithGeneratedClasses) {
  const std::string frame = Str(
      IPListCodec().Encode(7, 18446744073709551615ull, NetworkType::kNotSet));
  std::string body;
  ASSERT_TRUE(jov_stand_in::UnwrapAddressList(frame, &body));
  jov::standin::AddressListRequest request;
  ASSERT_TRUE(request.ParseFromString(body));
  EXPECT_EQ(request.kind(), 20u);
  EXPECT_EQ(request.network_type(), 0xFFFFFFFFu);
  EXPECT_EQ(request.sdk_app_id(), 7u);
  EXPECT_EQ(request.number(), "18446744073709551615");
  EXPECT_TRUE(request.has_spare());
  EXPECT_TRUE(request.has_last());
}

// An answer written by hand: 127.0.0.1:8080, [::1] with port 70000 (4464
// after the low 16 bits), a host name that is no IP literal (left out), and
// a cache time of 3600 seconds.
TEST(IPListCodecTest, AnswerKnownAnswer) {
  const std::string body = B({0x12, 0x0E, 0x0A, 0x09}) + "127.0.0.1" +
                           B({0x10, 0x90, 0x3F}) + B({0x12, 0x09, 0x0A, 0x03}) +
                           "::1" + B({0x10, 0xF0, 0xA2, 0x04}) +
                           B({0x12, 0x0F, 0x0A, 0x0B}) + "example.com" +
                           B({0x10, 0x50}) + B({0x28, 0x90, 0x1C});
  const std::string frame =
      B({0x02, 0x00, 0x00, 0x00, 0x3D, 0, 7, 0, 9, 1, 2, 3, 4}) + body +
      B({0x03});
  testing::LogLines log;
  unsigned cache = 0;
  const std::vector<imnet::IPEndPoint> list =
      IPListCodec().Decode(Buf(frame), cache);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ToString(), "127.0.0.1:8080");
  EXPECT_EQ(list[1].ToString(), "[::1]:4464");
  EXPECT_EQ(cache, 3600u);
  EXPECT_TRUE(log.Contains("invalid ip:example.com"));
}

TEST(IPListCodecTest, CacheTimeDefaultsToSevenDays) {
  jov::standin::AddressListAnswer answer;
  auto* entry = answer.add_entries();
  entry->set_ip("10.1.2.3");
  entry->set_port(443);
  unsigned cache = 1;
  const auto list = IPListCodec().Decode(
      Buf(jov_stand_in::WrapAddressList(answer.SerializeAsString())), cache);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ToString(), "10.1.2.3:443");
  EXPECT_EQ(cache, 604800u);

  // No entries: an empty list, the cache time still read.
  jov::standin::AddressListAnswer empty;
  empty.set_cache_seconds(60);
  EXPECT_TRUE(
      IPListCodec()
          .Decode(Buf(jov_stand_in::WrapAddressList(empty.SerializeAsString())),
                  cache)
          .empty());
  EXPECT_EQ(cache, 60u);
}

// An answer of many entries yields the first 32 usable ones; entries that
// are no IP literal do not count, and are logged once with their number.
TEST(IPListCodecTest, AtMostThirtyTwoAddressesAreKept) {
  jov::standin::AddressListAnswer answer;
  for (int i = 0; i < 3; ++i)
    answer.add_entries()->set_ip("no\nliteral");
  for (int port = 1; port <= 100; ++port) {
    auto* entry = answer.add_entries();
    entry->set_ip("127.0.0.1");
    entry->set_port(port);
  }
  testing::LogLines log;
  unsigned cache = 0;
  const std::vector<imnet::IPEndPoint> list = IPListCodec().Decode(
      Buf(jov_stand_in::WrapAddressList(answer.SerializeAsString())), cache);
  ASSERT_EQ(IPListCodec::kMaxAddressCount, list.size());
  EXPECT_EQ(1, list.front().port());
  EXPECT_EQ(32, list.back().port());
  EXPECT_TRUE(log.Contains("iplist too long|kept:32|left out:68"));
  // The peer's text with its line break escaped, then only the count.
  EXPECT_TRUE(log.Contains("invalid ip:no\\nliteral|port:0"));
  EXPECT_TRUE(log.Contains("invalid ip|count:3"));
  EXPECT_EQ(3u, log.lines.size());
}

TEST(IPListCodecTest, MalformedFramesGiveEmptyListsAndLogWhy) {
  const std::string good = jov_stand_in::WrapAddressList(B({0x28, 0x90, 0x1C}));
  std::string wrong_start = good;
  wrong_start[0] = 0x03;
  std::string wrong_end = good;
  wrong_end.back() = 0x02;
  std::string short_length = good;
  short_length[4] = static_cast<char>(good.size() - 1);
  const struct {
    std::string frame;
    std::string error;
  } cases[] = {
      {"", "wrong buffer length"},
      {std::string(13, '\x02'), "wrong buffer length"},
      {wrong_start, "invalid packet"},
      {wrong_end, "invalid packet"},
      {short_length, "invalid length|buffer length:17|packet length:16"},
      {jov_stand_in::WrapAddressList(B({0x0A, 0x05, 'x'})), "pb decode failed"},
      {jov_stand_in::WrapAddressList(""), "pb decode failed"},
  };
  for (const auto& c : cases) {
    testing::LogLines log;
    unsigned cache = 42;
    EXPECT_TRUE(IPListCodec().Decode(Buf(c.frame), cache).empty()) << c.error;
    EXPECT_EQ(cache, 42u);
    EXPECT_TRUE(log.Contains(c.error)) << c.error;
  }
}

TEST(IPListCodecDeathTest, ApplicationIdMustBeSet) {
  EXPECT_DEATH(IPListCodec().Encode(0, 0, NetworkType::kWifi),
               "sdk_app_id > 0U");
}

}  // namespace
}  // namespace common
}  // namespace im
