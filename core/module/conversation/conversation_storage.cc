/*
 * Reads and writes the conversation table: pages, single rows, batches of keys, pinned rows, the
 * unread total, and inserts, updates, restores and deletes. A public call with a callback parks it
 * in completions_ and hands the resulting id to an Internal step through RunWhenReady. That step
 * builds the SQL, and the database's reply arrives in an On method, which parses rows and answers
 * the id. Init has to load the highest stored sequence first, because new order keys are counted
 * up from max_order_sequence_; calls made meanwhile wait. Uninit answers whatever is still held
 * with an aborted error.
 */
#include "core/module/conversation/conversation_storage.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/bind.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sql_builder.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace conversation {

namespace {

using common::util::FormatString;
using imbase::Value;

// The order key, active_time, packs the pin bit and a sequence number into one integer. Masking
// with this drops the pin and leaves the number.
constexpr uint64_t kOrderSequenceMask = ~Conversation::kPlaceHeadBit;
constexpr char kPendingAbortedMessage[] = "conversation storage stopped";
constexpr char kContentRefusedMessage[] = "conversation content too large";
// Serves both as the expression in the query and as the column name under which the sum is read
// back, so both uses must keep the same text.
constexpr char kSumColumn[] = "sum(msg_unread)";
constexpr char kMaxSequenceColumn[] = "max_sequence";

// Filters the paged list and the pinned list. Lookups by key do not use it and return a row
// whatever its type.
bool IsListedType(ConversationType type) {
  return type == ConversationType::kC2C || type == ConversationType::kGroup;
}

// The condition naming one conversation's row.
Value KeyCondition(const ConversationKey& key) {
  Value condition(Value::Type::kDict);
  condition.SetUint64Key(common::conversation_type,
                         static_cast<uint64_t>(key.conversation_type));
  condition.SetStringKey(common::conversation_sid, key.conversation_id);
  return condition;
}

// The rows of a query, which answers a list.
const Value::ListStorage& RowsOf(const Value& rows) {
  // A reply that is not a list counts as no rows. The empty list is static because a reference to
  // it is returned; otherwise the reference points into rows and lasts only as long as they do.
  static const Value::ListStorage kNone;
  return rows.is_list() ? rows.GetList() : kNone;
}

// A column of a stored row, read the same way from a dictionary row and
// from a RowSet's row.
std::optional<uint64_t> FindNumber(const Value& row, const char* column) {
  return row.FindUint64Key(column);
}
std::optional<uint64_t> FindNumber(const common::RowSet::Row& row,
                                   const char* column) {
  return row.FindUint64(column);
}
// The text and blob finders hand back pointers into the row, null when there is no value to read,
// so Parse copies or decodes what it needs before the row goes away.
const std::string* FindText(const Value& row, const char* column) {
  return row.FindStringKey(column);
}
const std::string* FindText(const common::RowSet::Row& row,
                            const char* column) {
  return row.FindString(column);
}
const std::vector<uint8_t>* FindBytes(const Value& row, const char* column) {
  return row.FindBlobKey(column);
}
const std::vector<uint8_t>* FindBytes(const common::RowSet::Row& row,
                                      const char* column) {
  return row.FindBlob(column);
}

}  // namespace

ConversationStorage::SearchConversationTask::SearchConversationTask() = default;
ConversationStorage::SearchConversationTask::~SearchConversationTask() =
    default;

ConversationStorage::ConversationStorage(ConversationServices* services)
    : services_(services) {
  // The object may be built on another sequence than the one that uses it: the checker binds to
  // the sequence of the first checked call.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

ConversationStorage::~ConversationStorage() = default;

// Enters kLoading and asks for the highest sequence in use. The new init_id_ travels with the
// query, so a reply to an earlier Init no longer matches and is ignored. max_order_sequence_ is
// deliberately not reset, which keeps keys rising across restarts.
void ConversationStorage::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  search_tasks_.clear();
  state_ = State::kLoading;
  ++init_id_;
  // The pin bit is masked off inside the query, before max is taken. With rows pin+7 and 12 the
  // answer is 12; without the mask the pinned row would win, and its pin bit would get into the
  // counter.
  services_->Select(
      FormatString("select max(%s & %llu) as %s from %s",
                   common::conversation_active_time,
                   static_cast<unsigned long long>(kOrderSequenceMask),
                   kMaxSequenceColumn, common::conversation_table_name),
      Value(Value::Type::kList),
      imbase::BindOnce(&ConversationStorage::OnGetMaxOrderSequence, AsWeakPtr(),
                       init_id_));
}

