/*
 * Moves one file to object storage as a chain of callbacks: Run() digests or measures the file,
 * and the handler of each step checks its answer and starts the next. The steps share file_size_,
 * object_name_ and signature_, so size and name must be set before the signature is asked for, and
 * the signature before the first HTTP request. Success and failure both end in RunCompletion(),
 * which defers the end while Run() is on the stack, and then in OnUploadDone(), which runs the end
 * callbacks. Steps are bound to weak pointers, so Cancel() breaks the chain by invalidating them.
 */
#include "core/common/vardohelper/file_uploader.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/task_runner_util.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/basic/json/json.h"
#include "core/basic/qep/qep.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

// These texts start with "?" and are appended to ci_url unchanged, so they fit a ci_url that has
// no query of its own.
constexpr char kImageInfoQuery[] = "?imageInfo";
// The numbers repeat kThumbnailSide and kLargeSide, from which ScaleToSide() computes the width
// and height reported with these URLs. Change both together, or the reported size no longer
// matches the picture asked for.
constexpr char kThumbnailQuery[] = "?imageView2/3/w/198/h/198";
constexpr char kLargeQuery[] = "?imageView2/3/w/720/h/720";
constexpr int kHttpStatusNotFound = 404;

// The log formats use %llu, while uint64_t is unsigned long on some platforms; the cast keeps the
// variadic argument of the type the format names.
unsigned long long Id(uint64_t id) {
  return static_cast<unsigned long long>(id);
}

bool IsImage(FileType type) {
  return type == FileType::kImage;
}

// A width or height of the image service: a decimal text (or a number) of
// 0 to 65535; anything else counts as unknown (0).
uint16_t ParseDimension(const json::Value& value) {
  // 64 bits wide, so that neither the five digits nor a large JSON number is cut off before the
  // range check at the end.
  uint64_t number = 0;
  switch (value.GetType()) {
    case json::StringVal: {
      const std::string& text = value.ToString();
      // Five digits are enough for 65535 and bound the sum below. "00800" gives 800, "000800" is
      // refused for its length, and "70000" passes here but fails the range check.
      if (text.empty() || text.size() > 5)
        return 0;
      for (char c : text) {
        // Signs, blanks and decimal points end here too, so "12.5" is unknown rather than 12.
        if (c < '0' || c > '9')
          return 0;
        number = number * 10 + static_cast<uint64_t>(c - '0');
      }
      break;
    }
    case json::IntVal:
      // Refused before the cast, which would turn a negative number into a huge unsigned one.
      if (value.ToInt() < 0)
        return 0;
      number = static_cast<uint64_t>(value.ToInt());
      break;
    case json::ULongVal:
      number = value.ToUInt64();
      break;
    default:
      return 0;
  }
  return number > 0xFFFF ? 0 : static_cast<uint16_t>(number);
}

// The image service's "code": a number or a decimal text; 0 when absent.
int ParseImageCode(const json::Object& object) {
  auto it = object.find("code");
  if (it == object.end())
    return 0;
  const json::Value& value = it->second;
  switch (value.GetType()) {
    case json::IntVal:
      return value.ToInt();
    case json::ULongVal:
      return static_cast<int>(value.ToUInt64());
    case json::StringVal:
      // atoi() stops at the first character that is no digit, and text without leading digits
      // counts as 0, the value for "no error".
      return atoi(value.ToString().c_str());
    default:
      return 0;
  }
}

// The match is exact and case-sensitive: "jpeg" is known, while "jpg" or "PNG" gives kUnknown.
ImageFormat ParseImageFormat(const std::string& format) {
  if (format == "png")
    return ImageFormat::kPng;
  if (format == "jpeg")
    return ImageFormat::kJpeg;
  if (format == "bmp")
    return ImageFormat::kBmp;
  if (format == "gif")
    return ImageFormat::kGif;
  return ImageFormat::kUnknown;
}

// An absent member reads as empty text, so callers need no check of their own.
std::string MemberText(const json::Object& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : it->second.ToString();
}

}  // namespace

