/*
 * Runs one HTTP exchange at a time over a replaceable transport. The convenience calls set the
 * method on the transport, then one of three starters asks Check for admission, stores the
 * caller's completion and hands the transport a callback to OnHttpResponse, which frees the client
 * before it runs that completion. running_ ties this together: Check sets it, OnHttpResponse
 * clears it, and in between the single completion slot belongs to the request under way. Headers,
 * body limit and expected status must be set before the call that starts the request.
 */
#include "core/common/http/http_client.h"

#include <utility>

#include "base/bind.h"
#include "core/common/http/http_client_curl.h"
#include "core/common/http/http_transport_error.h"
#include "core/common/http/url_parser.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

// How much of an answer's body a failure line shows.
constexpr size_t kLoggedBodyBytes = 64;

// The body of a failed answer for the log: its length and its first bytes,
// never the whole of it (it may be large, or carry what should not be kept).
std::string DescribeBody(const basic::YRCopyOnWriteBuffer* body) {
  // A missing body and an empty one read the same in the log.
  if (!body || body->empty())
    return "length:0";
  const size_t shown = std::min(body->size(), kLoggedBodyBytes);
  std::string text(body->cdata<char>(), shown);
  for (char& c : text) {
    // Control bytes become dots, so a body cannot break the log line, and a zero byte cannot end
    // the text early at c_str(). Where char is signed, bytes from 0x80 up are negative and turn
    // into dots as well.
    if (c < 0x20 || c == 0x7f)
      c = '.';
  }
  // A body of 200 bytes gives "length:200|first bytes:", its first 64 bytes and "..."; one of
  // exactly 64 bytes is shown whole, without the dots.
  return util::FormatString("length:%zu|first bytes:%s%s", body->size(),
                            text.c_str(), shown < body->size() ? "..." : "");
}

void LogFailure(int code, const std::string& desc) {
  JOV_LOG(kError, util::FormatString("code:%d desc:%s", code, desc.c_str()));
}

}  // namespace

HttpClient::HttpClient() : HttpClient(std::make_unique<HttpClientCurl>()) {
  // Detached so that the client may be built on another sequence than the one that uses it; the
  // first checked call binds it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

HttpClient::HttpClient(std::unique_ptr<HttpClientInterface> transport)
    : transport_(std::move(transport)) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

HttpClient::~HttpClient() = default;

void HttpClient::Get(const std::string& url,
                     HttpProgressCallback progress,
                     HttpResponseCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transport_->SetMethod("GET");
  Request(url, basic::YRCopyOnWriteBuffer(), std::move(progress),
          std::move(completion));
}

void HttpClient::Post(const std::string& url,
                      const basic::YRCopyOnWriteBuffer& body,
                      HttpProgressCallback progress,
                      HttpResponseCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transport_->SetMethod("POST");
  Request(url, body, std::move(progress), std::move(completion));
}

void HttpClient::Put(const std::string& url,
                     const basic::YRCopyOnWriteBuffer& body,
                     HttpProgressCallback progress,
                     HttpResponseCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transport_->SetMethod("PUT");
  Request(url, body, std::move(progress), std::move(completion));
}

void HttpClient::Head(const std::string& url, HttpResponseCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transport_->SetMethod("HEAD");
  // The null progress callback means that a HEAD request reports no progress.
  Request(url, basic::YRCopyOnWriteBuffer(), HttpProgressCallback(),
          std::move(completion));
}

void HttpClient::GetFile(const std::string& url,
                         const std::string& save_path,
                         HttpProgressCallback progress,
                         HttpResponseCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transport_->SetMethod("GET");
  DownloadFile(url, save_path, std::move(progress), std::move(completion));
}

void HttpClient::PutFile(const std::string& url,
                         const std::string& file_path,
                         HttpProgressCallback progress,
                         HttpResponseCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transport_->SetMethod("PUT");
  UploadFile(url, file_path, std::move(progress), std::move(completion));
}

void HttpClient::Request(const std::string& url,
                         const basic::YRCopyOnWriteBuffer& body,
                         HttpProgressCallback progress,
                         HttpResponseCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Check gets a pointer so that it consumes the completion only on a refusal. After a true result
  // the completion is still here to be stored; after a false one it has been answered and nothing
  // may start.
  if (!Check(url, &completion))
    return;
  transport_->Request(url, body, std::move(progress),
                      BindResponse(std::move(completion)));
}

void HttpClient::UploadFile(const std::string& url,
                            const std::string& file_path,
                            HttpProgressCallback progress,
                            HttpResponseCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!Check(url, &completion))
    return;
  transport_->UploadFile(url, file_path, std::move(progress),
                         BindResponse(std::move(completion)));
}

