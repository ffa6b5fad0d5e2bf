/*
 * Runs two chains of asynchronous steps. A report travels as one SetMessageReadParam that
 * StartReport makes and each step hands on to the next callback: conversation look-up, peer id
 * where it is needed, request, reply and, for a one-to-one report, a recount from storage. A
 * notice comes in through the notification center and goes by way of decoding and an id look-up to
 * events and the observer, with no completion to answer. The callbacks are bound to weak pointers,
 * so Uninit cuts both chains. Init must run before notices are heard, and a report fails until a
 * conversation delegate is set.
 */
#include "core/module/message/message_read_report.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/userconfig/user_config.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/message_read_report_codec.h"
#include "core/module/message/message_storage.h"
#include "core/module/utility/notice_sender_check.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/notice_content_decoder.h"
#include "core/module/utility/service_codes.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr char kC2CReadCommand[] = "im_open_msg.msg_report";
constexpr char kGroupReadCommand[] = "group_open_svc.group_msg_report";
constexpr char kInvalidParams[] = "invalid params";
constexpr char kEncodeFailed[] = "encode request failed";

// The message holds its sub type in wire form, so the enum value is converted before the two are
// compared.
bool IsSubType(const Message& message, MessageSubType sub_type) {
  return message.message_sub_type == ToWire(sub_type);
}

// Puts each entry in angle brackets with nothing between them: entries whose texts are "a" and "b"
// give "<a><b>", and an empty list gives an empty string.
template <typename Entry>
std::string JoinLogTexts(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& entry : entries)
    text += "<" + entry.ToString() + ">";
  return text;
}

}  // namespace

// Has one owner at a time: the step that is running, or the callback bound for the next one. A
// step that moves it into a callback must not touch it afterwards.
struct MessageReadReport::SetMessageReadParam {
  ConversationType type = ConversationType::kC2C;
  // The peer's user id or the group id.
  std::string id;
  // Null until the lookup answers.
  std::unique_ptr<Conversation> conversation;
  // One-to-one: seconds; 0 is up to the last message.
  uint64_t read_time = 0;
  // Group: 0 is up to the latest message.
  uint64_t read_sequence = 0;
  // Only the id of the completion; the callback itself stays in completions_. That lets Uninit
  // answer the caller while this param is still bound into a callback that will no longer run.
  CompletionId<> completion;
};

MessageReadReport::MessageReadReport(MessageServices* services)
    : services_(services) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageReadReport::~MessageReadReport() = default;

// The three setters make no sequence check, so they can be called where the object is made without
// tying the detached checker to that sequence.
void MessageReadReport::SetObserver(Observer* observer) {
  observer_ = observer;
}

void MessageReadReport::SetConversationDelegate(
    IConversationDelegate* delegate) {
  conversation_delegate_ = delegate;
}

// Held weakly: this component does not keep the storage alive, and each step that needs it locks
// it anew and deals with its being gone.
void MessageReadReport::SetMessageStorage(
    std::weak_ptr<MessageStorage> storage) {
  storage_ = std::move(storage);
}

void MessageReadReport::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Registered under this, which is the key Uninit removes it by, while the call itself goes
  // through a weak pointer.
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifyReceiveNotifyMessage, this,
      imbase::BindRepeating(&MessageReadReport::OnReceiveNotice,
                            weak_factory_.GetWeakPtr()));
}

void MessageReadReport::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyReceiveNotifyMessage, this);
  // Nothing of this login goes on into the next.
  weak_factory_.InvalidateWeakPtrs();
  // Dropping the callbacks above loses no caller, because the completions are held here and not in
  // the params. Without this step the reports under way would stay unanswered, as their remaining
  // steps no longer run.
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, std::string());
}

// ---- Reports ----

void MessageReadReport::SetC2CMessageRead(const std::string& user_id,
                                          uint64_t read_time,
                                          ModuleCompletion<> completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StartReport(ConversationType::kC2C, user_id, read_time,
              std::move(completion));
}

void MessageReadReport::SetGroupMessageRead(const std::string& group_id,
                                            uint64_t read_sequence,
                                            ModuleCompletion<> completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StartReport(ConversationType::kGroup, group_id, read_sequence,
              std::move(completion));
}