// Raising init_id_ disowns a load still under way. Queued operations are dropped unrun, but their
// callbacks sit in completions_ and so still get an answer. AnswerAll comes last, so that work a
// callback starts from it is not wiped by the clears above.
void ConversationStorage::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  state_ = State::kIdle;
  ++init_id_;
  waiting_operations_.clear();
  search_tasks_.clear();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kPendingAbortedMessage);
}

void ConversationStorage::OnGetMaxOrderSequence(uint64_t init_id,
                                                const int& code,
                                                const std::string& message,
                                                Value&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (init_id != init_id_ || state_ != State::kLoading)
    return;
  // A failed load still leads to kReady with the counter as it was, so queued operations are not
  // stuck waiting for a reply that has already come.
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
  } else if (!RowsOf(rows).empty()) {
    // Keys already handed out stay below every later one.
    std::optional<uint64_t> max =
        RowsOf(rows).front().FindUint64Key(kMaxSequenceColumn);
    // On an empty table SQL's max gives one row holding NULL, not zero rows, which is why the
    // value is tested separately from the row.
    if (max)
      max_order_sequence_ = std::max(max_order_sequence_, *max);
  }
  state_ = State::kReady;
  std::vector<imbase::OnceClosure> operations;
  // The state is already kReady and the queue is emptied into a local vector first, so an
  // operation whose callback calls back into the storage runs its new work at once and does not
  // alter the vector being walked.
  operations.swap(waiting_operations_);
  for (imbase::OnceClosure& operation : operations)
    std::move(operation).Run();
}

// Only kLoading holds work back, and queued operations later run in the order they came. In
// kReady, and also in kIdle, the operation runs before this returns, so a caller must not count on
// its callback coming later.
void ConversationStorage::RunWhenReady(imbase::OnceClosure operation) {
  if (state_ == State::kLoading) {
    waiting_operations_.push_back(std::move(operation));
    return;
  }
  std::move(operation).Run();
}

// Moves a conversation to the front of its group, pinned or unpinned, by giving it the next
// sequence number. The pin lives in active_time itself, so it is read before the overwrite and put
// back after. With the counter at 41, a pinned conversation ends up with pin+42 and an unpinned
// one with 42.
void ConversationStorage::RenewOrderKey(Conversation* conversation) {
  const bool place_head = conversation->IsPlaceHead();
  // The counter never reaches the pin bit in practice; it wraps within the
  // sequence bits rather than touching it.
  max_order_sequence_ = (max_order_sequence_ + 1) & kOrderSequenceMask;
  conversation->active_time = max_order_sequence_;
  conversation->SetPlaceHead(place_head);
}

// Copies the conversation's columns into row. Updates pass with_key as false, since their key
// belongs in the condition. On a false return the other columns are already filled and only the
// content column is absent, so the caller decides: inserts and restores give up, while an update
// goes on and leaves the stored content untouched.
bool ConversationStorage::FillRow(const Conversation& conversation,
                                  bool with_key,
                                  Value* row) const {
  if (with_key) {
    const ConversationKey key = conversation.GetConversationKey();
    row->SetUint64Key(common::conversation_type,
                      static_cast<uint64_t>(key.conversation_type));
    row->SetStringKey(common::conversation_sid, key.conversation_id);
  }
  row->SetUint64Key(common::conversation_msg_unread,
                    conversation.unread_message_count);
  row->SetUint64Key(common::conversation_active_time, conversation.active_time);
  row->SetUint64Key(common::conversation_group_latest_seq,
                    conversation.group_latest_sequence);
  row->SetUint64Key(common::conversation_group_read_seq,
                    conversation.group_read_sequence);
  row->SetUint64Key(common::conversation_group_revoke_time,
                    conversation.message_revoke_timestamp);
  row->SetUint64Key(common::conversation_c2c_read_time,
                    conversation.c2c_read_timestamp);
  row->SetUint64Key(common::conversation_c2c_receipt_time,
                    conversation.c2c_receipt_timestamp);
  row->SetStringKey(common::conversation_group_name, conversation.group_name);
  std::vector<uint8_t> content;
  // The draft and the at-infos share one blob, so a refusal by the codec withholds both of them
  // from the row.
  if (!codec_.Encode(conversation.draft_message.get(),
                     conversation.group_at_info_list, &content)) {
    JOV_LOG(kError,
            FormatString("content not written|conversation_key:%s",
                         conversation.GetConversationKey().ToString().c_str()));
    return false;
  }
  row->SetKey(common::conversation_content, Value(std::move(content)));
  return true;
}

