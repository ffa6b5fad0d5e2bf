#ifndef CORE_COMMON_VARDOHELPER_VARDO_HELPER_H_
#define CORE_COMMON_VARDOHELPER_VARDO_HELPER_H_

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/no_destructor.h"
#include "core/common/jov_error_code.h"
#include "core/include/vardo_file_info.h"

namespace im {
namespace common {

// What the logger needs of an uploader: one file up, one completion.
class LogFileUploader {
 public:
  // (task id, bytes sent, bytes in total).
  using ProgressCallback =
      imbase::RepeatingCallback<void(uint64_t, uint64_t, uint64_t)>;
  // (task id, code, message, stored objects or null). Code 0 is success.
  using CompletionCallback =
      imbase::OnceCallback<void(uint64_t,
                                int,
                                const std::string&,
                                const std::vector<VardoFileInfo>*)>;

  virtual ~LogFileUploader() = default;

  // Uploads the file at |file_path| as a log file, replacing any log upload
  // still held. |completion| runs exactly once, normally later on the
  // calling sequence.
  virtual void UploadLogFile(const std::string& file_path,
                             ProgressCallback progress,
                             CompletionCallback completion) = 0;
};

// The process-wide entry point for transfers with the object-storage
// service. Until the storage transport is available every log upload ends
// in a transfer error (never a pretended success), delivered once on the
// task runner of the calling sequence.
class VardoHelper : public LogFileUploader {
 public:
  // Code of an upload that could not be carried out.
  static constexpr int kErrUploadFailed = ERR_FILE_TRANS_UPLOAD_FAILED;
  // Log uploads are numbered from here on, apart from other transfers.
  static constexpr uint64_t kFirstLogUploadId = 100000001;

  static VardoHelper* GetInstance();

  VardoHelper(const VardoHelper&) = delete;
  VardoHelper& operator=(const VardoHelper&) = delete;

  void UploadLogFile(const std::string& file_path,
                     ProgressCallback progress,
                     CompletionCallback completion) override;

 private:
  template <typename T>
  friend class imbase::NoDestructor;

  VardoHelper();
  ~VardoHelper() override;

  std::atomic<uint64_t> last_log_upload_id_{kFirstLogUploadId - 1};
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_VARDOHELPER_VARDO_HELPER_H_
