#ifndef TESTS_CORE_COMMON_HTTP_HTTP_TEST_UTIL_H_
#define TESTS_CORE_COMMON_HTTP_HTTP_TEST_UTIL_H_

#include <stdint.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/run_loop.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "base/time/time.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/http/http_client.h"
#include "core/common/http/http_client_curl.h"
#include "core/common/http/http_client_interface.h"
#include "core/common/http/http_headers.h"
#include "gtest/gtest.h"
#include "tests/base/test/test_task_environment.h"
#include "tests/core/common/util/scoped_temp_dir.h"
#include "tests/support/test_certificates.h"

namespace im {
namespace common {
namespace testing {

// What one exchange delivered, in the order it was delivered.
struct Exchange {
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  bool completed = false;
  bool progress_after_completion = false;
  bool off_thread = false;
  int code = 0;
  HttpHeaders headers;
  bool has_body = false;
  std::string body;

  HttpProgressCallback Progress() {
    return imbase::BindRepeating(&Exchange::OnProgress,
                                 imbase::Unretained(this));
  }
  HttpResponseCallback Completion() {
    return imbase::BindOnce(&Exchange::OnCompletion, imbase::Unretained(this));
  }

  void OnProgress(uint64_t done, uint64_t total) {
    off_thread |= std::this_thread::get_id() != thread;
    progress_after_completion |= completed;
    progress.emplace_back(done, total);
    if (on_progress)
      on_progress(done, total);
  }
  void OnCompletion(int answer_code,
                    const HttpHeaders& answer_headers,
                    std::unique_ptr<basic::YRCopyOnWriteBuffer> answer_body) {
    off_thread |= std::this_thread::get_id() != thread;
    completed = true;
    code = answer_code;
    headers = answer_headers;
    has_body = answer_body != nullptr;
    if (answer_body)
      body.assign(answer_body->cdata<char>(), answer_body->size());
    if (loop)
      loop->Quit();
  }

  // Runs the calling thread's tasks until the completion, or fails the test
  // after |limit|.
  void Wait(imbase::TimeDelta limit = imbase::TimeDelta::FromSeconds(60)) {
    if (completed)
      return;
    imbase::RunLoop run_loop;
    loop = &run_loop;
    bool expired = false;
    imbase::SequencedTaskRunnerHandle::Get()->PostDelayedTask(
        FROM_HERE,
        imbase::BindOnce(
            [](bool* flag, imbase::RunLoop* l) {
              *flag = true;
              l->Quit();
            },
            &expired, &run_loop),
        limit);
    run_loop.Run();
    loop = nullptr;
    ASSERT_FALSE(expired) << "no answer in time";
  }

  std::thread::id thread = std::this_thread::get_id();
  imbase::RunLoop* loop = nullptr;
  std::function<void(uint64_t, uint64_t)> on_progress;
};

// Bytes 0..255 repeated, then shuffled by a fixed rule, so that a body
// shifted or truncated anywhere differs.
inline std::string PatternBytes(size_t length) {
  std::string bytes(length, '\0');
  uint32_t state = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    state = (state ^ static_cast<uint32_t>(i)) * 16777619u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline bool WriteFile(const std::string& path, const std::string& content) {
  return jov_test::WriteTextFile(path, content);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline bool FileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Runs a GET of |url| on |client| to its answer.
inline void GetAndWait(HttpClient* client,
                       const std::string& url,
                       Exchange* exchange) {
  client->Get(url, exchange->Progress(), exchange->Completion());
  exchange->Wait();
}

// A test on the calling thread's run loop with a client, a directory of its
// own and a certificate authority made for it, which the client trusts
// through its extra CA file.
class HttpTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    authority_ = jov_test::TestCertificateAuthority::Create();
    ASSERT_TRUE(authority_);
    ca_file_ = temp_.path() + "/ca.pem";
    ASSERT_TRUE(authority_->WriteCertificate(ca_file_));
    HttpClientCurl::SetExtraCaFile(ca_file_);
  }

  std::string Local(const std::string& name) const {
    return temp_.path() + "/" + name;
  }

  imbase::test::TestTaskEnvironment env_{
      imbase::test::TestTaskEnvironment::TimeSource::kSystemTime};
  ScopedTempDir temp_;
  std::unique_ptr<jov_test::TestCertificateAuthority> authority_;
  std::string ca_file_;
  HttpClient client_;
};

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_HTTP_HTTP_TEST_UTIL_H_
