#ifndef BENCH_RAW_SQLITE_UTIL_H_
#define BENCH_RAW_SQLITE_UTIL_H_

// What the benchmarks that run the database service beside raw SQLite share:
// setup checks, waiting for the service's answers, and reading raw rows the
// way the service does.

#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/synchronization/waitable_event.h"

namespace jov_bench {

// The pragmas the database service opens its files with.
inline constexpr char kServicePragmas[] =
    "PRAGMA synchronous = NORMAL;PRAGMA journal_mode=WAL;";

inline void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "benchmark setup failed: %s\n", what);
    abort();
  }
}

// Runs |sql| on a raw connection; a failure stops the benchmark.
inline void RawExec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK)
    fprintf(stderr, "%s\n", error ? error : "");
  sqlite3_free(error);
  Check(rc == SQLITE_OK, sql);
}

// Waits for `count` answers, which run on another thread; an answer with a
// code other than 0 fails the benchmark.
class Countdown {
 public:
  explicit Countdown(int count) : left_(count) {}
  void Done(int code) {
    if (code != 0)
      failed_.store(true);
    if (left_.fetch_sub(1) == 1)
      event_.Signal();
  }
  void Wait() {
    event_.Wait();
    Check(!failed_.load(), "an answer of the service failed");
  }

 private:
  std::atomic<int> left_;
  std::atomic<bool> failed_{false};
  imbase::WaitableEvent event_;
};

// Every column of a row, read into owned memory, as the service reads it.
struct ReadRow {
  std::map<std::string, int64_t> integers;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<uint8_t>> blobs;
};

// Steps |stmt| to its end and reads every row.
inline std::vector<ReadRow> ReadRows(sqlite3_stmt* stmt) {
  std::vector<ReadRow> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ReadRow row;
    const int count = sqlite3_column_count(stmt);
    for (int c = 0; c < count; ++c) {
      const char* name = sqlite3_column_name(stmt, c);
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          row.integers[name] = sqlite3_column_int64(stmt, c);
          break;
        case SQLITE_TEXT:
          row.texts[name] =
              reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          break;
        case SQLITE_BLOB: {
          const uint8_t* data =
              static_cast<const uint8_t*>(sqlite3_column_blob(stmt, c));
          row.blobs[name].assign(data, data + sqlite3_column_bytes(stmt, c));
          break;
        }
        default:
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace jov_bench

#endif  // BENCH_RAW_SQLITE_UTIL_H_
