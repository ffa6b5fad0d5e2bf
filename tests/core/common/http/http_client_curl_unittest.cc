// The HTTP client over its libcurl transport, end to end against loopback
// HTTP and HTTPS servers started by each test.

#include "core/common/http/http_client_curl.h"

#include <dirent.h>
#include <stdlib.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/common/http/http_client.h"
#include "core/common/http/http_transport_error.h"
#include "gtest/gtest.h"
#include "tests/core/common/http/http_test_util.h"
#include "tests/core/common/util/scoped_temp_dir.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_certificates.h"

namespace im {
namespace common {
namespace {

using jov_test::HttpTestRequest;
using jov_test::HttpTestResponse;
using jov_test::HttpTestServer;
using testing::Exchange;
using testing::FileExists;
using testing::GetAndWait;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;

basic::YRCopyOnWriteBuffer Buffer(const std::string& bytes) {
  return basic::YRCopyOnWriteBuffer(bytes.data(), bytes.size());
}

// A directory that cannot be opened gives an empty list, like an empty one. The names come in the
// order of readdir, which is unspecified, so compare several entries by count or sort them first.
std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// Progress reports must grow, end with the whole, and come before the
// completion on the calling thread.
void ExpectOrderlyProgress(const Exchange& exchange, uint64_t size) {
  // Must be fatal, because back() below is undefined on an empty vector. It leaves this helper
  // alone; the calling test goes on.
  ASSERT_FALSE(exchange.progress.empty());
  EXPECT_FALSE(exchange.progress_after_completion);
  EXPECT_FALSE(exchange.off_thread);
  // Equal neighbours are allowed: a report may repeat a count but not go back.
  for (size_t i = 1; i < exchange.progress.size(); ++i)
    EXPECT_LE(exchange.progress[i - 1].first, exchange.progress[i].first);
  // Each report is a pair of bytes done and bytes in total. The last must have both equal to the
  // size, so this helper does not suit answers of unannounced length, whose total is reported as
  // 0.
  EXPECT_EQ(exchange.progress.back().first, size);
  EXPECT_EQ(exchange.progress.back().second, size);
}

// Gives each test a running server, an empty directory and a client of its own. Members are
// destroyed in reverse order, so the client goes first, while the server, the directory and the
// task environment it works with still exist.
class HttpClientCurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(temp_.valid());
    // The setting is static and outlives a test, so it is put back before each one; otherwise a
    // certificate file set by an earlier test would still be in force.
    HttpClientCurl::SetExtraCaFile(std::string());
  }

  std::string SavePath(const std::string& name = "saved.bin") const {
    return temp_.path() + "/" + name;
  }

  // Real time is needed, since the exchanges run over real sockets and several tests wait for real
  // delays and time-outs.
  imbase::test::TestTaskEnvironment env_{
      imbase::test::TestTaskEnvironment::TimeSource::kSystemTime};
  HttpTestServer server_;
  ScopedTempDir temp_;
  HttpClient client_;
};

// The handler echoes method, target and body in one string, so a single comparison shows that all
// three reached the server. The request the server recorded is then checked on its own, which also
// covers HEAD, whose answer has no body to compare.
TEST_F(HttpClientCurlTest, EachMethodReachesTheServerWithItsBody) {
  server_.SetHandler([](const HttpTestRequest& request) {
    return HttpTestResponse::Text(
        200, request.method + " " + request.target + " " + request.body);
  });
  struct Case {
    const char* method;
    std::string body;
    // Null marks an answer that must come without a body, as for HEAD.
    const char* expected_answer;
  };
  const Case cases[] = {
      {"GET", "", "GET /echo "},
      {"POST", "a=1&b=2", "POST /echo a=1&b=2"},
      {"PUT", "replaced", "PUT /echo replaced"},
      {"PUT", "", "PUT /echo "},
      {"POST", "", "POST /echo "},
      {"HEAD", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body);
    // The server is shared by all cases, so its count goes on growing; the check below is for
    // exactly one more request.
    const size_t before = server_.RequestCount();
    Exchange exchange;
    const std::string url = server_.Url("/echo");
    const std::string method = c.method;
    if (method == "GET")
      client_.Get(url, exchange.Progress(), exchange.Completion());
    else if (method == "POST")
      client_.Post(url, Buffer(c.body), exchange.Progress(),
                   exchange.Completion());
    else if (method == "PUT")
      client_.Put(url, Buffer(c.body), exchange.Progress(),
                  exchange.Completion());
    else
      client_.Head(url, exchange.Completion());
    exchange.Wait();
    EXPECT_EQ(exchange.code, 200);
    if (c.expected_answer) {
      EXPECT_EQ(exchange.body, c.expected_answer);
    } else {
      // An answer to HEAD still states the length the body would have had, though none follows.
      EXPECT_FALSE(exchange.has_body);
      EXPECT_NE(exchange.headers.GetStringHeader("Content-Length"), "");
    }
    // Fatal, because back() on the next line needs at least one recorded request.
    ASSERT_EQ(server_.RequestCount(), before + 1);
    const HttpTestRequest request = server_.Requests().back();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.body, c.body);
    // An empty PUT or POST must state its length too: in those cases the header has to read "0"
    // and may not be left out.
    if (method == "PUT" || method == "POST")
      EXPECT_EQ(request.Header("Content-Length"),
                std::to_string(c.body.size()));
    // Bodies go out at once, without waiting for "100 Continue".
    EXPECT_FALSE(request.HasHeader("Expect"));
  }
  // Keep-alive: one connection carried every request.
  EXPECT_EQ(server_.ConnectionCount(), 1);
}

