#ifndef TESTS_CORE_COMMON_LOG_LOG_COLLECTOR_H_
#define TESTS_CORE_COMMON_LOG_LOG_COLLECTOR_H_

#include <stddef.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/common/log/logger.h"

namespace im {
namespace common {
namespace test {

// Collects the library's log lines while it lives; then leaves the logger's
// gates as a fresh process has them (no level set, the console on). Lines
// come from every thread that logs (the database's among them) while the test
// reads them, so both sides hold the lock.
class LogCollector : public Logger::Observer {
 public:
  LogCollector() {
    Logger::GetInstance()->SetLevel(LogLevel::kDebug);
    Logger::GetInstance()->SetConsolePrint(false);
    Logger::GetInstance()->SetObserver(this);
  }
  ~LogCollector() override {
    Logger::GetInstance()->SetObserver(nullptr);
    Logger::GetInstance()->SetLevel(LogLevel::kNone);
    Logger::GetInstance()->SetConsolePrint(true);
  }

  void OnLog(const LogLevel& level, const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    levels_.push_back(level);
  }

  // The highest level of the lines that hold |text|; kNone when none does.
  LogLevel LevelOf(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    LogLevel highest = LogLevel::kNone;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos && levels_[i] > highest)
        highest = levels_[i];
    }
    return highest;
  }

  // Whether a line holds |text|.
  bool Has(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  // How many lines hold |text|.
  size_t Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const std::string& line : lines_)
      count += line.find(text) != std::string::npos;
    return count;
  }
  // Every line, for failure messages.
  std::string All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& line : lines_)
      all += line;
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<LogLevel> levels_;
};

}  // namespace test
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_LOG_LOG_COLLECTOR_H_
