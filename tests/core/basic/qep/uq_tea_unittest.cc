#include "core/basic/qep/uq_tea.h"

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/basic/hash/qs_crypt.h"
#include "gtest/gtest.h"
#include "tests/core/basic/hash/scripted_random.h"

namespace im {
namespace basic {
namespace {

using testing::ScopedScriptedRandom;

using Bytes = std::vector<uint8_t>;

Bytes CountingKey() {
  Bytes key(16);
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<uint8_t>(i);
  return key;
}

Bytes FromText(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes UqEncrypt(const Bytes& key, const Bytes& message) {
  Bytes out(message.size() + 17);
  int length = 0;
  UQ_uq_symmetry_encrypt2(message.data(), static_cast<int>(message.size()),
                          key.data(), out.data(), &length);
  out.resize(length);
  return out;
}

bool UqDecrypt(const Bytes& key, const Bytes& cipher, Bytes* message) {
  Bytes out(cipher.size());
  int length = static_cast<int>(out.size());
  if (!UQ_uq_symmetry_decrypt2(cipher.data(), static_cast<int>(cipher.size()),
                               key.data(), out.data(), &length)) {
    return false;
  }
  out.resize(length);
  *message = out;
  return true;
}

QSCrypt ReadyCrypt(const Bytes& key) {
  QSCrypt crypt;
  crypt.SetKey(key.data(), key.size());
  crypt.SetArith(0, 0);
  return crypt;
}

TEST(UqTeaTest, BlockKnownAnswer) {
  const Bytes key = CountingKey();
  const Bytes plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const Bytes cipher = {0x9B, 0x38, 0x75, 0x7C, 0x61, 0xD7, 0x74, 0x1B};
  uint8_t out[8];
  UQ_TeaEncryptECB(plain.data(), key.data(), out);
  EXPECT_EQ(Bytes(out, out + 8), cipher);
  UQ_TeaDecryptECB(cipher.data(), key.data(), out);
  EXPECT_EQ(Bytes(out, out + 8), plain);
}

// Made by hand like QSCryptTest.ChainedKnownAnswers, but each filler byte
// is the low byte of the random value itself.
TEST(UqTeaTest, ChainedKnownAnswers) {
  struct Case {
    std::string message;
    Bytes cipher;
  } cases[] = {
      {"",
       {0x45, 0xA7, 0xFA, 0xDF, 0xC4, 0xDC, 0xA3, 0x8B, 0x53, 0x1A, 0x3D, 0x30,
        0x38, 0x83, 0x8C, 0x2C}},
      {std::string("JOV!\0\xff", 6),
       {0xFA, 0x47, 0xC1, 0x43, 0x36, 0x22, 0xFD, 0xEE, 0x42, 0x1A, 0xB0, 0xDF,
        0xE3, 0x07, 0xB1, 0x52}},
      {"1234567", {0x79, 0x8C, 0x22, 0xD9, 0x0D, 0x86, 0xB8, 0xCF,
                   0xDE, 0xA9, 0xC9, 0xEF, 0xDA, 0x25, 0x7C, 0xD5,
                   0xA0, 0x20, 0xD4, 0xB6, 0x3F, 0x32, 0x46, 0x59}},
  };
  ScopedScriptedRandom scripted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    scripted.Rewind();
    EXPECT_EQ(UqEncrypt(CountingKey(), FromText(c.message)), c.cipher);
    Bytes message;
    ASSERT_TRUE(UqDecrypt(CountingKey(), c.cipher, &message));
    EXPECT_EQ(message, FromText(c.message));
  }
}

// Either side decrypts what the other encrypted, at every length around the
// block boundaries.
TEST(UqTeaTest, InteroperatesWithQSCrypt) {
  const Bytes key = {0xF0, 0x0D, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                     0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  const QSCrypt crypt = ReadyCrypt(key);
  for (size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    Bytes message(length);
    for (size_t i = 0; i < length; ++i)
      message[i] = static_cast<uint8_t>(0xA5 ^ (i * 13));

    Bytes from_qs(crypt.FindEncryptSize(length));
    size_t qs_length = 0;
    crypt.Encrypt(message.data(), length, from_qs.data(), qs_length);
    Bytes decrypted;
    ASSERT_TRUE(UqDecrypt(key, from_qs, &decrypted));
    EXPECT_EQ(decrypted, message);

    const Bytes from_uq = UqEncrypt(key, message);
    EXPECT_EQ(from_uq.size(), from_qs.size());
    Bytes out(from_uq.size());
    size_t out_length = out.size();
    ASSERT_TRUE(
        crypt.Decrypt(from_uq.data(), from_uq.size(), out.data(), out_length));
    out.resize(out_length);
    EXPECT_EQ(out, message);
  }
}

TEST(UqTeaTest, DecryptRefusesMalformedInput) {
  const Bytes key = CountingKey();
  Bytes trailer = UqEncrypt(key, FromText("payload"));
  trailer.back() ^= 0x80;
  const struct {
    const char* what;
    Bytes cipher;
  } cases[] = {
      {"one block", Bytes(8, 0x42)},
      {"not a multiple of 8", Bytes(20, 0x42)},
      {"trailer not zero", trailer},
  };
  for (const auto& c : cases) {
    Bytes message;
    EXPECT_FALSE(UqDecrypt(key, c.cipher, &message)) << c.what;
  }
  // A negative length encrypts nothing.
  uint8_t out[32];
  int length = 7;
  UQ_uq_symmetry_encrypt2(out, -1, key.data(), out, &length);
  EXPECT_EQ(length, 0);
}

// Padding is drawn from the cipher's own generator: two encryptions in the
// same second differ, and the C library's generator keeps its sequence.
TEST(UqTeaTest, OwnGeneratorLeavesRandAlone) {
  srand(1234);
  const int expected[] = {rand(), rand(), rand()};
  srand(1234);
  const Bytes key = CountingKey();
  const Bytes message = FromText("same second");
  const Bytes first = UqEncrypt(key, message);
  const Bytes second = UqEncrypt(key, message);
  EXPECT_NE(first, second);
  Bytes via_qs(ReadyCrypt(key).FindEncryptSize(message.size()));
  size_t length = 0;
  ReadyCrypt(key).Encrypt(message.data(), message.size(), via_qs.data(),
                          length);
  for (int value : expected)
    EXPECT_EQ(rand(), value);
}

}  // namespace
}  // namespace basic
}  // namespace im