// The server returns the body reversed, so the answer differs from what was sent and both
// directions are checked separately.
TEST_F(HttpClientCurlTest, BinaryBodiesTravelIntactBothWays) {
  // 3145745 bytes, which is no multiple of the 100000-byte pieces: the answer ends with a shorter
  // piece after 31 full ones.
  const std::string sent = PatternBytes(3 * 1024 * 1024 + 17);
  server_.SetHandler([](const HttpTestRequest& request) {
    HttpTestResponse response;
    response.body = std::string(request.body.rbegin(), request.body.rend());
    response.piece_bytes = 100000;
    return response;
  });
  Exchange exchange;
  // The answer is as long as the request and far above the default limit of 64 KiB, which would
  // otherwise end the exchange.
  client_.SetMaxBodySize(sent.size());
  client_.Post(server_.Url("/reverse"), Buffer(sent), exchange.Progress(),
               exchange.Completion());
  exchange.Wait();
  EXPECT_EQ(exchange.code, 200);
  EXPECT_EQ(server_.Requests().back().body, sent);
  // Sizes are compared first, so that a truncated answer is reported as two numbers rather than as
  // megabytes of text.
  ASSERT_EQ(exchange.body.size(), sent.size());
  EXPECT_EQ(exchange.body, std::string(sent.rbegin(), sent.rend()));
  ExpectOrderlyProgress(exchange, sent.size());
}

// The headers are set once and two requests follow: the first must carry them, the second must go
// out with none of them.
TEST_F(HttpClientCurlTest, RequestHeadersGoOutForOneRequestOnly) {
  HttpHeaders headers;
  headers.SetHeader("X-Trace", "abc");
  // Changes the Host header alone; the connection still goes to the address in the URL, or the
  // test server would not see the request.
  headers.SetHost("storage.example");
  headers.SetConnection(true);
  client_.SetHttpHeaders(headers);
  Exchange first;
  GetAndWait(&client_, server_.Url("/a"), &first);
  Exchange second;
  GetAndWait(&client_, server_.Url("/b"), &second);

  const std::vector<HttpTestRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("X-Trace"), "abc");
  EXPECT_EQ(requests[0].Header("Host"), "storage.example");
  EXPECT_EQ(requests[0].Header("Connection"), "keep-alive");
  EXPECT_FALSE(requests[1].HasHeader("X-Trace"));
  // With the override used up, the host is again taken from the URL, including the port because it
  // is not the default one.
  EXPECT_EQ(requests[1].Header("Host"),
            "127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(HttpClientCurlTest, AStatedContentLengthNeverContradictsTheBody) {
  // A caller that could not measure its file says 0; the length sent is
  // the body's own.
  const std::string content = PatternBytes(70000);
  const std::string source = SavePath("source.bin");
  ASSERT_TRUE(WriteFile(source, content));
  server_.Serve("/put", HttpTestResponse::Text(201, "stored"));
  HttpHeaders headers;
  // Contradicts the 70000 bytes of the file on purpose.
  headers.SetContentLength(0);
  client_.SetHttpHeaders(headers);
  Exchange exchange;
  client_.PutFile(server_.Url("/put"), source, exchange.Progress(),
                  exchange.Completion());
  exchange.Wait();
  EXPECT_EQ(exchange.code, 201);
  const HttpTestRequest request = server_.Requests().back();
  // Had the 0 been sent, an HTTP server would take the body to end at once and read the 70000
  // bytes as the start of another request.
  EXPECT_EQ(request.Header("Content-Length"), "70000");
  EXPECT_EQ(request.body, content);
}

// Covers three rules at once: headers of a redirect are dropped when the next answer comes, a
// repeated header keeps its first value, and blanks around a value are removed while those inside
// it stay.
TEST_F(HttpClientCurlTest, ResponseHeadersKeepTheFirstValueOfTheLastAnswer) {
  server_.Serve(
      "/hop",
      HttpTestResponse::Redirect(302, "/final").AddHeader("X-Hop", "1"));
  server_.Serve("/final", HttpTestResponse::Text(200, "here")
                              .AddHeader("X-Dup", "one")
                              .AddHeader("X-Dup", "two")
                              .AddHeader("X-Spaced", "  padded value  "));
  Exchange exchange;
  GetAndWait(&client_, server_.Url("/hop"), &exchange);
  EXPECT_EQ(exchange.code, 200);
  EXPECT_EQ(exchange.body, "here");
  EXPECT_EQ(exchange.headers.GetStringHeader("X-Dup"), "one");
  EXPECT_EQ(exchange.headers.GetStringHeader("X-Spaced"), "padded value");
  EXPECT_EQ(exchange.headers.GetStringHeader("Content-Type"), "text/plain");
  // Only the redirect carried this header, so a value here would mean that the two answers had
  // been merged.
  EXPECT_EQ(exchange.headers.GetStringHeader("X-Hop"), "");
}

// A status such as 404 is an answer, not a transport failure: the code is the status itself, and
// headers and body arrive as with a 200.
TEST_F(HttpClientCurlTest, ErrorStatusesArriveWithHeadersAndBody) {
  server_.Serve("/missing", HttpTestResponse::Text(404, "no such object")
                                .AddHeader("X-ErrNo", "-404"));
  server_.Serve("/empty", HttpTestResponse::Text(204, ""));
  Exchange missing;
  GetAndWait(&client_, server_.Url("/missing"), &missing);
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.body, "no such object");
  EXPECT_EQ(missing.headers.GetStringHeader("X-ErrNo"), "-404");

  Exchange empty;
  GetAndWait(&client_, server_.Url("/empty"), &empty);
  EXPECT_EQ(empty.code, 204);
  // A 204 has no content, so the completion gets no body at all rather than an empty one, and
  // there is nothing to report progress on.
  EXPECT_FALSE(empty.has_body);
  EXPECT_TRUE(empty.progress.empty());
}

