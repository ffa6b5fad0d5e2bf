#ifndef CORE_MODULE_MESSAGE_MESSAGE_RELAY_H_
#define CORE_MODULE_MESSAGE_MESSAGE_RELAY_H_

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message.h"
#include "core/module/message/message_services.h"

namespace im {
namespace message {

// Stores merged-forward lists on the service ("im_long_msg.save_relay_pb_msg")
// and fetches them back by key ("im_long_msg.get_relay_pb_msg"). The message
// center owns one for downloads, the sender one for uploads.
//
// Each operation answers its completion exactly once, on the logic thread:
// a transport failure with the connection's code and text, a refusal with
// the service's code and text, an undecodable reply with 6001 "decode
// response failed". Answers that come after the relay is gone are dropped.
// Nothing is retried here. Logic thread only.
class MessageRelay {
 public:
  using UploadCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::string& pb_key,
                                const std::string& json_key)>;
  using DownloadCallback = imbase::OnceCallback<void(
      const int& code,
      const std::string& message,
      std::unique_ptr<basic::YRCopyOnWriteBuffer> list)>;

  static constexpr char kUploadCommand[] = "im_long_msg.save_relay_pb_msg";
  static constexpr char kDownloadCommand[] = "im_long_msg.get_relay_pb_msg";

  // |services| (not owned) must outlive the relay.
  explicit MessageRelay(MessageServices* services);
  MessageRelay(const MessageRelay&) = delete;
  MessageRelay& operator=(const MessageRelay&) = delete;
  virtual ~MessageRelay();

  // An empty list answers 6017 "invalid message list" at once, with no
  // request.
  void UploadMessageList(const std::vector<std::unique_ptr<Message>>& messages,
                         UploadCallback callback);
  // An empty key answers 6017 "invalid relay_key" at once, with no request.
  void DownloadMessageList(const std::string& pb_key,
                           DownloadCallback callback);

 private:
  void HandleUploadMessageBufferResponse(UploadCallback callback,
                                         int code,
                                         const std::string& message,
                                         const basic::YRCopyOnWriteBuffer& body);
  void HandleDownloadMessageListResponse(
      DownloadCallback callback,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

  MessageServices* const services_;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<MessageRelay> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_RELAY_H_
