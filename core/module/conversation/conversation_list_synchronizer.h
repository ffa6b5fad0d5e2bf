#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_LIST_SYNCHRONIZER_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_LIST_SYNCHRONIZER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_conversation.h"
#include "core/module/conversation/codec/get_conversation_list_codec.h"
#include "core/module/conversation/conversation_delegate.h"
#include "core/module/conversation/conversation_services.h"
#include "core/module/utility/names_wait.h"

namespace im {
namespace conversation {

// Brings the local conversation list up to date with the service's list of
// recent conversations, after every login and reconnect. A run reads the
// timestamp stored after the last complete run, asks the service page by
// page ("Recentcontact.PageGet_PB", the next page asked for as soon as a
// page's reply is read), converts the pages' tiny ids, has their last
// messages stored, reports every conversation to the manager as new or
// changed (taking over the service's pin flag and a newer last message),
// unpins the local conversations the service did not list as pinned, and
// stores the service's next timestamp for the next run.
//
// A run ends once, after the last page has arrived and every page asked for
// has been processed, whatever order they finish in; it stores the
// timestamp only when it completed without a failure, so that the next run
// asks again from the same point. A user the id service could not be asked
// about counts as such a failure: the one-to-one conversation with an
// unnamed peer is left out of the run, a last message with an unnamed
// sender or receiver is neither stored nor shown, and the run ends with
// 6011 once the rest is done, without clearing pins when a pinned
// conversation was left out. A last message left out changes nothing of
// the local conversation's: it is replaced only by a message whose users
// are named. What names only users the service does not know is left out
// for good. A page whose conversations are all left out is simply done.
// Pages of a run that ended are ignored. A start while a run is under way
// is kept and served by one more run after it.
//
// A run that could not name users runs again by itself, whatever code it
// ended with, so that what it left out comes within the login once the id
// service answers: after a delay that doubles from kFirstRetryDelaySeconds
// up to kMaxRetryDelaySeconds, at most kMaxRetries times until a run
// completes (a run that fails otherwise meanwhile does not end the
// retries). When the id service answers again after it could not be asked
// (kNotifyIDServiceAnswersAgain, whoever asked it), a wait is cut short,
// once (NamesWait): the run comes at once, or as soon as the run under way
// ends when it answered while that run went on; such a run is none of the
// retries, and when it fails the wait goes on to its end. Once the retries
// are spent, the service's return still brings a run, at most one per
// kMaxRetryDelaySeconds. A run started meanwhile takes the retry's place,
// and a run under way is never doubled. Uninit ends the run under way and
// the kept starts with 6222 and drops the retry; nothing of it is written
// afterwards. Logic thread only.
class ConversationListSynchronizer
    : public imbase::SupportsWeakPtr<ConversationListSynchronizer> {
 public:
  static constexpr char kCommand[] = "Recentcontact.PageGet_PB";
  // The user configuration key of the stored timestamp.
  static constexpr char kLastTimestampKey[] = "conversation_last_timestamp";
  // A run that the service keeps paging beyond this ends as failed.
  static constexpr uint32_t kMaxPagesPerRun = 1000;
  // The runs again after a run that could not name users, and the delays
  // before them.
  static constexpr uint32_t kMaxRetries = 16;
  static constexpr int64_t kFirstRetryDelaySeconds = 2;
  static constexpr int64_t kMaxRetryDelaySeconds = 64;

  // What a run reports, to the manager.
  class Observer {
   public:
    virtual ~Observer() = default;

    virtual void OnSynchronizeStart() = 0;
    virtual void OnSynchronizeNewConversation(
        std::shared_ptr<Conversation> conversation) = 0;
    virtual void OnSynchronizeConversationChanged(
        std::shared_ptr<Conversation> conversation,
        bool pin_changed) = 0;
    virtual void OnSynchronizeFinished(int code,
                                       const std::string& message) = 0;
  };

  explicit ConversationListSynchronizer(ConversationServices* services);
  ConversationListSynchronizer(const ConversationListSynchronizer&) = delete;
  ConversationListSynchronizer& operator=(const ConversationListSynchronizer&) =
      delete;
  virtual ~ConversationListSynchronizer();

  // Not owned; null detaches.
  void SetObserver(Observer* observer);
  void SetDelegate(ConversationDelegate* delegate);

  void Init();
  void Uninit();

  // Starts a run, or keeps |callback| for the run after the one under way.
  // The callback is answered once, with the run's code and message.
  void SynchronizeConversationList(Completion<> callback);

 private:
  // One run, shared by all its pages and continuations.
  struct Parameter {
    Parameter();
    ~Parameter();

    uint64_t conversation_total_count = 0;
    uint64_t conversation_count_haschecked = 0;
    bool is_finished = false;
    uint64_t next_timestamp = 0;
    std::set<ConversationKey> place_head_conversation_keys;
    // Pages asked for, and those processed to their end.
    uint32_t pages_requested = 0;
    uint32_t pages_done = 0;
    // The run has ended (answered); its late answers change nothing.
    bool ended = false;
    // A pinned conversation was left out of the run: which local pins the
    // service still holds is not known.
    bool pins_unknown = false;
    // The first failure of a part of the run that did not end it.
    int failed_code = 0;
    std::string failed_message;
    // Users were left unnamed because the id service could not be asked.
    bool names_missing = false;
  };
  // One page's conversations waiting for their local records.
  struct Page {
    size_t waiting = 0;
  };
  using ParameterPtr = std::shared_ptr<Parameter>;
  using PagePtr = std::shared_ptr<Page>;

  void StartRun();
  void OnGetLastTimestamp(ParameterPtr parameter,
                          const int& code,
                          const std::string& message,
                          const uint64_t& value);
  void RequestSynchronize(ParameterPtr parameter, uint64_t timestamp);
  void HandleSynchronizeResponse(ParameterPtr parameter,
                                 int code,
                                 const std::string& message,
                                 const basic::YRCopyOnWriteBuffer& body);
  void ConvertIDForLastMessage(ParameterPtr parameter,
                               ConversationList conversations);
  void OnConvertIDForLastMessage(ParameterPtr parameter,
                                 ConversationList conversations,
                                 MessageList messages,
                                 bool all_converted);
  void ConvertIDForC2CConversation(ParameterPtr parameter,
                                   ConversationList conversations);
  void OnConvertIDForC2CConversation(ParameterPtr parameter,
                                     ConversationList conversations,
                                     bool all_converted);
  void OnClassifyUnnamedUsers(ParameterPtr parameter,
                              ConversationList conversations,
                              const std::map<uint64_t, std::string>& ids,
                              const std::set<uint64_t>& unknown);
  // Leaves out what cannot be used (|unknown|: the unnamed users the id
  // service does not know), has the last messages stored and checks the
  // rest against the local records.
  void FilterConversations(ParameterPtr parameter,
                           ConversationList conversations,
                           const std::set<uint64_t>& unknown);
  // |last_message_left_out|: the conversations whose last message was left
  // out; their local last message stays as it is.
  void CheckExistenceOfRemoteConversation(
      ParameterPtr parameter,
      ConversationList conversations,
      const std::set<const Conversation*>& last_message_left_out);
  void OnGetExistenceOfRemoteConversation(ParameterPtr parameter,
                                          PagePtr page,
                                          std::shared_ptr<Conversation> remote,
                                          bool last_message_left_out,
                                          const int& code,
                                          const std::string& message,
                                          std::shared_ptr<Conversation> local,
                                          bool exists);
  // A page has been processed to its end.
  void OnPageDone(ParameterPtr parameter);
  void UpdateLocalPinConversations(ParameterPtr parameter);
  void OnGetPinConversations(ParameterPtr parameter,
                             const int& code,
                             const std::string& message,
                             ConversationList conversations);
  // Ends the run once: answers its callers and the observer, then starts a
  // run for the starts kept meanwhile (unless |start_next| is false).
  void NotifySynchronizeFinished(ParameterPtr parameter,
                                 int code,
                                 const std::string& message,
                                 bool start_next = true);
  // Waits for the next retry, unless the retries are spent;
  // |names_missing|: the run that ended left users unnamed.
  void ScheduleRetry(bool names_missing);
  // The retry's wait ended, or was cut short at its start.
  void Retry();
  // The id service answers again after it could not be asked.
  void OnIDServiceAnswersAgain();

  ConversationServices* const services_;
  // Times the retries: the services' clock, else the system's.
  const imbase::TickClock* const clock_;
  GetConversationListCodec codec_;
  Observer* observer_ = nullptr;
  ConversationDelegate* delegate_ = nullptr;
  // The callers of the run under way, and those of the next one.
  std::vector<Completion<>> callbacks_;
  std::vector<Completion<>> next_callbacks_;
  bool is_synchronizing_ = false;
  ParameterPtr current_;
  // A run since the last complete one could not name users.
  bool names_owed_ = false;
  // The retries since then, and the delay before the next one.
  uint32_t retries_ = 0;
  int64_t retry_delay_seconds_ = kFirstRetryDelaySeconds;
  imbase::OneShotTimer retry_timer_;
  // Whether the id service answering again brings the retry forward.
  NamesWait names_wait_;
  // When the id service's return last brought a run once the retries were
  // spent.
  imbase::TimeTicks last_late_run_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_LIST_SYNCHRONIZER_H_
