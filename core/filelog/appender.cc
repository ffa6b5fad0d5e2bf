#include "core/filelog/appender.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/filelog/auto_buffer.h"
#include "core/filelog/lock.h"
#include "core/filelog/log_buffer.h"
#include "core/filelog/log_dispatch.h"
#include "core/filelog/mmap_file.h"
#include "core/filelog/path.h"
#include "core/filelog/platform_hooks.h"
#include "core/filelog/ptr_buffer.h"
#include "core/filelog/tick_count.h"
#include "core/filelog/yrc_assert.h"

namespace {

constexpr size_t kLineBufferSize = 16 * 1024;
constexpr size_t kTipTextSize = 4096;
constexpr size_t kTipBlockSize = 8192;
constexpr size_t kMaxMmapPath = 512;
constexpr size_t kMaxLogPath = 1024;
constexpr size_t kMarkInfoSize = 512;
constexpr size_t kStampSize = 728;
constexpr size_t kInfoLineSize = 64;
constexpr size_t kClockNoticeSize = 2048;
constexpr size_t kWriteErrorSize = 256;
constexpr intptr_t kMaxRecursion = 10;
constexpr size_t kRecursionNoticeLimit = 4095;
constexpr size_t kAutoBufferUnit = 128;
// A wall clock that ran this many seconds further than the monotonic clock
// between two file opens is reported in the log.
constexpr time_t kClockJumpTolerance = 300;

// The directory and the files of the logger hold messages: private to the
// user.
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

struct AppenderState {
  std::atomic<int> mode{kAppenderAsync};
  std::atomic<bool> closed{true};
  std::atomic<bool> console{true};

  // Guarded by buffer_mutex.
  YRCMutex buffer_mutex;
  YRCMMapFile mmap_file;
  YRCLogBuffer* log_buff = nullptr;
  void* heap_area = nullptr;

  YRCCondition buffer_cond;

  // Guarded by thread_mutex.
  YRCMutex thread_mutex;
  std::thread* writer = nullptr;
  std::atomic<bool> writer_running{false};

  // Guarded by file_mutex. A thread that holds both took file_mutex first.
  YRCMutex file_mutex;
  std::string logdir;
  std::string prefix;
  FILE* logfile = nullptr;
  time_t openfile_time = 0;
  std::string current_dir;
  std::optional<std::string> date_part;
  time_t last_time = 0;
  uint64_t last_tick = 0;
  std::string last_file_path;

  YRCThreadLocalStore depth_store;
  YRCThreadLocalStore pending_store{&free};
};

std::atomic<YRFWriterIdleFunc> g_writer_idle_func{nullptr};

// Created on first use and never destroyed: lines may arrive from other
// threads and from exit handlers after static destruction has begun.
AppenderState& State() {
  static AppenderState* state = new AppenderState();
  return *state;
}

// Keeps errno across a call.
class ScopedErrno {
 public:
  ScopedErrno() : saved_(errno) {}
  ~ScopedErrno() { errno = saved_; }
  ScopedErrno(const ScopedErrno&) = delete;
  ScopedErrno& operator=(const ScopedErrno&) = delete;

