#ifndef CORE_COMMON_LOG_LOGGER_H_
#define CORE_COMMON_LOG_LOGGER_H_

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/no_destructor.h"
#include "core/common/util/delay_timer.h"
#include "core/include/im_def.h"
#include "core/include/vardo_file_info.h"

namespace im {
namespace common {

class LogFileUploader;

// The logging entry of the core. Every line is formatted once
// (util::FormatLog) and handed to up to three sinks: standard output, an
// observer the engine installs, and the rolling compressed file logger.
// Lines meant for the file that arrive while no file logger is open wait in a
// pending list (the newest 100). The logger also keeps at most seven log
// files and, on request, zips them and uploads the archive.
//
// Thread safety: WriteLog and the setters may be called from any thread.
// UploadLogFile must be called on a thread that runs tasks; the archive is
// packed on a thread of its own, and the upload starts back on that thread.
class Logger {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // Called synchronously on the writing thread with the formatted line.
    virtual void OnLog(const LogLevel& level, const std::string& line) = 0;
  };

  // Files that went whole into an upload archive, with the size packed.
  using PackedFiles = std::map<std::string, uint64_t>;

  // Delay between the last upload request and the upload.
  static constexpr int64_t kUploadDelayMs = 30 * 1000;
  // At most one upload in this many seconds.
  static constexpr uint32_t kUploadIntervalSeconds = 7200;
  // Log files kept at Init.
  static constexpr size_t kMaxLogFiles = 7;
  // Lines kept while the file logger is not open.
  static constexpr size_t kMaxPendingLines = 100;
  // Archive pieces are read at most this many bytes at a time.
  static constexpr size_t kZipChunkBytes = 10 * 1024 * 1024;

  static Logger* GetInstance();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens the file sink on |dir| (created 0700 when missing), writes the lines
  // that waited and a banner. A second Init on the same directory does
  // nothing; on another directory the file logger is reopened there.
  void Init(const std::string& dir);
  // Flushes and closes the file sink; later file lines wait again.
  void Uninit();

  // Whether a line of |level| goes anywhere (file, console or observer), so
  // that hot paths can skip formatting lines nobody takes.
  bool ShouldLog(LogLevel level) const;

  void WriteLog(LogLevel level,
                const std::string& file,
                const std::string& function,
                int line,
                const std::string& message);

  void SetLevel(LogLevel level);
  void SetConsolePrint(bool on);
  // |observer| is not owned; pass null to remove it. Once this returns, the
  // observer it replaced is not called any more, and no call to it is under
  // way on another thread (this waits for them), so it may be destroyed.
  void SetObserver(Observer* observer);
  // Threads waiting in SetObserver for calls to the replaced observer.
  size_t GetObserverWaitersForTesting();

  // Requests an upload of the log files: one upload 30 s after the last of
  // requests that come within 30 s of each other, at most one every two
  // hours.
  void UploadLogFile();

  // ---- Seams for tests ----
  // Null restores the default (VardoHelper).
  void SetUploaderForTesting(LogFileUploader* uploader);
  // Replaces the timer that delays uploads.
  void SetUploadTimerForTesting(std::unique_ptr<DelayTimer> timer);
  std::string GetLogIntroductionForTesting() { return GetLogIntroduction(); }
  std::set<std::string> GetLogFilesForTesting() {
    std::set<std::string> files;
    GetLogFiles(&files);
    return files;
  }
  bool CompressLogFilesForTesting(const std::set<std::string>& files,
                                  std::string* zip_path,
                                  uint32_t now,
                                  uint32_t last,
                                  PackedFiles* packed) {
    return CompressLogFiles(files, zip_path, now, last, packed);
  }
  // Runs the upload at once, as the timer would.
  void InternalUploadLogFileForTesting() { InternalUploadLogFile(); }

 private:
  friend class LoggerTestPeer;
  template <typename T>
  friend class imbase::NoDestructor;

  Logger();
  ~Logger();

