// A 32 MiB file up to and back from the loopback object storage, side by
// side:
//  - through VardoHelper on a logic thread (an IO pump, as the library's
//    own): the upload digests the file on "md5_caculate", asks the stand-in
//    service for the signature over a LongConnection, probes the object
//    (absent) and PUTs the file; the download GETs the object into a file;
//  - with libcurl's easy interface on the benchmark's thread doing the same
//    PUT of the file (read with fread) to the same signed URL, and the same
//    GET into a file (written with fwrite), one handle reused throughout.
// The storage forgets the object before each upload and the downloaded file
// is removed after each download, outside the timing. The ratios printed at
// the end are the baseline's time over VardoHelper's (above 1: VardoHelper
// is faster).

#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench/curl_baseline.h"
#include "bench/loopback_util.h"
#include "bench/side_by_side.h"

#include "base/bind.h"
#include "base/callback_helpers.h"
#include "base/message_loop/message_pump_type.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "core/basic/qep/qep.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "core/common/vardohelper/vardo_helper.h"
#include "tests/service/object_storage_server.h"
#include "tests/service/stand_in_service.h"
#include "tests/service/upload_signature_service.h"

namespace {

// The file written, the length announced by the curl PUT and the bytes counted per iteration all
// come from this constant. The heading printed by PrintRatios spells out 32 MiB by hand and has to
// be changed with it.
constexpr size_t kFileBytes = 32 * 1024 * 1024;
constexpr uint32_t kAppId = 1400000001;
constexpr uint64_t kTinyId = 144115188075855873ull;

// Ends the whole process, so a failed check skips TearDownEnv and leaves the temporary directory
// on disk.
void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "vardo_helper_bench: %s\n", what);
    exit(1);
  }
}

using jov_bench::ConnectedObserver;

// Shared by the benchmark thread and the logic thread. SetUpEnv fills it before the first
// benchmark runs, and the strings do not change afterwards, so both threads read them without a
// lock.
struct Env {
  std::string directory;
  std::string file;
  std::string object_name;
  std::unique_ptr<jov_stand_in::StandInService> service;
  std::unique_ptr<jov_stand_in::ObjectStorageServer> storage;
  std::unique_ptr<jov_stand_in::UploadSignatureService> signatures;
  std::unique_ptr<imbase::Thread> logic;
  // Made, used and destroyed on the logic thread.
  im::common::LongConnection* connection = nullptr;
  ConnectedObserver* observer = nullptr;
  im::common::VardoHelper* helper = nullptr;
};

// Allocated once and never deleted, so no destructor runs at exit; TearDownEnv does the closing in
// an explicit order instead.
Env& env() {
  static Env* instance = new Env;
  return *instance;
}

