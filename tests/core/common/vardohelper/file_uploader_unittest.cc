/*
 * Runs whole uploads against a loopback object storage and an upload signature service, then
 * checks what each side saw. Most tests follow one path: write a temporary file, script any
 * failure, call Upload, run the loop with WaitFor until a completion arrives, and only then read
 * the transfer record, the storage's records and the signature queries. Stored objects are named
 * after the digest of their content, so the expected name is worked out from the same bytes that
 * were written, and a new seed gives a new object. Two table tests call static functions of the
 * uploader and transfer nothing.
 */
#include "core/common/vardohelper/file_uploader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/common/http/http_transport_error.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/vardohelper/storage_test_fixture.h"

namespace im {
namespace common {
namespace {

using jov_stand_in::ObjectStorageServer;
using jov_test::HttpTestResponse;
using Step = ObjectStorageServer::Step;

// Adds views of the storage's request records to the fixture, so a test can check which steps an
// upload took and in what order.
class FileUploaderTest : public testing::StorageTestBase {
 protected:
  std::vector<Step> Steps() const {
    std::vector<Step> steps;
    for (const ObjectStorageServer::Record& record : storage_->Records())
      steps.push_back(record.step);
    return steps;
  }

  // Gives the first record of |step|, or null if there is none. The result points to one static
  // copy that the next successful call overwrites, so finish reading one record before asking for
  // another.
  const ObjectStorageServer::Record* FindRecord(Step step) const {
    static ObjectStorageServer::Record found;
    for (const ObjectStorageServer::Record& record : storage_->Records()) {
      if (record.step == step) {
        found = record;
        return &found;
      }
    }
    return nullptr;
  }

