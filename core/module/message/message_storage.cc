/*
 * Keeps one-to-one and group messages in the database's message table and answers lookups, history
 * pages, searches and counts from it. Writers turn a message or a set of fields into bound values
 * for Execute; readers pass a statement to Select and mostly rebuild messages with ParseRows.
 * Values are bound by position, so a statement's text and its appended values have to change
 * together. Selects carry the generation they began in, which Uninit raises, so that a late answer
 * becomes an abort. Rows left by a send give way once the service's copy of the message is stored.
 */
#include "core/module/message/message_storage.h"

#include <stdint.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/bind.h"
#include "core/basic/time_helper.h"
#include "core/common/database/database.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sql_builder.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"

namespace im {
namespace message {

namespace {

using imbase::Value;

constexpr char kOK[] = "OK";
constexpr char kNotFound[] = "not found";
constexpr char kUninitialized[] = "message storage uninitialized";

// The columns a message is read from.
#define JOV_MESSAGE_COLUMNS \
  "type, sid, time, is_self, is_read, status, seq, rand, flag, sender, "  \
  "content, client_time"
// A macro, so that the compiler joins it with the where clauses below into one literal. ParseRows
// reads these columns by name and takes a missing number as 0, so a column dropped here would go
// unnoticed there. The two searchable columns are left out because the elements are decoded from
// the content.
#define JOV_SELECT_MESSAGE "select " JOV_MESSAGE_COLUMNS " from message "

// The 14 columns stand in the order in which AppendRowValues appends their values;
// kReplaceFailedSendSql repeats that order in its set list. A new column has to be added in all
// three places at the same position.
#define JOV_INSERT_MESSAGE                                                  \
  " into message (type, sid, time, is_self, is_read, status, seq, rand, "  \
  "flag, sender, content, client_time, element_types, "                    \
  "element_descriptions) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);"
// The two forms differ when a row already holds the new row's unique key: replace deletes that row
// and stores the new one under a new id, ignore keeps the old row and still reports success.
constexpr char kInsertOrReplace[] = "insert or replace" JOV_INSERT_MESSAGE;
constexpr char kInsertOrIgnore[] = "insert or ignore" JOV_INSERT_MESSAGE;

// The row of a key (values: AppendKeyValues). A key without a server time,
// and a row stored without one, match on the other fields alone.
constexpr char kKeyCondition[] =
    "(type=? and sid=? and seq=? and rand=? and client_time=? and "
    "(?=0 or time=? or (flag&1)!=0))";
// The rows of a message id: sender, random and client time.
constexpr char kMessageIDCondition[] =
    "(sender=? and rand=? and client_time=?)";

// History pages: the rows strictly beyond a cursor, compared as a row value
// (which lets SQLite seek the unique index on a group's sequence).
constexpr char kC2COlderSql[] = JOV_SELECT_MESSAGE
    "where type=? and sid=? and status!=? and (time, seq, rand)<(?, ?, ?) "
    "order by time desc, seq desc, rand desc limit ?;";
// Ascending, so that the limit keeps the rows nearest to the cursor; descending order would jump
// to the newest rows and leave a gap. A page of newer messages is therefore answered oldest first,
// a page of older ones newest first.
constexpr char kC2CNewerSql[] = JOV_SELECT_MESSAGE
    "where type=? and sid=? and status!=? and (time, seq, rand)>(?, ?, ?) "
    "order by time asc, seq asc, rand asc limit ?;";
// A group is ordered by sequence before time, a one-to-one conversation by time before sequence.
// With a cursor of (8, 100, 3), a row (7, 120, 1) counts as older in a group although its time is
// later, because the first column decides.
constexpr char kGroupOlderSql[] = JOV_SELECT_MESSAGE
    "where type=? and sid=? and status!=? and (seq, time, rand)<(?, ?, ?) "
    "order by seq desc, time desc, rand desc limit ?;";
constexpr char kGroupNewerSql[] = JOV_SELECT_MESSAGE
    "where type=? and sid=? and status!=? and (seq, time, rand)>(?, ?, ?) "
    "order by seq asc, time asc, rand asc limit ?;";
// Same filter and order as the page of older messages, so the last message is also the first row
// of a history page that starts without a position.
constexpr char kC2CLastSql[] = JOV_SELECT_MESSAGE
    "where type=? and sid=? and status!=? order by time desc, seq desc, "
    "rand desc limit 1;";
constexpr char kGroupLastSql[] = JOV_SELECT_MESSAGE
    "where type=? and sid=? and status!=? order by seq desc, time desc, "
    "rand desc limit 1;";
// The server time is not compared, so a message counts as present whether or not its row knows
// that time. Rows marked deleted count too; those in the excluded status do not.
constexpr char kExistSql[] =
    "select count(*) as count from message where type=? and sid=? and "
    "seq=? and rand=? and client_time=? and status!=?;";
// The time column holds the client time for rows stored without a server time, so the second
// maximum covers those rows as well.
constexpr char kNewestTimeSql[] =
    "select max(client_time) as newest_client_time, max(time) as "
    "newest_server_time from message where status!=?;";
// The comparison with the read time is strict: with a read time of 100, rows at 100, 101 and 102
// give 2. The is_read column plays no part in the count.
constexpr char kUnreadSql[] =
    "select count(*) as count from message where type=? and sid=? and "
    "is_self=? and time>? and status!=? and status!=?;";
// Removes the rows themselves, those marked deleted included, so that IsMessageExist no longer
// finds them afterwards.
constexpr char kClearSql[] = "delete from message where type=? and sid=?;";
// The rows a send leaves are found through the partial index of the
// message table (message_send_rows), whose condition names their statuses:
// the statements below name them as literals, never bound, or the index
// would not be used and every statement would read the whole conversation.
static_assert(static_cast<int>(MessageStatus::kSending) == 1 &&
                  static_cast<int>(MessageStatus::kSendFailed) == 3,
              "the statuses of the rows a send leaves are written into the "
              "index and the statements");
// Sends that ended with an earlier login (or a crash) without their row
// being written: they failed.
constexpr char kFailUnfinishedSendsSql[] =
    "update message set status=3 where status=1;";
// The rows a send of the user's own left (sending or failed) of a message
// that a row of the user's holds under the service's sequence (the copy's),
// as the service has it. A send row of a group message is known without its
// sequence, which the service gives.
// Each status is a branch of its own, with the conversation and random, so
// that SQLite seeks the partial index once per status: of "(status=1 or
// status=3)" it makes an IN list, which it keeps in a temporary table (a
// page cache of about 85 KB, allocated and freed at every copy). The
// branches' values are bound twice, not numbered once: SQLite takes a term
// found in both branches out of them, and reads the whole conversation.
constexpr char kRemoveSendRowsSql[] =
    "delete from message where ((status=1 and type=? and sid=? and rand=?) "
    "or (status=3 and type=? and sid=? and rand=?)) and is_self=1 and "
    "client_time=? and (type=? or seq=?) and exists (select 1 from message "
    "as kept where kept.type=? and kept.sid=? and kept.seq=? and kept.rand=? "
    "and kept.client_time=? and kept.is_self=1 and kept.status!=1 and "
    "kept.status!=3 and kept.status!=7);";
// The service's copy of the user's own message, stored only when its send
// left a failed row: written over that row (any other is removed after it
// by kRemoveSendRowsSql), and, as an insert would, in place of a row that
// holds the copy's key. Written by id, in one pass: an insert of values
// selected where the message table is read makes SQLite keep them in a
// temporary table first (a page cache of about 85 KB, allocated and freed
// at every copy).
constexpr char kReplaceFailedSendSql[] =
    "update or replace message set type=?, sid=?, time=?, is_self=?, "
    "is_read=?, status=?, seq=?, rand=?, flag=?, sender=?, content=?, "
    "client_time=?, element_types=?, element_descriptions=? where id=(select "
    "id from message where status=3 and is_self=1 and type=? and sid=? and "
    "rand=? and client_time=? and (type=? or seq=?));";

// The history cursor without a position: beyond every stored value.
constexpr uint64_t kNoPosition = 4294967295ull;

// The columns a caller may set.
constexpr const char* kUpdatableColumns[] = {
    "type",   "sid",     "time",        "is_self",       "is_read",
    "status", "seq",     "rand",        "flag",          "sender",
    "content", "client_time", "element_types", "element_descriptions",
};

Value Int(int value) {
  return Value(value);
}
Value U64(uint64_t value) {
  return Value(value);
}
Value Status(MessageStatus status) {
  return Value(static_cast<int>(status));
}

// Appends the seven values of kKeyCondition in its order, so each use of that condition in a
// statement needs one call. The server time goes in twice, once for the test against 0 and once
// for the comparison: a key with time 0 passes the first and matches a row of any time.
void AppendKeyValues(const MessageKey& key, Value& bound) {
  bound.Append(Int(static_cast<int>(key.message_type)));
  bound.Append(Value(GetConversationID(key)));
  bound.Append(U64(key.sequence));
  bound.Append(U64(key.random));
  bound.Append(U64(key.client_time));
  bound.Append(U64(key.server_time));
  bound.Append(U64(key.server_time));
}

// Bit t - 1 for each element of type t from 1 to 32: every kind a search
// can name, merged forwards included.
uint64_t ElementTypeMask(const Message& message) {
  // Elements of types 1 and 3 set bits 0 and 2, which gives 5; two elements of one type set the
  // same bit once. The shifted 1 is 64 bits wide because type 32 needs bit 31, which a signed int
  // could not hold.
  uint64_t mask = 0;
  for (const std::unique_ptr<MessageBaseElement>& element : message.elements) {
    if (!element)
      continue;
    // The range check keeps the shift count between 0 and 31. An element of another type leaves no
    // bit, so a search by type cannot find a message through it.
    const int32_t type = static_cast<int32_t>(element->element_type);
    if (type >= 1 && type <= 32)
      mask |= uint64_t{1} << (type - 1);
  }
  return mask;
}

uint64_t RowNumber(const common::RowSet::Row& row, const char* column) {
  // A column without a number reads as 0. Where 0 and absent must be told apart, as for
  // client_time in ParseRows, the row is asked directly instead.
  return row.FindUint64(column).value_or(0);
}

const std::string& RowText(const common::RowSet::Row& row,
                           const char* column) {
  // Returned by reference when the column holds no text, so it has to outlive the call; a local
  // string would leave the caller with a dangling reference.
  static const std::string kEmpty;
  const std::string* text = row.FindString(column);
  return text ? *text : kEmpty;
}

bool IsUpdatableColumn(const std::string& column) {
  // Column names are joined into the statement's text, since SQL cannot bind them, so nothing
  // outside this list may get through. The row's id is not in the list and cannot be changed by an
  // update.
  return std::find(std::begin(kUpdatableColumns), std::end(kUpdatableColumns),
                   column) != std::end(kUpdatableColumns);
}

// At info level when the logout or Uninit cut the statement short.
void LogFailure(const char* name, int code, const std::string& message) {
  LogFailureLine(
      code, message,
      common::util::FormatString("%s failed, error_code:%d|error_message:%s",
                                 name, code, message.c_str()));
}

// Answers a writer's completion, logging a failure.
void OnExecuted(const char* name,
                MessageStorage::ResultCallback callback,
                const int& code,
                const std::string& message) {
  if (code != 0)
    LogFailure(name, code, message);
  // The callback is optional for writers. No storage object is involved here, so a writer's caller
  // is answered even after the storage is gone or its generation has moved on; readers behave
  // differently, see Select.
  if (callback)
    std::move(callback).Run(code, message);
}

// The values that find a send row of |message| in its conversation: its
// type, conversation and random.
void AppendSendRowPlace(const Message& message, Value& bound) {
  bound.Append(Int(static_cast<int>(message.message_type)));
  bound.Append(Value(GetConversationID(&message)));
  bound.Append(U64(message.random));
}

// Fills the tiny ids of |messages|, then answers them.
void ConvertAndAnswer(MessageList messages,
                      const char* text,
                      MessageStorage::MessageListCallback callback) {
  // The flag that the conversion hands back is dropped: messages read from the store are answered
  // with code 0 whatever it says. The answer is given from the conversion's callback, after the
  // rows have been parsed.
  ConvertMessageUserIDToTinyID(
      std::move(messages),
      imbase::BindOnce(
          [](const char* text, MessageStorage::MessageListCallback callback,
             MessageList messages, bool) {
            std::move(callback).Run(0, text, messages);
          },
          text, std::move(callback)));
}

}  // namespace

// One lookup by keys or by message ids, carried from batch to batch.
class MessageStorage::Lookup {
 public:
  // Chooses both the condition and the values of a batch: three values per key for a message id,
  // seven for a full key. It also decides whether ParseRows gets the keys to fill in server times.
  bool by_message_id = false;
  std::vector<MessageKey> keys;
  // Keys before it have been looked up.
  size_t next = 0;
  // Collects the messages of all batches. A failing batch drops it and answers an empty list, so a
  // caller never takes part of the result for the whole.
  MessageList found;
  MessageListCallback callback;
};

MessageStorage::MessageStorage() {
  // Made wherever the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageStorage::~MessageStorage() = default;

void MessageStorage::Init() {
  // Has to run before the first send of this login is stored, since the statement fails every row
  // in status sending without looking at its age. The empty list is there because the statement
  // has no placeholders.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The user's store has just opened: no send of this login has a row yet.
  Execute("FailUnfinishedSends", kFailUnfinishedSendsSql,
          Value(Value::Type::kList), ResultCallback());
}

// static
std::vector<std::string> MessageStorage::SendRowStatementsForTesting() {
  return {kFailUnfinishedSendsSql, kRemoveSendRowsSql, kReplaceFailedSendSql};
}

void MessageStorage::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Selects still under way carry the old number and will answer ERR_PENDING_REQUEST_ABORTED
  // instead of rows of a store that may belong to another login by then. Writes are not affected
  // and still report their own result.
  ++generation_;
}

// ---- Statements ----

void MessageStorage::Execute(const char* name,
                             std::string sql,
                             Value bound,
                             ResultCallback callback) {
  ++statement_count_;
  // The values come as one flat list for a single row, or as a list of lists from InsertMessage,
  // one inner list per row. The name is kept as a bare pointer until the answer arrives, so it
  // must be a string literal.
  common::DataBase::GetInstance()->AdvanceExecute(
      sql, std::move(bound),
      imbase::BindOnce(&OnExecuted, name, std::move(callback)), true);
}

// Runs a select and hands its rows to |on_rows| together with the storage. The storage is held
// weakly, so a query under way does not keep it alive, but |on_rows| is still answered once it is
// gone.
void MessageStorage::Select(std::string sql, Value bound, RowsCallback on_rows) {
  ++statement_count_;
  common::DataBase::GetInstance()->AdvanceSelectRows(
      sql, std::move(bound),
      imbase::BindOnce(
          [](imbase::WeakPtr<MessageStorage> storage, uint32_t generation,
             RowsCallback on_rows, const int& code, const std::string& message,
             common::RowSet&& rows) {
            // Both tests are needed: the weak pointer catches a destroyed storage, the generation
            // one that went through Uninit and perhaps a new Init. The storage passed on is then
            // null and the code not 0, which is why the readers look at the code before they touch
            // the storage.
            if (!storage || storage->generation_ != generation) {
              std::move(on_rows).Run(nullptr,
                                     common::ERR_PENDING_REQUEST_ABORTED,
                                     kUninitialized, common::RowSet());
              return;
            }
            std::move(on_rows).Run(storage.get(), code, message,
                                   std::move(rows));
          },
          weak_factory_.GetWeakPtr(), generation_, std::move(on_rows)),
      true);
}

void MessageStorage::SelectMessages(const char* name,
                                    std::string sql,
                                    Value bound,
                                    MessageListCallback callback) {
  // The answer goes through two steps, rows into messages and then user ids into tiny ids. The
  // storage pointer may be used without a check after the code test, because Select pairs a null
  // one with an error.
  Select(std::move(sql), std::move(bound),
         imbase::BindOnce(
             [](const char* name, MessageListCallback callback,
                MessageStorage* self, const int& code,
                const std::string& message, common::RowSet&& rows) {
               if (code != 0) {
                 LogFailure(name, code, message);
                 std::move(callback).Run(code, message, MessageList());
                 return;
               }
               MessageList messages = self->ParseRows(rows, nullptr);
               // No rows is an error here, ERR_NOT_FOUND with an empty list. History pages and
               // searches share this rule; lookups by several keys do not, as they answer 0 even
               // when nothing was found.
               if (messages.empty()) {
                 std::move(callback).Run(common::ERR_NOT_FOUND, kNotFound,
                                         MessageList());
                 return;
               }
               ConvertAndAnswer(std::move(messages), kOK, std::move(callback));
             },
             name, std::move(callback)));
}

void MessageStorage::SelectMessage(const char* name,
                                   std::string sql,
                                   Value bound,
                                   const MessageKey* asked,
                                   MessageCallback callback) {
  std::vector<MessageKey> keys;
  // The key is copied because the caller's may be gone when the rows arrive. Without a key the
  // list stays empty, and ParseRows then finds no server time to fill in.
  if (asked)
    keys.push_back(*asked);
  Select(std::move(sql), std::move(bound),
         imbase::BindOnce(
             [](const char* name, std::vector<MessageKey> keys,
                MessageCallback callback, MessageStorage* self,
                const int& code, const std::string& message, common::RowSet&& rows) {
               if (code != 0) {
                 LogFailure(name, code, message);
                 std::move(callback).Run(code, message, nullptr);
                 return;
               }
               // At most one message is built even if the statement returned more rows, since a
               // single one is answered.
               MessageList messages = self->ParseRows(rows, &keys, 1);
               if (messages.empty()) {
                 std::move(callback).Run(common::ERR_NOT_FOUND, kNotFound,
                                         nullptr);
                 return;
               }
               ConvertMessageUserIDToTinyID(
                   std::move(messages),
                   imbase::BindOnce(
                       [](MessageCallback callback, MessageList messages,
                          bool) {
                         std::move(callback).Run(0, std::string(),
                                                 messages.front());
                       },
                       std::move(callback)));
             },
             name, std::move(keys), std::move(callback)));
}

// ---- Writers ----

void MessageStorage::InsertMessage(const Message* message,
                                   bool replace,
                                   ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The braces build a list of one even for a null pointer; the list version skips it, finds no
  // row to write and answers "invalid message".
  InsertMessage(std::vector<const Message*>{message}, replace,
                std::move(callback));
}

void MessageStorage::InsertMessage(const std::vector<const Message*>& messages,
                                   bool replace,
                                   ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Value rows(Value::Type::kList);
  size_t refused = 0;
  // Null entries are skipped without counting as refused. Of five entries with one null and one
  // too large, three rows are written and the caller gets ERR_INVALID_PARAMETERS with refused:1.
  for (const Message* message : messages) {
    if (!message)
      continue;
    Value row(Value::Type::kList);
    if (!AppendRowValues(*message, row)) {
      // Never stored without its content.
      ++refused;
      continue;
    }
    rows.Append(std::move(row));
  }

  // Wraps the caller's callback so that a successful write is still reported as an error naming
  // the refused messages, while a failed write keeps its own code. The wrapper exists even when
  // the caller gave no callback, hence the test inside it.
  if (refused > 0) {
    const std::string text = common::util::FormatString(
        "message content too large|refused:%zu", refused);
    // The others are written; the answer waits for them.
    callback = imbase::BindOnce(
        [](std::string text, ResultCallback callback, const int& code,
           const std::string& message) {
          if (!callback)
            return;
          if (code != 0)
            std::move(callback).Run(code, message);
          else
            std::move(callback).Run(common::ERR_INVALID_PARAMETERS, text);
        },
        text, std::move(callback));
  }
  // Nothing is left to write, so the answer is given at once, before this method returns. If
  // messages were refused, the callback is the wrapper from above: it is run with 0 and turns that
  // into the "too large" error. Otherwise the list was empty or held nulls, and the callback is
  // told so directly.
  if (rows.GetList().empty()) {
    if (callback) {
      std::move(callback).Run(refused ? 0 : common::ERR_INVALID_PARAMETERS,
                              refused ? std::string() : "invalid message");
    }
    return;
  }
  Execute("InsertMessage", replace ? kInsertOrReplace : kInsertOrIgnore,
          std::move(rows), std::move(callback));
}

bool MessageStorage::AppendRowValues(const Message& message, Value& row) const {
  std::vector<uint8_t> content;
  // Encoded before anything is appended, so a refused message leaves |row| as it was. With the
  // content appended later, a failure would leave a half-filled list whose values no longer fit
  // the placeholders.
  if (!codec_.Encode(&message, content)) {
    JOV_LOG(kError,
            common::util::FormatString(
                "InsertMessage refused, content too large|message_id:%s",
                message.GetMessageUniqueID().c_str()));
    return false;
  }
  const bool has_server_time = message.server_time != 0;
  row.Append(Int(static_cast<int>(message.message_type)));
  row.Append(Value(GetConversationID(&message)));
  // A message without a server time is stored under its client time, so that it takes its place in
  // time-ordered pages at once. The flag below records which of the two the column holds, and
  // ParseRows uses it to give back a server time of 0.
  row.Append(U64(has_server_time ? message.server_time : message.client_time));
  row.Append(Value(message.is_message_sender));
  row.Append(Value(message.is_self_read));
  row.Append(Status(message.message_status));
  row.Append(U64(message.sequence));
  row.Append(U64(message.random));
  // The statements test this mark as the literal (flag&1), so the constant has to stay that bit.
  row.Append(U64(has_server_time ? 0 : kFlagNoServerTime));
  row.Append(Value(message.sender_user_id));
  row.Append(Value(std::move(content)));
  row.Append(U64(message.client_time));
  row.Append(U64(ElementTypeMask(message)));
  row.Append(Value(message.GetElementDescriptions()));
  return true;
}

// static
bool MessageStorage::IsServiceCopyOfOwnMessage(const Message& message) {
  // A row still sending or failed is the send's own record and not the service's copy; taking it
  // for one would start the removal of send rows. Types other than one-to-one and group are left
  // out as well.
  return message.is_message_sender &&
         message.message_status != MessageStatus::kSending &&
         message.message_status != MessageStatus::kSendFailed &&
         (message.message_type == MessageType::kC2C ||
          message.message_type == MessageType::kGroup);
}

void MessageStorage::AppendSendRowValues(const Message& message, Value& bound) {
  // Supplies the six values that end kReplaceFailedSendSql. The constant group type makes "type=?
  // or seq=?" true for each group row, whose send may not have known its sequence, while a
  // one-to-one row has to match the sequence too. A failed group row with sequence 0 is thus found
  // by a copy with sequence 42.
  AppendSendRowPlace(message, bound);
  bound.Append(U64(message.client_time));
  bound.Append(Int(static_cast<int>(MessageType::kGroup)));
  bound.Append(U64(message.sequence));
}

void MessageStorage::InsertServiceCopy(const Message* message,
                                       ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Replaces a row that already holds the copy's key. A send row may have another time or sequence
  // and so another key, which the insert would not touch; RemoveSendRows deals with it. The null
  // test follows because InsertMessage accepts null and answers it as invalid.
  InsertMessage(message, true, std::move(callback));
  if (message && IsServiceCopyOfOwnMessage(*message))
    RemoveSendRows(*message);
}

void MessageStorage::ReplaceFailedSend(const Message& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // For any message but the service's copy of an own one, this does nothing at all, not even a
  // statement.
  if (!IsServiceCopyOfOwnMessage(message))
    return;
  Value bound(Value::Type::kList);
  if (!AppendRowValues(message, bound))
    return;
  AppendSendRowValues(message, bound);
  // Updates no row when the send left no failed one, so a copy that was not stored before is not
  // stored by this call either. The 14 column values come first and the 6 that find the row after
  // them, as in the statement.
  Execute("ReplaceFailedSend", kReplaceFailedSendSql, std::move(bound),
          ResultCallback());
  RemoveSendRows(message);
}

void MessageStorage::RemoveSendRows(const Message& message) {
  // Runs after the copy's own write: the rows go only once the copy is
  // stored, in the same transaction as a rule.
  Value bound(Value::Type::kList);
  // One place for each status's branch.
  AppendSendRowPlace(message, bound);
  // Bound a second time on purpose: the first three values belong to the branch for status 1,
  // these three to the one for status 3.
  AppendSendRowPlace(message, bound);
  bound.Append(U64(message.client_time));
  bound.Append(Int(static_cast<int>(MessageType::kGroup)));
  bound.Append(U64(message.sequence));
  // The last five values belong to the exists clause, which asks for a stored row of the same
  // message under the service's sequence. If the copy's own write failed or was refused, no such
  // row is found and the send's rows stay, so the message is not lost.
  bound.Append(Int(static_cast<int>(message.message_type)));
  bound.Append(Value(GetConversationID(&message)));
  bound.Append(U64(message.sequence));
  bound.Append(U64(message.random));
  bound.Append(U64(message.client_time));
  Execute("RemoveSendRows", kRemoveSendRowsSql, std::move(bound),
          ResultCallback());
}

void MessageStorage::UpdateMessage(const MessageKey& key,
                                   Value fields,
                                   ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Changes each row the key matches and replaces none: if the new values collide with another
  // row's unique key, the write fails and the callback gets the error.
  Update("UpdateMessage", key, false, std::move(fields), std::move(callback));
}

void MessageStorage::UpdateSendRow(const MessageKey& key,
                                   Value fields,
                                   ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Changes at most one row, and one of the user's own. Unlike UpdateMessage it lets a colliding
  // row give way, which a send needs when the answer moves its row to the service's time and
  // sequence.
  Update("UpdateSendRow", key, true, std::move(fields), std::move(callback));
}

void MessageStorage::Update(const char* name,
                            const MessageKey& key,
                            bool send_row,
                            Value fields,
                            ResultCallback callback) {
  // An update without a dictionary or with an empty one is refused, since it would give a set
  // clause without columns. Invalid calls like this one are answered before the method returns.
  if (!fields.is_dict() || fields.DictEmpty()) {
    JOV_LOG(kError, common::util::FormatString("%s failed, no fields", name));
    if (callback)
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS, "no fields");
    return;
  }
  std::vector<std::pair<std::string, Value>> columns;
  bool has_flag = false;
  bool has_types = false;
  bool has_descriptions = false;
  std::optional<uint64_t> server_time;
  std::optional<size_t> content;
  for (auto& [column, value] : Value::AsDictionaryValue(fields)) {
    // One unknown column refuses the whole update. Nothing has been executed by then, so no part
    // of the fields is written.
    if (!IsUpdatableColumn(column)) {
      JOV_LOG(kError, common::util::FormatString(
                          "%s failed, unknown column:%s", name,
                          column.c_str()));
      if (callback)
        std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                                "unknown column");
      return;
    }
    has_flag |= column == "flag";
    has_types |= column == "element_types";
    has_descriptions |= column == "element_descriptions";
    if (column == "time") {
      // A server time of 0 is no server time: the row keeps its time.
      const uint64_t time = value->is_uint64() || value->is_int64() ||
                                    value->is_uint32() || value->is_int()
                                ? value->GetUint64()
                                : 0;
      // Skipping the column leaves |server_time| unset too, so the flag is not cleared below and
      // the row still counts as having no server time. A value that is not an integer is treated
      // the same way.
      if (time == 0)
        continue;
      server_time = time;
    }
    // Remembers the position in |columns| and not the value, because the value is moved into that
    // list on the next step and the list may still grow. Content that is not a blob is written as
    // given, without the derived columns.
    if (column == "content" && value->is_blob())
      content = columns.size();
    columns.emplace_back(column, std::move(*value));
  }
  // Writing a real server time clears the mark for a missing one, otherwise ParseRows would go on
  // answering 0 for it. A caller who sets the flag itself keeps its own value, and the column is
  // not named twice.
  if (server_time && !has_flag)
    columns.emplace_back("flag", U64(0));
  if (content && (!has_types || !has_descriptions)) {
    // The searchable columns follow the content.
    Message decoded;
    // Content that cannot be decoded is still written; the searchable columns then keep their
    // former values. A derived column the caller has set itself is not overwritten.
    if (codec_.Decode(columns[*content].second.GetBlob(), decoded)) {
      if (!has_types)
        columns.emplace_back("element_types", U64(ElementTypeMask(decoded)));
      if (!has_descriptions) {
        columns.emplace_back("element_descriptions",
                             Value(decoded.GetElementDescriptions()));
      }
    }
  }
  // Reached when the sole field was a time of 0: nothing is left to set, and the update is
  // answered as done without a statement.
  if (columns.empty()) {
    if (callback)
      std::move(callback).Run(0, kOK);
    return;
  }
  std::vector<std::string> names;
  Value bound(Value::Type::kList);
  for (auto& [column, value] : columns) {
    names.push_back(column);
    bound.Append(std::move(value));
  }
  AppendKeyValues(key, bound);
  // The statement for a send row contains the key condition twice, once in each inner select, so
  // the seven values are needed twice. One column in the set list gives 8 values for a plain
  // update and 15 for a send row.
  if (send_row)
    AppendKeyValues(key, bound);
  Execute(name, UpdateSql(names, send_row), std::move(bound),
          std::move(callback));
}

