/*
 * Carries a message from acceptance to one final answer for its caller. An accepted send is
 * resolved, stored, uploaded and requested in that order, and each asynchronous step passes the
 * same shared Parameter on to its callback. Three tables show where a send stands: pending until
 * the request is encoded, requested until the service answers, and writing until a successful
 * send's row is updated. Answers for a send that has left the pending or requested table are
 * dropped, which is how cancelling, replacing and Uninit end work in flight. Uninit closes the
 * gate to new sends and Init opens it again.
 */
#include "core/module/message/message_sender.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/basic/time_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/message/codec/message_relay_codec.h"
#include "core/module/message/codec/message_sender_codec.h"
#include "core/module/message/message_storage.h"
#include "core/module/message/repeat_message_checker.h"
#include "core/module/utility/message_storage_codec.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr char kC2CSendCommand[] = "im_open_msg.msg_send";
constexpr char kGroupSendCommand[] = "group_open_svc.group_msg_send";
constexpr char kInvalidStorage[] = "invalid messsage_storage";
constexpr char kInvalidChecker[] = "invalid repeat_message_checker_";
constexpr char kNotLogin[] = "not login";

// The comparison is exact and case-sensitive. A match turns off storing and the read-sequence
// notice for the send, and moves its quality report to the big-group kind.
bool IsLiveBroadcastGroup(const std::string& type) {
  return type == "AVChatRoom" || type == "BChatRoom";
}

// Skips null slots and returns null when the message has no relay element. With several relay
// elements only the first is encoded or uploaded by this class. The pointer stays owned by the
// message.
RelayElement* FirstRelayElement(Message* message) {
  for (std::unique_ptr<MessageBaseElement>& element : message->elements) {
    if (element && element->element_type == ElementType::kRelay)
      return static_cast<RelayElement*>(element.get());
  }
  return nullptr;
}

// One upload's answer that came while the uploads were still being
// started.
struct EarlyUploadResult {
  // Kept so that the answer can be matched to its element later: the task id enters upload_tasks
  // only after the call that started the upload has returned.
  uint64_t task_id = 0;
  int code = 0;
  std::string message;
  std::vector<VardoFileInfo> infos;
  // Tells a missing list from an empty one, so that the replay can pass null again where the
  // original answer did.
  bool has_infos = false;
};

// One picture of an image element: where the upload's record goes.
struct Picture {
  // These point into the image element and own nothing, so a Picture must not outlive the element
  // it was made from.
  std::string* uuid;
  std::string* url;
  int32_t* size;
  int32_t* width;
  int32_t* height;
};

// Called once per stored picture, so an upload that yields an origin, a thumbnail and a large
// version fills the three field groups in three calls. The format is common to the element and is
// set by each call, even by one whose image type is not handled.
void FillImage(ImageElement* image, const VardoFileInfo& info) {
  image->format = info.image_format;
  Picture picture;
  switch (info.image_type) {
    case VardoFileInfo::kImageTypeOrigin:
      picture = {&image->origin_image_uuid, &image->origin_image_url,
                 &image->origin_image_file_size, &image->origin_image_width,
                 &image->origin_image_height};
      break;
    case VardoFileInfo::kImageTypeThumbnail:
      picture = {&image->thumb_image_uuid, &image->thumb_image_url,
                 &image->thumb_image_file_size, &image->thumb_image_width,
                 &image->thumb_image_height};
      break;
    case VardoFileInfo::kImageTypeLarge:
      picture = {&image->large_image_uuid, &image->large_image_url,
                 &image->large_image_file_size, &image->large_image_width,
                 &image->large_image_height};
      break;
    // Must leave here: the pointers in picture have not been set on this path, and the writes
    // below go through them.
    default:
      return;
  }
  *picture.uuid = info.uuid;
  *picture.url = info.url;
  *picture.size = static_cast<int32_t>(info.size);
  *picture.width = info.width;
  *picture.height = info.height;
}

// Writes what the uploads stored into the element they were made for.
void FillElement(MessageBaseElement* element,
                 MessageType type,
                 const std::vector<VardoFileInfo>& infos) {
  // The static casts rely on element_type matching the real class of the element. One upload may
  // report several records, and a video element is filled by two separate uploads, so each record
  // touches only the fields it describes.
  for (const VardoFileInfo& info : infos) {
    switch (element->element_type) {
      case ElementType::kImage:
        FillImage(static_cast<ImageElement*>(element), info);
        break;
      case ElementType::kSound: {
        auto* sound = static_cast<SoundElement*>(element);
        sound->uuid = info.uuid;
        sound->file_size = static_cast<int32_t>(info.size);
        sound->business_id = GetBusinessID(type);
        sound->download_flag = DownloadFlag::kDirectDownload;
        // The address is appended rather than assigned, so any entries already in the list stay in
        // front of it.
        sound->sound_download_url.push_back(info.url);
        break;
      }
      case ElementType::kVideo: {
        auto* video = static_cast<VideoElement*>(element);
        // The clip and its snapshot are uploaded as separate tasks under the same element index.
        // The file type of the record is what decides which half of the element it fills.
        if (info.file_type == FileType::kVideo) {
          video->video_uuid = info.uuid;
          video->video_file_size = static_cast<int32_t>(info.size);
          video->video_download_flag = DownloadFlag::kDirectDownload;
          video->video_download_url.push_back(info.url);
        } else if (info.file_type == FileType::kImage &&
                   info.image_type == VardoFileInfo::kImageTypeOrigin) {
          // Only the origin picture counts as the snapshot. Thumbnail or large versions of the
          // same upload fall through both conditions and leave the element untouched.
          video->snapshot_uuid = info.uuid;
          video->snapshot_file_size = static_cast<int32_t>(info.size);
          video->snapshot_width = info.width;
          video->snapshot_height = info.height;
          video->snapshot_download_flag = DownloadFlag::kDirectDownload;
          video->snapshot_download_url.push_back(info.url);
        }
        break;
      }
      case ElementType::kFile: {
        auto* file = static_cast<FileElement*>(element);
        file->file_uuid = info.uuid;
        file->file_size = static_cast<int32_t>(info.size);
        file->business_id = GetBusinessID(type);
        file->download_flag = DownloadFlag::kDirectDownload;
        file->file_download_url.push_back(info.url);
        break;
      }
      default:
        break;
    }
  }
}

