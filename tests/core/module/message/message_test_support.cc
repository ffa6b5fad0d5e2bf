/*
 * Stands in for the services, delegates and observers that message code talks to, and turns what
 * happens into short log lines a test can compare. A request, upload or download is stored with
 * its callbacks and stays open until the test answers it by index, while lookups of ids, profiles,
 * groups, conversations and settings answer themselves through a posted task. The test side builds
 * records, wraps them in push bodies and delivers them through the notification center. Helpers
 * that wait on the database run the test loop until a callback sets a flag. Committed rows are
 * read straight from the database files over separate connections.
 */
#include "tests/core/module/message/message_test_support.h"

#include <sqlite3.h>

#include <utility>

#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/include/im_log_text.h"
#include "gtest/gtest.h"
#include "tests/core/module/module_test_support.h"

namespace im {
namespace message {
namespace test {

namespace {

using imnet::test::TestIOLoop;

// Puts the task on the current sequence, so a fake's answer runs after the asking call has
// returned and not inside it. Callers must therefore be on a sequence that has a task runner, and
// the loop has to run before the answer shows.
void Post(imbase::OnceClosure task) {
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(FROM_HERE,
                                                     std::move(task));
}

}  // namespace

// The answer is shared between the test and the callback, so it stays valid whichever is dropped
// first. The log is held as a plain pointer: it may be null, and otherwise must outlive the
// callback.
imbase::OnceCallback<void(const int&, const std::string&)> RecordAnswer(
    std::shared_ptr<Answered> answered,
    EventLog* log) {
  return imbase::BindOnce(
      [](std::shared_ptr<Answered> answered, EventLog* log, const int& code,
         const std::string& message) {
        // Counts up instead of setting a flag, so one Answered given to several callbacks shows
        // how many ran; code and message then hold the last answer.
        ++answered->runs;
        answered->code = code;
        answered->message = message;
        if (log)
          log->Add("completion " + std::to_string(code) + " " + message);
        // Woken only after the fields are filled in, so a wait whose condition reads them finds
        // the finished answer.
        TestIOLoop::Wake();
      },
      std::move(answered), log);
}

// Joins the text elements in their order and skips null elements and other kinds: "a", an image
// and "b" give "ab". The cast relies on an element marked kText really being a TextElement.
std::string TextOf(const Message& message) {
  std::string text;
  for (const std::unique_ptr<MessageBaseElement>& element : message.elements) {
    if (element && element->element_type == ElementType::kText)
      text += static_cast<const TextElement&>(*element).content;
  }
  return text;
}

// Gives a line such as "c2c u1>me seq=5 status=2 text=hi", or one starting "group g1" for a group
// message. Any type other than kGroup is written in the c2c form. Tests compare these strings, so
// a change of format reaches their expectations.
std::string Describe(const Message& message) {
  std::string where = message.message_type == MessageType::kGroup
                          ? "group " + message.group_id
                          : "c2c " + message.sender_user_id + ">" +
                                message.receiver_user_id;
  return where + " seq=" + std::to_string(message.sequence) +
         " status=" + std::to_string(static_cast<int>(message.message_status)) +
         " text=" + TextOf(message);
}

// Same address form as Describe, but a key has neither status nor text, so the random number ends
// the line: "group g1 seq=7 rand=42".
std::string DescribeKey(const MessageKey& key) {
  std::string where = key.message_type == MessageType::kGroup
                          ? "group " + key.group_id
                          : "c2c " + key.sender_user_id + ">" +
                                key.receiver_user_id;
  return where + " seq=" + std::to_string(key.sequence) +
         " rand=" + std::to_string(key.random);
}

// ---- NotificationSpy ----

NotificationSpy::NotificationSpy(EventLog* log) : log_(log) {
  // Registers every callback under this object's address, which is what the destructor uses to
  // take them off again. The callbacks hold the log or the spy as plain pointers, so the log must
  // outlive the spy. The number that opens a line tells the notifications apart in the log.
  common::NotificationCenter* center = common::NotificationCenter::GetInstance();
  center->AddObserver(
      common::kNotifyReceiveNotifyMessage, this,
      imbase::BindRepeating(
          [](EventLog* log, MessageSource source,
             std::shared_ptr<Message> message) {
            // The message must not be null here, since its sub type is read at once; the
            // last-message callback below does accept null.
            log->Add("10003 source=" +
                     std::to_string(static_cast<int>(source)) +
                     " sub=" + std::to_string(message->message_sub_type));
          },
          log_));
  // Binds the spy and not just the log, because this callback also keeps the message in
  // last_messages. A null message is stored too and logged as "none", so entries in last_messages
  // and "10004" lines match one to one.
  center->AddObserver(
      common::kNotifyUpdateLastMessage, this,
      imbase::BindRepeating(
          [](NotificationSpy* spy, ConversationKey key, MessageSource source,
             std::shared_ptr<Message> message) {
            spy->last_messages.push_back(message);
            spy->log_->Add("10004 " + key.ToString() + " source=" +
                           std::to_string(static_cast<int>(source)) + " " +
                           (message ? Describe(*message) : "none"));
          },
          this));
  center->AddObserver(
      common::kNotifyUpdateUserInfo, this,
      imbase::BindRepeating(
          [](EventLog* log, const std::string& user_id,
             const std::vector<UserInfoItem>& items) {
            // Only value_string is written for an item, so an item that carries its value
            // elsewhere shows as "key=" with whatever that string holds.
            std::string text = "10014 " + user_id;
            for (const UserInfoItem& item : items)
              text += " " + item.key + "=" + item.value_string;
            log->Add(text);
          },
          log_));
  center->AddObserver(
      common::kNotifyUpdateLastMessageStatus, this,
      imbase::BindRepeating(
          [](EventLog* log, const MessageKey& key, MessageStatus status) {
            log->Add("10005 " + DescribeKey(key) + " status=" +
                     std::to_string(static_cast<int>(status)));
          },
          log_));
  center->AddObserver(
      common::kNotifyUpdateC2CUnreadInfo, this,
      imbase::BindRepeating(
          [](EventLog* log, bool keep_others,
             const std::vector<C2CUnreadInfo>& infos) {
            // The word "reset" marks a call with keep_others false. Such a call with one entry
            // reads "10006 reset u1(10001) read=50 unread=2"; with no entries it is just "10006
            // reset".
            std::string text = "10006";
            if (!keep_others)
              text += " reset";
            for (const C2CUnreadInfo& info : infos) {
              text += " " + info.user_id + "(" + std::to_string(info.tiny_id) +
                      ") read=" + std::to_string(info.message_read_timestamp) +
                      " unread=" + std::to_string(info.unread_message_count);
            }
            log->Add(text);
          },
          log_));
  center->AddObserver(
      common::kNotifyUpdateC2CReceiptTime, this,
      imbase::BindRepeating(
          [](EventLog* log, const std::string& user_id, uint64_t time) {
            log->Add("10007 " + user_id + " " + std::to_string(time));
          },
          log_));
  center->AddObserver(
      common::kNotifyDeleteGroupAtInfo, this,
      imbase::BindRepeating(
          [](EventLog* log, const std::string& group_id, bool all,
             const std::vector<MessageKey>& keys) {
            // With the flag set and keys for 3 and 4 the line is "10013 g1 all seq=3 seq=4". Keys
            // appear in the order they were passed, so that order matters to a comparison.
            std::string text = "10013 " + group_id + (all ? " all" : "");
            for (const MessageKey& key : keys)
              text += " seq=" + std::to_string(key.sequence);
            log->Add(text);
          },
          log_));
  center->AddObserver(
      common::kNotifyGroupIgnoredUnreadSequenceChange, this,
      imbase::BindRepeating(
          [](EventLog* log, const std::string& group_id,
             const std::set<uint64_t>& sequences) {
            // The sequences come in a std::set, so they are written in rising order whatever order
            // they were added in.
            std::string text = "10016 " + group_id;
            for (uint64_t sequence : sequences)
              text += " " + std::to_string(sequence);
            log->Add(text);
          },
          log_));
  center->AddObserver(
      common::kNotifyUpdateC2CIgnoredUnreadMessage, this,
      imbase::BindRepeating(
          [](EventLog* log, const std::string& user_id,
             const std::vector<MessageKey>& keys) {
            std::string text = "10019 " + user_id;
            for (const MessageKey& key : keys)
              text += " seq=" + std::to_string(key.sequence);
            log->Add(text);
          },
          log_));
  center->AddObserver(
      common::kNotifyGroupReadSequenceChange, this,
      imbase::BindRepeating(
          [](EventLog* log, const std::string& group_id, uint64_t sequence) {
            log->Add("10017 " + group_id + " " + std::to_string(sequence));
          },
          log_));
}

// Each AddObserver in the constructor needs its removal here. The callbacks hold raw pointers, so
// one left registered would run on a destroyed spy or log at the next notification. Add new pairs
// in both places.
NotificationSpy::~NotificationSpy() {
  common::NotificationCenter* center = common::NotificationCenter::GetInstance();
  center->RemoveObserver(common::kNotifyReceiveNotifyMessage, this);
  center->RemoveObserver(common::kNotifyUpdateLastMessage, this);
  center->RemoveObserver(common::kNotifyUpdateUserInfo, this);
  center->RemoveObserver(common::kNotifyGroupReadSequenceChange, this);
  center->RemoveObserver(common::kNotifyUpdateLastMessageStatus, this);
  center->RemoveObserver(common::kNotifyUpdateC2CUnreadInfo, this);
  center->RemoveObserver(common::kNotifyUpdateC2CReceiptTime, this);
  center->RemoveObserver(common::kNotifyDeleteGroupAtInfo, this);
  center->RemoveObserver(common::kNotifyGroupIgnoredUnreadSequenceChange, this);
  center->RemoveObserver(common::kNotifyUpdateC2CIgnoredUnreadMessage, this);
}

// ---- RecordingObserver ----

void RecordingObserver::OnReceiveNewMessage(
    std::vector<std::unique_ptr<Message>> messages) {
  for (std::unique_ptr<Message>& message : messages) {
    // Logged before the move, which leaves the pointer in the list null. From then on the observer
    // owns the message through received.
    log_->Add("observer " + Describe(*message));
    received.push_back(std::move(message));
  }
}

void RecordingObserver::OnReceiveMessageReceipt(
    const std::vector<ReceiptInfo>& receipts) {
  // Two receipts give "receipts u1@100 u2@200"; an empty list still logs the bare word, so the
  // call itself can be seen.
  std::string text = "receipts";
  for (const ReceiptInfo& receipt : receipts) {
    text += " " + receipt.user_id + "@" +
            std::to_string(receipt.receipt_timestamp);
  }
  log_->Add(text);
}

void RecordingObserver::OnReceiveMessageRevoked(
    const std::vector<MessageKey>& keys) {
  std::string text = "revoked";
  // A space goes before the first key and "; " before the later ones, since a described key
  // contains spaces itself: "revoked K1; K2".
  for (size_t i = 0; i < keys.size(); ++i)
    text += (i ? "; " : " ") + DescribeKey(keys[i]);
  log_->Add(text);
}

// ---- FakeMessageServices ----

void FakeMessageServices::Send(const std::string& command,
                               basic::YRCopyOnWriteBuffer body,
                               common::SendPacketCallback completion) {
  // Keeps the completion without running it. The request stays open until the test calls Answer
  // with its index, which is its place in the order of Send calls.
  requests.push_back({command, common::testing::Str(body),
                      std::move(completion)});
  std::string event = "send " + command;
  // Acknowledgements of pushes get the session added to their log line. The on_ack hook runs
  // before that line is written, so anything the hook logs, or finds in the log, comes ahead of
  // the "send" entry.
  if (command == "im_open_push.msg_push") {
    if (on_ack)
      on_ack();
    jov::standin::PushAck ack;
    ack.ParseFromString(requests.back().body);
    event += " " + ack.session();
  }
  log_->Add(event);
}

uint64_t FakeMessageServices::UploadFile(
    const std::string& path,
    FileType type,
    common::VardoHelper::ProgressCallback progress,
    common::VardoHelper::UploadCompletionCallback completion) {
  // Nothing is read from the path and nothing completes by itself; FinishUpload and ProgressUpload
  // drive the stored callbacks. The id returned comes from a counter and is what CancelUpload and
  // the callbacks use, while the test picks an upload by its index.
  Upload upload;
  upload.id = next_upload_id_++;
  upload.path = path;
  upload.type = type;
  upload.progress = std::move(progress);
  upload.completion = std::move(completion);
  uploads.push_back(std::move(upload));
  log_->Add("upload " + path);
  return uploads.back().id;
}

// Marks the upload without removing it or running its completion, so indexes stay as they were and
// the test can still finish it afterwards. A second cancel, or an unknown id, changes and logs
// nothing.
void FakeMessageServices::CancelUpload(uint64_t task_id) {
  for (Upload& upload : uploads) {
    if (upload.id == task_id && !upload.cancelled) {
      upload.cancelled = true;
      log_->Add("cancel upload " + upload.path);
    }
  }
}

uint64_t FakeMessageServices::DownloadFile(
    const std::string& url,
    const std::string& save_path,
    common::VardoHelper::ProgressCallback progress,
    common::VardoHelper::DownloadCompletionCallback completion) {
  Download download;
  download.url = url;
  download.path = save_path;
  download.file_progress = std::move(progress);
  download.file_completion = std::move(completion);
  downloads.push_back(std::move(download));
  log_->Add("download " + url);
  // The id handed back is the index of the entry just added, so the first download gets 0.
  // ProgressDownload and FinishDownload pass the same number to the file callbacks.
  return downloads.size() - 1;
}

void FakeMessageServices::DownloadBigDataFile(
    const DownloadParam& param,
    common::BigDataChannel::ProgressCallback progress,
    common::BigDataChannel::ResultCallback completion) {
  // Shares the list with plain file downloads, so it takes up an index even though no id is
  // returned: a DownloadFile call right after one big data download gets id 1.
  Download download;
  download.big_data = true;
  download.param = param;
  download.path = param.file_path;
  download.big_data_progress = std::move(progress);
  download.big_data_completion = std::move(completion);
  downloads.push_back(std::move(download));
  log_->Add("download big data " + param.uuid);
}

void FakeMessageServices::ProgressDownload(size_t index,
                                           uint64_t current,
                                           uint64_t total) {
  // A failed ASSERT leaves only this function, and the test that called it goes on. That also
  // means a helper using ASSERT must return void.
  ASSERT_LT(index, downloads.size());
  Download& download = downloads[index];
  // The two kinds have different callback signatures: the file one is given the task id first, the
  // big data one is not. The index serves as that id because DownloadFile returned it.
  if (download.big_data)
    download.big_data_progress.Run(current, total);
  else
    download.file_progress.Run(index, current, total);
}

void FakeMessageServices::FinishDownload(size_t index,
                                         int code,
                                         const std::string& message) {
  ASSERT_LT(index, downloads.size());
  Download& download = downloads[index];
  if (download.big_data) {
    // Running the completion uses it up, so finishing the same download twice fails here instead
    // of reporting a second result.
    ASSERT_FALSE(download.big_data_completion.is_null());
    std::move(download.big_data_completion).Run(code, message, download.path);
  } else {
    ASSERT_FALSE(download.file_completion.is_null());
    std::move(download.file_completion)
        .Run(index, code, message, download.path);
  }
}

void FakeMessageServices::GetTinyIDByUserID(
    std::set<std::string> user_ids,
    IDConvertor::GetTinyIDCallback callback) {
  // Users without an entry in tiny_ids are left out of the answer; no error is reported for them.
  std::map<std::string, uint64_t> found;
  for (const std::string& user_id : user_ids) {
    auto it = tiny_ids.find(user_id);
    if (it != tiny_ids.end())
      found[user_id] = it->second;
  }
  Post(imbase::BindOnce(std::move(callback), found));
}

// Searches the map backwards, from number to name, and returns an empty string when there is no
// name to give. The unresolvable and unanswered sets win over an entry in tiny_ids, so a test can
// hide an id that is otherwise known.
std::string FakeMessageServices::UserIDOf(uint64_t tiny_id) const {
  if (unresolvable.count(tiny_id) || unanswered.count(tiny_id))
    return std::string();
  for (const auto& [user_id, tiny] : tiny_ids) {
    if (tiny == tiny_id)
      return user_id;
  }
  return std::string();
}

// Acts only when an id from the unanswered set is asked for. Normally that marks the service as
// unavailable, and the mark stays until AnswersAgain clears it. With others_answered_meanwhile
// set, the return of the service is announced instead.
void FakeMessageServices::NoteAsked(const std::set<uint64_t>& tiny_ids) {
  for (uint64_t tiny_id : tiny_ids) {
    if (!unanswered.count(tiny_id))
      continue;
    if (others_answered_meanwhile) {
      // Its answer comes after the service answered another ask, which
      // told its return.
      AnswersAgain();
      // Leaves after the first such id, so one ask brings at most one notification however many
      // unanswered ids it holds.
      return;
    }
    id_service_unavailable = true;
  }
}

void FakeMessageServices::AnswersAgain() {
  // The flag is cleared at once but the notification is posted, so by the time observers hear of
  // it the asking call has returned.
  id_service_unavailable = false;
  Post(imbase::BindOnce([] {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyIDServiceAnswersAgain);
    TestIOLoop::Wake();
  }));
}

// Tells an id the service has answered as nameless from one it has not answered. With no entry in
// tiny_ids, 10000 is unknown but 9999 is not, as ids up to 9999 are never reported. An id in
// unanswered is neither found nor unknown.
bool FakeMessageServices::IsUnknown(uint64_t tiny_id) const {
  return tiny_id > 9999 && !unanswered.count(tiny_id) &&
         UserIDOf(tiny_id).empty();
}

// Same lookup as the reporting variant, with the set of unknown ids dropped before the caller's
// callback runs.
void FakeMessageServices::GetUserIDByTinyID(
    std::set<uint64_t> tiny_ids,
    IDConvertor::GetUserIDCallback callback) {
  GetUserIDByTinyIDReportingUnknown(
      std::move(tiny_ids),
      imbase::BindOnce(
          [](IDConvertor::GetUserIDCallback callback,
             const std::map<uint64_t, std::string>& ids,
             const std::set<uint64_t>&) { std::move(callback).Run(ids); },
          std::move(callback)));
}

void FakeMessageServices::GetUserIDByTinyIDReportingUnknown(
    std::set<uint64_t> tiny_ids,
    IDConvertor::GetUserIDReportingUnknownCallback callback) {
  std::map<uint64_t, std::string> found;
  std::set<uint64_t> unknown;
  // The whole set is logged, found or not, in rising order, for example "convert tiny ids 10001
  // 10002". One line therefore stands for one ask.
  std::string event = "convert tiny ids";
  for (uint64_t tiny_id : tiny_ids) {
    event += " " + std::to_string(tiny_id);
    const std::string user_id = UserIDOf(tiny_id);
    if (!user_id.empty())
      found[tiny_id] = user_id;
    else if (IsUnknown(tiny_id))
      unknown.insert(tiny_id);
  }
  // Comes before the answer is posted, so a notification posted by AnswersAgain is queued ahead of
  // this callback and reaches observers first.
  NoteAsked(tiny_ids);
  log_->Add(event);
  Post(imbase::BindOnce(std::move(callback), found, unknown));
}

// Uses the head conversion and then works out the single flag its own callback needs. The services
// object is bound as a plain pointer, so it must still exist when the posted answer runs.
void FakeMessageServices::ConvertMessageTinyIDToUserID(
    MessageList messages,
    ConvertMessageCallback completion) {
  // Only the sender and the receiver are named here, by either call.
  ConvertMessageHeadTinyIDToUserID(
      std::move(messages),
      imbase::BindOnce(
          [](const FakeMessageServices* services,
             ConvertMessageCallback completion, MessageList messages,
             std::set<uint64_t>) {
            bool all = true;
            for (const std::shared_ptr<Message>& message : messages) {
              for (uint64_t tiny :
                   {message->sender_tiny_id, message->receiver_tiny_id}) {
                // Ids up to 9999 do not count against the result. An unanswered id does, unlike in
                // IsUnknown: a known sender with an unanswered receiver gives false here, yet the
                // set of unknown ids is empty.
                if (tiny > 9999 && services->UserIDOf(tiny).empty())
                  all = false;
              }
            }
            std::move(completion).Run(std::move(messages), all);
          },
          this, std::move(completion)));
}

void FakeMessageServices::ConvertMessageHeadTinyIDToUserID(
    MessageList messages,
    ConvertMessageReportingUnknownCallback completion) {
  std::set<uint64_t> unknown;
  // Counts calls, not messages, and includes those arriving through ConvertMessageTinyIDToUserID.
  ++message_conversions;
  // Collects the ids of the whole list first so that NoteAsked runs once. Calling it per message
  // could post the notification several times for a single conversion.
  std::set<uint64_t> asked;
  for (const std::shared_ptr<Message>& message : messages) {
    asked.insert(message->sender_tiny_id);
    asked.insert(message->receiver_tiny_id);
  }
  NoteAsked(asked);
  for (const std::shared_ptr<Message>& message : messages) {
    // Pairs each id with a pointer to its name field, so one loop body serves sender and receiver.
    // Names are written straight into the shared messages, before the posted completion runs. An
    // id without a name leaves the field as it was.
    for (auto [tiny, user] :
         {std::make_pair(message->sender_tiny_id, &message->sender_user_id),
          std::make_pair(message->receiver_tiny_id,
                         &message->receiver_user_id)}) {
      const std::string found = UserIDOf(tiny);
      if (!found.empty())
        *user = found;
      else if (IsUnknown(tiny))
        unknown.insert(tiny);
    }
  }
  Post(imbase::BindOnce(std::move(completion), std::move(messages),
                        std::move(unknown)));
}

void FakeMessageServices::GetUserConfigString(
    const std::string& key,
    common::UserConfig::StringCallback callback) {
  auto it = user_config.find(key);
  // A missing key answers ERR_NOT_FOUND, while a key stored with an empty value answers code 0.
  // Both give an empty string, so only the code separates them.
  if (it == user_config.end()) {
    Post(imbase::BindOnce(std::move(callback),
                          static_cast<int>(common::ERR_NOT_FOUND),
                          std::string("not found"), std::string()));
    return;
  }
  // The value is bound at the time of asking, so a SetUserConfigString made before the answer runs
  // does not change it.
  Post(imbase::BindOnce(std::move(callback), 0, std::string(), it->second));
}

void FakeMessageServices::SetUserConfigString(const std::string& key,
                                              const std::string& value) {
  user_config[key] = value;
  log_->Add("config " + key + "=" + value);
}

void FakeMessageServices::ReportOnlineLog(const std::string& text) {
  // Reports go to their own list and not to the event log, so they do not disturb tests that
  // compare the order of events.
  reports.push_back("online " + text);
}

void FakeMessageServices::ReportIMEvent(common::EventType type,
                                        int code,
                                        const std::string& message,
                                        const std::string& more_message) {
  // more_message is not recorded; a test can check only the type, the code and the main message.
  reports.push_back("event " + std::to_string(static_cast<int>(type)) +
                    " code=" + std::to_string(code) + " " + message);
}

void FakeMessageServices::ReportQuality(common::QualityType type,
                                        int code,
                                        uint64_t value) {
  // The measured value is left out of the line, so a test sees that a quality report was made and
  // with which code, but not its figure.
  reports.push_back("quality " + std::to_string(static_cast<int>(type)) +
                    " code=" + std::to_string(code));
}

void FakeMessageServices::UploadLogFile() {
  ++log_uploads;
  log_->Add("upload log files");
}

void FakeMessageServices::Answer(size_t index,
                                 int code,
                                 const std::string& message,
                                 const std::string& body) {
  ASSERT_LT(index, requests.size());
  // Each request can be answered once: running the completion uses it up, and a second Answer for
  // the same index fails here.
  ASSERT_FALSE(requests[index].completion.is_null());
  std::move(requests[index].completion)
      .Run(code, message, common::testing::Buf(body));
}

std::vector<const FakeMessageServices::Request*>
FakeMessageServices::RequestsOf(const std::string& command) const {
  // The pointers lead into the requests list itself. Use them before anything else is sent, as
  // adding a request may move the entries.
  std::vector<const Request*> found;
  for (const Request& request : requests) {
    if (request.command == command)
      found.push_back(&request);
  }
  return found;
}

std::vector<std::string> FakeMessageServices::Acks() const {
  // Reads the sessions back out of the stored bodies, in the order the acknowledgements were sent,
  // so repeated sessions stay visible.
  std::vector<std::string> sessions;
  for (const Request* request : RequestsOf("im_open_push.msg_push")) {
    jov::standin::PushAck ack;
    ack.ParseFromString(request->body);
    sessions.push_back(ack.session());
  }
  return sessions;
}

void FakeMessageServices::FinishUpload(size_t index,
                                       int code,
                                       const std::vector<VardoFileInfo>* infos) {
  ASSERT_LT(index, uploads.size());
  // A cancelled upload is not refused, which lets a test deliver a late result. The callback gets
  // the upload's own id, not the index, and infos is passed on as given, null included.
  ASSERT_FALSE(uploads[index].completion.is_null());
  std::move(uploads[index].completion)
      .Run(uploads[index].id, code, std::string(), infos);
}

void FakeMessageServices::ProgressUpload(size_t index,
                                         uint64_t current,
                                         uint64_t total) {
  ASSERT_LT(index, uploads.size());
  // Progress is optional for uploads: without a callback the call does nothing. It can be
  // repeated, since running it does not use it up.
  if (!uploads[index].progress.is_null())
    uploads[index].progress.Run(uploads[index].id, current, total);
}

// ---- FakeDelegates ----

std::map<std::string, BriefUserInfo> FakeDelegates::SynchronizeGetBriefUserInfo(
    const std::vector<std::string>& user_ids) {
  std::map<std::string, BriefUserInfo> found;
  for (const std::string& user_id : user_ids) {
    auto it = profiles.find(user_id);
    if (it != profiles.end())
      found[user_id] = it->second;
  }
  return found;
}

void FakeDelegates::AsynchronizeGetBriefUserInfo(
    const std::vector<std::string>& user_ids,
    bool is_friend,
    BriefUserInfoCallback callback) {
  // Both lists grow on every call, even for an empty request, so entries at the same index belong
  // to the same call.
  profile_requests.push_back(user_ids);
  profile_friends_only.push_back(is_friend);
  // With no users asked for, the callback is dropped without being run; a test waiting for it
  // would wait in vain.
  if (user_ids.empty())
    return;
  // A profile_code other than 0 changes the code and the text only. Profiles that are found are
  // still passed along, so callers have to go by the code.
  Post(imbase::BindOnce(std::move(callback), profile_code,
                        std::string(profile_code ? "profile failed" : "OK"),
                        SynchronizeGetBriefUserInfo(user_ids)));
}

void FakeDelegates::GetBriefGroupInfo(const std::vector<std::string>& group_ids,
                                      bool flag,
                                      BriefGroupInfoCallback callback) {
  // Groups without an entry in group_types are missing from the answer, while the code stays 0.
  std::map<std::string, BriefGroupInfo> found;
  for (const std::string& group_id : group_ids) {
    auto it = group_types.find(group_id);
    if (it != group_types.end()) {
      BriefGroupInfo info;
      info.group_id = group_id;
      info.group_type = it->second;
      found[group_id] = info;
    }
  }
  Post(imbase::BindOnce(std::move(callback), 0, std::string("OK"), found));
}

void FakeDelegates::IsGroupOwnerOrAdministrator(
    const std::string& group_id,
    const std::string& user_id,
    imbase::OnceCallback<void(bool)> callback) {
  // Records the question before answering. The answer is true only if that exact pair of group and
  // user is in group_privileged.
  role_requests.emplace_back(group_id, user_id);
  Post(imbase::BindOnce(std::move(callback),
                        group_privileged.count({group_id, user_id}) != 0));
}

Conversation* FakeDelegates::StoreConversation(ConversationType type,
                                               const std::string& id) {
  // The map owns the conversation, and the returned pointer lets the test go on filling it in.
  // Entries are keyed by id alone, so storing the same id again, even with another type, destroys
  // the earlier one and leaves its pointer dangling.
  auto conversation = std::make_unique<Conversation>();
  conversation->SetConversationKey(ConversationKey(type, id));
  Conversation* stored = conversation.get();
  conversations[id] = std::move(conversation);
  return stored;
}

void FakeDelegates::GetBriefConversationInfo(const ConversationKey& key,
                                             ConversationCallback callback) {
  ++conversation_lookups;
  // A configured failure wins over stored data, and the lookup is counted either way.
  if (conversation_failure) {
    Post(imbase::BindOnce(std::move(callback), *conversation_failure,
                          std::string("lookup failed"), false, nullptr));
    return;
  }
  auto stored = conversations.find(key.conversation_id);
  if (stored != conversations.end()) {
    // Hands out a clone taken at the time of asking, so the caller owns its copy and cannot alter
    // the stored one; edits the test makes later show only in later lookups.
    Post(imbase::BindOnce(std::move(callback), 0, std::string(), true,
                          stored->second->Clone()));
    return;
  }
  // Nothing is stored, so a conversation is put together from the per-group maps. The bool in the
  // answer depends on latest_sequences alone: an id found only in group_types gets its type but
  // false, while a latest sequence of 7 gives true and 7.
  auto conversation = std::make_unique<Conversation>();
  conversation->SetConversationKey(key);
  auto latest = latest_sequences.find(key.conversation_id);
  if (latest != latest_sequences.end())
    conversation->group_latest_sequence = latest->second;
  auto type = group_types.find(key.conversation_id);
  if (type != group_types.end())
    conversation->group_type = type->second;
  Post(imbase::BindOnce(std::move(callback), 0, std::string(),
                        latest != latest_sequences.end(),
                        std::move(conversation)));
}

// ---- Messages the user sends ----

std::unique_ptr<Message> OutgoingText(MessageType type,
                                      const std::string& to,
                                      const std::string& text,
                                      uint64_t random,
                                      uint64_t sender_tiny_id) {
  auto message = std::make_unique<Message>();
  message->message_type = type;
  message->sender_user_id = "me";
  message->sender_tiny_id = sender_tiny_id;
  // Only one of the two address fields is filled; any type other than kC2C puts the target in
  // group_id.
  if (type == MessageType::kC2C)
    message->receiver_user_id = to;
  else
    message->group_id = to;
  // The time is fixed, so outgoing messages built here differ only in what the caller passes.
  message->client_time = 1700000100;
  message->random = random;
  auto element = std::make_unique<TextElement>();
  element->content = text;
  message->elements.push_back(std::move(element));
  return message;
}

// ---- Bodies ----

jov::standin::MessageRecord C2CRecord(uint64_t sender,
                                      uint64_t receiver,
                                      uint32_t sequence,
                                      uint32_t random,
                                      const std::string& text,
                                      uint32_t sub_type) {
  // Both times are derived from the sequence, so a higher sequence is also later: 5 gives
  // 1700000005. The sum is 32 bits wide, so sequences above 2594967295 would wrap round to an
  // early time.
  jov_stand_in::C2CAddress address;
  address.sender_tiny_id = sender;
  address.receiver_tiny_id = receiver;
  jov_stand_in::RecordNumbers numbers;
  numbers.sub_type = sub_type;
  numbers.sequence = sequence;
  numbers.random = random;
  numbers.client_time = 1700000000 + sequence;
  numbers.server_time = 1700000000 + sequence;
  jov::standin::MessageRecord record =
      jov_stand_in::MakeC2CRecord(address, numbers);
  // Empty text adds no text part at all, which gives a record to which the test can add other
  // content.
  if (!text.empty())
    jov_stand_in::AddText(&record, text);
  return record;
}

jov::standin::MessageRecord GroupRecord(uint64_t sender,
                                        const std::string& group_id,
                                        uint32_t sequence,
                                        uint32_t random,
                                        const std::string& text) {
  jov_stand_in::GroupAddress address;
  address.group_id = group_id;
  address.sender_tiny_id = sender;
  jov_stand_in::RecordNumbers numbers;
  // Times follow the sequence as in C2CRecord. The sub type is not set here and keeps the default
  // of RecordNumbers.
  numbers.sequence = sequence;
  numbers.random = random;
  numbers.client_time = 1700000000 + sequence;
  numbers.server_time = 1700000000 + sequence;
  jov::standin::MessageRecord record =
      jov_stand_in::MakeGroupRecord(address, numbers);
  if (!text.empty())
    jov_stand_in::AddText(&record, text);
  return record;
}

std::string PushBody(const jov::standin::MessageRecord& record,
                     const std::string& session,
                     bool synchronize,
                     bool no_ack) {
  jov::standin::PushBody body;
  *body.mutable_record() = record;
  body.set_session(session);
  // The two flags are written only when true; otherwise the field stays unset instead of carrying
  // an explicit 0.
  if (synchronize)
    body.set_synchronize(1);
  if (no_ack)
    body.set_no_ack(1);
  return body.SerializeAsString();
}

// Brings the body in as a received packet, under the same command that Send later sees for the
// acknowledgement. Use PushBody to make the bytes.
void DeliverPush(const std::string& body) {
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyReceiveS2CPacket, std::string("im_open_push.msg_push"),
      common::testing::Buf(body));
}

// Turns the asynchronous select into a plain call by running the current test loop until the
// answer is in. The results are held by shared pointers, so the callback keeps them valid for
// itself.
imbase::Value SelectMessageRows(const std::string& sql) {
  auto rows = std::make_shared<imbase::Value>(imbase::Value::Type::kList);
  auto done = std::make_shared<bool>(false);
  common::DataBase::GetInstance()->AdvanceSelect(
      sql, imbase::Value(imbase::Value::Type::kList),
      imbase::BindOnce(
          [](std::shared_ptr<imbase::Value> out, std::shared_ptr<bool> done,
             const int&, const std::string&, imbase::Value&& found) {
            *out = std::move(found);
            *done = true;
            // The flag must be set before the wake, because the condition of RunUntil looks only
            // at the flag.
            TestIOLoop::Wake();
          },
          rows, done),
      true);
  TestIOLoop::Current()->RunUntil([done] { return *done; });
  return std::move(*rows);
}

bool LogInWithDatabases(uint32_t app_id,
                        const std::string& path,
                        const std::string& user_id,
                        uint64_t tiny_id) {
  // The ticket and the databases are given the same app id and user id. CommittedRows builds its
  // folder name from that pair, so pass it the same values.
  auto ticket = imbase::MakeRefCounted<common::Ticket>();
  ticket->sdk_app_id = app_id;
  ticket->user_id = user_id;
  ticket->tiny_id = tiny_id;
  common::SystemConfig::GetInstance()->SetLoginUserTicket(ticket);
  return im::test::LoopDatabase::Open(path, app_id, user_id);
}

void WaitForWrites() {
  // The statement below matches no row because of "where 0", so it changes no data and serves
  // purely as a marker behind the earlier writes.
  auto done = std::make_shared<bool>(false);
  // Writes commit together: this one's answer comes once every write before
  // it is committed.
  common::DataBase::GetInstance()->AdvanceExecute(
      "update message set flag = flag where 0;",
      imbase::Value(imbase::Value::Type::kList),
      imbase::BindOnce(
          [](std::shared_ptr<bool> done, const int&, const std::string&) {
            *done = true;
            TestIOLoop::Wake();
          },
          done),
      true);
  TestIOLoop::Current()->RunUntil([done] { return *done; });
}

std::vector<CommittedRow> CommittedRows(const std::string& init_path,
                                        uint32_t app_id,
                                        const std::string& user_id) {
  // Writes the user id as lower-case hex, two digits a byte, for the folder name: "me" becomes
  // "6d65", so app 1400 gives "1400_6d65". The bytes are taken as unsigned, since a negative char
  // would index outside the digit table.
  std::string hex;
  for (unsigned char c : user_id) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  const std::string folder = init_path + "/" +
                             std::to_string(app_id) +
                             "_" + hex + "/";
  std::vector<CommittedRow> rows;
  // Goes through msg_0.db to msg_9.db. Rows are sorted by id within one file only, so the full
  // list is in file order and not in order of time.
  for (int number = 0; number < 10; ++number) {
    const std::string path = folder + "msg_" + std::to_string(number) + ".db";
    sqlite3* db = nullptr;
    // Read-only opening does not create a missing file; it fails and the file is skipped. The
    // handle is closed even then, because SQLite can return one along with an error.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      sqlite3_close(db);
      continue;
    }
    // The writer (another process, say) may hold the file for a moment
    // while it commits; the read waits for it rather than count nothing.
    sqlite3_busy_timeout(db, 30000);
    sqlite3_stmt* statement = nullptr;
    // If the statement cannot be prepared, for instance because the table does not exist, the file
    // adds no rows and no test failure is raised.
    if (sqlite3_prepare_v2(db,
                           "select type, sid, seq, rand, time, is_self, "
                           "status, sender from message order by id;",
                           -1, &statement, nullptr) == SQLITE_OK) {
      int step;
      while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        CommittedRow row;
        row.type = sqlite3_column_int(statement, 0);
        const unsigned char* sid = sqlite3_column_text(statement, 1);
        // A NULL column comes back as a null pointer, from which a string must not be built. The
        // text is copied because SQLite's buffer does not last beyond the next step.
        row.sid = sid ? reinterpret_cast<const char*>(sid) : "";
        row.sequence =
            static_cast<uint64_t>(sqlite3_column_int64(statement, 2));
        row.random = static_cast<uint64_t>(sqlite3_column_int64(statement, 3));
        row.time = static_cast<uint64_t>(sqlite3_column_int64(statement, 4));
        row.is_self = sqlite3_column_int(statement, 5) != 0;
        row.status = sqlite3_column_int(statement, 6);
        const unsigned char* sender = sqlite3_column_text(statement, 7);
        row.sender = sender ? reinterpret_cast<const char*>(sender) : "";
        rows.push_back(std::move(row));
      }
      // The loop also ends on an error, so anything but SQLITE_DONE is reported as a test failure.
      // The rows read so far are kept, and the message is fetched while the connection is still
      // open.
      if (step != SQLITE_DONE)
        ADD_FAILURE() << "reading " << path << ": " << sqlite3_errmsg(db);
    }
    // Finalize has to come before close, as sqlite3_close refuses a connection that still has a
    // statement. Finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  return rows;
}

size_t CountCommittedRows(const std::string& init_path,
                          uint32_t app_id,
                          const std::string& user_id) {
  // Counts over all ten files, and files that cannot be opened count as empty, so a wrong path or
  // user id gives 0.
  return CommittedRows(init_path, app_id, user_id).size();
}

}  // namespace test
}  // namespace message
}  // namespace im