// static
std::string MessageStorage::UpdateSql(const std::vector<std::string>& columns,
                                      bool send_row) {
  // A send's answer gives its row the service's time (and a group's
  // sequence): a key under which another row of the same message may be
  // stored already, the conversation list's row kept for display or the
  // service's copy. That row gives way to the send's: otherwise the write
  // fails on the unique key, and the send's row stays sending, to fail at
  // the next open beside a sent row of the same message. Only a row of the
  // user's own (`is_self` is in the key) of the same conversation, sequence,
  // random and server time can give way; never another user's.
  std::string sql =
      send_row ? "update or replace message set " : "update message set ";
  for (size_t i = 0; i < columns.size(); ++i) {
    // Columns "seq" and "time" give "seq=?, time=?". The values are bound in the same order by
    // Update, which fills names and values from one list.
    if (i > 0)
      sql += ", ";
    sql += columns[i] + "=?";
  }
  // The key condition carries its own parentheses, so more conditions can be added with "and"
  // although it contains an "or".
  if (!send_row)
    return sql + " where " + kKeyCondition + ";";
  // One row, found by its id: SQLite then writes it as it reads it. A
  // write of the key's columns (`time`, `seq`, `status`) to every row of
  // the key would make it list those rows first, in a temporary table,
  // under a statement journal: two blocks of about 85 and 64 KB, allocated
  // and freed on the database thread at every send.
  return sql + " where id=coalesce((select id from message where " +
         kKeyCondition +
         " and is_self=1 and (flag&1)!=0), (select id from message where " +
         kKeyCondition + " and is_self=1));";
}

