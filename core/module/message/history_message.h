#ifndef CORE_MODULE_MESSAGE_HISTORY_MESSAGE_H_
#define CORE_MODULE_MESSAGE_HISTORY_MESSAGE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_conversation.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/module_def.h"
#include "core/module/message/cloud_message_fetcher.h"
#include "core/module/message/message_services.h"
#include "core/module/message/message_storage.h"
#include "core/module/message/repeat_message_checker.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace message {

// One page of a conversation's history: up to `count` messages older (or
// newer) than a position, built from the messages stored here and those the
// service holds. What the one-to-one and the group history share; each
// says how its conversation differs.
//
// A request:
//   1. reads the local page from the message storage and, when it holds
//      messages, marks them read or unread from the conversation record;
//   2. when the option allows the cloud and the long connection is
//      available, fetches a cloud page from the same position, leaves out
//      the messages whose sender or receiver could not be named (they are
//      neither stored nor answered), hands the rest to the observer (the
//      message center, whose dispatcher stores the new messages) and waits
//      until every message of it was dealt with;
//   3. reconciles each message both stored here and held by the service:
//        - a message deleted here stays deleted: the service's copy is left
//          out of the page and the stored row is not touched, even when the
//          service shows the message revoked;
//        - revoked by the service: the row becomes revoked (6);
//        - failed here (3) and sent by the service (2): the row becomes a
//          success, with the service's time;
//        - one text element here and a merged forward at the service: the
//          row takes the service's content;
//      and the service's copy then stands in the page for the stored one.
//      When locally deleted or unnamed messages leave the cloud page
//      short, the rest is fetched from where the service's page ended, at
//      most kMaxCloudFetches fetches in all;
//   4. merges both pages, one copy per message: the service's when step 3
//      chose it, the stored one otherwise. A message is one message when
//      the duplicate checker says so (RepeatMessageChecker::
//      MessageKeyComparator), so that a copy stored before the service gave
//      it its time (and, in a group, its sequence) is the service's copy;
//   5. orders the page in the order the conversation is paged (newest first
//      toward older messages, oldest first toward newer ones), keeps the
//      `count` nearest the position, and fills in the senders' nick names
//      and face URLs.
//
// Answers: (6017, "<id> empty") for an empty id; (0, "") without messages
// for a count of 0; 7012 when the storage is gone, the conversation
// delegate is not set or it answers no conversation; the cloud fetch's own
// code and text when it fails (no messages, also when the local page had
// some); (0, "OK") with the page otherwise. Requests run independently.
//
// Every request answers exactly once, on the logic thread: those waiting
// at Uninit or at the component's end answer 6222, as does one whose step
// another component dropped. Logic thread only.
class HistoryMessage {
 public:
  using Page = std::vector<std::unique_ptr<Message>>;
  using HistoryCallback = ModuleCompletion<Page>;
  // Runs once every message of a cloud page handed to the observer was
  // dealt with: 0 when each was stored or was known already.
  using DispatchedCallback = imbase::OnceCallback<void(int code)>;

  // Cloud fetches one request makes at most.
  static constexpr uint32_t kMaxCloudFetches = 4;

  HistoryMessage(const HistoryMessage&) = delete;
  HistoryMessage& operator=(const HistoryMessage&) = delete;
  virtual ~HistoryMessage();

  // Not owned; also handed to the cloud fetch.
  void SetConversationDelegate(IConversationDelegate* delegate);
  // Not owned.
  void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  void SetMessageStorage(std::weak_ptr<MessageStorage> storage);
  void Init();
  // Answers the requests under way 6222.
  void Uninit();

  // |id|: the peer's user id, or the group id. A null |completion| makes
  // the call do nothing.
  void GetHistoryMessageList(const std::string& id,
                             const MessageListGetOption& option,
                             HistoryCallback completion);

