/*
 * Turns each upload or download request into a reference-counted task at the back of its
 * direction's queue, then lets DoTask() start as many as the limit allows. A task stays in its
 * queue while it runs; its done callback removes it and calls DoTask() again, which pulls in the
 * next one. Log uploads bypass the queues: one uploader and its completion are held in members
 * until a new request displaces them. The queues and scheduling flags have no lock, so these calls
 * must stay on one sequence.
 */
#include "core/common/vardohelper/vardo_helper.h"

#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/common/vardohelper/upload_signature.h"

namespace im {
namespace common {

namespace {

constexpr char kWorkerThreadName[] = "md5_caculate";

// Matches %llu on platforms where uint64_t is unsigned long.
unsigned long long Id(uint64_t id) {
  return static_cast<unsigned long long>(id);
}

// Running the callback consumes it and leaves the shared holder null, which is how UploadLogFile()
// can tell that this completion has already been answered.
void RunLogCompletion(
    const std::shared_ptr<LogFileUploader::CompletionCallback>& holder,
    uint64_t task_id,
    int code,
    const std::string& message,
    const std::vector<VardoFileInfo>* list) {
  if (!holder->is_null())
    std::move(*holder).Run(task_id, code, message, list);
}

// Erasing invalidates the iterator, hence the return straight after it. An id that is not queued
// changes nothing.
template <typename Task>
void RemoveFirst(std::list<scoped_refptr<Task>>& queue, uint64_t task_id) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if ((*it)->GetId() == task_id) {
      queue.erase(it);
      return;
    }
  }
}

// Starts queued transfers in order while fewer than |limit| run. Stops early
// when a transfer ended inside its start (the queue then changed under the
// walk; the scheduler goes again).
template <typename Task, typename Start>
void StartQueued(std::list<scoped_refptr<Task>>& queue,
                 size_t limit,
                 Start start) {
  // Counted afresh on each walk, since running tasks stay in the queue. With a limit of 5, four
  // running and two waiting, one starts and the loop ends.
  size_t running = 0;
  for (const scoped_refptr<Task>& task : queue)
    running += task->IsRunning();
  for (auto it = queue.begin(); it != queue.end() && running < limit; ++it) {
    if ((*it)->IsRunning())
      continue;
    // Held: a transfer that ends at once may leave the queue meanwhile.
    scoped_refptr<Task> task = *it;
    start(task.get());
    ++running;
    if (!task->IsRunning())
      return;  // It ended inside; the queue changed, the caller goes again.
  }
}

}  // namespace

VardoHelper* VardoHelper::GetInstance() {
  // Never destroyed, so the destructor below runs only for separately created helpers.
  static imbase::NoDestructor<VardoHelper> instance;
  return instance.get();
}

VardoHelper::VardoHelper() : VardoHelper(nullptr, nullptr) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

VardoHelper::VardoHelper(LongConnection* connection,
                         const imbase::TickClock* clock)
    : connection_(connection),
      clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      worker_(kWorkerThreadName) {
  // The constructor may run on another thread; the checker binds at the first checked call
  // instead.
  DETACH_FROM_SEQUENCE(sequence_checker_);
  CHECK(worker_.Start());
}

VardoHelper::~VardoHelper() {
  // The helper drops its references to the transfers before it stops the worker that the uploaders
  // were given.
  upload_queue_.clear();
  download_queue_.clear();
  log_uploader_ = nullptr;
  worker_.Stop();
}

int64_t VardoHelper::NowMs() const {
  return clock_->NowMs();
}

uint64_t VardoHelper::UploadFile(const std::string& file_path,
                                 FileType file_type,
                                 ProgressCallback progress,
                                 UploadCompletionCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int64_t start = NowMs();
  // The first id is 0, so 0 is a valid task and not a failure value.
  const uint64_t task_id = next_task_id_++;
  auto uploader = imbase::MakeRefCounted<FileUploader>(connection_);
  uploader->SetId(task_id);
  uploader->SetFilePath(file_path);
  uploader->SetFileType(file_type);
  uploader->SetProgressCallback(std::move(progress));
  uploader->SetCompletedCallback(std::move(completion));
  // Frees the slot at the end of the transfer. The pointer is unretained, so this must not run
  // once the helper is gone.
  uploader->SetDoneCallback(imbase::BindOnce(
      &VardoHelper::OnUploadTaskCompleted, imbase::Unretained(this)));
  uploader->SetWorkerRunner(worker_.task_runner());
  upload_queue_.push_back(std::move(uploader));
  JOV_LOG(kInfo,
          util::FormatString("upload info|taskid:%llu|file_path:%s|use %llums",
                             Id(task_id), file_path.c_str(),
                             static_cast<unsigned long long>(NowMs() - start)));
  DoTask();
  return task_id;
}

