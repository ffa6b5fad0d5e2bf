/*
 * Drives HttpClient through a scripted transport, so that a test decides when and how a request
 * ends. A request accepted by the client reaches the transport, which records what it was handed
 * and keeps the completion; the test then answers by hand and checks what came back. An accepted
 * request stays pending until that answer, and a second one issued meanwhile is refused. The tests
 * also cover refused URLs, settings that last for one request, cancelling, answers that come after
 * the client is gone, and what a failure writes to the log.
 */
#include "core/common/http/http_client.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/http/http_transport_error.h"
#include "core/common/log/logger.h"
#include "gtest/gtest.h"
#include "tests/core/common/http/http_test_util.h"

namespace im {
namespace common {
namespace {

using testing::Exchange;

// A transport that records what it was asked and answers when the test
// says.
class FakeTransport : public HttpClientInterface {
 public:
  // Snapshot of one transport call. The method, headers and time-out are copied when the call
  // arrives, so they can still be checked after the client has cleared the transport for the next
  // request.
  struct Call {
    std::string operation;
    std::string url;
    std::string method;
    HttpHeaders headers;
    // Holds the body for Request, and the local file path for UploadFile and DownloadFile.
    std::string body_or_path;
    bool has_progress = false;
    int32_t timeout_ms = 0;
  };

  void Request(const std::string& url,
               const basic::YRCopyOnWriteBuffer& body,
               HttpProgressCallback progress,
               HttpResponseCallback completion) override {
    // The body is copied with its explicit size, so zero bytes in it would survive.
    Record("Request", url, std::string(body.cdata<char>(), body.size()),
           std::move(progress), std::move(completion));
  }
  void UploadFile(const std::string& url,
                  const std::string& file_path,
                  HttpProgressCallback progress,
                  HttpResponseCallback completion) override {
    Record("UploadFile", url, file_path, std::move(progress),
           std::move(completion));
  }
  void DownloadFile(const std::string& url,
                    const std::string& save_path,
                    HttpProgressCallback progress,
                    HttpResponseCallback completion) override {
    Record("DownloadFile", url, save_path, std::move(progress),
           std::move(completion));
  }
  void Cancel() override { ++cancels; }
  // Counts the call and still runs the base version, because the tests rely on the headers and
  // method really being reset.
  void Clear() override {
    ++clears;
    HttpClientInterface::Clear();
  }

  // Answers the last request as the transport would.
  void Answer(int code, const std::string& body = std::string()) {
    // A fatal assertion leaves just this function, so the calling test goes on after it fails.
    ASSERT_FALSE(completion.is_null());
    HttpHeaders headers;
    headers.SetHeader("X-Answer", "yes");
    // Running the completion may issue the next request from inside this call, in which case
    // Record stores a new callback in the same member. An empty body is passed as null rather than
    // as an empty buffer, which is how a test gets an answer without a body.
    std::move(completion)
        .Run(code, headers,
             body.empty() ? nullptr
                          : std::make_unique<basic::YRCopyOnWriteBuffer>(
                                body.data(), body.size()));
  }

  const std::string& method() const { return method_; }
  const HttpHeaders& headers() const { return headers_; }

  std::vector<Call> calls;
  HttpResponseCallback completion;
  int cancels = 0;
  int clears = 0;

 private:
  void Record(const char* operation,
              const std::string& url,
              const std::string& body_or_path,
              HttpProgressCallback progress,
              HttpResponseCallback answer) {
    // The values must follow the order of Call's fields, as this is aggregate initialisation. The
    // progress callback is reduced to whether one was given, and is never run.
    calls.push_back({operation, url, method_, headers_, body_or_path,
                     !progress.is_null(), timeout_ms_});
    // Holds one callback at a time, so a new request replaces the previous one. That suffices
    // because the client lets one request run at once.
    completion = std::move(answer);
  }
};

// Keeps every line the library logs.
class LogRecorder : public Logger::Observer {
 public:
  // Registers itself with the process-wide logger at debug level, so a recorder must exist before
  // the lines it should catch are logged.
  LogRecorder() {
    Logger::GetInstance()->SetConsolePrint(false);
    Logger::GetInstance()->SetLevel(LogLevel::kDebug);
    Logger::GetInstance()->SetObserver(this);
  }
  // The logger is a singleton that outlives this object, so it must drop the pointer before the
  // object goes away.
  ~LogRecorder() override { Logger::GetInstance()->SetObserver(nullptr); }
  void OnLog(const LogLevel& level, const std::string& line) override {
    lines.push_back(line);
  }
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    auto transport = std::make_unique<FakeTransport>();
    // The raw pointer is taken before ownership moves to the client. It is valid for as long as
    // client_ lives, so a test that resets client_ must not touch transport_ afterwards.
    transport_ = transport.get();
    client_ = std::make_unique<HttpClient>(std::move(transport));
  }

