/*
 * Gives file transfer tests a logged-in connection, a loopback object storage, a signature service
 * tied to it, and a VardoHelper that uses them. Upload, Download and UploadLog bind the static
 * callbacks to a shared TransferRecord and return it at once; the callbacks fill it in and wake
 * the loop, and WaitFor runs the loop until a completion has been counted. SetUp builds the parts
 * in order of dependence and TearDown takes them down from the helper inwards, so a derived
 * fixture must call both. The free functions give independent views of files and digests to
 * compare with.
 */
#ifndef TESTS_CORE_COMMON_VARDOHELPER_STORAGE_TEST_FIXTURE_H_
#define TESTS_CORE_COMMON_VARDOHELPER_STORAGE_TEST_FIXTURE_H_

#include <dirent.h>
#include <fcntl.h>
#include <mbedtls/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/vardohelper/vardo_helper.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_file_reader.h"
#include "tests/core/common/longconnection/long_connection_fixture.h"
#include "tests/service/object_storage_server.h"
#include "tests/service/upload_signature_service.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace common {
namespace testing {

// What a transfer reported, in order.
struct TransferRecord {
  // "progress" and "completion", in the order they came.
  std::vector<std::string> events;
  // Bytes done and the total, one pair for each report.
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  // A count and not a flag, so that a second completion is noticed.
  int completions = 0;
  uint64_t task_id = 0;
  // 0 is both the starting value and success, so it means something only once |completions| is
  // above 0.
  int code = 0;
  std::string message;
  // Uploads.
  bool has_list = false;
  std::vector<VardoFileInfo> list;
  // Downloads.
  std::string path;
};

// The names in |dir|, without "." and "..".
inline std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, just like an empty one. The names keep
  // the order of readdir(), which is not sorted.
  if (DIR* handle = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(handle)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    closedir(handle);
  }
  return names;
}