uint64_t VardoHelper::DownloadFile(const std::string& url,
                                   const std::string& save_path,
                                   ProgressCallback progress,
                                   DownloadCompletionCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int64_t start = NowMs();
  const uint64_t task_id = next_task_id_++;
  auto downloader = imbase::MakeRefCounted<FileDownloader>(clock_);
  downloader->SetId(task_id);
  downloader->SetDownloadUrl(url);
  downloader->SetFileSavePath(save_path);
  downloader->SetProgressCallback(std::move(progress));
  downloader->SetCompletedCallback(std::move(completion));
  downloader->SetDoneCallback(imbase::BindOnce(
      &VardoHelper::OnDownloadTaskCompleted, imbase::Unretained(this)));
  download_queue_.push_back(std::move(downloader));
  // The query of the URL may carry a signature, so only the redacted form is logged.
  JOV_LOG(kInfo,
          util::FormatString(
              "download info|taskid:%llu|url:%s|saved_path:%s|use %llums",
              Id(task_id), RedactUrlForLog(url).c_str(), save_path.c_str(),
              static_cast<unsigned long long>(NowMs() - start)));
  // A download that ends inside its start has already left the queue when the caller receives its
  // id.
  DoTask();
  return task_id;
}

void VardoHelper::Cancel(uint64_t task_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  JOV_LOG(kInfo, util::FormatString("cancle task|taskid:%llu", Id(task_id)));
  for (auto it = upload_queue_.begin(); it != upload_queue_.end(); ++it) {
    if ((*it)->GetId() != task_id)
      continue;
    // Keeps the uploader alive past the erase. The entry left behind is null and the queue walks
    // dereference every entry, so it must go before anything else runs.
    scoped_refptr<FileUploader> uploader = std::move(*it);
    upload_queue_.erase(it);
    uploader->Cancel();
    // Its slot is free: the next queued upload may start now, not only at
    // the next call or finished transfer.
    DoTask();
    return;
  }
}

void VardoHelper::UploadLogFile(const std::string& file_path,
                                ProgressCallback progress,
                                CompletionCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A log upload still running is replaced; its caller hears so.
  scoped_refptr<FileUploader> previous = std::move(log_uploader_);
  std::shared_ptr<CompletionCallback> previous_completion =
      std::move(log_completion_);
  // A finished log upload stays in log_uploader_, so the previous one may have ended already. Its
  // completion is then null and is not run a second time.
  if (previous) {
    previous->Cancel();
    if (previous_completion && !previous_completion->is_null()) {
      std::move(*previous_completion)
          .Run(previous->GetId(), kErrLogUploadReplaced, std::string(),
               nullptr);
    }
  }
  previous = nullptr;

  log_completion_ = std::make_shared<CompletionCallback>(std::move(completion));
  log_uploader_ = imbase::MakeRefCounted<FileUploader>(connection_);
  // Incremented before use: the member starts at 100000000, so the first log upload gets
  // 100000001.
  log_uploader_->SetId(++last_log_upload_id_);
  log_uploader_->SetFilePath(file_path);
  log_uploader_->SetFileType(FileUploader::kLogFileType);
  log_uploader_->SetProgressCallback(std::move(progress));
  log_uploader_->SetCompletedCallback(
      imbase::BindOnce(&RunLogCompletion, log_completion_));
  log_uploader_->SetWorkerRunner(worker_.task_runner());
  // Held: the completion may run inside and start another log upload.
  scoped_refptr<FileUploader> uploader = log_uploader_;
  uploader->Run(false);
}

// Say five downloads run and two wait. One finishes, and the sixth ends inside its start: the
// nested call only sets schedule_again_, the walk stops, and the second pass counts four running
// and starts the seventh.
void VardoHelper::DoTask() {
  if (scheduling_) {
    schedule_again_ = true;
    return;
  }
  scheduling_ = true;
  do {
    // Cleared before the pass, so that a request made during it survives to the loop condition.
    schedule_again_ = false;
    if (!upload_queue_.empty())
      DoUploadTask();
    if (!download_queue_.empty())
      DoDownloadTask();
  } while (schedule_again_);
  scheduling_ = false;
}

void VardoHelper::DoUploadTask() {
  StartQueued(upload_queue_, kMaxRunningTasks,
              [](FileUploader* uploader) { uploader->Run(true); });
}

void VardoHelper::DoDownloadTask() {
  StartQueued(download_queue_, kMaxRunningTasks,
              [](FileDownloader* downloader) { downloader->Run(); });
}

void VardoHelper::OnUploadTaskCompleted(uint64_t task_id) {
  // Removal comes first: StartQueued() starts any entry that is not running, so a finished one
  // left in the queue could be started again.
  RemoveFirst(upload_queue_, task_id);
  DoTask();
}

void VardoHelper::OnDownloadTaskCompleted(uint64_t task_id) {
  RemoveFirst(download_queue_, task_id);
  DoTask();
}

}  // namespace common
}  // namespace im