  // Every progress report came before the one completion, whose message
  // is empty on success and names the failed step otherwise.
  static void ExpectOrderly(const testing::TransferRecord& record) {
    // This also guards back() below: OnUploaded adds an event with each completion, so one
    // completion means the list is not empty. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(1, record.completions);
    EXPECT_EQ("completion", record.events.back());
    if (record.code == 0)
      EXPECT_TRUE(record.message.empty());
    else
      EXPECT_FALSE(record.message.empty());
  }
};

// A PNG header of |width| x |height|: signature and the header chunk.
std::string PngHeader(uint32_t width, uint32_t height) {
  // The length is given because the literal holds zero bytes; without it the string would end
  // after the first 8. The 16 bytes are 8 of signature, 4 of chunk length and 4 of chunk type.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // Each number goes out as four bytes, highest first: 150 becomes 00 00 00 96 in hexadecimal.
  for (uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<char>(value >> shift));
  }
  // The explicit length 5 keeps the three zero bytes at the end.
  bytes += std::string("\x08\x06\0\0\0", 5);
  return bytes + std::string(1000, 'p');
}

TEST_F(FileUploaderTest, APlainPutStoresTheFileUnderItsDigest) {
  test::LogCollector log;
  // The digest taken from these bytes gives the object name expected in the URL, the UUID, the
  // signature query and the storage.
  const std::string content = Content(1, 300 * 1024);
  const std::string path = WriteTempFile("clip.mp4", content);
  const std::string name = testing::Md5Hex(content) + ".mp4";
  auto record = Upload(path, FileType::kVideo);
  ASSERT_TRUE(WaitFor(record));
  ExpectOrderly(*record);
  // The probe's 404 is the expected answer for a new file, not a failure.
  EXPECT_EQ(LogLevel::kInfo, log.LevelOf("do not exist on VARDO"));
  EXPECT_EQ(LogLevel::kNone, log.LevelOf("code:404")) << log.All();

  EXPECT_EQ(0, record->code);
  // A null list and an empty one are different results, so the flag is checked before the size,
  // and the size before the first element is read.
  ASSERT_TRUE(record->has_list);
  ASSERT_EQ(1u, record->list.size());
  const VardoFileInfo& info = record->list[0];
  EXPECT_EQ(storage_->ObjectUrl(name), info.url);
  EXPECT_EQ(Uuid(name), info.uuid);
  EXPECT_EQ(content.size(), info.size);
  EXPECT_EQ(FileType::kVideo, info.file_type);
  EXPECT_EQ(0, info.image_type);
  EXPECT_EQ(ImageFormat::kUnknown, info.image_format);
  EXPECT_EQ(content, storage_->Object(name));

  // The signature request, field by field.
  const auto queries = signatures_->queries();
  ASSERT_EQ(1u, queries.size());
  EXPECT_EQ(900u, queries[0].first);
  EXPECT_EQ(2u, queries[0].second);
  EXPECT_EQ(kAppId, queries[0].sdk_app_id);
  EXPECT_EQ("user", queries[0].user_id);
  EXPECT_EQ(2u, queries[0].file_type);
  EXPECT_EQ(name, queries[0].object_name);
  EXPECT_TRUE(queries[0].has_eighth);
  EXPECT_EQ(0u, queries[0].eighth);

  // The probe finds nothing under this name, so the file is sent at once and no renewal is tried.
  EXPECT_EQ((std::vector<Step>{Step::kHead, Step::kPut}), Steps());
  const ObjectStorageServer::Record* put = FindRecord(Step::kPut);
  ASSERT_TRUE(put);
  const std::string host = "127.0.0.1:" + std::to_string(storage_->port());
  EXPECT_EQ(host, put->request.Header("Host"));
  EXPECT_EQ("keep-alive", put->request.Header("Connection"));
  EXPECT_EQ(std::to_string(content.size()),
            put->request.Header("Content-Length"));
  // This call overwrites the record that |put| points to, so the checks on the put request have to
  // come before it.
  EXPECT_EQ(host, FindRecord(Step::kHead)->request.Header("Host"));

  // Guards back() below. Two reports in a row may show the same count, but the count must not
  // fall, and the last report must be the whole size, 307200 of 307200.
  ASSERT_FALSE(record->progress.empty());
  for (size_t i = 1; i < record->progress.size(); ++i)
    EXPECT_GE(record->progress[i].first, record->progress[i - 1].first);
  EXPECT_EQ(std::make_pair(uint64_t{content.size()}, uint64_t{content.size()}),
            record->progress.back());
}

TEST_F(FileUploaderTest, AnObjectInStorageIsRenewedInPlaceNotSentAgain) {
  const std::string content = Content(2, 64 * 1024);
  const std::string path = WriteTempFile("notes.txt", content);
  const std::string name = testing::Md5Hex(content) + ".txt";
  // Placed in the storage beforehand under the name the uploader will work out, so that the probe
  // finds it. This leaves no record of its own: the steps expected below are only the probe and
  // the renewal.
  storage_->PutObject(name, content);
  auto record = Upload(path, FileType::kOther);
  ASSERT_TRUE(WaitFor(record));
  ExpectOrderly(*record);
  EXPECT_EQ(0, record->code);
  ASSERT_EQ(1u, record->list.size());
  EXPECT_EQ(storage_->ObjectUrl(name), record->list[0].url);
  EXPECT_EQ(content.size(), record->list[0].size);

  EXPECT_EQ((std::vector<Step>{Step::kHead, Step::kCopy}), Steps());
  const ObjectStorageServer::Record* copy = FindRecord(Step::kCopy);
  ASSERT_TRUE(copy);
  EXPECT_EQ(storage_->CopySource(name),
            copy->request.Header("x-vardo-copy-source"));
  EXPECT_EQ("Replaced", copy->request.Header("x-vardo-metadata-directive"));
  EXPECT_EQ("0", copy->request.Header("Content-Length"));
  // The renewal names the stored object as its source in a header and sends no body, which is what
  // spares the second transfer.
  EXPECT_EQ(0u, copy->body_size);
  // One report, the whole size, then the result.
  EXPECT_EQ((std::vector<std::string>{"progress", "completion"}),
            record->events);
  EXPECT_EQ(std::make_pair(uint64_t{content.size()}, uint64_t{content.size()}),
            record->progress[0]);
}

// The probe and the renewal only save work. If either fails, the upload must still end with code 0
// and the new bytes in storage, whether the failure is an HTTP status or a broken connection.
TEST_F(FileUploaderTest, AFailedProbeOrRenewalFallsThroughToAFullUpload) {
  struct Case {
    const char* name;
    Step failing;
    HttpTestResponse failure;
    std::vector<Step> steps;
  };
  // A request on a kept-alive connection that breaks is tried once more by
  // the transport, so a break fails both tries; steps tried twice count
  // once below.
  HttpTestResponse dropped;
  dropped.drop = true;
  const Case kCases[] = {
      {"probe breaks in transport",
       Step::kHead,
       dropped,
       {Step::kHead, Step::kPut}},
      {"probe answers 500",
       Step::kHead,
       HttpTestResponse::Text(500, "busy"),
       {Step::kHead, Step::kPut}},
      {"renewal refused",
       Step::kCopy,
       HttpTestResponse::Text(403, "no"),
       {Step::kHead, Step::kCopy, Step::kPut}},
      {"renewal breaks in transport",
       Step::kCopy,
       dropped,
       {Step::kHead, Step::kCopy, Step::kPut}},
  };
  // Counted up before use, so the cases run with seeds 11 to 14, and each has its own content,
  // object name and file name.
  int seed = 10;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Steps() reads all records, so those of the previous case must go first. Scripted failures
    // are cleared too, so that none left unused can hit this case.
    storage_->ClearRecords();
    storage_->ClearFailures();
    const std::string content = Content(++seed, 20000);
    const std::string name = testing::Md5Hex(content) + ".bin";
    // In storage already, as far as the probe can tell.
    storage_->PutObject(name, "an older copy");
    storage_->FailNext(c.failing, c.failure, c.failure.drop ? 2 : 1);
    auto record =
        Upload(WriteTempFile("f" + std::to_string(seed) + ".bin", content),
               FileType::kOther);
    ASSERT_TRUE(WaitFor(record));
    ExpectOrderly(*record);
    EXPECT_EQ(0, record->code);
    std::vector<Step> steps = Steps();
    // unique() drops only neighbouring repeats and erase() cuts off the tail it leaves: head,
    // head, put becomes head, put. A step repeated later, after a different one, would still show.
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    EXPECT_EQ(c.steps, steps);
    // The object held other bytes before the upload, so this proves that the file was really sent
    // and the old copy replaced.
    EXPECT_EQ(content, storage_->Object(name));
  }
}

// Unlike the probe and the renewal, the put has nothing to fall back on: a bad status and a broken
// connection all end in the same error code, with no list and nothing stored.
TEST_F(FileUploaderTest, AFailedPutEndsWithTheTransferError) {
  HttpTestResponse dropped;
  dropped.drop = true;
  const HttpTestResponse kFailures[] = {HttpTestResponse::Text(500, "full"),
                                        HttpTestResponse::Text(403, "no"),
                                        dropped};
  int seed = 20;
  for (const HttpTestResponse& failure : kFailures) {
    SCOPED_TRACE(failure.status);
    storage_->ClearFailures();
    // A broken connection is tried once more by the transport.
    storage_->FailNext(Step::kPut, failure, failure.drop ? 2 : 1);
    const std::string content = Content(++seed, 5000);
    // The same file is rewritten for each case, but its new content gives a new digest, so the
    // check for a missing object below looks at a name not used before.
    auto record = Upload(WriteTempFile("f.bin", content), FileType::kOther);
    ASSERT_TRUE(WaitFor(record));
    ExpectOrderly(*record);
    EXPECT_EQ(ERR_FILE_TRANS_UPLOAD_FAILED, record->code);
    EXPECT_FALSE(record->has_list);
    EXPECT_FALSE(storage_->Object(testing::Md5Hex(content) + ".bin"));
  }
}

TEST_F(FileUploaderTest, AnImageGetsItsSizeAndTheDerivedPictures) {
  const std::string content = Content(3, 40000);
  const std::string name = testing::Md5Hex(content) + ".jpg";
  // The content is not a real picture, so the format and the size that the image service will
  // report are set here by hand.
  storage_->SetImageInfo(name, "jpeg", "2000", "1000");
  auto record = Upload(WriteTempFile("photo.jpg", content), FileType::kImage);
  ASSERT_TRUE(WaitFor(record));
  ExpectOrderly(*record);
  ASSERT_EQ(0, record->code);
  // The order is fixed: the original, then the thumbnail, then the large picture. The checks below
  // rely on these positions.
  ASSERT_EQ(3u, record->list.size());
  const std::string base = storage_->ObjectUrl(name);

  const VardoFileInfo& origin = record->list[0];
  EXPECT_EQ(VardoFileInfo::kImageTypeOrigin, origin.image_type);
  EXPECT_EQ(ImageFormat::kJpeg, origin.image_format);
  EXPECT_EQ(2000, origin.width);
  EXPECT_EQ(1000, origin.height);
  EXPECT_EQ(content.size(), origin.size);
  EXPECT_EQ(base, origin.url);

  const VardoFileInfo& thumbnail = record->list[1];
  EXPECT_EQ(VardoFileInfo::kImageTypeThumbnail, thumbnail.image_type);
  EXPECT_EQ(ImageFormat::kUnknown, thumbnail.image_format);
  EXPECT_EQ(0u, thumbnail.size);
  // The shorter side is brought down to 198 and the longer one follows: 2000 * 198 / 1000 = 396.
  // The URL asks for 198 in both directions, while the entry states the resulting size.
  EXPECT_EQ(396, thumbnail.width);
  EXPECT_EQ(198, thumbnail.height);
  EXPECT_EQ(base + "?imageView2/3/w/198/h/198", thumbnail.url);

  const VardoFileInfo& large = record->list[2];
  EXPECT_EQ(VardoFileInfo::kImageTypeLarge, large.image_type);
  // The same rule with a side of 720: 2000 * 720 / 1000 = 1440.
  EXPECT_EQ(1440, large.width);
  EXPECT_EQ(720, large.height);
  EXPECT_EQ(base + "?imageView2/3/w/720/h/720", large.url);
  for (const VardoFileInfo& info : record->list) {
    EXPECT_EQ(Uuid(name), info.uuid);
    EXPECT_EQ(FileType::kImage, info.file_type);
  }
  // The image service is asked only after the put.
  EXPECT_EQ((std::vector<Step>{Step::kHead, Step::kPut, Step::kImageInfo}),
            Steps());
  // The image service is asked without headers of the upload's.
  EXPECT_EQ("imageInfo", FindRecord(Step::kImageInfo)->request.query);
  EXPECT_TRUE(
      FindRecord(Step::kImageInfo)->request.Header("Connection").empty());
}

TEST_F(FileUploaderTest, ASmallPictureKeepsItsSizeAndTheStoredUrl) {
  // The storage reads the size from the PNG header itself.
  const std::string content = PngHeader(150, 100);
  const std::string name = testing::Md5Hex(content) + ".png";
  auto record = Upload(WriteTempFile("small.png", content), FileType::kImage);
  ASSERT_TRUE(WaitFor(record));
  ASSERT_EQ(0, record->code);
  ASSERT_EQ(3u, record->list.size());
  EXPECT_EQ(ImageFormat::kPng, record->list[0].image_format);
  // With a shorter side of 100, the picture is below both 198 and 720, so nothing is scaled: all
  // three entries keep 150 x 100 and the plain URL without a query.
  for (const VardoFileInfo& info : record->list) {
    EXPECT_EQ(150, info.width);
    EXPECT_EQ(100, info.height);
    EXPECT_EQ(storage_->ObjectUrl(name), info.url);
  }
}

// A picture is scaled only if both of its sides are longer than |side|; then the shorter side
// becomes |side| and the longer one keeps the proportion.
TEST_F(FileUploaderTest, DerivedPictureSizes) {
  struct Case {
    uint16_t width;
    uint16_t height;
    uint32_t side;
    bool scaled;
    uint16_t scaled_width;
    uint16_t scaled_height;
  };
  // Fractions go up: 65535 * 720 / 721 is about 65444.1 and gives 65445. That product, 47185200,
  // also needs more than the 16 bits of the inputs. 199 x 199 is just large enough for a side of
  // 198, while 198 x 5000 is not, however long its other side is.
  const Case kCases[] = {
      {2000, 1000, 198, true, 396, 198},  {2000, 1000, 720, true, 1440, 720},
      {1000, 500, 198, true, 396, 198},   {1000, 500, 720, false, 1000, 500},
      {150, 100, 198, false, 150, 100},   {199, 199, 198, true, 198, 198},
      {198, 5000, 198, false, 198, 5000}, {199, 1000, 198, true, 198, 995},
      {1000, 199, 198, true, 995, 198},   {65535, 721, 720, true, 65445, 720},
      {0, 0, 198, false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 " at " + std::to_string(c.side));
    // Starting from 1 shows whether the outputs are written even when the function returns false:
    // 0 x 0 must come back as 0 x 0.
    uint16_t width = 1;
    uint16_t height = 1;
    EXPECT_EQ(c.scaled, FileUploader::ScaleToSide(c.width, c.height, c.side,
                                                  &width, &height));
    EXPECT_EQ(c.scaled_width, width);
    EXPECT_EQ(c.scaled_height, height);
  }
}

// The file is already stored when the image service is asked. An answer that cannot be used ends
// the upload with an error and no list, but an error code from the service itself still comes with
// the entry for the stored file.
TEST_F(FileUploaderTest, ImageServiceFailures) {
  struct Case {
    const char* name;
    HttpTestResponse answer;
    int code;
    bool has_list;
  };
  // The HTTP status is 200 here, so the failure shows only in the body. The two headers are there
  // to be found in the log line checked below.
  HttpTestResponse coded =
      HttpTestResponse::Text(200, "{\"code\":4001,\"error\":\"bad picture\"}");
  coded.AddHeader("X-ReqId", "req-77").AddHeader("X-ErrNo", "-4001");
  const Case kCases[] = {
      {"not a 2xx", HttpTestResponse::Text(502, "gateway"),
       ERR_FILE_IMAGE_INFO_FAILED, false},
      {"not JSON", HttpTestResponse::Text(200, "<html>"),
       ERR_PARSE_RESPONSE_FAILED, false},
      {"a JSON array", HttpTestResponse::Text(200, "[1,2]"),
       ERR_PARSE_RESPONSE_FAILED, false},
      {"the service's own code", coded, 4001, true},
  };
  int seed = 30;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new collector for each case, so that a line logged by an earlier one cannot satisfy the
    // check.
    test::LogCollector log;
    storage_->FailNext(Step::kImageInfo, c.answer);
    const std::string content = Content(++seed, 3000);
    auto record = Upload(WriteTempFile("p.gif", content), FileType::kImage);
    ASSERT_TRUE(WaitFor(record));
    ExpectOrderly(*record);
    EXPECT_EQ(c.code, record->code);
    EXPECT_EQ(c.has_list, record->has_list);
    if (c.has_list) {
      // Only the uploaded file is listed, without the derived pictures. Its size is known from the
      // upload, not from the image service.
      ASSERT_EQ(1u, record->list.size());
      EXPECT_EQ(content.size(), record->list[0].size);
      EXPECT_EQ(0, record->list[0].image_type);
      EXPECT_TRUE(
          log.Has("image cloud converts thumbnails failed!|status "
                  "code:200|error code:4001 error "
                  "message:step5|bad picture|X-ReqId:req-77 "
                  "X-ErrNo:-4001"))
          << log.All();
    }
  }
}

