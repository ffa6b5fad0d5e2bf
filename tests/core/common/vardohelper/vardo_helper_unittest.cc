/*
 * Runs uploads, downloads and log uploads through one helper against a local signature service and
 * object store, and checks their order, limits, cancelling and failures. An upload asks for a
 * signature for its object name, then sends a HEAD and a PUT to the store; a download sends a GET
 * and ends as a file at the save path. HoldNext parks a coming request at one of these steps, so
 * that a test can look at the helper while transfers are under way, and Release lets one go on.
 * Tests wait on loop_ until a TransferRecord holds the outcome.
 */
#include "core/common/vardohelper/vardo_helper.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/callback_helpers.h"
#include "core/common/http/http_transport_error.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/vardohelper/storage_test_fixture.h"

namespace im {
namespace common {
namespace {

using jov_stand_in::ObjectStorageServer;
using jov_test::HttpTestResponse;
using Step = ObjectStorageServer::Step;
using testing::TransferRecord;

class VardoHelperTest : public testing::StorageTestBase {
 protected:
  // Object names the signature service was asked for, in order.
  std::vector<std::string> AskedNames() const {
    std::vector<std::string> names;
    for (const auto& query : signatures_->queries())
      names.push_back(query.object_name);
    return names;
  }

  // Compares for equality and so may succeed at five just before a sixth request arrives; tests of
  // the limit therefore run the loop until idle and count again.
  bool WaitForHeld(int count) {
    return loop_->RunUntil([this, count] { return storage_->held() == count; });
  }

  bool WaitForQueries(size_t count) {
    return loop_->RunUntil(
        [this, count] { return signatures_->queries().size() >= count; });
  }

