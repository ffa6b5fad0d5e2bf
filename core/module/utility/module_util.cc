#include "core/module/utility/module_util.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "base/bind.h"
#include "base/memory/scoped_refptr.h"
#include "core/common/database/database.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/idconvertor/id_convertor.h"

namespace im {

namespace {

constexpr uint64_t kMaxReservedTinyID = 9999;

scoped_refptr<common::Ticket> LoginTicket() {
  scoped_refptr<common::Ticket> ticket =
      common::SystemConfig::GetInstance()->GetLoginUserTicket();
  // Without a ticket the user is gone (a logout, kick-out or switch): the
  // work that asks was cut short, which is no fault.
  if (!ticket)
    JOV_LOG(kInfo, "get login ticket failed");
  return ticket;
}

template <typename Record>
std::string ConversationIDOf(const Record& record) {
  switch (record.message_type) {
    case MessageType::kC2C:
      return record.is_message_sender ? record.receiver_user_id
                                      : record.sender_user_id;
    case MessageType::kGroup:
      return record.group_id;
    default:
      return std::string();
  }
}

template <typename Record>
ConversationKey ConversationKeyOf(const Record& record) {
  return ConversationKey(record.message_type == MessageType::kC2C
                             ? ConversationType::kC2C
                             : ConversationType::kGroup,
                         ConversationIDOf(record));
}

template <typename Record>
uint64_t MessageTimeOf(const Record& record) {
  return record.server_time != 0 ? record.server_time : record.client_time;
}

// ---- The id fields of a message ----

// Sees every id a message carries, as a tiny id with its user id: single
// fields, lists and sets.
class IDFieldVisitor {
 public:
  virtual ~IDFieldVisitor() = default;
  // |both_ways|: the field is also filled from its user id.
  virtual void Single(uint64_t& tiny_id,
                      std::string& user_id,
                      bool both_ways) = 0;
  virtual void List(std::vector<uint64_t>& tiny_ids,
                    std::vector<std::string>& user_ids) = 0;
  virtual void Set(std::set<uint64_t>& tiny_ids,
                   std::set<std::string>& user_ids) = 0;

  // A record with a tiny id and a user id of the same name.
  template <typename T>
  void Pair(T& record) {
    Single(record.tiny_id, record.user_id, true);
  }

