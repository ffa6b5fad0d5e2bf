#ifndef CORE_COMMON_VARDOHELPER_VARDO_HELPER_H_
#define CORE_COMMON_VARDOHELPER_VARDO_HELPER_H_

#include <stdint.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/no_destructor.h"
#include "base/sequence_checker.h"
#include "base/threading/thread.h"
#include "base/time/tick_clock.h"
#include "core/common/jov_error_code.h"
#include "core/common/vardohelper/file_downloader.h"
#include "core/common/vardohelper/file_uploader.h"
#include "core/include/im_def.h"
#include "core/include/vardo_file_info.h"

namespace im {
namespace common {

class LongConnection;

// What the logger needs of an uploader: one file up, one completion.
class LogFileUploader {
 public:
  // (task id, bytes sent, bytes in total).
  using ProgressCallback = FileUploader::ProgressCallback;
  // (task id, code, message, stored objects or null). Code 0 is success.
  using CompletionCallback = FileUploader::CompletionCallback;

  virtual ~LogFileUploader() = default;

  // Uploads the file at |file_path| as a log file, replacing any log upload
  // still held. |completion| runs exactly once, normally later on the
  // calling sequence.
  virtual void UploadLogFile(const std::string& file_path,
                             ProgressCallback progress,
                             CompletionCallback completion) = 0;
};

// The process-wide entry point for transfers with the object-storage
// service: uploads of message media and of the zipped log, and downloads of
// media by URL. It queues transfers and runs at most five uploads and five
// downloads at a time, in call order as slots free up; a slot frees after the
// transfer's completion has run, or when an upload is cancelled. Task ids
// count up from 0, shared by uploads and downloads; log uploads are numbered
// apart from 100000001 on and run at once, outside the queue.
//
// Uploads measure and digest their files on the worker thread
// "md5_caculate", which lives as long as the helper.
//
// Logic thread, except the constructor.
class VardoHelper : public LogFileUploader {
 public:
  using UploadCompletionCallback = FileUploader::CompletionCallback;
  using DownloadCompletionCallback = FileDownloader::CompletionCallback;

  // Transfers of each direction that run at once.
  static constexpr size_t kMaxRunningTasks = 5;
  // Log uploads are numbered from here on, apart from other transfers.
  static constexpr uint64_t kFirstLogUploadId = 100000001;
  // The code a log upload's completion gets when a later log upload
  // replaces it before it finished.
  static constexpr int kErrLogUploadReplaced = ERR_REQUEST_INTERRUPTED;

  static VardoHelper* GetInstance();

  // A helper of its own, for tests and benchmarks: signatures go over
  // |connection| (not owned; the process-wide one when null) and progress
  // lines are timed with |clock| (not owned; the real clock when null).
  explicit VardoHelper(LongConnection* connection,
                       const imbase::TickClock* clock = nullptr);
  VardoHelper(const VardoHelper&) = delete;
  VardoHelper& operator=(const VardoHelper&) = delete;
  // Cancels what runs and stops the worker thread.
  ~VardoHelper() override;

  // Queues an upload of the file; returns its task id.
  uint64_t UploadFile(const std::string& file_path,
                      FileType file_type,
                      ProgressCallback progress,
                      UploadCompletionCallback completion);
  // Queues a download of |url| (http or https) into |save_path|, where no
  // file may be yet; returns its task id.
  uint64_t DownloadFile(const std::string& url,
                        const std::string& save_path,
                        ProgressCallback progress,
                        DownloadCompletionCallback completion);
  // Cancels and forgets the queued or running upload |task_id|; its
  // completion does not run, and the next queued upload may start. Other ids
  // (downloads included) change nothing.
  void Cancel(uint64_t task_id);

  // LogFileUploader. A log upload still running is replaced: its
  // completion runs first, with kErrLogUploadReplaced.
  void UploadLogFile(const std::string& file_path,
                     ProgressCallback progress,
                     CompletionCallback completion) override;

  size_t queued_uploads_for_testing() const { return upload_queue_.size(); }
  size_t queued_downloads_for_testing() const { return download_queue_.size(); }

 private:
  template <typename T>
  friend class imbase::NoDestructor;

  VardoHelper();

  void DoTask();
  void DoUploadTask();
  void DoDownloadTask();
  void OnUploadTaskCompleted(uint64_t task_id);
  void OnDownloadTaskCompleted(uint64_t task_id);
  int64_t NowMs() const;

  LongConnection* const connection_;
  const imbase::TickClock* const clock_;
  uint64_t next_task_id_ = 0;
  std::list<scoped_refptr<FileUploader>> upload_queue_;
  std::list<scoped_refptr<FileDownloader>> download_queue_;
  uint64_t last_log_upload_id_ = kFirstLogUploadId - 1;
  scoped_refptr<FileUploader> log_uploader_;
  // The completion of the current log upload, shared with its uploader, so
  // that a replacing upload can still answer it.
  std::shared_ptr<CompletionCallback> log_completion_;
  // Set while DoTask() runs; a transfer that ends inside it (a refused URL)
  // asks for another pass instead of nesting.
  bool scheduling_ = false;
  bool schedule_again_ = false;
  imbase::Thread worker_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_VARDOHELPER_VARDO_HELPER_H_