// The info line of every completed send, built in one buffer:
// "error code:%d|error message:%s|message:\n" and the message's brief text.
std::string CompletionLogLine(int code,
                              const std::string& error,
                              const Message& message) {
  // For a successful send the text begins "error code:0|error message:Success|message:" and the
  // brief text follows on a new line.
  std::string line = "error code:";
  line += std::to_string(code);
  line += "|error message:";
  // Appending through c_str() stops at the first zero byte, just as the %s of the format would.
  line += error.c_str();
  line += "|message:\n";
  line += message.ToBriefString();
  return line;
}

}  // namespace

// The state of one send. It is held by shared pointer from the tables and from the bound
// callbacks, so it lives until the last of them lets go, even after the send has left the tables.
struct MessageSender::Parameter {
  std::shared_ptr<Message> message;
  std::string message_id;
  // The key the message was stored under.
  MessageKey message_key;
  // False for online-only messages and for live broadcast groups. Such a send gets no row and
  // raises no last-message notification, neither when it is prepared nor when it finishes.
  bool need_save = true;
  // Whether the row was written (step of preparing).
  bool stored = false;
  // Running uploads: task id to element index.
  std::map<uint64_t, uint32_t> upload_tasks;
  // Set while the uploads are being started.
  bool starting_uploads = false;
  // Filled only while starting_uploads is set, and emptied by UploadMediaFiles as soon as all
  // uploads have been started.
  std::vector<EarlyUploadResult> early_results;
  // Zero means success. SendMessageComplete judges the outcome by this field and not by the
  // message status, so a failing path has to set both before calling it.
  int error_code = 0;
  std::string error_message;
  SendMessageProgress progress;
  // Consumed by the first path that answers the caller. Each path checks for null first, because
  // the caller may also have passed no callback.
  SendCallback complete;
  uint64_t start_tick = 0;
  // Set only for media files. A merged list uploaded through message_relay_upload_ does not set
  // it, so that send is still reported under its plain C2C or group quality.
  bool has_upload = false;
  bool is_live_room = false;
  // Whether the stored record (the row's content) changed after the row was
  // written: uploaded media or a merged list's buffer or keys. The final
  // update rewrites the content only then; the send's answer itself changes
  // only columns of their own (status, time, sequence).
  bool record_changed = false;
};

MessageSender::MessageSender(MessageServices* services)
    : services_(services),
      message_relay_upload_(std::make_unique<MessageRelay>(services)) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageSender::~MessageSender() = default;

// Both delegates are kept as raw pointers and not owned. They are checked for null when a send
// needs them, and a send that finds its delegate missing ends with ERR_SDK_NOT_INITIALIZED.
void MessageSender::SetRelationshipDelegate(IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void MessageSender::SetConversationDelegate(IConversationDelegate* delegate) {
  conversation_delegate_ = delegate;
}

// Held weakly, so the sender does not keep the store open. Each use locks the pointer anew and
// must cope with the store being gone.
void MessageSender::SetMessageStorage(std::weak_ptr<MessageStorage> storage) {
  message_storage_ = std::move(storage);
}

void MessageSender::SetMessageRepeatChecker(
    std::weak_ptr<RepeatMessageChecker> checker) {
  repeat_message_checker_ = std::move(checker);
}

// Reopens the gate that Uninit closed; sends are refused while stopped_ is set.
void MessageSender::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  stopped_ = false;
}

void MessageSender::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The completions run below may send again (a host retrying the failed
  // message, say) while the user still counts as logged in: from here on a
  // send is refused, so that none outlives this login.
  stopped_ = true;
  // Swapped out before any completion runs. A completion may call back into this class and change
  // the table, which would upset the loop, and IsPending must already be false for these sends so
  // that late lookup or upload answers are dropped.
  std::map<std::string, ParameterPtr> pending;
  pending.swap(sending_messages_);
  for (auto& [id, parameter] : pending) {
    CancelUploads(parameter.get());
    AbortSend(parameter);
  }
  // A request on the wire may still be answered, but only after the user's
  // store has closed (or belongs to the next user): the send ends now, with
  // its row, and the late answer is dropped. When the service kept the
  // message, its copy takes the place of the failed row later on.
  std::set<ParameterPtr> requested;
  // Emptying the table is also what drops the late answer: OnSendMessageResponse finds nothing to
  // erase and returns before it touches the message or the row.
  requested.swap(requested_messages_);
  for (const ParameterPtr& parameter : requested)
    AbortSend(parameter);
  // Answered by the service, their rows on the way to the store: each ends
  // with its write's result, told to its caller only.
  writing_messages_.clear();
}