// Builds things in the order they depend on each other: the file, its digest, the servers, the
// logic thread, then the connection and helper on that thread. Returns only once the connection is
// up, so no benchmark pays for connecting.
void SetUpEnv() {
  Env& e = env();
  char pattern[] = "/tmp/jov_vardo_bench_XXXXXX";
  // mkdtemp writes the final name over the X's, which is why the pattern is a writable array and
  // is copied into the directory only after the call.
  Check(mkdtemp(pattern) != nullptr, "cannot make a directory");
  e.directory = pattern;
  e.file = e.directory + "/movie.mp4";
  {
    std::string bytes(kFileBytes, '\0');
    // Fixed contents, so the digest and the object name are the same on each run. Byte 0 is 0;
    // byte 1 is 2654435761 >> 13 = 324027, whose low byte is 187.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    FILE* file = fopen(e.file.c_str(), "wb");
    Check(file && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(),
          "cannot write the file");
    // Closing flushes stdio's buffer; without it the digest below could miss the end of the file.
    fclose(file);
  }
  std::string md5;
  Check(im::basic::QEP::CalculateFileMd5(e.file, &md5, nullptr),
        "cannot digest the file");
  // ForgetUploads, the curl PUT and both downloads use this name. It has to be the name the helper
  // uploads under, or removing the object would not reset the helper's upload.
  e.object_name = md5 + ".mp4";

  auto ticket = imbase::MakeRefCounted<im::common::Ticket>();
  ticket->sdk_app_id = kAppId;
  ticket->user_id = "bench";
  ticket->tiny_id = kTinyId;
  ticket->a2 = std::string(32, 'a');
  ticket->d2 = std::string(32, 'd');
  ticket->d2_key = "0123456789abcdef";

  e.service = std::make_unique<jov_stand_in::StandInService>();
  e.storage = std::make_unique<jov_stand_in::ObjectStorageServer>();
  Check(e.storage->Start(), "the storage does not start");
  e.signatures = std::make_unique<jov_stand_in::UploadSignatureService>(
      e.service.get(), e.storage.get());
  e.service->AddSession({kTinyId, ticket->a2, ticket->d2, ticket->d2_key});
  Check(e.service->Start(), "the stand-in does not start");

  e.logic = std::make_unique<imbase::Thread>("im_logic_thread");
  Check(e.logic->StartWithOptions(
            imbase::Thread::Options(imbase::MessagePumpType::IO, 0)),
        "no logic thread");
  imbase::WaitableEvent connected;
  // The settings belong to the logic thread, as in the engine: they are set
  // up there, before the connection and the helper read them.
  e.logic->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(
                     [](Env* e, scoped_refptr<im::common::Ticket> ticket,
                        imbase::WaitableEvent* connected) {
                       im::common::SystemConfig* config =
                           im::common::SystemConfig::GetInstance();
                       config->Init(kAppId, e->directory, false);
                       config->SetLoginUserTicket(ticket);
                       config->SetPrivateIPList({im::common::util::MakeEndPoint(
                           "127.0.0.1", e->service->port())});
                       e->connection = new im::common::LongConnection();
                       e->observer = new ConnectedObserver(connected);
                       // Registered before Open, so that the observer is in place for the first
                       // connection event.
                       e->connection->AddObserver(e->observer);
                       e->connection->Open();
                       e->connection->NotifySystemNetworkChange(
                           im::NetworkStatus::kConnected);
                       e->helper = new im::common::VardoHelper(e->connection);
                     },
                     &e, std::move(ticket), &connected));
  // The event lives in this stack frame and the posted task holds a pointer to it, so the function
  // must not return before the signal.
  connected.Wait();
}

void TearDownEnv() {
  Env& e = env();
  imbase::WaitableEvent gone;
  std::string settings;
  e.logic->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(
                     [](Env* e, std::string* settings,
                        imbase::WaitableEvent* done) {
                       // The helper was given the connection's raw pointer, so it goes first. The
                       // observer is detached before the connection is deleted, and is deleted
                       // last because the connection refers to it until then.
                       delete e->helper;
                       e->connection->RemoveObserver(e->observer);
                       delete e->connection;
                       delete e->observer;
                       // The settings path is read before Uninit and handed back through the
                       // pointer, since the file is removed later on the benchmark thread.
                       im::common::SystemConfig* config =
                           im::common::SystemConfig::GetInstance();
                       *settings = config->GetConfigFilePath();
                       config->Uninit();
                       done->Signal();
                     },
                     &e, &settings, &gone));
  gone.Wait();
  // The client side is gone and its thread stopped before the servers are, so no task is left
  // there that could talk to them.
  e.logic->Stop();
  e.service->Stop();
  e.storage->Stop();
  unlink(e.file.c_str());
  unlink(settings.c_str());
  // rmdir succeeds only on an empty directory, hence the two unlinks before it.
  rmdir(e.directory.c_str());
}

// Leaves the storage without the object and without the records of earlier
// requests (their bodies are large).
void ForgetUploads() {
  // If the object stayed, the helper's probe could find it and the iteration would no longer time
  // a full PUT.
  env().storage->RemoveObject(env().object_name);
  env().storage->ClearRecords();
}

// Carries one result from the logic thread to the benchmark thread: the callback stores the code
// and then signals, and the waiter reads the code only after the wait. Each iteration makes its
// own, so the event starts unsignalled and a code of -1 cannot pass for success.
struct Transfer {
  imbase::WaitableEvent done;
  int code = -1;
};

