#ifndef CORE_MODULE_MESSAGE_MESSAGE_SENDER_H_
#define CORE_MODULE_MESSAGE_MESSAGE_SENDER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_callback.h"
#include "core/include/im_conversation.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/include/module_def.h"
#include "core/include/vardo_file_info.h"
#include "core/module/message/message_relay.h"
#include "core/module/message/message_services.h"

namespace im {
namespace message {

class MessageStorage;
class RepeatMessageChecker;

// Carries one outgoing one-to-one or group message to the service and back:
// checks it, stamps its status and sequence, resolves the receiver's tiny
// id (one-to-one) or the group's latest sequence and type (group), fills in
// the sender's profile and the at-mention tiny ids, stores it as sending,
// uploads its media files or its merged-forward list, sends the request,
// applies the answer, writes the final state back, tells the conversation
// and group modules and runs the caller's completion exactly once.
//
// What the caller sees, in order: event 10004 with the message in status 1
// once it is stored (not for online-only messages and live-broadcast
// groups); progress of the uploads; after the answer (or a failure) the row
// updated, event 10017 with the group's new read sequence (a group message
// outside live-broadcast groups that the service accepted), 10004 with the
// final status, and last the completion with a copy of the message. A
// stored message the service accepted is answered as sent only once its
// row says so: 10004 and the completion wait for the row's write, and a
// write that fails makes the send fail with the storage's code and text
// (the row is then written as send failed, or, left sending, fails when
// the store opens next).
//
// A message is pending from its acceptance until its request is handed to
// the long connection; only a pending message can be cancelled. A send of a
// message id that is still pending replaces it: the earlier send ends at
// once as a cancelled one does, with 8021 "message was cancelled" (8020 is
// only ever the answer of a cancel that names no pending message). A
// failure before the message is stored stores nothing and notifies nothing;
// a later failure leaves the row in status 3. Nothing is sent again by
// itself.
//
// At Uninit every send not yet answered ends with 6222, pending or with its
// request out: its row, written while the user's store is still open, says
// send failed, and nothing else is told, as the login is over. An answer
// that comes later is dropped. A send whose row is being written ends with
// the write's result, and tells nothing else either. From Uninit on until
// the next Init a send (one started from a completion that Uninit runs,
// say) is refused with 6014 "not login", as one made while logged out, and
// stores nothing.
// Logic thread only.
class MessageSender {
 public:
  using SendCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                std::unique_ptr<Message> result)>;

  // A merged-forward message whose request would reach this size is sent
  // with its list stored on the service, under keys, instead of inline.
  static constexpr size_t kMaxInlineRequestSize = 7168;

  // |services| (not owned) must outlive the sender.
  explicit MessageSender(MessageServices* services);
  MessageSender(const MessageSender&) = delete;
  MessageSender& operator=(const MessageSender&) = delete;
  virtual ~MessageSender();

  // Not owned; null detaches them.
  void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  void SetConversationDelegate(IConversationDelegate* delegate);
  void SetMessageStorage(std::weak_ptr<MessageStorage> storage);
  void SetMessageRepeatChecker(std::weak_ptr<RepeatMessageChecker> checker);
  void Init();
  void Uninit();

  // |progress| may be empty.
  void SendMessage(std::unique_ptr<Message> message,
                   SendMessageProgress progress,
                   SendCallback callback);
  // Answers 0 with a copy of the message after the send's own completion
  // got 8021; 8020 when |message_id| names no pending message.
  void CancelSendingMessage(const std::string& message_id,
                            SendCallback callback);

  size_t PendingCountForTesting() const { return sending_messages_.size(); }

 private:
  struct Parameter;
  using ParameterPtr = std::shared_ptr<Parameter>;

  bool IsPending(const ParameterPtr& parameter) const;
  void ConvertUserIDForC2CMessage(ParameterPtr parameter);
  void OnConvertUserIDForC2CMessage(
      ParameterPtr parameter,
      const std::map<std::string, uint64_t>& tiny_ids);
  void GetGroupConversationInfo(ParameterPtr parameter);
  void OnGetGroupConversationInfo(ParameterPtr parameter,
                                  const int& code,
                                  const std::string& message,
                                  bool found,
                                  std::unique_ptr<Conversation> conversation);
  void GetMessageSenderUserInfo(ParameterPtr parameter);
  void OnGetMessageSenderUserInfo(
      ParameterPtr parameter,
      const int& code,
      const std::string& message,
      const std::map<std::string, BriefUserInfo>& infos);
  void GetMessageAtUserTinyid(ParameterPtr parameter);
  void OnGetMessageAtUserTinyid(
      ParameterPtr parameter,
      const std::map<std::string, uint64_t>& tiny_ids);
  void PrepareSendMessage(ParameterPtr parameter);
  // Starts the uploads of the message's media; false when there are none.
  bool UploadMediaFiles(const ParameterPtr& parameter);
  uint64_t UploadMediaFile(const ParameterPtr& parameter,
                           const std::string& path,
                           FileType type,
                           bool with_progress);
  void OnUploadProgress(ParameterPtr parameter,
                        uint64_t task_id,
                        uint64_t current,
                        uint64_t total);
  void OnUploadCompleted(ParameterPtr parameter,
                         uint64_t task_id,
                         int code,
                         const std::string& message,
                         const std::vector<VardoFileInfo>* infos);
  void UploadRelayMessageList(ParameterPtr parameter);
  void OnUploadRelayMessageListResponse(ParameterPtr parameter,
                                        const int& code,
                                        const std::string& message,
                                        const std::string& pb_key,
                                        const std::string& json_key);
  void SendMessageRequest(ParameterPtr parameter);
  void OnSendMessageResponse(ParameterPtr parameter,
                             int code,
                             const std::string& message,
                             const basic::YRCopyOnWriteBuffer& body);
  // A failure before the message was stored: nothing stored, nothing
  // notified, nothing reported.
  void CompleteEarly(ParameterPtr parameter,
                     int code,
                     const std::string& message);
  void SendMessageComplete(ParameterPtr parameter);
  // The answer of the write of an accepted send's row; the sender may be
  // gone by then, the caller is answered all the same.
  static void OnSendRowWritten(imbase::WeakPtr<MessageSender> sender,
                               ParameterPtr parameter,
                               const int& code,
                               const std::string& message);
  // The end of a send: 10004 with the final status when |notify|, the log
  // line and the caller's completion.
  void FinishSend(ParameterPtr parameter, bool notify);
  // Ends a send at Uninit: 6222, and its row (when stored) send failed.
  void AbortSend(const ParameterPtr& parameter);
  // Writes |update| (and the record, when the send changed it) to the
  // send's row; false, with |written| not run, when the storage is gone.
  bool UpdateRow(
      const Parameter& parameter,
      imbase::Value update,
      imbase::OnceCallback<void(const int&, const std::string&)> written = {});
  void CancelUploads(Parameter* parameter);

  MessageServices* const services_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  IConversationDelegate* conversation_delegate_ = nullptr;
  std::weak_ptr<MessageStorage> message_storage_;
  std::weak_ptr<RepeatMessageChecker> repeat_message_checker_;
  std::unique_ptr<MessageRelay> message_relay_upload_;
  // The pending table, by message id.
  std::map<std::string, ParameterPtr> sending_messages_;
  // Sends whose request is on the wire, waiting for the answer.
  std::set<ParameterPtr> requested_messages_;
  // Accepted sends whose row is being written.
  std::set<ParameterPtr> writing_messages_;
  // Set by Uninit, cleared by Init: sends are refused meanwhile.
  bool stopped_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<MessageSender> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_SENDER_H_