  // A user the head of a message names: |tiny_id| as the service stamped
  // it, |user_id| as the record wrote it (the sending user's word).
  virtual void HeadUser(uint64_t& tiny_id, std::string& user_id) {
    Single(tiny_id, user_id, true);
  }
  template <typename T>
  void HeadPair(T& record) {
    HeadUser(record.tiny_id, record.user_id);
  }
};

void VisitElementIDs(MessageBaseElement* element, IDFieldVisitor& visitor) {
  if (auto* tips = dynamic_cast<GroupTipsElement*>(element)) {
    visitor.Single(tips->operator_tiny_id, tips->operator_user_id, true);
    visitor.Pair(tips->operator_user_info);
    visitor.Pair(tips->operator_member_info);
    visitor.List(tips->target_tiny_id_list, tips->target_user_id_list);
    for (UserInfo& info : tips->target_user_info_list)
      visitor.Pair(info);
    for (GroupMemberInfo& info : tips->target_member_info_list)
      visitor.Pair(info);
    for (GroupMemberInfoChangeItem& item : tips->group_member_info_change_list)
      visitor.Pair(item);
    for (GroupInfoChangeItem& item : tips->group_info_change_list)
      visitor.Single(item.owner_tiny_id, item.owner_user_id, true);
  } else if (auto* system = dynamic_cast<GroupSystemElement*>(element)) {
    visitor.Single(system->operator_tiny_id, system->operator_user_id, true);
    visitor.Pair(system->operator_user_info);
    visitor.Pair(system->operator_member_info);
  } else if (auto* friendship =
                 dynamic_cast<FriendshipChangeElement*>(element)) {
    visitor.List(friendship->friend_add_tiny_id_list,
                 friendship->friend_add_user_id_list);
    visitor.List(friendship->friend_del_tiny_id_list,
                 friendship->friend_del_user_id_list);
    visitor.List(friendship->blacklist_add_tiny_id_list,
                 friendship->blacklist_add_user_id_list);
    visitor.List(friendship->blacklist_del_tiny_id_list,
                 friendship->blacklist_del_user_id_list);
    for (FriendInfoUpdateItem& item : friendship->friend_update_list)
      visitor.Single(item.friend_tiny_id, item.friend_user_id, true);
    for (FriendApplication& application :
         friendship->friend_application_add_list) {
      visitor.Pair(application);
    }
    for (FriendApplication& application :
         friendship->friend_application_del_list) {
      visitor.Pair(application);
    }
  } else if (auto* profile = dynamic_cast<FriendInfoChangeElement*>(element)) {
    visitor.Single(profile->friend_tiny_id, profile->friend_user_id, true);
    for (UserInfoItem& item : profile->user_info_item_list)
      visitor.Pair(item);
  } else if (auto* conversations =
                 dynamic_cast<ConversationSystemElement*>(element)) {
    for (ConversationItem& item : conversations->conversation_list)
      visitor.Pair(item);
  } else if (auto* option =
                 dynamic_cast<UserReceiveMessageOptionElement*>(element)) {
    visitor.Set(option->tiny_id_set, option->user_id_set);
  }
}

// The ids of a message's head: its sender and receiver, the sender's
// profile and member record, and its at-mentions.
void VisitMessageHeadIDs(Message& message, IDFieldVisitor& visitor) {
  visitor.HeadUser(message.sender_tiny_id, message.sender_user_id);
  visitor.HeadUser(message.receiver_tiny_id, message.receiver_user_id);
  visitor.HeadPair(message.sender_user_info);
  visitor.HeadPair(message.sender_group_member_info);
  for (MessageGroupAtInfo& at : message.group_at_info_list)
    visitor.Single(at.tiny_id, at.user_id, false);
}

void VisitMessageIDs(Message& message, IDFieldVisitor& visitor) {
  VisitMessageHeadIDs(message, visitor);
  for (const std::unique_ptr<MessageBaseElement>& element : message.elements) {
    if (element)
      VisitElementIDs(element.get(), visitor);
  }
}

// Gathers every tiny id (zeros included: the convertor drops invalid ids).
class TinyIDGatherer : public IDFieldVisitor {
 public:
  void Single(uint64_t& tiny_id, std::string&, bool) override {
    ids.insert(tiny_id);
  }
  void List(std::vector<uint64_t>& tiny_ids,
            std::vector<std::string>&) override {
    ids.insert(tiny_ids.begin(), tiny_ids.end());
  }
  void Set(std::set<uint64_t>& tiny_ids, std::set<std::string>&) override {
    ids.insert(tiny_ids.begin(), tiny_ids.end());
  }

  std::set<uint64_t> ids;
};

// Gathers every non-empty user id of the fields filled both ways.
class UserIDGatherer : public IDFieldVisitor {
 public:
  void Single(uint64_t&, std::string& user_id, bool both_ways) override {
    if (both_ways && !user_id.empty())
      ids.insert(user_id);
  }
  void List(std::vector<uint64_t>&,
            std::vector<std::string>& user_ids) override {
    for (const std::string& user_id : user_ids) {
      if (!user_id.empty())
        ids.insert(user_id);
    }
  }
  void Set(std::set<uint64_t>&, std::set<std::string>& user_ids) override {
    for (const std::string& user_id : user_ids) {
      if (!user_id.empty())
        ids.insert(user_id);
    }
  }

