#ifndef CORE_MODULE_MESSAGE_CLOUD_MESSAGE_FETCH_H_
#define CORE_MODULE_MESSAGE_CLOUD_MESSAGE_FETCH_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <string>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_conversation.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message_param.h"
#include "core/module/message/cloud_message_fetcher.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// The answer of one cloud fetch: code, text and the messages fetched,
// newest first.
using CloudMessageCallback = CloudMessageFetcher::Callback;
// The same, with the tiny ids that a successful answer of the id service
// left out when the messages' heads were named (as
// ConvertMessageHeadTinyIDToUserID reports them): a user left unnamed
// without being among them could not be asked about. None on a failure.
using CloudMessageReportingUnknownCallback =
    imbase::OnceCallback<void(int code,
                              const std::string& message,
                              MessageList messages,
                              std::set<uint64_t> unknown)>;

// Holds a fetch's answer so that it runs exactly once: a fetch that is
// dropped before it answers (its component stopped, or a step's answer
// never came back) answers 6222 from the task runner of the thread that
// drops it.
class FetchCompletion {
 public:
  explicit FetchCompletion(CloudMessageReportingUnknownCallback callback);
  FetchCompletion(const FetchCompletion&) = delete;
  FetchCompletion& operator=(const FetchCompletion&) = delete;
  ~FetchCompletion();

  void Run(int code,
           const std::string& message,
           MessageList messages,
           std::set<uint64_t> unknown = {});

 private:
  CloudMessageReportingUnknownCallback callback_;
};

// Adds one page (newest first) to |collected|, behind it when the fetch
// goes toward older messages and before it otherwise, and moves the
// option's start to the page's message farthest from where the fetch
// started. Answers whether another page is to be asked for: only when the
// page was not empty, the service did not say it was the last, fewer than
// the option's count are collected, and the new start is not the
// conversation's first message (sequence 0 or 1).
bool TakeCloudPage(MessageList page,
                   bool complete,
                   MessageListGetOption* option,
                   MessageList* collected);

// What the one-to-one and the group cloud fetch share: a fetch of the
// messages of one conversation beyond a position pages by itself (each
// page asks for what is still missing) until it holds the option's count,
// the service says there is no more, a page brings nothing new or the
// conversation's first message is reached; then it marks every message
// read or unread from the local conversation record and turns the tiny ids
// of their heads into user ids (the users a notice names are named by the
// dispatcher, once it has taken the notice). A failure answers its code with no
// messages, even after some pages came; a count of 0 answers (0, "") at once.
// Fetches run independently. Every fetch answers exactly once: Uninit and the
// destructor drop the fetches under way, which then answer 6222.
//
// A kind of fetch says how a page is asked for and read, and how read
// flags follow from the conversation. Logic thread only.
class CloudMessageFetch : public CloudMessageFetcher {
 public:
  CloudMessageFetch(const CloudMessageFetch&) = delete;
  CloudMessageFetch& operator=(const CloudMessageFetch&) = delete;
  ~CloudMessageFetch() override;

  // CloudMessageFetcher (a null conversation delegate leaves the read flags
  // unset; a null completion is a programming error):
  void SetConversationDelegate(IConversationDelegate* delegate) override;
  void Uninit() override;

 protected:
  // One fetch.
  struct Parameter {
    explicit Parameter(CloudMessageReportingUnknownCallback callback);
    ~Parameter();

    // The peer's user id or the group id.
    std::string conversation_id;
    uint64_t self_tiny_id = 0;
    // One-to-one: the peer's; 0 until resolved.
    uint64_t peer_tiny_id = 0;
    // The caller's option; its start moves forward after every page.
    MessageListGetOption option;
    // Newest first.
    MessageList collected;
    FetchCompletion completion;
  };
  using ParameterPtr = std::unique_ptr<Parameter>;

  // How a request or a reply failed; code 0 is none.
  struct Failure {
    int code = 0;
    std::string message;
  };

  // |services| (not owned) must outlive the fetcher; |command| names the
  // requests.
  CloudMessageFetch(MessageServices* services,
                    const char* command,
                    ConversationType type);

  // A new fetch of |conversation_id|; null when it has been answered
  // already (an empty id answers 6017 with |empty_id_text|, a count of 0
  // answers (0, "")).
  ParameterPtr Begin(const std::string& conversation_id,
                     const char* empty_id_text,
                     const MessageListGetOption& option,
                     CloudMessageCallback completion);
  // The same for a fetch that answers the ids the id service does not know.
  ParameterPtr Begin(const std::string& conversation_id,
                     const char* empty_id_text,
                     const MessageListGetOption& option,
                     CloudMessageReportingUnknownCallback completion);
  // Asks for the next page.
  void RequestPage(ParameterPtr parameter);

  // The request of the next page: its body; null with a failure to answer;
  // null with no failure when nothing is to be asked (the fetch answers
  // what it holds).
  virtual std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodePage(
      const Parameter& parameter,
      Failure* failure) = 0;
  // Reads a reply into |page| (newest first, only the messages beyond the
  // start) and |complete|; a failure to answer otherwise.
  virtual Failure DecodePage(const Parameter& parameter,
                             const basic::YRCopyOnWriteBuffer& body,
                             MessageList* page,
                             bool* complete) = 0;
  // Marks |messages| read or unread from the conversation record (null
  // when the conversation was never stored).
  virtual void SetReadFlags(const Conversation* conversation,
                            const MessageList& messages) = 0;

  MessageServices* services() const { return services_; }
  SEQUENCE_CHECKER(sequence_checker_);

 private:
  // Logs a step's failure and answers it.
  static void AnswerFailure(ParameterPtr parameter,
                            int code,
                            const std::string& message);
  void OnPageResponse(ParameterPtr parameter,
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
                                  std::set<uint64_t> unknown);

  MessageServices* const services_;
  const char* const command_;
  const ConversationType type_;
  IConversationDelegate* conversation_delegate_ = nullptr;
  // Invalidated by Uninit.
  imbase::WeakPtrFactory<CloudMessageFetch> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CLOUD_MESSAGE_FETCH_H_