// Builds a conversation from either row kind through the Find overloads. It does not return null:
// a column without a value leaves its field at the default, and a missing type or sid is only
// logged. A caller that needs a listed type must check it afterwards.
template <typename Row>
std::shared_ptr<Conversation> ConversationStorage::Parse(const Row& row) const {
  auto conversation = std::make_shared<Conversation>();
  std::optional<uint64_t> type = FindNumber(row, common::conversation_type);
  if (type) {
    conversation->conversation_type =
        static_cast<ConversationType>(static_cast<int32_t>(*type));
  } else {
    JOV_LOG(kError, "invalid conversation type");
  }
  // The sid column holds a user id or a group id, and only the type tells which, so the type has
  // to be read first. Any type other than kC2C puts it in group_id.
  const std::string* sid = FindText(row, common::conversation_sid);
  if (sid) {
    if (conversation->conversation_type == ConversationType::kC2C)
      conversation->c2c_user_id = *sid;
    else
      conversation->group_id = *sid;
  } else {
    JOV_LOG(kError, "null conversation sid");
  }
  auto number = [&row](const char* column, uint64_t* field) {
    std::optional<uint64_t> value = FindNumber(row, column);
    if (value)
      *field = *value;
  };
  number(common::conversation_msg_unread, &conversation->unread_message_count);
  number(common::conversation_active_time, &conversation->active_time);
  number(common::conversation_group_latest_seq,
         &conversation->group_latest_sequence);
  number(common::conversation_group_read_seq,
         &conversation->group_read_sequence);
  number(common::conversation_group_revoke_time,
         &conversation->message_revoke_timestamp);
  number(common::conversation_c2c_read_time, &conversation->c2c_read_timestamp);
  number(common::conversation_c2c_receipt_time,
         &conversation->c2c_receipt_timestamp);
  const std::string* group_name =
      FindText(row, common::conversation_group_name);
  if (group_name)
    conversation->group_name = *group_name;
  const std::vector<uint8_t>* content =
      FindBytes(row, common::conversation_content);
  if (content) {
    conversation->draft_message = codec_.DecodeDraft(*content);
    conversation->group_at_info_list = codec_.DecodeAtInfo(*content);
  }
  return conversation;
}

// ---- Reads ----

void ConversationStorage::GetConversationList(uint64_t order_key,
                                              uint32_t count,
                                              PageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A page of zero rows could not show the end of the list: zero rows read is not fewer than zero
  // asked for, so finished would stay false while the next key came back as 0, which means the
  // first page.
  CHECK_GT(count, 0u);
  const auto id = completions_.Hold(std::move(callback));
  RunWhenReady(
      imbase::BindOnce(&ConversationStorage::InternalGetConversationList,
                       AsWeakPtr(), order_key, count, id));
}

void ConversationStorage::InternalGetConversationList(
    uint64_t order_key,
    uint32_t count,
    CompletionId<ConversationList, uint64_t, bool> id) {
  Value condition;
  // An order key of 0 asks for the first page and adds no condition. Otherwise the comparison is
  // strict, so the row that ended the previous page is not read again.
  if (order_key != 0) {
    condition = Value(Value::Type::kDict);
    condition.SetUint64Key(
        std::string(common::conversation_active_time) + "less", order_key);
  }
  Value bound(Value::Type::kList);
  // Sorting the key in descending order puts pinned rows first, since their pin bit outweighs the
  // sequence numbers, and the most recently renewed first within each group.
  const std::string sql = common::CreateSelectSql(
      common::conversation_table_name, condition, {},
      FormatString("order by %s desc limit %u",
                   common::conversation_active_time, count),
      bound);
  services_->SelectRows(
      sql, std::move(bound),
      imbase::BindOnce(&ConversationStorage::OnGetConversationList, AsWeakPtr(),
                       count, id));
}