  std::set<std::string> ids;
};

// Counts the valid tiny ids, each occurrence.
class TinyIDCounter : public IDFieldVisitor {
 public:
  void Single(uint64_t& tiny_id, std::string&, bool) override {
    count += IsValidTinyID(tiny_id);
  }
  void List(std::vector<uint64_t>& tiny_ids,
            std::vector<std::string>&) override {
    for (uint64_t tiny_id : tiny_ids)
      count += IsValidTinyID(tiny_id);
  }
  void Set(std::set<uint64_t>& tiny_ids, std::set<std::string>&) override {
    for (uint64_t tiny_id : tiny_ids)
      count += IsValidTinyID(tiny_id);
  }

  size_t count = 0;
};

// Whether a list or set of users lacks user ids: it holds fewer than it
// has users (valid tiny ids). Which of them lack theirs is not known.
template <typename TinyIDs>
bool LacksUserIDs(const TinyIDs& tiny_ids, size_t named) {
  const size_t users =
      std::count_if(tiny_ids.begin(), tiny_ids.end(), IsValidTinyID);
  return named < users;
}

// Fills user ids from their tiny ids. Every id a conversion covers is
// filled so, and so is every user named later, once the id service
// answers: one rule for what a name is.
class UserIDFiller : public IDFieldVisitor {
 public:
  enum class Mode {
    // Every field, as a conversion fills them.
    kAll,
    // Only the users still unnamed: the fields without a user id and the
    // users a list or set lacks; what is named stays. A list comes out as
    // the conversion would have given it had it known every name: in the
    // order of its tiny ids, a user it names twice named twice.
    kOnlyUnnamed,
  };

  explicit UserIDFiller(const std::map<uint64_t, std::string>& ids,
                        Mode mode = Mode::kAll)
      : ids_(ids), only_unnamed_(mode == Mode::kOnlyUnnamed) {}

  void Single(uint64_t& tiny_id, std::string& user_id, bool) override {
    if (only_unnamed_ && !user_id.empty())
      return;
    const std::string found = Find(tiny_id);
    if (!found.empty())
      user_id = found;
  }
  void List(std::vector<uint64_t>& tiny_ids,
            std::vector<std::string>& user_ids) override {
    if (only_unnamed_) {
      NameListUsers(tiny_ids, &user_ids);
      return;
    }
    for (uint64_t tiny_id : tiny_ids) {
      const std::string found = Find(tiny_id);
      if (!found.empty())
        user_ids.push_back(found);
    }
  }
  void Set(std::set<uint64_t>& tiny_ids,
           std::set<std::string>& user_ids) override {
    for (uint64_t tiny_id : tiny_ids) {
      const std::string found = Find(tiny_id);
      if (!found.empty())
        user_ids.insert(found);
    }
  }

  // Only the tiny id the service stamped names the user: a user it cannot
  // name stays unknown (and the message waits until it can be named),
  // whatever user id the record wrote.
  void HeadUser(uint64_t& tiny_id, std::string& user_id) override {
    if (only_unnamed_) {
      Single(tiny_id, user_id, true);
      return;
    }
    const std::string found = Find(tiny_id);
    if (!found.empty() || IsValidTinyID(tiny_id))
      user_id = found;
  }

  bool all_converted() const { return all_converted_; }

 private:
  std::string Find(uint64_t tiny_id) {
    std::string found = GetUserIDByTinyID(ids_, tiny_id);
    if (found.empty() && IsValidTinyID(tiny_id))
      all_converted_ = false;
    return found;
  }