void MessageReadReport::StartReport(ConversationType type,
                                    const std::string& id,
                                    uint64_t position,
                                    ModuleCompletion<> completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Comes before Hold, since without a completion there is nobody to tell of the refusal. Once
  // Hold has given out an id, each way a report can end has to go through Answer.
  if (completion.is_null()) {
    JOV_LOG(kError, kInvalidParams);
    return;
  }
  // The position goes into the field that fits the type and the other stays 0: a group report at
  // 120 has read_sequence 120 and read_time 0.
  auto param = std::make_unique<SetMessageReadParam>();
  param->type = type;
  param->id = id;
  if (type == ConversationType::kC2C)
    param->read_time = position;
  else
    param->read_sequence = position;
  param->completion = completions_.Hold(std::move(completion));
  GetConversation(std::move(param));
}

void MessageReadReport::GetConversation(ParamPtr param) {
  if (param->id.empty()) {
    JOV_LOG(kError, kInvalidParams);
    Answer(*param, common::ERR_INVALID_PARAMETERS, kInvalidParams);
    return;
  }
  if (!conversation_delegate_) {
    JOV_LOG(kError, "conversation delegate is null");
    Answer(*param, common::ERR_INVALID_CONVERSATION,
           "conversation delete is null");
    return;
  }
  // The key is built before the param is moved into the callback; reading the type and id from the
  // param inside the call could find it already empty.
  const ConversationKey key(param->type, param->id);
  conversation_delegate_->GetBriefConversationInfo(
      key, imbase::BindOnce(&MessageReadReport::OnGetConversation,
                            weak_factory_.GetWeakPtr(), std::move(param)));
}

void MessageReadReport::OnGetConversation(
    ParamPtr param,
    const int& code,
    const std::string& message,
    bool exists,
    std::unique_ptr<Conversation> conversation) {
  // A failure code is only logged here; whether the report goes on is decided by the conversation
  // below. The exists flag is not consulted, because a conversation that is not stored yet is
  // reported as well.
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
  }
  // The conversation asked for, or none: a report never goes out for
  // another one.
  if (!conversation || conversation->conversation_type != param->type) {
    // At info level when the look-up was cut short.
    LogFailureLine(code, message, "invalid conversation");
    Answer(*param, common::ERR_INVALID_CONVERSATION, "invalid conversation");
    return;
  }
  param->conversation = std::move(conversation);
  // A group is named to the service by its group id, so it needs neither the default time nor the
  // tiny id worked out below.
  if (param->type == ConversationType::kGroup) {
    SendGroupMessageReadRequest(std::move(param));
    return;
  }
  // Settled in the param before either route to the request, so that the request, the recount and
  // the posted event all use the same time. With 0 asked for and a last message at 1700000000, all
  // three work with 1700000000.
  if (param->read_time == 0) {
    const Conversation& stored = *param->conversation;
    param->read_time = stored.last_message
                           ? GetMessageTime(stored.last_message.get())
                           : services_->GetSyncTime();
  }
  if (IsValidTinyID(param->conversation->c2c_tiny_id)) {
    SendC2CMessageReadRequest(std::move(param));
    return;
  }
  // A conversation not stored yet knows no tiny id of its peer: the report
  // names the peer by the one its user id converts to.
  const std::string user_id = param->id;
  // The user id is copied first because the param is moved in the same call. The order in which
  // arguments are evaluated is not fixed, so param->id could otherwise be read through a null
  // pointer.
  services_->GetTinyIDByUserID(
      {user_id}, imbase::BindOnce(&MessageReadReport::OnGetPeerTinyID,
                                  weak_factory_.GetWeakPtr(), std::move(param)));
}

void MessageReadReport::OnGetPeerTinyID(
    ParamPtr param,
    const std::map<std::string, uint64_t>& tiny_ids) {
  // An id missing from the answer and one that is present but not valid end the report in the same
  // way, before any request is sent.
  auto found = tiny_ids.find(param->id);
  if (found == tiny_ids.end() || !IsValidTinyID(found->second)) {
    JOV_LOG(kError, FormatString("convert userid to tinyid failed|user_id:%s",
                                 param->id.c_str()));
    Answer(*param, common::ERR_CONVERT_USER_ID_FAILED,
           "convert userid to tinyid failed");
    return;
  }
  // Kept in the report's own conversation object, where both the request and the later
  // C2CUnreadInfo read it.
  param->conversation->c2c_tiny_id = found->second;
  SendC2CMessageReadRequest(std::move(param));
}