void ConversationStorage::OnGetConversationList(
    uint32_t count,
    CompletionId<ConversationList, uint64_t, bool> id,
    const int& code,
    const std::string& message,
    common::RowSet&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("get conversation list|error code:%d|error message:%s",
                     code, message.c_str()));
    // A failure also reports the list as finished with key 0, so a caller that pages until
    // finished stops here.
    completions_.Answer<ConversationList, uint64_t, bool>(
        id, code, message, ConversationList(), 0, true);
    return;
  }
  ConversationList conversations;
  conversations.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::shared_ptr<Conversation> conversation = Parse(rows[i]);
    if (IsListedType(conversation->conversation_type))
      conversations.push_back(std::move(conversation));
  }
  // The page goes on from the last row read, whether or not that row was a
  // valid conversation; a last row without an order key ends the list.
  uint64_t next_order_key = 0;
  // Counts rows read, not conversations kept. If 20 were asked for, 20 read and 3 dropped for
  // their type, the caller gets 17 and finished stays false. With the last key at 57, the next
  // page starts below 57. A table of exactly 20 rows takes one more call, which reads nothing and
  // reports the end.
  bool finished = rows.size() < count;
  if (!rows.empty()) {
    std::optional<uint64_t> last =
        rows.back().FindUint64(common::conversation_active_time);
    if (last && *last != 0)
      next_order_key = *last;
    else
      finished = true;
  }
  completions_.Answer<ConversationList, uint64_t, bool>(
      id, 0, std::string(), std::move(conversations), next_order_key, finished);
}

void ConversationStorage::GetConversation(const ConversationKey& key,
                                          RecordCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto id = completions_.Hold(std::move(callback));
  RunWhenReady(imbase::BindOnce(&ConversationStorage::InternalGetConversation,
                                AsWeakPtr(), key, id));
}

void ConversationStorage::InternalGetConversation(
    const ConversationKey& key,
    CompletionId<std::shared_ptr<Conversation>> id) {
  Value bound(Value::Type::kList);
  const std::string sql =
      common::CreateSelectSql(common::conversation_table_name,
                              KeyCondition(key), {}, std::string(), bound);
  services_->Select(sql, std::move(bound),
                    imbase::BindOnce(&ConversationStorage::OnGetConversation,
                                     AsWeakPtr(), key, id));
}

void ConversationStorage::OnGetConversation(
    const ConversationKey& key,
    CompletionId<std::shared_ptr<Conversation>> id,
    const int& code,
    const std::string& message,
    Value&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC) {
    JOV_LOG(kError,
            FormatString("get conversation|conversation_key:%s|error "
                         "code:%d|error message:%s",
                         key.ToString().c_str(), code, message.c_str()));
    completions_.Answer<std::shared_ptr<Conversation>>(id, code, message,
                                                       nullptr);
    return;
  }
  // No matching row is a success: the callback gets code 0 and a null conversation, so callers
  // have to test the pointer as well as the code.
  std::shared_ptr<Conversation> conversation;
  if (!RowsOf(rows).empty())
    conversation = Parse(RowsOf(rows).front());
  completions_.Answer<std::shared_ptr<Conversation>>(id, 0, std::string(),
                                                     std::move(conversation));
}

// Looks up many keys through a task that lives in search_tasks_ while its statements run one after
// another. The result follows the database's row order, not the order of keys, and a key without a
// row has no entry, so callers must match by key. A null callback starts nothing.
void ConversationStorage::GetConversations(
    const std::vector<ConversationKey>& keys,
    ListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    return;
  auto task = std::make_unique<SearchConversationTask>();
  task->remaining_keys = keys;
  task->completion = completions_.Hold(std::move(callback));
  const uint32_t task_id = ++search_task_id_;
  search_tasks_[task_id] = std::move(task);
  RunWhenReady(imbase::BindOnce(&ConversationStorage::InternalGetConversations,
                                AsWeakPtr(), task_id));
}

