#ifndef CORE_MODULE_UTILITY_MODULE_UTIL_H_
#define CORE_MODULE_UTILITY_MODULE_UTIL_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "core/include/im_conversation.h"
#include "core/include/im_def.h"
#include "core/include/im_message.h"
#include "core/include/im_relationship.h"

// The small decisions every module makes the same way: who the logged-in
// user is, whether ids are valid, which conversation a message belongs to,
// and how two messages compare. No state; every answer is immediate. The
// functions that read the login ticket or the status slots run on the logic
// thread only, like their callers.

namespace im {

// ---- Login identity ----

// The login module's status as mirrored in status slot 2003; 0 before the
// module first writes it.
LoginStatus GetLoginStatus();
// The ids of the stored login ticket; without one, "get login ticket
// failed" is logged and 0 or an empty text answered.
uint64_t GetSelfTinyID();
std::string GetSelfUserID();
// A copy of the logged-in user's profile.
UserInfo GetSelfUserInfo();
// Whether requests can go out on the long connection: false only while the
// connection knows the network to be down.
bool IsLongConnectionAvailable();

// ---- Work cut short ----
//
// A logout, a kick-out, a switch of user or Uninit stops the work still
// under way, and each piece of it ends with a failure: that is no fault.
// The failures such a stop answers are 6014 "not login" (the user is gone)
// and 7010 "database is not inited" (the user's database is closed); and,
// once the login they belonged to is over (IsLoginOver), 6222 (a completion
// answered by the stop), 7009 (a request interrupted when the ticket was
// dropped or the connection cleared) and an id conversion that found
// nothing (7003, 6011, 70107), as the stop interrupted its request. While
// the user's work goes on, 6222 and 7009 mark a completion dropped without
// an answer, which is a fault. Only codes of the library itself are judged
// so: a code the service answered is a failure at its own level.

// Whether the login that work under way belonged to is over: nobody is
// logged in, or the engine has stopped the logged-in user's work
// (kStatusUserWorkStopped) for a logout, kick-out, switch or Uninit.
bool IsLoginOver();
bool IsCutShort(int code, const std::string& message);
// Logs |text| about a failure (|code|, |message|) at |level| under the
// caller, or at info level when the failure is work cut short.
void LogFailureLine(int code,
                    const std::string& message,
                    const std::string& text,
                    LogLevel level = LogLevel::kError,
                    const char* file = __builtin_FILE(),
                    const char* function = __builtin_FUNCTION(),
                    int line = __builtin_LINE());
// The same for a failure without a code of its own (an id that could not be
// converted, say): at info level once the login is over.
void LogFailureLine(const std::string& text,
                    LogLevel level = LogLevel::kError,
                    const char* file = __builtin_FILE(),
                    const char* function = __builtin_FUNCTION(),
                    int line = __builtin_LINE());

// ---- Validity ----

bool IsValidUserID(const std::string& user_id);
// Tiny ids of real users are above 9999.
bool IsValidTinyID(uint64_t tiny_id);

// Whether a message comes from the service itself: the service names no
// user, its sender is outside the users' tiny ids (not above 9999) and it
// carries no sender user id. A record that names a user is that user's.
bool IsFromService(const Message* message);
// Whether a notice about the user's own state (read positions, conversations
// pinned or deleted on another device) may be obeyed: it comes from the
// user's own account (|self_tiny_id|, not 0) or from the service. Null is
// neither.
bool IsFromSelfOrService(const Message* message, uint64_t self_tiny_id);
// Whether a message comes from one of the application's administrator
// accounts, the user ids the host named (SystemConfig's administrator user
// ids; none by default). The service is never one. Null is neither.
bool IsFromAdministrator(const Message* message);

// ---- Conversation of a message ----

// One-to-one: the peer (the receiver when the local user sent it, else the
// sender); group: the group id; any other type or null: empty.
std::string GetConversationID(const Message* message);
std::string GetConversationID(const MessageKey& key);
// Type 1 for a one-to-one message, 2 for any other type, with the id
// above; null gives an empty key.
ConversationKey GetConversationKey(const Message* message);
ConversationKey GetConversationKey(const MessageKey& key);
// The conversation's own type, with the peer for type 1 and the group id
// otherwise; null gives an empty key.
ConversationKey GetConversationKey(const Conversation* conversation);
// kGroup for group messages, kC2C for every other type.
BusinessID GetBusinessID(MessageType type);

// ---- Time and comparison ----

// The server time when set, else the client time; 0 for null.
uint64_t GetMessageTime(const Message* message);
uint64_t GetMessageTime(const MessageKey* key);
uint64_t GetMessageTime(const MessageKey& key);
// Same sender, receiver, group, sequence and random; two nulls are the
// same, one null is not.
bool IsSameMessage(const Message* a, const Message* b);
// Whether |a| orders after |b|: group messages by sequence, then time;
// others by time, then, from the same sender, by sequence. A null |a| is
// never greater; any |a| is greater than a null |b|.
bool IsMessageGreater(const Message* a, const Message* b);
// The same draft message, custom text and edit time.
bool IsSameDraftMessage(const DraftMessage* a, const DraftMessage* b);

// ---- Map look-ups ----

// The mapped id, or an empty text or 0.
std::string GetUserIDByTinyID(const std::map<uint64_t, std::string>& ids,
                              uint64_t tiny_id);
uint64_t GetTinyIDByUserID(const std::map<std::string, uint64_t>& ids,
                           const std::string& user_id);

// ---- Bulk id conversion ----
//
// The service names users by tiny ids, every interface by user ids. These
// convert, in place, every id a message carries (sender, receiver, the
// sender's profile and member record, at-mentions, and the ids of every
// notice element: group tips, group system notices, friendship and friend
// profile changes, conversation notices and receive options) or the peer
// of one-to-one conversations, through one IDConvertor call per list.
//
// A field whose counterpart has no mapping is left as it was, never
// overwritten with an empty id or 0; id lists and sets receive only the
// ids that were resolved, appended. The one exception are the user ids of
// a message's head (sender, receiver, the sender's profile and member
// record) when tiny ids are turned into user ids: the record wrote them,
// and only the tiny id the service stamped names the user, so a valid tiny
// id without a mapping leaves its user id empty (HasUnresolvedUserID then
// holds). |all_converted| is false when some id
// of a valid form (a tiny id above 9999, a non-empty user id) had no
// mapping, so that callers can report it. The completion runs exactly once
// (an empty completion makes the call do nothing), on the logic thread,
// with the same objects.

using MessageList = std::vector<std::shared_ptr<Message>>;
using ConversationList = std::vector<std::shared_ptr<Conversation>>;
using ConvertMessageCallback =
    imbase::OnceCallback<void(MessageList messages, bool all_converted)>;
using ConvertConversationCallback =
    imbase::OnceCallback<void(ConversationList conversations,
                              bool all_converted)>;

void ConvertMessageTinyIDToUserID(MessageList messages,
                                  ConvertMessageCallback completion);
// The same for the ids of the messages' heads only (sender, receiver, the
// sender's profile and member record, at-mentions), leaving the users their
// notice elements name to be named once the message is known to be taken:
// a notice that is refused costs no lookup of them. Instead of whether all
// were converted, it names the tiny ids that a successful answer of the id
// service left out (IDConvertor::GetUserIDByTinyIDReportingUnknown): an id
// that stays unresolved without being among them could not be asked about.
using ConvertMessageReportingUnknownCallback =
    imbase::OnceCallback<void(MessageList messages,
                              std::set<uint64_t> unknown)>;
void ConvertMessageHeadTinyIDToUserID(
    MessageList messages,
    ConvertMessageReportingUnknownCallback completion);
// How many valid tiny ids the element |element| names for the conversion
// (each occurrence counted).
size_t CountElementTinyIDs(const MessageBaseElement& element);

// ---- Users that cannot be named ----

// Whether |tiny_id| names a user (a tiny id above 9999) whose user id
// |user_id| is still unknown after the conversion.
bool IsUnnamedUser(uint64_t tiny_id, const std::string& user_id);
// Names |user_id| from |ids| (tiny id to user id, as the id service
// answered) when it is still empty and |ids| names |tiny_id|.
void NameUnnamedUser(const std::map<uint64_t, std::string>& ids,
                     uint64_t tiny_id,
                     std::string* user_id);
// Adds |tiny_id| to |unnamed| when IsUnnamedUser holds.
void AddUnnamedUser(uint64_t tiny_id,
                    const std::string& user_id,
                    std::set<uint64_t>* unnamed);
// Adds every user |message| names whose user id is still unknown after a
// conversion: of its head, and of its elements (a group tip's operator and
// targets, say; every user of an id list that lacks some).
void AddUnnamedUsers(const Message& message, std::set<uint64_t>* unnamed);
// Names, from |ids| (tiny id to user id, as the id service answered), the
// users of |message| (head and elements, as ConvertMessageTinyIDToUserID
// fills them) or of |key| (sender and receiver) that are still unnamed.
// What is named already stays as it is: |ids| may name only the users a
// later lookup asked about. A list that lacks users comes out as the
// conversion would have given it: in its order, with its repeats.
void NameUnnamedUsers(const std::map<uint64_t, std::string>& ids,
                      Message* message);
void NameUnnamedUsers(const std::map<uint64_t, std::string>& ids,
                      MessageKey* key);
// Whether the sender or the receiver of |message| (or of the message |key|
// names) is an unnamed user: such a message would be stored, found or told
// in the wrong conversation.
bool HasUnresolvedUserID(const Message& message);
bool HasUnresolvedUserID(const MessageKey& key);
// Whether every user of |message| (or of |key|) left unnamed is one the id
// service answered it does not know (in |unknown|, the ids that
// ConvertMessageHeadTinyIDToUserID or IDConvertor::
// GetUserIDByTinyIDReportingUnknown report), rather than one it could not
// be asked about: a message that names only such users will never be
// named, one that names another may be once the service answers.
bool NamesOnlyUnknownUsers(const Message& message,
                           const std::set<uint64_t>& unknown);
bool NamesOnlyUnknownUsers(const MessageKey& key,
                           const std::set<uint64_t>& unknown);

// Logs, in one line, that |count| |what| (a plural: "cloud messages") were
// left out because their users cannot be named, with |details| ("group_id:g",
// say; none when empty): "<what> left out, users cannot be
// named|<details>|count:<count>", at |level|, or at info level once the login
// is over (LogFailureLine). Nothing when |count| is 0.
void LogLeftOutUnnamed(const char* what,
                       const std::string& details,
                       size_t count,
                       LogLevel level = LogLevel::kWarn,
                       const char* file = __builtin_FILE(),
                       const char* function = __builtin_FUNCTION(),
                       int line = __builtin_LINE());
// Leaves out of |items| those |is_unnamed| holds for, in order, and logs
// their count with LogLeftOutUnnamed. Answers the count left out.
template <typename T, typename IsUnnamed>
size_t LeaveOutUnnamed(std::vector<T>* items,
                       IsUnnamed is_unnamed,
                       const char* what,
                       const std::string& details,
                       LogLevel level = LogLevel::kWarn,
                       const char* file = __builtin_FILE(),
                       const char* function = __builtin_FUNCTION(),
                       int line = __builtin_LINE()) {
  const size_t count = std::erase_if(*items, is_unnamed);
  LogLeftOutUnnamed(what, details, count, level, file, function, line);
  return count;
}
// The same for messages whose sender or receiver is unnamed
// (HasUnresolvedUserID), null entries included.
size_t LeaveOutUnnamedMessages(MessageList* messages,
                               const char* what,
                               const std::string& details,
                               LogLevel level = LogLevel::kWarn,
                               const char* file = __builtin_FILE(),
                               const char* function = __builtin_FUNCTION(),
                               int line = __builtin_LINE());
// At-mention records keep their tiny ids in this direction.
void ConvertMessageUserIDToTinyID(MessageList messages,
                                  ConvertMessageCallback completion);
void ConvertConversationTinyIDToUserID(ConversationList conversations,
                                       ConvertConversationCallback completion);

}  // namespace im

#endif  // CORE_MODULE_UTILITY_MODULE_UTIL_H_