// Ends a send because the login ends. Unlike a cancelled send, whose row is deleted, an aborted
// one keeps its row with a failed status. The caller must have taken the send out of its table
// first, since nothing is erased here.
void MessageSender::AbortSend(const ParameterPtr& parameter) {
  Message& message = *parameter->message;
  JOV_LOG(kInfo, FormatString("sending aborted|message_id:%s",
                              parameter->message_id.c_str()));
  message.message_status = MessageStatus::kSendFailed;
  // The update is issued before the completion runs, and its result is not waited for.
  if (parameter->stored) {
    // Written while the user's store is still open: the row says what the
    // caller hears. Nothing else is told, as the login is over.
    imbase::Value update(imbase::Value::Type::kDict);
    update.SetIntKey("status", static_cast<int>(message.message_status));
    UpdateRow(*parameter, std::move(update));
  }
  if (!parameter->complete.is_null()) {
    std::move(parameter->complete)
        .Run(common::ERR_PENDING_REQUEST_ABORTED, "message sending aborted",
             message.Clone());
  }
}

// Writes the given columns to the send's row, adding the encoded content when it has changed.
// Returns false when the store is gone, and then the written callback is not run, so a caller
// waiting for it has to finish the send itself.
bool MessageSender::UpdateRow(
    const Parameter& parameter,
    imbase::Value update,
    imbase::OnceCallback<void(const int&, const std::string&)> written) {
  // The stored record is what the row was written with unless the send
  // changed it since; re-encoding an unchanged one would write the same
  // bytes.
  std::vector<uint8_t> content;
  // If encoding fails, the content is left out and the other columns are still updated, so the
  // status reaches the row either way.
  if (parameter.record_changed &&
      MessageStorageCodec().Encode(parameter.message.get(), content)) {
    update.SetKey("content", imbase::Value(std::move(content)));
  }
  // The row is addressed by the key it was inserted under and not by the message's present key,
  // because a successful answer changes the time and, for groups, the sequence.
  if (std::shared_ptr<MessageStorage> storage = message_storage_.lock()) {
    storage->UpdateSendRow(parameter.message_key, std::move(update),
                           std::move(written));
    return true;
  }
  JOV_LOG(kError, "invalid message_storage_");
  return false;
}

// Compares the pointer as well as the id, since a later send may have taken over the same id. If
// send A of message "x" was replaced by send B, an answer for A finds B under "x" and is dropped
// instead of disturbing B.
bool MessageSender::IsPending(const ParameterPtr& parameter) const {
  auto it = sending_messages_.find(parameter->message_id);
  return it != sending_messages_.end() && it->second == parameter;
}

// ---- Accepting ----

void MessageSender::SendMessage(std::unique_ptr<Message> message,
                                SendMessageProgress progress,
                                SendCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A null message skips this branch, which needs the message id for its log line, and is refused
  // below as an invalid parameter, whether or not the sender is stopped.
  if (message && stopped_) {
    // The login is over (or ending): refused as a send made while logged
    // out is, with the message handed back and nothing stored.
    LogFailureLine(common::ERR_NOT_LOGIN, kNotLogin,
                   FormatString("sending refused, the user's work has "
                                "stopped|message_id:%s",
                                message->GetMessageUniqueID().c_str()));
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_NOT_LOGIN, kNotLogin,
                              std::move(message));
    }
    return;
  }
  // The first failing check gives the reason. The null check has to stay first because the later
  // ones read the message. A refused message is handed back itself, not as a clone, with its
  // status unchanged and nothing stored.
  const char* refusal = nullptr;
  if (!message)
    refusal = "invalid message";
  else if (message->message_type != MessageType::kC2C &&
           message->message_type != MessageType::kGroup)
    refusal = "invalid message_type";
  else if (message->message_type == MessageType::kC2C &&
           message->receiver_user_id.empty())
    refusal = "receiver is empty";
  else if (message->message_type == MessageType::kGroup &&
           message->group_id.empty())
    refusal = "group_id is empty";
  if (refusal) {
    JOV_LOG(kError, refusal);
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS, refusal,
                              std::move(message));
    }
    return;
  }

  // From here on the message is accepted, and failures are reported with a clone and a failed
  // status instead of the original.
  message->message_status = MessageStatus::kSending;
  message->is_message_sender = true;
  auto parameter = std::make_shared<Parameter>();
  parameter->need_save = !message->IsOnlineOnly();
  // The id is read before the message is moved into the parameter on the next line. It keys the
  // pending table for the whole send.
  parameter->message_id = message->GetMessageUniqueID();
  parameter->message = std::move(message);
  parameter->progress = std::move(progress);
  parameter->complete = std::move(callback);
  parameter->start_tick = basic::time::GetTickCount();

  auto replaced = sending_messages_.find(parameter->message_id);
  if (replaced != sending_messages_.end()) {
    // The earlier send of the same message leaves the pending table before
    // its request went out, as a cancelled one does, and ends as one does
    // (the log says why).
    ParameterPtr earlier = std::move(replaced->second);
    // The old entry goes first, so that answers set off by cancelling its uploads, or by its
    // completion, no longer find it pending.
    sending_messages_.erase(replaced);
    CancelUploads(earlier.get());
    JOV_LOG(kWarn, FormatString("sending replaced by a later send|"
                                "message_id:%s",
                                parameter->message_id.c_str()));
    if (!earlier->complete.is_null()) {
      std::move(earlier->complete)
          .Run(common::ERR_MESSAGE_CANCELLED, "message was cancelled",
               earlier->message->Clone());
    }
  }
  sending_messages_[parameter->message_id] = parameter;

  // The two kinds get their provisional sequence from different places: a C2C message takes the
  // next local number at once, while a group message waits for its conversation to be looked up.
  if (parameter->message->message_type == MessageType::kC2C) {
    parameter->message->sequence = services_->NextSequence();
    ConvertUserIDForC2CMessage(std::move(parameter));
  } else {
    GetGroupConversationInfo(std::move(parameter));
  }
}

