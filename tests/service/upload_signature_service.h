#ifndef TESTS_SERVICE_UPLOAD_SIGNATURE_SERVICE_H_
#define TESTS_SERVICE_UPLOAD_SIGNATURE_SERVICE_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/service/object_storage_server.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kUploadSignatureCommand[] = "im_vardo_msg.pre_sigv2";

// The upload-signature side of the stand-in service. Made over a
// StandInService and an ObjectStorageServer, it registers
// "im_vardo_msg.pre_sigv2": a request in a type 1 frame under a session the
// service knows (with that session's a2) is answered with the object's URLs
// on the storage server: signed probe, upload and renewal URLs, the plain
// object URL for downloads and the image service, the copy source as
// renewal key, a request id and an expiry. Anything else is answered with
// the transport code kTicketRefusedCode; a body that does not decode with
// kBadRequestCode. Tests can make the next answers carry an error code in
// the reply, a body that does not decode, or a transport code.
//
// State lives as long as the handler does, so the object may go before the
// service; scripting and observation are thread-safe.
class UploadSignatureService {
 public:
  static constexpr int32_t kBadRequestCode = 20001;
  static constexpr int32_t kTicketRefusedCode = 20002;
  static constexpr uint32_t kExpirySeconds = 900;

  // One request as the service decoded it.
  struct Query {
    uint64_t connection_id = 0;
    uint64_t tiny_id = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t platform = 0;
    uint32_t sdk_app_id = 0;
    std::string user_id;
    uint32_t file_type = 0;
    std::string object_name;
    uint32_t eighth = 0;
    // Which fields the body held.
    bool has_eighth = false;
    // The body as received.
    std::string body;
  };

  UploadSignatureService(StandInService* service, ObjectStorageServer* storage);
  ~UploadSignatureService();
  UploadSignatureService(const UploadSignatureService&) = delete;
  UploadSignatureService& operator=(const UploadSignatureService&) = delete;

  // The next answer carries |code| and |message| in the reply body.
  void FailNext(uint32_t code, const std::string& message);
  // The next answer's body is |body| as it is.
  void ReplyRawNext(const std::string& body);
  // The next request is answered with the transport code |code|.
  void FailTransportNext(int32_t code, const std::string& message);

  std::vector<Query> queries() const;
  // Runs on the service thread after each request (a test's loop wake-up).
  void SetOnQuery(std::function<void()> on_query);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_UPLOAD_SIGNATURE_SERVICE_H_