// static
std::string MessageStorage::UpdateSendRowSqlForTesting(
    const std::vector<std::string>& columns) {
  return UpdateSql(columns, true);
}

void MessageStorage::MarkMessageAsDeleted(const MessageKey& key,
                                          ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The row stays and is hidden: history, last message, unread count and search leave this status
  // out. IsMessageExist still finds it, unlike a row removed by DeleteMessage.
  Value fields(Value::Type::kDict);
  fields.SetKey("status", Status(MessageStatus::kDeleted));
  UpdateMessage(key, std::move(fields), std::move(callback));
}

void MessageStorage::DeleteMessage(const MessageKey& key,
                                   ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Value bound(Value::Type::kList);
  AppendKeyValues(key, bound);
  // Deletes each row that matches the key, which can be two when one row of the message lacks the
  // server time. A key that matches nothing is no error of the statement.
  Execute("DeleteMessage",
          std::string("delete from message where ") + kKeyCondition + ";",
          std::move(bound), std::move(callback));
}

void MessageStorage::ClearC2CMessage(const std::string& user_id,
                                     ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Clear(false, user_id, std::move(callback));
}

void MessageStorage::ClearGroupMessage(const std::string& group_id,
                                       ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Clear(true, group_id, std::move(callback));
}

void MessageStorage::Clear(bool group,
                           const std::string& id,
                           ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Value bound(Value::Type::kList);
  // The type goes with the id because a group and a user may have the same id text; without it,
  // clearing one would empty the other conversation too.
  bound.Append(Int(static_cast<int>(group ? MessageType::kGroup
                                          : MessageType::kC2C)));
  bound.Append(Value(id));
  Execute(group ? "ClearGroupMessage" : "ClearC2CMessage", kClearSql,
          std::move(bound), std::move(callback));
}