// Times the whole round trip as a caller sees it: posting to the logic thread, the helper's steps
// and the wake-up of this thread. Transfers run one at a time.
void BM_VardoHelperUpload(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ForgetUploads();
    state.ResumeTiming();
    Transfer transfer;
    // The task and the completion callback hold a raw pointer to the Transfer on this stack; the
    // wait below keeps it alive until the callback has signalled.
    env().logic->task_runner()->PostTask(
        FROM_HERE, imbase::BindOnce(
                       [](Transfer* transfer) {
                         env().helper->UploadFile(
                             env().file, im::FileType::kVideo,
                             imbase::DoNothing(),
                             imbase::BindOnce(
                                 [](Transfer* transfer, uint64_t, int code,
                                    const std::string&,
                                    const std::vector<im::VardoFileInfo>*) {
                                   transfer->code = code;
                                   transfer->done.Signal();
                                 },
                                 transfer));
                       },
                       &transfer));
    transfer.done.Wait();
    Check(transfer.code == 0, "the helper's upload failed");
  }
  // The total over all iterations, from which the library derives a rate: 10 iterations count as
  // 335,544,320 bytes.
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kFileBytes));
}
// Real time is needed because the work happens on other threads, which this thread's CPU time
// would not show. It also adds "/real_time" to the reported name, which PrintRatios looks up.
BENCHMARK(BM_VardoHelperUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Feeds the PUT body to libcurl. fread returns a count of items, which equals bytes because
// libcurl passes a size of 1; a return of 0 marks the end of the body.
size_t ReadFromFile(char* data, size_t size, size_t count, void* file) {
  return fread(data, size, count, static_cast<FILE*>(file));
}

void BM_CurlEasyPut(benchmark::State& state) {
  const std::string url = env().storage->SignedUrl(env().object_name);
  CURL* easy = curl_easy_init();
  // A header name with nothing after the colon makes libcurl drop that header. Otherwise it may
  // send "Expect: 100-continue" with a large PUT and pause for the server's interim answer, which
  // would distort the baseline.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadFromFile);
  // Announces the body length in advance, so it must equal the size of the file that SetUpEnv
  // wrote.
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                   static_cast<curl_off_t>(kFileBytes));
  // Response bodies go to /dev/null; by default libcurl would write them to stdout, into the
  // benchmark's report.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &jov_bench::CurlWriteToFile);
  FILE* sink = fopen("/dev/null", "wb");
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, sink);
  for (auto _ : state) {
    state.PauseTiming();
    ForgetUploads();
    state.ResumeTiming();
    // Opened anew each time, since the previous transfer left its stream at the end of the file.
    // The open and close are part of the measured time.
    FILE* file = fopen(env().file.c_str(), "rb");
    Check(file != nullptr, "cannot open the baseline's file");
    curl_easy_setopt(easy, CURLOPT_READDATA, file);
    const CURLcode result = curl_easy_perform(easy);
    fclose(file);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports CURLE_OK even for an HTTP error status, so the status is checked as well. It
    // is a long because CURLINFO_RESPONSE_CODE writes through a long pointer.
    Check(result == CURLE_OK && status == 200, "the baseline's upload failed");
  }
  fclose(sink);
  // The handle only borrows the header list, so the list has to outlive the last transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CurlEasyPut)->Unit(benchmark::kMillisecond)->UseRealTime();

// Puts the file into the storage directly if no upload has left it there, so the download
// benchmarks also work when run alone through a filter.
void EnsureStored() {
  if (!env().storage->Object(env().object_name)) {
    std::string bytes(kFileBytes, '\0');
    FILE* file = fopen(env().file.c_str(), "rb");
    Check(file && fread(bytes.data(), 1, bytes.size(), file) == bytes.size(),
          "cannot read the file");
    fclose(file);
    env().storage->PutObject(env().object_name, std::move(bytes));
  }
}

