#include <string>

#include "gtest/gtest.h"
#include "tests/service/server_key_pair.h"
#include "tests/service/stand_in_cipher.h"

namespace jov_stand_in {
namespace {

// Ints allow bytes above 0x7F in braces without a narrowing error.
std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// The 16 bytes 00 to 0F, all different, so a key word read in the wrong order or byte order
// changes the answers.
std::string CountingKey() {
  std::string key;
  for (int i = 0; i < 16; ++i)
    key.push_back(static_cast<char>(i));
  return key;
}

// The same hand-computed answers the library's cipher is held to.
TEST(StandInCipherTest, BlockKnownAnswer) {
  const std::string plain = B({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
  const std::string cipher =
      B({0x9B, 0x38, 0x75, 0x7C, 0x61, 0xD7, 0x74, 0x1B});
  EXPECT_EQ(TeaBlock(plain, CountingKey()), cipher);
  EXPECT_EQ(TeaBlockInverse(cipher, CountingKey()), plain);
}

// Opening is tested on fixed bytes because SealBody is not needed for it. The second message has
// an explicit length of 6 to keep its zero byte.
TEST(StandInCipherTest, OpensHandMadeCiphertexts) {
  const struct {
    std::string cipher;
    std::string message;
  } cases[] = {
      {B({0xBF, 0xD3, 0x1B, 0xC4, 0x7F, 0xB8, 0xD2, 0x2C, 0x22, 0x47, 0x35,
          0x0D, 0xA3, 0x04, 0xA8, 0x80}),
       ""},
      {B({0xFA, 0x47, 0xC1, 0x43, 0x36, 0x22, 0xFD, 0xEE, 0x42, 0x1A, 0xB0,
          0xDF, 0xE3, 0x07, 0xB1, 0x52}),
       std::string("JOV!\0\xff", 6)},
      {B({0xA0, 0xE8, 0x90, 0x0A, 0x9F, 0xB9, 0x97, 0x8A,
          0x11, 0x8F, 0x2B, 0xEF, 0xA9, 0x8F, 0x31, 0x2F,
          0x27, 0x1E, 0x19, 0xCF, 0x6F, 0xA4, 0x07, 0x26}),
       "ABCDEFGHIJKLMN"},
  };
  for (const auto& c : cases) {
    std::string message;
    ASSERT_TRUE(OpenBody(c.cipher, CountingKey(), &message));
    EXPECT_EQ(message, c.message);
  }
}

TEST(StandInCipherTest, RefusesMalformedCiphertexts) {
  std::string trailer = SealBody("payload", CountingKey());
  // One flipped bit in the last byte must be enough for a refusal, though the length is still
  // valid.
  trailer[trailer.size() - 1] ^= 1;
  const std::string cases[] = {
      std::string(8, 'x'), std::string(23, 'x'), trailer,
      // Padding count 7 in 16 bytes leaves no room for a message.
      B({0x6C, 0x23, 0xEF, 0x4B, 0xE8, 0x18, 0xA2, 0x83, 0x6F, 0xE7, 0x79, 0x56,
         0x41, 0x96, 0xC7, 0x20})};
  // The four sizes, 8, 23, 24 and 16, all differ, so the printed size names the failing case. 8 is
  // below the 16 that even an empty message takes, and 23 is not a multiple of 8.
  for (const std::string& cipher : cases) {
    std::string message;
    EXPECT_FALSE(OpenBody(cipher, CountingKey(), &message)) << cipher.size();
  }
}

TEST(StandInCipherTest, SealsToTheLayoutSize) {
  for (size_t length : {0u, 6u, 7u, 100u}) {
    const std::string message(length, 'm');
    const std::string sealed = SealBody(message, CountingKey());
    // Ten bytes of overhead, rounded up to a multiple of 8: length 6 fits in 16, 7 needs 24, and
    // 100 needs 112.
    EXPECT_EQ(sealed.size(), (length + 10 + 7) / 8 * 8);
    std::string opened;
    ASSERT_TRUE(OpenBody(sealed, CountingKey(), &opened));
    EXPECT_EQ(opened, message);
  }
}

// secp192k1's base point G, and 2G, written from the curve's parameters.
const char kGx[] = "DB4FF10EC057E9AE26B07D0280B7F4341DA5D1B1EAE06C7D";
const char kGy[] = "9B2F2F6D9C5628A7844163D015BE86344082AA88D95E2F9D";
// The field prime minus kGy: the other root for the same x. It is even where kGy is odd, which is
// what the prefixes 02 and 03 select.
const char kMinusGy[] = "64D0D09263A9D7587BBE9C2FEA4179CBBF7D557626A1BE9A";
const char k2Gx[] = "F091CF6331B1747684F5D2549CD1D4B3A8BED93B94F93CB6";
const char k2Gy[] = "FD7AF42E1E7565A02E6268661C5E42E603DA2D98A18F2ED5";

// Pads to the 48 hex digits of a 24-byte scalar, which holds for a single decimal digit only.
std::string Scalar(int value) {
  std::string hex(47, '0');
  return hex + std::to_string(value);
}

TEST(ServerKeyPairTest, PublicKeyOfKnownScalars) {
  auto one = ServerKeyPair::Create(Scalar(1));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->PublicKeyHex(), std::string("04") + kGx + kGy);
  auto two = ServerKeyPair::Create(Scalar(2));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->PublicKeyHex(), std::string("04") + k2Gx + k2Gy);
  EXPECT_EQ(two->PrivateKeyHex(), Scalar(2));
  // Zero is no private key, as it would give the point at infinity.
  EXPECT_FALSE(ServerKeyPair::Create(std::string(48, '0')));
}

TEST(ServerKeyPairTest, DecompressesBothRoots) {
  // A pair with no chosen scalar will do, since decompressing depends on the curve alone.
  auto pair = ServerKeyPair::Create();
  ASSERT_TRUE(pair);
  std::string point;
  ASSERT_TRUE(pair->Decompress(FromHex(std::string("03") + kGx), &point));
  EXPECT_EQ(ToHex(point), std::string("04") + kGx + kGy);
  ASSERT_TRUE(pair->Decompress(FromHex(std::string("02") + kGx), &point));
  EXPECT_EQ(ToHex(point), std::string("04") + kGx + kMinusGy);
}

// Both entry points must refuse the same inputs: an x with no point, a 04 prefix with x only, a
// compressed point one byte short, and a valid point in uncompressed form.
TEST(ServerKeyPairTest, RefusesPointsOffTheCurveOrOfAnotherForm) {
  auto pair = ServerKeyPair::Create();
  ASSERT_TRUE(pair);
  const std::string cases[] = {
      // x = 0: x^3 + 3 has no square root modulo p.
      FromHex("02" + std::string(48, '0')),
      FromHex(std::string("04") + kGx),
      FromHex(std::string("03") + kGx).substr(0, 24),
      FromHex(std::string("04") + kGx + kGy),
  };
  for (const std::string& point : cases) {
    std::string out;
    EXPECT_FALSE(pair->Decompress(point, &out));
    EXPECT_FALSE(pair->DeriveSharedKey(point, &out));
  }
}

// With the private scalar 2 and the client's point G, the shared point is
// 2G; the key is the MD5 digest of its x coordinate.
TEST(ServerKeyPairTest, SharedKeyKnownAnswer) {
  auto pair = ServerKeyPair::Create(Scalar(2));
  ASSERT_TRUE(pair);
  std::string key;
  // The client's point arrives compressed, so this also covers recovering y before the
  // multiplication.
  ASSERT_TRUE(pair->DeriveSharedKey(FromHex(std::string("03") + kGx), &key));
  EXPECT_EQ(ToHex(key), "1769196705C8FD621897C0B1375EE6AB");
}

}  // namespace
}  // namespace jov_stand_in
