#ifndef CORE_MODULE_MESSAGE_GROUP_CLOUD_MESSAGE_H_
#define CORE_MODULE_MESSAGE_GROUP_CLOUD_MESSAGE_H_

#include <memory>
#include <string>

#include "core/module/message/cloud_message_fetch.h"

namespace im {
namespace message {

// Fetches from the service the messages of one group beyond a position
// ("group_open_svc.group_msg_get"), as CloudMessageFetch describes. Group
// messages are addressed by their group sequence, so each page is asked for
// as the newest n messages up to an end sequence:
//   - toward older messages from sequence s: n + 1 messages up to s (the
//     message at s itself is dropped again);
//   - toward newer messages from s: n messages up to s + n, the range that
//     is still missing, so that a page after a hole in the sequences does
//     not skip any;
//   - toward older messages without a position: the newest n;
//   - toward newer messages without a position: nothing, at once;
// where n is the count still missing. Of each page only the messages
// beyond the position are kept. Messages without a group id take the
// requested one; received messages are read up to the conversation's read
// sequence.
//
// Failures: 6017 "groupID empty", the transport's code, the reply's code
// and text (6001 "decode pb failed" for a body that is empty or does not
// parse; both also sent as an online log report), or the conversation
// lookup's code.
class GroupCloudMessage : public CloudMessageFetch {
 public:
  static constexpr char kCommand[] = "group_open_svc.group_msg_get";

  // |services| (not owned) must outlive the fetcher.
  explicit GroupCloudMessage(MessageServices* services);
  ~GroupCloudMessage() override;

  // CloudMessageFetch:
  void GetCloudMessage(const std::string& group_id,
                       const MessageListGetOption& option,
                       CloudMessageCallback completion) override;
  // The same, answering as well the ids the id service does not know, so
  // that a caller can tell a user it does not know from one it could not be
  // asked about.
  void GetCloudMessageReportingUnknown(
      const std::string& group_id,
      const MessageListGetOption& option,
      CloudMessageReportingUnknownCallback completion);

 private:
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
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_GROUP_CLOUD_MESSAGE_H_