void MessageReadReport::SendC2CMessageReadRequest(ParamPtr param) {
  // The request carries the time in 32 bits, so read_time has to be in seconds. A value in
  // milliseconds such as 1700000000000 would lose its high bits and go out as 3487918080.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageReadReportCodec().EncodeSetC2CReadRequest(
          param->conversation->c2c_tiny_id,
          static_cast<uint32_t>(param->read_time),
          common::UserConfig::GetInstance()->IsReadReceiptEnabled());
  SendReport(kC2CReadCommand, std::move(body), std::move(param),
             &MessageReadReport::HandleC2CMessageReadResponse);
}

void MessageReadReport::HandleC2CMessageReadResponse(
    ParamPtr param,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  // The result is used without a null check, so ReadReply must return a value for a failed request
  // too.
  std::unique_ptr<imbase::Value> reply =
      ReadReply(code, message, body, [](const basic::YRCopyOnWriteBuffer& b) {
        return MessageReadReportCodec().DecodeSetC2CReadResponse(b);
      });
  if (ReplyCode(*reply) != 0) {
    Answer(*param, static_cast<int>(ReplyCode(*reply)), ReplyText(*reply));
    return;
  }
  // By now the service has accepted the report. An error from here on means that the local unread
  // count was not brought up to date, not that the report was refused.
  std::shared_ptr<MessageStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, "invalid message_storage_");
    Answer(*param, common::ERR_INTERNAL_ERROR, "update unread info failed");
    return;
  }
  // Copied out because the param moves into the callback within the same call. The param has to go
  // along: the next step needs its tiny id, read time and completion.
  const std::string user_id = param->id;
  const uint64_t read_time = param->read_time;
  storage->GetC2CUnreadNumber(
      user_id, read_time,
      imbase::BindOnce(&MessageReadReport::UpdateC2CUnreadInfo,
                       weak_factory_.GetWeakPtr(), std::move(param)));
}

void MessageReadReport::UpdateC2CUnreadInfo(ParamPtr param,
                                            const int& code,
                                            const std::string& message,
                                            uint64_t count) {
  // Without a count no event is posted, so that the conversation module is not given a wrong
  // number; the caller gets the storage's own code and message.
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    Answer(*param, code, message);
    return;
  }
  C2CUnreadInfo info;
  info.user_id = param->id;
  info.tiny_id = param->conversation->c2c_tiny_id;
  info.message_read_timestamp = param->read_time;
  info.unread_message_count = count;
  // Delivered at once: the conversation module knows the new count before
  // the caller hears.
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateC2CUnreadInfo, true,
      std::vector<C2CUnreadInfo>{info});
  Answer(*param, 0, std::string());
}

void MessageReadReport::SendGroupMessageReadRequest(ParamPtr param) {
  // Written back to the param because the reply handler posts this value. With 0 asked for and a
  // latest sequence of 120, 120 is sent and, on success, 120 is posted; a latest sequence of 0 is
  // sent as 0.
  if (param->read_sequence == 0)
    param->read_sequence = param->conversation->group_latest_sequence;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageReadReportCodec().EncodeSetGroupReadRequest(
          param->conversation->group_id, param->read_sequence);
  SendReport(kGroupReadCommand, std::move(body), std::move(param),
             &MessageReadReport::HandleGroupMessageReadResponse);
}

// The shared last step before the network for both kinds of report. A null body stands for a
// failed encoding and is answered here; otherwise the param moves into the reply callback, and the
// handler picks which reply step gets it.
void MessageReadReport::SendReport(
    const char* command,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body,
    ParamPtr param,
    ReplyHandler handler) {
  if (!body) {
    Answer(*param, common::ERR_ENCODE_REQUEST_FAILED, kEncodeFailed);
    return;
  }
  services_->Send(command, std::move(*body),
                  imbase::BindOnce(handler, weak_factory_.GetWeakPtr(),
                                   std::move(param)));
}

