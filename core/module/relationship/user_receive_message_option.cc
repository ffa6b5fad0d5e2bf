/*
 * Holds the receive options in a map, mirrors it in the user configuration and brings it in line
 * with the service. Work with the service runs as chains of asynchronous steps: each binds the
 * next through a weak pointer and hands on a synchronisation number or a completion id, which the
 * next step checks before acting. The chains and the notices end in one of two writers, one
 * merging the named peers and the other replacing the whole map. Both work out the difference,
 * announce it, change the map and then store it. Until the read started by Init returns, changes
 * are also collected aside.
 */
#include "core/module/relationship/user_receive_message_option.h"

#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/userconfig/user_config.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/relationship/codec/user_receive_message_option_codec.h"
#include "core/module/relationship/relationship_services.h"
#include "core/module/relationship/relationship_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace relationship {

namespace {

using common::util::FormatString;
using Codec = UserReceiveMessageOptionCodec;

constexpr char kInvalidUserList[] = "invalid user list";
constexpr char kConvertFailed[] = "convert userid to tinyid failed";

// Absence from the map stands for kAutoReceive. Comparisons rely on this too: an incoming
// kAutoReceive for a peer that is not held counts as no change.
UserMessageReceiveOption OptionOf(
    const UserReceiveMessageOption::OptionMap& map,
    const std::string& user_id) {
  auto found = map.find(user_id);
  return found == map.end() ? UserMessageReceiveOption::kAutoReceive
                            : found->second;
}

// Callers run this before they look at the code, so the raw body of a refused reply is logged too.
void LogReply(int code,
              const std::string& message,
              const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kTest,
          FormatString(
              "error code:%d|error message:%s|pb:%s", code, message.c_str(),
              common::util::Binary2String(body.cdata(), body.size()).c_str()));
}

void LogFailure(int code, const std::string& message) {
  LogFailureLine(
      code, message,
      FormatString("error code:%d|error message:%s", code, message.c_str()));
}

}  // namespace

UserReceiveMessageOption::UserReceiveMessageOption(
    RelationshipServices* services)
    : services_(services) {
  // Ties the checker to the sequence of the first checked call instead of the constructing one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

UserReceiveMessageOption::~UserReceiveMessageOption() {
  // An object dropped without Uninit leaves no registration behind.
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyReceiveNotifyMessage, this);
}

void UserReceiveMessageOption::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A repeated Init first tears down the earlier one, so its options, waiting sets and late
  // answers do not carry over.
  if (inited_)
    Uninit();
  inited_ = true;
  // Registered before the stored copy is requested, so a notice that comes while the read is under
  // way is collected and merged later.
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifyReceiveNotifyMessage, this,
      imbase::BindRepeating(
          &UserReceiveMessageOption::OnUserReceiveMessageOptionNotify,
          weak_factory_.GetWeakPtr()));
  common::UserConfig::GetInstance()->GetStringValue(
      kValueKey, imbase::BindOnce(
                     &UserReceiveMessageOption::OnGetLocalMessageReceiveOption,
                     weak_factory_.GetWeakPtr()));
}

void UserReceiveMessageOption::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyReceiveNotifyMessage, this);
  // Answers of this login's requests and reads are not acted on.
  weak_factory_.InvalidateWeakPtrs();
  inited_ = false;
  loaded_ = false;
  options_.clear();
  changed_before_load_.clear();
  // Counts on instead of restarting at 0, so a number handed out in an earlier login does not turn
  // up again in a later one.
  ++sync_;
  // The invalidated weak pointers cut off the steps that would have answered these callers, so
  // they are answered here. By now the state is reset, and a callback that queries the options
  // finds none of the old login's.
  set_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, std::string());
}

// Built from the request, not from the map, so peers that are not held are in the answer as well.
// Until the stored copy is read, a peer whose option lies only in that copy is reported as
// kAutoReceive.
UserReceiveMessageOption::OptionMap
UserReceiveMessageOption::QueryUserReceiveMessageOption(
    const std::set<std::string>& user_ids) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  OptionMap answer;
  for (const std::string& user_id : user_ids)
    answer[user_id] = OptionOf(options_, user_id);
  return answer;
}

// ---- The stored copy ----