// Neither framing states a length in advance: one ends with the last chunk, the other when the
// server closes the connection. Both must give the same bytes.
TEST_F(HttpClientCurlTest, ChunkedAndCloseDelimitedBodiesAreRead) {
  const std::string content = PatternBytes(300000);
  HttpTestResponse chunked;
  chunked.body = content;
  chunked.chunked = true;
  // 300000 bytes in pieces of 7000 make 42 full pieces and a last one of 6000.
  chunked.piece_bytes = 7000;
  server_.Serve("/chunked", chunked);
  HttpTestResponse closing;
  closing.body = content;
  closing.close_delimited = true;
  server_.Serve("/closing", closing);
  for (const char* path : {"/chunked", "/closing"}) {
    Exchange exchange;
    // Set again for each path, as a limit holds for one request only and 300000 bytes are over the
    // default.
    client_.SetMaxBodySize(content.size());
    GetAndWait(&client_, server_.Url(path), &exchange);
    EXPECT_EQ(exchange.code, 200) << path;
    EXPECT_EQ(exchange.body, content) << path;
    // The length was not announced.
    ASSERT_FALSE(exchange.progress.empty());
    // A total of 0 stands for an unknown length, so the last report is the pair 300000 and 0.
    EXPECT_EQ(exchange.progress.back(),
              std::make_pair(uint64_t{content.size()}, uint64_t{0}));
  }
}

