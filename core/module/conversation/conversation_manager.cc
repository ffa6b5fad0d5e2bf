#include "core/module/conversation/conversation_manager.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/conversation/conversation_info_supplement.h"
#include "core/module/conversation/conversation_notify_handler.h"
#include "core/module/conversation/conversation_operator.h"
#include "core/module/conversation/conversation_storage.h"
#include "core/module/conversation/conversation_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace conversation {

namespace {

using common::NotificationCenter;
using common::util::FormatString;

constexpr char kStoppedMessage[] = "conversation module stopped";
constexpr char kInvalidKeyMessage[] = "invalid conversation key";
constexpr char kEmptyKeyListMessage[] = "conversation_key_list cannot be empty";
constexpr char kNoConversationMessage[] = "no conversation";

// Profile tags that conversations show.
constexpr char kNickTag[] = "Tag_Profile_IM_Nick";
constexpr char kImageTag[] = "Tag_Profile_IM_Image";
constexpr char kRemarkTag[] = "Tag_SNS_IM_Remark";

std::vector<std::unique_ptr<Conversation>> Clones(
    const ConversationList& conversations) {
  std::vector<std::unique_ptr<Conversation>> clones;
  clones.reserve(conversations.size());
  for (const std::shared_ptr<Conversation>& conversation : conversations)
    clones.push_back(conversation->Clone());
  return clones;
}

// Trims |map| to |keep| entries, least recently used first, once it holds
// more than |limit|.
template <typename Map, typename AccessTime>
void TrimLeastRecentlyUsed(Map& map,
                           size_t limit,
                           size_t keep,
                           AccessTime access_time) {
  if (map.size() <= limit)
    return;
  std::vector<typename Map::iterator> items;
  items.reserve(map.size());
  for (auto it = map.begin(); it != map.end(); ++it)
    items.push_back(it);
  std::sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
    return access_time(a->second) < access_time(b->second);
  });
  const size_t remove = map.size() - keep;
  for (size_t i = 0; i < remove; ++i)
    map.erase(items[i]);
}

}  // namespace

ConversationManager::ConversationCacheItem::ConversationCacheItem() = default;
ConversationManager::ConversationCacheItem::ConversationCacheItem(
    const ConversationCacheItem& other) = default;
ConversationManager::ConversationCacheItem::~ConversationCacheItem() = default;

ConversationManager::PenddingHandlerItem::PenddingHandlerItem() = default;
ConversationManager::PenddingHandlerItem::PenddingHandlerItem(
    PenddingHandlerItem&& other) = default;
ConversationManager::PenddingHandlerItem::~PenddingHandlerItem() = default;

ConversationManager::ConversationManager()
    : ConversationManager(std::make_unique<ConversationServices>()) {}

ConversationManager::ConversationManager(
    std::unique_ptr<ConversationServices> services)
    : services_(std::move(services)),
      conversation_list_synchronizer_(
          std::make_unique<ConversationListSynchronizer>(services_.get())),
      conversation_info_supplement_(
          std::make_unique<ConversationInfoSupplement>()),
      conversation_operator_(
          std::make_unique<ConversationOperator>(services_.get())),
      conversation_notify_handler_(
          std::make_unique<ConversationNotifyHandler>(services_.get())),
      conversation_storage_(
          std::make_unique<ConversationStorage>(services_.get())),
      notify_changed_timer_(services_->GetTickClock()),
      total_unread_timer_(services_->GetTickClock()) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
  conversation_list_synchronizer_->SetObserver(this);
  conversation_list_synchronizer_->SetDelegate(this);
  conversation_operator_->SetObserver(this);
  conversation_operator_->SetDelegate(this);
  conversation_notify_handler_->SetObserver(this);
  conversation_notify_handler_->SetDelegate(this);
}

ConversationManager::~ConversationManager() {
  // The engine destroys the module once its logic thread's loop has ended:
  // nothing else uses the timers or the registrations then.
  notify_changed_timer_.Stop();
  total_unread_timer_.Stop();
  if (inited_) {
    NotificationCenter* center = NotificationCenter::GetInstance();
    center->RemoveObserver(common::kNotifyUpdateUserInfo, this);
    center->RemoveObserver(common::kNotifyUpdateGroupInfo, this);
  }
  conversation_list_synchronizer_->SetObserver(nullptr);
  conversation_list_synchronizer_->SetDelegate(nullptr);
  conversation_operator_->SetObserver(nullptr);
  conversation_operator_->SetDelegate(nullptr);
  conversation_notify_handler_->SetObserver(nullptr);
  conversation_notify_handler_->SetDelegate(nullptr);
}