TEST_F(FileUploaderTest, TheDigestStepRefusesFilesBeforeAnythingIsSent) {
  const std::string empty = WriteTempFile("empty.bin", "");
  // Sparse: its size is over the limit, no byte of it is read.
  const std::string huge = temp_.path() + "/huge.png";
  {
    // ftruncate() sets the length without writing data. The file is one byte over the image limit,
    // 29360129 bytes, yet well under the 104857600 allowed for other types, so it is the type
    // passed to Upload that gets it refused.
    const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, FileUploader::kImageAudioSizeLimit + 1));
    close(fd);
  }
  struct Case {
    const char* name;
    std::string path;
    FileType type;
    int code;
    std::string logged;
  };
  const Case kCases[] = {
      {"missing", temp_.path() + "/missing.bin", FileType::kOther,
       ERR_FILE_INVALID, "step1|file:" + temp_.path() + "/missing.bin"},
      {"empty", empty, FileType::kOther, ERR_FILE_INVALID,
       " do not exist or file content is empty"},
      {"no path", "", FileType::kOther, ERR_FILE_INVALID,
       "step1|file path is empty"},
      {"image over its limit", huge, FileType::kImage, ERR_FILE_SIZE_LIMIT,
       "step1|file size exseeds limit 29360128"},
  };
  // The same text must appear in the log and in the completion message, and the message must begin
  // with the step that failed.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::LogCollector log;
    auto record = Upload(c.path, c.type);
    ASSERT_TRUE(WaitFor(record));
    ExpectOrderly(*record);
    EXPECT_EQ(c.code, record->code);
    EXPECT_FALSE(record->has_list);
    EXPECT_TRUE(log.Has(c.logged)) << log.All();
    // The completion says why, as the log does.
    EXPECT_EQ(record->message.rfind("step1|", 0), 0u) << record->message;
    EXPECT_NE(record->message.find(c.logged), std::string::npos)
        << record->message;
  }
  // Checked once after the loop, which covers all the cases: neither the signature service nor the
  // storage was asked for anything.
  EXPECT_TRUE(signatures_->queries().empty());
  EXPECT_TRUE(storage_->Records().empty());
}