  // Names the users a list lacks where the conversion puts them. The names
  // it holds are those of some of its users, in their order. A name the
  // answer gives is its user's; a name the list holds that the answer does
  // not give belongs to a user the answer does not name (a tiny id names one
  // user id), and such names go back, in their order, to those users.
  void NameListUsers(const std::vector<uint64_t>& tiny_ids,
                     std::vector<std::string>* user_ids) {
    if (!LacksUserIDs(tiny_ids, user_ids->size()))
      return;
    std::set<std::string> answered;
    for (uint64_t tiny_id : tiny_ids) {
      std::string found = GetUserIDByTinyID(ids_, tiny_id);
      if (!found.empty())
        answered.insert(std::move(found));
    }
    std::vector<std::string> earlier;
    for (std::string& user_id : *user_ids) {
      if (!answered.count(user_id))
        earlier.push_back(std::move(user_id));
    }
    std::vector<std::string> named;
    auto next_earlier = earlier.begin();
    for (uint64_t tiny_id : tiny_ids) {
      std::string found = Find(tiny_id);
      if (found.empty() && IsValidTinyID(tiny_id) &&
          next_earlier != earlier.end()) {
        found = std::move(*next_earlier++);
      }
      if (!found.empty())
        named.push_back(std::move(found));
    }
    // Names beyond the users left unnamed by the answer stay, at the end.
    named.insert(named.end(), std::make_move_iterator(next_earlier),
                 std::make_move_iterator(earlier.end()));
    *user_ids = std::move(named);
  }

  const std::map<uint64_t, std::string>& ids_;
  const bool only_unnamed_;
  bool all_converted_ = true;
};

// Gathers the users a message names whose user ids are still unknown: the
// fields without one, and every user of a list or set that lacks some.
class UnnamedUserGatherer : public IDFieldVisitor {
 public:
  explicit UnnamedUserGatherer(std::set<uint64_t>* ids) : ids_(ids) {}

  void Single(uint64_t& tiny_id, std::string& user_id, bool) override {
    AddUnnamedUser(tiny_id, user_id, ids_);
  }
  void List(std::vector<uint64_t>& tiny_ids,
            std::vector<std::string>& user_ids) override {
    AddWhenShort(tiny_ids, user_ids.size());
  }
  void Set(std::set<uint64_t>& tiny_ids,
           std::set<std::string>& user_ids) override {
    AddWhenShort(tiny_ids, user_ids.size());
  }

 private:
  // Which of the users lack their user id is not known: all are asked
  // about (those named come from the cache).
  template <typename TinyIDs>
  void AddWhenShort(const TinyIDs& tiny_ids, size_t named) {
    if (!LacksUserIDs(tiny_ids, named))
      return;
    for (uint64_t tiny_id : tiny_ids) {
      if (IsValidTinyID(tiny_id))
        ids_->insert(tiny_id);
    }
  }

  std::set<uint64_t>* const ids_;
};

// Fills tiny ids from their user ids.
class TinyIDFiller : public IDFieldVisitor {
 public:
  explicit TinyIDFiller(const std::map<std::string, uint64_t>& ids)
      : ids_(ids) {}

  void Single(uint64_t& tiny_id,
              std::string& user_id,
              bool both_ways) override {
    if (!both_ways)
      return;
    const uint64_t found = Find(user_id);
    if (found != 0)
      tiny_id = found;
  }
  void List(std::vector<uint64_t>& tiny_ids,
            std::vector<std::string>& user_ids) override {
    for (const std::string& user_id : user_ids) {
      const uint64_t found = Find(user_id);
      if (found != 0)
        tiny_ids.push_back(found);
    }
  }
  void Set(std::set<uint64_t>& tiny_ids,
           std::set<std::string>& user_ids) override {
    for (const std::string& user_id : user_ids) {
      const uint64_t found = Find(user_id);
      if (IsValidTinyID(found))
        tiny_ids.insert(found);
    }
  }

  bool all_converted() const { return all_converted_; }

 private:
  uint64_t Find(const std::string& user_id) {
    const uint64_t found = GetTinyIDByUserID(ids_, user_id);
    if (found == 0 && IsValidUserID(user_id))
      all_converted_ = false;
    return found;
  }

