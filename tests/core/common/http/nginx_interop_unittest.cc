// The HTTP client against a real web server: nginx, started by each test on
// loopback ports with a certificate made for it. A test that cannot start
// nginx fails.

#include <memory>
#include <string>

#include "core/common/http/http_client.h"
#include "core/common/http/http_client_curl.h"
#include "core/common/http/http_transport_error.h"
#include "gtest/gtest.h"
#include "tests/core/common/http/http_test_util.h"
#include "tests/support/nginx_test_server.h"
#include "tests/support/test_certificates.h"

namespace im {
namespace common {
namespace {

using testing::Exchange;
using testing::FileExists;
using testing::GetAndWait;
using testing::PatternBytes;
using testing::ReadFile;
using testing::WriteFile;

class NginxInteropTest : public testing::HttpTlsTest {
 protected:
  void SetUp() override {
    testing::HttpTlsTest::SetUp();
    ASSERT_TRUE(nginx_.Start(authority_->IssueServerCertificate()))
        << nginx_.error();
  }

  jov_test::NginxTestServer nginx_;
};

TEST_F(NginxInteropTest, DownloadsOverHttpAndHttps) {
  const std::string content = PatternBytes(3 * 1024 * 1024 + 11);
  ASSERT_TRUE(WriteFile(nginx_.docroot() + "/media.bin", content));
  const std::string urls[] = {nginx_.HttpUrl("/media.bin"),
                              nginx_.HttpsUrl("/media.bin")};
  int n = 0;
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const std::string save = Local("copy" + std::to_string(n++));
    Exchange exchange;
    client_.GetFile(url, save, exchange.Progress(), exchange.Completion());
    exchange.Wait();
    EXPECT_EQ(exchange.code, 200) << exchange.body;
    EXPECT_EQ(ReadFile(save), content);
    ASSERT_FALSE(exchange.progress.empty());
    EXPECT_FALSE(exchange.progress_after_completion);
    EXPECT_EQ(
        exchange.progress.back(),
        std::make_pair(uint64_t{content.size()}, uint64_t{content.size()}));
  }
}

TEST_F(NginxInteropTest, AMissingFileLeavesNothingAtTheSavePath) {
  Exchange exchange;
  client_.GetFile(nginx_.HttpsUrl("/absent.bin"), Local("absent"),
                  exchange.Progress(), exchange.Completion());
  exchange.Wait();
  EXPECT_EQ(exchange.code, 404);
  EXPECT_FALSE(FileExists(Local("absent")));
}

TEST_F(NginxInteropTest, UploadsAFileAndABody) {
  const std::string content = PatternBytes(2 * 1024 * 1024 + 7);
  ASSERT_TRUE(WriteFile(Local("photo.jpg"), content));
  HttpHeaders headers;
  headers.SetContentLength(content.size());
  headers.SetConnection(true);
  client_.SetHttpHeaders(headers);
  Exchange upload;
  client_.PutFile(nginx_.HttpUrl("/upload/photo.jpg"), Local("photo.jpg"),
                  upload.Progress(), upload.Completion());
  upload.Wait();
  EXPECT_EQ(upload.code, 201) << upload.body;
  EXPECT_EQ(ReadFile(nginx_.docroot() + "/upload/photo.jpg"), content);
  ASSERT_FALSE(upload.progress.empty());
  EXPECT_EQ(upload.progress.back().first, content.size());

  Exchange put;
  client_.Put(nginx_.HttpsUrl("/upload/note.txt"),
              basic::YRCopyOnWriteBuffer("hello nginx", 11),
              HttpProgressCallback(), put.Completion());
  put.Wait();
  EXPECT_EQ(put.code, 201) << put.body;
  EXPECT_EQ(ReadFile(nginx_.docroot() + "/upload/note.txt"), "hello nginx");

  // The uploaded object reads back whole, and a HEAD sees its size.
  Exchange head;
  client_.Head(nginx_.HttpsUrl("/upload/photo.jpg"), head.Completion());
  head.Wait();
  EXPECT_EQ(head.code, 200);
  EXPECT_FALSE(head.has_body);
  EXPECT_EQ(head.headers.GetStringHeader("Content-Length"),
            std::to_string(content.size()));
  Exchange get;
  GetAndWait(&client_, nginx_.HttpUrl("/upload/note.txt"), &get);
  EXPECT_EQ(get.code, 200);
  EXPECT_EQ(get.body, "hello nginx");
}

TEST_F(NginxInteropTest, ACertificateForAnotherHostIsRefused) {
  jov_test::NginxTestServer other;
  ASSERT_TRUE(other.Start(
      authority_->IssueServerCertificate({"elsewhere.example"}, {})))
      << other.error();
  Exchange exchange;
  GetAndWait(&client_, other.HttpsUrl("/index.html"), &exchange);
  EXPECT_EQ(exchange.code, kHttpErrorServerCertificateUntrusted)
      << exchange.body;
}

}  // namespace
}  // namespace common
}  // namespace im