TEST_F(FileUploaderTest, SizeLimitsAndTypeNames) {
  struct Case {
    FileType type;
    uint64_t limit;
    const char* name;
  };
  const Case kCases[] = {
      {FileType::kImage, 29360128, "IMAGE_FILE"},
      {FileType::kAudio, 29360128, "AUDIO_FILE"},
      {FileType::kVideo, 104857600, "VIDEO_FILE"},
      {FileType::kOther, 104857600, "OTHER_FILE"},
      {FileUploader::kLogFileType, 104857600, "UNKONWN_FILE"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.limit, FileUploader::SizeLimit(c.type)) << c.name;
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(c.name, FileUploader::FileTypeName(c.type));
  }
}

// The signature comes before the first request to the storage, so a failure there must leave the
// storage untouched. Codes from the reply and from the transport are passed on unchanged, and a
// reply that cannot be decoded gets a code of its own.
TEST_F(FileUploaderTest, SignatureFailuresEndTheUpload) {
  struct Case {
    const char* name;
    // Each failure is scripted through a different call, so the table holds functions. They run
    // just before their own upload, because each sets up only the next reply.
    std::function<void()> script;
    int code;
  };
  const Case kCases[] = {
      {"the reply's error code",
       [this] { signatures_->FailNext(70001, "denied"); }, 70001},
      {"a reply that does not decode",
       [this] { signatures_->ReplyRawNext(std::string("\xff\xff\xff", 3)); },
       ERR_DECODE_RESPONSE_FAILED},
      {"a transport code",
       [this] { signatures_->FailTransportNext(20005, "busy"); }, 20005},
  };
  int seed = 40;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.script();
    auto record =
        Upload(WriteTempFile("s.bin", Content(++seed, 100)), FileType::kOther);
    ASSERT_TRUE(WaitFor(record));
    ExpectOrderly(*record);
    EXPECT_EQ(c.code, record->code);
    EXPECT_FALSE(record->has_list);
  }
  EXPECT_TRUE(storage_->Records().empty());
}

