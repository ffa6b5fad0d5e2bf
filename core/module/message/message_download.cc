/*
 * Fetches files and merged-forward lists on behalf of callers whose callbacks wait in completions_
 * under an id while the work is out. Only the id and the current generation_ travel with a
 * request. When the result returns, the generation is compared first and the id is then used to
 * answer the caller. Uninit raises the generation and answers what still waits, so a late result
 * finds a number that no longer matches. Lists are looked for inside the given message before
 * relay_ is asked, and a fetched one is written back through the message storage.
 */
#include "core/module/message/message_download.h"

#include <utility>

#include "base/bind.h"
#include "base/callback_helpers.h"
#include "base/values.h"
#include "core/common/database/database_table.h"
#include "core/common/http/url_parser.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/message/codec/message_relay_codec.h"
#include "core/module/message/message_storage.h"
#include "core/module/utility/message_storage_codec.h"

namespace im {
namespace message {

namespace {

using MessageVector = std::vector<std::unique_ptr<Message>>;

// The pointer belongs to the message and dies with it. Null elements are skipped, and later relay
// elements are ignored once one is found. The cast relies on kRelay being set only on RelayElement
// objects.
RelayElement* FirstRelayElement(Message& message) {
  for (const std::unique_ptr<MessageBaseElement>& element : message.elements) {
    if (element && element->element_type == ElementType::kRelay)
      return static_cast<RelayElement*>(element.get());
  }
  return nullptr;
}

}  // namespace

MessageDownload::MessageDownload(MessageServices* services, MessageRelay* relay)
    : services_(services), relay_(relay) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageDownload::~MessageDownload() = default;

void MessageDownload::SetMessageStorage(std::weak_ptr<MessageStorage> storage) {
  message_storage_ = std::move(storage);
}

void MessageDownload::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void MessageDownload::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Raised before the answers go out, so that a download started from inside one of those
  // completions already carries the new number and its reports are kept. The weak pointers stay
  // valid here, so this number alone filters late reports.
  ++generation_;
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         "message download aborted");
}

// static
bool MessageDownload::IsDownloadableUrl(const std::string& url) {
  const common::UrlParser parser(url);
  return parser.Valid() && !parser.Host().empty() &&
         (parser.Scheme() == "http" || parser.Scheme() == "https");
}

// ---- Element files ----

void MessageDownload::DownloadMessageElement(const DownloadParam& param,
                                             DownloadProgressCallback progress,
                                             DownloadCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // With a no-op in place of a null callback, the paths below can run or hold it without testing
  // it again.
  if (!callback)
    callback = imbase::DoNothing::Once<const int&, const std::string&>();
  if (param.download_flag == DownloadFlag::kDirectDownload) {
    // The URL comes from a received message: only the web's schemes.
    if (!IsDownloadableUrl(param.url)) {
      JOV_LOG(kError, common::util::FormatString(
                          "invalid download url:%s",
                          common::util::EscapeForLog(param.url).c_str()));
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "invalid download url");
      return;
    }
    // The callback stays here and only its id goes into the transfer's callback. That lets Uninit
    // answer the caller while the transfer is still out.
    const auto id = completions_.Hold(std::move(callback));
    services_->DownloadFile(
        param.url, param.file_path,
        imbase::BindRepeating(&MessageDownload::OnFileProgress,
                              weak_factory_.GetWeakPtr(), generation_,
                              progress),
        imbase::BindOnce(&MessageDownload::OnFileComplete,
                         weak_factory_.GetWeakPtr(), generation_, id));
    return;
  }
  // Flags other than kDirectDownload end up here. The URL check above does not apply to them, and
  // the whole param is handed on instead of a URL and a path.
  const auto id = completions_.Hold(std::move(callback));
  services_->DownloadBigDataFile(
      param,
      imbase::BindRepeating(&MessageDownload::OnBigDataProgress,
                            weak_factory_.GetWeakPtr(), generation_, progress),
      imbase::BindOnce(&MessageDownload::OnBigDataComplete,
                       weak_factory_.GetWeakPtr(), generation_, id));
}

// Only drops the task id. The generation test and the null test are made in OnBigDataProgress, so
// both roads report alike.
void MessageDownload::OnFileProgress(uint32_t generation,
                                     const DownloadProgressCallback& progress,
                                     uint64_t task_id,
                                     uint64_t current,
                                     uint64_t total) {
  OnBigDataProgress(generation, progress, current, total);
}

void MessageDownload::OnFileComplete(uint32_t generation,
                                     CompletionId<> id,
                                     uint64_t task_id,
                                     int code,
                                     const std::string& message,
                                     const std::string& path) {
  OnBigDataComplete(generation, id, code, message, path);
}