// ---- Readers ----

void MessageStorage::IsMessageExist(const MessageKey& key,
                                    ExistCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A reader without a callback has nobody to answer, so no query is made. Writers do run without
  // one.
  if (!callback)
    return;
  Value bound(Value::Type::kList);
  bound.Append(Int(static_cast<int>(key.message_type)));
  bound.Append(Value(GetConversationID(key)));
  bound.Append(U64(key.sequence));
  bound.Append(U64(key.random));
  bound.Append(U64(key.client_time));
  bound.Append(Status(MessageStatus::kNeedNotified));
  Select(kExistSql, std::move(bound),
         imbase::BindOnce(
             [](ExistCallback callback, MessageStorage*, const int& code,
                const std::string& message, common::RowSet&& rows) {
               if (code != 0) {
                 LogFailure("IsMessageExist", code, message);
                 std::move(callback).Run(code, message, false);
                 return;
               }
               // A count query returns a row even when nothing matches, with 0 in it, so the
               // number decides and not the presence of a row.
               const bool exists =
                   !rows.empty() && RowNumber(rows.front(), "count") != 0;
               std::move(callback).Run(0, kOK, exists);
             },
             std::move(callback)));
}

void MessageStorage::GetNewestMessageTime(NewestTimeCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  Value bound(Value::Type::kList);
  bound.Append(Status(MessageStatus::kNeedNotified));
  Select(kNewestTimeSql, std::move(bound),
         imbase::BindOnce(
             [](NewestTimeCallback callback, MessageStorage*, const int& code,
                const std::string& message, common::RowSet&& rows) {
               if (code != 0) {
                 LogFailure("GetNewestMessageTime", code, message);
                 std::move(callback).Run(code, message, 0, 0);
                 return;
               }
               uint64_t client_time = 0;
               uint64_t server_time = 0;
               // On an empty table SQL returns one row with null maxima, which RowNumber turns
               // into 0. A caller therefore reads 0 with code 0 as no messages yet, not as a
               // failure.
               if (!rows.empty()) {
                 const common::RowSet::Row row = rows.front();
                 client_time = RowNumber(row, "newest_client_time");
                 server_time = RowNumber(row, "newest_server_time");
               }
               std::move(callback).Run(0, kOK, client_time, server_time);
             },
             std::move(callback)));
}

