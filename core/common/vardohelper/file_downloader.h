#ifndef CORE_COMMON_VARDOHELPER_FILE_DOWNLOADER_H_
#define CORE_COMMON_VARDOHELPER_FILE_DOWNLOADER_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/http/http_client.h"

namespace im {
namespace common {

// Fetches one URL into a local file with an HTTP GET, reports progress
// (logged at most every 10 s, and at the end) and ends with one completion,
// then a done callback for the queue.
//
// Only http and https URLs are fetched, redirects included (the HTTP client
// refuses others with 6010): the URLs come from received messages. The
// file appears at the save path only when the whole body of a 2xx answer
// arrived, and never over a file already there; a failed download leaves
// nothing of its own behind.
//
// Logic thread. Cancel() (and the destructor) stops the request; no
// completion and no done callback follow.
class FileDownloader : public imbase::RefCountedThreadSafe<FileDownloader> {
 public:
  // (task id, bytes received, bytes in total).
  using ProgressCallback =
      imbase::RepeatingCallback<void(uint64_t, uint64_t, uint64_t)>;
  // (task id, code, message (always empty), save path).
  using CompletionCallback = imbase::OnceCallback<
      void(uint64_t, int, const std::string&, const std::string&)>;
  using DoneCallback = imbase::OnceCallback<void(uint64_t)>;

  static constexpr uint32_t kRequestTimeoutMs = 5000;
  // Progress lines are logged at most this often (and at the end).
  static constexpr int64_t kProgressLogIntervalMs = 10000;

  // Times progress lines with |clock| (not owned; null for the real one).
  explicit FileDownloader(const imbase::TickClock* clock = nullptr);
  FileDownloader(const FileDownloader&) = delete;
  FileDownloader& operator=(const FileDownloader&) = delete;

  void SetId(uint64_t id) { id_ = id; }
  void SetDownloadUrl(const std::string& url) { url_ = url; }
  void SetFileSavePath(const std::string& path) { save_path_ = path; }
  void SetProgressCallback(ProgressCallback progress) {
    progress_ = std::move(progress);
  }
  void SetCompletedCallback(CompletionCallback completion) {
    completion_ = std::move(completion);
  }
  void SetDoneCallback(DoneCallback done) { done_ = std::move(done); }

  uint64_t GetId() const { return id_; }
  bool IsRunning() const { return running_; }

  void Run();
  void Cancel();

  void HandleDownloadProgressForTesting(uint64_t done, uint64_t total) {
    HandleDownloadProgress(done, total);
  }

 private:
  friend class imbase::RefCountedThreadSafe<FileDownloader>;
  ~FileDownloader();

  void HandleDownloadProgress(uint64_t done, uint64_t total);
  void HandleDownloadComplete(int code,
                              const HttpHeaders& headers,
                              std::unique_ptr<basic::YRCopyOnWriteBuffer> body);

  std::string url_;
  std::string save_path_;
  ProgressCallback progress_;
  CompletionCallback completion_;
  std::unique_ptr<HttpClient> http_client_;
  DoneCallback done_;
  uint64_t id_ = 0;
  bool running_ = false;
  // When the last progress line was logged; none yet when unset.
  int64_t last_progress_log_ms_ = 0;
  bool progress_logged_ = false;
  const imbase::TickClock* clock_;
  // Set while Run() is on the stack (see HandleDownloadComplete).
  bool in_run_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FileDownloader> weak_factory_{this};
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_VARDOHELPER_FILE_DOWNLOADER_H_