  const std::map<std::string, uint64_t>& ids_;
  bool all_converted_ = true;
};

// The ids of |message| that a conversion covers.
using MessageIDVisit = void (*)(Message& message, IDFieldVisitor& visitor);

// Gathers the ids |visit| covers of |messages|. False when the conversion
// ends here, the completion (if any) answered with the messages and
// |nothing|: nothing to convert.
template <typename Gatherer, typename Completion, typename... Nothing>
bool Gather(MessageList* messages,
            Completion* completion,
            Gatherer* gatherer,
            const char* nothing_log,
            MessageIDVisit visit,
            Nothing... nothing) {
  if (completion->is_null())
    return false;
  for (const std::shared_ptr<Message>& message : *messages) {
    if (message)
      visit(*message, *gatherer);
  }
  if (gatherer->ids.empty()) {
    if (!messages->empty())
      JOV_LOG(kError, nothing_log);
    std::move(*completion).Run(std::move(*messages), std::move(nothing)...);
    return false;
  }
  return true;
}

// Whether |tiny_ids| holds no user's tiny id. A notice of the service
// names no user (its sender, receiver and operator are at most reserved
// ids), so there is nothing to convert, which is no fault: said at info
// level instead of having the convertor warn of it.
bool NoUserTinyID(const std::set<uint64_t>& tiny_ids) {
  if (std::any_of(tiny_ids.begin(), tiny_ids.end(), IsValidTinyID))
    return false;
  JOV_LOG(kInfo, "no valid tinyid");
  return true;
}

template <typename Filler, typename Key, typename Mapped>
void FillMessages(MessageIDVisit visit,
                  MessageList messages,
                  ConvertMessageCallback completion,
                  const std::map<Key, Mapped>& ids) {
  Filler filler(ids);
  for (const std::shared_ptr<Message>& message : messages) {
    if (message)
      visit(*message, filler);
  }
  std::move(completion).Run(std::move(messages), filler.all_converted());
}

}  // namespace

LoginStatus GetLoginStatus() {
  return static_cast<LoginStatus>(
      common::StatusCenter::GetInstance()->GetIntValue(
          common::kStatusLoginStatus));
}

uint64_t GetSelfTinyID() {
  scoped_refptr<common::Ticket> ticket = LoginTicket();
  return ticket ? ticket->tiny_id : 0;
}

std::string GetSelfUserID() {
  scoped_refptr<common::Ticket> ticket = LoginTicket();
  return ticket ? ticket->user_id : std::string();
}

UserInfo GetSelfUserInfo() {
  return common::SystemConfig::GetInstance()->GetLoginUserInfo();
}

bool IsLongConnectionAvailable() {
  return common::LongConnection::GetInstance()->IsAvailable();
}

bool IsValidUserID(const std::string& user_id) {
  return !user_id.empty();
}

bool IsValidTinyID(uint64_t tiny_id) {
  return tiny_id > kMaxReservedTinyID;
}

bool IsFromService(const Message* message) {
  // A record that names a user speaks for that user, whatever its tiny id.
  return message && !IsValidTinyID(message->sender_tiny_id) &&
         message->sender_user_id.empty();
}

bool IsFromSelfOrService(const Message* message, uint64_t self_tiny_id) {
  if (!message)
    return false;
  return IsFromService(message) ||
         (self_tiny_id != 0 && message->sender_tiny_id == self_tiny_id);
}

bool IsFromAdministrator(const Message* message) {
  return message && !IsFromService(message) &&
         common::SystemConfig::GetInstance()->IsAdministratorUserID(
             message->sender_user_id);
}

std::string GetConversationID(const Message* message) {
  return message ? ConversationIDOf(*message) : std::string();
}

std::string GetConversationID(const MessageKey& key) {
  return ConversationIDOf(key);
}

ConversationKey GetConversationKey(const Message* message) {
  return message ? ConversationKeyOf(*message) : ConversationKey();
}

ConversationKey GetConversationKey(const MessageKey& key) {
  return ConversationKeyOf(key);
}

ConversationKey GetConversationKey(const Conversation* conversation) {
  if (!conversation)
    return ConversationKey();
  return ConversationKey(
      conversation->conversation_type,
      conversation->conversation_type == ConversationType::kC2C
          ? conversation->c2c_user_id
          : conversation->group_id);
}

BusinessID GetBusinessID(MessageType type) {
  return type == MessageType::kGroup ? BusinessID::kGroup : BusinessID::kC2C;
}

uint64_t GetMessageTime(const Message* message) {
  return message ? MessageTimeOf(*message) : 0;
}

uint64_t GetMessageTime(const MessageKey* key) {
  return key ? MessageTimeOf(*key) : 0;
}

uint64_t GetMessageTime(const MessageKey& key) {
  return MessageTimeOf(key);
}

bool IsSameMessage(const Message* a, const Message* b) {
  if (!a || !b)
    return !a && !b;
  return a->sender_user_id == b->sender_user_id &&
         a->receiver_user_id == b->receiver_user_id &&
         a->group_id == b->group_id && a->sequence == b->sequence &&
         a->random == b->random;
}

bool IsMessageGreater(const Message* a, const Message* b) {
  if (!a)
    return false;
  if (!b)
    return true;
  const uint64_t time_a = GetMessageTime(a);
  const uint64_t time_b = GetMessageTime(b);
  if (a->message_type == MessageType::kGroup &&
      b->message_type == MessageType::kGroup) {
    if (a->sequence != b->sequence)
      return a->sequence > b->sequence;
    return time_a > time_b;
  }
  if (time_a != time_b)
    return time_a > time_b;
  if (a->sequence == b->sequence || a->sender_user_id != b->sender_user_id)
    return false;
  return a->sequence > b->sequence;
}

bool IsSameDraftMessage(const DraftMessage* a, const DraftMessage* b) {
  if (!a || !b)
    return !a && !b;
  return IsSameMessage(a->message.get(), b->message.get()) &&
         a->custom_info == b->custom_info && a->edit_time == b->edit_time;
}

std::string GetUserIDByTinyID(const std::map<uint64_t, std::string>& ids,
                              uint64_t tiny_id) {
  auto it = ids.find(tiny_id);
  return it == ids.end() ? std::string() : it->second;
}

uint64_t GetTinyIDByUserID(const std::map<std::string, uint64_t>& ids,
                           const std::string& user_id) {
  auto it = ids.find(user_id);
  return it == ids.end() ? 0 : it->second;
}

void ConvertMessageTinyIDToUserID(MessageList messages,
                                  ConvertMessageCallback completion) {
  TinyIDGatherer gatherer;
  if (!Gather(&messages, &completion, &gatherer, "null tinyid set",
              &VisitMessageIDs, true)) {
    return;
  }
  if (NoUserTinyID(gatherer.ids)) {
    std::move(completion).Run(std::move(messages), true);
    return;
  }
  IDConvertor::GetInstance()->GetUserIDByTinyID(
      std::move(gatherer.ids),
      imbase::BindOnce(&FillMessages<UserIDFiller, uint64_t, std::string>,
                       &VisitMessageIDs, std::move(messages),
                       std::move(completion)));
}

void ConvertMessageHeadTinyIDToUserID(
    MessageList messages,
    ConvertMessageReportingUnknownCallback completion) {
  TinyIDGatherer gatherer;
  if (!Gather(&messages, &completion, &gatherer, "null tinyid set",
              &VisitMessageHeadIDs, std::set<uint64_t>())) {
    return;
  }
  if (NoUserTinyID(gatherer.ids)) {
    std::move(completion).Run(std::move(messages), std::set<uint64_t>());
    return;
  }
  IDConvertor::GetInstance()->GetUserIDByTinyIDReportingUnknown(
      std::move(gatherer.ids),
      imbase::BindOnce(
          [](MessageList messages,
             ConvertMessageReportingUnknownCallback completion,
             const std::map<uint64_t, std::string>& ids,
             const std::set<uint64_t>& unknown) {
            FillMessages<UserIDFiller>(
                &VisitMessageHeadIDs, std::move(messages),
                imbase::BindOnce(
                    [](ConvertMessageReportingUnknownCallback completion,
                       std::set<uint64_t> unknown, MessageList messages,
                       bool all_converted) {
                      std::move(completion)
                          .Run(std::move(messages), std::move(unknown));
                    },
                    std::move(completion), unknown),
                ids);
          },
          std::move(messages), std::move(completion)));
}

size_t CountElementTinyIDs(const MessageBaseElement& element) {
  TinyIDCounter counter;
  // The counter reads only.
  VisitElementIDs(const_cast<MessageBaseElement*>(&element), counter);
  return counter.count;
}

bool IsUnnamedUser(uint64_t tiny_id, const std::string& user_id) {
  return IsValidTinyID(tiny_id) && user_id.empty();
}

void NameUnnamedUser(const std::map<uint64_t, std::string>& ids,
                     uint64_t tiny_id,
                     std::string* user_id) {
  UserIDFiller filler(ids, UserIDFiller::Mode::kOnlyUnnamed);
  filler.Single(tiny_id, *user_id, true);
}

void AddUnnamedUser(uint64_t tiny_id,
                    const std::string& user_id,
                    std::set<uint64_t>* unnamed) {
  if (IsUnnamedUser(tiny_id, user_id))
    unnamed->insert(tiny_id);
}

void AddUnnamedUsers(const Message& message, std::set<uint64_t>* unnamed) {
  UnnamedUserGatherer gatherer(unnamed);
  // The gatherer only reads the fields it visits.
  VisitMessageIDs(const_cast<Message&>(message), gatherer);
}

void NameUnnamedUsers(const std::map<uint64_t, std::string>& ids,
                      Message* message) {
  UserIDFiller filler(ids, UserIDFiller::Mode::kOnlyUnnamed);
  VisitMessageIDs(*message, filler);
}

void NameUnnamedUsers(const std::map<uint64_t, std::string>& ids,
                      MessageKey* key) {
  UserIDFiller filler(ids, UserIDFiller::Mode::kOnlyUnnamed);
  filler.HeadUser(key->sender_tiny_id, key->sender_user_id);
  filler.HeadUser(key->receiver_tiny_id, key->receiver_user_id);
}

namespace {

// A message and a message key name their users in fields of the same names.
template <typename Head>
bool HeadHasUnnamedUser(const Head& head) {
  return IsUnnamedUser(head.sender_tiny_id, head.sender_user_id) ||
         IsUnnamedUser(head.receiver_tiny_id, head.receiver_user_id);
}

template <typename Head>
bool HeadNamesOnlyUnknownUsers(const Head& head,
                               const std::set<uint64_t>& unknown) {
  auto named_or_unknown = [&unknown](uint64_t tiny_id,
                                     const std::string& user_id) {
    return !IsUnnamedUser(tiny_id, user_id) || unknown.count(tiny_id) != 0;
  };
  return named_or_unknown(head.sender_tiny_id, head.sender_user_id) &&
         named_or_unknown(head.receiver_tiny_id, head.receiver_user_id);
}

}  // namespace

bool HasUnresolvedUserID(const Message& message) {
  return HeadHasUnnamedUser(message);
}

bool HasUnresolvedUserID(const MessageKey& key) {
  return HeadHasUnnamedUser(key);
}

bool NamesOnlyUnknownUsers(const Message& message,
                           const std::set<uint64_t>& unknown) {
  return HeadNamesOnlyUnknownUsers(message, unknown);
}

bool NamesOnlyUnknownUsers(const MessageKey& key,
                           const std::set<uint64_t>& unknown) {
  return HeadNamesOnlyUnknownUsers(key, unknown);
}

void LogLeftOutUnnamed(const char* what,
                       const std::string& details,
                       size_t count,
                       LogLevel level,
                       const char* file,
                       const char* function,
                       int line) {
  if (count == 0)
    return;
  LogFailureLine(common::util::FormatString(
                     "%s left out, users cannot be named|%s%scount:%zu", what,
                     details.c_str(), details.empty() ? "" : "|", count),
                 level, file, function, line);
}

size_t LeaveOutUnnamedMessages(MessageList* messages,
                               const char* what,
                               const std::string& details,
                               LogLevel level,
                               const char* file,
                               const char* function,
                               int line) {
  return LeaveOutUnnamed(
      messages,
      [](const std::shared_ptr<Message>& message) {
        return !message || HasUnresolvedUserID(*message);
      },
      what, details, level, file, function, line);
}

void ConvertMessageUserIDToTinyID(MessageList messages,
                                  ConvertMessageCallback completion) {
  UserIDGatherer gatherer;
  if (!Gather(&messages, &completion, &gatherer, "null userid set",
              &VisitMessageIDs, true)) {
    return;
  }
  IDConvertor::GetInstance()->GetTinyIDByUserID(
      std::move(gatherer.ids),
      imbase::BindOnce(&FillMessages<TinyIDFiller, std::string, uint64_t>,
                       &VisitMessageIDs, std::move(messages),
                       std::move(completion)));
}

void ConvertConversationTinyIDToUserID(ConversationList conversations,
                                       ConvertConversationCallback completion) {
  if (completion.is_null())
    return;
  if (conversations.empty()) {
    std::move(completion).Run(std::move(conversations), true);
    return;
  }
  std::set<uint64_t> tiny_ids;
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    if (conversation && IsValidTinyID(conversation->c2c_tiny_id))
      tiny_ids.insert(conversation->c2c_tiny_id);
  }
  if (tiny_ids.empty()) {
    // A list of group conversations names no peer: nothing to convert,
    // which is no failure.
    JOV_LOG(kInfo, "null tinyid set");
    std::move(completion).Run(std::move(conversations), true);
    return;
  }
  IDConvertor::GetInstance()->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(
          [](ConversationList conversations,
             ConvertConversationCallback completion,
             const std::map<uint64_t, std::string>& ids) {
            bool all_converted = true;
            for (const std::shared_ptr<Conversation>& conversation :
                 conversations) {
              if (!conversation || !IsValidTinyID(conversation->c2c_tiny_id))
                continue;
              const std::string user_id =
                  GetUserIDByTinyID(ids, conversation->c2c_tiny_id);
              if (user_id.empty())
                all_converted = false;
              else
                conversation->c2c_user_id = user_id;
            }
            std::move(completion).Run(std::move(conversations), all_converted);
          },
          std::move(conversations), std::move(completion)));
}

