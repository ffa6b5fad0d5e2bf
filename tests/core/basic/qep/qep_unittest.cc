/*
 * Exercises the key exchange, random bytes and MD5 helpers of QEP through its static functions.
 * The exchange tests hand a peer key to ecdh and check the resulting key in two ways: against a
 * digest worked out from the own public key, and against the service's own derivation. The refusal
 * tests preset the outputs and check what a failed call does to them. Results have differing
 * conventions: ecdh returns false on success, rand returns 0, and the digest functions return
 * true. File digests run on files that a fixture writes into a temporary directory.
 */
#include "core/basic/qep/qep.h"

#include <ctype.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/basic/qep/uq_tea.h"
#include "gtest/gtest.h"
#include "tests/core/common/util/scoped_temp_dir.h"
#include "tests/service/server_key_pair.h"

namespace im {
namespace basic {
namespace {

using jov_stand_in::FromHex;
using jov_stand_in::ServerKeyPair;
using jov_stand_in::ToHex;

// secp192k1's base point, the public key of the private scalar 1.
const char kG[] =
    "04DB4FF10EC057E9AE26B07D0280B7F4341DA5D1B1EAE06C7D"
    "9B2F2F6D9C5628A7844163D015BE86344082AA88D95E2F9D";

// Returns the raw 16 digest bytes, not hex, so callers pass them through ToHex before comparing
// with text. A refused call marks the running test as failed but still returns, so it does not
// suit empty input, which CalculateMd5 refuses.
std::string Md5(const std::string& data) {
  std::string digest;
  EXPECT_TRUE(QEP::CalculateMd5(reinterpret_cast<const uint8_t*>(data.data()),
                                static_cast<int>(data.size()), &digest,
                                nullptr));
  return digest;
}

// Passes on ecdh's inverted result: false means the exchange worked. That is why successful calls
// sit in ASSERT_FALSE and refusals in EXPECT_TRUE.
bool Exchange(const std::string& peer, std::string* own, std::string* key) {
  return QEP::ecdh(reinterpret_cast<const uint8_t*>(peer.data()), peer.size(),
                   *own, *key);
}

int FailingEntropy(void*, unsigned char*, size_t) {
  return -0x003C;  // the entropy collector's "source failed"
}

// The entropy source is set through a static function and so outlives a single test. The
// destructor clears it even when an ASSERT leaves the test early; otherwise later exchanges would
// fail too.
class ScopedFailingEntropy {
 public:
  ScopedFailingEntropy() { QEP::SetEntropySourceForTesting(&FailingEntropy); }
  ~ScopedFailingEntropy() { QEP::SetEntropySourceForTesting(nullptr); }
};

// With the peer's key G the shared point is the own public key itself, so
// the key must be the MD5 digest of the own key's x coordinate.
TEST(QEPTest, SharedKeyWithBasePointIsDigestOfOwnX) {
  std::string own, key;
  ASSERT_FALSE(Exchange(FromHex(kG), &own, &key));
  // 25 bytes is a compressed point: one prefix byte for the parity of y, then the 24 bytes of a
  // 192-bit x.
  ASSERT_EQ(own.size(), 25u);
  EXPECT_TRUE(own[0] == 0x02 || own[0] == 0x03);
  // Dropping the prefix byte leaves the bare x coordinate, which is what gets digested.
  EXPECT_EQ(key, Md5(own.substr(1)));
}

// The service's independent side derives the same key from the compressed
// point it receives.
TEST(QEPTest, AgreesWithTheServiceSide) {
  auto server = ServerKeyPair::Create();
  ASSERT_TRUE(server);
  std::string own, key;
  ASSERT_FALSE(Exchange(server->PublicKey(), &own, &key));
  std::string server_key;
  ASSERT_TRUE(server->DeriveSharedKey(own, &server_key));
  EXPECT_EQ(ToHex(key), ToHex(server_key));
  EXPECT_EQ(key.size(), 16u);
}

TEST(QEPTest, EveryExchangeHasAFreshKeyPair) {
  std::string own1, key1, own2, key2;
  ASSERT_FALSE(Exchange(FromHex(kG), &own1, &key1));
  ASSERT_FALSE(Exchange(FromHex(kG), &own2, &key2));
  EXPECT_NE(own1, own2);
  EXPECT_NE(key1, key2);
}

TEST(QEPTest, RefusedPeerKeysLeaveOutputsAlone) {
  std::string off_curve = FromHex(kG);
  // Flipping the lowest bit of y keeps the length and the 04 prefix right, so only a check of the
  // curve equation can refuse this key.
  off_curve.back() ^= 0x01;
  // A valid peer key is 49 bytes: 04, x and y. The cases are one byte short, one byte long,
  // compressed (03 because y ends in the odd byte 9D), off the curve, and empty.
  const std::string cases[] = {
      FromHex(kG).substr(0, 48),
      FromHex(kG) + std::string(1, '\0'),
      // The compressed form of G.
      FromHex(std::string("03") + std::string(kG).substr(2, 48)),
      off_curve,
      std::string(),
  };
  for (const std::string& peer : cases) {
    std::string own = "own", key = "key";
    EXPECT_TRUE(Exchange(peer, &own, &key)) << peer.size();
    EXPECT_EQ(own, "own");
    EXPECT_EQ(key, "key");
  }
  std::string own = "own", key = "key";
  // The length is the right one for a key, so the refusal has to come from the null pointer
  // itself.
  EXPECT_TRUE(QEP::ecdh(nullptr, 49, own, key));
}

TEST(QEPTest, FailedEntropyFailsExchangeAndRandom) {
  ScopedFailingEntropy failing;
  std::string own = "own", key = "key";
  EXPECT_TRUE(Exchange(FromHex(kG), &own, &key));
  EXPECT_EQ(own, "own");
  EXPECT_EQ(key, "key");
  // Unlike ecdh, which leaves its outputs as they were, a failed rand empties the string, so stale
  // bytes cannot pass for random ones.
  std::string random = "stale";
  EXPECT_NE(QEP::rand(random), 0);
  EXPECT_TRUE(random.empty());
}

TEST(QEPTest, RandomBytes) {
  std::string first, second;
  ASSERT_EQ(QEP::rand(first), 0);
  ASSERT_EQ(QEP::rand(second), 0);
  EXPECT_EQ(first.size(), 16u);
  EXPECT_NE(first, second);
}

TEST(QEPTest, BufferDigestKnownAnswers) {
  // RFC 1321's test suite, and patterned buffers around the 512-byte step.
  auto pattern = [](size_t n) {
    std::string data(n, '\0');
    // With the 512-byte step, 512 bytes fill one step exactly, 513 leave a tail of one byte, and
    // 1300 make two steps plus 276 bytes.
    for (size_t i = 0; i < n; ++i)
      data[i] = static_cast<char>((i * 7) & 0xFF);
    return data;
  };
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {pattern(512), "D671B192AD55C6C6E3C1A7DDB4733FA2"},
      {pattern(513), "0B769DA90D81082D8C8D4FC52845D97F"},
      {pattern(1300), "E936B2074441C2A982FBDB6F136F636D"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToHex(Md5(c.data)), c.digest) << c.data.size();
}

TEST(QEPTest, BufferDigestRefusals) {
  const uint8_t data[1] = {1};
  std::string digest, error;
  EXPECT_FALSE(QEP::CalculateMd5(nullptr, 1, &digest, &error));
  EXPECT_EQ(error, "input content is null");
  EXPECT_FALSE(QEP::CalculateMd5(data, 0, &digest, &error));
  EXPECT_EQ(error, "input content_size is 0");
  // A null error pointer is accepted: the refusal is then reported by the return value alone.
  EXPECT_FALSE(QEP::CalculateMd5(data, -1, &digest, nullptr));
  EXPECT_FALSE(QEP::CalculateMd5(data, 1, nullptr, &error));
  EXPECT_EQ(error, "output md5 is null");
}

class QEPFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = dir_.path() + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
    close(fd);
    return path;
  }