void UserReceiveMessageOption::OnGetLocalMessageReceiveOption(
    const int& code,
    const std::string& message,
    const std::string& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A missing or unreadable copy counts as none.
  OptionMap stored;
  Codec::DecodeOptionBlob(value, &stored);
  loaded_ = true;
  // Noted before the early changes are cleared; a copy that nothing was laid over needs no writing
  // back.
  const bool changed = !changed_before_load_.empty();
  // The early change wins over the stored value. A stored {a: 2, b: 3} with early changes {a: 1,
  // c: 2} becomes {b: 3, c: 2}: a is erased and not put back, because option 1 is expressed by
  // absence.
  for (const auto& [user_id, option] : changed_before_load_) {
    stored.erase(user_id);
    if (option != UserMessageReceiveOption::kAutoReceive)
      stored[user_id] = option;
  }
  changed_before_load_.clear();
  // Replacing loses nothing: until now options_ held only early changes, which the loop has just
  // laid over the copy. They were announced when they came in, so no event is sent here.
  options_ = std::move(stored);
  if (changed)
    Store(std::nullopt);
}

// Passing kStoredCopyLimit is only logged; passing kMaxStringSize gives up before either key is
// written. The sequence must not be stored without its list: the service could then answer that
// nothing changed, and the options missing from the stored copy would not be fetched again.
void UserReceiveMessageOption::Store(std::optional<uint64_t> sequence) {
  const std::string blob = Codec::EncodeOptionBlob(options_);
  if (blob.size() > kStoredCopyLimit) {
    JOV_LOG(kError, FormatString("invalid byte_size:%u",
                                 static_cast<unsigned>(blob.size())));
  }
  if (blob.size() > common::UserConfig::kMaxStringSize) {
    // The stored copy stays as it was rather than be lost.
    return;
  }
  common::UserConfig* config = common::UserConfig::GetInstance();
  config->SetStringValue(kValueKey, blob);
  // Only a complete list brings a sequence. After a partial change the old one stays, so the next
  // synchronisation still asks from the last complete list.
  if (sequence)
    config->SetNumberValue(kSequenceKey, *sequence);
}

// ---- Changes ----

// static
void UserReceiveMessageOption::Announce(const OptionMap& changes) {
  if (changes.empty())
    return;
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateUserReceiveMessageOption, changes);
}

void UserReceiveMessageOption::UpdateLocalMessageReceiveOption(
    const OptionMap& options) {
  // Before the stored copy is read the current options are not known:
  // every entry is announced.
  OptionMap changes;
  // Once loaded, only real differences are collected. With options_ {a: 2} and an update {a: 2, b:
  // 1, c: 3}, just c is announced: a is unchanged, and b, not being held, already has option 1.
  for (const auto& [user_id, option] : options) {
    if (!loaded_ || OptionOf(options_, user_id) != option)
      changes[user_id] = option;
  }
  Announce(changes);
  for (const auto& [user_id, option] : options) {
    // Erasing first and inserting only other values keeps kAutoReceive entries out of options_.
    options_.erase(user_id);
    if (option != UserMessageReceiveOption::kAutoReceive)
      options_[user_id] = option;
    // Unlike options_, this map records kAutoReceive as well: the merge needs it to drop an entry
    // that the stored copy may hold.
    if (!loaded_)
      changed_before_load_[user_id] = option;
  }
  if (loaded_)
    Store(std::nullopt);
}

void UserReceiveMessageOption::ReplaceLocalMessageReceiveOption(
    uint64_t sequence,
    const OptionMap& options) {
  if (!loaded_) {
    // Not to be laid over a stored copy not yet read: applied peer by peer,
    // and the sequence left for the next synchronisation.
    UpdateLocalMessageReceiveOption(options);
    return;
  }
  // Two passes find the difference: the first takes new and changed peers, the second those gone
  // from the list, which fall back to kAutoReceive. With options_ {a: 2, b: 3} and a list {b: 2,
  // c: 3}, the changes are {a: 1, b: 2, c: 3}.
  OptionMap changes;
  for (const auto& [user_id, option] : options) {
    if (OptionOf(options_, user_id) != option)
      changes[user_id] = option;
  }
  for (const auto& [user_id, option] : options_) {
    if (!options.count(user_id))
      changes[user_id] = UserMessageReceiveOption::kAutoReceive;
  }
  Announce(changes);
  options_.clear();
  for (const auto& [user_id, option] : options) {
    if (option != UserMessageReceiveOption::kAutoReceive)
      options_[user_id] = option;
  }
  // Runs even when no option differs, since the sequence may still be a new one.
  Store(sequence);
}

