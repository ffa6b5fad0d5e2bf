#ifndef TESTS_CORE_COMMON_LOG_LOG_LINES_H_
#define TESTS_CORE_COMMON_LOG_LOG_LINES_H_

#include <mutex>
#include <string>
#include <vector>

#include "core/common/log/logger.h"

namespace im {
namespace common {
namespace testing {

// Collects the library's log lines from |level| up while it lives; nothing
// goes to the console meanwhile. OnLog and Contains hold a lock, as lines
// may come from another thread while a test asks; read |lines| directly only
// once nothing logs any more.
class LogLines : public Logger::Observer {
 public:
  explicit LogLines(LogLevel level = LogLevel::kWarn) {
    Logger::GetInstance()->SetLevel(level);
    Logger::GetInstance()->SetConsolePrint(false);
    Logger::GetInstance()->SetObserver(this);
  }
  ~LogLines() override { Logger::GetInstance()->SetObserver(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  void OnLog(const LogLevel&, const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back(line);
  }

  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

  std::vector<std::string> lines;

 private:
  mutable std::mutex mutex_;
};

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_LOG_LOG_LINES_H_
