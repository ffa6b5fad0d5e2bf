// The reply of the upload signature request ("im_vardo_msg.pre_sigv2") and
// the cutting of its URLs for the log. The first input byte picks the form
// of the rest: a reply body, whose URLs are then cut as well, or one URL.
// Checked: a reply always holds a code and a message, a success every field;
// a URL cut for the log keeps no query, fragment or user information.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/vardohelper/upload_signature.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const char* const kUrlKeys[] = {"head_url", "upload_url", "down_url", "ci_url",
                                "renewal_url"};

void CheckCut(const std::string& url) {
  const std::string cut = im::common::RedactUrlForLog(url);
  if (cut.find_first_of("?#") != std::string::npos)
    __builtin_trap();
  const size_t scheme_end = cut.find("://");
  if (scheme_end != std::string::npos) {
    const size_t authority = scheme_end + 3;
    const size_t authority_end = cut.find('/', authority);
    if (cut.substr(authority, authority_end == std::string::npos
                                  ? std::string::npos
                                  : authority_end - authority)
            .find('@') != std::string::npos) {
      __builtin_trap();
    }
  }
}

void DecodeReply(const im::basic::YRCopyOnWriteBuffer& body) {
  const imbase::Value reply =
      im::common::UploadSignatureCodec().DecodeSignatureResponse(body);
  const std::optional<uint32_t> code = reply.FindUint32Key("error_code");
  if (!code || !reply.FindStringKey("error_message"))
    __builtin_trap();
  if (*code != 0)
    return;
  if (!reply.FindUint32Key("expired_time") ||
      !reply.FindStringKey("request_id") ||
      !reply.FindStringKey("renewal_key")) {
    __builtin_trap();
  }
  for (const char* key : kUrlKeys) {
    const std::string* url = reply.FindStringKey(key);
    if (!url)
      __builtin_trap();
    CheckCut(*url);
  }
}

// Feeds |body| to the decoder that |form| picks.
void Feed(uint8_t form, const im::basic::YRCopyOnWriteBuffer& body) {
  if (form & 1)
    CheckCut(std::string(body.cdata<char>(), body.size()));
  else
    DecodeReply(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