void UserReceiveMessageOption::OnUserReceiveMessageOptionNotify(
    MessageSource source,
    std::shared_ptr<Message> message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!message)
    return;
  // This pass only looks for a matching element, so other messages leave without the sender check
  // and its warning.
  bool has_element = false;
  for (const auto& element : message->elements) {
    if (element &&
        element->element_type == ElementType::kUserReceiveMessageOption) {
      has_element = true;
    }
  }
  if (!has_element)
    return;
  if (!IsFromService(message.get())) {
    JOV_LOG(kWarn, FormatString("receive option notice not sent by the service "
                                "ignored|sender:%s",
                                message->sender_user_id.c_str()));
    return;
  }
  for (const auto& element : message->elements) {
    if (!element ||
        element->element_type != ElementType::kUserReceiveMessageOption) {
      continue;
    }
    // The downcast rests on the element type tested just above.
    const auto& change =
        static_cast<const UserReceiveMessageOptionElement&>(*element);
    // Each element is applied on its own and in order, so when two name the same peer the later
    // one decides. Empty user ids are left out.
    OptionMap options;
    for (const std::string& user_id : change.user_id_set) {
      if (!user_id.empty())
        options[user_id] = change.receive_option;
    }
    if (!options.empty())
      UpdateLocalMessageReceiveOption(options);
  }
}

// ---- Synchronisation ----

void UserReceiveMessageOption::SynchronizeUserReceiveMessageOption() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Each call takes a new number, which makes the steps of older calls fail their comparison. If
  // calls 1 and 2 follow each other closely, the read of call 1 finds sync_ at 2 and sends
  // nothing.
  common::UserConfig::GetInstance()->GetNumberValue(
      kSequenceKey,
      imbase::BindOnce(
          &UserReceiveMessageOption::OnGetLocalMessageReceiveOptionSequence,
          weak_factory_.GetWeakPtr(), ++sync_));
}

// The sequence that is sent is also bound to the reply handler, where comparing it with the
// returned one tells a reset list from an unchanged one.
void UserReceiveMessageOption::OnGetLocalMessageReceiveOptionSequence(
    uint64_t sync,
    const int& code,
    const std::string& message,
    const uint64_t& sequence) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (sync != sync_)
    return;
  // Whatever the read answered: without a stored sequence, from 0.
  services_->Send(
      MakePacket(kGetCommand, Codec::EncodeGetUserReceiveMessageOptionRequest(
                                  services_->GetSelfTinyID(), sequence)),
      imbase::BindOnce(
          &UserReceiveMessageOption::HandleGetMessageReceiveOptionResponse,
          weak_factory_.GetWeakPtr(), sync, sequence));
}

void UserReceiveMessageOption::HandleGetMessageReceiveOptionResponse(
    uint64_t sync,
    uint64_t sent_sequence,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (sync != sync_)
    return;
  LogReply(code, message, body);
  // Two codes are checked in turn, the one delivered with the reply and the one decoded from its
  // body. A failure in either leaves options and sequence as they are, so a later synchronisation
  // asks from the same point.
  if (code != common::ERR_SUCC) {
    LogFailure(code, message);
    return;
  }
  uint64_t sequence = 0;
  std::map<uint64_t, UserMessageReceiveOption> options;
  const imbase::Value reply =
      Codec::DecodeGetMessageReceiveOptionResponse(body, &sequence, &options);
  if (Codec::ReplyCode(reply) != common::ERR_SUCC) {
    LogFailure(Codec::ReplyCode(reply), Codec::ReplyMessage(reply));
    return;
  }
  // For a request sent with sequence 7, an empty list with 9 resets every option and stores 9,
  // while an empty list with 7 or 0 changes nothing.
  if (options.empty()) {
    // No peer and a new sequence: every option was set back to 1.
    if (sequence != 0 && sequence != sent_sequence) {
      ReplaceLocalMessageReceiveOption(sequence, OptionMap());
      return;
    }
    JOV_LOG(kInfo, "local user receive message options is the latest");
    return;
  }
  std::set<uint64_t> tiny_ids;
  // Ids that fail the check are kept out of the conversion but stay in options.
  // HandleTinyIDConvertResponse skips them by the same check, so they do not count as peers
  // without a name.
  for (const auto& [tiny_id, option] : options) {
    if (IsValidTinyID(tiny_id)) {
      tiny_ids.insert(tiny_id);
    } else {
      JOV_LOG(kError, FormatString("invalid tinyid:%llu",
                                   static_cast<unsigned long long>(tiny_id)));
    }
  }
  // With nothing to convert, the list is handled as an empty one: held options are reset and the
  // sequence is stored.
  if (tiny_ids.empty()) {
    ReplaceLocalMessageReceiveOption(sequence, OptionMap());
    return;
  }
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&UserReceiveMessageOption::HandleTinyIDConvertResponse,
                       weak_factory_.GetWeakPtr(), sync, sequence,
                       std::move(options)));
}