FileUploader::FileUploader(LongConnection* connection)
    : http_client_(std::make_unique<HttpClient>()),
      signature_requester_(connection) {
  // The uploader may be created on another sequence than the one it works on; the checker binds to
  // the sequence of the first Run() or Cancel().
  DETACH_FROM_SEQUENCE(sequence_checker_);
  http_client_->SetTimeout(kRequestTimeoutMs);
}

FileUploader::~FileUploader() {
  if (http_client_->IsRunning())
    http_client_->Cancel();
}

// static
const char* FileUploader::FileTypeName(FileType type) {
  // There is no default label, so a value outside the enumeration, such as kLogFileType, falls out
  // of the switch to the last return.
  switch (type) {
    case FileType::kImage:
      return "IMAGE_FILE";
    case FileType::kVideo:
      return "VIDEO_FILE";
    case FileType::kAudio:
      return "AUDIO_FILE";
    case FileType::kOther:
      return "OTHER_FILE";
  }
  return "UNKONWN_FILE";
}

// static
uint64_t FileUploader::SizeLimit(FileType type) {
  return type == FileType::kImage || type == FileType::kAudio
             ? kImageAudioSizeLimit
             : kOtherSizeLimit;
}

// static
bool FileUploader::ScaleToSide(uint16_t width,
                               uint16_t height,
                               uint32_t side,
                               uint16_t* scaled_width,
                               uint16_t* scaled_height) {
  *scaled_width = width;
  *scaled_height = height;
  // Compares the shorter side. An unknown dimension is 0 and ends here as well, which also keeps
  // the division below from ever seeing a zero.
  if (std::min(width, height) <= side)
    return false;
  // Rounded up; the result is below the longer side, so it fits 16 bits.
  auto scale = [side](uint64_t longer, uint64_t shorter) {
    // Adding shorter - 1 rounds the quotient up. For 1000 x 700 at side 198 the width is (198000 +
    // 699) / 700 = 283, where plain division gives 282. The 64-bit parameters keep the product
    // from overflowing.
    return static_cast<uint16_t>((longer * side + shorter - 1) / shorter);
  };
  if (width <= height) {
    *scaled_width = static_cast<uint16_t>(side);
    *scaled_height = scale(height, width);
  } else {
    *scaled_height = static_cast<uint16_t>(side);
    *scaled_width = scale(width, height);
  }
  return true;
}

// Returns once the first asynchronous step is under way or has failed. The callbacks, path and
// type must be set before; both end callbacks are used up by a run, so another run needs them set
// again.
void FileUploader::Run(bool with_digest) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  JOV_LOG(kInfo, util::FormatString(
                     "upload to vardo|id:%llu|file path:%s and type:%s",
                     Id(id_), file_path_.c_str(), FileTypeName(file_type_)));
  running_ = true;
  // Some steps can fail at once, for instance on an unreadable file or a missing login ticket. The
  // flag tells RunCompletion() that the caller is still inside Run().
  in_run_ = true;
  if (with_digest) {
    // Path and type are bound by value to a static function, so the worker reads no member and a
    // setter called meanwhile cannot race with it.
    auto digest =
        imbase::BindOnce(&FileUploader::ComputeDigest, file_path_, file_type_);
    auto reply =
        imbase::BindOnce(&FileUploader::OnDigest, weak_factory_.GetWeakPtr());
    // Both callbacks are moved from even when posting fails, so the fallback calls the two
    // functions directly instead of reusing them.
    if (!worker_runner_ || !imbase::PostTaskAndReplyWithResult(
                               worker_runner_.get(), FROM_HERE,
                               std::move(digest), std::move(reply))) {
      // No worker to hand it to: digest here, rather than never.
      OnDigest(ComputeDigest(file_path_, file_type_));
    }
  } else {
    // The file is not digested, but it is measured, so that what the PUT
    // states as its length is what it sends.
    std::string error;
    // 0 stands for an empty file as well as for one that cannot be measured, and both end the run.
    // SizeLimit() is not applied on this path.
    file_size_ = basic::QEP::CalculateFileSize(file_path_, &error);
    object_name_ = util::GetFileName(file_path_);
    if (file_size_ == 0)
      RunCompletion(ERR_FILE_INVALID, "step1|" + error, nullptr);
    else
      RequestVardoSignature();
  }
  // Steps that answer later find the flag cleared and end the run directly, without another posted
  // task.
  in_run_ = false;
}

