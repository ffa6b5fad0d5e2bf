#include "core/common/http/http_client_curl.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/no_destructor.h"
#include "base/sequenced_task_runner.h"
#include "base/strings/safe_strerror.h"
#include "base/threading/platform_thread.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "base/time/time.h"
#include "core/common/http/http_transport_error.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

// Bytes asked of the socket per read while receiving.
constexpr long kReceiveBufferBytes = 256 * 1024;

// The most header bytes an answer may carry (of its last response, after
// redirects and interim answers).
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// The status of a proxy asking for credentials.
constexpr long kUnauthorized = 401;
constexpr long kProxyAuthenticationRequired = 407;

// Where the system keeps its trusted certificates, one file per hash, when
// libcurl does not say.
constexpr char kSystemCaDirectory[] = "/etc/ssl/certs";

std::mutex& ExtraCaLock() {
  static imbase::NoDestructor<std::mutex> lock;
  return *lock;
}

std::string& ExtraCaFile() {
  static imbase::NoDestructor<std::string> path;
  return *path;
}

// Only spaces are escaped; every other character is sent as given.
std::string EscapeSpaces(const std::string& url) {
  std::string escaped;
  escaped.reserve(url.size());
  for (char c : url) {
    if (c == ' ')
      escaped += "%20";
    else
      escaped += c;
  }
  return escaped;
}

// Without the spaces, tabs and line end around a header's name or value.
std::string TrimBlanks(const std::string& text) {
  static const char kBlanks[] = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos)
    return std::string();
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string ProxyUrl(const std::string& host, int32_t port) {
  if (host.empty() || port <= 0)
    return std::string();
  const bool bare_ipv6 =
      host.find(':') != std::string::npos && host.front() != '[';
  return util::FormatString(bare_ipv6 ? "http://[%s]:%d" : "http://%s:%d",
                            host.c_str(), port);
}

// The transport code and description of a transfer libcurl ended with
// |result|; |file_failed| tells that a local file could not be read or
// written.
void DescribeFailure(CURLcode result,
                     bool file_failed,
                     int* code,
                     const char** what) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      *code = kHttpErrorTimedOut;
      *what = "the request timed out";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      *code = kHttpErrorUnsupportedUrl;
      *what = "unsupported URL";
      break;
    case CURLE_URL_MALFORMAT:
      *code = kHttpErrorBadUrl;
      *what = "bad URL";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      *code = kHttpErrorCannotFindHost;
      *what = "the server could not be found";
      break;
    case CURLE_COULDNT_CONNECT:
      *code = kHttpErrorCannotConnectToHost;
      *what = "could not connect to the server";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      *code = kHttpErrorTooManyRedirects;
      *what = "too many redirects";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      *code = kHttpErrorServerCertificateUntrusted;
      *what = "the server's certificate is not trusted";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      *code = kHttpErrorSecureConnectionFailed;
      *what = "a secure connection could not be made";
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      *code = kHttpErrorConnectionLost;
      *what = "the connection was lost";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      *code = kHttpErrorBadServerResponse;
      *what = "bad server response";
      break;
    case CURLE_WRITE_ERROR:
      if (file_failed) {
        *code = kHttpErrorCannotWriteToFile;
        *what = "the download could not be written";
      }
      break;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
      if (file_failed) {
        *code = kHttpErrorCannotOpenFile;
        *what = "the file to upload could not be read";
      }
      break;
    default:
      break;
  }
}

}  // namespace

