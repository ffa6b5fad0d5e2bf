// The bodies of the member, join-application, live-broadcast room and
// attribute commands against bytes written by hand from their field tables.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/group/codec/av_chat_room_codec.h"
#include "core/module/group/codec/group_application_codec.h"
#include "core/module/group/codec/group_attribute_codec.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/codec/group_member_codec.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"

namespace im {
namespace group {
namespace {

using common::testing::B;
using common::testing::Buf;
using common::testing::Str;

// The result head {1: 0, 2: "OK"} of a successful reply.
const std::string kOKHead = B({0x0A, 0x06, 0x08, 0x00, 0x12, 0x02, 'O', 'K'});
// {1: {1: 10010, 2: "gone"}}
const std::string kRefused =
    B({0x0A, 0x09, 0x08, 0x9A, 0x4E, 0x12, 0x04, 'g', 'o', 'n', 'e'});
// Field 1 announces five bytes and a single byte follows, so parsing has to stop with an error.
// Because the outermost message is cut short, this tests failure of the whole reply, unlike the
// broken records nested inside good replies further down.
const std::string kNotProtobuf = B({0x0A, 0x05, 0x08});

// Both checks are non-fatal, so a wrong code still lets the message and the rest of the calling
// test be compared. A mismatch is reported at these lines, not at the caller's.
void ExpectResult(const imbase::Value& result,
                  int code,
                  const std::string& message) {
  EXPECT_EQ(GetResultCode(result), code);
  EXPECT_EQ(GetResultMessage(result), message);
}

// ---- Members ----

TEST(GroupMemberCodecTest, MemberListRequest) {
  GroupMemberCodec codec;
  // Kept apart from the page and role bytes because only the role part changes between cases. A
  // tag is the field number times 8 plus the wire type: field 1 holding a string gives 0x0A, while
  // field 40 gives 322, which no longer fits seven bits and so appears as the two bytes 0xC2 0x02.
  const std::string group = B({0x0A, 0x02, 'g', '1'});
  // {1: 5, 2: 1, 5: 1, 6: 1, 8: "", 40: {1: "k", 2: ""}}
  const std::string page =
      B({0x12, 0x12, 0x08, 0x05, 0x10, 0x01, 0x28, 0x01, 0x30, 0x01, 0x42,
         0x00, 0xC2, 0x02, 0x05, 0x0A, 0x01, 'k', 0x12, 0x00});
  // Pairs a filter with the exact bytes expected for field 3 of the query. An empty string means
  // that the field must be missing altogether, not present with a length of zero.
  struct Case {
    GroupMemberFilterFlag filter;
    std::string roles;
  };
  // Owner, administrator and common member are the flags 1, 2 and 3 inside field 3. A single role
  // sets its own flag and leaves the other two out; kAll sets all three.
  const Case cases[] = {
      {GroupMemberFilterFlag::kAll,
       B({0x1A, 0x06, 0x08, 0x01, 0x10, 0x01, 0x18, 0x01})},
      {GroupMemberFilterFlag::kOwner, B({0x1A, 0x02, 0x08, 0x01})},
      {GroupMemberFilterFlag::kAdministrator, B({0x1A, 0x02, 0x10, 0x01})},
      {GroupMemberFilterFlag::kCommon, B({0x1A, 0x02, 0x18, 0x01})},
      // No filter: no role filter at all.
      {GroupMemberFilterFlag{}, ""},
  };
  for (const Case& c : cases) {
    // The query is 24 bytes without roles, 28 with one role and 32 with all three. Each size is
    // below 128, so the single length byte written in the expectation is a complete varint.
    const std::string query = group + page + c.roles;
    EXPECT_EQ(
        Str(*codec.EncodeGetGroupMembersRequest("g1", 5, c.filter, {"k"})),
        B({0x08, 0x02, 0x1A, static_cast<int>(query.size())}) + query)
        << static_cast<int>(c.filter);
  }
}

// Covers a full reply, a success without data and three failures in turn, reusing the same output
// variables. Values are therefore reset between the stages so that a result left over from an
// earlier call can't pass for a new one.
TEST(GroupMemberCodecTest, MemberListReply) {
  GroupMemberCodec codec;
  // A member {1: 10001, 2: 100, 5: 300, 6: 50, 8: "nc", 40: {k: v},
  // 40: {k: w}}.
  const std::string member =
      B({0x08, 0x91, 0x4E, 0x10, 0x64, 0x28, 0xAC, 0x02, 0x30, 0x32, 0x42,
         0x02, 'n', 'c', 0xC2, 0x02, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'v',
         0xC2, 0x02, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'w'});
  // The 0x20 in the data below is this size written by hand. If the two drifted apart, every byte
  // after the member would be read at the wrong offset, so the test stops here instead of failing
  // in confusing ways later.
  ASSERT_EQ(member.size(), 0x20u);
  // 4: {1: "g1", 2: 7, 3: member, 3: a record that does not parse}
  const std::string data = B({0x0A, 0x02, 'g', '1', 0x10, 0x07, 0x1A, 0x20}) +
                           member + B({0x1A, 0x02, 0x0A, 0x05});
  std::string group_id;
  uint64_t next = 0;
  std::vector<GroupMemberInfo> members;
  // The outer length is taken from data.size(), which is 44: 8 bytes of group id, cursor and
  // member header, 32 of member, and 4 of broken record.
  ExpectResult(codec.DecodeGetGroupMembersResponse(
                   Buf(kOKHead + B({0x22, static_cast<int>(data.size())}) +
                       data),
                   555, &group_id, &next, &members),
               0, "OK");
  EXPECT_EQ(group_id, "g1");
  EXPECT_EQ(next, 7u);
  // The second record claims a five-byte field and then ends. It is dropped by itself: the reply
  // still counts as successful and the good member before it is kept.
  ASSERT_EQ(members.size(), 1u);
  const GroupMemberInfo& m = members[0];
  // The member record carries no group id of its own; this value comes from field 1 of the
  // surrounding data.
  EXPECT_EQ(m.group_id, "g1");
  EXPECT_EQ(m.tiny_id, 10001u);
  EXPECT_EQ(m.join_time, 100u);
  // The wire value is 300, from the bytes 0xAC 0x02: 44 + 2 * 128. The member change test below
  // sends the same number for this role.
  EXPECT_EQ(m.role, GroupMemberRole::kAdministrator);
  EXPECT_EQ(m.shutup_time, 50u);
  EXPECT_EQ(m.name_card, "nc");
  // The key "k" arrives twice, with "v" and then "w". The first value wins, so replacing the
  // insert with a plain assignment in the decoder would break this.
  EXPECT_EQ(m.custom_info, (std::map<std::string, std::string>{{"k", "v"}}));
  // Not read from the reply: it is the second argument of the decode call, copied into the member.
  EXPECT_EQ(m.last_update_time, 555u);
  // The reply identifies members by tiny id alone, so the decoder leaves this empty.
  EXPECT_EQ(m.user_id, "");

  // A successful reply without its data: no member, cursor 0.
  next = 9;
  // Emptied by hand so that the check for no members holds whether the decoder replaces the list
  // or adds to it. The cursor is set to 9 above for the opposite reason: the decoder itself has to
  // write the 0.
  members.clear();
  ExpectResult(codec.DecodeGetGroupMembersResponse(Buf(kOKHead), 1, &group_id,
                                                   &next, &members),
               0, "OK");
  EXPECT_EQ(next, 0u);
  EXPECT_TRUE(members.empty());

  // Refusals write nothing.
  struct Failure {
    std::string body;
    int code;
    std::string message;
  };
  // An empty body is an error here, although it is a valid protobuf message with no fields. It
  // gives the same code and text as a truncated one, while a refusal passes on the code and text
  // sent in the reply.
  for (const Failure& f :
       {Failure{"", common::ERR_DECODE_RESPONSE_FAILED,
                "decode response failed"},
        Failure{kNotProtobuf, common::ERR_DECODE_RESPONSE_FAILED,
                "decode response failed"},
        Failure{kRefused, 10010, "gone"}}) {
    // Both markers are set again in each round, so a write made during one failure can't be hidden
    // by, or blamed on, another.
    group_id = "untouched";
    next = 9;
    ExpectResult(codec.DecodeGetGroupMembersResponse(Buf(f.body), 1,
                                                     &group_id, &next,
                                                     &members),
                 f.code, f.message);
    EXPECT_EQ(group_id, "untouched");
    EXPECT_EQ(next, 9u);
  }
}

TEST(GroupMemberCodecTest, MemberInformation) {
  GroupMemberCodec codec;
  // 1: 16, 6: {1: "g1", 2: 10001, 2: 10002, 3: the member filter}
  EXPECT_EQ(Str(*codec.EncodeGetMemberInfoRequest("g1", {10001, 10002}, {})),
            B({0x08, 0x10, 0x32, 0x14, 0x0A, 0x02, 'g', '1', 0x10, 0x91, 0x4E,
               0x10, 0x92, 0x4E, 0x1A, 0x08, 0x10, 0x01, 0x28, 0x01, 0x30,
               0x01, 0x42, 0x00}));

  // 7: {1: "g1", 2: {1: 10001}}; members are appended.
  std::vector<GroupMemberInfo> members(1);
  // Unlike the list reply, the group id and the member share one level here, with the member in
  // field 2 instead of field 3. The default entry already in the vector must survive as
  // members[0].
  ExpectResult(
      codec.DecodeGetMemberInfoResponse(
          Buf(kOKHead + B({0x3A, 0x09, 0x0A, 0x02, 'g', '1', 0x12, 0x03, 0x08,
                           0x91, 0x4E})),
          77, &members),
      0, "OK");
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].group_id, "g1");
  EXPECT_EQ(members[1].tiny_id, 10001u);
  EXPECT_EQ(members[1].last_update_time, 77u);
  ExpectResult(codec.DecodeGetMemberInfoResponse(Buf(kRefused), 1, &members),
               10010, "gone");
  // Still the default entry and the one decoded member: a refusal neither adds to the vector nor
  // clears it.
  EXPECT_EQ(members.size(), 2u);
}

TEST(GroupMemberCodecTest, MemberChange) {
  GroupMemberCodec codec;
  // Every value used below is filled in before any flag is set. Whatever is missing from the
  // encoded bytes is therefore missing because of the flag word, not because the value was empty.
  GroupMemberInfoModifyParam param;
  param.member_info.tiny_id = 10001;
  param.member_info.message_receive_option =
      GroupMessageReceiveOption::kNotReceive;
  param.member_info.custom_info = {{"a", "b"}};
  param.member_info.name_card = "n";
  param.member_info.shutup_time = 60;
  param.member_info.role = GroupMemberRole::kAdministrator;
  // Only what the flag word names; the receive option 2 goes as 1.
  param.modify_flag = GroupMemberInfoModifyParam::kModifyMessageReceiveOption |
                      GroupMemberInfoModifyParam::kModifyCustomInfo;
  // The tiny id is sent without a flag of its own, since it says which member to change. Name
  // card, shutup time and role are set but not flagged, so no fields 3, 4 or 5 appear.
  EXPECT_EQ(Str(*codec.EncodeSetMemberInfoRequest("g1", param)),
            B({0x08, 0x01, 0x12, 0x14, 0x0A, 0x02, 'g', '1', 0x12, 0x0E, 0x08,
               0x91, 0x4E, 0x10, 0x01, 0xC2, 0x02, 0x06, 0x0A, 0x01, 'a', 0x12,
               0x01, 'b'}));
  // The bytes follow field numbers, not the order of the flags: role 300 in field 3, shutup time
  // 60 in field 4 and name card in field 5. The role sits in field 5 of a list reply, so the two
  // layouts can't be swapped.
  param.modify_flag = GroupMemberInfoModifyParam::kModifyNameCard |
                      GroupMemberInfoModifyParam::kModifyShutupTime |
                      GroupMemberInfoModifyParam::kModifyRole;
  EXPECT_EQ(Str(*codec.EncodeSetMemberInfoRequest("g1", param)),
            B({0x08, 0x01, 0x12, 0x11, 0x0A, 0x02, 'g', '1', 0x12, 0x0B, 0x08,
               0x91, 0x4E, 0x18, 0xAC, 0x02, 0x20, 0x3C, 0x2A, 0x01, 'n'}));
  // An unset receive option goes as 0xFFFFFFFF.
  param.member_info.message_receive_option = GroupMessageReceiveOption{};
  param.modify_flag = GroupMemberInfoModifyParam::kModifyMessageReceiveOption;
  // Both receive option cases fit the value less one in unsigned 32-bit arithmetic: 2 becomes 1,
  // and 0 wraps to 0xFFFFFFFF. As a varint that is four bytes of 0xFF and a last 0x0F, 28 + 4
  // bits. Widening it as a signed 64-bit number would give ten bytes instead.
  EXPECT_EQ(Str(*codec.EncodeSetMemberInfoRequest("g1", param)),
            B({0x08, 0x01, 0x12, 0x0F, 0x0A, 0x02, 'g', '1', 0x12, 0x09, 0x08,
               0x91, 0x4E, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));

  ExpectResult(codec.DecodeSetMemberInfoResponse(Buf(kOKHead)), 0, "OK");
  ExpectResult(codec.DecodeSetMemberInfoResponse(Buf(kRefused)), 10010,
               "gone");
  ExpectResult(codec.DecodeSetMemberInfoResponse(Buf("")),
               common::ERR_DECODE_RESPONSE_FAILED, "decode response failed");
}

// ---- Join applications ----

TEST(GroupApplicationCodecTest, Requests) {
  GroupApplicationCodec codec;
  // 20000 takes three varint bytes: 32 + 28 * 128 + 1 * 16384. The 10 in field 4 is not an
  // argument; the encoder adds it to the request by itself.
  EXPECT_EQ(Str(*codec.EncodeGetApplicationListRequest(20000, 5)),
            B({0x08, 0xA0, 0x9C, 0x01, 0x18, 0x05, 0x20, 0x0A}));
  EXPECT_EQ(Str(*codec.EncodeSetApplicationListReadRequest(20000, 1700000001)),
            B({0x08, 0xA0, 0x9C, 0x01, 0x10, 0x81, 0xE2, 0xCF, 0xAA, 0x06}));

  GroupApplication application;
  application.group_id = "g1";
  application.from_user_tiny_id = 10001;
  application.to_user_tiny_id = 10002;  // Not sent.
  application.authentication = "au";
  application.response_message = "ok";
  application.response_type = GroupResponseType::kAgree;
  // Shared by both answers below. Fields 5 and 7 are written even as zero and as an empty string,
  // so leaving out default values would change the bytes and the enclosing length 0x15, which is 9
  // + 12.
  const std::string tail =
      B({0x22, 0x02, 'a', 'u', 0x28, 0x00, 0x32, 0x02, 'o', 'k', 0x3A, 0x00});
  EXPECT_EQ(Str(*codec.EncodeHandleApplicationRequest(application)),
            B({0x08, 0x01, 0x12, 0x15, 0x0A, 0x02, 'g', '1', 0x10, 0x91, 0x4E,
               0x18, 0x01}) +
                tail);
  // Only the value of field 3 changes, from 1 to 0. The zero is written out, so a refusal differs
  // on the wire from an answer that is absent.
  application.response_type = GroupResponseType::kRefuse;
  EXPECT_EQ(Str(*codec.EncodeHandleApplicationRequest(application)),
            B({0x08, 0x01, 0x12, 0x15, 0x0A, 0x02, 'g', '1', 0x10, 0x91, 0x4E,
               0x18, 0x00}) +
                tail);
}

TEST(GroupApplicationCodecTest, ListReply) {
  GroupApplicationCodec codec;
  // {1: "g1", 2: 10001, 3: 10002, 4: 100, 5: 1, 6: 2, 7: 1, 8: "hi",
  //  9: "x", 10: "ok", 11: "y", 13: "au"}
  const std::string entry =
      B({0x0A, 0x02, 'g', '1', 0x10, 0x91, 0x4E, 0x18, 0x92, 0x4E, 0x20,
         0x64, 0x28, 0x01, 0x30, 0x02, 0x38, 0x01, 0x42, 0x02, 'h', 'i',
         0x4A, 0x01, 'x', 0x52, 0x02, 'o', 'k', 0x5A, 0x01, 'y', 0x6A, 0x02,
         'a', 'u'});
  // Guards the hand-written length 0x24 in the body below.
  ASSERT_EQ(entry.size(), 0x24u);
  // Values outside the lists: 5: 7, 6: 9, 7: 4.
  const std::string odd =
      B({0x0A, 0x01, 'h', 0x28, 0x07, 0x30, 0x09, 0x38, 0x04});
  // The broken entry is placed before the page numbers on purpose: skipping it must not end the
  // parse, or fields 3, 4 and 5 would never be read.
  const std::string body = kOKHead + B({0x12, 0x24}) + entry +
                           B({0x12, 0x09}) + odd +
                           B({0x12, 0x02, 0x0A, 0x05}) +  // does not parse
                           B({0x18, 0x05, 0x20, 0x09, 0x28, 0x02});
  GroupApplicationCodec::Page page;
  ExpectResult(codec.DecodeGetApplicationListResponse(Buf(body), &page), 0,
               "OK");
  EXPECT_EQ(page.next_start, 5u);
  EXPECT_EQ(page.first_number, 9u);
  EXPECT_EQ(page.unread_count, 2u);
  // Three entries were sent and two are kept. The one with unknown enum values stays, because it
  // parses; only the malformed one is dropped.
  ASSERT_EQ(page.applications.size(), 2u);
  const GroupApplication& a = page.applications[0];
  EXPECT_EQ(a.group_id, "g1");
  EXPECT_EQ(a.from_user_tiny_id, 10001u);
  EXPECT_EQ(a.to_user_tiny_id, 10002u);
  EXPECT_EQ(a.request_time, 100u);
  EXPECT_EQ(a.application_type, GroupApplicationType::kInvite);
  EXPECT_EQ(a.response_status, GroupResponseStatus::kHandledBySelf);
  EXPECT_EQ(a.response_type, GroupResponseType::kAgree);
  EXPECT_EQ(a.request_message, "hi");
  EXPECT_EQ(a.from_user_data, "x");
  EXPECT_EQ(a.response_message, "ok");
  EXPECT_EQ(a.to_user_data, "y");
  EXPECT_EQ(a.authentication, "au");
  const GroupApplication& b = page.applications[1];
  // The numbers 7, 9 and 4 are not cast into the enums. Each becomes the value-initialized enum,
  // so callers never see a value outside the declared lists.
  EXPECT_EQ(b.application_type, GroupApplicationType{});
  EXPECT_EQ(b.response_status, GroupResponseStatus{});
  EXPECT_EQ(b.response_type, GroupResponseType{});

  // A zero type and answer read as a join application refused.
  page = GroupApplicationCodec::Page();
  // The zeros are present on the wire, two bytes for each field, so this covers explicit zeros and
  // says nothing about fields that are left out.
  ExpectResult(codec.DecodeGetApplicationListResponse(
                   Buf(kOKHead + B({0x12, 0x06, 0x28, 0x00, 0x30, 0x00, 0x38,
                                    0x00})),
                   &page),
               0, "OK");
  ASSERT_EQ(page.applications.size(), 1u);
  EXPECT_EQ(page.applications[0].application_type, GroupApplicationType::kJoin);
  EXPECT_EQ(page.applications[0].response_status,
            GroupResponseStatus::kUnhandled);
  EXPECT_EQ(page.applications[0].response_type, GroupResponseType::kRefuse);

  // A marker that the refused reply must leave alone.
  page.next_start = 42;
  ExpectResult(codec.DecodeGetApplicationListResponse(Buf(kRefused), &page),
               10010, "gone");
  EXPECT_EQ(page.next_start, 42u);
  ExpectResult(codec.DecodeResultResponse(Buf(kNotProtobuf)),
               common::ERR_DECODE_RESPONSE_FAILED, "decode response failed");
}

// ---- Live-broadcast rooms ----

TEST(AVChatRoomCodecTest, RecentMembers) {
  AVChatRoomCodec codec;
  // 1: 1, 2: {1: 300, 2: "r", 3: "k", 4: 3}
  EXPECT_EQ(Str(*codec.EncodeGetRecentMemberRequest(300, "r", "k", 3)),
            B({0x08, 0x01, 0x12, 0x0B, 0x08, 0xAC, 0x02, 0x12, 0x01, 'r', 0x1A,
               0x01, 'k', 0x20, 0x03}));

  // 3: {2: 1, 3: 5, 4: 120, 5: {1: 10001, 2: "f", 3: 100, 4: "n"}}
  const std::string body =
      kOKHead + B({0x1A, 0x13, 0x10, 0x01, 0x18, 0x05, 0x20, 0x78, 0x2A, 0x0B,
                   0x08, 0x91, 0x4E, 0x12, 0x01, 'f', 0x18, 0x64, 0x22, 0x01,
                   'n'});
  AVChatRoomCodec::RecentMemberPage page;
  ExpectResult(codec.DecodeGetRecentMemberResponse(Buf(body), &page), 0, "OK");
  // Field 2 of the page holds exactly 1 here.
  EXPECT_TRUE(page.complete);
  EXPECT_EQ(page.next_sequence, 5u);
  EXPECT_EQ(page.interval, 120u);
  ASSERT_EQ(page.members.size(), 1u);
  EXPECT_EQ(page.members[0].tiny_id, 10001u);
  EXPECT_EQ(page.members[0].face_url, "f");
  EXPECT_EQ(page.members[0].join_time, 100u);
  EXPECT_EQ(page.members[0].nick_name, "n");

  // Only 1 marks the last page.
  ExpectResult(codec.DecodeGetRecentMemberResponse(
                   Buf(kOKHead + B({0x1A, 0x02, 0x10, 0x02})), &page),
               0, "OK");
  EXPECT_FALSE(page.complete);
  // The page still held one member from the call before and was not reset, so a successful decode
  // must replace the old members, not append to them.
  EXPECT_TRUE(page.members.empty());

  struct Failure {
    std::string body;
    int code;
    std::string message;
  };
  // A successful head without its data is an error for this reply, whereas the group member list
  // accepts the same body as an empty result. The text tells the cases apart: "invalid response"
  // when the head parsed but the page is missing, "parse response failed" when the body is empty
  // or truncated.
  for (const Failure& f :
       {Failure{kOKHead, common::ERR_DECODE_RESPONSE_FAILED,
                "invalid response"},
        // Without the result head the reply succeeded: still no page.
        Failure{"", common::ERR_DECODE_RESPONSE_FAILED,
                "parse response failed"},
        Failure{kNotProtobuf, common::ERR_DECODE_RESPONSE_FAILED,
                "parse response failed"},
        Failure{kRefused, 10010, "gone"}}) {
    page.next_sequence = 99;
    ExpectResult(codec.DecodeGetRecentMemberResponse(Buf(f.body), &page),
                 f.code, f.message);
    EXPECT_EQ(page.next_sequence, 99u);
  }
}

TEST(AVChatRoomCodecTest, OnlineCount) {
  AVChatRoomCodec codec;
  EXPECT_EQ(Str(*codec.EncodeGetOnlineMemberCountRequest("r")),
            B({0x0A, 0x01, 'r'}));
  // Starts away from every expected value, so an output the decoder failed to write would show up.
  uint32_t count = 9;
  uint32_t second = 9;
  ExpectResult(codec.DecodeGetOnlineMemberCountResponse(
                   Buf(kOKHead + B({0x12, 0x04, 0x08, 0x07, 0x10, 0x3C})),
                   &count, &second),
               0, "OK");
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(second, 60u);
  // Without its data the count is 0.
  ExpectResult(
      codec.DecodeGetOnlineMemberCountResponse(Buf(kOKHead), &count, &second),
      0, "OK");
  EXPECT_EQ(count, 0u);
  // Set back to 9 because the 0 from the previous call would hide a refusal that wrongly cleared
  // the count.
  count = 9;
  ExpectResult(
      codec.DecodeGetOnlineMemberCountResponse(Buf(kRefused), &count, &second),
      10010, "gone");
  EXPECT_EQ(count, 9u);
}

// ---- Attributes ----

TEST(GroupAttributeCodecTest, Requests) {
  GroupAttributeCodec codec;
  // Listed with "b" first, yet std::map iterates in key order, so the expected bytes begin with
  // "a". An unordered container would make the encoding unpredictable.
  const std::map<std::string, std::string> attributes = {{"b", "2"},
                                                         {"a", "1"}};
  // {1: "r", 2: {a: 1}, 2: {b: 2}, 3: "k"}, in key order.
  const std::string set =
      B({0x0A, 0x01, 'r', 0x12, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01, '1', 0x12,
         0x06, 0x0A, 0x01, 'b', 0x12, 0x01, '2', 0x1A, 0x01, 'k'});
  // Initializing and updating share the same 22-byte body. Only the command number and the field
  // that holds the body differ: command 1 in field 2, command 2 in field 3.
  EXPECT_EQ(Str(*codec.EncodeInitRequest("r", "k", attributes)),
            B({0x08, 0x01, 0x12, 0x16}) + set);
  EXPECT_EQ(Str(*codec.EncodeUpdateRequest("r", "k", attributes)),
            B({0x08, 0x02, 0x1A, 0x16}) + set);
  EXPECT_EQ(Str(*codec.EncodeDeleteRequest("r", "k", {"a"})),
            B({0x08, 0x01, 0x12, 0x09, 0x0A, 0x01, 'r', 0x12, 0x01, 'a', 0x1A,
               0x01, 'k'}));
  // The key is field 2 of a clear.
  EXPECT_EQ(Str(*codec.EncodeClearRequest("r", "k")),
            B({0x08, 0x02, 0x1A, 0x06, 0x0A, 0x01, 'r', 0x12, 0x01, 'k'}));
  // The last argument, 0, is sent explicitly as field 2, and the encoder adds the 1 in field 4
  // itself. When keys are listed they take field 2, which moves each of these fields up by one.
  EXPECT_EQ(Str(*codec.EncodeGetAllAttributeRequest("r", "k", 0)),
            B({0x08, 0x01, 0x12, 0x0A, 0x0A, 0x01, 'r', 0x10, 0x00, 0x1A, 0x01,
               'k', 0x20, 0x01}));
  // The key is field 4 of a get of listed keys.
  EXPECT_EQ(Str(*codec.EncodeGetSpecialAttributeRequest("r", "k", 0, {"a"})),
            B({0x08, 0x02, 0x1A, 0x0D, 0x0A, 0x01, 'r', 0x12, 0x01, 'a', 0x18,
               0x00, 0x22, 0x01, 'k', 0x28, 0x01}));
}

TEST(GroupAttributeCodecTest, Replies) {
  GroupAttributeCodec codec;
  // {1: {a: 1}, 1: {a: 9}, 1: {"": x}, 1: {b: 2}}
  const std::string entries =
      B({0x0A, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01, '1', 0x0A, 0x06, 0x0A, 0x01,
         'a', 0x12, 0x01, '9', 0x0A, 0x05, 0x0A, 0x00, 0x12, 0x01, 'x', 0x0A,
         0x06, 0x0A, 0x01, 'b', 0x12, 0x01, '2'});
  // This size is the 0x1F written by hand in each reply below that carries the entries.
  ASSERT_EQ(entries.size(), 0x1Fu);
  // Four entries shrink to two: the second "a" loses to the first, so "1" stays and "9" is
  // ignored, and the entry with an empty key is dropped.
  const std::map<std::string, std::string> expected = {{"a", "1"}, {"b", "2"}};
  std::map<std::string, std::string> attributes;
  ExpectResult(codec.DecodeGetAllAttributeResponse(
                   Buf(kOKHead + B({0x1A, 0x1F}) + entries), &attributes),
               0, "OK");
  EXPECT_EQ(attributes, expected);
  attributes.clear();
  ExpectResult(codec.DecodeGetSpecialAttributeResponse(
                   Buf(kOKHead + B({0x22, 0x1F}) + entries), &attributes),
               0, "OK");
  EXPECT_EQ(attributes, expected);
  // Each form reads its own field.
  ExpectResult(codec.DecodeGetSpecialAttributeResponse(
                   Buf(kOKHead + B({0x1A, 0x1F}) + entries), &attributes),
               0, "OK");
  // The map was still full from the previous call, so an OK reply without the expected field must
  // empty it as well as add nothing.
  EXPECT_TRUE(attributes.empty());

  // A refused reply carries no attributes, whatever it holds.
  attributes = {{"kept", "1"}};
  // The refusal is followed by well-formed attributes in the very field this decoder reads. The
  // result code has to be checked before the map is touched, or "kept" would be lost.
  ExpectResult(codec.DecodeGetAllAttributeResponse(
                   Buf(kRefused + B({0x1A, 0x1F}) + entries), &attributes),
               10010, "gone");
  EXPECT_EQ(attributes.size(), 1u);
  // The text is compared exactly as spelt here, and differs from what the application codec
  // reports for the same body and error code.
  ExpectResult(codec.DecodeResultResponse(Buf(kNotProtobuf)),
               common::ERR_DECODE_RESPONSE_FAILED, "prase response failed");
  ExpectResult(codec.DecodeResultResponse(Buf(kOKHead)), 0, "OK");
}

}  // namespace
}  // namespace group
}  // namespace im