bool IsLoginOver() {
  return GetLoginStatus() != LoginStatus::kLogined ||
         common::StatusCenter::GetInstance()->GetIntValue(
             common::kStatusUserWorkStopped) != 0;
}

bool IsCutShort(int code, const std::string& message) {
  switch (code) {
    case common::ERR_NOT_LOGIN:
      return true;
    case common::ERR_DATABASE_FAILED:
      return message == common::DataBase::kNotInitedMessage;
    case common::ERR_PENDING_REQUEST_ABORTED:
    case common::ERR_REQUEST_INTERRUPTED:
    case common::ERR_ID_CONVERT_FAILED:
    case common::ERR_CONVERT_USER_ID_FAILED:
    case common::ERR_GET_TINY_ID_FAILED:
      return IsLoginOver();
    default:
      return false;
  }
}

void LogFailureLine(int code,
                    const std::string& message,
                    const std::string& text,
                    LogLevel level,
                    const char* file,
                    const char* function,
                    int line) {
  if (IsCutShort(code, message))
    level = LogLevel::kInfo;
  common::Logger* const logger = common::Logger::GetInstance();
  if (logger->ShouldLog(level))
    logger->WriteLog(level, file, function, line, text);
}

void LogFailureLine(const std::string& text,
                    LogLevel level,
                    const char* file,
                    const char* function,
                    int line) {
  if (IsLoginOver())
    level = LogLevel::kInfo;
  common::Logger* const logger = common::Logger::GetInstance();
  if (logger->ShouldLog(level))
    logger->WriteLog(level, file, function, line, text);
}

}  // namespace im