void FileUploader::Cancel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (running_ && http_client_->IsRunning())
    http_client_->Cancel();
  // Cleared here because no OnUploadDone() follows that would do it.
  running_ = false;
  // Late answers of any step, and the answer of the cancelled request, find
  // nothing to run.
  weak_factory_.InvalidateWeakPtrs();
  // Drops whatever the callbacks hold. When Cancel() is called from within the completion,
  // resetting done_ also keeps OnUploadDone() from running it afterwards.
  completion_.Reset();
  done_.Reset();
}

// static
FileUploader::Digest FileUploader::ComputeDigest(const std::string& path,
                                                 FileType type) {
  // Each failure below returns with md5 empty, which is what OnDigest() takes as the sign of
  // failure; code and message then tell why.
  Digest digest;
  std::string error;
  digest.size = basic::QEP::CalculateFileSize(path, &error);
  // An empty file is refused just like an unreadable one, since both measure 0.
  if (digest.size == 0) {
    digest.code = ERR_FILE_INVALID;
    digest.message = error;
    return digest;
  }
  const uint64_t limit = SizeLimit(type);
  // The limit itself is allowed: an image of exactly 29360128 bytes passes, one byte more does
  // not. Checking before the MD5 avoids reading an oversized file through.
  if (digest.size > limit) {
    digest.code = ERR_FILE_SIZE_LIMIT;
    digest.message = "file size exseeds limit " + std::to_string(limit);
    return digest;
  }
  if (!basic::QEP::CalculateFileMd5(path, &digest.md5, &error) ||
      digest.md5.empty()) {
    // A digest call that fails may have left text behind; clearing it keeps the failure visible to
    // OnDigest().
    digest.md5.clear();
    digest.code = ERR_FILE_MD5_FAILED;
    digest.message = "caculate file md5 failed!";
  }
  return digest;
}

void FileUploader::OnDigest(Digest digest) {
  // Taken over before the check, so the measured size is set by the time any later step needs it
  // as Content-Length or as the size of the stored entry.
  file_size_ = digest.size;
  if (digest.md5.empty()) {
    RunCompletion(digest.code, "step1|" + digest.message, nullptr);
    return;
  }
  // Equal content with an equal extension gives an equal name, which is how the later HEAD can
  // find an object stored by an earlier upload and spare the transfer.
  object_name_ = digest.md5 + util::GetFileExtention(file_path_);
  RequestVardoSignature();
}

void FileUploader::RequestVardoSignature() {
  JOV_LOG(kInfo, util::FormatString("step2|vardo signature|id:%llu|file %s",
                                    Id(id_), object_name_.c_str()));
  // The answer can come before this call returns, because an empty name or a missing ticket is
  // refused on the spot. Nothing may follow here that relies on the run still being open.
  signature_requester_.RequestSignature(
      file_type_, object_name_,
      imbase::BindOnce(&FileUploader::OnSignature, weak_factory_.GetWeakPtr()));
}

void FileUploader::OnSignature(int code,
                               const std::string& message,
                               const SignatureInfo& signature) {
  // Code and message are passed on as they came, so the completion sees the error of the signature
  // service or of the connection and not one of the upload's own.
  if (code != 0) {
    JOV_LOG(
        kError,
        util::FormatString(
            "step2|vardo signature|id:%llu|file %s|error:%d, msg:%s", Id(id_),
            object_name_.c_str(), code, util::EscapeForLog(message).c_str()));
    RunCompletion(code, message, nullptr);
    return;
  }
  // The URLs carry the storage's signature: only their plain parts go to
  // the log.
  JOV_LOG(kInfo,
          util::FormatString(
              "step2|vardo signature|id:%llu|file:%s|signature:%s", Id(id_),
              object_name_.c_str(), signature.ToLogString().c_str()));
  // Copied, because the reference belongs to the caller while the URLs are needed by every HTTP
  // step that follows.
  signature_ = signature;
  CheckObjectExists();
}

