/*
 * Turns a local message query into a chain of asynchronous calls to the storage, the tiny id
 * lookup and the profile delegate. A query first checks its input and answers a refusal straight
 * on the caller's callback; after that the callback is moved into completions_ and just its id
 * travels on. The key query goes from storage to copies, the id query from parsing through tiny id
 * conversion, storage and profiles to copies, and the search from storage to grouping. Each reply
 * handler compares the generation bound into it with generation_ before it uses the id, because
 * Uninit has already answered the older ones.
 */
#include "core/module/message/message_search.h"

#include <stdlib.h>

#include <type_traits>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/message/message_storage.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr char kOK[] = "OK";
constexpr char kFindFailed[] = "find message failed";
constexpr char kInvalidStorage[] = "invalid message_storage_";

using MessageVector = std::vector<std::unique_ptr<Message>>;

// Base 0 lets the text's prefix choose the base: "16" gives 16, "0x10" gives 16 and "010" gives 8.
// Text that doesn't start with a number gives 0, reading stops at the first character that doesn't
// fit, and a value too large for 64 bits gives the largest one.
uint64_t ReadNumber(const std::string& text) {
  return strtoull(text.c_str(), nullptr, 0);
}

// Accepts 1 to 7 and 10; 0, 8, 9 and anything above 10 are refused.
bool IsSearchableElementType(uint32_t type) {
  return (type >= 1 && type <= 7) || type == 10;
}

// The storage, or null after answering |callback| 7012 when it is gone.
template <typename... Results>
std::shared_ptr<MessageStorage> LockStorage(
    const std::weak_ptr<MessageStorage>& storage,
    ModuleCompletion<Results...>& callback) {
  std::shared_ptr<MessageStorage> locked = storage.lock();
  if (!locked) {
    JOV_LOG(kError, kInvalidStorage);
    // This consumes the callback, so a caller that gets null must return without using it again.
    // Stripping const and the reference from each result type lets one template serve both
    // callback kinds: a callback taking a const reference gets a temporary empty value that lives
    // until Run returns.
    std::move(callback).Run(common::ERR_INTERNAL_ERROR, kFindFailed,
                            std::remove_cvref_t<Results>()...);
  }
  return locked;
}

// The trimmed texts that are not empty.
std::vector<std::string> Trimmed(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& text : texts) {
    std::string trimmed = common::util::TrimString(text);
    if (!trimmed.empty())
      kept.push_back(std::move(trimmed));
  }
  return kept;
}

}  // namespace

MessageSearch::MessageSearch(MessageServices* services) : services_(services) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageSearch::~MessageSearch() = default;

void MessageSearch::SetRelationshipDelegate(IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void MessageSearch::SetMessageStorage(std::weak_ptr<MessageStorage> storage) {
  message_storage_ = std::move(storage);
}

void MessageSearch::Init() {
  // The constructor detached the checker, so the first such check ties the object to the sequence
  // it runs on.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void MessageSearch::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Raised before the completions run: a query started from inside one of them is then bound with
  // the new number, and its reply isn't dropped as stale.
  ++generation_;
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         "message search aborted");
}

// static
bool MessageSearch::ConvertMessageIDToMessageKey(const std::string& message_id,
                                                 MessageKey* key) {
  std::vector<std::string> parts;
  common::util::SplitString(message_id, parts, "-");
  // The key is left untouched when the id is too short.
  if (parts.size() < 3)
    return false;
  *key = MessageKey();
  // Read from the end, since the sender part may itself hold the separator. "a-b-1700-42" splits
  // into four parts: random is 42, client time is 1700, and the two parts left are joined again as
  // sender "a-b".
  key->random = ReadNumber(parts[parts.size() - 1]);
  key->client_time = ReadNumber(parts[parts.size() - 2]);
  parts.resize(parts.size() - 2);
  key->sender_user_id = common::util::MergeString(parts, "-");
  if (common::util::IsUnsignedNumber(key->sender_user_id))
    key->sender_tiny_id = ReadNumber(key->sender_user_id);
  return true;
}

// ---- By key ----

void MessageSearch::QueryLocalMessageByMessageKey(
    const std::vector<MessageKey>& keys,
    MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  std::shared_ptr<MessageStorage> storage =
      LockStorage(message_storage_, callback);
  if (!storage)
    return;
  // From here on the callback is reached through the id alone, so later failures must go through
  // completions_.
  const auto id = completions_.Hold(std::move(callback));
  // The weak pointer turns a reply that arrives after this object's destruction into a no-op, and
  // generation_ is copied now, at the time of the request.
  storage->GetMessageListByMessageKey(
      keys, imbase::BindOnce(&MessageSearch::OnGetMessageListByMessageKey,
                             weak_factory_.GetWeakPtr(), generation_, id));
}

void MessageSearch::OnGetMessageListByMessageKey(uint32_t generation,
                                                 CompletionId<MessageVector> id,
                                                 const int& code,
                                                 const std::string& message,
                                                 const MessageList& messages) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != 0) {
    completions_.Answer<MessageVector>(id, code, message, MessageVector());
    return;
  }
  AnswerMessages(id, messages);
}

