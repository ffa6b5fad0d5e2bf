#ifndef CORE_MODULE_MESSAGE_MESSAGE_STORAGE_H_
#define CORE_MODULE_MESSAGE_MESSAGE_STORAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/values.h"
#include "core/common/database/row_set.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/module/utility/message_storage_codec.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// The only reader and writer of table `message` in the user's message
// database: it turns messages into rows and rows back into messages, and
// runs the queries of the message components. One exists per message
// center, which shares it with its components by weak reference.
//
// A row holds the message's identity and status in columns: `type`, `sid`
// (the conversation: the peer of a one-to-one message, the group id of a
// group message), `time` (the server time, or the client time while the
// server time is unknown), `is_self`, `is_read`, `status`, `seq`, `rand`,
// `sender`, `client_time`; everything else is the stored record in
// `content` (MessageStorageCodec), written whole. `element_types` (bit
// t - 1 for each element of type t) and `element_descriptions` (the
// elements' searchable texts) serve the search, which never decodes blobs.
// Bit 0 of `flag` marks a row stored while its server time was unknown:
// such a row reads back with server time 0, the key it was stored with.
//
// A message is found by its key: type, conversation, sequence, random and
// client time, and the server time when the key has one (a row stored
// without one matches any). So the key a message was sent under, and the
// key of the service's copy of it, both find the stored copy, and a lookup
// by the service's key answers it under that key.
//
// Every operation runs on the logic thread; statements run on "db_thread"
// in call order, so a write is visible to every later read. Every
// operation with a completion answers it exactly once, on the logic thread:
// a failed statement with the database layer's code and text, never as an
// empty result. Answers to requests made before Uninit (or the storage's
// destruction) are 6222 "message storage uninitialized". The writers'
// completions are optional.
//
// Reading back: a row of status 1 (sending) whose client time is before
// the current login reads as 3 (send failed); status 7 (kept only to show
// a conversation's last message) reads as 2, with the sender it was kept
// with: none when the service itself sent the message. (The rows of that
// kind that earlier builds kept without the sender of a user's message are
// removed once, when the database layer opens such a store.) The sender
// and receiver tiny ids are filled from the user ids before any answer. A
// row whose record cannot be read answers with its column fields and is
// logged.
class MessageStorage {
 public:
  using ResultCallback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;
  using ExistCallback = imbase::OnceCallback<
      void(const int& code, const std::string& message, bool exists)>;
  using NewestTimeCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                uint64_t newest_client_time,
                                uint64_t newest_server_time)>;
  using MessageCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                std::shared_ptr<Message> result)>;
  using MessageListCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const MessageList& messages)>;
  using CountCallback = imbase::OnceCallback<
      void(const int& code, const std::string& message, uint64_t count)>;

  // Keys named by one lookup statement.
  static constexpr size_t kMaxKeysPerQuery = 50;
  // The most messages a search answers, newest first.
  static constexpr uint32_t kDefaultSearchLimit = 1000;
  // Bit of column `flag`: stored while the server time was unknown.
  static constexpr uint64_t kFlagNoServerTime = 1;

  MessageStorage();
  MessageStorage(const MessageStorage&) = delete;
  MessageStorage& operator=(const MessageStorage&) = delete;
  virtual ~MessageStorage();

  // The user's store has opened: rows a send left sending, with an earlier
  // login or before a crash, become send failed.
  void Init();
  // Requests made before it answer 6222 when their statement answers.
  void Uninit();

  // ---- Writers ----

  // Inserts the rows of the messages in one transaction; on an existing
  // row of the same (type, sid, seq, rand, time, is_self), |replace| true
  // replaces it, false keeps it. Null messages are skipped. A message whose
  // record is over MessageStorageCodec::kMaxRecordSize is not stored: the
  // completion then gets 6017 after the others were written.
  void InsertMessage(const Message* message,
                     bool replace,
                     ResultCallback callback = ResultCallback());
  void InsertMessage(const std::vector<const Message*>& messages,
                     bool replace,
                     ResultCallback callback = ResultCallback());
  // Stores a message that came from the service as InsertMessage with
  // |replace| does. The service's copy of the user's own message takes the
  // place of the rows its send left, sending or failed, whatever sequence
  // and time they were stored under (the service gives a group message its
  // sequence): once the copy's row is written they are removed
  // (RemoveSendRows), so that one message is one row.
  void InsertServiceCopy(const Message* message,
                         ResultCallback callback = ResultCallback());
  // The service's copy of the user's own message, of which a row is known.
  // When its send left a failed row, the copy is written in its place;
  // otherwise nothing is written (a send still under way writes its own
  // row). Then, as after InsertServiceCopy, the rows its send left, sending
  // or failed, are removed when a row of the user's holds the message under
  // the copy's sequence (RemoveSendRows): a sending row gives way to the
  // row of a send that finished, or of an earlier copy, and stays while no
  // such row exists.
  void ReplaceFailedSend(const Message& message);
  // Sets the columns of |fields| (a dictionary, column name to value) on
  // the row of |key|. Writing "time" records the server time (a "time" of 0
  // is left out); writing "content" also refreshes the searchable columns.
  // Only the message columns are accepted (else 6017).
  void UpdateMessage(const MessageKey& key,
                     imbase::Value fields,
                     ResultCallback callback = ResultCallback());
  // UpdateMessage on one row: the row a send of the user's own wrote under
  // |key| (the key it was sent under) while it has no server time, else
  // the user's row of the key, the service's copy that took its place;
  // never another user's message of the same key. A row of the user's
  // that holds the key the write gives it (the same message, kept for the
  // conversation list or stored as the service's copy) is replaced by it,
  // in the same statement.
  void UpdateSendRow(const MessageKey& key,
                     imbase::Value fields,
                     ResultCallback callback = ResultCallback());
  // Status 4: the row stays, hidden from history, last message and search.
  void MarkMessageAsDeleted(const MessageKey& key,
                            ResultCallback callback = ResultCallback());
  // Removes the row.
  void DeleteMessage(const MessageKey& key,
                     ResultCallback callback = ResultCallback());
  void ClearC2CMessage(const std::string& user_id,
                       ResultCallback callback = ResultCallback());
  void ClearGroupMessage(const std::string& group_id,
                         ResultCallback callback = ResultCallback());

  // ---- Readers; a null completion makes the call do nothing ----

  // Whether a row of the key's type, conversation, sequence, random and
  // client time exists, other than one of status 7.
  void IsMessageExist(const MessageKey& key, ExistCallback callback);
  // The newest client time and `time` over the rows not of status 7; 0
  // when there are none.
  void GetNewestMessageTime(NewestTimeCallback callback);
  // 7011 "not found" without a row.
  void GetMessage(const MessageKey& key, MessageCallback callback);
  // The stored messages of the keys, kMaxKeysPerQuery keys per statement,
  // one statement after another; 0 "OK" with those found (possibly none).
  // No key: 6017 "empty message_key_list".
  void GetMessageListByMessageKey(const std::vector<MessageKey>& keys,
                                  MessageListCallback callback);
  // As above, matching only sender user id, client time and random.
  void GetMessageListByMessageID(const std::vector<MessageKey>& keys,
                                 MessageListCallback callback);
  // The messages that match, newest first (time, sequence, random), at
  // most |limit|; deleted and revoked ones never. Keywords and senders are
  // matched literally as contained texts (ASCII letters in any case).
  // 7011 "not found" when nothing matches.
  void GetMessageListBySearchKey(const MessageSearchParam& param,
                                 MessageListCallback callback);
  void GetMessageListBySearchKey(const MessageSearchParam& param,
                                 uint32_t limit,
                                 MessageListCallback callback);
  // A page of one conversation, strictly beyond the option's position in
  // its direction (one-to-one: by time, sequence, random; group: by
  // sequence, time, random), newest first toward older messages and oldest
  // first toward newer ones; never a deleted row. Without a position, older
  // pages start at the newest message and newer pages are empty. An empty
  // id or a count of 0: 6017 "invalid params"; no row: 7011 "not found".
  void GetC2CHistoryMessageList(const std::string& user_id,
                                const MessageListGetOption& option,
                                MessageListCallback callback);
  void GetGroupHistoryMessageList(const std::string& group_id,
                                  const MessageListGetOption& option,
                                  MessageListCallback callback);
  // The newest message that is not deleted; 7011 "not found" without one.
  void GetC2CLastMessage(const std::string& user_id, MessageCallback callback);
  void GetGroupLastMessage(const std::string& group_id,
                           MessageCallback callback);
  // The messages received from the peer after |read_timestamp|, other than
  // deleted and revoked ones.
  void GetC2CUnreadNumber(const std::string& user_id,
                          uint64_t read_timestamp,
                          CountCallback callback);

  // Statements handed to the database so far.
  size_t GetStatementCountForTesting() const { return statement_count_; }
  // The statements that look for the rows a send left (Init's first, then
  // those of the service's copies of the user's own messages), for checks
  // of how SQLite runs them.
  static std::vector<std::string> SendRowStatementsForTesting();
  // The statement of UpdateSendRow that writes |columns|.
  static std::string UpdateSendRowSqlForTesting(
      const std::vector<std::string>& columns);

 private:
  class Lookup;
  // A query's answer. |self| is null, with 6222, when the storage was
  // uninitialized or destroyed since the query was made.
  using RowsCallback = imbase::OnceCallback<void(MessageStorage* self,
                                                 const int& code,
                                                 const std::string& message,
                                                 common::RowSet&& rows)>;

  // The row values of |message| in the order of the insert's columns;
  // false, logged, when its record is too large to be stored.
  bool AppendRowValues(const Message& message, imbase::Value& row) const;
  // Whether |message| is the service's copy of the user's own message (not
  // a row a send writes).
  static bool IsServiceCopyOfOwnMessage(const Message& message);
  // Values of the condition that finds the rows a send left of |message|.
  static void AppendSendRowValues(const Message& message, imbase::Value& bound);
  // Removes the rows a send left of |message|, sending or failed, once a row
  // of the user's other than those holds it under |message|'s sequence (the
  // service's). The rows a send left are found through their partial index,
  // the row that holds it through the unique one: no conversation is read
  // whole.
  void RemoveSendRows(const Message& message);
  // UpdateMessage and UpdateSendRow (|send_row|); |name| names the caller
  // in the log.
  void Update(const char* name,
              const MessageKey& key,
              bool send_row,
              imbase::Value fields,
              ResultCallback callback);
  // The statement of Update that writes |columns| (values bound in their
  // order, then the key's: once, or twice for |send_row|).
  static std::string UpdateSql(const std::vector<std::string>& columns,
                               bool send_row);
  // Runs a statement for its effect; |name| names it in the failure log.
  void Execute(const char* name,
               std::string sql,
               imbase::Value bound,
               ResultCallback callback);
  void Select(std::string sql, imbase::Value bound, RowsCallback on_rows);
  // Selects messages and answers them; 7011 "not found" without a row.
  void SelectMessages(const char* name,
                      std::string sql,
                      imbase::Value bound,
                      MessageListCallback callback);
  // Selects messages and answers the first; a message stored without a
  // server time takes that of |asked| when it has one.
  void SelectMessage(const char* name,
                     std::string sql,
                     imbase::Value bound,
                     const MessageKey* asked,
                     MessageCallback callback);
  void GetHistory(bool group,
                  const std::string& id,
                  const MessageListGetOption& option,
                  MessageListCallback callback);
  void GetLastMessage(bool group,
                      const std::string& id,
                      MessageCallback callback);
  void Clear(bool group, const std::string& id, ResultCallback callback);
  void StartLookup(bool by_message_id,
                   const std::vector<MessageKey>& keys,
                   MessageListCallback callback);
  void RunLookupBatch(std::unique_ptr<Lookup> lookup);
  static void OnLookupBatch(std::unique_ptr<Lookup> lookup,
                            std::vector<MessageKey> batch,
                            MessageStorage* self,
                            const int& code,
                            const std::string& message,
                            common::RowSet&& rows);
  // The messages of |rows|, of the first |limit| of them. With |keys|, a
  // message stored without a server time takes the server time of the key
  // that found it.
  MessageList ParseRows(const common::RowSet& rows,
                        const std::vector<MessageKey>* keys,
                        size_t limit = SIZE_MAX) const;

  MessageStorageCodec codec_;
  // Counts Uninit calls: answers of an earlier one are not delivered.
  uint32_t generation_ = 0;
  size_t statement_count_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<MessageStorage> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_STORAGE_H_
