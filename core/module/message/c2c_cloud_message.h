#ifndef CORE_MODULE_MESSAGE_C2C_CLOUD_MESSAGE_H_
#define CORE_MODULE_MESSAGE_C2C_CLOUD_MESSAGE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_conversation.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message_param.h"
#include "core/module/message/cloud_message_fetch.h"
#include "core/module/message/message_services.h"

namespace im {
namespace message {

// Fetches from the service the messages of one one-to-one conversation
// beyond a position, older or newer ("im_open_msg.c2cramble"). It pages by
// itself until it holds the option's count, the service says there is no
// more, a page comes back empty, or the conversation's first message is
// reached; then it marks every message read or unread from the local
// conversation record and turns the tiny ids into user ids.
//
// The answer is the messages newest first, (0, "") on success; a failure
// answers its code with no messages, even after some pages came: 6017 for
// an empty peer, 70107 when the peer has no tiny id, 6002 when the request
// cannot be written, the transport's code, 6001 "pb decode failed" for a
// reply that is refused or does not read, or the conversation lookup's
// code. A count of 0 answers (0, "") at once. Fetches run independently.
//
// Every fetch answers exactly once: Uninit and the destructor drop the
// fetches under way, which then answer 6222. Logic thread only.
class C2CCloudMessage {
 public:
  static constexpr char kCommand[] = "im_open_msg.c2cramble";

  // |services| (not owned) must outlive the fetcher.
  explicit C2CCloudMessage(MessageServices* services);
  C2CCloudMessage(const C2CCloudMessage&) = delete;
  C2CCloudMessage& operator=(const C2CCloudMessage&) = delete;
  virtual ~C2CCloudMessage();

  // Not owned; null leaves the read flags unset.
  void SetConversationDelegate(IConversationDelegate* delegate);
  void Uninit();

  // |completion| must not be null.
  void GetCloudMessage(const std::string& user_id,
                       const MessageListGetOption& option,
                       CloudMessageCallback completion);

 private:
  struct Parameter;
  using ParameterPtr = std::unique_ptr<Parameter>;

  void OnGetTinyIDFromUserID(ParameterPtr parameter,
                             const std::map<std::string, uint64_t>& ids);
  void RequestCloudMessage(ParameterPtr parameter);
  void HandleCloudMessageResponse(ParameterPtr parameter,
                                  int code,
                                  const std::string& message,
                                  const basic::YRCopyOnWriteBuffer& body);
  void GetConversationInfo(ParameterPtr parameter);
  void OnGetConversationInfo(ParameterPtr parameter,
                             const int& code,
                             const std::string& message,
                             bool found,
                             std::unique_ptr<Conversation> conversation);
  void GetMessageUserIDByTinyID(ParameterPtr parameter);
  void OnGetMessageUserIDByTinyID(ParameterPtr parameter,
                                  MessageList messages,
                                  bool all_converted);

  MessageServices* const services_;
  IConversationDelegate* conversation_delegate_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated by Uninit.
  imbase::WeakPtrFactory<C2CCloudMessage> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_C2C_CLOUD_MESSAGE_H_