inline bool PathExists(const std::string& path) {
  struct stat info;
  // lstat() does not follow links, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

// The MD5 of |bytes| as 32 lowercase hexadecimal digits, by mbedtls
// directly.
inline std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[16];
  mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(bytes.data()),
                  bytes.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // The high half of the byte comes first: 0xA7 becomes "a7".
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

// A logged-in session on a LongConnection of the test's own, the stand-in
// answering upload signatures for a loopback object-storage server, and a
// VardoHelper of the test's own over that connection.
class StorageTestBase : public LongConnectionTestBase {
 protected:
  static constexpr uint64_t kTinyId = 144115188075855873ull;

  explicit StorageTestBase(imnet::test::TestIOLoop::TimeSource time =
                               imnet::test::TestIOLoop::TimeSource::kSystemTime)
      : LongConnectionTestBase(time) {}

  void SetUp() override {
    LongConnectionTestBase::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // set-up would go on with parts that may be missing.
    if (HasFatalFailure())
      return;
    storage_ = std::make_unique<jov_stand_in::ObjectStorageServer>();
    // Each request wakes the loop, so a test waiting on what the storage has received looks at its
    // condition again.
    storage_->SetOnRequest(&imnet::test::TestIOLoop::Wake);
    ASSERT_TRUE(storage_->Start());
    signatures_ = std::make_unique<jov_stand_in::UploadSignatureService>(
        service_.get(), storage_.get());
    signatures_->SetOnQuery(&imnet::test::TestIOLoop::Wake);
    // The session is known to both sides before the connection opens.
    LogInSession();
    ASSERT_TRUE(OpenAndConnect());
    // Made last, because it is given plain pointers to the connection and the loop's clock.
    helper_ = std::make_unique<VardoHelper>(connection_.get(), loop_->clock());
  }

  void TearDown() override {
    // The helper goes first, while the connection it was given still exists. |storage_| is null if
    // SetUp stopped early. It is stopped here but destroyed last, since |signatures_| was given a
    // pointer to it.
    helper_.reset();
    if (storage_)
      storage_->Stop();
    LongConnectionTestBase::TearDown();
    signatures_.reset();
    storage_.reset();
  }

  // A ticket of the service's making, current in the configuration.
  void LogInSession() {
    const std::string a2(32, 'a');
    const std::string d2(32, 'd');
    const std::string d2_key = "0123456789abcdef";
    // The client's configuration and the service must hold the same four values.
    UseTicket(kTinyId, a2, d2, d2_key);
    service_->AddSession({kTinyId, a2, d2, d2_key});
  }

  // Replaces a file of the same name. Directories within |name| are not created and must exist.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string WriteTempFile(const std::string& name, const std::string& bytes) {
    const std::string path = temp_.path() + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
              write(fd, bytes.data(), bytes.size()));
    close(fd);
    return path;
  }

  // Bytes that differ for each |seed|.
  static std::string Content(int seed, size_t size) {
    // The same seed and size give the same bytes again. The first byte is seed * 40503 >> 11,
    // which is 19 for seed 1 and 39 for seed 2, so their digests differ too.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 2654435761u + seed * 40503u) >> 11);
    return bytes;
  }

  // The callbacks are static and hold the record by shared_ptr, so it stays alive as long as a
  // callback does, even if the test has let go of it.
  static void OnProgress(std::shared_ptr<TransferRecord> record,
                         uint64_t task_id,
                         uint64_t done,
                         uint64_t total) {
    record->events.push_back("progress");
    record->progress.emplace_back(done, total);
    imnet::test::TestIOLoop::Wake();
  }

  static void OnUploaded(std::shared_ptr<TransferRecord> record,
                         uint64_t task_id,
                         int code,
                         const std::string& message,
                         const std::vector<VardoFileInfo>* list) {
    record->events.push_back("completion");
    ++record->completions;
    record->task_id = task_id;
    record->code = code;
    record->message = message;
    // A null list is noted apart from an empty one. The entries are copied, so a test can read
    // them after this callback has returned.
    record->has_list = list != nullptr;
    if (list)
      record->list = *list;
    imnet::test::TestIOLoop::Wake();
  }

  static void OnDownloaded(std::shared_ptr<TransferRecord> record,
                           uint64_t task_id,
                           int code,
                           const std::string& message,
                           const std::string& path) {
    record->events.push_back("completion");
    // Counted just as for uploads, so WaitFor serves both directions.
    ++record->completions;
    record->task_id = task_id;
    record->code = code;
    record->message = message;
    record->path = path;
    imnet::test::TestIOLoop::Wake();
  }

  std::shared_ptr<TransferRecord> Upload(const std::string& path,
                                         FileType type,
                                         uint64_t* task_id = nullptr) {
    auto record = std::make_shared<TransferRecord>();
    const uint64_t id = helper_->UploadFile(
        path, type, imbase::BindRepeating(&OnProgress, record),
        imbase::BindOnce(&OnUploaded, record));
    if (task_id)
      *task_id = id;
    return record;
  }

  std::shared_ptr<TransferRecord> Download(const std::string& url,
                                           const std::string& path,
                                           uint64_t* task_id = nullptr) {
    auto record = std::make_shared<TransferRecord>();
    const uint64_t id = helper_->DownloadFile(
        url, path, imbase::BindRepeating(&OnProgress, record),
        imbase::BindOnce(&OnDownloaded, record));
    if (task_id)
      *task_id = id;
    return record;
  }

  // Hands out no task id; the one in the record arrives with the completion.
  std::shared_ptr<TransferRecord> UploadLog(const std::string& path) {
    auto record = std::make_shared<TransferRecord>();
    helper_->UploadLogFile(path, imbase::BindRepeating(&OnProgress, record),
                           imbase::BindOnce(&OnUploaded, record));
    return record;
  }

  bool WaitFor(const std::shared_ptr<TransferRecord>& record) {
    // Returns at the first completion, whether it brought success or an error, so check the code
    // afterwards.
    return loop_->RunUntil([record] { return record->completions > 0; });
  }

  // The UUID the service's objects get for this session.
  static std::string Uuid(const std::string& object_name) {
    return std::to_string(kAppId) + "_user_" + object_name;
  }

  // Members are destroyed in reverse order: the helper, the signatures, then the storage, as in
  // TearDown.
  std::unique_ptr<jov_stand_in::ObjectStorageServer> storage_;
  std::unique_ptr<jov_stand_in::UploadSignatureService> signatures_;
  std::unique_ptr<VardoHelper> helper_;
};

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_VARDOHELPER_STORAGE_TEST_FIXTURE_H_
