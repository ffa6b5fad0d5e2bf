#ifndef CORE_MODULE_MESSAGE_MESSAGE_SEARCH_H_
#define CORE_MODULE_MESSAGE_MESSAGE_SEARCH_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/module_def.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace message {

class MessageStorage;

// Answers questions about the messages stored on the device, without the
// service:
//
// - QueryLocalMessageByMessageKey: the stored messages of the keys.
// - QueryLocalMessageByMessageID: the stored messages of message ids
//   ("<sender>-<client time>-<random>", the sender being a tiny id in
//   decimal or a user id, which may itself hold "-"), with the senders'
//   nick names and faces filled in from their profiles.
// - QueryLocalMessageBySearchKey: a search by keywords (in the elements'
//   texts, the sender's id or both), senders, element types, one
//   conversation and a time window, answered as message ids grouped by
//   conversation: the conversation of the newest hit first, each one's ids
//   newest first. At most 5 keywords and 5 senders; keywords and senders
//   are matched as plain contained texts.
//
// Nothing found is an answer of 0 "OK" with nothing in it. Every completion
// runs exactly once, on the logic thread; at Uninit the ones still waiting
// answer 6222 and later answers of their requests are dropped. Logic
// thread only.
class MessageSearch {
 public:
  using MessageListCallback =
      ModuleCompletion<std::vector<std::unique_ptr<Message>>>;
  using SearchCallback =
      ModuleCompletion<const std::vector<MessageSearchResult>&>;

  static constexpr size_t kMaxKeywords = 5;
  static constexpr size_t kMaxSenders = 5;

  // |services| (not owned) must outlive the component.
  explicit MessageSearch(MessageServices* services);
  MessageSearch(const MessageSearch&) = delete;
  MessageSearch& operator=(const MessageSearch&) = delete;
  virtual ~MessageSearch();

  // Not owned; null detaches it.
  void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  void SetMessageStorage(std::weak_ptr<MessageStorage> storage);
  void Init();
  void Uninit();

  void QueryLocalMessageByMessageKey(const std::vector<MessageKey>& keys,
                                     MessageListCallback callback);
  void QueryLocalMessageByMessageID(const std::vector<std::string>& message_ids,
                                    MessageListCallback callback);
  void QueryLocalMessageBySearchKey(MessageSearchParam param,
                                    SearchCallback callback);

  // The key a message id names: its sender user id (the sender part), and
  // its sender tiny id when the sender part is all decimal digits, its
  // client time and random; every other field default. The numbers are read
  // with their base from the text (0x hexadecimal, a leading 0 octal,
  // otherwise decimal). False for an id of fewer than three parts.
  static bool ConvertMessageIDToMessageKey(const std::string& message_id,
                                           MessageKey* key);

 private:
  void OnGetMessageListByMessageKey(
      uint32_t generation,
      CompletionId<std::vector<std::unique_ptr<Message>>> id,
      const int& code,
      const std::string& message,
      const MessageList& messages);
  void HandleTinyIDConvertResponse(
      uint32_t generation,
      CompletionId<std::vector<std::unique_ptr<Message>>> id,
      std::vector<MessageKey> keys,
      const std::map<uint64_t, std::string>& user_ids);
  void GetMessageListByMessageID(
      CompletionId<std::vector<std::unique_ptr<Message>>> id,
      const std::vector<MessageKey>& keys);
  void OnGetMessageListByMessageID(
      uint32_t generation,
      CompletionId<std::vector<std::unique_ptr<Message>>> id,
      const int& code,
      const std::string& message,
      const MessageList& messages);
  void GetMessageSenderUserInfo(
      CompletionId<std::vector<std::unique_ptr<Message>>> id,
      const MessageList& messages);
  void OnGetMessageSenderUserInfo(
      uint32_t generation,
      CompletionId<std::vector<std::unique_ptr<Message>>> id,
      MessageList messages,
      const int& code,
      const std::string& message,
      const std::map<std::string, BriefUserInfo>& profiles);
  void OnGetMessageListBySearchKey(
      uint32_t generation,
      CompletionId<const std::vector<MessageSearchResult>&> id,
      const int& code,
      const std::string& message,
      const MessageList& messages);
  // Answers |id| with copies of |messages|.
  void AnswerMessages(CompletionId<std::vector<std::unique_ptr<Message>>> id,
                      const MessageList& messages);

  MessageServices* const services_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  std::weak_ptr<MessageStorage> message_storage_;
  // Counts Uninit calls: answers to requests of an earlier login are
  // dropped.
  uint32_t generation_ = 0;
  PendingCompletions completions_;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<MessageSearch> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_SEARCH_H_