// gzip of |data| (a zlib stream with the gzip wrapper).
std::string Gzip(const std::string& data) {
  z_stream stream = {};
  // For zlib, 31 is the largest window, 15 bits, plus 16 to ask for the gzip header and trailer; 8
  // is its default memory level.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // The bound is the most the compressed data can take, so the single deflate call below can
  // finish the stream without running out of space.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // The cast is there for the type of next_in, which is not const by default; deflate only reads
  // the input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer from the bound down to the bytes written; leftover zeros would otherwise
  // follow the gzip trailer.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// An answer kept in memory may be at most as large as its request allows
// (64 KiB unless the request says otherwise), however it comes: announced,
// chunked, delimited by the close, or compressed, counted as it inflates.
TEST_F(HttpClientCurlTest, AnswersOverTheBodyLimitEndTheExchange) {
  // 64 KiB is 65536 bytes, so the two bodies below are 65536 and 65537 bytes long, one on either
  // side of the rule.
  const size_t kLimit = HttpClientInterface::kDefaultMaxBodySize;
  const std::string at_limit = PatternBytes(kLimit);
  const std::string over = PatternBytes(kLimit + 1);
  auto framed = [](const std::string& body, bool chunked, bool closing) {
    HttpTestResponse response;
    response.body = body;
    response.chunked = chunked;
    response.close_delimited = closing;
    // 65536 bytes make exactly 16 pieces; the one byte too many comes as a seventeenth, so in the
    // unannounced forms the limit is passed at the very end.
    response.piece_bytes = 4096;
    return response;
  };
  HttpTestResponse bomb;
  // 16 MiB of zeros shrink to some 16 KiB, well below the limit. Counting the bytes received would
  // let this through; it is caught by counting them as they inflate.
  bomb.body = Gzip(std::string(16 * 1024 * 1024, '\0'));
  bomb.AddHeader("Content-Encoding", "gzip");
  HttpTestResponse small_gzip;
  small_gzip.body = Gzip(std::string(kLimit, 'a'));
  small_gzip.AddHeader("Content-Encoding", "gzip");
  // The body is five bytes long, but 1000 headers with values of 80 bytes come to 80000 bytes and
  // more, so the headers alone exceed 65536.
  HttpTestResponse many_headers = HttpTestResponse::Text(200, "small");
  for (int i = 0; i < 1000; ++i)
    many_headers.AddHeader("X-Filler-" + std::to_string(i),
                           std::string(80, 'h'));
  struct Case {
    const char* name;
    HttpTestResponse response;
    size_t limit;  // 0: the default
    bool accepted;
  };
  const Case cases[] = {
      {"announced, at the limit", framed(at_limit, false, false), 0, true},
      {"announced, over", framed(over, false, false), 0, false},
      {"chunked, over", framed(over, true, false), 0, false},
      {"close-delimited, over", framed(over, false, true), 0, false},
      {"gzip inflating to the limit", small_gzip, 0, true},
      {"gzip inflating to 16 MiB", bomb, 0, false},
      {"headers of 80 KiB", many_headers, 0, false},
      {"over the default, under a larger limit", framed(over, false, false),
       kLimit + 1, true},
      {"under the default, over a smaller limit", framed(at_limit, true, false),
       100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve("/answer", c.response);
    // Left uncalled for a 0, so that the limit in force is the client's own default and not one
    // set by the test.
    if (c.limit)
      client_.SetMaxBodySize(c.limit);
    Exchange exchange;
    GetAndWait(&client_, server_.Url("/answer"), &exchange);
    if (c.accepted) {
      EXPECT_EQ(exchange.code, 200) << exchange.body;
      EXPECT_GT(exchange.body.size(), 0u);
    } else {
      EXPECT_EQ(exchange.code, kHttpErrorDataLengthExceedsMaximum)
          << exchange.body;
      // On failure the body is a short error text. A length of 200 or more would mean that part of
      // the refused answer had been handed over.
      EXPECT_LT(exchange.body.size(), 200u);
    }
    // The client must be free again after either outcome, since the next case reuses it and a busy
    // client refuses requests.
    EXPECT_FALSE(client_.IsRunning());
  }
  // A limit holds for one request only: the next has the default again.
  server_.Serve("/answer", framed(over, false, false));
  // Applies to the first of the two requests below; the second asks for the same 65537 bytes
  // without a limit of its own and must fail.
  client_.SetMaxBodySize(over.size());
  Exchange first;
  GetAndWait(&client_, server_.Url("/answer"), &first);
  EXPECT_EQ(first.code, 200);
  Exchange second;
  GetAndWait(&client_, server_.Url("/answer"), &second);
  EXPECT_EQ(second.code, kHttpErrorDataLengthExceedsMaximum);
}

// Cancelling does not drop the completion: it still runs, with the cancellation code and a text in
// place of the body, and without headers or progress.
TEST_F(HttpClientCurlTest, CancelBeforeTheAnswerEndsWithTheCancellationCode) {
  HttpTestResponse late = HttpTestResponse::Text(200, "too late");
  // A minute's delay keeps the answer from arriving before the cancellation, so the outcome does
  // not depend on timing.
  late.head_delay_ms = 60000;
  server_.Serve("/late", late);
  Exchange exchange;
  client_.Get(server_.Url("/late"), exchange.Progress(), exchange.Completion());
  client_.Cancel();
  exchange.Wait();
  EXPECT_EQ(exchange.code, kHttpErrorCancelled);
  EXPECT_EQ(exchange.body, "cancelled");
  EXPECT_TRUE(exchange.headers.GetData().empty());
  EXPECT_TRUE(exchange.progress.empty());
  EXPECT_FALSE(client_.IsRunning());
}

// Cancels from inside a progress report, that is, while the client is in the middle of calling
// back. The completion must still come, no progress may follow it, and the same client must then
// serve another request.
TEST_F(HttpClientCurlTest, CancelDuringTheBodyStopsProgressAndFreesTheClient) {
  HttpTestResponse stalled;
  stalled.body = PatternBytes(1024 * 1024);
  // The server announces 1 MiB but stops after 64 KiB, so the transfer cannot complete before it
  // is cancelled.
  stalled.stall_after = 64 * 1024;
  server_.Serve("/stalled", stalled);
  server_.Serve("/next", HttpTestResponse::Text(200, "next"));

  Exchange exchange;
  exchange.on_progress = [this](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, 1024u * 1024u);
    client_.Cancel();
  };
  // The announced 1 MiB is over the default limit; without this the exchange would end with the
  // length error before any cancellation.
  client_.SetMaxBodySize(stalled.body.size());
  GetAndWait(&client_, server_.Url("/stalled"), &exchange);
  EXPECT_EQ(exchange.code, kHttpErrorCancelled);
  EXPECT_FALSE(exchange.progress.empty());
  EXPECT_FALSE(exchange.progress_after_completion);
  // The aborted connection is closed, not kept for reuse.
  EXPECT_TRUE(server_.WaitForClosedConnections(1));

  Exchange next;
  GetAndWait(&client_, server_.Url("/next"), &next);
  EXPECT_EQ(next.code, 200);
  EXPECT_EQ(next.body, "next");
}

// The server sends 1000 of 100000 bytes and then goes silent with the connection open, so only the
// idle time-out can end the exchange.
TEST_F(HttpClientCurlTest, AStalledBodyTimesOutAfterTheIdleTime) {
  HttpTestResponse stalled;
  stalled.body = PatternBytes(100000);
  stalled.stall_after = 1000;
  server_.Serve("/stalled", stalled);
  client_.SetTimeout(1000);
  // Keeps the announced 100000 bytes within the limit, or the length error would come before the
  // time-out.
  client_.SetMaxBodySize(stalled.body.size());
  Exchange exchange;
  GetAndWait(&client_, server_.Url("/stalled"), &exchange);
  EXPECT_EQ(exchange.code, kHttpErrorTimedOut);
  EXPECT_EQ(exchange.body, "the request timed out");
  ASSERT_FALSE(exchange.progress.empty());
  // What arrived before the stall was still reported, and the count stays at those 1000 bytes.
  EXPECT_EQ(exchange.progress.back().first, 1000u);
}

TEST_F(HttpClientCurlTest, ASlowBodyLastingLongerThanTheTimeOutCompletes) {
  // Bytes keep coming, so the transfer is never idle for a whole second,
  // though it takes more than two.
  HttpTestResponse slow;
  slow.body = PatternBytes(10000);
  slow.piece_bytes = 1000;
  // 10000 bytes in pieces of 1000 are ten pieces, so nine pauses of 250 ms separate them: 2.25 s
  // in all, each pause a quarter of the time-out.
  slow.piece_delay_ms = 250;
  server_.Serve("/slow", slow);
  client_.SetTimeout(1000);
  Exchange exchange;
  GetAndWait(&client_, server_.Url("/slow"), &exchange);
  EXPECT_EQ(exchange.code, 200);
  EXPECT_EQ(exchange.body, slow.body);
  ExpectOrderlyProgress(exchange, slow.body.size());
}

// Needs no fixture, as the rule is a static function that can be asked directly, without waiting
// for real time-outs.
TEST(HttpClientCurlTimeoutTest, OnlyTimeOutsUnderThirtySecondsApply) {
  struct Case {
    int32_t timeout_ms;
    bool upload;
    int seconds;
  };
  // A download's time-out counts from 1000 up to 29999 ms and is cut to whole seconds: 1500 gives
  // 1 and 29999 gives 29. The rest gives 60: 30000 is just outside, 999 would be cut to 0, zero
  // and negative values set nothing, and an upload ignores its 5000.
  const Case cases[] = {
      {15000, false, 15}, {5000, false, 5},   {1500, false, 1},
      {29999, false, 29}, {30000, false, 60}, {0, false, 60},
      {-5, false, 60},    {999, false, 60},   {5000, true, 60},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpClientCurl::IdleTimeoutSeconds(c.timeout_ms, c.upload),
              c.seconds)
        << c.timeout_ms << (c.upload ? " upload" : "");
  }
}

// The server must see a plain PUT with the length of the file, 5242883 bytes, and its exact
// content.
TEST_F(HttpClientCurlTest, UploadsAFileWithItsLengthAndProgress) {
  const std::string content = PatternBytes(5 * 1024 * 1024 + 3);
  const std::string source = SavePath("upload.bin");
  ASSERT_TRUE(WriteFile(source, content));
  server_.Serve("/object", HttpTestResponse::Text(200, "stored"));
  Exchange exchange;
  client_.PutFile(server_.Url("/object"), source, exchange.Progress(),
                  exchange.Completion());
  exchange.Wait();
  EXPECT_EQ(exchange.code, 200);
  EXPECT_EQ(exchange.body, "stored");
  const HttpTestRequest request = server_.Requests().back();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(request.body, content);
  // Upload progress counts bytes sent.
  ExpectOrderlyProgress(exchange, content.size());
}

