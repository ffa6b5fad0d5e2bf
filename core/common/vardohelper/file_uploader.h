#ifndef CORE_COMMON_VARDOHELPER_FILE_UPLOADER_H_
#define CORE_COMMON_VARDOHELPER_FILE_UPLOADER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/task_runner.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/http/http_client.h"
#include "core/common/vardohelper/upload_signature.h"
#include "core/include/im_def.h"
#include "core/include/vardo_file_info.h"

namespace im {
namespace common {

class LongConnection;

// Carries one file to the object-storage service:
//   1. digest (on the worker thread): size, size limit of the type, MD5; the
//      object is named after the digest plus the file's extension;
//   2. signature over the long connection ("im_vardo_msg.pre_sigv2");
//   3. HEAD of the object: when it exists,
//   4. it is refreshed in place (an empty PUT copying it onto itself) instead
//      of being sent again; otherwise, or when the refresh fails,
//   6. the file goes up with a PUT;
//   5. for images, the image service is asked for format and size, and the
//      thumbnail (198) and large (720) pictures are derived.
// One completion ends every run, with an empty message; the step texts reach
// only the log. A done callback for the queue follows the completion.
//
// Log uploads run without the digest: the object is named after the file
// and the file is measured on the logic thread, so that the PUT states the
// length it sends.
//
// Everything on the logic thread but the digest, which works on copies and
// answers by posted reply. Cancel() (and the destructor) stops the running
// step and drops every later answer; the completion does not run.
class FileUploader : public imbase::RefCountedThreadSafe<FileUploader> {
 public:
  // (task id, bytes sent, bytes in total).
  using ProgressCallback =
      imbase::RepeatingCallback<void(uint64_t, uint64_t, uint64_t)>;
  // (task id, code, message (always empty), stored objects or null).
  using CompletionCallback =
      imbase::OnceCallback<void(uint64_t,
                                int,
                                const std::string&,
                                const std::vector<VardoFileInfo>*)>;
  // (task id).
  using DoneCallback = imbase::OnceCallback<void(uint64_t)>;

  // Largest images and sounds, and largest files of every other type.
  static constexpr uint64_t kImageAudioSizeLimit = 29360128;
  static constexpr uint64_t kOtherSizeLimit = 104857600;
  // The HTTP client's time-out (idle time; file uploads keep their own).
  static constexpr uint32_t kRequestTimeoutMs = 5000;
  // The file type of log uploads, outside the enumeration.
  static constexpr FileType kLogFileType = static_cast<FileType>(4);
  // Sides of the derived pictures.
  static constexpr uint32_t kThumbnailSide = 198;
  static constexpr uint32_t kLargeSide = 720;

  // Sends over |connection| (not owned), or the process-wide one when null.
  explicit FileUploader(LongConnection* connection = nullptr);
  FileUploader(const FileUploader&) = delete;
  FileUploader& operator=(const FileUploader&) = delete;

  void SetId(uint64_t id) { id_ = id; }
  void SetFilePath(const std::string& path) { file_path_ = path; }
  void SetFileType(FileType type) { file_type_ = type; }
  void SetProgressCallback(ProgressCallback progress) {
    progress_ = std::move(progress);
  }
  void SetCompletedCallback(CompletionCallback completion) {
    completion_ = std::move(completion);
  }
  void SetDoneCallback(DoneCallback done) { done_ = std::move(done); }
  // The runner of the thread "md5_caculate".
  void SetWorkerRunner(scoped_refptr<imbase::TaskRunner> runner) {
    worker_runner_ = std::move(runner);
  }

  uint64_t GetId() const { return id_; }
  bool IsRunning() const { return running_; }

  // Starts the steps; the digest step only |with_digest|.
  void Run(bool with_digest);
  // Stops the running step; no completion and no done callback follow.
  void Cancel();

  // "IMAGE_FILE", "VIDEO_FILE", "AUDIO_FILE", "OTHER_FILE", or
  // "UNKONWN_FILE" for any other value.
  static const char* FileTypeName(FileType type);
  // The size limit of a file type.
  static uint64_t SizeLimit(FileType type);
  // The size of the picture derived at |side| from |width| x |height|: when
  // the smaller side exceeds |side| it becomes |side| and the other is scaled
  // with it, rounded up (true); otherwise the size stays (false).
  static bool ScaleToSide(uint16_t width,
                          uint16_t height,
                          uint32_t side,
                          uint16_t* scaled_width,
                          uint16_t* scaled_height);

 private:
  friend class imbase::RefCountedThreadSafe<FileUploader>;

  // What the digest step found.
  struct Digest {
    std::string md5;
    int code = 0;
    std::string message;
    uint64_t size = 0;
  };

  ~FileUploader();

  // Worker thread: measures and digests the file.
  static Digest ComputeDigest(const std::string& path, FileType type);

  void OnDigest(Digest digest);
  void RequestVardoSignature();
  void OnSignature(int code,
                   const std::string& message,
                   const SignatureInfo& signature);
  void CheckObjectExists();
  void OnCheckObjectExists(int code,
                           const HttpHeaders& headers,
                           std::unique_ptr<basic::YRCopyOnWriteBuffer> body);
  void RenewObject();
  void OnRenewObject(int code,
                     const HttpHeaders& headers,
                     std::unique_ptr<basic::YRCopyOnWriteBuffer> body);
  void SendFile();
  void OnSendFileProgress(uint64_t done, uint64_t total);
  void OnSendFile(int code,
                  const HttpHeaders& headers,
                  std::unique_ptr<basic::YRCopyOnWriteBuffer> body);
  void RequestImageInfo();
  void OnImageInfo(int code,
                   const HttpHeaders& headers,
                   std::unique_ptr<basic::YRCopyOnWriteBuffer> body);
  // Ends the run after the object is stored: the image step for images,
  // else success with one entry.
  void OnObjectStored();
  void OnUploadDone(int code,
                    const std::string& message,
                    const std::vector<VardoFileInfo>* list);
  void RunCompletion(int code,
                     const std::string& message,
                     std::unique_ptr<std::vector<VardoFileInfo>> list);
  // The entry of the stored file: download URL, UUID, size and type.
  VardoFileInfo StoredFileInfo() const;
  // Headers with "Host" (of |url|) and "Connection: keep-alive".
  static HttpHeaders BaseHeaders(const std::string& url);

  std::string file_path_;
  FileType file_type_ = FileType::kOther;
  ProgressCallback progress_;
  CompletionCallback completion_;
  std::string object_name_;
  uint64_t file_size_ = 0;
  std::unique_ptr<HttpClient> http_client_;
  bool running_ = false;
  DoneCallback done_;
  uint64_t id_ = 0;
  scoped_refptr<imbase::TaskRunner> worker_runner_;
  UploadSignature signature_requester_;
  SignatureInfo signature_;
  // Set while Run() is on the stack: an end reached inside it is posted, so
  // the caller never hears of it before Run() returns.
  bool in_run_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FileUploader> weak_factory_{this};
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_VARDOHELPER_FILE_UPLOADER_H_
