// A 64 MiB download from the loopback HTTP test server into a file, side by
// side:
//  - through HttpClient::GetFile, issued on a logic thread (an IO pump, as
//    the library's own) with a progress callback, as the file downloader
//    does; the body goes through the transport's worker thread into a
//    temporary file that is moved into place;
//  - with libcurl's easy interface on the benchmark's thread, writing the
//    body to the file with fwrite, one handle reused for every download.
// Both sides fetch the same URL over a kept-alive connection; the file is
// removed after each download, outside the timing. The ratio printed at the
// end is the client's rate over the baseline's (above 1: the client is
// faster).

#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench/curl_baseline.h"
#include "bench/side_by_side.h"

#include "base/bind.h"
#include "base/message_loop/message_pump_type.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "core/common/http/http_client.h"
#include "tests/support/http_test_server.h"

namespace {

constexpr size_t kBodyBytes = 64 * 1024 * 1024;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "http_client_bench: %s\n", what);
    exit(1);
  }
}

struct Env {
  std::unique_ptr<jov_test::HttpTestServer> server;
  std::string url;
  std::string directory;
  imbase::Thread* logic = nullptr;
  // Made, used and destroyed on the logic thread.
  im::common::HttpClient* client = nullptr;
};

Env& env() {
  static Env* instance = new Env;
  return *instance;
}

void SetUpEnv() {
  Env& e = env();
  auto body = std::make_shared<std::string>(kBodyBytes, '\0');
  for (size_t i = 0; i < body->size(); ++i)
    (*body)[i] = static_cast<char>((i * 2654435761u) >> 13);
  e.server = std::make_unique<jov_test::HttpTestServer>();
  Check(e.server->Start(), "cannot start the loopback server");
  jov_test::HttpTestResponse response;
  response.shared_body = body;
  e.server->Serve("/body.bin", response);
  e.url = e.server->Url("/body.bin");

  char pattern[] = "/tmp/jov_http_bench_XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "cannot make a directory");
  e.directory = pattern;

  e.logic = new imbase::Thread("logic_thread");
  Check(e.logic->StartWithOptions(
            imbase::Thread::Options(imbase::MessagePumpType::IO, 0)),
        "cannot start the logic thread");
  imbase::WaitableEvent made;
  e.logic->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(
                     [](imbase::WaitableEvent* done) {
                       env().client = new im::common::HttpClient();
                       done->Signal();
                     },
                     &made));
  made.Wait();
}

void TearDownEnv() {
  Env& e = env();
  imbase::WaitableEvent gone;
  e.logic->task_runner()->PostTask(FROM_HERE,
                                   imbase::BindOnce(
                                       [](imbase::WaitableEvent* done) {
                                         delete env().client;
                                         env().client = nullptr;
                                         done->Signal();
                                       },
                                       &gone));
  gone.Wait();
  e.logic->Stop();
  e.server->Stop();
  rmdir(e.directory.c_str());
}

struct Download {
  imbase::WaitableEvent done;
  int code = 0;
  uint64_t reports = 0;
};

void StartDownload(const std::string& path, Download* download) {
  env().client->GetFile(
      env().url, path,
      imbase::BindRepeating(
          [](Download* d, uint64_t, uint64_t) { ++d->reports; }, download),
      imbase::BindOnce(
          [](Download* d, int code, const im::common::HttpHeaders&,
             std::unique_ptr<im::basic::YRCopyOnWriteBuffer>) {
            d->code = code;
            d->done.Signal();
          },
          download));
}

void BM_HttpClientGetFile(benchmark::State& state) {
  const std::string path = env().directory + "/client.bin";
  uint64_t reports = 0;
  for (auto _ : state) {
    Download download;
    env().logic->task_runner()->PostTask(
        FROM_HERE, imbase::BindOnce(&StartDownload, path, &download));
    download.done.Wait();
    Check(download.code == 200, "the client's download failed");
    reports += download.reports;
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kBodyBytes));
  state.counters["progress_reports"] = benchmark::Counter(
      static_cast<double>(reports), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HttpClientGetFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlEasyToFile(benchmark::State& state) {
  const std::string path = env().directory + "/easy.bin";
  CURL* easy = jov_bench::NewCurlGetToFile(env().url);
  for (auto _ : state) {
    const jov_bench::CurlFileResult result =
        jov_bench::CurlGetToFile(easy, path);
    Check(result != jov_bench::CurlFileResult::kCannotOpenFile,
          "cannot open the baseline's file");
    Check(result == jov_bench::CurlFileResult::kOk,
          "the baseline's download failed");
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_CurlEasyToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  const double ours = reporter.Time("BM_HttpClientGetFile/real_time");
  const double theirs = reporter.Time("BM_CurlEasyToFile/real_time");
  printf(
      "\nHttpClient rate / libcurl easy rate, 64 MiB to a file "
      "(above 1: the client is faster; aim: 0.8 or more)\n");
  if (ours > 0 && theirs > 0)
    printf("  %-32s %6.2f\n", "download to file", theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  SetUpEnv();
  const int result = jov_bench::RunSideBySide(argc, argv, &PrintRatios, 5);
  TearDownEnv();
  return result;
}
