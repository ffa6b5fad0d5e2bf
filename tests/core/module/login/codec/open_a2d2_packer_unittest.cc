// The login-service package. Expected bytes are written by hand from the
// layout with an injected public key, shared key, random key and time; the
// encrypted parts are opened and sealed with the stand-in service's own
// cipher, never with the library's.

#include "core/module/login/codec/open_a2d2_packer.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/service/stand_in_cipher.h"

namespace im {
namespace login {
namespace {

using basic::YRCopyOnWriteBuffer;
using common::testing::B;
using common::testing::Buf;
using common::testing::Str;

// 0x04 and two 24-byte coordinates (only carried to the exchange here).
const char kServerKeyHex[] =
    "04"
    "000102030405060708090A0B0C0D0E0F1011121314151617"
    "18191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F";

std::string SharedKey() {
  return "0123456789abcdef";
}
std::string PublicKey() {
  return std::string(1, '\x02') + std::string(24, '\x5A');
}
// A0 A1 ... AF, then B0 ... BF for the second draw, and so on.
std::string RandomKey(int draw) {
  std::string key;
  for (int i = 0; i < 16; ++i)
    key.push_back(static_cast<char>(0xA0 + 0x10 * draw + i));
  return key;
}
constexpr uint32_t kNow = 0x5F5E1000;

class OpenA2D2PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::SystemConfig::GetInstance()->SetServerPublicKey(kServerKeyHex);
    OpenA2D2Packer::Sources sources;
    sources.ecdh = [this](const uint8_t* peer, size_t length, std::string& own,
                          std::string& shared) {
      ++exchanges_;
      peer_key_.assign(reinterpret_cast<const char*>(peer), length);
      if (fail_exchange_)
        return true;
      own = PublicKey();
      shared = SharedKey();
      return false;
    };
    sources.rand = [this](std::string& out) {
      if (rand_code_ != 0) {
        out.clear();
        return rand_code_;
      }
      out = RandomKey(draws_++);
      return 0;
    };
    sources.now = [] { return kNow; };
    packer_.SetSourcesForTesting(sources);
  }

  // Packs |frame| and checks the clear parts; returns the plain part as the
  // stand-in's cipher opens it with the shared key.
  std::string PackAndOpen(const std::string& frame, int draw) {
    auto package = packer_.Pack(Buf(frame));
    if (!package) {
      ADD_FAILURE() << "no package";
      return std::string();
    }
    const std::string bytes = Str(*package);
    const std::string head = B({0x02,
                                static_cast<int>(bytes.size() >> 8),
                                static_cast<int>(bytes.size() & 0xFF),
                                0x1F,
                                0x41,
                                0x08,
                                0x38,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0x03,
                                0x06,
                                0x00,
                                0x00,
                                0x00,
                                0x00,
                                0x04,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0x01,
                                0x01}) +  // key mode: key exchange
                             RandomKey(draw) +
                             B({0x01, 0x02,   // public key tag
                                0x00, 0x19})  // 25 bytes
                             + PublicKey();
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    EXPECT_EQ(bytes.back(), '\x03');
    const std::string cipher =
        bytes.substr(head.size(), bytes.size() - head.size() - 1);
    // The cipher's length rule: plain length + 10, up to a multiple of 8.
    EXPECT_EQ(cipher.size() % 8, 0u);
    std::string plain;
    EXPECT_TRUE(jov_stand_in::OpenBody(cipher, SharedKey(), &plain));
    // Never readable with the random key, which travels in the clear.
    std::string ignored;
    EXPECT_FALSE(jov_stand_in::OpenBody(cipher, RandomKey(draw), &ignored));
    return plain;
  }

  // A reply package around |reply| sealed under |key|.
  static YRCopyOnWriteBuffer Reply(const std::string& reply,
                                   const std::string& key = SharedKey()) {
    const std::string cipher = jov_stand_in::SealBody(reply, key);
    const size_t total = 20 + cipher.size() + 1;
    std::string package = B({0x02, static_cast<int>(total >> 8),
                             static_cast<int>(total & 0xFF)}) +
                          std::string(17, '\x77') + cipher + B({0x03});
    return Buf(package);
  }

