/*
 * Covers the sealing of short secrets with a key and a context, and the file that holds the key. A
 * sealed value opens only under the same key and context, and a value that does not look sealed is
 * passed through as it is. The key store creates its file on request, reuses it afterwards, and
 * refuses a file of the wrong kind, mode or size.
 */
#include "core/common/systemconfig/secret_sealer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/core/common/util/scoped_temp_dir.h"

namespace im {
namespace common {
namespace {

using testing::ScopedTempDir;

const std::string kKey(32, '\x5a');

TEST(SecretSealerTest, RoundTripAndLayout) {
  SecretSealer sealer(kKey, "context");
  // Eleven bytes, counted explicitly because a zero byte and 0xFF sit among them.
  const std::string secret("a2\0\xff secret", 11);
  std::string sealed;
  ASSERT_TRUE(sealer.Seal(secret, &sealed));
  // For these 11 bytes the total is 43: sealing adds a fixed 32 bytes, of which the first four are
  // the marker.
  EXPECT_EQ(sealed.size(), 4 + 12 + secret.size() + 16);
  EXPECT_EQ(sealed.substr(0, 4), "JSV1");
  EXPECT_EQ(sealed.find("secret"), std::string::npos);
  std::string opened;
  EXPECT_EQ(sealer.Open(sealed, &opened), SecretSealer::OpenResult::kOpened);
  EXPECT_EQ(opened, secret);

  // A fresh nonce each time.
  std::string again;
  ASSERT_TRUE(sealer.Seal(secret, &again));
  EXPECT_NE(again, sealed);
}

TEST(SecretSealerTest, TamperedOrMovedValuesDoNotOpen) {
  SecretSealer sealer(kKey, "pelix_config_1|string_a2");
  std::string sealed;
  ASSERT_TRUE(sealer.Seal("value", &sealed));
  std::string out;
  std::string flipped = sealed;
  // The sealed form of "value" is 37 bytes long, and offset 20 lies behind the marker. The result
  // still looks sealed, so it must fail rather than pass as plain.
  flipped[20] ^= 1;
  EXPECT_EQ(sealer.Open(flipped, &out), SecretSealer::OpenResult::kFailed);
  // The context is not part of the output but must match, so a value moved from one field to
  // another does not open.
  EXPECT_EQ(SecretSealer(kKey, "pelix_config_1|string_d2").Open(sealed, &out),
            SecretSealer::OpenResult::kFailed);
  EXPECT_EQ(SecretSealer(std::string(32, 'x'), "pelix_config_1|string_a2")
                .Open(sealed, &out),
            SecretSealer::OpenResult::kFailed);
  EXPECT_EQ(SecretSealer("", "pelix_config_1|string_a2").Open(sealed, &out),
            SecretSealer::OpenResult::kFailed);
}

TEST(SecretSealerTest, PlainValuesPassThrough) {
  SecretSealer sealer(kKey, "c");
  // The last one carries the marker, but its 9 bytes are fewer than the 32 that sealing adds, so
  // it counts as plain.
  const char* kPlain[] = {"", "plain", "JSV1short"};
  for (const char* plain : kPlain) {
    std::string out = "junk";
    EXPECT_EQ(sealer.Open(plain, &out), SecretSealer::OpenResult::kPlain);
    EXPECT_EQ(out, plain);
  }
}

TEST(SecretKeyStoreTest, KeyIsMadeOnceAndPrivate) {
  ScopedTempDir temp;
  ASSERT_TRUE(temp.valid());
  SecretKeyStore store(temp.path());
  std::string key;
  // Passing false only looks for a key. With no file there yet, the call fails and creates
  // nothing.
  EXPECT_FALSE(store.GetKey(false, &key));
  ASSERT_TRUE(store.GetKey(true, &key));
  EXPECT_EQ(key.size(), SecretKeyStore::kKeyBytes);
  struct stat st;
  ASSERT_EQ(lstat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string again;
  // A second store on the same directory has to get the key from the file, not from the first
  // object's memory.
  ASSERT_TRUE(SecretKeyStore(temp.path()).GetKey(true, &again));
  EXPECT_EQ(again, key);
}

TEST(SecretKeyStoreTest, UntrustedKeyFilesAreRefused) {
  ScopedTempDir temp;
  ASSERT_TRUE(temp.valid());
  SecretKeyStore store(temp.path());
  const std::string outside = temp.path() + "/outside";
  // The link's target has the right size and mode, so the link itself is the only reason left to
  // refuse it.
  const int fd = open(outside.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(write(fd, std::string(32, 'o').data(), 32), 32);
  close(fd);

  // A link in the key's place is neither read nor replaced.
  ASSERT_EQ(symlink(outside.c_str(), store.path().c_str()), 0);
  std::string key;
  EXPECT_FALSE(store.GetKey(true, &key));
  unlink(store.path().c_str());

  // A key readable by others, or of the wrong size, is not used.
  const struct {
    int mode;
    size_t size;
  } kBad[] = {{0644, 32}, {0600, 31}, {0600, 33}};
  // Each case breaks a single rule: the first only the mode, the other two only the size, one byte
  // short and one byte long.
  for (const auto& bad : kBad) {
    const int out =
        open(store.path().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_EQ(write(out, std::string(bad.size, 'k').data(), bad.size),
              static_cast<ssize_t>(bad.size));
    close(out);
    // The mode is set here because the one given to open is cut down by the umask and applies only
    // to a new file.
    chmod(store.path().c_str(), bad.mode);
    EXPECT_FALSE(store.GetKey(true, &key)) << bad.mode << " " << bad.size;
    unlink(store.path().c_str());
  }
}

}  // namespace
}  // namespace common
}  // namespace im