void MessageDownload::OnBigDataProgress(
    uint32_t generation,
    const DownloadProgressCallback& progress,
    uint64_t current,
    uint64_t total) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A null progress callback is bound like a real one when the download starts, so it has to be
  // caught here at each report.
  if (generation != generation_ || !progress)
    return;
  progress.Run(0, std::string(), current, total);
}

void MessageDownload::OnBigDataComplete(uint32_t generation,
                                        CompletionId<> id,
                                        const int& code,
                                        const std::string& message,
                                        const std::string& path) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // After Uninit the id has been answered with the abort code, so a late result must not reach
  // completions_ again.
  if (generation != generation_)
    return;
  // The path is not passed on, as the completion takes only a code and a text; the caller named
  // the target itself in the param.
  completions_.Answer<>(id, code, message);
}

// ---- Merged-forward lists ----

void MessageDownload::DownloadRelayMessageList(std::unique_ptr<Message> message,
                                               MessageListCallback callback) {
  // Sources are tried from the nearest to the farthest: decoded messages, encoded buffer, then the
  // service. The first two answer before this method returns, the last one later through
  // OnDownloadMessageList. Without a callback nothing is fetched, and so nothing is cached either.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  RelayElement* relay = message ? FirstRelayElement(*message) : nullptr;
  if (!relay) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "no relay element exist", MessageVector());
    return;
  }
  // Tested ahead of the content, so an element over the limit is refused even when it carries
  // messages or a buffer.
  if (relay->layer_over_limit) {
    std::move(callback).Run(common::ERR_MERGER_MESSAGE_LAYERS_OVER_LIMIT,
                            "merger message layers over limit",
                            MessageVector());
    return;
  }
  // The carried messages are owned by the element, which goes away with the message when this call
  // ends, so the caller gets clones. Null entries are left out: a list of three with one null
  // answers two.
  if (!relay->message_list.empty()) {
    MessageVector copies;
    for (const std::unique_ptr<Message>& item : relay->message_list) {
      if (item)
        copies.push_back(item->Clone());
    }
    std::move(callback).Run(0, std::string(), std::move(copies));
    return;
  }
  if (!relay->relay_buffer.empty()) {
    std::move(callback).Run(
        0, std::string(),
        DecodeList(basic::YRCopyOnWriteBuffer(relay->relay_buffer.data(),
                                              relay->relay_buffer.size())));
    return;
  }
  if (relay->relay_pb_key.empty()) {
    std::move(callback).Run(common::ERR_INTERNAL_ERROR, "invalid relay key",
                            MessageVector());
    return;
  }
  // Copied because the message, and the element in it, moves into the callback below. A reference
  // to the element's key would dangle if the callback were destroyed while the key was still in
  // use.
  const std::string key = relay->relay_pb_key;
  const auto id = completions_.Hold(std::move(callback));
  relay_->DownloadMessageList(
      key, imbase::BindOnce(&MessageDownload::OnDownloadMessageList,
                            weak_factory_.GetWeakPtr(), generation_, id,
                            std::move(message)));
}

// The message makes the round trip so that its content can be rewritten here.
// DownloadRelayMessageList binds it only after finding a relay element in it, which is why the
// lookup below is dereferenced without a null test.
void MessageDownload::OnDownloadMessageList(
    uint32_t generation,
    CompletionId<MessageVector> id,
    std::unique_ptr<Message> message,
    const int& code,
    const std::string& text,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> list) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != 0 || !list) {
    completions_.Answer<MessageVector>(id, code, text, MessageVector());
    return;
  }
  // The stored copy keeps the list, so that it is not fetched again.
  FirstRelayElement(*message)->relay_buffer.assign(
      reinterpret_cast<const char*>(list->cdata()), list->size());
  std::vector<uint8_t> content;
  std::shared_ptr<MessageStorage> storage = message_storage_.lock();
  // Caching is a side step: when the storage is gone or the message does not encode, the caller
  // still gets the list, and a later request fetches it again.
  if (storage && MessageStorageCodec().Encode(message.get(), content)) {
    imbase::Value fields(imbase::Value::Type::kDict);
    // Only the content field is named in the update; the row is found by the message's key.
    fields.SetKey(common::message_content, imbase::Value(std::move(content)));
    storage->UpdateMessage(message->GetMessageKey(), std::move(fields));
  }
  completions_.Answer<MessageVector>(id, 0, text, DecodeList(*list));
}

std::vector<std::unique_ptr<Message>> MessageDownload::DecodeList(
    const basic::YRCopyOnWriteBuffer& list) {
  // The decoder hands out shared pointers while the completion takes unique ones, so each message
  // is cloned into a vector the caller can own.
  MessageList decoded =
      MessageRelayCodec().DecodeMessageList(list, services_->GetSelfTinyID());
  MessageVector copies;
  for (const std::shared_ptr<Message>& item : decoded) {
    if (item)
      copies.push_back(item->Clone());
  }
  return copies;
}

}  // namespace message
}  // namespace im