// static
HttpHeaders FileUploader::BaseHeaders(const std::string& url) {
  // The URL's authority without user information: the host, and the port
  // when the URL names one (a request's host must say where it went).
  std::string host;
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string::npos) {
    const size_t start = scheme_end + 3;
    // The authority ends at the first of these characters, so an "@" later in the path or query is
    // not taken for the end of user information.
    const size_t end = url.find_first_of("/?#", start);
    host = url.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = host.rfind('@');
    if (at != std::string::npos)
      host.erase(0, at + 1);
  }
  HttpHeaders headers;
  // A URL without "://" leaves the host empty.
  headers.SetHost(host);
  headers.SetConnection(true);
  return headers;
}

void FileUploader::CheckObjectExists() {
  http_client_->SetHttpHeaders(BaseHeaders(signature_.head_url));
  // A new file is not stored yet: its 404 is the answer this probe expects
  // most often, and no failure.
  http_client_->SetExpectedStatus(kHttpStatusNotFound);
  http_client_->Head(signature_.head_url,
                     imbase::BindOnce(&FileUploader::OnCheckObjectExists,
                                      weak_factory_.GetWeakPtr()));
}

void FileUploader::OnCheckObjectExists(
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  // Just the status counts; headers and body are not looked at. Anything but success, a failed
  // connection included, leads to sending the file, so a failed probe does not fail the upload.
  if (util::IsHttpSuccess(code)) {
    JOV_LOG(kInfo, util::FormatString("step3|id:%llu|file %s exists on VARDO",
                                      Id(id_), object_name_.c_str()));
    RenewObject();
    return;
  }
  JOV_LOG(kInfo,
          util::FormatString("step3|id:%llu|file %s do not exist on VARDO",
                             Id(id_), object_name_.c_str()));
  SendFile();
}

void FileUploader::RenewObject() {
  JOV_LOG(kInfo,
          util::FormatString("step4|touch remote file|id:%llu|url:%s", Id(id_),
                             RedactUrlForLog(signature_.renewal_url).c_str()));
  HttpHeaders headers = BaseHeaders(signature_.renewal_url);
  // Matches the empty buffer passed to Put(): this request carries no file data.
  headers.SetContentLength(0);
  headers.SetHeader("x-vardo-metadata-directive", "Replaced");
  if (!signature_.renewal_key.empty())
    headers.SetHeader("x-vardo-copy-source", signature_.renewal_key);
  // Headers are set on the client and not passed with the request, so they must be in place before
  // Put().
  http_client_->SetHttpHeaders(headers);
  http_client_->Put(signature_.renewal_url, basic::YRCopyOnWriteBuffer(),
                    HttpProgressCallback(),
                    imbase::BindOnce(&FileUploader::OnRenewObject,
                                     weak_factory_.GetWeakPtr()));
}

void FileUploader::OnRenewObject(
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  JOV_LOG(kInfo, util::FormatString(
                     "step4|id:%llu|touch remote file %s|result status code %d",
                     Id(id_), object_name_.c_str(), code));
  // A refresh is a shortcut, not a requirement: when it is refused, the file is sent in full as if
  // it had not been found.
  if (!util::IsHttpSuccess(code)) {
    SendFile();
    return;
  }
  // No bytes were sent, so one call with done equal to total brings the caller's progress to its
  // end.
  if (!progress_.is_null())
    progress_.Run(id_, file_size_, file_size_);
  OnObjectStored();
}

void FileUploader::SendFile() {
  JOV_LOG(kInfo,
          util::FormatString("step6|id:%llu|url:%s", Id(id_),
                             RedactUrlForLog(signature_.upload_url).c_str()));
  HttpHeaders headers = BaseHeaders(signature_.upload_url);
  // The size comes from the digest or the measuring in Run(), not from a new look at the file.
  headers.SetContentLength(file_size_);
  http_client_->SetHttpHeaders(headers);
  http_client_->PutFile(
      signature_.upload_url, file_path_,
      imbase::BindRepeating(&FileUploader::OnSendFileProgress,
                            weak_factory_.GetWeakPtr()),
      imbase::BindOnce(&FileUploader::OnSendFile, weak_factory_.GetWeakPtr()));
}