void ConversationManager::SetObserver(
    std::weak_ptr<IMConversationObserver> observer) {
  conversation_observer_ = std::move(observer);
}

void ConversationManager::SetRelationshipDelegate(
    IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
  conversation_info_supplement_->SetRelationshipDelegate(delegate);
}

void ConversationManager::SetGroupDelegate(IGroupDelegate* delegate) {
  group_delegate_ = delegate;
  conversation_info_supplement_->SetGroupDelegate(delegate);
}

void ConversationManager::SetMessageDelegate(IMessageDelegate* delegate) {
  conversation_info_supplement_->SetMessageDelegate(delegate);
}

std::shared_ptr<IMConversationObserver> ConversationManager::LockObserver()
    const {
  return conversation_observer_.lock();
}

// ---- Lifecycle ----

void ConversationManager::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (inited_)
    Uninit();
  inited_ = true;
  ++generation_;
  total_unread_message_count_ = 0;
  last_query_total_unread_time_ = 0;
  known_total_valid_ = false;
  known_total_ = 0;
  conversation_list_synchronizer_->Init();
  conversation_operator_->Init();
  conversation_notify_handler_->Init();
  conversation_storage_->Init();
  NotificationCenter* center = NotificationCenter::GetInstance();
  center->AddObserver(common::kNotifyUpdateUserInfo, this,
                      imbase::BindRepeating(
                          &ConversationManager::OnUpdateUserInfo, AsWeakPtr()));
  center->AddObserver(
      common::kNotifyUpdateGroupInfo, this,
      imbase::BindRepeating(&ConversationManager::OnUpdateGroupInfo,
                            AsWeakPtr()));
}

void ConversationManager::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  inited_ = false;
  // Answers of this login that arrive from now on change nothing.
  ++generation_;
  total_unread_message_count_ = 0;
  last_query_total_unread_time_ = 0;
  known_total_valid_ = false;
  known_total_ = 0;
  total_unread_timer_.Stop();
  conversation_list_synchronizer_->Uninit();
  conversation_notify_handler_->Uninit();
  conversation_operator_->Uninit();
  conversation_storage_->Uninit();
  NotificationCenter* center = NotificationCenter::GetInstance();
  center->RemoveObserver(common::kNotifyUpdateUserInfo, this);
  center->RemoveObserver(common::kNotifyUpdateGroupInfo, this);
  // The changes of this login still reach the observer; no recount follows,
  // as it would read the next login's table.
  FlushChangedConversations(false);
  notify_changed_timer_.Stop();
  pendding_handler_map_.clear();
  conversation_cache_.clear();
  changed_conversation_map_.clear();
  {
    std::lock_guard<std::mutex> lock(message_read_info_mutex_);
    message_read_info_map_.clear();
  }
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, kStoppedMessage);
}

// ---- Synchronisation ----

void ConversationManager::SynchronizeConversationList(Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  conversation_list_synchronizer_->SynchronizeConversationList(
      std::move(callback));
}

void ConversationManager::OnSynchronizeStart() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (std::shared_ptr<IMConversationObserver> observer = LockObserver())
    observer->OnSyncConversationListStart();
}

void ConversationManager::OnSynchronizeNewConversation(
    std::shared_ptr<Conversation> conversation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  OnNewConversation(std::move(conversation));
}

void ConversationManager::OnSynchronizeConversationChanged(
    std::shared_ptr<Conversation> conversation,
    bool pin_changed) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  OnConversationChanged(std::move(conversation), pin_changed, false, true);
}

void ConversationManager::OnSynchronizeFinished(int code,
                                                const std::string& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (std::shared_ptr<IMConversationObserver> observer = LockObserver())
    observer->OnSyncConversationListFinished(code, message);
}

// ---- Single conversations ----