namespace internal {

// What a request needs, fixed when it is issued.
struct CurlRequest {
  CurlTransferKind kind = CurlTransferKind::kData;
  std::string url;
  std::string method;
  HttpHeaders headers;
  basic::YRCopyOnWriteBuffer body;
  // The upload's source, or the download's save path.
  std::string file_path;
  std::string proxy;
  std::string proxy_user_name;
  std::string proxy_password;
  // The largest body kept in memory (data tasks only).
  size_t max_body_size = HttpClientInterface::kDefaultMaxBodySize;
  int idle_timeout_seconds = HttpClientCurl::kDefaultIdleTimeoutSeconds;
  std::string extra_ca_file;
};

// One exchange. Made on the issuing sequence, carried out on the worker
// thread, answered on the issuing sequence. The worker's part of the state
// is touched only there; the callbacks only on the issuing sequence; the
// cancel flag and the pending progress are shared.
class CurlTransfer : public imbase::RefCountedThreadSafe<CurlTransfer> {
 public:
  CurlTransfer(CurlRequest request,
               scoped_refptr<imbase::SequencedTaskRunner> runner,
               HttpProgressCallback progress,
               HttpResponseCallback completion)
      : request_(std::move(request)),
        runner_(std::move(runner)),
        has_progress_(!progress.is_null()),
        progress_(std::move(progress)),
        completion_(std::move(completion)) {}

  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Any thread.
  void Cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // ---- Worker thread ----

  // Prepares the handle and the files. False when the exchange ended
  // already (its answer is posted).
  bool Begin(const std::string& system_ca_directory);
  CURL* easy() const { return easy_; }
  // Ends the exchange: closes, places or removes the files, posts the
  // answer and releases the handle. |result| is libcurl's.
  void Finish(CURLcode result);
  // Ends the exchange with a failure of its own.
  void Fail(int code, const std::string& description);
  // When the exchange is due to time out, if it is still idle then.
  imbase::TimeTicks IdleDeadline() const {
    return last_activity_ +
           imbase::TimeDelta::FromSeconds(request_.idle_timeout_seconds);
  }

 private:
  friend class imbase::RefCountedThreadSafe<CurlTransfer>;
  ~CurlTransfer();

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* data, size_t size, size_t count, void* self);
  static int OnSeek(void* self, curl_off_t offset, int origin);
  static int OnProgress(void* self,
                        curl_off_t download_total,
                        curl_off_t download_now,
                        curl_off_t upload_total,
                        curl_off_t upload_now);

  bool SetUpFiles();
  void SetUpHandle(const std::string& system_ca_directory);
  void ReportProgress(uint64_t done, uint64_t total);
  // Moves the finished download into place; false with |code| and |text|.
  bool PlaceDownload(int* code, std::string* text);
  void ReleaseResources();
  void PostAnswer(int code,
                  HttpHeaders headers,
                  std::unique_ptr<basic::YRCopyOnWriteBuffer> body);

  // ---- Issuing sequence ----
  void DeliverProgress();
  void DeliverAnswer(int code,
                     const HttpHeaders& headers,
                     std::unique_ptr<basic::YRCopyOnWriteBuffer> body);

  const CurlRequest request_;
  const scoped_refptr<imbase::SequencedTaskRunner> runner_;
  const bool has_progress_;

  std::atomic<bool> cancelled_{false};

  // Worker thread.
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  int fd_ = -1;
  std::string temp_path_;
  uint64_t upload_size_ = 0;
  bool file_failed_ = false;
  // The answer passed the body limit or the header limit.
  bool too_large_ = false;
  basic::YRCopyOnWriteBuffer received_;
  HttpHeaders response_headers_;
  size_t header_bytes_ = 0;
  imbase::TimeTicks last_activity_;
  uint64_t reported_done_ = 0;
  uint64_t reported_total_ = 0;
  uint64_t seen_done_ = 0;
  uint64_t seen_total_ = 0;

  // The newest progress not yet delivered, and whether a delivery task is
  // queued for it.
  std::mutex progress_lock_;
  uint64_t pending_done_ = 0;
  uint64_t pending_total_ = 0;
  bool progress_posted_ = false;

  // Issuing sequence.
  HttpProgressCallback progress_;
  HttpResponseCallback completion_;
};

// Drives every transfer of the process on one thread with libcurl's multi
// interface: it sleeps in curl_multi_poll until a socket is ready, a
// time-out of libcurl's or an idle deadline is due, or another thread hands
// it a transfer or a cancellation. Made on first use, never destroyed.
class CurlWorker : public imbase::PlatformThread::Delegate {
 public:
  static CurlWorker* GetInstance() {
    static imbase::NoDestructor<CurlWorker> worker;
    return worker.get();
  }

  CurlWorker(const CurlWorker&) = delete;
  CurlWorker& operator=(const CurlWorker&) = delete;