void MessageStorage::GetMessage(const MessageKey& key,
                                MessageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  Value bound(Value::Type::kList);
  AppendKeyValues(key, bound);
  // A row that knows its server time before one that does not.
  SelectMessage("GetMessage",
                std::string(JOV_SELECT_MESSAGE "where ") + kKeyCondition +
                    " order by (flag&1) asc limit 1;",
                std::move(bound), &key, std::move(callback));
}

void MessageStorage::GetMessageListByMessageKey(
    const std::vector<MessageKey>& keys,
    MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Looks the keys up by conversation, sequence, random, client time and, when given, server time.
  // The other lookup goes by sender, random and client time, and can find a message without
  // knowing its conversation.
  StartLookup(false, keys, std::move(callback));
}

void MessageStorage::GetMessageListByMessageID(
    const std::vector<MessageKey>& keys,
    MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StartLookup(true, keys, std::move(callback));
}

void MessageStorage::StartLookup(bool by_message_id,
                                 const std::vector<MessageKey>& keys,
                                 MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  // An empty list would make a statement ending in "where ;", which is not valid SQL, so it is
  // refused before a lookup is set up.
  if (keys.empty()) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "empty message_key_list", MessageList());
    return;
  }
  auto lookup = std::make_unique<Lookup>();
  lookup->by_message_id = by_message_id;
  lookup->keys = keys;
  lookup->callback = std::move(callback);
  RunLookupBatch(std::move(lookup));
}

