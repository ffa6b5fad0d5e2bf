/*
 * Checks the conversion between a settings dictionary and its binary file, in both directions,
 * against one hand-written byte string. That string and the dictionary built by FullDictionary
 * describe the same settings, so encoding one must give the other and decoding must lead back.
 * Further tests cover keys that are left out and input that must be refused.
 */
#include "core/common/systemconfig/config_codec.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace im {
namespace common {
namespace {

// Takes ints, so bytes above 0x7F can be listed without a cast each. Zero bytes are kept because
// the string is filled one byte at a time.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// The size is passed along because the encoded data may contain zero bytes.
std::string AsString(const basic::YRCopyOnWriteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.cdata()),
                     buffer.size());
}

// Every field once, written from the layout in field-number order.
const std::string kFullFile = Bytes({
    0x0A, 0x0B,                          // 1: push address
    0x0A, 0x03, '1',  '.',  '1',         //   ip
    0x10, 0x50,                          //   port 80
    0x1A, 0x02, 'w',  'f',               //   network id
    0x12, 0x0D,                          // 2: ticket
    0x08, 0x07,                          //   app id 7
    0x12, 0x01, 'u',                     //   user id
    0x18, 0x09,                          //   tiny id 9
    0x22, 0x01, 'a',                     //   a2
    0x32, 0x01, 'k',                     //   d2 key (no d2)
    0x18, 0x01,                          // 3: last upload 1
    0x20, 0x01,                          // 4: auto upload
    0x28, 0x02,                          // 5: first delay 2
    0x30, 0x03,                          // 6: interval 3
    0x3A, 0x04, 0x10, 0x51, 0x1A, 0x00,  // 7: anycast {port 81, ""}
    0x40, 0x01,                          // 8: anycast enabled
    0x48, 0x04,                          // 9: cache timeout 4
    0x50, 0x01,                          // 10: first push prior
    0x5A, 0x07,                          // 11: server configuration
    0x08, 0x05, 0x12, 0x01, 'j',  0x18, 0x06,
});

imbase::Value Dict() {
  return imbase::Value(imbase::Value::Type::kDict);
}

// The dictionary form of kFullFile. The integer width of each setter matters, because the encoder
// skips a value stored under another type.
imbase::Value FullDictionary() {
  namespace k = config_key;
  imbase::Value value = Dict();
  imbase::Value push(imbase::Value::Type::kList);
  imbase::Value addr = Dict();
  addr.SetStringKey(k::kIP, "1.1");
  addr.SetUint32Key(k::kPort, 80);
  addr.SetStringKey(k::kNetType, "wf");
  push.Append(std::move(addr));
  value.SetKey(k::kPushAddresses, std::move(push));
  imbase::Value tickets(imbase::Value::Type::kList);
  imbase::Value ticket = Dict();
  ticket.SetUint32Key(k::kSdkAppID, 7);
  ticket.SetStringKey(k::kUserID, "u");
  ticket.SetUint64Key(k::kTinyID, 9);
  ticket.SetStringKey(k::kA2, "a");
  // No d2 is set, so the ticket's bytes go from tag 0x22 straight to 0x32, with no 0x2A between
  // them.
  ticket.SetStringKey(k::kD2Key, "k");
  tickets.Append(std::move(ticket));
  value.SetKey(k::kTickets, std::move(tickets));
  value.SetUint32Key(k::kLogLastUploadTime, 1);
  value.SetBoolKey(k::kLogAutoUpload, true);
  value.SetUint32Key(k::kFirstReportDelay, 2);
  value.SetUint32Key(k::kReportInterval, 3);
  imbase::Value anycast(imbase::Value::Type::kList);
  // This entry has no IP but an empty network type. The absent key writes nothing, while the empty
  // string is written as 1A 00.
  imbase::Value any = Dict();
  any.SetUint32Key(k::kPort, 81);
  any.SetStringKey(k::kNetType, "");
  anycast.Append(std::move(any));
  value.SetKey(k::kAnycastAddresses, std::move(anycast));
  value.SetBoolKey(k::kAnycastEnabled, true);
  value.SetUint32Key(k::kAnycastCacheTimeout, 4);
  value.SetBoolKey(k::kFirstPushIPPrior, true);
  imbase::Value server = Dict();
  server.SetUint64Key(k::kVersion, 5);
  server.SetStringKey(k::kJsonConfig, "j");
  server.SetUint32Key(k::kExpiredTime, 6);
  value.SetKey(k::kServerConfig, std::move(server));
  return value;
}

TEST(ConfigCodecTest, EncodesInFieldOrder) {
  ConfigCodec codec;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> buffer =
      codec.Encode(FullDictionary());
  ASSERT_TRUE(buffer);
  EXPECT_EQ(AsString(*buffer), kFullFile);
}

TEST(ConfigCodecTest, SkipsAbsentAndMistypedKeys) {
  ConfigCodec codec;
  // An empty dictionary gives a null buffer, not an empty one.
  EXPECT_FALSE(codec.Encode(Dict()));  // Nothing to write.
  imbase::Value value = Dict();
  value.SetIntKey(config_key::kLogLastUploadTime, 1);  // int, not uint32
  value.SetUint32Key(config_key::kLogAutoUpload, 1);   // uint32, not bool
  // Presence decides, not the value: a zero of the right type is still written, as tag 0x30 (field
  // 6, varint) followed by 00. The two mistyped keys above leave no bytes.
  value.SetUint32Key(config_key::kReportInterval, 0);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> buffer = codec.Encode(value);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(AsString(*buffer), Bytes({0x30, 0x00}));
}

TEST(ConfigCodecTest, DecodesEveryField) {
  ConfigCodec codec;
  std::unique_ptr<imbase::Value> value = codec.Decode(
      basic::YRCopyOnWriteBuffer(kFullFile.data(), kFullFile.size()));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, FullDictionary());
}

TEST(ConfigCodecTest, RejectsEmptyAndMalformedInput) {
  ConfigCodec codec;
  // Empty input is refused with a null result rather than decoded to an empty dictionary.
  EXPECT_FALSE(codec.Decode(basic::YRCopyOnWriteBuffer()));
  // The address takes the first 13 bytes. The ticket then announces 13 bytes, but only 5 are left
  // after its tag and length, so the cut falls inside a field.
  const std::string cut = kFullFile.substr(0, 20);
  EXPECT_FALSE(
      codec.Decode(basic::YRCopyOnWriteBuffer(cut.data(), cut.size())));
}

}  // namespace
}  // namespace common
}  // namespace im