void MessageReadReport::HandleGroupMessageReadResponse(
    ParamPtr param,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<imbase::Value> reply =
      ReadReply(code, message, body, [](const basic::YRCopyOnWriteBuffer& b) {
        return MessageReadReportCodec().DecodeSetGroupReadResponse(b);
      });
  // A non-zero code fails the report whatever the result says, so the two group results let
  // through below count as success only when the request itself went through.
  const uint32_t result = ReplyCode(*reply);
  // A group gone, or left, has nothing more to be read.
  if (code != 0 ||
      (result != 0 && result != kServerGroupNotFound &&
       result != kServerNotGroupMember)) {
    Answer(*param, static_cast<int>(result), ReplyText(*reply));
    return;
  }
  // A reference into the param, which this function owns until it returns; the param must not be
  // moved away while it is in use.
  const Conversation& conversation = *param->conversation;
  common::NotificationCenter* center = common::NotificationCenter::GetInstance();
  if (!conversation.group_at_info_list.empty()) {
    center->Notify(common::kNotifyDeleteGroupAtInfo, conversation.group_id,
                   true, std::vector<MessageKey>());
  }
  center->Notify(common::kNotifyGroupReadSequenceChange, conversation.group_id,
                 param->read_sequence);
  Answer(*param, 0, std::string());
}

void MessageReadReport::Answer(const SetMessageReadParam& param,
                               int code,
                               const std::string& message) {
  completions_.Answer(param.completion, code, message);
}

// ---- Notices ----

void MessageReadReport::OnReceiveNotice(MessageSource source,
                                        std::shared_ptr<Message> message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!message)
    return;
  // A read notice is taken from either kind of message, a receipt notice only from a one-to-one
  // one. Everything else on this event is passed over without a log line, as it is not meant for
  // this component.
  const bool c2c = message->message_type == MessageType::kC2C;
  const bool group = message->message_type == MessageType::kGroup;
  if ((c2c || group) && IsSubType(*message, MessageSubType::kReadNotice)) {
    HandleMessageReadNotify(*message);
  } else if (c2c && IsSubType(*message, MessageSubType::kReceiptNotice)) {
    HandleMessageReceiptNotify(*message);
  }
}

void MessageReadReport::HandleMessageReadNotify(const Message& message) {
  if (message.message_content.empty()) {
    JOV_LOG(kError, "message or message_content is null");
    return;
  }
  if (!conversation_delegate_) {
    JOV_LOG(kError, "conversation deletegate is null");
    return;
  }
  // Checked before the content is decoded, so that nothing from a sender without the right to send
  // it reaches the conversations.
  if (!IsEntitledNoticeSender(message, services_->GetSelfTinyID()))
    return;
  std::vector<C2CUnreadInfo> c2c_list;
  std::vector<GroupUnreadInfo> group_list;
  const NoticeContentResult result =
      DecodeReadNoticeContent(message.message_content, &c2c_list, &group_list);
  if (result.code != 0) {
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", result.code,
                                 result.message.c_str()));
    return;
  }
  JOV_LOG(kInfo, FormatString("c2c_unread_info:%s|group_unread_info:%s",
                              JoinLogTexts(c2c_list).c_str(),
                              JoinLogTexts(group_list).c_str()));
  // Group positions need nothing more; one-to-one ones wait for their
  // peers' user ids and counts.
  for (const GroupUnreadInfo& entry : group_list) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyGroupReadSequenceChange, entry.group_id,
        entry.group_read_sequence);
  }
  if (c2c_list.empty())
    return;
  // The set asks for each peer once, while the list keeps every entry: tiny ids 7, 7 and 9 give a
  // look-up of 7 and 9, and three entries to go through afterwards.
  std::set<uint64_t> tiny_ids;
  for (const C2CUnreadInfo& entry : c2c_list)
    tiny_ids.insert(entry.tiny_id);
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&MessageReadReport::ProcessC2CReadNotify,
                       weak_factory_.GetWeakPtr(), std::move(c2c_list)));
}