 private:
  const int saved_;
};

void FormatLocalTime(time_t sec, char* out, size_t size) {
  struct tm tm_local;
  memset(&tm_local, 0, sizeof(tm_local));
  localtime_r(&sec, &tm_local);
  if (strftime(out, size, "%Y-%m-%d %z %H:%M:%S", &tm_local) == 0 && size > 0)
    out[0] = '\0';
}

void get_mark_info(char* info, size_t size) {
  struct timeval tv;
  yrf_gettimeofday(&tv);
  char time_text[64] = {0};
  FormatLocalTime(tv.tv_sec, time_text, sizeof(time_text));
  snprintf(info, size, "[%jd,%jd][%s]", yrf_logger_pid(), yrf_logger_tid(),
           time_text);
}

__attribute__((format(printf, 1, 2))) void __writetips2console(
    const char* format,
    ...) {
  char tips_info[kTipTextSize] = {0};
  va_list ap;
  va_start(ap, format);
  vsnprintf(tips_info, sizeof(tips_info), format, ap);
  va_end(ap);
  yrf_console_log(nullptr, tips_info);
}

// Opens |path| for appending without following a symbolic link; a new file
// is private to the user. Writes are unbuffered so that each block reaches
// the file, or fails, in the call that writes it.
FILE* OpenAppend(const char* path) {
  const int fd = open(
      path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0)
    return nullptr;
  FILE* file = fdopen(fd, "ab");
  if (!file) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  setvbuf(file, nullptr, _IONBF, 0);
  fseeko(file, 0, SEEK_END);
  return file;
}

bool __writefile(const void* data, size_t length, FILE* file) {
  YRC_ASSERT(nullptr != file);
  const off_t before_len = ftello(file);
  if (before_len < 0)
    return false;
  const size_t written = fwrite(data, 1, length, file);
  if (written == length)
    return true;

  const int err = ferror(file);
  __writetips2console("write file error:%d", err);
  // Undo the partial write, then leave a mark of the failure in its place.
  clearerr(file);
  if (ftruncate(fileno(file), before_len) != 0) {
    // Nothing more can be done; the mark below still goes at the end.
  }
  fseeko(file, 0, SEEK_END);
  char err_log[kWriteErrorSize] = {0};
  snprintf(err_log, sizeof(err_log), "\nwrite file error:%d\n", err);
  char block[kWriteErrorSize] = {0};
  size_t block_len = sizeof(block);
  if (YRCLogBuffer::Write(err_log, strnlen(err_log, sizeof(err_log)), block,
                          block_len)) {
    fwrite(block, 1, block_len, file);
  }
  return false;
}

// Requires file_mutex. False when the path does not fit into |size| bytes:
// a cut path would name another file.
bool __make_logfilename(const struct timeval& tv,
                        const std::string& dir,
                        const std::string& prefix,
                        const char* extension,
                        char* out,
                        size_t size) {
  AppenderState& s = State();
  std::string path = dir + "/" + prefix;
  if (!s.date_part) {
    time_t sec = tv.tv_sec;
    struct tm tm_local;
    memset(&tm_local, 0, sizeof(tm_local));
    localtime_r(&sec, &tm_local);
    char date[32] = {0};
    snprintf(date, sizeof(date), "_%d%02d%02d", 1900 + tm_local.tm_year,
             1 + tm_local.tm_mon, tm_local.tm_mday);
    s.date_part = date;
  }
  path += *s.date_part;
  path += ".";
  path += extension;
  snprintf(out, size, "%s", path.c_str());
  return path.size() < size;
}

// Requires file_mutex.
void __closelogfile() {
  AppenderState& s = State();
  if (!s.logfile)
    return;
  s.openfile_time = 0;
  fclose(s.logfile);
  s.logfile = nullptr;
}

// Requires file_mutex.
bool __openlogfile(const std::string& dir) {
  AppenderState& s = State();
  if (s.logdir.empty())
    return false;

  struct timeval tv;
  yrf_gettimeofday(&tv);

  if (s.logfile) {
    if (s.current_dir == dir)
      return true;
    fclose(s.logfile);
    s.logfile = nullptr;
  }

  const uint64_t now_tick = yrf_gettickcount();
  const time_t now_time = tv.tv_sec;
  s.openfile_time = tv.tv_sec;
  s.current_dir = dir;

  char logfilepath[kMaxLogPath] = {0};
  const bool path_fits = __make_logfilename(tv, dir, s.prefix, kYRFLogExtension,
                                            logfilepath, sizeof(logfilepath));

  if (now_time < s.last_time) {
    // The wall clock went back: keep writing to the file opened last
    // rather than to one named by an earlier date.
    s.logfile = OpenAppend(s.last_file_path.c_str());
    if (!s.logfile) {
      const int err = errno;
      __writetips2console("open file error:%d %s, path:%s", err, strerror(err),
                          s.last_file_path.c_str());
    }
    return s.logfile != nullptr;
  }

  s.logfile = path_fits ? OpenAppend(logfilepath) : nullptr;
  if (!s.logfile) {
    const int err = path_fits ? errno : ENAMETOOLONG;
    __writetips2console("open file error:%d %s, path:%s", err, strerror(err),
                        logfilepath);
  }

  if (0 != s.last_time &&
      (now_time - s.last_time) >
          static_cast<time_t>((now_tick - s.last_tick) / 1000) +
              kClockJumpTolerance) {
    char last_time_str[64] = {0};
    FormatLocalTime(s.last_time, last_time_str, sizeof(last_time_str));
    char now_time_str[64] = {0};
    FormatLocalTime(now_time, now_time_str, sizeof(now_time_str));
    char log[kClockNoticeSize] = {0};
    snprintf(log, sizeof(log),
             "[F][ last log file:%s from %s to %s, time_diff:%ld, "
             "tick_diff:%" PRIu64 "\n",
             s.last_file_path.c_str(), last_time_str, now_time_str,
             static_cast<long>(now_time - s.last_time), now_tick - s.last_tick);
    char block[kClockNoticeSize] = {0};
    size_t block_len = sizeof(block);
    if (YRCLogBuffer::Write(log, strnlen(log, sizeof(log)), block, block_len) &&
        s.logfile) {
      __writefile(block, block_len, s.logfile);
    }
  }

  s.last_file_path = path_fits ? logfilepath : "";
  s.last_tick = now_tick;
  s.last_time = now_time;
  return s.logfile != nullptr;
}

// Requires file_mutex.
void __log2file_locked(const void* data, size_t length) {
  if (nullptr == data || 0 == length)
    return;
  AppenderState& s = State();
  if (s.logdir.empty())
    return;
  if (__openlogfile(s.logdir)) {
    __writefile(data, length, s.logfile);
    if (kAppenderAsync == s.mode.load())
      __closelogfile();
  }
}

void __log2file(const void* data, size_t length) {
  YRCScopedLock lock(State().file_mutex);
  __log2file_locked(data, length);
}

// Takes what the buffer holds out as one block and writes it to the file.
// The file stays locked from the take to the write: a block taken first is
// written first, whichever thread flushes. False when there is no buffer.
bool __flush_buffer_to_file() {
  AppenderState& s = State();
  YRCScopedLock file_lock(s.file_mutex);
  YRCAutoBuffer block(kAutoBufferUnit);
  {
    YRCScopedLock lock(s.buffer_mutex);
    if (nullptr == s.log_buff)
      return false;
    s.log_buff->Flush(block);
  }
  if (nullptr != block.Ptr())
    __log2file_locked(block.Ptr(), block.Length());
  return true;
}

__attribute__((format(printf, 1, 2))) void __writetips2file(const char* format,
                                                            ...) {
  char tips_info[kTipTextSize] = {0};
  va_list ap;
  va_start(ap, format);
  vsnprintf(tips_info, sizeof(tips_info), format, ap);
  va_end(ap);
  char block[kTipBlockSize] = {0};
  size_t block_len = sizeof(block);
  if (!YRCLogBuffer::Write(tips_info, strnlen(tips_info, sizeof(tips_info)),
                           block, block_len)) {
    return;
  }
  __log2file(block, block_len);
}

// Removes the regular files directly inside the directory |name| of |dir_fd|.
// Links are never followed: only entries that are themselves regular files
// go.
void __del_files(int dir_fd, const char* name) {
  const int sub_fd =
      openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub_fd < 0)
    return;
  DIR* sub = fdopendir(sub_fd);
  if (!sub) {
    close(sub_fd);
    return;
  }
  while (struct dirent* entry = readdir(sub)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    struct stat st;
    if (fstatat(sub_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      unlinkat(sub_fd, entry->d_name, 0);
    }
  }
  closedir(sub);
}

// Removes log files, and the files of directories, last modified more than
// kYRFMaxLogAliveSeconds ago. The directory is not trusted: symbolic links,
// the directory's own included, are never followed.
void __del_timeout_file(const std::string& log_path) {
  struct stat st;
  if (lstat(log_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  const int dir_fd =
      open(log_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0)
    return;
  DIR* dir = fdopendir(dir_fd);
  if (!dir) {
    close(dir_fd);
    return;
  }
  struct timeval tv;
  yrf_gettimeofday(&tv);
  const time_t now = tv.tv_sec;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const time_t modified = st.st_mtime;
    if (!(modified < now && now - modified > kYRFMaxLogAliveSeconds))
      continue;
    if (S_ISREG(st.st_mode)) {
      if (YRCPath(entry->d_name).extension() == kYRFLogExtension)
        unlinkat(dir_fd, entry->d_name, 0);
    } else if (S_ISDIR(st.st_mode)) {
      __del_files(dir_fd, entry->d_name);
    }
  }
  closedir(dir);
}

void __async_log_thread() {
  AppenderState& s = State();
  while (true) {
    if (!__flush_buffer_to_file())
      break;
    if (s.closed.load())
      break;
    if (YRFWriterIdleFunc idle = g_writer_idle_func.load())
      idle();
    s.buffer_cond.wait(kYRFWriterWaitMs);
  }
  s.writer_running.store(false);
}

void __appender_sync(const YRFLoggerInfo* info, const char* log) {
  char temp[kLineBufferSize] = {0};
  YRCPtrBuffer line(temp, 0, sizeof(temp));
  yrf_log_formater(info, log, line);
  char block[kLineBufferSize] = {0};
  size_t block_len = sizeof(block);
  if (!YRCLogBuffer::Write(line.Ptr(), line.Length(), block, block_len))
    return;
  __log2file(block, block_len);
}

void __appender_async(const YRFLoggerInfo* info, const char* log) {
  AppenderState& s = State();
  YRCScopedLock lock(s.buffer_mutex);
  if (nullptr == s.log_buff)
    return;

  char temp[kLineBufferSize] = {0};
  YRCPtrBuffer line(temp, 0, sizeof(temp));
  yrf_log_formater(info, log, line);

  const size_t block_len = s.log_buff->GetData().Length();
  if (block_len >= kYRFBufferReplaceLength) {
    const int ret = snprintf(
        temp, sizeof(temp),
        "[F][ sg_buffer_async.Length() >= BUFFER_BLOCK_LENTH*4/5, len: %d\n",
        static_cast<int>(block_len));
    line.Length(ret, static_cast<size_t>(ret));
  }

  if (!s.log_buff->Write(line.Ptr(), line.Length()))
    return;

  if (s.log_buff->GetData().Length() >= kYRFBufferWakeLength ||
      (nullptr != info && kYRFLevelFatal == info->level)) {
    s.buffer_cond.notifyAll();
  }
}

// Requires thread_mutex.
void StartWriterLocked() {
  AppenderState& s = State();
  if (s.writer && !s.writer_running.load()) {
    // A writer that already stopped (it found no buffer) is replaced.
    s.writer->join();
    delete s.writer;
    s.writer = nullptr;
  }
  if (s.writer || s.closed.load())
    return;
  s.writer_running.store(true);
  s.writer = new std::thread(&__async_log_thread);
}

}  // namespace

void yrf_appender_open(YREAppenderMode mode,
                       const char* dir,
                       const char* name_prefix,
                       bool compress) {
  YRC_ASSERT(dir);
  YRC_ASSERT(name_prefix);
  AppenderState& s = State();

  if (!s.closed.load()) {
    __writetips2file("appender has already been opened. dir:%s nameprefix:%s",
                     dir, name_prefix);
    return;
  }

  yrf_logger_set_appender(&yrclogger_appender);

  if (mkdirp(dir, kDirMode) != 0) {
    const int err = errno;
    __writetips2console("create directory error:%d %s, path:%s", err,
                        strerror(err), dir);
  }

  YRCTickCount tick(true);
  __del_timeout_file(dir);
  YRCTickCount tick2(true);

  char mmap_file_path[kMaxMmapPath] = {0};
  const int mmap_path_len =
      snprintf(mmap_file_path, sizeof(mmap_file_path), "%s/%s_%s.mmap2", dir,
               name_prefix, compress ? "C" : "R");
  // A cut path would name another file: keep the block on the heap then.
  const bool mmap_path_fits =
      mmap_path_len > 0 &&
      static_cast<size_t>(mmap_path_len) < sizeof(mmap_file_path);

  YRCAutoBuffer buffer(kAutoBufferUnit);
  bool use_mmap = false;
  {
    YRCScopedLock lock(s.buffer_mutex);
    use_mmap =
        mmap_path_fits &&
        yrf_open_mmap_file(mmap_file_path, kYRFBufferBlockLength, s.mmap_file);
    if (use_mmap) {
      s.log_buff =
          new YRCLogBuffer(s.mmap_file.data(), kYRFBufferBlockLength, compress);
    } else {
      s.heap_area = calloc(kYRFBufferBlockLength, 1);
      s.log_buff = new YRCLogBuffer(
          s.heap_area, s.heap_area ? kYRFBufferBlockLength : 0, compress);
    }

    if (nullptr == s.log_buff->GetData().Ptr()) {
      if (use_mmap)
        yrf_close_mmap_file(s.mmap_file);
      delete s.log_buff;
      s.log_buff = nullptr;
      free(s.heap_area);
      s.heap_area = nullptr;
      return;
    }

    // Whatever the previous run left in the crash buffer goes out first.
    s.log_buff->Flush(buffer);
  }

  {
    YRCScopedLock lock(s.file_mutex);
    s.logdir = dir;
    s.prefix = std::string(name_prefix) + (compress ? "_C" : "_R");
  }

  s.closed.store(false);
  yrf_appender_setmode(mode);

  char mark_info[kMarkInfoSize] = {0};
  get_mark_info(mark_info, sizeof(mark_info));

  if (nullptr != buffer.Ptr()) {
    __writetips2file("~~~~~ begin of mmap ~~~~~\n");
    __log2file(buffer.Ptr(), buffer.Length());
    __writetips2file("~~~~~ end of mmap ~~~~~%s\n", mark_info);
  }

  const YRCTickCountDiff get_mmap_time = YRCTickCount(true) - tick2;
  const YRCTickCountDiff del_timeout_file_time = tick2 - tick;

  char appender_info[kStampSize] = {0};
  snprintf(appender_info, sizeof(appender_info),
           "^^^^^^^^^^" __DATE__ "^^^" __TIME__ "^^^^^^^^^^%s", mark_info);
  yrf_logger_write(nullptr, appender_info);

  char logmsg[kInfoLineSize] = {0};
  snprintf(logmsg, sizeof(logmsg), "del time out files time: %llu",
           static_cast<unsigned long long>(
               static_cast<int64_t>(del_timeout_file_time)));
  yrf_logger_write(nullptr, logmsg);

  snprintf(
      logmsg, sizeof(logmsg), "get mmap time: %llu",
      static_cast<unsigned long long>(static_cast<int64_t>(get_mmap_time)));
  yrf_logger_write(nullptr, logmsg);

  snprintf(logmsg, sizeof(logmsg), "log appender mode:%d, use mmap:%d",
           static_cast<int>(mode), use_mmap ? 1 : 0);
  yrf_logger_write(nullptr, logmsg);

  static std::once_flag exit_handler;
  std::call_once(exit_handler, [] { atexit(&yrf_appender_close); });
}

void yrf_appender_close() {
  AppenderState& s = State();
  if (s.closed.load())
    return;

  char mark_info[kMarkInfoSize] = {0};
  get_mark_info(mark_info, sizeof(mark_info));
  char appender_info[kStampSize] = {0};
  snprintf(appender_info, sizeof(appender_info),
           "$$$$$$$$$$" __DATE__ "$$$" __TIME__ "$$$$$$$$$$%s\n", mark_info);
  yrf_logger_write(nullptr, appender_info);

  if (s.closed.exchange(true))
    return;  // Another thread closed meanwhile.

  {
    YRCScopedLock lock(s.thread_mutex);
    if (s.writer) {
      // The wake-up is kept when the writer is not waiting yet, so it sees
      // the closed flag and ends without a 300 s wait.
      s.buffer_cond.notifyAll(true);
      s.writer->join();
      delete s.writer;
      s.writer = nullptr;
      // Take back a wake-up that the writer did not need.
      s.buffer_cond.wait(0);
    }
  }

  // The file stays locked from taking the rest out to writing it, as in
  // every flush.
  YRCScopedLock file_lock(s.file_mutex);
  YRCAutoBuffer rest(kAutoBufferUnit);
  {
    YRCScopedLock lock(s.buffer_mutex);
    // Lines that reached the buffer after the writer's last flush.
    if (s.log_buff)
      s.log_buff->Flush(rest);
    if (yrf_is_mmap_file_open_success(s.mmap_file)) {
      memset(s.mmap_file.data(), 0, kYRFBufferBlockLength);
      yrf_close_mmap_file(s.mmap_file);
    } else {
      free(s.heap_area);
    }
    s.heap_area = nullptr;
    delete s.log_buff;
    s.log_buff = nullptr;
  }
  if (nullptr != rest.Ptr())
    __log2file_locked(rest.Ptr(), rest.Length());
  s.date_part.reset();
  __closelogfile();
}

void yrf_appender_flush_sync() {
  AppenderState& s = State();
  if (kAppenderSync == s.mode.load())
    return;
  __flush_buffer_to_file();
}

void yrf_appender_setmode(YREAppenderMode mode) {
  AppenderState& s = State();
  s.mode.store(mode);
  s.buffer_cond.notifyAll();
  if (kAppenderAsync == mode) {
    YRCScopedLock lock(s.thread_mutex);
    StartWriterLocked();
  }
}

void yrf_appender_set_writer_idle_func(YRFWriterIdleFunc func) {
  g_writer_idle_func.store(func);
}

void yrf_appender_set_console_log(bool on) {
  State().console.store(on);
}

void yrclogger_appender(const YRFLoggerInfo* info, const char* log) {
  AppenderState& s = State();
  if (s.closed.load())
    return;

  ScopedErrno keep_errno;
  YRCScopeRecursionLimit recursion(&s.depth_store);
  const intptr_t depth = recursion.Get();
  // Checked before the console hook: a hook that logs must not recurse
  // without end.
  if (depth > kMaxRecursion)
    return;

  if (s.console.load())
    yrf_console_log(info, log);

  char* pending = static_cast<char*>(s.pending_store.get());
  if (1 == depth || nullptr != pending) {
    if (nullptr != pending) {
      s.pending_store.set(nullptr);
      __writetips2file("%s", pending);
      free(pending);
    }
    if (kAppenderSync == s.mode.load())
      __appender_sync(info, log);
    else
      __appender_async(info, log);
    return;
  }

  // Re-entered on this thread (depth 2 to 10): keep a notice for the next
  // line instead of writing this one.
  char* notice = static_cast<char*>(calloc(kLineBufferSize, 1));
  if (!notice)
    return;
  char recursive_log[256] = {0};
  snprintf(recursive_log, sizeof(recursive_log),
           "ERROR!!! yrclogger_appender Recursive calls!!!, count:%d",
           static_cast<int>(depth));
  YRCPtrBuffer tmp(notice, 0, kLineBufferSize);
  yrf_log_formater(info, recursive_log, tmp);
  if (log) {
    const size_t used = tmp.Length();
    if (used < kRecursionNoticeLimit) {
      const size_t room = kRecursionNoticeLimit - used;
      memcpy(notice + used, log, strnlen(log, room));
    }
  }
  notice[kRecursionNoticeLimit] = '\0';
  s.pending_store.set(notice);
  yrf_console_log(info, notice);
}