  common::testing::ScopedTempDir dir_;
};

TEST_F(QEPFileTest, FileDigestMatchesBufferDigest) {
  const std::string data(1300, 'q');
  const std::string path = Write("data.bin", data);
  std::string hex, error;
  ASSERT_TRUE(QEP::CalculateFileMd5(path, &hex, &error)) << error;
  EXPECT_EQ(hex.size(), 32u);
  // The file digest is lowercase hex text, while the buffer digest is raw bytes that ToHex renders
  // in uppercase, so the letters are lowered before comparing.
  std::string lower = ToHex(Md5(data));
  for (char& c : lower)
    c = static_cast<char>(tolower(c));
  EXPECT_EQ(hex, lower);
  EXPECT_EQ(QEP::CalculateFileSize(path, nullptr), 1300u);
}

TEST_F(QEPFileTest, FileRefusals) {
  const std::string empty = Write("empty", "");
  std::string hex, error;
  EXPECT_FALSE(QEP::CalculateFileMd5(empty, &hex, &error));
  // An empty file and a missing one give the same message, so a caller cannot tell them apart by
  // it.
  EXPECT_EQ(error, "file:" + empty + " do not exist or file content is empty");
  EXPECT_EQ(QEP::CalculateFileSize(empty, nullptr), 0u);
  const std::string missing = dir_.path() + "/missing";
  EXPECT_FALSE(QEP::CalculateFileMd5(missing, &hex, &error));
  EXPECT_EQ(error,
            "file:" + missing + " do not exist or file content is empty");
  EXPECT_FALSE(QEP::CalculateFileMd5("", &hex, &error));
  EXPECT_EQ(error, "file path is empty");
  EXPECT_FALSE(QEP::CalculateFileMd5(Write("x", "x"), nullptr, &error));
  EXPECT_EQ(error, "output md5 is null");
  const std::string unreadable = Write("locked", "secret");
  // The mode is removed after writing. The file still has six bytes, so it gets past the
  // empty-file refusal and fails when it is opened.
  chmod(unreadable.c_str(), 0);
  if (access(unreadable.c_str(), R_OK) != 0) {  // root reads anything
    EXPECT_FALSE(QEP::CalculateFileMd5(unreadable, &hex, &error));
    EXPECT_EQ(error, "file:" + unreadable + " open failed!");
  }
}

}  // namespace
}  // namespace basic
}  // namespace im