  void Add(scoped_refptr<CurlTransfer> transfer) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      incoming_.push_back(std::move(transfer));
    }
    Wakeup();
  }

  void Wakeup() { curl_multi_wakeup(multi_); }

 private:
  friend class imbase::NoDestructor<CurlWorker>;

  CurlWorker() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    CHECK(multi_);
    // Where libcurl's TLS library looks for the system's certificates when
    // it is given an extra CA file as well.
    if (CURL* probe = curl_easy_init()) {
      char* directory = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &directory) == CURLE_OK &&
          directory) {
        system_ca_directory_ = directory;
      }
      curl_easy_cleanup(probe);
    }
    if (system_ca_directory_.empty())
      system_ca_directory_ = kSystemCaDirectory;
    CHECK(imbase::PlatformThread::CreateNonJoinable(0, this));
  }
  ~CurlWorker() override = default;

  void ThreadMain() override {
    imbase::PlatformThread::SetName("http_worker");
    for (;;) {
      TakeIncoming();
      EndCancelledAndIdle();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
          continue;
        auto it = Find(message->easy_handle);
        if (it == active_.end())
          continue;
        scoped_refptr<CurlTransfer> transfer = std::move(*it);
        active_.erase(it);
        Remove(transfer.get());
        transfer->Finish(message->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, WaitMs(), nullptr);
    }
  }

  void TakeIncoming() {
    std::vector<scoped_refptr<CurlTransfer>> incoming;
    {
      std::lock_guard<std::mutex> hold(lock_);
      incoming.swap(incoming_);
    }
    for (scoped_refptr<CurlTransfer>& transfer : incoming) {
      if (!transfer->Begin(system_ca_directory_))
        continue;
      if (curl_multi_add_handle(multi_, transfer->easy()) != CURLM_OK) {
        transfer->Fail(kHttpErrorUnknown, "the transfer could not start");
        continue;
      }
      active_.push_back(std::move(transfer));
    }
  }

  // Ends the transfers that were cancelled, and those idle for too long.
  void EndCancelledAndIdle() {
    const imbase::TimeTicks now = imbase::TimeTicks::Now();
    for (size_t i = 0; i < active_.size();) {
      const bool cancelled = active_[i]->cancelled();
      if (!cancelled && active_[i]->IdleDeadline() > now) {
        ++i;
        continue;
      }
      scoped_refptr<CurlTransfer> transfer = std::move(active_[i]);
      active_.erase(active_.begin() + static_cast<ptrdiff_t>(i));
      Remove(transfer.get());
      if (cancelled)
        transfer->Fail(kHttpErrorCancelled, "cancelled");
      else
        transfer->Fail(kHttpErrorTimedOut, "the request timed out");
    }
  }

  // Until libcurl's next time-out or the first idle deadline.
  int WaitMs() const {
    long wait_ms = -1;
    curl_multi_timeout(multi_, &wait_ms);
    if (wait_ms < 0 || wait_ms > kLongestWaitMs)
      wait_ms = kLongestWaitMs;
    if (!active_.empty()) {
      imbase::TimeTicks first = active_.front()->IdleDeadline();
      for (const scoped_refptr<CurlTransfer>& transfer : active_)
        first = std::min(first, transfer->IdleDeadline());
      const int64_t until_idle =
          (first - imbase::TimeTicks::Now()).InMilliseconds() + 1;
      wait_ms = std::clamp<long>(until_idle, 0, wait_ms);
    }
    return static_cast<int>(wait_ms);
  }

  std::vector<scoped_refptr<CurlTransfer>>::iterator Find(CURL* easy) {
    return std::find_if(active_.begin(), active_.end(),
                        [easy](const scoped_refptr<CurlTransfer>& transfer) {
                          return transfer->easy() == easy;
                        });
  }

  void Remove(CurlTransfer* transfer) {
    curl_multi_remove_handle(multi_, transfer->easy());
  }

  static constexpr long kLongestWaitMs = 60 * 1000;

  CURLM* multi_ = nullptr;
  std::string system_ca_directory_;

  std::mutex lock_;
  std::vector<scoped_refptr<CurlTransfer>> incoming_;

  // Worker thread.
  std::vector<scoped_refptr<CurlTransfer>> active_;
};

