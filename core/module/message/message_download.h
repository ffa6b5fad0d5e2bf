#ifndef CORE_MODULE_MESSAGE_MESSAGE_DOWNLOAD_H_
#define CORE_MODULE_MESSAGE_MESSAGE_DOWNLOAD_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/module/message/message_relay.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace message {

class MessageStorage;

// The message center's downloads: the files of message elements and the
// lists of merged-forward messages.
//
// An element's file comes by its URL straight from the object storage
// (download flag 2), or else through the big-data channel by its uuid.
// Only http and https URLs are fetched (anything else is refused with 6017
// before a transfer starts); the file appears at the local path only once
// it arrived whole. Progress reports carry code 0, an empty text and the
// byte counts cut to 32 bits.
//
// A merged-forward list is answered from the message's first relay element:
// from its messages when it carries them, else from its encoded list, else
// by fetching the list from the service under its key. A fetched list is
// written into the stored message's content, so that the stored copy is
// answered from it from then on. A list nested too deep answers 8005, an
// element without list or key 7012, a message without relay element 6017.
//
// Every completion runs exactly once, on the logic thread; at Uninit the
// ones still waiting answer 6222, and what their transfers report later is
// dropped (nothing is cached for a login that is over). Logic thread only.
class MessageDownload {
 public:
  using DownloadProgressCallback =
      imbase::RepeatingCallback<void(const int& code,
                                     const std::string& message,
                                     const uint64_t& current,
                                     const uint64_t& total)>;
  using DownloadCallback = ModuleCompletion<>;
  using MessageListCallback =
      ModuleCompletion<std::vector<std::unique_ptr<Message>>>;

  // |services| and |relay| (not owned) must outlive the component; the
  // relay fetches the merged-forward lists.
  MessageDownload(MessageServices* services, MessageRelay* relay);
  MessageDownload(const MessageDownload&) = delete;
  MessageDownload& operator=(const MessageDownload&) = delete;
  virtual ~MessageDownload();

  void SetMessageStorage(std::weak_ptr<MessageStorage> storage);
  void Init();
  void Uninit();

  // |progress| may be null.
  void DownloadMessageElement(const DownloadParam& param,
                              DownloadProgressCallback progress,
                              DownloadCallback callback);
  void DownloadRelayMessageList(std::unique_ptr<Message> message,
                                MessageListCallback callback);

  // Whether |url| may be fetched: http or https, with a host.
  static bool IsDownloadableUrl(const std::string& url);

 private:
  // Reports of a direct download (with its task id) and of the big-data
  // channel.
  void OnFileProgress(uint32_t generation,
                      const DownloadProgressCallback& progress,
                      uint64_t task_id,
                      uint64_t current,
                      uint64_t total);
  void OnFileComplete(uint32_t generation,
                      CompletionId<> id,
                      uint64_t task_id,
                      int code,
                      const std::string& message,
                      const std::string& path);
  void OnBigDataProgress(uint32_t generation,
                         const DownloadProgressCallback& progress,
                         uint64_t current,
                         uint64_t total);
  void OnBigDataComplete(uint32_t generation,
                         CompletionId<> id,
                         const int& code,
                         const std::string& message,
                         const std::string& path);
  void OnDownloadMessageList(
      uint32_t generation,
      CompletionId<std::vector<std::unique_ptr<Message>>> id,
      std::unique_ptr<Message> message,
      const int& code,
      const std::string& text,
      std::unique_ptr<basic::YRCopyOnWriteBuffer> list);
  // Copies of the messages of an encoded list; none when it does not parse.
  std::vector<std::unique_ptr<Message>> DecodeList(
      const basic::YRCopyOnWriteBuffer& list);

  MessageServices* const services_;
  std::weak_ptr<MessageStorage> message_storage_;
  MessageRelay* const relay_;
  // Counts Uninit calls: reports of transfers of an earlier login are
  // dropped.
  uint32_t generation_ = 0;
  PendingCompletions completions_;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<MessageDownload> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_DOWNLOAD_H_
