#ifndef CORE_COMMON_HTTP_HTTP_CLIENT_H_
#define CORE_COMMON_HTTP_HTTP_CLIENT_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/http/http_client_interface.h"
#include "core/common/http/http_headers.h"

namespace im {
namespace common {

// Carries one HTTP exchange at a time over a transport. Every operation is
// called on one sequence (the logic thread), and every progress report and
// completion comes back on it: the reports of a request strictly before its
// one completion.
//
// A request is refused at once, before the call returns, with code 6010 and
// the reason as body when the client is still running one, when the URL is
// invalid, or when its scheme is not http or https. Method, headers, the
// body limit and the expected status hold for the next request only; the
// time-out stays. Every answer other than a success is logged, at error
// level, unless the caller expected it.
//
// Destroying the client drops the answer of a running request.
class HttpClient : public imbase::SupportsWeakPtr<HttpClient> {
 public:
  // Over the platform transport.
  HttpClient();
  explicit HttpClient(std::unique_ptr<HttpClientInterface> transport);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  virtual ~HttpClient();

  void Get(const std::string& url,
           HttpProgressCallback progress,
           HttpResponseCallback completion);
  void Post(const std::string& url,
            const basic::YRCopyOnWriteBuffer& body,
            HttpProgressCallback progress,
            HttpResponseCallback completion);
  void Put(const std::string& url,
           const basic::YRCopyOnWriteBuffer& body,
           HttpProgressCallback progress,
           HttpResponseCallback completion);
  void Head(const std::string& url, HttpResponseCallback completion);
  // A GET whose body is stored at |save_path|, which must not exist yet.
  // The file appears there only when the whole body of a 2xx answer arrived.
  void GetFile(const std::string& url,
               const std::string& save_path,
               HttpProgressCallback progress,
               HttpResponseCallback completion);
  // A PUT whose body is the file at |file_path|.
  void PutFile(const std::string& url,
               const std::string& file_path,
               HttpProgressCallback progress,
               HttpResponseCallback completion);

  // With the method set before.
  void Request(const std::string& url,
               const basic::YRCopyOnWriteBuffer& body,
               HttpProgressCallback progress,
               HttpResponseCallback completion);
  void UploadFile(const std::string& url,
                  const std::string& file_path,
                  HttpProgressCallback progress,
                  HttpResponseCallback completion);
  void DownloadFile(const std::string& url,
                    const std::string& save_path,
                    HttpProgressCallback progress,
                    HttpResponseCallback completion);

  // Ends the running request through its completion with
  // kHttpErrorCancelled; when idle, only logs.
  void Cancel();

  // The time-out of every later request, in milliseconds: how long the
  // transfer may go without progress. Values of 1000 to 29999 apply, in
  // whole seconds; others leave the transport's default.
  void SetTimeout(uint32_t timeout_ms);
  // The headers of the next request.
  void SetHttpHeaders(const HttpHeaders& headers);
  // The largest answer body the next request keeps in memory
  // (HttpClientInterface::kDefaultMaxBodySize unless set); a larger one ends
  // it with kHttpErrorDataLengthExceedsMaximum.
  void SetMaxBodySize(size_t bytes);

  // A status other than a success that the next request's caller takes as
  // a normal answer, such as the 404 of a probe for an object that may not
  // exist yet: it reaches the completion like any other but is not logged
  // as a failure.
  void SetExpectedStatus(int status);

  bool IsRunning() const { return running_; }

 private:
  // True when the request may go on; otherwise answers |completion| with
  // 6010 at once.
  bool Check(const std::string& url, HttpResponseCallback* completion);
  HttpResponseCallback BindResponse(HttpResponseCallback completion);
  void OnHttpResponse(int code,
                      const HttpHeaders& headers,
                      std::unique_ptr<basic::YRCopyOnWriteBuffer> body);

  std::unique_ptr<HttpClientInterface> transport_;
  HttpResponseCallback completion_;
  bool running_ = false;
  // For the next request, and for the running one.
  int expected_status_ = 0;
  int running_expected_status_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_HTTP_HTTP_CLIENT_H_