// ---- By message id ----

void MessageSearch::QueryLocalMessageByMessageID(
    const std::vector<std::string>& message_ids,
    MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  if (message_ids.empty()) {
    JOV_LOG(kError, "message_id_list is empty");
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "message_id_list is empty", MessageVector());
    return;
  }
  std::vector<MessageKey> keys;
  // A set, so several messages from one sender ask for that tiny id once.
  std::set<uint64_t> tiny_ids;
  for (const std::string& message_id : message_ids) {
    MessageKey key;
    // A malformed id is skipped rather than failing the query; the query is refused when none can
    // be parsed.
    if (!ConvertMessageIDToMessageKey(message_id, &key))
      continue;
    if (IsValidTinyID(key.sender_tiny_id))
      tiny_ids.insert(key.sender_tiny_id);
    keys.push_back(std::move(key));
  }
  if (keys.empty()) {
    JOV_LOG(kError, "no message id is valid");
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "no message id is valid", MessageVector());
    return;
  }
  const auto id = completions_.Hold(std::move(callback));
  // With no tiny id to translate, the sender parts already serve as user ids and the lookup is
  // skipped.
  if (tiny_ids.empty()) {
    GetMessageListByMessageID(id, keys);
    return;
  }
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&MessageSearch::HandleTinyIDConvertResponse,
                       weak_factory_.GetWeakPtr(), generation_, id,
                       std::move(keys)));
}

void MessageSearch::HandleTinyIDConvertResponse(
    uint32_t generation,
    CompletionId<MessageVector> id,
    std::vector<MessageKey> keys,
    const std::map<uint64_t, std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  for (MessageKey& key : keys) {
    auto it = user_ids.find(key.sender_tiny_id);
    // A tiny id of 0 marks a sender that wasn't a decimal number, so its user id stays. A tiny id
    // missing from the reply keeps its digits as the user id: sender "1234" becomes "alice" if the
    // map holds 1234, and stays "1234" otherwise.
    if (key.sender_tiny_id != 0 && it != user_ids.end())
      key.sender_user_id = it->second;
  }
  GetMessageListByMessageID(id, keys);
}

void MessageSearch::GetMessageListByMessageID(
    CompletionId<MessageVector> id,
    const std::vector<MessageKey>& keys) {
  // The storage is locked here and not at the start of the query, since it may go away while the
  // tiny ids are being looked up. The callback is already held by now, which is why LockStorage
  // doesn't fit.
  std::shared_ptr<MessageStorage> storage = message_storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorage);
    completions_.Answer<MessageVector>(id, common::ERR_INTERNAL_ERROR,
                                       kFindFailed, MessageVector());
    return;
  }
  storage->GetMessageListByMessageID(
      keys, imbase::BindOnce(&MessageSearch::OnGetMessageListByMessageID,
                             weak_factory_.GetWeakPtr(), generation_, id));
}

void MessageSearch::OnGetMessageListByMessageID(uint32_t generation,
                                                CompletionId<MessageVector> id,
                                                const int& code,
                                                const std::string& message,
                                                const MessageList& messages) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != 0) {
    completions_.Answer<MessageVector>(id, code, message, MessageVector());
    return;
  }
  // Nothing found needs no profiles (and an empty profile request would
  // never be answered).
  if (messages.empty()) {
    AnswerMessages(id, messages);
    return;
  }
  GetMessageSenderUserInfo(id, messages);
}

void MessageSearch::GetMessageSenderUserInfo(CompletionId<MessageVector> id,
                                             const MessageList& messages) {
  if (!relationship_delegate_) {
    JOV_LOG(kError, "invalid relationship_delegate_");
    completions_.Answer<MessageVector>(id, common::ERR_INTERNAL_ERROR,
                                       kFindFailed, MessageVector());
    return;
  }
  // One entry per message, so a sender of three messages is listed three times.
  std::vector<std::string> sender_ids;
  for (const std::shared_ptr<Message>& message : messages)
    sender_ids.push_back(message->sender_user_id);
  // The handler is bound with its own copy of the list, whose shared pointers keep the messages
  // alive until the profiles arrive.
  relationship_delegate_->AsynchronizeGetBriefUserInfo(
      sender_ids, false,
      imbase::BindOnce(&MessageSearch::OnGetMessageSenderUserInfo,
                       weak_factory_.GetWeakPtr(), generation_, id, messages));
}