void ConversationManager::GetConversation(
    const ConversationKey& key,
    Callback<bool, std::unique_ptr<Conversation>> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    return;
  if (!IsValidConversationKey(key)) {
    JOV_LOG(kError, FormatString("invalid conversation key:%s",
                                 key.ToString().c_str()));
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, kInvalidKeyMessage,
                            false, nullptr);
    return;
  }
  const auto id = completions_.Hold(std::move(callback));
  InternalGetConversation(
      key, imbase::BindOnce(&ConversationManager::OnEngineGetConversation,
                            AsWeakPtr(), id));
}

void ConversationManager::OnEngineGetConversation(
    CompletionId<bool, std::unique_ptr<Conversation>> id,
    const int& code,
    const std::string& message,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (code != common::ERR_SUCC || !conversation) {
    completions_.Answer<bool, std::unique_ptr<Conversation>>(
        id, code != common::ERR_SUCC ? code : common::ERR_INTERNAL_ERROR,
        message, false, nullptr);
    return;
  }
  completions_.Answer<bool, std::unique_ptr<Conversation>>(
      id, 0, std::string(), exists, conversation->Clone());
}

void ConversationManager::GetConversation(const ConversationKey& key,
                                          GetConversationCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(!callback.is_null());
  InternalGetConversation(key, std::move(callback));
}

void ConversationManager::InternalGetConversation(
    const ConversationKey& key,
    GetConversationCallback callback) {
  if (!IsValidConversationKey(key)) {
    JOV_LOG(kError, FormatString("invalid conversation_key:%s",
                                 key.ToString().c_str()));
    auto conversation = std::make_shared<Conversation>();
    conversation->SetConversationKey(key);
    std::move(callback).Run(0, std::string(), std::move(conversation), false);
    return;
  }
  auto cached = conversation_cache_.find(key);
  if (cached != conversation_cache_.end()) {
    const imbase::TickClock* clock = services_->GetTickClock();
    cached->second.last_access_time =
        clock ? clock->NowTicks() : imbase::TimeTicks::Now();
    // Copies: the callback may change the cache.
    std::shared_ptr<Conversation> conversation = cached->second.conversation;
    const bool exists = cached->second.exists;
    std::move(callback).Run(0, std::string(), std::move(conversation), exists);
    return;
  }
  auto pending = pendding_handler_map_.find(key);
  if (pending != pendding_handler_map_.end()) {
    pending->second.handlers.push_back(std::move(callback));
    return;
  }
  PenddingHandlerItem item;
  item.handlers.push_back(std::move(callback));
  pendding_handler_map_.emplace(key, std::move(item));
  conversation_storage_->GetConversation(
      key, imbase::BindOnce(&ConversationManager::OnGetConversationFromStorage,
                            AsWeakPtr(), generation_, key));
}

void ConversationManager::OnGetConversationFromStorage(
    uint64_t generation,
    const ConversationKey& key,
    const int& code,
    const std::string& message,
    std::shared_ptr<Conversation> conversation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != common::ERR_SUCC) {
    // Not known: the waiting callers hear of the failure, nothing is cached.
    auto pending = pendding_handler_map_.find(key);
    if (pending == pendding_handler_map_.end())
      return;
    std::vector<GetConversationCallback> handlers =
        std::move(pending->second.handlers);
    pendding_handler_map_.erase(pending);
    for (GetConversationCallback& handler : handlers)
      std::move(handler).Run(code, message, nullptr, false);
    return;
  }
  auto pending = pendding_handler_map_.find(key);
  bool exists = conversation != nullptr;
  if (exists && pending != pendding_handler_map_.end() &&
      pending->second.deleted) {
    exists = false;
    conversation.reset();
  }
  if (!conversation) {
    conversation = std::make_shared<Conversation>();
    conversation->SetConversationKey(key);
  }
  conversation_info_supplement_->SupplyConversationInfo(
      {conversation}, exists,
      imbase::BindOnce(&ConversationManager::OnSupplyConversation, AsWeakPtr(),
                       generation_, key, conversation, exists));
}

