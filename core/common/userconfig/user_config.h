#ifndef CORE_COMMON_USERCONFIG_USER_CONFIG_H_
#define CORE_COMMON_USERCONFIG_USER_CONFIG_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/no_destructor.h"
#include "base/sequence_checker.h"
#include "base/values.h"
#include "core/include/im_config.h"

namespace im {
namespace common {

// Per-user settings: the user preference, held in memory (read reports,
// read receipts, custom profile keys of groups and members), and number and
// string values under string keys in table `userconfig` of the logged-in
// user's database, where modules keep cursors and options across restarts.
//
// Values are stored as blobs: a number as 8 bytes, least significant first;
// a string as its bytes, at most kMaxStringSize of them. Every value a write
// accepts reads back as written, the empty string included.
//
// Process-wide, never destroyed; used on the logic thread only, where the
// database's answers come back.
class UserConfig : public imbase::SupportsWeakPtr<UserConfig> {
 public:
  using NumberCallback = imbase::OnceCallback<
      void(const int& code, const std::string& message, const uint64_t& value)>;
  using StringCallback = imbase::OnceCallback<void(const int& code,
                                                   const std::string& message,
                                                   const std::string& value)>;

  // The longest string value.
  static constexpr size_t kMaxStringSize = 1024000;

  static UserConfig* GetInstance();

  UserConfig(const UserConfig&) = delete;
  UserConfig& operator=(const UserConfig&) = delete;
  virtual ~UserConfig();

  // ---- User preference ----
  void SetUserPreference(const UserPreference& preference);
  bool IsReadReportEnabled() const;
  bool IsReadReceiptEnabled() const;
  std::vector<std::string> GerGroupCustomInfoKey() const;
  std::vector<std::string> GetGroupMemberCustomInfoKey() const;

  // ---- Stored values ----
  // Each read answers exactly once (a null callback is not run): 0, an
  // empty message and the value; 7011 "not found" with 0 or "" when the key
  // has no usable value; the database's code and message when the read
  // fails; 6017 at once for an empty key.
  void GetNumberValue(const std::string& key, NumberCallback callback);
  void GetStringValue(const std::string& key, StringCallback callback);
  // Writes have no completion; failures are logged. An empty key, or a
  // string longer than kMaxStringSize, is refused.
  void SetNumberValue(const std::string& key, const uint64_t& value);
  void SetStringValue(const std::string& key, const std::string& value);

 private:
  friend class imbase::NoDestructor<UserConfig>;

  UserConfig();

  // Runs the select of |key|; its rows go to |done|.
  void ReadValue(const std::string& key,
                 imbase::OnceCallback<void(const int& code,
                                           const std::string& message,
                                           imbase::Value&& rows)> done);
  void WriteValue(const std::string& key, imbase::Value::BlobStorage blob);

  void HandleReadNumberValueResponse(const std::string& key,
                                     NumberCallback callback,
                                     const int& code,
                                     const std::string& message,
                                     imbase::Value&& rows);
  void HandleReadStringValueResponse(const std::string& key,
                                     StringCallback callback,
                                     const int& code,
                                     const std::string& message,
                                     imbase::Value&& rows);
  void HandleWriteValueResponse(const std::string& key,
                                const int& code,
                                const std::string& message);

  UserPreference preference_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_USERCONFIG_USER_CONFIG_H_
