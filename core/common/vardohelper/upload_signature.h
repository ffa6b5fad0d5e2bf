#ifndef CORE_COMMON_VARDOHELPER_UPLOAD_SIGNATURE_H_
#define CORE_COMMON_VARDOHELPER_UPLOAD_SIGNATURE_H_

#include <stdint.h>

#include <string>

#include "base/callback.h"
#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_def.h"

namespace im {
namespace common {

class LongConnection;

// Where the object-storage service lets one upload go: the URLs to probe,
// send, copy in place and read the object, the image service's base URL, the
// copy source and the request id. The URLs carry the storage's signature:
// ToString() holds them whole and is never logged; logs use ToLogString().
struct SignatureInfo {
  std::string head_url;
  std::string upload_url;
  std::string download_url;
  std::string ci_url;
  std::string renewal_url;
  std::string renewal_key;
  std::string request_id;

  // "head_url:..., upload_url:..., download_url:..., ci_url:...,
  // renewal_url:..., renewal_key:..., request_id:...".
  std::string ToString() const;
  // The same with every URL cut to scheme, host and path (no user
  // information, query or fragment, which is where signatures travel) and
  // the copy source left out.
  std::string ToLogString() const;
};

// A URL for the log: scheme, host (with port) and path; what follows them
// and any user information is replaced by "...". Text that does not start
// with a scheme and "://" is logged as "..." whole.
std::string RedactUrlForLog(const std::string& url);

// The body of "im_vardo_msg.pre_sigv2" and its reply.
//
// Request, protobuf fields in this order: 1 uint32 900, 2 uint32 2, 3 uint32
// the device platform, 4 uint32 application id, 5 string user id, 6 uint32
// file type, 7 string object name, 8 uint32 0.
//
// Reply: 1 uint32 error code, 2 string error message, 3 uint32 expiry,
// 4 head URL, 5 upload URL, 6 download URL, 7 image service URL, 8 request
// id, 9 renewal URL, 10 renewal key (strings).
class UploadSignatureCodec {
 public:
  UploadSignatureCodec();
  ~UploadSignatureCodec();

  basic::YRCopyOnWriteBuffer EncodeSignatureRequest(
      uint32_t app_id,
      const std::string& user_id,
      FileType file_type,
      const std::string& object_name);

  // A dictionary that always holds "error_code" (unsigned) and
  // "error_message". An error reply holds only those (logged); a success
  // adds "expired_time", "head_url", "upload_url", "down_url", "ci_url",
  // "request_id", "renewal_url" and "renewal_key", with 0 and "OK". A body
  // that does not decode gives 6001 "decode response failed" (logged).
  imbase::Value DecodeSignatureResponse(const basic::YRCopyOnWriteBuffer& body);
};

// Asks the service over the long connection for the signature of one upload.
// No state of its own. Logic thread.
class UploadSignature {
 public:
  static constexpr char kCommand[] = "im_vardo_msg.pre_sigv2";

  // (code, message, signature; empty unless the code is 0).
  using Callback =
      imbase::OnceCallback<void(int, const std::string&, const SignatureInfo&)>;

  // Over |connection| (not owned), or the process-wide one when null.
  explicit UploadSignature(LongConnection* connection = nullptr);
  ~UploadSignature();

  // Answers once: 6017 "file_name can NOT null" for an empty name and 6017
  // "ticket is null" without a usable login ticket (both at once), else the
  // transport's code and message, the reply's error, or 0 "update success"
  // with the signature.
  void RequestSignature(FileType file_type,
                        const std::string& object_name,
                        Callback completion);

 private:
  LongConnection* connection_;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_VARDOHELPER_UPLOAD_SIGNATURE_H_
