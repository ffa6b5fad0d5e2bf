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

// Opens (or creates) the raw connection at |path| as the database service
// opens its files: with no mutex of the connection's own (each side uses its
// connection on one thread), so that the baseline does not pay for a mutex
// the library does not take. A failure stops the benchmark.
inline sqlite3* OpenRaw(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  Check(rc == SQLITE_OK && db != nullptr, "raw open");
  return db;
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

// SQLite's plan for |sql| on |db| (the detail lines of EXPLAIN QUERY PLAN,
// joined by "; "), or what failed.
inline std::string QueryPlan(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  const std::string explain = "explain query plan " + sql;
  if (sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return std::string("no plan: ") + sqlite3_errmsg(db);
  std::string plan;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const int last = sqlite3_column_count(stmt) - 1;
    const unsigned char* detail = sqlite3_column_text(stmt, last);
    if (!plan.empty())
      plan += "; ";
    plan += detail ? reinterpret_cast<const char*>(detail) : "";
  }
  sqlite3_finalize(stmt);
  return plan;
}

// Prints, for each statement of |sqls|, SQLite's plan on the raw connection
// |raw| and on a read-only connection to the library's file |library_path|,
// so that a run shows whether both sides seek the same index.
inline void PrintQueryPlans(sqlite3* raw,
                            const std::string& library_path,
                            const std::vector<std::string>& sqls) {
  sqlite3* library = nullptr;
  const bool opened =
      sqlite3_open_v2(library_path.c_str(), &library, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK;
  for (const std::string& sql : sqls) {
    printf("statement: %s\n", sql.c_str());
    printf("  plan on the raw connection: %s\n", QueryPlan(raw, sql).c_str());
    printf("  plan on the library's file: %s\n",
           opened ? QueryPlan(library, sql).c_str() : "file not opened");
  }
  sqlite3_close(library);
  fflush(stdout);
}

// The size of the database file at |path| (its write-ahead log apart) and
// the pages on its free list, as "<bytes> bytes, <n> free pages".
inline std::string FileState(const std::string& path) {
  sqlite3* db = nullptr;
  std::string state = "not opened";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    auto number = [db](const char* sql) {
      sqlite3_stmt* stmt = nullptr;
      int64_t value = -1;
      if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        value = sqlite3_column_int64(stmt, 0);
      }
      sqlite3_finalize(stmt);
      return value;
    };
    const int64_t pages = number("pragma page_count;");
    const int64_t page_size = number("pragma page_size;");
    state = std::to_string(pages * page_size) + " bytes, " +
            std::to_string(number("pragma freelist_count;")) + " free pages";
  }
  sqlite3_close(db);
  return state;
}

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
