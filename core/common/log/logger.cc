#include "core/common/log/logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/no_destructor.h"
#include "core/basic/time_helper.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/blocking_task.h"
#include "core/common/util/common_util.h"
#include "core/common/vardohelper/vardo_helper.h"
#include "core/filelog/file_log.h"

namespace im {
namespace common {

namespace {

constexpr char kLogNamePrefix[] = "pelix";
constexpr char kLogFileMark[] = "pelix_";
constexpr char kLogFileExtensionMark[] = ".vorrel";
constexpr char kSeparatorLine[] =
    "JOV: =================================================================="
    "========\n";

void IgnoreProgress(uint64_t task_id, uint64_t sent, uint64_t total) {}

// Makes |path| a new, empty file private to the user; an existing symbolic
// link is not followed.
bool CreatePrivateFile(const std::string& path) {
  int fd = open(path.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  struct stat st;
  const bool ok =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, 0600) == 0;
  close(fd);
  return ok;
}

// Adds the regular file at |path| to the open archive as |name|. Returns the
// bytes packed when the whole file (as long as it was when opened) went in;
// -1 when the entry could not be made (packing stops); -2 when the entry was
// made but the file is not whole in it.
int64_t AddFileToZip(zipFile zf, const std::string& path, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  zip_fileinfo info;
  memset(&info, 0, sizeof(info));
  const std::string name = path.substr(path.rfind('/') + 1);
  if (zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0,
                          nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION) != ZIP_OK) {
    return -1;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t done = 0;
  bool whole = true;
  std::unique_ptr<char[]> buffer(new char[Logger::kZipChunkBytes]);
  while (done < size) {
    uint64_t want = size - done;
    if (want > Logger::kZipChunkBytes)
      want = Logger::kZipChunkBytes;
    const ssize_t got = read(fd, buffer.get(), static_cast<size_t>(want));
    if (got <= 0) {
      whole = false;
      break;
    }
    if (zipWriteInFileInZip(zf, buffer.get(), static_cast<unsigned>(got)) !=
        ZIP_OK) {
      whole = false;
      break;
    }
    done += static_cast<uint64_t>(got);
  }
  if (zipCloseFileInZip(zf) != ZIP_OK)
    whole = false;
  return whole ? static_cast<int64_t>(done) : -2;
}

}  // namespace

// static
Logger* Logger::GetInstance() {
  static imbase::NoDestructor<Logger> instance;
  return instance.get();
}

Logger::Logger() = default;
Logger::~Logger() = default;

void Logger::Init(const std::string& dir) {
  std::lock_guard<std::mutex> init(init_lock_);
  if (initialized_.load() && GetLogDir() == dir)
    return;
  {
    // Writers wait here until the file logger is open again, then find it
    // open: a line written while Init runs is neither dropped from the full
    // pending list nor left in it. Nothing below may log.
    std::unique_lock<std::shared_mutex> file(file_lock_);
    if (initialized_.load()) {
      initialized_.store(false);
      CloseFileSinkLocked();
    }
    initialized_.store(true);
    {
      std::lock_guard<std::mutex> lock(dir_lock_);
      log_dir_ = dir;
    }
    util::CreateDirectory(dir);
    CleanLogFiles();
    yrf_log_set_level(kFileLevel);
    yrf_log_set_console(false);
    yrf_log_open(kAppenderAsync, dir.c_str(), kLogNamePrefix, true);
    std::lock_guard<std::mutex> pending(pending_lock_);
    for (const std::string& line : pending_lines_)
      yrf_log_write(line.c_str());
    pending_lines_.clear();
    file_open_ = true;
  }
  InternalWriteLog(LogLevel::kInfo, GetLogIntroduction());
}

void Logger::Uninit() {
  std::lock_guard<std::mutex> init(init_lock_);
  if (!initialized_.load())
    return;
  initialized_.store(false);
  std::unique_lock<std::shared_mutex> file(file_lock_);
  CloseFileSinkLocked();
}

void Logger::CloseFileSinkLocked() {
  file_open_ = false;
  yrf_log_flush();
  yrf_log_close();
}

bool Logger::ShouldLog(LogLevel level) const {
  const int value = static_cast<int>(level);
  if (value >= kFileLevel)
    return true;
  // Below the file's level a line goes only to the console or the observer,
  // and only when a level is set and the line reaches it.
  const int set_level = set_level_.load(std::memory_order_relaxed);
  return set_level != 0 && value >= set_level;
}

void Logger::WriteLog(LogLevel level,
                      const std::string& file,
                      const std::string& function,
                      int line,
                      const std::string& message) {
  if (!ShouldLog(level))
    return;
  InternalWriteLog(level,
                   util::FormatLog(level, file, function, line, message, true));
}

void Logger::SetLevel(LogLevel level) {
  set_level_.store(static_cast<int>(level));
}

void Logger::SetConsolePrint(bool on) {
  console_print_.store(on);
}

namespace {
// Observer calls in progress on this thread (an observer that logs nests).
thread_local int t_observer_calls = 0;
}  // namespace

void Logger::SetObserver(Observer* observer) {
  std::unique_lock<std::mutex> lock(observer_lock_);
  std::shared_ptr<ObserverSlot> old = std::move(observer_slot_);
  if (observer)
    observer_slot_ = std::make_shared<ObserverSlot>(observer);
  has_observer_.store(observer != nullptr);
  if (!old)
    return;
  // The old observer may be destroyed once this returns: wait for its calls
  // on other threads to end. Calls on this thread (an observer replacing
  // itself from OnLog) are the caller's own.
  ++observer_waiters_;
  observer_idle_.wait(lock,
                      [&] { return old->calls <= t_observer_calls; });
  --observer_waiters_;
}

size_t Logger::GetObserverWaitersForTesting() {
  std::lock_guard<std::mutex> lock(observer_lock_);
  return observer_waiters_;
}

void Logger::NotifyObserver(LogLevel level, const std::string& line) {
  std::shared_ptr<ObserverSlot> slot;
  {
    std::lock_guard<std::mutex> lock(observer_lock_);
    if (!observer_slot_)
      return;
    slot = observer_slot_;
    ++slot->calls;
  }
  ++t_observer_calls;
  slot->observer->OnLog(level, line);
  --t_observer_calls;
  std::lock_guard<std::mutex> lock(observer_lock_);
  --slot->calls;
  observer_idle_.notify_all();
}

void Logger::InternalWriteLog(LogLevel level, const std::string& line) {
  const int value = static_cast<int>(level);
  const int set_level = set_level_.load(std::memory_order_relaxed);
  if (console_print_.load(std::memory_order_relaxed) && set_level != 0 &&
      value >= set_level) {
    ConsolePrint(level, line);
  }
  if (has_observer_.load(std::memory_order_relaxed) &&
      set_level >= static_cast<int>(LogLevel::kDebug) && value >= set_level) {
    NotifyObserver(level, line);
  }
  if (value >= kFileLevel)
    WriteToFile(line);
}

void Logger::WriteToFile(const std::string& line) {
  std::shared_lock<std::shared_mutex> file(file_lock_);
  if (file_open_) {
    yrf_log_write(line.c_str());
    return;
  }
  std::lock_guard<std::mutex> pending(pending_lock_);
  pending_lines_.push_back(line);
  while (pending_lines_.size() > kMaxPendingLines)
    pending_lines_.pop_front();
}

void Logger::ConsolePrint(LogLevel level, const std::string& line) {
  printf("%s", line.c_str());
}

std::string Logger::GetLogIntroduction() {
  SystemConfig* config = SystemConfig::GetInstance();
  std::string text = kSeparatorLine;
  text += "JOV: ======  SDK APP ID:  " + std::to_string(config->GetSdkAppID()) +
          "\n";
  text += "JOV: ======  SDK Version: " + util::GetSDKVersion() + "\n";
  text += "JOV: ======  Platform:    IOS\n";
  text += "JOV: ======  Device Type: " + config->GetDeviceType() + "\n";
  text += "JOV: ======  Device ID:   " + config->GetDeviceID() + "\n";
  text +=
      "JOV: ======  System Ver:  " + config->GetDeviceSystemVersion() + "\n";
  text += "JOV: ======  Process ID:  " + std::to_string(getpid()) + "\n";
  text += "JOV: ======  Init Path:   " + config->GetSdkInitPath() + "\n";
  text += "JOV: ======  Log Path:    " + GetLogDir() + "\n";
  text += kSeparatorLine;
  return text;
}

std::string Logger::GetLogDir() {
  std::lock_guard<std::mutex> lock(dir_lock_);
  return log_dir_;
}

void Logger::CleanLogFiles() {
  std::set<std::string> files;
  GetLogFiles(&files);
  while (files.size() > kMaxLogFiles) {
    unlink(files.begin()->c_str());
    files.erase(files.begin());
  }
}

void Logger::GetLogFiles(std::set<std::string>* files) {
  // The directory is not trusted: a symbolic link, as the directory or as an
  // entry, is never followed.
  const std::string dir = GetLogDir();
  struct stat st;
  if (dir.empty() || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  DIR* handle = opendir(dir.c_str());
  if (!handle)
    return;
  while (struct dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name.find(kLogFileMark) == std::string::npos ||
        name.find(kLogFileExtensionMark) == std::string::npos) {
      continue;
    }
    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    files->insert(path);
  }
  closedir(handle);
}

void Logger::UploadLogFile() {
  std::lock_guard<std::mutex> lock(timer_lock_);
  if (!upload_timer_)
    upload_timer_ = CreateDelayTimer();
  upload_timer_->Stop();
  if (!upload_timer_->Start(imbase::TimeDelta::FromMilliseconds(kUploadDelayMs),
                            imbase::BindOnce(&Logger::InternalUploadLogFile,
                                             imbase::Unretained(this)))) {
    JOV_LOG(kWarn,
            "upload log file must be requested on a thread that runs "
            "tasks");
  }
}

void Logger::SetUploaderForTesting(LogFileUploader* uploader) {
  uploader_.store(uploader);
}

void Logger::SetUploadTimerForTesting(std::unique_ptr<DelayTimer> timer) {
  std::lock_guard<std::mutex> lock(timer_lock_);
  upload_timer_ = std::move(timer);
}

LogFileUploader* Logger::uploader() {
  LogFileUploader* uploader = uploader_.load();
  return uploader ? uploader : VardoHelper::GetInstance();
}

void Logger::InternalUploadLogFile() {
  const uint64_t now = basic::time::GetSyncTime();
  const uint32_t last = SystemConfig::GetInstance()->GetLogLastUploadTime();
  if (now < static_cast<uint64_t>(last) + kUploadIntervalSeconds)
    return;
  // One upload at a time: its completion always comes, and an upload that
  // replaced it would leave its archive behind.
  if (upload_in_flight_.load())
    return;
  std::set<std::string> files;
  GetLogFiles(&files);
  if (files.empty())
    return;
  const std::string zip_path =
      GetArchivePath(static_cast<uint32_t>(now), last);
  if (zip_path.empty())
    return;
  upload_in_flight_.store(true);
  // Packing reads every log file and may take long: it runs on a thread of
  // its own, and the upload starts back here.
  util::PostBlockingTaskAndReplyWithResult(
      FROM_HERE, imbase::BindOnce(&PackLogFiles, std::move(files), zip_path),
      imbase::BindOnce(&Logger::OnLogFilesPacked, imbase::Unretained(this),
                       zip_path, static_cast<uint32_t>(now)));
}

void Logger::OnLogFilesPacked(const std::string& zip_path,
                              uint32_t now,
                              std::optional<PackedFiles> packed) {
  if (!packed) {
    upload_in_flight_.store(false);
    return;
  }
  // Recorded here, on the thread that runs the upload timer, and not in the
  // completion: that may run on the uploader's own thread, where the
  // settings and their save timer must not be touched. A failed upload thus
  // also holds back the next one for the whole interval.
  SystemConfig::GetInstance()->SetLogLastUploadTime(now);
  uploader()->UploadLogFile(
      zip_path, imbase::BindRepeating(&IgnoreProgress),
      imbase::BindOnce(&Logger::OnUploadLogFileComplete,
                       imbase::Unretained(this), zip_path, std::move(*packed)));
}

std::string Logger::GetArchivePath(uint32_t now, uint32_t last) {
  scoped_refptr<Ticket> ticket =
      SystemConfig::GetInstance()->GetLoginUserTicket();
  if (!ticket)
    return std::string();
  return GetLogDir() + "/pelix_" + std::to_string(ticket->tiny_id) + "_" +
         util::FormatUTCTimeStamp(last) + "_" + util::FormatUTCTimeStamp(now) +
         ".zip";
}

bool Logger::CompressLogFiles(const std::set<std::string>& files,
                              std::string* zip_path,
                              uint32_t now,
                              uint32_t last,
                              PackedFiles* packed) {
  const std::string path = GetArchivePath(now, last);
  if (path.empty())
    return false;
  std::optional<PackedFiles> result = PackLogFiles(files, path);
  if (!result)
    return false;
  *zip_path = path;
  if (packed)
    *packed = std::move(*result);
  return true;
}

// static
std::optional<Logger::PackedFiles> Logger::PackLogFiles(
    const std::set<std::string>& files,
    const std::string& path) {
  // The archive holds logs: make it private before minizip opens it.
  if (!CreatePrivateFile(path))
    return std::nullopt;
  zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) {
    unlink(path.c_str());
    return std::nullopt;
  }
  PackedFiles packed;
  for (const std::string& file : files) {
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      break;
    const int64_t bytes = AddFileToZip(zf, file, fd);
    close(fd);
    if (bytes == -1)
      break;
    if (bytes >= 0)
      packed[file] = static_cast<uint64_t>(bytes);
  }
  if (zipClose(zf, nullptr) != ZIP_OK) {
    unlink(path.c_str());
    return std::nullopt;
  }
  return packed;
}

void Logger::OnUploadLogFileComplete(const std::string& zip_path,
                                     const PackedFiles& packed,
                                     uint64_t task_id,
                                     int code,
                                     const std::string& message,
                                     const std::vector<VardoFileInfo>* infos) {
  if (code == 0) {
    // Only files that went whole into the archive, and have not grown since,
    // are removed: anything else holds lines the service did not get.
    for (const auto& [file, size] : packed) {
      struct stat st;
      if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          static_cast<uint64_t>(st.st_size) == size) {
        unlink(file.c_str());
      }
    }
  }
  unlink(zip_path.c_str());
  upload_in_flight_.store(false);
}

}  // namespace common
}  // namespace im
