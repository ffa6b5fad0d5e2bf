#ifndef CORE_MODULE_MESSAGE_C2C_CLOUD_MESSAGE_H_
#define CORE_MODULE_MESSAGE_C2C_CLOUD_MESSAGE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "base/memory/weak_ptr.h"
#include "core/module/message/cloud_message_fetch.h"

namespace im {
namespace message {

// Fetches from the service the messages of one one-to-one conversation
// beyond a position, older or newer ("im_open_msg.c2cramble"), as
// CloudMessageFetch describes. The peer's tiny id is resolved first.
// Received messages are read up to the conversation's read time, sent ones
// read by the peer up to its receipt time.
//
// Failures: 6017 "userID empty", 70107 when the peer has no tiny id, 6002
// when the request cannot be written, the transport's code, 6001 "pb decode
// failed" for a reply that is refused or does not read, or the conversation
// lookup's code.
class C2CCloudMessage : public CloudMessageFetch {
 public:
  static constexpr char kCommand[] = "im_open_msg.c2cramble";

  // |services| (not owned) must outlive the fetcher.
  explicit C2CCloudMessage(MessageServices* services);
  ~C2CCloudMessage() override;

  void Uninit() override;

  // CloudMessageFetch:
  void GetCloudMessage(const std::string& user_id,
                       const MessageListGetOption& option,
                       CloudMessageCallback completion) override;

 private:
  void OnGetTinyIDFromUserID(ParameterPtr parameter,
                             const std::map<std::string, uint64_t>& ids);

  // CloudMessageFetch:
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodePage(
      const Parameter& parameter,
      Failure* failure) override;
  Failure DecodePage(const Parameter& parameter,
                     const basic::YRCopyOnWriteBuffer& body,
                     MessageList* page,
                     bool* complete) override;
  void SetReadFlags(const Conversation* conversation,
                    const MessageList& messages) override;

  // Invalidated by Uninit.
  imbase::WeakPtrFactory<C2CCloudMessage> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_C2C_CLOUD_MESSAGE_H_