// One turn of the loop: it sends the next batch, or answers when no keys remain.
// OnGetConversations calls it again after each reply. An empty key list is therefore answered with
// an empty list and without any statement.
void ConversationStorage::InternalGetConversations(uint32_t task_id) {
  auto it = search_tasks_.find(task_id);
  if (it == search_tasks_.end())
    return;
  SearchConversationTask* task = it->second.get();
  if (task->remaining_keys.empty()) {
    // The completion id and the list are taken out before the erase destroys the task, and the
    // erase precedes the answer because the callback may start another search and change the map.
    const CompletionId<ConversationList> completion = task->completion;
    ConversationList found = std::move(task->conversation_list);
    search_tasks_.erase(it);
    completions_.Answer<ConversationList>(completion, 0, "OK",
                                          std::move(found));
    return;
  }
  // Limits how many keys go into one statement. If the limit were 100, then 250 keys would take
  // three statements of 100, 100 and 50.
  const size_t batch =
      std::min(kMaxKeysPerStatement, task->remaining_keys.size());
  Value condition(Value::Type::kList);
  for (size_t i = 0; i < batch; ++i)
    condition.Append(KeyCondition(task->remaining_keys[i]));
  // The batch leaves the task when it is sent, not when it is answered, so the next turn starts
  // with the first key not yet asked for.
  task->remaining_keys.erase(task->remaining_keys.begin(),
                             task->remaining_keys.begin() + batch);
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateSelectSql(
      common::conversation_table_name, condition, {}, std::string(), bound);
  services_->Select(sql, std::move(bound),
                    imbase::BindOnce(&ConversationStorage::OnGetConversations,
                                     AsWeakPtr(), task_id));
}

void ConversationStorage::OnGetConversations(uint32_t task_id,
                                             const int& code,
                                             const std::string& message,
                                             Value&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = search_tasks_.find(task_id);
  // Init and Uninit clear the tasks, so a reply that arrives afterwards finds nothing here and is
  // dropped.
  if (it == search_tasks_.end())
    return;
  SearchConversationTask* task = it->second.get();
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
    // One failed batch ends the whole search. Rows from earlier batches are discarded with the
    // task, and the caller gets the error with an empty list, not a partial one.
    const CompletionId<ConversationList> completion = task->completion;
    search_tasks_.erase(it);
    completions_.Answer<ConversationList>(completion, code, message,
                                          ConversationList());
    return;
  }
  for (const Value& row : RowsOf(rows))
    task->conversation_list.push_back(Parse(row));
  InternalGetConversations(task_id);
}

void ConversationStorage::GetPinConversations(ListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto id = completions_.Hold(std::move(callback));
  RunWhenReady(imbase::BindOnce(
      &ConversationStorage::InternalGetPinConversations, AsWeakPtr(), id));
}

void ConversationStorage::InternalGetPinConversations(
    CompletionId<ConversationList> id) {
  // Pinned rows need no column of their own: a key with the pin bit set is at least kPlaceHeadBit,
  // while a bare sequence number stays below it. The query sets no order, so callers that need one
  // must sort.
  Value condition(Value::Type::kDict);
  condition.SetUint64Key(
      std::string(common::conversation_active_time) + "greate_and_equal",
      Conversation::kPlaceHeadBit);
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateSelectSql(
      common::conversation_table_name, condition, {}, std::string(), bound);
  services_->Select(
      sql, std::move(bound),
      imbase::BindOnce(&ConversationStorage::OnGetPinConversations, AsWeakPtr(),
                       id));
}

void ConversationStorage::OnGetPinConversations(
    CompletionId<ConversationList> id,
    const int& code,
    const std::string& message,
    Value&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC) {
    JOV_LOG(kError,
            FormatString("get top conversation list|error code:%d|error "
                         "message:%s",
                         code, message.c_str()));
    completions_.Answer<ConversationList>(id, code, message,
                                          ConversationList());
    return;
  }
  ConversationList conversations;
  for (const Value& row : RowsOf(rows)) {
    std::shared_ptr<Conversation> conversation = Parse(row);
    if (IsListedType(conversation->conversation_type))
      conversations.push_back(std::move(conversation));
  }
  completions_.Answer<ConversationList>(id, 0, std::string(),
                                        std::move(conversations));
}