// ---- Resolving ----

void MessageSender::ConvertUserIDForC2CMessage(ParameterPtr parameter) {
  // A copy, not a reference into the parameter: the parameter is moved into the callback within
  // the same call, and the order in which arguments are evaluated is not fixed.
  const std::string receiver = parameter->message->receiver_user_id;
  services_->GetTinyIDByUserID(
      {receiver},
      imbase::BindOnce(&MessageSender::OnConvertUserIDForC2CMessage,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void MessageSender::OnConvertUserIDForC2CMessage(
    ParameterPtr parameter,
    const std::map<std::string, uint64_t>& tiny_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsPending(parameter))
    return;
  Message& message = *parameter->message;
  auto found = tiny_ids.find(message.receiver_user_id);
  // The request needs the receiver's numeric id, so a missing one ends the send. No row exists
  // yet, which is why CompleteEarly is enough.
  if (found == tiny_ids.end()) {
    // At info level once the user is gone: a logout, kick-out or switch
    // interrupted the conversion.
    LogFailureLine(
        FormatString("convert receiver_user_id failed|receiver_user_id:%s",
                     message.receiver_user_id.c_str()));
    CompleteEarly(std::move(parameter), common::ERR_INVALID_PARAMETERS,
                  "convert user_id to tiny_id failed");
    return;
  }
  message.receiver_tiny_id = found->second;
  GetMessageSenderUserInfo(std::move(parameter));
}

void MessageSender::GetGroupConversationInfo(ParameterPtr parameter) {
  if (!conversation_delegate_) {
    JOV_LOG(kError, "conversation delegate is null");
    CompleteEarly(std::move(parameter), common::ERR_SDK_NOT_INITIALIZED,
                  "conversation delegate is null");
    return;
  }
  // Worked out before the call, because the parameter that holds the message is moved into the
  // callback there.
  const ConversationKey key = GetConversationKey(parameter->message.get());
  conversation_delegate_->GetBriefConversationInfo(
      key, imbase::BindOnce(&MessageSender::OnGetGroupConversationInfo,
                            weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void MessageSender::OnGetGroupConversationInfo(
    ParameterPtr parameter,
    const int& code,
    const std::string& message,
    bool found,
    std::unique_ptr<Conversation> conversation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsPending(parameter))
    return;
  // Until the service answers, the message is taken to follow the latest
  // one of the conversation (none stored: the first).
  const uint64_t latest = conversation ? conversation->group_latest_sequence : 0;
  // If the latest stored sequence is 41 the message provisionally gets 42, and with no
  // conversation it gets 1. On success the sequence from the service replaces this number.
  parameter->message->sequence = latest + 1;
  // This has to be decided before PrepareSendMessage, which reads need_save to choose whether a
  // row is written. It can only turn saving off, so an online-only message stays unsaved.
  if (conversation && IsLiveBroadcastGroup(conversation->group_type)) {
    parameter->need_save = false;
    parameter->is_live_room = true;
  }
  GetMessageSenderUserInfo(std::move(parameter));
}

void MessageSender::GetMessageSenderUserInfo(ParameterPtr parameter) {
  if (!relationship_delegate_) {
    JOV_LOG(kError, "relationship delegate is null");
    CompleteEarly(std::move(parameter), common::ERR_SDK_NOT_INITIALIZED,
                  "relationship delegate is null");
    return;
  }
  // Copied for the same reason as the receiver id above: the parameter is moved away while the
  // lookup's arguments are built.
  const std::string sender = parameter->message->sender_user_id;
  if (sender.empty()) {
    // No profile to look up (and no answer would come).
    OnGetMessageSenderUserInfo(std::move(parameter), 0, std::string(), {});
    return;
  }
  relationship_delegate_->AsynchronizeGetBriefUserInfo(
      {sender}, false,
      imbase::BindOnce(&MessageSender::OnGetMessageSenderUserInfo,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void MessageSender::OnGetMessageSenderUserInfo(
    ParameterPtr parameter,
    const int& code,
    const std::string& message,
    const std::map<std::string, BriefUserInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsPending(parameter))
    return;
  if (code != 0) {
    JOV_LOG(kError, FormatString("get message sender user info failed|"
                                 "error code:%d|error message:%s",
                                 code, message.c_str()));
    CompleteEarly(std::move(parameter), code, message);
    return;
  }
  Message& sent = *parameter->message;
  auto found = infos.find(sent.sender_user_id);
  // A sender missing from the answer does not fail the send; the message then keeps the name and
  // face address it came with.
  if (found != infos.end()) {
    sent.sender_user_info.nick_name = found->second.nick_name;
    sent.sender_user_info.face_url = found->second.face_url;
  }
  if (!sent.group_at_info_list.empty())
    GetMessageAtUserTinyid(std::move(parameter));
  else
    PrepareSendMessage(std::move(parameter));
}

void MessageSender::GetMessageAtUserTinyid(ParameterPtr parameter) {
  // The set removes duplicates and the check drops empty ids. For mentions of "a", "b", "a" and an
  // empty id, only "a" and "b" are looked up. If nothing remains, the handler is called directly
  // with an empty map.
  std::set<std::string> user_ids;
  for (const MessageGroupAtInfo& at : parameter->message->group_at_info_list) {
    if (!at.user_id.empty())
      user_ids.insert(at.user_id);
  }
  if (user_ids.empty()) {
    OnGetMessageAtUserTinyid(std::move(parameter), {});
    return;
  }
  services_->GetTinyIDByUserID(
      std::move(user_ids),
      imbase::BindOnce(&MessageSender::OnGetMessageAtUserTinyid,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void MessageSender::OnGetMessageAtUserTinyid(
    ParameterPtr parameter,
    const std::map<std::string, uint64_t>& tiny_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsPending(parameter))
    return;
  // Goes through the full list again, so every mention of the same user gets the id. A user who
  // was not found keeps the tiny_id already there and the send goes on, unlike a receiver who
  // cannot be converted.
  for (MessageGroupAtInfo& at : parameter->message->group_at_info_list) {
    auto found = tiny_ids.find(at.user_id);
    if (found != tiny_ids.end())
      at.tiny_id = found->second;
  }
  PrepareSendMessage(std::move(parameter));
}

// ---- Storing and uploading ----

void MessageSender::PrepareSendMessage(ParameterPtr parameter) {
  Message& message = *parameter->message;
  // Taken once the provisional sequence is set and kept for the rest of the send. All later
  // updates and the delete on cancelling use this copy, since the message's own key may change
  // with the answer.
  parameter->message_key = message.GetMessageKey();
  if (parameter->need_save) {
    if (std::shared_ptr<MessageStorage> storage = message_storage_.lock()) {
      storage->InsertMessage(&message, true);
      parameter->stored = true;
    } else {
      JOV_LOG(kWarn, kInvalidStorage);
    }
    // Sent even when the store was gone, so the conversation can show the message while it is
    // still being sent. It hands out the shared message itself, so later changes to the message
    // are seen by whoever keeps the pointer.
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyUpdateLastMessage, GetConversationKey(&message),
        MessageSource::kSendMessage, parameter->message);
  }
  // The service's copy of the message is then known for what it is.
  if (std::shared_ptr<RepeatMessageChecker> checker =
          repeat_message_checker_.lock()) {
    checker->AppendMessage(parameter->message_key);
  } else {
    JOV_LOG(kError, kInvalidChecker);
  }

  if (message.is_forward) {
    // Forwarded elements travel as they are; a merged list too large to
    // travel inline is stored on the service first.
    RelayElement* relay = FirstRelayElement(&message);
    if (relay && !relay->message_list.empty()) {
      // The row was inserted above, before relay_buffer was filled, so its content is now out of
      // date and the final update has to rewrite it.
      parameter->record_changed = true;
      MessageRelayCodec relay_codec;
      std::unique_ptr<basic::YRCopyOnWriteBuffer> list =
          relay_codec.EncodeMessageList(relay->message_list);
      relay->relay_buffer =
          list ? std::string(reinterpret_cast<const char*>(list->cdata()),
                             list->size())
               : std::string();
      // A trial encoding of the whole message, used only for its size. SendMessageRequest encodes
      // again, because the message may change in between.
      std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
          MessageSenderCodec().Encode(&message);
      // A failed encoding counts as size 0 and takes the inline path, where SendMessageRequest
      // fails to encode it as well and ends the send with ERR_ENCODE_REQUEST_FAILED.
      const size_t size = body ? body->size() : 0;
      // The limit itself is already too large: a body of exactly kMaxInlineRequestSize bytes goes
      // through the upload.
      if (size >= kMaxInlineRequestSize) {
        JOV_LOG(kInfo,
                FormatString("forward merged message, buffer size is %d byte",
                             static_cast<int>(size)));
        // Emptied so that the list does not travel inline after all. The two keys returned by the
        // upload take its place in the relay element.
        relay->relay_buffer.clear();
        UploadRelayMessageList(std::move(parameter));
        return;
      }
    }
    SendMessageRequest(std::move(parameter));
    return;
  }
  // False means there was nothing to upload and the request goes out now. True means the upload
  // answers have taken over the send, which may even have ended already, so nothing more may be
  // done with it here.
  if (!UploadMediaFiles(parameter))
    SendMessageRequest(std::move(parameter));
}

bool MessageSender::UploadMediaFiles(const ParameterPtr& parameter) {
  Message& message = *parameter->message;
  // While this is set, OnUploadCompleted only queues answers. Otherwise an answer arriving inside
  // the upload call would find no task entry and be lost, or the first finished upload could empty
  // the table and send the request before the others had started.
  parameter->starting_uploads = true;
  for (uint32_t index = 0; index < message.elements.size(); ++index) {
    MessageBaseElement* element = message.elements[index].get();
    if (!element)
      continue;
    switch (element->element_type) {
      case ElementType::kImage:
        parameter->upload_tasks[UploadMediaFile(
            parameter,
            static_cast<ImageElement*>(element)->origin_image_file_path,
            FileType::kImage, true)] = index;
        break;
      case ElementType::kSound:
        parameter->upload_tasks[UploadMediaFile(
            parameter, static_cast<SoundElement*>(element)->file_path,
            FileType::kAudio, true)] = index;
        break;
      case ElementType::kVideo: {
        // Both tasks map to the same element index. The snapshot is started without progress, so
        // the caller sees one rising count for the element instead of two mixed ones.
        auto* video = static_cast<VideoElement*>(element);
        parameter->upload_tasks[UploadMediaFile(
            parameter, video->snapshot_file_path, FileType::kImage, false)] =
            index;
        parameter->upload_tasks[UploadMediaFile(
            parameter, video->video_file_path, FileType::kVideo, true)] = index;
        break;
      }
      case ElementType::kFile:
        parameter->upload_tasks[UploadMediaFile(
            parameter, static_cast<FileElement*>(element)->file_path,
            FileType::kOther, true)] = index;
        break;
      default:
        break;
    }
  }
  // Has to be cleared before the replay below, or OnUploadCompleted would queue the same answers
  // again.
  parameter->starting_uploads = false;
  if (parameter->upload_tasks.empty())
    return false;
  // Answers that came while the uploads were being started.
  std::vector<EarlyUploadResult> early;
  // Replayed in the order they came. If one of them failed, it ends the send and empties
  // upload_tasks, and the remaining answers are then ignored by the checks in OnUploadCompleted.
  early.swap(parameter->early_results);
  for (EarlyUploadResult& result : early) {
    OnUploadCompleted(parameter, result.task_id, result.code, result.message,
                      result.has_infos ? &result.infos : nullptr);
  }
  return true;
}

uint64_t MessageSender::UploadMediaFile(const ParameterPtr& parameter,
                                        const std::string& path,
                                        FileType type,
                                        bool with_progress) {
  parameter->has_upload = true;
  common::VardoHelper::ProgressCallback progress;
  // Left null when no progress is wanted. The callback is a repeating one because it may run many
  // times for a single upload, while completion is bound once.
  if (with_progress) {
    progress = imbase::BindRepeating(&MessageSender::OnUploadProgress,
                                     weak_factory_.GetWeakPtr(), parameter);
  }
  return services_->UploadFile(
      path, type, std::move(progress),
      imbase::BindOnce(&MessageSender::OnUploadCompleted,
                       weak_factory_.GetWeakPtr(), parameter));
}

void MessageSender::OnUploadProgress(ParameterPtr parameter,
                                     uint64_t task_id,
                                     uint64_t current,
                                     uint64_t total) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Progress is also dropped once the send was cancelled, replaced or ended, so the caller hears
  // none after its completion.
  if (!IsPending(parameter) || !parameter->progress)
    return;
  // The caller is told the index of the element and not the task id. Progress that arrives before
  // the task id has been entered in the table finds nothing and is skipped.
  auto task = parameter->upload_tasks.find(task_id);
  if (task == parameter->upload_tasks.end())
    return;
  parameter->progress(task->second, static_cast<uint32_t>(current),
                      static_cast<uint32_t>(total));
}

void MessageSender::OnUploadCompleted(ParameterPtr parameter,
                                      uint64_t task_id,
                                      int code,
                                      const std::string& message,
                                      const std::vector<VardoFileInfo>* infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (parameter->starting_uploads) {
    EarlyUploadResult result;
    result.task_id = task_id;
    result.code = code;
    result.message = message;
    if (infos) {
      result.infos = *infos;
      result.has_infos = true;
    }
    parameter->early_results.push_back(std::move(result));
    return;
  }
  // Logged before the checks below, so a failed upload leaves a line even when its send is no
  // longer pending.
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
  }
  // An empty table means the uploads were cancelled or have all been answered, so this answer can
  // no longer move the send forward.
  if (!IsPending(parameter) || parameter->upload_tasks.empty())
    return;
  auto task = parameter->upload_tasks.find(task_id);
  if (task == parameter->upload_tasks.end())
    return;
  if (code != 0) {
    // One failed upload fails the message: the others stop.
    parameter->upload_tasks.erase(task);
    // The failed task was erased first, so only uploads still running are cancelled. The table is
    // empty afterwards, and an answer from one of them cannot fail the message a second time.
    CancelUploads(parameter.get());
    parameter->error_code = code;
    parameter->error_message = message;
    parameter->message->message_status = MessageStatus::kSendFailed;
    SendMessageComplete(std::move(parameter));
    return;
  }
  Message& sent = *parameter->message;
  // An answer without infos still counts as a finished upload; the element just stays as it was
  // and the stored content is not marked as changed.
  if (infos && task->second < sent.elements.size() &&
      sent.elements[task->second]) {
    FillElement(sent.elements[task->second].get(), sent.message_type, *infos);
    parameter->record_changed = true;
  }
  parameter->upload_tasks.erase(task);
  // The last answer sends the request. With a video, the snapshot's answer removes one of two
  // tasks and nothing happens; the clip's answer empties the table and the message goes out. The
  // order of the two does not matter.
  if (parameter->upload_tasks.empty())
    SendMessageRequest(std::move(parameter));
}

void MessageSender::UploadRelayMessageList(ParameterPtr parameter) {
  // Relies on the caller having found a relay element with a non-empty list, so the pointer is not
  // checked here.
  RelayElement* relay = FirstRelayElement(parameter->message.get());
  // Only a reference, although the parameter is moved away below: the callback then holds the
  // parameter, and with it the message that owns the list.
  const std::vector<std::unique_ptr<Message>>& list = relay->message_list;
  message_relay_upload_->UploadMessageList(
      list, imbase::BindOnce(&MessageSender::OnUploadRelayMessageListResponse,
                             weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void MessageSender::OnUploadRelayMessageListResponse(
    ParameterPtr parameter,
    const int& code,
    const std::string& message,
    const std::string& pb_key,
    const std::string& json_key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!IsPending(parameter))
    return;
  if (code != 0) {
    parameter->error_code = code;
    parameter->error_message = message;
    parameter->message->message_status = MessageStatus::kSendFailed;
    SendMessageComplete(std::move(parameter));
    return;
  }
  // Looked up again rather than carried through the callback; the element is the same one, as the
  // message still belongs to this send.
  RelayElement* relay = FirstRelayElement(parameter->message.get());
  relay->relay_pb_key = pb_key;
  relay->relay_json_key = json_key;
  parameter->record_changed = true;
  SendMessageRequest(std::move(parameter));
}

// ---- Sending ----

void MessageSender::SendMessageRequest(ParameterPtr parameter) {
  // The point of no return for the caller: CancelSendingMessage no longer finds the message, and a
  // new send with the same id does not replace this one. It comes before encoding, so a send that
  // fails to encode is no longer pending either.
  sending_messages_.erase(parameter->message_id);
  const Message& message = *parameter->message;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageSenderCodec().Encode(&message);
  if (!body) {
    parameter->error_code = common::ERR_ENCODE_REQUEST_FAILED;
    parameter->error_message = "encode request failed";
    parameter->message->message_status = MessageStatus::kSendFailed;
    SendMessageComplete(std::move(parameter));
    return;
  }
  // Entered before Send, because the parameter is moved into the callback there, and an answer for
  // a send that is not in this table is dropped.
  requested_messages_.insert(parameter);
  const char* command = message.message_type == MessageType::kC2C
                            ? kC2CSendCommand
                            : kGroupSendCommand;
  services_->Send(command, std::move(*body),
                  imbase::BindOnce(&MessageSender::OnSendMessageResponse,
                                   weak_factory_.GetWeakPtr(),
                                   std::move(parameter)));
}

void MessageSender::OnSendMessageResponse(
    ParameterPtr parameter,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A send that Uninit ended has been answered, and its row written.
  if (requested_messages_.erase(parameter) == 0)
    return;
  Message& sent = *parameter->message;
  // A code here means the request itself failed, and the body is not decoded. A request that was
  // answered can still be turned down by the service, which the result code inside the reply tells
  // further down.
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    parameter->error_code = code;
    parameter->error_message = message;
    sent.message_status = MessageStatus::kSendFailed;
    SendMessageComplete(std::move(parameter));
    return;
  }
  const std::unique_ptr<imbase::Value> reply =
      MessageSenderCodec().Decode(sent.message_type, body);
  // A reply without this field reads as 0 and is handled as a success.
  const int result =
      static_cast<int>(reply->FindUint32Key(send_key::kCode).value_or(0));
  if (result != 0) {
    const std::string* text = reply->FindStringKey(send_key::kErrorMessage);
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", result,
                                 text ? text->c_str() : ""));
    parameter->error_code = result;
    parameter->error_message = text ? *text : std::string();
    sent.message_status = MessageStatus::kSendFailed;
    SendMessageComplete(std::move(parameter));
    return;
  }
  if (sent.message_type == MessageType::kC2C) {
    sent.server_time =
        reply->FindUint32Key(send_key::kC2CServerTime).value_or(0);
  } else {
    sent.server_time =
        reply->FindUint32Key(send_key::kGroupServerTime).value_or(0);
    // Replaces the provisional number. If the message was taken to be 42 and the service answers
    // 57, then 57 goes into the row, the checker's key and the read-sequence notice.
    sent.sequence = reply->FindUint32Key(send_key::kGroupSequence).value_or(0);
  }
  parameter->error_code = 0;
  parameter->error_message = "Success";
  sent.message_status = MessageStatus::kSuccess;
  SendMessageComplete(std::move(parameter));
}

// ---- Completing ----

void MessageSender::CompleteEarly(ParameterPtr parameter,
                                  int code,
                                  const std::string& message) {
  // Used only before PrepareSendMessage has run, so there is no row to update and no conversation
  // to notify. The entry is checked first, so that a different send under the same id is not
  // removed.
  if (IsPending(parameter))
    sending_messages_.erase(parameter->message_id);
  parameter->message->message_status = MessageStatus::kSendFailed;
  if (!parameter->complete.is_null()) {
    std::move(parameter->complete)
        .Run(code, message, parameter->message->Clone());
  }
}

void MessageSender::SendMessageComplete(ParameterPtr parameter) {
  Message& message = *parameter->message;
  // The callers have set error_code, error_message and the message status by now. Failures reach
  // this point from uploads, encoding or the service, and the only success comes from a decoded
  // reply.
  const bool failed = parameter->error_code != 0;
  const bool group = message.message_type == MessageType::kGroup;
  if (failed) {
    const std::string text =
        parameter->error_message +
        (group ? "|group_id:" + message.group_id
               : "|to_user_id:" + message.receiver_user_id);
    services_->ReportIMEvent(common::EventType::kSendMessage,
                             parameter->error_code, text,
                             message.GetMessageKey().GetMessageUniqueID());
  } else if (std::shared_ptr<RepeatMessageChecker> checker =
                 repeat_message_checker_.lock()) {
    // The key now carries the server's time and sequence.
    checker->AppendMessage(message.GetMessageKey());
  } else {
    JOV_LOG(kError, kInvalidChecker);
  }

  // The order of the tests matters: an upload outranks the kind of conversation. A group message
  // with an image is reported as kSendWithUpload, even when the upload failed and no request was
  // made.
  common::QualityType quality = common::QualityType::kC2CSend;
  if (parameter->has_upload)
    quality = common::QualityType::kSendWithUpload;
  else if (group && parameter->is_live_room)
    quality = common::QualityType::kBigGroupSend;
  else if (group)
    quality = common::QualityType::kGroupSend;
  services_->ReportQuality(quality, parameter->error_code,
                           basic::time::GetTickCountSpan(parameter->start_tick));

  common::NotificationCenter* center = common::NotificationCenter::GetInstance();
  // Only a sequence the service gave can be read up to: a failed message
  // has none.
  if (group && !parameter->is_live_room && !failed) {
    center->Notify(common::kNotifyGroupReadSequenceChange, message.group_id,
                   message.sequence);
  }
  // True only for sends that failed while uploading. The others left the pending table in
  // SendMessageRequest, and the pointer check protects a later send with the same id.
  if (IsPending(parameter))
    sending_messages_.erase(parameter->message_id);
  if (!parameter->need_save) {
    FinishSend(std::move(parameter), false);
    return;
  }
  imbase::Value update(imbase::Value::Type::kDict);
  update.SetIntKey("status", static_cast<int>(message.message_status));
  // A failure is told without waiting for the write, as the caller hears the same result whether
  // or not the row could be changed.
  if (failed) {
    UpdateRow(*parameter, std::move(update));
    FinishSend(std::move(parameter), true);
    return;
  }
  // Written only on success, because a failed message has no time or sequence from the service to
  // store.
  update.SetKey(
      "time",
      imbase::Value(static_cast<unsigned long long>(message.server_time)));
  if (group) {
    update.SetKey(
        "seq",
        imbase::Value(static_cast<unsigned long long>(message.sequence)));
  }
  // Sent only once the row says so.
  writing_messages_.insert(parameter);
  if (!UpdateRow(*parameter, std::move(update),
                 imbase::BindOnce(&MessageSender::OnSendRowWritten,
                                  weak_factory_.GetWeakPtr(), parameter))) {
    // No write was started, so OnSendRowWritten will not run for this send. It is finished here
    // with the service's answer, because the caller would otherwise hear nothing.
    writing_messages_.erase(parameter);
    FinishSend(std::move(parameter), true);
  }
}

// static
void MessageSender::OnSendRowWritten(imbase::WeakPtr<MessageSender> sender,
                                     ParameterPtr parameter,
                                     const int& code,
                                     const std::string& message) {
  // Static, with the weak pointer as a plain argument, so that it runs even after the sender is
  // gone; a method bound to the weak pointer would be skipped and the caller left without an
  // answer. The erase yields 0 once Uninit has cleared the table, and then no notification is
  // sent.
  const bool current = sender && sender->writing_messages_.erase(parameter);
  if (code != 0) {
    // The store does not hold the message as sent: neither may the answer.
    // The row, still sending, is written as failed; when that fails too,
    // the next open of the store fails it.
    parameter->error_code = code;
    parameter->error_message = message;
    parameter->message->message_status = MessageStatus::kSendFailed;
    if (sender) {
      imbase::Value update(imbase::Value::Type::kDict);
      update.SetIntKey("status", static_cast<int>(MessageStatus::kSendFailed));
      sender->UpdateRow(*parameter, std::move(update));
    }
  }
  if (sender) {
    sender->FinishSend(std::move(parameter), current);
    return;
  }
  // Without a sender only the caller is answered; the notification and the log line are left out.
  if (!parameter->complete.is_null()) {
    std::move(parameter->complete)
        .Run(parameter->error_code, parameter->error_message,
             parameter->message->Clone());
  }
}

void MessageSender::FinishSend(ParameterPtr parameter, bool notify) {
  const Message& message = *parameter->message;
  // Raised before the completion, so the conversation already shows the final status when the
  // caller reacts to the answer.
  if (notify) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyUpdateLastMessage, GetConversationKey(&message),
        MessageSource::kSendMessage, parameter->message);
  }
  JOV_LOG(kInfo, CompletionLogLine(parameter->error_code,
                                   parameter->error_message, message));
  // The caller gets its own clone, because the original was shared with the notifications.
  if (!parameter->complete.is_null()) {
    std::move(parameter->complete)
        .Run(parameter->error_code, parameter->error_message, message.Clone());
  }
}

// ---- Cancelling ----

void MessageSender::CancelUploads(Parameter* parameter) {
  std::map<uint64_t, uint32_t> tasks;
  // The table is emptied before any upload is cancelled. An answer that comes from within
  // CancelUpload then finds no tasks and is ignored, and the loop does not run over a map that is
  // being changed.
  tasks.swap(parameter->upload_tasks);
  for (const auto& task : tasks)
    services_->CancelUpload(task.first);
}

void MessageSender::CancelSendingMessage(const std::string& message_id,
                                         SendCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Finds only sends whose request has not been made yet. A finished message, one on the wire and
  // an unknown id all get the same error, with no message attached.
  auto found = sending_messages_.find(message_id);
  if (found == sending_messages_.end()) {
    JOV_LOG(kError, FormatString("message is not being sent|message_id:%s",
                                 message_id.c_str()));
    if (!callback.is_null()) {
      std::move(callback).Run(
          common::ERR_INVALID_MESSAGE_ID,
          "invalid message id, message has been cancelled or sent", nullptr);
    }
    return;
  }
  ParameterPtr parameter = std::move(found->second);
  // Removed before the uploads are stopped and the callbacks run, so that no late answer can carry
  // the send on.
  sending_messages_.erase(found);
  CancelUploads(parameter.get());
  // The message was not sent, so its row is deleted instead of marked as failed. Before
  // PrepareSendMessage has run, or without saving, there is no row to delete.
  if (parameter->stored) {
    if (std::shared_ptr<MessageStorage> storage = message_storage_.lock())
      storage->DeleteMessage(parameter->message_key);
    else
      JOV_LOG(kWarn, kInvalidStorage);
  }
  JOV_LOG(kInfo, FormatString("cancel sending message|message_id:%s",
                              message_id.c_str()));
  // Two callers are answered in turn: the one who sent the message hears that it was cancelled,
  // then the one who asked for the cancelling hears success. Each gets its own clone.
  if (!parameter->complete.is_null()) {
    std::move(parameter->complete)
        .Run(common::ERR_MESSAGE_CANCELLED, "message was cancelled",
             parameter->message->Clone());
  }
  if (!callback.is_null())
    std::move(callback).Run(0, std::string(), parameter->message->Clone());
}

}  // namespace message
}  // namespace im