void MessageStorage::RunLookupBatch(std::unique_ptr<Lookup> lookup) {
  // Bounds the number of keys, and with it the values in one statement, which SQLite limits. If
  // the limit were 100, a list of 250 keys would be read as 100, 100 and 50. The batches run one
  // after another, each started from the answer of the one before.
  const size_t end =
      std::min(lookup->keys.size(), lookup->next + kMaxKeysPerQuery);
  std::vector<MessageKey> batch(lookup->keys.begin() + lookup->next,
                                lookup->keys.begin() + end);
  // Advanced before the query is sent, since the lookup is moved into its callback at the end and
  // can no longer be touched here.
  lookup->next = end;
  std::string sql = JOV_SELECT_MESSAGE "where ";
  Value bound(Value::Type::kList);
  for (size_t i = 0; i < batch.size(); ++i) {
    const MessageKey& key = batch[i];
    if (i > 0)
      sql += " or ";
    if (lookup->by_message_id) {
      sql += kMessageIDCondition;
      bound.Append(Value(key.sender_user_id));
      bound.Append(U64(key.random));
      bound.Append(U64(key.client_time));
    } else {
      sql += kKeyCondition;
      AppendKeyValues(key, bound);
    }
  }
  sql += ";";
  // The lookup is owned by the callback while the query runs, so it is freed with it. The batch's
  // keys go along because ParseRows needs them to put the asked server times on rows without one.
  Select(std::move(sql), std::move(bound),
         imbase::BindOnce(&MessageStorage::OnLookupBatch, std::move(lookup),
                          std::move(batch)));
}

// static
void MessageStorage::OnLookupBatch(std::unique_ptr<Lookup> lookup,
                                   std::vector<MessageKey> batch,
                                   MessageStorage* self,
                                   const int& code,
                                   const std::string& message,
                                   common::RowSet&& rows) {
  if (code != 0) {
    // Part of the answer is missing: the lookup fails.
    LogFailure(lookup->by_message_id ? "GetMessageListByMessageID"
                                     : "GetMessageListByMessageKey",
               code, message);
    std::move(lookup->callback).Run(code, message, MessageList());
    return;
  }
  MessageList found =
      self->ParseRows(rows, lookup->by_message_id ? nullptr : &batch);
  // Messages are added as the database returns them: the statement has no order clause, so the
  // answer does not follow the order of the keys. Keys that match nothing leave no gap or null
  // behind, and the list can be shorter than the keys.
  for (std::shared_ptr<Message>& item : found)
    lookup->found.push_back(std::move(item));
  if (lookup->next < lookup->keys.size()) {
    self->RunLookupBatch(std::move(lookup));
    return;
  }
  // The last batch answers for all of them. The tiny ids are filled in once here and not after
  // each batch, and an empty result is answered with 0.
  ConvertAndAnswer(std::move(lookup->found), kOK,
                   std::move(lookup->callback));
}