void ConversationStorage::GetTotalUnreadMessageCount(SumCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto id = completions_.Hold(std::move(callback));
  RunWhenReady(
      imbase::BindOnce(&ConversationStorage::InternalGetTotalUnreadMessageCount,
                       AsWeakPtr(), id));
}

void ConversationStorage::InternalGetTotalUnreadMessageCount(
    CompletionId<uint64_t> id) {
  // Adds up the whole table with no condition, so rows of types that the lists leave out count
  // too.
  services_->Select(
      FormatString("select %s from %s", kSumColumn,
                   common::conversation_table_name),
      Value(Value::Type::kList),
      imbase::BindOnce(&ConversationStorage::OnGetTotalUnreadMessageCount,
                       AsWeakPtr(), id));
}

void ConversationStorage::OnGetTotalUnreadMessageCount(
    CompletionId<uint64_t> id,
    const int& code,
    const std::string& message,
    Value&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    completions_.Answer<uint64_t>(id, code, message, 0);
    return;
  }
  // SQL's sum over an empty table is NULL, so the missing number is read as a total of 0.
  uint64_t sum = 0;
  if (!RowsOf(rows).empty())
    sum = RowsOf(rows).front().FindUint64Key(kSumColumn).value_or(0);
  completions_.Answer<uint64_t>(id, 0, std::string(), sum);
}

// ---- Writes ----

void ConversationStorage::InsertConversation(
    const ConversationList& conversations,
    ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An empty list is a caller's error and stops the process, since there would be no rows to build
  // the statement from.
  CHECK(!conversations.empty());
  const auto id = completions_.Hold(std::move(callback));
  RunWhenReady(
      imbase::BindOnce(&ConversationStorage::InternalInsertConversation,
                       AsWeakPtr(), conversations, id));
}

// Gives each conversation a fresh key in list order, so the last one sorts first: from a counter
// of 10, three unpinned ones get 11, 12 and 13. The keys are set on the shared objects, so the
// caller sees them as well. If one content is refused, no row is written, though the objects
// handled so far keep their new keys.
void ConversationStorage::InternalInsertConversation(
    ConversationList conversations,
    CompletionId<> id) {
  Value rows(Value::Type::kList);
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    RenewOrderKey(conversation.get());
    Value row(Value::Type::kDict);
    if (!FillRow(*conversation, true, &row)) {
      // A new row without its content would lose it for good.
      completions_.Answer<>(id, common::ERR_INVALID_PARAMETERS,
                            kContentRefusedMessage);
      return;
    }
    rows.Append(std::move(row));
  }
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceInsertSql(
      common::conversation_table_name, std::move(rows), true, bound);
  Write(sql, std::move(bound), id, false);
}

void ConversationStorage::UpdateConversation(
    const std::shared_ptr<Conversation>& conversation,
    bool renew_order_key,
    ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(conversation);
  // What is bound is the shared pointer, not a copy of the fields. An update that had to wait
  // writes the values the object holds when it finally runs.
  const auto id = completions_.Hold(std::move(callback));
  RunWhenReady(
      imbase::BindOnce(&ConversationStorage::InternalUpdateConversation,
                       AsWeakPtr(), conversation, renew_order_key, id));
}

// Writes the columns other than the key, which only picks the row. Without renew_order_key the
// object's active_time is stored as it stands, so a changed pin can be saved without a new
// sequence number.
void ConversationStorage::InternalUpdateConversation(
    std::shared_ptr<Conversation> conversation,
    bool renew_order_key,
    CompletionId<> id) {
  if (renew_order_key)
    RenewOrderKey(conversation.get());
  Value row(Value::Type::kDict);
  // A refused content does not stop the update. The remaining columns are still written, and the
  // flag passed to Write turns a successful write into an error for the caller.
  const bool content_written = FillRow(*conversation, false, &row);
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceUpdateSql(
      common::conversation_table_name, std::move(row),
      KeyCondition(conversation->GetConversationKey()), std::string(), bound);
  Write(sql, std::move(bound), id, !content_written);
}