// A source file is checked before any connection is made, so both failures below leave the
// server's count at 0.
TEST_F(HttpClientCurlTest, UploadOfAMissingFileFailsWithoutAConnection) {
  Exchange missing;
  client_.PutFile(server_.Url("/object"), SavePath("absent.bin"),
                  missing.Progress(), missing.Completion());
  missing.Wait();
  EXPECT_EQ(missing.code, kHttpErrorFileDoesNotExist);
  // The message names the file, so that a log shows which path was missing.
  EXPECT_NE(missing.body.find("absent.bin"), std::string::npos);

  Exchange directory;
  // A directory does exist, so it gets the code for a file that cannot be opened, not the one for
  // a missing file.
  client_.PutFile(server_.Url("/object"), temp_.path(), directory.Progress(),
                  directory.Completion());
  directory.Wait();
  EXPECT_EQ(directory.code, kHttpErrorCannotOpenFile);
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

// No body limit is set although the file has 2097157 bytes: the default of 64 KiB is for answers
// kept in memory, and this one goes to disk.
TEST_F(HttpClientCurlTest, DownloadsToThePathAndLeavesNothingElse) {
  const std::string content = PatternBytes(2 * 1024 * 1024 + 5);
  HttpTestResponse file;
  file.body = content;
  file.piece_bytes = 256 * 1024;
  server_.Serve("/file", file);
  Exchange exchange;
  client_.GetFile(server_.Url("/file"), SavePath(), exchange.Progress(),
                  exchange.Completion());
  exchange.Wait();
  EXPECT_EQ(exchange.code, 200);
  // The content is in the file, so the completion is given no body.
  EXPECT_FALSE(exchange.has_body);
  EXPECT_EQ(ReadFile(SavePath()), content);
  // The saved file must be the sole entry; a leftover partial file would show up here as a second
  // name.
  EXPECT_EQ(DirectoryEntries(temp_.path()),
            std::vector<std::string>{"saved.bin"});
  ExpectOrderlyProgress(exchange, content.size());
}

// After each kind of failure the directory must be empty, and the same client must then be able to
// download to the same path.
TEST_F(HttpClientCurlTest, AFailedDownloadLeavesNothingSoARetrySucceeds) {
  HttpTestResponse broken;
  broken.body = PatternBytes(500000);
  // The connection breaks after 200000 of 500000 bytes, so a partial file would have had content
  // to leave behind.
  broken.break_after = 200000;
  HttpTestResponse stalled;
  stalled.body = PatternBytes(500000);
  stalled.stall_after = 1000;
  struct Case {
    const char* name;
    HttpTestResponse response;
    int code;
  };
  const Case cases[] = {
      {"not found", HttpTestResponse::Text(404, "no such object"), 404},
      {"server error", HttpTestResponse::Text(500, "oops"), 500},
      {"broken", broken, kHttpErrorConnectionLost},
      {"stalled", stalled, kHttpErrorTimedOut},
  };
  client_.SetTimeout(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve("/file", c.response);
    Exchange failed;
    client_.GetFile(server_.Url("/file"), SavePath(), failed.Progress(),
                    failed.Completion());
    failed.Wait();
    EXPECT_EQ(failed.code, c.code);
    EXPECT_TRUE(DirectoryEntries(temp_.path()).empty());

    server_.Serve("/file", HttpTestResponse::Text(200, "whole file"));
    Exchange retry;
    client_.GetFile(server_.Url("/file"), SavePath(), retry.Progress(),
                    retry.Completion());
    retry.Wait();
    EXPECT_EQ(retry.code, 200);
    EXPECT_EQ(ReadFile(SavePath()), "whole file");
    // Clears the path for the next case, which expects an empty directory after its failure and
    // would find its retry refused, since a download does not replace an existing file.
    ASSERT_EQ(unlink(SavePath().c_str()), 0);
  }
}

// Checks the rule twice: with a file that is there from the start, and with one that appears while
// the body is arriving. The second case shows that one look at the path before the transfer would
// not be enough.
TEST_F(HttpClientCurlTest, ADownloadNeverReplacesAFile) {
  server_.Serve("/file", HttpTestResponse::Text(200, "new content"));
  ASSERT_TRUE(WriteFile(SavePath(), "old content"));
  Exchange exchange;
  client_.GetFile(server_.Url("/file"), SavePath(), exchange.Progress(),
                  exchange.Completion());
  exchange.Wait();
  EXPECT_EQ(exchange.code, kHttpErrorCannotMoveFile);
  EXPECT_NE(exchange.body.find("already exists"), std::string::npos);
  EXPECT_EQ(ReadFile(SavePath()), "old content");
  // The refused download has left no file of its own beside the old one.
  EXPECT_EQ(DirectoryEntries(temp_.path()),
            std::vector<std::string>{"saved.bin"});

  // A file that appears while the body arrives wins too.
  // The body's last pieces come a second after its first.
  HttpTestResponse slow = HttpTestResponse::Text(200, "late content");
  // The 12 bytes of "late content" go out in six pieces of 2, with five pauses of 200 ms between
  // them.
  slow.piece_bytes = 2;
  slow.piece_delay_ms = 200;
  server_.Serve("/slow", slow);
  const std::string racing = SavePath("racing.bin");
  Exchange raced;
  // Creates the competing file at the first report, while later pieces are still to come; further
  // reports find it there and leave it alone.
  raced.on_progress = [&racing](uint64_t, uint64_t) {
    if (!FileExists(racing))
      WriteFile(racing, "first");
  };
  client_.GetFile(server_.Url("/slow"), racing, raced.Progress(),
                  raced.Completion());
  raced.Wait();
  EXPECT_EQ(raced.code, kHttpErrorCannotMoveFile);
  EXPECT_EQ(ReadFile(racing), "first");
  // These are saved.bin from the first part and racing.bin; a third entry would be a leftover of
  // the failed download.
  EXPECT_EQ(DirectoryEntries(temp_.path()).size(), 2u);
}

// The directory is not created for the caller, and the failure comes before a connection is made,
// so no request is wasted on an answer that could not be stored.
TEST_F(HttpClientCurlTest, ADownloadIntoAMissingDirectoryFails) {
  Exchange exchange;
  client_.GetFile(server_.Url("/file"), temp_.path() + "/no/such/dir/f",
                  exchange.Progress(), exchange.Completion());
  exchange.Wait();
  EXPECT_EQ(exchange.code, kHttpErrorCannotCreateFile);
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

// Covers relative and absolute targets, a chain of two hops, and what becomes of method and body:
// a 303 turns the POST into a GET, while a 307 keeps the PUT.
TEST_F(HttpClientCurlTest, RedirectsAreFollowed) {
  server_.Serve("/one", HttpTestResponse::Redirect(301, "/two"));
  server_.Serve("/two", HttpTestResponse::Redirect(302, server_.Url("/three")));
  server_.Serve("/three", HttpTestResponse::Text(200, "arrived"));
  server_.Serve("/form", HttpTestResponse::Redirect(303, "/three"));
  server_.Serve("/again", HttpTestResponse::Redirect(307, "/store"));
  server_.Serve("/store", HttpTestResponse::Text(201, "stored"));

  Exchange get;
  GetAndWait(&client_, server_.Url("/one"), &get);
  EXPECT_EQ(get.code, 200);
  EXPECT_EQ(get.body, "arrived");

  Exchange post;
  client_.Post(server_.Url("/form"), Buffer("x=1"), post.Progress(),
               post.Completion());
  post.Wait();
  EXPECT_EQ(post.code, 200);
  // The recorded request is the one for /three, the target of the 303.
  EXPECT_EQ(server_.Requests().back().method, "GET");

  // A 307 repeats the upload, body and all.
  const std::string content = PatternBytes(100000);
  ASSERT_TRUE(WriteFile(SavePath("source.bin"), content));
  Exchange put;
  client_.PutFile(server_.Url("/again"), SavePath("source.bin"), put.Progress(),
                  put.Completion());
  put.Wait();
  EXPECT_EQ(put.code, 201);
  const std::vector<HttpTestRequest> requests = server_.Requests();
  // Guards the index two from the end used next.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].path, "/again");
  EXPECT_EQ(requests.back().path, "/store");
  EXPECT_EQ(requests.back().method, "PUT");
  // The file has to be sent a second time from its start; the first sending has already read it
  // through.
  EXPECT_EQ(requests.back().body, content);
}

// The target redirects to itself, so the limit on redirects is the one thing that ends the
// exchange.
TEST_F(HttpClientCurlTest, ARedirectLoopEnds) {
  server_.Serve("/loop", HttpTestResponse::Redirect(302, "/loop"));
  Exchange exchange;
  GetAndWait(&client_, server_.Url("/loop"), &exchange);
  EXPECT_EQ(exchange.code, kHttpErrorTooManyRedirects);
  // The first request is not itself a redirect, hence one more request than redirects followed.
  EXPECT_EQ(server_.RequestCount(),
            static_cast<size_t>(HttpClientCurl::kMaxRedirects + 1));
}

// HTTP and HTTPS are the schemes a redirect may lead to; for others the exchange ends with the
// refusal code and a text naming the target.
TEST_F(HttpClientCurlTest, ARedirectToAnotherSchemeIsRefusedBeforeConnecting) {
  // Another loopback server stands where the refused URLs point, to show
  // that nothing reaches it.
  HttpTestServer elsewhere;
  ASSERT_TRUE(elsewhere.Start());
  const std::string port = std::to_string(elsewhere.port());
  const std::string targets[] = {
      "file:///etc/passwd",
      "ftp://127.0.0.1:" + port + "/x",
      "gopher://127.0.0.1:" + port + "/x",
      "dict://127.0.0.1:" + port + "/x",
      "telnet://127.0.0.1:" + port + "/",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    server_.Serve("/away", HttpTestResponse::Redirect(302, target));
    // One more request is expected per case: the one that was answered with the redirect.
    const size_t before = server_.RequestCount();
    Exchange exchange;
    GetAndWait(&client_, server_.Url("/away"), &exchange);
    EXPECT_EQ(exchange.code, kHttpErrorRefused);
    EXPECT_EQ(exchange.body, "http request url invalid!url:" + target);
    EXPECT_EQ(server_.RequestCount(), before + 1);
  }
  // Downloads too, leaving no file.
  server_.Serve("/away", HttpTestResponse::Redirect(302, "file:///etc/passwd"));
  Exchange download;
  client_.GetFile(server_.Url("/away"), SavePath(), download.Progress(),
                  download.Completion());
  download.Wait();
  EXPECT_EQ(download.code, kHttpErrorRefused);
  EXPECT_TRUE(DirectoryEntries(temp_.path()).empty());
  // Checked once at the end, as the count covers all the targets above that carry this server's
  // port.
  EXPECT_EQ(elsewhere.ConnectionCount(), 0);
}

// Here the caller gives the scheme directly, so there is nothing to wait for: the refusal must
// come before any connection.
TEST_F(HttpClientCurlTest, OtherSchemesAreRefusedAtOnce) {
  const std::string port = std::to_string(server_.port());
  const std::string urls[] = {
      "ftp://127.0.0.1:" + port + "/",
      "gopher://127.0.0.1:" + port + "/",
      "file:///etc/passwd",
      "scp://127.0.0.1:" + port + "/x",
  };
  for (const std::string& url : urls) {
    Exchange exchange;
    client_.Get(url, exchange.Progress(), exchange.Completion());
    // There is deliberately no Wait before this: the completion has to run inside the call to Get.
    EXPECT_TRUE(exchange.completed) << url;
    EXPECT_EQ(exchange.code, kHttpErrorRefused) << url;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

// The URL is taken as already escaped apart from its spaces, which become %20 in path and query
// alike. The %41 and %20 in it must stay as they are; escaping the percent sign again would turn
// %41 into %2541 and name another resource.
TEST_F(HttpClientCurlTest, OnlySpacesOfTheUrlAreEscaped) {
  server_.Serve("/a b", HttpTestResponse::Text(200, "never"));
  Exchange exchange;
  GetAndWait(&client_, server_.Url("/a b/c%41?q=x y&r=%20"), &exchange);
  ASSERT_EQ(server_.RequestCount(), 1u);
  // Looks at the target as the server received it; the status of the answer does not matter to
  // this test and is not checked.
  EXPECT_EQ(server_.Requests()[0].target, "/a%20b/c%41?q=x%20y&r=%20");
}

// A real server stands in as the proxy, so a client that followed the environment would connect
// there and be counted.
TEST_F(HttpClientCurlTest, ProxiesAreNeverTakenFromTheEnvironment) {
  HttpTestServer proxy;
  ASSERT_TRUE(proxy.Start());
  const std::string proxy_url = proxy.Url("");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy",
                           "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, proxy_url.c_str(), 1);
  }
  // An inherited exception list that names the loopback address would bypass the proxy by itself,
  // and the test would pass without proving anything.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  server_.Serve("/direct", HttpTestResponse::Text(200, "direct"));
  Exchange exchange;
  GetAndWait(&client_, server_.Url("/direct"), &exchange);
  EXPECT_EQ(exchange.code, 200);
  EXPECT_EQ(exchange.body, "direct");
  EXPECT_EQ(proxy.ConnectionCount(), 0);
}

// A proxy that asks for credentials gets them (Basic), and its refusal, to a
// request it carries or to a tunnel, is a proxy authentication failure, not
// a lost connection or an answer of the server's: a 407, or for a tunnel
// also the 401 some proxies answer wrong credentials with.
TEST_F(HttpClientCurlTest, AProxyGetsItsCredentialsAndItsRefusalIsReported) {
  HttpTestServer proxy;
  ASSERT_TRUE(proxy.Start());
  // The status the proxy refuses credentials it was given with.
  std::atomic<int> wrong_credentials_status{407};
  // "user:pass" in Base64.
  proxy.SetHandler([&wrong_credentials_status](const HttpTestRequest& request) {
    // Three outcomes: the right credentials get a 200, none at all get a 407, and wrong ones get
    // the status chosen by the current case.
    const std::string given = request.Header("Proxy-Authorization");
    if (given != "Basic dXNlcjpwYXNz") {
      return HttpTestResponse::Text(
                 given.empty() ? 407 : wrong_credentials_status.load(),
                 "credentials, please")
          .AddHeader("Proxy-Authenticate", "Basic realm=\"test\"");
    }
    return HttpTestResponse::Text(200, "via the proxy");
  });
  // Names the plain server under an HTTPS URL. That does no harm, because the proxy refuses each
  // tunnel in these cases before anything is passed on.
  const std::string tunneled =
      "https://127.0.0.1:" + std::to_string(server_.port()) + "/x";
  // The two texts tell the user's situations apart: nothing was given, or what was given was
  // turned down. The code is the same for both.
  constexpr char kNoCredentials[] =
      "the proxy asks for a user name and a password";
  constexpr char kRefused[] = "the proxy refused the user name and password";
  struct Case {
    const char* name;
    std::string url;
    const char* user;
    const char* password;
    int refusal_status;
    int code;
    const char* body;
  };
  const Case cases[] = {
      {"http, right credentials", server_.Url("/x"), "user", "pass", 407, 200,
       "via the proxy"},
      {"http, no credentials", server_.Url("/x"), "", "", 407,
       kHttpErrorUserAuthenticationRequired, kNoCredentials},
      {"http, wrong password", server_.Url("/x"), "user", "wrong", 407,
       kHttpErrorUserAuthenticationRequired, kRefused},
      {"https tunnel, no credentials", tunneled, "", "", 407,
       kHttpErrorUserAuthenticationRequired, kNoCredentials},
      {"https tunnel, wrong password, 407", tunneled, "user", "wrong", 407,
       kHttpErrorUserAuthenticationRequired, kRefused},
      {"https tunnel, wrong password, 401", tunneled, "user", "wrong", 401,
       kHttpErrorUserAuthenticationRequired, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wrong_credentials_status = c.refusal_status;
    // A fresh transport for each case, so that neither credentials nor an open connection of an
    // earlier case can affect the next.
    auto transport = std::make_unique<HttpClientCurl>();
    transport->SetProxy("127.0.0.1", proxy.port(), c.user, c.password);
    HttpClient client(std::move(transport));
    Exchange exchange;
    GetAndWait(&client, c.url, &exchange);
    EXPECT_EQ(exchange.code, c.code) << exchange.body;
    EXPECT_EQ(exchange.body, c.body);
  }
  // The requests went to the proxy, never to the server itself.
  EXPECT_EQ(server_.ConnectionCount(), 0);
  const std::vector<HttpTestRequest> requests = proxy.Requests();
  // At least six, one per case; the count is not fixed because a case may take more than one
  // request to the proxy.
  ASSERT_GE(requests.size(), 6u);
  // A plain HTTP request to a proxy names the whole URL in its request line, not just the path, so
  // that the proxy knows where to send it.
  EXPECT_EQ(requests[0].target, server_.Url("/x"));
  // The last cases are tunnels, which are opened with CONNECT.
  EXPECT_EQ(requests.back().method, "CONNECT");
}

// A client carries one exchange at a time. The second request is refused at once through its own
// completion, and the first goes on undisturbed.
TEST_F(HttpClientCurlTest, ABusyClientRefusesASecondRequest) {
  HttpTestResponse late = HttpTestResponse::Text(200, "first");
  late.head_delay_ms = 60000;
  server_.Serve("/first", late);
  Exchange first;
  Exchange second;
  client_.Get(server_.Url("/first"), first.Progress(), first.Completion());
  client_.Get(server_.Url("/second"), second.Progress(), second.Completion());
  // Not waited for: the refusal must have been delivered before Get returned.
  ASSERT_TRUE(second.completed);
  EXPECT_EQ(second.code, 6010);
  EXPECT_EQ(second.body, "current http client is running");
  EXPECT_TRUE(client_.IsRunning());
  // The first request must have reached the server before it is cancelled; otherwise the
  // cancellation could win, and the count of 1 below would sometimes be 0.
  ASSERT_TRUE(server_.WaitForRequests(1));
  client_.Cancel();
  first.Wait();
  EXPECT_EQ(first.code, kHttpErrorCancelled);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(HttpClientCurlTest, TransportFailuresHaveTheirCodes) {
  HttpTestServer gone;
  ASSERT_TRUE(gone.Start());
  // Starting and stopping a server yields a port on which nothing listens any more. The URL is
  // taken while the server runs, since the port is chosen by then.
  const std::string refused_url = gone.Url("/");
  gone.Stop();
  HttpTestResponse dropped;
  // The server accepts the request and closes without answering, which must count as a lost
  // connection and not as a failure to connect.
  dropped.drop = true;
  server_.Serve("/drop", dropped);
  struct Case {
    std::string url;
    int code;
  };
  const Case cases[] = {
      {refused_url, kHttpErrorCannotConnectToHost},
      {server_.Url("/drop"), kHttpErrorConnectionLost},
  };
  for (const Case& c : cases) {
    Exchange exchange;
    GetAndWait(&client_, c.url, &exchange);
    EXPECT_EQ(exchange.code, c.code) << c.url << " " << exchange.body;
    // Failures come with a text for the caller, whatever their code.
    EXPECT_FALSE(exchange.body.empty());
  }
}

// Runs the client against HTTPS servers. The client, the test authority and the path helper come
// from the base fixture, while each test starts servers with the certificate it wants to present.
class HttpsClientCurlTest : public testing::HttpTlsTest {
 protected:
  std::unique_ptr<HttpTestServer> StartServer(
      const jov_test::TestCertificate& identity) {
    auto server = std::make_unique<HttpTestServer>(identity);
    // EXPECT rather than ASSERT, as this function returns a value; a server that failed to start
    // is still returned and the requests to it then fail as well.
    EXPECT_TRUE(server->Start());
    server->Serve("/secret", HttpTestResponse::Text(200, "over tls"));
    return server;
  }
};

TEST_F(HttpsClientCurlTest, AServerTheExtraAuthorityVouchesForIsReached) {
  auto server = StartServer(authority_->IssueServerCertificate());
  // The same server is addressed by IP address and by the name localhost, so its certificate has
  // to match both forms.
  for (const std::string& url :
       {server->Url("/secret"), server->LocalhostUrl("/secret")}) {
    Exchange exchange;
    GetAndWait(&client_, url, &exchange);
    EXPECT_EQ(exchange.code, 200) << url << " " << exchange.body;
    EXPECT_EQ(exchange.body, "over tls");
  }
  // Uploads and downloads use the same verified connection.
  const std::string content = PatternBytes(300000);
  // The lambda is called on the spot and builds the response in place, since its body is set
  // through a field.
  server->Serve("/file", [&] {
    HttpTestResponse file;
    file.body = content;
    return file;
  }());
  Exchange download;
  client_.GetFile(server->Url("/file"), Local("file"), download.Progress(),
                  download.Completion());
  download.Wait();
  EXPECT_EQ(download.code, 200);
  EXPECT_EQ(ReadFile(Local("file")), content);
  // Counted over the requests and the download together: each handshake must have succeeded, not
  // merely been repeated until one did.
  EXPECT_EQ(server->FailedHandshakeCount(), 0);
}

// Each case breaks one condition and keeps the others: an authority that is not trusted, a
// certificate for other hosts, and a proper certificate whose authority has not been added.
TEST_F(HttpsClientCurlTest, CertificatesThatDoNotVerifyFailTheRequest) {
  auto stranger = jov_test::TestCertificateAuthority::Create("Stranger CA");
  ASSERT_TRUE(stranger);
  struct Case {
    const char* name;
    jov_test::TestCertificate identity;
    bool trust_extra_ca;
  };
  const Case cases[] = {
      {"issued by an unknown authority", stranger->IssueServerCertificate(),
       true},
      {"issued for another host",
       authority_->IssueServerCertificate({"other.example"}, {"10.1.2.3"}),
       true},
      {"without the extra authority", authority_->IssueServerCertificate(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting is static and stays in force, so every case sets it before its request instead
    // of relying on the previous one.
    HttpClientCurl::SetExtraCaFile(c.trust_extra_ca ? ca_file_ : "");
    auto server = StartServer(c.identity);
    Exchange exchange;
    GetAndWait(&client_, server->Url("/secret"), &exchange);
    EXPECT_EQ(exchange.code, kHttpErrorServerCertificateUntrusted)
        << exchange.body;
    EXPECT_NE(exchange.body, "over tls");
    // The handshake fails before any HTTP is sent, so the server must not have seen the request,
    // let alone its contents.
    EXPECT_EQ(server->RequestCount(), 0u);
  }
}

// Plain HTTP is among the schemes a redirect may lead to even when the first request went over
// HTTPS, in contrast to the refused schemes tested above.
TEST_F(HttpsClientCurlTest, AnHttpsRedirectToPlainHttpIsFollowed) {
  HttpTestServer plain;
  ASSERT_TRUE(plain.Start());
  plain.Serve("/landing", HttpTestResponse::Text(200, "plain"));
  auto server = StartServer(authority_->IssueServerCertificate());
  server->Serve("/go", HttpTestResponse::Redirect(302, plain.Url("/landing")));
  Exchange exchange;
  GetAndWait(&client_, server->Url("/go"), &exchange);
  EXPECT_EQ(exchange.code, 200);
  EXPECT_EQ(exchange.body, "plain");
}

}  // namespace
}  // namespace common
}  // namespace im