// The digest pass alone, as the upload's first step runs it: a part of the
// upload's time that the baseline's PUT does not have.
void BM_FileDigest(benchmark::State& state) {
  for (auto _ : state) {
    std::string md5;
    Check(im::basic::QEP::CalculateFileMd5(env().file, &md5, nullptr),
          "cannot digest the file");
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_FileDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The object is stored before the loop and only read inside it. Each pass ends, off the clock, by
// removing the downloaded file, so the next one again creates it from nothing.
void BM_VardoHelperDownload(benchmark::State& state) {
  EnsureStored();
  const std::string url = env().storage->ObjectUrl(env().object_name);
  const std::string path = env().directory + "/helper.bin";
  for (auto _ : state) {
    Transfer transfer;
    env().logic->task_runner()->PostTask(
        FROM_HERE, imbase::BindOnce(
                       [](const std::string& url, const std::string& path,
                          Transfer* transfer) {
                         env().helper->DownloadFile(
                             url, path, imbase::DoNothing(),
                             imbase::BindOnce(
                                 [](Transfer* transfer, uint64_t, int code,
                                    const std::string&, const std::string&) {
                                   transfer->code = code;
                                   transfer->done.Signal();
                                 },
                                 transfer));
                       },
                       url, path, &transfer));
    transfer.done.Wait();
    Check(transfer.code == 0, "the helper's download failed");
    state.PauseTiming();
    unlink(path.c_str());
    env().storage->ClearRecords();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_VardoHelperDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlEasyGet(benchmark::State& state) {
  EnsureStored();
  const std::string url = env().storage->ObjectUrl(env().object_name);
  const std::string path = env().directory + "/easy.bin";
  CURL* easy = jov_bench::NewCurlGetToFile(url);
  for (auto _ : state) {
    const jov_bench::CurlFileResult result =
        jov_bench::CurlGetToFile(easy, path);
    // Two checks, so that a local file that cannot be opened is reported apart from a failed
    // transfer.
    Check(result != jov_bench::CurlFileResult::kCannotOpenFile,
          "cannot open the baseline's file");
    Check(result == jov_bench::CurlFileResult::kOk,
          "the baseline's GET failed");
    state.PauseTiming();
    unlink(path.c_str());
    env().storage->ClearRecords();
    state.ResumeTiming();
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CurlEasyGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  struct Pair {
    const char* what;
    const char* ours;
    const char* theirs;
  };
  // These strings must match the registered function names plus the "/real_time" suffix; renaming
  // a benchmark means changing them here and in the lookups below.
  const Pair kPairs[] = {
      {"upload (digest, signature, probe, PUT)",
       "BM_VardoHelperUpload/real_time", "BM_CurlEasyPut/real_time"},
      {"download (GET to a file)", "BM_VardoHelperDownload/real_time",
       "BM_CurlEasyGet/real_time"},
  };
  printf(
      "\nlibcurl easy time / VardoHelper time, 32 MiB over loopback "
      "(above 1: VardoHelper is faster; aim: 0.7 or more)\n");
  for (const Pair& pair : kPairs) {
    const double ours = reporter.Time(pair.ours);
    const double theirs = reporter.Time(pair.theirs);
    // A time that is not above 0 counts as missing, which skips the line and avoids a division by
    // zero. With 40 ms for the helper and 30 ms for curl the line shows 0.75: the helper is
    // slower, yet within the aim.
    if (ours > 0 && theirs > 0)
      printf("  %-42s %6.2f\n", pair.what, theirs / ours);
  }
  const double upload = reporter.Time("BM_VardoHelperUpload/real_time");
  const double digest = reporter.Time("BM_FileDigest/real_time");
  // A digest of 60 ms within an upload of 200 ms prints 0.30.
  if (upload > 0 && digest > 0) {
    printf("  %-42s %6.2f\n", "digest pass's share of the upload",
           digest / upload);
  }
  const double curl_upload = reporter.Time("BM_CurlEasyPut/real_time");
  // Both sides move the same number of bytes, so curl's time over the helper's is also the
  // helper's rate over curl's. If either time is missing, 0 is passed on.
  jov_bench::AimAtLeast("object storage: upload (rate ratio to libcurl)",
                        upload > 0 && curl_upload > 0 ? curl_upload / upload : 0,
                        0.7);
}

}  // namespace

int main(int argc, char** argv) {
  // Global libcurl setup comes first, while the process has not yet started the threads of
  // SetUpEnv.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  SetUpEnv();
  const int result = jov_bench::RunSideBySide(argc, argv, &PrintRatios, 3);
  TearDownEnv();
  return result;
}
