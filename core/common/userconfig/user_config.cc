/*
 * Keeps the user preference in memory and moves number and string values to and from a database
 * table as blobs. A read checks its key, goes through ReadValue to the database and comes back in
 * a response handler, which gives AnswerRead the decoder for its type. A write encodes the value
 * first and goes through WriteValue; its result ends in a log line at most. The public methods
 * share the preference and a checker that ties them to one sequence.
 */
#include "core/common/userconfig/user_config.h"

#include <utility>

#include "base/bind.h"
#include "core/common/database/database.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sql_builder.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

// Size of a number as written; the read handler takes any blob from one byte up to this size.
constexpr size_t kNumberSize = 8;
constexpr char kNotFound[] = "not found";
constexpr char kEmptyKey[] = "invalid param, empty key";

// The blob of the first row; null without a row or a blob.
const imbase::Value::BlobStorage* FirstBlob(const imbase::Value& rows) {
  // The order matters: front() on an empty list is undefined, and the lookup below needs a
  // dictionary.
  if (!rows.is_list() || rows.GetList().empty() ||
      !rows.GetList().front().is_dict()) {
    return nullptr;
  }
  return rows.GetList().front().FindBlobKey(userconfig_value);
}

// Answers a read of |key|: the database's failure, "not found" when the
// first row has no blob that |convert| accepts, else the converted value.
template <typename T, typename Convert>
void AnswerRead(
    const std::string& key,
    imbase::OnceCallback<void(const int&, const std::string&, const T&)>
        callback,
    int code,
    const std::string& message,
    const imbase::Value& rows,
    Convert convert) {
  // Running the callback uses it up, so each branch returns straight after it; falling through
  // would run an empty callback.
  if (code != 0) {
    JOV_LOG(kError, util::FormatString("get %s failed", key.c_str()));
    std::move(callback).Run(code, message, T());
    return;
  }
  const imbase::Value::BlobStorage* blob = FirstBlob(rows);
  // The braces start a number at 0, which the number decoder relies on because it only sets bits
  // with |=.
  T value{};
  // The null test comes first, so convert can dereference the blob without a check of its own.
  if (!blob || !convert(*blob, &value)) {
    std::move(callback).Run(ERR_NOT_FOUND, kNotFound, T());
    return;
  }
  std::move(callback).Run(0, std::string(), value);
}

}  // namespace

// static
UserConfig* UserConfig::GetInstance() {
  static imbase::NoDestructor<UserConfig> instance;
  return instance.get();
}

UserConfig::UserConfig() {
  // Lets go of the constructing thread; the checker then binds to the sequence of the first
  // checked call, so the instance may be created elsewhere.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}
UserConfig::~UserConfig() = default;

void UserConfig::SetUserPreference(const UserPreference& preference) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  preference_ = preference;
}

bool UserConfig::IsReadReportEnabled() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return preference_.enable_read_report;
}

bool UserConfig::IsReadReceiptEnabled() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return preference_.enable_read_receipt;
}

std::vector<std::string> UserConfig::GerGroupCustomInfoKey() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return preference_.group_custom_info_keys;
}

std::vector<std::string> UserConfig::GetGroupMemberCustomInfoKey() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return preference_.group_member_custom_info_keys;
}

void UserConfig::GetNumberValue(const std::string& key,
                                NumberCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  // This answer runs inside the call itself, so a caller must be ready for its callback before
  // GetNumberValue returns.
  if (key.empty()) {
    JOV_LOG(kError, kEmptyKey);
    std::move(callback).Run(ERR_INVALID_PARAMETERS, kEmptyKey, 0);
    return;
  }
  // The key travels with the callback so that a failed read can name it in the log.
  ReadValue(key, imbase::BindOnce(&UserConfig::HandleReadNumberValueResponse,
                                  AsWeakPtr(), key, std::move(callback)));
}

void UserConfig::GetStringValue(const std::string& key,
                                StringCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  if (key.empty()) {
    JOV_LOG(kError, kEmptyKey);
    std::move(callback).Run(ERR_INVALID_PARAMETERS, kEmptyKey, std::string());
    return;
  }
  ReadValue(key, imbase::BindOnce(&UserConfig::HandleReadStringValueResponse,
                                  AsWeakPtr(), key, std::move(callback)));
}

