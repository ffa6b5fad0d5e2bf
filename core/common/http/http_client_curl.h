#ifndef CORE_COMMON_HTTP_HTTP_CLIENT_CURL_H_
#define CORE_COMMON_HTTP_HTTP_CLIENT_CURL_H_

#include <stdint.h>

#include <string>

#include "base/memory/scoped_refptr.h"
#include "core/common/http/http_client_interface.h"

namespace im {
namespace common {

namespace internal {
class CurlTransfer;
enum class CurlTransferKind { kData, kUpload, kDownload };
}  // namespace internal

// The transport of this platform, on libcurl. Every exchange runs on one
// process-wide worker thread ("http_worker") that drives all transfers
// together, so the calling thread never waits; progress and the completion
// are posted to the task runner of the sequence that issued the request,
// every progress report before the completion.
//
// - Only http and https, for the URL and for every redirect (followed up to
//   16 times); a redirect elsewhere ends with 6010 before any connection.
// - Proxies come only from SetProxy, never from the environment.
// - TLS verifies the server's chain against the system's trusted
//   certificates plus the extra CA file (SetExtraCaFile), and its name
//   against the host of the URL. Nothing turns this off.
// - The time-out bounds how long a transfer may go without sending or
//   receiving (connecting included), not the whole exchange: from 1000 to
//   29999 ms in whole seconds, otherwise, and for uploads from a file,
//   kDefaultIdleTimeoutSeconds.
// - Data tasks and downloads report bytes received so far and the length
//   the answer announced (0 when unknown); uploads report bytes sent and the
//   file's size.
// - A download is written to a hidden temporary file beside the save path
//   and moved there, without ever replacing a file, only when the whole body
//   of a 2xx answer arrived; otherwise nothing is left behind. A save path
//   that already holds a file ends with kHttpErrorCannotMoveFile.
// - Cancel() ends the exchange with kHttpErrorCancelled. Destroying the
//   transport does not: the exchange runs to its end and its completion is
//   still posted.
class HttpClientCurl : public HttpClientInterface {
 public:
  static constexpr int kDefaultIdleTimeoutSeconds = 60;
  static constexpr long kMaxRedirects = 16;

  HttpClientCurl();
  ~HttpClientCurl() override;

  // A PEM file of certificates trusted besides the system's, for every
  // later request of the process; empty for none.
  static void SetExtraCaFile(const std::string& path);
  static std::string GetExtraCaFile();

  // The idle time-out, in seconds, of a request made with |timeout_ms|.
  static int IdleTimeoutSeconds(int32_t timeout_ms, bool upload_from_file);

  // HttpClientInterface:
  void Clear() override;
  void Request(const std::string& url,
               const basic::YRCopyOnWriteBuffer& body,
               HttpProgressCallback progress,
               HttpResponseCallback completion) override;
  void UploadFile(const std::string& url,
                  const std::string& file_path,
                  HttpProgressCallback progress,
                  HttpResponseCallback completion) override;
  void DownloadFile(const std::string& url,
                    const std::string& save_path,
                    HttpProgressCallback progress,
                    HttpResponseCallback completion) override;
  void Cancel() override;

 private:
  void Start(internal::CurlTransferKind kind,
             const std::string& url,
             const basic::YRCopyOnWriteBuffer& body,
             const std::string& file_path,
             HttpProgressCallback progress,
             HttpResponseCallback completion);

  // The running exchange, until Clear().
  scoped_refptr<internal::CurlTransfer> task_;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_HTTP_HTTP_CLIENT_CURL_H_