// Bound repeatedly and weakly: it can run many times during one PUT and falls silent after
// Cancel().
void FileUploader::OnSendFileProgress(uint64_t done, uint64_t total) {
  if (!progress_.is_null())
    progress_.Run(id_, done, total);
}

void FileUploader::OnSendFile(
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  // The completion gets one fixed error code; the HTTP status survives only in the message text.
  if (!util::IsHttpSuccess(code)) {
    RunCompletion(
        ERR_FILE_TRANS_UPLOAD_FAILED,
        "step6|file upload failed!|http status code:" + std::to_string(code),
        nullptr);
    return;
  }
  OnObjectStored();
}

// The refreshed object and the newly sent file meet here, so both are reported in the same way.
void FileUploader::OnObjectStored() {
  if (IsImage(file_type_)) {
    RequestImageInfo();
    return;
  }
  auto list = std::make_unique<std::vector<VardoFileInfo>>();
  list->push_back(StoredFileInfo());
  RunCompletion(0, std::string(), std::move(list));
}

void FileUploader::RequestImageInfo() {
  const std::string url = signature_.ci_url + kImageInfoQuery;
  JOV_LOG(kInfo, util::FormatString("step5|id:%llu|url:%s", Id(id_),
                                    RedactUrlForLog(url).c_str()));
  // Empty headers take the place of those set for the preceding PUT, whose Host and Content-Length
  // belong to another request.
  http_client_->SetHttpHeaders(HttpHeaders());
  http_client_->Get(
      url, HttpProgressCallback(),
      imbase::BindOnce(&FileUploader::OnImageInfo, weak_factory_.GetWeakPtr()));
}

void FileUploader::OnImageInfo(
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  // Here the run fails with a null list although the object is already stored. A reply that
  // arrives but carries an error code is handled differently below.
  if (!util::IsHttpSuccess(code)) {
    RunCompletion(
        ERR_FILE_IMAGE_INFO_FAILED,
        "step5|file:" + object_name_ +
            "get image info failed|status code:" + std::to_string(code),
        nullptr);
    return;
  }
  // The size is given explicitly because a raw buffer need not end in a zero byte.
  const json::Value answer = json::Deserialize(
      body && body->size() ? std::string(body->cdata<char>(), body->size())
                           : std::string());
  if (answer.GetType() != json::ObjectVal) {
    RunCompletion(ERR_PARSE_RESPONSE_FAILED,
                  "step5|server response json parse failed!", nullptr);
    return;
  }
  const json::Object object = answer.ToObject();
  const int image_code = ParseImageCode(object);
  std::string text;
  if (object.HasKey("error"))
    text = "step5|" + MemberText(object, "error");
  // The service answered but could not handle the picture. The completion then gets both the error
  // code and a list with the stored file, so a caller must not take a non-zero code to mean a null
  // list.
  if (image_code != 0) {
    JOV_LOG(
        kError,
        util::FormatString(
            "step5|%llu|image cloud converts thumbnails failed!|status "
            "code:%d|error code:%d error message:%s|X-ReqId:%s "
            "X-ErrNo:%s",
            Id(id_), code, image_code, util::EscapeForLog(text).c_str(),
            util::EscapeForLog(headers.GetStringHeader("X-ReqId")).c_str(),
            util::EscapeForLog(headers.GetStringHeader("X-ErrNo")).c_str()));
    auto list = std::make_unique<std::vector<VardoFileInfo>>();
    list->push_back(StoredFileInfo());
    RunCompletion(image_code, text, std::move(list));
    return;
  }

  VardoFileInfo origin = StoredFileInfo();
  origin.image_type = VardoFileInfo::kImageTypeOrigin;
  origin.image_format = ParseImageFormat(MemberText(object, "format"));
  // Goes through ParseDimension(), so an absent or malformed side is 0 and the derived pictures
  // keep the original's size and URL.
  auto dimension = [&object](const char* key) -> uint16_t {
    auto it = object.find(key);
    return it == object.end() ? 0 : ParseDimension(it->second);
  };
  origin.width = dimension("width");
  origin.height = dimension("height");

  // Starts from a copy of the original, so UUID and file type are shared, and replaces what
  // differs. An original of 1000 x 500 gives a thumbnail of 396 x 198 behind the query URL; its
  // large picture stays 1000 x 500 and uses the download URL, as 500 does not exceed 720.
  auto derived = [this, &origin](int32_t kind, uint32_t side,
                                 const char* query) {
    VardoFileInfo info = origin;
    info.image_type = kind;
    info.image_format = ImageFormat::kUnknown;
    // The byte size of a scaled picture is not known here; the original's size would be
    // misleading.
    info.size = 0;
    info.url = ScaleToSide(origin.width, origin.height, side, &info.width,
                           &info.height)
                   ? signature_.ci_url + query
                   : signature_.download_url;
    return info;
  };
  auto list = std::make_unique<std::vector<VardoFileInfo>>();
  list->push_back(origin);
  list->push_back(derived(VardoFileInfo::kImageTypeThumbnail, kThumbnailSide,
                          kThumbnailQuery));
  list->push_back(
      derived(VardoFileInfo::kImageTypeLarge, kLargeSide, kLargeQuery));
  RunCompletion(0, std::string(), std::move(list));
}

