/*
 * Turns plain test values into serialized protobuf reply bodies, and request bodies back into
 * fields a test can check. Small helpers fill a result or one entry; the reply functions put those
 * into a whole message and return its bytes, which a test hands to its scripted service as the
 * answer. The last two functions go the other way and parse a body the code under test has sent.
 * Nothing is kept between calls, and the functions are inline so several test sources can include
 * the header without duplicate definitions.
 */
#ifndef TESTS_CORE_MODULE_GROUP_GROUP_REPLY_BUILDER_H_
#define TESTS_CORE_MODULE_GROUP_GROUP_REPLY_BUILDER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "group.pb.h"

// Reply bodies of the group commands made with the stand-in's own protobuf
// classes, for the module's tests.

namespace im {
namespace group {
namespace test {

namespace pb = ::jov::standin::group;

// Sets the result of the whole reply, which is separate from the result code each base entry
// carries.
inline void SetOK(pb::Result* result) {
  result->set_code(0);
  result->set_message("OK");
}

// A base profile entry of a group of |type| with result 0.
inline pb::BaseEntry BaseGroup(const std::string& group_id,
                               const std::string& type = "Public",
                               uint64_t owner_tiny_id = 0) {
  pb::BaseEntry entry;
  entry.set_group_id(group_id);
  entry.set_result_code(0);
  // Derived from the id so groups stay distinguishable: "g1" gives "name g1". The counts and the
  // sequence below are the same for every group.
  entry.set_name("name " + group_id);
  entry.set_type(type);
  entry.set_owner_tiny_id(owner_tiny_id);
  entry.set_member_count(3);
  entry.set_online_member_count(2);
  entry.set_next_message_sequence(10);
  return entry;
}

// An entry that fails on its own: BaseReply still marks the reply around it as OK, so one body can
// mix good and failed groups. Name, type, owner and counts stay unset.
inline pb::BaseEntry FailedGroup(const std::string& group_id,
                                 uint32_t code,
                                 const std::string& info) {
  pb::BaseEntry entry;
  entry.set_group_id(group_id);
  entry.set_result_code(code);
  entry.set_result_info(info);
  return entry;
}

// Entries keep the order given. The base part is created inside the loop, so an empty vector gives
// an OK reply with no base part at all.
inline std::string BaseReply(const std::vector<pb::BaseEntry>& entries) {
  pb::GetGroupInfoReply reply;
  SetOK(reply.mutable_result());
  for (const pb::BaseEntry& entry : entries)
    *reply.mutable_base()->add_groups() = entry;
  return reply.SerializeAsString();
}

// The role is fixed at 400, unlike the 200 used by ListPage and by default in Member. Without
// |ignored| the list of ignored sequences is empty.
inline std::string OwnMemberReply(const std::string& group_id,
                                  uint32_t read_sequence,
                                  std::vector<uint32_t> ignored = {}) {
  pb::GetGroupInfoReply reply;
  SetOK(reply.mutable_result());
  pb::OwnMemberData* data = reply.mutable_own_member();
  data->set_group_id(group_id);
  data->mutable_member()->set_read_sequence(read_sequence);
  data->mutable_member()->set_role(400);
  for (uint32_t sequence : ignored)
    data->mutable_member()->add_ignored_sequences(sequence);
  return reply.SerializeAsString();
}

// The name prefix and the count of 9 differ from BaseGroup's "name " and 3, so a test can tell
// which reply a stored value came from.
inline std::string PublicReply(const std::vector<std::string>& group_ids) {
  pb::GetGroupPublicInfoReply reply;
  SetOK(reply.mutable_result());
  for (const std::string& group_id : group_ids) {
    pb::PublicEntry* entry = reply.mutable_data()->add_groups();
    entry->set_group_id(group_id);
    entry->set_name("public " + group_id);
    entry->set_type("Public");
    entry->set_member_count(9);
  }
  return reply.SerializeAsString();
}

// One joined-list page: the groups with their own member records.
inline std::string ListPage(const std::vector<std::string>& group_ids,
                            bool complete,
                            uint64_t next_cursor) {
  pb::GetGroupListReply reply;
  SetOK(reply.mutable_result());
  // Taken before the loop, so a page without groups still carries its complete flag and cursor.
  pb::ListData* data = reply.mutable_data();
  for (const std::string& group_id : group_ids) {
    pb::ListEntry* entry = data->add_groups();
    entry->set_group_id(group_id);
    entry->set_revoke_timestamp(555);
    entry->mutable_own_member()->set_read_sequence(4);
    entry->mutable_own_member()->set_role(200);
  }
  data->set_complete(complete ? 1 : 0);
  data->set_next_cursor(next_cursor);
  return reply.SerializeAsString();
}

// Fills only the result, so the same body can answer different commands.
inline std::string ErrorReply(uint32_t code, const std::string& message) {
  pb::ResultReply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(message);
  return reply.SerializeAsString();
}

// Success without any data; the online count test answers with it and expects a count of 0.
inline std::string OKReply() {
  pb::ResultReply reply;
  SetOK(reply.mutable_result());
  return reply.SerializeAsString();
}

// A member record of the member forms.
inline pb::MemberRecord Member(uint64_t tiny_id,
                               uint32_t role = 200,
                               const std::string& name_card = "") {
  pb::MemberRecord member;
  member.set_tiny_id(tiny_id);
  member.set_role(role);
  member.set_join_time(100);
  member.set_name_card(name_card);
  return member;
}

// Uses the same reply message as BaseReply and OwnMemberReply but fills the member list part.
// |next_sequence| is passed through unchanged.
inline std::string MemberListReply(const std::string& group_id,
                                   uint64_t next_sequence,
                                   const std::vector<pb::MemberRecord>& members) {
  pb::GetGroupInfoReply reply;
  SetOK(reply.mutable_result());
  pb::MemberListData* data = reply.mutable_member_list();
  data->set_group_id(group_id);
  data->set_next_sequence(next_sequence);
  for (const pb::MemberRecord& member : members)
    *data->add_members() = member;
  return reply.SerializeAsString();
}

// Fills the member info part instead of the member list, and has no next sequence.
inline std::string MemberInfoReply(
    const std::string& group_id,
    const std::vector<pb::MemberRecord>& members) {
  pb::GetGroupInfoReply reply;
  SetOK(reply.mutable_result());
  pb::MemberInfoData* data = reply.mutable_member_info();
  data->set_group_id(group_id);
  for (const pb::MemberRecord& member : members)
    *data->add_members() = member;
  return reply.SerializeAsString();
}

// The request of a member form.
inline pb::GetGroupInfoRequest MemberRequest(const std::string& body) {
  pb::GetGroupInfoRequest request;
  request.ParseFromString(body);
  return request;
}

// The group ids a base or public request names.
inline std::vector<std::string> RequestedIds(const std::string& body) {
  // Both kinds of request are read through this one type, so the ids of a public request must sit
  // under the same field numbers as those of a base request.
  pb::GetGroupInfoRequest request;
  request.ParseFromString(body);
  // Copied out because the parsed request ends with this function.
  return std::vector<std::string>(request.base().group_ids().begin(),
                                  request.base().group_ids().end());
}

}  // namespace test
}  // namespace group
}  // namespace im

#endif  // TESTS_CORE_MODULE_GROUP_GROUP_REPLY_BUILDER_H_
