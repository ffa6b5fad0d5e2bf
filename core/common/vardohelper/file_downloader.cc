/*
 * Downloads one URL to a file through its own HTTP client and reports to the owner by callbacks.
 * The setters come first, then Run starts the request; progress and the result come back through
 * weak pointers, so Cancel can cut them off. The result goes to the completion callback first and
 * the done callback second.
 */
#include "core/common/vardohelper/file_downloader.h"

#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/common/vardohelper/upload_signature.h"

namespace im {
namespace common {

namespace {

unsigned long long Id(uint64_t id) {
  return static_cast<unsigned long long>(id);
}

}  // namespace

FileDownloader::FileDownloader(const imbase::TickClock* clock)
    : http_client_(std::make_unique<HttpClient>()),
      clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()) {
  // Lets the object be built on another thread: the first checked call, such as Run, binds it to
  // its sequence.
  DETACH_FROM_SEQUENCE(sequence_checker_);
  http_client_->SetTimeout(kRequestTimeoutMs);
}

FileDownloader::~FileDownloader() {
  Cancel();
}

void FileDownloader::Run() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  JOV_LOG(kInfo, util::FormatString("begin download|id:%llu|url:%s|save "
                                    "path:%s",
                                    Id(id_), RedactUrlForLog(url_).c_str(),
                                    save_path_.c_str()));
  running_ = true;
  in_run_ = true;
  http_client_->GetFile(
      url_, save_path_,
      imbase::BindRepeating(&FileDownloader::HandleDownloadProgress,
                            weak_factory_.GetWeakPtr()),
      imbase::BindOnce(&FileDownloader::HandleDownloadComplete,
                       weak_factory_.GetWeakPtr()));
  in_run_ = false;
}

void FileDownloader::Cancel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (running_) {
    JOV_LOG(kInfo, util::FormatString("cancel download|id:%llu", Id(id_)));
    // running_ can outlast the request: it stays set while a refused result waits in its posted
    // task.
    if (http_client_->IsRunning())
      http_client_->Cancel();
  }
  running_ = false;
  // Also drops a result already posted by HandleDownloadComplete, which would otherwise arrive
  // after the cancel.
  weak_factory_.InvalidateWeakPtrs();
  completion_.Reset();
  done_.Reset();
}

void FileDownloader::HandleDownloadProgress(uint64_t done, uint64_t total) {
  const int64_t now = clock_->NowMs();
  bool log = done == total;
  // The first report is logged, then one more than 10000 ms after the last line: after a line at
  // 0, a report at 10000 is silent and one at 10001 is logged. The final report bypasses this and
  // leaves the time alone. The progress callback runs for every report, logged or not.
  if (!log && (!progress_logged_ ||
               now - last_progress_log_ms_ > kProgressLogIntervalMs)) {
    log = true;
    progress_logged_ = true;
    last_progress_log_ms_ = now;
  }
  if (log) {
    JOV_LOG(kInfo, util::FormatString("downloading|id:%llu|%llu/%llu", Id(id_),
                                      static_cast<unsigned long long>(done),
                                      static_cast<unsigned long long>(total)));
  }
  if (!progress_.is_null())
    progress_.Run(id_, done, total);
}

void FileDownloader::HandleDownloadComplete(
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  if (in_run_ && imbase::SequencedTaskRunnerHandle::IsSet()) {
    // Refused inside Run(): answered from a task of its own, so the caller
    // has its task id before it hears the result.
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE, imbase::BindOnce(&FileDownloader::HandleDownloadComplete,
                                    weak_factory_.GetWeakPtr(), code, headers,
                                    std::move(body)));
    return;
  }
  // The completion may release the owner's reference.
  scoped_refptr<FileDownloader> self(this);
  const bool success = util::IsHttpSuccess(code);
  if (success) {
    JOV_LOG(kInfo,
            util::FormatString("end download|id:%llu success!", Id(id_)));
  } else {
    JOV_LOG(kError,
            util::FormatString("end download|id:%llu failed! http status "
                               "code:%d",
                               Id(id_), code));
  }
  // The owner may call Cancel from inside this callback; that resets done_, so the check below
  // then finds it null and the done callback is skipped.
  if (!completion_.is_null())
    std::move(completion_)
        .Run(id_, success ? 0 : code, std::string(), save_path_);
  // Cleared before the done callback, so its receiver already sees IsRunning() as false.
  running_ = false;
  if (!done_.is_null())
    std::move(done_).Run(id_);
}

}  // namespace common
}  // namespace im
