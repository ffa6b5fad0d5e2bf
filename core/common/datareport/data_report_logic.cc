#include "core/common/datareport/data_report_logic.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/http/http_transport_error.h"
#include "core/common/http/url_parser.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "net/base/ip_address.h"

namespace im {
namespace common {

namespace {

// Keeps the last |limit| items: the oldest, since newer records stand at the
// front.
template <typename T>
void KeepLast(std::vector<T>* items, size_t limit) {
  if (items->size() > limit)
    items->erase(items->begin(), items->end() - static_cast<long>(limit));
}

// Puts |front| before |items| and empties it.
template <typename T>
void MoveToFront(std::vector<T>* front, std::vector<T>* items) {
  items->insert(items->begin(), std::make_move_iterator(front->begin()),
                std::make_move_iterator(front->end()));
  front->clear();
}

// A host that names this machine: "localhost", a dotted IPv4 address in
// 127.0.0.0/8 or the IPv6 address ::1.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost")
    return true;
  if (host == "[::1]")
    return true;
  imnet::IPAddress address;
  // Only the plain dotted form, so that no other reader of the text can
  // take it for another address.
  return address.AssignFromIPLiteral(host) && address.IsIPv4() &&
         address.ToString() == host && address.bytes().data()[0] == 127;
}

}  // namespace

constexpr char DataReportLogic::kCacheFileName[];
constexpr char DataReportLogic::kReportPath[];

DataReportLogic::DataReportLogic(const imbase::TickClock* clock,
                                 std::unique_ptr<HttpClient> http_client)
    : upload_timer_(clock),
      codec_(std::make_shared<DataReportCodec>()),
      clock_(clock),
      http_client_(http_client ? std::move(http_client)
                               : std::make_unique<HttpClient>()) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
  LoadDataFromFile();
}

DataReportLogic::~DataReportLogic() = default;

// static
std::string DataReportLogic::GetCacheFilePath() {
  const std::string init_path = SystemConfig::GetInstance()->GetSdkInitPath();
  if (init_path.empty())
    return std::string();
  return init_path + "/" + kCacheFileName;
}

// static
std::string DataReportLogic::BuildReportUrl(const std::string& server,
                                            uint32_t sdk_app_id) {
  // No user information, path, query or fragment.
  UrlParser parser(server);
  if (!parser.Valid() || parser.Host().empty() || parser.Path() != "/" ||
      server.find_first_of("?#@") != std::string::npos) {
    return std::string();
  }
  const bool allowed =
      parser.Scheme() == "https" ||
      (parser.Scheme() == "http" && IsLoopbackHost(parser.Host()));
  if (!allowed)
    return std::string();
  std::string base = server;
  if (!base.empty() && base.back() == '/')
    base.pop_back();
  return base + kReportPath + "?sdkappid=" + std::to_string(sdk_app_id);
}

void DataReportLogic::SendEventData(scoped_refptr<EventData> data) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!data)
    return;
  if (pending_events_.size() >= kMaxPendingEvents) {
    if (!batch_full_logged_) {
      batch_full_logged_ = true;
      JOV_LOG(kWarn, "datareport batch is full, later events are dropped");
    }
    return;
  }
  pending_events_.push_back(std::move(data));
  DelaySendDataToServer();
}

void DataReportLogic::SendQualityData(
    std::vector<scoped_refptr<QualityData>> data) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (scoped_refptr<QualityData>& item : data) {
    if (!item)
      continue;
    if (pending_qualities_.size() >= kMaxPendingQualities) {
      if (!batch_full_logged_) {
        batch_full_logged_ = true;
        JOV_LOG(kWarn,
                "datareport batch is full, later quality data is dropped");
      }
      break;
    }
    pending_qualities_.push_back(std::move(item));
  }
  DelaySendDataToServer();
}

void DataReportLogic::CancelSend() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  upload_timer_.Stop();
}

imbase::TimeTicks DataReportLogic::Now() const {
  return clock_ ? clock_->NowTicks() : imbase::TimeTicks::Now();
}

void DataReportLogic::DelaySendDataToServer() {
  if (is_uploading_)
    return;
  if (!imbase::SequencedTaskRunnerHandle::IsSet()) {
    // A thread that runs no tasks cannot wait; a later record on the logic
    // thread takes the batch along.
    JOV_LOG(kError, "datareport called on a thread without task runner");
    return;
  }
  const imbase::TimeTicks now = Now();
  if (!upload_timer_.IsRunning())
    batch_start_ = now;
  // A record restarts the wait, but never past the batch's longest wait, so
  // that a steady stream of records still goes out.
  imbase::TimeDelta delay = imbase::TimeDelta::FromMilliseconds(kUploadDelayMs);
  const imbase::TimeDelta left =
      batch_start_ + imbase::TimeDelta::FromMilliseconds(kMaxBatchDelayMs) -
      now;
  if (left < delay)
    delay = std::max(left, imbase::TimeDelta());
  upload_timer_.Start(FROM_HERE, delay,
                      imbase::BindOnce(&DataReportLogic::SendDataToServer,
                                       imbase::Unretained(this)));
}

