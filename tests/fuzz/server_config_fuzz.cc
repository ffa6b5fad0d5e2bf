// The server configuration's bodies from the service: the fetch reply (also
// what "pelix_config_mgr.push_config" pushes) and the control push
// ("ConfigPushSvc.SvrControlConf"). The first input byte picks the decoder;
// the rest is the body. Checked: every result holds a code and a message; a
// decoded reply holds all six fields with their kinds; a control push holds
// only known keys, each with the kind of its field, and nothing else when it
// did not decode.

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/serverconfig/codec/server_config_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

namespace k = im::server_config_key;
using imbase::Value;

size_t KeyCount(const Value& dict) {
  const imbase::DictionaryValue& view = Value::AsDictionaryValue(dict);
  return static_cast<size_t>(std::distance(view.begin(), view.end()));
}

// The code of |result|, which must hold a code and a message.
uint32_t CheckedCode(const Value* result) {
  if (!result || !result->is_dict())
    __builtin_trap();
  const std::optional<uint32_t> code = result->FindUint32Key(k::kCode);
  if (!code || !result->FindStringKey(k::kErrorMessage))
    __builtin_trap();
  return *code;
}

void CheckReply(const Value* result) {
  const uint32_t code = CheckedCode(result);
  const size_t keys = KeyCount(*result);
  if (code != 0) {
    if (keys != 2)
      __builtin_trap();
    return;
  }
  if (keys != 8 || !result->FindIntKey(k::kErrorCode) ||
      !result->FindStringKey(k::kRecordMessage) ||
      !result->FindUint32Key(k::kSdkAppID) ||
      !result->FindKeyOfType(k::kVersion, Value::Type::kUint64) ||
      !result->FindStringKey(k::kJsonConfig) ||
      !result->FindUint32Key(k::kExpiredTime)) {
    __builtin_trap();
  }
}

bool IsBoolKey(const std::string& key) {
  return key == k::kLogAutoUpload || key == k::kUseAnycast ||
         key == k::kFirstPushIPPrior;
}

bool IsNumberKey(const std::string& key) {
  for (const char* known :
       {k::kFirstReportTime, k::kReportInterval, k::kAnycastTimeout,
        k::kHttpDnsTimeout, k::kGroupInfoExpired, k::kGroupMemberInfoExpired,
        k::kChatRoomInfoExpired, k::kUserInfoExpired, k::kFriendInfoExpired}) {
    if (key == known)
      return true;
  }
  return false;
}

void CheckControl(const Value* result) {
  const uint32_t code = CheckedCode(result);
  for (const auto& [key, value] : Value::AsDictionaryValue(*result)) {
    if (key == k::kCode || key == k::kErrorMessage)
      continue;
    if (code != 0)
      __builtin_trap();
    const bool known = IsBoolKey(key) ? value->is_bool()
                                      : IsNumberKey(key) && value->is_uint32();
    if (!known)
      __builtin_trap();
  }
}

// Feeds |body| to the decoder that |form| picks.
void Feed(uint8_t form, const im::basic::YRCopyOnWriteBuffer& body) {
  im::ServerConfigCodec codec;
  if (form & 1)
    CheckControl(codec.DecodeServerConfigPushed(body).get());
  else
    CheckReply(codec.DecodeServerConfigResponse(body).get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