void ConversationManager::OnSupplyConversation(
    uint64_t generation,
    const ConversationKey& key,
    std::shared_ptr<Conversation> conversation,
    bool exists,
    ConversationList supplied) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  TrimCache();
  ConversationCacheItem item;
  item.conversation = conversation;
  item.exists = exists;
  const imbase::TickClock* clock = services_->GetTickClock();
  item.last_access_time = clock ? clock->NowTicks() : imbase::TimeTicks::Now();
  conversation_cache_[key] = item;
  auto pending = pendding_handler_map_.find(key);
  if (pending == pendding_handler_map_.end()) {
    JOV_LOG(kError, "Unexpected");
  } else {
    PenddingHandlerItem waiting = std::move(pending->second);
    pendding_handler_map_.erase(pending);
    if (waiting.reset_c2c_unread)
      conversation->unread_message_count = 0;
    for (GetConversationCallback& handler : waiting.handlers) {
      // An earlier handler may have stored the conversation: the later ones
      // see it stored.
      auto item = conversation_cache_.find(key);
      const bool stored = item != conversation_cache_.end() &&
                                  item->second.conversation == conversation
                              ? item->second.exists
                              : exists;
      std::move(handler).Run(0, std::string(), conversation, stored);
    }
  }
  UpdateMessageReadInfo(*conversation);
}

void ConversationManager::TrimCache() {
  if (conversation_cache_.size() <= kCacheLimit)
    return;
  TrimLeastRecentlyUsed(
      conversation_cache_, kCacheLimit, kCacheTrimmedSize,
      [](const ConversationCacheItem& item) { return item.last_access_time; });
}

// ---- Read positions ----

void ConversationManager::UpdateMessageReadInfo(
    const Conversation& conversation) {
  const ConversationKey key = conversation.GetConversationKey();
  const bool c2c = conversation.conversation_type == ConversationType::kC2C;
  std::lock_guard<std::mutex> lock(message_read_info_mutex_);
  auto it = message_read_info_map_.find(key);
  if (it != message_read_info_map_.end()) {
    MessageReadInfo& info = it->second;
    if (c2c) {
      info.c2c_read_timestamp =
          std::max(info.c2c_read_timestamp, conversation.c2c_read_timestamp);
      info.c2c_receipt_timestamp = std::max(info.c2c_receipt_timestamp,
                                            conversation.c2c_receipt_timestamp);
    } else {
      info.group_read_sequence =
          std::max(info.group_read_sequence, conversation.group_read_sequence);
    }
    return;
  }
  MessageReadInfo info;
  info.last_access_time = services_->GetSyncTimeInMS();
  if (c2c) {
    info.c2c_read_timestamp = conversation.c2c_read_timestamp;
    info.c2c_receipt_timestamp = conversation.c2c_receipt_timestamp;
  } else {
    info.group_read_sequence = conversation.group_read_sequence;
  }
  message_read_info_map_[key] = info;
  TrimLeastRecentlyUsed(
      message_read_info_map_, kCacheLimit, kCacheTrimmedSize,
      [](const MessageReadInfo& item) { return item.last_access_time; });
}

bool ConversationManager::IsMessageSelfRead(const MessageKey& key) {
  if (key.is_message_sender)
    return true;
  std::lock_guard<std::mutex> lock(message_read_info_mutex_);
  auto it = message_read_info_map_.find(GetConversationKey(key));
  if (it == message_read_info_map_.end())
    return false;
  it->second.last_access_time = services_->GetSyncTimeInMS();
  if (key.message_type == MessageType::kC2C)
    return GetMessageTime(key) <= it->second.c2c_read_timestamp;
  return key.sequence <= it->second.group_read_sequence;
}

bool ConversationManager::IsMessagePeerRead(const MessageKey& key) {
  if (!key.is_message_sender)
    return true;
  std::lock_guard<std::mutex> lock(message_read_info_mutex_);
  auto it = message_read_info_map_.find(GetConversationKey(key));
  if (it == message_read_info_map_.end())
    return false;
  it->second.last_access_time = services_->GetSyncTimeInMS();
  if (key.message_type == MessageType::kC2C)
    return GetMessageTime(key) <= it->second.c2c_receipt_timestamp;
  return true;
}

// ---- Lists ----

void ConversationManager::GetConversationList(
    uint64_t order_key,
    uint32_t count,
    Callback<std::vector<std::unique_ptr<Conversation>>,
             const uint64_t&,
             const bool&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    return;
  if (count == 0) {
    JOV_LOG(kWarn, "get conversation list|count is 0");
    std::move(callback).Run(0, std::string(),
                            std::vector<std::unique_ptr<Conversation>>(),
                            order_key, true);
    return;
  }
  const auto id = completions_.Hold(std::move(callback));
  conversation_storage_->GetConversationList(
      order_key, count,
      imbase::BindOnce(&ConversationManager::OnGetConversationListFromStorage,
                       AsWeakPtr(), generation_, id));
}

