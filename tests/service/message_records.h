#ifndef TESTS_SERVICE_MESSAGE_RECORDS_H_
#define TESTS_SERVICE_MESSAGE_RECORDS_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "message.pb.h"

// Building and reading message records and notice contents on the service's
// side, with the classes generated from message.proto. A record is built as
// the service sends it (routing, times, sequences and the sender filled in),
// its elements appended in order; a notice is a record whose sub type names
// the notice and whose body carries the notice content.

namespace jov_stand_in {

using jov::standin::MessageRecord;

// Wire message types.
inline constexpr uint32_t kWireC2C = 561;
inline constexpr uint32_t kWireGroup = 564;
// A copy of a one-to-one message for another device of its sender.
inline constexpr uint32_t kWireC2CCopy = 565;

// Sub types.
inline constexpr uint32_t kSubTypeNormal = 6;
inline constexpr uint32_t kSubTypeGroupTips = 20;
inline constexpr uint32_t kSubTypeGroupSystem = 23;
inline constexpr uint32_t kSubTypeFriendshipChange = 32;
inline constexpr uint32_t kSubTypeFriendProfileChange = 33;
inline constexpr uint32_t kSubTypeUploadLog = 34;
inline constexpr uint32_t kSubTypeConversationNotice = 55;
inline constexpr uint32_t kSubTypeGroupTips2 = 56;
inline constexpr uint32_t kSubTypeReadNotice = 92;
inline constexpr uint32_t kSubTypeReceiptNotice = 93;
inline constexpr uint32_t kSubTypeOnlineOnlyGroup = 94;
inline constexpr uint32_t kSubTypeRevokeNotice = 95;
inline constexpr uint32_t kSubTypeGroupAtNotice = 97;
inline constexpr uint32_t kSubTypeReceiveOptionChange = 98;

// Who a one-to-one record is from and to.
struct C2CAddress {
  uint64_t sender_tiny_id = 0;
  uint64_t receiver_tiny_id = 0;
  std::string sender_user_id;
  std::string receiver_user_id;
};

// The group and sender of a group record.
struct GroupAddress {
  std::string group_id;
  std::string group_name;
  uint64_t sender_tiny_id = 0;
  std::string sender_user_id;
  std::string sender_nick_name;
};

// The numbers the service assigns, and the sender's platform (1..5; 0
// leaves the platform out).
struct RecordNumbers {
  uint32_t sub_type = kSubTypeNormal;
  uint32_t sequence = 0;
  uint32_t random = 0;
  uint32_t server_time = 0;
  uint32_t client_time = 0;
  uint32_t platform = 0;
};

// A record without elements. The information record holds priority 2
// (normal) and the sender's user id.
MessageRecord MakeC2CRecord(const C2CAddress& address,
                            const RecordNumbers& numbers);
// The copy of a one-to-one message that the sender's other devices get:
// wire type 565, the receiver's tiny id first, no user ids.
MessageRecord MakeC2CCopyRecord(const C2CAddress& address,
                                const RecordNumbers& numbers);
// The sequence goes in the group sequence; an online-only record gets sub
// type 94 from |numbers|.
MessageRecord MakeGroupRecord(const GroupAddress& address,
                              const RecordNumbers& numbers);

// ---- Elements, in order ----

void AddText(MessageRecord* record, const std::string& text);
void AddCustom(MessageRecord* record,
               const std::string& data,
               const std::string& description,
               const std::string& extension);
void AddFace(MessageRecord* record, uint32_t index, const std::string& data);
void AddLocation(MessageRecord* record,
                 double longitude,
                 double latitude,
                 const std::string& description);
// Entries for the caller to fill.
jov::standin::ImageElem* AddImage(MessageRecord* record);
jov::standin::VideoElem* AddVideo(MessageRecord* record);
jov::standin::RelayElem* AddRelay(MessageRecord* record);
// The record's one file and one sound.
jov::standin::FileElem* SetFile(MessageRecord* record);
jov::standin::SoundElem* SetSound(MessageRecord* record);

// ---- Notices ----

// Makes |record| the notice |sub_type| with |content| as its content.
void SetNotice(MessageRecord* record,
               uint32_t sub_type,
               const google::protobuf::MessageLite& content);

jov::standin::GroupTipsNotice MakeGroupTips(
    uint32_t tips_type,
    uint64_t operator_tiny_id,
    const std::vector<uint64_t>& target_tiny_ids);
jov::standin::GroupSystemNotice MakeGroupSystem(uint32_t system_type,
                                                uint64_t operator_tiny_id,
                                                const std::string& reason);
jov::standin::GroupAtNotice MakeGroupAt(const std::string& group_id,
                                        uint32_t sequence,
                                        uint64_t from_tiny_id,
                                        const std::vector<uint32_t>& types);
jov::standin::ConversationNotice MakeConversationNotice(
    uint32_t operation,
    const std::vector<jov::standin::ConversationEntry>& conversations);
jov::standin::ReceiveOptionNotice MakeReceiveOption(
    const std::vector<uint64_t>& tiny_ids,
    uint32_t option);
// Read positions: (peer tiny id, read time) and (group id, read sequence).
jov::standin::ReadNotice MakeReadNotice(
    const std::vector<std::pair<uint64_t, uint32_t>>& c2c,
    const std::vector<std::pair<std::string, uint32_t>>& groups);
jov::standin::ReceiptNotice MakeReceiptNotice(
    uint64_t reader_tiny_id,
    const std::vector<uint32_t>& receipt_times);

// ---- Reading ----

// False when |bytes| is not a record.
bool ParseRecord(const std::string& bytes, MessageRecord* record);
// The notice content of |record| parsed as |content|; false when it holds
// none or it does not parse.
bool ParseNotice(const MessageRecord& record,
                 google::protobuf::MessageLite* content);

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_MESSAGE_RECORDS_H_
