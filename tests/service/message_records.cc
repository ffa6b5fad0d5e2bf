/*
 * Builds the protobuf records that stand for one-to-one and group messages, and parses them back
 * from bytes. A Make...Record function fills the head through FillHead and adds the routing of its
 * kind, leaving the body for later calls. The Add... functions then append entries to the body's
 * element list, while SetFile and SetSound fill single fields beside that list. For notices, a
 * payload from one of the other Make... functions goes through SetNotice, which stores it
 * serialised in the body; ParseNotice is the way back. Nothing is shared between calls except the
 * record or payload the caller passes on.
 */
#include "tests/service/message_records.h"

namespace jov_stand_in {

namespace {

using jov::standin::ElementEntry;
using jov::standin::MessageHead;

// Goes into the fifth and sixth fields of both one-to-one routings and the third field of the
// group routing.
constexpr int32_t kRoutingConstant = 5;
constexpr uint32_t kNormalPriority = 2;

// The routing head, client information and information record shared by
// every kind of record.
MessageHead* FillHead(MessageRecord* record,
                      uint32_t wire_type,
                      const RecordNumbers& numbers,
                      const std::string& sender_user_id) {
  // The returned head belongs to the record, so callers may add to it only while that record
  // exists.
  MessageHead* head = record->mutable_head();
  jov::standin::RoutingHead* routing = head->mutable_routing();
  routing->set_wire_type(wire_type);
  routing->set_sub_type(numbers.sub_type);
  routing->set_random(numbers.random);
  routing->set_server_time(numbers.server_time);
  routing->set_client_time(numbers.client_time);
  // A platform of 0 counts as not given: the mutable_ calls would create the client sub-message,
  // so skipping them leaves it absent from the record.
  if (numbers.platform != 0) {
    head->mutable_content()->mutable_client()->mutable_information()
        ->set_platform(numbers.platform);
  }
  head->mutable_information()->set_priority(kNormalPriority);
  // Set for all three kinds. In a one-to-one copy this is the only place that names the sender's
  // user id, because its routing carries tiny ids alone.
  head->mutable_information()->set_sender_user_id(sender_user_id);
  return head;
}

// Creates the body and element list on first use and appends one entry, so the order of the Add...
// calls is the order of the elements in the message.
ElementEntry* AddEntry(MessageRecord* record) {
  return record->mutable_body()->mutable_elements()->add_entries();
}

}  // namespace

MessageRecord MakeC2CRecord(const C2CAddress& address,
                            const RecordNumbers& numbers) {
  MessageRecord record;
  MessageHead* head =
      FillHead(&record, kWireC2C, numbers, address.sender_user_id);
  head->mutable_routing()->set_c2c_sequence(numbers.sequence);
  jov::standin::C2CRouting* c2c = head->mutable_content()->mutable_c2c();
  c2c->set_sender_tiny_id(address.sender_tiny_id);
  c2c->set_receiver_tiny_id(address.receiver_tiny_id);
  c2c->set_fifth(kRoutingConstant);
  c2c->set_sixth(kRoutingConstant);
  c2c->set_sender_user_id(address.sender_user_id);
  c2c->set_receiver_user_id(address.receiver_user_id);
  return record;
}

// The copy has the two tiny ids swapped: for a message from 11 to 22, the routing names 22 as
// sender and 11 as receiver. The information record still holds the real sender's user id, and the
// routing's own user id fields stay unset.
MessageRecord MakeC2CCopyRecord(const C2CAddress& address,
                                const RecordNumbers& numbers) {
  MessageRecord record;
  MessageHead* head =
      FillHead(&record, kWireC2CCopy, numbers, address.sender_user_id);
  head->mutable_routing()->set_c2c_sequence(numbers.sequence);
  jov::standin::C2CRouting* c2c = head->mutable_content()->mutable_c2c();
  c2c->set_sender_tiny_id(address.receiver_tiny_id);
  c2c->set_receiver_tiny_id(address.sender_tiny_id);
  c2c->set_fifth(kRoutingConstant);
  c2c->set_sixth(kRoutingConstant);
  return record;
}

MessageRecord MakeGroupRecord(const GroupAddress& address,
                              const RecordNumbers& numbers) {
  MessageRecord record;
  MessageHead* head =
      FillHead(&record, kWireGroup, numbers, address.sender_user_id);
  // Group records number themselves in group_sequence, where the one-to-one kinds use
  // c2c_sequence; a reader has to pick the field by wire type.
  head->mutable_routing()->set_group_sequence(numbers.sequence);
  jov::standin::GroupRouting* group = head->mutable_content()->mutable_group();
  group->set_sender_tiny_id(address.sender_tiny_id);
  group->set_third(kRoutingConstant);
  group->set_group_id(address.group_id);
  group->set_group_name(address.group_name);
  group->set_sender_user_id(address.sender_user_id);
  group->set_sender_nick_name(address.sender_nick_name);
  return record;
}

void AddText(MessageRecord* record, const std::string& text) {
  AddEntry(record)->mutable_text()->set_text(text);
}

void AddCustom(MessageRecord* record,
               const std::string& data,
               const std::string& description,
               const std::string& extension) {
  jov::standin::CustomElem* custom = AddEntry(record)->mutable_custom();
  custom->set_data(data);
  custom->set_description(description);
  custom->set_extension(extension);
}

void AddFace(MessageRecord* record, uint32_t index, const std::string& data) {
  jov::standin::FaceElem* face = AddEntry(record)->mutable_face();
  face->set_index(index);
  face->set_data(data);
}

void AddLocation(MessageRecord* record,
                 double longitude,
                 double latitude,
                 const std::string& description) {
  jov::standin::LocationElem* location = AddEntry(record)->mutable_location();
  location->set_longitude(longitude);
  location->set_latitude(latitude);
  location->set_description(description);
}

// The entry is already in the record when this returns, even if the caller fills in nothing. The
// pointer is owned by the record and must not be deleted or used after it is gone.
jov::standin::ImageElem* AddImage(MessageRecord* record) {
  return AddEntry(record)->mutable_image();
}

jov::standin::VideoElem* AddVideo(MessageRecord* record) {
  return AddEntry(record)->mutable_video();
}

jov::standin::RelayElem* AddRelay(MessageRecord* record) {
  return AddEntry(record)->mutable_relay();
}

// The file is a single field, not a list entry: a second call returns the same element, so it
// overwrites fields instead of adding another file.
jov::standin::FileElem* SetFile(MessageRecord* record) {
  return record->mutable_body()->mutable_elements()->mutable_file();
}

jov::standin::SoundElem* SetSound(MessageRecord* record) {
  return record->mutable_body()->mutable_elements()->mutable_sound();
}

// Replaces the sub type that FillHead took from the numbers, and any earlier notice. The content
// is serialised here, so changes made to it afterwards do not reach the record.
void SetNotice(MessageRecord* record,
               uint32_t sub_type,
               const google::protobuf::MessageLite& content) {
  record->mutable_head()->mutable_routing()->set_sub_type(sub_type);
  record->mutable_body()->set_notice(content.SerializeAsString());
}

jov::standin::GroupTipsNotice MakeGroupTips(
    uint32_t tips_type,
    uint64_t operator_tiny_id,
    const std::vector<uint64_t>& target_tiny_ids) {
  jov::standin::GroupTipsNotice tips;
  tips.set_tips_type(tips_type);
  tips.set_operator_tiny_id(operator_tiny_id);
  // Targets keep the caller's order, and duplicates are kept too.
  for (uint64_t tiny_id : target_tiny_ids)
    tips.add_target_tiny_ids(tiny_id);
  return tips;
}

jov::standin::GroupSystemNotice MakeGroupSystem(uint32_t system_type,
                                                uint64_t operator_tiny_id,
                                                const std::string& reason) {
  jov::standin::GroupSystemNotice system;
  system.set_system_type(system_type);
  system.set_operator_tiny_id(operator_tiny_id);
  system.set_operate_reason(reason);
  return system;
}

jov::standin::GroupAtNotice MakeGroupAt(const std::string& group_id,
                                        uint32_t sequence,
                                        uint64_t from_tiny_id,
                                        const std::vector<uint32_t>& types) {
  jov::standin::GroupAtNotice at;
  at.set_group_id(group_id);
  at.set_sequence(sequence);
  at.set_from_tiny_id(from_tiny_id);
  for (uint32_t type : types)
    at.add_at_types(type);
  return at;
}

jov::standin::ConversationNotice MakeConversationNotice(
    uint32_t operation,
    const std::vector<jov::standin::ConversationEntry>& conversations) {
  jov::standin::ConversationNotice notice;
  notice.set_operation(operation);
  // Operation 1 selects the deleted list and any other value the pinned one. Taking the mutable
  // pointer creates the chosen list, so it is present even when no conversations are given.
  jov::standin::ConversationList* list =
      operation == 1 ? notice.mutable_deleted() : notice.mutable_pinned();
  for (const jov::standin::ConversationEntry& entry : conversations)
    *list->add_conversations() = entry;
  return notice;
}

jov::standin::ReceiveOptionNotice MakeReceiveOption(
    const std::vector<uint64_t>& tiny_ids,
    uint32_t option) {
  jov::standin::ReceiveOptionNotice notice;
  for (uint64_t tiny_id : tiny_ids)
    notice.add_tiny_ids(tiny_id);
  notice.set_option(option);
  return notice;
}

// One-to-one positions are read times and group positions are sequences: {7, 100} marks peer 7
// read up to time 100, while {"g", 5} marks group "g" read up to sequence 5.
jov::standin::ReadNotice MakeReadNotice(
    const std::vector<std::pair<uint64_t, uint32_t>>& c2c,
    const std::vector<std::pair<std::string, uint32_t>>& groups) {
  jov::standin::ReadNotice notice;
  for (const auto& [tiny_id, read_time] : c2c) {
    jov::standin::C2CReadPosition* position = notice.add_c2c();
    position->set_peer_tiny_id(tiny_id);
    position->set_read_time(read_time);
  }
  for (const auto& [group_id, sequence] : groups) {
    jov::standin::GroupReadPosition* position = notice.add_groups();
    position->set_group_id(group_id);
    position->set_read_sequence(sequence);
  }
  return notice;
}

jov::standin::ReceiptNotice MakeReceiptNotice(
    uint64_t reader_tiny_id,
    const std::vector<uint32_t>& receipt_times) {
  jov::standin::ReceiptNotice notice;
  notice.set_reader_tiny_id(reader_tiny_id);
  // Each time becomes a receipt of its own, so three times give three receipts under the one
  // reader.
  for (uint32_t time : receipt_times)
    notice.add_receipts()->set_receipt_time(time);
  return notice;
}

// Parsing clears the record first, so earlier contents are lost even on failure; after false, the
// record may be partly filled and should not be used.
bool ParseRecord(const std::string& bytes, MessageRecord* record) {
  return record->ParseFromString(bytes);
}

// Returns false and leaves the content untouched when the record has no notice. The bytes do not
// say which type they hold, so the caller must choose the content type to match the sub type given
// to SetNotice; a wrong type may still parse.
bool ParseNotice(const MessageRecord& record,
                 google::protobuf::MessageLite* content) {
  if (!record.has_body() || !record.body().has_notice())
    return false;
  return content->ParseFromString(record.body().notice());
}

}  // namespace jov_stand_in
