#ifndef TESTS_CORE_COMMON_DATABASE_TEST_VALUES_H_
#define TESTS_CORE_COMMON_DATABASE_TEST_VALUES_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "base/values.h"

namespace im {
namespace common {
namespace test {

// Short builders of value trees for the database tests.

inline imbase::Value V(imbase::Value&& value) {
  return std::move(value);
}
template <typename T>
imbase::Value V(T&& scalar) {
  return imbase::Value(std::forward<T>(scalar));
}

// A list of the given items.
template <typename... T>
imbase::Value L(T&&... items) {
  imbase::Value list(imbase::Value::Type::kList);
  (list.Append(V(std::forward<T>(items))), ...);
  return list;
}

inline void FillDict(imbase::Value&) {}
template <typename T, typename... Rest>
void FillDict(imbase::Value& dict, const char* key, T&& value, Rest&&... rest) {
  dict.SetKey(key, V(std::forward<T>(value)));
  FillDict(dict, std::forward<Rest>(rest)...);
}

// A dictionary of key, value, key, value, ...
template <typename... T>
imbase::Value D(T&&... pairs) {
  imbase::Value dict(imbase::Value::Type::kDict);
  FillDict(dict, std::forward<T>(pairs)...);
  return dict;
}

inline imbase::Value U64(uint64_t value) {
  return imbase::Value(value);
}

inline imbase::Value Blob(std::vector<uint8_t> bytes) {
  return imbase::Value(std::move(bytes));
}

}  // namespace test
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_DATABASE_TEST_VALUES_H_