CurlTransfer::~CurlTransfer() {
  ReleaseResources();
}

void CurlTransfer::Cancel() {
  cancelled_.store(true, std::memory_order_release);
  CurlWorker::GetInstance()->Wakeup();
}

bool CurlTransfer::Begin(const std::string& system_ca_directory) {
  last_activity_ = imbase::TimeTicks::Now();
  if (cancelled()) {
    Fail(kHttpErrorCancelled, "cancelled");
    return false;
  }
  if (!SetUpFiles())
    return false;
  easy_ = curl_easy_init();
  if (!easy_) {
    Fail(kHttpErrorUnknown, "the transfer could not be made");
    return false;
  }
  SetUpHandle(system_ca_directory);
  return true;
}

bool CurlTransfer::SetUpFiles() {
  const std::string& path = request_.file_path;
  if (request_.kind == CurlTransferKind::kUpload) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd_ < 0 || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      const int error = fd_ < 0 ? errno : EISDIR;
      Fail(error == ENOENT ? kHttpErrorFileDoesNotExist
                           : kHttpErrorCannotOpenFile,
           util::FormatString("cannot read the file to upload:%s (%s)",
                              path.c_str(),
                              imbase::safe_strerror(error).c_str()));
      return false;
    }
    upload_size_ = static_cast<uint64_t>(info.st_size);
    return true;
  }
  if (request_.kind != CurlTransferKind::kDownload)
    return true;

  if (path.empty()) {
    Fail(kHttpErrorCannotCreateFile, "the save path is empty");
    return false;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    Fail(kHttpErrorCannotMoveFile,
         util::FormatString("a file already exists at the save path:%s",
                            path.c_str()));
    return false;
  }
  // Beside the target, so that the final move stays on one file system.
  const size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = directory + (slash == std::string::npos ? "/." : ".") +
                        name + ".download-XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    Fail(
        kHttpErrorCannotCreateFile,
        util::FormatString("cannot create the download file beside:%s (%s)",
                           path.c_str(), imbase::safe_strerror(error).c_str()));
    return false;
  }
  temp_path_ = pattern;
  return true;
}

void CurlTransfer::SetUpHandle(const std::string& system_ca_directory) {
  CURL* easy = easy_;
  curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Outside input chooses URLs and redirects: nothing but the web.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, HttpClientCurl::kMaxRedirects);
  // Always set, so that no proxy is taken from the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, request_.proxy.c_str());
  if (!request_.proxy.empty() &&
      (!request_.proxy_user_name.empty() || !request_.proxy_password.empty())) {
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME,
                     request_.proxy_user_name.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD,
                     request_.proxy_password.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request_.extra_ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, request_.extra_ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, system_ca_directory.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

  const std::string& method = request_.method;
  const bool has_body = !request_.body.empty();
  switch (request_.kind) {
    case CurlTransferKind::kUpload:
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CurlTransfer::OnRead);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &CurlTransfer::OnSeek);
      curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                       static_cast<curl_off_t>(upload_size_));
      if (!method.empty() && method != "PUT")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      break;
    case CurlTransferKind::kDownload:
    case CurlTransferKind::kData:
      // Compressed answers are decoded; a data task's limit counts the
      // decoded bytes as they arrive (OnWrite), so no small answer inflates
      // past it.
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
      if (request_.kind == CurlTransferKind::kDownload)
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
      if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      } else if (method == "POST" || method == "PUT" || has_body) {
        // The body is sent as it is, with its length; PUT and POST say "0"
        // when it is empty.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request_.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                         has_body ? request_.body.cdata<char>()
                                  : static_cast<const char*>(""));
        // POST stays a plain POST, so that a 301, 302 or 303 turns it into a
        // GET as browsers do.
        if (method != "POST")
          curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      } else if (!method.empty() && method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      break;
  }

  for (const auto& [name, value] : request_.headers.GetData()) {
    // libcurl states the length of what it sends itself; a stated length
    // that differs from the body would break the exchange.
    if (strcasecmp(name.c_str(), "Content-Length") == 0)
      continue;
    header_list_ =
        curl_slist_append(header_list_, (name + ": " + value).c_str());
  }
  const bool sends_body = request_.kind == CurlTransferKind::kUpload ||
                          method == "POST" || method == "PUT" || has_body;
  if (sends_body && request_.headers.GetStringHeader("Expect").empty()) {
    // Send the body at once instead of waiting for "100 Continue".
    header_list_ = curl_slist_append(header_list_, "Expect:");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_);
}