void MessageStorage::GetMessageListBySearchKey(const MessageSearchParam& param,
                                               MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GetMessageListBySearchKey(param, kDefaultSearchLimit, std::move(callback));
}

void MessageStorage::GetMessageListBySearchKey(const MessageSearchParam& param,
                                               uint32_t limit,
                                               MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  // Builds the statement piece by piece: each filter appends its text and its values together, so
  // their orders stay equal. The filters are joined with "and", and one that is not set adds
  // nothing.
  std::string sql = JOV_SELECT_MESSAGE "where status!=? and status!=?";
  Value bound(Value::Type::kList);
  bound.Append(Status(MessageStatus::kDeleted));
  bound.Append(Status(MessageStatus::kRevoked));

  const ConversationKey* conversation = param.conversation_key.get();
  // Any other conversation type leaves the search open to all conversations. The conversation type
  // is compared with the message type stored in the row, so the two enums have to use the same
  // numbers for one-to-one and group.
  if (conversation &&
      (conversation->conversation_type == ConversationType::kC2C ||
       conversation->conversation_type == ConversationType::kGroup)) {
    sql += " and type=? and sid=?";
    bound.Append(Int(static_cast<int>(conversation->conversation_type)));
    bound.Append(Value(conversation->conversation_id));
  }

  // Must map types to bits as ElementTypeMask does: types 1 and 3 give 5, and a row is taken when
  // it shares at least one bit. With an empty list the mask is 0 and the filter is left out, as a
  // test against 0 would match no row.
  uint64_t mask = 0;
  for (uint32_t type : param.message_type_list)
    mask |= uint64_t{1} << ((type - 1u) % 32u);
  if (mask != 0) {
    sql += " and (element_types&?)!=0";
    bound.Append(U64(mask));
  }

  const uint32_t position = param.search_time_position;
  if (position != 0) {
    sql += " and time<=?";
    bound.Append(U64(position));
  }
  // The period reaches back from the position, or from now when there is none. Position 1000 and
  // period 600 take times from 400 to 1000, both included. Position 100 with the same period would
  // start at -500; signed arithmetic and the lower bound of 0 keep that from wrapping to a huge
  // number.
  if (param.search_time_period != 0) {
    const int64_t end = position != 0
                            ? static_cast<int64_t>(position)
                            : static_cast<int64_t>(basic::time::GetSyncTime());
    sql += " and time>=?";
    bound.Append(Value(static_cast<uint64_t>(
        std::max<int64_t>(0, end - param.search_time_period))));
  }

  // One matching sender is enough, and a sender matches when it contains the given text. The
  // parentheses keep the "or" from undoing the filters before it. The escape clause belongs to the
  // pattern helper, so that wildcards in the text are taken literally.
  if (!param.sender_list.empty()) {
    sql += " and (";
    for (size_t i = 0; i < param.sender_list.size(); ++i) {
      sql += i > 0 ? " or " : "";
      sql += std::string("sender like ?") + common::kLikeEscapeClause;
      bound.Append(Value(common::MakeLikeContainsPattern(param.sender_list[i])));
    }
    sql += ")";
  }

  if (!param.keyword_list.empty()) {
    // The list is folded into bits: 1 looks in the element descriptions, 2 in the sender. Two
    // keywords with both bits set give four alternatives and four bound values, and a single match
    // among them is enough.
    uint32_t fields = 0;
    for (uint32_t field : param.search_field_list)
      fields |= field;
    std::string alternatives;
    for (const std::string& keyword : param.keyword_list) {
      const std::string pattern = common::MakeLikeContainsPattern(keyword);
      if (fields & 1) {
        alternatives += alternatives.empty() ? "" : " or ";
        alternatives += "element_descriptions like ?";
        alternatives += common::kLikeEscapeClause;
        bound.Append(Value(pattern));
      }
      if (fields & 2) {
        alternatives += alternatives.empty() ? "" : " or ";
        alternatives += "sender like ?";
        alternatives += common::kLikeEscapeClause;
        bound.Append(Value(pattern));
      }
    }
    // Keywords with no field to look in match nothing.
    sql += " and (" + (alternatives.empty() ? std::string("0") : alternatives) +
           ")";
  }

  // The grouping folds rows of one message that differ in their time, such as one with and one
  // without a server time, into one result. It comes before the limit, so such pairs do not use up
  // places.
  sql +=
      " group by type, sid, client_time, seq, rand order by time desc, seq "
      "desc, rand desc limit ?;";
  bound.Append(U64(limit));
  SelectMessages("GetMessageListBySearchKey", std::move(sql), std::move(bound),
                 std::move(callback));
}

void MessageStorage::GetC2CHistoryMessageList(
    const std::string& user_id,
    const MessageListGetOption& option,
    MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GetHistory(false, user_id, option, std::move(callback));
}

void MessageStorage::GetGroupHistoryMessageList(
    const std::string& group_id,
    const MessageListGetOption& option,
    MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GetHistory(true, group_id, option, std::move(callback));
}

void MessageStorage::GetHistory(bool group,
                                const std::string& id,
                                const MessageListGetOption& option,
                                MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  // A count of 0 is refused here, as it could not give a page; the answer is then
  // ERR_INVALID_PARAMETERS and not ERR_NOT_FOUND.
  if (id.empty() || option.count == 0) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, "invalid params",
                            MessageList());
    return;
  }
  // Without a position all three parts stay at the highest value, so a page of older messages
  // begins with the newest row. With one, all three are taken from it: rows can share a time, and
  // the remaining parts keep the page from skipping or repeating any of them.
  uint64_t time = kNoPosition;
  uint64_t seq = kNoPosition;
  uint64_t rand = kNoPosition;
  if (const MessageKey* position = option.from_position.get()) {
    time = GetMessageTime(*position);
    seq = position->sequence;
    rand = position->random;
  }
  // (first, second, random): time and sequence one-to-one, sequence and
  // time in a group.
  const uint64_t first = group ? seq : time;
  const uint64_t second = group ? time : seq;
  Value bound(Value::Type::kList);
  bound.Append(Int(static_cast<int>(group ? MessageType::kGroup
                                          : MessageType::kC2C)));
  bound.Append(Value(id));
  // Rows marked deleted are left out by the statement and not after reading, so they take no place
  // in the page's count. Revoked messages stay in the history.
  bound.Append(Status(MessageStatus::kDeleted));
  bound.Append(U64(first));
  bound.Append(U64(second));
  bound.Append(U64(rand));
  bound.Append(U64(option.count));
  const char* sql = group ? (option.to_older_message ? kGroupOlderSql
                                                     : kGroupNewerSql)
                          : (option.to_older_message ? kC2COlderSql
                                                     : kC2CNewerSql);
  SelectMessages(group ? "GetGroupHistoryMessageList"
                       : "GetC2CHistoryMessageList",
                 sql, std::move(bound), std::move(callback));
}

