#ifndef TESTS_CORE_MODULE_MESSAGE_MESSAGE_TEST_SUPPORT_H_
#define TESTS_CORE_MODULE_MESSAGE_MESSAGE_TEST_SUPPORT_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "base/values.h"
#include "core/common/database/database.h"
#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/include/im_conversation.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message_element.h"
#include "core/include/im_observer.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/message_sub_type.h"
#include "message_commands.pb.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/service/message_records.h"
#include "tests/support/net/test_io_loop.h"

// What the message module's tests share: services, delegates and an
// observer that answer and record in the module's place, one log of what
// the module told the world in the order it told it, and the bodies the
// service pushes, built with the service's own classes.

namespace im {
namespace message {
namespace test {

// Things the module did, in order: notifications ("10004 ..."), observer
// calls ("observer ..."), requests ("send <command> ...").
class EventLog {
 public:
  void Add(const std::string& event) {
    events_.push_back(event);
    imnet::test::TestIOLoop::Wake();
  }
  const std::vector<std::string>& events() const { return events_; }
  // The events that start with |prefix|.
  std::vector<std::string> Filter(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& event : events_) {
      if (event.rfind(prefix, 0) == 0)
        found.push_back(event);
    }
    return found;
  }
  size_t Count(const std::string& prefix) const {
    return Filter(prefix).size();
  }
  void Clear() { events_.clear(); }

 private:
  std::vector<std::string> events_;
};

// What a completion answered, and how often.
struct Answered {
  int runs = 0;
  int code = -1;
  std::string message;
};

// A completion that records its answer in |answered|, logs "completion
// <code> <message>" in |log| when there is one, and wakes the test's loop.
imbase::OnceCallback<void(const int&, const std::string&)> RecordAnswer(
    std::shared_ptr<Answered> answered,
    EventLog* log = nullptr);

std::string TextOf(const Message& message);
// "<type> <sender>><receiver or group> seq=<n> status=<n>", for events.
std::string Describe(const Message& message);
// "c2c <sender>><receiver> seq=<n> rand=<n>" or "group <group> seq=<n>
// rand=<n>", for events.
std::string DescribeKey(const MessageKey& key);

// Records the notifications the module posts or reads: 10003 to 10007,
// 10013, 10014, 10016, 10017 and 10019. Registered while it lives.
class NotificationSpy {
 public:
  explicit NotificationSpy(EventLog* log);
  ~NotificationSpy();
  NotificationSpy(const NotificationSpy&) = delete;
  NotificationSpy& operator=(const NotificationSpy&) = delete;

  // The messages of the 10004 events, in order (null: none).
  std::vector<std::shared_ptr<Message>> last_messages;

 private:
  EventLog* const log_;
};

class RecordingObserver : public IMMessageObserver {
 public:
  explicit RecordingObserver(EventLog* log) : log_(log) {}
  void OnReceiveNewMessage(
      std::vector<std::unique_ptr<Message>> messages) override;
  // "receipts <user>@<time> ..." and "revoked <key>; <key>...".
  void OnReceiveMessageReceipt(
      const std::vector<ReceiptInfo>& receipts) override;
  void OnReceiveMessageRevoked(const std::vector<MessageKey>& keys) override;
  void OnReceiveMessageModified(std::vector<std::unique_ptr<Message>>) override {
  }

  std::vector<std::unique_ptr<Message>> received;

 private:
  EventLog* const log_;
};

// Answers for the services outside the module, recording what was asked.
class FakeMessageServices : public MessageServices {
 public:
  struct Request {
    std::string command;
    std::string body;
    common::SendPacketCallback completion;
  };
  struct Upload {
    uint64_t id = 0;
    std::string path;
    FileType type = FileType::kOther;
    common::VardoHelper::ProgressCallback progress;
    common::VardoHelper::UploadCompletionCallback completion;
    bool cancelled = false;
  };
  // A download by URL (direct) or through the big-data channel.
  struct Download {
    bool big_data = false;
    std::string url;
    std::string path;
    DownloadParam param;
    common::VardoHelper::ProgressCallback file_progress;
    common::VardoHelper::DownloadCompletionCallback file_completion;
    common::BigDataChannel::ProgressCallback big_data_progress;
    common::BigDataChannel::ResultCallback big_data_completion;
  };

  explicit FakeMessageServices(EventLog* log) : log_(log) {}