void ConversationManager::OnGetConversationListFromStorage(
    uint64_t generation,
    CompletionId<std::vector<std::unique_ptr<Conversation>>,
                 const uint64_t&,
                 const bool&> id,
    const int& code,
    const std::string& message,
    ConversationList conversations,
    uint64_t next_order_key,
    bool finished) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    completions_.Answer<std::vector<std::unique_ptr<Conversation>>,
                        const uint64_t&, const bool&>(
        id, code, message, std::vector<std::unique_ptr<Conversation>>(),
        uint64_t{0}, true);
    return;
  }
  JOV_LOG(kInfo,
          FormatString("conversation list size:%zu", conversations.size()));
  if (conversations.empty()) {
    // A page of rows that are not conversations still tells where the list
    // goes on.
    completions_.Answer<std::vector<std::unique_ptr<Conversation>>,
                        const uint64_t&, const bool&>(
        id, 0, kNoConversationMessage,
        std::vector<std::unique_ptr<Conversation>>(), next_order_key, finished);
    return;
  }
  conversation_info_supplement_->SupplyConversationInfo(
      conversations, true,
      imbase::BindOnce(&ConversationManager::OnSupplyConversationList,
                       AsWeakPtr(), generation_, id, next_order_key, finished));
}

void ConversationManager::OnSupplyConversationList(
    uint64_t generation,
    CompletionId<std::vector<std::unique_ptr<Conversation>>,
                 const uint64_t&,
                 const bool&> id,
    uint64_t next_order_key,
    bool finished,
    ConversationList conversations) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  std::vector<std::unique_ptr<Conversation>> page;
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    JOV_LOG(kInfo, conversation->ToBriefString());
    page.push_back(conversation->Clone());
    UpdateMessageReadInfo(*conversation);
  }
  completions_.Answer<std::vector<std::unique_ptr<Conversation>>,
                      const uint64_t&, const bool&>(
      id, 0, std::string(), std::move(page), next_order_key, finished);
}

void ConversationManager::GetConversations(
    const std::vector<ConversationKey>& keys,
    Callback<std::vector<std::unique_ptr<Conversation>>> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    return;
  if (keys.empty()) {
    JOV_LOG(kError, kEmptyKeyListMessage);
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            kEmptyKeyListMessage,
                            std::vector<std::unique_ptr<Conversation>>());
    return;
  }
  const auto id = completions_.Hold(std::move(callback));
  conversation_storage_->GetConversations(
      keys,
      imbase::BindOnce(&ConversationManager::OnGetConversationsFromStorage,
                       AsWeakPtr(), generation_, id));
}

void ConversationManager::OnGetConversationsFromStorage(
    uint64_t generation,
    CompletionId<std::vector<std::unique_ptr<Conversation>>> id,
    const int& code,
    const std::string& message,
    ConversationList conversations) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    completions_.Answer<std::vector<std::unique_ptr<Conversation>>>(
        id, code, message, std::vector<std::unique_ptr<Conversation>>());
    return;
  }
  if (conversations.empty()) {
    completions_.Answer<std::vector<std::unique_ptr<Conversation>>>(
        id, 0, "OK", std::vector<std::unique_ptr<Conversation>>());
    return;
  }
  conversation_info_supplement_->SupplyConversationInfo(
      conversations, true,
      imbase::BindOnce(&ConversationManager::OnSupplyConversations, AsWeakPtr(),
                       generation_, id));
}

void ConversationManager::OnSupplyConversations(
    uint64_t generation,
    CompletionId<std::vector<std::unique_ptr<Conversation>>> id,
    ConversationList conversations) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  for (const std::shared_ptr<Conversation>& conversation : conversations)
    UpdateMessageReadInfo(*conversation);
  completions_.Answer<std::vector<std::unique_ptr<Conversation>>>(
      id, 0, "OK", Clones(conversations));
}

void ConversationManager::GetPinConversations(
    Completion<ConversationList> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  conversation_storage_->GetPinConversations(
      imbase::BindOnce(&ConversationManager::OnGetPinConversationsFromStorage,
                       AsWeakPtr(), generation_, std::move(callback)));
}