void MessageStorage::GetC2CLastMessage(const std::string& user_id,
                                       MessageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GetLastMessage(false, user_id, std::move(callback));
}

void MessageStorage::GetGroupLastMessage(const std::string& group_id,
                                         MessageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GetLastMessage(true, group_id, std::move(callback));
}

void MessageStorage::GetLastMessage(bool group,
                                    const std::string& id,
                                    MessageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  Value bound(Value::Type::kList);
  bound.Append(Int(static_cast<int>(group ? MessageType::kGroup
                                          : MessageType::kC2C)));
  bound.Append(Value(id));
  bound.Append(Status(MessageStatus::kDeleted));
  // No key is passed, so a row without a server time is answered with 0 for it. A conversation
  // without visible rows gives ERR_NOT_FOUND and a null message.
  SelectMessage(group ? "GetGroupLastMessage" : "GetC2CLastMessage",
                group ? kGroupLastSql : kC2CLastSql, std::move(bound), nullptr,
                std::move(callback));
}

void MessageStorage::GetC2CUnreadNumber(const std::string& user_id,
                                        uint64_t read_timestamp,
                                        CountCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callback)
    return;
  Value bound(Value::Type::kList);
  bound.Append(Int(static_cast<int>(MessageType::kC2C)));
  bound.Append(Value(user_id));
  // Binds is_self as false: the user's own messages are never unread to them.
  bound.Append(Value(false));
  bound.Append(U64(read_timestamp));
  bound.Append(Status(MessageStatus::kDeleted));
  bound.Append(Status(MessageStatus::kRevoked));
  Select(kUnreadSql, std::move(bound),
         imbase::BindOnce(
             [](CountCallback callback, MessageStorage*, const int& code,
                const std::string& message, common::RowSet&& rows) {
               if (code != 0) {
                 LogFailure("GetC2CUnreadNumber", code, message);
                 std::move(callback).Run(code, message, 0);
                 return;
               }
               const uint64_t count =
                   rows.empty() ? 0 : RowNumber(rows.front(), "count");
               std::move(callback).Run(0, kOK, count);
             },
             std::move(callback)));
}

// ---- Rows ----

MessageList MessageStorage::ParseRows(const common::RowSet& rows,
                                      const std::vector<MessageKey>* keys,
                                      size_t limit) const {
  MessageList messages;
  // The limit caps what is built, not what was read. The statement still has to put the wanted row
  // first.
  const size_t count = std::min(rows.size(), limit);
  messages.reserve(count);
  const uint64_t login_time =
      common::SystemConfig::GetInstance()->GetLoginTimestamp();
  // Fetched at the first received one-to-one message and then reused for the rest of the rows; a
  // result without such messages does not ask for it.
  std::optional<std::string> self_user_id;
  for (size_t i = 0; i < count; ++i) {
    const common::RowSet::Row row = rows[i];
    auto message = std::make_shared<Message>();
    const std::string& sid = RowText(row, "sid");
    message->is_message_sender = RowNumber(row, "is_self") != 0;
    message->is_self_read = RowNumber(row, "is_read") != 0;
    message->message_type =
        static_cast<MessageType>(static_cast<int32_t>(RowNumber(row, "type")));
    // The conversation id names the other side. For an own message it is the receiver, and the
    // sender comes from its column; for a received one it is the sender, and the receiver is the
    // logged-in user, who is not stored in the row.
    if (message->message_type == MessageType::kC2C) {
      if (message->is_message_sender) {
        message->receiver_user_id = sid;
        message->sender_user_id = RowText(row, "sender");
      } else {
        if (!self_user_id)
          self_user_id = GetSelfUserID();
        message->sender_user_id = sid;
        message->receiver_user_id = *self_user_id;
      }
    } else if (message->message_type == MessageType::kGroup) {
      message->group_id = sid;
      message->sender_user_id = RowText(row, "sender");
    }
    const uint64_t time = RowNumber(row, "time");
    // The flag decides whether the time is the service's. A row with time 100 and the flag set
    // gives a server time of 0, even though the column holds a number.
    const bool has_server_time =
        (RowNumber(row, "flag") & kFlagNoServerTime) == 0;
    message->server_time = has_server_time ? time : 0;
    // Rows of older versions may lack the client time: it was the time.
    const std::optional<uint64_t> client_time = row.FindUint64("client_time");
    message->client_time = client_time ? *client_time : time;
    message->sequence = RowNumber(row, "seq");
    message->random = RowNumber(row, "rand");
    message->message_status = static_cast<MessageStatus>(
        static_cast<int32_t>(RowNumber(row, "status")));
    // Corrects the status in the answer and leaves the row as it is. A row sent before this login
    // shows as failed, one from this login as still sending. The status kNeedNotified stays inside
    // the storage: callers see success.
    if (message->message_status == MessageStatus::kSending &&
        message->client_time < login_time) {
      // Its sending ended with an earlier login.
      message->message_status = MessageStatus::kSendFailed;
    } else if (message->message_status == MessageStatus::kNeedNotified) {
      message->message_status = MessageStatus::kSuccess;
    }
    // A key with server time 103 can match a row stored with client time 100 and the flag set. The
    // message is then answered with 103, so that the caller can match it to the key it asked with;
    // the row is not changed. The first fitting key wins.
    if (keys && !has_server_time) {
      // Looked up by the service's key: answered under it.
      for (const MessageKey& key : *keys) {
        if (key.server_time != 0 &&
            key.message_type == message->message_type &&
            key.sequence == message->sequence &&
            key.random == message->random &&
            key.client_time == message->client_time &&
            GetConversationID(key) == sid) {
          message->server_time = key.server_time;
          break;
        }
      }
    }
    const std::vector<uint8_t>* content = row.FindBlob("content");
    // Content that is missing or cannot be read is logged and does not drop the message: it is
    // answered with the fields taken from the columns. The number of messages thus equals the
    // number of rows, up to the limit.
    if (!content || content->empty()) {
      JOV_LOG(kError, common::util::FormatString(
                          "stored message has no content|message_id:%s",
                          message->GetMessageUniqueID().c_str()));
    } else if (!codec_.Decode(*content, *message)) {
      JOV_LOG(kError, common::util::FormatString(
                          "stored message content unreadable|message_id:%s",
                          message->GetMessageUniqueID().c_str()));
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace message
}  // namespace im