  // ---- MessageServices ----
  void Send(const std::string& command,
            basic::YRCopyOnWriteBuffer body,
            common::SendPacketCallback completion) override;
  bool IsLongConnectionAvailable() override { return connection_available; }
  uint64_t UploadFile(
      const std::string& path,
      FileType type,
      common::VardoHelper::ProgressCallback progress,
      common::VardoHelper::UploadCompletionCallback completion) override;
  void CancelUpload(uint64_t task_id) override;
  uint64_t DownloadFile(
      const std::string& url,
      const std::string& save_path,
      common::VardoHelper::ProgressCallback progress,
      common::VardoHelper::DownloadCompletionCallback completion) override;
  void DownloadBigDataFile(
      const DownloadParam& param,
      common::BigDataChannel::ProgressCallback progress,
      common::BigDataChannel::ResultCallback completion) override;
  void GetTinyIDByUserID(std::set<std::string> user_ids,
                         IDConvertor::GetTinyIDCallback callback) override;
  void GetUserIDByTinyID(std::set<uint64_t> tiny_ids,
                         IDConvertor::GetUserIDCallback callback) override;
  void ConvertMessageTinyIDToUserID(MessageList messages,
                                    ConvertMessageCallback completion) override;
  void GetUserIDByTinyIDReportingUnknown(
      std::set<uint64_t> tiny_ids,
      IDConvertor::GetUserIDReportingUnknownCallback callback) override;
  void ConvertMessageHeadTinyIDToUserID(
      MessageList messages,
      ConvertMessageReportingUnknownCallback completion) override;
  bool IsIDServiceUnavailable() override { return id_service_unavailable; }
  uint64_t GetSelfTinyID() override { return self_tiny_id; }
  std::string GetSelfUserID() override { return self_user_id; }
  void ReportIMEvent(common::EventType type,
                     int code,
                     const std::string& message,
                     const std::string& more_message) override;
  void ReportQuality(common::QualityType type,
                     int code,
                     uint64_t value) override;
  void UploadLogFile() override;
  uint32_t NextSequence() override { return next_sequence++; }
  uint64_t GetSyncTime() override { return sync_time; }
  LoginStatus GetLoginStatus() override { return login_status; }
  uint32_t GetSdkAppID() override { return sdk_app_id; }
  bool IsReadReportEnabled() override { return read_report_enabled; }
  void GetUserConfigString(const std::string& key,
                           common::UserConfig::StringCallback callback) override;
  void SetUserConfigString(const std::string& key,
                           const std::string& value) override;
  void ReportOnlineLog(const std::string& text) override;

  // ---- Answers ----
  // The id service answers again, as the id convertor tells it: posted to
  // whoever listens (kNotifyIDServiceAnswersAgain).
  void AnswersAgain();
  // Answers request |index| once.
  void Answer(size_t index,
              int code,
              const std::string& message,
              const std::string& body);
  // The requests of |command| sent so far.
  std::vector<const Request*> RequestsOf(const std::string& command) const;
  // The sessions of the acknowledgements sent so far.
  std::vector<std::string> Acks() const;
  // Ends upload |index| once, with stored objects when |infos| is given.
  void FinishUpload(size_t index,
                    int code,
                    const std::vector<VardoFileInfo>* infos = nullptr);
  void ProgressUpload(size_t index, uint64_t current, uint64_t total);
  // Reports progress of download |index|; ends it once.
  void ProgressDownload(size_t index, uint64_t current, uint64_t total);
  void FinishDownload(size_t index, int code, const std::string& message);

  bool connection_available = true;
  std::string self_user_id = "me";
  uint64_t self_tiny_id = 20001;
  // The directory of users: both directions of the id conversion.
  std::map<std::string, uint64_t> tiny_ids;
  uint32_t next_sequence = 1000;
  uint64_t sync_time = 1700000100;
  LoginStatus login_status = LoginStatus::kLogined;
  uint32_t sdk_app_id = 1400000001;
  bool read_report_enabled = false;
  // The user's configuration strings by key.
  std::map<std::string, std::string> user_config;
  // Tiny ids whose user id the conversion does not find: the id service
  // answers it does not know them.
  std::set<uint64_t> unresolvable;
  // Tiny ids the id service cannot be asked about (its requests fail or
  // time out): not found either, and not answered unknown.
  std::set<uint64_t> unanswered;
  // As the id convertor tells: a conversion asked about a user of
  // |unanswered|, and the service has not answered since (AnswersAgain).
  bool id_service_unavailable = false;
  // While a conversion that asks about a user of |unanswered| goes on, the
  // service answers another ask (AnswersAgain): the conversion's answer
  // comes after that.
  bool others_answered_meanwhile = false;
  // Conversions of messages' tiny ids so far, by any call.
  size_t message_conversions = 0;
  std::vector<Request> requests;
  std::vector<Upload> uploads;
  std::vector<Download> downloads;
  std::vector<std::string> reports;
  int log_uploads = 0;
  // Runs when an acknowledgement is sent, before it is recorded.
  std::function<void()> on_ack;