void MessageReadReport::ProcessC2CReadNotify(
    std::vector<C2CUnreadInfo> entries,
    const std::map<uint64_t, std::string>& user_ids) {
  // Entries stand on their own: one without a user id, or without storage to count in, is skipped
  // and the rest still go on.
  for (C2CUnreadInfo& entry : entries) {
    auto found = user_ids.find(entry.tiny_id);
    if (found == user_ids.end() || found->second.empty()) {
      JOV_LOG(kError,
              FormatString("get user id for %llu failed",
                           static_cast<unsigned long long>(entry.tiny_id)));
      continue;
    }
    std::shared_ptr<MessageStorage> storage = storage_.lock();
    if (!storage) {
      JOV_LOG(kError, "invalid message_storage_");
      continue;
    }
    entry.user_id = found->second;
    // Copies for the call, since the entry itself moves into the callback that will fill in its
    // count.
    const std::string user_id = entry.user_id;
    const uint64_t read_time = entry.message_read_timestamp;
    storage->GetC2CUnreadNumber(
        user_id, read_time,
        imbase::BindOnce(&MessageReadReport::UpdateC2CUnreadMessageCount,
                         weak_factory_.GetWeakPtr(), std::move(entry)));
  }
}

void MessageReadReport::UpdateC2CUnreadMessageCount(C2CUnreadInfo entry,
                                                    const int& code,
                                                    const std::string& message,
                                                    uint64_t count) {
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    return;
  }
  // Each entry is posted by itself when its count arrives, so a failed count holds back only its
  // own conversation.
  entry.unread_message_count = count;
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateC2CUnreadInfo, true,
      std::vector<C2CUnreadInfo>{entry});
}

void MessageReadReport::HandleMessageReceiptNotify(const Message& message) {
  if (message.message_content.empty()) {
    JOV_LOG(kError, "receipt notify|message or message_content is null");
    return;
  }
  if (!IsEntitledNoticeSender(message, services_->GetSelfTinyID()))
    return;
  std::vector<ReceiptInfo> receipts;
  // The limit bounds the work one notice can cause. With 1200 receipts, 1000 are read and 200 are
  // counted as left out; that is only a warning, and the 1000 go on.
  const NoticeContentResult result = DecodeReceiptNoticeContent(
      message.message_content, &receipts, kMaxNoticeReceipts);
  if (result.code != 0) {
    JOV_LOG(kError,
            FormatString("receipt notify|error code:%d|error message:%s",
                         result.code, result.message.c_str()));
    return;
  }
  if (result.left_out != 0) {
    JOV_LOG(kWarn, FormatString("receipt notice holds more than %zu receipts, "
                                "%zu left out",
                                kMaxNoticeReceipts, result.left_out));
  }
  // A receipt comes from the reader it names.
  if (!IsReceiptOfItsSender(message, receipts))
    return;
  // A notice can decode without error and still hold no receipts; the id look-up is then spared.
  if (receipts.empty())
    return;
  std::set<uint64_t> tiny_ids;
  for (const ReceiptInfo& receipt : receipts)
    tiny_ids.insert(receipt.tiny_id);
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&MessageReadReport::UpdateC2CReceiptInfo,
                       weak_factory_.GetWeakPtr(), std::move(receipts)));
}

void MessageReadReport::UpdateC2CReceiptInfo(
    std::vector<ReceiptInfo> receipts,
    const std::map<uint64_t, std::string>& user_ids) {
  // The reader is the user the id service names, whatever the notice says.
  for (ReceiptInfo& receipt : receipts) {
    // The user id is overwritten even when none is found. Leaving the old value in place would let
    // an id taken from the notice pass the filter below.
    auto found = user_ids.find(receipt.tiny_id);
    receipt.user_id = found != user_ids.end() ? found->second : std::string();
  }
  // Neither the conversation nor the application can place a receipt of
  // nobody.
  LeaveOutUnnamed(
      &receipts,
      [](const ReceiptInfo& receipt) { return receipt.user_id.empty(); },
      "receipts", std::string(), LogLevel::kError);
  // Runs after the filter, so each event has a user id to go by. The events are posted one per
  // receipt, before the observer gets the whole list in a single call.
  for (const ReceiptInfo& receipt : receipts) {
    JOV_LOG(kInfo, receipt.ToString());
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyUpdateC2CReceiptTime, receipt.user_id,
        receipt.receipt_timestamp);
  }
  // The list is tested again because the filter may have removed every receipt.
  if (observer_ && !receipts.empty())
    observer_->OnReceiveMessageReceipt(receipts);
}

}  // namespace message
}  // namespace im