  OpenA2D2Packer packer_;
  int exchanges_ = 0;
  bool fail_exchange_ = false;
  int rand_code_ = 0;
  int draws_ = 0;
  std::string peer_key_;
};

TEST_F(OpenA2D2PackerTest, InitAgreesAKeyWithTheConfiguredServerKey) {
  EXPECT_FALSE(packer_.HasSharedKey());
  EXPECT_TRUE(packer_.Init());
  EXPECT_TRUE(packer_.HasSharedKey());
  EXPECT_EQ(peer_key_.size(), 49u);
  EXPECT_EQ(peer_key_.substr(0, 4), B({0x04, 0x00, 0x01, 0x02}));
  EXPECT_EQ(peer_key_.substr(45), B({0x2C, 0x2D, 0x2E, 0x2F}));
  // Uninit keeps the keys.
  packer_.Uninit();
  EXPECT_TRUE(packer_.HasSharedKey());
}

TEST_F(OpenA2D2PackerTest, PackWritesTheLayoutAndSealsThePlainPart) {
  ASSERT_TRUE(packer_.Init());
  const std::string frame = "(frame-bytes)";  // 13 bytes
  auto package = packer_.Pack(Buf(frame));
  ASSERT_TRUE(package);
  // 54 + 25 + (18 + 13 + 10 rounded up to 48) + 1.
  EXPECT_EQ(package->size(), 128u);

  const std::string plain = PackAndOpen(frame, 1);
  EXPECT_EQ(plain,
            B({0x00, 0x00, 0x11,  // frame length + 4
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x7D, 0x00, 0x00,
               0x00,                       // no back-signature block
               0x5F, 0x5E, 0x10, 0x00}) +  // time
                frame);
}

TEST_F(OpenA2D2PackerTest, EveryPackageDrawsANewRandomKey) {
  ASSERT_TRUE(packer_.Init());
  PackAndOpen("(a)", 0);
  EXPECT_EQ(packer_.random_key_for_testing(), RandomKey(0));
  PackAndOpen("(b)", 1);
  EXPECT_EQ(packer_.random_key_for_testing(), RandomKey(1));
  EXPECT_EQ(exchanges_, 1);
}

// Without a shared key the user signature is never sealed under a key that
// anyone on the path could read: the package is refused.
TEST_F(OpenA2D2PackerTest, AFailedExchangeRefusesThePackage) {
  fail_exchange_ = true;
  EXPECT_FALSE(packer_.Init());
  EXPECT_FALSE(packer_.HasSharedKey());
  EXPECT_FALSE(packer_.Pack(Buf("(frame)")));
  // Pack tried the exchange once more.
  EXPECT_EQ(exchanges_, 2);

  // A later exchange that works makes packages again.
  fail_exchange_ = false;
  EXPECT_TRUE(packer_.Pack(Buf("(frame)")));
  EXPECT_EQ(exchanges_, 3);
  EXPECT_TRUE(packer_.HasSharedKey());
}

// With the real exchange, a server key that is no point of the curve's
// uncompressed form leaves the packer without keys.
TEST(OpenA2D2PackerExchangeTest, AMalformedServerKeyRefusesThePackage) {
  for (const char* key : {"04ABCD",
                          "02"
                          "000102030405060708090A0B0C0D0E0F1011"
                          "121314151617"}) {
    common::SystemConfig::GetInstance()->SetServerPublicKey(key);
    OpenA2D2Packer packer;
    EXPECT_FALSE(packer.Init()) << key;
    EXPECT_FALSE(packer.Pack(Buf("(frame)"))) << key;
    YRCopyOnWriteBuffer data;
    std::string message;
    EXPECT_EQ(packer.Unpack(Buf(B({0x02, 0x00, 0x17}) + std::string(17, '\0') +
                                "12" + B({0x03})),
                            data, message),
              -7)
        << key;
  }
}

TEST_F(OpenA2D2PackerTest, AFailedRandomDrawRefusesThePackage) {
  ASSERT_TRUE(packer_.Init());
  rand_code_ = -0x34;
  EXPECT_FALSE(packer_.Pack(Buf("(frame)")));
  rand_code_ = 0;
  EXPECT_TRUE(packer_.Pack(Buf("(frame)")));
}

// The package length is 16 bits: 54 + 25 + cipher + 1 must stay within
// 65535, and the plain part's length word holds the frame length + 4.
TEST_F(OpenA2D2PackerTest, FramesThatDoNotFitAreRefused) {
  ASSERT_TRUE(packer_.Init());
  struct Case {
    size_t frame_length;
    size_t package_length;  // 0: refused
  } cases[] = {
      {65420, 65528},  // plain 65438 -> cipher 65448
      {65421, 0},      // cipher 65456 -> package 65536
      {65532, 0},      // the length word would overflow
  };
  for (const Case& c : cases) {
    auto package = packer_.Pack(Buf(std::string(c.frame_length, 'f')));
    if (c.package_length == 0) {
      EXPECT_FALSE(package) << c.frame_length;
    } else {
      ASSERT_TRUE(package) << c.frame_length;
      EXPECT_EQ(package->size(), c.package_length);
      const std::string bytes = Str(*package);
      EXPECT_EQ(bytes.substr(1, 2), B({0xFF, 0xF8}));
    }
  }
}

TEST_F(OpenA2D2PackerTest, ASuccessReplyGivesItsData) {
  ASSERT_TRUE(packer_.Init());
  ASSERT_TRUE(packer_.Pack(Buf("(x)")));
  YRCopyOnWriteBuffer data = Buf("kept:");
  std::string message = "from transport";
  // Status 0, an unread byte, 4 data bytes, 3 reserve bytes.
  const int answer = packer_.Unpack(
      Reply(B({0x00, 0xEE, 0x00, 0x04, 0x03, 0x01, 0x02, 0x03}) + "(ok)"), data,
      message);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(message, "success");
  EXPECT_EQ(Str(data), "kept:(ok)");
}

// Every way a reply package can be refused, with the answer and the text.
TEST_F(OpenA2D2PackerTest, MalformedRepliesAreRefused) {
  ASSERT_TRUE(packer_.Init());
  ASSERT_TRUE(packer_.Pack(Buf("(x)")));
  const std::string good_reply = B({0x00, 0x00, 0x00, 0x02, 0x00}) + "()";
  std::string wrong_length = Str(Reply(good_reply));
  wrong_length[2] = static_cast<char>(wrong_length[2] + 1);
  std::string wrong_stx = Str(Reply(good_reply));
  wrong_stx[0] = 0x01;
  std::string wrong_etx = Str(Reply(good_reply));
  wrong_etx.back() = 0x02;
  struct Case {
    const char* name;
    std::string package;
    int answer;
    std::string message;
  } cases[] = {
      {"21 bytes", B({0x02, 0x00, 0x15}) + std::string(17, '\0') + B({0x03}),
       -6, "QEPSDK_TRANSPKG_ERROR|package size too small"},
      // 22 bytes pass the size check and fail to decrypt.
      {"22 bytes",
       B({0x02, 0x00, 0x16}) + std::string(17, '\0') + B({0x00, 0x03}), -7,
       "QEPSDK_DECRYPT_ERROR|sharedkey decrypt failed!"},
      {"stx", wrong_stx, -6, "QEPSDK_TRANSPKG_ERROR|package stx/etx error"},
      {"etx", wrong_etx, -6, "QEPSDK_TRANSPKG_ERROR|package stx/etx error"},
      {"length field", wrong_length, -6,
       "QEPSDK_TRANSPKG_ERROR|pacage length error"},
      // Sealed under the random key, which travelled in the clear.
      {"random key", Str(Reply(good_reply, RandomKey(0))), -7,
       "QEPSDK_DECRYPT_ERROR|sharedkey decrypt failed!"},
      {"4 bytes", Str(Reply(B({0x00, 0x00, 0x00, 0x00}))), -6,
       "QEPSDK_TRANSPKG_ERROR|0xa0b data length too small"},
      {"data short", Str(Reply(B({0x00, 0x00, 0x00, 0x03, 0x00}) + "()")), -6,
       "QEPSDK_TRANSPKG_ERROR|0xa0b data length error"},
      {"data long", Str(Reply(B({0x00, 0x00, 0x00, 0x01, 0x00}) + "()")), -6,
       "QEPSDK_TRANSPKG_ERROR|0xa0b data length error"},
      {"reserve long", Str(Reply(B({0x00, 0x00, 0x00, 0x02, 0x01}) + "()")), -6,
       "QEPSDK_TRANSPKG_ERROR|0xa0b data length error"},
      // Back-signature replies whose entries do not fit.
      {"tlv 5 bytes",
       Str(Reply(
           B({0xB4, 0x00, 0x00, 0x05, 0x00, 0x00, 0x01, 0x01, 0x72, 0x00}))),
       -6, "QEPSDK_TRANSPKG_ERROR|tlv data length too small"},
      {"tlv truncate",
       Str(Reply(B({0xB4, 0x00, 0x00, 0x0A, 0x00,  // 10 data bytes
                    0x00, 0x02,                    // two entries
                    0x00, 0x09, 0x00, 0x01, 0x58,  // one of 1 byte
                    0x01, 0x72, 0x00}))),          // three bytes left
       -6, "QEPSDK_TRANSPKG_ERROR|tlv data truncate!"},
      {"tlv too big",
       Str(Reply(B({0xB4, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x01, 0x72, 0x00,
                    0x03, 0x41, 0x42}))),
       -6, "QEPSDK_TRANSPKG_ERROR|tlv data length error"},
  };
  for (const Case& c : cases) {
    YRCopyOnWriteBuffer data;
    std::string message = "from transport";
    EXPECT_EQ(packer_.Unpack(Buf(c.package), data, message), c.answer)
        << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_TRUE(data.empty()) << c.name;
  }
  EXPECT_TRUE(packer_.back_signature().empty());
}

TEST_F(OpenA2D2PackerTest, WithoutASharedKeyNoReplyIsAccepted) {
  fail_exchange_ = true;
  EXPECT_FALSE(packer_.Init());
  YRCopyOnWriteBuffer data;
  std::string message;
  EXPECT_EQ(packer_.Unpack(Reply(B({0x00, 0x00, 0x00, 0x02, 0x00}) + "()",
                                 std::string(16, '\0')),
                           data, message),
            -7);
  EXPECT_TRUE(data.empty());
}

TEST_F(OpenA2D2PackerTest, OtherStatusesAreAnsweredAsThemselves) {
  ASSERT_TRUE(packer_.Init());
  ASSERT_TRUE(packer_.Pack(Buf("(x)")));
  YRCopyOnWriteBuffer data;
  std::string message = "from transport";
  EXPECT_EQ(
      packer_.Unpack(Reply(B({0x01, 0x00, 0x00, 0x00, 0x00})), data, message),
      1);
  EXPECT_EQ(message, "from transport");
  EXPECT_EQ(packer_.Unpack(Reply(B({0xFF, 0x00, 0x00, 0x01, 0x00, 0x00})), data,
                           message),
            255);
  EXPECT_TRUE(data.empty());
}

// A back-signature reply: 180, the value of tag 0x0172 kept; the next
// package carries it in its block but stays in key-exchange mode under the
// shared key.
TEST_F(OpenA2D2PackerTest, BackSignatureReplyIsKeptAndSentUnderTheSharedKey) {
  ASSERT_TRUE(packer_.Init());
  ASSERT_TRUE(packer_.Pack(Buf("(x)")));

  YRCopyOnWriteBuffer data;
  std::string message = "from transport";
  // A reply without tag 0x0172 changes nothing.
  EXPECT_EQ(packer_.Unpack(Reply(B({0xB4, 0x00, 0x00, 0x07, 0x00, 0x00, 0x01,
                                    0x00, 0x09, 0x00, 0x01, 0x58})),
                           data, message),
            180);
  EXPECT_EQ(message, "rollback");
  EXPECT_TRUE(packer_.back_signature().empty());

  EXPECT_EQ(
      packer_.Unpack(Reply(B({0xB4, 0x00, 0x00, 0x12, 0x02,  // 18 data bytes
                              0x99, 0x99,                    // reserve
                              0x00, 0x02,                    // two entries
                              0x00, 0x09, 0x00, 0x01, 0x58,  // skipped
                              0x01, 0x72, 0x00, 0x07}) +
                           "BACKSIG"),
                     data, message),
      180);
  EXPECT_EQ(message, "rollback");
  EXPECT_EQ(packer_.back_signature(), "BACKSIG");
  EXPECT_TRUE(data.empty());

  const std::string frame = "(frame)";
  const std::string plain = PackAndOpen(frame, 1);
  EXPECT_EQ(plain,
            B({0x00, 0x00, 0x0B,  // frame length + 4
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x7D, 0x00, 0x00,
               0x0D,  // block length: 7 + 6
               0x00, 0x01, 0x01, 0x72, 0x00, 0x07}) +
                "BACKSIG" + B({0x5F, 0x5E, 0x10, 0x00}) + frame);

  // The reply to it is opened with the shared key as before.
  EXPECT_EQ(packer_.Unpack(Reply(B({0x00, 0x00, 0x00, 0x02, 0x00}) + "()"),
                           data, message),
            0);
  EXPECT_EQ(Str(data), "()");
  // The back signature stays for later packages.
  EXPECT_EQ(packer_.back_signature(), "BACKSIG");
}

// A back signature that the one-byte block length cannot carry is not kept.
TEST_F(OpenA2D2PackerTest, BackSignaturesThatDoNotFitAreNotKept) {
  ASSERT_TRUE(packer_.Init());
  for (size_t length : {size_t{250}, size_t{249}}) {
    const std::string value(length, 'v');
    const size_t data_length = 2 + 4 + length;
    YRCopyOnWriteBuffer data;
    std::string message;
    EXPECT_EQ(packer_.Unpack(
                  Reply(B({0xB4, 0x00, static_cast<int>(data_length >> 8),
                           static_cast<int>(data_length & 0xFF), 0x00, 0x00,
                           0x01, 0x01, 0x72, static_cast<int>(length >> 8),
                           static_cast<int>(length & 0xFF)}) +
                        value),
                  data, message),
              180);
    EXPECT_EQ(packer_.back_signature().size(), length == 249 ? 249u : 0u);
  }
  const std::string plain = PackAndOpen("()", 0);
  EXPECT_EQ(static_cast<uint8_t>(plain[13]), 255);
}

}  // namespace
}  // namespace login
}  // namespace im