void MessageSearch::OnGetMessageSenderUserInfo(
    uint32_t generation,
    CompletionId<MessageVector> id,
    MessageList messages,
    const int& code,
    const std::string& message,
    const std::map<std::string, BriefUserInfo>& profiles) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  // A failed profile request fails the whole query with its code, even though messages were found.
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    completions_.Answer<MessageVector>(id, code, message, MessageVector());
    return;
  }
  // The profiles are written into the messages before AnswerMessages clones them. A sender without
  // a profile keeps what the message already holds.
  for (const std::shared_ptr<Message>& item : messages) {
    auto it = profiles.find(item->sender_user_id);
    if (it == profiles.end())
      continue;
    item->sender_user_info.nick_name = it->second.nick_name;
    item->sender_user_info.face_url = it->second.face_url;
  }
  AnswerMessages(id, messages);
}

void MessageSearch::AnswerMessages(CompletionId<MessageVector> id,
                                   const MessageList& messages) {
  // The caller receives messages it owns, while the list shares them, hence the clones. Null
  // entries are skipped, so the answer can be shorter than the list.
  MessageVector copies;
  copies.reserve(messages.size());
  for (const std::shared_ptr<Message>& message : messages) {
    if (message)
      copies.push_back(message->Clone());
  }
  completions_.Answer<MessageVector>(id, 0, kOK, std::move(copies));
}

// ---- Keyword search ----

void MessageSearch::QueryLocalMessageBySearchKey(MessageSearchParam param,
                                                 SearchCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  // Runs the callback before the query returns and consumes it, so each use must leave the
  // function at once.
  auto refuse = [&callback](const char* text) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, text,
                            std::vector<MessageSearchResult>());
  };
  // Both limits count the lists before trimming: six keywords are refused even if two of them are
  // blank.
  if (param.keyword_list.size() > kMaxKeywords)
    return refuse("keyword_list is up to 5");
  if (param.sender_list.size() > kMaxSenders)
    return refuse("sender_list is up to 5");
  // The fields are bits merged into one mask, of which bit 1 or bit 2 must be set. {1, 2} gives 3
  // and passes, {4} gives 4 and is refused, {4, 1} gives 5 and passes; an empty list gives 0 and
  // is refused.
  uint32_t fields = 0;
  for (uint32_t field : param.search_field_list)
    fields |= field;
  if ((fields & 3u) == 0)
    return refuse("search field is invalid");
  // Trimmed in the by-value parameter, so the storage gets the cleaned lists. Either list may end
  // up empty, but not both.
  param.keyword_list = Trimmed(param.keyword_list);
  param.sender_list = Trimmed(param.sender_list);
  if (param.keyword_list.empty() && param.sender_list.empty())
    return refuse("after trim, keyword_list and sender_list are empty");
  // An empty type list passes this check.
  for (uint32_t type : param.message_type_list) {
    if (!IsSearchableElementType(type))
      return refuse("message_type is invalid");
  }
  std::shared_ptr<MessageStorage> storage =
      LockStorage(message_storage_, callback);
  if (!storage)
    return;
  const auto id = completions_.Hold(std::move(callback));
  storage->GetMessageListBySearchKey(
      param, imbase::BindOnce(&MessageSearch::OnGetMessageListBySearchKey,
                              weak_factory_.GetWeakPtr(), generation_, id));
}

void MessageSearch::OnGetMessageListBySearchKey(
    uint32_t generation,
    CompletionId<const std::vector<MessageSearchResult>&> id,
    const int& code,
    const std::string& message,
    const MessageList& messages) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  using Results = std::vector<MessageSearchResult>;
  // The storage reports no hits as an error code; callers get success with an empty list instead.
  if (code == common::ERR_NOT_FOUND) {
    completions_.Answer<const Results&>(id, 0, kOK, Results());
    return;
  }
  if (code != 0) {
    completions_.Answer<const Results&>(id, code, message, Results());
    return;
  }
  Results results;
  // Where each conversation's result is, by (type, id).
  std::map<std::pair<MessageType, std::string>, size_t> index;
  // Nothing is sorted here: conversations come out in the order of their first hit and ids in the
  // order the storage sent them. Hits m1 in chat A, m2 in group G and m3 in chat A give A with
  // [m1, m3], then G with [m2].
  for (const std::shared_ptr<Message>& item : messages) {
    // Null entries and messages that are neither one-to-one nor group are left out.
    if (!item || (item->message_type != MessageType::kC2C &&
                  item->message_type != MessageType::kGroup)) {
      continue;
    }
    const std::string conversation_id = GetConversationID(item.get());
    // For a new conversation this records the position its result is about to take; for a known
    // one emplace changes nothing and returns the earlier position. Positions stay valid when the
    // vector grows, which pointers into it wouldn't. The type is part of the key so that a user
    // and a group with the same id stay apart.
    auto [it, added] = index.emplace(
        std::make_pair(item->message_type, conversation_id), results.size());
    if (added) {
      MessageSearchResult result;
      result.conversation_type =
          item->message_type == MessageType::kC2C ? 1 : 2;
      result.conversation_id = conversation_id;
      results.push_back(std::move(result));
    }
    results[it->second].message_id_list.push_back(item->GetMessageUniqueID());
  }
  completions_.Answer<const Results&>(id, 0, kOK, results);
}

}  // namespace message
}  // namespace im