  // Declared first, so it is destroyed last and outlives the client.
  imbase::test::TestTaskEnvironment env_;
  FakeTransport* transport_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpClientTest, EachOperationSetsItsMethodAndTransportCall) {
  const std::string url = "http://example.com/x";
  const basic::YRCopyOnWriteBuffer body("payload", 7);
  struct Case {
    std::function<void(HttpClient*, Exchange*)> issue;
    const char* operation;
    const char* method;
    const char* body_or_path;
    bool has_progress;
  };
  // Put is given a null progress callback and Head takes none, so both expect has_progress to be
  // false. GetFile and PutFile share their methods with Get and Put but must reach a different
  // transport operation.
  const Case cases[] = {
      {[&](HttpClient* c, Exchange* e) {
         c->Get(url, e->Progress(), e->Completion());
       },
       "Request", "GET", "", true},
      {[&](HttpClient* c, Exchange* e) {
         c->Post(url, body, e->Progress(), e->Completion());
       },
       "Request", "POST", "payload", true},
      {[&](HttpClient* c, Exchange* e) {
         c->Put(url, body, HttpProgressCallback(), e->Completion());
       },
       "Request", "PUT", "payload", false},
      {[&](HttpClient* c, Exchange* e) { c->Head(url, e->Completion()); },
       "Request", "HEAD", "", false},
      {[&](HttpClient* c, Exchange* e) {
         c->GetFile(url, "/tmp/save", e->Progress(), e->Completion());
       },
       "DownloadFile", "GET", "/tmp/save", true},
      {[&](HttpClient* c, Exchange* e) {
         c->PutFile(url, "/tmp/source", e->Progress(), e->Completion());
       },
       "UploadFile", "PUT", "/tmp/source", true},
  };
  // One client serves the whole table. This works because the answer at the end of a round makes
  // it idle again; without it the next row would be refused as busy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Exchange exchange;
    c.issue(client_.get(), &exchange);
    EXPECT_TRUE(client_->IsRunning());
    ASSERT_FALSE(transport_->calls.empty());
    // The reference points into the vector and holds until another request is recorded, which does
    // not happen before the end of the round.
    const FakeTransport::Call& call = transport_->calls.back();
    EXPECT_EQ(call.operation, c.operation);
    EXPECT_EQ(call.method, c.method);
    EXPECT_EQ(call.url, url);
    EXPECT_EQ(call.body_or_path, c.body_or_path);
    EXPECT_EQ(call.has_progress, c.has_progress);
    transport_->Answer(200, "done");
    EXPECT_TRUE(exchange.completed);
    EXPECT_EQ(exchange.code, 200);
    EXPECT_EQ(exchange.body, "done");
    EXPECT_EQ(exchange.headers.GetStringHeader("X-Answer"), "yes");
    EXPECT_FALSE(client_->IsRunning());
  }
}

TEST_F(HttpClientTest, BusyClientRefusesAtOnceAndTheFirstStillAnswers) {
  Exchange first;
  Exchange second;
  client_->Get("http://example.com/1", first.Progress(), first.Completion());
  client_->Get("http://example.com/2", second.Progress(), second.Completion());
  // Before the call returned.
  ASSERT_TRUE(second.completed);
  // The refusal comes through the second request's own completion, inside Get. The transport still
  // has one call, and the first request remains pending.
  EXPECT_EQ(second.code, kHttpErrorRefused);
  EXPECT_EQ(second.body, "current http client is running");
  EXPECT_TRUE(second.headers.GetData().empty());
  EXPECT_EQ(transport_->calls.size(), 1u);
  EXPECT_TRUE(client_->IsRunning());
  EXPECT_FALSE(first.completed);

  // No body is given, so the completion receives null and has_body stays false.
  transport_->Answer(204);
  EXPECT_TRUE(first.completed);
  EXPECT_EQ(first.code, 204);
  EXPECT_FALSE(first.has_body);
}

TEST_F(HttpClientTest, RefusesInvalidUrlsAndOtherSchemesBeforeTheTransport) {
  // Covers a missing scheme, http without the two slashes, and schemes other than http and https.
  const char* const refused[] = {
      "example.com/no-scheme", "http:example.com", "http:",
      "file:///etc/passwd",    "ftp://127.0.0.1/", "gopher://127.0.0.1:70/",
      "dict://127.0.0.1/",     "ldap://x/",        "javascript:/alert(1)",
  };
  for (const char* url : refused) {
    Exchange exchange;
    client_->Get(url, exchange.Progress(), exchange.Completion());
    ASSERT_TRUE(exchange.completed) << url;
    EXPECT_EQ(exchange.code, kHttpErrorRefused) << url;
    // The URL is appended exactly as passed: "http:" gives "http request url invalid!url:http:".
    // Matching the text also tells this refusal from the busy one, which has the same code.
    EXPECT_EQ(exchange.body,
              std::string("http request url invalid!url:") + url);
    EXPECT_FALSE(client_->IsRunning());
  }
  // The file operations go through the same check, so a local file cannot be read by way of a
  // download URL.
  Exchange download;
  client_->GetFile("file:///tmp/x", "/tmp/y", download.Progress(),
                   download.Completion());
  EXPECT_EQ(download.code, kHttpErrorRefused);
  Exchange upload;
  client_->PutFile("ftp://h/x", "/tmp/y", upload.Progress(),
                   upload.Completion());
  EXPECT_EQ(upload.code, kHttpErrorRefused);
  EXPECT_TRUE(transport_->calls.empty());

  // The scheme is compared lower-cased.
  Exchange upper;
  client_->Get("HTTPS://example.com", upper.Progress(), upper.Completion());
  EXPECT_FALSE(upper.completed);
  // The single call is the upper-case one; none of the refused URLs left a trace.
  EXPECT_EQ(transport_->calls.size(), 1u);
}

TEST_F(HttpClientTest, HeadersAndMethodHoldForOneRequestOnly) {
  HttpHeaders headers;
  headers.SetHeader("X-Once", "1");
  client_->SetHttpHeaders(headers);
  client_->SetTimeout(5000);
  Exchange first;
  client_->Get("http://example.com/", first.Progress(), first.Completion());
  transport_->Answer(200);
  EXPECT_EQ(transport_->clears, 1);
  // Reads the transport's live state, not the snapshot in calls, to show that the answer wiped it.
  EXPECT_TRUE(transport_->headers().GetData().empty());
  EXPECT_TRUE(transport_->method().empty());

  Exchange second;
  client_->Head("http://example.com/", second.Completion());
  ASSERT_EQ(transport_->calls.size(), 2u);
  EXPECT_EQ(transport_->calls[0].headers.GetStringHeader("X-Once"), "1");
  EXPECT_TRUE(transport_->calls[1].headers.GetData().empty());
  // The time-out stays.
  EXPECT_EQ(transport_->calls[0].timeout_ms, 5000);
  EXPECT_EQ(transport_->calls[1].timeout_ms, 5000);
}

// The client must be idle before it runs the completion. Otherwise the nested Get would be refused
// as busy, which would complete second at once and leave second_accepted false.
TEST_F(HttpClientTest, CompletionMayIssueTheNextRequest) {
  Exchange second;
  bool second_accepted = false;
  client_->Get(
      "http://example.com/1", HttpProgressCallback(),
      imbase::BindOnce(
          [](HttpClient* client, Exchange* next, bool* accepted, int code,
             const HttpHeaders&, std::unique_ptr<basic::YRCopyOnWriteBuffer>) {
            EXPECT_FALSE(client->IsRunning());
            client->Get("http://example.com/2", next->Progress(),
                        next->Completion());
            *accepted = client->IsRunning();
          },
          client_.get(), &second, &second_accepted));
  transport_->Answer(200);
  EXPECT_TRUE(second_accepted);
  EXPECT_FALSE(second.completed);
  EXPECT_EQ(transport_->calls.size(), 2u);
}

TEST_F(HttpClientTest, CancelReachesTheTransportOnlyWhileRunning) {
  LogRecorder log;
  client_->Cancel();
  EXPECT_EQ(transport_->cancels, 0);
  EXPECT_TRUE(log.Contains("current http client is not running"));

  Exchange exchange;
  client_->Get("http://example.com/", exchange.Progress(),
               exchange.Completion());
  client_->Cancel();
  EXPECT_EQ(transport_->cancels, 1);
  // Cancel does not end the request by itself here: the client keeps running until the transport
  // answers with the cancelled code.
  transport_->Answer(kHttpErrorCancelled, "cancelled");
  EXPECT_EQ(exchange.code, kHttpErrorCancelled);
  EXPECT_FALSE(client_->IsRunning());
}

TEST_F(HttpClientTest, AnswerToADestroyedClientIsDropped) {
  Exchange exchange;
  client_->Get("http://example.com/", exchange.Progress(),
               exchange.Completion());
  // The callback is moved out first because the transport is destroyed together with the client.
  // It then plays an answer that arrives late, and the caller's completion must not run.
  HttpResponseCallback answer = std::move(transport_->completion);
  client_.reset();
  std::move(answer).Run(200, HttpHeaders(), nullptr);
  EXPECT_FALSE(exchange.completed);
}

TEST_F(HttpClientTest, FailureLogShowsTheBodysLengthAndFirstBytesOnly) {
  LogRecorder log;
  std::string body = "Not Found: the object is gone.";
  // The opening text is 30 bytes and the token 12, so the length is 30 + 2000 + 12 = 2042. The
  // token starts at offset 2030, far beyond the first bytes that are logged, while the caller
  // still gets the whole body.
  body += std::string(2000, 'x') + "SECRET-TOKEN";
  Exchange exchange;
  client_->Head("http://example.com/", exchange.Completion());
  transport_->Answer(404, body);
  EXPECT_EQ(exchange.code, 404);
  EXPECT_EQ(exchange.body, body);
  EXPECT_TRUE(log.Contains(
      "code:404 desc:length:2042|first bytes:Not Found: the object is gone."));
  EXPECT_FALSE(log.Contains("SECRET-TOKEN"));

  // Success is not logged as a failure; control bytes do not reach the log.
  Exchange binary;
  client_->Get("http://example.com/", binary.Progress(), binary.Completion());
  // The explicit length of 6 keeps the zero byte and the c after it. The carriage return, line
  // feed and zero byte each show as a dot, giving "a..b.c".
  transport_->Answer(500, std::string("a\r\nb\0c", 6));
  EXPECT_TRUE(log.Contains("code:500 desc:length:6|first bytes:a..b.c"));
  Exchange ok;
  client_->Get("http://example.com/", ok.Progress(), ok.Completion());
  // Counted after Get, so that lines logged while issuing the request do not matter.
  const size_t lines = log.lines.size();
  transport_->Answer(200, "fine");
  EXPECT_EQ(log.lines.size(), lines);
}

// A status the caller expects is an answer, not a failure: it reaches the
// completion unlogged. The expectation holds for the next request only, and
// a refused request does not pass it on.
TEST_F(HttpClientTest, AnExpectedStatusIsNotLoggedAsAFailure) {
  LogRecorder log;
  Exchange probe;
  client_->SetExpectedStatus(404);
  client_->Head("http://example.com/object", probe.Completion());
  transport_->Answer(404, "no such object");
  EXPECT_EQ(probe.code, 404);
  EXPECT_EQ(probe.body, "no such object");
  EXPECT_FALSE(log.Contains("code:404")) << log.lines.size();

  struct Case {
    const char* name;
    int expected;
    int answer;
  };
  // In the first row 0 means that SetExpectedStatus is not called, so the 404 is logged because
  // the probe above already used up its expectation. In the second, 404 is expected but 403
  // arrives.
  const Case cases[] = {
      {"the next request expects nothing", 0, 404},
      {"another status than the expected one", 404, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected)
      client_->SetExpectedStatus(c.expected);
    Exchange exchange;
    client_->Head("http://example.com/object", exchange.Completion());
    transport_->Answer(c.answer);
    EXPECT_TRUE(log.Contains("code:" + std::to_string(c.answer) + " desc:"));
  }

  client_->SetExpectedStatus(404);
  Exchange refused;
  client_->Head("ftp://example.com/object", refused.Completion());
  EXPECT_EQ(refused.code, 6010);
  // The first table row already logged a 404. Without clearing, the last check would pass on that
  // old line.
  log.lines.clear();
  Exchange after;
  client_->Head("http://example.com/object", after.Completion());
  transport_->Answer(404);
  EXPECT_TRUE(log.Contains("code:404 desc:"));
}

}  // namespace
}  // namespace common
}  // namespace im