void DataReportLogic::SendDataToServer() {
  if (http_client_->IsRunning()) {
    is_uploading_ = false;
    JOV_LOG(kWarn, "datareport lastest http request is not response");
    return;
  }
  if (!cache_loaded_)
    LoadDataFromFile();
  batch_full_logged_ = false;
  MoveToFront(&pending_events_, &sending_events_);
  MoveToFront(&pending_qualities_, &sending_qualities_);
  if (sending_events_.empty() && sending_qualities_.empty()) {
    is_uploading_ = false;
    return;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_->Encode(sending_events_, sending_qualities_);
  if (!body) {
    JOV_LOG(kError, "Encode fail");
    is_uploading_ = false;
    return;
  }
  SystemConfig* config = SystemConfig::GetInstance();
  const std::string server = config->GetDataReportServer();
  const std::string url = BuildReportUrl(server, config->GetSdkAppID());
  if (IsUnsetServer(server)) {
    // No report server is set: the records are kept, as after a refused
    // request, and nothing is sent; that is no failure.
    if (!unset_server_logged_) {
      unset_server_logged_ = true;
      JOV_LOG(kInfo, util::FormatString("no report server set, reports kept|"
                                        "server:%s",
                                        server.c_str()));
    }
    is_uploading_ = false;
    SaveReportData();
    if (upload_observer_)
      upload_observer_.Run(kHttpErrorRefused);
    return;
  }
  is_uploading_ = true;
  if (url.empty()) {
    // The records would leave unprotected: they are kept, as after any
    // refused request.
    JOV_LOG(kError, util::FormatString("report server not allowed|server:%s",
                                       server.c_str()));
    OnHttpResponse(kHttpErrorRefused, HttpHeaders(), nullptr);
    return;
  }
  http_client_->Post(url, *body, HttpProgressCallback(),
                     imbase::BindOnce(&DataReportLogic::OnHttpResponse,
                                      imbase::Unretained(this)));
}

void DataReportLogic::OnHttpResponse(
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  is_uploading_ = false;
  if (code == 200) {
    std::unique_ptr<imbase::Value> reply =
        body ? codec_->Decode(*body) : nullptr;
    if (!reply) {
      JOV_LOG(kError, "Post response|decode failed");
    } else {
      const uint32_t result =
          reply->FindUint32Key(report_key::kResult).value_or(0);
      if (result != 0) {
        const std::string* text = reply->FindStringKey(report_key::kErrorText);
        JOV_LOG(kError, util::FormatString(
                            "SendData response|rsp_result:%d|err_msg:%s",
                            static_cast<int>(result),
                            text ? util::EscapeForLog(*text).c_str() : ""));
      }
    }
    // The endpoint took the body, whatever it answered: sending it again
    // would only be refused again.
    const std::string path = GetCacheFilePath();
    if (!path.empty())
      cache_writer_->Post(path, nullptr);
    sending_events_.clear();
    sending_qualities_.clear();
  } else {
    JOV_LOG(kError, util::FormatString("Post error|post rsp|code:%d", code));
    SaveReportData();
  }
  if (upload_observer_)
    upload_observer_.Run(code);
}

void DataReportLogic::SaveReportData() {
  if (sending_events_.empty() && sending_qualities_.empty()) {
    JOV_LOG(kError,
            "SaveReportData failed, event_data_list and quality data vector "
            "is empty!");
    return;
  }
  KeepLast(&sending_events_, kMaxCachedEvents);
  KeepLast(&sending_qualities_, kMaxCachedQualities);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_->Encode(sending_events_, sending_qualities_);
  if (!body) {
    JOV_LOG(kError, "encode datareport item failed");
    return;
  }
  const std::string path = GetCacheFilePath();
  if (path.empty()) {
    JOV_LOG(kError, "open file stream failed");
    return;
  }
  // Private to the user, never through a planted link, and moved over the
  // old file only when complete.
  cache_writer_->Post(path, std::move(body));
}

void DataReportLogic::LoadDataFromFile() {
  const std::string path = GetCacheFilePath();
  if (path.empty())
    return;  // Read once the init path is known.
  cache_loaded_ = true;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // No file yet is the normal case at a first start; a data directory
    // that cannot be used was named once, at Init.
    const int error = errno;
    std::string why;
    if (error == ENOENT ||
        !util::IsWritableDirectory(
            SystemConfig::GetInstance()->GetSdkInitPath(), &why)) {
      JOV_LOG(kInfo, "open file stream failed");
    } else {
      JOV_LOG(kWarn, "open file stream failed");
    }
    return;
  }
  struct stat st;
  // Only a file this user wrote is taken; anything else there is ignored.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    JOV_LOG(kWarn, "file stream is not good");
    close(fd);
    return;
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  if (size <= 0 || size > kMaxCacheFileBytes) {
    JOV_LOG(kWarn, "read file length failed");
    close(fd);
    return;
  }
  basic::YRCopyOnWriteBuffer buffer(static_cast<size_t>(size),
                                    static_cast<size_t>(size));
  const size_t done =
      util::ReadFromFd(fd, buffer.data(), static_cast<size_t>(size));
  close(fd);
  if (static_cast<int64_t>(done) != size) {
    JOV_LOG(kError,
            util::FormatString(
                "read file stream error, only [%ld] can be read, file size[%u]",
                static_cast<long>(done), static_cast<unsigned>(size)));
    return;
  }
  if (!codec_->Decode(buffer, sending_events_, sending_qualities_))
    JOV_LOG(kError, "decode datareport item failed");
}

}  // namespace common
}  // namespace im