VardoFileInfo FileUploader::StoredFileInfo() const {
  scoped_refptr<Ticket> ticket =
      SystemConfig::GetInstance()->GetLoginUserTicket();
  VardoFileInfo info;
  info.url = signature_.download_url;
  // The parts are app id, user id and object name: 7, "u" and "a.png" give "7_u_a.png". The ticket
  // is read anew and may be gone since the signature step; the result is then "0__a.png".
  info.uuid = std::to_string(ticket ? ticket->sdk_app_id : 0) + "_" +
              (ticket ? ticket->user_id : std::string()) + "_" + object_name_;
  info.size = file_size_;
  info.file_type = file_type_;
  return info;
}

void FileUploader::RunCompletion(
    int code,
    const std::string& message,
    std::unique_ptr<std::vector<VardoFileInfo>> list) {
  // The posted task enters this method again with in_run_ cleared and goes straight to
  // OnUploadDone(). It is bound weakly, so a Cancel() made in between still suppresses the end.
  // Without a task runner for this sequence the answer is given at once.
  if (in_run_ && imbase::SequencedTaskRunnerHandle::IsSet()) {
    // Reached inside Run(): answered from a task of its own.
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE, imbase::BindOnce(&FileUploader::RunCompletion,
                                    weak_factory_.GetWeakPtr(), code, message,
                                    std::move(list)));
    return;
  }
  // The list is lent for the duration of the call and destroyed afterwards; a completion that
  // wants to keep entries must copy them.
  OnUploadDone(code, message, list.get());
}

void FileUploader::OnUploadDone(int code,
                                const std::string& message,
                                const std::vector<VardoFileInfo>* list) {
  // The completion may release the owner's reference.
  scoped_refptr<FileUploader> self(this);
  if (code != 0) {
    JOV_LOG(kError, util::FormatString(
                        "upload to vardo|id:%llu failed! error code:%d error "
                        "message:%s",
                        Id(id_), code, util::EscapeForLog(message).c_str()));
  } else {
    JOV_LOG(kInfo,
            util::FormatString("upload to vardo|id:%llu success", Id(id_)));
  }
  // A failure names its step, so that the send that waits on the upload
  // can say why it failed; a success has nothing to say.
  if (!completion_.is_null())
    std::move(completion_).Run(id_, code, code != 0 ? message : std::string(),
                               list);
  // The completion still sees IsRunning() as true, the done callback sees false. The latter can
  // therefore treat this uploader as finished.
  running_ = false;
  if (!done_.is_null())
    std::move(done_).Run(id_);
}

}  // namespace common
}  // namespace im