 protected:
  struct Texts {
    // Logged, and answered, for an empty id.
    const char* empty_id_log;
    const char* empty_id_message;
  };

  // |services| (not owned) must outlive the component.
  HistoryMessage(MessageServices* services,
                 std::unique_ptr<CloudMessageFetcher> fetcher,
                 ConversationType conversation_type,
                 Texts texts);

  // ---- What one-to-one and group history do differently ----
  virtual void GetLocalMessageList(
      MessageStorage* storage,
      const std::string& id,
      const MessageListGetOption& option,
      MessageStorage::MessageListCallback callback) = 0;
  virtual void SetReadFlags(const Conversation& conversation,
                            Message* message) const = 0;
  // Whether a failed cloud fetch only means that the service has nothing
  // for this user: the page is then the local one.
  virtual bool IsEmptyCloudAnswer(int code) const;
  virtual bool HasObserver() const = 0;
  // Hands a cloud page to the observer, which runs |dispatched| once it
  // dealt with every message of it.
  virtual void NotifyCloudPage(MessageList messages,
                               DispatchedCallback dispatched) = 0;
  // Whether |a| lies nearer the newest end of the conversation than |b|,
  // in the order the conversation's pages are read.
  virtual bool IsNewer(const Message& a, const Message& b) const = 0;

 private:
  using MessageMap = std::map<MessageKey,
                              std::shared_ptr<Message>,
                              RepeatMessageChecker::MessageKeyComparator>;
  struct Parameter;
  using ParameterPtr = std::unique_ptr<Parameter>;

  void GetLocalMessageList(ParameterPtr parameter);
  void OnGetLocalMessageList(ParameterPtr parameter,
                             const int& code,
                             const std::string& message,
                             const MessageList& messages);
  bool MayFetchCloud(const Parameter& parameter);
  void GetConversationInfo(ParameterPtr parameter);
  void OnGetConversationInfo(ParameterPtr parameter,
                             const int& code,
                             const std::string& message,
                             bool found,
                             std::unique_ptr<Conversation> conversation);
  void GetCloudMessageList(ParameterPtr parameter,
                           const MessageListGetOption& option);
  void OnGetCloudMessageList(ParameterPtr parameter,
                             int code,
                             const std::string& message,
                             MessageList messages);
  void OnCloudPageDispatched(ParameterPtr parameter,
                             MessageList messages,
                             int code);
  void TakeCloudPage(ParameterPtr parameter,
                     const MessageList& messages,
                     bool stored);
  void CheckCloudMessageStatus(ParameterPtr parameter,
                               std::vector<MessageKey> keys);
  void OnGetCloudMessageStatus(ParameterPtr parameter,
                               const int& code,
                               const std::string& message,
                               const MessageList& stored);
  // Applies the rules to the stored copy and the service's copy of one
  // message; false when the service's copy is dropped.
  void Reconcile(Parameter* parameter,
                 const Message& stored,
                 MessageMap::iterator cloud);
  void ProcessMessageList(ParameterPtr parameter);
  void GetSenderUserInfo(ParameterPtr parameter);
  void OnGetSenderUserInfo(ParameterPtr parameter,
                           const int& code,
                           const std::string& message,
                           const std::map<std::string, BriefUserInfo>& infos);
  // Answers with the parameter's result.
  void Answer(ParameterPtr parameter, int code, const std::string& message);
  // A request's step was dropped by another component.
  void OnRequestDropped(CompletionId<Page> request_id);
  void AbortAll();

  MessageServices* const services_;
  const std::unique_ptr<CloudMessageFetcher> fetcher_;
  const ConversationType conversation_type_;
  const Texts texts_;
  IConversationDelegate* conversation_delegate_ = nullptr;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  std::weak_ptr<MessageStorage> storage_;
  // The completions of the requests under way.
  PendingCompletions waiting_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated by Uninit.
  imbase::WeakPtrFactory<HistoryMessage> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_HISTORY_MESSAGE_H_