void HttpClient::DownloadFile(const std::string& url,
                              const std::string& save_path,
                              HttpProgressCallback progress,
                              HttpResponseCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!Check(url, &completion))
    return;
  transport_->DownloadFile(url, save_path, std::move(progress),
                           BindResponse(std::move(completion)));
}

void HttpClient::Cancel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // running_ is not cleared by a cancellation: the transport's answer does that in OnHttpResponse.
  // A new request made before that answer arrives is refused.
  if (!running_) {
    JOV_LOG(kError, "current http client is not running");
    return;
  }
  transport_->Cancel();
}

void HttpClient::SetTimeout(uint32_t timeout_ms) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Capped before the cast, since a larger value could turn negative: 3000000000 is passed on as
  // 2147483647.
  transport_->SetTimeout(
      static_cast<int32_t>(std::min<uint32_t>(timeout_ms, INT32_MAX)));
}

void HttpClient::SetHttpHeaders(const HttpHeaders& headers) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transport_->SetHttpHeaders(headers);
}

void HttpClient::SetExpectedStatus(int status) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Held apart from the running request's value, so setting it during a request affects only a
  // later one.
  expected_status_ = status;
}

void HttpClient::SetMaxBodySize(size_t bytes) {
  transport_->SetMaxBodySize(bytes);
}

// Admits a request and claims the client for it in one step. A true result must be followed by a
// start on the transport, because only that request's answer releases the client again.
bool HttpClient::Check(const std::string& url,
                       HttpResponseCallback* completion) {
  std::string reason;
  if (running_) {
    reason = "current http client is running";
  } else {
    UrlParser parser(url);
    // Only the web's two schemes: a URL from outside (a received message's
    // media, a server's answer) must not reach files or other protocols.
    if (!parser.Valid() ||
        (parser.Scheme() != "http" && parser.Scheme() != "https")) {
      reason = util::FormatString("http request url invalid!url:%s",
                                  util::EscapeForLog(url).c_str());
    }
  }
  // An empty reason means that neither test above refused the request.
  if (reason.empty()) {
    running_ = true;
    // The expectation moves to the running request and the slot is emptied, so a 404 expected once
    // is logged as a failure the next time.
    running_expected_status_ = expected_status_;
    expected_status_ = 0;
    return true;
  }
  // A refusal while a request runs leaves that request's expectation alone.
  if (!running_)
    expected_status_ = 0;
  LogFailure(kHttpErrorRefused, reason);
  if (!completion->is_null()) {
    // Runs inside the caller's own call, before it returns. The completion may destroy this
    // client, so what follows reads only the local reason and no member.
    std::move(*completion)
        .Run(kHttpErrorRefused, HttpHeaders(),
             std::make_unique<basic::YRCopyOnWriteBuffer>(reason.data(),
                                                          reason.size()));
  }
  JOV_LOG(kError, util::FormatString("check failed!desc:%s", reason.c_str()));
  return false;
}

HttpResponseCallback HttpClient::BindResponse(HttpResponseCallback completion) {
  // One slot is enough because Check admits no second request until this one is answered.
  completion_ = std::move(completion);
  // The weak pointer makes a late answer do nothing once the client is gone; the stored completion
  // is then destroyed unrun.
  return imbase::BindOnce(&HttpClient::OnHttpResponse, AsWeakPtr());
}

void HttpClient::OnHttpResponse(
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  // Cleared before the completion runs, so that the completion can start the next request on this
  // same client.
  running_ = false;
  // Has to come before the completion as well, or it would wipe what the completion sets up on the
  // transport for a following request.
  transport_->Clear();
  const int expected_status = running_expected_status_;
  running_expected_status_ = 0;
  // With an expected status of 404, a 404 passes silently while a 500 is still logged; both reach
  // the completion unchanged.
  if (!util::IsHttpSuccess(code) && code != expected_status)
    LogFailure(code, DescribeBody(body.get()));
  // The last step, since the completion may destroy the client. Running it as an rvalue empties
  // the slot first, so a request started from inside can store its own completion there.
  if (!completion_.is_null())
    std::move(completion_).Run(code, headers, std::move(body));
}

}  // namespace common
}  // namespace im
