#ifndef TESTS_CORE_COMMON_DATABASE_DB_TEST_UTIL_H_
#define TESTS_CORE_COMMON_DATABASE_DB_TEST_UTIL_H_

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop/message_pump_type.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace im {
namespace common {
namespace test {

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/jov_db_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(nullptr, made);
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A thread with a task runner (the stores' commit timer needs one), on which
// the tests run their store calls one at a time.
class TaskThread {
 public:
  explicit TaskThread(const std::string& name = "store_test") : thread_(name) {
    EXPECT_TRUE(thread_.StartWithOptions(
        imbase::Thread::Options(imbase::MessagePumpType::IO, 0)));
  }
  ~TaskThread() { thread_.Stop(); }

  // Runs `work` on the thread and waits for it.
  void Run(std::function<void()> work) {
    imbase::WaitableEvent done;
    thread_.task_runner()->PostTask(
        FROM_HERE,
        imbase::BindOnce(
            [](std::function<void()>* work, imbase::WaitableEvent* done) {
              (*work)();
              done->Signal();
            },
            imbase::Unretained(&work), imbase::Unretained(&done)));
    done.Wait();
  }

  imbase::Thread& thread() { return thread_; }

 private:
  imbase::Thread thread_;
};

// A plain connection of the test's own, to build fixtures and check files
// behind the store's back.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db_));
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs statements; false (with the error in the test log) on failure.
  bool Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
      ADD_FAILURE() << "sqlite: " << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    return rc == SQLITE_OK;
  }

  // The first column of the first row as text; "<none>" without a row,
  // "<null>" for NULL, "<error>" when the statement fails.
  std::string Scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return "<error>";
    std::string result = "<none>";
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      result = text ? reinterpret_cast<const char*>(text) : "<null>";
    } else if (rc != SQLITE_DONE) {
      result = "<error>";
    }
    sqlite3_finalize(stmt);
    return result;
  }

  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline mode_t FileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return 0;
  return st.st_mode & 0777;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace test
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_DATABASE_DB_TEST_UTIL_H_
