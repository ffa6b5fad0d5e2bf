#ifndef CORE_MODULE_MESSAGE_MESSAGE_READ_REPORT_H_
#define CORE_MODULE_MESSAGE_MESSAGE_READ_REPORT_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_conversation.h"
#include "core/include/im_def.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/module_def.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace message {

class MessageStorage;

// Keeps the service and the local conversations in step about what the
// logged-in user has read.
//
// Reporting: marking a one-to-one conversation read up to a time, or a
// group conversation up to a sequence, looks the conversation up, sends the
// read report and, once the service took it, tells the conversation and
// group modules: a one-to-one report recounts the conversation's unread
// messages and posts them (event 10006) before it answers; a group report
// posts the read sequence (10017), after 10013 when the conversation holds
// at-mentions. A read time of 0 is the time of the conversation's last
// message (the current time without one); a read sequence of 0 is the
// conversation's latest sequence. A conversation that is not stored yet is
// reported too: its peer is named to the service by the tiny id its user id
// converts to. Whether the peer is to get a receipt follows the user's
// setting (UserConfig::IsReadReceiptEnabled).
//
// Notices (event 10003): a read notice (sub type 92) carries what the user
// read on another device: a group's read sequence is posted at once
// (10017), a one-to-one read time once its peer's user id is known and the
// conversation's unread messages are recounted (10006). A receipt notice
// (sub type 93, one-to-one only) says up to when a peer read the user's
// messages: each receipt is posted (10007) and all of them go to the
// observer. An entry whose peer's user id cannot be found is left out of
// either. Notices from senders not entitled to send them are dropped.
//
// Every report answers its completion exactly once, on the logic thread;
// success is 0 with an empty message. Uninit answers the reports under way
// with 6222 and drops every step still to come. Logic thread only.
class MessageReadReport {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnReceiveMessageReceipt(
        const std::vector<ReceiptInfo>& receipts) = 0;
  };

  // The most entries of one receipt notice that are read; the rest are
  // left out unread.
  static constexpr size_t kMaxNoticeReceipts = 1000;

  // |services| (not owned) must outlive the component.
  explicit MessageReadReport(MessageServices* services);
  MessageReadReport(const MessageReadReport&) = delete;
  MessageReadReport& operator=(const MessageReadReport&) = delete;
  virtual ~MessageReadReport();

  // Not owned; null detaches them.
  void SetObserver(Observer* observer);
  void SetConversationDelegate(IConversationDelegate* delegate);
  void SetMessageStorage(std::weak_ptr<MessageStorage> storage);

  void Init();
  void Uninit();

  // A null completion is refused (logged).
  void SetC2CMessageRead(const std::string& user_id,
                         uint64_t read_time,
                         ModuleCompletion<> completion);
  void SetGroupMessageRead(const std::string& group_id,
                           uint64_t read_sequence,
                           ModuleCompletion<> completion);

 private:
  // One report on its way.
  struct SetMessageReadParam;
  using ParamPtr = std::unique_ptr<SetMessageReadParam>;

  // The step that takes a report's reply.
  using ReplyHandler = void (MessageReadReport::*)(
      ParamPtr param,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

  // |position|: the read time of a one-to-one report, the read sequence of
  // a group's.
  void StartReport(ConversationType type,
                   const std::string& id,
                   uint64_t position,
                   ModuleCompletion<> completion);
  void GetConversation(ParamPtr param);
  void OnGetConversation(ParamPtr param,
                         const int& code,
                         const std::string& message,
                         bool exists,
                         std::unique_ptr<Conversation> conversation);
  void OnGetPeerTinyID(ParamPtr param,
                       const std::map<std::string, uint64_t>& tiny_ids);
  void SendC2CMessageReadRequest(ParamPtr param);
  void HandleC2CMessageReadResponse(ParamPtr param,
                                    int code,
                                    const std::string& message,
                                    const basic::YRCopyOnWriteBuffer& body);
  void UpdateC2CUnreadInfo(ParamPtr param,
                           const int& code,
                           const std::string& message,
                           uint64_t count);
  void SendGroupMessageReadRequest(ParamPtr param);
  void HandleGroupMessageReadResponse(ParamPtr param,
                                      int code,
                                      const std::string& message,
                                      const basic::YRCopyOnWriteBuffer& body);
  // Sends a report's request (answering 6002 when it could not be made).
  void SendReport(const char* command,
                  std::unique_ptr<basic::YRCopyOnWriteBuffer> body,
                  ParamPtr param,
                  ReplyHandler handler);
  void Answer(const SetMessageReadParam& param,
              int code,
              const std::string& message);

  void OnReceiveNotice(MessageSource source, std::shared_ptr<Message> message);
  void HandleMessageReadNotify(const Message& message);
  void ProcessC2CReadNotify(std::vector<C2CUnreadInfo> entries,
                            const std::map<uint64_t, std::string>& user_ids);
  void UpdateC2CUnreadMessageCount(C2CUnreadInfo entry,
                                   const int& code,
                                   const std::string& message,
                                   uint64_t count);
  void HandleMessageReceiptNotify(const Message& message);
  void UpdateC2CReceiptInfo(std::vector<ReceiptInfo> receipts,
                            const std::map<uint64_t, std::string>& user_ids);

  MessageServices* const services_;
  Observer* observer_ = nullptr;
  IConversationDelegate* conversation_delegate_ = nullptr;
  std::weak_ptr<MessageStorage> storage_;
  PendingCompletions completions_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated by Uninit.
  imbase::WeakPtrFactory<MessageReadReport> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_READ_REPORT_H_
