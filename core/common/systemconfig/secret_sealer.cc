#include "core/common/systemconfig/secret_sealer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mbedtls/gcm.h>

#include <vector>

#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

bool FillRandom(uint8_t* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = getrandom(out + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// Runs |crypt| on a GCM context keyed with |key| for AES-256 and returns the
// cipher's status, 0 on success. The context, with its key schedule, is freed
// either way.
template <typename Crypt>
int WithAesGcm(const std::string& key, Crypt crypt) {
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  int rc = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES,
                              reinterpret_cast<const uint8_t*>(key.data()),
                              SecretKeyStore::kKeyBytes * 8);
  if (rc == 0)
    rc = crypt(&gcm);
  mbedtls_gcm_free(&gcm);
  return rc;
}

// Reads the key file; it must be a regular file of the key's size, owned by
// this user and readable by nobody else.
bool ReadKeyFile(const std::string& path, std::string* key) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
            st.st_size == static_cast<off_t>(SecretKeyStore::kKeyBytes);
  uint8_t bytes[SecretKeyStore::kKeyBytes];
  if (ok)
    ok = util::ReadFromFd(fd, bytes, sizeof(bytes)) == sizeof(bytes);
  close(fd);
  if (ok)
    key->assign(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  memset(bytes, 0, sizeof(bytes));
  return ok;
}

// Makes a new key file under a temporary name and moves it into place only
// once complete, so a reader never sees a short key. Loses gracefully to a
// concurrent maker: the key already in place wins.
bool CreateKeyFile(const std::string& path, std::string* key) {
  uint8_t bytes[SecretKeyStore::kKeyBytes];
  if (!FillRandom(bytes, sizeof(bytes)))
    return false;
  const std::string temp = path + ".new";
  unlink(temp.c_str());
  const int fd = open(
      temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    memset(bytes, 0, sizeof(bytes));
    return false;
  }
  bool ok = util::WriteToFd(fd, bytes, sizeof(bytes)) && fsync(fd) == 0;
  close(fd);
  // link() refuses to replace an existing key, unlike rename().
  if (ok)
    ok = link(temp.c_str(), path.c_str()) == 0;
  unlink(temp.c_str());
  if (ok)
    key->assign(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  memset(bytes, 0, sizeof(bytes));
  if (!ok)
    return ReadKeyFile(path, key);
  return true;
}

}  // namespace

constexpr char SecretKeyStore::kKeyFileName[];

namespace {

// Makes |path| and its missing parents (0700); true when |path| ends up a
// real directory of this user that nobody else can enter.
bool MakePrivateDirectory(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  mkdir(path.c_str(), 0700);
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

// static
std::string SecretKeyStore::DefaultDirectory() {
  std::string base;
  const char* data_home = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  if (data_home && data_home[0] == '/')
    base = data_home;
  else if (home && home[0] == '/')
    base = std::string(home) + "/.local/share";
  else
    return std::string();
  const std::string dir = base + "/jov";
  return MakePrivateDirectory(dir) ? dir : std::string();
}
constexpr char SecretSealer::kMarker[];

SecretKeyStore::SecretKeyStore(const std::string& dir)
    : path_(dir + "/" + kKeyFileName) {}

bool SecretKeyStore::GetKey(bool create, std::string* key) const {
  if (ReadKeyFile(path_, key))
    return true;
  if (!create)
    return false;
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0) {
    // Something unusable holds the name (wrong size, shared or a link): it is
    // not a key this user made, so it is left alone and nothing is sealed.
    return false;
  }
  return CreateKeyFile(path_, key);
}

SecretSealer::SecretSealer(const std::string& key,
                           const std::string& associated_data)
    : key_(key), associated_data_(associated_data) {}

bool SecretSealer::IsSealed(const std::string& stored) {
  return stored.size() >= kMarkerBytes + kNonceBytes + kTagBytes &&
         memcmp(stored.data(), kMarker, kMarkerBytes) == 0;
}

bool SecretSealer::Seal(const std::string& plain, std::string* sealed) const {
  if (key_.size() != SecretKeyStore::kKeyBytes)
    return false;
  uint8_t nonce[kNonceBytes];
  if (!FillRandom(nonce, sizeof(nonce)))
    return false;
  std::vector<uint8_t> out(kMarkerBytes + kNonceBytes + plain.size() +
                           kTagBytes);
  memcpy(out.data(), kMarker, kMarkerBytes);
  memcpy(out.data() + kMarkerBytes, nonce, kNonceBytes);
  uint8_t* cipher = out.data() + kMarkerBytes + kNonceBytes;
  uint8_t* tag = cipher + plain.size();

  const int rc = WithAesGcm(key_, [&](mbedtls_gcm_context* gcm) {
    return mbedtls_gcm_crypt_and_tag(
        gcm, MBEDTLS_GCM_ENCRYPT, plain.size(), nonce, sizeof(nonce),
        reinterpret_cast<const uint8_t*>(associated_data_.data()),
        associated_data_.size(), reinterpret_cast<const uint8_t*>(plain.data()),
        cipher, kTagBytes, tag);
  });
  if (rc != 0)
    return false;
  sealed->assign(reinterpret_cast<const char*>(out.data()), out.size());
  return true;
}

SecretSealer::OpenResult SecretSealer::Open(const std::string& stored,
                                            std::string* plain) const {
  if (!IsSealed(stored)) {
    *plain = stored;
    return OpenResult::kPlain;
  }
  if (key_.size() != SecretKeyStore::kKeyBytes)
    return OpenResult::kFailed;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stored.data());
  const uint8_t* nonce = bytes + kMarkerBytes;
  const uint8_t* cipher = nonce + kNonceBytes;
  const size_t length = stored.size() - kMarkerBytes - kNonceBytes - kTagBytes;
  const uint8_t* tag = cipher + length;
  std::vector<uint8_t> out(length);

  const int rc = WithAesGcm(key_, [&](mbedtls_gcm_context* gcm) {
    return mbedtls_gcm_auth_decrypt(
        gcm, length, nonce, kNonceBytes,
        reinterpret_cast<const uint8_t*>(associated_data_.data()),
        associated_data_.size(), tag, kTagBytes, cipher, out.data());
  });
  if (rc != 0)
    return OpenResult::kFailed;
  plain->assign(reinterpret_cast<const char*>(out.data()), out.size());
  return OpenResult::kOpened;
}

}  // namespace common
}  // namespace im