TEST_F(FileUploaderTest, NoTicketNoSignatureRequest) {
  // SetUp has logged in already, so the ticket is taken away again here. The upload must still
  // report a completion instead of staying silent.
  SystemConfig::GetInstance()->ClearTicketsForTesting();
  auto record =
      Upload(WriteTempFile("s.bin", Content(50, 100)), FileType::kOther);
  ASSERT_TRUE(WaitFor(record));
  EXPECT_EQ(ERR_INVALID_PARAMETERS, record->code);
  EXPECT_TRUE(signatures_->queries().empty());
}

TEST_F(FileUploaderTest, TheObjectIsNamedAfterTheDigestAndTheExtension) {
  struct Case {
    const char* file;
    const char* extension;
  };
  // The extension starts at the last dot, so archive.tar.gz gives .gz. A name that begins with its
  // only dot is all extension, and a name without a dot adds nothing to the digest.
  const Case kCases[] = {
      {"archive.tar.gz", ".gz"},
      {"noextension", ""},
      {".hidden", ".hidden"},
  };
  int seed = 60;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string content = Content(++seed, 500);
    auto record = Upload(WriteTempFile(c.file, content), FileType::kOther);
    ASSERT_TRUE(WaitFor(record));
    ASSERT_EQ(0, record->code);
    // Queries pile up over the cases, so the last one belongs to this upload.
    EXPECT_EQ(testing::Md5Hex(content) + c.extension,
              signatures_->queries().back().object_name);
  }
}

