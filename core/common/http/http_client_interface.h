#ifndef CORE_COMMON_HTTP_HTTP_CLIENT_INTERFACE_H_
#define CORE_COMMON_HTTP_HTTP_CLIENT_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "base/callback.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/http/http_headers.h"

namespace im {
namespace common {

// Progress of one exchange: (bytes done so far, bytes expected in total; 0
// when the total is not known).
using HttpProgressCallback =
    imbase::RepeatingCallback<void(uint64_t, uint64_t)>;

// The one answer of an exchange: (code, response headers, body or null).
// The code is the HTTP status of a finished exchange, a negative transport
// code (HttpTransportError) when it failed in transport, with the failure's
// description as the body, or 6010 when the client refused the request.
using HttpResponseCallback = imbase::OnceCallback<
    void(int, const HttpHeaders&, std::unique_ptr<basic::YRCopyOnWriteBuffer>)>;

// The transport under HttpClient: carries one exchange at a time and
// answers on the task runner of the sequence that issued it.
class HttpClientInterface {
 public:
  // The request time-out a transport starts with.
  static constexpr int32_t kDefaultTimeoutMs = 15000;
  // The largest body a request keeps in memory unless it says otherwise:
  // enough for the control traffic that uses it (address lists, report
  // answers, storage answers, image information).
  static constexpr size_t kDefaultMaxBodySize = 64 * 1024;

  HttpClientInterface();
  HttpClientInterface(const HttpClientInterface&) = delete;
  HttpClientInterface& operator=(const HttpClientInterface&) = delete;
  virtual ~HttpClientInterface();

  // An HTTP proxy for both http and https URLs; an empty host or a port of
  // 0 or less means none. A user name or a password is sent to the proxy
  // (Basic authentication).
  virtual void SetProxy(const std::string& host,
                        int32_t port,
                        const std::string& user,
                        const std::string& password);
  virtual void SetTimeout(int32_t timeout_ms);
  // The largest answer body the next request keeps in memory, decoded (a
  // compressed answer counts as it inflates); a larger one ends the
  // exchange with kHttpErrorDataLengthExceedsMaximum. Files downloaded to
  // disk are not bounded by it.
  void SetMaxBodySize(size_t bytes) { max_body_size_ = bytes; }
  // Empties the method and the headers and restores the body limit, which
  // hold for one request only.
  virtual void Clear();

  // A request with |body| (none when empty), sent with the method set.
  virtual void Request(const std::string& url,
                       const basic::YRCopyOnWriteBuffer& body,
                       HttpProgressCallback progress,
                       HttpResponseCallback completion) = 0;
  // A request whose body is the file at |file_path|.
  virtual void UploadFile(const std::string& url,
                          const std::string& file_path,
                          HttpProgressCallback progress,
                          HttpResponseCallback completion) = 0;
  // A request whose response body is stored at |save_path|.
  virtual void DownloadFile(const std::string& url,
                            const std::string& save_path,
                            HttpProgressCallback progress,
                            HttpResponseCallback completion) = 0;
  // Ends the running exchange through its completion with the transport's
  // cancellation code; nothing when none runs.
  virtual void Cancel() = 0;

  void SetMethod(const std::string& method) { method_ = method; }
  // Replaces the whole header set.
  void SetHttpHeaders(const HttpHeaders& headers) { headers_ = headers; }

 protected:
  std::string proxy_host_;
  int32_t proxy_port_ = 0;
  std::string proxy_user_name_;
  std::string proxy_password_;
  int32_t timeout_ms_ = kDefaultTimeoutMs;
  size_t max_body_size_ = kDefaultMaxBodySize;
  std::string method_;
  HttpHeaders headers_;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_HTTP_HTTP_CLIENT_INTERFACE_H_
