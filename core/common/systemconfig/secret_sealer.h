#ifndef CORE_COMMON_SYSTEMCONFIG_SECRET_SEALER_H_
#define CORE_COMMON_SYSTEMCONFIG_SECRET_SEALER_H_

#include <stddef.h>

#include <string>

namespace im {
namespace common {

// Keeps the key that seals the login-ticket secrets of the settings file.
// On this platform the key store is a file of 32 random bytes, private to the
// user (0600), made on first need. It lives in a private directory of the
// user outside the data directory (DefaultDirectory), so that a copy of the
// data directory does not carry the key; where there is none, beside the
// settings file.
class SecretKeyStore {
 public:
  static constexpr size_t kKeyBytes = 32;
  static constexpr char kKeyFileName[] = "pelix_config_key";

  // "$XDG_DATA_HOME/jov" or "$HOME/.local/share/jov", made 0700 when
  // missing; empty when there is no such directory private to this user.
  static std::string DefaultDirectory();

  // |dir| is the directory of the settings file.
  explicit SecretKeyStore(const std::string& dir);

  // The key into |key|. With |create|, a missing key is made and stored.
  // False when there is no usable key (the file is not a private regular
  // file of the right size, or cannot be made).
  bool GetKey(bool create, std::string* key) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Seals and opens secrets with AES-256-GCM. A sealed value is
//   "JSV1" | 12-byte nonce | ciphertext | 16-byte tag
// and carries the application id in its authenticated data, so a value
// cannot be moved between applications' files unnoticed. A value without the
// marker is a plain value written by an older version.
class SecretSealer {
 public:
  static constexpr char kMarker[] = "JSV1";
  static constexpr size_t kMarkerBytes = 4;
  static constexpr size_t kNonceBytes = 12;
  static constexpr size_t kTagBytes = 16;

  enum class OpenResult {
    kPlain,   // No marker: the stored value is the secret.
    kOpened,  // Sealed and opened.
    kFailed,  // Sealed, but it does not open with this key.
  };

  // |key| must be SecretKeyStore::kKeyBytes long.
  SecretSealer(const std::string& key, const std::string& associated_data);

  // The sealed form of |plain|; false on a cipher failure.
  bool Seal(const std::string& plain, std::string* sealed) const;
  // Opens |stored| into |plain|.
  OpenResult Open(const std::string& stored, std::string* plain) const;

  static bool IsSealed(const std::string& stored);

 private:
  std::string key_;
  std::string associated_data_;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_SYSTEMCONFIG_SECRET_SEALER_H_