void UserReceiveMessageOption::HandleTinyIDConvertResponse(
    uint64_t sync,
    uint64_t sequence,
    std::map<uint64_t, UserMessageReceiveOption> options,
    const std::map<uint64_t, std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (sync != sync_)
    return;
  OptionMap named;
  // One valid peer without a name is enough to rule out a full replacement, which would set that
  // peer back to kAutoReceive. A list {11: 2, 12: 3} where only 11 converts, to a, gives named {a:
  // 2} and complete false.
  bool complete = true;
  for (const auto& [tiny_id, option] : options) {
    if (!IsValidTinyID(tiny_id))
      continue;
    auto found = user_ids.find(tiny_id);
    if (found == user_ids.end() || found->second.empty()) {
      complete = false;
      continue;
    }
    named[found->second] = option;
  }
  if (!complete) {
    // Who the others are is not known for now: nobody loses an option, and
    // the sequence stays for the next synchronisation to ask again.
    JOV_LOG(kWarn, "convert tinyid to userid failed, options kept");
    if (!named.empty())
      UpdateLocalMessageReceiveOption(named);
    return;
  }
  ReplaceLocalMessageReceiveOption(sequence, named);
}

// ---- Setting ----

void UserReceiveMessageOption::SetUserReceiveMessageOption(
    const std::set<std::string>& user_ids,
    UserMessageReceiveOption option,
    ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_ids.empty()) {
    LogError(kInvalidUserList);
    // A null callback is accepted here and must not be run.
    if (!callback.is_null())
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS, kInvalidUserList);
    return;
  }
  // The callback is held under an id instead of travelling with the steps, so Uninit can still
  // answer it while a conversion or request is under way.
  const auto id = set_callbacks_.Hold(std::move(callback));
  services_->GetTinyIDByUserID(
      user_ids,
      imbase::BindOnce(&UserReceiveMessageOption::HandleUserIDConvertResponse,
                       weak_factory_.GetWeakPtr(), id, option));
}

void UserReceiveMessageOption::HandleUserIDConvertResponse(
    CompletionId<> id,
    UserMessageReceiveOption option,
    const std::map<std::string, uint64_t>& tiny_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Checked before sending, so a set that is no longer waiting does not change anything on the
  // service.
  if (!set_callbacks_.Has(id))
    return;
  // Filled side by side: the tiny ids go into the request, the user ids wait for the local update
  // after success. If a and b were asked for and only a converted, both hold a alone and b keeps
  // its option.
  std::set<uint64_t> sent_tiny_ids;
  OptionMap sent;
  for (const auto& [user_id, tiny_id] : tiny_ids) {
    sent_tiny_ids.insert(tiny_id);
    sent[user_id] = option;
  }
  if (sent_tiny_ids.empty()) {
    LogError(kConvertFailed);
    set_callbacks_.Answer(id, common::ERR_INVALID_PARAMETERS, kConvertFailed);
    return;
  }
  services_->Send(
      MakePacket(kSetCommand,
                 Codec::EncodeSetUserReceiveMessageOptionRequest(
                     services_->GetSelfTinyID(), sent_tiny_ids, option)),
      imbase::BindOnce(
          &UserReceiveMessageOption::HandleSetMessageReceiveOptionResponse,
          weak_factory_.GetWeakPtr(), id, std::move(sent)));
}

void UserReceiveMessageOption::HandleSetMessageReceiveOptionResponse(
    CompletionId<> id,
    OptionMap sent,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!set_callbacks_.Has(id))
    return;
  LogReply(code, message, body);
  if (code != common::ERR_SUCC) {
    LogFailure(code, message);
    set_callbacks_.Answer(id, code, message);
    return;
  }
  uint64_t sequence = 0;
  const imbase::Value reply =
      Codec::DecodeSetUserReceiveMessageOptionResponse(body, &sequence);
  if (Codec::ReplyCode(reply) != common::ERR_SUCC) {
    LogFailure(Codec::ReplyCode(reply), Codec::ReplyMessage(reply));
    set_callbacks_.Answer(id, Codec::ReplyCode(reply),
                          Codec::ReplyMessage(reply));
    return;
  }
  // Only the peers that were sent; the sequence is left to the next
  // synchronisation.
  UpdateLocalMessageReceiveOption(sent);
  // Answered after the local update, so a callback that queries the options sees the new one.
  set_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage);
}

}  // namespace relationship
}  // namespace im
