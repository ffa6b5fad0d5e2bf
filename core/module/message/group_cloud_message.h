#ifndef CORE_MODULE_MESSAGE_GROUP_CLOUD_MESSAGE_H_
#define CORE_MODULE_MESSAGE_GROUP_CLOUD_MESSAGE_H_

#include <stdint.h>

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

// Fetches from the service the messages of one group beyond a position
// ("group_open_svc.group_msg_get"). Group messages are addressed by their
// group sequence, so each page is asked for as the newest n messages up to
// an end sequence:
//   - toward older messages from sequence s: n + 1 messages up to s (the
//     message at s itself is dropped again);
//   - toward newer messages from s: n messages up to s + n, the range that
//     is still missing, so that a page after a hole in the sequences does
//     not skip any;
//   - toward older messages without a position: the newest n;
//   - toward newer messages without a position: nothing, at once;
// where n is the count still missing. Of each page only the messages
// beyond the position are kept. It pages until it holds the count, the
// service says there is no more, a page brings nothing new, or the group's
// first message is reached; then it fills in the group id where a message
// lacks it, marks received messages read up to the conversation's read
// sequence and turns the tiny ids into user ids.
//
// The answer is the messages newest first, (0, "") on success; a failure
// answers its code with no messages: 6017 for an empty group id, the
// transport's code, the reply's code and text (6001 "decode pb failed" for
// a body that is empty or does not parse; both also sent as an online log
// report), or the conversation lookup's code. A count of 0 answers (0, "")
// at once.
//
// Every fetch answers exactly once: Uninit and the destructor drop the
// fetches under way, which then answer 6222. Logic thread only.
class GroupCloudMessage {
 public:
  static constexpr char kCommand[] = "group_open_svc.group_msg_get";

  // |services| (not owned) must outlive the fetcher.
  explicit GroupCloudMessage(MessageServices* services);
  GroupCloudMessage(const GroupCloudMessage&) = delete;
  GroupCloudMessage& operator=(const GroupCloudMessage&) = delete;
  virtual ~GroupCloudMessage();

  // Not owned; null leaves the read flags unset.
  void SetConversationDelegate(IConversationDelegate* delegate);
  void Uninit();

  // |completion| must not be null.
  void GetCloudMessage(const std::string& group_id,
                       const MessageListGetOption& option,
                       CloudMessageCallback completion);

 private:
  struct Parameter;
  using ParameterPtr = std::unique_ptr<Parameter>;

  void RequestCloudMessage(ParameterPtr parameter);
  void OnCloudMessageResponse(ParameterPtr parameter,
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
  imbase::WeakPtrFactory<GroupCloudMessage> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_GROUP_CLOUD_MESSAGE_H_