 private:
  // The user id of |tiny_id| as the conversion finds it; empty when it
  // does not.
  std::string UserIDOf(uint64_t tiny_id) const;
  // Whether the id service answers it does not know |tiny_id|.
  bool IsUnknown(uint64_t tiny_id) const;
  // A conversion asks the id service about |tiny_ids|.
  void NoteAsked(const std::set<uint64_t>& tiny_ids);
  EventLog* const log_;
  uint64_t next_upload_id_ = 0;
};

// Delegates of the other modules, answering from tables.
class FakeDelegates : public IRelationshipDelegate,
                      public IGroupDelegate,
                      public IConversationDelegate {
 public:
  std::map<std::string, BriefUserInfo> SynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids) override;
  void AsynchronizeGetBriefUserInfo(const std::vector<std::string>& user_ids,
                                    bool is_friend,
                                    BriefUserInfoCallback callback) override;
  void QueryFriendInfoBySearchKey(const FriendSearchParam&,
                                  FriendInfoListCallback) override {}
  std::map<std::string, UserMessageReceiveOption> QueryUserReceiveMessageOption(
      const std::set<std::string>&) override {
    return {};
  }
  void GetBriefGroupInfo(const std::vector<std::string>& group_ids,
                         bool flag,
                         BriefGroupInfoCallback callback) override;
  void QueryGroupInfoBySearchKey(const GroupSearchParam&,
                                 GroupInfoListCallback) override {}
  void IsGroupOwnerOrAdministrator(
      const std::string& group_id,
      const std::string& user_id,
      imbase::OnceCallback<void(bool)> callback) override;
  void GetBriefConversationInfo(const ConversationKey& key,
                                ConversationCallback callback) override;

  // Profiles by user id; the asynchronous lookup answers |profile_code|,
  // except for an empty list, which it never answers (as the relationship
  // module does).
  std::map<std::string, BriefUserInfo> profiles;
  int profile_code = 0;
  // The user ids of each asynchronous lookup, and its friends-only flag.
  std::vector<std::vector<std::string>> profile_requests;
  std::vector<bool> profile_friends_only;
  // Group types by group id.
  std::map<std::string, std::string> group_types;
  // Owners and administrators, as (group id, user id); each role lookup,
  // answered later on the loop.
  std::set<std::pair<std::string, std::string>> group_privileged;
  std::vector<std::pair<std::string, std::string>> role_requests;
  // Latest sequences of group conversations by group id.
  std::map<std::string, uint64_t> latest_sequences;
  // Stored conversations by id: a lookup answers a copy, found. One not
  // here is answered as the conversation module answers one it does not
  // store: holding only its key (and the latest sequence above).
  std::map<std::string, std::unique_ptr<Conversation>> conversations;
  // Stores conversation |id| holding only its key, for the caller to fill.
  Conversation* StoreConversation(ConversationType type, const std::string& id);
  // What every lookup answers in place of the above, when set: the code,
  // and no conversation.
  std::optional<int> conversation_failure;
  // Conversation lookups made.
  int conversation_lookups = 0;
};

// ---- Messages the user sends ----

// A message of one text element from "me" (|sender_tiny_id|) to |to|, a
// user or a group by |type|, with client time 1700000100.
std::unique_ptr<Message> OutgoingText(MessageType type,
                                      const std::string& to,
                                      const std::string& text,
                                      uint64_t random,
                                      uint64_t sender_tiny_id);

// ---- Bodies the service pushes ----

// A one-to-one chat record from |sender| (tiny id) to |receiver|.
jov::standin::MessageRecord C2CRecord(uint64_t sender,
                                      uint64_t receiver,
                                      uint32_t sequence,
                                      uint32_t random,
                                      const std::string& text,
                                      uint32_t sub_type = jov_stand_in::kSubTypeNormal);
jov::standin::MessageRecord GroupRecord(uint64_t sender,
                                        const std::string& group_id,
                                        uint32_t sequence,
                                        uint32_t random,
                                        const std::string& text);
std::string PushBody(const jov::standin::MessageRecord& record,
                     const std::string& session,
                     bool synchronize = false,
                     bool no_ack = false);
// Posts a push as the engine does, on the calling (logic) thread.
void DeliverPush(const std::string& body);

// Makes |user_id| (|tiny_id|) of application |app_id| the logged-in user
// and opens the user's databases below |path| on the test's loop; false
// when they do not open.
bool LogInWithDatabases(uint32_t app_id,
                        const std::string& path,
                        const std::string& user_id,
                        uint64_t tiny_id);
// The rows of table `message` of the open message database.
imbase::Value SelectMessageRows(const std::string& sql);
// Waits until every write made so far to the message database is committed.
void WaitForWrites();
// A row of table `message` as committed.
struct CommittedRow {
  int type = 0;
  std::string sid;
  std::string sender;
  uint64_t sequence = 0;
  uint64_t random = 0;
  uint64_t time = 0;
  bool is_self = false;
  int status = 0;
};

// The rows of table `message` that another connection to the user's message
// database file (under |init_path|) sees: what is committed.
std::vector<CommittedRow> CommittedRows(const std::string& init_path,
                                        uint32_t app_id,
                                        const std::string& user_id);
size_t CountCommittedRows(const std::string& init_path,
                          uint32_t app_id,
                          const std::string& user_id);

}  // namespace test
}  // namespace message
}  // namespace im

#endif  // TESTS_CORE_MODULE_MESSAGE_MESSAGE_TEST_SUPPORT_H_
