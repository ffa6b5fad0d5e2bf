#ifndef TESTS_SERVICE_OBJECT_STORAGE_SERVER_H_
#define TESTS_SERVICE_OBJECT_STORAGE_SERVER_H_

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_test_server.h"

namespace jov_stand_in {

// A loopback object-storage service for tests and benchmarks, over
// jov_test::HttpTestServer (plain HTTP on 127.0.0.1, a port of the
// system's choosing). Objects live in memory under their names, at
// "/objects/<name>":
//
//   HEAD  /objects/<name>?sign=S   200 when the object exists, else 404
//   PUT   /objects/<name>?sign=S   stores the body (kPut), or, with the
//         headers "x-vardo-copy-source: <copy source>" and
//         "x-vardo-metadata-directive: Replaced", copies that object onto
//         <name> (kCopy): 200, 404 without the source, 400 without the
//         directive
//   GET   /objects/<name>          the object (kGet), 404 when missing
//   GET   /objects/<name>?imageInfo   the image service (kImageInfo):
//         {"code":0,"format":F,"width":"W","height":"H"} from SetImageInfo,
//         or read from a PNG object's header; {"code":-1,"error":...} for
//         anything else; every answer carries "X-ReqId"
//   GET   /objects/<name>?<any other query>   the object (thumbnails are
//         not scaled)
//
// HEAD and both PUTs must carry the server's signature ("sign=" query,
// 403 otherwise), as the URLs of an upload signature do; GETs need none.
// Each step can be told to answer otherwise for its next requests
// (FailNext), or to hold its next request until released (HoldNext).
// Every request is recorded with its step. Thread-safe.
class ObjectStorageServer {
 public:
  enum class Step { kHead, kCopy, kPut, kGet, kImageInfo, kOther };

  static constexpr char kObjectPrefix[] = "/objects/";
  static constexpr char kCopySourceHeader[] = "x-vardo-copy-source";
  static constexpr char kDirectiveHeader[] = "x-vardo-metadata-directive";

  ObjectStorageServer();
  ~ObjectStorageServer();
  ObjectStorageServer(const ObjectStorageServer&) = delete;
  ObjectStorageServer& operator=(const ObjectStorageServer&) = delete;

  bool Start();
  // Releases held requests, closes every connection and joins the threads.
  void Stop();
  uint16_t port() const { return server_.port(); }

  // ---- URLs of an object ----
  // "http://127.0.0.1:<port>/objects/<name>": downloads and image service.
  std::string ObjectUrl(const std::string& name) const;
  // The same, signed: probe, upload and in-place copy.
  std::string SignedUrl(const std::string& name) const;
  // The copy source naming the object, as a renewal key.
  std::string CopySource(const std::string& name) const;
  // The signature's text (the value of "sign=").
  const std::string& signature() const { return signature_; }

  // ---- Objects ----
  void PutObject(const std::string& name, std::string bytes);
  void RemoveObject(const std::string& name);
  void Clear();
  std::optional<std::string> Object(const std::string& name) const;
  std::vector<std::string> ObjectNames() const;
  // The image service's answer for |name|.
  void SetImageInfo(const std::string& name,
                    const std::string& format,
                    const std::string& width,
                    const std::string& height);
  // The whole body of the image service's answer for |name|.
  void SetImageInfoBody(const std::string& name, std::string body);

  // ---- Faults ----
  // The next |count| requests of |step| get |response| and change nothing.
  void FailNext(Step step, jov_test::HttpTestResponse response, int count = 1);
  // Forgets failures not used up.
  void ClearFailures();
  // The next request of |step| waits, before it is served, until Release()
  // (or Stop()).
  void HoldNext(Step step);
  void Release();
  // Requests waiting in a hold now.
  int held() const;

  // ---- Observation ----
  struct Record {
    Step step = Step::kOther;
    // Without its body, which a stored object keeps.
    jov_test::HttpTestRequest request;
    size_t body_size = 0;
  };
  // Every request in order of arrival.
  std::vector<Record> Records() const;
  size_t Count(Step step) const;
  // Forgets the records (and the HTTP server's).
  void ClearRecords();
  // Runs on the serving thread whenever a request arrives or is held (a
  // test passes a wake-up of its loop).
  void SetOnRequest(std::function<void()> on_request);

  static const char* StepName(Step step);

 private:
  jov_test::HttpTestResponse Answer(const jov_test::HttpTestRequest& request);
  Step StepOf(const jov_test::HttpTestRequest& request) const;
  jov_test::HttpTestResponse ImageInfo(const std::string& name);
  static std::string NameOf(const jov_test::HttpTestRequest& request);
  void Notify();

  jov_test::HttpTestServer server_;
  const std::string signature_;

  mutable std::mutex lock_;
  std::condition_variable released_;
  // Shared, so a GET of a large object sends it without copying it.
  std::map<std::string, std::shared_ptr<const std::string>> objects_;
  std::map<std::string, std::string> image_info_;
  std::map<Step, std::vector<jov_test::HttpTestResponse>> failures_;
  std::map<Step, int> holds_;
  // Requests that came into a hold, and holds released.
  int held_ = 0;
  int releases_ = 0;
  bool stopping_ = false;
  std::vector<Record> records_;
  std::function<void()> on_request_;
  uint64_t next_request_id_ = 1;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_OBJECT_STORAGE_SERVER_H_
