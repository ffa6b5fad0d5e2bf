// Replies of the id conversion commands ("openim.pbtinyidtouserid" and
// "openim.pbuseridtotinyid"). The first input byte picks the decoder; the
// rest is the body. Checked: every reply holds a code and a message; the
// list of pairs is there exactly when a non-empty body decoded without an
// error code, and every pair holds both ids.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/log/logger.h"
#include "core/module/idconvertor/codec/id_convertor_codec.h"

namespace {

void Check(const imbase::Value* reply, bool empty_body) {
  if (!reply || !reply->is_dict())
    __builtin_trap();
  const std::optional<uint32_t> code = reply->FindUint32Key(im::id_key::kCode);
  if (!code || !reply->FindStringKey(im::id_key::kErrorMessage))
    __builtin_trap();
  const imbase::Value* pairs = reply->FindListKey(im::id_key::kPairs);
  if ((pairs != nullptr) != (*code == 0 && !empty_body))
    __builtin_trap();
  if (!pairs)
    return;
  for (const imbase::Value& pair : pairs->GetList()) {
    if (!pair.is_dict() || !pair.FindUint64Key(im::id_key::kTinyID) ||
        !pair.FindStringKey(im::id_key::kUserID)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  im::common::Logger::GetInstance()->SetConsolePrint(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const im::basic::YRCopyOnWriteBuffer body(data + 1, size - 1);
  im::IDConvertorCodec codec;
  const std::unique_ptr<imbase::Value> reply =
      data[0] & 1 ? codec.DecodeToTinyID(body) : codec.DecodeToUserID(body);
  Check(reply.get(), body.empty());
  return 0;
}