TEST_F(FileUploaderTest, SignedUrlsStayOutOfTheLog) {
  test::LogCollector log;
  const std::string content = Content(70, 5000);
  const std::string name = testing::Md5Hex(content) + ".png";
  // Makes the probe succeed, without which the renewal and its copy source would never come into
  // play.
  storage_->PutObject(name, "older");
  storage_->SetImageInfo(name, "png", "300", "300");
  // Renewal refused: probe, renewal, upload and image service all run.
  storage_->FailNext(Step::kCopy, HttpTestResponse::Text(500, ""));
  auto record = Upload(WriteTempFile("a.png", content), FileType::kImage);
  ASSERT_TRUE(WaitFor(record));
  ASSERT_EQ(0, record->code);
  EXPECT_EQ((std::vector<Step>{Step::kHead, Step::kCopy, Step::kPut,
                               Step::kImageInfo}),
            Steps());
  // These two lines must be there: without them, an empty log would pass the checks for what must
  // be absent.
  EXPECT_TRUE(log.Has("step2|vardo signature|id:0|file:" + name));
  EXPECT_TRUE(log.Has("step6|id:0|url:"));
  EXPECT_FALSE(log.Has(storage_->signature())) << log.All();
  EXPECT_FALSE(log.Has(storage_->CopySource(name))) << log.All();
}

}  // namespace
}  // namespace common
}  // namespace im