size_t CurlTransfer::OnHeader(char* data,
                              size_t size,
                              size_t count,
                              void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  const size_t length = size * count;
  transfer->last_activity_ = imbase::TimeTicks::Now();
  std::string line(data, length);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new response begins (after a redirect or an interim answer): only
    // the last one's headers are reported.
    transfer->response_headers_.Clear();
    transfer->header_bytes_ = 0;
  }
  transfer->header_bytes_ += length;
  if (transfer->header_bytes_ > kMaxHeaderBytes) {
    transfer->too_large_ = true;
    return 0;
  }
  if (line.compare(0, 5, "HTTP/") == 0)
    return length;
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    transfer->response_headers_.SetHeader(TrimBlanks(line.substr(0, colon)),
                                          TrimBlanks(line.substr(colon + 1)));
  }
  return length;
}

size_t CurlTransfer::OnWrite(char* data,
                             size_t size,
                             size_t count,
                             void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  const size_t length = size * count;
  if (transfer->cancelled())
    return 0;
  transfer->last_activity_ = imbase::TimeTicks::Now();
  if (transfer->request_.kind == CurlTransferKind::kDownload) {
    if (!util::WriteToFd(transfer->fd_, data, length)) {
      transfer->file_failed_ = true;
      return 0;
    }
    return length;
  }
  if (length > transfer->request_.max_body_size - transfer->received_.size()) {
    transfer->too_large_ = true;
    return 0;
  }
  transfer->received_.AppendData(data, length);
  return length;
}

size_t CurlTransfer::OnRead(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  if (transfer->cancelled())
    return CURL_READFUNC_ABORT;
  transfer->last_activity_ = imbase::TimeTicks::Now();
  ssize_t read_bytes;
  do {
    read_bytes = read(transfer->fd_, data, size * count);
  } while (read_bytes < 0 && errno == EINTR);
  if (read_bytes < 0) {
    transfer->file_failed_ = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(read_bytes);
}

int CurlTransfer::OnSeek(void* self, curl_off_t offset, int origin) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  return lseek(transfer->fd_, static_cast<off_t>(offset), origin) < 0
             ? CURL_SEEKFUNC_FAIL
             : CURL_SEEKFUNC_OK;
}

int CurlTransfer::OnProgress(void* self,
                             curl_off_t download_total,
                             curl_off_t download_now,
                             curl_off_t upload_total,
                             curl_off_t upload_now) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  if (transfer->cancelled())
    return 1;
  const bool upload = transfer->request_.kind == CurlTransferKind::kUpload;
  const curl_off_t done = upload ? upload_now : download_now;
  const curl_off_t total = upload ? upload_total : download_total;
  transfer->seen_done_ = static_cast<uint64_t>(std::max<curl_off_t>(done, 0));
  transfer->seen_total_ = static_cast<uint64_t>(std::max<curl_off_t>(total, 0));
  if (transfer->seen_done_ != transfer->reported_done_)
    transfer->ReportProgress(transfer->seen_done_, transfer->seen_total_);
  return 0;
}

void CurlTransfer::ReportProgress(uint64_t done, uint64_t total) {
  reported_done_ = done;
  reported_total_ = total;
  if (!has_progress_)
    return;
  bool post = false;
  {
    std::lock_guard<std::mutex> hold(progress_lock_);
    pending_done_ = done;
    pending_total_ = total;
    post = !progress_posted_;
    progress_posted_ = true;
  }
  // One delivery task at a time carries the newest counts, however fast
  // they change.
  if (post) {
    runner_->PostTask(FROM_HERE,
                      imbase::BindOnce(&CurlTransfer::DeliverProgress,
                                       scoped_refptr<CurlTransfer>(this)));
  }
}