void UserConfig::SetNumberValue(const std::string& key, const uint64_t& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (key.empty()) {
    JOV_LOG(kError, kEmptyKey);
    return;
  }
  // Shifting out one byte at a time keeps the stored layout independent of the machine's byte
  // order: 258, or 0x0102, is stored as 02 01 followed by six zero bytes.
  imbase::Value::BlobStorage blob(kNumberSize);
  for (size_t i = 0; i < kNumberSize; ++i)
    blob[i] = static_cast<uint8_t>(value >> (8 * i));
  WriteValue(key, std::move(blob));
}

void UserConfig::SetStringValue(const std::string& key,
                                const std::string& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (key.empty()) {
    JOV_LOG(kError, kEmptyKey);
    return;
  }
  // The read handler applies the same limit, so whatever passes here is not turned down on the way
  // back. A string of exactly kMaxStringSize bytes passes.
  if (value.size() > kMaxStringSize) {
    JOV_LOG(kError,
            util::FormatString("invalid param, too large string size[%u]",
                               static_cast<unsigned>(value.size())));
    return;
  }
  // Copied by range rather than as a C string, so zero bytes inside the value are kept.
  WriteValue(key, imbase::Value::BlobStorage(value.begin(), value.end()));
}

void UserConfig::ReadValue(
    const std::string& key,
    imbase::OnceCallback<void(const int& code,
                              const std::string& message,
                              imbase::Value&& rows)> done) {
  imbase::Value condition(imbase::Value::Type::kDict);
  condition.SetStringKey(userconfig_key, key);
  imbase::Value bound(imbase::Value::Type::kList);
  // The SQL is built in a statement of its own because the builder takes bound as well; bound may
  // be moved to the database only after that.
  const std::string sql =
      CreateAdvanceSelectSql(userconfig_table_name, condition,
                             std::vector<std::string>(), std::string(), bound);
  DataBase::GetInstance()->AdvanceSelect(sql, std::move(bound), std::move(done),
                                         false);
}

void UserConfig::WriteValue(const std::string& key,
                            imbase::Value::BlobStorage blob) {
  imbase::Value row(imbase::Value::Type::kDict);
  row.SetStringKey(userconfig_key, key);
  row.SetKey(userconfig_value, imbase::Value(std::move(blob)));
  imbase::Value bound(imbase::Value::Type::kList);
  // As in ReadValue, the builder has to be done with bound before the next statement moves it
  // away.
  const std::string sql = CreateAdvanceInsertSql(userconfig_table_name,
                                                 std::move(row), true, bound);
  DataBase::GetInstance()->AdvanceExecute(
      sql, std::move(bound),
      imbase::BindOnce(&UserConfig::HandleWriteValueResponse, AsWeakPtr(), key),
      false);
}

void UserConfig::HandleReadNumberValueResponse(const std::string& key,
                                               NumberCallback callback,
                                               const int& code,
                                               const std::string& message,
                                               imbase::Value&& rows) {
  AnswerRead(key, std::move(callback), code, message, rows,
             [](const imbase::Value::BlobStorage& blob, uint64_t* value) {
               // Nine bytes or more would need a shift of 64, which is undefined for a 64-bit
               // value, so such a blob is answered as not found, and so is an empty one.
               if (blob.empty() || blob.size() > kNumberSize)
                 return false;
               // Least significant byte first, the reverse of SetNumberValue: 02 01 gives 2 + (1
               // << 8) = 258, and bytes absent from a short blob count as 0. The cast precedes the
               // shift because a byte promoted to int cannot be shifted by 32 or more.
               for (size_t i = 0; i < blob.size(); ++i)
                 *value |= static_cast<uint64_t>(blob[i]) << (8 * i);
               return true;
             });
}

void UserConfig::HandleReadStringValueResponse(const std::string& key,
                                               StringCallback callback,
                                               const int& code,
                                               const std::string& message,
                                               imbase::Value&& rows) {
  AnswerRead(key, std::move(callback), code, message, rows,
             [](const imbase::Value::BlobStorage& blob, std::string* value) {
               // There is no lower bound here, unlike for numbers: an empty blob decodes to an
               // empty string with code 0, which keeps it apart from a missing key.
               if (blob.size() > kMaxStringSize)
                 return false;
               value->assign(blob.begin(), blob.end());
               return true;
             });
}

void UserConfig::HandleWriteValueResponse(const std::string& key,
                                          const int& code,
                                          const std::string& message) {
  // The caller of a setter gets no word of this failure; the key was bound to the callback just
  // for this message.
  if (code != 0) {
    JOV_LOG(kError, util::FormatString(
                        "set %s failed, error_code = %d error_message = %s",
                        key.c_str(), code, message.c_str()));
  }
}

}  // namespace common
}  // namespace im