void ConversationStorage::RestoreConversation(
    const std::shared_ptr<Conversation>& conversation,
    ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(conversation);
  const auto id = completions_.Hold(std::move(callback));
  RunWhenReady(
      imbase::BindOnce(&ConversationStorage::InternalRestoreConversation,
                       AsWeakPtr(), conversation, id));
}

// Puts a conversation back under its own key, pin included, where an insert would renew it. The
// counter has to catch up: if it stands at 40 and the restored key is pin+55, it becomes 55 and
// the next renewed key carries 56. A counter already higher stays.
void ConversationStorage::InternalRestoreConversation(
    std::shared_ptr<Conversation> conversation,
    CompletionId<> id) {
  // Keys handed out later stay above the restored one.
  max_order_sequence_ = std::max(
      max_order_sequence_, conversation->active_time & kOrderSequenceMask);
  Value row(Value::Type::kDict);
  // The row would be stored without its content, so nothing is written and the caller gets the
  // error straight away, before any statement is sent.
  if (!FillRow(*conversation, true, &row)) {
    completions_.Answer<>(id, common::ERR_INVALID_PARAMETERS,
                          kContentRefusedMessage);
    return;
  }
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceInsertSql(
      common::conversation_table_name, std::move(row), false, bound);
  Write(sql, std::move(bound), id, false);
}

void ConversationStorage::DeleteConversation(const ConversationKey& key,
                                             ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto id = completions_.Hold(std::move(callback));
  RunWhenReady(imbase::BindOnce(
      &ConversationStorage::InternalDeleteConversation, AsWeakPtr(), key, id));
}

void ConversationStorage::InternalDeleteConversation(const ConversationKey& key,
                                                     CompletionId<> id) {
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceDeleteSql(
      common::conversation_table_name, KeyCondition(key), std::string(), bound);
  Write(sql, std::move(bound), id, false);
}

// The common end of inserts, updates, restores and deletes. Only an update can pass
// content_refused as true; inserts and restores have returned before this point if their content
// was refused.
void ConversationStorage::Write(const std::string& sql,
                                Value bound,
                                CompletionId<> id,
                                bool content_refused) {
  services_->Execute(sql, std::move(bound),
                     imbase::BindOnce(&ConversationStorage::OnWrite,
                                      AsWeakPtr(), id, content_refused));
}

// A database error takes precedence over a refused content, as then no column was stored at all.
// ERR_INVALID_PARAMETERS from an update therefore can mean that everything but the content was
// saved.
void ConversationStorage::OnWrite(CompletionId<> id,
                                  bool content_refused,
                                  const int& code,
                                  const std::string& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    completions_.Answer<>(id, code, message);
    return;
  }
  if (content_refused) {
    completions_.Answer<>(id, common::ERR_INVALID_PARAMETERS,
                          kContentRefusedMessage);
    return;
  }
  completions_.Answer<>(id, code, message);
}

void ConversationStorage::ResetC2CConversationUnreadCount() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RunWhenReady(imbase::BindOnce(
      &ConversationStorage::InternalResetC2CConversationUnreadCount,
      AsWeakPtr()));
}

// Zeroes the unread column of the kC2C rows in one statement. Their order keys are not touched, so
// the list keeps its order, and conversation objects already in memory keep their old counts.
void ConversationStorage::InternalResetC2CConversationUnreadCount() {
  Value values(Value::Type::kDict);
  values.SetUint64Key(common::conversation_msg_unread, 0);
  Value condition(Value::Type::kDict);
  condition.SetUint64Key(common::conversation_type,
                         static_cast<uint64_t>(ConversationType::kC2C));
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceUpdateSql(
      common::conversation_table_name, std::move(values), condition,
      std::string(), bound);
  // No caller waits for this, so a failure is only logged. The lambda captures nothing and can run
  // even after the storage is gone.
  services_->Execute(
      sql, std::move(bound),
      imbase::BindOnce([](const int& code, const std::string& message) {
        if (code != common::ERR_SUCC) {
          LogFailureLine(code, message,
                         FormatString("error code:%d|error message:%s", code,
                                      message.c_str()));
        }
      }));
}

}  // namespace conversation
}  // namespace im