void CurlTransfer::Finish(CURLcode result) {
  if (cancelled()) {
    Fail(kHttpErrorCancelled, "cancelled");
    return;
  }
  long connect_status = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  // The proxy's 407, to a tunnel (https) or to a request it carries (http),
  // is no answer of the server's. Some proxies refuse a tunnel's
  // credentials with 401 instead; only the proxy answers a CONNECT, so that
  // is the same refusal. (A 401 to a request the proxy carries may be the
  // server's own, and stays an answer.)
  const bool tunnel_refused =
      connect_status == kProxyAuthenticationRequired ||
      connect_status == kUnauthorized;
  if (!request_.proxy.empty() &&
      (tunnel_refused ||
       (result == CURLE_OK && status == kProxyAuthenticationRequired))) {
    Fail(kHttpErrorUserAuthenticationRequired,
         request_.proxy_user_name.empty() && request_.proxy_password.empty()
             ? "the proxy asks for a user name and a password"
             : "the proxy refused the user name and password");
    return;
  }
  if (too_large_) {
    Fail(kHttpErrorDataLengthExceedsMaximum,
         header_bytes_ > kMaxHeaderBytes
             ? util::FormatString("the answer's headers are larger than %zu "
                                  "bytes",
                                  kMaxHeaderBytes)
             : util::FormatString("the answer is larger than its limit of %zu "
                                  "bytes",
                                  request_.max_body_size));
    return;
  }
  if (result != CURLE_OK) {
    const std::string detail =
        error_buffer_[0] ? error_buffer_ : curl_easy_strerror(result);
    long redirects = 0;
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &redirects);
    if (result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
      char* target = nullptr;
      curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &target);
      Fail(kHttpErrorRefused,
           util::FormatString("http request url invalid!url:%s",
                              target ? target : ""));
      return;
    }
    int code = kHttpErrorUnknown;
    const char* what = "the request failed";
    DescribeFailure(result, file_failed_, &code, &what);
    Fail(code, util::FormatString("%s (%s)", what, detail.c_str()));
    return;
  }

  if (seen_done_ != reported_done_)
    ReportProgress(seen_done_, seen_total_);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body;
  if (request_.kind == CurlTransferKind::kDownload) {
    int code = 0;
    std::string text;
    if (util::IsHttpSuccess(static_cast<int>(status)) &&
        !PlaceDownload(&code, &text)) {
      Fail(code, text);
      return;
    }
  } else if (!received_.empty()) {
    body = std::make_unique<basic::YRCopyOnWriteBuffer>(std::move(received_));
  }
  ReleaseResources();
  PostAnswer(static_cast<int>(status), std::move(response_headers_),
             std::move(body));
}

bool CurlTransfer::PlaceDownload(int* code, std::string* text) {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    *code = kHttpErrorCannotWriteToFile;
    *text = util::FormatString("the download could not be written:%s",
                               request_.file_path.c_str());
    return false;
  }
  const char* from = temp_path_.c_str();
  const char* to = request_.file_path.c_str();
  // Never over a file that is there: a file that appeared meanwhile wins.
  int moved = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    moved = link(from, to);
    if (moved == 0)
      unlink(from);
  }
  if (moved != 0) {
    const int error = errno;
    *code = kHttpErrorCannotMoveFile;
    *text = error == EEXIST
                ? util::FormatString(
                      "a file already exists at the save path:%s", to)
                : util::FormatString("cannot move the download to:%s (%s)", to,
                                     imbase::safe_strerror(error).c_str());
    return false;
  }
  temp_path_.clear();
  return true;
}

void CurlTransfer::Fail(int code, const std::string& description) {
  ReleaseResources();
  PostAnswer(code, HttpHeaders(),
             std::make_unique<basic::YRCopyOnWriteBuffer>(description.data(),
                                                          description.size()));
}

void CurlTransfer::ReleaseResources() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  // Whatever has not been moved into place is not kept.
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  if (easy_) {
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  if (header_list_) {
    curl_slist_free_all(header_list_);
    header_list_ = nullptr;
  }
}