void ConversationManager::OnGetPinConversationsFromStorage(
    uint64_t generation,
    Completion<ConversationList> callback,
    const int& code,
    const std::string& message,
    ConversationList conversations) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != common::ERR_SUCC) {
    std::move(callback).Run(code, message, ConversationList());
    return;
  }
  if (conversations.empty()) {
    std::move(callback).Run(0, std::string(), ConversationList());
    return;
  }
  // The answer holds the manager's own records, so that what its caller
  // changes is what later writes store.
  struct Collect {
    Completion<ConversationList> callback;
    ConversationList found;
    size_t waiting = 0;
    int code = 0;
    std::string message;
  };
  auto collect = std::make_shared<Collect>();
  collect->callback = std::move(callback);
  collect->found.resize(conversations.size());
  collect->waiting = conversations.size();
  for (size_t i = 0; i < conversations.size(); ++i) {
    InternalGetConversation(
        conversations[i]->GetConversationKey(),
        imbase::BindOnce(
            [](std::shared_ptr<Collect> collect, size_t index, const int& code,
               const std::string& message,
               std::shared_ptr<Conversation> conversation, bool exists) {
              if (code != common::ERR_SUCC && collect->code == 0) {
                collect->code = code;
                collect->message = message;
              } else if (conversation && exists) {
                collect->found[index] = std::move(conversation);
              }
              if (--collect->waiting != 0)
                return;
              if (collect->code != 0) {
                std::move(collect->callback)
                    .Run(collect->code, collect->message, ConversationList());
                return;
              }
              ConversationList found;
              for (std::shared_ptr<Conversation>& item : collect->found) {
                if (item && item->IsPlaceHead())
                  found.push_back(std::move(item));
              }
              std::move(collect->callback)
                  .Run(0, std::string(), std::move(found));
            },
            collect, i));
  }
}

// ---- Last messages and unread resets ----

void ConversationManager::UpdateConversationLastMessage(
    const ConversationList& conversations) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  NotificationCenter* center = NotificationCenter::GetInstance();
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    // A conversation listed without its last message has none to keep.
    if (!conversation->last_message)
      continue;
    center->Notify(common::kNotifySaveConversationLastMessage,
                   conversation->last_message);
    const ConversationKey key = conversation->GetConversationKey();
    auto cached = conversation_cache_.find(key);
    if (cached != conversation_cache_.end() &&
        cached->second.conversation != conversation) {
      UpdateLastMessage(cached->second.conversation.get(), *conversation);
    }
    auto changed = changed_conversation_map_.find(key);
    if (changed != changed_conversation_map_.end() &&
        changed->second != conversation &&
        (cached == conversation_cache_.end() ||
         changed->second != cached->second.conversation)) {
      UpdateLastMessage(changed->second.get(), *conversation);
    }
  }
}

void ConversationManager::ResetC2CConversationUnreadCount() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (auto& [key, item] : pendding_handler_map_) {
    if (key.conversation_type == ConversationType::kC2C)
      item.reset_c2c_unread = true;
  }
  for (auto& [key, item] : conversation_cache_) {
    if (key.conversation_type == ConversationType::kC2C)
      item.conversation->unread_message_count = 0;
  }
  for (auto& [key, conversation] : changed_conversation_map_) {
    if (key.conversation_type == ConversationType::kC2C)
      conversation->unread_message_count = 0;
  }
  conversation_storage_->ResetC2CConversationUnreadCount();
}

// ---- Changes ----

bool ConversationManager::PrepareChange(
    const std::shared_ptr<Conversation>& conversation) {
  auto cached = conversation_cache_.find(conversation->GetConversationKey());
  if (cached != conversation_cache_.end())
    cached->second.exists = true;
  return !IsUnlistedGroup(*conversation);
}

void ConversationManager::OnNewConversation(
    std::shared_ptr<Conversation> conversation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!conversation || !PrepareChange(conversation))
    return;
  conversation_storage_->InsertConversation(
      {conversation}, imbase::BindOnce([](const int&, const std::string&) {}));
  NotifyNewConversation(*conversation);
}

void ConversationManager::NotifyNewConversation(
    const Conversation& conversation) {
  if (std::shared_ptr<IMConversationObserver> observer = LockObserver()) {
    std::vector<std::unique_ptr<Conversation>> list;
    list.push_back(conversation.Clone());
    observer->OnNewConversation(list);
  }
  UpdateTotalUnreadMessageCount();
}