  // The installed observer and its calls under way.
  struct ObserverSlot {
    explicit ObserverSlot(Observer* observer) : observer(observer) {}
    Observer* const observer;
    int calls = 0;  // Under |observer_lock_|.
  };

  void InternalWriteLog(LogLevel level, const std::string& line);
  void NotifyObserver(LogLevel level, const std::string& line);
  // Flushes and closes the file logger; the file lock is held exclusively.
  void CloseFileSinkLocked();
  void WriteToFile(const std::string& line);
  void ConsolePrint(LogLevel level, const std::string& line);
  std::string GetLogIntroduction();
  void CleanLogFiles();
  void GetLogFiles(std::set<std::string>* files);
  std::string GetLogDir();
  void InternalUploadLogFile();
  // Back from packing: starts the upload, or gives it up when packing
  // failed (no value).
  void OnLogFilesPacked(const std::string& zip_path,
                        uint32_t now,
                        std::optional<PackedFiles> packed);
  // Where the archive of the uploads between |last| and |now| goes; empty
  // while nobody is logged in.
  std::string GetArchivePath(uint32_t now, uint32_t last);
  // Packs |files| (in order) into a new archive. |packed| receives the files
  // whose whole contents went into the archive.
  bool CompressLogFiles(const std::set<std::string>& files,
                        std::string* zip_path,
                        uint32_t now,
                        uint32_t last,
                        PackedFiles* packed);
  // Packs |files| (in order) into a new archive at |path|, on any thread:
  // the files whose whole contents went into it, or no value (and no
  // archive) on failure.
  static std::optional<PackedFiles> PackLogFiles(
      const std::set<std::string>& files,
      const std::string& path);
  void OnUploadLogFileComplete(const std::string& zip_path,
                               const PackedFiles& packed,
                               uint64_t task_id,
                               int code,
                               const std::string& message,
                               const std::vector<VardoFileInfo>* infos);
  LogFileUploader* uploader();

  // Serialises Init and Uninit.
  std::mutex init_lock_;
  // Guards the log directory (written by Init, read by the upload steps).
  std::mutex dir_lock_;
  std::string log_dir_;
  std::atomic<bool> initialized_{false};
  // Guards |observer_slot_|, the call counts and |observer_waiters_|.
  std::mutex observer_lock_;
  std::condition_variable observer_idle_;
  std::shared_ptr<ObserverSlot> observer_slot_;
  size_t observer_waiters_ = 0;
  // Whether an observer is installed, read without the lock.
  std::atomic<bool> has_observer_{false};
  std::atomic<int> set_level_{static_cast<int>(LogLevel::kNone)};
  std::atomic<bool> console_print_{true};
  static constexpr int kFileLevel = static_cast<int>(LogLevel::kVerbose);

  // Writers hold the file lock shared while they test |file_open_| and write
  // (or queue) their line; opening and closing hold it exclusively, so no
  // line is lost or written to a closed file logger.
  std::shared_mutex file_lock_;
  bool file_open_ = false;
  std::mutex pending_lock_;
  std::deque<std::string> pending_lines_;

  std::atomic<LogFileUploader*> uploader_{nullptr};
  std::atomic<bool> upload_in_flight_{false};
  std::mutex timer_lock_;
  std::unique_ptr<DelayTimer> upload_timer_;
};

}  // namespace common
}  // namespace im

// The logging macro of the core: records the call site with the line. The
// message is built only when the line will be written, so a test-level dump
// of a body costs nothing in an ordinary run.
#define JOV_LOG(level, message)                                           \
  do {                                                                    \
    ::im::common::Logger* const jov_log_logger_ =                         \
        ::im::common::Logger::GetInstance();                              \
    if (jov_log_logger_->ShouldLog(::im::LogLevel::level)) {              \
      jov_log_logger_->WriteLog(::im::LogLevel::level, __FILE__, __func__, \
                                __LINE__, (message));                     \
    }                                                                     \
  } while (0)

#endif  // CORE_COMMON_LOG_LOGGER_H_
