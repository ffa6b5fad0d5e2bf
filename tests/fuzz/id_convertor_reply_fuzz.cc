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
#include "core/module/idconvertor/codec/id_convertor_codec.h"
#include "tests/fuzz/fuzz_input.h"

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

// Feeds |body| to the decoder that |form| picks.
void Feed(uint8_t form, const im::basic::YRCopyOnWriteBuffer& body) {
  im::IDConvertorCodec codec;
  const std::unique_ptr<imbase::Value> reply =
      form & 1 ? codec.DecodeToTinyID(body) : codec.DecodeToUserID(body);
  Check(reply.get(), body.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