void ConversationManager::OnConversationChanged(
    std::shared_ptr<Conversation> conversation,
    bool store,
    bool renew_order_key,
    bool report) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!conversation || !PrepareChange(conversation))
    return;
  if (store) {
    conversation_storage_->UpdateConversation(
        conversation, renew_order_key,
        imbase::BindOnce([](const int&, const std::string&) {}));
  }
  if (!report)
    return;
  if (changed_conversation_map_.empty()) {
    notify_changed_timer_.Start(
        FROM_HERE, imbase::TimeDelta::FromMilliseconds(kChangeBatchDelayMs),
        imbase::BindOnce(&ConversationManager::NotifyConversationChanged,
                         AsWeakPtr()));
  }
  changed_conversation_map_[conversation->GetConversationKey()] = conversation;
}

void ConversationManager::NotifyConversationChanged() {
  FlushChangedConversations(true);
}

void ConversationManager::FlushChangedConversations(bool recount) {
  if (changed_conversation_map_.empty())
    return;
  ConversationList changed;
  for (auto& [key, conversation] : changed_conversation_map_)
    changed.push_back(std::move(conversation));
  changed_conversation_map_.clear();
  std::stable_sort(changed.begin(), changed.end(),
                   [](const std::shared_ptr<Conversation>& a,
                      const std::shared_ptr<Conversation>& b) {
                     return a->active_time > b->active_time;
                   });
  if (std::shared_ptr<IMConversationObserver> observer = LockObserver())
    observer->OnConversationChanged(Clones(changed));
  if (recount)
    UpdateTotalUnreadMessageCount();
}

void ConversationManager::OnDeleteConversation(
    const std::vector<ConversationKey>& keys) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const ConversationKey& key : keys) {
    conversation_cache_.erase(key);
    changed_conversation_map_.erase(key);
    auto pending = pendding_handler_map_.find(key);
    if (pending != pendding_handler_map_.end())
      pending->second.deleted = true;
    conversation_storage_->DeleteConversation(
        key, imbase::BindOnce([](const int&, const std::string&) {}));
    NotifyDeleteConversation(key);
  }
}

void ConversationManager::NotifyDeleteConversation(const ConversationKey& key) {
  if (std::shared_ptr<IMConversationObserver> observer = LockObserver())
    observer->OnDeleteConversation(key);
  UpdateTotalUnreadMessageCount();
}

void ConversationManager::OnRestoreConversation(
    std::shared_ptr<Conversation> conversation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!conversation)
    return;
  InternalGetConversation(
      conversation->GetConversationKey(),
      imbase::BindOnce(&ConversationManager::OnGetConversationForRestore,
                       AsWeakPtr(), conversation));
}

void ConversationManager::OnGetConversationForRestore(
    std::shared_ptr<Conversation> saved,
    const int& code,
    const std::string& message,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    return;
  }
  // Stored again since (a new message, say): that is newer than the copy.
  if (exists || IsUnlistedGroup(*saved))
    return;
  const ConversationKey key = saved->GetConversationKey();
  ConversationCacheItem item;
  item.conversation = saved;
  item.exists = true;
  const imbase::TickClock* clock = services_->GetTickClock();
  item.last_access_time = clock ? clock->NowTicks() : imbase::TimeTicks::Now();
  conversation_cache_[key] = item;
  conversation_storage_->RestoreConversation(
      saved, imbase::BindOnce([](const int&, const std::string&) {}));
  NotifyNewConversation(*saved);
}

// ---- Unread total ----

void ConversationManager::UpdateTotalUnreadMessageCount() {
  total_unread_timer_.AbandonAndStop();
  total_unread_timer_.Start(
      FROM_HERE, imbase::TimeDelta::FromMilliseconds(kRecountDelayMs),
      imbase::BindOnce(&ConversationManager::InternalGetTotalUnreadMessageCount,
                       AsWeakPtr()));
}

void ConversationManager::InternalGetTotalUnreadMessageCount() {
  conversation_storage_->GetTotalUnreadMessageCount(
      imbase::BindOnce(&ConversationManager::OnGetTotalUnreadMessageCount,
                       AsWeakPtr(), generation_));
}

