// The JSON reader on any bytes: it must answer (a value or null) without a
// sanitizer report, in time linear in the text.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "core/basic/json/json.h"

namespace {

// Reads every view of every value, so that each one is touched.
size_t Walk(const json::Value& value, int depth) {
  size_t seen = 1;
  seen += value.ToString().size() + static_cast<size_t>(value.ToInt() & 1) +
          static_cast<size_t>(value.ToUInt64() & 1) + value.ToBool();
  const bool container =
      value.GetType() == json::ObjectVal || value.GetType() == json::ArrayVal;
  if (container && depth > json::kMaxNestingDepth)
    __builtin_trap();  // nested deeper than the reader accepts
  if (value.GetType() == json::ObjectVal) {
    const json::Object object = value.ToObject();
    for (const auto& [key, member] : object)
      seen += key.size() + Walk(member, depth + 1);
  } else if (value.GetType() == json::ArrayVal) {
    const json::Array array = value.ToArray();
    for (const json::Value& element : array)
      seen += Walk(element, depth + 1);
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const json::Value value = json::Deserialize(text);
  // Only objects and arrays are answered at the top.
  if (!value.IsNull() && value.GetType() != json::ObjectVal &&
      value.GetType() != json::ArrayVal) {
    __builtin_trap();
  }
  volatile size_t seen = Walk(value, 1);
  (void)seen;
  return 0;
}
