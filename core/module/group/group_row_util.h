#ifndef CORE_MODULE_GROUP_GROUP_ROW_UTIL_H_
#define CORE_MODULE_GROUP_GROUP_ROW_UTIL_H_

#include <stdint.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "core/module/group/group_services.h"
#include "core/module/group/group_util.h"

// Reading rows of the group tables into records and writing them, as the
// storages share it.
// A column missing from the row (a NULL) leaves its field as it was.

namespace im {
namespace group {

// An integer column into a field of any width (an enumeration included).
template <typename Field>
void ReadRowNumber(const imbase::Value& row, const char* name, Field* field) {
  if (std::optional<uint64_t> value = row.FindUint64Key(name))
    *field = static_cast<Field>(*value);
}

inline void ReadRowText(const imbase::Value& row,
                        const char* name,
                        std::string* field) {
  if (const std::string* value = row.FindStringKey(name))
    *field = *value;
}

inline imbase::Value MakeBlobValue(std::vector<uint8_t> bytes) {
  return imbase::Value(std::move(bytes));
}

// Runs a write on the user's database whose outcome nobody waits for; a
// failure is logged as "<operation> failed, error_code:%d|error_message:%s".
void ExecuteWrite(GroupServices* services,
                  const char* operation,
                  const std::string& sql,
                  imbase::Value bound);

// Moves the first ids of |pending|, at most one statement's worth, out.
inline std::vector<std::string> TakeIDBatch(std::vector<std::string>* pending) {
  const size_t count = std::min(pending->size(), kMaxGroupIDsPerRequest);
  std::vector<std::string> batch(pending->begin(), pending->begin() + count);
  pending->erase(pending->begin(), pending->begin() + count);
  return batch;
}

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_ROW_UTIL_H_