  // Writes file |i| and returns its object name.
  std::string WriteNumbered(int i, std::string* path) {
    // Seed and length both vary with |i|, for example Content(103, 2003) for 3. The object name is
    // the MD5 of the content plus the extension, so equal files would share one name and the order
    // checks could not tell them apart.
    const std::string content = Content(100 + i, 2000 + i);
    *path = WriteTempFile("file" + std::to_string(i) + ".dat", content);
    return testing::Md5Hex(content) + ".dat";
  }
};

TEST_F(VardoHelperTest, TaskIdsAreSharedAndLogUploadsCountApart) {
  // The ids start at 99 so that the expected 0 and 1 prove that both calls filled them in before
  // returning.
  uint64_t upload_id = 99;
  uint64_t download_id = 99;
  auto upload = Upload(temp_.path() + "/missing", FileType::kOther, &upload_id);
  auto download =
      Download("http://127.0.0.1:1/x", temp_.path() + "/x", &download_id);
  EXPECT_EQ(0u, upload_id);
  EXPECT_EQ(1u, download_id);
  auto first_log = UploadLog(temp_.path() + "/missing.zip");
  // The first log upload has to end before the second begins, since a newer one replaces one still
  // running. The missing file makes both fail, but each has taken its number, counted from
  // 100000001.
  ASSERT_TRUE(WaitFor(first_log));
  auto second_log = UploadLog(temp_.path() + "/missing.zip");
  ASSERT_TRUE(WaitFor(second_log));
  EXPECT_EQ(100000001u, first_log->task_id);
  EXPECT_EQ(100000002u, second_log->task_id);
  ASSERT_TRUE(WaitFor(upload));
  ASSERT_TRUE(WaitFor(download));
  EXPECT_EQ(0u, upload->task_id);
  EXPECT_EQ(1u, download->task_id);
}

TEST_F(VardoHelperTest, FiveUploadsRunAtOnceAndTheRestFollowInOrder) {
  // One hold for each upload keeps all seven from finishing by themselves; only five holds are in
  // use at first.
  for (int i = 0; i < 7; ++i)
    storage_->HoldNext(Step::kHead);
  std::vector<std::string> names(7);
  std::vector<std::shared_ptr<TransferRecord>> records;
  for (int i = 0; i < 7; ++i) {
    std::string path;
    names[i] = WriteNumbered(i, &path);
    records.push_back(Upload(path, FileType::kOther));
  }
  ASSERT_TRUE(WaitForHeld(5));
  // The sixth and seventh have not even asked for a signature.
  ASSERT_EQ(5u, signatures_->queries().size());
  loop_->RunUntilIdle();
  EXPECT_EQ(5u, signatures_->queries().size());
  // The queue counts running uploads too: five at work and two waiting.
  EXPECT_EQ(7u, helper_->queued_uploads_for_testing());

  // One finishes: the sixth starts, after its completion.
  storage_->Release();
  ASSERT_TRUE(WaitForQueries(6));
  int finished = 0;
  for (const auto& record : records)
    finished += record->completions;
  // One completion by the time of the sixth query shows that the slot is passed on after the
  // callback has run, not before.
  EXPECT_EQ(1, finished);
  EXPECT_EQ(names[5], AskedNames()[5]);
  ASSERT_TRUE(WaitForHeld(5));

  storage_->Release();
  ASSERT_TRUE(WaitForQueries(7));
  EXPECT_EQ(names[6], AskedNames()[6]);
  for (int i = 0; i < 5; ++i)
    storage_->Release();
  for (const auto& record : records) {
    ASSERT_TRUE(WaitFor(record));
    EXPECT_EQ(0, record->code);
    EXPECT_EQ(1, record->completions);
  }
  EXPECT_EQ(0u, helper_->queued_uploads_for_testing());
  std::vector<std::string> stored = storage_->ObjectNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, stored);
}

TEST_F(VardoHelperTest, CancellingARunningUploadLetsTheNextOneStart) {
  for (int i = 0; i < 6; ++i)
    storage_->HoldNext(Step::kHead);
  std::vector<std::string> names(6);
  std::vector<std::shared_ptr<TransferRecord>> records;
  std::vector<uint64_t> ids(6);
  for (int i = 0; i < 6; ++i) {
    std::string path;
    names[i] = WriteNumbered(i, &path);
    records.push_back(Upload(path, FileType::kOther, &ids[i]));
  }
  ASSERT_TRUE(WaitForHeld(5));
  ASSERT_EQ(5u, signatures_->queries().size());

  // Nothing else happens: the cancel alone frees the slot.
  helper_->Cancel(ids[2]);
  ASSERT_TRUE(WaitForQueries(6));
  EXPECT_EQ(names[5], AskedNames()[5]);
  EXPECT_EQ(5u, helper_->queued_uploads_for_testing());

  // Six releases match the six holds, including the one taken by the cancelled upload.
  for (int i = 0; i < 6; ++i)
    storage_->Release();
  for (int i : {0, 1, 3, 4, 5}) {
    ASSERT_TRUE(WaitFor(records[i]));
    EXPECT_EQ(0, records[i]->code);
  }
  // Lets a late answer to the cancelled upload come in before the checks that nothing came of it.
  loop_->RunUntilIdle();
  // The cancelled upload never answers and never stores its file.
  EXPECT_EQ(0, records[2]->completions);
  EXPECT_TRUE(records[2]->events.empty());
  EXPECT_FALSE(storage_->Object(names[2]));
  EXPECT_EQ(0u, helper_->queued_uploads_for_testing());
}

TEST_F(VardoHelperTest, CancellingAQueuedUploadSkipsIt) {
  // Only the first five are held; the upload that takes a freed slot later runs straight through.
  for (int i = 0; i < 5; ++i)
    storage_->HoldNext(Step::kHead);
  std::vector<std::string> names(7);
  std::vector<std::shared_ptr<TransferRecord>> records;
  std::vector<uint64_t> ids(7);
  for (int i = 0; i < 7; ++i) {
    std::string path;
    names[i] = WriteNumbered(i, &path);
    records.push_back(Upload(path, FileType::kOther, &ids[i]));
  }
  ASSERT_TRUE(WaitForHeld(5));
  helper_->Cancel(ids[5]);
  loop_->RunUntilIdle();
  // Still five running: the cancelled one was waiting.
  EXPECT_EQ(5u, signatures_->queries().size());
  storage_->Release();
  ASSERT_TRUE(WaitForQueries(6));
  // Index 5 is the sixth query. It belongs to the seventh file, so the cancelled sixth was passed
  // over without asking for a signature.
  EXPECT_EQ(names[6], AskedNames()[5]);
  for (int i = 0; i < 4; ++i)
    storage_->Release();
  for (int i : {0, 1, 2, 3, 4, 6})
    ASSERT_TRUE(WaitFor(records[i]));
  loop_->RunUntilIdle();
  EXPECT_EQ(0, records[5]->completions);
  EXPECT_FALSE(storage_->Object(names[5]));
}

TEST_F(VardoHelperTest, CancelOfADownloadOrAnUnknownIdChangesNothing) {
  test::LogCollector log;
  const std::string content = Content(7, 1000);
  storage_->PutObject("kept.bin", content);
  storage_->HoldNext(Step::kGet);
  uint64_t id = 0;
  auto record = Download(storage_->ObjectUrl("kept.bin"),
                         temp_.path() + "/kept.bin", &id);
  ASSERT_TRUE(WaitForHeld(1));
  // Cancel stops uploads only: for a download it logs the line checked below and the transfer goes
  // on.
  helper_->Cancel(id);
  helper_->Cancel(12345);
  // The spelling is matched literally, so the text must change here and in the helper together.
  EXPECT_TRUE(log.Has("cancle task|taskid:" + std::to_string(id)));
  storage_->Release();
  ASSERT_TRUE(WaitFor(record));
  EXPECT_EQ(0, record->code);
  EXPECT_EQ(content, testing::ReadWholeFile(temp_.path() + "/kept.bin"));
}

TEST_F(VardoHelperTest, ADownloadArrivesWhole) {
  // The size, 3145745 bytes, is 17 past a whole number of megabytes, so the loss of a short last
  // piece would show.
  const std::string content = Content(8, 3 * 1024 * 1024 + 17);
  storage_->PutObject("movie.mp4", content);
  const std::string path = temp_.path() + "/movie.mp4";
  auto record = Download(storage_->ObjectUrl("movie.mp4"), path);
  ASSERT_TRUE(WaitFor(record));
  EXPECT_EQ(0, record->code);
  EXPECT_TRUE(record->message.empty());
  EXPECT_EQ(path, record->path);
  EXPECT_EQ(content, testing::ReadWholeFile(path));
  ASSERT_FALSE(record->progress.empty());
  // No progress report may follow the completion, and the last one before it has to name the full
  // size.
  EXPECT_EQ("completion", record->events.back());
  EXPECT_EQ(1, record->completions);
  EXPECT_EQ(content.size(), record->progress.back().first);
}

TEST_F(VardoHelperTest, AFailedDownloadLeavesNothingAtTheSavePath) {
  storage_->PutObject("broken.bin", Content(9, 500000));
  HttpTestResponse cut = HttpTestResponse::Text(200, Content(9, 500000));
  cut.break_after = 1000;
  // A download that must fail and the code it reports: the HTTP status if the server sent an error
  // status, otherwise a transport error.
  struct Case {
    const char* name;
    std::string url;
    std::function<void()> script;
    int code;
  };
  const Case kCases[] = {
      {"404", storage_->ObjectUrl("absent.bin"), [] {}, 404},
      {"500 with a body", storage_->ObjectUrl("broken.bin"),
       [this] {
         storage_->FailNext(Step::kGet,
                            HttpTestResponse::Text(500, "an error page"));
       },
       500},
      {"cut off", storage_->ObjectUrl("broken.bin"),
       [this, cut] { storage_->FailNext(Step::kGet, cut); },
       kHttpErrorConnectionLost},
      {"no server", "http://127.0.0.1:1/x", [] {},
       kHttpErrorCannotConnectToHost},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.script();
    // The cases share one path. The check after each download makes sure that the next starts
    // without a file there, which would itself be an error.
    const std::string path = temp_.path() + "/target.bin";
    auto record = Download(c.url, path);
    ASSERT_TRUE(WaitFor(record));
    EXPECT_EQ(c.code, record->code);
    EXPECT_EQ(1, record->completions);
    EXPECT_FALSE(testing::PathExists(path));
  }
  // No temporary file stays beside it either.
  for (const std::string& name : testing::ListDirectory(temp_.path()))
    EXPECT_NE('.', name[0]) << name;
}

TEST_F(VardoHelperTest, AFileAlreadyAtTheSavePathIsKept) {
  storage_->PutObject("new.bin", "new content");
  const std::string path = WriteTempFile("existing.bin", "old content");
  auto record = Download(storage_->ObjectUrl("new.bin"), path);
  ASSERT_TRUE(WaitFor(record));
  // The error concerns the move, not the transfer: the data arrives elsewhere first, and the move
  // to the save path fails rather than overwrite.
  EXPECT_EQ(kHttpErrorCannotMoveFile, record->code);
  EXPECT_EQ("old content", testing::ReadWholeFile(path));
}

TEST_F(VardoHelperTest, OnlyHttpAndHttpsUrlsAreFetched) {
  const std::string secret = WriteTempFile("secret.txt", "private");
  const std::string kUrls[] = {
      "file://" + secret,
      "ftp://127.0.0.1/x",
      "gopher://127.0.0.1/x",
      "not a url",
  };
  for (const std::string& url : kUrls) {
    SCOPED_TRACE(url);
    const std::string path = temp_.path() + "/fetched";
    auto record = Download(url, path);
    // Refused, but never inside the call: the caller has its task id first.
    EXPECT_EQ(0, record->completions);
    ASSERT_TRUE(WaitFor(record));
    EXPECT_EQ(ERR_HTTP_REQUEST_REFUSED, record->code);
    EXPECT_FALSE(testing::PathExists(path));
  }
  // A redirect elsewhere is refused too.
  storage_->FailNext(Step::kGet,
                     HttpTestResponse::Redirect(302, "file://" + secret));
  storage_->PutObject("r.bin", "x");
  auto record =
      Download(storage_->ObjectUrl("r.bin"), temp_.path() + "/redirected");
  ASSERT_TRUE(WaitFor(record));
  EXPECT_EQ(ERR_HTTP_REQUEST_REFUSED, record->code);
  EXPECT_FALSE(testing::PathExists(temp_.path() + "/redirected"));
}

TEST_F(VardoHelperTest, FiveDownloadsRunAtOnce) {
  std::vector<std::shared_ptr<TransferRecord>> records;
  for (int i = 0; i < 6; ++i) {
    storage_->PutObject("d" + std::to_string(i), Content(i, 100));
    // Each GET is parked, the sixth included, so the count of five below shows the limit and not
    // the server's speed.
    storage_->HoldNext(Step::kGet);
  }
  for (int i = 0; i < 6; ++i) {
    records.push_back(Download(storage_->ObjectUrl("d" + std::to_string(i)),
                               temp_.path() + "/d" + std::to_string(i)));
  }
  ASSERT_TRUE(WaitForHeld(5));
  loop_->RunUntilIdle();
  EXPECT_EQ(5u, storage_->Count(Step::kGet));
  storage_->Release();
  ASSERT_TRUE(WaitForHeld(5));
  EXPECT_EQ(6u, storage_->Count(Step::kGet));
  EXPECT_EQ("/objects/d5", storage_->Records().back().request.path);
  for (int i = 0; i < 5; ++i)
    storage_->Release();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(WaitFor(records[i]));
    EXPECT_EQ(Content(i, 100),
              testing::ReadWholeFile(temp_.path() + "/d" + std::to_string(i)));
  }
  EXPECT_EQ(0u, helper_->queued_downloads_for_testing());
}

TEST_F(VardoHelperTest, ALogUploadGoesUpUnderItsFileNameWithItsLength) {
  const std::string zip = Content(11, 70000);
  const std::string path = WriteTempFile("pelix_1_2_3.zip", zip);
  auto record = UploadLog(path);
  ASSERT_TRUE(WaitFor(record));
  EXPECT_EQ(0, record->code);
  EXPECT_EQ(zip, storage_->Object("pelix_1_2_3.zip"));
  const auto queries = signatures_->queries();
  ASSERT_EQ(1u, queries.size());
  // A log upload keeps its file name, whereas the other uploads are named by the MD5 of their
  // content.
  EXPECT_EQ("pelix_1_2_3.zip", queries[0].object_name);
  EXPECT_EQ(4u, queries[0].file_type);
  std::string length;
  for (const auto& entry : storage_->Records()) {
    if (entry.step == Step::kPut)
      length = entry.request.Header("Content-Length");
  }
  EXPECT_EQ(std::to_string(zip.size()), length);
  ASSERT_EQ(1u, record->list.size());
  EXPECT_EQ(zip.size(), record->list[0].size);
  // Not queued.
  EXPECT_EQ(0u, helper_->queued_uploads_for_testing());
}

TEST_F(VardoHelperTest, ALaterLogUploadReplacesOneStillRunning) {
  storage_->HoldNext(Step::kHead);
  auto first = UploadLog(WriteTempFile("first.zip", Content(12, 1000)));
  ASSERT_TRUE(WaitForHeld(1));
  auto second = UploadLog(WriteTempFile("second.zip", Content(13, 1000)));
  // The first hears at once that it was replaced.
  EXPECT_EQ(1, first->completions);
  EXPECT_EQ(VardoHelper::kErrLogUploadReplaced, first->code);
  ASSERT_TRUE(WaitFor(second));
  EXPECT_EQ(0, second->code);
  // Frees the replaced upload's request: its late answer must neither complete the record a second
  // time nor store first.zip.
  storage_->Release();
  loop_->RunUntilIdle();
  EXPECT_EQ(1, first->completions);
  EXPECT_FALSE(storage_->Object("first.zip"));
  EXPECT_TRUE(storage_->Object("second.zip"));
}

TEST_F(VardoHelperTest, AMissingLogFileFailsWithoutAskingTheService) {
  auto record = UploadLog(temp_.path() + "/gone.zip");
  // The failure needs no network traffic but is still delivered from the loop, not inside the
  // call.
  EXPECT_EQ(0, record->completions);
  ASSERT_TRUE(WaitFor(record));
  EXPECT_EQ(ERR_FILE_INVALID, record->code);
  EXPECT_TRUE(signatures_->queries().empty());
}

TEST_F(VardoHelperTest, ACompletionMayStartTheNextTransfer) {
  const std::string first = WriteTempFile("a.bin", Content(14, 100));
  const std::string second = WriteTempFile("b.bin", Content(15, 100));
  auto chained = std::make_shared<TransferRecord>();
  // The lambda captures nothing, so the pointer is bound as its first argument. It stays valid
  // because the test waits for the chained upload while helper_ is alive.
  VardoHelper* helper = helper_.get();
  // Starts the second upload from inside the completion of the first, so the helper has to accept
  // new work while it is finishing old work.
  helper_->UploadFile(
      first, FileType::kOther, imbase::DoNothing(),
      imbase::BindOnce(
          [](VardoHelper* helper, std::string next,
             std::shared_ptr<TransferRecord> chained, uint64_t, int code,
             const std::string&, const std::vector<VardoFileInfo>*) {
            helper->UploadFile(
                next, FileType::kOther,
                imbase::BindRepeating(&StorageTestBase::OnProgress, chained),
                imbase::BindOnce(&StorageTestBase::OnUploaded, chained));
          },
          helper, second, chained));
  ASSERT_TRUE(WaitFor(chained));
  EXPECT_EQ(0, chained->code);
  // The callback ignores the first upload's code; two stored objects show that both went through,
  // as their contents and thus their names differ.
  EXPECT_EQ(2u, storage_->ObjectNames().size());
}

}  // namespace
}  // namespace common
}  // namespace im
