/*
 * Decides whether a message was seen before, trying the cheap answers first: the two newest times,
 * then the key set, then the database. Each path through IsRepeatMessage also records the key,
 * which can raise the times and trim the set. The first check outside long polling starts loading
 * the newest stored times; until that succeeds, such checks rely on the set and the database.
 * SetMessageStorage has to come before them, and Uninit keeps the storage while it clears the
 * rest.
 */
#include "core/module/message/repeat_message_checker.h"

#include <iterator>
#include <tuple>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/message/message_storage.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr char kInvalidStorage[] = "invalid MessageStorage";

}  // namespace

bool RepeatMessageChecker::MessageKeyComparator::operator()(
    const MessageKey& a,
    const MessageKey& b) const {
  const bool a_group = a.message_type == MessageType::kGroup;
  const bool b_group = b.message_type == MessageType::kGroup;
  if (a_group && b_group) {
    // Sequence is left out here: a key registered with sequence 0 and its copy with 57 match when
    // client time, random and group agree.
    if (a.is_message_sender && b.is_message_sender) {
      // The user's own: known before the service gives it a sequence.
      return std::tie(a.client_time, a.random, a.group_id) <
             std::tie(b.client_time, b.random, b.group_id);
    }
    // Other people's messages order before the user's own, so two copies match only with the same
    // sender flag.
    if (a.is_message_sender != b.is_message_sender)
      return !a.is_message_sender;
    return std::tie(a.sequence, a.client_time, a.random, a.group_id,
                    a.sender_user_id) < std::tie(b.sequence, b.client_time,
                                                 b.random, b.group_id,
                                                 b.sender_user_id);
  }
  if (a.message_type == MessageType::kC2C &&
      b.message_type == MessageType::kC2C) {
    return std::tie(a.sequence, a.client_time, a.random, a.sender_user_id,
                    a.receiver_user_id) < std::tie(b.sequence, b.client_time,
                                                   b.random, b.sender_user_id,
                                                   b.receiver_user_id);
  }
  // Different types order by enum value, so a group key cannot match a one-to-one key.
  return static_cast<int>(a.message_type) < static_cast<int>(b.message_type);
}

RepeatMessageChecker::RepeatMessageChecker() {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

RepeatMessageChecker::~RepeatMessageChecker() = default;

void RepeatMessageChecker::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Uninit();
}

void RepeatMessageChecker::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without this, a load started before the reset could still answer, set loaded_ and bring back
  // the old times.
  weak_factory_.InvalidateWeakPtrs();
  newest_client_time_ = 0;
  newest_server_time_ = 0;
  loaded_ = false;
  loading_ = false;
  keys_.clear();
}

void RepeatMessageChecker::SetMessageStorage(
    std::weak_ptr<MessageStorage> storage) {
  storage_ = std::move(storage);
}

bool RepeatMessageChecker::IsNewerThanSeen(const MessageKey& key) const {
  // Both times must be strictly greater: with 100 and 200 seen, a key at 101 and 200 is not newer.
  return key.client_time > newest_client_time_ &&
         key.server_time > newest_server_time_;
}

void RepeatMessageChecker::IsRepeatMessage(const MessageKey& key,
                                           CheckCallback callback,
                                           bool from_long_polling) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (from_long_polling) {
    // Worked out before the append, which inserts the key and raises the times, so that a new key
    // would then look repeated.
    const bool repeated = !IsNewerThanSeen(key) && keys_.count(key) != 0;
    AppendMessageKey(key);
    NotifyResult(std::move(callback), 0, std::string(), repeated);
    return;
  }
  // Until the load has succeeded the times may lag behind the stored rows, so being newer than
  // them proves nothing yet.
  if (loaded_ && IsNewerThanSeen(key)) {
    AppendMessageKey(key);
    NotifyResult(std::move(callback), 0, std::string(), false);
    return;
  }
  if (!loaded_)
    GetNewestMessageTime();
  IsMessageExist(key, std::move(callback));
}

void RepeatMessageChecker::AppendMessage(const MessageKey& key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  AppendMessageKey(key);
}

void RepeatMessageChecker::RemoveMessage(const MessageKey& key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The newest times stay raised, so outside long polling the next delivery is not passed as new
  // on its times but looked up.
  keys_.erase(key);
}

void RepeatMessageChecker::AppendMessageKey(const MessageKey& key) {
  newest_client_time_ = std::max(newest_client_time_, key.client_time);
  newest_server_time_ = std::max(newest_server_time_, key.server_time);
  keys_.insert(key);
  // 1000 - 500 = 500 keys go from the front and 500 stay. The order is by key, not by arrival, so
  // recent keys can be among those dropped.
  if (keys_.size() >= kMaxKeys)
    keys_.erase(keys_.begin(), std::next(keys_.begin(), kMaxKeys - kKeptKeys));
}

void RepeatMessageChecker::IsMessageExist(const MessageKey& key,
                                          CheckCallback callback) {
  const bool seen = keys_.count(key) != 0;
  // Appended before any answer can run: a storage that answers at once may
  // lead to the key being forgotten again (a failed write), which must hold.
  AppendMessageKey(key);
  if (seen) {
    NotifyResult(std::move(callback), 0, std::string(), true);
    return;
  }
  std::shared_ptr<MessageStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorage);
    NotifyResult(std::move(callback), common::ERR_DATABASE_FAILED,
                 kInvalidStorage, false);
    return;
  }
  // Bound to a static function without the weak pointer, so the storage's answer reaches the
  // callback even after Uninit or once the checker is gone.
  storage->IsMessageExist(key,
                          imbase::BindOnce(&RepeatMessageChecker::NotifyResult,
                                           std::move(callback)));
}

// static
void RepeatMessageChecker::NotifyResult(CheckCallback callback,
                                        const int& code,
                                        const std::string& message,
                                        bool repeated) {
  if (!callback.is_null())
    std::move(callback).Run(code, message, repeated);
}

void RepeatMessageChecker::GetNewestMessageTime() {
  if (loaded_ || loading_)
    return;
  // Set before the storage is called: if it answers at once, the handler's reset to false must
  // come last.
  loading_ = true;
  std::shared_ptr<MessageStorage> storage = storage_.lock();
  if (!storage) {
    // Stays loading until the next Init: nothing will answer.
    JOV_LOG(kError, kInvalidStorage);
    return;
  }
  storage->GetNewestMessageTime(imbase::BindOnce(
      &RepeatMessageChecker::HandleGetNewestMessageTimeResponse,
      weak_factory_.GetWeakPtr()));
}

void RepeatMessageChecker::HandleGetNewestMessageTimeResponse(
    const int& code,
    const std::string& message,
    uint64_t newest_client_time,
    uint64_t newest_server_time) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  loading_ = false;
  if (code != 0) {
    // loaded_ stays false, so the next check outside long polling starts the load again.
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
    return;
  }
  // Messages appended during the load may be newer than the rows it read: 700 seen against 500
  // loaded keeps 700.
  newest_client_time_ = std::max(newest_client_time_, newest_client_time);
  newest_server_time_ = std::max(newest_server_time_, newest_server_time);
  loaded_ = true;
  JOV_LOG(kInfo,
          FormatString("current newest_message_client_time:%llu|"
                       "newest_message_server_time:%llu",
                       static_cast<unsigned long long>(newest_client_time_),
                       static_cast<unsigned long long>(newest_server_time_)));
}

}  // namespace message
}  // namespace im