void CurlTransfer::PostAnswer(
    int code,
    HttpHeaders headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  runner_->PostTask(FROM_HERE,
                    imbase::BindOnce(&CurlTransfer::DeliverAnswer,
                                     scoped_refptr<CurlTransfer>(this), code,
                                     std::move(headers), std::move(body)));
}

void CurlTransfer::DeliverProgress() {
  uint64_t done;
  uint64_t total;
  {
    std::lock_guard<std::mutex> hold(progress_lock_);
    done = pending_done_;
    total = pending_total_;
    progress_posted_ = false;
  }
  if (!progress_.is_null())
    progress_.Run(done, total);
}

void CurlTransfer::DeliverAnswer(
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  // Nothing is reported after the answer.
  progress_.Reset();
  if (!completion_.is_null())
    std::move(completion_).Run(code, headers, std::move(body));
}

}  // namespace internal

HttpClientCurl::HttpClientCurl() = default;

HttpClientCurl::~HttpClientCurl() = default;

// static
void HttpClientCurl::SetExtraCaFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(ExtraCaLock());
  ExtraCaFile() = path;
}

// static
std::string HttpClientCurl::GetExtraCaFile() {
  std::lock_guard<std::mutex> hold(ExtraCaLock());
  return ExtraCaFile();
}

// static
int HttpClientCurl::IdleTimeoutSeconds(int32_t timeout_ms,
                                       bool upload_from_file) {
  if (upload_from_file || timeout_ms <= 0 || timeout_ms >= 30000)
    return kDefaultIdleTimeoutSeconds;
  const int seconds = timeout_ms / 1000;
  return seconds > 0 ? seconds : kDefaultIdleTimeoutSeconds;
}

void HttpClientCurl::Clear() {
  task_ = nullptr;
  HttpClientInterface::Clear();
}

void HttpClientCurl::Request(const std::string& url,
                             const basic::YRCopyOnWriteBuffer& body,
                             HttpProgressCallback progress,
                             HttpResponseCallback completion) {
  Start(internal::CurlTransferKind::kData, url, body, std::string(),
        std::move(progress), std::move(completion));
}

void HttpClientCurl::UploadFile(const std::string& url,
                                const std::string& file_path,
                                HttpProgressCallback progress,
                                HttpResponseCallback completion) {
  Start(internal::CurlTransferKind::kUpload, url, basic::YRCopyOnWriteBuffer(),
        file_path, std::move(progress), std::move(completion));
}

void HttpClientCurl::DownloadFile(const std::string& url,
                                  const std::string& save_path,
                                  HttpProgressCallback progress,
                                  HttpResponseCallback completion) {
  Start(internal::CurlTransferKind::kDownload, url,
        basic::YRCopyOnWriteBuffer(), save_path, std::move(progress),
        std::move(completion));
}

void HttpClientCurl::Cancel() {
  if (task_)
    task_->Cancel();
}

void HttpClientCurl::Start(internal::CurlTransferKind kind,
                           const std::string& url,
                           const basic::YRCopyOnWriteBuffer& body,
                           const std::string& file_path,
                           HttpProgressCallback progress,
                           HttpResponseCallback completion) {
  internal::CurlRequest request;
  request.kind = kind;
  request.url = EscapeSpaces(url);
  request.method = method_;
  request.headers = headers_;
  // A copy of its own: the caller may reuse its buffer at once.
  request.body = basic::YRCopyOnWriteBuffer(body.cdata(), body.size());
  request.file_path = file_path;
  request.proxy = ProxyUrl(proxy_host_, proxy_port_);
  request.proxy_user_name = proxy_user_name_;
  request.proxy_password = proxy_password_;
  request.max_body_size = max_body_size_;
  request.idle_timeout_seconds = IdleTimeoutSeconds(
      timeout_ms_, kind == internal::CurlTransferKind::kUpload);
  request.extra_ca_file = GetExtraCaFile();
  task_ = imbase::MakeRefCounted<internal::CurlTransfer>(
      std::move(request), imbase::SequencedTaskRunnerHandle::Get(),
      std::move(progress), std::move(completion));
  internal::CurlWorker::GetInstance()->Add(task_);
}

}  // namespace common
}  // namespace im