void ConversationManager::OnGetTotalUnreadMessageCount(
    uint64_t generation,
    const int& code,
    const std::string& message,
    uint64_t total) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != common::ERR_SUCC) {
    // A failed sum is not a total of 0.
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    return;
  }
  known_total_ = total;
  known_total_valid_ = true;
  if (total == total_unread_message_count_)
    return;
  total_unread_message_count_ = total;
  if (std::shared_ptr<IMConversationObserver> observer = LockObserver())
    observer->OnTotalUnreadMessageCountChanged(total);
}

void ConversationManager::GetTotalUnreadMessageCount(
    Callback<const uint64_t&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    return;
  const uint64_t now = services_->GetSyncTimeInMS();
  if (known_total_valid_ && last_query_total_unread_time_ != 0 &&
      now < last_query_total_unread_time_ + kTotalQueryIntervalMs) {
    std::move(callback).Run(0, "OK", known_total_);
    return;
  }
  last_query_total_unread_time_ = now;
  const auto id = completions_.Hold(std::move(callback));
  conversation_storage_->GetTotalUnreadMessageCount(
      imbase::BindOnce(&ConversationManager::OnCallerGetTotalUnreadMessageCount,
                       AsWeakPtr(), generation_, id));
}

void ConversationManager::OnCallerGetTotalUnreadMessageCount(
    uint64_t generation,
    CompletionId<const uint64_t&> id,
    const int& code,
    const std::string& message,
    uint64_t total) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code == common::ERR_SUCC) {
    known_total_ = total;
    known_total_valid_ = true;
  } else {
    // The next query asks storage again.
    last_query_total_unread_time_ = 0;
  }
  completions_.Answer<const uint64_t&>(id, code, message, total);
}

// ---- Operations of the operator ----

void ConversationManager::PinConversation(const ConversationKey& key,
                                          bool pin,
                                          Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  conversation_operator_->PinConversation(key, pin, std::move(callback));
}

void ConversationManager::DeleteConversation(const ConversationKey& key,
                                             bool clear_cloud_message,
                                             Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  conversation_operator_->DeleteConversation(key, clear_cloud_message,
                                             std::move(callback));
}

void ConversationManager::SetDraftMessage(const ConversationKey& key,
                                          std::unique_ptr<DraftMessage> draft,
                                          Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  conversation_operator_->SetDraftMessage(key, std::move(draft),
                                          std::move(callback));
}

// ---- Profile changes ----

void ConversationManager::OnUpdateUserInfo(
    const std::string& user_id,
    const std::vector<UserInfoItem>& items) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConversationKey key(ConversationType::kC2C, user_id);
  auto apply = [&items](Conversation* conversation) {
    for (const UserInfoItem& item : items) {
      if (item.key == kNickTag)
        conversation->c2c_nickname = item.value_string;
      else if (item.key == kImageTag)
        conversation->c2c_face_url = item.value_string;
      else if (item.key == kRemarkTag)
        conversation->c2c_remark = item.value_string;
    }
  };
  auto cached = conversation_cache_.find(key);
  if (cached != conversation_cache_.end())
    apply(cached->second.conversation.get());
  auto changed = changed_conversation_map_.find(key);
  if (changed != changed_conversation_map_.end() &&
      (cached == conversation_cache_.end() ||
       changed->second != cached->second.conversation)) {
    apply(changed->second.get());
  }
}

void ConversationManager::OnUpdateGroupInfo(const std::string& group_id,
                                            const GroupInfoModifyParam& param) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConversationKey key(ConversationType::kGroup, group_id);
  auto apply = [&param](Conversation* conversation) {
    if (param.modify_flag & GroupInfoModifyParam::kModifyGroupName)
      conversation->group_name = param.group_info.group_name;
    if (param.modify_flag & GroupInfoModifyParam::kModifyFaceUrl)
      conversation->group_face_url = param.group_info.face_url;
  };
  auto cached = conversation_cache_.find(key);
  if (cached != conversation_cache_.end())
    apply(cached->second.conversation.get());
  auto changed = changed_conversation_map_.find(key);
  if (changed != changed_conversation_map_.end() &&
      (cached == conversation_cache_.end() ||
       changed->second != cached->second.conversation)) {
    apply(changed->second.get());
  }
}

}  // namespace conversation
}  // namespace im
